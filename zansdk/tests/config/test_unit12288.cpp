// The unit of codes 12288-12297 against records written by hand: the mode
// blocks of 12289 with its reversed-octet addresses, the counted entries of
// 12288, the small option records, and what the entry point sends for them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CfgParam.h"
#include "ConvertCfgUnit12288.h"
#include "bytes_placer.h"
#include "globalctrl/GlobalCtrl.h"
#include "config_test.h"

using namespace zcfg;
using namespace placer;

namespace {

// When set is false the case is checked only from device to caller.
struct Pair {
    const char* name;
    uint32_t code;
    std::vector<uint8_t> wire, zxr;
    bool set = true;
};

// The 12289 header every case shares.
std::vector<uint8_t> Wire12289(std::initializer_list<Field> more)
{
    std::vector<uint8_t> w = Image(236, {Be32(0, 236), Bytes(4, {2, 0, 168, 192}), Bytes(8, {1, 0, 0, 10}),
                                         Be32(20, 20), Be32(24, 24), Bytes(28, {3, 3, 3, 3}), Text(48, "label"),
                                         Be32(80, 80)});
    // Extra fields are copied after the header, so a case can overwrite any header byte.
    for (const Field& f : more)
        std::memcpy(w.data() + f.offset, f.bytes.data(), f.bytes.size());
    return w;
}
std::vector<uint8_t> Zxr12289(std::initializer_list<Field> more)
{
    // Each 4-byte address becomes a 16-byte text slot, so fields behind the addresses move by 60
    // (wire 48 to 108, 80 to 140, the mode word 84 to 144).
    std::vector<uint8_t> z = Image(296, {Le32(0, 296), Text(4, "192.168.0.2"), Text(20, "10.0.0.1"), Le32(44, 20),
                                         Le32(48, 24), Text(52, "3.3.3.3"), Text(68, "0.0.0.0"), Text(84, "0.0.0.0"),
                                         Text(108, "label"), Le32(140, 80)});
    for (const Field& f : more)
        std::memcpy(z.data() + f.offset, f.bytes.data(), f.bytes.size());
    return z;
}

// Records the command and body of every Send and answers with answer, copying at most recvSize
// bytes while *received reports the full answer size.
class RecordingDevice : public CfgDevice {
public:
    int CheckUser(int) override { return 0; }
    uint32_t DeviceVersion(int) override { return 0x040130CF; }
    uint8_t Flag0(int) override { return 0xFF; }
    uint8_t Flag1(int) override { return 0xFF; }
    uint8_t Flag2(int) override { return 0xFF; }
    int16_t DeviceType(int) override { return 0; }
    int Send(int, uint32_t command, const void* body, uint32_t length, void* recv, uint32_t recvSize,
             uint32_t* received) override
    {
        commands.push_back(command);
        bodies.emplace_back(static_cast<const uint8_t*>(body), static_cast<const uint8_t*>(body) + length);
        *received = uint32_t(answer.size());
        // A null receive buffer takes no copy, but the call still succeeds.
        if (recv != nullptr)
            std::memcpy(recv, answer.data(), std::min<size_t>(recvSize, answer.size()));
        return 0;
    }
    std::vector<uint8_t> answer;
    std::vector<uint32_t> commands;
    std::vector<std::vector<uint8_t>> bodies;
};

} // namespace

