// Converters shared by alarms, searches and fallbacks against records written
// by hand from their byte tables: a get of the wire image must give the
// caller's image and a set of the caller's image the wire image, over the
// whole buffer. Then their refusals, and the address carried between the
// oldest network record and the caller's record over a scripted device.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "CfgParam.h"
#include "ConvertSharedParam.h"
#include "bytes_placer.h"
#include "globalctrl/GlobalCtrl.h"
#include "config_test.h"

using namespace zcfg;
using namespace placer;

namespace {

using Converter = int (*)(uint8_t*, uint8_t*, uint32_t);

// One converter case: wire is the device's image with its words big-endian, zxr the caller's image
// with them little-endian. Both are compared over their whole length, so every byte a case does
// not list is expected to be zero.
struct Pair {
    const char* name;
    Converter convert;
    std::vector<uint8_t> wire;
    std::vector<uint8_t> zxr;
    // A mask is OR-ed into a device record its caller has cleared.
    bool setOntoZero = false;
};

// Both directions over the whole buffers, starting from garbage so that a
// byte the converter should clear but does not shows up.
void ExpectBothWays(const Pair& c, uint8_t fill)
{
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> wire = c.wire;
    std::vector<uint8_t> zxr(c.zxr.size(), fill);
    // Direction 1 is the get, reading wire into the caller's buffer. The converter returns 0 on
    // success and -1 on a refusal.
    ASSERT_EQ(c.convert(wire.data(), zxr.data(), 1), 0);
    EXPECT_EQ(zxr, c.zxr);
    EXPECT_EQ(wire, c.wire) << "a get leaves the device record alone";
    // A setOntoZero converter only ORs mask bits into the device record. Starting that set from
    // fill would leave the unset bits of the fill in place, so it starts from zero instead.
    std::vector<uint8_t> back(c.wire.size(), c.setOntoZero ? 0 : fill);
    // The get above wrote into zxr, so zxr is reset to the expected image before the set reads it
    // as input.
    zxr = c.zxr;
    ASSERT_EQ(c.convert(back.data(), zxr.data(), 0), 0);
    EXPECT_EQ(back, c.wire);
}

// Kind-1 body: name, byte, word + 96-bit mask, 64-bit mask (bits 0 and 63).
std::vector<Field> Kind1Wire(uint32_t at)
{
    // The 96-bit mask starts at +40 and spans 12 bytes. 0x81 at +40 holds bits 0 and 7, and 0x80
    // at +51 holds bit 95 (11 x 8 + 7). The 64-bit mask at +56 has bit 0 in +56 and bit 63 in +63.
    return {Text(at, "door"), U8(at + 32, 7), Be32(at + 36, 0x01020304), U8(at + 40, 0x81), U8(at + 51, 0x80),
            U8(at + 56, 0x01), U8(at + 63, 0x80)};
}
// Same name, byte and word, but each mask bit becomes one byte: the 96 at +40..+135 and the 64 at
// +136..+199. Bits 0, 7 and 95 of the first mask and bits 0 and 63 of the second read 1.
std::vector<Field> Kind1Zxr(uint32_t at)
{
    return {Text(at, "door"), U8(at + 32, 7), Le32(at + 36, 0x01020304), U8(at + 40, 1), U8(at + 40 + 7, 1),
            U8(at + 40 + 95, 1), U8(at + 136, 1), U8(at + 136 + 63, 1)};
}

// Builds a zero-filled image of size bytes and copies each field's bytes at its offset. A later
// field overwrites an earlier one where they overlap.
std::vector<uint8_t> Img(size_t size, std::vector<Field> fields)
{
    std::vector<uint8_t> out(size, 0);
    for (const Field& f : fields)
        std::memcpy(out.data() + f.offset, f.bytes.data(), f.bytes.size());
    return out;
}

// Joins field lists in order: the first list, then each further list appended to it.
template <class... V>
std::vector<Field> Cat(std::vector<Field> a, V... more)
{
    (a.insert(a.end(), more.begin(), more.end()), ...);
    return a;
}

} // namespace

