// How the login request carries the user name and the password: by client
// version (scramble or plain copy), through the DES-based 16-byte block
// cipher of the second login form, or as HMAC-MD5 digests keyed with the
// device's challenge. Also the word-wise XOR mask of user-name and password
// fields in configuration records.
//
// None of these encodings protects the credentials: the constants they use
// ship with the library (zan_wire_constants.h). They exist because devices
// expect them.
#pragma once

#include <cstddef>
#include <cstdint>

// Client version words offered in the login header.
inline constexpr uint32_t kClientVersionCurrent = 0x04012E05u;   // scrambled fields
inline constexpr uint32_t kClientVersionOlder = 0x010214CFu;     // scrambled fields
inline constexpr uint32_t kClientVersionPlain = 0x01001284u;     // fields in plain text

inline constexpr size_t kLoginUserFieldSize = 32;
inline constexpr size_t kLoginPasswordFieldSize = 16;
// A challenge decodes into this many bytes: at most 63 and a terminating zero.
inline constexpr size_t kLoginChallengeSize = 64;
// Longest text that ScrambleCredential writes, terminator included.
inline constexpr size_t kScrambleOutputSize = 11;

enum LoginCredentialMode {
    kCredentialByVersion = 0,   // first request: chosen by the client version
    kCredentialBlock = 1,       // second login form, after status 39
    kCredentialChallenge = 2,   // keyed with the challenge, after status 100
};

// Fills the zeroed user field (32 bytes) and password field (16 bytes). The
// user name counts at most 32 characters, the password at most 16. A null
// text counts as empty; a null challenge as an empty key. Returns 0, or -1
// for null fields or an unknown mode (fields left as they are).
int EncodeLoginCredential(int mode, const char* userName, const char* password,
                          uint8_t* userField, uint8_t* passwordField,
                          const char* challenge, uint32_t clientVersion);

// Scramble of the first `length` characters of `text` into `out` (at least
// kScrambleOutputSize bytes): a decimal number whose digits go through the
// substitution table, zero-terminated. out[0] is 0 and the result -1 for a
// length of 0 or a null argument or an `outSize` below kScrambleOutputSize.
int ScrambleCredential(const char* text, size_t length, char* out, size_t outSize);

// Block cipher of the second login form over 16-byte blocks. The input is
// zero-filled in place from `dataLength` up to whole blocks (at least one),
// so `bufferSize` must cover them; `outSize` too. Returns 0 and the bytes
// written, or -1.
int BlockEncrypt16(uint8_t* data, size_t bufferSize, size_t dataLength,
                   uint8_t* out, size_t outSize, size_t* written);

// Inverse of BlockEncrypt16; `dataLength` must be a multiple of 16 and
// `outSize` at least `dataLength`.
int BlockDecrypt16(const uint8_t* data, size_t dataLength,
                   uint8_t* out, size_t outSize, size_t* written);

// XORs every whole little-endian 32-bit word with the field mask; up to three
// trailing bytes stay as they are. Applying it twice restores the buffer.
void XorBufferWithMask(void* buffer, size_t length);

// Decodes a status-100 reply body (base64) into `challenge`
// (kLoginChallengeSize bytes, zeroed first). Returns the decoded length, or
// -1 when the body is empty, not base64, or decodes to more than 63 bytes:
// the login must then fail instead of keying with a cut challenge.
int DecodeLoginChallenge(const uint8_t* body, size_t length, char* challenge);
