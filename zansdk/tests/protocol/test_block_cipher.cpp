/*
 * Checks the DES block routine and the 16-byte block cipher built on it against a textbook vector
 * and the openssl command, then the padding and size rules of BlockEncrypt16 and BlockDecrypt16.
 * DesEcb runs DesSetKey and DesProcessBlock over each 8-byte block, reading and writing blocks
 * big-endian so its output lines up with openssl's ECB output. CrossMiddleWords repeats the step
 * taken between cipher stages, so the three-stage result can be built from whole-buffer openssl
 * runs. Tests skip rather than fail when openssl cannot run DES.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "peers.h"
#include "protocol/DesBlock.h"
#include "protocol/LoginEncoding.h"
#include "zan_wire_constants.h"

using zantest::Hex;
using zantest::OpensslDes;
using zantest::Unhex;

namespace {

// Reads eight bytes as a big-endian integer, so the bytes 01 23 45 67 89 ab cd ef give
// 0x0123456789abcdef, the form DesProcessBlock takes.
uint64_t Be64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = v << 8 | p[i];
    return v;
}

// Ciphers each whole 8-byte block on its own under one key schedule; a trailing partial block
// stays zero because out starts zeroed and the loop stops once off + 8 passes the size. The
// write-back runs i from 7 down to 0, undoing Be64.
std::vector<uint8_t> DesEcb(const std::vector<uint8_t>& data, const uint8_t key[8], bool decrypt)
{
    DesSchedule ks;
    DesSetKey(key, decrypt, &ks);
    std::vector<uint8_t> out(data.size());
    for (size_t off = 0; off + 8 <= data.size(); off += 8) {
        uint64_t v = DesProcessBlock(ks, Be64(data.data() + off));
        for (int i = 7; i >= 0; --i, v >>= 8)
            out[off + size_t(i)] = uint8_t(v);
    }
    return out;
}

// The (i >> 3) * 11 term adds an offset that changes every 8 bytes, so no DES block is a plain
// shift of the one before.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(seed + i * 37 + (i >> 3) * 11);
    return v;
}

// In each 16-byte block swaps bytes 4 to 7 with bytes 8 to 11, the second half of the first DES
// block with the first half of the second; doing it twice restores the buffer. The buffer length
// must be a multiple of 16, as 16 and 48 are.
void CrossMiddleWords(std::vector<uint8_t>& v)
{
    for (size_t off = 0; off < v.size(); off += 16)
        std::swap_ranges(v.begin() + off + 4, v.begin() + off + 8, v.begin() + off + 8);
}

} // namespace

// DesSetKey's decrypt flag alone picks the direction; the key is the same both ways.
TEST(Des, TextbookVector)
{
    const auto key = Unhex("133457799bbcdff1");
    EXPECT_EQ(Hex(DesEcb(Unhex("0123456789abcdef"), key.data(), false)), "85e813540f0ab405");
    EXPECT_EQ(Hex(DesEcb(Unhex("85e813540f0ab405"), key.data(), true)), "0123456789abcdef");
}

// Several keys (parity bits set and clear) and blocks, both directions,
// against the openssl command.
TEST(Des, MatchesOpensslBothDirections)
{
    // 64 bytes is eight DES blocks, so the per-block loop is compared as well as the cipher.
    const std::vector<uint8_t> data = Pattern(64, 0x11);
    for (const char* keyHex : {"0000000000000000", "ffffffffffffffff", "0123456789abcdef", "fedcba9876543210",
                               "3a915ce427b80d76"}) {
        const auto key = Unhex(keyHex);
        for (bool decrypt : {false, true}) {
            const auto reference = OpensslDes(data, key.data(), decrypt);
            // An empty result means the openssl command could not run DES.
            if (reference.empty())
                GTEST_SKIP() << "openssl refuses DES (legacy provider missing)";
            EXPECT_EQ(Hex(DesEcb(data, key.data(), decrypt)), Hex(reference))
                << "key " << keyHex << (decrypt ? " decrypt" : " encrypt");
        }
    }
}

// The three stages of the block cipher, each run by openssl on the whole
// buffer, with the middle words of every 16-byte block crossed in between.
TEST(BlockEncrypt16, MatchesOpensslStages)
{
    // The first eight key bytes serve the outer two stages, the next eight the middle stage.
    const uint8_t* k1 = zanwire::kBlockKey;
    const uint8_t* k2 = zanwire::kBlockKey + 8;
    // One and three 16-byte blocks.
    for (size_t length : {16u, 48u}) {
        std::vector<uint8_t> expected = Pattern(length, uint8_t(length));
        std::vector<uint8_t> input = expected;

        expected = OpensslDes(expected, k1, false);
        if (expected.empty())
            GTEST_SKIP() << "openssl refuses DES (legacy provider missing)";
        CrossMiddleWords(expected);
        expected = OpensslDes(expected, k2, true);
        CrossMiddleWords(expected);
        expected = OpensslDes(expected, k1, false);
        ASSERT_EQ(expected.size(), length);

        std::vector<uint8_t> out(length);
        size_t written = 0;
        // The buffer size and data length are equal here, so no padding is added.
        ASSERT_EQ(BlockEncrypt16(input.data(), input.size(), length, out.data(), out.size(), &written), 0);
        EXPECT_EQ(written, length);
        EXPECT_EQ(Hex(out), Hex(expected)) << length << " bytes";

        std::vector<uint8_t> back(length);
        // BlockDecrypt16 takes no data length; it deciphers the whole ciphertext.
        ASSERT_EQ(BlockDecrypt16(out.data(), out.size(), back.data(), back.size(), &written), 0);
        EXPECT_EQ(Hex(back), Hex(Pattern(length, uint8_t(length))));
    }
}

// Five data bytes sit in a 16-byte buffer of 0xEE: BlockEncrypt16 zeroes bytes 5 to 15 of the
// caller's own buffer before ciphering, so decryption gives back that zero-padded block.
TEST(BlockEncrypt16, PadsShortInputInPlaceAndRoundTrips)
{
    uint8_t data[16];
    std::memset(data, 0xEE, sizeof data);
    std::memcpy(data, "abcde", 5);
    uint8_t out[16] = {};
    size_t written = 0;
    ASSERT_EQ(BlockEncrypt16(data, sizeof data, 5, out, sizeof out, &written), 0);
    EXPECT_EQ(written, 16u);
    EXPECT_EQ(Hex(data, 16), Hex(reinterpret_cast<const uint8_t*>("abcde\0\0\0\0\0\0\0\0\0\0\0"), 16));

    uint8_t back[16];
    ASSERT_EQ(BlockDecrypt16(out, 16, back, sizeof back, &written), 0);
    EXPECT_EQ(std::memcmp(back, data, 16), 0);
}

// A refused call leaves written at 99; a null input is refused even with length 0, while a
// non-null empty input still yields one 16-byte block. Decryption refuses a length that is not a
// multiple of 16 and an output smaller than the ciphertext.
TEST(BlockEncrypt16, RejectsSizesThatDoNotFit)
{
    uint8_t data[32] = {};
    uint8_t out[32] = {};
    size_t written = 99;
    // 17 bytes need two blocks: a 16-byte buffer or output is too small.
    EXPECT_EQ(BlockEncrypt16(data, 16, 17, out, 32, &written), -1);
    EXPECT_EQ(BlockEncrypt16(data, 32, 17, out, 16, &written), -1);
    EXPECT_EQ(BlockEncrypt16(nullptr, 16, 0, out, 16, &written), -1);
    EXPECT_EQ(written, 99u);
    // An empty input still makes one block.
    EXPECT_EQ(BlockEncrypt16(data, 16, 0, out, 16, &written), 0);
    EXPECT_EQ(written, 16u);

    EXPECT_EQ(BlockDecrypt16(data, 20, out, 32, &written), -1);
    EXPECT_EQ(BlockDecrypt16(data, 32, out, 16, &written), -1);
}
