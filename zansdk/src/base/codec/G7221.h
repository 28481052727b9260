// The wide-band (16 kHz) speech codec: 20 ms frames of 320 samples coded at
// 16000, 24000 or 32000 bit/s into 40, 60 or 80 bytes, over a state buffer
// the caller allocates (size from GetMemSize) and frees. Refusals go to the
// log the loading library installed for the audio layers (WaveSetHost), never
// to the terminal of the program that loaded the library.
#pragma once

#include <cstdint>

#include "codec/G7221Frame.h"

// Writes the processor features and the decoder state size into *param;
// returns the features word (0 for a null record).
uint32_t Codec16kDec_GetMemSize(G7221_INIT_PARAM* param);
// Starts a stream in param->state; returns the state (the handle for
// Decode), or null for a missing record, a buffer smaller than required,
// or a bit rate other than 16000, 24000, 32000.
void* Codec16kDec_Init(G7221_INIT_PARAM* param);
// Decodes floor(length / frame bytes) whole frames into 640 bytes of PCM
// (16-bit little-endian) each; a shorter rest is ignored. Returns 1, or 0
// for a state Init did not make. `reserved` is not read.
int Codec16kDec_Decode(void* state, const uint8_t* input, int length, uint8_t* output, void* reserved);

uint32_t Codec16kEnc_GetMemSize(G7221_INIT_PARAM* param);
void* Codec16kEnc_Init(G7221_INIT_PARAM* param);
// Encodes `length` bytes of PCM, a whole number of 640-byte frames, into
// frame-size bytes per frame; *written gets the bytes written (0 on
// failure). Returns 1 on success, 0 on failure.
int Codec16kEnc_Encode(void* state, const uint8_t* input, int length, uint8_t* output, uint32_t* written);