TEST(SharedConverters, RecordsBothWays)
{
    std::vector<Pair> cases;
    // Auxiliary result header: size word 340, a word at +4, the kind byte at +8 and the body from
    // +12. Kind 1 uses the kind-1 body as it stands.
    cases.push_back({"aux result kind 1", ConvertAuxAlarmResult,
                     Img(340, Cat({Be32(0, 340), Be32(4, 0xA0B0C0D0), U8(8, 1)}, Kind1Wire(12))),
                     Img(340, Cat({Le32(0, 340), Le32(4, 0xA0B0C0D0), U8(8, 1)}, Kind1Zxr(12)))});
    // Kind 2 shares the kind-1 body and adds a byte at +33 of it, copied unchanged both ways.
    cases.push_back({"aux result kind 2", ConvertAuxAlarmResult,
                     Img(340, Cat({Be32(0, 340), U8(8, 2), U8(12 + 33, 0x5A)}, Kind1Wire(12))),
                     Img(340, Cat({Le32(0, 340), U8(8, 2), U8(12 + 33, 0x5A)}, Kind1Zxr(12)))});
    // Kind 3 has its own layout: a byte at +12, a word at +16, the 96-bit mask at +20 and the
    // 64-bit mask at +36 on the wire. On the caller's side the masks become bytes +20..+115 and
    // +116..+179, so 0x80 at +31 and at +43 are the last bit of each.
    cases.push_back({"aux result kind 3", ConvertAuxAlarmResult,
                     Img(340, {Be32(0, 340), U8(8, 3), U8(12, 9), Be32(16, 77), U8(20 + 11, 0x80), U8(36 + 7, 0x80)}),
                     Img(340, {Le32(0, 340), U8(8, 3), U8(12, 9), Le32(16, 77), U8(20 + 95, 1), U8(116 + 63, 1)})});
    // Entry 0 of kind 2 has eight bodies (the fifth shown, wire +4 + 4 x 104,
    // caller +4 + 4 x 232); entry 1 of kind 4 carries only its kind; entry 7
    // is of kind 3; the last 64 bytes are not converted.
    const uint32_t e0 = 4, e1 = 4 + 1908, e7 = 4 + 7 * 1908;
    // e1 is 1912 and e7 is 13360. Eight entries of 1908 bytes end at 4 + 15264 = 15268, which
    // leaves the last 64 of 15332 bytes.
    cases.push_back({"aux list 12292", ConvertCfg12292,
                     Img(15332, Cat({Be32(0, 15332), U8(e0, 2), U8(e0 + 4 + 4 * 104 + 33, 0x44), U8(e1, 4),
                                     U8(e7, 3), U8(e7 + 4, 5), Be32(e7 + 8, 0x11223344)},
                                    Kind1Wire(e0 + 4 + 4 * 104))),
                     Img(15332, Cat({Le32(0, 15332), U8(e0, 2), U8(e0 + 4 + 4 * 232 + 33, 0x44), U8(e1, 4),
                                     U8(e7, 3), U8(e7 + 4, 5), Le32(e7 + 8, 0x11223344)},
                                    Kind1Zxr(e0 + 4 + 4 * 232)))});
    // Bytes 0-3 and 24-31 and the run at 56 are copied as they stand. The 16-bit words at 4 and 6
    // and the 32-bit words at 8-20, 32 and 52 change byte order.
    cases.push_back({"long configuration status", ConvertLongCfgStatus,
                     Img(68, {Bytes(0, {1, 2, 3, 4}), Be16(4, 0x0506), Be16(6, 0x0708), Be32(8, 9), Be32(12, 10),
                              Be32(16, 11), Be32(20, 12), Bytes(24, {1, 0, 0, 0, 2, 0, 0, 0}), Be32(32, 13),
                              Be32(52, 0xDEADBEEF), placer::Run(56, 12, 0xF0)}),
                     Img(68, {Bytes(0, {1, 2, 3, 4}), Le16(4, 0x0506), Le16(6, 0x0708), Le32(8, 9), Le32(12, 10),
                              Le32(16, 11), Le32(20, 12), Bytes(24, {1, 0, 0, 0, 2, 0, 0, 0}), Le32(32, 13),
                              Le32(52, 0xDEADBEEF), placer::Run(56, 12, 0xF0)})});
    // The wire form is a count word then 12 mask bytes, 16 in all. The caller form is the count
    // then one byte per bit, 4 + 96 = 100. 0x01 at +4 is bit 0 and 0x80 at +15 is bit 95.
    cases.push_back({"word and 96-bit mask", ConvertMask96, Img(16, {Be32(0, 96), U8(4, 0x01), U8(15, 0x80)}),
                     Img(100, {Le32(0, 96), U8(4, 1), U8(4 + 95, 1)}), true});
    cases.push_back({"two words", ConvertTwoWords, Img(4, {Be16(0, 0x1234), Be16(2, 0xFFFE)}),
                     Img(4, {Le16(0, 0x1234), Le16(2, 0xFFFE)})});
    // The block is copied without any swap in either direction.
    cases.push_back({"64-byte block", CopyCfgBlock64, Img(64, {placer::Run(0, 64, 3)}), Img(64, {placer::Run(0, 64, 3)})});
    for (const Pair& c : cases) {
        // 0xCC differs from every expected zero, so a byte the converter leaves unwritten fails
        // the comparison.
        ExpectBothWays(c, 0xCC);
        // Stops at the first failing case, so its trace is not buried under failures from later
        // cases.
        if (HasFailure())
            return;
    }
}

