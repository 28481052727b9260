// Decoder and video-platform ability answers: resolution indices, the old
// decoder record widened, the 544 groups and their widened form, the three
// video-platform converters with their different treatment of slots and
// cascade bandwidths, and the size-checked records. Answers are placed byte
// by byte here, apart from the converters.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "ConvertAbilityParam.h"
#include "ZANSDK.h"
#include "bytes_placer.h"
#include "globalctrl/GlobalCtrl.h"
#include "config_test.h"

using namespace zcfg;
using namespace placer;

namespace {

// Copies exactly sizeof(T) bytes from the front of bytes into a fresh T. The vector must be at
// least that long; here the kAbility size constants ensure it.
template <typename T>
std::unique_ptr<T> As(const std::vector<uint8_t>& bytes)
{
    auto t = std::make_unique<T>();
    std::memcpy(t.get(), bytes.data(), sizeof(T));
    return t;
}

// Collects codes up to the first zero or 32 entries. A zero code ends the list, so anything placed
// after it is not seen.
std::vector<uint32_t> Codes(const uint32_t* list)
{
    std::vector<uint32_t> out;
    for (int i = 0; i < 32 && list[i] != 0; ++i)
        out.push_back(list[i]);
    return out;
}

} // namespace

TEST(AbilityRecords, ResolutionIndices)
{
    // Four different indices are expected to share one code, so a lookup by code cannot tell which
    // index set it.
    for (uint8_t index : {6, 13, 25, 37}) {
        uint32_t code = 0;
        ASSERT_EQ(ResolutionCodeFromIndex(index, &code), 0) << int(index);
        EXPECT_EQ(code, 0x0501683Cu) << int(index);
    }
    // Index 0 is accepted and gives 0, the empty code. Indices 39, 63 and 255 are refused, and the
    // 0x12345678 marker shows the output is then not written.
    uint32_t code = 0x12345678;
    EXPECT_EQ(ResolutionCodeFromIndex(0, &code), 0);
    EXPECT_EQ(code, 0u);
    for (int index : {39, 63, 255}) {
        code = 0x12345678;
        EXPECT_EQ(ResolutionCodeFromIndex(uint8_t(index), &code), -1);
        EXPECT_EQ(code, 0x12345678u);
    }
}

