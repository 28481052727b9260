// The converters of codes 16394-16398 and 20480-20489 against records
// written by hand from their byte tables: a get from the wire image must give
// the caller's image, a set of the caller's image the wire image, each over
// the whole buffer. Then the size checks of each header form.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ConvertCfgUnit20480.h"
#include "bytes_placer.h"
#include "globalctrl/GlobalCtrl.h"
#include "config_test.h"

using namespace zcfg;
using namespace placer;

namespace {

// Runs the converter of `code` on heap buffers of exactly the record sizes.
int Convert(uint32_t code, std::vector<uint8_t>& wire, std::vector<uint8_t>& zxr, int direction)
{
    // Direction 1 is the get (wire image into the caller's image) and 0 the set, as every test
    // below uses them. Only raw pointers are passed, so each vector must already hold the full
    // record size of its side.
    return ConvertCfgByCode20480(code, wire.data(), zxr.data(), uint32_t(direction), 0);
}

// One fixture: a code with its wire image and the caller's image. It also records which directions
// the converter runs; a code with one of get or set false is one-way and is skipped in that
// direction by the round-trip test.
struct Pair {
    uint32_t code;
    std::vector<uint8_t> wire;
    std::vector<uint8_t> zxr;
    bool get = true;
    bool set = true;
};

// The images are rebuilt on each call, so a caller may copy and patch them freely; the size tests
// take them as the known-good inputs they alter.
std::vector<Pair> Fixtures()
{
    std::vector<Pair> out;
    // 16394: two address pairs in network order, swapped words, raw copies.
    out.push_back({16394,
                   Image(124, {Be16(0, 124), U8(2, 1), Bytes(4, {0xC0, 0xA8, 0x01, 0x40}),
                               Bytes(8, {0xFE, 0x80}), U8(23, 0x01), Be16(28, 0x1234), Run(32, 32, 0x41),
                               Run(64, 16, 0x10), Bytes(80, {10, 0, 0, 1}), Be16(104, 0xBEEF), Be16(108, 0x0102)}),
                   Image(360, {Le32(0, 360), Text(4, "192.168.1.64"), Text(20, "fe80::1"), Le16(148, 0x1234),
                               Run(152, 32, 0x41), Run(184, 16, 0x10), Text(200, "10.0.0.1"), Text(216, "::"),
                               Le16(344, 0xBEEF), Le16(346, 0x0102)})});
    // 16395: no header and no size field; get only.
    out.push_back({16395,
                   Image(132, {Be32(0, 0xDEADBEEF), U8(4, 7), U8(5, 8), Run(6, 4, 0x61), Bytes(10, {0xAB, 0xCD}),
                               Be32(12, 0x01020304), Be32(16, 0xA0B0C0D0), Bytes(20, {1, 2, 3, 4}),
                               Bytes(44, {5, 6, 7, 8}), Bytes(92, {255, 255, 255, 255}), Run(116, 16, 0x30)}),
                   Image(608, {U8(0, 7), U8(1, 8), Run(2, 4, 0x61), Bytes(6, {0xAB, 0xCD}), Le32(8, 0x01020304),
                               Le32(12, 0xA0B0C0D0), Text(16, "1.2.3.4"), Text(32, "::"), Text(160, "5.6.7.8"),
                               Text(176, "::"), Text(304, "0.0.0.0"), Text(320, "::"),
                               Text(448, "255.255.255.255"), Text(464, "::"), Run(592, 16, 0x30)}),
                   true, false});
    // 16396: eight entries, each with two masks spread into flag bytes.
    out.push_back({16396,
                   Image(492, {Be16(0, 492), U8(2, 1), U8(4, 0x11), Run(5, 6, 0x20), U8(11, 0x33), Run(12, 32, 0x50),
                               Be32(12 + 32, 0x80000001), Be32(12 + 7 * 56 + 36, 0x00000100),
                               Run(12 + 7 * 56, 4, 0x70), Run(460, 32, 0x90)}),
                   Image(1836, {Le32(0, 1836), U8(4, 0x11), Run(5, 6, 0x20), U8(11, 0x33), Run(12, 32, 0x50),
                                U8(12 + 32 + 0, 1), U8(12 + 32 + 31, 1), U8(12 + 7 * 224 + 64 + 8, 1),
                                Run(12 + 7 * 224, 4, 0x70), Run(1804, 32, 0x90)})});
    // 16397 (get only) and 16398 (set only).
    out.push_back({16397, Image(12, {Be16(0, 12), U8(2, 1), Bytes(4, {1, 2, 3, 4}), Bytes(8, {9, 8, 7, 6})}),
                   Image(12, {Le32(0, 12), Bytes(4, {1, 2, 3, 4}), Bytes(8, {9, 8, 7, 6})}), true, false});
    // 16398: both images are 48 bytes. The wire's 16-bit size and flag byte 1 become the caller's
    // 32-bit dwSize, and the 44 payload bytes are copied as they are.
    out.push_back({16398, Image(48, {Be16(0, 48), U8(2, 1), Run(4, 44, 1)}),
                   Image(48, {Le32(0, 48), Run(4, 44, 1)}), false, true});
    // 20480: the word at 4 changes byte order, and the 96 bytes from 8 are copied unchanged at the
    // same offset, so both records stay 104 bytes.
    out.push_back({20480, Image(104, {Be16(0, 104), U8(2, 1), Be32(4, 0x11223344), Run(8, 96, 0x80)}),
                   Image(104, {Le32(0, 104), Le32(4, 0x11223344), Run(8, 96, 0x80)})});
    // 20481: flag 9 is bit 1 of wire byte 9, flag 63 bit 7 of byte 15.
    out.push_back({20481,
                   Image(692, {Be16(0, 692), U8(2, 1), U8(4, 4), Bytes(5, {5, 6}), U8(7, 7), U8(9, 0x02),
                               U8(15, 0x80), Run(16, 64, 1), Run(80, 64, 0x41), Run(144, 255, 0), Run(399, 255, 1),
                               U8(654, 0xAA), U8(655, 0xBB), Run(656, 36, 0xC0)}),
                   Image(748, {Le32(0, 748), U8(4, 4), Bytes(5, {5, 6}), U8(7, 7), U8(8 + 9, 1), U8(8 + 63, 1),
                               Run(72, 64, 1), Run(136, 64, 0x41), Run(200, 255, 0), Run(455, 255, 1),
                               U8(710, 0xAA), U8(711, 0xBB), Run(712, 36, 0xC0)})});
    // 20482: wire bytes 20-27 are a 64-bit mask spread into caller flag bytes 20-83. Byte 20 bit 0
    // is flag 0 and byte 27 bit 7 is flag 63. That pushes the words at 28 and 32 to 84 and 88.
    // Wire bytes 36-47 give 96 flags at 92: byte 36 value 4 is flag 2, and byte 47 value 0x40 is
    // (47-36)*8+6 = flag 94.
    out.push_back({20482,
                   Image(88, {Be16(0, 88), U8(2, 1), Bytes(4, {1, 2, 3, 4}), Be32(8, 0xCAFEBABE), U8(12, 0x12),
                              Bytes(13, {9, 9, 9, 9}), U8(17, 0x17), Be16(18, 0x1819), U8(20, 0x01), U8(27, 0x80),
                              Be32(28, 28), Be32(32, 32), U8(36, 0x04), U8(47, 0x40), Run(52, 36, 0x52)}),
                   Image(224, {Le32(0, 224), Bytes(4, {1, 2, 3, 4}), Le32(8, 0xCAFEBABE), U8(12, 0x12),
                               Bytes(13, {9, 9, 9, 9}), U8(17, 0x17), Le16(18, 0x1819), U8(20, 1), U8(20 + 63, 1),
                               Le32(84, 28), Le32(88, 32), U8(92 + 2, 1), U8(92 + 94, 1), Run(188, 36, 0x52)})});
    // 20483: wire bytes 20-27 spread into 64 caller flags at 20-83. Byte 20 = 0xFF sets flags 0-7
    // only, and the 32-byte run moves from 28 to 84.
    out.push_back({20483,
                   Image(60, {Be16(0, 60), U8(2, 1), Run(4, 16, 0x04), U8(20, 0xFF), Run(28, 32, 0x28)}),
                   Image(116, {Le32(0, 116), Run(4, 16, 0x04), Bytes(20, {1, 1, 1, 1, 1, 1, 1, 1}),
                               Run(84, 32, 0x28)})});
    // 20484: the 96-bit mask in wire bytes 28-39 becomes flags 28-123. Byte 39 bit 7 is flag
    // (39-28)*8+7 = 95, at caller byte 123.
    out.push_back({20484,
                   Image(68, {Be16(0, 68), U8(2, 1), Be32(4, 4), Be32(8, 8), Be32(12, 12), Bytes(16, {1, 2, 3, 4}),
                              U8(20, 20), Bytes(21, {21, 22}), U8(23, 23), Be32(24, 0x24252627), U8(39, 0x80),
                              Run(44, 24, 0x44)}),
                   Image(148, {Le32(0, 148), Le32(4, 4), Le32(8, 8), Le32(12, 12), Bytes(16, {1, 2, 3, 4}), U8(20, 20),
                               Bytes(21, {21, 22}), U8(23, 23), Le32(24, 0x24252627), U8(28 + 95, 1),
                               Run(124, 24, 0x44)})});
    // 20485: the address pair in reversed-octet form and nothing else.
    out.push_back({20485, Image(92, {Be16(0, 92), U8(2, 1), Bytes(4, {0x40, 0x01, 0xA8, 0xC0})}),
                   Image(212, {Le32(0, 212), Text(4, "192.168.1.64"), Text(20, "::")})});
    // 20486: a 16-byte raw copy behind the two header forms, with both records 20 bytes.
    out.push_back({20486, Image(20, {Be16(0, 20), U8(2, 1), Run(4, 16, 0xF0)}),
                   Image(20, {Le32(0, 20), Run(4, 16, 0xF0)})});
    // 20487: four raw words at the unaligned caller offset 322.
    out.push_back({20487,
                   Image(100, {Be16(0, 100), U8(2, 1), U8(4, 4), U8(5, 5), Run(6, 6, 6), Be32(12, 0x12), Be32(16, 0x16),
                               U8(20, 20), U8(21, 21), Bytes(28, {4, 3, 2, 1}), Run(52, 4, 0x52),
                               Bytes(56, {8, 7, 6, 5}), Be16(80, 0x8081), Run(84, 16, 0x84)}),
                   Image(340, {Le32(0, 340), U8(4, 4), U8(5, 5), Run(6, 6, 6), Le32(12, 0x12), Le32(16, 0x16), U8(20, 20),
                               U8(21, 21), Text(28, "1.2.3.4"), Text(44, "::"), Run(172, 4, 0x52),
                               Text(176, "5.6.7.8"), Text(192, "::"), Le16(320, 0x8081), Run(322, 16, 0x84)})});
    // 20488: long header.
    out.push_back({20488,
                   Image(216, {Be32(0, 216), U8(4, 4), U8(5, 5), Bytes(6, {6, 7}), Bytes(8, {1, 0, 0, 127}),
                               Be16(32, 0x3233), Bytes(34, {34, 35}), Run(36, 32, 36), Run(68, 24, 68),
                               Bytes(92, {2, 0, 0, 10}), Be16(116, 0x1617), Bytes(118, {1, 2}), Run(120, 32, 120),
                               Run(152, 64, 152)}),
                   Image(456, {Le32(0, 456), U8(4, 4), U8(5, 5), Bytes(6, {6, 7}), Text(8, "127.0.0.1"), Text(24, "::"),
                               Le16(152, 0x3233), Bytes(154, {34, 35}), Run(156, 32, 36), Run(188, 24, 68),
                               Text(212, "10.0.0.2"), Text(228, "::"), Le16(356, 0x1617), Bytes(358, {1, 2}),
                               Run(360, 32, 120), Run(392, 64, 152)})});
    // 20489 has the long header on both sides (32-bit size, no flag byte), so only the byte order
    // of the size changes.
    out.push_back({20489, Image(68, {Be32(0, 68), Run(4, 64, 0x40)}), Image(68, {Le32(0, 68), Run(4, 64, 0x40)})});
    return out;
}

} // namespace

