/*
 * Builds sample alarm records, one fixed layout per alarm command. Most records start zeroed at
 * the command's size, with that size in the first big-endian word. Some get blocks appended, with
 * each block's length written at a given offset and each block filled with its own AlarmBlockFill
 * byte. Text records carry a length byte and letters behind a fixed head. An unknown command
 * yields an empty record.
 */
#include "devsim/alarm_records.h"

#include <cstring>

#include "wire.h"

namespace devsim {

namespace {

// A zero record of `size` bytes with its size word at 0.
std::vector<uint8_t> Sized(uint32_t size, bool sizeWord = true)
{
    std::vector<uint8_t> r(size, 0);
    if (sizeWord)
        wire::PutBe32(r.data(), size);
    return r;
}

// Appends blocks of `blockSize` bytes, their lengths written at the
// offsets given, each block filled with its own byte.
AlarmRecord WithBlocks(std::vector<uint8_t> r, std::initializer_list<uint32_t> lengthAt, uint32_t blockSize)
{
    AlarmRecord out;
    int i = 0;
    for (uint32_t at : lengthAt) {
        wire::PutBe32(r.data() + at, blockSize);
        ++i;
    }
    // Block k belongs to the k-th offset and holds blockSize bytes of AlarmBlockFill(k). Two
    // offsets and a blockSize of 16 append 32 bytes and give a blockBytes of 32. The size word at
    // 0 still gives only the fixed part.
    for (int k = 0; k < i; ++k)
        r.insert(r.end(), blockSize, AlarmBlockFill(k));
    out.blockBytes = blockSize * uint32_t(i);
    out.bytes = std::move(r);
    return out;
}

AlarmRecord Plain(std::vector<uint8_t> r)
{
    AlarmRecord out;
    out.bytes = std::move(r);
    return out;
}

// A text record: `head` bytes, the text length at head - 1, the text behind.
AlarmRecord Text(uint32_t head, uint32_t textLength)
{
    // Text(32, 5) gives a 37-byte record: 32 zero bytes with 5 at byte 31, then "abcde".
    std::vector<uint8_t> r = Sized(head, false);
    r[2] = 0;                        // no total to check
    r[head - 1] = uint8_t(textLength);
    for (uint32_t i = 0; i < textLength; ++i)
        r.push_back(uint8_t('a' + i % 26));
    return Plain(std::move(r));
}

} // namespace

AlarmRecord BuildAlarmRecord(uint32_t command, uint32_t blockSize)
{
    switch (command) {
    case 0x1100: {                       // alarm type, input mask, four masks
        std::vector<uint8_t> r(24, 0);
        wire::PutBe32(r.data(), 3);
        // The alarm type is 3 and the input mask is 4, with only bit 2 set; the four masks after
        // it stay zero.
        wire::PutBe32(r.data() + 4, 1u << 2);
        return Plain(std::move(r));
    }
    case 0x4000: {
        std::vector<uint8_t> r(100, 0);
        wire::PutBe32(r.data(), 1);
        r[4] = 0x02;
        return Plain(std::move(r));
    }
    case 0x1102: return WithBlocks(Sized(176), {156}, blockSize);
    case 0x1103: return Plain(Sized(184));
    case 0x1104: return Plain(Sized(128));
    case 0x1105: return Plain(Sized(68, false));
    case 0x1106: return WithBlocks(Sized(152), {88, 96}, blockSize);
    case 0x1107: return Plain(Sized(564));
    case 0x1110: return WithBlocks(Sized(176), {128}, blockSize);
    case 0x1111: return Plain(Sized(908));
    case 0x1112: return WithBlocks(Sized(140), {72, 76}, blockSize);
    case 0x1120:
    case 0x1121:
    case 0x1122: return Plain(Sized(80));
    case 0x1123: return Plain(Sized(104));
    case 0x1125:
    case 0x1126: return Plain(Sized(76));
    case 0x1127: return Plain(Sized(172));
    case 0x1200: return Text(32, 5);
    case 0x1201: return Text(108, 6);
    case 0x1202: return Text(48, 7);
    case 0x2820: {
        std::vector<uint8_t> r = Sized(340);
        r[8] = 1;                        // body kind 1
        return Plain(std::move(r));
    }
    case 0x2800: {                       // snapshot: five blocks by length words
        std::vector<uint8_t> r = Sized(220);
        // The word at 52 is zeroed but gets no block, so only five of these six offsets get a
        // block.
        for (uint32_t at : {44u, 48u, 52u, 60u, 64u, 68u})
            wire::PutBe32(r.data() + at, 0);
        return WithBlocks(std::move(r), {44, 48, 60, 64, 68}, blockSize);
    }
    case 0x2902: return WithBlocks(Sized(332), {20, 248}, blockSize);
    case 0x3050: {
        std::vector<uint8_t> r = Sized(756);
        // These are six length words, 76 bytes apart from 300. WithBlocks then sets each to
        // blockSize, so six blocks follow the 756 fixed bytes.
        for (uint32_t i = 0; i < 6; ++i)
            wire::PutBe32(r.data() + 300 + 76 * i, 0);
        return WithBlocks(std::move(r), {300, 376, 452, 528, 604, 680}, blockSize);
    }
    case 0x3051: return Plain(Sized(356));
    case 0x4001: return Plain(Sized(8580, false));
    case 0x4002: return Plain(Sized(10628, false));
    case 0x4004: {                       // seven words, then 16-bit values
        std::vector<uint8_t> r(32, 0);
        const uint32_t values = 3;
        // The word at 28 counts the value bytes: three 16-bit values take 6 bytes, here 10, 11 and
        // 12, each with its high byte first.
        wire::PutBe32(r.data() + 28, values * 2);
        for (uint32_t i = 0; i < values; ++i) {
            r.push_back(0);
            r.push_back(uint8_t(10 + i));
        }
        return Plain(std::move(r));
    }
    case 0x4500: return Plain(Sized(3712));
    case 0x5000: return Plain(Sized(28, false));
    case 0x5001: return Plain(Sized(104));
    default: return {};
    }
}

} // namespace devsim