TEST(AbilityRecords, OldDecoderRecordWidened)
{
    // Two VGA, one BNC, one HDMI, two DVI outputs; resolution indices 0, 3,
    // 13 and 22 supported (bits of the two big-endian mask words).
    auto answer = Image(kAbility512Wire, {Be32(0, 248), U8(4, 16), U8(5, 1), U8(6, 2), U8(7, 1),
                                           Bytes(8, {1, 4, 0, 9}), Bytes(20, {2, 0}), Bytes(104, {1, 2, 3, 4}),
                                           U8(108, 3), U8(109, 1), U8(110, 2), Be32(124, 0x00402009), Be32(128, 0),
                                           Bytes(132, {5, 6}), Bytes(164, {7}), Bytes(172, {8, 9, 10, 11, 12, 13, 14, 15})});
    // Prefilled with 0xEE, so a byte expected to be 0, such as byResolution[1], proves the
    // converter writes it rather than leaving it.
    std::vector<uint8_t> old(kAbility512Zxr, 0xEE);
    ConvertAbility512(answer.data(), old.data(), 1);
    const auto r512 = As<ZXR_ABILITY_512>(old);
    EXPECT_EQ(r512->dwSize, 276u);
    // The first mask word 0x00402009 is 0x400000 + 0x2000 + 0x8 + 0x1, that is bits 22, 13, 3 and
    // 0. Each set bit i becomes byResolution[i] = 1, and the second word, 0, adds none.
    EXPECT_EQ(r512->byResolution[0], 1);
    EXPECT_EQ(r512->byResolution[3], 1);
    EXPECT_EQ(r512->byResolution[13], 1);
    EXPECT_EQ(r512->byResolution[22], 1);
    EXPECT_EQ(r512->byResolution[1], 0);
    EXPECT_EQ(r512->byHdmiWindowModes[0][0], 5);
    EXPECT_EQ(r512->byDviWindowModes[1][7], 15);

    std::vector<uint8_t> wide(kAbility608Size, 0);
    // The widening reads the 512 record that ConvertAbility512 wrote, not the device answer.
    ASSERT_EQ(ConvertAbility608Old(old.data(), wide.data()), 0);
    const auto r = As<ZXR_ABILITY_608>(wide);
    EXPECT_EQ(r->dwSize, 1184u);
    EXPECT_EQ(r->byDspCount, 3);
    EXPECT_EQ(r->byDecodeChans, 16);
    EXPECT_EQ(r->byStartDecodeChan, 1);
    // Blocks start at outputs 1, 9, 25 and 29; index 0 adds the code 0, which
    // is an empty slot in the list.
    EXPECT_EQ(r->struVga.byOutputs, 2);
    EXPECT_EQ(r->struVga.byFirstOutput, 1);
    // VGA's first code is the 0 added for index 0. Codes would stop at it, so the next entry is
    // read directly.
    EXPECT_EQ(r->struVga.dwResolution[0], 0u);
    EXPECT_EQ(r->struVga.dwResolution[1], 0x0401803Cu);
    EXPECT_EQ(r->struBnc.byFirstOutput, 9);
    EXPECT_TRUE(Codes(r->struBnc.dwResolution).empty());
    EXPECT_EQ(r->struHdmi.byFirstOutput, 25);
    EXPECT_EQ(Codes(r->struHdmi.dwResolution), (std::vector<uint32_t>{0x0501683C}));
    EXPECT_EQ(r->struDvi.byFirstOutput, 29);
    EXPECT_EQ(Codes(r->struDvi.dwResolution), (std::vector<uint32_t>{0x0401803C}));
    // Entries: BNC first, then VGA, HDMI, DVI; modes up to the first zero.
    const std::vector<std::pair<int, int>> order = {{0, 1}, {1, 1}, {1, 2}, {2, 1}, {3, 1}, {3, 2}};
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(r->struDisplay[i].byKind, order[i].first) << i;
        EXPECT_EQ(r->struDisplay[i].byNumber, order[i].second) << i;
    }
    EXPECT_EQ(r->struDisplay[6].byNumber, 0);
    // The BNC entry takes the modes placed at answer bytes 104 to 107, and the first VGA entry
    // those at bytes 8 to 11.
    EXPECT_EQ(std::vector<uint8_t>(r->struDisplay[0].byWindowModes, r->struDisplay[0].byWindowModes + 5),
              (std::vector<uint8_t>{1, 2, 3, 4, 0}));
    EXPECT_EQ(std::vector<uint8_t>(r->struDisplay[1].byWindowModes, r->struDisplay[1].byWindowModes + 4),
              (std::vector<uint8_t>{1, 4, 0, 0}));   // stops at the zero, 9 not taken
    EXPECT_EQ(r->struDisplay[2].byWindowModes[0], 2);
    EXPECT_EQ(r->struDisplay[3].byWindowModes[1], 6);
    EXPECT_EQ(r->struDisplay[5].byWindowModes[7], 15);

    // A supported DVI index without code stops the widening; what came
    // before stays.
    old[124 + 40] = 1;
    // After the refusal, the HDMI codes written earlier remain, but display entry 0 is still
    // empty. The display entries are therefore filled after the resolution lists.
    std::vector<uint8_t> cut(kAbility608Size, 0);
    EXPECT_EQ(ConvertAbility608Old(old.data(), cut.data()), -1);
    EXPECT_EQ(As<ZXR_ABILITY_608>(cut)->struHdmi.dwResolution[0], 0x0501683Cu);
    EXPECT_EQ(As<ZXR_ABILITY_608>(cut)->struDisplay[0].byNumber, 0);
}

