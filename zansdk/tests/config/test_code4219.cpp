// Converters of codes 4219-4261, 16393, 16416 and 20593-20595 against records
// written by hand from their byte tables: a get of the wire image must give
// the caller's image, a set of the caller's image the wire image, over the
// whole buffer. Then the device-type fields of 4219, the date modes of 4242,
// the reversed-octet addresses and the size checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ConvertCfgCode4219.h"
#include "bytes_placer.h"
#include "globalctrl/GlobalCtrl.h"
#include "config_test.h"

using namespace zcfg;
using namespace placer;

namespace {

// Convert passes the vectors' data and the direction as uint32_t, with 0 as the last argument of
// ConvertCfgByCode4219.
int Convert(uint32_t code, std::vector<uint8_t>& wire, std::vector<uint8_t>& zxr, int direction)
{
    return ConvertCfgByCode4219(code, wire.data(), zxr.data(), uint32_t(direction), 0);
}

struct Pair {
    uint32_t code;
    std::vector<uint8_t> wire;
    std::vector<uint8_t> zxr;
    bool get = true;
    bool set = true;
};

// Img copies each field's bytes to its offset in a zeroed buffer, in list order, so a later field
// overwrites an earlier one where they overlap.
std::vector<uint8_t> Img(size_t size, std::vector<Field> fields)
{
    std::vector<uint8_t> out(size, 0);
    for (const Field& f : fields)
        std::memcpy(out.data() + f.offset, f.bytes.data(), f.bytes.size());
    return out;
}

std::vector<Pair> Fixtures()
{
    std::vector<Pair> out;
    // 4219 with a 16-bit type only (8-bit type 0), every word swapped, the
    // rest copied whole.
    out.push_back({4219,
                   Img(180, {Be32(0, 180), placer::Run(4, 32, 1), Be32(36, 0x0A0B0C0D), Be32(112, 9), U8(120, 0x77),
                             Be16(138, 2301), Text(140, "CUSTOM"), U8(179, 0xEE)}),
                   Img(180, {Le32(0, 180), placer::Run(4, 32, 1), Le32(36, 0x0A0B0C0D), Le32(112, 9), U8(120, 0x77),
                             Le16(138, 2301), Text(140, "CUSTOM"), U8(179, 0xEE)})});
    out.push_back({4220, Img(244, {Be32(0, 244), U8(4, 1), Be16(8, 2), Be16(10, 3), placer::Run(12, 128, 5), Be16(140, 4)}),
                   Img(244, {Le32(0, 244), U8(4, 1), Le16(8, 2), Le16(10, 3), placer::Run(12, 128, 5), Le16(140, 4)})});
    out.push_back({4241,
                   Img(164, {Be32(0, 164), Be16(4, 0x0102), U8(6, 3), Bytes(76, {10, 1, 2, 3}), placer::Run(100, 64, 0x40)}),
                   Img(284, {Le32(0, 284), Le16(4, 0x0102), U8(6, 3), Text(76, "10.1.2.3"), Text(92, "::"),
                             placer::Run(220, 64, 0x40)})});
    // 4242: date modes 0, 1 and 2 in entries 0, 1 and 31.
    const uint32_t e1 = 4 + 68, e31 = 4 + 31 * 68;
    // e1 = 72 and e31 = 2112 for 68-byte entries after the size word. Entry 0 has mode 0 with four
    // date bytes, entry 1 mode 1 with six bytes, and entry 31 mode 2 with its 2024 and 1000 halves
    // swapped.
    out.push_back({4242,
                   Img(2340, {Be32(0, 2340), U8(4, 1), U8(5, 0), Bytes(8, {1, 2, 3, 4}), placer::Run(20, 32, 0x30),
                              U8(e1 + 1, 1), Bytes(e1 + 4, {1, 2, 3, 4, 5, 6}), U8(e31, 9), U8(e31 + 1, 2),
                              Be16(e31 + 4, 2024), Bytes(e31 + 6, {12, 31}), Be16(e31 + 8, 1000), Bytes(e31 + 10, {7, 8})}),
                   Img(2340, {Le32(0, 2340), U8(4, 1), U8(5, 0), Bytes(8, {1, 2, 3, 4}), placer::Run(20, 32, 0x30),
                              U8(e1 + 1, 1), Bytes(e1 + 4, {1, 2, 3, 4, 5, 6}), U8(e31, 9), U8(e31 + 1, 2),
                              Le16(e31 + 4, 2024), Bytes(e31 + 6, {12, 31}), Le16(e31 + 8, 1000), Bytes(e31 + 10, {7, 8})})});
    // 4244: the entry words travel in the caller's byte order.
    out.push_back({4244, Img(92, {Be32(0, 92), Be16(4, 5), U8(6, 6), Le32(8 + 7 * 8, 0x01020304), Bytes(8 + 7 * 8 + 4, {7, 8})}),
                   Img(92, {Le32(0, 92), Le16(4, 5), U8(6, 6), Le32(8 + 7 * 8, 0x01020304), Bytes(8 + 7 * 8 + 4, {7, 8})})});
    // 4245: entry 1 (wire 124, caller 484) with its three address pairs.
    const uint32_t w1 = 8 + 116, z1 = 8 + 476;
    out.push_back({4245,
                   Img(280, {Be32(0, 280), Bytes(4, {1, 2}), Bytes(w1, {1, 2, 3, 4}), Le32(w1 + 4, 0xCAFE),
                             Bytes(w1 + 8, {1, 1, 1, 1}), Bytes(w1 + 32, {2, 2, 2, 2}), Be32(w1 + 56, 77), Be16(w1 + 60, 8),
                             Be16(w1 + 62, 9), Le32(w1 + 64, 0xBEEF), Le16(w1 + 68, 0x1234), Bytes(w1 + 72, {3, 3, 3, 3})}),
                   Img(1000, {Le32(0, 1000), Bytes(4, {1, 2}), Text(8 + 8, "0.0.0.0"), Text(8 + 24, "::"),
                              Text(8 + 152, "0.0.0.0"), Text(8 + 168, "::"), Text(8 + 312, "0.0.0.0"), Text(8 + 328, "::"),
                              Bytes(z1, {1, 2, 3, 4}), Le32(z1 + 4, 0xCAFE), Text(z1 + 8, "1.1.1.1"), Text(z1 + 24, "::"),
                              Text(z1 + 152, "2.2.2.2"), Text(z1 + 168, "::"), Le32(z1 + 296, 77), Le16(z1 + 300, 8),
                              Le16(z1 + 302, 9), Le32(z1 + 304, 0xBEEF), Le16(z1 + 308, 0x1234),
                              Text(z1 + 312, "3.3.3.3"), Text(z1 + 328, "::")})});
    // 4248: the last of each text list and the byte behind them.
    out.push_back({4248,
                   Img(880, {Be32(0, 880), Be16(4, 1), Be16(6, 2), Be32(8, 3), Be16(24, 4), Be16(26, 5), Be32(28, 6),
                             Text(32 + 31 * 16, "text31"), Text(544 + 15 * 16, "p15"), U8(800, 0x88)}),
                   Img(1840, {Le32(0, 1840), Le16(4, 1), Le16(6, 2), Le32(8, 3), Le16(24, 4), Le16(26, 5), Le32(28, 6),
                              Text(32 + 31 * 36, "text31"), Text(1184 + 15 * 36, "p15"), U8(1760, 0x88)})});
    // 4249: segment bytes 5-7 do not travel.
    out.push_back({4249,
                   Img(596, {Be32(0, 596), U8(4, 1), Bytes(8 + 24, {6, 6}), Bytes(36 + 55 * 8, {1, 2, 3, 4, 5}),
                             Bytes(484, {4, 4}), Bytes(488 + 7 * 8, {9, 8, 7, 6, 5}), Be32(552, 0x10203040)}),
                   Img(596, {Le32(0, 596), U8(4, 1), Bytes(8 + 24, {6, 6}), Bytes(36 + 55 * 8, {1, 2, 3, 4, 5}),
                             Bytes(484, {4, 4}), Bytes(488 + 7 * 8, {9, 8, 7, 6, 5}), Le32(552, 0x10203040)})});
    // 4257: 192.168.1.64 travels as the bytes 64, 1, 168, 192.
    out.push_back({4257,
                   Img(240, {Be32(0, 240), Be16(4, 1), Be16(6, 2), Bytes(8, {64, 1, 168, 192}), Bytes(12, {0xFE, 0x80}),
                             U8(27, 2), Be16(32, 3), Be16(34, 4), Be16(48, 5), Be16(50, 6), Be16(64, 7), Be16(66, 8),
                             placer::Run(80, 64, 0x11), U8(144, 0x99)}),
                   Img(360, {Le32(0, 360), Le16(4, 1), Le16(6, 2), Text(8, "192.168.1.64"), Text(24, "fe80::2"),
                             Le16(152, 3), Le16(154, 4), Le16(168, 5), Le16(170, 6), Le16(184, 7), Le16(186, 8),
                             placer::Run(200, 64, 0x11), U8(264, 0x99)})});
    // 4258: the size word reads as 80 on the host.
    out.push_back({4258, Img(80, {Be32(0, 80), placer::Run(4, 12, 1)}), Img(80, {Le32(0, 80), placer::Run(4, 12, 1)})});
    out.push_back({4260, Img(152, {Bytes(0, {1, 0, 0, 10}), U8(19, 1)}),
                   Img(272, {Text(0, "10.0.0.1"), Text(16, "::1")})});
    out.push_back({4261,
                   Img(812, {Be32(0, 812), Be32(4, 1), placer::Run(8, 16, 2), Be32(88, 3), Bytes(92, {4, 5}), Be16(94, 6),
                             placer::Run(96, 256, 0), Bytes(352, {7, 8}), Be16(354, 9), placer::Run(356, 256, 1)}),
                   Img(812, {Le32(0, 812), Le32(4, 1), placer::Run(8, 16, 2), Le32(88, 3), Bytes(92, {4, 5}), Le16(94, 6),
                             placer::Run(96, 256, 0), Bytes(352, {7, 8}), Le16(354, 9), placer::Run(356, 256, 1)})});
    const uint32_t g31 = 16 + 31 * 44;
    // g31 = 16 + 31·44 = 1380, the start of entry 31 of the 44-byte entries that begin at 16.
    out.push_back({16393,
                   Img(1424, {Be32(0, 1424), U8(4, 1), Be32(12, 2), Be32(g31, 3), Be32(g31 + 12, 4),
                              Bytes(g31 + 16, {5, 6, 7}), Bytes(g31 + 24, {8, 9, 10})}),
                   Img(1424, {Le32(0, 1424), U8(4, 1), Le32(12, 2), Le32(g31, 3), Le32(g31 + 12, 4),
                              Bytes(g31 + 16, {5, 6, 7}), Bytes(g31 + 24, {8, 9, 10})})});
    out.push_back({16416, Img(72, {Be32(0, 72), placer::Run(4, 32, 1), Bytes(36, {2, 3}), Be16(38, 4), U8(40, 5)}),
                   Img(72, {Le32(0, 72), placer::Run(4, 32, 1), Bytes(36, {2, 3}), Le16(38, 4), U8(40, 5)})});
    out.push_back({20594, Img(80, {Be32(0, 80), Bytes(4, {1, 2}), Be32(8, 3), Be32(12, 4)}),
                   Img(80, {Le32(0, 80), Bytes(4, {1, 2}), Le32(8, 3), Le32(12, 4)})});
    out.push_back({20595, Img(40, {Be32(0, 40), Bytes(4, {1, 2})}), Img(40, {Le32(0, 40), Bytes(4, {1, 2})})});
    return out;
}

} // namespace

