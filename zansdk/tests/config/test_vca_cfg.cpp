// The video-analytics unit against records written by hand: rules and their
// event parameters by type, regions that carry all ten points, size filters
// that refuse a rectangle, header policies by record, calibration blocks by
// type, address orders, and the fallbacks of the newest rule commands.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "CfgParam.h"
#include "ConvertVcaCfg.h"
#include "bytes_placer.h"
#include "globalctrl/GlobalCtrl.h"
#include "config_test.h"

using namespace zcfg;
using namespace placer;

namespace {

// Copies the float's four bytes in host memory order into a Field at off, so the zxr images hold
// floats exactly as they lie in memory, not in a fixed byte order as Be32 and Le32 do.
Field F32(uint32_t off, float v)
{
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    return {off, {b[0], b[1], b[2], b[3]}};
}

// One record code with its wire image and the zxr image that a get must produce from it; a set of
// that zxr image must give back the wire image.
struct Pair {
    const char* name;
    uint32_t code;
    std::vector<uint8_t> wire, zxr;
    std::vector<uint8_t> sent;   // what a set of `zxr` writes, when not `wire`
};

// Rule 0 of a rule set of code 8193 sits at 12; its event type at 52, its
// parameters at 56.
std::vector<uint8_t> RuleSetWire(std::initializer_list<Field> rule)
{
    // Base wire image of the rule set: the length word, header bytes, name, the 56 bytes of 1 from
    // 136 and the bytes at 192, 196 and 212 are present in every case, so each round trip also
    // checks them beside the rule's own fields.
    std::vector<uint8_t> w = Image(1740, {Be32(0, 1740), Bytes(4, {1, 2, 3}), Be16(8, 4), Be16(10, 5), U8(12, 6),
                                          Text(20, "rule"), Bytes(116, {7, 8}), placer::Run(136, 56, 1),
                                          Be32(192, 5), U8(196, 0x81), U8(212, 0x02)});
    // Each field is copied over the base image in order, so a later field wins; memcpy checks no
    // bounds, so every offset plus size must stay inside the 1740 bytes.
    for (const Field& f : rule)
        std::memcpy(w.data() + f.offset, f.bytes.data(), f.bytes.size());
    return w;
}

std::vector<uint8_t> RuleSetZxr(std::initializer_list<Field> rule)
{
    // The zxr counterpart is 3148 bytes with a little-endian header: bytes 7,8 move from 116 to
    // 148, the run of 56 from 136 to 184 and the 5 from 192 to 240, while the bytes 0x81 at 196
    // and 0x02 at 212 reappear as the 1 bytes at 244, 251 and 341.
    std::vector<uint8_t> z = Image(3148, {Le32(0, 3148), Bytes(4, {1, 2, 3}), Le16(8, 4), Le16(10, 5), U8(12, 6),
                                          Text(20, "rule"), Bytes(148, {7, 8}), placer::Run(184, 56, 1),
                                          Le32(240, 5), U8(244, 1), U8(251, 1), U8(341, 1)});
    for (const Field& f : rule)
        std::memcpy(z.data() + f.offset, f.bytes.data(), f.bytes.size());
    return z;
}

} // namespace

