/*
 * Tests the Blowfish block cipher and the password functions built on it. The password functions
 * turn a password into upper-case hex cipher blocks and back. The tests check known block vectors,
 * the refusal of partial blocks, the stored lengths and limits, malformed input, and the forms
 * that write into fixed buffers. They also check that the key can be loaded from Config.ini and
 * compare results against Python's cryptography package. The password key is global state shared
 * by every test, so the fixture restores the default key after each one.
 */
#include "base/cipher.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <QString>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using halvex::test::HasProgram;
using halvex::test::RunCommand;
using halvex::test::TempDir;
using halvex::test::WriteFile;

namespace {

// Reads two hex digits per byte, for example "4EF9" gives {0x4E, 0xF9}; a lone trailing digit is
// dropped, and std::stoul throws on a non-hex pair.
std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> out;
    // i + 1 < size keeps an odd final digit from being read as half a pair.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Writes upper-case digits, high nibble first (0xA0 gives "A0"), the same case the stored password
// forms use.
std::string ToHex(const uint8_t* p, size_t n)
{
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Restores the default key whatever a test did to it.
class PasswordCipher : public ::testing::Test {
protected:
    // The key-from-config test changes the global key, so restoring it here keeps later tests from
    // encrypting under that key.
    void TearDown() override { ASSERT_TRUE(halvex3::SetPasswordKeyHex(halvex3::kDefaultPasswordKeyHex)); }
};

} // namespace

// The published ECB test vectors of the cipher's author (key, plain, cipher).
TEST(BlowfishCipher, PublishedVectors)
{
    struct Vector {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Vector vectors[] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
        {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
        {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
        {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
        {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
        {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
        {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.key);
        const auto key = FromHex(v.key);
        const auto plain = FromHex(v.plain);
        // A new cipher is built for each vector because each vector has its own key.
        const CBlowfishCipher cipher(key.data(), key.size());
        uint8_t out[8] = {};
        ASSERT_TRUE(cipher.Encrypt(plain.data(), out, 8));
        EXPECT_EQ(ToHex(out, 8), v.cipher);
        uint8_t back[8] = {};
        // Decrypting the result back to the plain block shows that Decrypt inverts Encrypt under
        // the same key.
        ASSERT_TRUE(cipher.Decrypt(out, back, 8));
        EXPECT_EQ(ToHex(back, 8), v.plain);
    }
}

TEST(BlowfishCipher, RefusesPartialBlocksAndLeavesOutputAlone)
{
    const auto key = FromHex(halvex3::kDefaultPasswordKeyHex);
    const CBlowfishCipher cipher(key.data(), key.size());
    uint8_t in[16] = {1, 2, 3};
    uint8_t out[16];
    // The 0xAA fill is a marker: any byte written by a refused call would show up in the loop
    // below.
    std::memset(out, 0xAA, sizeof out);
    // Only whole 8-byte blocks are accepted; zero length is refused too.
    for (size_t len : {size_t(0), size_t(7), size_t(9), size_t(15)}) {
        EXPECT_FALSE(cipher.Encrypt(in, out, len));
        EXPECT_FALSE(cipher.Decrypt(in, out, len));
    }
    for (uint8_t b : out)
        EXPECT_EQ(b, 0xAA);
}

// Stored forms computed with an independent implementation under the default
// key: they are what every existing userinfo.xml and Config.ini holds.
TEST_F(PasswordCipher, StoredFormsOfTheDefaultKey)
{
    // A password is padded with zero bytes up to the next multiple of 8, always by at least one
    // byte. So "" becomes one all-zero block, and "12345678" gains a second all-zero block whose
    // cipher repeats the empty password's 8B7E8BE049A9FCA8.
    const std::pair<const char*, const char*> cases[] = {
        {"", "8B7E8BE049A9FCA8"},
        {"123456", "A029105A400FDE69"},
        {"12345678", "705FA1763ADAA68C8B7E8BE049A9FCA8"},
    };
    for (const auto& [plain, stored] : cases) {
        SCOPED_TRACE(plain);
        // value_or("?") turns a failure into a string that no case expects.
        EXPECT_EQ(EncryptPassword(std::string_view(plain)).value_or("?"), stored);
        EXPECT_EQ(DecryptPassword(std::string_view(stored)).value_or("?"), plain);
    }
}

TEST_F(PasswordCipher, LengthsAndLimits)
{
    // Digits are 16 × (length / 8 + 1): 15 bytes gives 2 blocks and 32 digits, 95 bytes gives 12
    // blocks and 192 digits.
    const std::pair<size_t, size_t> lengths[] = {{0, 16}, {7, 16}, {8, 32}, {15, 32}, {16, 48}, {95, 192}};
    for (const auto& [plainLen, digits] : lengths) {
        const std::string plain(plainLen, 'x');
        const auto stored = EncryptPassword(plain);
        ASSERT_TRUE(stored) << plainLen;
        EXPECT_EQ(stored->size(), digits) << plainLen;
        EXPECT_EQ(DecryptPassword(*stored).value_or("?"), plain);
    }
    // 96 bytes would need 13 blocks: more than the stored form may hold.
    EXPECT_FALSE(EncryptPassword(std::string(96, 'x')));
    // Same password, same stored form.
    EXPECT_EQ(EncryptPassword("secret"), EncryptPassword("secret"));
}

TEST_F(PasswordCipher, MalformedStoredFormsAreRefused)
{
    // The good stored form comes from encrypting, so each malformed case below differs from it in
    // one way only.
    const auto good = *EncryptPassword("123456");
    std::string lower = good;
    for (char& c : lower)
        c = char(std::tolower(uint8_t(c)));
    const std::string cases[] = {
        lower,                      // lower-case digits are not a stored form
        good.substr(0, 15),         // odd length
        good.substr(0, 8),          // 4 bytes: not a whole block
        good + "0",                 // odd
        "8B7E8BE049A9FCAG",         // not a hex digit
        "8B7E8BE0 9A9FCA8",         // blank
        std::string("8B7E8B\0E049A9FCA8", 17),  // embedded zero
    };
    for (const std::string& stored : cases)
        EXPECT_FALSE(DecryptPassword(stored)) << stored;
    // An empty stored form holds no blocks and decodes to an empty password, unlike the padded ""
    // above.
    EXPECT_EQ(DecryptPassword("").value_or("?"), "");
}

// A zero byte in the cipher text is data, not an end: the whole decoded
// length is decrypted.
TEST_F(PasswordCipher, ZeroCipherBytesDoNotShortenTheText)
{
    const auto key = FromHex(halvex3::kDefaultPasswordKeyHex);
    const CBlowfishCipher cipher(key.data(), key.size());
    uint8_t zero[8] = {}, firstPlain[8], zeroCipher[8];
    // The plain block that encrypts to all zeros is found by decrypting zeros.
    cipher.Decrypt(zero, firstPlain, 8);  // the plain block whose cipher is all zero
    // The test only means something if this block has no zero byte, since a zero would end the
    // text early anyway.
    ASSERT_EQ(std::memchr(firstPlain, 0, 8), nullptr);
    // Encrypting a zero block gives the cipher of a full padding block, so the stored form below
    // decodes to exactly firstPlain.
    cipher.Encrypt(zero, zeroCipher, 8);
    // Sixteen '0' digits are a cipher block made only of zero bytes.
    const std::string stored = std::string(16, '0') + ToHex(zeroCipher, 8);
    EXPECT_EQ(DecryptPassword(stored).value_or("?"), std::string(reinterpret_cast<char*>(firstPlain), 8));
}

TEST_F(PasswordCipher, BufferFormsNeverOverrunAndKeepTheBufferOnFailure)
{
    char out[halvex3::kPasswordBufferSize];
    std::memset(out, '#', sizeof out);
    // "abc" has odd length, and 200 bytes is over the 95-byte limit; both must fail without
    // touching out.
    EXPECT_FALSE(DecryptPassword("abc", out));
    EXPECT_FALSE(EncryptPassword(std::string(200, 'y').c_str(), out));
    EXPECT_EQ(out[0], '#');
    EXPECT_EQ(out[255], '#');

    ASSERT_TRUE(EncryptPassword("123456", out));
    EXPECT_STREQ(out, "A029105A400FDE69");
    char small[16];
    // Sixteen bytes have no room for the terminator after 16 digits, so the call fails instead of
    // truncating.
    EXPECT_FALSE(EncryptPassword("123456", small, sizeof small));  // 16 digits + terminator
    char plain[halvex3::kPasswordBufferSize];
    ASSERT_TRUE(DecryptPassword(out, plain));
    EXPECT_STREQ(plain, "123456");
}

// The key is a setting whose default is the historic value.
TEST_F(PasswordCipher, KeyComesFromTheGlobalConfig)
{
    TempDir dir;
    const QString ini = QString::fromStdString(dir.file("Config.ini"));
    WriteFile(dir.file("Config.ini"), "[Login]\nUser=x\n");
    // With no [Security] PasswordKey the call returns false and the default key stays in force.
    EXPECT_FALSE(halvex3::LoadPasswordKeySetting(ini));
    EXPECT_EQ(halvex3::PasswordKeyHex(), halvex3::kDefaultPasswordKeyHex);
    EXPECT_EQ(*EncryptPassword("123456"), "A029105A400FDE69");

    WriteFile(dir.file("Config.ini"), "[Security]\nPasswordKey=0123456789abcdef\n");
    EXPECT_TRUE(halvex3::LoadPasswordKeySetting(ini));
    // A lower-case key is accepted and kept in upper case.
    EXPECT_EQ(halvex3::PasswordKeyHex(), "0123456789ABCDEF");
    const auto stored = *EncryptPassword("123456");
    // A different key gives a different stored form, yet the round trip still works under that
    // key.
    EXPECT_NE(stored, "A029105A400FDE69");
    EXPECT_EQ(DecryptPassword(stored).value_or("?"), "123456");

    WriteFile(dir.file("Config.ini"), "[Security]\nPasswordKey=xyz\n");
    // An invalid key is refused and the key falls back to the default.
    EXPECT_FALSE(halvex3::LoadPasswordKeySetting(ini));
    EXPECT_EQ(halvex3::PasswordKeyHex(), halvex3::kDefaultPasswordKeyHex);
}

// Cross-check random and multi-byte passwords against python3's cryptography
// package (an OpenSSL-backed Blowfish with the exact 8-byte key).
TEST_F(PasswordCipher, MatchesAnIndependentImplementation)
{
    // The script pads with zeros exactly as the stored form does and prints one upper-case hex
    // line per input line. It prints SKIP when no Blowfish class can be imported.
    const char* script = R"PY(
import sys
try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish
except ImportError:
    try:
        from cryptography.hazmat.primitives.ciphers.algorithms import Blowfish
    except ImportError:
        print("SKIP"); sys.exit(0)
from cryptography.hazmat.primitives.ciphers import Cipher, modes
key = bytes.fromhex(sys.argv[1])
for line in sys.stdin.read().splitlines():
    data = bytes.fromhex(line)
    data += b"\0" * (len(data) // 8 * 8 + 8 - len(data))
    enc = Cipher(Blowfish(key), modes.ECB()).encryptor()
    print((enc.update(data) + enc.finalize()).hex().upper())
)PY";
    if (!HasProgram("python3"))
        HALVEX_PEER_MISSING("python3 missing");
    // A fixed seed gives the same passwords on every run.
    std::mt19937 rng(20240611);
    std::vector<std::string> passwords = {"", "a", "1234567", "12345678", "päßwörd", "密码123", std::string(95, 'z')};
    for (int i = 0; i < 40; ++i) {
        // Lengths run from 0 to 95, all within the limit.
        std::string p(rng() % 96, '\0');
        for (char& c : p)
            c = char(1 + rng() % 255);  // any byte but zero
        passwords.push_back(p);
    }
    std::string input;
    for (const auto& p : passwords)
        input += ToHex(reinterpret_cast<const uint8_t*>(p.data()), p.size()) + "\n";
    // The key reaches the script as argv[1].
    const auto r = RunCommand({"python3", "-W", "ignore", "-c", script, halvex3::kDefaultPasswordKeyHex}, input);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // rfind from position 0 only matches when the output begins with SKIP.
    if (r.output.rfind("SKIP", 0) == 0)
        HALVEX_PEER_MISSING("python3 cryptography missing");
    std::vector<std::string> expected;
    size_t pos = 0;
    // Splits the output at each newline; text after the last newline is ignored, and print ends
    // every line with one.
    for (size_t nl; (nl = r.output.find('\n', pos)) != std::string::npos; pos = nl + 1)
        expected.push_back(r.output.substr(pos, nl - pos));
    ASSERT_EQ(expected.size(), passwords.size()) << r.output;
    for (size_t i = 0; i < passwords.size(); ++i) {
        EXPECT_EQ(EncryptPassword(passwords[i]).value_or("?"), expected[i]) << i;
        EXPECT_EQ(DecryptPassword(expected[i]).value_or("?"), passwords[i]) << i;
    }
}
