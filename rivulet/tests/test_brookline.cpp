// The playing stream against the fake RTSP client and fake player: play and
// its clean-up, the speed ladder and frame stepping, pause of live and
// recorded streams, window reset, flow control by the player's buffer
// level, the end mark, session loss and live reconnection, and the sound,
// callback and time extras.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Brookline.h"
#include "GlimmerUnitMgr.h"
#include "LastError.h"
#include "ConvertLib.h"
#include "LibPaths.h"
#include "MessageMgr.h"
#include "Rivulet.h"
#include "TransUnitMgr.h"
#include "testsupport.h"

using namespace rivulet;
using halvex::test::WaitUntil;

namespace {

// Directory of the fake libraries. The managers load them from here, and each FakeLib opens the
// same files again.
const std::string kFakes = std::string(RIVULET_FAKES_DIR) + "/full/";

// Opening a path that is already loaded returns the same handle, so answers scripted here reach
// the copy the code under test uses. dlclose then only lowers the reference count.
struct FakeLib {
    explicit FakeLib(const std::string& path)
    {
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle, nullptr) << dlerror();
        reset = Sym<void (*)()>("Fake_Reset");
        calls = Sym<int (*)(const char*)>("Fake_Calls");
        answer = Sym<void (*)(const char*, long)>("Fake_SetAnswer");
        // lastArg(name, i) returns the i-th recorded argument of the latest call to name.
        lastArg = Sym<long (*)(const char*, int)>("Fake_LastArg");
        // The constructor clears the scripted answers and call counts.
        reset();
    }
    ~FakeLib() { dlclose(handle); }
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
};

// Collects (index, message) pairs from the message manager's handler. Count tallies one message
// over all indices.
struct Messages {
    std::mutex lock;
    std::vector<std::pair<int, int>> list;
    int Count(int message)
    {
        std::lock_guard<std::mutex> g(lock);
        int n = 0;
        for (auto& m : list)
            n += m.second == message;
        return n;
    }
    // Static so it can be passed as a plain function pointer. The user pointer is the Messages
    // instance that SetUp installs.
    static void OnMessage(int index, int message, void* user)
    {
        auto* self = static_cast<Messages*>(user);
        std::lock_guard<std::mutex> g(self->lock);
        self->list.emplace_back(index, message);
    }
};

// The fake RTSP client hands out this session id, and FireMessage and FireData address that
// session, so the stream under test must be the one holding it.
constexpr int kSession = 3;
constexpr int kPort = 5;
// The path contains "Channels", so StreamKind reads the URL as live. kPlayback contains "tracks",
// so it reads as playback.
const char* const kLive = "rtsp://127.0.0.1:554/Channels/101";
const char* const kPlayback = "rtsp://127.0.0.1:554/tracks/101?starttime=1";

class RivuletStream : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The fakes are loaded once for the whole suite. The converter is not loaded here.
        ASSERT_EQ(GetTransUnitMgr().LoadTransUnitLib(kFakes + "libCordline.so"), 0);
        ASSERT_EQ(GetGlimmerUnitMgr().LoadGlimmerLib(kFakes + "libGlimmer.so"), 0);
        ASSERT_EQ(GetMessageMgr().CreatePool(), 0);
        SetLibraryPaths(kFakes.c_str());  // the converter is loaded per recording
    }
    static void TearDownTestSuite()
    {
        // The handler is cleared before the pool is destroyed.
        GetMessageMgr().SetHandler(nullptr, nullptr);
        GetMessageMgr().DestroyPool();
        GetTransUnitMgr().UnloadTransUnitLib();
        GetGlimmerUnitMgr().UnloadGlimmerLib();
    }
    void SetUp() override
    {
        std::string header;
        // An 80-character describe text of repeated "A5". The player receives it as a 40-byte
        // header: Glim4_OpenStream len is 40, and a new recording starts at 40 bytes.
        for (int i = 0; i < 40; ++i)
            header += "A5";
        cordline.Sym<void (*)(const char*)>("Fake_SetDescribeText")(header.c_str());
        cordline.answer("describe", 1);
        cordline.answer("session", kSession);
        glimmer.answer("port", kPort);
        // Each test installs its own Messages instance; TearDown removes it.
        GetMessageMgr().SetHandler(&Messages::OnMessage, &messages);
    }
    void TearDown() override
    {
        GetMessageMgr().SetHandler(nullptr, nullptr);
        // Tests shorten the reconnect wait, and the setting is static, so it is put back to 15000
        // here.
        CBrookline::SetReconnectWait(15000);
    }
    int FireMessage(unsigned type)
    {
        return cordline.Sym<int (*)(int, unsigned, void*)>("Fake_Message")(kSession, type, nullptr);
    }
    int FireData(std::vector<uint8_t> packet)
    {
        // The vector is taken by value, so its data stays valid for the duration of the
        // synchronous call.
        return cordline.Sym<int (*)(int, void*, int)>("Fake_Data")(kSession, packet.data(), int(packet.size()));
    }

    FakeLib cordline{kFakes + "libCordline.so"};
    FakeLib glimmer{kFakes + "libGlimmer.so"};
    Messages messages;
};

std::vector<uint8_t> Packet(size_t size = 40)
{
    std::vector<uint8_t> p(size, 0);
    // 0x80 is RTP version 2 with no padding, no extension and no CSRC words, so the packet never
    // reads as an end mark.
    p[0] = 0x80;
    return p;
}

}  // namespace

