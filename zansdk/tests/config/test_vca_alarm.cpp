// Video-analysis alarm records with no data behind them: people counting
// with its two period forms, the point rule list, the rule list with event
// values and listen push type 39. Device images are placed byte by byte;
// every caller record sits in a buffer with a canary behind it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "ConvertVcaAlarm.h"
#include "ConvertVcaRule.h"
#include "ZANSDK.h"
#include "bytes_placer.h"
#include "globalctrl/GlobalCtrl.h"
#include "config_test.h"

using namespace zcfg;
using namespace placer;

namespace {

// Each caller buffer gets this many 0xCD bytes past the record, and every test checks they are
// still 0xCD after the call, so a write past sizeof of the record shows up as a failure.
constexpr uint32_t kCanary = 32;

// Resets the shared last-error value before each call, so a LastError check sees only what the
// call under test set, and a 0 there means the call set nothing.
void ClearError() { GetGlobalCtrl()->SetLastError(0); }

using Converter = int (*)(const uint8_t*, uint8_t*, uint32_t);

// Converts `wire` into a record of type T, checking the canary behind it.
template <typename T>
T Convert(Converter f, const std::vector<uint8_t>& wire)
{
    // Only the first sizeof(T) bytes belong to the record; the 0xCD tail is the canary checked
    // below.
    std::vector<uint8_t> out(sizeof(T) + kCanary, 0xCD);
    ClearError();
    // Passes 1 as the third argument, the direction from the device image into the caller record;
    // the tests pair 0 with the way towards the device.
    EXPECT_EQ(f(wire.data(), out.data(), 1), 0);
    for (uint32_t i = 0; i < kCanary; ++i)
        EXPECT_EQ(out[sizeof(T) + i], 0xCD) << "written past the record at " << i;
    T t;
    // The record is copied out of the byte buffer rather than cast in place, so its fields are
    // read through a real T object.
    std::memcpy(&t, out.data(), sizeof t);
    return t;
}

Field DevInfo(uint32_t at) { return Bytes(at, {0x40, 0x01, 0xA8, 0xC0}); }

} // namespace

// The mode byte at 4 chooses how the period union is filled: 1 gives two broken-down times, 0
// keeps the two raw second counts, and 2 leaves the union zero.
TEST(VcaAlarms, PeopleCountingPeriodByMode)
{
    // 1700000000 is 2023-11-14 22:13:20 UTC.
    auto image = [](uint8_t mode) {
        // All words are big-endian: the size word at 0, the mode at 4, a value at 5, the device
        // address at 8, the port at 32, the start and end seconds at 36 and 40, and the enter and
        // leave counts at 136 and 140.
        return Image(kPdcAlarmWire, {Be32(0, kPdcAlarmWire), U8(4, mode), U8(5, 9), DevInfo(8), Be16(32, 8000),
                                     Be32(36, 1700000000), Be32(40, 1700003600), Be32(136, 17), Be32(140, 4)});
    };
    const auto timed = Convert<ZXR_PDC_ALARM>(ConvertPdcAlarm, image(1));
    // 344 is the caller record's size, which the converter writes itself; it does not come from
    // the wire.
    EXPECT_EQ(timed.dwSize, 344u);
    EXPECT_EQ(timed.byValueA, 9);
    EXPECT_STREQ(timed.struDevInfo.struDevIp.sAddrV4, "192.168.1.64");
    EXPECT_EQ(timed.struDevInfo.wPort, 8000);
    const ZXR_TIME& a = timed.uPeriod.struTimes.struStart;
    const ZXR_TIME& b = timed.uPeriod.struTimes.struEnd;
    EXPECT_EQ((std::vector<uint32_t>{a.dwYear, a.dwMonth, a.dwDay, a.dwHour, a.dwMinute, a.dwSecond}),
              (std::vector<uint32_t>{2023, 11, 14, 22, 13, 20}));
    // The end second is 3600 seconds after the start, so the same date comes out one hour later,
    // at 23.
    EXPECT_EQ(b.dwHour, 23u);
    EXPECT_EQ(timed.dwEnterNum, 17u);
    EXPECT_EQ(timed.dwLeaveNum, 4u);

    const auto raw = Convert<ZXR_PDC_ALARM>(ConvertPdcAlarm, image(0));
    EXPECT_EQ(raw.uPeriod.struSeconds.dwStart, 1700000000u);
    EXPECT_EQ(raw.uPeriod.struSeconds.dwEnd, 1700003600u);
    EXPECT_EQ(raw.uPeriod.struTimes.struStart.dwDay, 0u) << "no time is made of the second counts";

    const auto other = Convert<ZXR_PDC_ALARM>(ConvertPdcAlarm, image(2));
    // A value-initialised record gives an all-zero union to compare bytewise against mode 2's
    // result.
    const ZXR_PDC_ALARM zero{};
    EXPECT_EQ(std::memcmp(&other.uPeriod, &zero.uPeriod, sizeof zero.uPeriod), 0);
    // The counts are still converted when the mode fills no period.
    EXPECT_EQ(other.dwEnterNum, 17u);
}

