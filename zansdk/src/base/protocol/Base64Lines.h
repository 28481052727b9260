// Base64 (RFC 4648 alphabet) as the device protocol and the configuration
// records use it: a decoder bounded by its output size, an encoder that
// breaks lines after every 80 characters and one that writes a single line.
#pragma once

#include <cstddef>
#include <cstdint>

// Decodes at most `count` characters of `text` into `out`, which holds
// `outSize` bytes, and writes a terminating zero after the decoded bytes.
// CR and LF are skipped; a zero character ends the text. Returns the number
// of bytes decoded (terminator not counted), or -1 for a null argument, a
// count of 0, a character outside the alphabet, a truncated group, or output
// that would not fit in `outSize` together with its terminator.
int Base64Decode(const char* text, uint8_t* out, size_t outSize, size_t count);

// Characters that Base64EncodeLines writes for `length` bytes.
size_t Base64EncodeLinesLength(size_t length);

// Encodes `length` bytes with '=' padding and a CR LF after every 20th
// complete 4-character group (every 80 characters); the last, partial group
// gets no line break. No terminating zero. Returns the characters written,
// or -1 for a null argument, a length of 0 or an `outSize` below
// Base64EncodeLinesLength(length).
int Base64EncodeLines(const uint8_t* data, size_t length, char* out, size_t outSize);

// Encodes `length` bytes with '=' padding and no line break into `out`,
// which holds at least 4 * ((length + 2) / 3) characters. No terminating
// zero. Returns the characters written.
size_t Base64EncodeGroups(const uint8_t* data, size_t length, char* out);
