/*
 * Encodes login credentials in the three forms the login exchange uses, and decodes the device's
 * challenge. EncodeLoginCredential picks the form by mode: HMAC-MD5 keyed with a challenge from
 * DecodeLoginChallenge, the 16-byte block cipher, or, by client version, the scramble or a plain
 * copy. BlockEncrypt16 and BlockDecrypt16 both go through RunBlocks, which builds its DES
 * schedules from zanwire::kBlockKey on every call. XorBufferWithMask stands apart and masks
 * configuration fields.
 */
#include "protocol/LoginEncoding.h"

#include <cstdio>
#include <cstring>

#include "protocol/Base64Lines.h"
#include "protocol/DesBlock.h"
#include "protocol/Md5.h"
#include "zan_wire_constants.h"
#include "ByteOrder.h"
#include "lux_text.h"

namespace {

size_t CountedLength(const char* text, size_t limit)
{
    // A null text counts as empty. strnlen stops at the limit, so an unterminated field of `limit`
    // bytes counts as `limit`.
    return text == nullptr ? 0 : strnlen(text, limit);
}

// Exchanges the second word of L with the first word of R.
void CrossWords(uint64_t& l, uint64_t& r)
{
    // For example, l = AAAAAAAA BBBBBBBB and r = CCCCCCCC DDDDDDDD become l = AAAAAAAA CCCCCCCC
    // and r = BBBBBBBB DDDDDDDD. A second call restores them.
    const uint64_t lLow = l & 0xFFFFFFFFu;
    l = (l & 0xFFFFFFFF00000000u) | (r >> 32);
    r = (lLow << 32) | (r & 0xFFFFFFFFu);
}

// Three DES stages over each 16-byte block, the halves' middle words crossed
// between the stages. Encryption is E(K1) D(K2) E(K1); decryption the
// mirror image.
void RunBlocks(const uint8_t* in, uint8_t* out, size_t size, bool decrypt)
{
    const uint8_t* k1 = zanwire::kBlockKey;
    const uint8_t* k2 = zanwire::kBlockKey + 8;
    DesSchedule stage1, stage2, stage3;
    DesSetKey(k1, decrypt, &stage1);
    // Stage 2 runs in the opposite direction. The outer stages share K1 and the crossing is its
    // own inverse, so the same sequence with every schedule reversed undoes it.
    DesSetKey(k2, !decrypt, &stage2);
    DesSetKey(k1, decrypt, &stage3);
    for (size_t off = 0; off < size; off += 16) {
        uint64_t l = byteorder::GetBe64(in + off);
        uint64_t r = byteorder::GetBe64(in + off + 8);
        l = DesProcessBlock(stage1, l);
        r = DesProcessBlock(stage1, r);
        CrossWords(l, r);
        l = DesProcessBlock(stage2, l);
        r = DesProcessBlock(stage2, r);
        CrossWords(l, r);
        l = DesProcessBlock(stage3, l);
        r = DesProcessBlock(stage3, r);
        byteorder::PutBe64(out + off, l);
        byteorder::PutBe64(out + off + 8, r);
    }
}

} // namespace

int ScrambleCredential(const char* text, size_t length, char* out, size_t outSize)
{
    if (out == nullptr || outSize < kScrambleOutputSize)
        return -1;
    out[0] = 0;
    if (text == nullptr || length == 0)
        return -1;
    uint32_t sum = 0;
    for (size_t i = 1; i <= length; ++i) {
        // Characters are taken as signed bytes, so a byte above 0x7F counts as negative and the
        // product wraps modulo 2^32. For "ab": 1^97 = 96 and 2^196 = 198, so the sum is 294.
        const int32_t c = static_cast<int8_t>(text[i - 1]);
        const uint32_t idx = uint32_t(i);
        sum += idx ^ (idx * uint32_t(c));
    }
    const uint32_t v = sum * zanwire::kScrambleMultiplier;
    // A uint32_t has at most 10 decimal digits, so with the terminator it fits the 11 bytes
    // checked above.
    const int n = std::snprintf(out, outSize, "%u", v);
    for (int i = 0; i < n; ++i)
        out[i] = zanwire::kScrambleDigits[out[i] - '0'];
    return 0;
}

int BlockEncrypt16(uint8_t* data, size_t bufferSize, size_t dataLength,
                   uint8_t* out, size_t outSize, size_t* written)
{
    if (data == nullptr || out == nullptr || dataLength > bufferSize)
        return -1;
    // Empty data still yields one block of zeros. For example, 5 bytes become one 16-byte block
    // and 17 bytes become two (32 bytes).
    const size_t blocks = dataLength == 0 ? 1 : (dataLength + 15) / 16;
    const size_t size = blocks * 16;
    if (bufferSize < size || outSize < size)
        return -1;
    // The padding is written into the caller's buffer, which is why bufferSize must reach the
    // rounded size.
    std::memset(data + dataLength, 0, size - dataLength);
    RunBlocks(data, out, size, false);
    if (written != nullptr)
        *written = size;
    return 0;
}

