// PTZ exports on a live-view handle: each goes to the user and channel the
// live view was opened on, with the bytes of its user-and-channel twin, as
// the simulated device received them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ZANSDK.h"
#include "devsim/control_commands.h"
#include "devsim/preview_rig.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct LiveViewPtz : ::testing::Test {
    void SetUp() override
    {
        // Each test starts from a freshly initialised library, and SetUp stops at the first
        // failing step.
        ASSERT_EQ(ZAN_Init(), 1);
        ASSERT_EQ(ZAN_SetRecvTimeOut(2000), 1);
        std::string error;
        ASSERT_TRUE(rig.StartPrivate(&error)) << error;
        user = ZAN_Login("127.0.0.1", rig.device.Port(), "admin", "12345", nullptr);
        ASSERT_GE(user, 0) << ZAN_GetLastError();
    }
    void TearDown() override
    {
        // The library is cleaned up while the simulated device is still running, and the device is
        // stopped afterwards.
        EXPECT_EQ(ZAN_Cleanup(), 1);
        rig.Stop();
    }
    int32_t Open(int32_t channel, bool sub)
    {
        // The high bit of the second field asks for the sub stream, so Open(2, true) passes {2,
        // 0x80000000, 0, nullptr}.
        ZXR_PREVIEW_PARAM param = {channel, sub ? 0x80000000u : 0u, 0, nullptr};
        // The result is a live-view handle, which is negative on failure; the tests pass it to the
        // PTZ exports in place of a user and channel.
        return ZAN_RealPlay(user, &param, nullptr, nullptr, 1);
    }
    size_t PtzRequests()
    {
        size_t n = 0;
        // This sums the recorded requests over all five PTZ command codes, so a total that does
        // not change shows that nothing at all was sent.
        for (uint32_t command : {devsim::kCmdPtzControl, devsim::kCmdGetPtzCtrl, devsim::kCmdPtzControlWithSpeed,
                                 devsim::kCmdPtzSelZoomIn, devsim::kCmdTransPtz})
            n += Of(command).size();
        return n;
    }
    // Every request of `command`, in order.
    std::vector<devsim::Request> Of(uint32_t command)
    {
        // The device's request log is scanned in order, and the requests with a matching header
        // command are copied out.
        std::vector<devsim::Request> out;
        for (auto& r : rig.device.Requests()) {
            if (r.header.command == command)
                out.push_back(r);
        }
        return out;
    }

    devsim::PreviewRig rig;
    int32_t user = -1;
};

} // namespace

TEST_F(LiveViewPtz, EachCommandReachesTheLiveViewsChannel)
{
    // These arrays are static so that the capture-less lambdas below can refer to them.
    static char code[] = {'\x11', '\x22', '\x33', '\x44', '\x55'};
    // Each value goes out as a big-endian 32-bit word: 1 becomes 00 00 00 01, -2 becomes FF FF FF
    // FE and 300 (0x12C) becomes 00 00 01 2C.
    static int32_t zoom[5] = {1, -2, 300, 4, 5};
    // The two live views use different channels and streams, so every payload must carry the
    // handle's own channel, whether the stream is main or sub.
    const int32_t onFive = Open(5, false);
    ASSERT_GE(onFive, 0) << ZAN_GetLastError();
    const int32_t onTwoSub = Open(2, true);
    ASSERT_GE(onTwoSub, 0) << ZAN_GetLastError();

    struct Case {
        const char* name;
        std::function<ZAN_BOOL(int32_t)> call;
        uint32_t command;
        Bytes tail;   // the body after the channel word (TransPTZ: after its leading 2)
    };
    // A stop flag of 1 sends the complement of the command: ~21 is -22, or FF FF FF EA, and ~23
    // gives FF FF FF E8. The two cruise bytes are sent as single bytes, and each 16-bit value
    // fills two bytes.
    const Case cases[] = {
        {"GetPTZCtrl", [](int32_t h) { return ZAN_GetPTZCtrl(h); }, 0x30201, {}},
        {"PTZControl start", [](int32_t h) { return ZAN_PTZControl(h, 21, 0); }, 0x30200, {0, 0, 0, 21}},
        {"PTZControl stop", [](int32_t h) { return ZAN_PTZControl(h, 21, 1); }, 0x30200,
         {0xFF, 0xFF, 0xFF, 0xEA}},
        {"TransPTZ", [](int32_t h) { return ZAN_TransPTZ(h, code, 5); }, 0x30601,
         {0x11, 0x22, 0x33, 0x44, 0x55}},
        {"PTZPreset", [](int32_t h) { return ZAN_PTZPreset(h, 39, 0x0102); }, 0x30200,
         {0, 0, 0, 39, 0, 0, 1, 2}},
        {"PTZCruise", [](int32_t h) { return ZAN_PTZCruise(h, 30, 2, 3, 0x0405); }, 0x30200,
         {0, 0, 0, 30, 2, 3, 4, 5}},
        {"PTZTrack", [](int32_t h) { return ZAN_PTZTrack(h, 38); }, 0x30200, {0, 0, 0, 38}},
        {"PTZControlWithSpeed", [](int32_t h) { return ZAN_PTZControlWithSpeed(h, 23, 1, 7); }, 0x30203,
         {0xFF, 0xFF, 0xFF, 0xE8, 0, 0, 0, 7}},
        {"PTZSelZoomIn", [](int32_t h) { return ZAN_PTZSelZoomIn(h, zoom); }, 0x30290,
         {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 1, 0x2C, 0, 0, 0, 4, 0, 0, 0, 5}},
    };
    for (const auto& [handle, channel] : {std::pair{onFive, 5}, std::pair{onTwoSub, 2}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " on channel " << channel);
            // Counting the requests beforehand shows that each call adds exactly one request of
            // its command.
            const size_t before = Of(c.command).size();
            EXPECT_EQ(c.call(handle), 1) << ZAN_GetLastError();
            EXPECT_EQ(ZAN_GetLastError(), 0u);
            const auto requests = Of(c.command);
            ASSERT_EQ(requests.size(), before + 1);
            // The channel is written as a big-endian word; writing it into the last byte alone
            // holds only while the channel is below 256.
            Bytes expected{0, 0, 0, uint8_t(channel)};
            // The TransPTZ payload begins with a word of 2 and then the channel.
            if (c.command == 0x30601)
                expected = {0, 0, 0, 2, 0, 0, 0, uint8_t(channel)};
            expected.insert(expected.end(), c.tail.begin(), c.tail.end());
            EXPECT_EQ(requests.back().payload, expected);
        }
    }
    EXPECT_EQ(ZAN_StopRealPlay(onFive), 1);
    EXPECT_EQ(ZAN_StopRealPlay(onTwoSub), 1);
}

