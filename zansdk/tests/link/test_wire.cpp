// Request headers, reply headers and the per-command tables of the private
// protocol, checked against byte strings written out by hand.
#include <gtest/gtest.h>

#include <string>

#include "link/ProtocolWire.h"

using namespace linkwire;

namespace {

// Writes each byte as two lowercase hex digits, high nibble first. For example, 0x5A becomes "5a".
std::string Hex(const uint8_t* p, size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Client 10.0.0.5 (fe80::1:2 for IPv6), MAC 02:11:22:33:44:55.
RequestFields Fields(uint32_t command, uint32_t payload, uint32_t deviceVersion, bool ipv6 = false, bool push = false)
{
    // User id 0x101 and client version 0x04012E05 are fixed, so each expected string differs only
    // by command, payload length, device version, IPv6 and push.
    RequestFields f;
    f.command = command;
    f.payloadLength = payload;
    f.deviceUserId = 0x101;
    f.deviceVersion = deviceVersion;
    f.clientVersion = 0x04012E05;
    f.ipv6 = ipv6;
    f.push = push;
    f.client.ipv4 = 0x0A000005;
    const uint8_t v6[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2};
    std::copy(v6, v6 + 16, f.client.ipv6);
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::copy(mac, mac + 6, f.client.mac);
    return f;
}

struct HeaderCase {
    const char* name;
    RequestFields fields;
    const char* hex;
};

TEST(ProtocolWire, RequestHeadersByteForByte)
{
    // Length words count header plus payload. A normal IPv4 header is 32 bytes, so 12 payload
    // bytes give 0x2c = 44, and IPv6 adds 16 to give 0x3c = 60. The login header is 36 bytes, so
    // 36 + 48 = 0x54, and 36 + 16 + 48 = 0x64. The version byte is 0x63 (99) from device version
    // 0x0300209C upward and 0x5a (90) below it.
    const HeaderCase cases[] = {
        {"login IPv4, old device: version 90, marker, address last-octet-first",
         Fields(0x10000, 48, 0x020220CE),
         "00000054" "5a000000" "00000000" "00010000" "04012e05" "6c9e0b47" "0500000a" "021122334455" "0100"},
        {"second login form takes the login header too",
         Fields(0x10010, 48, 0x0300209C),
         "00000054" "63000000" "00000000" "00010010" "04012e05" "6c9e0b47" "0500000a" "021122334455" "0100"},
        {"login IPv6: no marker, no IPv4, no flag byte",
         Fields(0x10000, 48, 0x020220CE, true),
         "00000064" "5a010000" "00000000" "00010000" "04012e05" "00000000" "00000000" "021122334455" "0000"
         "fe800000000000000000000000010002"},
        {"normal IPv4 with 12-byte payload: length 44, version 99 from 0x0300209C",
         Fields(0x30200, 12, 0x0300209C),
         "0000002c" "63000000" "00000000" "00030200" "0500000a" "00000101" "021122334455" "0000"},
        {"normal IPv4 just below the version threshold: 90",
         Fields(0x30200, 0, 0x0300209B),
         "00000020" "5a000000" "00000000" "00030200" "0500000a" "00000101" "021122334455" "0000"},
        {"normal IPv6 with 12-byte payload: length 60",
         Fields(0x30200, 12, 0x0300209C, true),
         "0000003c" "63010000" "00000000" "00030200" "00000000" "00000101" "021122334455" "0000"
         "fe800000000000000000000000010002"},
        {"push header on a device-opened link, even for a login command",
         Fields(0x10000, 7, 0x0300209C, false, true),
         "d7c9cec4" "01140180" "00010000" "00000000" "00000007"},
    };
    for (const HeaderCase& c : cases) {
        // The buffer must hold the largest header, which is the 52-byte IPv6 login.
        uint8_t out[kMaxRequestHeader];
        // Comparing exactly n bytes makes a header that is too long or too short fail, as well as
        // one with wrong bytes.
        const size_t n = BuildRequestHeader(c.fields, out);
        EXPECT_EQ(Hex(out, n), c.hex) << c.name;
    }
}

TEST(ProtocolWire, ReplyHeaderLengthOrderAndWords)
{
    // The length is 42 in bytes 0-3 and bytes 4-7 are skipped. The status is 39 in bytes 8-11, and
    // the extra word is in bytes 12-15.
    const uint8_t be[16] = {0, 0, 0, 0x2A, 9, 9, 9, 9, 0, 0, 0, 0x27, 0x04, 0x01, 0x30, 0xCF};
    ReplyHeader h = ParseReplyHeader(be, false);
    EXPECT_EQ(h.length, 42u);
    EXPECT_EQ(h.status, 39u);
    EXPECT_EQ(h.extra, 0x040130CFu);
    // Host order covers the length only; status and extra stay big-endian.
    const uint8_t le[16] = {0x2A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    h = ParseReplyHeader(le, true);
    EXPECT_EQ(h.length, 42u);
    EXPECT_EQ(h.status, 1u);
}

TEST(ProtocolWire, ReceiveModeAndBodyLimitByCommand)
{
    const struct {
        uint32_t command;
        RecvMode mode;
    } modes[] = {
        {0x30000, RecvMode::RawStream},   {0x30005, RecvMode::RawStream},   {0x40538, RecvMode::RawStream},
        {0x130003, RecvMode::RawStream},  {0x30006, RecvMode::FramedArea},  {0x111FFF, RecvMode::PushFrames},
        {0x30101, RecvMode::FramedBig},   {0x11610A, RecvMode::FramedBig},  {0x11127E, RecvMode::FramedBig},
        {0x111020, RecvMode::FramedArea}, {0x30C00, RecvMode::FramedArea},  {0x130004, RecvMode::FramedArea},
    };
    for (const auto& m : modes)
        EXPECT_EQ(RecvModeForCommand(m.command), m.mode) << std::hex << m.command;

    // Commands 0x20A00 and 0x111908 allow a 0x1E00000-byte (30 MiB) body. Command 0x20A01, one
    // above the first, gets only 0x300000 (3 MiB).
    EXPECT_EQ(BodyLimitForCommand(0x20A00), 0x1E00000u);
    EXPECT_EQ(BodyLimitForCommand(0x111908), 0x1E00000u);
    EXPECT_EQ(BodyLimitForCommand(0x20A01), 0x300000u);

    // These stream commands include 0x30101 and 0x11610A, which RecvModeForCommand places in
    // FramedBig rather than RawStream.
    for (uint32_t c : {0x30000u, 0x30003u, 0x30101u, 0x111273u, 0x11610Au, 0x130002u})
        EXPECT_TRUE(IsStreamCommand(c)) << std::hex << c;
    for (uint32_t c : {0x30004u, 0x30110u, 0x10000u, 0x111FFFu})
        EXPECT_FALSE(IsStreamCommand(c)) << std::hex << c;
}

} // namespace