TEST(VcaRecords, BothWays)
{
    // Wire u16 thousandths become zxr floats, for example the Be16 500 at 60 becomes 0.5 at 60 and
    // the Be16 1 at 96 becomes 0.001 at 132, so a round trip also checks the float goes back to
    // the same integer.
    const std::vector<Pair> cases = {
        {"a rule of event type 0x8000: its region, all ten points, and byte 46", 8193,
         RuleSetWire({Be32(52, 0x8000), Be32(56, 3), Be16(60, 500), Be16(62, 250), Be16(96, 1), Be16(98, 2),
                      U8(102, 7)}),
         RuleSetZxr({Le32(52, 0x8000), Le32(56, 3), F32(60, 500 * 0.001f), F32(64, 250 * 0.001f),
                     F32(132, 1 * 0.001f), F32(136, 2 * 0.001f), U8(142, 7)}),
         {}},
        {"a rule of event type 128: thousandths as a float", 8193,
         RuleSetWire({Be32(52, 128), Be16(100, 1), Bytes(102, {3, 4})}),
         RuleSetZxr({Le32(52, 128), F32(140, 1 * 0.001f), Bytes(144, {3, 4})}), {}},
        {"a region set of code 8202 whose count is 3", 8202,
         Image(68, {Be32(0, 68), U8(4, 9), Be32(8, 3), Be16(12, 1000), Be16(48, 7), Be16(50, 8)}),
         Image(108, {Le32(0, 108), U8(4, 9), Le32(8, 3), F32(12, 1000 * 0.001f), F32(84, 7 * 0.001f),
                     F32(88, 8 * 0.001f)}),
         {}},
        {"8225: the length 2508 and a name cut at its end", 8225,
         Image(2508, {Be32(0, 2508), U8(4, 1), Text(16, "name"), Be32(48, 2)}),
         Image(3596, {Le32(0, 3596), U8(4, 1), Text(16, "name"), Le32(48, 2)}), {}},
        {"8227: a name of 32 bytes without its zero", 8227, Image(812, {Be32(0, 812), placer::Run(16, 32, 'A')}),
         Image(1196, {Le32(0, 1196), placer::Run(16, 32, 'A')}), {}},
        {"8208 type 4: thousandths of a u32", 8208,
         Image(260, {Be32(0, 260), U8(4, 9), U8(5, 4), Be32(8, 2), Be16(12, 100), Be32(28, 1500), Be32(32, 1)}),
         Image(260, {Le32(0, 260), U8(4, 9), U8(5, 4), Le32(8, 2), F32(12, 100 * 0.001f), F32(44, 1500 * 0.001f),
                     F32(48, 1 * 0.001f)}),
         {}},
        {"8208 type 2: the camera parameters' three bits", 8208,
         Image(260, {Be32(0, 260), U8(5, 2), U8(8 + 132, 0x05), Be32(8 + 132 + 8, 2000)}),
         Image(260, {Le32(0, 260), U8(5, 2), Bytes(8 + 196, {1, 0, 1}), F32(8 + 196 + 8, 2000 * 0.001f)}), {}},
        {"20579: a network-order address", 20579, Image(132, {Be32(0, 132), Bytes(4, {10, 1, 2, 3})}),
         Image(372, {Le32(0, 372), Text(4, "10.1.2.3"), Text(188, "0.0.0.0")}), {}},
        {"8233: a reversed-octet address", 8233, Image(140, {Be32(0, 140), Bytes(4, {3, 2, 1, 10})}),
         Image(260, {Le32(0, 260), Text(4, "10.1.2.3"), Text(20, "::")}), {}},
    };
    for (const Pair& c : cases) {
        SCOPED_TRACE(c.name);
        // zxr starts as 0xCC so any byte the get does not write fails the compare against the
        // expected image, whose unset bytes are zero.
        std::vector<uint8_t> wire = c.wire, zxr(c.zxr.size(), 0xCC);
        ASSERT_EQ(ConvertVcaParamByCode(c.code, wire.data(), zxr.data(), 1, 0), 0) << LastError();
        EXPECT_EQ(zxr, c.zxr);
        // back is filled with 0xCC too, so the set must write every byte of the wire record, zeros
        // included.
        std::vector<uint8_t> back(c.wire.size(), 0xCC);
        // zxr is reset to the expected image so the set starts from exact input even if the get's
        // comparison failed.
        zxr = c.zxr;
        ASSERT_EQ(ConvertVcaParamByCode(c.code, back.data(), zxr.data(), 0, 0), 0) << LastError();
        // Every case here leaves sent empty, so each one must round-trip to its own wire image.
        EXPECT_EQ(back, c.sent.empty() ? c.wire : c.sent);
    }
}

