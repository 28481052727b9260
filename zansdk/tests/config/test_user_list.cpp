// The three user lists against records written by hand (and, for the oldest
// list, by an independent python struct encoder): permission masks split
// into local and remote flags, the reversed-octet peer address, the channel
// masks in their wire order, the masked names of the wide list, and the
// refusal of a list that names one user twice.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ConvertBaseParam.h"
#include "ZANSDK.h"
#include "bytes_placer.h"
#include "globalctrl/GlobalCtrl.h"
#include "testsupport.h"
#include "zan_wire_constants.h"
#include "config_test.h"

using namespace zcfg;
using namespace placer;

namespace {

// The wide list's name and password as they travel: each little-endian
// word XORed with the protocol's field mask.
std::vector<uint8_t> MaskedText(const std::string& text, size_t size)
{
    // The buffer is zeroed and the text copied without its terminator; the text must fit in size,
    // since the copy is unchecked.
    std::vector<uint8_t> b(size, 0);
    std::memcpy(b.data(), text.data(), text.size());
    // Only whole 4-byte words are masked, so a trailing partial word would stay plain; the sizes
    // used here are 32 and 16.
    for (size_t i = 0; i + 4 <= size; i += 4) {
        // Byte i takes the mask's low byte, so the word is laid out little-endian. An empty text
        // therefore comes out as the mask bytes repeated, not as zeros.
        const uint32_t m = zanwire::kFieldMask;
        b[i] ^= uint8_t(m);
        b[i + 1] ^= uint8_t(m >> 8);
        b[i + 2] ^= uint8_t(m >> 16);
        b[i + 3] ^= uint8_t(m >> 24);
    }
    return b;
}

// Wraps any byte vector as a Field at an offset, so masked text can be placed by Image.
Field At(uint32_t off, std::vector<uint8_t> bytes) { return {off, std::move(bytes)}; }

} // namespace

// 16 wire entries of 64 bytes follow the 4-byte size, and the caller's entries are 328 bytes (4 +
// 16*328 = 5252). Mask 0x1001 sets bit 0, local flag 0 at z0+48, and bit 12, remote flag 0 at
// z0+176. Guest's all-ones mask gives 12 local and 20 remote flags.
TEST(UserList, OldestListByHand)
{
    const uint32_t e0 = 4, e5 = 4 + 5 * 64;
    const auto wire = Image(1028, {Be32(0, 1028), Text(e0, "admin"), Text(e0 + 32, "12345"), Be32(e0 + 48, 0x00001001),
                                   Bytes(e0 + 52, {0x40, 0x01, 0xA8, 0xC0}), Bytes(e0 + 56, {1, 2, 3, 4, 5, 6}),
                                   Text(e5, "guest"), Be32(e5 + 48, 0xFFFFFFFF)});
    // Caller entry layout: name at 0, password at 32, 32 local flag words at 48, 32 remote flag
    // words at 176, address text at 304 and the six MAC bytes at 320.
    const uint32_t z0 = 4, z5 = 4 + 5 * 328;
    std::vector<Field> zf = {Le32(0, 5252), Text(z0, "admin"), Text(z0 + 32, "12345"), Le32(z0 + 48, 1),
                             Le32(z0 + 176, 1), Text(z0 + 304, "192.168.1.64"), Bytes(z0 + 320, {1, 2, 3, 4, 5, 6}),
                             Text(z5, "guest")};
    for (uint32_t k = 0; k < 12; ++k)
        zf.push_back(Le32(z5 + 48 + 4 * k, 1));
    for (uint32_t k = 0; k < 20; ++k)
        zf.push_back(Le32(z5 + 176 + 4 * k, 1));
    for (uint32_t u = 0; u < 16; ++u) {
        if (u != 0)
            zf.push_back(Text(4 + u * 328 + 304, "0.0.0.0"));
    }
    std::vector<uint8_t> zxr(5252, 0);
    for (const Field& f : zf)
        std::memcpy(zxr.data() + f.offset, f.bytes.data(), f.bytes.size());

    // The 0xEE fill means every byte of the 5252-byte caller image must be written by the get.
    std::vector<uint8_t> w = wire, z(5252, 0xEE);
    ASSERT_EQ(ConvertCfg4108(w.data(), z.data(), 1), 0);
    EXPECT_EQ(z, zxr);
    // The set must rebuild the wire record exactly, the unused entries' zero bytes included.
    std::vector<uint8_t> back(1028, 0xEE);
    ASSERT_EQ(ConvertCfg4108(back.data(), zxr.data(), 0), 0);
    EXPECT_EQ(back, wire);

    // Flags beyond the carried range are ignored on a set.
    auto* list = reinterpret_cast<ZXR_USER_LIST*>(zxr.data());
    // Local flag 12 and remote flag 31 lie past the 12 local and 20 remote flags the mask carries,
    // so the wire stays identical.
    list->struUser[0].dwLocalPerm[12] = 1;
    list->struUser[0].dwRemotePerm[31] = 1;
    ASSERT_EQ(ConvertCfg4108(back.data(), zxr.data(), 0), 0);
    EXPECT_EQ(back, wire);
}

