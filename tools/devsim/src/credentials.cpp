/*
 * Works out, for one account, the user and password fields a login request must carry in each of
 * four encodings. Expected first cuts each name at its first zero byte and at 32 or 16 characters.
 * It then copies the names as they are (Plain), turns each into a digit string (Scramble), runs
 * each through a two-key DES block cipher (Block), or takes an HMAC-MD5 of each keyed by the
 * challenge (Hmac). The results land in zero-filled fixed arrays, so a shorter encoding leaves
 * trailing zeros inside the field. Base64 encodes the challenge text the device sends out.
 */
#include "credentials.h"

#define OPENSSL_SUPPRESS_DEPRECATED   // the low-level DES calls are all we need
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstring>

#include "zan_wire_constants.h"

namespace devsim::cred {

namespace {

// The client counts at most 32 characters of the user name and 16 of the
// password.
std::string Counted(const std::string& text, size_t limit)
{
    // For example, "admin\0x" with limit 32 gives "admin", and a 40-character name with no zero
    // gives its first 32 characters.
    const size_t zero = text.find('\0');
    return text.substr(0, std::min({limit, zero == std::string::npos ? text.size() : zero}));
}

// Runs one 8-byte ECB step in place. The input is copied first because the output overwrites the
// same bytes.
void Des(const DES_key_schedule& ks, uint8_t* block, int encrypt)
{
    DES_cblock in;
    std::memcpy(in, block, 8);
    DES_ecb_encrypt(&in, reinterpret_cast<DES_cblock*>(block), const_cast<DES_key_schedule*>(&ks),
                    encrypt);
}

// Swaps bytes 4 to 7 with bytes 8 to 11 of a 16-byte block, which mixes the two DES halves between
// stages.
void SwapMiddle(uint8_t* block)
{
    std::swap_ranges(block + 4, block + 8, block + 8);
}

// MD5 yields 16 bytes, so the digest fills the array exactly.
std::array<uint8_t, 16> Hmac(const std::string& key, const std::string& message)
{
    std::array<uint8_t, 16> out{};
    unsigned int len = 0;
    HMAC(EVP_md5(), key.data(), int(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(), &len);
    return out;
}

} // namespace

std::string Scramble(const std::string& text)
{
    if (text.empty())
        return {};
    // Each byte is read as signed, so bytes of 0x80 and above become negative. For position i,
    // counted from 1, the byte adds i XOR (i * c) to sum with 32-bit wraparound; for example "a"
    // (97) at i = 1 adds 1 XOR 97 = 96. The sum times kScrambleMultiplier, modulo 2^32, is written
    // in decimal, and each digit is mapped through kScrambleDigits.
    uint32_t sum = 0;
    uint32_t i = 0;
    for (unsigned char uc : text) {
        ++i;
        const int32_t c = uc >= 0x80 ? int32_t(uc) - 256 : int32_t(uc);
        sum += i ^ uint32_t(int64_t(i) * c);
    }
    std::string digits = std::to_string(uint32_t(sum * zanwire::kScrambleMultiplier));
    for (char& d : digits)
        d = zanwire::kScrambleDigits[d - '0'];
    return digits;
}

std::vector<uint8_t> BlockEncrypt(const std::vector<uint8_t>& data)
{
    DES_cblock k1, k2;
    std::memcpy(k1, zanwire::kBlockKey, 8);
    std::memcpy(k2, zanwire::kBlockKey + 8, 8);
    DES_key_schedule s1, s2;
    DES_set_key_unchecked(&k1, &s1);
    DES_set_key_unchecked(&k2, &s2);

    std::vector<uint8_t> out = data;
    // Zero-pads to a multiple of 16 with a minimum of 16: 0 bytes become 16, 16 stay 16, and 17
    // become 32.
    out.resize(std::max<size_t>(16, (out.size() + 15) / 16 * 16), 0);
    // For each 16-byte block: encrypt both halves with key 1, swap the middle, decrypt both halves
    // with key 2, swap back, then encrypt both halves with key 1 again.
    for (size_t off = 0; off < out.size(); off += 16) {
        uint8_t* b = out.data() + off;
        Des(s1, b, DES_ENCRYPT);
        Des(s1, b + 8, DES_ENCRYPT);
        SwapMiddle(b);
        Des(s2, b, DES_DECRYPT);
        Des(s2, b + 8, DES_DECRYPT);
        SwapMiddle(b);
        Des(s1, b, DES_ENCRYPT);
        Des(s1, b + 8, DES_ENCRYPT);
    }
    return out;
}

std::string Base64(const std::string& data)
{
    // Allows 4 characters per 3 input bytes, rounded up, plus the terminator EVP_EncodeBlock
    // writes; the resize drops that terminator. For example, 5 bytes get a 9-byte buffer and n =
    // 8.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
    out.resize(size_t(n));
    return out;
}

std::optional<Fields> Expected(Form form, const std::string& userText, const std::string& passwordText,
                               const std::string& challenge)
{
    const std::string user = Counted(userText, 32);
    const std::string password = Counted(passwordText, 16);
    Fields f;
    switch (form) {
    case Form::Plain:
        std::copy(user.begin(), user.end(), f.user.begin());
        std::copy(password.begin(), password.end(), f.password.begin());
        break;
    case Form::Scramble: {
        const std::string u = Scramble(user);
        const std::string p = Scramble(password);
        std::copy(u.begin(), u.end(), f.user.begin());
        std::copy(p.begin(), p.end(), f.password.begin());
        break;
    }
    case Form::Block: {
        // Only the first 16 cipher bytes are copied, so a user name longer than 16 cannot be
        // expressed in this form.
        if (user.size() > 16)
            return std::nullopt;
        const auto u = BlockEncrypt(std::vector<uint8_t>(user.begin(), user.end()));
        const auto p = BlockEncrypt(std::vector<uint8_t>(password.begin(), password.end()));
        std::copy(u.begin(), u.begin() + 16, f.user.begin());
        std::copy(p.begin(), p.begin() + 16, f.password.begin());
        break;
    }
    case Form::Hmac: {
        // The key stops at the challenge's first zero byte, or is the whole challenge when it has
        // none.
        const std::string key = challenge.substr(0, challenge.find('\0'));
        const auto u = Hmac(key, user);
        const auto p = Hmac(key, password);
        std::copy(u.begin(), u.end(), f.user.begin());
        // The 16-byte digest fills the password array whole but only the first 16 of the 32 user
        // bytes.
        f.password = p;
        break;
    }
    }
    return f;
}

} // namespace devsim::cred