TEST(SharedConverters, AuxiliaryAlarmRefusals)
{
    // Only the kind byte is set besides the size word, so kind 4 alone causes the refusal.
    std::vector<uint8_t> wire = Img(340, {Be32(0, 340), U8(8, 4)});
    std::vector<uint8_t> zxr(340, 0);
    EXPECT_EQ(ConvertAuxAlarmResult(wire.data(), zxr.data(), 1), -1);
    EXPECT_EQ(LastError(), 17u) << "a kind other than 1-3";
    // The set checks the caller's kind as well: kind 0 in a record whose dwSize is right gives the
    // same refusal and error.
    zxr = Img(340, {Le32(0, 340), U8(8, 0)});
    EXPECT_EQ(ConvertAuxAlarmResult(wire.data(), zxr.data(), 0), -1);
    EXPECT_EQ(LastError(), 17u);

    struct Bad {
        Converter convert;
        uint32_t size;
    };
    for (const Bad& b : {Bad{ConvertAuxAlarmResult, 340}, Bad{ConvertCfg12292, 15332}}) {
        // For 340 the size word reads 339, one short. Kind 1 is valid, so only the size word can
        // produce error 6.
        std::vector<uint8_t> w = Img(b.size, {Be32(0, b.size - 1), U8(8, 1), U8(4, 1)});
        std::vector<uint8_t> z(b.size, 0xAB);
        const std::vector<uint8_t> untouched = z;
        EXPECT_EQ(b.convert(w.data(), z.data(), 1), -1);
        EXPECT_EQ(LastError(), 6u) << "a wrong device size word";
        // A get refused for its size leaves the caller's buffer with its 0xAB bytes.
        EXPECT_EQ(z, untouched);
        // The caller's dwSize is one over, 341 or 15333. A set refused this way reports 17, not
        // the 6 of a wire size mismatch, and must leave the wire buffer alone.
        z = Img(b.size, {Le32(0, b.size + 1), U8(8, 1)});
        std::vector<uint8_t> sent(b.size, 0xAB);
        EXPECT_EQ(b.convert(sent.data(), z.data(), 0), -1);
        EXPECT_EQ(LastError(), 17u) << "a wrong dwSize";
        EXPECT_EQ(sent, std::vector<uint8_t>(b.size, 0xAB));
    }
}

