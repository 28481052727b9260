// Alarm records from the device: flag arrays from word and byte-wise masks,
// both forms of the oldest record, texts with their length rules, the
// IP-channel records, the records with a size word, and the values and data
// that travel behind a record. Device images are placed byte by byte here,
// apart from the converters.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ConvertAlarmRecord.h"
#include "ZANSDK.h"
#include "bytes_placer.h"
#include "globalctrl/GlobalCtrl.h"
#include "config_test.h"

using namespace zcfg;
using namespace placer;

namespace {

// Resets the last error, so a check for 0 after a refused call shows the converter set no error.
void ClearError() { GetGlobalCtrl()->SetLastError(0); }

// Copies the first sizeof(T) bytes of a converted buffer into a T with memcpy, so the buffer needs
// no alignment for T; bytes must hold at least sizeof(T).
template <typename T>
T Out(const std::vector<uint8_t>& bytes)
{
    T t;
    std::memcpy(&t, bytes.data(), sizeof t);
    return t;
}

} // namespace

TEST(AlarmRecords, OldestRecordInBothForms)
{
    struct Case {
        int form;
        uint32_t type, input, c;
        uint32_t wantInput;
        int cFlagSet;   // the one flag C element that is 1
    };
    // Word 8 = 0xA (bits 1, 3) gives flag A {0,1,0,1}. 0x00018001 sets B bits 0, 15 and 16, the
    // last beyond the 16 flags. Input 0x48 has bits 3 and 6, so the lowest is 3. C mask 0x2 is
    // flag 1 in form 1 and flag 0 in form 0.
    const Case cases[] = {
        {1, 3, 0x48, 0x2, 3, 1},   // alarm channel: lowest set bit, C counts from bit 0
        {0, 3, 0x48, 0x2, 3, 0},   // listen server: C counts from bit 1
        {1, 9, 0x48, 0x4, 0x48, 2},  // type 9 carries the input word itself
        {1, 3, 0, 0, 0, -1},       // no bit set: input 0, no flags
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "form " << c.form << " type " << c.type);
        // Form 1 places the words big-endian, form 0 little-endian.
        auto word = [&](uint32_t off, uint32_t v) { return c.form ? Be32(off, v) : Le32(off, v); };
        const auto wire = Image(kAlarmInfoWire, {word(0, c.type), word(4, c.input), word(8, 0x0000000A),
                                                 word(12, 0x00018001), word(16, c.c), word(20, 0x80000001)});
        // The 0xEE fill makes any field the converter leaves unwritten fail the checks.
        std::vector<uint8_t> zxr(kAlarmInfoZxr, 0xEE);
        ASSERT_EQ(ConvertAlarmInfo(c.form, wire.data(), zxr.data()), 0);
        const auto info = Out<ZXR_ALARMINFO>(zxr);
        EXPECT_EQ(info.dwAlarmType, c.type);
        EXPECT_EQ(info.dwAlarmInputNumber, c.wantInput);
        EXPECT_EQ(std::vector<uint32_t>(info.dwFlagA, info.dwFlagA + 4), (std::vector<uint32_t>{0, 1, 0, 1}));
        EXPECT_EQ(info.dwFlagB[0], 1u);
        EXPECT_EQ(info.dwFlagB[15], 1u);
        EXPECT_EQ(info.dwFlagB[1], 0u);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(info.dwFlagC[i], i == c.cFlagSet ? 1u : 0u) << "C[" << i << "]";
        EXPECT_EQ(info.dwFlagD[0], 1u);   // bit 31 of D lies beyond the 16 flags
        EXPECT_EQ(info.dwFlagD[15], 0u);
    }
}