TEST(VcaRecords, OneWayFieldsAndRefusals)
{
    // Two bits of event type carry no parameters at all.
    std::vector<uint8_t> wire = RuleSetWire({Be32(52, 3), Be32(56, 3), Be16(60, 500)});
    // The expected image carries only the type at 52, so the wire's 3 at 56 and 500 at 60 must be
    // dropped and every 0xCC byte overwritten with zero.
    std::vector<uint8_t> zxr(3148, 0xCC);
    ASSERT_EQ(ConvertVcaParamByCode(8193, wire.data(), zxr.data(), 1, 0), 0);
    EXPECT_EQ(zxr, RuleSetZxr({Le32(52, 3)}));
    // The parameters' byte at 44 is not part of type 0x8000.
    wire = RuleSetWire({Be32(52, 0x8000), U8(100, 0x99)});
    ASSERT_EQ(ConvertVcaParamByCode(8193, wire.data(), zxr.data(), 1, 0), 0);
    // Wire byte 100 (parameters plus 44) corresponds to zxr byte 56 + 84; it must read 0, not
    // 0x99.
    EXPECT_EQ(zxr[56 + 84], 0);
    // A float of 0.5 goes out as 500.
    zxr = RuleSetZxr({Le32(52, 128), F32(140, 0.5f)});
    std::vector<uint8_t> out(1740, 0);
    ASSERT_EQ(ConvertVcaParamByCode(8193, out.data(), zxr.data(), 0, 0), 0);
    // 0.5 times 1000 is 500, that is 0x01F4, written big-endian at wire 100 and 101, the reverse
    // of the get that put thousandths at zxr 140.
    EXPECT_EQ(out[100], 0x01);
    EXPECT_EQ(out[101], 0xF4);

    // 20581: one byte spread into eight flags.
    std::vector<uint8_t> big = Image(11884, {Be32(0, 11884), U8(11848, 0x81)});
    std::vector<uint8_t> flags(58212, 0xCC);
    ASSERT_EQ(ConvertVcaParamByCode(20581, big.data(), flags.data(), 1, 0), 0);
    // 0x81 has bits 0 and 7 set, so the first and last of the eight flags at 58168 are 1; bit 0
    // goes to the first flag.
    EXPECT_EQ(std::vector<uint8_t>(flags.begin() + 58168, flags.begin() + 58176),
              (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 1}));
    // The get-only records cannot be sent.
    EXPECT_EQ(ConvertVcaParamByCode(20581, big.data(), flags.data(), 0, 0), -1);
    EXPECT_EQ(LastError(), 17u);

    // 8208 of an unknown type: the header and bytes 4 and 5 only.
    std::vector<uint8_t> calib = Image(260, {Be32(0, 260), Bytes(4, {9, 5}), placer::Run(8, 200, 1)});
    std::vector<uint8_t> calibZxr(260, 0xCC);
    ASSERT_EQ(ConvertVcaParamByCode(8208, calib.data(), calibZxr.data(), 1, 0), 0);
    // The expected image holds only the length and bytes 4 and 5, so every other 0xCC byte must
    // come out zero.
    EXPECT_EQ(calibZxr, Image(260, {Le32(0, 260), Bytes(4, {9, 5})}));

    // One call: its direction, input images, and the expected return value and last error.
    struct Case {
        const char* name;
        uint32_t code;
        uint32_t direction;
        std::vector<uint8_t> wire, zxr;
        int result;
        uint32_t error;
    };
    // A get of 8224 checks the wire length word (379 against a 380-byte record gives error 6),
    // while its set ignores the zxr dwSize; the set of 8229 does check it, one short of 1108
    // giving 17; each of the three 70.0 rectangle values is refused with 17.
    const Case cases[] = {
        {"8224 get of a wrong length", 8224, 1, Image(380, {Be32(0, 379)}), std::vector<uint8_t>(700, 0), -1, 6},
        {"8224 set of a wrong dwSize is still sent", 8224, 0, std::vector<uint8_t>(380, 0),
         Image(700, {Le32(0, 1)}), 0, 0},
        {"8229 set of a wrong dwSize", 8229, 0, std::vector<uint8_t>(660, 0), Image(1108, {Le32(0, 1107)}), -1, 17},
        {"8216 with a width of 70", 8216, 0, std::vector<uint8_t>(20, 0), Image(36, {F32(12, 70.0f)}), -1, 17},
        // The same rectangle inside a rule fails the record instead of
        // going out as zeros.
        {"a rule's size filter 70 wide", 8193, 0, std::vector<uint8_t>(1740, 0),
         RuleSetZxr({F32(148 + 4 + 8, 70.0f)}), -1, 17},
        {"8208 type 1 with a rectangle 70 high", 8208, 0, std::vector<uint8_t>(260, 0),
         Image(260, {Le32(0, 260), U8(5, 1), F32(8 + 12 + 12, 70.0f)}), -1, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> w = c.wire, z = c.zxr;
        // The last error is cleared before each call, so a case expecting 0 shows the call set no
        // error, rather than passing on a leftover 17 from the case before.
        GetGlobalCtrl()->SetLastError(0);
        EXPECT_EQ(ConvertVcaParamByCode(c.code, w.data(), z.data(), c.direction, 0), c.result);
        EXPECT_EQ(LastError(), c.error);
    }
}

