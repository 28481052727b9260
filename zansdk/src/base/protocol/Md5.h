// MD5 message digest (RFC 1321) and HMAC-MD5 (RFC 2104), used to key the
// login credentials with a device's challenge.
#pragma once

#include <cstddef>
#include <cstdint>

struct MD5Context {
    uint32_t state[4];
    uint64_t bitCount;     // message length so far, in bits (mod 2^64)
    uint8_t buffer[64];    // bytes of the current, incomplete block
};

void MD5Init(MD5Context* ctx);
void MD5Update(MD5Context* ctx, const void* data, size_t length);
void MD5Final(MD5Context* ctx, uint8_t digest[16]);

// HMAC-MD5 of `message` keyed with `key`; a key longer than 64 bytes is
// replaced by its digest. Null pointers with a length of 0 are empty inputs.
void HmacMd5(const void* message, size_t messageLength, const void* key, size_t keyLength,
             uint8_t out[16]);