TEST(AlarmRecords, V30FlagsAreByteWiseAndTextsKeepTheirLengthRules)
{
    // Input mask: bit 13 is the lowest set; flag D's 33rd bit is bit 0 of its fifth byte.
    const auto wire = Image(kAlarmInfoV30Wire, {Be32(0, 7), Bytes(4, {0x00, 0x20, 0x01}), U8(36, 0x81),
                                                U8(47, 0x80), U8(52, 0x02), U8(68, 0x04), U8(84, 0x01), U8(88, 0x01),
                                                U8(89, 0xFF), U8(99, 0xFF)});
    // Masks are read byte by byte, bit 0 first: byte 5 = 0x20 is bit 13, below bit 16 from byte 6.
    // Flag A starts at 36, so 0x81 sets A[0] and A[7], and 0x80 at 47 is A[11 * 8 + 7] = A[95]. B
    // starts at 52, C at 68 and D at 84.
    std::vector<uint8_t> zxr(kAlarmInfoV30Zxr, 0xEE);
    ASSERT_EQ(ConvertAlarmInfoV30(1, wire.data(), zxr.data()), 0);
    const auto v30 = Out<ZXR_ALARMINFO_V30>(zxr);
    EXPECT_EQ(v30.dwAlarmType, 7u);
    EXPECT_EQ(v30.dwAlarmInputNumber, 13u);
    EXPECT_EQ(v30.byFlagA[0], 1);
    EXPECT_EQ(v30.byFlagA[7], 1);
    EXPECT_EQ(v30.byFlagA[95], 1);
    EXPECT_EQ(v30.byFlagB[1], 1);
    EXPECT_EQ(v30.byFlagC[2], 1);
    EXPECT_EQ(v30.byFlagD[0], 1);
    EXPECT_EQ(v30.byFlagD[32], 1);
    EXPECT_EQ(v30.byRes[0], 0);   // bytes the device sends beyond the masks are not read

    // The same flags four bytes further on, behind a 108-byte head with a text.
    auto withText = [&](uint8_t length, uint8_t formByte, uint16_t total) {
        // Head as placed here: big-endian total in bytes 0-1, form byte at 2, the V30 image from
        // 4, text length at 107 and text from 108. The 40 spare bytes let the 35-character source
        // text fit.
        std::vector<uint8_t> w(kAlarmText4609Head + 40, 0);
        std::memcpy(w.data() + 4, wire.data(), kAlarmInfoV30Wire);
        w[0] = uint8_t(total >> 8);
        w[1] = uint8_t(total);
        w[2] = formByte;
        w[107] = length;
        std::memcpy(w.data() + 108, "gate 4 north side entrance 12345678", 35);
        return w;
    };
    struct Case {
        uint8_t length, formByte;
        uint16_t total;
        uint32_t error;   // 0: converted
    };
    // The head is 108 bytes, so a 6-byte text needs a total of 114 and the 32-byte text 140. A
    // mismatched total is error 6; a length over 32 is error 17.
    const Case cases[] = {
        {6, 1, 114, 0},    // total = head + text
        {6, 0, 999, 0},    // form byte 0: the total is not looked at
        {6, 1, 113, 6},    // total off by one
        {32, 1, 140, 0},   // the longest text
        {33, 1, 141, 17},  // one byte too long
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << int(c.length) << " total " << c.total);
        const auto w = withText(c.length, c.formByte, c.total);
        std::vector<uint8_t> text(sizeof(ZXR_ALARMINFO_V30_TEXT), 0xEE);
        std::vector<uint8_t> push(sizeof(ZXR_ALARMINFO_V30_PUSH), 0xEE);
        ClearError();
        // ConvertPushMsg143 gets 0 as its first argument yet still rejects a wrong total when the
        // form byte is 1, so that check follows byte 2 of the image.
        const int r = ConvertAlarmMsg4609(1, w.data(), text.data());
        const int p = ConvertPushMsg143(0, w.data(), push.data());
        if (c.error != 0) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(p, -1);
            EXPECT_EQ(LastError(), c.error);
            continue;
        }
        ASSERT_EQ(r, 0);
        ASSERT_EQ(p, 0);
        const auto t = Out<ZXR_ALARMINFO_V30_TEXT>(text);
        EXPECT_EQ(t.dwAlarmInputNumber, 13u);
        EXPECT_EQ(t.byFlagD[32], 1);
        // strnlen is bounded at 32 because a 32-byte text fills sText with no terminator. The
        // expected value is the first length characters of the source.
        EXPECT_EQ(std::string(t.sText, strnlen(t.sText, 32)), std::string("gate 4 north side entrance 12345678", c.length));
        const auto q = Out<ZXR_ALARMINFO_V30_PUSH>(push);
        // The push record opens with a struAlarm equal to the first 265 bytes of the text record,
        // and carries the text again after it.
        EXPECT_EQ(std::memcmp(&q.struAlarm, text.data(), 265), 0);
        EXPECT_EQ(std::memcmp(q.sText, t.sText, 32), 0);
    }
}

