// The talk module and session through the real router, plug-in host and
// player library, with the talk-only fake plug-in: the start, stop and
// device-gone rules, what a failing start leaves behind, and the device's
// audio reaching the player's sound sink only for the running talk.
#include "talk_fixture.h"

#include "testsupport.h"

#include <cstdlib>

using namespace talktest;

static auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnv);

namespace {

std::string FakeLog()
{
    auto read = FakeHook<int (*)(char*, int)>("TalkFake_Log");
    if (!read)
        return {};
    std::string out(size_t(read(nullptr, 0)) + 1, '\0');
    read(out.data(), int(out.size()));
    out.resize(std::strlen(out.c_str()));
    return out;
}

int FrameCount()
{
    auto count = FakeHook<int (*)()>("TalkFake_FrameCount");
    return count ? count() : -1;
}

std::string Frame(int i)
{
    auto get = FakeHook<int (*)(int, char*, int)>("TalkFake_Frame");
    std::string out(size_t(std::max(get(i, nullptr, 0), 0)), '\0');
    get(i, out.data(), int(out.size()));
    return out;
}

class TalkModule : public TalkBus {
protected:
    void SetUp() override
    {
        TalkBus::SetUp();
        FakeHook<void (*)()>("TalkFake_Clear")();
        FakeHook<void (*)(int)>("TalkFake_Refuse")(0);
        for (int i = 0; i < 2; ++i) {
            DEVICE_INFO d = MakeDevice(i == 0 ? "Four" : "Nine", 9000, kFakeKey, i == 0 ? "127.0.0.4" : "127.0.0.9");
            devices[i] = store->AddDevice(&d);
            ASSERT_GT(devices[i], 0);
            store->UpdateDevice(devices[i], [&](DEVICE_INFO& info) { info.LoginHandle = 500 + i; });
            store->SetDeviceState(devices[i], 2);
            TALK_FORMAT_LIST formats{};
            formats.count = 1;
            formats.entries[0] = TALK_FORMAT_ENTRY{1, 0, 8000, 8}; // bits in word 3
            store->SetDeviceConfig2(devices[i], formats);
        }
    }
    // Frames keep arriving for the running talk.
    bool TalkRuns()
    {
        const int before = FrameCount();
        return WaitUntil([&] { return FrameCount() >= before + 2; }, std::chrono::seconds(5));
    }
    int32_t devices[2] = {};
};

} // namespace

TEST_F(TalkModule, OneTalkAtATimeAndStopsOnlyForItsDevice)
{
    const int32_t four = devices[0], nine = devices[1];
    EXPECT_EQ(Request(REQ_TALK_STOP, four), 0) << "353 while idle";
    ASSERT_EQ(Request(REQ_TALK_START, four, 2), 0);
    EXPECT_NE(FakeLog().find("StartTalk 500 1 0 8000 8"), std::string::npos) << FakeLog();
    ASSERT_TRUE(TalkRuns());
    // A-law frames of 960 captured bytes, from the silent microphone.
    const std::string f = Frame(0);
    const std::string handle = f.substr(0, f.find(':') + 1);
    EXPECT_EQ(f.substr(handle.size()), std::string("\x00\x00\x01\xF0\x0E\x02\xE0\x01", 8) + std::string(480, '\xD5'));

    EXPECT_EQ(Request(REQ_TALK_START, four, 2), -2) << "busy, even for the same device";
    EXPECT_EQ(Request(REQ_TALK_START, nine, 2), -2);
    EXPECT_EQ(Request(REQ_TALK_STOP, nine), -1) << "another device's stop";
    EXPECT_TRUE(TalkRuns());
    Notify(NTF_DEVICE_OFFLINE, nine);
    // Queued behind the router's 354: the talk is still there when it is handled.
    EXPECT_EQ(Request(REQ_TALK_START, nine, 2), -2);
    EXPECT_TRUE(TalkRuns());
    EXPECT_EQ(FakeLog().find("StopTalk"), std::string::npos);

    EXPECT_EQ(Request(REQ_TALK_STOP, four), 0);
    EXPECT_NE(FakeLog().find("StopTalk " + handle.substr(0, handle.size() - 1)), std::string::npos) << FakeLog();
    EXPECT_TRUE(MicrophoneFree());
    EXPECT_TRUE(TalkPortFree(99));
    const int after = FrameCount();

    // The device going off line ends its own talk.
    ASSERT_EQ(Request(REQ_TALK_START, nine, 4), 0);
    ASSERT_TRUE(WaitUntil([&] { return FrameCount() > after; }));
    Notify(NTF_DEVICE_OFFLINE, nine);
    EXPECT_TRUE(WaitUntil([&] { return FakeLog().find("StopTalk 7002") != std::string::npos; })) << FakeLog();
    EXPECT_EQ(Request(REQ_TALK_START, four, 4), 0) << "free again";
    EXPECT_EQ(Frame(after).find(":" + std::string("\x00\x00\x01\xF0\x0A\x02\xA0\x00", 8)), 4u) << "mu-law frames";
    EXPECT_EQ(Request(REQ_TALK_STOP, four), 0);
}

