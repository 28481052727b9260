/*
 * Tests the login credential encodings: ScrambleCredential against a Python rewrite of it, the
 * three forms of EncodeLoginCredential (by client version, block-ciphered, challenge HMAC),
 * XorBufferWithMask, and the size bound of DecodeLoginChallenge. Encode fills a zero-initialised
 * Fields pair, so any byte the encoder leaves alone reads as zero and AllZero can check it. The
 * Python reference takes its multiplier and digit table from the same zanwire constants the C++
 * code uses.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "peers.h"
#include "protocol/Base64Lines.h"
#include "protocol/LoginEncoding.h"
#include "zan_wire_constants.h"

using zantest::Hex;

namespace {

// Sized as the 32-byte user and 16-byte password fields EncodeLoginCredential writes.
struct Fields {
    std::array<uint8_t, 32> user{};
    std::array<uint8_t, 16> password{};
};

// The EXPECT fails the calling test on a nonzero return but still hands back the fields.
Fields Encode(int mode, const char* user, const char* password, uint32_t version,
              const char* challenge = nullptr)
{
    Fields f;
    EXPECT_EQ(EncodeLoginCredential(mode, user, password, f.user.data(), f.password.data(), challenge, version), 0);
    return f;
}

bool AllZero(const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

// The scramble written again in Python from its definition: a wrapping sum
// of i XOR (i * c) with c a signed byte, times the multiplier, in decimal,
// each digit substituted.
std::string PythonScramble(const std::vector<std::string>& texts)
{
    std::string input;
    for (const auto& t : texts)
        input += Hex(reinterpret_cast<const uint8_t*>(t.data()), t.size()) + "\n";
    // Exactly 10 entries, one substitute per decimal digit, taken by the digit's value.
    std::string table(zanwire::kScrambleDigits, 10);
    return zantest::Python(
        "import sys\n"
        "M = " + std::to_string(zanwire::kScrambleMultiplier) + "\n"
        "T = bytes.fromhex('" + Hex(reinterpret_cast<const uint8_t*>(table.data()), 10) + "').decode()\n"
        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
        "    s = 0\n"
        "    for i, b in enumerate(bytes.fromhex(line), 1):\n"
        "        c = b - 256 if b > 127 else b\n"
        "        s = (s + (i ^ ((i * c) & 0xFFFFFFFF))) & 0xFFFFFFFF\n"
        "    print(''.join(T[int(d)] for d in str((s * M) & 0xFFFFFFFF)))\n",
        input);
}

} // namespace

TEST(ScrambleCredential, MatchesPythonReference)
{
    // Bytes above 0x7F check that each byte counts as a signed char; for "a" the sum is 1 XOR (1 *
    // 97) = 96 before the multiplier.
    const std::vector<std::string> texts = {"a", "admin", "12345", "\xE9t\xE9\xFF", "Passw0rd!",
                                            std::string(32, 'z'), "\x80\x81\x7F"};
    const std::string expected = PythonScramble(texts);
    ASSERT_FALSE(expected.empty()) << "python3 failed";
    std::istringstream lines(expected);
    for (const auto& t : texts) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        // The result is read as a terminated string of at most kScrambleOutputSize bytes.
        char out[kScrambleOutputSize];
        ASSERT_EQ(ScrambleCredential(t.data(), t.size(), out, sizeof out), 0);
        EXPECT_EQ(std::string(out), line) << Hex(reinterpret_cast<const uint8_t*>(t.data()), t.size());
    }
}

TEST(ScrambleCredential, EmptyTextOrSmallOutputFails)
{
    // A zero length fails and still clears out[0].
    char out[kScrambleOutputSize] = {'x'};
    EXPECT_EQ(ScrambleCredential("abc", 0, out, sizeof out), -1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(ScrambleCredential("abc", 3, out, 10), -1);
}

TEST(EncodeLoginCredential, ByClientVersion)
{
    // The 40-character name is cut to 32 bytes with no terminator left in the field.
    const std::string user40(40, 'u');
    // Plain text: counted characters only, the user name cut at 32.
    Fields plain = Encode(kCredentialByVersion, user40.c_str(), "secret", kClientVersionPlain);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain.user.data()), 32), std::string(32, 'u'));
    // "secret" ends at the zero already in the field.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain.password.data())), "secret");

    // Scramble: each field holds the scramble of its text; an empty password
    // leaves its field zero.
    Fields scrambled = Encode(kCredentialByVersion, "admin", "", kClientVersionOlder);
    char expected[kScrambleOutputSize];
    ASSERT_EQ(ScrambleCredential("admin", 5, expected, sizeof expected), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(scrambled.user.data())), expected);
    EXPECT_TRUE(AllZero(scrambled.password.data(), 16));
    EXPECT_EQ(Hex(Encode(kCredentialByVersion, "admin", "", kClientVersionCurrent).user.data(), 32),
              Hex(scrambled.user.data(), 32));

    // Any other version carries nothing.
    Fields none = Encode(kCredentialByVersion, "admin", "12345", 0x01000000);
    EXPECT_TRUE(AllZero(none.user.data(), 32));
    EXPECT_TRUE(AllZero(none.password.data(), 16));
}

TEST(EncodeLoginCredential, BlockFormLeavesLongUserNameZero)
{
    // A 17-character name does not fit one 16-byte block, so the user field stays zero while the
    // password is still ciphered.
    Fields f = Encode(kCredentialBlock, "seventeen-chars!!", "12345", kClientVersionCurrent);
    EXPECT_TRUE(AllZero(f.user.data(), 32));

    uint8_t pass[16] = {'1', '2', '3', '4', '5'};
    uint8_t expected[16];
    size_t written = 0;
    ASSERT_EQ(BlockEncrypt16(pass, 16, 5, expected, 16, &written), 0);
    EXPECT_EQ(Hex(f.password.data(), 16), Hex(expected, 16));

    // A short name fills one ciphered block in bytes 0 to 15, with bytes 16 to 31 left zero.
    Fields ok = Encode(kCredentialBlock, "admin", "12345", kClientVersionCurrent);
    uint8_t back[16];
    ASSERT_EQ(BlockDecrypt16(ok.user.data(), 16, back, 16, &written), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 16), std::string("admin", 5) + std::string(11, '\0'));
    EXPECT_TRUE(AllZero(ok.user.data() + 16, 16));
}

TEST(EncodeLoginCredential, ChallengeFormMatchesPythonHmac)
{
    // The challenge keys both HMACs: the user field holds the digest of the name followed by 16
    // zero bytes, the password field the digest of the first 16 password characters.
    const std::string expected = zantest::Python(
        "import hmac\n"
        "k = b'nonce-0123'\n"
        "print(hmac.new(k, b'admin', 'md5').hexdigest() + '00' * 16)\n"
        "print(hmac.new(k, b'0123456789abcdef', 'md5').hexdigest())");
    ASSERT_FALSE(expected.empty());
    // The password counts 16 characters at most.
    Fields f = Encode(kCredentialChallenge, "admin", "0123456789abcdefXYZ", kClientVersionCurrent, "nonce-0123");
    EXPECT_EQ(Hex(f.user.data(), 32) + "\n" + Hex(f.password.data(), 16), expected);
}

TEST(EncodeLoginCredential, RefusesUnknownModeAndMissingFields)
{
    Fields f;
    // An unknown mode returns -1 without touching the outputs; a null user output also fails.
    EXPECT_EQ(EncodeLoginCredential(3, "a", "b", f.user.data(), f.password.data(), nullptr, kClientVersionCurrent), -1);
    EXPECT_TRUE(AllZero(f.user.data(), 32));
    EXPECT_EQ(EncodeLoginCredential(0, "a", "b", nullptr, f.password.data(), nullptr, kClientVersionCurrent), -1);
}

TEST(XorBufferWithMask, MasksWholeLittleEndianWordsOnly)
{
    // Of 7 bytes only the first whole 4-byte word is masked, low byte first; the last three stay
    // 9, and a second pass restores the buffer.
    uint8_t buf[7] = {0, 0, 0, 0, 9, 9, 9};
    XorBufferWithMask(buf, sizeof buf);
    const uint32_t mask = zanwire::kFieldMask;
    const uint8_t expected[7] = {uint8_t(mask), uint8_t(mask >> 8), uint8_t(mask >> 16), uint8_t(mask >> 24),
                                 9, 9, 9};
    EXPECT_EQ(Hex(buf, 7), Hex(expected, 7));
    XorBufferWithMask(buf, sizeof buf);
    EXPECT_EQ(Hex(buf, 7), "00000000090909");
}

// The challenge of a status-100 reply fits 63 bytes and a terminator; a
// longer one (from a device or an impostor) fails instead of overrunning.
TEST(DecodeLoginChallenge, BoundedTo63Bytes)
{
    // Builds the line-broken base64 text of `decoded` bytes of 'k'.
    auto body = [](size_t decoded) {
        const std::vector<uint8_t> raw(decoded, 'k');
        std::string text(Base64EncodeLinesLength(decoded), '\0');
        text.resize(size_t(Base64EncodeLines(raw.data(), raw.size(), text.data(), text.size())));
        return std::vector<uint8_t>(text.begin(), text.end());
    };
    // The eight bytes past kLoginChallengeSize keep 0x55 unless something writes past the buffer.
    char challenge[kLoginChallengeSize + 8];
    std::memset(challenge, 0x55, sizeof challenge);

    const auto ok = body(63);
    EXPECT_EQ(DecodeLoginChallenge(ok.data(), ok.size(), challenge), 63);
    EXPECT_EQ(std::string(challenge), std::string(63, 'k'));

    // Each oversize challenge fails and zeroes the whole buffer, even after the 63-byte success.
    for (size_t n : {64u, 100u, 700u}) {
        const auto big = body(n);
        EXPECT_EQ(DecodeLoginChallenge(big.data(), big.size(), challenge), -1) << n;
        EXPECT_TRUE(AllZero(reinterpret_cast<uint8_t*>(challenge), kLoginChallengeSize));
    }
    EXPECT_EQ(uint8_t(challenge[kLoginChallengeSize]), 0x55);   // nothing past the buffer
    const uint8_t garbage[] = {'%', '%', '%', '%'};
    // Characters outside the alphabet fail, as does an empty body.
    EXPECT_EQ(DecodeLoginChallenge(garbage, sizeof garbage, challenge), -1);
    EXPECT_EQ(DecodeLoginChallenge(garbage, 0, challenge), -1);
}