// A handle that names no live view fails with the preview module's error
// and sends nothing; the twin's own argument checks still hold behind a
// valid handle.
TEST_F(LiveViewPtz, HandlesThatNameNoLiveView)
{
    // One handle is live; the other is opened and then stopped, which leaves a freed slot in the
    // table.
    const int32_t live = Open(1, false);
    ASSERT_GE(live, 0) << ZAN_GetLastError();
    const int32_t stopped = Open(3, false);
    ASSERT_GE(stopped, 0) << ZAN_GetLastError();
    ASSERT_EQ(ZAN_StopRealPlay(stopped), 1);

    static char code[] = {1};
    static int32_t zoom[5] = {};
    const std::function<ZAN_BOOL(int32_t)> calls[] = {
        [](int32_t h) { return ZAN_GetPTZCtrl(h); },
        [](int32_t h) { return ZAN_PTZControl(h, 21, 0); },
        [](int32_t h) { return ZAN_TransPTZ(h, code, 1); },
        [](int32_t h) { return ZAN_PTZPreset(h, 8, 1); },
        [](int32_t h) { return ZAN_PTZCruise(h, 30, 1, 1, 1); },
        [](int32_t h) { return ZAN_PTZTrack(h, 38); },
        [](int32_t h) { return ZAN_PTZControlWithSpeed(h, 21, 0, 4); },
        [](int32_t h) { return ZAN_PTZSelZoomIn(h, zoom); },
    };
    struct Bad {
        int32_t handle;
        uint32_t error;
    };
    // Out of the table: 17; a free slot of the table: 12.
    const Bad bad[] = {{-1, 17}, {512, 17}, {0x7FFFFFFF, 17}, {stopped, 12}, {live + 100, 12}};
    // This baseline covers every bad handle and both null-argument calls.
    const size_t before = PtzRequests();
    for (const Bad& b : bad) {
        for (size_t i = 0; i < std::size(calls); ++i) {
            SCOPED_TRACE(testing::Message() << "handle " << b.handle << " call " << i);
            EXPECT_EQ(calls[i](b.handle), 0);
            EXPECT_EQ(ZAN_GetLastError(), b.error);
        }
    }
    // With a valid handle, a null buffer still fails with 17, so the handle lookup does not skip
    // the twin's own argument checks.
    EXPECT_EQ(ZAN_TransPTZ(live, nullptr, 4), 0);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
    EXPECT_EQ(ZAN_PTZSelZoomIn(live, nullptr), 0);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
    EXPECT_EQ(PtzRequests(), before);

    // The device's refusal comes back through the handle export.
    rig.device.Script(devsim::kCmdPtzControl, devsim::Action::Status(4));
    EXPECT_EQ(ZAN_PTZControl(live, 21, 0), 0);
    EXPECT_EQ(ZAN_GetLastError(), 2u);
    EXPECT_EQ(ZAN_StopRealPlay(live), 1);
}

// Without a fixture, ZAN_Init is never called, so every export fails with error 3, even for handle
// 0.
TEST(LiveViewPtzUninitialised, EveryExportSaysNotInitialised)
{
    static char code[] = {1};
    static int32_t zoom[5] = {};
    const std::function<ZAN_BOOL()> calls[] = {
        [] { return ZAN_GetPTZCtrl(0); },
        [] { return ZAN_PTZControl(0, 21, 0); },
        [] { return ZAN_TransPTZ(0, code, 1); },
        [] { return ZAN_PTZPreset(0, 8, 1); },
        [] { return ZAN_PTZCruise(0, 30, 1, 1, 1); },
        [] { return ZAN_PTZTrack(0, 38); },
        [] { return ZAN_PTZControlWithSpeed(0, 21, 0, 4); },
        [] { return ZAN_PTZSelZoomIn(0, zoom); },
    };
    for (const auto& call : calls) {
        EXPECT_EQ(call(), 0);
        EXPECT_EQ(ZAN_GetLastError(), 3u);
    }
}
