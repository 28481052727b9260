// The RTSP session glue against the fake RTSP client: URL rewriting, the
// describe wait and header capacity, clean-up of failed starts, session
// events, the SSRC filter, and reassembly of the framed TCP data.
#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LastError.h"
#include "Rivulet.h"
#include "RtspSession.h"
#include "TransUnitMgr.h"

using namespace rivulet;

namespace {

const std::string kCordline = std::string(RIVULET_FAKES_DIR) + "/full/libCordline.so";
// 40 header bytes as 80 hex digits: 00 01 02 ... 27.
std::string HeaderText()
{
    std::string t;
    char two[3];
    for (int i = 0; i < 40; ++i) {
        std::snprintf(two, sizeof two, "%02X", i);
        t += two;
    }
    return t;
}

struct FakeCordline {
    FakeCordline()
    {
        handle = dlopen(kCordline.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle, nullptr) << dlerror();
        reset = Sym<void (*)()>("Fake_Reset");
        calls = Sym<int (*)(const char*)>("Fake_Calls");
        answer = Sym<void (*)(const char*, long)>("Fake_SetAnswer");
        lastArg = Sym<long (*)(const char*, int)>("Fake_LastArg");
        describeText = Sym<void (*)(const char*)>("Fake_SetDescribeText");
        message = Sym<int (*)(int, unsigned, void*)>("Fake_Message");
        data = Sym<int (*)(int, void*, int)>("Fake_Data");
        lastText = Sym<const char* (*)(const char*)>("Fake_LastText");
        reset();
        describeText(HeaderText().c_str());
        answer("describe", 1);
        answer("session", 7);
    }
    ~FakeCordline() { dlclose(handle); }
    template <typename F>
    F Sym(const char* name)
    {
        return reinterpret_cast<F>(dlsym(handle, name));
    }
    void* handle;
    void (*reset)();
    int (*calls)(const char*);
    void (*answer)(const char*, long);
    long (*lastArg)(const char*, int);
    void (*describeText)(const char*);
    int (*message)(int, unsigned, void*);
    int (*data)(int, void*, int);
    const char* (*lastText)(const char*);
};

// What the owner received.
struct Sink {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<int> events;
    static int OnEvent(int event, int kind, void* data, int length, void* user)
    {
        auto* self = static_cast<Sink*>(user);
        self->events.push_back(event);
        if (event == kRtspEventData) {
            EXPECT_EQ(kind, 2);
            const auto* p = static_cast<const uint8_t*>(data);
            self->packets.emplace_back(p, p + length);
        } else {
            EXPECT_EQ(kind, 1);
            EXPECT_EQ(length, 0);
        }
        return 0;
    }
};

class RivuletRtsp : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(GetTransUnitMgr().LoadTransUnitLib(kCordline), 0); }
    static void TearDownTestSuite() { GetTransUnitMgr().UnloadTransUnitLib(); }
    void TearDown() override { CRtspSession::SetDescribeTimeout(10000); }

    int Start(CRtspSession& s, const char* url, int transport, uint32_t capacity = 100)
    {
        length = capacity;
        return s.Start(url, "c2Vzc2lvbg==", transport, header, &length, &Sink::OnEvent, &sink);
    }

    FakeCordline fake;
    Sink sink;
    uint8_t header[100] = {};
    uint32_t length = 0;
};

// An RTP packet of `size` bytes (at least 12) with the given SSRC; the
// payload counts up from `seed`.
std::vector<uint8_t> Rtp(size_t size, uint32_t ssrc, uint8_t seed)
{
    std::vector<uint8_t> p(size);
    p[0] = 0x80;
    p[1] = 96;
    p[8] = uint8_t(ssrc >> 24);
    p[9] = uint8_t(ssrc >> 16);
    p[10] = uint8_t(ssrc >> 8);
    p[11] = uint8_t(ssrc);
    for (size_t i = 12; i < size; ++i)
        p[i] = uint8_t(seed + i);
    return p;
}