TEST(RivuletStreamRules, KindsSpeedsAndEndMark)
{
    EXPECT_EQ(CBrookline::StreamKind("rtsp://h/Streaming/CHANNELS/101"), CBrookline::kLive);
    EXPECT_EQ(CBrookline::StreamKind("rtsp://h/Streaming/tracks/101"), CBrookline::kPlayback);
    EXPECT_EQ(CBrookline::StreamKind("rtsp://h/tracks/channels"), CBrookline::kLive);
    EXPECT_EQ(CBrookline::StreamKind("rtsp://h/live"), CBrookline::kOther);
    EXPECT_EQ(CBrookline::StreamKind(nullptr), CBrookline::kOther);
    // Only the powers of two from 0.25 to 4 are allowed.
    for (float ok : {0.25f, 0.5f, 1.0f, 2.0f, 4.0f})
        EXPECT_TRUE(CBrookline::SpeedAllowed(ok)) << ok;
    for (float bad : {0.125f, 0.75f, 3.0f, 8.0f, 0.0f, -1.0f})
        EXPECT_FALSE(CBrookline::SpeedAllowed(bad)) << bad;

    // An RTP packet with a header extension after `csrc` CSRC words.
    auto marked = [](int csrc, uint16_t profile, uint16_t words, uint8_t flags) {
        // Layout: a 12-byte header, 4 bytes per CSRC, then the extension's 2-byte profile and
        // 2-byte word count, then the words. With csrc 0 and 3 words that is 28 bytes, with the
        // flags at index 24, as in EndAndLossOfPlayback.
        std::vector<uint8_t> p(size_t(12 + 4 * csrc + 4 + 4 * words), 0);
        // 0x90 is version 2 with the extension bit set; the low bits carry the CSRC count.
        p[0] = uint8_t(0x90 | csrc);
        const size_t e = size_t(12 + 4 * csrc);
        p[e] = uint8_t(profile >> 8);
        p[e + 1] = uint8_t(profile);
        p[e + 2] = uint8_t(words >> 8);
        p[e + 3] = uint8_t(words);
        // The flags byte is the first byte of the third extension word. With fewer than three
        // words it lies past the end of the packet and stays unset.
        if (p.size() > e + 12)
            p[e + 12] = flags;
        return p;
    };
    struct Case {
        std::vector<uint8_t> packet;
        int cut;  // bytes taken off the end
        bool end;
    };
    auto noExtBit = marked(0, 0xABAC, 3, 0x80);
    // Clearing the extension bit leaves the extension bytes in place, but they must no longer
    // count.
    noExtBit[0] = 0x80;
    const Case cases[] = {
        {marked(0, 0xABAC, 3, 0x80), 0, true},
        {marked(2, 0xABAC, 4, 0xFF), 0, true},
        {marked(0, 0xABAC, 3, 0x7F), 0, false},   // bit clear
        {marked(0, 0xABAD, 3, 0x80), 0, false},   // other profile
        {marked(0, 0xABAC, 2, 0x80), 0, false},   // too few words
        {noExtBit, 0, false},
        {marked(0, 0xABAC, 3, 0x80), 3, true},    // byte 12 still inside
        {marked(0, 0xABAC, 3, 0x80), 4, false},   // cut before byte 12
        {marked(15, 0xABAC, 3, 0x80), 40, false}, // CSRC list beyond the packet
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // Only the length passed in is cut; the buffer itself stays whole.
        EXPECT_EQ(CBrookline::IsEndMark(c.packet.data(), int(c.packet.size()) - c.cut), c.end) << "case " << i;
    }
    EXPECT_FALSE(CBrookline::IsEndMark(nullptr, 40));
}

TEST_F(RivuletStream, PlayOpensThePlayerByKind)
{
    {
        CBrookline s(0);
        // Arguments: URL, empty session text, transport 0, window 0x1234, range start "npt=10-",
        // and no range end.
        ASSERT_EQ(s.Play(kPlayback, "", 0, 0x1234, "npt=10-", nullptr), 0);
        EXPECT_EQ(glimmer.lastArg("Glim4_OpenStream", 1), 40);
        // A playback stream gets an 8 MiB source buffer (8388608); a live one gets 4 MiB
        // (4194304).
        EXPECT_EQ(glimmer.lastArg("Glim4_OpenStream", 2), 8388608);
        EXPECT_EQ(glimmer.lastArg("Glim4_SetStreamOpenMode", 1), 1);
        EXPECT_EQ(glimmer.calls("Glim4_SetTimerType"), 0);
        EXPECT_EQ(glimmer.calls("Glim4_SetDisplayBuf"), 0);
        EXPECT_EQ(glimmer.lastArg("Glim4_Play", 1), 0x1234);
        // Speeds reach the session as speed × 100, so 100 is speed 1.
        EXPECT_EQ(cordline.lastArg("Corvak_PlayEx", 1), 100);
        // The fake joins range start and end with "|", and shows the missing end as "(null)".
        EXPECT_STREQ(cordline.Sym<const char* (*)(const char*)>("Fake_LastText")("range"), "npt=10-|(null)");
        EXPECT_EQ(s.Port(), kPort);
        SetLastError(0);
        // A second Play on a stream that is already playing fails with error 6.
        EXPECT_EQ(s.Play(kPlayback, "", 0, 1, nullptr, nullptr), -1);
        EXPECT_EQ(GetLastError(), 6);
        EXPECT_EQ(s.Stop(), 0);
        // Stop frees the player port once and resets Port() to -1.
        EXPECT_EQ(glimmer.calls("Glim4_FreePort"), 1);
        EXPECT_EQ(s.Port(), -1);
    }
    // reset clears every scripted answer, so the port has to be scripted again.
    glimmer.reset();
    glimmer.answer("port", kPort);
    {
        // Live streams get the display buffer count as the export clamps it.
        struct {
            unsigned given;
            long seen;
        } counts[] = {{0, 1}, {100, 50}, {unsigned(-1), 50}, {6, 6}};
        for (auto c : counts) {
            // Ondrel_SetDisplayBuf is a global setting that applies to streams opened after it.
            ASSERT_EQ(Ondrel_SetDisplayBuf(c.given), 0);
            CBrookline s(0);
            ASSERT_EQ(s.Play(kLive, "", 1, 1, nullptr, nullptr), 0);
            EXPECT_EQ(glimmer.lastArg("Glim4_SetDisplayBuf", 1), c.seen) << c.given;
            EXPECT_EQ(glimmer.lastArg("Glim4_OpenStream", 2), 4194304);
            // Only live streams set timer type 2.
            EXPECT_EQ(glimmer.lastArg("Glim4_SetTimerType", 1), 2);
        }
    }
}