int BlockDecrypt16(const uint8_t* data, size_t dataLength,
                   uint8_t* out, size_t outSize, size_t* written)
{
    if (data == nullptr || out == nullptr || dataLength % 16 != 0 || outSize < dataLength)
        return -1;
    RunBlocks(data, out, dataLength, true);
    if (written != nullptr)
        *written = dataLength;
    return 0;
}

void XorBufferWithMask(void* buffer, size_t length)
{
    if (buffer == nullptr)
        return;
    auto* p = static_cast<uint8_t*>(buffer);
    const uint32_t mask = zanwire::kFieldMask;
    // Words are read and written little-endian, so the mask falls on the same bytes on any host.
    // With length 10, bytes 0-7 are masked and bytes 8-9 are kept.
    for (size_t i = 0; i + 4 <= length; i += 4)
        byteorder::PutLe32(p + i, byteorder::GetLe32(p + i) ^ mask);
}

int EncodeLoginCredential(int mode, const char* userName, const char* password,
                          uint8_t* userField, uint8_t* passwordField,
                          const char* challenge, uint32_t clientVersion)
{
    if (userField == nullptr || passwordField == nullptr)
        return -1;
    const size_t userLength = CountedLength(userName, kLoginUserFieldSize);
    const size_t passwordLength = CountedLength(password, kLoginPasswordFieldSize);

    switch (mode) {
    case kCredentialChallenge: {
        // The key is cut at 63 characters. Each digest is 16 bytes, so the last 16 bytes of the
        // user field are not written.
        const size_t keyLength = CountedLength(challenge, kLoginChallengeSize - 1);
        HmacMd5(userName, userLength, challenge, keyLength, userField);
        HmacMd5(password, passwordLength, challenge, keyLength, passwordField);
        return 0;
    }
    case kCredentialBlock: {
        // Zeroed local copies give BlockEncrypt16 room to pad in place without touching the
        // caller's strings.
        uint8_t user[kLoginUserFieldSize] = {};
        uint8_t pass[kLoginPasswordFieldSize] = {};
        if (userLength != 0)
            std::memcpy(user, userName, userLength);
        if (passwordLength != 0)
            std::memcpy(pass, password, passwordLength);
        size_t written = 0;
        // A user name above 16 characters does not fit one block: the field
        // stays zero and the device refuses the login.
        BlockEncrypt16(user, 16, userLength, userField, 16, &written);
        // The result is not checked. A failed call leaves its output field as the caller zeroed
        // it, and 0 is still returned.
        BlockEncrypt16(pass, sizeof pass, passwordLength, passwordField, kLoginPasswordFieldSize,
                       &written);
        return 0;
    }
    case kCredentialByVersion:
        // This is one below kClientVersionOlder, so both kClientVersionOlder and
        // kClientVersionCurrent take the scramble. An empty text makes ScrambleCredential fail and
        // leaves that field as it was.
        if (clientVersion > 0x010214CEu) {
            char text[kScrambleOutputSize];
            if (ScrambleCredential(userName, userLength, text, sizeof text) == 0)
                LUX_CopyTextField(userField, kLoginUserFieldSize, text, sizeof text);
            if (ScrambleCredential(password, passwordLength, text, sizeof text) == 0)
                LUX_CopyTextField(passwordField, kLoginPasswordFieldSize, text, sizeof text);
        } else if (clientVersion == kClientVersionPlain) {
            if (userLength != 0)
                std::memcpy(userField, userName, userLength);
            if (passwordLength != 0)
                std::memcpy(passwordField, password, passwordLength);
        }
        // Any other version writes neither field and still returns 0.
        return 0;
    default:
        return -1;
    }
}

int DecodeLoginChallenge(const uint8_t* body, size_t length, char* challenge)
{
    if (challenge == nullptr)
        return -1;
    // Zeroing first leaves zeros after the decoded bytes, so CountedLength can measure the
    // challenge as text.
    std::memset(challenge, 0, kLoginChallengeSize);
    if (body == nullptr || length == 0)
        return -1;
    const int n = Base64Decode(reinterpret_cast<const char*>(body),
                               reinterpret_cast<uint8_t*>(challenge), kLoginChallengeSize, length);
    // Cleared again so that, whatever the decoder wrote, a failure leaves only zeros.
    if (n < 0)
        std::memset(challenge, 0, kLoginChallengeSize);
    return n;
}