TEST_F(TalkModule, AFailedStartLeavesNothingOpen)
{
    EXPECT_EQ(Request(REQ_TALK_START, 999, 2), -1) << "no such device";

    // Not logged in, or no talk format: refused before the plug-in is asked.
    store->SetDeviceState(devices[0], 3);
    EXPECT_EQ(Request(REQ_TALK_START, devices[0], 2), -3);
    store->SetDeviceState(devices[0], 2);
    // No talk format stored.
    store->SetDeviceConfig2(devices[1], TALK_FORMAT_LIST{});
    EXPECT_EQ(Request(REQ_TALK_START, devices[1], 2), -3);
    EXPECT_EQ(FakeLog().find("StartTalk"), std::string::npos);

    // The plug-in refuses: talk stream and microphone are closed again.
    FakeHook<void (*)(int)>("TalkFake_Refuse")(1);
    EXPECT_EQ(Request(REQ_TALK_START, devices[0], 2), -3);
    EXPECT_NE(FakeLog().find("StartTalk"), std::string::npos);
    EXPECT_TRUE(MicrophoneFree());
    EXPECT_TRUE(TalkPortFree(99));
    EXPECT_EQ(FrameCount(), 0);
    // Nothing stayed behind: the next start works.
    FakeHook<void (*)(int)>("TalkFake_Refuse")(0);
    EXPECT_EQ(Request(REQ_TALK_START, devices[0], 0), 0);
    EXPECT_FALSE(TalkPortFree(100)) << "type 0 plays the device on port 100";
    EXPECT_EQ(Request(REQ_TALK_STOP, devices[0]), 0);
    EXPECT_TRUE(TalkPortFree(100));
}

TEST_F(TalkModule, DeviceAudioOfTheRunningTalkReachesTheSoundSink)
{
    TempDir dir;
    const std::string sink = dir.file("sink.pcm");
    setenv(kSinkVariable, sink.c_str(), 1);
    ASSERT_EQ(Request(REQ_TALK_START, devices[0], 2), 0);
    ASSERT_TRUE(TalkRuns());
    const std::string f = Frame(0);
    const int handle = std::atoi(f.c_str());
    auto raise = FakeHook<bool (*)(int, const char*, int)>("TalkFake_Raise");
    // A-law 0xD5 decodes to 8; 0x55 to -8.
    const std::string mine = std::string("\x00\x00\x01\xF0\x0E\x02\x04\x00", 8) + std::string(4, '\xD5');
    const std::string other = std::string("\x00\x00\x01\xF0\x0E\x02\x04\x00", 8) + std::string(4, '\x55');
    ASSERT_TRUE(raise(handle + 1, other.data(), int(other.size())));
    ASSERT_TRUE(raise(handle, mine.data(), int(mine.size())));
    const std::string eight = std::string("\x08\x00", 2);
    ASSERT_TRUE(WaitUntil([&] { return halvex::test::ReadFile(sink).size() >= 8; }));
    EXPECT_EQ(halvex::test::ReadFile(sink), eight + eight + eight + eight) << "only the running talk's audio";
    EXPECT_EQ(Request(REQ_TALK_STOP, devices[0]), 0);
}