TEST_F(RivuletStream, FailedPlayLeavesNothingOpen)
{
    struct Case {
        const char* name;
        FakeLib* lib;
        const char* entry;
        long value;
        int error;
    };
    // Each case makes one step of Play fail in turn. An OK_ENTRY scripted to 0 counts as a
    // failure.
    const Case cases[] = {
        {"no port", &glimmer, "Glim4_GetPort", 0, 107},
        {"port beyond the table", &glimmer, "port", 512, ONDREL_ERR_ARGUMENT},
        {"open stream", &glimmer, "Glim4_OpenStream", 0, 107},
        {"player play", &glimmer, "Glim4_Play", 0, 107},
        {"session play", &cordline, "Corvak_PlayEx", -1, 59},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fakes are reset and SetUp runs again, so the answers from the previous case are
        // gone.
        cordline.reset();
        glimmer.reset();
        SetUp();
        // The player's error 7 surfaces as 107; the JPEG test likewise turns player error 4 into
        // 104.
        glimmer.answer("Glim4_GetLastError", 7);
        cordline.answer("Corvak_GetLastError", 12);
        c.lib->answer(c.entry, c.value);
        CBrookline s(0);
        SetLastError(0);
        EXPECT_EQ(s.Play(kPlayback, "", 0, 1, nullptr, nullptr), -1);
        EXPECT_EQ(GetLastError(), c.error);
        // The session is destroyed once in every case.
        EXPECT_EQ(cordline.calls("Corvak_DestroySession"), 1);
        // The port is freed unless getting a port was the step that failed.
        EXPECT_EQ(glimmer.calls("Glim4_FreePort"), std::strcmp(c.entry, "Glim4_GetPort") == 0 ? 0 : 1);
        // Every successful OpenStream must be matched by a CloseStream. When OpenStream itself is
        // scripted to fail, that one call is subtracted.
        EXPECT_EQ(glimmer.calls("Glim4_OpenStream") - (c.value == 0 && std::strcmp(c.entry, "Glim4_OpenStream") == 0),
                  glimmer.calls("Glim4_CloseStream"));
        EXPECT_FALSE(s.Playing());
        EXPECT_EQ(s.Port(), -1);
    }
    // Texts beyond their 255-character fields are refused, not cut.
    CBrookline s(0);
    SetLastError(0);
    // The prefix is 24 characters, so the URL is 264 long, past 255. The 256-character session
    // text is one past its field.
    EXPECT_EQ(s.Play(("rtsp://127.0.0.1/tracks/" + std::string(240, 'x')).c_str(), "", 0, 1, nullptr, nullptr), -1);
    EXPECT_EQ(GetLastError(), 5);
    EXPECT_EQ(s.Play(kLive, std::string(256, 's').c_str(), 0, 1, nullptr, nullptr), -1);
    EXPECT_EQ(GetLastError(), 5);
    EXPECT_EQ(s.Play(nullptr, "", 0, 1, nullptr, nullptr), -1);
    EXPECT_EQ(GetLastError(), 5);
}