TEST(VcaAlarms, PointRuleListConvertsEveryEntry)
{
    // The header holds two values at 4 and 8, the device address at 12 and the entry count at 40;
    // the entries follow from 44.
    std::vector<uint8_t> wire = Image(kVcaAlarm4369Wire, {Be32(0, kVcaAlarm4369Wire), Be32(4, 5), Be32(8, 6),
                                                          DevInfo(12), Be32(40, 1)});
    for (uint32_t i = 0; i < 8; ++i) {
        // Entries are 104 bytes apart, so entry 0 starts at 44 and entry 7 at 772; the eighth ends
        // at 876.
        const uint32_t e = 44 + 104 * i;
        // Within an entry: text at 0, three bytes at 32 to 34, dwValue words from 36 (so index 3
        // is at 48), a thousandths value at 52, point pairs at 56, 60 and 68, a word at 64, and 32
        // bytes counting up from 0xE0 at 72.
        const std::vector<uint8_t> entry =
            Image(104, {Text(0, "rule" + std::to_string(i)), U8(32, 1), U8(33, 2), U8(34, uint8_t(i)),
                        Be32(36, 10), Be32(48, 13 + i), Be32(52, 1500), Be16(56, 500), Be16(58, 250),
                        Be16(60, 1000), Be16(62, 0), Be32(64, 0x01020304), Be16(68, 125), Be16(70, 750),
                        placer::Run(72, 32, 0xE0)});
        std::memcpy(&wire[e], entry.data(), entry.size());
    }
    // Fills 32 bytes behind the last entry with 0xEE; byRes is expected to stay zero, so these
    // bytes must not be copied.
    std::memset(&wire[876], 0xEE, 32);
    const auto r = Convert<ZXR_VCA_ALARM_4369>(ConvertVcaAlarm4369, wire);
    // 1124 is the caller record's size, set by the converter.
    EXPECT_EQ(r.dwSize, 1124u);
    EXPECT_EQ(r.dwValueA, 5u);
    EXPECT_EQ(r.dwCount, 1u);
    EXPECT_STREQ(r.struDevInfo.struDevIp.sAddrV4, "192.168.1.64");
    // The count says one, yet all eight entries arrive.
    for (uint32_t i = 0; i < 8; ++i) {
        const ZXR_VCA_ALARM_4369_ENTRY& e = r.struEntry[i];
        EXPECT_EQ(std::string(e.sText), "rule" + std::to_string(i));
        EXPECT_EQ(e.byValueC, i);
        EXPECT_EQ(e.dwValue[0], 10u);
        EXPECT_EQ(e.dwValue[3], 13 + i);
        // 1500 thousandths on the wire gives 1.5; the 16-bit points are thousandths too, so 500
        // gives 0.5 and 125 gives 0.125.
        EXPECT_FLOAT_EQ(e.fValue, 1.5f);
        EXPECT_FLOAT_EQ(e.struPointA.fX, 0.5f);
        EXPECT_FLOAT_EQ(e.struPointA.fY, 0.25f);
        EXPECT_FLOAT_EQ(e.struPointB.fX, 1.0f);
        EXPECT_EQ(e.dwValueE, 0x01020304u);
        EXPECT_FLOAT_EQ(e.struPointC.fX, 0.125f);
        EXPECT_FLOAT_EQ(e.struPointC.fY, 0.75f);
        // Bytes 72 to 103 of each entry are nonzero on the wire, so zeros here show that they are
        // left behind.
        for (uint8_t b : e.byRes2)
            EXPECT_EQ(b, 0) << "the unread device bytes stay out";
    }
    for (uint8_t b : r.byRes)
        EXPECT_EQ(b, 0);
}

TEST(VcaAlarms, RuleListEventValues)
{
    // Rule 0: event 256 with its value little-endian at 16 of the area;
    // rule 1: event 0x10000000 with a big-endian word at 12; rule 2: another
    // event whose area is not converted.
    std::vector<uint8_t> wire = Image(
        kAlarmMsg4359Wire,
        {Be32(0, kAlarmMsg4359Wire), Be32(4, 1), Be32(8, 2), DevInfo(12), U8(40, 7),
         U8(44, 3), Text(48, "line"), Be32(80, 256), Le32(100, 875),
         U8(104, 4), Be32(140, 0x10000000), Be32(156, 0x00ABCDEF), placer::Run(144, 12, 1),
         Be32(200, 5), placer::Run(204, 20, 0x40)});
    // Rules are 60 bytes apart, starting at 44. Each has its id at 0, its name at 4, its event
    // type at 36 and its area from 40, so rule 0's area starts at 84 and rule 1's at 144.
    const auto r = Convert<ZXR_ALARM_MSG_4359>(ConvertAlarmMsg4359, wire);
    // 684 is the caller record's size, set by the converter.
    EXPECT_EQ(r.dwSize, 684u);
    EXPECT_EQ(r.byValueC, 7);
    EXPECT_EQ(r.struRule[0].byRuleId, 3);
    EXPECT_STREQ(r.struRule[0].sRuleName, "line");
    EXPECT_EQ(r.struRule[0].dwEventType, 256u);
    // 875 read little-endian from area offset 16 (wire 100) comes out as 0.875, i.e. in
    // thousandths.
    EXPECT_FLOAT_EQ(r.struRule[0].uParam.struEvent256.fValue, 0.875f);
    EXPECT_EQ(r.struRule[1].byRuleId, 4);
    EXPECT_EQ(r.struRule[1].dwEventType, 0x10000000u);
    EXPECT_EQ(r.struRule[1].uParam.struEvent10000000.dwValue, 0x00ABCDEFu);
    // Run fills wire 144 to 155 with 1 to 12, ahead of the word at 156; these bytes are expected
    // to come out zero, so only the word at 12 is taken for this event.
    for (uint32_t i = 0; i < 12; ++i)
        EXPECT_EQ(r.struRule[1].uParam.byArea[i], 0);
    // Rule 2 starts at 164, so its event type is at 200 and its area at 204; the 20 bytes counting
    // up from 0x40 there are expected to be dropped.
    EXPECT_EQ(r.struRule[2].dwEventType, 5u);
    for (uint8_t b : r.struRule[2].uParam.byArea)
        EXPECT_EQ(b, 0);
}

TEST(VcaAlarms, PushType39)
{
    // Run(4, 96, 1) writes 1, 2, …, 96, so byHead[0] is 1 and byHead[95] is 96. The wValue words
    // run from 108, two bytes each, so index 6 is at 120.
    std::vector<uint8_t> wire = Image(kPushMsg39Wire, {Be32(0, kPushMsg39Wire), placer::Run(4, 96, 1), U8(100, 0x71),
                                                       U8(101, 0x72), U8(102, 0x73), Be16(108, 1), Be16(120, 7),
                                                       Be32(124, 0x11223344)});
    for (uint32_t i = 0; i < 6; ++i) {
        // Entries are 34 bytes apart from 132. The byte four before each entry is a kind: the one
        // before entry 0 (128) becomes byFirstKind, and the one before entry i + 1 becomes entry
        // i's byNextKind.
        const uint32_t e = 132 + 34 * i;
        wire[e - 4] = uint8_t(0xA0 + i);
        // Inside an entry: 100 + i at 0, then 2, 3, 123, 8 and 9; 123 comes out as fValue 12.3, in
        // tenths.
        const std::vector<uint8_t> w = Image(12, {Be16(0, uint16_t(100 + i)), Be16(2, 2), Be16(4, 3),
                                                  Be16(6, 123), Be16(8, 8), Be16(10, 9)});
        std::memcpy(&wire[e], w.data(), w.size());
    }
    const auto r = Convert<ZXR_PUSH_MSG_39>(ConvertPushMsg39, wire);
    // 368 is the caller record's size, set by the converter.
    EXPECT_EQ(r.dwSize, 368u);
    EXPECT_EQ(r.byHead[0], 1);
    EXPECT_EQ(r.byHead[95], 96);
    EXPECT_EQ(r.byValueC, 0x73);
    EXPECT_EQ(r.wValue[0], 1);
    EXPECT_EQ(r.wValue[6], 7);
    EXPECT_EQ(r.dwValueD, 0x11223344u);
    EXPECT_EQ(r.byFirstKind, 0xA0);
    for (uint32_t i = 0; i < 6; ++i) {
        const ZXR_PUSH_MSG_39_ENTRY& e = r.struEntry[i];
        EXPECT_EQ(e.wValueA, 100 + i);
        EXPECT_EQ(e.wValueC, 3);
        EXPECT_FLOAT_EQ(e.fValue, 12.3f);
        EXPECT_EQ(e.wValueD, 8);
        EXPECT_EQ(e.wValueE, 9);
        // No kind byte follows the sixth entry (offset 332 is never set), so its byNextKind is
        // expected to be 0.
        EXPECT_EQ(e.byNextKind, i < 5 ? 0xA1 + i : 0);
    }
}

