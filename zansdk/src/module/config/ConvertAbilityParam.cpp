/*
 * Turns the device's binary ability answers into caller records by copying fixed offsets, swapping
 * byte order and unpacking bit fields into one-byte flags, and it widens old record forms into new
 * ones. Every converter that takes a direction returns at once when it is 0. Some first check the
 * answer's leading size word and fail with error 6 through Fail before writing. Old resolution
 * flags become codes through ResolutionCodeFromIndex, and AppendCode collects them into 32-slot
 * lists. Display entries of the 528 and 560 forms have their 16-bit fields swapped by
 * SwapEntryWords according to each entry's kind byte.
 */
#include "ConvertAbilityParam.h"

#include <cstring>

#include "CfgBytes.h"
#include "CfgParam.h"
#include "globalctrl/GlobalCtrl.h"

namespace zcfg {

namespace {

// Resolution codes of the old forms' indices 0-38.
constexpr uint32_t kResolutionCodes[] = {
    0x00000000, 0x03212C3C, 0x03212C4B, 0x0401803C, 0x0401804B, 0x0502003C, 0x0501683C, 0x17821C3C, 0x07821C1E,
    0x0642581E,
    // 10-21: HDMI
    0x0401803C, 0x0502003C, 0x0501E03C, 0x0501683C, 0x05016832, 0x17821C3C, 0x17821C32, 0x07821C19, 0x07821C1E,
    0x07821C32, 0x07821C3C, 0x0642583C,
    // 22-33: DVI, the HDMI codes again
    0x0401803C, 0x0502003C, 0x0501E03C, 0x0501683C, 0x05016832, 0x17821C3C, 0x17821C32, 0x07821C19, 0x07821C1E,
    0x07821C32, 0x07821C3C, 0x0642583C,
    // 34-38
    0x0501E03C, 0x07821C18, 0x07821C18, 0x0501683C, 0x17821C3C,
};
// ResolutionCodeFromIndex bounds its index by this count, so adding codes widens the accepted
// indices.
constexpr uint32_t kResolutionIndices = sizeof kResolutionCodes / sizeof kResolutionCodes[0];
static_assert(kResolutionIndices == 39, "the old forms name 39 resolutions");

// Appends `code` to a list of 32 host-order codes that holds `*used`.
void AppendCode(uint8_t* list, uint32_t* used, uint32_t code)
{
    // Once 32 codes are stored, further codes are dropped without error and used stays at 32.
    if (*used >= 32)
        return;
    PutHost32(list + 4 * *used, code);
    ++*used;
}

// The kind-dependent 16-bit fields of a video-platform entry.
void SwapEntryWords(uint8_t* entry, bool cascade)
{
    // The kind byte at offset 0 chooses the fields: kinds 3 and 4 have one word at 8, kind 6 has
    // words at 8 and 10, and kind 9 has 16 words from 12, which are swapped only when cascade is
    // set. Other kinds are left alone.
    switch (entry[0]) {
    case 3:
    case 4:
        PutHost16(entry + 8, GetBe16(entry + 8));
        break;
    case 6:
        PutHost16(entry + 8, GetBe16(entry + 8));
        PutHost16(entry + 10, GetBe16(entry + 10));
        break;
    case 9:
        if (cascade)
            for (uint32_t i = 0; i < 16; ++i)
                PutHost16(entry + 12 + 2 * i, GetBe16(entry + 12 + 2 * i));
        break;
    default:
        break;
    }
}

// Display entries are 208 bytes long and start at byte 24, after the record header.
constexpr uint32_t kEntrySize = 208, kEntriesAt = 24;

// Mode bytes of one display entry: up to the list's first zero byte, never
// beyond its width.
void CopyModes(uint8_t* entry, const uint8_t* list, uint32_t width)
{
    // Writes at most 12 bytes, into bytes 4-15 of a 16-byte entry; bytes already in the entry past
    // the copied run are not cleared.
    for (uint32_t i = 0; i < width && i < 12 && list[i] != 0; ++i)
        entry[4 + i] = list[i];
}

} // namespace

int ResolutionCodeFromIndex(uint8_t index, uint32_t* code)
{
    // Indices 39 and above have no code.
    if (index >= kResolutionIndices)
        return -1;
    *code = kResolutionCodes[index];
    return 0;
}

// Bytes 4-123 keep their place, and the two 32-byte blocks move from 132 and 164 to 188 and 220.
// The big-endian words at 124 and 128 unpack into 64 one-byte flags at 124-187. Example: low = 5
// sets out[124] and out[126] to 1, and bit 0 of high lands in out[156].
void ConvertAbility512(const uint8_t* answer, uint8_t* out, int direction)
{
    if (direction == 0)
        return;
    std::memset(out, 0, kAbility512Zxr);
    std::memcpy(out + 4, answer + 4, 120);
    std::memcpy(out + 188, answer + 132, 32);
    std::memcpy(out + 220, answer + 164, 32);
    PutHost32(out, kAbility512Zxr);
    const uint32_t low = GetBe32(answer + 124), high = GetBe32(answer + 128);
    for (uint32_t i = 0; i < 64; ++i)
        out[124 + i] = uint8_t(((i < 32 ? low : high) >> (i % 32)) & 1);
}

int ConvertAbility608(uint8_t* out, const uint8_t* answer)
{
    // The size check comes before any write, so a refused answer leaves out untouched.
    if (GetBe32(answer) != kAbility608Size)
        return Fail(6);
    PutHost32(out, kAbility608Size);
    std::memcpy(out + 4, answer + 4, 8);
    // Four 132-byte blocks at 12, 144, 276 and 408: the first 4 bytes are copied, then 32 words
    // are swapped, ending at 540.
    for (uint32_t block = 12; block < 540; block += 132) {
        std::memcpy(out + block, answer + block, 4);
        for (uint32_t i = 0; i < 32; ++i)
            BeToHost32(out + block + 4 + 4 * i, answer + block + 4 + 4 * i);
    }
    // The display entries and the tail carry bytes only.
    std::memcpy(out + 540, answer + 540, kAbility608Size - 540);
    return 0;
}

// out must already be zero-filled, since only the listed fields are written. Byte 4 comes from
// in[108] and bytes 5-6 from in[4] and in[5].
int ConvertAbility608Old(const uint8_t* in, uint8_t* out)
{
    PutHost32(out, kAbility608Size);
    out[4] = in[108];
    out[5] = in[4];
    out[6] = in[5];

    // at is the block's output offset, count is the number of outputs of that kind, and first is
    // the number of its first output.
    struct Block {
        uint32_t at;
        uint8_t count;
        uint8_t first;
        uint32_t fromIndex, toIndex;   // flags [from, to) add their codes
    };
    // The DVI range runs to 64, past the 39 indices with codes. A flag of 1 at in[124 + 40]
    // therefore makes ResolutionCodeFromIndex fail and the function return -1, with the earlier
    // blocks already written.
    const Block blocks[] = {
        {12, in[6], 1, 0, 10},       // VGA
        {144, in[7], 9, 0, 0},       // BNC: no resolutions
        {276, in[109], 25, 10, 22},  // HDMI
        {408, in[110], 29, 22, 64},  // DVI
    };
    for (const Block& b : blocks) {
        out[b.at] = b.count;
        out[b.at + 1] = b.first;
        uint32_t used = 0;
        for (uint32_t i = b.fromIndex; i < b.toIndex; ++i) {
            // Only a flag of exactly 1 counts; other nonzero values are skipped.
            if (in[124 + i] != 1)
                continue;
            uint32_t code = 0;
            if (ResolutionCodeFromIndex(uint8_t(i), &code) != 0)
                return -1;
            AppendCode(out + b.at + 4, &used, code);
        }
    }

    // Display entries: BNC outputs first, then VGA, HDMI and DVI. The old
    // record keeps mode lists for 8 VGA and 4 HDMI and DVI outputs; further
    // outputs of a kind get their entry with no modes rather than another
    // output's list.
    uint32_t entry = 0;
    // Outputs are numbered from 1 within their kind, while entry runs on across kinds and stops at
    // 32 in total. With listsKept 0 every output copies the single list; otherwise output n takes
    // list n - 1 up to listsKept. Example: 10 VGA outputs give outputs 1-8 their lists at in + 8 +
    // 12(n - 1), while 9 and 10 get no modes.
    auto add = [&](uint8_t kind, uint32_t count, const uint8_t* lists, uint32_t width, uint32_t listsKept) {
        for (uint32_t n = 1; n <= count && entry < 32; ++n, ++entry) {
            uint8_t* e = out + 540 + 16 * entry;
            e[0] = kind;
            e[1] = uint8_t(n);
            if (listsKept == 0)
                CopyModes(e, lists, width);
            else if (n <= listsKept)
                CopyModes(e, lists + width * (n - 1), width);
        }
    };
    // The call order fixes the entry order, because entry is not reset between kinds.
    add(0, in[7], in + 104, 4, 0);
    add(1, in[6], in + 8, 12, 8);
    add(2, in[109], in + 188, 8, 4);
    add(3, in[110], in + 220, 8, 4);
    return 0;
}

// Six groups widen from 80 wire bytes to 160 record bytes. Bytes 5-14 unpack into 80 flags at
// 5-84, byte 15 into 8 flags at 85-92, and 32 bytes move from 16 to 93. Example: src[5] = 0x81
// sets dst[5] and dst[12]. The 64-byte tail moves from 488 to 968.
void ConvertAbility544(const uint8_t* answer, uint8_t* out, int direction)
{
    if (direction == 0)
        return;
    std::memset(out, 0, kAbility544Zxr);
    std::memcpy(out + 4, answer + 4, 4);
    std::memcpy(out + 968, answer + 488, 64);
    PutHost32(out, kAbility544Zxr);
    for (uint32_t g = 0; g < 6; ++g) {
        const uint8_t* src = answer + 8 + 80 * g;
        uint8_t* dst = out + 8 + 160 * g;
        std::memcpy(dst, src, 5);
        std::memcpy(dst + 93, src + 16, 32);
        for (uint32_t i = 0; i < 8; ++i)
            dst[85 + i] = uint8_t((src[15] >> i) & 1);
        for (uint32_t p = 0; p < 80; ++p)
            dst[5 + p] = uint8_t((src[5 + p / 8] >> (p % 8)) & 1);
    }
}

// out must be zero-filled; each 160-byte group becomes a 660-byte one. The 8 flags at 85 move to
// 520, and four 8-byte pieces spread into 12-byte slots from 528.
int ConvertAbility624(uint8_t* out, const uint8_t* in, int direction)
{
    if (direction == 0)
        return -1;
    PutHost32(out, kAbility624Zxr);
    out[4] = in[4];
    out[5] = in[5];
    for (uint32_t g = 0; g < 6; ++g) {
        const uint8_t* src = in + 8 + 160 * g;
        uint8_t* dst = out + 8 + 660 * g;
        std::memcpy(dst, src, 5);
        std::memcpy(dst + 520, src + 85, 8);
        for (uint32_t j = 0; j < 4; ++j)
            std::memcpy(dst + 528 + 12 * j, src + 93 + 8 * j, 8);
        // Flag byte 5 + p stands for resolution index p + 1.
        struct List {
            // at is the list's offset within the group; from and to are inclusive flag positions,
            // and kNone marks an absent range or extra flag.
            uint32_t at, from, to, extra1, extra2;   // flags [from, to], then the extra flags
        };
        constexpr uint32_t kNone = 0xFFFFFFFF;
        // Flag p gives index p + 1. The first list takes flags 0-8 and then 33, which are indices
        // 1-9 and 34; the last takes only flags 36 and 37, indices 37 and 38.
        const List lists[] = {
            {8, 0, 8, 33, kNone},
            {136, 9, 20, 34, kNone},
            {264, 21, 32, 35, kNone},
            {392, kNone, kNone, 36, 37},
        };
        for (const List& l : lists) {
            uint32_t used = 0;
            auto take = [&](uint32_t p) {
                uint32_t code = 0;
                // Any nonzero flag counts here, unlike ConvertAbility608Old, which needs exactly
                // 1.
                if (src[5 + p] != 0 && ResolutionCodeFromIndex(uint8_t(p + 1), &code) == 0)
                    AppendCode(dst + l.at, &used, code);
            };
            if (l.from != kNone)
                for (uint32_t p = l.from; p <= l.to; ++p)
                    take(p);
            take(l.extra1);
            if (l.extra2 != kNone)
                take(l.extra2);
        }
    }
    return 0;
}

void ConvertAbility528(uint8_t* out, const uint8_t* answer, int direction)
{
    if (direction == 0)
        return;
    // The answer is copied whole, then each of the 80 entries is swapped in place. The final size
    // word replaces the network-order one copied from the answer.
    std::memcpy(out, answer, kAbility528Size);
    // Cascade bandwidths stay in network order in this form.
    for (uint32_t e = 0; e < 80; ++e)
        SwapEntryWords(out + kEntriesAt + kEntrySize * e, false);
    PutHost32(out, kAbility528Size);
}

void ConvertAbility529(uint8_t* out, const uint8_t* answer, int direction)
{
    if (direction == 0)
        return;
    // Widens 46 wire bytes into a cleared 144-byte record: three words are swapped and byte runs
    // copied, while byte 19 and everything past 45 stay zero.
    std::memset(out, 0, kAbility529Zxr);
    PutHost32(out, kAbility529Zxr);
    BeToHost32(out + 4, answer + 4);
    BeToHost32(out + 8, answer + 8);
    BeToHost32(out + 12, answer + 12);
    std::memcpy(out + 16, answer + 16, 3);
    std::memcpy(out + 20, answer + 20, 24);
    std::memcpy(out + 44, answer + 44, 2);
}

void ConvertAbility560(uint8_t* out, const uint8_t* answer, int direction)
{
    if (direction == 0)
        return;
    // The 25144-byte answer is copied into a cleared 25624-byte record, so the bytes past the
    // answer stay zero.
    std::memset(out, 0, kAbility560Zxr);
    std::memcpy(out, answer, kAbility560Wire);
    for (uint32_t e = 0; e < 120; ++e) {
        uint8_t* entry = out + kEntriesAt + kEntrySize * e;
        if (entry[0] == 1)
            entry[15] = entry[15] == 0 ? 1 : 0;
        SwapEntryWords(entry, true);
    }
    // These two words are swapped from the answer, since the copy left them in network order.
    BeToHost16(out + 24990, answer + 24990);
    BeToHost16(out + 24992, answer + 24992);
    PutHost32(out, kAbility560Zxr);
}

void ConvertAbility560Old(uint8_t* out, const uint8_t* answer, int direction)
{
    if (direction == 0)
        return;
    std::memset(out, 0, kAbility560Zxr);
    // 24 + 80 × 208 = 16664: the header and 80 entries keep their places, and the three bytes
    // after them move to 24984-24986. Entries 80-119 stay zero.
    std::memcpy(out, answer, 16664);
    out[24984] = answer[16664];
    out[24985] = answer[16665];
    out[24986] = answer[16666];
    for (uint32_t e = 0; e < 80; ++e) {
        uint8_t* entry = out + kEntriesAt + kEntrySize * e;
        SwapEntryWords(entry, true);
        // Byte 3 receives the entry's index, or 255 for an entry of kind 0; entry 5 of kind 3 gets
        // 5.
        entry[3] = entry[0] != 0 ? uint8_t(e) : 255;
    }
    PutHost32(out, kAbility560Zxr);
}

int ConvertAbility576(uint8_t* out, const uint8_t* answer, int direction)
{
    // Returns 0 for direction 0, while ConvertAbility624 and ConvertAbility1280 return -1 there.
    if (direction == 0)
        return 0;
    if (GetBe32(answer) != kAbility576Size)
        return Fail(6);
    // out is not cleared, so bytes that no step writes keep their earlier contents.
    for (uint32_t off : {4u, 8u, 28u, 432u})
        BeToHost32(out + off, answer + off);
    for (uint32_t i = 0; i < 6; ++i)
        BeToHost16(out + 12 + 2 * i, answer + 12 + 2 * i);
    std::memcpy(out + 24, answer + 24, 4);
    PutHost32(out, kAbility576Size);
    // Two lists of 20 entries of 20 bytes each, at 32 and 436: each entry has two 16-bit words and
    // then 16 bytes copied as they are.
    for (uint32_t list : {32u, 436u})
        for (uint32_t k = 0; k < 20; ++k) {
            const uint32_t at = list + 20 * k;
            BeToHost16(out + at, answer + at);
            BeToHost16(out + at + 2, answer + at + 2);
            std::memcpy(out + at + 4, answer + at + 4, 16);
        }
    return 0;
}

void ConvertAbility768(const uint8_t* answer, uint8_t* out, int direction)
{
    if (direction == 0)
        return;
    // Only the size word, 8 bytes, one swapped word and 3 bytes are filled; the rest of the 40
    // bytes is zero.
    std::memset(out, 0, kAbility768Size);
    PutHost32(out, kAbility768Size);
    std::memcpy(out + 4, answer + 4, 8);
    BeToHost32(out + 12, answer + 12);
    std::memcpy(out + 16, answer + 16, 3);
}

int ConvertAbility769(const uint8_t* answer, uint8_t* out, int direction)
{
    if (direction == 0)
        return 0;
    if (GetBe32(answer) != kAbility769Size)
        return Fail(6);
    std::memset(out, 0, kAbility769Size);
    PutHost32(out, kAbility769Size);
    // Swaps the four words at 4, 8, 12 and 16, then stops at the 24-byte end.
    for (uint32_t off = 4; off < 20; off += 4)
        BeToHost32(out + off, answer + off);
    return 0;
}

int ConvertAbility1280(const uint8_t* answer, uint8_t* out, int direction)
{
    if (direction == 0)
        return -1;
    if (GetBe32(answer) != kAbility1280Wire)
        return Fail(6);
    PutHost32(out, kAbility1280Zxr);
    // Swaps 21 16-bit words covering bytes 4-45.
    for (uint32_t off = 4; off < 46; off += 2)
        BeToHost16(out + off, answer + off);
    std::memcpy(out + 46, answer + 46, 3);
    // The device states these as "off" bits; the record holds "on" flags.
    out[49] = uint8_t(answer[49] ^ 1);
    for (uint32_t bit = 0; bit < 3; ++bit)
        out[50 + bit] = uint8_t(1 - ((answer[52] >> bit) & 1));
    const uint16_t bits = GetBe16(answer + 50);
    // Only the low 13 bits of the word at 50 become flags 53-65.
    for (uint32_t bit = 0; bit < 13; ++bit)
        out[53 + bit] = uint8_t((bits >> bit) & 1);
    std::memcpy(out + 66, answer + 53, 8);
    // Bytes 61 and 62 trade places: out[74] takes byte 62 inverted, and out[75] takes byte 61
    // unchanged.
    out[74] = uint8_t(answer[62] ^ 1);
    out[75] = answer[61];
    for (uint32_t i = 0; i < 4; ++i)
        PutHost32(out + 76 + 4 * i, GetBe32(answer + 64 + 4 * i));
    out[92] = answer[80];
    return 0;
}

int ConvertAbility1536(const uint8_t* answer, uint8_t* out)
{
    PutHost32(out, kAbility1536Size);
    std::memcpy(out + 4, answer + 4, 16);
    // Four 132-byte blocks at 20, 152, 284 and 416 end at 548.
    for (uint32_t block = 20; block < 548; block += 132) {
        // Count and first number; the two-byte field stays zero.
        out[block] = answer[block];
        out[block + 1] = answer[block + 1];
        for (uint32_t i = 0; i < 32; ++i)
            BeToHost32(out + block + 4 + 4 * i, answer + block + 4 + 4 * i);
    }
    out[548] = answer[548];
    out[549] = answer[549];
    BeToHost16(out + 550, answer + 550);
    BeToHost16(out + 552, answer + 552);
    return 0;
}

int ConvertAbility1552(const uint8_t* answer, uint8_t* out)
{
    PutHost32(out, kAbility1552Size);
    // Only 5 bytes are copied; bytes 9-27 stay as the query cleared them.
    std::memcpy(out + 4, answer + 4, 5);
    out[28] = answer[28];
    out[29] = answer[29];
    BeToHost16(out + 30, answer + 30);
    // 20 entries of 20 bytes from 32: one swapped word, then 16 bytes copied as they are.
    for (uint32_t k = 0; k < 20; ++k) {
        const uint32_t at = 32 + 20 * k;
        BeToHost32(out + at, answer + at);
        std::memcpy(out + at + 4, answer + at + 4, 16);
    }
    return 0;
}

} // namespace zcfg
