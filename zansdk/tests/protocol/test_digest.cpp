/*
 * Checks the MD5 context functions and HmacMd5 against fixed digest vectors and against Python's
 * hashlib and hmac, run through zantest::Python. Md5Hex wraps the Init, Update, Final sequence and
 * HmacHex the one-shot HMAC, both giving lowercase hex for comparison. One test feeds the data in
 * uneven pieces, so block buffering across MD5Update calls is checked as well as the padding.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "peers.h"
#include "protocol/Md5.h"

using zantest::Hex;

namespace {

// MD5Init must come first and MD5Final last; Final writes the 16-byte digest.
std::string Md5Hex(const std::string& s)
{
    MD5Context ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, s.data(), s.size());
    uint8_t d[16];
    MD5Final(&ctx, d);
    return Hex(d, 16);
}

// HmacMd5 takes the message before the key, the reverse of Python's hmac.new(key, msg).
std::string HmacHex(const std::vector<uint8_t>& key, const std::string& msg)
{
    uint8_t d[16];
    HmacMd5(msg.data(), msg.size(), key.data(), key.size(), d);
    return Hex(d, 16);
}

} // namespace

TEST(Md5, Rfc1321TestSuite)
{
    const struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Md5Hex(c.text), c.digest) << '"' << c.text << '"';
}

// Lengths around the padding boundaries (55/56/64 bytes mod 64), fed in odd
// pieces, against Python's hashlib.
TEST(Md5, PaddingBoundariesAndSplitUpdatesMatchHashlib)
{
    // With 55 bytes, the 0x80 byte and the 8-byte length fill exactly one 64-byte block; at 56 the
    // padding spills into a second block, and 119 and 120 repeat that boundary one block later.
    const std::vector<size_t> lengths = {55, 56, 57, 63, 64, 65, 119, 120, 128, 1000};
    std::string program = "import hashlib\nfor n in (";
    for (size_t n : lengths)
        program += std::to_string(n) + ",";
    // The Python generator makes the same bytes as the loop below; a trailing comma in the tuple
    // is valid Python.
    program += "):\n print(hashlib.md5(bytes((i * 7 + 3) & 255 for i in range(n))).hexdigest())";
    const std::string expected = zantest::Python(program);
    ASSERT_FALSE(expected.empty()) << "python3 failed";

    std::string got;
    for (size_t n : lengths) {
        std::vector<uint8_t> data(n);
        for (size_t i = 0; i < n; ++i)
            data[i] = uint8_t((i * 7 + 3) & 255);
        MD5Context ctx;
        // The pieces run 1, 4, 13, 40, 50, 9 and on; for n = 64 they start at offsets 0, 1, 5, 18
        // and 58, and min clamps the last to 6 bytes.
        MD5Init(&ctx);
        // Uneven pieces cross block boundaries at different offsets.
        for (size_t off = 0, step = 1; off < n; off += step, step = step * 3 % 71 + 1)
            MD5Update(&ctx, data.data() + off, std::min(step, n - off));
        uint8_t d[16];
        MD5Final(&ctx, d);
        // One digest per line, matching Python's one print per length.
        got += (got.empty() ? "" : "\n") + Hex(d, 16);
    }
    EXPECT_EQ(got, expected);
}

TEST(HmacMd5, Rfc2104AndRfc2202Vectors)
{
    const struct {
        std::vector<uint8_t> key;
        std::string message;
        const char* digest;
    } cases[] = {
        {std::vector<uint8_t>(16, 0x0b), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {{'J', 'e', 'f', 'e'}, "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {std::vector<uint8_t>(16, 0xAA), std::string(50, '\xDD'), "56be34521d144c88dbb8c733f0e8b3f6"},
        // Keys longer than the 64-byte block are hashed first.
        {std::vector<uint8_t>(80, 0xAA), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {std::vector<uint8_t>(80, 0xAA),
         "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HmacHex(c.key, c.message), c.digest) << c.message;
}

TEST(HmacMd5, EmptyKeyAndMessageMatchPython)
{
    const std::string expected =
        zantest::Python("import hmac\nprint(hmac.new(b'', b'', 'md5').hexdigest())\n"
                        "print(hmac.new(b'x' * 64, b'admin', 'md5').hexdigest())");
    ASSERT_FALSE(expected.empty());
    uint8_t a[16], b[16];
    // Null pointers with zero lengths stand for an empty message and key.
    HmacMd5(nullptr, 0, nullptr, 0, a);
    const std::string key(64, 'x');
    // A 64-byte key equals the block size, so it is used as it is rather than hashed first.
    HmacMd5("admin", 5, key.data(), key.size(), b);
    EXPECT_EQ(Hex(a, 16) + "\n" + Hex(b, 16), expected);
}
