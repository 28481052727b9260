// What the TV-wall pages share: the operation notice they post.
#pragma once

namespace tvwall {

// Posts an operator-action notice with the looked-up text of the key.
void PostNotice(const char* key);

} // namespace tvwall