TEST(AlarmRecords, OldestRecordWithTextAndGpsRecord)
{
    // 0x1200 in the listen form: host-order words, C from bit 1.
    auto wire = Image(kAlarmText4608Head + 5, {Be16(0, 37), U8(2, 1), Le32(4, 2), Le32(8, 0x10), Le32(20, 0x4),
                                               U8(31, 5), Text(32, "Lobby")});
    // The total of 37 is the 32-byte head plus the 5-byte text. Input word 0x10 has bit 4, giving
    // input 4. C mask 0x4 has bit 2, which, counting from bit 1, is flag 1.
    std::vector<uint8_t> zxr(sizeof(ZXR_ALARMINFO_TEXT), 0xEE);
    ASSERT_EQ(ConvertAlarmMsg4608(0, wire.data(), zxr.data()), 0);
    auto rec = Out<ZXR_ALARMINFO_TEXT>(zxr);
    EXPECT_EQ(rec.struAlarm.dwAlarmType, 2u);
    EXPECT_EQ(rec.struAlarm.dwAlarmInputNumber, 4u);
    EXPECT_EQ(rec.struAlarm.dwFlagC[1], 1u);
    EXPECT_EQ(std::string(rec.sText), "Lobby");
    wire[1] = 36;   // the total no longer adds up
    ClearError();
    EXPECT_EQ(ConvertAlarmMsg4608(0, wire.data(), zxr.data()), -1);
    EXPECT_EQ(LastError(), 6u);

    // Words at 12 to 27 fill dwValue[0] to [3]. The 16-bit values at 4, 28, 30 and 40 and the word
    // at 36 come out in host order, while the bytes at 42 stay as sent. Text length is at 47, text
    // from 48.
    const auto gps = Image(kGpsAlarmHead + 3, {Be16(4, 0x1234), Bytes(6, {5, 6}), Bytes(8, {1, 2, 3, 4}),
                                               Be32(12, 1000), Be32(24, 4000), Be16(28, 77), Be16(30, 78),
                                               Be32(36, 99), Be16(40, 0x0102), Bytes(42, {0xAA, 0xBB}), U8(44, 9),
                                               U8(47, 3), Text(48, "bus")});
    std::vector<uint8_t> g(sizeof(ZXR_GPS_ALARM), 0xEE);
    ASSERT_EQ(ConvertGpsAlarm(1, gps.data(), g.data()), 0);
    const auto out = Out<ZXR_GPS_ALARM>(g);
    EXPECT_EQ(std::string(out.sText), "bus");
    EXPECT_EQ(out.wValueA, 0x1234);
    EXPECT_EQ(out.byValueB, 5);
    EXPECT_EQ(out.dwValue[0], 1000u);
    EXPECT_EQ(out.dwValue[3], 4000u);
    EXPECT_EQ(out.wValueD, 77);
    EXPECT_EQ(out.wValueE, 78);
    EXPECT_EQ(out.dwValueG, 99u);
    EXPECT_EQ(out.wValueH, 0x0102);
    EXPECT_EQ(out.byRaw[0], 0xAA);   // as stored
    EXPECT_EQ(out.byValueI, 9);
}