// One frame of the framed TCP data around an RTP packet.
std::vector<uint8_t> Frame(const std::vector<uint8_t>& rtp)
{
    std::vector<uint8_t> f(rtp.size() + 4);
    f[0] = 0x03;
    f[1] = 0x00;
    f[2] = uint8_t((rtp.size() + 4) & 0xff);
    f[3] = uint8_t((rtp.size() + 4) >> 8);
    std::copy(rtp.begin(), rtp.end(), f.begin() + 4);
    return f;
}

}  // namespace

TEST_F(RivuletRtsp, UrlRewrite)
{
    struct Case {
        const char* url;
        const char* rewritten;  // null: the rewrite fails
    };
    const Case cases[] = {
        {"RTSP://127.0.0.1:554/channels/101", "RTSP://127.0.0.1:554/channels/101"},
        {"rtsp://127.0.0.1/tracks/1", "rtsp://127.0.0.1/tracks/1"},
        {"rtsp://admin:p%40ss@127.0.0.1:8554/a?b=1", "rtsp://admin:p%40ss@127.0.0.1:8554/a?b=1"},
        {"rtsp://[0:0:0:0::1]:8554/tracks/101", "rtsp://[::1]:8554/tracks/101"},
        {"rtsp://user:pw@[0::0001]/x", "rtsp://user:pw@[::1]/x"},
        {"rtsp://127.0.0.1", nullptr},        // nothing after the host
        {"rtsp://[::1", nullptr},             // no closing bracket
        {"http://127.0.0.1/x", nullptr},      // another scheme
        {"rtsp:/127.0.0.1/x", nullptr},
        {"rtsp://no-such-host.invalid/x", nullptr},
    };
    for (const auto& c : cases) {
        char out[CRtspSession::kUrlCapacity];
        const int r = CRtspSession::RewriteUrl(c.url, out, sizeof out);
        if (c.rewritten) {
            ASSERT_EQ(r, 0) << c.url;
            EXPECT_STREQ(out, c.rewritten);
        } else {
            EXPECT_EQ(r, -1) << c.url;
        }
    }
    // A host of 512 characters does not fit the result; one that fits the
    // host limit but not the result fails too.
    char out[CRtspSession::kUrlCapacity];
    EXPECT_EQ(CRtspSession::RewriteUrl(("rtsp://" + std::string(512, 'a') + "/x").c_str(), out, sizeof out), -1);
    EXPECT_EQ(CRtspSession::RewriteUrl(("rtsp://127.0.0.1/" + std::string(500, 'p')).c_str(), out, sizeof out),
              -1);

    char masked[64];
    CRtspSession::MaskUserInfo("rtsp://admin:secret@1.2.3.4/x", masked, sizeof masked);
    EXPECT_STREQ(masked, "rtsp://admin:***@1.2.3.4/x");
    CRtspSession::MaskUserInfo("rtsp://1.2.3.4:554/x", masked, sizeof masked);
    EXPECT_STREQ(masked, "rtsp://1.2.3.4:554/x");
}

TEST_F(RivuletRtsp, StartHandsTheRewrittenUrlAndHeader)
{
    CRtspSession s;
    ASSERT_EQ(Start(s, "RTSP://user:pw@[::1]:554/channels/101", 0), 0);
    EXPECT_EQ(length, 40u);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(header[i], i);
    EXPECT_STREQ(fake.lastText("url"), "RTSP://user:pw@[::1]:554/channels/101");
    EXPECT_STREQ(fake.lastText("agent"), "Uikqwph-9.23.66.654809");
    EXPECT_EQ(fake.lastArg("Corvak_StartEx", 0), 7);
    EXPECT_EQ(s.SessionId(), 7);
    EXPECT_EQ(RtspSessionTable(7, false, nullptr), &s);

    SetLastError(0);
    EXPECT_EQ(Start(s, "rtsp://127.0.0.1/x", 0), -1);  // a session exists
    EXPECT_EQ(GetLastError(), 6);

    EXPECT_EQ(s.Stop(), 0);
    EXPECT_EQ(fake.calls("Corvak_Stop"), 1);
    EXPECT_EQ(fake.calls("Corvak_DestroySession"), 1);
    EXPECT_EQ(RtspSessionTable(7, false, nullptr), nullptr);
    EXPECT_EQ(s.Stop(), -1);
    EXPECT_EQ(GetLastError(), 6);
}