// Every size word other than the device image's own size is refused with error 6 and leaves the
// caller buffer as it was. Direction 0 is refused by all four converters, with an error that
// depends on the converter.
TEST(VcaAlarms, WrongSizeWordAndDirectionZero)
{
    struct Case {
        Converter f;
        uint32_t wire, zxr;
        // Size in bytes of the device image and of the caller record for each converter.
        uint32_t directionZeroError;
    };
    const Case cases[] = {
        {ConvertPdcAlarm, kPdcAlarmWire, kPdcAlarmZxr, 0},
        {ConvertVcaAlarm4369, kVcaAlarm4369Wire, kVcaAlarm4369Zxr, 0},
        {ConvertAlarmMsg4359, kAlarmMsg4359Wire, kAlarmMsg4359Zxr, 17},
        {ConvertPushMsg39, kPushMsg39Wire, kPushMsg39Zxr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        // Two near misses of the device size, the caller record's size and zero are all wrong size
        // words.
        for (uint32_t word : {c.wire - 4, c.wire + 4, c.zxr, 0u}) {
            std::vector<uint8_t> wire = Image(c.wire, {Be32(0, word)});
            // No canary is needed here, because every byte must keep its 0x5A.
            std::vector<uint8_t> out(c.zxr, 0x5A);
            ClearError();
            EXPECT_EQ(c.f(wire.data(), out.data(), 1), -1);
            EXPECT_EQ(LastError(), 6u);
            EXPECT_EQ(out, std::vector<uint8_t>(c.zxr, 0x5A)) << "nothing written";
        }
        std::vector<uint8_t> wire = Image(c.wire, {Be32(0, c.wire)});
        std::vector<uint8_t> out(c.zxr, 0x5A);
        ClearError();
        EXPECT_EQ(c.f(wire.data(), out.data(), 0), -1);
        EXPECT_EQ(LastError(), c.directionZeroError);
        EXPECT_EQ(out, std::vector<uint8_t>(c.zxr, 0x5A));
    }
}

namespace {

// One packet layout for ConvertSnapAlarm: the six block lengths, the packet length passed in, the
// length-test flag, the expected error and where the pointers should land.
struct SnapCase {
    const char* name;
    uint32_t len[6];     // L1..L6
    uint32_t packetSize; // bytes of the packet buffer
    int lengthTest;
    uint32_t error;      // 0: converted
    // Offsets are counted from the end of the fixed record inside the packet; the third block has
    // no pointer in this list.
    int32_t at[5];       // data offsets of pData1, 2, 4, 5, 6; -1 null
};

} // namespace

TEST(SnapAlarms, BlocksPointIntoThePacketOnlyWhenItHoldsThem)
{
    // The fixed record is 220 bytes: 232 is 220 + 3 + 4 + 5. The expectations show that with
    // length testing on the packet must match exactly (233 fails), with it off extra bytes are
    // allowed, and 0xFFFFFFFF as the third length adds nothing to the sum.
    const SnapCase cases[] = {
        {"exact packet", {3, 0, 0, 4, 0, 5}, 232, 1, 0, {0, -1, 3, -1, 7}},
        {"one byte more under the test", {3, 0, 0, 4, 0, 5}, 233, 1, 11, {}},
        {"one byte more without it", {3, 0, 0, 4, 0, 5}, 233, 0, 0, {0, -1, 3, -1, 7}},
        {"blocks past the packet", {3, 0, 0, 4, 0, 5}, 231, 0, 11, {}},
        {"third block only", {0, 0, 6, 0, 0, 0}, 226, 0, 0, {0, -1, -1, -1, -1}},
        {"third block past the packet", {0, 0, 6, 0, 0, 0}, 225, 0, 11, {}},
        {"no third block", {0, 0, 0xFFFFFFFF, 0, 0, 0}, 220, 0, 0, {-1, -1, -1, -1, -1}},
        {"first and third set", {2, 0, 6, 0, 0, 0}, 228, 1, 0, {-1, -1, -1, -1, -1}},
        // 220 + 0xFFFFFFF0 + 0x20 is 236 in 32 bits.
        {"sum past 32 bits", {0xFFFFFFF0, 0x20, 0, 0, 0, 0}, 236, 1, 11, {}},
        {"lengths past 32 bits", {0xFFFFFFF0, 0x20, 0, 0, 0, 0}, 236, 0, 11, {}},
        {"packet shorter than the record", {0, 0, 0, 0, 0, 0}, 219, 0, 11, {}},
    };
    for (const SnapCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Zero-filled packet of the stated length; the copy below is cut at the packet's end, so a
        // 219-byte packet holds only part of the fixed record.
        std::vector<uint8_t> packet(c.packetSize, 0);
        const std::vector<uint8_t> head = Image(kSnapAlarmWire, {
            Be32(0, kSnapAlarmWire), U8(4, 1), U8(5, 2), Be32(8, 0x0A0B0C0D), Text(12, "plate"),
            Be32(44, c.len[0]), Be32(48, c.len[1]), Be32(52, c.len[2]), U8(56, 5), U8(58, 6),
            Be32(60, c.len[3]), Be32(64, c.len[4]), Be32(68, c.len[5]), placer::Run(92, 5, 0x30),
            Be16(132, 500), Be16(134, 250), Be16(136, 100), Be16(138, 200), placer::Run(140, 32, 0x50),
            Be32(172, 77), U8(176, 8), Be16(180, 0x1234), Be16(182, 0x5678), U8(184, 9), placer::Run(188, 16, 0x90)});
        std::memcpy(packet.data(), head.data(), std::min<size_t>(head.size(), packet.size()));
        std::vector<uint8_t> out(sizeof(ZXR_SNAP_ALARM) + kCanary, 0xCD);
        ClearError();
        // The packet length comes third and the length-test flag fourth; this converter takes no
        // direction argument.
        const int rc = ConvertSnapAlarm(packet.data(), out.data(), c.packetSize, c.lengthTest);
        for (uint32_t i = 0; i < kCanary; ++i)
            EXPECT_EQ(out[sizeof(ZXR_SNAP_ALARM) + i], 0xCD);
        if (c.error != 0) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(LastError(), c.error);
            // On failure even the first byte keeps its 0xCD, so the record is left untouched as a
            // whole.
            EXPECT_EQ(out[0], 0xCD) << "nothing written";
            continue;
        }
        ASSERT_EQ(rc, 0);
        ZXR_SNAP_ALARM r;
        std::memcpy(&r, out.data(), sizeof r);
        EXPECT_EQ(r.dwSize, sizeof(ZXR_SNAP_ALARM));
        EXPECT_EQ(r.dwValueC, 0x0A0B0C0Du);
        EXPECT_STREQ(r.sText, "plate");
        EXPECT_EQ(r.dwLen1, c.len[0]);
        EXPECT_EQ(r.dwLen3, c.len[2]);
        EXPECT_EQ(r.dwLen6, c.len[5]);
        // byValueD starts at wire 56, so the 6 placed at 58 is index 2. Likewise byValueE starts
        // at 92, and Run's fifth byte 0x34 lands in index 4.
        EXPECT_EQ(r.byValueD[2], 6);
        EXPECT_EQ(r.byValueE[4], 0x34);
        // The rectangle's 16-bit values 500, 250, 100 and 200 are thousandths, giving 0.5 and so
        // on, with a height of 0.2.
        EXPECT_FLOAT_EQ(r.struRect.fX, 0.5f);
        EXPECT_FLOAT_EQ(r.struRect.fHeight, 0.2f);
        EXPECT_EQ(r.byBlockA[31], 0x6F);
        EXPECT_EQ(r.dwValueF, 77u);
        EXPECT_EQ(r.wValueH, 0x1234);
        EXPECT_EQ(r.wValueI, 0x5678);
        EXPECT_EQ(r.byValueJ, 9);
        EXPECT_EQ(r.byBlockB[15], 0x9F);
        const uint8_t* const got[5] = {r.pData1, r.pData2, r.pData4, r.pData5, r.pData6};
        for (int i = 0; i < 5; ++i) {
            // The pointers are expected to point into the caller's own packet past the fixed
            // record, so the packet must outlive the converted record.
            const uint8_t* want = c.at[i] < 0 ? nullptr : packet.data() + kSnapAlarmWire + c.at[i];
            EXPECT_EQ(got[i], want) << "pointer " << i;
        }
    }
}