TEST(AbilityRecords, NewDecoderRecordAndSizeChecks)
{
    // The new-format answer needs no widening. The size word 1184 at offset 0 must match for the
    // converter to accept it.
    auto answer = Image(kAbility608Size, {Be32(0, 1184), U8(4, 2), Bytes(12, {4, 1, 0xAB, 0xCD}), Be32(16, 0x0501683C),
                                          Be32(412, 0x07821C3C), Bytes(540, {2, 1, 0x12, 0x34, 7, 8}),
                                          Be32(1056, 0x01020304), U8(1064, 1), U8(1183, 0x99)});
    std::vector<uint8_t> out(kAbility608Size, 0);
    ASSERT_EQ(ConvertAbility608(out.data(), answer.data()), 0);
    const auto r = As<ZXR_ABILITY_608>(out);
    EXPECT_EQ(r->dwSize, 1184u);
    EXPECT_EQ(r->struVga.byOutputs, 4);
    EXPECT_EQ(r->struVga.byRes[0], 0xAB);
    EXPECT_EQ(r->struVga.dwResolution[0], 0x0501683Cu);
    EXPECT_EQ(r->struDvi.dwResolution[0], 0x07821C3Cu);
    EXPECT_EQ(r->struDisplay[0].byKind, 2);
    EXPECT_EQ(r->struDisplay[0].byWindowModes[1], 8);
    // The big-endian word 0x01020304 at 1056 keeps 0x01 first, so this word is not reordered into
    // host order.
    EXPECT_EQ(out[1056], 0x01);   // carried as the device sent it
    EXPECT_EQ(r->bySupportAutoReboot, 1);
    EXPECT_EQ(out[1183], 0x99);

    // A wrong size word: error 6 and the record untouched.
    answer[3] = 0xA1;
    // Byte 3 turns the size word 0x000004A0 (1184) into 0x000004A1 (1185). The 0x5A-filled record
    // must come back unchanged.
    std::vector<uint8_t> kept(kAbility608Size, 0x5A);
    EXPECT_EQ(ConvertAbility608(kept.data(), answer.data()), -1);
    EXPECT_EQ(LastError(), 6u);
    EXPECT_EQ(kept, std::vector<uint8_t>(kAbility608Size, 0x5A));

    // The 576 answer is refused for a size word of 867 and accepted for 868. The refusal leaves
    // the zeroed record as it was.
    auto a576 = Image(kAbility576Size, {Be32(0, 867), Be32(4, 7)});
    std::vector<uint8_t> r576(kAbility576Size, 0);
    EXPECT_EQ(ConvertAbility576(r576.data(), a576.data(), 1), -1);
    EXPECT_EQ(LastError(), 6u);
    EXPECT_EQ(r576, std::vector<uint8_t>(kAbility576Size, 0));
    // 436 + 20 * 19 = 816 is the start of list entry 19 at a 20-byte stride. The byte at its +19
    // is expected in byBytes[15].
    a576 = Image(kAbility576Size, {Be32(0, 868), Be32(4, 7), Be16(12, 0x0102), Bytes(24, {1, 2, 3, 4}),
                                   Be32(432, 9), Be16(436 + 20 * 19, 0x0304), U8(436 + 20 * 19 + 19, 0x77)});
    ASSERT_EQ(ConvertAbility576(r576.data(), a576.data(), 1), 0);
    const auto s576 = As<ZXR_ABILITY_576>(r576);
    EXPECT_EQ(s576->dwSize, 868u);
    EXPECT_EQ(s576->dwValueA, 7u);
    // The big-endian bytes 01 02 at 12 read back as 0x0102 in the record, so this value is
    // converted to host order.
    EXPECT_EQ(s576->wValue[0], 0x0102);
    EXPECT_EQ(s576->dwValueD, 9u);
    EXPECT_EQ(s576->struListB[19].wValueA, 0x0304);
    EXPECT_EQ(s576->struListB[19].byBytes[15], 0x77);

    const auto a529 = Image(kAbility529Wire, {Be32(4, 1), Be32(12, 3), Bytes(16, {4, 5, 6, 0xFF}), Bytes(20, {9, 8}),
                                              Bytes(44, {10, 11})});
    std::vector<uint8_t> r529(kAbility529Zxr, 0xEE);
    ConvertAbility529(r529.data(), a529.data(), 1);
    const auto s529 = As<ZXR_ABILITY_529>(r529);
    // Nothing was placed at offset 0 of this answer, yet the record size is 144, so the converter
    // writes its own size.
    EXPECT_EQ(s529->dwSize, 144u);
    EXPECT_EQ(s529->dwValue[0], 1u);
    EXPECT_EQ(s529->dwValue[2], 3u);
    EXPECT_EQ(s529->byValue[2], 6);
    // The record was prefilled with 0xEE, so this zero shows the converter clears the field
    // instead of skipping it.
    EXPECT_EQ(s529->byRes1, 0);   // the device's byte 19 is not read
    EXPECT_EQ(s529->byRaw[0][0], 9);
    EXPECT_EQ(s529->byValueB[1], 11);
    EXPECT_EQ(s529->byRes2[0], 0);
}