TEST(SharedConverters, CompressionRecordSpreadOverThreeStreamItems)
{
    // Blocks of the 1040 record at +4, +32, +60, +88; stream kinds 0, 1, 2
    // pair with +4, +88 and +60, the block at +32 goes nowhere.
    auto block = [](uint32_t at, uint8_t tag) {
        // Each block writes 19 bytes within a 28-byte step: four bytes, two 32-bit words, a 16-bit
        // word and five bytes. All are little-endian on both sides, so only their placement is
        // under test.
        return std::vector<Field>{U8(at + 0, tag), U8(at + 1, tag + 1), U8(at + 2, tag + 2), U8(at + 3, tag + 3),
                                  Le32(at + 4, 1000u * tag), Le32(at + 8, 7u * tag), Le16(at + 12, uint16_t(tag)),
                                  U8(at + 14, tag), U8(at + 15, tag), U8(at + 16, tag), U8(at + 17, tag),
                                  U8(at + 18, tag)};
    };
    auto item = [](uint32_t kind, uint8_t tag) {
        // Items sit at kind x 116 in the output. Each starts with its size 116 and its kind, and
        // the block's 19 bytes follow at +8, so kind 2 sits at 232 with its block at 240.
        const uint32_t at = kind * 116;
        return std::vector<Field>{Le32(at, 116), Le32(at + 4, kind), U8(at + 8, tag), U8(at + 9, tag + 1),
                                  U8(at + 10, tag + 2), U8(at + 11, tag + 3), Le32(at + 12, 1000u * tag),
                                  Le32(at + 16, 7u * tag), Le16(at + 20, uint16_t(tag)), U8(at + 22, tag),
                                  U8(at + 23, tag), U8(at + 24, tag), U8(at + 25, tag), U8(at + 26, tag)};
    };
    // The record a set must rebuild: the block at +32 stays zero.
    const std::vector<uint8_t> old = Img(116, Cat({Le32(0, 116)}, block(4, 0x10), block(88, 0x20), block(60, 0x30)));
    const std::vector<uint8_t> items = Img(348, Cat(item(0, 0x10), item(1, 0x20), item(2, 0x30)));
    // The input adds a block at +32 tagged 0x77, which no item carries. out starts as 0xEE, so all
    // three items must be written in full.
    std::vector<uint8_t> o = Img(116, Cat({Le32(0, 116)}, block(4, 0x10), block(88, 0x20), block(60, 0x30),
                                          block(32, 0x77)));
    std::vector<uint8_t> out(348, 0xEE);
    ASSERT_EQ(ConvertOldCfg1040To3216(o.data(), out.data(), 1), 0);
    EXPECT_EQ(out, items);

    // Items given as kinds 2, 0, 1 fill the blocks at +60, +4 and +88.
    std::vector<uint8_t> shuffled(348);
    // Position 0 takes the kind-2 item, 116 the kind-0 item and 232 the kind-1 item.
    std::memcpy(shuffled.data(), items.data() + 232, 116);
    std::memcpy(shuffled.data() + 116, items.data(), 116);
    std::memcpy(shuffled.data() + 232, items.data() + 116, 116);
    std::vector<uint8_t> rebuilt(116, 0xEE);
    // rebuilt starts as 0xEE and must come out equal to old. Every byte no item fills, the block
    // at +32 included, must therefore be written as zero.
    ASSERT_EQ(ConvertOldCfg1040To3216(rebuilt.data(), shuffled.data(), 0), 0);
    EXPECT_EQ(rebuilt, old);
    // An item of another kind is skipped.
    shuffled[116 + 4] = 9;
    // The item at 116 now claims kind 9. The test expects its block at +4 to read 0 rather than
    // the 0x10 left by the last call, while the kind-2 item still fills +60.
    ASSERT_EQ(ConvertOldCfg1040To3216(rebuilt.data(), shuffled.data(), 0), 0);
    EXPECT_EQ(rebuilt[4], 0);
    EXPECT_EQ(rebuilt[60], 0x30);

    // The record's size word drops from 116 to 115, and the get is refused with error 6.
    o[0] = 115;
    EXPECT_EQ(ConvertOldCfg1040To3216(o.data(), out.data(), 1), -1);
    EXPECT_EQ(LastError(), 6u);
    // A first item whose size word reads 117 fails the set with the same error.
    shuffled[0] = 117;
    EXPECT_EQ(ConvertOldCfg1040To3216(rebuilt.data(), shuffled.data(), 0), -1);
    EXPECT_EQ(LastError(), 6u);
}

TEST(SharedConverters, OldAlarmRecordIntoTheNewerOne)
{
    // The older 692-byte record: runs at +4, +100, +132 and +148, and a byte 3 at +212.
    const std::vector<uint8_t> older =
        Img(692, {placer::Run(4, 16, 0x01), placer::Run(100, 32, 0x20), placer::Run(132, 16, 0x50), placer::Run(148, 64, 0x80), U8(212, 3)});
    // In the 1900-byte record the +100, +132 and +148 runs sit back to back at +380, +412 and
    // +428. The +4 run lands at +492, the +212 byte moves to +0, and +1 holds 2.
    const std::vector<uint8_t> newer = Img(1900, {U8(0, 3), U8(1, 2), placer::Run(380, 32, 0x20), placer::Run(412, 16, 0x50),
                                                  placer::Run(428, 64, 0x80), placer::Run(492, 16, 0x01)});
    std::vector<uint8_t> o = older, n(1900, 0);
    ASSERT_EQ(ConvertOldCfg222To1010(o.data(), n.data(), 1), 0);
    EXPECT_EQ(n, newer);
    std::vector<uint8_t> back(692, 0);
    // The set rebuilds the older record from n alone, with back starting all zero.
    ASSERT_EQ(ConvertOldCfg222To1010(back.data(), n.data(), 0), 0);
    EXPECT_EQ(back, older);
}