TEST(SnapAlarms, NewRecordPlacesPicturesInEntryOrder)
{
    // Builds the fixed head plus six picture entries of kSnapNewPicWire bytes from 300, each with
    // its length at 0, type at 4, value at 8, text at 12 and two thousandths values at 44 and 54.
    auto packetFor = [](const std::vector<uint32_t>& lengths, uint32_t size) {
        std::vector<uint8_t> packet(size, 0);
        const std::vector<uint8_t> head = Image(kSnapNewAlarmWire, {
            Be32(0, kSnapNewAlarmWire), Be32(4, 3), placer::Run(8, 5, 1), Be16(16, 0x0102), placer::Run(18, 10, 0x20),
            Be16(28, 0x0304), placer::Run(32, 5, 0x40), Be16(72, 1000), Be16(78, 500), placer::Run(80, 32, 0x60),
            Be32(112, 12), Be16(120, 21), Be16(122, 22), U8(124, 23), placer::Run(128, 16, 0x80),
            placer::Run(160, 96, 0), U8(256, 0xAA), U8(257, 0xBB), Be32(296, 6)});
        std::memcpy(packet.data(), head.data(), head.size());
        for (uint32_t i = 0; i < 6; ++i) {
            const uint32_t e = 300 + kSnapNewPicWire * i;
            const std::vector<uint8_t> w = Image(kSnapNewPicWire, {Be32(0, lengths[i]), U8(4, uint8_t(i)),
                Be32(8, 100 + i), Text(12, "pic"), Be16(44, 250), Be16(54, 750)});
            std::memcpy(&packet[e], w.data(), w.size());
        }
        return packet;
    };
    // Lengths 10 and 20 need 30 bytes after the record, so this packet is exact.
    std::vector<uint8_t> packet = packetFor({0, 10, 0, 0, 0, 20}, kSnapNewAlarmWire + 30);
    std::vector<uint8_t> out(sizeof(ZXR_SNAP_NEW_ALARM) + kCanary, 0xCD);
    // Here the direction comes third and the packet length fourth, unlike ConvertSnapAlarm.
    ASSERT_EQ(ConvertSnapNewAlarm(packet.data(), out.data(), 1, uint32_t(packet.size())), 0);
    for (uint32_t i = 0; i < kCanary; ++i)
        EXPECT_EQ(out[sizeof(ZXR_SNAP_NEW_ALARM) + i], 0xCD);
    ZXR_SNAP_NEW_ALARM r;
    std::memcpy(&r, out.data(), sizeof r);
    EXPECT_EQ(r.dwSize, sizeof(ZXR_SNAP_NEW_ALARM));
    EXPECT_EQ(r.dwValueA, 3u);
    EXPECT_EQ(r.byValueB[4], 5);
    EXPECT_EQ(r.wValueC, 0x0102);
    EXPECT_EQ(r.byBlockD[9], 0x29);
    EXPECT_EQ(r.wValueE, 0x0304);
    EXPECT_FLOAT_EQ(r.struRect.fX, 1.0f);
    EXPECT_FLOAT_EQ(r.struRect.fHeight, 0.5f);
    EXPECT_EQ(r.byBlockG[0], 0x60);
    EXPECT_EQ(r.dwValueH, 12u);
    EXPECT_EQ(r.wValueK, 22);
    EXPECT_EQ(r.byValueL, 23);
    EXPECT_EQ(r.byBlockM[15], 0x8F);
    // Run(160, 96, 0) writes 0 to 95, so the last byte of byBlockN is 95.
    EXPECT_EQ(r.byBlockN[95], 95);
    EXPECT_EQ(r.byValueP, 0xBB);
    EXPECT_EQ(r.dwValueQ, 6u);
    const uint8_t* data = packet.data() + kSnapNewAlarmWire;
    // Pictures are laid out in entry order, skipping zero lengths: entry 1 at the data start,
    // entry 5 ten bytes on, and the empty entries get null.
    const uint8_t* const want[6] = {nullptr, data, nullptr, nullptr, nullptr, data + 10};
    for (uint32_t i = 0; i < 6; ++i) {
        const ZXR_SNAP_NEW_PIC& p = r.struPic[i];
        EXPECT_EQ(p.pPicBuffer, want[i]) << i;
        EXPECT_EQ(p.byType, i);
        EXPECT_EQ(p.dwValue, 100 + i);
        EXPECT_STREQ(p.sText, "pic");
        EXPECT_FLOAT_EQ(p.struRectA.fX, 0.25f);
        EXPECT_FLOAT_EQ(p.struRectB.fY, 0.75f);
    }

    // One byte short of the last picture, lengths whose 32-bit sum wraps, a
    // packet shorter than the record and a wrong size word.
    struct Bad {
        std::vector<uint32_t> lengths;
        uint32_t size;
        uint32_t sizeWord;
        uint32_t error;
    };
    // Case 2: 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits, 16 bytes, which the packet holds, yet it is
    // still refused with error 11. Case 4 keeps a correct length but writes 860 as the size word.
    const Bad bad[] = {
        {{0, 10, 0, 0, 0, 20}, kSnapNewAlarmWire + 29, kSnapNewAlarmWire, 11},
        {{0xFFFFFFF0, 0x20, 0, 0, 0, 0}, kSnapNewAlarmWire + 16, kSnapNewAlarmWire, 11},
        {{0, 0, 0, 0, 0, 0}, kSnapNewAlarmWire - 1, kSnapNewAlarmWire, 11},
        {{0, 0, 0, 0, 0, 0}, kSnapNewAlarmWire, 860, 6},
    };
    for (const Bad& b : bad) {
        // The buffer is always at least a full record, so the head image fits; only the length
        // passed in is short.
        std::vector<uint8_t> p = packetFor(b.lengths, std::max<uint32_t>(b.size, kSnapNewAlarmWire));
        // Overwrites the size word big-endian, the most significant byte first.
        p[0] = uint8_t(b.sizeWord >> 24);
        p[1] = uint8_t(b.sizeWord >> 16);
        p[2] = uint8_t(b.sizeWord >> 8);
        p[3] = uint8_t(b.sizeWord);
        std::vector<uint8_t> o(sizeof(ZXR_SNAP_NEW_ALARM), 0x5A);
        ClearError();
        EXPECT_EQ(ConvertSnapNewAlarm(p.data(), o.data(), 1, b.size), -1) << b.size;
        EXPECT_EQ(LastError(), b.error) << b.size;
        EXPECT_EQ(o, std::vector<uint8_t>(sizeof(ZXR_SNAP_NEW_ALARM), 0x5A));
    }
    ClearError();
    // Direction 0 is refused without setting an error value.
    EXPECT_EQ(ConvertSnapNewAlarm(packet.data(), out.data(), 0, uint32_t(packet.size())), -1);
    EXPECT_EQ(LastError(), 0u);
}