TEST(UserList, ExtendedListKeepsItsMaskOrder)
{
    // Extended entries are 76 wire bytes, so user 1 starts at 80. Mask 0x3000 sets bits 12 and 13,
    // remote flags 0 and 1.
    const uint32_t e = 4 + 76;   // user 1
    const auto wire = Image(1220, {Be32(0, 1220), Text(e, "op"), Be32(e + 48, 0x00003000),
                                   Be32(e + 52, 0x0000000F), Be32(e + 56, 0x0000F000), Be32(e + 60, 0x00000101),
                                   Bytes(e + 64, {1, 0, 0, 10})});
    std::vector<uint8_t> z(5444, 0xEE);
    std::vector<uint8_t> w = wire;
    ASSERT_EQ(ConvertCfg4120(w.data(), z.data(), 1), 0);
    const auto* list = reinterpret_cast<const ZXR_USER_LIST_EX*>(z.data());
    const ZXR_USER_ENTRY_EX& u = list->struUser[1];
    EXPECT_STREQ(u.sUserName, "op");
    EXPECT_EQ(u.dwRemotePerm[0], 1u);
    EXPECT_EQ(u.dwRemotePerm[1], 1u);
    EXPECT_EQ(u.dwRemotePerm[2], 0u);
    EXPECT_EQ(u.dwLocalPerm[0], 0u);
    // The wire words at e+52, e+56 and e+60 land in dwChanMask1, dwChanMask2 and dwChanMask0, in
    // that order.
    EXPECT_EQ(u.dwChanMask1, 0x0000000Fu);
    EXPECT_EQ(u.dwChanMask2, 0x0000F000u);
    EXPECT_EQ(u.dwChanMask0, 0x00000101u);
    // The address bytes 1,0,0,10 are read last first.
    EXPECT_STREQ(u.sPeerIp, "10.0.0.1");
    std::vector<uint8_t> back(1220, 0xEE);
    ASSERT_EQ(ConvertCfg4120(back.data(), z.data(), 0), 0);
    EXPECT_EQ(back, wire);
}