TEST_F(RivuletStream, SpeedLadderAndFrameStepping)
{
    CBrookline s(0);
    ASSERT_EQ(s.Play(kPlayback, "", 0, 1, nullptr, nullptr), 0);
    for (float want : {2.0f, 4.0f}) {
        ASSERT_EQ(s.Fast(), 0);
        EXPECT_EQ(s.GetScale(), want);
        // Fast steps 1 → 2 → 4, and the session rate follows as 200 and 400.
        EXPECT_EQ(cordline.lastArg("Corvak_ChangeRateEx", 1), long(want * 100));
    }
    SetLastError(0);
    // A step past 4 is refused with error 9 and leaves the speed at 4.
    EXPECT_EQ(s.Fast(), -1);
    EXPECT_EQ(GetLastError(), 9);
    EXPECT_EQ(s.GetScale(), 4.0f);
    for (float want : {2.0f, 1.0f, 0.5f, 0.25f})
        ASSERT_EQ(s.Slow(), 0) << want;
    EXPECT_EQ(s.GetScale(), 0.25f);
    EXPECT_EQ(s.Slow(), -1);
    EXPECT_EQ(GetLastError(), 9);
    // The player's Fast and Slow are called once per accepted step; refused steps never reach it.
    EXPECT_EQ(glimmer.calls("Glim4_Fast"), 2);
    EXPECT_EQ(glimmer.calls("Glim4_Slow"), 4);

    // From frame stepping, Fast goes to 2 and Slow to 0.5 whatever the speed.
    ASSERT_EQ(s.Frame(), 0);
    EXPECT_EQ(s.State(), CBrookline::kStatFrame);
    EXPECT_EQ(glimmer.calls("Glim4_OneByOne"), 1);
    ASSERT_EQ(s.Fast(), 0);
    EXPECT_EQ(s.GetScale(), 2.0f);
    EXPECT_EQ(s.State(), CBrookline::kStatPlay);
    ASSERT_EQ(s.Frame(), 0);
    ASSERT_EQ(s.Slow(), 0);
    EXPECT_EQ(s.GetScale(), 0.5f);
    // Resume from stepping plays at speed 1.
    ASSERT_EQ(s.Frame(), 0);
    ASSERT_EQ(s.Resume(), 0);
    EXPECT_EQ(s.GetScale(), 1.0f);
    EXPECT_EQ(cordline.lastArg("Corvak_ChangeRateEx", 1), 100);

    // A new range resets the player's source buffer, then sends both range texts to the session.
    ASSERT_EQ(s.ChangeRange("npt=30-", "npt=40"), 0);
    EXPECT_EQ(glimmer.calls("Glim4_ResetSourceBuffer"), 1);
    EXPECT_STREQ(cordline.Sym<const char* (*)(const char*)>("Fake_LastText")("range"), "npt=30-|npt=40");
    EXPECT_EQ(s.RefreshPlay(), 0);

    // A live stream has no speed or stepping.
    CBrookline live(1);
    // A second stream needs its own session and port so the two can exist side by side in the
    // fakes.
    cordline.answer("session", kSession + 1);
    glimmer.answer("port", kPort + 1);
    ASSERT_EQ(live.Play(kLive, "", 0, 1, nullptr, nullptr), 0);
    for (auto op : {&CBrookline::Fast, &CBrookline::Slow, &CBrookline::Frame}) {
        SetLastError(0);
        EXPECT_EQ((live.*op)(), -1);
        EXPECT_EQ(GetLastError(), 9);
    }
    // After Stop, every control call fails with error 6, the same error Play gives on a stream
    // that is already playing.
    s.Stop();
    for (auto op : {&CBrookline::Fast, &CBrookline::Pause, &CBrookline::Resume, &CBrookline::RefreshPlay}) {
        SetLastError(0);
        EXPECT_EQ((s.*op)(), -1);
        EXPECT_EQ(GetLastError(), 6);
    }
}

TEST_F(RivuletStream, PauseAndWindowReset)
{
    // Live: pause closes the port and keeps the session; resume opens one.
    CBrookline live(0);
    // The stream is opened on window 7.
    ASSERT_EQ(live.Play(kLive, "", 0, 7, nullptr, nullptr), 0);
    ASSERT_EQ(live.Pause(), 0);
    // A live pause closes the port; the session itself is never paused.
    EXPECT_EQ(live.Port(), -1);
    EXPECT_EQ(cordline.calls("Corvak_PauseEx"), 0);
    ASSERT_EQ(live.Resume(), 0);
    EXPECT_EQ(live.Port(), kPort);
    // GetPort is called twice: once by Play and once by Resume.
    EXPECT_EQ(glimmer.calls("Glim4_GetPort"), 2);
    // Window reset of a live stream keeps its session; window 0 keeps the old.
    ASSERT_EQ(live.WillResetPlayWnd(), 0);
    EXPECT_EQ(live.Port(), -1);
    // The new port plays in window 9. The session was neither stopped nor started again, so
    // StartEx stays at its single call from Play.
    ASSERT_EQ(live.DidResetPlayWnd(9), 0);
    EXPECT_EQ(glimmer.lastArg("Glim4_Play", 1), 9);
    EXPECT_EQ(cordline.calls("Corvak_Stop"), 0);
    EXPECT_EQ(cordline.calls("Corvak_StartEx"), 1);
    live.Stop();

    cordline.reset();
    glimmer.reset();
    SetUp();
    CBrookline s(1);
    ASSERT_EQ(s.Play(kPlayback, "", 0, 7, nullptr, nullptr), 0);
    ASSERT_EQ(s.Fast(), 0);  // speed 2
    ASSERT_EQ(s.Pause(), 0);
    // Glim4_Pause gets 1 to pause and 0 to resume.
    EXPECT_EQ(glimmer.lastArg("Glim4_Pause", 1), 1);
    // A paused stream still counts as playing until WillResetPlayWnd.
    EXPECT_TRUE(s.Playing());
    ASSERT_EQ(s.WillResetPlayWnd(), 0);
    EXPECT_FALSE(s.Playing());
    EXPECT_EQ(s.Port(), -1);
    SetLastError(0);
    // A second WillResetPlayWnd without a DidResetPlayWnd in between is refused with error 6.
    EXPECT_EQ(s.WillResetPlayWnd(), -1);
    EXPECT_EQ(GetLastError(), 6);
    const int pausesBefore = cordline.calls("Corvak_PauseEx");
    ASSERT_EQ(s.DidResetPlayWnd(0), 0);
    EXPECT_EQ(glimmer.lastArg("Glim4_Play", 1), 7);  // the old window
    // Paused again at its speed: rate restored, then session and player paused.
    EXPECT_EQ(s.State(), CBrookline::kStatPause);
    // Rate 200 restores speed 2 before the session and the player are paused again.
    EXPECT_EQ(cordline.lastArg("Corvak_ChangeRateEx", 1), 200);
    EXPECT_EQ(cordline.calls("Corvak_PauseEx"), pausesBefore + 1);
    EXPECT_EQ(glimmer.lastArg("Glim4_Pause", 1), 1);
    ASSERT_EQ(s.Resume(), 0);
    EXPECT_EQ(cordline.lastArg("Corvak_ChangeRateEx", 1), 200);
    EXPECT_EQ(glimmer.lastArg("Glim4_Pause", 1), 0);
    EXPECT_EQ(s.GetScale(), 2.0f);

    // A playing stream at speed 2 gets one fast step on its new port.
    ASSERT_EQ(s.WillResetPlayWnd(), 0);
    const int fastBefore = glimmer.calls("Glim4_Fast");
    ASSERT_EQ(s.DidResetPlayWnd(11), 0);
    EXPECT_EQ(glimmer.lastArg("Glim4_Play", 1), 11);
    // The new player starts at normal speed, and one Fast step brings it back to speed 2.
    EXPECT_EQ(glimmer.calls("Glim4_Fast"), fastBefore + 1);
    SetLastError(0);
    // DidResetPlayWnd without a pending WillResetPlayWnd is refused with error 6.
    EXPECT_EQ(s.DidResetPlayWnd(11), -1);
    EXPECT_EQ(GetLastError(), 6);
}