TEST(AbilityRecords, GroupsOf544AndTheirWidenedForm)
{
    // Head bytes sit at 4 to 7, and 80-byte groups start at offset 8, so group 1 starts at 88.
    // Resolution bit b of group byte 5 + k stands for p = 8k + b, and the index it marks is p + 1.
    std::vector<uint8_t> answer(kAbility544Wire, 0);
    answer[4] = 1, answer[5] = 2, answer[6] = 3, answer[7] = 4;
    uint8_t* g = answer.data() + 8 + 80 * 1;   // group 1
    std::memcpy(g, "\x11\x12\x13\x14\x15", 5);
    g[5] = 0x01;          // p = 0: index 1
    g[5 + 1] = 0x02;      // p = 9: index 10
    g[5 + 4] = 0x02 | 0x08 | 0x10 | 0x20;   // p = 33, 35, 36, 37
    // Bits 0 and 7 of group byte 15 become byFlag[0] and byFlag[7]; byFlag[1] stays 0.
    g[15] = 0x81;
    g[16] = 0xA0, g[47] = 0xA1;
    // 488 = 8 + 80 * 6, where the 64-byte tail begins, so 551 is its last byte, byTail[63].
    answer[488] = 0xB0, answer[551] = 0xB1;
    std::vector<uint8_t> rec(kAbility544Zxr, 0xEE);
    ConvertAbility544(answer.data(), rec.data(), 1);
    const auto r = As<ZXR_ABILITY_544>(rec);
    EXPECT_EQ(r->dwSize, 1032u);
    EXPECT_EQ(r->byValueC[1], 4);
    const auto& group = r->struGroup[1];
    EXPECT_EQ(group.byHead[4], 0x15);
    EXPECT_EQ(group.byResolution[0], 1);
    EXPECT_EQ(group.byResolution[9], 1);
    EXPECT_EQ(group.byResolution[33], 1);
    EXPECT_EQ(group.byResolution[34], 0);
    EXPECT_EQ(group.byFlag[0], 1);
    EXPECT_EQ(group.byFlag[7], 1);
    EXPECT_EQ(group.byFlag[1], 0);
    EXPECT_EQ(group.byValues[0], 0xA0);
    EXPECT_EQ(group.byValues[31], 0xA1);
    EXPECT_EQ(group.byRes[0], 0);
    EXPECT_EQ(r->byTail[63], 0xB1);

    std::vector<uint8_t> wide(kAbility624Zxr, 0);
    // Direction 0 is refused, and the zeroed record shows nothing was written; only direction 1 is
    // accepted.
    EXPECT_EQ(ConvertAbility624(wide.data(), rec.data(), 0), -1);
    EXPECT_EQ(wide, std::vector<uint8_t>(kAbility624Zxr, 0));
    ASSERT_EQ(ConvertAbility624(wide.data(), rec.data(), 1), 0);
    const auto w = As<ZXR_ABILITY_624>(wide);
    EXPECT_EQ(w->dwSize, 4032u);
    EXPECT_EQ(w->byValueB, 2);
    EXPECT_EQ(w->byRes1[0], 0);   // bytes 6-7 of the head are not carried
    EXPECT_EQ(w->byRes2[63], 0);  // nor the 544 record's 64 trailing bytes
    const auto& wg = w->struGroup[1];
    EXPECT_EQ(wg.byHead[0], 0x11);
    // The set indices are p + 1 for p = 0, 9, 33, 35, 36 and 37, giving 1, 10, 34, 36, 37 and 38.
    // The comments account for four of them, so 37 and 38 give the fourth list's two codes.
    EXPECT_EQ(Codes(wg.dwVgaResolution), (std::vector<uint32_t>{0x03212C3C, 0x0501E03C}));   // index 1, then 34
    EXPECT_EQ(Codes(wg.dwHdmiResolution), (std::vector<uint32_t>{0x0401803C}));              // index 10 only
    EXPECT_EQ(Codes(wg.dwDviResolution), (std::vector<uint32_t>{0x07821C18}));               // index 36
    EXPECT_EQ(Codes(wg.dwFourthResolution), (std::vector<uint32_t>{0x0501683C, 0x17821C3C}));
    EXPECT_EQ(wg.byFlag[7], 1);
    EXPECT_EQ(wg.struEntry[0].byValues[0], 0xA0);
    // The group's 32 value bytes fill entries of 8. Byte 31 (0xA1) lands in struEntry[3] at
    // byValues[7], since 3 * 8 + 7 = 31.
    EXPECT_EQ(wg.struEntry[3].byValues[7], 0xA1);
    EXPECT_EQ(wg.struEntry[0].byRes[0], 0);
}

