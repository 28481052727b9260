// The three network records: an independent python encoding of the middle
// generation read field by field and written back byte for byte, the
// reversed-octet IPv4 form of the oldest, and the fields the newest leaves
// out.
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

using namespace zcfg;
using namespace placer;

namespace {

// Returns true when HasProgram finds python3. Otherwise it returns false so the caller skips, but
// when CI is "true" it first records a non-fatal failure, so a missing interpreter cannot go
// unnoticed there.
bool NeedPython()
{
    if (halvex::test::HasProgram("python3"))
        return true;
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true")
        ADD_FAILURE() << "python3 is required under CI";
    return false;
}

// Turns each two hex digits into one byte. An odd trailing digit is dropped by the halving, and
// std::stoi throws if a pair does not start with a hex digit.
std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> out(hex.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = uint8_t(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return out;
}

} // namespace

TEST(NetworkConfig, PythonEncodedSecondGeneration)
{
    if (!NeedPython())
        GTEST_SKIP() << "python3 is not installed";
    // Written from the record's table: pairs are a little-endian IPv4 number
    // (reversed octets) and 16 IPv6 bytes; u16/u32 big-endian.
    const char* script = R"(
import socket, struct, sys
def pair(v4, v6='::'):
    a, b, c, d = (int(x) for x in v4.split('.'))
    return struct.pack('<I', (a << 24) | (b << 16) | (c << 8) | d) + socket.inet_pton(socket.AF_INET6, v6)
buf = bytearray(492)
struct.pack_into('>I', buf, 0, 492)
for k in range(2):
    base = 4 + 64 * k
    buf[base:base + 20] = pair('192.168.1.%d' % (64 + k), 'fe80::%x' % (k + 1))
    buf[base + 24:base + 44] = pair('255.255.255.0')
    struct.pack_into('>IHH', buf, base + 48, 0x01020304 + k, 0x0506 + k, 1500 - k)
    buf[base + 56:base + 62] = bytes([0x00, 0x11, 0x22, 0x33, 0x44, 0x55 + k])
buf[132:152] = pair('10.0.0.1')
buf[156:176] = pair('10.0.0.2', '2001:db8::2')
buf[180:200] = pair('10.0.0.3')
struct.pack_into('>HHHB', buf, 204, 80, 443, 8000, 9)
buf[220:240] = pair('10.0.0.4')
buf[244:264] = pair('10.0.0.5')
buf[268:268 + 9] = b'host-name'
struct.pack_into('>H', buf, 334, 554)
buf[340:360] = pair('10.0.0.6')
buf[364:384] = pair('10.0.0.7')
struct.pack_into('>I', buf, 388, 0xCAFEF00D)
buf[392:392 + 6] = b'text32'
buf[424:440] = bytes(range(16))
buf[444:464] = pair('10.0.0.8', '::ffff:1.2.3.4')
sys.stdout.write(buf.hex())
)";
    const auto run = halvex::test::RunCommand({"python3", "-c", script});
    // The assertion message includes the script's own output, so a Python error shows in the
    // failure.
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::vector<uint8_t> wire = FromHex(run.output);
    ASSERT_EQ(wire.size(), 492u);   // a pair is 20 bytes in a slot of 24
    // This copy is what the write-back is compared against at the end.
    const std::vector<uint8_t> original = wire;