// Every fixture here runs in both directions, each into a zeroed buffer, and is compared over the
// whole record.
TEST(Codes4219, RecordsBothWays)
{
    for (const Pair& c : Fixtures()) {
        SCOPED_TRACE(c.code);
        std::vector<uint8_t> wire = c.wire;
        std::vector<uint8_t> zxr(c.zxr.size(), 0);
        ASSERT_EQ(Convert(c.code, wire, zxr, 1), 0);
        EXPECT_EQ(zxr, c.zxr);
        std::vector<uint8_t> back(c.wire.size(), 0);
        zxr = c.zxr;
        ASSERT_EQ(Convert(c.code, back, zxr, 0), 0);
        EXPECT_EQ(back, c.wire);
    }
}

TEST(Codes4219, DeviceTypeNameAndDateModes)
{
    // An 8-bit type fills the 16-bit one, and an empty name from the type table.
    std::vector<uint8_t> wire = Img(180, {Be32(0, 180), U8(123, 60), Be16(138, 0xFFFF)});
    std::vector<uint8_t> zxr(180, 0);
    ASSERT_EQ(Convert(4219, wire, zxr, 1), 0);
    EXPECT_EQ(zxr, Img(180, {Le32(0, 180), U8(123, 60), Le16(138, 60), Text(140, "NETWORK RECORDER")}));
    // zxr is reused. For 42 the name is overwritten with "UNKNOWN TYPE" and the 16-bit type still
    // takes 42.
    wire[123] = 42;
    ASSERT_EQ(Convert(4219, wire, zxr, 1), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(zxr.data()) + 140), "UNKNOWN TYPE");
    EXPECT_EQ(zxr[138], 42);
    // The nine bytes include the terminator, and a name the record already carries is kept.
    std::memcpy(wire.data() + 140, "OWN NAME", 9);
    ASSERT_EQ(Convert(4219, wire, zxr, 1), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(zxr.data()) + 140), "OWN NAME");

    // A date mode outside 0-2 leaves the date bytes zero and the entry converted.
    std::vector<uint8_t> dates = Img(2340, {Be32(0, 2340), U8(4, 5), U8(5, 3), Bytes(8, {1, 2, 3, 4, 5, 6, 7, 8}),
                                            placer::Run(20, 32, 1)});
    std::vector<uint8_t> out(2340, 0);
    ASSERT_EQ(Convert(4242, dates, out, 1), 0);
    EXPECT_EQ(out, Img(2340, {Le32(0, 2340), U8(4, 5), U8(5, 3), placer::Run(20, 32, 1)}));

    // A set of 4220 does not look at dwSize; the size word is right anyway.
    std::vector<uint8_t> rec(244, 0), sent(244, 0);
    // The caller record is all zero, yet the set writes 244 as the big-endian size word.
    ASSERT_EQ(Convert(4220, sent, rec, 0), 0);
    EXPECT_EQ(std::vector<uint8_t>(sent.begin(), sent.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 244}));

    // A malformed address of 4260 goes as 0.
    std::vector<uint8_t> addr = Img(272, {Text(0, "10.0.0.256")}), w(152, 0xFF);
    ASSERT_EQ(Convert(4260, w, addr, 0), 0);
    EXPECT_EQ(std::vector<uint8_t>(w.begin(), w.begin() + 4), std::vector<uint8_t>(4, 0));
}