namespace {

using PacketConverter = int (*)(const uint8_t*, uint8_t*, uint32_t, uint32_t);

// Describes one record type whose fixed part is followed by two variable blocks: the wire size,
// where the two big-endian lengths sit, and where the caller record keeps its two block pointers.
struct TwoBlockRecord {
    const char* name;
    PacketConverter f;
    // head is the fixed record's size on the wire; len1At and len2At are byte offsets within it.
    uint32_t head, len1At, len2At;
    size_t zxrSize;
    size_t data1At, data2At; // offsets of the two pointers in the caller's record
    uint32_t directionZeroError;
};

// The name strings only label the traces.
const TwoBlockRecord kTwoBlockRecords[] = {
    {"0x1106", ConvertAlarmMsg4358, kAlarmMsg4358Wire, 88, 96, sizeof(ZXR_ALARM_MSG_4358),
     offsetof(ZXR_ALARM_MSG_4358, pData1), offsetof(ZXR_ALARM_MSG_4358, pData2), 12},
    {"0x1112", ConvertFaceSnapAlarm, kFaceSnapAlarmWire, 72, 76, sizeof(ZXR_FACE_SNAP_ALARM),
     offsetof(ZXR_FACE_SNAP_ALARM, pData1), offsetof(ZXR_FACE_SNAP_ALARM, pData2), 0},
    {"0x2902", ConvertFaceSnapMatchAlarm, kFaceSnapMatchAlarmWire, 20, 248, sizeof(ZXR_FACE_SNAP_MATCH_ALARM),
     offsetof(ZXR_FACE_SNAP_MATCH_ALARM, pData1), offsetof(ZXR_FACE_SNAP_MATCH_ALARM, pData2), 0},
};

// Reads a pointer stored at a byte offset in the record image via memcpy, since the offset need
// not be pointer-aligned in a byte vector.
const uint8_t* PointerAt(const std::vector<uint8_t>& out, size_t at)
{
    const uint8_t* p;
    std::memcpy(&p, out.data() + at, sizeof p);
    return p;
}

} // namespace

TEST(FaceAlarms, TwoBlocksBehindTheRecord)
{
    struct Case {
        uint32_t len1, len2;
        int64_t extra;   // packet bytes beyond head + len1 + len2
        uint32_t sizeWordDelta;
        uint32_t error;
    };
    // Cases: both blocks empty, each alone, both with 3 spare bytes, both one byte short (error
    // 11), and a size word 4 too large (error 6).
    const Case cases[] = {
        {0, 0, 0, 0, 0},           {5, 0, 0, 0, 0},  {0, 7, 0, 0, 0}, {5, 7, 3, 0, 0},
        {5, 7, -1, 0, 11},         {0, 0, 0, 4, 6},
        // The lengths wrap to 16 in 32 bits.
        {0xFFFFFFF0, 0x20, 0, 0, 11},
    };
    for (const TwoBlockRecord& rec : kTwoBlockRecords) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(rec.name) + " " + std::to_string(c.len1) + "/" + std::to_string(c.len2));
            // head + len1 + len2 is summed in 32 bits before extra joins it, so the wrapped case
            // gives head + 16, and extra -1 makes the packet one byte short.
            const uint32_t packetLength = uint32_t(rec.head + c.len1 + c.len2 + c.extra);
            // Allocated at least head bytes so the head image can be copied even when packetLength
            // is smaller.
            std::vector<uint8_t> packet(std::max<uint32_t>(packetLength, rec.head), 0);
            const std::vector<uint8_t> head = Image(
                rec.head, {Be32(0, rec.head + c.sizeWordDelta), Be32(rec.len1At, c.len1), Be32(rec.len2At, c.len2)});
            std::memcpy(packet.data(), head.data(), head.size());
            std::vector<uint8_t> out(rec.zxrSize + kCanary, 0xCD);
            ClearError();
            const int rc = rec.f(packet.data(), out.data(), 1, packetLength);
            for (uint32_t i = 0; i < kCanary; ++i)
                EXPECT_EQ(out[rec.zxrSize + i], 0xCD);
            if (c.error != 0) {
                EXPECT_EQ(rc, -1);
                EXPECT_EQ(LastError(), c.error);
                EXPECT_EQ(out[0], 0xCD);
                continue;
            }
            ASSERT_EQ(rc, 0);
            const uint8_t* data = packet.data() + rec.head;
            // Block 1 starts right after the fixed record and block 2 right after block 1; an
            // empty block gets null.
            EXPECT_EQ(PointerAt(out, rec.data1At), c.len1 != 0 ? data : nullptr);
            EXPECT_EQ(PointerAt(out, rec.data2At), c.len2 != 0 ? data + c.len1 : nullptr);
        }
        // A packet shorter than the record, and the way towards the device.
        std::vector<uint8_t> packet = Image(rec.head, {Be32(0, rec.head)});
        std::vector<uint8_t> out(rec.zxrSize, 0x5A);
        ClearError();
        // A length one below the fixed record is refused with error 11 before any length is read.
        EXPECT_EQ(rec.f(packet.data(), out.data(), 1, rec.head - 1), -1);
        EXPECT_EQ(LastError(), 11u);
        ClearError();
        EXPECT_EQ(rec.f(packet.data(), out.data(), 0, rec.head), -1);
        EXPECT_EQ(LastError(), rec.directionZeroError);
        // Neither failing call may touch the caller buffer.
        EXPECT_EQ(out, std::vector<uint8_t>(rec.zxrSize, 0x5A));
    }
}