TEST_F(RivuletStream, FlowControlByBufferLevel)
{
    // The same 8 MiB source buffer that Play gives a playback stream.
    const long size = 8388608;
    // The remaining buffer is 7130316 bytes. The 80 % mark is about 6710886, so this level pauses
    // a stream that is stepping frames but not one that is playing.
    glimmer.answer("Glim4_GetSourceBufferRemain", size * 85 / 100);
    CBrookline s(0);
    ASSERT_EQ(s.Play(kPlayback, "", 0, 1, nullptr, nullptr), 0);
    auto polls = [&] { return glimmer.calls("Glim4_GetSourceBufferRemain"); };
    // 85 % while playing: the thread polls and leaves the session alone.
    const int p0 = polls();
    // Five more polls show the thread is running and has had chances to act.
    ASSERT_TRUE(WaitUntil([&] { return polls() >= p0 + 5; }));
    EXPECT_EQ(cordline.calls("Corvak_PauseEx"), 0);
    // 85 % while stepping frames: above the 80 % mark, the session pauses.
    ASSERT_EQ(s.Frame(), 0);
    ASSERT_TRUE(WaitUntil([&] { return cordline.calls("Corvak_PauseEx") == 1; }));
    // Below 10 % without data since: no resume; with data: resumed at 0.5
    // (stepping), once.
    glimmer.answer("Glim4_GetSourceBufferRemain", size / 10 - 1);
    const int p1 = polls();
    ASSERT_TRUE(WaitUntil([&] { return polls() >= p1 + 5; }));
    EXPECT_EQ(cordline.calls("Corvak_ChangeRateEx"), 0);
    FireData(Packet());
    ASSERT_TRUE(WaitUntil([&] { return cordline.calls("Corvak_ChangeRateEx") == 1; }));
    // 50 is 0.5 × 100, the speed used while stepping frames.
    EXPECT_EQ(cordline.lastArg("Corvak_ChangeRateEx", 1), 50);
    // Back to play at speed 1; 91 % pauses again, 5 % with data resumes at 1.
    ASSERT_EQ(s.Resume(), 0);
    const int pauses = cordline.calls("Corvak_PauseEx");
    // The level is 7633633 bytes. The next line sets 419430 bytes, a twentieth of the buffer.
    glimmer.answer("Glim4_GetSourceBufferRemain", size * 91 / 100);
    ASSERT_TRUE(WaitUntil([&] { return cordline.calls("Corvak_PauseEx") == pauses + 1; }));
    glimmer.answer("Glim4_GetSourceBufferRemain", size / 20);
    const int rates = cordline.calls("Corvak_ChangeRateEx");
    FireData(Packet());
    ASSERT_TRUE(WaitUntil([&] { return cordline.calls("Corvak_ChangeRateEx") == rates + 1; }));
    EXPECT_EQ(cordline.lastArg("Corvak_ChangeRateEx", 1), 100);
    // Stop ends the thread: polls stop.
    s.Stop();
    const int after = polls();
    EXPECT_EQ(s.State(), CBrookline::kStopped);
    // Reading polls() right after Stop and again shows no further poll arrives.
    EXPECT_EQ(polls(), after);
}

TEST_F(RivuletStream, EndAndLossOfPlayback)
{
    CBrookline s(4);
    ASSERT_EQ(s.Play(kPlayback, "", 0, 1, nullptr, nullptr), 0);
    // Built by hand: marked(0, 0xABAC, 3, 0x80) from the rules test, 28 bytes long.
    std::vector<uint8_t> marked(28, 0);
    marked[0] = 0x90;
    marked[12] = 0xAB, marked[13] = 0xAC, marked[15] = 3, marked[24] = 0x80;
    EXPECT_EQ(FireData(marked), 0);
    ASSERT_TRUE(WaitUntil([&] { return messages.Count(ONDREL_MSG_END) == 1; }));
    EXPECT_EQ(FireMessage(100), 0);  // the session ends
    ASSERT_TRUE(WaitUntil([&] { return messages.Count(ONDREL_MSG_END) == 2; }));
    EXPECT_EQ(FireMessage(62), 0);   // the session is lost: no reconnection
    ASSERT_TRUE(WaitUntil([&] { return messages.Count(ONDREL_MSG_SESSION_LOST) == 1; }));
    // Message 62 reports the lost session, but a playback stream does not reconnect.
    EXPECT_FALSE(s.Reconnecting());
    EXPECT_EQ(messages.Count(ONDREL_MSG_RECONNECT), 0);
    std::lock_guard<std::mutex> g(messages.lock);
    // The lock is held because the handler can still append from the pool's threads.
    for (auto& m : messages.list)
        EXPECT_EQ(m.first, 4);
}