namespace {

// A device that answers only command 0x20100, returning record. It keeps each request body by
// command, and a command listed in fail sets that error and returns -1.
class OldNetDevice : public CfgDevice {
public:
    int CheckUser(int) override { return 0; }
    uint32_t DeviceVersion(int) override { return 0; }
    uint8_t Flag0(int) override { return 0; }
    uint8_t Flag1(int) override { return 0; }
    uint8_t Flag2(int) override { return 0; }
    int16_t DeviceType(int) override { return 0; }
    int Send(int, uint32_t command, const void* body, uint32_t length, void* recv, uint32_t recvSize,
             uint32_t* received) override
    {
        const auto* b = static_cast<const uint8_t*>(body);
        sent[command] = std::vector<uint8_t>(b, b + length);
        if (fail.count(command) != 0) {
            GetGlobalCtrl()->SetLastError(fail[command]);
            return -1;
        }
        *received = 0;
        if (command == 0x20100) {
            *received = uint32_t(record.size());
            // Copies at most recvSize bytes but reports the record's full length. A resized record
            // therefore shows up as a length the converter can check.
            std::memcpy(recv, record.data(), std::min<size_t>(recvSize, record.size()));
        }
        return 0;
    }
    // A 264-byte record: size word 264, the address bytes at +60 in network order and eight bytes
    // at +200.
    std::vector<uint8_t> record = Img(264, {Be32(0, 264), Bytes(60, {192, 168, 1, 64}), placer::Run(200, 8, 1)});
    std::map<uint32_t, uint32_t> fail;
    std::map<uint32_t, std::vector<uint8_t>> sent;
};

} // namespace

TEST(SharedConverters, OldNetworkAddressFollowsTheCallersRecord)
{
    OldNetDevice device;
    CFG_PARAM p{};
    p.pDevice = &device;
    // scratch takes the device's answer; its 264 bytes match the record's length.
    std::vector<uint8_t> scratch(264);

    std::vector<uint8_t> rec(1900, 0);
    // The get writes the address as text at +116 of the caller's record, with 1 and 0 at +0 and +1
    // and 7070 at +180.
    ASSERT_EQ(SyncOldNetCfgAddress(&p, scratch.data(), rec.data(), 1), 0);
    EXPECT_EQ(rec, Img(1900, {U8(0, 1), U8(1, 0), Text(116, "192.168.1.64"), Le16(180, 7070)}));

    // The set writes the text back at +60 in network order, the rest of the
    // device's record unchanged.
    std::memcpy(rec.data() + 116, "10.0.0.1\0\0\0\0\0\0\0", 16);
    // The set reads the record again, replaces +60 with the parsed text and sends the whole record
    // as command 0x20101.
    ASSERT_EQ(SyncOldNetCfgAddress(&p, scratch.data(), rec.data(), 0), 0);
    std::vector<uint8_t> expected = device.record;
    std::memcpy(expected.data() + 60, "\x0a\x00\x00\x01", 4);
    EXPECT_EQ(device.sent[0x20101], expected);
    // 256 lies outside an octet's range, yet the call still returns 0.
    std::memcpy(rec.data() + 116, "10.0.0.256\0\0\0\0\0\0", 16);
    ASSERT_EQ(SyncOldNetCfgAddress(&p, scratch.data(), rec.data(), 0), 0);
    EXPECT_EQ(std::vector<uint8_t>(device.sent[0x20101].begin() + 60, device.sent[0x20101].begin() + 64), std::vector<uint8_t>(4, 0)) << "an address out of range goes as 0";

    // A device address of 0 leaves the caller's record untouched.
    std::memset(device.record.data() + 60, 0, 4);
    std::vector<uint8_t> untouched(1900, 0x5A);
    rec = untouched;
    // With the device address zeroed, the get returns 0 and writes no byte, +0, +1 and +180
    // included.
    ASSERT_EQ(SyncOldNetCfgAddress(&p, scratch.data(), rec.data(), 1), 0);
    EXPECT_EQ(rec, untouched);

    // Failed exchanges are reported, and a set whose read failed sends nothing.
    device.sent.clear();
    // The read fails with 23, and that error is what the call leaves.
    device.fail[0x20100] = 23;
    EXPECT_EQ(SyncOldNetCfgAddress(&p, scratch.data(), rec.data(), 1), -1);
    EXPECT_EQ(LastError(), 23u);
    // The set needs the read first, so no 0x20101 request is made.
    EXPECT_EQ(SyncOldNetCfgAddress(&p, scratch.data(), rec.data(), 0), -1);
    EXPECT_EQ(device.sent.count(0x20101), 0u);
    // Now only the write fails. The read succeeds, and the write's 47 is reported.
    device.fail = {{0x20101, 47}};
    EXPECT_EQ(SyncOldNetCfgAddress(&p, scratch.data(), rec.data(), 0), -1);
    EXPECT_EQ(LastError(), 47u);
    device.fail.clear();
    // The answer is one byte short of 264, and the get is refused with error 6.
    device.record.resize(263);
    EXPECT_EQ(SyncOldNetCfgAddress(&p, scratch.data(), rec.data(), 1), -1);
    EXPECT_EQ(LastError(), 6u) << "a short answer";
}