TEST_F(RivuletRtsp, FailedStartsCleanUp)
{
    // Transports other than 0, 1, 3, 4 become 2.
    {
        CRtspSession s;
        ASSERT_EQ(Start(s, "rtsp://127.0.0.1/x", 9), 0);
        EXPECT_EQ(fake.lastArg("Corvak_StartEx", 1), 2);
    }
    struct Case {
        const char* name;
        const char* url;
        uint32_t capacity;
        const char* scriptName;
        long scriptValue;
        int error;
        int destroys;  // DestroySession calls for this start
    };
    const Case cases[] = {
        {"bad url", "rtsp://127.0.0.1", 100, nullptr, 0, 25, 0},
        {"small header", "rtsp://127.0.0.1/x", 16, nullptr, 0, 5, 1},
        {"create fails", "rtsp://127.0.0.1/x", 100, "session", -1, 53, 0},
        {"start fails", "rtsp://127.0.0.1/x", 100, "Corvak_StartEx", -1, 55, 1},
        {"session id beyond the table", "rtsp://127.0.0.1/x", 100, "session", 512, ONDREL_ERR_ARGUMENT, 1},
        {"negative session id", "rtsp://127.0.0.1/x", 100, "session", -2, ONDREL_ERR_ARGUMENT, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.reset();
        fake.describeText(HeaderText().c_str());
        fake.answer("describe", 1);
        fake.answer("session", 7);
        fake.answer("Corvak_GetLastError", c.error - 47);  // mapped back to c.error where the library fails
        if (c.scriptName)
            fake.answer(c.scriptName, c.scriptValue);
        CRtspSession s;
        SetLastError(0);
        EXPECT_EQ(Start(s, c.url, 1, c.capacity), -1);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(s.SessionId(), -1);
        EXPECT_EQ(fake.calls("Corvak_DestroySession"), c.destroys);
        EXPECT_EQ(RtspSessionTable(7, false, nullptr), nullptr);
        if (c.capacity == 16) {
            EXPECT_EQ(length, 40u);
        }
    }
    EXPECT_EQ(CRtspSession().Start(nullptr, "", 0, header, &length, &Sink::OnEvent, &sink), -1);
    EXPECT_EQ(GetLastError(), 5);
}

TEST_F(RivuletRtsp, DescribeThatNeverComes)
{
    fake.answer("describe", 0);
    CRtspSession::SetDescribeTimeout(200);
    CRtspSession s;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Start(s, "rtsp://127.0.0.1/x", 0), -1);
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(GetLastError(), 18);
    EXPECT_GE(waited, std::chrono::milliseconds(190));
    EXPECT_EQ(fake.calls("Corvak_Stop"), 1);
    EXPECT_EQ(fake.calls("Corvak_DestroySession"), 1);
    EXPECT_EQ(s.SessionId(), -1);

    // A describe without data, or for an unknown session, changes nothing.
    EXPECT_EQ(CRtspSession::OnMessage(7, 1, nullptr, 0, 0, 0), -1);
    char record[96] = {};
    std::memcpy(record + 8, "", 1);
    EXPECT_EQ(CRtspSession::OnMessage(7, 1, record, 0, 0, 0), -1);  // empty header text
}