TEST(UserList, WideListMasksNamesAndMapsChannelArrays)
{
    // Wide entries are 244 bytes, and eight 16-byte channel masks start at e+52. Wire mask 1
    // becomes array 3, mask 2 array 4, and mask 7 array 7. Byte 7 bit 7 of mask 2 is flag 63.
    const uint32_t e = 4 + 2 * 244;   // user 2
    const auto wire = Image(7812, {Be32(0, 7812), At(e, MaskedText("admin", 32)), At(e + 32, MaskedText("pw", 16)),
                                   Be32(e + 48, 0x00001002), U8(e + 52 + 16 * 1, 0x01), U8(e + 52 + 16 * 2 + 7, 0x80),
                                   U8(e + 52 + 16 * 7, 0x03), Bytes(e + 180, {4, 3, 2, 1}),
                                   Bytes(e + 184, {0xFE, 0x80}), U8(e + 199, 1), Bytes(e + 204, {9, 8, 7, 6, 5, 4}),
                                   Bytes(e + 210, {0xA, 0xB, 0xC, 0xD})});
    // Every other user's name and password are masked zeros.
    std::vector<uint8_t> w = wire;
    // A set writes the masked empty text for unnamed users, so the expected full wire needs those
    // bytes too. A get of them gives "" (checked below).
    for (uint32_t u = 0; u < 32; ++u) {
        if (u == 2)
            continue;
        const auto name = MaskedText("", 32), pw = MaskedText("", 16);
        std::memcpy(w.data() + 4 + u * 244, name.data(), 32);
        std::memcpy(w.data() + 4 + u * 244 + 32, pw.data(), 16);
    }
    const std::vector<uint8_t> fullWire = w;
    std::vector<uint8_t> z(25348, 0xEE);
    ASSERT_EQ(ConvertCfg4177(w.data(), z.data(), 1), 0);
    const auto* list = reinterpret_cast<const ZXR_USER_LIST_WIDE*>(z.data());
    const ZXR_USER_ENTRY_WIDE& u = list->struUser[2];
    // The output began as 0xEE, so this size was written by the converter.
    EXPECT_EQ(list->dwSize, 25348u);
    EXPECT_STREQ(u.sUserName, "admin");
    EXPECT_STREQ(u.sPassword, "pw");
    EXPECT_EQ(u.byLocalPerm[1], 1);
    EXPECT_EQ(u.byRemotePerm[0], 1);
    EXPECT_EQ(u.byChanPerm[3][0], 1);    // wire mask 1 is array 3
    EXPECT_EQ(u.byChanPerm[4][63], 1);   // wire mask 2 is array 4
    EXPECT_EQ(u.byChanPerm[7][0], 1);
    EXPECT_EQ(u.byChanPerm[7][1], 1);
    int flags = 0;
    for (const auto& a : u.byChanPerm)
        for (uint8_t f : a)
            flags += f;
    // Exactly the four bits placed on the wire are set, so no mask spreads into a neighbouring
    // array.
    EXPECT_EQ(flags, 4);
    EXPECT_STREQ(u.struPeerIp.sAddrV4, "1.2.3.4");
    EXPECT_STREQ(u.struPeerIp.sAddrV6, "fe80::1");
    EXPECT_EQ(u.byUserAttr[3], 0xD);
    EXPECT_STREQ(list->struUser[0].sUserName, "");

    // An unchanged record goes back as the same bytes, masks included.
    std::vector<uint8_t> back(7812, 0xEE);
    ASSERT_EQ(ConvertCfg4177(back.data(), z.data(), 0), 0);
    EXPECT_EQ(back, fullWire);

    // A flag of 255 sends the bit of its channel and no other.
    auto* edit = reinterpret_cast<ZXR_USER_LIST_WIDE*>(z.data());
    // Any nonzero flag counts as set. Flag 9 of array 0 is bit 1 of mask 0's byte 1, which gives
    // 0x02, while byte 0 stays clear.
    edit->struUser[2].byChanPerm[3][0] = 255;
    edit->struUser[2].byChanPerm[0][9] = 255;
    ASSERT_EQ(ConvertCfg4177(back.data(), z.data(), 0), 0);
    EXPECT_EQ(back[e + 52 + 16 * 1], 0x01);
    EXPECT_EQ(back[e + 52 + 1], 0x02);
    EXPECT_EQ(back[e + 52], 0x00);
}

// Two entries with the same nonempty name give 79, and that check runs before the size check (5443
// with duplicates still gives 79). Names that differ only by case pass, and repeated empty names
// are not duplicates.
TEST(UserList, DuplicateNamesAndSizes)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> users;
        uint32_t size;
        uint32_t error;
    } cases[] = {
        {"distinct names", {{"admin", "1"}, {"guest", "2"}, {"", ""}, {"", ""}}, 5444, 0},
        {"same name twice", {{"admin", "1"}, {"guest", "2"}, {"admin", ""}}, 5444, 79},
        {"names differ by case", {{"Admin", "1"}, {"admin", "1"}}, 5444, 0},
        {"duplicate before the size check", {{"x", ""}, {"x", ""}}, 5443, 79},
        {"wrong size", {{"x", ""}}, 5443, 17},
    };
    for (const Case& c : cases) {
        // Zero-initialised, so the entries not listed have empty names.
        ZXR_USER_LIST_EX list{};
        list.dwSize = c.size;
        for (size_t i = 0; i < c.users.size(); ++i) {
            std::strcpy(list.struUser[i].sUserName, c.users[i].first.c_str());
            std::strcpy(list.struUser[i].sPassword, c.users[i].second.c_str());
        }
        std::vector<uint8_t> wire(1220, 0xEE);
        GetGlobalCtrl()->SetLastError(0);
        const int result = ConvertCfg4120(wire.data(), reinterpret_cast<uint8_t*>(&list), 0);
        EXPECT_EQ(result, c.error == 0 ? 0 : -1) << c.what;
        EXPECT_EQ(LastError(), c.error) << c.what;
        if (c.error != 0) {
            // A refused set leaves every wire byte as it was.
            EXPECT_EQ(wire, std::vector<uint8_t>(1220, 0xEE)) << c.what;
        }
    }
    std::vector<uint8_t> wire(7812, 0), zxr(25348, 0);
    // A wire size of 7811 against the 7812-byte wide list fails with 6.
    wire[2] = 0x1E;
    wire[3] = 0x83;   // 7811
    EXPECT_EQ(ConvertCfg4177(wire.data(), zxr.data(), 1), -1);
    EXPECT_EQ(LastError(), 6u);
}

