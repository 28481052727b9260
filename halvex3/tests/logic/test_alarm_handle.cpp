// The alarm handler on the real alarm-link store and registry: which device
// alarms reach the GUI inbox as linked actions (4) and alarm entries (5).
#include "../mainwindow/recording_ops.h"
#include "data/alarmlinkconfig.h"
#include "data/datamanage.h"
#include "logic/alarmhandle.h"
#include "logic/runtimeregistry.h"
#include "mainwindow/busdispatcher.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>
#include <atomic>
#include <thread>
#include <tuple>

namespace {

class AlarmHandle : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = CDataManage::GetInstance();
        DEVICE_INFO d;
        std::memset(&d, 0, sizeof d);
        std::snprintf(d.DevName, sizeof d.DevName, "Cam");
        d.TotalChannel = 4;
        dev = store->AddDevice(&d);
        ASSERT_GT(dev, 0);
        registry = CRuntimeRegistry::GetInstance();
    }
    void TearDown() override
    {
        CAlarmHandle::ReleaseInstance();
        CRuntimeRegistry::ReleaseInstance();
        CDataManage::ReleaseInstance();
    }
    // Links alarm `type` of source (channel, channel type) to one camera.
    void Link(int channel, int channelType, short type, bool withPolicy = true)
    {
        store->LockAlarmLink();
        CAlarmLinkSource* source = store->GetAlarmLinkConfig()->CreateSource(dev, channel, channelType);
        CAlarmLinkAction* action = source->AddAction(type);
        action->Emap = 1;
        if (withPolicy) {
            ALARM_LINK_POLICY p{};
            p.DevID = dev;
            p.Channel = 3;
            action->AddPolicy(p);
        }
        store->UnlockAlarmLink();
    }
    void AcceptAll(bool on)
    {
        SYSTEM_CONFIG c = store->GetConfig();
        c.AcceptAll = on;
        store->SetConfig(c);
    }
    static CMD_MSG Alarm(int32_t device, int channel, int type, int state)
    {
        CMD_MSG m = MakeCmdMsg(NTF_DEVICE_ALARM, MSG_NOTIFY);
        m.nPayload[0] = channel;
        m.nPayload[1] = type;
        m.nPayload[2] = state;
        m.nPayload[6] = device;
        m.nPayload[7] = 1700000000;
        return m;
    }
    // Runs the queued alarms through the handler (its thread not started)
    // and returns the inbox as "code" strings, with the context's details.
    std::vector<std::string> Handle(std::initializer_list<CMD_MSG> alarms)
    {
        for (const CMD_MSG& m : alarms)
            handler.PostAlarm(m);
        while (handler.ProcessOne()) {
        }
        std::vector<std::string> out;
        CMD_MSG n;
        while (registry->TakeFirstGuiMessage(&n) == 0) {
            std::string s = std::to_string(n.nCmdCode) + ":";
            if (n.nCmdCode == NTF_ALARM_LINK_ACTIONS) {
                ALARM_LINK_CONTEXT ctx;
                if (registry->TakeContext(n.nPayload[0], &ctx) == 0 && ctx.pAction)
                    s += std::to_string(ctx.nChannel) + "/" + std::to_string(ctx.nAlarmType) + "/" +
                         std::to_string(ctx.pAction->PolicyCount()) + "/";
                s += "state" + std::to_string(n.nPayload[2]);
            } else {
                EXPECT_EQ(n.nPayload[6], dev);
                EXPECT_EQ(n.nPayload[7], 1700000000);
                s += std::to_string(n.nPayload[0]) + "/" + std::to_string(n.nPayload[1]);
            }
            out.push_back(s);
        }
        return out;
    }

    CDataManage* store = nullptr;
    CRuntimeRegistry* registry = nullptr;
    CAlarmHandle handler;
    int32_t dev = 0;
};

using V = std::vector<std::string>;

TEST_F(AlarmHandle, LinkedUnlinkedAndNeverLinkedAlarms)
{
    // Types 4 and 5: an entry at start and end, never actions.
    Link(1, 0, 4);
    EXPECT_EQ(Handle({Alarm(dev, 1, 4, 1), Alarm(dev, 1, 4, 0), Alarm(dev, 1, 5, 1)}), (V{"5:1/4", "5:1/4", "5:1/5"}));
    // A linked video alarm: actions at start and end, an entry at start.
    Link(2, 0, 1);
    EXPECT_EQ(Handle({Alarm(dev, 2, 1, 1), Alarm(dev, 2, 1, 0)}), (V{"4:2/1/1/state1", "5:2/1", "4:2/1/1/state0"}));
    // Unlinked (other type, an action without policies, an unknown device,
    // another message) gives nothing while not all alarms are accepted.
    Link(2, 0, 2, false);
    CMD_MSG other = Alarm(dev, 2, 1, 1);
    other.nCmdCode = NTF_ALARM_TEXT;
    EXPECT_EQ(Handle({Alarm(dev, 2, 3, 1), Alarm(dev, 2, 2, 1), Alarm(dev + 50, 2, 1, 1), other}), V{});
    AcceptAll(true);
    EXPECT_EQ(Handle({Alarm(dev, 2, 3, 1), Alarm(dev, 2, 3, 0), Alarm(dev + 50, 2, 1, 1)}), V{"5:2/3"});
}

