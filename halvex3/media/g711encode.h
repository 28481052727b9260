// G.711 encoders of the talk session: one code byte per signed 16-bit
// little-endian sample, looked up in tables made from the law's segment
// rules when the program is compiled.
//
// A-law: the code of the magnitude's top 11 bits, with bit 7 set for samples
// >= 0 (D5 for the smallest up to AA for the largest). mu-law: magnitudes
// below 4 give FF (>= 0) or 7F (< 0), the others the code of
// (magnitude - 4) >> 3, bit 7 cleared for negative samples. Negative samples
// are coded from their magnitude, so they may lie one step from coders that
// take the one's complement. The magnitude of -32768 counts as 32767.
#pragma once

#include <cstdint>

namespace g711 {

// Both read length / 2 samples (a trailing odd byte is ignored), write that
// many codes into `out`, report the count in *outLength and return 1; 0 for
// a null buffer or a negative length.
int EncodeALaw(const char* in, int length, unsigned char* out, int* outLength);
int EncodeMuLaw(const char* in, int length, unsigned char* out, int* outLength);

unsigned char ALawCode(int16_t sample);
unsigned char MuLawCode(int16_t sample);

} // namespace g711