TEST(FaceAlarms, FixedFields)
{
    // Both block lengths (at 88 and 96) stay zero, so the packet is exactly the fixed record.
    const std::vector<uint8_t> msg = Image(kAlarmMsg4358Wire, {
        Be32(0, kAlarmMsg4358Wire), Be32(4, 1), Be32(8, 2), Text(12, "area"), Be32(44, 99), Be16(48, 500),
        Be16(54, 250), DevInfo(60), Be16(84, 554), U8(92, 0x11), U8(93, 0x22)});
    std::vector<uint8_t> out(sizeof(ZXR_ALARM_MSG_4358));
    ASSERT_EQ(ConvertAlarmMsg4358(msg.data(), out.data(), 1, kAlarmMsg4358Wire), 0);
    ZXR_ALARM_MSG_4358 m;
    std::memcpy(&m, out.data(), sizeof m);
    EXPECT_EQ(m.dwSize, sizeof m);
    EXPECT_EQ(m.dwValueB, 2u);
    EXPECT_STREQ(reinterpret_cast<const char*>(m.byBlockC), "area");
    EXPECT_EQ(m.struTarget.dwId, 99u);
    // 500 at 48 and 250 at 54 are thousandths; the words in between are left zero.
    EXPECT_FLOAT_EQ(m.struTarget.struRect.fX, 0.5f);
    EXPECT_FLOAT_EQ(m.struTarget.struRect.fHeight, 0.25f);
    EXPECT_STREQ(m.struDevInfo.struDevIp.sAddrV4, "192.168.1.64");
    EXPECT_EQ(m.struDevInfo.wPort, 554);
    EXPECT_EQ(m.byValueD, 0x11);
    EXPECT_EQ(m.byValueE, 0x22);

    const std::vector<uint8_t> snap = Image(kFaceSnapAlarmWire, {
        Be32(0, kFaceSnapAlarmWire), Be32(4, 1), Be32(16, 4), Be32(20, 8), Be16(36, 100), Be16(42, 900),
        DevInfo(44)});
    out.assign(sizeof(ZXR_FACE_SNAP_ALARM), 0);
    ASSERT_EQ(ConvertFaceSnapAlarm(snap.data(), out.data(), 1, kFaceSnapAlarmWire), 0);
    ZXR_FACE_SNAP_ALARM f;
    std::memcpy(&f, out.data(), sizeof f);
    EXPECT_EQ(f.dwValue[0], 1u);
    EXPECT_EQ(f.dwValue[3], 4u);
    EXPECT_EQ(f.struTarget.dwId, 8u);
    EXPECT_FLOAT_EQ(f.struRect.fX, 0.1f);
    EXPECT_FLOAT_EQ(f.struRect.fHeight, 0.9f);
    EXPECT_STREQ(f.struDevInfo.struDevIp.sAddrV4, "192.168.1.64");

    // A similarity of 875 thousandths, and the match block's numbers turned.
    const std::vector<uint8_t> match = Image(kFaceSnapMatchAlarmWire, {
        Be32(0, kFaceSnapMatchAlarmWire), Be16(4, 875), Be32(8, 3), Be32(16, 5), DevInfo(24), Be32(76, 0x01020304)});
    out.assign(sizeof(ZXR_FACE_SNAP_MATCH_ALARM), 0);
    ASSERT_EQ(ConvertFaceSnapMatchAlarm(match.data(), out.data(), 1, kFaceSnapMatchAlarmWire), 0);
    ZXR_FACE_SNAP_MATCH_ALARM s;
    std::memcpy(&s, out.data(), sizeof s);
    EXPECT_FLOAT_EQ(s.fSimilarity, 0.875f);
    EXPECT_EQ(s.dwValueA, 3u);
    EXPECT_EQ(s.dwValueC, 5u);
    EXPECT_STREQ(s.struDevInfo.struDevIp.sAddrV4, "192.168.1.64");
    uint32_t inMatch;
    // Read in host order through memcpy: getting 0x01020304 shows the word was turned from
    // big-endian and not copied raw.
    std::memcpy(&inMatch, s.byMatchBlock + 4, 4);
    EXPECT_EQ(inMatch, 0x01020304u);
}

