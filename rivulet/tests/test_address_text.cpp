// The runtime's address text as the stream glue and the HTTP client use it:
// the IPv6 text rules checked against glibc's inet_ntop, and the family and
// buffer-size rules of LUX_GetAddrString / LUX_InetNtop.
#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "lux_addr.h"

namespace {

using Groups = std::array<uint16_t, 8>;

// Turns eight 16-bit groups into 16 bytes in network order, high byte first. For example, 0xc0a8
// becomes 0xc0, 0xa8.
std::array<uint8_t, 16> Bytes(const Groups& g)
{
    std::array<uint8_t, 16> b{};
    for (int i = 0; i < 8; ++i) {
        b[size_t(2 * i)] = uint8_t(g[size_t(i)] >> 8);
        b[size_t(2 * i + 1)] = uint8_t(g[size_t(i)]);
    }
    return b;
}

}  // namespace

// Each text is checked twice: against the expected string and against glibc's inet_ntop for the
// same bytes.
TEST(RivuletAddressText, Ipv6RulesAgreeWithInetNtop)
{
    struct Case {
        Groups groups;
        const char* text;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, "::"},
        {{0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
        {{1, 0, 0, 0, 0, 0, 0, 0}, "1::"},
        {{1, 0, 0, 2, 0, 0, 0, 3}, "1:0:0:2::3"},
        {{1, 0, 0, 2, 0, 0, 3, 4}, "1::2:0:0:3:4"},  // the first of two equal runs
        {{1, 0, 2, 3, 4, 5, 6, 7}, "1:0:2:3:4:5:6:7"},  // one zero group is no run
        {{0, 0, 0, 0, 0, 0xffff, 0xc0a8, 0x010a}, "::ffff:192.168.1.10"},
        {{0, 0, 0, 0, 0, 0, 0x0a00, 0x0001}, "::10.0.0.1"},
        {{0, 0, 0, 0, 0, 0xfffe, 0xc0a8, 0x010a}, "::fffe:c0a8:10a"},  // no mapped tail
        {{0xfe80, 0, 0, 0, 0x0202, 0xb3ff, 0xfe1e, 0x8329}, "fe80::202:b3ff:fe1e:8329"},
        {{0x2001, 0xdb8, 0, 0, 1, 0, 0, 0}, "2001:db8:0:0:1::"},  // the longer run wins
        {{0xabcd, 0xef01, 0x2345, 0x6789, 0xabcd, 0xef01, 0x2345, 0x6789},
         "abcd:ef01:2345:6789:abcd:ef01:2345:6789"},
    };
    for (const auto& c : cases) {
        const auto b = Bytes(c.groups);
        // The buffer is far larger than any address text, so buffer size plays no part in this
        // test.
        char ours[128];
        char glibc[INET6_ADDRSTRLEN];
        ASSERT_NE(LUX_Ipv6ToText(b.data(), ours, sizeof ours), nullptr) << c.text;
        ASSERT_NE(inet_ntop(AF_INET6, b.data(), glibc, sizeof glibc), nullptr);
        EXPECT_STREQ(ours, c.text);
        EXPECT_STREQ(ours, glibc);
    }
}

TEST(RivuletAddressText, FamiliesAndBufferSizes)
{
    EXPECT_EQ(LUX_GetAddrString(nullptr), nullptr);
    LUX_ADDR_T a{};
    // Each of these family values must give null.
    for (uint16_t family : {uint16_t(0), uint16_t(10), uint16_t(3)}) {
        a.family = family;
        EXPECT_EQ(LUX_GetAddrString(&a), nullptr) << family;
    }
    // A dotted IPv4 text built with LUX_MakeAddrByString must come back unchanged.
    for (const char* text : {"192.168.1.10", "0.0.0.0", "255.255.255.254"}) {
        ASSERT_EQ(LUX_MakeAddrByString(LUX_AF_INET, text, 80, &a), 0) << text;
        EXPECT_STREQ(LUX_GetAddrString(&a), text);
    }
    const auto full = Bytes({0xabcd, 0xef01, 0x2345, 0x6789, 0xabcd, 0xef01, 0x2345, 0x6789});
    ASSERT_EQ(LUX_MakeAddrByIPv6(full.data(), 80, &a), 0);
    const char* text = LUX_GetAddrString(&a);
    ASSERT_NE(text, nullptr);
    // 39 is the longest IPv6 text: eight groups of four hex digits plus seven colons.
    EXPECT_EQ(std::strlen(text), 39u);

    // Text plus terminator must fit; a failed call leaves the buffer alone.
    const std::string want = "abcd:ef01:2345:6789:abcd:ef01:2345:6789";
    char buf[64];
    std::memset(buf, 'x', sizeof buf);
    // A size of exactly 39 leaves no room for the terminator, so both calls fail.
    EXPECT_EQ(LUX_InetNtop(LUX_AF_INET6, full.data(), buf, int(want.size())), nullptr);
    EXPECT_EQ(LUX_Ipv6ToText(full.data(), buf, int(want.size())), nullptr);
    // The 'x' fill shows that neither failed call wrote anything, not even a partial text.
    EXPECT_EQ(buf[0], 'x');
    // A size of 40 holds the text plus its terminator.
    EXPECT_NE(LUX_InetNtop(LUX_AF_INET6, full.data(), buf, int(want.size() + 1)), nullptr);
    EXPECT_EQ(buf, want);
    // A zero size, a null source, a null buffer and an unknown family 5 each fail.
    EXPECT_EQ(LUX_InetNtop(LUX_AF_INET6, full.data(), buf, 0), nullptr);
    EXPECT_EQ(LUX_InetNtop(LUX_AF_INET6, nullptr, buf, 64), nullptr);
    EXPECT_EQ(LUX_InetNtop(LUX_AF_INET6, full.data(), nullptr, 64), nullptr);
    EXPECT_EQ(LUX_InetNtop(5, full.data(), buf, 64), nullptr);
}