TEST(UserList, PythonEncodedOldestList)
{
    // Without python3 the test is skipped, except when CI is exactly "true", where it fails
    // instead.
    if (!halvex::test::HasProgram("python3")) {
        const char* ci = std::getenv("CI");
        if (ci != nullptr && std::string(ci) == "true")
            FAIL() << "python3 is required under CI";
        GTEST_SKIP() << "python3 is not installed";
    }
    // An encoder written from the record's table alone: big-endian size and
    // mask, the peer address as a little-endian number (reversed octets).
    const char* script = R"(
import struct, sys
out = struct.pack('>I', 1028)
for u in range(16):
    name = ('user%d' % u).encode() if u % 3 == 0 else b''
    perm = (1 << u) | (1 << (12 + u))
    ip = (192 << 24) | (168 << 16) | (7 << 8) | u
    out += struct.pack('>32s16sI', name, b'pw%d' % u, perm) + struct.pack('<I', ip) + bytes([u] * 6) + b'\0\0'
sys.stdout.write(out.hex())
)";
    const auto run = halvex::test::RunCommand({"python3", "-c", script});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // Each byte is two hex characters, so the 1028-byte record gives 2056 characters.
    ASSERT_EQ(run.output.size(), 2056u);
    std::vector<uint8_t> wire(1028);
    for (size_t i = 0; i < wire.size(); ++i)
        wire[i] = uint8_t(std::stoi(run.output.substr(2 * i, 2), nullptr, 16));
    ZXR_USER_LIST list;
    // The 0xEE fill makes any caller byte the get leaves out visible.
    std::memset(&list, 0xEE, sizeof list);
    ASSERT_EQ(ConvertCfg4108(wire.data(), reinterpret_cast<uint8_t*>(&list), 1), 0);
    for (uint32_t u = 0; u < 16; ++u) {
        const ZXR_USER_ENTRY& e = list.struUser[u];
        // Only users 0, 3, 6, 9, 12 and 15 are named; the rest must come out empty.
        EXPECT_EQ(std::string(e.sUserName), u % 3 == 0 ? "user" + std::to_string(u) : "") << u;
        EXPECT_EQ(std::string(e.sPassword), "pw" + std::to_string(u));
        for (uint32_t k = 0; k < 32; ++k) {
            // Bit u is local flag u below 12, else remote flag u - 12.
            EXPECT_EQ(e.dwLocalPerm[k], k < 12 && k == u ? 1u : 0u) << u << "/" << k;
            EXPECT_EQ(e.dwRemotePerm[k], k == u || (u >= 12 && k == u - 12) ? 1u : 0u) << u << "/" << k;
        }
        // The script packs (192<<24)|(168<<16)|(7<<8)|u little-endian, so the wire holds
        // u,7,168,192, read back as 192.168.7.u.
        EXPECT_EQ(std::string(e.sPeerIp), "192.168.7." + std::to_string(u));
        EXPECT_EQ(e.byPeerMac[5], u);
    }
    std::vector<uint8_t> back(1028, 0xEE);
    // Each script entry ends in two zero bytes (32+16+4+4+6+2 = 64), so the set must write those
    // as zero too.
    ASSERT_EQ(ConvertCfg4108(back.data(), reinterpret_cast<uint8_t*>(&list), 0), 0);
    EXPECT_EQ(back, wire);
}