    ZXR_NET_CFG_V2 cfg;
    std::memset(&cfg, 0xEE, sizeof cfg);
    // The 0xEE fill makes any field the read leaves untouched show up in the checks below.
    ASSERT_EQ(ConvertCfg4174(wire.data(), reinterpret_cast<uint8_t*>(&cfg), 1), 0);
    // dwSize takes the record's size, 1956, not the 492 of the wire.
    EXPECT_EQ(cfg.dwSize, 1956u);
    // Interface k sits at 4 + 64k. It holds an address pair, a mask pair at +24, a 32-bit word, a
    // 16-bit value and the MTU from +48, and the MAC at +56.
    for (int k = 0; k < 2; ++k) {
        const ZXR_NETIF_V2& n = cfg.struNetif[k];
        EXPECT_EQ(std::string(n.struNetifIp.sAddrV4), "192.168.1." + std::to_string(64 + k));
        // The script writes k + 1 in hex and the check writes it in decimal; the two agree for k
        // of 0 and 1.
        EXPECT_EQ(std::string(n.struNetifIp.sAddrV6), "fe80::" + std::to_string(k + 1));
        EXPECT_STREQ(n.struNetifMask.sAddrV4, "255.255.255.0");
        EXPECT_EQ(n.dwNetifWord, 0x01020304u + k);
        EXPECT_EQ(n.wNetifParam, 0x0506 + k);
        EXPECT_EQ(n.wMtu, 1500 - k);
        EXPECT_EQ(n.byNetifMac[5], 0x55 + k);
    }
    EXPECT_STREQ(cfg.struAddrA.sAddrV4, "10.0.0.1");
    EXPECT_STREQ(cfg.struAddrB.sAddrV6, "2001:db8::2");
    EXPECT_EQ(cfg.wParamA, 80);
    EXPECT_EQ(cfg.wParamB, 443);
    EXPECT_EQ(cfg.wParamC, 8000);
    EXPECT_EQ(cfg.byParamD, 9);
    EXPECT_STREQ(cfg.struAddrE.sAddrV4, "10.0.0.5");
    EXPECT_STREQ(cfg.sHostText, "host-name");
    // The script fills nothing for wPortA, so it reads as 0; wPortB comes from offset 334.
    EXPECT_EQ(cfg.wPortA, 0);
    EXPECT_EQ(cfg.wPortB, 554);
    EXPECT_STREQ(cfg.struAddrG.sAddrV4, "10.0.0.7");
    EXPECT_EQ(cfg.dwParamE, 0xCAFEF00Du);
    EXPECT_STREQ(cfg.sText32, "text32");
    EXPECT_EQ(cfg.byBlock16[15], 15);
    EXPECT_STREQ(cfg.struAddrH.sAddrV6, "::ffff:1.2.3.4");

    // Back to the same bytes; wPortA never reaches the device.
    cfg.wPortA = 7070;
    // Because of the 0xEE fill, the comparison below proves that all 492 bytes are written, gaps
    // and unused pair halves included.
    std::vector<uint8_t> back(492, 0xEE);
    ASSERT_EQ(ConvertCfg4174(back.data(), reinterpret_cast<uint8_t*>(&cfg), 0), 0);
    EXPECT_EQ(back, original);
}

TEST(NetworkConfig, OldestRecordSendsReversedOctets)
{
    ZXR_NET_CFG cfg{};
    cfg.dwSize = sizeof cfg;
    std::strcpy(cfg.struNetif[0].sNetifIp, "192.168.1.64");
    std::strcpy(cfg.struNetif[1].sNetifMask, "255.255.0.0");
    std::strcpy(cfg.sHostText, "192.168.1.1");
    std::strcpy(cfg.sStorageIp, "not an address");
    std::strcpy(cfg.sStoragePath, "/nfs/share");
    cfg.wParamC = 0x1234;
    cfg.wPortB = 8000;
    cfg.dwParamE = 7;
    std::vector<uint8_t> wire(264, 0xEE);
    ASSERT_EQ(ConvertCfg4097(wire.data(), reinterpret_cast<uint8_t*>(&cfg), 0), 0);
    // Interface 0's address goes to 4 reversed and interface 1's mask to 28 + 4 = 32. wParamC and
    // wPortB go big-endian to 56 and 58, sHostText as a reversed address to 60, the path as text
    // to 76 and dwParamE to 204. sStorageIp is not a dotted address and appears nowhere, so it
    // goes out as zeros.
    const auto expected = Image(264, {Be32(0, 264), Bytes(4, {0x40, 0x01, 0xA8, 0xC0}), Bytes(28 + 4, {0, 0, 255, 255}),
                                      Be16(56, 0x1234), Be16(58, 8000), Bytes(60, {1, 1, 168, 192}),
                                      Text(76, "/nfs/share"), Be32(204, 7)});
    EXPECT_EQ(wire, expected);

    ZXR_NET_CFG back;
    std::memset(&back, 0xEE, sizeof back);
    ASSERT_EQ(ConvertCfg4097(wire.data(), reinterpret_cast<uint8_t*>(&back), 1), 0);
    EXPECT_STREQ(back.struNetif[0].sNetifIp, "192.168.1.64");
    // The storage address that went out as zeros reads back as 0.0.0.0.
    EXPECT_STREQ(back.sStorageIp, "0.0.0.0");
    EXPECT_EQ(back.wPortB, 8000);
    // Reserved bytes are cleared on read despite the 0xEE fill.
    EXPECT_EQ(back.byRes1[0], 0);

    std::vector<uint8_t> bad = expected;
    // The size word becomes 263 instead of 264, and the read is refused with -1 and error 6. The
    // caller-side size checks in these tests give 17 instead.
    bad[3] = 0x07;
    EXPECT_EQ(ConvertCfg4097(bad.data(), reinterpret_cast<uint8_t*>(&back), 1), -1);
    uint32_t error = 0;
    GetGlobalCtrl()->GetLastError(&error);
    EXPECT_EQ(error, 6u);
}

