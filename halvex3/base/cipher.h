// Stored form of the client's own account passwords: the Blowfish (ECB)
// cipher text of the password's UTF-8 bytes, zero-padded to whole 8-byte
// blocks with at least one zero byte, written as upper-case hexadecimal.
//
// The key is a setting ("Security/PasswordKey" in the global Config.ini, as
// hexadecimal) whose default is the value every existing installation used,
// so stored passwords written before keep opening.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class QString;

// The published Blowfish block cipher: 16 rounds, P-array and S-boxes from the
// digits of pi, the standard key schedule. Blocks are two big-endian words.
class CBlowfishCipher {
public:
    // A key longer than 56 bytes is cut to its first 56 bytes.
    CBlowfishCipher(const uint8_t* key, size_t keyLength);

    // Whole 8-byte blocks, each on its own (electronic codebook). A length of
    // zero or not a multiple of 8 leaves the output untouched and gives false.
    bool Encrypt(const uint8_t* in, uint8_t* out, size_t length) const;
    bool Decrypt(const uint8_t* in, uint8_t* out, size_t length) const;

    void EncryptBlock(uint32_t& left, uint32_t& right) const;
    void DecryptBlock(uint32_t& left, uint32_t& right) const;

private:
    uint32_t Round(uint32_t x) const;

    uint32_t m_p[18];
    uint32_t m_s[4][256];
};

namespace halvex3 {

// The buffers the dialogs hand over, and the largest password that fits: the
// stored form holds at most 12 blocks (192 digits).
inline constexpr size_t kPasswordBufferSize = 256;
inline constexpr size_t kMaxPasswordBytes = 95;
inline constexpr size_t kMaxStoredDigits = 192;
// Passwords kept where no fixed field limits the stored form (a user file's
// attribute, a setting) may be as long as the 256-byte buffers allow: 255
// bytes, 32 blocks, 512 digits. Shorter passwords are stored exactly as
// under the 95-byte rule, so files written before read the same.
inline constexpr size_t kMaxLongPasswordBytes = kPasswordBufferSize - 1;
inline constexpr size_t kMaxLongStoredDigits = 2 * kPasswordBufferSize;

inline constexpr char kDefaultPasswordKeyHex[] = "5A3C7E91B4D2068F";
inline constexpr char kPasswordKeySetting[] = "Security/PasswordKey";

// Sets the key used for stored passwords from its hexadecimal form (1 to 56
// bytes, upper or lower case). False, and the key unchanged, otherwise.
bool SetPasswordKeyHex(std::string_view hex);
std::string PasswordKeyHex();
// Reads "Security/PasswordKey" from the given INI file; an absent, empty or
// invalid value selects the default key. True when the file's value was used.
bool LoadPasswordKeySetting(const QString& configPath);

} // namespace halvex3

// Byte-string forms. Encrypt refuses a password longer than `maxBytes`
// (95 by default: the stored form of an account fits its 256-byte field).
std::optional<std::string> EncryptPassword(std::string_view plain,
                                           size_t maxBytes = halvex3::kMaxPasswordBytes);
// Refuses an odd length, any character but 0-9 and A-F, and a cipher length
// that is not a multiple of 8. The password ends at the first zero byte.
std::optional<std::string> DecryptPassword(std::string_view stored);

// Buffer forms used by the dialogs. `out` receives a zero-terminated text;
// false leaves it untouched (also when the result would not fit in outSize).
bool EncryptPassword(const char* plain, char* out, size_t outSize = halvex3::kPasswordBufferSize);
bool DecryptPassword(const char* stored, char* out, size_t outSize = halvex3::kPasswordBufferSize);

// Upper-case hexadecimal, high half first. HexEncode writes 2*count digits and
// a terminator (outSize must allow for it). HexDecode accepts only an even
// number of 0-9/A-F digits and writes at most outCapacity bytes.
bool HexEncode(const uint8_t* bytes, char* out, size_t count, size_t outSize);
bool HexDecode(const char* text, uint8_t* out, size_t outCapacity, size_t* outLength);