TEST(VcaAlarms, RuleWithPointsAndOnePicture)
{
    // The fixed record is 176 bytes, with the rule id at 40, the name at 44, the event type at 76,
    // four point values at 80 to 86 and the picture length at 128.
    const std::vector<uint8_t> head = Image(kVcaAlarm4368Wire, {
        Be32(0, kVcaAlarm4368Wire), Be32(4, 1), Be32(8, 2), DevInfo(12), U8(40, 6), Text(44, "fence"),
        Be32(76, 2), Be16(80, 100), Be16(82, 200), Be16(84, 300), Be16(86, 400), Be32(128, 9)});
    struct Case {
        uint32_t packetLength;
        uint32_t picLen;
        uint32_t error;
    };
    // The picture present, absent, one byte past the packet, a length that
    // wraps in 32 bits, a packet shorter than the record.
    const Case cases[] = {{185, 9, 0}, {176, 0, 0}, {184, 9, 11}, {176, 0xFFFFFFF0, 11}, {175, 0, 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packetLength);
        // Allocated at least a full record so the head copy fits even in the 175-byte case.
        std::vector<uint8_t> packet(std::max<uint32_t>(c.packetLength, kVcaAlarm4368Wire), 0);
        std::memcpy(packet.data(), head.data(), head.size());
        // Writes each case's picture length over the 9 that the head image holds.
        placer::Field len = Be32(128, c.picLen);
        std::memcpy(&packet[128], len.bytes.data(), 4);
        std::vector<uint8_t> out(sizeof(ZXR_VCA_ALARM_4368) + kCanary, 0xCD);
        ClearError();
        const int rc = ConvertVcaAlarm4368(packet.data(), out.data(), 1, c.packetLength);
        for (uint32_t i = 0; i < kCanary; ++i)
            EXPECT_EQ(out[sizeof(ZXR_VCA_ALARM_4368) + i], 0xCD);
        if (c.error != 0) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(LastError(), c.error);
            continue;
        }
        ASSERT_EQ(rc, 0);
        ZXR_VCA_ALARM_4368 r;
        std::memcpy(&r, out.data(), sizeof r);
        EXPECT_EQ(r.dwSize, sizeof r);
        EXPECT_EQ(r.dwValueB, 2u);
        EXPECT_STREQ(r.struDevInfo.struDevIp.sAddrV4, "192.168.1.64");
        EXPECT_EQ(r.struRule.byRuleId, 6);
        EXPECT_STREQ(r.struRule.sRuleName, "fence");
        EXPECT_EQ(r.struRule.dwEventType, 2u);
        // The point values 100 to 400 are thousandths, giving 0.1 to 0.4.
        EXPECT_FLOAT_EQ(r.struRule.struPoint[0].fX, 0.1f);
        EXPECT_FLOAT_EQ(r.struRule.struPoint[0].fY, 0.2f);
        EXPECT_FLOAT_EQ(r.struRule.struPoint[1].fX, 0.3f);
        EXPECT_FLOAT_EQ(r.struRule.struPoint[1].fY, 0.4f);
        EXPECT_EQ(r.dwPicLen, c.picLen);
        // The picture, when present, starts right after the fixed record in the caller's packet.
        EXPECT_EQ(r.pPicBuffer, c.picLen != 0 ? packet.data() + kVcaAlarm4368Wire : nullptr);
    }
    // A size word of 180 against a 176-byte record is refused with error 6.
    std::vector<uint8_t> packet = Image(kVcaAlarm4368Wire, {Be32(0, 180)});
    std::vector<uint8_t> out(sizeof(ZXR_VCA_ALARM_4368));
    ClearError();
    EXPECT_EQ(ConvertVcaAlarm4368(packet.data(), out.data(), 1, kVcaAlarm4368Wire), -1);
    EXPECT_EQ(LastError(), 6u);
    ClearError();
    // Direction 0 is refused without setting an error value.
    EXPECT_EQ(ConvertVcaAlarm4368(head.data(), out.data(), 0, kVcaAlarm4368Wire), -1);
    EXPECT_EQ(LastError(), 0u);
}

namespace {

// A region whose point i is (i + 1, 2i + 1) hundredths, count 4.
std::vector<Field> RegionFields(uint32_t at)
{
    std::vector<Field> f{Be32(at, 4)};
    for (uint16_t i = 0; i < 10; ++i) {
        f.push_back(Be16(at + 4 + 4 * i, uint16_t(10 * (i + 1))));
        f.push_back(Be16(at + 6 + 4 * i, uint16_t(10 * (2 * i + 1))));
    }
    return f;
}

// Zero-filled image with each field copied at its offset; a later field overwrites an earlier one
// where they overlap, and no size word is added.
std::vector<uint8_t> ImageOf(size_t size, const std::vector<Field>& fields)
{
    std::vector<uint8_t> out(size, 0);
    for (const Field& f : fields)
        std::memcpy(&out[f.offset], f.bytes.data(), f.bytes.size());
    return out;
}

} // namespace