TEST_F(RivuletStream, LiveReconnectionRestoresTheExtras)
{
    // The 30 ms wait keeps the test fast; TearDown puts back 15000.
    CBrookline::SetReconnectWait(30);
    CBrookline s(2);
    // "/live" is kOther for StreamKind, yet this stream reconnects like a live one.
    ASSERT_EQ(s.Play("rtsp://127.0.0.1/live", "", 0, 1, nullptr, nullptr), 0);  // kind 2 reconnects too
    ASSERT_EQ(s.OpenSound(), 0);
    // The player entry takes a 16-bit volume, so 0x12345 arrives as 0x2345.
    ASSERT_EQ(s.SetVolume(0x12345), 0);
    struct Seen {
        std::atomic<int> draws{0}, displays{0}, lastIndex{-1};
    } seen;
    ASSERT_EQ(s.RigisterDrawFun(
                  [](int index, void* dc, void* user) {
                      EXPECT_EQ(dc, nullptr);
                      static_cast<Seen*>(user)->draws++;
                      static_cast<Seen*>(user)->lastIndex = index;
                  },
                  &seen),
              0);
    ASSERT_EQ(s.SetDisplayCallBack(
                  [](int index, char*, int size, int w, int h, int stamp, int type, void* user) {
                      EXPECT_EQ(size, 16);
                      // Packs 704 × 288 as 704288 so one comparison checks both sizes.
                      EXPECT_EQ(w * 1000 + h, 704288);
                      EXPECT_EQ(stamp, 1234);
                      EXPECT_EQ(type, 3);
                      static_cast<Seen*>(user)->displays++;
                      static_cast<Seen*>(user)->lastIndex = index;
                  },
                  &seen),
              0);

    // The device drops the stream; the first attempt fails, the second works
    // on a new port.
    cordline.answer("Corvak_StartEx", -1);
    glimmer.answer("port", kPort + 2);
    EXPECT_EQ(FireMessage(62), 0);
    // The lost session and the failed attempt's session are both destroyed.
    ASSERT_TRUE(WaitUntil([&] { return cordline.calls("Corvak_DestroySession") >= 2; }));
    EXPECT_FALSE(s.Playing());
    cordline.answer("Corvak_StartEx", 0);
    // StartEx is allowed to succeed again, so the next attempt can finish.
    ASSERT_TRUE(WaitUntil([&] { return !s.Reconnecting() && s.Playing(); }));
    // Messages travel through the worker pool: the second may still be on its way.
    EXPECT_TRUE(WaitUntil([&] { return messages.Count(ONDREL_MSG_RECONNECT) >= 2; }));
    EXPECT_EQ(s.Port(), kPort + 2);
    // Sound, volume and both callbacks are applied again to the new port.
    EXPECT_EQ(glimmer.lastArg("Glim4_PlaySound", 0), kPort + 2);
    EXPECT_EQ(glimmer.lastArg("Glim4_SetVolume", 0), kPort + 2);
    EXPECT_EQ(glimmer.lastArg("Glim4_SetVolume", 1), 0x2345);
    EXPECT_EQ(glimmer.lastArg("Glim4_SetDisplayCallBack", 0), kPort + 2);
    EXPECT_EQ(glimmer.lastArg("Glim4_RigisterDrawFun", 0), kPort + 2);
    auto display = glimmer.Sym<int (*)(int32_t, char*, int32_t, int32_t, int32_t)>("Fake_Display");
    auto draw = glimmer.Sym<int (*)(int32_t)>("Fake_Draw");
    char picture[16] = {};
    ASSERT_EQ(display(kPort + 2, picture, 16, 704, 288), 0);
    ASSERT_EQ(draw(kPort + 2), 0);
    EXPECT_EQ(seen.displays.load(), 1);
    EXPECT_EQ(seen.draws.load(), 1);
    // Callbacks fired on the player port reach the test with the stream index 2.
    EXPECT_EQ(seen.lastIndex.load(), 2);
    // The old port's relay was taken back when it closed.
    EXPECT_EQ(display(kPort, picture, 16, 704, 288), -1);
    EXPECT_EQ(seen.displays.load(), 1);
    s.Stop();
    EXPECT_EQ(glimmer.calls("Glim4_StopSound"), 1);  // the sound went with the port
}