namespace {

// Stands in for a device: the version is fixed at 0x040130CF, only flag byte 1 can be set, and
// every command sent is recorded and answered from answers.
class AnalyticsDevice : public CfgDevice {
public:
    int CheckUser(int) override { return 0; }
    uint32_t DeviceVersion(int) override { return 0x040130CF; }
    uint8_t Flag0(int) override { return 0; }
    uint8_t Flag1(int) override { return flag1; }
    uint8_t Flag2(int) override { return 0; }
    int16_t DeviceType(int) override { return 0; }
    // Logs the command, keeps its body (a later send of the same command replaces it) and reports
    // the answer's size; with no answer it succeeds with 0 received and leaves recv alone, and
    // with an answer longer than recvSize it sets error 43 and returns -1 without copying.
    int Send(int, uint32_t command, const void* body, uint32_t length, void* recv, uint32_t recvSize,
             uint32_t* received) override
    {
        const auto* b = static_cast<const uint8_t*>(body);
        commands.push_back(command);
        bodies[command] = std::vector<uint8_t>(b, b + length);
        auto it = answers.find(command);
        if (received != nullptr)
            *received = it == answers.end() ? 0 : uint32_t(it->second.size());
        if (it == answers.end())
            return 0;
        if (it->second.size() > recvSize) {
            GetGlobalCtrl()->SetLastError(43);
            return -1;
        }
        std::memcpy(recv, it->second.data(), it->second.size());
        return 0;
    }

    uint8_t flag1 = 0;
    std::map<uint32_t, std::vector<uint8_t>> answers;
    // Every command in send order, repeats included; bodies holds only the last body per command.
    std::vector<uint32_t> commands;
    std::map<uint32_t, std::vector<uint8_t>> bodies;
};

} // namespace