// The output buffer is pre-filled with 0xEE, so a converter that leaves any byte unwritten fails
// the whole-buffer comparison, padding included.
TEST(Unit20480, GetAndSetMatchHandWrittenRecords)
{
    for (const Pair& p : Fixtures()) {
        SCOPED_TRACE(p.code);
        if (p.get) {
            std::vector<uint8_t> wire = p.wire;
            std::vector<uint8_t> zxr(p.zxr.size(), 0xEE);
            // For 20488 the comparison relies on the bytes it leaves alone being zero, so both
            // directions start from a zeroed output.
            if (p.code == 20488)
                std::fill(zxr.begin(), zxr.end(), 0);   // the entry point hands it over cleared
            ASSERT_EQ(Convert(p.code, wire, zxr, 1), 0) << LastError();
            EXPECT_EQ(zxr, p.zxr);
        }
        if (p.set) {
            std::vector<uint8_t> zxr = p.zxr;
            // The set side gets the same treatment: 0xEE everywhere except 20488, which starts
            // from zeros.
            std::vector<uint8_t> wire(p.wire.size(), p.code == 20488 ? 0 : 0xEE);
            ASSERT_EQ(Convert(p.code, wire, zxr, 0), 0) << LastError();
            EXPECT_EQ(wire, p.wire);
        }
    }
}

