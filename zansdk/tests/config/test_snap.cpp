// The snapshot and traffic-camera unit against records written by hand: its
// converters both ways over whole buffers, the channel word and device
// commands its lookup picks by version, and the older devices' path of the
// combined record through the camera and traffic records.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "CfgParam.h"
#include "ConvertSnapParam.h"
#include "ZANSDK.h"
#include "bytes_placer.h"
#include "globalctrl/GlobalCtrl.h"
#include "config_test.h"

using namespace zcfg;
using namespace placer;

namespace {

// Lays out a float's bytes in host order, the form in which the caller's records hold them.
Field F32(uint32_t off, float v)
{
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    return {off, {b[0], b[1], b[2], b[3]}};
}

// One snapshot record: the code the lookup converts by, the wire image and the caller's image.
struct Pair {
    const char* name;
    uint32_t code;
    std::vector<uint8_t> wire, zxr;
};

} // namespace

TEST(SnapUnit, RecordsBothWays)
{
    // For 4118 the address bytes are read as a host-order word and printed from the high byte as
    // 192.168.1.64. The text takes 16 bytes at +8 where the wire word took 4, so later fields move
    // 12 bytes along: +12 to +24, +64 to +76 and +72 to +84.
    const std::vector<Pair> cases = {
        {"4118: the address word read as a host-order number", 4118,
         Image(96, {Be32(0, 96), Be32(4, 7), Bytes(8, {0x40, 0x01, 0xA8, 0xC0}), Be32(12, 9), placer::Run(16, 48, 1),
                    Be32(64, 0x01020304), Be16(68, 0x1112), Be16(70, 0x2122), U8(72, 0x33)}),
         Image(108, {Le32(0, 108), Le32(4, 7), Text(8, "192.168.1.64"), Le32(24, 9), placer::Run(28, 48, 1),
                     Le32(76, 0x01020304), Le16(80, 0x1112), Le16(82, 0x2122), U8(84, 0x33)})},
        {"12305", 12305,
         Image(20, {Be32(0, 20), Bytes(4, {1, 2}), Be16(6, 3), Be32(8, 4), Be32(12, 5), Bytes(16, {6, 7})}),
         Image(20, {Le32(0, 20), Bytes(4, {1, 2}), Le16(6, 3), Le32(8, 4), Le32(12, 5), Bytes(16, {6, 7})})},
        {"12307: eight words between copied bytes", 12307,
         Image(64, {Be32(0, 64), placer::Run(4, 6, 1), Be16(12, 0x0102), Be16(26, 0x0809), placer::Run(28, 4, 9)}),
         Image(64, {Le32(0, 64), placer::Run(4, 6, 1), Le16(12, 0x0102), Le16(26, 0x0809), placer::Run(28, 4, 9)})},
        {"12311: the traffic record", 12311,
         Image(204, {Be32(0, 204), Bytes(4, {1, 2}), U8(7, 3), Be32(8, 4), Be16(12, 5), Be16(58, 6), placer::Run(60, 6, 7),
                     Be16(66, 8), Be32(68, 9), Be32(100, 10), Be16(104, 11), Be16(106, 12), Be32(108, 13),
                     Be32(128, 14), placer::Run(132, 10, 20)}),
         Image(204, {Le32(0, 204), Bytes(4, {1, 2}), U8(7, 3), Le32(8, 4), Le16(12, 5), Le16(58, 6), placer::Run(60, 6, 7),
                     Le16(66, 8), Le32(68, 9), Le32(100, 10), Le16(104, 11), Le16(106, 12), Le32(108, 13),
                     Le32(128, 14), placer::Run(132, 10, 20)})},
        {"12313: five rectangles in thousandths", 12313,
         Image(132, {Be32(0, 132), placer::Run(4, 6, 1), Be16(10, 2), U8(12, 3), Be16(14, 4), Be16(16, 500), Be16(18, 250),
                     Be16(20, 1000), Be16(22, 65534), Be16(48, 1), Be32(56, 0x0A0B0C0D), placer::Run(60, 4, 9)}),
         Image(172, {Le32(0, 172), placer::Run(4, 6, 1), Le16(10, 2), U8(12, 3), Le16(14, 4), F32(16, 0.5f), F32(20, 0.25f),
                     F32(24, 1.0f), F32(28, 65534 * 0.001f), F32(80, 0.001f), Le32(96, 0x0A0B0C0D),
                     placer::Run(100, 4, 9)})},
        {"12321: address pairs, their second bytes and the groups", 12321,
         Image(584, {Be32(0, 584), Be16(4, 1), Be16(6, 2), Bytes(8, {0x40, 0x01, 0xA8, 0xC0}),
                     Bytes(12, {0x20, 0x01, 0x0D, 0xB8}), U8(27, 1), Bytes(8 + 5 * 24, {4, 3, 2, 1}),
                     Bytes(152 + 9 * 24, {0x0A, 0, 0, 0x0A}), Be32(392, 3), placer::Run(396, 4, 4), Be32(400, 5),
                     Be32(404, 6), placer::Run(408, 48, 10), Bytes(456, {7, 8}), placer::Run(458, 10, 100)}),
         [] {
             // For 12321 the wire pairs are 24 bytes each, an IPv4 word then 16 IPv6 bytes: six
             // from +8 and ten from +152. The caller's pairs are 144 bytes with texts at +0 and
             // +16: six from +8 and ten from +872. The wire's +392 onward therefore lands at
             // +2312.
             std::vector<uint8_t> z = Image(2504, {Le32(0, 2504), Le16(4, 1), Le16(6, 2), Le32(2312, 3),
                                                   placer::Run(2316, 4, 4), Le32(2320, 5), Le32(2324, 6), placer::Run(2328, 48, 10),
                                                   Bytes(2376, {7, 8}), placer::Run(2378, 10, 100)});
             // Every pair's text: an empty IPv4 word reads 0.0.0.0 and empty
             // IPv6 bytes read "::".
             for (uint32_t k = 0; k < 16; ++k) {
                 // k = 15, the last pair, is the second group's entry 9, at 872 + 9 x 144 = 2168.
                 const uint32_t at = k < 6 ? 8 + 144 * k : 872 + 144 * (k - 6);
                 std::memcpy(z.data() + at, "0.0.0.0", 8);
                 std::memcpy(z.data() + at + 16, "::", 3);
             }
             // Pair 0 holds the host-order address and IPv6 bytes ending in 1. These texts, with
             // their NUL, overwrite the empty forms written above.
             std::memcpy(z.data() + 8, "192.168.1.64", 13);
             std::memcpy(z.data() + 8 + 16, "2001:db8::1", 12);
             std::memcpy(z.data() + 8 + 5 * 144, "1.2.3.4", 8);
             std::memcpy(z.data() + 872 + 9 * 144, "10.0.0.10", 10);
             return z;
         }()},
        {"12323: exactly the listed fields", 12323,
         Image(320, {Be32(0, 320), placer::Run(4, 10, 1), Be32(16, 2), placer::Run(20, 3, 3), U8(28, 4), Be32(32, 5), Be32(36, 6),
                     placer::Run(44, 2, 7), placer::Run(52, 4, 8), placer::Run(72, 8, 9), placer::Run(84, 2, 10), Be32(88, 11), Be32(100, 12),
                     placer::Run(108, 4, 13), placer::Run(116, 5, 14), placer::Run(128, 5, 15), placer::Run(140, 3, 16), placer::Run(148, 3, 17),
                     placer::Run(160, 4, 18), Be32(164, 19), Be32(168, 20), Be32(176, 21), Be32(200, 27), placer::Run(204, 8, 22),
                     placer::Run(220, 2, 23), placer::Run(228, 12, 24)}),
         Image(320, {Le32(0, 320), placer::Run(4, 10, 1), Le32(16, 2), placer::Run(20, 3, 3), U8(28, 4), Le32(32, 5), Le32(36, 6),
                     placer::Run(44, 2, 7), placer::Run(52, 4, 8), placer::Run(72, 8, 9), placer::Run(84, 2, 10), Le32(88, 11), Le32(100, 12),
                     placer::Run(108, 4, 13), placer::Run(116, 5, 14), placer::Run(128, 5, 15), placer::Run(140, 3, 16), placer::Run(148, 3, 17),
                     placer::Run(160, 4, 18), Le32(164, 19), Le32(168, 20), Le32(176, 21), Le32(200, 27), placer::Run(204, 8, 22),
                     placer::Run(220, 2, 23), placer::Run(228, 12, 24)})},
        {"12324: six rectangles", 12324,
         Image(96, {Be32(0, 96), Be32(4, 1), Be32(8, 2), Be32(12, 3), Be16(16 + 5 * 8 + 6, 2000)}),
         Image(144, {Le32(0, 144), Le32(4, 1), Le32(8, 2), Le32(12, 3), F32(16 + 5 * 16 + 12, 2.0f)})},
        {"12336: the overlay's last word", 12336,
         Image(1216, {Be32(0, 1216), Be16(4, 1), Be16(262, 2), placer::Run(264, 17, 3), Be16(282, 4), placer::Run(296, 2, 5),
                      Be16(298, 6), Be32(300, 7), Be32(304, 8), placer::Run(308, 2, 9), Be16(310, 10), Be32(312, 11),
                      Be32(1212, 12)}),
         Image(1216, {Le32(0, 1216), Le16(4, 1), Le16(262, 2), placer::Run(264, 17, 3), Le16(282, 4), placer::Run(296, 2, 5),
                      Le16(298, 6), Le32(300, 7), Le32(304, 8), placer::Run(308, 2, 9), Le16(310, 10), Le32(312, 11),
                      Le32(1212, 12)})},
    };
    // Both directions start from 0xCC, so each image must be written over its whole length. For
    // 12313 and 12324, 8-byte wire rectangles of 16-bit thousandths become 16-byte float
    // rectangles, so 500 becomes 0.5. After five such rectangles the wire's +56 lands at +96.
    for (const Pair& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> wire = c.wire, zxr(c.zxr.size(), 0xCC);
        // Direction 1 converts wire into the caller's image, direction 0 the reverse. The last
        // argument is 0 in every case.
        ASSERT_EQ(ConvertSnapParamByCode(c.code, wire.data(), zxr.data(), 1, 0), 0) << LastError();
        EXPECT_EQ(zxr, c.zxr);
        std::vector<uint8_t> back(c.wire.size(), 0xCC);
        zxr = c.zxr;
        ASSERT_EQ(ConvertSnapParamByCode(c.code, back.data(), zxr.data(), 0, 0), 0) << LastError();
        EXPECT_EQ(back, c.wire);
    }
}

