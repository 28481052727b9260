// UTF-8 to the system's 8-bit code page, GB2312 here. A character without a
// GB2312 form, and a byte that is not valid UTF-8, becomes '?', so the
// result is always valid in the charset files written with it declare.
#pragma once

#include <string>

namespace rivulet {

// A new zero-ended buffer the caller frees with free(); null for a null
// input or when the converter cannot be opened.
char* Utf8ToAnsiCopy(const char* utf8);
// The same as a text; empty for a null input or a failed conversion.
std::string Utf8ToAnsiText(const char* utf8);

}  // namespace rivulet