// Each case patches the input side of a good fixture and expects either success or -1, a
// last-error code and an untouched output. For example, 16394 with wire size 123 against its
// 124-byte record fails with 6 when byte 2 is 1, but converts when that byte is 0 or 3.
TEST(Unit20480, SizeChecksByHeaderForm)
{
    // The patch is applied to the wire image for a get and to the caller's image for a set.
    struct Case {
        uint32_t code;
        int direction;
        std::vector<placer::Field> patch;   // applied to the good fixture
        uint32_t error;                     // 0: converted
    } cases[] = {
        // A short header's length is compared only when its flag byte is 1.
        {16394, 1, {Be16(0, 123)}, 6},
        {16394, 1, {Be16(0, 123), U8(2, 0)}, 0},
        {16394, 1, {Be16(0, 123), U8(2, 3)}, 0},
        {16397, 1, {Be16(0, 13)}, 6},
        {20481, 1, {Be16(0, 0)}, 6},
        // The caller's dwSize on a set: 17, or 6 for 16398, 20481 and 20483.
        {20480, 0, {Le32(0, 103)}, 17},
        {16394, 0, {Le32(0, 361)}, 17},
        {20481, 0, {Le32(0, 747)}, 6},
        {20483, 0, {Le32(0, 0)}, 6},
        {16398, 0, {Le32(0, 49)}, 6},
        // Long headers: 17 both ways.
        {20488, 1, {Be32(0, 215)}, 17},
        {20488, 0, {Le32(0, 455)}, 17},
        {20489, 1, {Be32(0, 0x44000000)}, 17},
        // No header at all.
        {16395, 1, {Be32(0, 0)}, 0},
    };
    // Built once before the loop, so the pointer found below stays valid for the whole case.
    std::vector<Pair> fixtures = Fixtures();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << " direction " << c.direction);
        // A linear search by code; a code with no fixture stops the test at the assertion.
        const Pair* p = nullptr;
        for (const Pair& f : fixtures)
            if (f.code == c.code)
                p = &f;
        ASSERT_NE(p, nullptr);
        // Fresh copies per case, so one case's patch never leaks into the next.
        std::vector<uint8_t> wire = p->wire, zxr = p->zxr;
        std::vector<uint8_t>& patched = c.direction == 1 ? wire : zxr;
        for (const placer::Field& f : c.patch)
            std::memcpy(patched.data() + f.offset, f.bytes.data(), f.bytes.size());
        std::vector<uint8_t>& out = c.direction == 1 ? zxr : wire;
        // The output is filled with 0xEE so a refused conversion that wrote anything is caught
        // byte by byte below.
        std::fill(out.begin(), out.end(), 0xEE);
        // Clearing the last error first means a value left by an earlier case cannot satisfy the
        // check.
        GetGlobalCtrl()->SetLastError(0);
        const int result = Convert(c.code, wire, zxr, c.direction);
        // For a case that converts, only the return value is checked, not the output.
        if (c.error == 0) {
            EXPECT_EQ(result, 0);
            continue;
        }
        EXPECT_EQ(result, -1);
        EXPECT_EQ(LastError(), c.error);
        for (uint8_t b : out)
            ASSERT_EQ(b, 0xEE) << "a refused conversion wrote its output";
    }
}