TEST(AlarmRecords, IpChannelRecords)
{
    // There are 32 device entries of 112 bytes: the head word ends at byte 3, the user name starts
    // at 4, the IPv4 bytes are at 52-55 and the big-endian port at 76-77.
    std::vector<uint8_t> wire(kIpAlarmWire, 0);
    for (int i = 0; i < 32; ++i) {
        uint8_t* e = wire.data() + 112 * i;
        e[3] = uint8_t(i);
        std::memcpy(e + 4, "admin", 5);
        e[52] = 10, e[53] = 0, e[54] = 0, e[55] = uint8_t(i + 1);
        e[76] = 0x1F, e[77] = 0x90;   // 8080
    }
    // The channel mask starts at 3584 = 32 * 112, and 0x05 sets channels 0 and 2. Each later byte
    // checked lands 3868 bytes further on in the record, and the last wire byte lands in the
    // record's last byte.
    wire[3584] = 0x05;
    wire[3588] = 0x11, wire[4740] = 0x22, wire[7300] = 0x33, wire[kIpAlarmWire - 1] = 0x44;
    std::vector<uint8_t> zxr(kIpAlarmZxr, 0xEE);
    ASSERT_EQ(ConvertIpAlarmInfo(wire.data(), zxr.data()), 0);
    const auto rec = std::make_unique<ZXR_IPALARMINFO>();
    std::memcpy(rec.get(), zxr.data(), sizeof *rec);
    EXPECT_EQ(rec->struIpDev[0].dwDevHead, 0u);
    EXPECT_EQ(rec->struIpDev[31].dwDevHead, 31u);
    EXPECT_STREQ(rec->struIpDev[7].sDevUser, "admin");
    // Entry 7 holds the four bytes 10, 0, 0, 8, which come out as dotted text.
    EXPECT_STREQ(rec->struIpDev[7].struDevIp.sAddrV4, "10.0.0.8");
    EXPECT_EQ(rec->struIpDev[7].wDevPort, 8080);
    EXPECT_EQ(rec->byChanFlag[0], 1);
    EXPECT_EQ(rec->byChanFlag[1], 0);
    EXPECT_EQ(rec->byChanFlag[2], 1);
    EXPECT_EQ(zxr[7456], 0x11);
    EXPECT_EQ(zxr[8608], 0x22);
    EXPECT_EQ(zxr[11168], 0x33);
    EXPECT_EQ(zxr[kIpAlarmZxr - 1], 0x44);

    // V31 layout as placed here: channel mask from 5632, 32 channel entries of 36 bytes from 5636
    // ending at 6788, entry A from 6788 and 20-byte entry B from 9348. Byte 5635 = 0x80 is channel
    // bit 31.
    std::vector<uint8_t> v31(kIpAlarmV31Wire, 0);
    std::memcpy(v31.data() + 4, "operator", 8);
    v31[5632 + 3] = 0x80;                     // channel 31
    v31[5636 + 36 * 2] = 0x5A;                // channel entry 2, copied as is
    v31[6788] = 1, v31[6789] = 2, v31[6790] = 3;   // only the first two bytes of a small entry
    v31[9348 + 20 * 63 + 1] = 9;
    std::vector<uint8_t> z31(kIpAlarmV31Zxr, 0xEE);
    ASSERT_EQ(ConvertIpAlarmInfoV31(v31.data(), z31.data()), 0);
    const auto r31 = std::make_unique<ZXR_IPALARMINFO_V31>();
    std::memcpy(r31.get(), z31.data(), sizeof *r31);
    EXPECT_STREQ(r31->struIpDev[0].sDevUser, "operator");
    EXPECT_EQ(r31->byChanFlag[31], 1);
    EXPECT_EQ(r31->struIpChan[2].byBytes[0], 0x5A);
    EXPECT_EQ(r31->struEntryA[0].byHead[0], 1);
    EXPECT_EQ(r31->struEntryA[0].byHead[1], 2);
    // byRes stays 0 although wire byte 6790 is 3, so only byHead comes from the wire.
    EXPECT_EQ(r31->struEntryA[0].byRes[0], 0);
    EXPECT_EQ(r31->struEntryB[63].byHead[1], 9);
}