TEST(SnapUnit, RefusedRecords)
{
    struct Case {
        const char* name;
        uint32_t code;
        uint32_t direction;
        std::vector<uint8_t> wire, zxr;
        uint32_t error;
    };
    // Gets are checked against the wire's size word and sets against the caller's dwSize. The
    // traffic record's wrong dwSize reports 6 while the camera record's reports 17, so the error
    // code depends on the record as well as the direction.
    const Case cases[] = {
        {"a wrong size word", 12291, 1, Image(152, {Be32(0, 151)}), std::vector<uint8_t>(152, 0xAB), 6},
        {"a traffic record with dwSize 200", 12311, 0, std::vector<uint8_t>(204, 0xAB),
         Image(204, {Le32(0, 200)}), 6},
        {"a camera record with a wrong dwSize", 12291, 0, std::vector<uint8_t>(152, 0xAB),
         Image(152, {Le32(0, 153)}), 17},
        // A rectangle the device cannot take fails the record instead of
        // going out as zeros.
        {"a plate area 65.535 wide", 12313, 0, std::vector<uint8_t>(132, 0xAB),
         Image(172, {Le32(0, 172), F32(16 + 2 * 16 + 8, 65.535f)}), 17},
        {"a plate area of negative height", 12324, 0, std::vector<uint8_t>(96, 0xAB),
         Image(144, {Le32(0, 144), F32(16 + 12, -0.001f)}), 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> wire = c.wire, zxr = c.zxr;
        // Cleared before each call, so a stale error from an earlier case cannot pass the check.
        GetGlobalCtrl()->SetLastError(0);
        EXPECT_EQ(ConvertSnapParamByCode(c.code, wire.data(), zxr.data(), c.direction, 0), -1);
        EXPECT_EQ(LastError(), c.error);
        if (c.direction != 0) {
            EXPECT_EQ(zxr, c.zxr) << "the caller's record was written";
        }
    }
    // Code 12330 yields -2, distinct from the -1 of a refused record.
    EXPECT_EQ(ConvertSnapParamByCode(12330, nullptr, nullptr, 1, 0), -2);
}

TEST(SnapUnit, ChannelWordAndCommandsByVersion)
{
    struct Case {
        uint32_t sdk;
        uint32_t direction;
        uint32_t size;
        uint32_t version;
        uint32_t command;
        uint32_t channel;
    };
    // Each row gives the SDK command, direction, buffer size and device version, then the expected
    // device command and channel word. The first four rows keep the same command, with channel
    // word 0 at version 0x0300209B and 1 at 0x0300209C.
    const Case cases[] = {
        {1080, kDirectionGet, 152, 0x0300209B, 0x1110AB, 0}, {1080, kDirectionGet, 152, 0x0300209C, 0x1110AB, 1},
        {1093, kDirectionSet, 172, 0x0300209B, 0x1110B5, 0}, {1093, kDirectionSet, 172, 0x0300209C, 0x1110B5, 1},
        {1085, kDirectionSet, 204, 0x0300209C, 0x1110B1, 1}, {1070, kDirectionGet, 8, 0x01000000, 0x1110A0, 1},
        {3001, kDirectionGet, 320, 0x02022D52, 0x113001, 0}, {3013, kDirectionGet, 4352, 0x02022D52, 0x113507, 1},
        {3100, kDirectionGet, 144, 0x02022D52, 0x300000, 0}, {6104, kDirectionSet, 108, 0x02022D52, 0x116104, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sdk << " version " << std::hex << c.version);
        CFG_PARAM p{};
        p.dwSdkCommand = c.sdk;
        p.dwDirection = c.direction;
        p.dwDevVersion = c.version;
        (c.direction == kDirectionGet ? p.dwUserOutBufSize : p.dwoutBufSize) = c.size;
        ASSERT_EQ(FindCfgCommand(&p), kLookupFound);
        EXPECT_EQ(p.dwCommToDVR, c.command);
        EXPECT_EQ(p.bSendChannel, c.channel);
    }
}

namespace {

// An older device: each command's answer or error is scripted, every
// request is recorded.
class OldCamera : public CfgDevice {
public:
    int CheckUser(int) override { return 0; }
    // One below the 0x02022D52 of the lookup rows above.
    uint32_t DeviceVersion(int) override { return 0x02022D51; }
    uint8_t Flag0(int) override { return 0; }
    uint8_t Flag1(int) override { return 0; }
    uint8_t Flag2(int) override { return 0; }
    int16_t DeviceType(int) override { return 0; }
    int Send(int, uint32_t command, const void* body, uint32_t length, void* recv, uint32_t recvSize,
             uint32_t* received) override
    {
        const auto* b = static_cast<const uint8_t*>(body);
        // Every command is logged in order, even one that then fails. Its body is kept under its
        // code, the last one per code.
        commands.push_back(command);
        bodies[command] = std::vector<uint8_t>(b, b + length);
        auto e = errors.find(command);
        if (e != errors.end()) {
            GetGlobalCtrl()->SetLastError(e->second);
            return -1;
        }
        auto it = answers.find(command);
        if (received != nullptr)
            *received = it == answers.end() ? 0 : uint32_t(it->second.size());
        if (it == answers.end())
            return 0;   // a set: no body
        // An answer larger than the caller's buffer fails with 43 instead of being cut short.
        if (it->second.size() > recvSize) {
            GetGlobalCtrl()->SetLastError(43);
            return -1;
        }
        if (recv != nullptr)
            std::memcpy(recv, it->second.data(), it->second.size());
        return 0;
    }

    std::map<uint32_t, std::vector<uint8_t>> answers;
    std::map<uint32_t, uint32_t> errors;
    std::vector<uint32_t> commands;
    std::map<uint32_t, std::vector<uint8_t>> bodies;
};

constexpr uint32_t kGetCcd = 0x111096, kSetCcd = 0x111095, kGetVtp = 0x1110AF, kSetVtp = 0x1110B1;
constexpr uint32_t kAbility = 0x11000;

// The camera record as the device sends it: byte i at i in the copied
// ranges, one swapped word at 36.
std::vector<uint8_t> CcdWire()
{
    // Size word 152. Bytes 14-19, 30-35, 40-43, 86-107 and 136-143 are zero, so none of them
    // reaches the combined record.
    return Image(152, {Be32(0, 152), placer::Run(4, 10, 4), placer::Run(20, 10, 20), Be32(36, 0x11223344), placer::Run(44, 42, 44),
                       placer::Run(108, 28, 108), placer::Run(144, 8, 144)});
}

// The traffic record with two of the words the combined record carries.
std::vector<uint8_t> VtpWire()
{
    // Only the words at 68 and 100 go into the combined record. The 0x5555 at 104 shows that a set
    // keeps what it read.
    return Image(204, {Be32(0, 204), Be32(68, 0x01020304), Be32(100, 0xA0B0C0D0), Be16(104, 0x5555)});
}

// The ability answer: size word 40 with the mode byte at +10.
std::vector<uint8_t> Ability768(uint8_t mode)
{
    return Image(40, {Be32(0, 40), U8(10, mode)});
}

// The combined record built from CcdWire and VtpWire; the mode part apart.
std::vector<uint8_t> Combined(std::initializer_list<Field> mode)
{
    // Camera bytes keep their places up to +75. Camera bytes 78, 76 and 77 move to +76, +78 and
    // +79; 119 goes to +142; 116-118 and 120-124 go to +228-235; and 129, 130 and 131 go to +220,
    // +221 and +239. The traffic words at 68 and 100 land little-endian at +176 and +208.
    std::vector<uint8_t> r =
        Image(320, {Le32(0, 320), placer::Run(4, 10, 4), placer::Run(20, 10, 20), Le32(36, 0x11223344), placer::Run(44, 32, 44),
                    Bytes(76, {78, 0, 76, 77}), placer::Run(84, 2, 84), placer::Run(108, 8, 108), U8(142, 119),
                    Le32(176, 0x01020304), Le32(208, 0xA0B0C0D0), Bytes(220, {129, 130}), placer::Run(228, 3, 116),
                    placer::Run(231, 5, 120), U8(239, 131)});
    // The mode fields are laid over the common image last, so they win any overlap.
    for (const Field& f : mode)
        std::memcpy(r.data() + f.offset, f.bytes.data(), f.bytes.size());
    return r;
}

} // namespace

TEST(SnapOldDevices, CombinedRecordReadThroughTheOlderRecords)
{
    struct Case {
        const char* name;
        bool abilityUnsupported;
        uint8_t mode;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        // Without the ability the mode is 0: byte 160 reads 255.
        {"no ability", true, 0, Combined({U8(160, 255), U8(161, 13), Bytes(164, {0x44, 0x33, 0x22, 0x11})})},
        {"mode 1", false, 1, Combined({U8(160, 132), Bytes(161, {134, 135}), U8(163, 133)})},
        {"mode 2", false, 2, Combined({})},
    };
    // Mode 1 fills +160-163 from camera bytes 132, 134, 135 and 133, in that order. Mode 0 puts
    // camera byte 13 at +161 and the camera word from +36, little-endian, at +164. Mode 2 adds
    // nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OldCamera device;
        device.answers[kGetCcd] = CcdWire();
        device.answers[kGetVtp] = VtpWire();
        // Error 23 on the ability reads as unsupported, and the read carries on with mode 0.
        if (c.abilityUnsupported)
            device.errors[kAbility] = 23;
        else
            device.answers[kAbility] = Ability768(c.mode);
        std::vector<uint8_t> out(320, 0xEE);
        uint32_t returned = 0;
        // The call returns 1 on success, unlike the converters' 0, and reports 320 bytes.
        ASSERT_EQ(CfgGetDVRConfig(device, 0, 3001, 0, out.data(), 320, &returned), 1) << LastError();
        EXPECT_EQ(returned, 320u);
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(device.commands, (std::vector<uint32_t>{kGetCcd, kAbility, kGetVtp}));
        // The ability request body is the four bytes 0, 0, 3, 0.
        EXPECT_EQ(device.bodies[kAbility], (std::vector<uint8_t>{0, 0, 3, 0}));
    }
}

