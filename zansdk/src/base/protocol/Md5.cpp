/*
 * Computes MD5 and HMAC-MD5. MD5Update buffers a partial 64-byte block in the context and hands
 * whole blocks to Transform. MD5Final pads, appends the bit length, writes the digest and wipes
 * the context, so the context needs MD5Init again before reuse.
 */
#include "protocol/Md5.h"

#include <cmath>
#include <cstring>

#include "ByteOrder.h"

namespace {

// T[i] = floor(2^32 * |sin(i + 1)|), the additive constants of RFC 1321.
struct SineTable {
    uint32_t t[64];
    SineTable()
    {
        for (int i = 0; i < 64; ++i)
            t[i] = static_cast<uint32_t>(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0));
    }
};

const uint32_t* Sines()
{
    // As a function-local static, the table is computed once, on first use, and C++ runs that
    // initialisation only once even when threads call in together.
    static const SineTable table;
    return table.t;
}

constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void Transform(uint32_t state[4], const uint8_t block[64])
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = byteorder::GetLe32(block + 4 * i);

    const uint32_t* t = Sines();
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        // Each group of 16 steps picks its function and its message word. For example, step 17 is
        // round 1 and reads word (5*17+1) % 16 = 6.
        const int round = i / 16;
        uint32_t f;
        int k;
        switch (round) {
        case 0: f = (b & c) | (~b & d); k = i; break;
        case 1: f = (b & d) | (c & ~d); k = (5 * i + 1) % 16; break;
        case 2: f = b ^ c ^ d; k = (3 * i + 5) % 16; break;
        default: f = c ^ (b | ~d); k = (7 * i) % 16; break;
        }
        const uint32_t sum = a + f + t[i] + x[k];
        a = d;
        d = c;
        c = b;
        // The shifts in kShift range from 4 to 23, so Rotl never shifts by 0 or 32.
        b = b + Rotl(sum, kShift[round][i % 4]);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

void MD5Init(MD5Context* ctx)
{
    ctx->state[0] = 0x67452301u;
    ctx->state[1] = 0xEFCDAB89u;
    ctx->state[2] = 0x98BADCFEu;
    ctx->state[3] = 0x10325476u;
    ctx->bitCount = 0;
    std::memset(ctx->buffer, 0, sizeof ctx->buffer);
}

void MD5Update(MD5Context* ctx, const void* data, size_t length)
{
    if (length == 0)
        return;
    const auto* in = static_cast<const uint8_t*>(data);
    // This is the count of bytes already buffered, taken before bitCount grows. With 60 buffered
    // and 10 new, 4 complete the block, it is transformed, and 6 start the next.
    size_t used = size_t(ctx->bitCount / 8 % 64);
    ctx->bitCount += uint64_t(length) * 8;
    if (used != 0) {
        const size_t take = length < 64 - used ? length : 64 - used;
        std::memcpy(ctx->buffer + used, in, take);
        used += take;
        in += take;
        length -= take;
        if (used < 64)
            return;
        Transform(ctx->state, ctx->buffer);
    }
    for (; length >= 64; in += 64, length -= 64)
        Transform(ctx->state, in);
    if (length != 0)
        std::memcpy(ctx->buffer, in, length);
}

void MD5Final(MD5Context* ctx, uint8_t digest[16])
{
    uint8_t lengthBytes[8];
    // The length is captured before padding, because the padding's own MD5Update calls raise
    // bitCount.
    byteorder::PutLe64(lengthBytes, ctx->bitCount);
    // Pad with 0x80 and zeros up to 56 bytes mod 64, then the bit length.
    static const uint8_t padding[64] = {0x80};
    const size_t used = size_t(ctx->bitCount / 8 % 64);
    // With 0 bytes used it pads 56, with 56 it pads 64, and with 60 it pads 60. Adding the 8
    // length bytes then gives whole blocks, and the buffer ends empty.
    MD5Update(ctx, padding, used < 56 ? 56 - used : 120 - used);
    MD5Update(ctx, lengthBytes, 8);
    for (int i = 0; i < 4; ++i)
        byteorder::PutLe32(digest + 4 * i, ctx->state[i]);
    std::memset(ctx, 0, sizeof *ctx);
}

void HmacMd5(const void* message, size_t messageLength, const void* key, size_t keyLength,
             uint8_t out[16])
{
    uint8_t block[64] = {};
    MD5Context ctx;
    // A shorter key is zero-filled to 64 bytes, and an empty key leaves the block all zeros.
    if (keyLength > 64) {
        MD5Init(&ctx);
        MD5Update(&ctx, key, keyLength);
        MD5Final(&ctx, block);
    } else if (keyLength != 0) {
        std::memcpy(block, key, keyLength);
    }

    uint8_t pad[64];
    uint8_t inner[16];
    for (int i = 0; i < 64; ++i)
        pad[i] = block[i] ^ 0x36;
    MD5Init(&ctx);
    MD5Update(&ctx, pad, 64);
    if (messageLength != 0)
        MD5Update(&ctx, message, messageLength);
    MD5Final(&ctx, inner);

    for (int i = 0; i < 64; ++i)
        pad[i] = block[i] ^ 0x5C;
    MD5Init(&ctx);
    MD5Update(&ctx, pad, 64);
    MD5Update(&ctx, inner, 16);
    MD5Final(&ctx, out);
}