TEST(AlarmRecords, RecordsWithASizeWord)
{
    // A sensor value of 12345 thousandths is 12.345.
    const auto sensor = Image(80, {Be32(0, 80), Be32(4, 3), Text(8, "tank"), Bytes(40, {1, 2, 3, 4}), Be32(44, 12345)});
    // The sensor image holds a size word, a value, a name from 8, raw bytes at 40 and at 44 a
    // measure in thousandths, which is divided by 1000 into fMeasure.
    std::vector<uint8_t> zxr(80, 0xEE);
    ASSERT_EQ(ConvertSensorAlarm(sensor.data(), zxr.data(), 1), 0);
    const auto s = Out<ZXR_SENSOR_ALARM>(zxr);
    EXPECT_EQ(s.dwSize, 80u);
    EXPECT_EQ(s.dwValue, 3u);
    EXPECT_STREQ(s.sName, "tank");
    EXPECT_EQ(s.byBytes[3], 4);
    EXPECT_FLOAT_EQ(s.fMeasure, 12.345f);

    // 0x1127: bytes move four places down; five 16-bit values turn to host order.
    auto msg = Image(172, {Be32(0, 172), Be32(4, 0xDEADBEEF), U8(8, 0x42), Be16(44, 0x0102), Be16(52, 0x0304),
                           Bytes(60, {0x05, 0x06}), Be16(100, 0x0708), Be16(104, 0x090A), Be16(108, 0x0B0C)});
    // The record is four bytes shorter: wire bytes 4-7 have no place in it. So byte 8 lands at 4,
    // and the values at 44, 52, 100, 104 and 108 land at 40, 48, 96, 100 and 104.
    std::vector<uint8_t> m(168, 0xEE);
    ASSERT_EQ(ConvertAlarmMsg4391(msg.data(), m.data(), 1), 0);
    const auto rec = Out<ZXR_ALARM_MSG_4391>(m);
    EXPECT_EQ(rec.dwSize, 168u);
    EXPECT_EQ(m[4], 0x42);
    const uint16_t swapped[] = {0x0102, 0x0304, 0x0708, 0x090A, 0x0B0C};
    const int at[] = {40, 48, 96, 100, 104};
    for (int i = 0; i < 5; ++i) {
        uint16_t v;
        std::memcpy(&v, m.data() + at[i], 2);
        EXPECT_EQ(v, swapped[i]) << "at " << at[i];
    }
    EXPECT_EQ(m[56], 0x05);   // as stored
    EXPECT_EQ(m[106], 0);

    // Every sized record: a wrong size word is error 6; the other direction
    // is refused without an error.
    using Fn = int (*)(const uint8_t*, uint8_t*, uint32_t);
    // Each entry holds a converter, its image size and its record size. Every size here is under
    // 256, so byte 3 of the big-endian size word holds the whole value.
    const struct {
        Fn fn;
        uint32_t wire, zxr;
    } sized[] = {{ConvertSensorAlarm, 80, 80},        {ConvertSwitchAlarm, 80, 80},
                 {ConvertAlarmHostException, 104, 104}, {ConvertAlarmMsg4389, 76, 76},
                 {ConvertAlarmMsg4390, 76, 76},         {ConvertAlarmMsg4391, 172, 168}};
    for (const auto& c : sized) {
        SCOPED_TRACE(testing::Message() << "wire size " << c.wire);
        std::vector<uint8_t> w(c.wire, 0), z(c.zxr, 0xEE);
        // The size word becomes one less than the image, e.g. 80 turns into 79.
        w[3] = uint8_t(c.wire - 1);
        ClearError();
        EXPECT_EQ(c.fn(w.data(), z.data(), 1), -1);
        EXPECT_EQ(LastError(), 6u);
        w[2] = uint8_t(c.wire >> 8), w[3] = uint8_t(c.wire);
        ClearError();
        // Record-to-image is refused for each converter listed, leaving the error at 0.
        // Image-to-record then succeeds and writes the record size, 168 for the 172-byte message.
        EXPECT_EQ(c.fn(w.data(), z.data(), 0), -1);
        EXPECT_EQ(LastError(), 0u);
        EXPECT_EQ(c.fn(w.data(), z.data(), 1), 0);
        uint32_t size;
        std::memcpy(&size, z.data(), 4);
        EXPECT_EQ(size, c.zxr);
    }
}