TEST(VcaCommands, NewestRulesDirectOrThroughTheOlderCommands)
{
    // With bit 3 of flag byte 1 the device is asked for the newest record.
    {
        AnalyticsDevice device;
        // 0x08 is bit 3 of flag byte 1.
        device.flag1 = 0x08;
        device.answers[0x115032] = Image(3596, {Be32(0, 3596)});
        std::vector<uint8_t> out(5004, 0xEE);
        uint32_t returned = 0;
        ASSERT_EQ(CfgGetDVRConfig(device, 0, 5011, 7, out.data(), 5004, &returned), 1) << LastError();
        EXPECT_EQ(device.commands, (std::vector<uint32_t>{0x115032}));
        // The body is only the channel, 7, as a big-endian u32.
        EXPECT_EQ(device.bodies[0x115032], (std::vector<uint8_t>{0, 0, 0, 7}));
        // returned is the 5004-byte record size, not the 3596 bytes the device answered.
        EXPECT_EQ(returned, 5004u);
    }
    // Without it, through SDK 153: each schedule group holds one segment.
    {
        AnalyticsDevice device;
        device.answers[0x100033] = RuleSetWire({Be32(52, 0x8000), Be32(56, 3)});
        std::vector<uint8_t> out(5004, 0xEE);
        uint32_t returned = 0;
        ASSERT_EQ(CfgGetDVRConfig(device, 0, 5011, 7, out.data(), 5004, &returned), 1) << LastError();
        EXPECT_EQ(device.commands, (std::vector<uint32_t>{0x100033}));
        EXPECT_EQ(returned, 5004u);
        std::vector<uint8_t> expected =
            Image(5004, {Le32(0, 5004), Bytes(4, {1, 2, 3}), Le16(8, 4), Le16(10, 5), U8(12, 6), Text(20, "rule"),
                         Le32(52, 0x8000), Le32(56, 3), Bytes(148, {7, 8}), Le32(408, 5), U8(412, 1), U8(419, 1),
                         U8(509, 1)});
        // Each of the seven 8-byte groups at wire 136 becomes the first segment of a 32-byte group
        // from 184; group 1, for example, goes to 216.
        for (uint32_t g = 0; g < 7; ++g)
            std::memcpy(expected.data() + 184 + 32 * g, RuleSetWire({}).data() + 136 + 8 * g, 8);
        EXPECT_EQ(out, expected);
        // Back again: the older record's groups are the first segments.
        device.commands.clear();
        ASSERT_EQ(CfgSetDVRConfig(device, 0, 5012, 7, out.data(), 5004), 1) << LastError();
        EXPECT_EQ(device.commands, (std::vector<uint32_t>{0x100032}));
        // The set body is the big-endian channel followed by the exact older wire record, so only
        // the first segment of each group travels back.
        std::vector<uint8_t> sent = {0, 0, 0, 7};
        const std::vector<uint8_t> rules = RuleSetWire({Be32(52, 0x8000), Be32(56, 3)});
        sent.insert(sent.end(), rules.begin(), rules.end());
        EXPECT_EQ(device.bodies[0x100032], sent);
    }
    // 5018 through SDK 420 keeps its region.
    {
        AnalyticsDevice device;
        std::vector<uint8_t> record =
            Image(596, {Le32(0, 596), Text(8, "zone"), Le32(40, 3), F32(44, 0.5f), U8(556, 9)});
        ASSERT_EQ(CfgSetDVRConfig(device, 0, 5018, 2, record.data(), 596), 1) << LastError();
        EXPECT_EQ(device.commands, (std::vector<uint32_t>{0x1000F0}));
        const std::vector<uint8_t>& body = device.bodies[0x1000F0];
        // A 4-byte prefix comes before the 244-byte record, so record offsets shift by 4.
        ASSERT_EQ(body.size(), 4u + 244);
        // The u32 3 at 40 goes out big-endian, and the float 0.5 at 44 goes out as the u16 500,
        // which is 0x01F4.
        EXPECT_EQ(std::vector<uint8_t>(body.begin() + 4 + 40, body.begin() + 4 + 46),
                  (std::vector<uint8_t>{0, 0, 0, 3, 0x01, 0xF4}));
        EXPECT_EQ(body[4 + 204], 9);
    }
}

TEST(VcaCommands, TheRecordWithoutAConverter)
{
    AnalyticsDevice device;
    device.answers[0x100063] = Image(1372, {Be32(0, 1372)});
    std::vector<uint8_t> out(2184, 0xEE);
    uint32_t returned = 0;
    GetGlobalCtrl()->SetLastError(0);
    // The device answers 0x100063, but the get still fails with error 23 and out stays all 0xEE.
    EXPECT_EQ(CfgGetDVRConfig(device, 0, 179, 0, out.data(), 2184, &returned), 0);
    EXPECT_EQ(LastError(), 23u);
    EXPECT_EQ(device.commands, (std::vector<uint32_t>{0x100063}));
    EXPECT_EQ(out, std::vector<uint8_t>(2184, 0xEE));
    device.commands.clear();
    EXPECT_EQ(CfgSetDVRConfig(device, 0, 178, 0, out.data(), 2184), 0);
    EXPECT_EQ(LastError(), 23u);
    // The set fails with 23 before anything is sent.
    EXPECT_TRUE(device.commands.empty());
}