TEST(VcaRules, EventParametersByTypeBothWays)
{
    struct Case {
        uint32_t type;
        std::vector<Field> wire;
        float value; // the float at 84 where the type has one, else NaN
    };
    // Region-based layouts: the region fills area bytes 0 to 43, and each type's own fields follow
    // from 44.
    auto region = [](std::vector<Field> tail) {
        std::vector<Field> f = RegionFields(0);
        f.insert(f.end(), tail.begin(), tail.end());
        return f;
    };
    const Case cases[] = {
        {1, {Be16(0, 100), Be16(2, 200), Be16(4, 300), Be16(6, 400), Be32(8, 0x01020304), U8(12, 7)}, 0},
        {4, region({U8(44, 3)}), 0},
        {0x80000000, region({Be16(44, 0x0506), U8(46, 9)}), 0},
        {128, region({Be16(44, 500), U8(46, 1), U8(47, 2)}), 0.5f},
        {256, region({Be16(44, 250), U8(46, 1), Be16(48, 0x0708)}), 0.25f},
        {1024, {Be16(0, 100), Be16(2, 200), Be16(4, 300), Be16(6, 400), Be16(8, 0x0A0B)}, 0},
        {0x20000000, region({Be16(44, 0x0C0D)}), 0},
        {0x4000, region({Be16(44, 1), Be16(46, 2)}), 0},
        {0x8000, region({U8(46, 4)}), 0},
        {0x100000, {Be16(0, 0x1234), U8(2, 5)}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Converts the area into a caller buffer and back with direction 0; equality afterwards
        // shows that each wire byte set is read and written at the same place.
        std::vector<uint8_t> wire = ImageOf(kVcaEventWire, c.wire);
        std::vector<uint8_t> zxr(kVcaEventZxr, 0);
        ConvertVcaEventUnion(wire.data(), zxr.data(), 1, c.type);
        // Only types 128 and 256 carry a nonzero expected value: 500 and 250 thousandths at area
        // offset 44 come out at caller offset 84 as 0.5 and 0.25.
        if (c.value != 0) {
            float v;
            std::memcpy(&v, &zxr[84], 4);
            EXPECT_FLOAT_EQ(v, c.value);
        }
        ZXR_VCA_EVENT_PARAM p;
        std::memcpy(&p, zxr.data(), sizeof p);
        if (c.type == 1) {
            EXPECT_FLOAT_EQ(p.struLineEvent.struLine.struEnd.fY, 0.4f);
            EXPECT_EQ(p.struLineEvent.dwValue, 0x01020304u);
            EXPECT_EQ(p.struLineEvent.byValue, 7);
        } else if (c.wire.size() > 10) {
            EXPECT_EQ(p.struRegionEvent.struRegion.dwPointNum, 4u);
            // All ten points, not just the four counted.
            EXPECT_FLOAT_EQ(p.struRegionEvent.struRegion.struPos[9].fX, 0.1f);
            EXPECT_FLOAT_EQ(p.struRegionEvent.struRegion.struPos[9].fY, 0.19f);
        }
        std::vector<uint8_t> back(kVcaEventWire, 0);
        ConvertVcaEventUnion(back.data(), zxr.data(), 0, c.type);
        EXPECT_EQ(back, wire) << "a get sent back unchanged gives the same bytes";
    }
    // 0, an unknown value and a combination of known bits convert nothing.
    for (uint32_t type : {0u, 3u, 0x10000000u, 6u}) {
        std::vector<uint8_t> wire = ImageOf(kVcaEventWire, RegionFields(0));
        std::vector<uint8_t> zxr(kVcaEventZxr, 0xAB);
        ConvertVcaEventUnion(wire.data(), zxr.data(), 1, type);
        // Unknown or combined types leave the caller buffer's 0xAB bytes untouched.
        EXPECT_EQ(zxr, std::vector<uint8_t>(kVcaEventZxr, 0xAB)) << type;
        ConvertVcaEventUnion(wire.data(), zxr.data(), 0, type);
        // Direction 0 with those types leaves the wire image as it was.
        EXPECT_EQ(wire, ImageOf(kVcaEventWire, RegionFields(0))) << type;
    }
}

TEST(VcaAlarms, BehaviourAlarmBothWays)
{
    // Event type 0x4000 at 48 with its area from 52: the region fills 52 to 95, and 1 and 2 at 96
    // and 98 are that type's fields at area offsets 44 and 46. The picture length sits at 156 and
    // is left zero.
    std::vector<Field> fields{Be32(0, kVcaRuleAlarmWire), Be32(4, 11), Be32(8, 12), U8(12, 2), Text(16, "loiter"),
                              Be32(48, 0x4000), Be32(112, 77), Be16(116, 100), Be16(118, 200), Be16(120, 300),
                              Be16(122, 400), DevInfo(128), Be16(152, 8000), U8(154, 1), U8(155, 2), U8(160, 5)};
    for (const Field& f : RegionFields(52))
        fields.push_back(f);
    fields.push_back(Be16(96, 1));
    fields.push_back(Be16(98, 2));
    const std::vector<uint8_t> wire = ImageOf(kVcaRuleAlarmWire, fields);

    // Picture length 0: no pointer, and the record is its own size.
    std::vector<uint8_t> packet = wire;
    std::vector<uint8_t> out(sizeof(ZXR_VCA_RULE_ALARM) + kCanary, 0xCD);
    // The packet length equals the fixed record, which holds with picture length 0.
    ASSERT_EQ(ConvertVcaRuleAlarm(packet.data(), out.data(), 1, kVcaRuleAlarmWire), 0);
    for (uint32_t i = 0; i < kCanary; ++i)
        EXPECT_EQ(out[sizeof(ZXR_VCA_RULE_ALARM) + i], 0xCD);
    ZXR_VCA_RULE_ALARM r;
    std::memcpy(&r, out.data(), sizeof r);
    EXPECT_EQ(r.dwSize, sizeof r);
    EXPECT_EQ(r.pPicBuffer, nullptr);
    EXPECT_EQ(r.struRule.byRuleId, 2);
    EXPECT_STREQ(r.struRule.sRuleName, "loiter");
    EXPECT_EQ(r.struRule.dwEventType, 0x4000u);
    EXPECT_EQ(r.struRule.uEventParam.struRegionEvent.struRegion.dwPointNum, 4u);
    EXPECT_EQ(r.struTarget.dwId, 77u);
    // The rectangle values 100 to 400 at 116 to 122 are thousandths, so the third, the width, is
    // 0.3.
    EXPECT_FLOAT_EQ(r.struTarget.struRect.fWidth, 0.3f);
    EXPECT_EQ(r.struDevInfo.wPort, 8000);
    EXPECT_EQ(r.byValueC, 5);

    // Set back: the same 176 bytes.
    std::vector<uint8_t> sent(kVcaRuleAlarmWire + kCanary, 0xEE);
    // Writing back fills exactly 176 bytes; the 0xEE after them must stay.
    ASSERT_EQ(ConvertVcaRuleAlarm(sent.data(), out.data(), 0, kVcaRuleAlarmWire), 0);
    EXPECT_EQ(std::vector<uint8_t>(sent.begin(), sent.begin() + kVcaRuleAlarmWire), wire);
    EXPECT_EQ(sent[kVcaRuleAlarmWire], 0xEE);

    // A target wider than the picture range is refused and nothing is sent;
    // so is a buffer below the record's size.
    r.struTarget.struRect.fWidth = 70.0f;
    std::memcpy(out.data(), &r, sizeof r);
    std::vector<uint8_t> untouched(kVcaRuleAlarmWire, 0xEE);
    ClearError();
    EXPECT_EQ(ConvertVcaRuleAlarm(untouched.data(), out.data(), 0, kVcaRuleAlarmWire), -1);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(untouched, std::vector<uint8_t>(kVcaRuleAlarmWire, 0xEE));
    ClearError();
    // A target buffer one byte short of the record is refused with the same error 17.
    EXPECT_EQ(ConvertVcaRuleAlarm(untouched.data(), out.data(), 0, kVcaRuleAlarmWire - 1), -1);
    EXPECT_EQ(LastError(), 17u);

    // A picture that the packet holds, one that runs past it, a wrong size word.
    packet = wire;
    packet.resize(kVcaRuleAlarmWire + 4, 0x99);
    // Sets the low byte of the big-endian picture length at 156, giving 4, which the 4 appended
    // bytes hold.
    packet[159] = 4;
    ASSERT_EQ(ConvertVcaRuleAlarm(packet.data(), out.data(), 1, uint32_t(packet.size())), 0);
    std::memcpy(&r, out.data(), sizeof r);
    EXPECT_EQ(r.pPicBuffer, packet.data() + kVcaRuleAlarmWire);
    ClearError();
    // One byte less than 176 + 4 leaves the picture past the packet, which is error 11.
    EXPECT_EQ(ConvertVcaRuleAlarm(packet.data(), out.data(), 1, uint32_t(packet.size()) - 1), -1);
    EXPECT_EQ(LastError(), 11u);
    // The size word's low byte turns 176 into 177, which is refused with error 6.
    packet[3] = 177;
    ClearError();
    EXPECT_EQ(ConvertVcaRuleAlarm(packet.data(), out.data(), 1, uint32_t(packet.size())), -1);
    EXPECT_EQ(LastError(), 6u);
}
