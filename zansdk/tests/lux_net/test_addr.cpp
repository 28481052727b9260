// Address records, address text in both directions and byte order, checked
// against glibc's inet_ntop/inet_pton and Python's ipaddress module.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lux_addr.h"
#include "testsupport.h"

namespace {

using Bytes16 = std::array<uint8_t, 16>;

// Lowercase, two digits per byte, the same form as Python's bytes.hex(), so answers compare as
// plain strings.
std::string Hex(const uint8_t* p, size_t n)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Writes each 16-bit group high byte first; groups not given stay zero.
Bytes16 FromGroups(std::initializer_list<uint16_t> g)
{
    Bytes16 b{};
    int i = 0;
    for (uint16_t w : g) {
        b[size_t(2 * i)] = uint8_t(w >> 8);
        b[size_t(2 * i + 1)] = uint8_t(w);
        ++i;
    }
    return b;
}

// A failed call shows as "<null>", so a comparison reports the failure instead of building a
// string from a null pointer.
std::string OurNtop6(const Bytes16& b)
{
    char buf[64];
    const char* r = LUX_InetNtop(LUX_AF_INET6, b.data(), buf, sizeof(buf));
    return r ? r : "<null>";
}

// INET6_ADDRSTRLEN fits any IPv6 text.
std::string GlibcNtop6(const Bytes16& b)
{
    char buf[INET6_ADDRSTRLEN];
    return inet_ntop(AF_INET6, b.data(), buf, sizeof(buf));
}

// Runs Python's ipaddress over lines "4 text" / "6 text" / "n hex" and
// returns one answer per line: packed hex or ERR for parsing, compressed
// text for "n".
std::vector<std::string> PythonAnswers(const std::vector<std::string>& lines)
{
    // "n" turns packed hex into compressed text; "4" and "6" parse text and print packed hex or
    // ERR. line[2:] skips the kind and its space, and empty lines are skipped because the split
    // leaves a trailing empty string.
    const char* script =
        "import sys, ipaddress\n"
        "for line in sys.stdin.read().split('\\n'):\n"
        "    if not line: continue\n"
        "    kind, text = line[0], line[2:]\n"
        "    try:\n"
        "        if kind == 'n': print(ipaddress.IPv6Address(bytes.fromhex(text)).compressed)\n"
        "        elif kind == '4': print(ipaddress.IPv4Address(text).packed.hex())\n"
        "        else: print(ipaddress.IPv6Address(text).packed.hex())\n"
        "    except ValueError: print('ERR')\n";
    std::string input;
    for (const auto& l : lines) input += l + "\n";
    // The lines reach the script on its standard input.
    const auto r = halvex::test::RunCommand({"python3", "-c", script}, input);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::string> out;
    std::istringstream is(r.output);
    for (std::string l; std::getline(is, l);) out.push_back(l);
    return out;
}

}  // namespace