TEST_F(AlarmHandle, AlarmInputsAndVideoChannelsHaveTheirOwnKeys)
{
    // An alarm input (type 0) is looked up under channel type 1, a video
    // alarm under channel type 0, even on the same number.
    Link(2, 1, 0);
    Link(2, 0, 1);
    EXPECT_EQ(Handle({Alarm(dev, 2, 0, 1)}), (V{"4:2/0/1/state1", "5:2/0"}));
    EXPECT_EQ(Handle({Alarm(dev, 2, 1, 1)}), (V{"4:2/1/1/state1", "5:2/1"}));
    store->LockAlarmLink();
    store->GetAlarmLinkConfig()->RemoveSource(dev, 2, 1);
    store->UnlockAlarmLink();
    EXPECT_EQ(Handle({Alarm(dev, 2, 0, 1)}), V{});
}

TEST_F(AlarmHandle, OutOfRangePresetsCallNoneAndTheRestOfThePolicyStays)
{
    // alarmlink.xml is read unchecked: a preset beyond 1..256 must not reach
    // the camera, while window, stay time and decoder of that policy stay.
    store->LockAlarmLink();
    CAlarmLinkAction* action = store->GetAlarmLinkConfig()->CreateSource(dev, 0, 0)->AddAction(1);
    const short presets[] = {5, 256, 257, 300, -7, 0};
    for (short preset : presets) {
        ALARM_LINK_POLICY p{};
        p.DevID = dev;
        p.Channel = 0;  // one camera in every policy, as a hand-written file may have it
        p.Prepoint = preset;
        p.window = 3;
        p.stayTime = 10;
        p.Decoder = 9;
        p.DecoderChanner = 1;
        action->AddPolicy(p);
    }
    store->UnlockAlarmLink();
    handler.PostAlarm(Alarm(dev, 0, 1, 1));
    ASSERT_TRUE(handler.ProcessOne());
    CMD_MSG n;
    ASSERT_EQ(registry->TakeFirstGuiMessage(&n), 0);
    ASSERT_EQ(n.nCmdCode, NTF_ALARM_LINK_ACTIONS);
    ALARM_LINK_CONTEXT ctx;
    ASSERT_EQ(registry->TakeContext(n.nPayload[0], &ctx), 0);
    ASSERT_TRUE(ctx.pAction);
    std::vector<int> seen;
    for (const ALARM_LINK_POLICY& p : ctx.pAction->Policies()) {
        seen.push_back(p.Prepoint);
        EXPECT_EQ(std::make_tuple(int(p.window), p.stayTime, p.Decoder, int(p.DecoderChanner)),
                  std::make_tuple(3, 10, 9, 1));
    }
    EXPECT_EQ(seen, (std::vector<int>{5, 256, 0, 0, 0, 0}));
    // The stored rule itself is left as it was read.
    store->LockAlarmLink();
    EXPECT_EQ(store->GetAlarmLinkConfig()->FindSource(dev, 0, 0)->GetAction(1)->Policies()[3].Prepoint, 300);
    store->UnlockAlarmLink();
}

TEST_F(AlarmHandle, DispatcherHandsDeviceAlarmsToTheHandlerThread)
{
    RecordingOps ops;
    ops.forward = false;
    CBusDispatcher dispatcher(&ops, DISPATCH_RECEIVERS{});
    Link(1, 0, 2);
    CMD_MSG m = Alarm(dev, 1, 2, 1);
    dispatcher.DispatchMessage(&m);
    std::vector<int> codes;
    ASSERT_TRUE(halvex::test::WaitUntil([&] {
        CMD_MSG n;
        while (registry->TakeFirstGuiMessage(&n) == 0)
            codes.push_back(n.nCmdCode);
        return codes.size() >= 2;
    }));
    EXPECT_EQ(codes, (std::vector<int>{NTF_ALARM_LINK_ACTIONS, NTF_ALARM_TEXT}));
}

TEST_F(AlarmHandle, QueueIsBoundedAndStopDiscardsWhatIsLeft)
{
    for (size_t i = 0; i < CAlarmHandle::kMaxQueued + 3; ++i)
        handler.PostAlarm(Alarm(dev, 1, 4, 1));
    EXPECT_EQ(handler.DroppedAlarms(), 3u);
    handler.Stop(-1);
    EXPECT_FALSE(handler.ProcessOne());
}

// An alarm whose rules stay locked holds the handler's stop only up to its
// bound; the handler is then left alive rather than destroyed while running.
TEST_F(AlarmHandle, AHeldHandlerKeepsTheReleaseOnlyUpToItsBound)
{
    Link(1, 0, 1);
    CAlarmHandle* h = CAlarmHandle::GetInstance();
    std::atomic<bool> locked{false}, letGo{false};
    std::thread holder([&] {
        store->LockAlarmLink();
        locked = true;
        while (!letGo.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        store->UnlockAlarmLink();
    });
    ASSERT_TRUE(halvex::test::WaitUntil([&] { return locked.load(); }));
    h->PostAlarm(Alarm(dev, 1, 1, 1));
    // The handler's thread has taken the alarm and waits for the rules.
    ASSERT_TRUE(halvex::test::WaitUntil([&] { return h->QueuedAlarms() == 0; }));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(CAlarmHandle::ReleaseInstance(100));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_TRUE(h->isRunning());
    letGo = true;
    holder.join();
    EXPECT_TRUE(h->wait(QDeadlineTimer(5000)));
    delete h;
    // A stopped handler is released at once.
    CAlarmHandle::GetInstance();
    EXPECT_TRUE(CAlarmHandle::ReleaseInstance(1000));
}

} // namespace
