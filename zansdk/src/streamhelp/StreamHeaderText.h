// The 40-byte stream header that an RTSP describe answer carries as 80 hex
// characters. Shared by the device library and the stream client.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kStreamHeaderLength = 40;

// Reads at most 80 characters of `text`, stopping early at a NUL or after
// `textLen` bytes, into `header` (40 bytes, which the caller clears first):
// pair i gives byte i, high four bits first. Only '0'-'9' and 'A'-'F' are
// digits; any other character counts as 0. -1 for a null text or header or
// an empty text, else 0.
int ConvertStrToStreamHeaderN(const char* text, size_t textLen, uint8_t* header);
// The same for a zero-ended text.
int ConvertStrToStreamHeader(const char* text, uint8_t* header);
