// Text and number functions of the portable runtime. Every function accepts
// null pointers without crashing: string results become null or empty,
// comparisons order null before any text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "lux_types.h"

// Between UTF-8 and the device code page (see LUX_SetAnsiCodePage). Bytes
// that are not valid in the source encoding become '?'.
std::string LUX_AnsiToUtf8(const char* text);
std::string LUX_Utf8ToAnsi(const char* text);
// The code page of "ANSI" text as an iconv name, e.g. "GBK" or "CP1252".
// Null or empty returns to the locale's code set; UTF-8 and plain ASCII
// code sets pass text through unchanged. -1 when iconv does not know the name.
int LUX_SetAnsiCodePage(const char* codePage);

// Lower-case digits in base 2-36, a minus sign only in base 10 (other bases
// print the two's-complement bits). The buffer needs 34 bytes for
// LUX_Itoa and 66 for LUX_Ltoa. Null for a bad base or buffer.
char* LUX_Itoa(char* buffer, int32_t value, int base);
char* LUX_Ltoa(char* buffer, int64_t value, int base);

// Base 0 or 2-16 (0: a 0x prefix gives 16, another leading 0 gives 8).
// Overflow: the 32-bit form clamps to INT32_MAX/INT32_MIN, the 64-bit form
// gives -1. A bad base gives 0.
int64_t LUX_StrToInt64(const char* text, char** end, int base);
int32_t LUX_StrToInt32(const char* text, char** end, int base);
int64_t LUX_AToI64(const char* text);
int32_t LUX_AToI32(const char* text);

char* LUX_Strcpy(char* destination, const char* source);
// Copies at most n characters and zero-fills the rest of the n bytes.
char* LUX_Strncpy(char* destination, const char* source, size_t n);
// Allocated with malloc; release with free().
// Copies the text of a fixed-size field: the characters before the first
// zero of `from`, never reading past `fromSize` bytes (a field need not be
// terminated) and never writing past `toSize` bytes; the rest of the `toSize`
// bytes is zero-filled. A full field keeps no terminator: pass one byte less
// than the destination holds to keep room for one. Returns the characters
// copied; a null source copies none.
size_t LUX_CopyTextField(void* to, size_t toSize, const void* from, size_t fromSize);
char* LUX_Strdup(const char* text);
char* LUX_Strndup(const char* text, size_t n);
int LUX_Strcmp(const char* a, const char* b);
int LUX_Strncmp(const char* a, const char* b, size_t n);
int LUX_Strcasecmp(const char* a, const char* b);
int LUX_Strncasecmp(const char* a, const char* b, size_t n);
// The first occurrence before the terminating zero (never the zero itself).
char* LUX_Strchr(const char* text, int c);
void* LUX_Memchr(const void* buffer, int byte, size_t n);
char* LUX_Strstr(const char* text, const char* pattern);
// The first place where the first n characters of the pattern occur (all of
// the pattern when it is shorter); null when the text is shorter than that.
char* LUX_Strnstr(const char* text, const char* pattern, size_t n);
char* LUX_Strcasestr(const char* text, const char* pattern);

// Thin forms of the standard functions.
int LUX_Atoi(const char* text);
char* LUX_Strcat(char* destination, const char* source);
size_t LUX_Strlen(const char* text);
int LUX_Memcmp(const void* a, const void* b, size_t n); // -1, 0 or 1
int LUX_Stricmp(const char* a, const char* b);
int LUX_Strnicmp(const char* a, const char* b, size_t n);
char* LUX_Strrchr(const char* text, int c);