TEST(AlarmRecords, ValuesAndDataBehindTheRecord)
{
    // 0x4004: seven words, then a byte count of the 16-bit values behind.
    const auto defend = Image(kDefendDevAlarmWire + 6, {Be32(0, 1), Be32(24, 7), Be32(28, 6), Be16(32, 0x0102),
                                                        Be16(34, 0x0304), Be16(36, 0xFFFE)});
    // Seven big-endian words fill dwWord. The word at 28 is a byte count, 6, giving three 16-bit
    // values from 32. The record leaves pValues null; the values are read separately into a caller
    // array of dwValueCount entries.
    std::vector<uint8_t> zxr(sizeof(ZXR_DEFEND_DEV_ALARM), 0xEE);
    ASSERT_EQ(ConvertDefendDevAlarm(defend.data(), zxr.data()), 0);
    const auto d = Out<ZXR_DEFEND_DEV_ALARM>(zxr);
    EXPECT_EQ(d.dwWord[0], 1u);
    EXPECT_EQ(d.dwWord[6], 7u);
    EXPECT_EQ(d.dwValueCount, 3u);
    EXPECT_EQ(d.pValues, nullptr);
    uint16_t values[3] = {};
    ASSERT_EQ(ConvertDefendDevAlarmValues(defend.data(), values), 0);
    EXPECT_EQ(values[0], 0x0102);
    EXPECT_EQ(values[2], 0xFFFE);

    // 0x2900: the data pointer points behind the text, only when there is data.
    auto push = Image(kPushMsg141Head + 4 + 3, {Bytes(4, {1, 2, 3, 4}), U8(8, 0x77), Be32(40, 3), U8(44, 0x66),
                                                U8(75, 4), Text(76, "door"), Bytes(80, {9, 8, 7})});
    // Head as placed here: block A from 8, data length at 40, block B from 44, text length at 75,
    // text from 76, then the data. dwSize comes out as 112 while image bytes 0-3 are zero.
    std::vector<uint8_t> p(sizeof(ZXR_PUSH_MSG_141), 0xEE);
    ASSERT_EQ(ConvertPushMsg141(0, push.data(), p.data()), 0);
    auto msg = Out<ZXR_PUSH_MSG_141>(p);
    EXPECT_EQ(msg.dwSize, 112u);
    EXPECT_EQ(std::string(msg.sText), "door");
    EXPECT_EQ(msg.byBlockA[0], 0x77);
    EXPECT_EQ(msg.dwDataLen, 3u);
    EXPECT_EQ(msg.byBlockB[0], 0x66);
    // pData points into the image itself, at 76 + 4 = 80 just past the text, so it stays valid
    // only while that buffer lives.
    EXPECT_EQ(msg.pData, push.data() + 80);
    push[43] = 0;   // no data: no pointer
    ASSERT_EQ(ConvertPushMsg141(0, push.data(), p.data()), 0);
    EXPECT_EQ(Out<ZXR_PUSH_MSG_141>(p).pData, nullptr);
    // A text length of 33 is error 17, the same 32-byte limit as the 4609 message.
    push[75] = 33;
    ClearError();
    EXPECT_EQ(ConvertPushMsg141(0, push.data(), p.data()), -1);
    EXPECT_EQ(LastError(), 17u);

    // 0x2810: sub-types 1 and 3 spread 8 bits of byte 4, 2 spreads 4, others none.
    const struct {
        uint32_t subType;
        std::vector<uint8_t> head;
    } items[] = {{1, {1, 0, 1, 0, 0, 0, 0, 1}}, {3, {1, 0, 1, 0, 0, 0, 0, 1}}, {2, {1, 0, 1, 0, 0xBB, 0xCC, 0, 0}},
                 {5, {0x85, 0xAA, 0xBB, 0xCC, 0xBB, 0xCC, 0, 0}}};
    // 0x85 has bits 0, 2 and 7. Sub-types 1 and 3 spread all eight over bytes 4 to 11. Sub-type 2
    // spreads the low four over bytes 4 to 7 and keeps wire bytes 8 and 9. Sub-type 5 copies the
    // bytes as sent.
    for (const auto& it : items) {
        const auto wire = Image(kPushMsg30Item, {Le32(0, it.subType), Bytes(4, {0x85, 0xAA, 0xBB, 0xCC, 0xBB, 0xCC}),
                                                 U8(51, 0x11), U8(60, 0x22)});
        // Zeros are written past the 52 bytes taken, over the 0xEE fill, so z[60] is 0 although
        // wire byte 60 is 0x22.
        std::vector<uint8_t> z(kPushMsg30Item, 0xEE);
        ASSERT_EQ(ConvertPushMsg30(wire.data(), z.data()), 0);
        EXPECT_EQ(std::vector<uint8_t>(z.begin() + 4, z.begin() + 12), it.head) << "sub-type " << it.subType;
        EXPECT_EQ(z[51], 0x11);
        EXPECT_EQ(z[60], 0);   // beyond the 52 bytes taken
    }
}