TEST(SharedConverters, RecordFileEntryBothWays)
{
    // 2021-06-01 12:34:56 UTC = 1622550896.
    std::vector<uint8_t> wire = Image(112, {Text(0, "ch01_20210601.mp4"), Be32(64, 1622550896), Be32(68, 0x0A0B0C0D),
                                            Bytes(72, {1, 2, 3, 4}), Bytes(108, {9, 9, 9, 9})});
    // The caller's record is 20 bytes longer. The device's single time word at +64 becomes six
    // words at +64..+87 (year, month, day, hour, minute, second), so the fields at +68, +72 and
    // +108 shift to +88, +92 and +128.
    std::vector<uint8_t> zxr(132, 0);
    ASSERT_EQ(ConvertRecordFile(wire.data(), zxr.data(), 1), 0);
    EXPECT_EQ(zxr, Image(132, {Text(0, "ch01_20210601.mp4"), Le32(64, 2021), Le32(68, 6), Le32(72, 1), Le32(76, 12),
                               Le32(80, 34), Le32(84, 56), Le32(88, 0x0A0B0C0D), Bytes(92, {1, 2, 3, 4}),
                               Bytes(128, {9, 9, 9, 9})}));
    std::vector<uint8_t> back(112, 0xEE);
    ASSERT_EQ(ConvertRecordFile(back.data(), zxr.data(), 0), 0);
    // The set builds the time word back from the six fields and reproduces the wire image.
    EXPECT_EQ(back, wire);

    // A device time of 0 leaves the caller's time, and an empty time goes
    // back as 0.
    std::vector<uint8_t> noTime = wire;
    std::memset(&noTime[64], 0, 4);
    // Only the year is set in the caller's buffer. It survives the get because the device's time
    // word is 0.
    std::vector<uint8_t> kept = Image(132, {Le32(64, 1999)});
    ASSERT_EQ(ConvertRecordFile(noTime.data(), kept.data(), 1), 0);
    EXPECT_EQ(kept[64] | kept[65] << 8, 1999);
    std::vector<uint8_t> empty(132, 0);
    // back from the earlier set is reused. The all-zero caller time must give a zero time word.
    ASSERT_EQ(ConvertRecordFile(back.data(), empty.data(), 0), 0);
    EXPECT_EQ(back[64] | back[65] | back[66] | back[67], 0);
    // A time no device stamp can hold is refused on the way to the device.
    std::vector<uint8_t> bad = Image(132, {Le32(64, 1969), Le32(68, 1), Le32(72, 1)});
    // The error is cleared first, so the 17 below can only come from this call.
    GetGlobalCtrl()->SetLastError(0);
    EXPECT_EQ(ConvertRecordFile(back.data(), bad.data(), 0), -1);
    EXPECT_EQ(LastError(), 17u);
}
