// Thin wrappers through which the voice sessions create, run and free the
// speech codecs (8 kHz and wide-band). Failures set the calling thread's last
// error: 17 for a missing argument, 41 when a codec cannot be created.
#pragma once

#include <cstdint>

#include "codec/G726.h"

// The handle that stands for "no codec": what a create function returns on
// failure, and what every other wrapper treats like null.
inline void* const kAudioCodecNone = reinterpret_cast<void*>(static_cast<intptr_t>(-1));

// Creates a 16 kbit/s encoder. Returns the memory handle (for Destroy) and
// writes the encoder object to *encoder; kAudioCodecNone on failure.
void* AudioCodec8k_CreateEncoder(void** encoder);
// Encodes io->input (320 samples) into io->output (80 bytes). 1 when the
// codec succeeded; 0 otherwise (last error 17 for a missing argument).
int AudioCodec8k_Encode(void* encoder, G726_ENC_IO* io);
// Frees the memory handle; null and kAudioCodecNone are ignored.
void AudioCodec8k_DestroyEncoder(void* memory);

// The decoder reads 16 kbit/s: one 80-byte frame into 320 samples per call.
void* AudioCodec8k_CreateDecoder(void** decoder);
int AudioCodec8k_Decode(void* decoder, G726_DEC_IO* io);
void AudioCodec8k_DestroyDecoder(void* memory);

// The wide-band (16 kHz) codec. The encoder runs at the device's 16000
// bit/s: 1280 bytes of PCM (640 samples, two 20 ms frames) into 80 coded
// bytes per call. The decoder reads 80 coded bytes per call at the rate it
// was created with (1280 bytes of PCM at 16000 bit/s, 640 at 24000 or
// 32000). Create returns the coder object, or kAudioCodecNone with last
// error 41 (also for a decoder rate other than 16000, 24000 or 32000).
void* AudioCodec16k_CreateDecoder(int bitRate);
// 1 when the codec decoded the input; 0 with last error 17 for a missing
// or none handle or a null buffer.
int AudioCodec16k_Decode(void* decoder, const uint8_t* input, uint8_t* output);
// Frees the state and the object; null and kAudioCodecNone are ignored.
void AudioCodec16k_DestroyDecoder(void* decoder);
void* AudioCodec16k_CreateEncoder();
int AudioCodec16k_Encode(void* encoder, const uint8_t* input, uint8_t* output);
void AudioCodec16k_DestroyEncoder(void* encoder);
