// The operator's actions in the notice lists.
#pragma once

#include <QString>

#include <cstdint>

namespace halvex3 {

// Puts an operation notice (code 5, class 10) into the GUI inbox: `text` as
// UTF-8, cut at a character boundary to the record's field; stamped `when`
// (seconds since 1970), or the current time for 0.
void PostOperationNotice(const QString& text, int64_t when = 0);

} // namespace halvex3