TEST(SnapOldDevices, CombinedRecordReadFailures)
{
    struct Case {
        const char* name;
        uint32_t outSize;
        std::map<uint32_t, uint32_t> errors;
        uint32_t error;
        std::vector<uint32_t> commands;
    };
    // A 300-byte buffer is refused before any request is made. An ability error other than 23 ends
    // the call before the traffic read.
    const Case cases[] = {
        {"a buffer of 300 bytes", 300, {}, 17, {}},
        {"the traffic record refused", 320, {{kGetVtp, 47}}, 47, {kGetCcd, kAbility, kGetVtp}},
        {"the ability refused otherwise than unsupported", 320, {{kAbility, 6}}, 6, {kGetCcd, kAbility}},
        // An empty camera record cannot be assembled, after both other reads.
        {"no camera record", 320, {{kGetCcd, 23}}, 17, {kGetCcd, kAbility, kGetVtp}},
        {"the camera record refused", 320, {{kGetCcd, 47}}, 47, {kGetCcd}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OldCamera device;
        device.answers[kGetCcd] = CcdWire();
        device.answers[kGetVtp] = VtpWire();
        device.answers[kAbility] = Ability768(1);
        device.errors = c.errors;
        std::vector<uint8_t> out(c.outSize, 0xEE);
        uint32_t returned = 0;
        // Failure returns 0 and leaves the failing step's error: the device's own 47 or 6 passed
        // through, or 17.
        EXPECT_EQ(CfgGetDVRConfig(device, 0, 3001, 0, out.data(), c.outSize, &returned), 0);
        EXPECT_EQ(LastError(), c.error);
        // out keeps its 0xEE fill in every case, so nothing is written unless the whole record is
        // built.
        EXPECT_EQ(out, std::vector<uint8_t>(c.outSize, 0xEE));
        EXPECT_EQ(device.commands, c.commands);
    }
}

TEST(SnapOldDevices, CombinedRecordWrittenThroughTheOlderRecords)
{
    // Mode 0: the camera bytes 13 and 36-39 come from 161 and 164-167.
    std::vector<uint8_t> combined = Combined({U8(160, 9), U8(161, 0x7D), Bytes(164, {1, 2, 3, 4})});
    {
        OldCamera device;
        device.answers[kGetVtp] = VtpWire();
        // An unsupported ability selects mode 0 for the write, as it does for the read.
        device.errors[kAbility] = 23;
        device.errors[kSetCcd] = 23;   // still a success
        // The set reads the ability and the traffic record, writes the traffic record, and writes
        // the camera record last.
        ASSERT_EQ(CfgSetDVRConfig(device, 0, 3002, 5, combined.data(), 320), 1) << LastError();
        EXPECT_EQ(device.commands, (std::vector<uint32_t>{kAbility, kGetVtp, kSetVtp, kSetCcd}));
        // No channel word on this version; the camera record in its wire form,
        // with only the bytes the combined record carries.
        const std::vector<uint8_t> ccd =
            Image(152, {Be32(0, 152), placer::Run(4, 9, 4), U8(13, 0x7D), placer::Run(20, 10, 20), Bytes(36, {4, 3, 2, 1}),
                        placer::Run(44, 35, 44), placer::Run(84, 2, 84), placer::Run(108, 17, 108), placer::Run(129, 3, 129)});
        // The camera bytes reverse the read's moves: +76-79 go back to 78, 76 and 77; +142 and
        // +228-235 go back into 116-124; and +220, +221 and +239 go to 129-131. The word at +164,
        // {1, 2, 3, 4} little-endian, goes out big-endian at 36 as {4, 3, 2, 1}, and +161 becomes
        // byte 13.
        EXPECT_EQ(device.bodies[kSetCcd], ccd);
        // The traffic record as read, with the combined record's 36 bytes.
        std::vector<uint8_t> vtp = device.bodies[kSetVtp];
        ASSERT_EQ(vtp.size(), 204u);
        // The combined record's word at +176 goes out big-endian at +68, while +104 keeps the
        // 0x5555 read from the device.
        EXPECT_EQ(std::vector<uint8_t>(vtp.begin() + 68, vtp.begin() + 72), (std::vector<uint8_t>{1, 2, 3, 4}));
        EXPECT_EQ(std::vector<uint8_t>(vtp.begin() + 104, vtp.begin() + 106), (std::vector<uint8_t>{0x55, 0x55}));
    }
    {
        // A refused traffic write ends the call before the camera record.
        OldCamera device;
        device.answers[kGetVtp] = VtpWire();
        device.answers[kAbility] = Ability768(1);
        device.errors[kSetVtp] = 47;
        // Failure returns 0, and the traffic write's 47 is left as the error.
        EXPECT_EQ(CfgSetDVRConfig(device, 0, 3002, 0, combined.data(), 320), 0);
        EXPECT_EQ(LastError(), 47u);
        EXPECT_EQ(device.commands, (std::vector<uint32_t>{kAbility, kGetVtp, kSetVtp}));
    }
    {
        // A wrong dwSize is refused before anything is sent.
        OldCamera device;
        std::vector<uint8_t> wrong = combined;
        // 0x3F replaces the low byte 0x40 of 320 (0x140), so dwSize reads 319.
        wrong[0] = 0x3F;
        EXPECT_EQ(CfgSetDVRConfig(device, 0, 3002, 0, wrong.data(), 320), 0);
        EXPECT_EQ(LastError(), 17u);
        EXPECT_TRUE(device.commands.empty());
    }
}