TEST(AlarmRecords, SmallRecordsAndTheSetupParameter)
{
    // The image holds head bytes from 4, a big-endian value at 16, and a 32-bit mask at 24 spread
    // over 32 flags, so 0x80000001 sets flags 0 and 31. Block B is 32 bytes from 28 and block C 68
    // bytes from 60.
    const auto platform = Image(kVideoPlatformAlarmWire, {Bytes(4, {1, 2}), Be32(16, 0x01020304), Be32(24, 0x80000001),
                                                          U8(28, 0x31), U8(59, 0x32), U8(60, 0x41), U8(127, 0x42)});
    std::vector<uint8_t> z(kVideoPlatformAlarmZxr, 0xEE);
    ASSERT_EQ(ConvertVideoPlatformAlarm(platform.data(), z.data()), 0);
    const auto vp = Out<ZXR_VIDEO_PLATFORM_ALARM>(z);
    EXPECT_EQ(vp.dwSize, 156u);
    EXPECT_EQ(vp.byHead[0], 1);
    EXPECT_EQ(vp.dwValue, 0x01020304u);
    EXPECT_EQ(vp.byFlag[0], 1);
    EXPECT_EQ(vp.byFlag[31], 1);
    EXPECT_EQ(vp.byFlag[1], 0);
    EXPECT_EQ(vp.byBlockB[0], 0x31);
    EXPECT_EQ(vp.byBlockB[31], 0x32);
    EXPECT_EQ(vp.byBlockC[0], 0x41);
    EXPECT_EQ(vp.byBlockC[67], 0x42);

    // The 64-byte mask from byte 4 to 67 gives 512 flags: bit 0 of byte 4 is flag 0, and bit 7 of
    // byte 67 is flag 511.
    auto host = Image(kAlarmHostAlarmWire, {Be32(0, 4), U8(4, 0x01), U8(67, 0x80)});
    std::vector<uint8_t> h(kAlarmHostAlarmZxr, 0xEE);
    ASSERT_EQ(ConvertAlarmHostAlarm(1, host.data(), h.data()), 0);
    const auto ha = Out<ZXR_ALARMHOST_ALARM>(h);
    EXPECT_EQ(ha.dwAlarmType, 4u);
    EXPECT_EQ(ha.byFlag[0], 1);
    EXPECT_EQ(ha.byFlag[511], 1);
    EXPECT_EQ(ha.byRes[0], 0);

    // With image bytes 0-3 zero, dwSize still comes out as 28. The 16-bit values at 8 and 10 turn
    // to host order, and byte 12 is kept as sent.
    const auto m20480 = Image(28, {Bytes(4, {1, 2, 3, 4}), Be16(8, 0x0102), Be16(10, 0x0304), U8(12, 0x55)});
    std::vector<uint8_t> a(28, 0xEE);
    ASSERT_EQ(ConvertAlarmMsg20480(m20480.data(), a.data()), 0);
    const auto r20480 = Out<ZXR_ALARM_MSG_20480>(a);
    EXPECT_EQ(r20480.dwSize, 28u);
    EXPECT_EQ(r20480.wValueA, 0x0102);
    EXPECT_EQ(r20480.wValueB, 0x0304);
    EXPECT_EQ(r20480.byRaw[0], 0x55);

    auto m20481 = Image(104, {Be32(0, 104), U8(4, 0x66), U8(103, 0x67)});
    std::vector<uint8_t> b(104, 0xEE);
    ASSERT_EQ(ConvertAlarmMsg20481(m20481.data(), b.data()), 0);
    EXPECT_EQ(Out<ZXR_ALARM_MSG_20481>(b).dwSize, 104u);
    EXPECT_EQ(b[4], 0x66);
    EXPECT_EQ(b[103], 0x67);
    // A size word of 100 against the 104-byte image is error 6.
    m20481[3] = 100;
    ClearError();
    EXPECT_EQ(ConvertAlarmMsg20481(m20481.data(), b.data()), -1);
    EXPECT_EQ(LastError(), 6u);

    // Direction 0 builds the 20-byte image: size word, level at byte 4, info type at 5, zeros
    // after. Direction 1 is refused without an error, and a dwSize other than 20 is error 17.
    ZXR_SETUPALARM_PARAM setup{};
    setup.dwSize = 20;
    setup.byLevel = 2;
    setup.byAlarmInfoType = 1;
    setup.byRes[0] = 0x99;   // not sent
    std::vector<uint8_t> wire(20, 0xEE);
    ASSERT_EQ(ConvertSetupAlarmParam(wire.data(), reinterpret_cast<const uint8_t*>(&setup), 0), 0);
    EXPECT_EQ(wire, Image(20, {Be32(0, 20), U8(4, 2), U8(5, 1)}));
    ClearError();
    EXPECT_EQ(ConvertSetupAlarmParam(wire.data(), reinterpret_cast<const uint8_t*>(&setup), 1), -1);
    EXPECT_EQ(LastError(), 0u);
    setup.dwSize = 24;
    EXPECT_EQ(ConvertSetupAlarmParam(wire.data(), reinterpret_cast<const uint8_t*>(&setup), 0), -1);
    EXPECT_EQ(LastError(), 17u);
}