TEST(LuxAddrText, Ipv6TextMatchesGlibcForNamedAndRandomAddresses)
{
    struct Case {
        Bytes16 bytes;
        const char* text;
    };
    const Case named[] = {
        {FromGroups({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
        {FromGroups({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
        {FromGroups({0, 0, 0, 0, 0, 0xffff, 0xc0a8, 0x0102}), "::ffff:192.168.1.2"},
        {FromGroups({0, 0, 0, 0, 0, 0, 0x0102, 0x0304}), "::1.2.3.4"},  // IPv4-compatible
        {FromGroups({0, 0, 0, 0, 0, 0xffff, 0, 0}), "::ffff:0.0.0.0"},
        {FromGroups({1, 0, 0, 2, 0, 0, 0, 3}), "1:0:0:2::3"},
        {FromGroups({1, 0, 2, 3, 4, 5, 6, 7}), "1:0:2:3:4:5:6:7"},   // single zero kept
        {FromGroups({1, 0, 0, 2, 3, 0, 0, 4}), "1::2:3:0:0:4"},      // tie: first run
        {FromGroups({1, 2, 3, 4, 5, 6, 0, 0}), "1:2:3:4:5:6::"},
        {FromGroups({0, 0, 1, 2, 3, 4, 5, 6}), "::1:2:3:4:5:6"},
        {FromGroups({0, 0, 0, 0, 0, 1, 0x0102, 0x0304}), "::1:102:304"},  // 5 zeros, not ffff
        {FromGroups({0xfe80, 0, 0, 0, 0x0abc, 0xdef0, 0x1234, 0x5678}), "fe80::abc:def0:1234:5678"},
        {FromGroups({0x2001, 0xdb8, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff}),
         "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff"},
    };
    std::vector<std::string> pyLines;
    std::vector<std::string> pyExpect;
    for (const Case& c : named) {
        EXPECT_EQ(OurNtop6(c.bytes), c.text);
        EXPECT_EQ(GlibcNtop6(c.bytes), c.text);
        // Python's compressed form never ends in a dotted IPv4 part, so those cases are left out
        // of the Python check.
        if (std::strchr(c.text, '.') == nullptr) {  // Python prints no dotted tail
            pyLines.push_back("n " + Hex(c.bytes.data(), 16));
            pyExpect.push_back(c.text);
        }
    }

    // Random addresses biased towards zero groups, so that every run length
    // and position, and the dotted-tail rules, occur many times.
    std::mt19937 rng(1234);
    for (int i = 0; i < 3000; ++i) {
        Bytes16 b{};
        for (int g = 0; g < 8; ++g) {
            const unsigned pick = rng() % 4;
            // Half of all groups are zero, a quarter are full random values and a quarter are
            // 0..15, except group 5, which then becomes 0xffff; with zero groups before it, that
            // yields the ::ffff: dotted form.
            const uint16_t w = pick < 2 ? 0 : pick == 2 ? uint16_t(rng()) : (g == 5 ? 0xffff : uint16_t(rng() % 16));
            b[size_t(2 * g)] = uint8_t(w >> 8);
            b[size_t(2 * g + 1)] = uint8_t(w);
        }
        const std::string ours = OurNtop6(b);
        // ASSERT stops at the first mismatch and reports the bytes in hex.
        ASSERT_EQ(ours, GlibcNtop6(b)) << Hex(b.data(), 16);
        Bytes16 back{};
        // The text must parse back to the same 16 bytes.
        ASSERT_EQ(LUX_InetPton(LUX_AF_INET6, ours.c_str(), back.data()), 0) << ours;
        ASSERT_EQ(back, b) << ours;
        // Only every tenth non-dotted sample is sent to Python.
        if (ours.find('.') == std::string::npos && i % 10 == 0) {
            pyLines.push_back("n " + Hex(b.data(), 16));
            pyExpect.push_back(ours);
        }
    }
    // All Python checks run in a single child process.
    EXPECT_EQ(PythonAnswers(pyLines), pyExpect);
}

TEST(LuxAddrText, ParsingAgreesWithGlibcAndPython)
{
    // family, text, whether glibc/Python agree (they refuse leading zeros in
    // IPv4 parts, which this parser allows).
    struct Case {
        int family;
        const char* text;
        bool referencesAgree;
    };
    const Case cases[] = {
        {4, "0.0.0.0", true},
        {4, "192.168.1.2", true},
        {4, "255.255.255.255", true},
        {4, "1.2.3.256", true},
        {4, "1.2.3", true},
        {4, "1.2.3.4.5", true},
        {4, "1..3.4", true},
        {4, "1.2.3.4.", true},
        {4, ".1.2.3.4", true},
        {4, " 1.2.3.4", true},
        {4, "1.2.3.4 ", true},
        {4, "1.2.3.-4", true},
        {4, "0x1.2.3.4", true},
        {4, "", true},
        {4, "99999999999999999999.1.1.1", true},
        {4, "010.001.0.1", false},
        {6, "::", true},
        {6, "::1", true},
        {6, "1::2", true},
        {6, "1:0:0:2:0:0:0:3", true},
        {6, "FE80::ABCD:ef01", true},
        {6, "1:2:3:4:5:6:7:8", true},
        {6, "1:2:3:4:5:6:7::", true},
        {6, "::2:3:4:5:6:7:8", true},
        {6, "::ffff:192.168.1.2", true},
        {6, "::1.2.3.4", true},
        {6, "1:2:3:4:5:6:1.2.3.4", true},
        {6, "1:2:3:4:5:6:7:1.2.3.4", true},
        {6, "1::2::3", true},
        {6, "1:2:3:4:5:6:7:8:9", true},
        {6, "1:2:3:4:5:6:7:8::", true},
        {6, "1::2:3:4:5:6:7:8", true},
        {6, ":1::2", true},
        {6, "1::2:", true},
        {6, "1:", true},
        {6, ":", true},
        {6, ":::", true},
        {6, "12345::", true},
        {6, "g::1", true},
        {6, "::1.2.3", true},
        {6, "::1.2.3.4:5", true},
        {6, "::256.1.1.1", true},
        {6, "1.2.3.4", true},
        {6, "", true},
        {6, "::ffff:01.2.3.4", false},
    };

    std::vector<std::string> pyLines;
    // Each line gets a kind prefix, "4 " or "6 ", to match the script's format.
    for (const Case& c : cases) pyLines.push_back(std::string(c.family == 4 ? "4 " : "6 ") + c.text);
    const std::vector<std::string> py = PythonAnswers(pyLines);
    // The script prints one line per case, ERR included.
    ASSERT_EQ(py.size(), std::size(cases));

    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const size_t n = c.family == 4 ? 4 : 16;
        uint8_t ours[16] = {}, glibc[16] = {};
        // LUX_InetPton returns 0 on success, while inet_pton returns 1.
        const int ourRc = LUX_InetPton(c.family == 4 ? LUX_AF_INET : LUX_AF_INET6, c.text, ours);
        const int glibcOk = inet_pton(c.family == 4 ? AF_INET : AF_INET6, c.text, glibc);
        // Our answer uses the same form as Python's: packed hex or ERR.
        const std::string ourAnswer = ourRc == 0 ? Hex(ours, n) : "ERR";
        if (c.referencesAgree) {
            EXPECT_EQ(ourAnswer, glibcOk == 1 ? Hex(glibc, n) : "ERR") << c.text;
            EXPECT_EQ(ourAnswer, py[i]) << c.text;
        } else {
            EXPECT_EQ(glibcOk, 0) << c.text;
            EXPECT_EQ(py[i], "ERR") << c.text;
        }
    }

    // Leading zeros are decimal, never octal.
    uint8_t v4[4];
    ASSERT_EQ(LUX_InetPton(LUX_AF_INET, "010.001.0.1", v4), 0);
    EXPECT_EQ(Hex(v4, 4), "0a010001");
    uint8_t v6[16];
    ASSERT_EQ(LUX_InetPton(LUX_AF_INET6, "::ffff:01.2.3.4", v6), 0);
    EXPECT_EQ(Hex(v6, 16), "00000000000000000000ffff01020304");
}

TEST(LuxAddrText, OutputMustFitTheBuffer)
{
    const Bytes16 b = FromGroups({0, 0, 0, 0, 0, 0xffff, 0xc0a8, 0x0102});
    const std::string text = "::ffff:192.168.1.2";
    char buf[64];
    std::memset(buf, 'x', sizeof(buf));
    // The text is 18 characters, so a size of 18 leaves no room for the terminator, and the call
    // fails.
    EXPECT_EQ(LUX_InetNtop(LUX_AF_INET6, b.data(), buf, int(text.size())), nullptr);
    EXPECT_EQ(buf[0], 'x');  // nothing written
    ASSERT_NE(LUX_InetNtop(LUX_AF_INET6, b.data(), buf, int(text.size() + 1)), nullptr);
    EXPECT_EQ(buf, text);

    const uint8_t v4[4] = {255, 255, 255, 255};
    EXPECT_EQ(LUX_InetNtop(LUX_AF_INET, v4, buf, 15), nullptr);
    ASSERT_NE(LUX_InetNtop(LUX_AF_INET, v4, buf, 16), nullptr);
    EXPECT_STREQ(buf, "255.255.255.255");

    // A zero or negative size, an unknown family or a null source each make the call return null.
    EXPECT_EQ(LUX_InetNtop(LUX_AF_INET, v4, buf, 0), nullptr);
    EXPECT_EQ(LUX_InetNtop(LUX_AF_INET, v4, buf, -5), nullptr);
    EXPECT_EQ(LUX_InetNtop(7, v4, buf, 64), nullptr);
    EXPECT_EQ(LUX_InetNtop(LUX_AF_INET, nullptr, buf, 64), nullptr);
    // The parser returns -1 for a null buffer or an unknown family.
    EXPECT_EQ(LUX_InetPton(LUX_AF_INET, nullptr, buf), -1);
    EXPECT_EQ(LUX_InetPton(7, "1.2.3.4", buf), -1);
}

TEST(LuxAddr, MakeAddrByString)
{
    LUX_ADDR_T a;
    // An empty string gives the all-zero address.
    ASSERT_EQ(LUX_MakeAddrByString(LUX_AF_INET, "", 8000, &a), 0);
    EXPECT_EQ(a.family, LUX_AF_INET);
    EXPECT_EQ(a.ipv4, 0u);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&a);
    // 8000 is 0x1f40; bytes 2 and 3 of the record hold it high byte first.
    EXPECT_EQ(p[2], 0x1f);  // port in network order
    EXPECT_EQ(p[3], 0x40);
    EXPECT_EQ(LUX_GetAddrPort(&a), 8000);

    // A null string acts like an empty one.
    ASSERT_EQ(LUX_MakeAddrByString(LUX_AF_INET, nullptr, 1, &a), 0);
    EXPECT_EQ(a.ipv4, 0u);
    ASSERT_EQ(LUX_MakeAddrByString(LUX_AF_INET, "192.168.1.2", 1, &a), 0);
    EXPECT_STREQ(LUX_GetAddrString(&a), "192.168.1.2");

    // The dotted parser's "none" value is also broadcast: refused.
    EXPECT_EQ(LUX_MakeAddrByString(LUX_AF_INET, "255.255.255.255", 1, &a), -1);
    // These are refused in turn: a part above 255, text that is not an address, a fifth part, and
    // IPv6 text for the IPv4 family.
    for (const char* bad : {"1.2.3.256", "abc", "1.2.3.4.5", "::1"})
        EXPECT_EQ(LUX_MakeAddrByString(LUX_AF_INET, bad, 1, &a), -1) << bad;

    // An empty string gives "::" for IPv6.
    ASSERT_EQ(LUX_MakeAddrByString(LUX_AF_INET6, "", 5, &a), 0);
    EXPECT_EQ(a.family, LUX_AF_INET6);
    EXPECT_STREQ(LUX_GetAddrString(&a), "::");
    ASSERT_EQ(LUX_MakeAddrByString(LUX_AF_INET6, "fe80::1", 5, &a), 0);
    EXPECT_STREQ(LUX_GetAddrString(&a), "fe80::1");
    EXPECT_EQ(LUX_MakeAddrByString(LUX_AF_INET6, "1::2::3", 5, &a), -1);
    // Bare IPv4 text is not accepted for the IPv6 family.
    EXPECT_EQ(LUX_MakeAddrByString(LUX_AF_INET6, "1.2.3.4", 5, &a), -1);

    EXPECT_EQ(LUX_MakeAddrByString(10, "", 5, &a), -1);  // only the SDK's codes
    EXPECT_EQ(LUX_MakeAddrByString(LUX_AF_INET, "1.2.3.4", 5, nullptr), -1);
}

TEST(LuxAddr, ReadersAndCopies)
{
    LUX_ADDR_T a4, a6;
    // The integer is passed in network order, and GetAddrIPv4 returns it in that same order.
    ASSERT_EQ(LUX_MakeAddr4ByInt(htonl(0x7f000001), 80, &a4), 0);
    const Bytes16 b6 = FromGroups({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1});
    ASSERT_EQ(LUX_MakeAddrByIPv6(b6.data(), 443, &a6), 0);

    EXPECT_EQ(LUX_GetAddrType(&a4), LUX_AF_INET);
    EXPECT_EQ(LUX_GetAddrType(&a6), LUX_AF_INET6);
    EXPECT_EQ(LUX_GetAddrType(nullptr), -1);
    // A null record gives port 0, not -1.
    EXPECT_EQ(LUX_GetAddrPort(nullptr), 0);

    uint32_t w = 0;
    EXPECT_EQ(LUX_GetAddrIPv4(&a4, &w), 0);
    EXPECT_EQ(w, htonl(0x7f000001));
    // Each reader refuses a record of the other family.
    EXPECT_EQ(LUX_GetAddrIPv4(&a6, &w), -1);
    uint8_t out6[16];
    EXPECT_EQ(LUX_GetAddrIPv6(&a4, out6), -1);
    EXPECT_EQ(LUX_GetAddrIPv6(&a6, out6), 0);
    EXPECT_EQ(std::memcmp(out6, b6.data(), 16), 0);

    LUX_ADDR_DETAIL d;
    ASSERT_EQ(LUX_GetAddrDetail(&a4, &d), 0);
    EXPECT_EQ(d.family, uint32_t(LUX_AF_INET));
    EXPECT_EQ(d.port, 80u);
    // An IPv4 address fills the first 4 bytes of the detail and leaves the other 12 zero.
    EXPECT_EQ(Hex(d.addr, 16), "7f000001000000000000000000000000");
    ASSERT_EQ(LUX_GetAddrDetail(&a6, &d), 0);
    EXPECT_EQ(d.port, 443u);
    EXPECT_EQ(std::memcmp(d.addr, b6.data(), 16), 0);

    char small[8];
    // "2001:db8::1" needs 12 bytes with its terminator, so 8 is too small.
    EXPECT_EQ(LUX_GetAddrStringEx(&a6, small, sizeof(small)), nullptr);
    char big[64];
    EXPECT_STREQ(LUX_GetAddrStringEx(&a6, big, sizeof(big)), "2001:db8::1");
    LUX_ADDR_T unknown{};
    unknown.family = 7;
    // A record with an unknown family has no text.
    EXPECT_EQ(LUX_GetAddrString(&unknown), nullptr);
    EXPECT_EQ(LUX_GetAddrString(nullptr), nullptr);

    ASSERT_EQ(LUX_SetAddrPort(&a4, 9), 0);
    EXPECT_EQ(LUX_GetAddrPort(&a4), 9);

    LUX_ADDR_T c{};
    // A length equal to the record's size copies it exactly.
    EXPECT_EQ(LUX_CopyAddr(&a6, int(sizeof(LUX_ADDR_T)), &c), 0);
    EXPECT_EQ(std::memcmp(&c, &a6, sizeof(c)), 0);
    // Zero, negative, one past the record's size and 1 << 30 are all refused.
    for (int bad : {0, -1, int(sizeof(LUX_ADDR_T)) + 1, 1 << 30})
        EXPECT_EQ(LUX_CopyAddr(&a6, bad, &c), -1) << bad;
    EXPECT_EQ(LUX_CopyAddr(nullptr, 4, &c), -1);
    EXPECT_EQ(LUX_CopyAddr(&a6, 4, nullptr), -1);

    uint8_t parsed[16];
    // The family is taken from the text: IPv4 fills the first 4 bytes and IPv6 fills all 16.
    EXPECT_EQ(LUX_ParseIPString("10.0.0.1", parsed), 0);
    EXPECT_EQ(Hex(parsed, 4), "0a000001");
    EXPECT_EQ(LUX_ParseIPString("::2", parsed), 0);
    EXPECT_EQ(parsed[15], 2);
    EXPECT_EQ(LUX_ParseIPString("10.0.0", parsed), -1);
}

TEST(LuxAddr, AddressTextBufferBelongsToEachThread)
{
    LUX_ADDR_T a, b;
    LUX_MakeAddrByString(LUX_AF_INET, "10.1.1.1", 0, &a);
    LUX_MakeAddrByString(LUX_AF_INET, "10.2.2.2", 0, &b);
    // The returned text lives in a per-thread buffer; the other thread's call gets a different
    // pointer and leaves this text intact.
    const char* mine = LUX_GetAddrString(&a);
    const char* theirs = nullptr;
    std::thread t([&] {
        theirs = LUX_GetAddrString(&b);
        EXPECT_STREQ(theirs, "10.2.2.2");
    });
    t.join();
    EXPECT_NE(mine, theirs);
    EXPECT_STREQ(mine, "10.1.1.1");
}

TEST(LuxAddr, SystemBoundaryMapsFamilyCodes)
{
    LUX_ADDR_T a;
    ASSERT_EQ(LUX_MakeAddrByString(LUX_AF_INET6, "::1", 554, &a), 0);
    // reserved carries the scope id into sin6_scope_id and back.
    a.reserved = 3;  // scope id travels with the address
    sockaddr_storage ss;
    unsigned len = 0;
    // len is set to the sockaddr size of the record's family.
    ASSERT_EQ(LuxAddrToSys(&a, &ss, &len), 0);
    EXPECT_EQ(len, sizeof(sockaddr_in6));
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    EXPECT_EQ(in6->sin6_family, AF_INET6);
    EXPECT_EQ(ntohs(in6->sin6_port), 554);
    EXPECT_EQ(in6->sin6_scope_id, 3u);
    LUX_ADDR_T back;
    ASSERT_EQ(LuxAddrFromSys(reinterpret_cast<sockaddr*>(&ss), len, &back), 0);
    // The whole record survives the trip to the system form and back, byte for byte.
    EXPECT_EQ(std::memcmp(&back, &a, sizeof(a)), 0);

    ASSERT_EQ(LUX_MakeAddrByString(LUX_AF_INET, "1.2.3.4", 7, &a), 0);
    ASSERT_EQ(LuxAddrToSys(&a, &ss, &len), 0);
    EXPECT_EQ(len, sizeof(sockaddr_in));
    EXPECT_EQ(reinterpret_cast<sockaddr_in*>(&ss)->sin_family, AF_INET);

    // Too short for its family, or a family the runtime does not know.
    EXPECT_EQ(LuxAddrFromSys(reinterpret_cast<sockaddr*>(&ss), sizeof(sockaddr_in) - 1, &back), -1);
    // A record must hold an LUX_AF_ code, so the system's code is refused.
    a.family = AF_INET6;  // the system's code is not a valid record family
    EXPECT_EQ(LuxAddrToSys(&a, &ss, &len), -1);

    // LUX_Htons must agree with the system's htons.
    EXPECT_EQ(LUX_Htons(0x1234), htons(0x1234));
    EXPECT_EQ(LUX_Ntohl(LUX_Htonl(0x01020304)), 0x01020304u);
    const uint32_t n = LUX_Htonl(0x01020304);
    // Network order puts the most significant byte first on any host, so the first byte is 1.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&n)[0], 1);
}