TEST(NetworkConfig, NewestRecordLeavesTheFifthPairOfLaterInterfacesEmpty)
{
    // Byte i holds i*13+1 so fields get distinct bytes, then the first word is set to the size
    // 0x0354 = 852.
    std::vector<uint8_t> wire(852);
    for (size_t i = 0; i < wire.size(); ++i)
        wire[i] = uint8_t(i * 13 + 1);
    wire[0] = 0;
    wire[1] = 0;
    wire[2] = 0x03;
    wire[3] = 0x54;
    ZXR_NET_CFG_V3 cfg;
    std::memset(&cfg, 0xEE, sizeof cfg);
    ASSERT_EQ(ConvertCfg4224(wire.data(), reinterpret_cast<uint8_t*>(&cfg), 1), 0);
    EXPECT_EQ(cfg.byNetMode0, wire[4]);
    EXPECT_NE(cfg.struNetif[1].struNetifAddrE.sAddrV4[0], 0);
    // Interfaces 2 and 3 get no fifth pair: it reads as all zero bytes although the wire there is
    // not zero, while their third pair is filled.
    for (int k = 2; k < 4; ++k) {
        const ZXR_IPADDR& e = cfg.struNetif[k].struNetifAddrE;
        for (uint8_t b : std::string(reinterpret_cast<const char*>(&e), sizeof e))
            ASSERT_EQ(b, 0) << "interface " << k;
        EXPECT_NE(cfg.struNetif[k].struNetifAddrC.sAddrV4[0], 0);
    }
    // These top-level fields follow the interfaces, big-endian at 712 and 748.
    EXPECT_EQ(cfg.wNetifParam0, uint16_t(wire[712] << 8 | wire[713]));
    EXPECT_EQ(cfg.dwParamE, uint32_t(wire[748]) << 24 | wire[749] << 16 | wire[750] << 8 | wire[751]);

    // Set and get again: the caller's record is unchanged.
    std::vector<uint8_t> back(852, 0xEE);
    ZXR_NET_CFG_V3 again;
    ASSERT_EQ(ConvertCfg4224(back.data(), reinterpret_cast<uint8_t*>(&cfg), 0), 0);
    ASSERT_EQ(ConvertCfg4224(back.data(), reinterpret_cast<uint8_t*>(&again), 1), 0);
    // The round trip matches because cfg already holds zeros in the pairs that do not go out.
    EXPECT_EQ(std::memcmp(&again, &cfg, sizeof cfg), 0);
    // Bytes of interfaces 2 and 3 where the fifth pair would be are zero.
    for (int k = 2; k < 4; ++k)
        for (int i = 68; i < 92; ++i)
            ASSERT_EQ(back[8 + 140 * k + i], 0);
}