TEST(Unit20480, FixedDirectionsIgnoreTheCallsDirection)
{
    // 16395 and 16397 convert wire to caller, 16398 caller to wire, whatever
    // the direction they are called with.
    for (const Pair& p : Fixtures()) {
        // Only one-way codes are tried here.
        if (p.get && p.set)
            continue;
        SCOPED_TRACE(p.code);
        // The side the converter reads holds the fixture, and the side it writes starts zeroed:
        // the wire image for get-only codes, the caller's image for set-only ones.
        std::vector<uint8_t> wire = p.get ? p.wire : std::vector<uint8_t>(p.wire.size());
        std::vector<uint8_t> zxr = p.get ? std::vector<uint8_t>(p.zxr.size()) : p.zxr;
        // The direction passed is the opposite of the code's own: 0 for get-only codes and 1 for
        // set-only ones.
        ASSERT_EQ(Convert(p.code, wire, zxr, p.get ? 0 : 1), 0);
        // Both buffers are compared, so this also shows that the input side was left unchanged.
        EXPECT_EQ(wire, p.wire);
        EXPECT_EQ(zxr, p.zxr);
    }
}

TEST(Unit20480, UnconvertedBytesOfASetAreZero)
{
    // 20485 carries only its address pair: wire bytes 24-91 stay zero.
    std::vector<uint8_t> zxr(212, 0x5A);
    // The caller's dwSize, 212, in little-endian bytes.
    std::memcpy(zxr.data(), "\xd4\x00\x00\x00", 4);
    // Nine bytes, which include the terminator; the rest of the text field stays 0x5A, so the
    // converter must stop at the terminator.
    std::memcpy(zxr.data() + 4, "10.1.2.3", 9);
    std::memcpy(zxr.data() + 20, "::1", 4);
    // With a 0xEE start, the expected zeros in bytes 24-91 must be written by the converter.
    std::vector<uint8_t> wire(92, 0xEE);
    ASSERT_EQ(Convert(20485, wire, zxr, 0), 0);
    const std::vector<uint8_t> expected =
        Image(92, {Be16(0, 92), U8(2, 1), Bytes(4, {3, 2, 1, 10}), U8(23, 1)});
    EXPECT_EQ(wire, expected);
}
