#include "devsim/faceseach_records.h"

#include <cstring>
#include <string>

#include "wire.h"

namespace devsim {

namespace {

void PutBe16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

void PutText(uint8_t* p, const std::string& text)
{
    std::memcpy(p, text.data(), text.size());
}

} // namespace

std::vector<uint8_t> FaceStatus(uint32_t status, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> m;
    wire::AppendBe32(m, uint32_t(8 + payload.size()));
    wire::AppendBe32(m, status);
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

std::vector<uint8_t> FaceWord(uint32_t status, uint32_t value)
{
    std::vector<uint8_t> p;
    wire::AppendBe32(p, value);
    return FaceStatus(status, p);
}

// Face records: +4 and +8 words, +12 88-byte information block (+12 two
// bytes, +14 ten bytes, +24 32-byte text, +56 four u16, +68 32-byte text),
// +120 32-byte text, +152 64-byte text, +216 word (inquiry) or u16 score
// (search, then +220 word), picture length at +220 / +224.
// Snapshot records: +4 and +8 words, +12 six words, +36 byte, +40 and +50
// ten bytes each, +60 and +92 32-byte texts, +124 word (inquiry) or u16
// score (search, then +128 word), picture length at +128 / +132.
std::vector<uint8_t> FaceResultRecord(int type, uint32_t seed, uint16_t score, const std::vector<uint8_t>& picture)
{
    static const uint32_t kSizes[] = {0, 304, 308, 212, 220};
    const uint32_t size = kSizes[type];
    std::vector<uint8_t> r(size, 0);
    wire::PutBe32(r.data(), size);
    wire::PutBe32(&r[4], seed);
    wire::PutBe32(&r[8], seed + 1);
    if (type == 1 || type == 2) {
        r[12] = 1;
        r[13] = 2;
        PutText(&r[24], "face-" + std::to_string(seed));
        for (int i = 0; i < 4; ++i)
            PutBe16(&r[56 + 2 * i], uint16_t(100 * (i + 1)));
        PutText(&r[68], "face-place");
        PutText(&r[120], "camera-" + std::to_string(seed));
        PutText(&r[152], "name-" + std::to_string(seed));
        if (type == 1) {
            wire::PutBe32(&r[216], 0xABCD);
            wire::PutBe32(&r[220], uint32_t(picture.size()));
        } else {
            PutBe16(&r[216], score);
            wire::PutBe32(&r[220], 0xABCD);
            wire::PutBe32(&r[224], uint32_t(picture.size()));
        }
    } else {
        for (int i = 0; i < 6; ++i)
            wire::PutBe32(&r[12 + 4 * i], seed + 10 + uint32_t(i));
        r[36] = 36;
        std::memset(&r[40], 'x', 10);
        std::memset(&r[50], 'y', 10);
        PutText(&r[60], "snap-" + std::to_string(seed));
        PutText(&r[92], "site-" + std::to_string(seed));
        if (type == 3) {
            wire::PutBe32(&r[124], 0xABCD);
            wire::PutBe32(&r[128], uint32_t(picture.size()));
        } else {
            PutBe16(&r[124], score);
            wire::PutBe32(&r[128], 0xABCD);
            wire::PutBe32(&r[132], uint32_t(picture.size()));
        }
    }
    r.insert(r.end(), picture.begin(), picture.end());
    return r;
}

} // namespace devsim