TEST(Unit12288, RecordsBothWays)
{
    std::vector<Pair> cases;
    // The mode word (wire 84, record 144) chooses the layout of the block behind it; the unknown
    // mode 6 carries only the word.
    cases.push_back({"12289 mode 1", 12289,
                     Wire12289({Be32(84, 1), Be32(88, 1), Be32(100, 4), Text(104, "a"), Text(104 + 99, "last")}),
                     Zxr12289({Le32(144, 1), Le32(148, 1), Le32(160, 4), Text(164, "a"), Text(164 + 99, "last")})});
    cases.push_back({"12289 mode 4", 12289, Wire12289({Be32(84, 4), Be32(88, 9), Text(92, "path"), U8(155, 7)}),
                     Zxr12289({Le32(144, 4), Le32(148, 9), Text(152, "path"), U8(215, 7)})});
    cases.push_back({"12289 mode 3, sub-mode 0 with the tail", 12289,
                     Wire12289({Be32(84, 3), Bytes(88, {5, 0}), Bytes(92, {6, 7}), placer::Run(96, 96, 1)}),
                     Zxr12289({Le32(144, 3), Bytes(148, {5, 0}), Bytes(152, {6, 7}), placer::Run(156, 96, 1)})});
    cases.push_back({"12289 mode 5, sub-mode 2 without the tail", 12289,
                     Wire12289({Be32(84, 5), Bytes(88, {5, 2}), U8(92, 6), placer::Run(96, 64, 1)}),
                     Zxr12289({Le32(144, 5), Bytes(148, {5, 2}), U8(152, 6), placer::Run(156, 64, 1)})});
    cases.push_back({"12289 unknown mode", 12289, Wire12289({Be32(84, 6)}), Zxr12289({Le32(144, 6)})});
    cases.push_back({"12290", 12290, Image(8, {Be32(0, 8), Be32(4, 0x01020304)}),
                     Image(8, {Le32(0, 8), Le32(4, 0x01020304)})});
    // The words at 4 and 8 are little-endian on both sides: only the size word is swapped.
    cases.push_back({"12295 raw words", 12295, Image(44, {Be32(0, 44), Le32(4, 1), Le32(8, 2)}),
                     Image(44, {Le32(0, 44), Le32(4, 1), Le32(8, 2)})});
    cases.push_back({"12296", 12296, Image(1048, {Be32(0, 1048), Bytes(4, {1, 2}), placer::Run(24, 255, 0), U8(1047, 9)}),
                     Image(1048, {Le32(0, 1048), Bytes(4, {1, 2}), placer::Run(24, 255, 0), U8(1047, 9)})});
    cases.push_back({"12297", 12297,
                     Image(36, {Be32(0, 36), U8(4, 1), Be32(8, 2), Be32(12, 3), Be16(16, 4), Be16(18, 5)}),
                     Image(36, {Le32(0, 36), U8(4, 1), Le32(8, 2), Le32(12, 3), Le16(16, 4), Le16(18, 5)})});
    // 12288: three entries in use; the rest of the record stays zero.
    cases.push_back({"12288", 12288,
                     Image(1048, {Be32(0, 1048), Be32(4, 3), Text(8 + 2 * 52, "third"), Be32(8 + 2 * 52 + 48, 7),
                                  Text(8 + 3 * 52, "unused")}),
                     Image(1048, {Le32(0, 1048), Le32(4, 3), Text(8 + 2 * 52, "third"), Le32(8 + 2 * 52 + 48, 7)}),
                     false});
    for (const Pair& c : cases) {
        SCOPED_TRACE(c.name);
        // 0xCC shows any byte the conversion leaves unwritten.
        std::vector<uint8_t> wire = c.wire, zxr(c.zxr.size(), 0xCC);
        ASSERT_EQ(ConvertCfgByCode12289(c.code, wire.data(), zxr.data(), 1, 0), 0);
        EXPECT_EQ(zxr, c.zxr);
        if (!c.set)
            continue;
        std::vector<uint8_t> back(c.wire.size(), 0xCC);
        zxr = c.zxr;
        ASSERT_EQ(ConvertCfgByCode12289(c.code, back.data(), zxr.data(), 0, 0), 0);
        EXPECT_EQ(back, c.wire);
    }
}