TEST(AbilityRecords, VideoPlatformForms)
{
    // Entry 0 decoding with its flag 0, entry 1 decoding with flag 5, entry
    // 2 an alarm host, entry 3 a cascade board, entry 4 empty.
    auto entries = [](std::vector<uint8_t>& a) {
        // Entries are 208 bytes apart from offset 24. Each has its kind at +0, its slot at +3 and
        // a flag at +15; alarm values sit at +8 to +11 and the cascade bandwidth at +12 and +13.
        uint8_t* e = a.data() + 24;
        e[0] = 1, e[3] = 40, e[15] = 0;
        e[208 + 0] = 1, e[208 + 15] = 5;
        e[416 + 0] = 6, e[416 + 3] = 41, e[416 + 8] = 0x01, e[416 + 9] = 0x02, e[416 + 10] = 0x03, e[416 + 11] = 0x04;
        e[624 + 0] = 9, e[624 + 12] = 0x12, e[624 + 13] = 0x34;
    };
    std::vector<uint8_t> a560(kAbility560Wire, 0);
    entries(a560);
    // Bytes 24990 and 24991 are expected big-endian as wValueA 0xABCD, and byte 24984 as the
    // RS-485 port count.
    a560[24990] = 0xAB, a560[24991] = 0xCD;
    a560[24984] = 3;
    std::vector<uint8_t> r560(kAbility560Zxr, 0xEE);
    ConvertAbility560(r560.data(), a560.data(), 1);
    auto r = As<ZXR_ABILITY_560>(r560);
    EXPECT_EQ(r->dwSize, 25624u);
    EXPECT_EQ(r->struSubSystem[0].byDetail[7], 1);   // 0 reads 1
    EXPECT_EQ(r->struSubSystem[1].byDetail[7], 0);   // any other value reads 0
    EXPECT_EQ(r->struSubSystem[0].bySlot, 40);       // the device's slot numbers
    uint16_t v;
    std::memcpy(&v, &r->struSubSystem[2].byDetail[2], 2);
    EXPECT_EQ(v, 0x0304);
    std::memcpy(&v, &r->struSubSystem[3].byDetail[4], 2);
    EXPECT_EQ(v, 0x1234);                            // cascade bandwidth swapped
    EXPECT_EQ(r->wValueA, 0xABCD);
    EXPECT_EQ(r->byRs485Ports, 3);
    EXPECT_EQ(r->byRes5[479], 0);

    std::vector<uint8_t> a528(kAbility528Size, 0);
    entries(a528);
    a528[16664] = 2, a528[16666] = 7, a528[17303] = 0x66;
    std::vector<uint8_t> old(kAbility560Zxr, 0xEE);
    // The record was prefilled with 0xEE, so the zeros in entries 80 onward show that the old
    // converter clears them.
    ConvertAbility560Old(old.data(), a528.data(), 1);
    r = As<ZXR_ABILITY_560>(old);
    EXPECT_EQ(r->dwSize, 25624u);
    EXPECT_EQ(r->struSubSystem[0].byDetail[7], 0);   // no inversion
    EXPECT_EQ(r->struSubSystem[0].bySlot, 0);        // slots are the entry index
    EXPECT_EQ(r->struSubSystem[2].bySlot, 2);
    EXPECT_EQ(r->struSubSystem[4].bySlot, 255);      // an empty entry among the first 80
    EXPECT_EQ(r->struSubSystem[79].bySlot, 255);
    EXPECT_EQ(r->struSubSystem[80].byKind, 0);       // entries 80-119 empty
    EXPECT_EQ(r->struSubSystem[80].bySlot, 0);
    std::memcpy(&v, &r->struSubSystem[3].byDetail[4], 2);
    EXPECT_EQ(v, 0x1234);
    // In the 528 layout the port count sits at 16664 and the first serial port at 16666.
    EXPECT_EQ(r->byRs485Ports, 2);
    EXPECT_EQ(r->byStartSerialPort, 7);

    std::vector<uint8_t> same(kAbility528Size, 0xEE);
    // Same 528 answer, kept in its own form: the slot is the device's 40, and an empty entry keeps
    // slot 0 instead of 255.
    ConvertAbility528(same.data(), a528.data(), 1);
    const auto s = As<ZXR_ABILITY_528>(same);
    EXPECT_EQ(s->dwSize, 17304u);
    EXPECT_EQ(s->struSubSystem[0].bySlot, 40);
    EXPECT_EQ(s->struSubSystem[4].bySlot, 0);
    std::memcpy(&v, &s->struSubSystem[2].byDetail[0], 2);
    EXPECT_EQ(v, 0x0102);
    EXPECT_EQ(s->struSubSystem[3].byDetail[4], 0x12);   // cascade bandwidth stays in network order
    // dwSize 17304 makes 17303 the last byte, and it is copied unchanged.
    EXPECT_EQ(same[17303], 0x66);
}
