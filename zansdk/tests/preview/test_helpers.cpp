// The pure rules of the preview: data-link ports, the RTSP port from the
// 0x20C04 reply, the URL, when a stream goes over RTSP, the standard data
// type of a packet and the request built from the ZAN_RealPlay arguments.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "globalctrl/GlobalCtrl.h"
#include "preview/NetPreview.h"

namespace {

TEST(PreviewRules, DataLinkPorts)
{
    struct Case {
        uint32_t mode;
        uint16_t base;
        uint32_t offset;
        int32_t channel;
        uint32_t streamType;
        uint16_t port;
    } cases[] = {
        {PRT_UDP, 8000, 10, 2, 0, 8000 + 10 + 12 + 200},
        {PRT_MCAST, 8000, 10, 3, 0, 8603},
        {PRT_MCAST, 8000, 10, 3, 1, 8667},
        {PRT_RTP, 8000, 10, 1, 0, 8000 + 20 + 12 + 400},
        {PRT_TCP, 8000, 10, 1, 0, 8000},
        {PRT_UDP, 65500, 0, 10, 0, uint16_t(65500 + 60 + 200)},   // wraps like the device's 16-bit sum
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetDataLinkPort(c.mode, c.base, c.offset, c.channel, c.streamType), c.port) << c.mode;
}

// Reply layout: +4 device RTSP port, +6 mapped port, +8 IPv4 (little-endian
// number), +12 IPv6, +32 mapped HTTP port, +34 device HTTP port.
TEST(PreviewRules, RtspPortFromReply)
{
    auto reply = [](bool v4, bool v6) {
        std::string r(60, '\0');
        auto put = [&](int at, uint16_t v) {
            r[at] = char(v >> 8);
            r[at + 1] = char(v);
        };
        put(4, 8554);
        put(6, 18554);
        put(32, 18080);
        put(34, 8080);
        if (v4) {   // 192.168.1.10
            r[8] = 10;
            r[9] = 1;
            r[10] = char(168);
            r[11] = char(192);
        }
        if (v6) {
            r[12] = char(0xfe);
            r[13] = char(0x80);
            r[27] = 1;
        }
        return r;
    };
    struct Case {
        bool v4, v6;
        const char* login;
        uint32_t mode;
        uint16_t port;
    } cases[] = {
        {false, false, "10.0.0.1", 7, 8554},      // no addresses: the device port
        {false, false, "10.0.0.1", 8, 80},        // no addresses, HTTP mode: 80
        {true, false, "192.168.1.10", 7, 8554},   // same address: device port
        {true, false, "192.168.1.10", 8, 8080},
        {true, false, "203.0.113.5", 7, 18554},   // elsewhere: mapped port
        {true, false, "203.0.113.5", 8, 18080},
        {false, true, "fe80::1", 7, 8554},        // IPv6 login matches the IPv6 field
        {false, true, "2001:db8::1", 4, 18554},
    };
    for (const Case& c : cases) {
        const std::string r = reply(c.v4, c.v6);
        EXPECT_EQ(RtspPortFromReply(reinterpret_cast<const uint8_t*>(r.data()), c.login, c.mode), c.port)
            << c.login << " mode " << c.mode;
    }
    // Mode 8 with a mapped HTTP port of 0 falls back to 80.
    std::string r = reply(true, false);
    r[32] = r[33] = 0;
    EXPECT_EQ(RtspPortFromReply(reinterpret_cast<const uint8_t*>(r.data()), "203.0.113.5", 8), 80);
}

TEST(PreviewRules, RtspUrlAndRouting)
{
    char url[256];
    ASSERT_GT(BuildRtspUrl(url, sizeof url, "127.0.0.1", false, 554, 1, 0), 0);
    EXPECT_STREQ(url, "rtsp://127.0.0.1:554/mpeg4/ch01/main/av_stream");
    ASSERT_GT(BuildRtspUrl(url, sizeof url, "127.0.0.1", false, 8554, 12, 1), 0);
    EXPECT_STREQ(url, "rtsp://127.0.0.1:8554/mpeg4/ch12/sub/av_stream");
    ASSERT_GT(BuildRtspUrl(url, sizeof url, "::1", true, 554, 3, 2), 0);
    EXPECT_STREQ(url, "rtsp://[::1]:554/mpeg4/ch03/stream3/av_stream");
    EXPECT_EQ(BuildRtspUrl(url, 10, "127.0.0.1", false, 554, 1, 0), -1);   // no cut-off URL

    EXPECT_TRUE(StreamUsesRtsp(0, 0x1000, 0));
    EXPECT_FALSE(StreamUsesRtsp(0, 0x00F0, 0));
    EXPECT_TRUE(StreamUsesRtsp(1, 0x0010, 0));
    EXPECT_FALSE(StreamUsesRtsp(1, 0xF000, 0));
    EXPECT_TRUE(StreamUsesRtsp(4, 0, 0x04));
    EXPECT_FALSE(StreamUsesRtsp(4, 0xFFFF, 0x0B));
    EXPECT_FALSE(StreamUsesRtsp(6, 0xFFFF, 0xFF));

    const uint8_t pt96[] = {0x80, 0xE0}, pt0[] = {0x80, 0x00}, pt98[] = {0x80, 0x62}, pt97[] = {0x80, 0x61};
    EXPECT_EQ(StdDataTypeOf(pt96, 2), 4u);   // marker bit set: still type 4
    EXPECT_EQ(StdDataTypeOf(pt0, 2), 5u);
    EXPECT_EQ(StdDataTypeOf(pt98, 2), 5u);
    EXPECT_EQ(StdDataTypeOf(pt97, 2), 97u);
    EXPECT_EQ(StdDataTypeOf(pt96, 1), 0u);   // too short to carry a payload type
}

TEST(PreviewRules, RequestFromRealPlayArguments)
{
    ASSERT_EQ(GetGlobalCtrl()->Init(), 0);
    PREVIEW_PARA para;
    char group[] = "239.1.2.3";
    ZXR_PREVIEW_PARAM in = {2, 0x80000001u, 0, group};
    ASSERT_EQ(FillPreviewPara(5, &in, nullptr, nullptr, 1, &para), 0);
    EXPECT_EQ(para.channel, 2);
    EXPECT_EQ(para.streamType, 1u);
    EXPECT_EQ(para.previewMode, 1u);
    EXPECT_STREQ(para.mcastIPv4, "239.1.2.3");
    EXPECT_EQ(para.mcastIPv6[0], '\0');

    char group6[] = "ff15::1234";
    in = {0, 2, 0, group6};
    ASSERT_EQ(FillPreviewPara(5, &in, nullptr, nullptr, 0, &para), 0);
    EXPECT_STREQ(para.mcastIPv6, "ff15::1234");
    EXPECT_EQ(para.mcastIPv4[0], '\0');

    uint32_t error = 0;
    in.lChannel = -1;
    EXPECT_EQ(FillPreviewPara(5, &in, nullptr, nullptr, 0, &para), -1);
    GetGlobalCtrl()->GetLastError(&error);
    EXPECT_EQ(error, 17u);
    EXPECT_EQ(FillPreviewPara(5, nullptr, nullptr, nullptr, 0, &para), -1);
    GetGlobalCtrl()->Fini();
}

// Record types to converter formats, picture-effect levels to device bytes
// and back, and the packed picture time.
TEST(PreviewRules, RecordFormatsEffectLevelsAndPictureTime)
{
    const uint32_t formats[][2] = {{0, 1}, {1, 2}, {2, 5}, {3, 2}, {0xFFFFFFFF, 2}};
    for (const auto& f : formats)
        EXPECT_EQ(RecordFormatOf(f[0]), f[1]) << f[0];

    const uint32_t toByte[][2] = {{0, 0}, {1, 0}, {2, 25}, {5, 100}, {6, 128}, {10, 255}, {11, 255}, {99, 255}};
    for (const auto& t : toByte)
        EXPECT_EQ(VideoEffectByteOf(t[0]), t[1]) << "level " << t[0];
    const uint32_t toLevel[][2] = {{0, 1}, {24, 1}, {25, 2}, {100, 5}, {101, 5}, {127, 5},
                                   {128, 6}, {224, 9}, {254, 9}, {255, 10}};
    for (const auto& t : toLevel)
        EXPECT_EQ(VideoEffectLevelOf(uint8_t(t[0])), t[1]) << "byte " << t[0];

    // 2026-12-13 22:05:09
    const uint32_t packed = (26u << 26) | (12u << 22) | (13u << 17) | (22u << 12) | (5u << 6) | 9u;
    uint32_t fields[6] = {};
    UnpackPictureTime(packed, fields);
    EXPECT_EQ(std::vector<uint32_t>(fields, fields + 6), (std::vector<uint32_t>{2026, 12, 13, 22, 5, 9}));
}

} // namespace