TEST(Unit12288, OneWayBytesCountsAndRefusals)
{
    // The six bytes at wire +12 reach the caller but are never sent.
    std::vector<uint8_t> wire = Wire12289({Bytes(12, {1, 2, 3, 4, 5, 6})}), zxr(296, 0);
    // The six wire bytes at 12 land at record bytes 36 to 41.
    ASSERT_EQ(ConvertCfgByCode12289(12289, wire.data(), zxr.data(), 1, 0), 0);
    EXPECT_EQ(zxr[36], 1);
    EXPECT_EQ(zxr[41], 6);
    std::vector<uint8_t> sent(236, 0xCC);
    ASSERT_EQ(ConvertCfgByCode12289(12289, sent.data(), zxr.data(), 0, 0), 0);
    // The set leaves those six wire bytes zero, so the sent image equals the bare header.
    EXPECT_EQ(sent, Wire12289({}));

    // More entries than the record holds are refused, not read past it.
    std::vector<uint8_t> counted = Image(1048, {Be32(0, 1048), Be32(4, 21)}), out(1048, 0xAB);
    // Twenty entries end exactly at 8 + 20 * 52 = 1048; a count of 21 would reach 1100, so it is
    // refused with 6 and the output keeps every 0xAB byte.
    EXPECT_EQ(ConvertCfgByCode12289(12288, counted.data(), out.data(), 1, 0), -1);
    EXPECT_EQ(LastError(), 6u);
    EXPECT_EQ(out, std::vector<uint8_t>(1048, 0xAB));

    struct Case {
        uint32_t code;
        uint32_t direction;
        uint32_t wireSize, zxrSize;
        uint32_t sizeWord;
        uint32_t error;
    };
    // Device-side size words fail with 6 and the caller's dwSize with 17: 12289 got with the
    // record's 296 instead of 236, set with 236 instead of 296, and 12294 and 12292 one byte
    // short.
    for (const Case& c : {Case{12289, 1, 236, 296, 296, 6}, Case{12289, 0, 236, 296, 236, 17},
                          Case{12294, 0, 36, 36, 35, 17}, Case{12292, 1, 15332, 15332, 15331, 6}}) {
        SCOPED_TRACE(c.code);
        std::vector<uint8_t> w(c.wireSize, 0), z(c.zxrSize, 0);
        if (c.direction != 0) {
            const uint32_t v = c.sizeWord;
            // The device's size word is big-endian, so it is built by hand.
            const uint8_t be[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
            std::memcpy(w.data(), be, 4);
        } else {
            // The caller's dwSize is stored in host order.
            std::memcpy(z.data(), &c.sizeWord, 4);
        }
        EXPECT_EQ(ConvertCfgByCode12289(c.code, w.data(), z.data(), c.direction, 0), -1);
        EXPECT_EQ(LastError(), c.error);
    }
    std::vector<uint8_t> w(64), z(64);
    // 12291 gives -2 here, not a refusal's -1.
    EXPECT_EQ(ConvertCfgByCode12289(12291, w.data(), z.data(), 1, 0), -2);

    // The inquest-upload parameter.
    const std::vector<uint8_t> iw = Image(44, {Be32(0, 44), Be16(4, 1), Be16(6, 2), U8(8, 3)});
    const std::vector<uint8_t> iz = Image(44, {Le32(0, 44), Le16(4, 1), Le16(6, 2), U8(8, 3)});
    std::vector<uint8_t> a = iw, b(44, 0xCC);
    // Besides the size word, two shorts are swapped and the byte at 8 is copied.
    ASSERT_EQ(ConvertInquestParam(a.data(), b.data(), 1), 0);
    EXPECT_EQ(b, iz);
    std::vector<uint8_t> c(44, 0xCC);
    ASSERT_EQ(ConvertInquestParam(c.data(), b.data(), 0), 0);
    EXPECT_EQ(c, iw);
}

TEST(Unit12288, RequestsThroughTheEntryPoint)
{
    RecordingDevice device;
    device.answer = Wire12289({Be32(84, 2)});
    std::vector<uint8_t> out(296, 0);
    uint32_t returned = 0;
    // A successful get returns 1; returned reports the record's 296 bytes, though the device
    // answered with the 236-byte wire image.
    ASSERT_EQ(CfgGetDVRConfig(device, 0, 307, 5, out.data(), 296, &returned), 1);
    EXPECT_EQ(returned, 296u);
    ASSERT_EQ(device.commands.size(), 1u);
    EXPECT_EQ(device.commands[0], 0x20141u);
    // With no channel in the body, the device gets an empty body.
    EXPECT_TRUE(device.bodies[0].empty()) << "307 sends no channel";
    // The reversed octets come back as dotted text at record offset 4.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()) + 4), "192.168.0.2");

    device.answer = Image(15332, {Be32(0, 15332)});
    std::vector<uint8_t> list(15332, 0);
    ASSERT_EQ(CfgGetDVRConfig(device, 0, 3209, 5, list.data(), 15332, &returned), 1);
    EXPECT_EQ(device.commands[1], 0x11300Bu);
    // The channel goes out as a big-endian word: 5 becomes 00 00 00 05.
    EXPECT_EQ(device.bodies[1], (std::vector<uint8_t>{0, 0, 0, 5})) << "3209 sends only the channel";
}