TEST_F(RivuletRtsp, MessagesAndSsrcFilter)
{
    CRtspSession s;
    ASSERT_EQ(Start(s, "rtsp://127.0.0.1/x", 3), 0);
    char ssrc1[] = "11223344", ssrc2[] = "AABBCCDD";
    EXPECT_EQ(fake.message(7, 11, ssrc1), 0);
    EXPECT_EQ(fake.message(7, 11, ssrc2), 0);
    for (uint32_t ssrc : {0x11223344u, 0xAABBCCDDu, 0x55555555u}) {
        auto p = Rtp(40, ssrc, 1);
        EXPECT_EQ(fake.data(7, p.data(), int(p.size())), 0);
    }
    auto tiny = Rtp(12, 0x11223344u, 0);
    EXPECT_EQ(fake.data(7, tiny.data(), 11), 0);  // shorter than an RTP header: dropped
    ASSERT_EQ(sink.packets.size(), 2u);
    EXPECT_EQ(sink.packets[0][8], 0x11);
    EXPECT_EQ(sink.packets[1][8], 0xAA);

    EXPECT_EQ(fake.message(7, 62, nullptr), 0);
    EXPECT_EQ(fake.message(7, 100, nullptr), 0);
    for (unsigned quiet : {21u, 22u, 23u, 31u, 41u, 51u, 61u, 71u, 91u})
        EXPECT_EQ(fake.message(7, quiet, nullptr), 0) << quiet;
    EXPECT_EQ(fake.message(7, 99, nullptr), -1);
    EXPECT_EQ((std::vector<int>{0, 0, 2, 3}), sink.events);

    // Ids with no session, or outside the table, find nothing.
    for (int id : {8, -1, 512, 100000}) {
        EXPECT_EQ(CRtspSession::OnData(id, 0, 0, tiny.data(), 12), -1) << id;
        EXPECT_EQ(CRtspSession::OnMessage(id, 11, ssrc1, 0, 0, 0), -1) << id;
    }
}

TEST_F(RivuletRtsp, PlayControls)
{
    CRtspSession s;
    SetLastError(0);
    EXPECT_EQ(s.Play(nullptr, nullptr, 1.0f, 1), -1);
    EXPECT_EQ(GetLastError(), 6);
    EXPECT_EQ(s.SetScale(2.0f), -1);
    EXPECT_EQ(s.Pause(), -1);
    ASSERT_EQ(Start(s, "rtsp://127.0.0.1/tracks/1", 0), 0);
    EXPECT_FALSE(s.IsPlaying());

    // Not playing: the rate changes without a pause, and the session plays.
    EXPECT_EQ(s.SetScale(0.5f), 0);
    EXPECT_EQ(fake.calls("Corvak_PauseEx"), 0);
    EXPECT_EQ(fake.lastArg("Corvak_ChangeRateEx", 1), 50);
    EXPECT_TRUE(s.IsPlaying());
    // Playing: paused first.
    EXPECT_EQ(s.SetScale(4.0f), 0);
    EXPECT_EQ(fake.calls("Corvak_PauseEx"), 1);
    EXPECT_EQ(s.Pause(), 0);
    EXPECT_FALSE(s.IsPlaying());
    EXPECT_EQ(s.RandomPlay("npt=5-", "10"), 0);
    EXPECT_STREQ(fake.lastText("range"), "npt=5-|10");
    EXPECT_TRUE(s.IsPlaying());
    // A failing pause fails the speed change and keeps the flag.
    fake.answer("Corvak_PauseEx", -1);
    fake.answer("Corvak_GetLastError", 6);
    EXPECT_EQ(s.SetScale(1.0f), -1);
    EXPECT_EQ(GetLastError(), 53);
    EXPECT_TRUE(s.IsPlaying());
    EXPECT_EQ(fake.calls("Corvak_ChangeRateEx"), 2);
    EXPECT_EQ(s.Stop(), 0);
    EXPECT_FALSE(s.IsPlaying());
}

namespace {

// A stream of frames with garbage in front and a false mark inside.
struct FramedStream {
    std::vector<uint8_t> bytes;
    std::vector<std::vector<uint8_t>> packets;
};

FramedStream MakeStream()
{
    FramedStream s;
    s.bytes = {0x01, 0x03, 0x00, 0x77};  // garbage before the first mark
    for (int i = 0; i < 6; ++i) {
        auto rtp = Rtp(size_t(12 + i * 37), 0x55667788u, uint8_t(i));
        auto f = Frame(rtp);
        s.bytes.insert(s.bytes.end(), f.begin(), f.end());
        s.packets.push_back(rtp);
        if (i == 2) {
            // A mark whose length field (0..15) cannot hold an RTP header.
            auto bogus = Frame(Rtp(12, 0x55667788u, 9));
            bogus[2] = uint8_t(i * 5);
            bogus[3] = 0;
            s.bytes.insert(s.bytes.end(), bogus.begin(), bogus.end());
            s.bytes.insert(s.bytes.end(), {0xde, 0xad});
        }
    }
    return s;
}

}  // namespace