TEST(Codes4219, RefusalsCarryTheirOwnErrorNumbers)
{
    struct Case {
        uint32_t code;
        uint32_t direction;
        uint32_t wireSize, zxrSize;
        uint32_t sizeWord;
        uint32_t error;
    };
    // The cases mix sizes one off, size word 0, and sets of 4257 whose caller size word carries
    // the wire size 240 instead of 360. No SetLastError(0) precedes the calls, so each check
    // relies on the failing call setting the error.
    const Case cases[] = {
        {4219, 1, 180, 180, 179, 6},   {4246, 1, 7720, 23080, 7721, 6}, {4244, 0, 92, 92, 91, 17},
        {4257, 0, 240, 360, 240, 17},  {4261, 1, 812, 812, 0, 6},       {20595, 0, 40, 40, 41, 6},
        {20593, 0, 20, 20, 0, 17},     {16393, 1, 1424, 1424, 1423, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << " direction " << c.direction);
        std::vector<uint8_t> wire(c.wireSize, 0xAB), zxr(c.zxrSize, 0xAB);
        if (c.direction != 0) {
            const uint32_t v = c.sizeWord;
            const uint8_t be[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
            std::memcpy(wire.data(), be, 4);
        } else {
            std::memcpy(zxr.data(), &c.sizeWord, 4);
        }
        const std::vector<uint8_t> wireBefore = wire, zxrBefore = zxr;
        EXPECT_EQ(Convert(c.code, wire, zxr, int(c.direction)), -1);
        EXPECT_EQ(LastError(), c.error);
        EXPECT_EQ(c.direction != 0 ? zxr : wire, c.direction != 0 ? zxrBefore : wireBefore);
    }
    std::vector<uint8_t> w(20), z(20);
    EXPECT_EQ(Convert(4221, w, z, 1), -2) << "a code outside the set";
}

TEST(Codes4219, OldRecordOfSdk100IntoTheNewerOne)
{
    // ConvertOldCfg100To1100(newer, older, direction): 0 converts the 132-byte older record into
    // the 180-byte newer one. Its bytes copy unchanged, the size word becomes 180, bytes 134 and
    // 135 become 0xFF, the 16-bit type takes the 8-bit 60, and the name comes from the type table.
    std::vector<uint8_t> older = Img(132, {Le32(0, 132), placer::Run(4, 119, 1), U8(123, 60), placer::Run(124, 8, 0x80)});
    std::vector<uint8_t> newer(180, 0);
    ASSERT_EQ(ConvertOldCfg100To1100(newer.data(), older.data(), 0), 0);
    EXPECT_EQ(newer, Img(180, {Le32(0, 180), placer::Run(4, 119, 1), U8(123, 60), placer::Run(124, 8, 0x80),
                               Bytes(134, {255, 255}), Le16(138, 60), Text(140, "NETWORK RECORDER")}));
    std::vector<uint8_t> back(132, 0);
    // Direction 1 goes back: the first 132 bytes return with size word 132, so the older image is
    // restored exactly.
    ASSERT_EQ(ConvertOldCfg100To1100(newer.data(), back.data(), 1), 0);
    EXPECT_EQ(back, older);
}