TEST_F(RivuletStream, StopDuringTheReconnectWaitReturnsAtOnce)
{
    // The real 15 s wait.
    CBrookline s(3);
    // The default wait is left in place, so Stop must interrupt a real 15-second sleep.
    ASSERT_EQ(s.Play(kLive, "", 0, 1, nullptr, nullptr), 0);
    EXPECT_EQ(FireMessage(62), 0);
    // The stopped session and the closed port show that the wait has begun.
    ASSERT_TRUE(WaitUntil([&] { return cordline.calls("Corvak_Stop") == 1 && s.Port() == -1; }));
    EXPECT_TRUE(s.Reconnecting());
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(s.Stop(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_FALSE(s.Reconnecting());
    EXPECT_EQ(messages.Count(ONDREL_MSG_RECONNECT), 0);
    // The single StartEx is the one from Play, so no reconnection attempt ran.
    EXPECT_EQ(cordline.calls("Corvak_StartEx"), 1);
}

TEST_F(RivuletStream, SoundOwnerAndOsdTime)
{
    CBrookline a(0), b(1);
    ASSERT_EQ(a.Play(kLive, "", 0, 1, nullptr, nullptr), 0);
    cordline.answer("session", kSession + 1);
    glimmer.answer("port", kPort + 1);
    ASSERT_EQ(b.Play(kLive, "", 0, 1, nullptr, nullptr), 0);
    ASSERT_EQ(a.OpenSound(), 0);
    SetLastError(0);
    EXPECT_EQ(b.OpenSound(), -1);
    // Only one stream can hold the sound; the second is refused with error 14.
    EXPECT_EQ(GetLastError(), 14);
    a.Stop();  // closing its player closes its sound
    EXPECT_EQ(b.OpenSound(), 0);
    EXPECT_EQ(Ondrel_CloseSound(), 0);

    // The bit fields decode as year − 2000 from bit 26, month from bit 22, day from 17, hour from
    // 12, minute from 6 and second from 0, giving 23/7/15 8:30:45.
    const uint32_t v = (23u << 26) | (7u << 22) | (15u << 17) | (8u << 12) | (30u << 6) | 45u;
    glimmer.answer("Glim4_GetSpecialData", long(v));
    OndrelOsdTime t{};
    ASSERT_EQ(b.GetOSDTime(&t), 0);
    EXPECT_EQ((std::vector<uint32_t>{t.year, t.month, t.day, t.hour, t.minute, t.second}),
              (std::vector<uint32_t>{2023, 7, 15, 8, 30, 45}));
    glimmer.answer("Glim4_GetSpecialData", 0);
    SetLastError(77);
    // A zero value fails and leaves the last error at 77, unchanged.
    EXPECT_EQ(b.GetOSDTime(&t), -1);
    EXPECT_EQ(GetLastError(), 77);
    EXPECT_EQ(b.GetOSDTime(nullptr), -1);
    EXPECT_EQ(GetLastError(), 5);
    EXPECT_EQ(b.RigisterDrawFun(nullptr, nullptr), -1);
    EXPECT_EQ(GetLastError(), 5);
}

// A volume the caller gets is the player's; a failure is 0 with its error,
// never a value that reads as a volume.
TEST_F(RivuletStream, VolumeOrZeroWithTheError)
{
    // Goes through the exported index table instead of a CBrookline object.
    const int index = Ondrel_Play(kPlayback, "", 0, 1, nullptr, nullptr);
    ASSERT_GE(index, 0);
    // 0x8001 has its top bit set and must still come back unchanged.
    glimmer.answer("Glim4_GetVolume", 0x8001);
    SetLastError(0);
    EXPECT_EQ(Ondrel_GetVolume(index), 0x8001);
    EXPECT_EQ(GetLastError(), 0);
    // 511 holds no stream, so the answer is 0 with an argument error.
    EXPECT_EQ(Ondrel_GetVolume(511), 0);
    EXPECT_EQ(GetLastError(), ONDREL_ERR_ARGUMENT);
    // When the player throws, the export returns 0 with ONDREL_ERR_MEMORY, so the exception does
    // not escape.
    glimmer.answer("Glim4_GetVolume throws", 1);
    SetLastError(0);
    EXPECT_EQ(Ondrel_GetVolume(index), 0);
    EXPECT_EQ(GetLastError(), ONDREL_ERR_MEMORY);
    EXPECT_EQ(Ondrel_Stop(index), 0);
}

TEST_F(RivuletStream, StopRacesControlCallsOnTheSameIndex)
{
    // The slot holds shared ownership: a stop on one thread never frees the
    // stream under a control call running on another.
    for (int round = 0; round < 20; ++round) {
        const int index = Ondrel_Play(kPlayback, "", 0, 1, nullptr, nullptr);
        ASSERT_GE(index, 0);
        std::atomic<bool> go{true};
        std::vector<std::thread> callers;
        for (int t = 0; t < 3; ++t) {
            // Each thread starts at a different point of the five calls, so different controls
            // meet the Stop at the same moment.
            callers.emplace_back([&, t] {
                for (int i = 0; i < 200 && go.load(); ++i) {
                    switch ((i + t) % 5) {
                    case 0: Ondrel_Pause(index); break;
                    case 1: Ondrel_Resume(index); break;
                    case 2: Ondrel_Fast(index); break;
                    case 3: (void)Ondrel_GetScale(index); break;
                    default: Ondrel_FrameForward(index); break;
                    }
                }
            });
        }
        // A data packet arrives before Stop, so the stop does not hit an idle stream.
        FireData(Packet());
        EXPECT_EQ(Ondrel_Stop(index), 0);
        go = false;
        for (auto& c : callers)
            c.join();
        // The first Stop emptied the slot, so a second Stop fails.
        EXPECT_EQ(Ondrel_Stop(index), -1);
    }
}

TEST_F(RivuletStream, RecordingSizesAndSwitches)
{
    // Scripting through this handle reaches the converter that StartSave loads from the fakes
    // directory.
    FakeLib morphex(kFakes + "libMorphex.so");
    auto emit = morphex.Sym<void (*)(uint32_t)>("Fake_Emit");
    CBrookline s(0);
    ASSERT_EQ(s.Play(kLive, "", 0, 1, nullptr, nullptr), 0);
    SetLastError(0);
    // With no recording, stop and switch fail with error 6, and a null file name fails with error
    // 5.
    EXPECT_EQ(s.StopSave(), -1);
    EXPECT_EQ(GetLastError(), 6);
    EXPECT_EQ(s.SwitchFile("b.mp4"), -1);
    EXPECT_EQ(GetLastError(), 6);
    EXPECT_EQ(s.StartSave(nullptr, 1), -1);
    EXPECT_EQ(GetLastError(), 5);

    ASSERT_EQ(s.StartSave("a.mp4", 1), 0);
    EXPECT_EQ(s.GetRecordFileSize(), 40);  // the header
    // A second StartSave while one is running is refused with error 6.
    EXPECT_EQ(s.StartSave("again.mp4", 1), -1);
    EXPECT_EQ(GetLastError(), 6);
    emit(100);
    emit(23);
    // 40 header bytes plus the chunks of 100 and 23 give 163.
    EXPECT_EQ(s.GetRecordFileSize(), 163);
    // A paused live stream has no player, yet the recording grows.
    ASSERT_EQ(s.Pause(), 0);
    ASSERT_EQ(s.Port(), -1);
    const int inputs = morphex.calls("MORVEX_InputData");
    FireData(Packet());
    // Stream data still reaches the converter while no player port is open.
    EXPECT_EQ(morphex.calls("MORVEX_InputData"), inputs + 1);
    ASSERT_EQ(s.SwitchFile("b.mp4"), 0);
    // A switch starts the new file over at the 40-byte header.
    EXPECT_EQ(s.GetRecordFileSize(), 40);
    morphex.answer("MORVEX_ManualSwitch", -1);
    emit(7);
    EXPECT_EQ(s.SwitchFile("c.mp4"), -1);
    // A failed converter switch gives error 182.
    EXPECT_EQ(GetLastError(), 182);
    // 40 + 7 = 47.
    EXPECT_EQ(s.GetRecordFileSize(), 47);  // unchanged by the failed switch
    ASSERT_EQ(s.StopSave(), 0);
    EXPECT_EQ(s.GetRecordFileSize(), 0);
    // A chunk after StopSave is not counted, so the size stays 0.
    emit(50);  // a late chunk reaches no recording
    EXPECT_EQ(s.GetRecordFileSize(), 0);
    // The converter was stopped once.
    EXPECT_EQ(morphex.calls("MORVEX_Stop"), 1);

    // A converter that cannot start leaves no converter and no extra load.
    morphex.answer("MORVEX_Create", 5);
    EXPECT_EQ(s.StartSave("d.mp4", 2), -1);
    // A failed create gives error 181, and LoadCount 0 shows the converter library was released
    // again.
    EXPECT_EQ(GetLastError(), 181);
    EXPECT_EQ(s.GetRecordFileSize(), 0);
    EXPECT_EQ(GetConvertLib().LoadCount(), 0);
    morphex.answer("MORVEX_Create", 0);
    ASSERT_EQ(s.StartSave("e.mp4", 5), 0);
    EXPECT_EQ(GetConvertLib().LoadCount(), 1);
    s.Stop();  // stops the recording too
    EXPECT_EQ(s.GetRecordFileSize(), 0);
    // Stop ends the recording and stops the converter a second time.
    EXPECT_EQ(morphex.calls("MORVEX_Stop"), 2);
}

TEST_F(RivuletStream, JpegCaptureOfAHalfWidthPicture)
{
    halvex::test::TempDir dir;
    CBrookline s(0);
    ASSERT_EQ(s.Play(kLive, "", 0, 1, nullptr, nullptr), 0);
    glimmer.answer("width", 704);
    glimmer.answer("height", 288);
    glimmer.answer("jpegLen", 1000);
    ASSERT_EQ(s.JPEGCapture(dir.file("a.jpg").c_str()), 0);
    // A 704 × 288 picture has its width doubled to 1408, so the buffer is 1408 × 288 × 3 / 2 =
    // 608256 bytes, the same as 704 × 576 below.
    EXPECT_EQ(glimmer.lastArg("Glim4_GetJPEG", 1), 1408 * 288 * 3 / 2);
    const std::string jpeg = halvex::test::ReadFile(dir.file("a.jpg"));
    ASSERT_EQ(jpeg.size(), 1000u);
    // The fake fills the buffer starting at 0xD8.
    EXPECT_EQ(uint8_t(jpeg[0]), 0xD8);
    glimmer.answer("height", 576);
    ASSERT_EQ(s.JPEGCapture(dir.file("b.jpg").c_str()), 0);
    EXPECT_EQ(glimmer.lastArg("Glim4_GetJPEG", 1), 704 * 576 * 3 / 2);

    SetLastError(0);
    EXPECT_EQ(s.JPEGCapture(dir.file("no/dir/c.jpg").c_str()), -1);
    // A file that cannot be created gives error 10.
    EXPECT_EQ(GetLastError(), 10);
    EXPECT_EQ(s.JPEGCapture(nullptr), -1);
    EXPECT_EQ(GetLastError(), 5);
    glimmer.answer("Glim4_GetJPEG", 0);
    glimmer.answer("Glim4_GetLastError", 4);
    EXPECT_EQ(s.JPEGCapture(dir.file("d.jpg").c_str()), -1);
    // The player's error 4 surfaces as 104.
    EXPECT_EQ(GetLastError(), 104);
}

TEST_F(RivuletStream, StartSaveDuringReconnection)
{
    CBrookline s(1);
    ASSERT_EQ(s.Play(kLive, "", 0, 1, nullptr, nullptr), 0);
    EXPECT_EQ(FireMessage(62), 0);
    // The stream has lost its port and is waiting to reconnect.
    ASSERT_TRUE(WaitUntil([&] { return s.Reconnecting() && s.Port() == -1; }));
    SetLastError(0);
    EXPECT_EQ(s.StartSave("x.mp4", 1), -1);
    // While reconnecting, StartSave is refused with error 6.
    EXPECT_EQ(GetLastError(), 6);
    s.Stop();
}