TEST_F(RivuletRtsp, TcpReassemblyAtEveryCut)
{
    const FramedStream stream = MakeStream();
    // Every single cut, and every pair of cuts around the middle frames.
    const size_t n = stream.bytes.size();
    auto feed = [&](const std::vector<size_t>& cuts) {
        CRtspSession s;
        Sink sink;
        ASSERT_EQ(s.PrepareTcpForTest(&Sink::OnEvent, &sink), 0);
        size_t from = 0;
        for (size_t cut : cuts) {
            s.FeedTcpData(stream.bytes.data() + from, uint32_t(cut - from));
            from = cut;
        }
        s.FeedTcpData(stream.bytes.data() + from, uint32_t(n - from));
        // The final frame is delivered too, though nothing follows it.
        ASSERT_EQ(sink.packets.size(), stream.packets.size());
        for (size_t i = 0; i < stream.packets.size(); ++i)
            EXPECT_EQ(sink.packets[i], stream.packets[i]) << "packet " << i;
        EXPECT_EQ(s.BufferedBytes(), 0u);
    };
    for (size_t cut = 0; cut <= n; ++cut) {
        SCOPED_TRACE(cut);
        feed({cut});
    }
    for (size_t a = 60; a < 140; ++a)
        for (size_t b = a; b < a + 40 && b <= n; b += 3)
            feed({a, b});
    // One byte at a time.
    std::vector<size_t> each;
    for (size_t i = 1; i < n; ++i)
        each.push_back(i);
    feed(each);
}

TEST_F(RivuletRtsp, TcpReassemblyLimits)
{
    CRtspSession s;
    Sink sink;
    ASSERT_EQ(s.PrepareTcpForTest(&Sink::OnEvent, &sink), 0);
    // Two frames and 3 bytes in one delivery: two packets, 3 bytes kept.
    auto a = Frame(Rtp(100, 0x55667788u, 1)), b = Frame(Rtp(30, 0x55667788u, 2));
    std::vector<uint8_t> chunk = a;
    chunk.insert(chunk.end(), b.begin(), b.end());
    chunk.insert(chunk.end(), {0x03, 0x00, 0x20});
    s.FeedTcpData(chunk.data(), uint32_t(chunk.size()));
    EXPECT_EQ(sink.packets.size(), 2u);
    EXPECT_EQ(s.BufferedBytes(), 3u);

    // A delivery that would fill the buffer is dropped whole.
    std::vector<uint8_t> big(CRtspSession::kTcpBufferSize - 3, 0);
    s.FeedTcpData(big.data(), uint32_t(big.size()));
    EXPECT_EQ(s.BufferedBytes(), 3u);
    // Garbage without a mark keeps only its last 15 bytes.
    std::vector<uint8_t> junk(5000, 0x42);
    s.FeedTcpData(junk.data(), uint32_t(junk.size()));
    EXPECT_EQ(s.BufferedBytes(), 15u);
    // A good frame after it is still found.
    s.FeedTcpData(a.data(), uint32_t(a.size()));
    EXPECT_EQ(sink.packets.size(), 3u);

    // Random bytes with frames mixed in: no crash, every packet delivered
    // lies inside what was fed, the buffer count stays in range.
    std::mt19937 rng(1234);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> r(rng() % 3000);
        for (auto& x : r)
            x = uint8_t(rng() % 4 == 0 ? 0x03 : rng());
        if (round % 3 == 0) {
            auto f = Frame(Rtp(12 + rng() % 200, 0x55667788u, 3));
            r.insert(r.begin() + long(r.size() / 2), f.begin(), f.end());
        }
        s.FeedTcpData(r.data(), uint32_t(r.size()));
        ASSERT_LT(s.BufferedBytes(), CRtspSession::kTcpBufferSize);
    }
    for (const auto& p : sink.packets)
        EXPECT_GE(p.size(), 12u);
}
