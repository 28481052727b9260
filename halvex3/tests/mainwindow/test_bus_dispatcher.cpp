// The GUI's end of the bus: posting stamps requests and keeps their copies,
// the router's callback fills the inbox, and the dispatcher thread hands
// every record to its receiver, oldest first, off the GUI thread.
#include "recording_ops.h"

#include "base/translatedbox.h"
#include "logic/logicmdl.h"
#include "logic/runtimeregistry.h"
#include "media/decodechannel.h"
#include "media/decodechannelmanager.h"
#include "media/sdkmanager.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

using halvex::test::WaitUntil;

struct Handed {
    QString receiver;
    CMD_MSG request{};
    CMD_MSG msg{};
    std::thread::id thread;
};

class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        halvex3::BoxAnswers().warn = [](QWidget*, QMessageBox::Icon, const QString&, const QString&) {};
        registry = CRuntimeRegistry::GetInstance();
        DISPATCH_RECEIVERS r;
        r.realPlayReply = [this](const CMD_MSG& req, const CMD_MSG& rep) { Add("realPlayReply", req, rep); };
        r.realPlayNotify = [this](const CMD_MSG& m) { Add("realPlayNotify", {}, m); };
        r.configureReply = [this](const CMD_MSG& req, const CMD_MSG& rep) { Add("configureReply", req, rep); };
        r.alarmPost = [this](const CMD_MSG& m) { Add("alarmPost", {}, m); };
        dispatcher = std::make_unique<CBusDispatcher>(&ops, r);
    }
    void TearDown() override
    {
        dispatcher.reset();
        CRuntimeRegistry::ReleaseInstance();
        CSDKManager::ReleaseInstance();
        halvex3::BoxAnswers() = {};
    }

    void Add(const char* name, const CMD_MSG& req, const CMD_MSG& m)
    {
        std::lock_guard lock(mutex);
        handed.push_back({name, req, m, std::this_thread::get_id()});
    }
    std::vector<Handed> Handed_() const
    {
        std::lock_guard lock(mutex);
        return handed;
    }
    // Puts a record into the inbox the way the router does.
    void FromModules(CMD_MSG m) { CBusDispatcher::OnModuleMessage(&m, &ops); }

    CRuntimeRegistry* registry = nullptr;
    RecordingOps ops;
    std::unique_ptr<CBusDispatcher> dispatcher;
    mutable std::mutex mutex;
    std::vector<Handed> handed;
};

TEST_F(Dispatcher, RepliesMeetTheirOwnRequestOnceAndUnknownCodesAreDropped)
{
    CMD_MSG a = MakeCmdMsg(REQ_RP_START_RECORD, MSG_REQUEST), b = a;
    a.nPayload[2] = 11;
    b.nPayload[2] = 22;
    // Stamp without a router: the kept copies are what matters here.
    registry->AddPendingRequest(&a);
    registry->AddPendingRequest(&b);
    EXPECT_EQ(b.nSeqNo, a.nSeqNo + 1);
    CMD_MSG c = MakeCmdMsg(REQ_CFG_WRITE_CONFIG, MSG_REQUEST), d = MakeCmdMsg(REQ_PB_SPEED, MSG_REQUEST);
    registry->AddPendingRequest(&c);
    registry->AddPendingRequest(&d);

    auto reply = [](const CMD_MSG& req, int result) {
        CMD_MSG r = req;
        r.nMsgKind = MSG_REPLY;
        r.nResult = result;
        return r;
    };
    dispatcher->Start();
    FromModules(reply(b, 2));
    FromModules(reply(a, 1));
    FromModules(reply(a, 1));  // the same reply again: its copy is gone
    FromModules(reply(c, 0));
    FromModules(reply(d, 0));
    CMD_MSG marker = MakeCmdMsg(NTF_DEVICE_ALARM, MSG_NOTIFY);
    FromModules(marker);
    ASSERT_TRUE(WaitUntil([&] { return Handed_().size() >= 3; }));
    const auto got = Handed_();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].receiver, "realPlayReply");
    EXPECT_EQ(got[0].request.nPayload[2], 22);
    EXPECT_EQ(got[0].msg.nResult, 2);
    EXPECT_EQ(got[1].request.nPayload[2], 11);
    EXPECT_EQ(got[2].receiver, "alarmPost");
    CMD_MSG gone;
    EXPECT_EQ(registry->TakePendingRequest(c.nSeqNo, &gone), -1);
    EXPECT_EQ(registry->TakePendingRequest(d.nSeqNo, &gone), -1);
    EXPECT_NE(got[0].thread, std::this_thread::get_id());
}

// Which receiver each code reaches (replies by their request's code).
TEST_F(Dispatcher, RoutingTable)
{
    ops.hasRemoteCfg = true;
    ops.hasPlaybackDlg = true;
    ops.hasDevicePage = true;
    struct Row {
        int code;
        int kind;
        int param1;
        const char* receiver;  // dispatcher receiver or recorded operation
    };
    const Row rows[] = {
        {152, MSG_REPLY, 0, "realPlayReply"},          {202, MSG_REPLY, 0, "realPlayReply"},
        {273, MSG_REPLY, 0, "realPlayReply"},          {353, MSG_REPLY, 0, "realPlayReply"},
        {252, MSG_REPLY, 0, "RTMonitorOnBusReply"},    {261, MSG_REPLY, 0, "RTMonitorOnBusReply"},
        {262, MSG_REPLY, 0, "RemoteCfgCommandResult"}, {266, MSG_REPLY, 0, "configureReply"},
        {272, MSG_REPLY, 0, "configureReply"},         {402, MSG_REPLY, 0, "PlaybackBusReply"},
        {408, MSG_REPLY, 0, "PlaybackBusReply"},       {1, MSG_NOTIFY, 0, "realPlayNotify"},
        {2, MSG_NOTIFY, 0, "alarmPost"},               {3, MSG_NOTIFY, 0, "realPlayNotify"},
        {4, MSG_NOTIFY, 0, "realPlayNotify"},          {5, MSG_NOTIFY, 10, "InsertOperateInfo"},
        {5, MSG_NOTIFY, 3, "InsertAlarmInfo"},         {6, MSG_NOTIFY, 0, "realPlayNotify"},
        {7, MSG_NOTIFY, 0, "PlaybackBusNotify"},       {9, MSG_NOTIFY, 0, "DeviceSearchResult"},
        {10, MSG_NOTIFY, 0, "realPlayNotify"},         {11, MSG_NOTIFY, 0, "realPlayNotify"},
        {14, MSG_NOTIFY, 0, "realPlayNotify"},         {15, MSG_NOTIFY, 0, "RTMonitorOnBusNotify"},
    };
    for (const Row& row : rows) {
        {
            std::lock_guard lock(mutex);
            handed.clear();
        }
        ops.Clear();
        CMD_MSG m = MakeCmdMsg(row.code, MSG_REQUEST);
        m.nPayload[1] = row.param1;
        if (row.kind == MSG_REPLY) {
            registry->AddPendingRequest(&m);
            m.nMsgKind = MSG_REPLY;
        } else {
            m.nMsgKind = MSG_NOTIFY;
        }
        dispatcher->DispatchMessage(&m);
        std::vector<QString> reached;
        for (const auto& h : Handed_())
            reached.push_back(h.receiver);
        for (const auto& c : ops.Calls())
            reached.push_back(c.name);
        ASSERT_EQ(reached.size(), 1u) << row.code;
        EXPECT_EQ(reached[0], row.receiver) << row.code << "/" << row.kind;
    }
    // Kind 0, codes outside 1-15 and pages that do not exist reach nothing.
    ops.Clear();
    ops.hasPlaybackDlg = false;
    {
        std::lock_guard lock(mutex);
        handed.clear();
    }
    for (int code : {0, 16, 101, -1}) {
        CMD_MSG n = MakeCmdMsg(code, MSG_NOTIFY);
        dispatcher->DispatchMessage(&n);
    }
    CMD_MSG req = MakeCmdMsg(152, MSG_REQUEST);
    dispatcher->DispatchMessage(&req);
    CMD_MSG pb = MakeCmdMsg(7, MSG_NOTIFY);
    dispatcher->DispatchMessage(&pb);
    EXPECT_TRUE(Handed_().empty());
    EXPECT_TRUE(ops.Calls().empty());
}

TEST_F(Dispatcher, VolumeOnlyForTheActiveSoundingWindowAndPasswordTextByPort)
{
    {
        auto lock = registry->LockSlots();
        for (int slot : {2, 5}) {
            CPlayWndInfo* w = registry->GetWndInfo(slot);
            w->nState = 1;
            w->lDevId = 7;
            w->nChannel = 1;
            w->bSound = 1;
        }
    }
    registry->m_activeLiveWnd = 5;
    CMD_MSG v = MakeCmdMsg(NTF_VOLUME, MSG_NOTIFY);
    v.nPayload[kPayloadDevice] = 7;
    v.nPayload[kPayloadChannel] = 1;
    v.nPayload[1] = 6;
    dispatcher->DispatchMessage(&v);  // slot 2 is found first and is not active
    EXPECT_EQ(ops.Count("EmitSetAudioVoice"), 0);
    registry->m_activeLiveWnd = 2;
    dispatcher->DispatchMessage(&v);
    ASSERT_EQ(ops.Count("EmitSetAudioVoice"), 1);
    EXPECT_EQ(ops.CallsNamed("EmitSetAudioVoice")[0].args[0], "6");

    // Live ports are handed out first-free: pane 5 opened first and took
    // port 0, pane 2 took port 1, alarm window 1 (slot 37) port 2. The tip
    // goes to the pane the port draws into; a port that draws into no pane
    // shows it nowhere. A playback port is 64 + its playback window.
    QWidget surface2, surface5, alarmSurface1;
    {
        auto lock = registry->LockSlots();
        registry->GetWndInfo(2)->hWnd = &surface2;
        registry->GetWndInfo(5)->hWnd = &surface5;
        CPlayWndInfo* alarm = registry->GetAlarmWndInfo(1);
        alarm->nState = 1;
        alarm->hWnd = &alarmSurface1;
    }
    CDecodeChannelManager* channels = CDecodeChannelManager::GetInstance();
    ASSERT_TRUE(channels->CreateChannels(80));
    channels->GetChannel(0)->AddDisplayWnd(&surface5, nullptr);
    channels->GetChannel(1)->AddDisplayWnd(&surface2, nullptr);
    channels->GetChannel(2)->AddDisplayWnd(&alarmSurface1, nullptr);

    ops.hasPlaybackDlg = true;
    CMD_MSG p = MakeCmdMsg(NTF_DECODE_PASSWORD, MSG_NOTIFY);
    for (int port : {66, 0, 1, 2, 3}) {
        p.nPayload[kPayloadChannel] = port;
        dispatcher->DispatchMessage(&p);
    }
    ASSERT_EQ(ops.Count("PlaybackSetWndMessage"), 1);
    EXPECT_EQ(ops.CallsNamed("PlaybackSetWndMessage")[0].args[0], "2");
    const auto live = ops.CallsNamed("EmitSetWndMessage");
    ASSERT_EQ(live.size(), 3u);
    EXPECT_EQ(live[0].args[0], "5");
    EXPECT_EQ(live[1].args[0], "2");
    EXPECT_EQ(live[2].args[0], "37");

    for (int port : {0, 1, 2})
        channels->GetChannel(port)->RemoveAllDisplayWnds();
    QCoreApplication::processEvents();
    CDecodeChannelManager::ReleaseInstance();
}

TEST_F(Dispatcher, CallbackNeedsItsUserAndStopReturnsWithinOnePause)
{
    CMD_MSG m = MakeCmdMsg(NTF_DEVICE_ALARM, MSG_NOTIFY);
    CBusDispatcher::OnModuleMessage(&m, nullptr);
    CMD_MSG out;
    EXPECT_EQ(registry->TakeFirstGuiMessage(&out), -1);
    dispatcher->Start();
    EXPECT_TRUE(dispatcher->IsRunning());
    const auto t0 = std::chrono::steady_clock::now();
    dispatcher->StopDispatcher();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_FALSE(dispatcher->IsRunning());
}

// A request posted through the real router reaches the login module and its
// reply comes back through the callback and the dispatcher with the request.
TEST_F(Dispatcher, PostedRequestComesBackThroughTheRouter)
{
    CLogicMdl* logic = registry->GetLogicMdl();
    ASSERT_NE(logic, nullptr);
    logic->SetGuiCallback(&CBusDispatcher::OnModuleMessage, &ops);
    dispatcher->Start();
    CMD_MSG m = MakeCmdMsg(REQ_LOGIN_DEVICE, MSG_REQUEST);
    m.nPayload[kPayloadDevice] = 4242;  // no such device
    ops.PostCommand(&m);
    EXPECT_GT(m.nSeqNo, 0);
    ASSERT_TRUE(WaitUntil([&] { return !Handed_().empty(); }));
    const auto got = Handed_();
    EXPECT_EQ(got[0].receiver, "realPlayReply");
    EXPECT_EQ(got[0].request.nSeqNo, m.nSeqNo);
    EXPECT_EQ(got[0].msg.nResult, -1);
    dispatcher->StopDispatcher();
    registry->DeleteLogicMdl();
}

// A reply is not lost to a GUI inbox full of notifications: it reaches its
// receiver with its request once the dispatcher gets to it.
TEST_F(Dispatcher, AReplyPassesAFullGuiInbox)
{
    CLogicMdl* logic = registry->GetLogicMdl();
    logic->SetGuiCallback(&CBusDispatcher::OnModuleMessage, &ops);
    CMD_MSG filler = MakeCmdMsg(0, MSG_NOTIFY);  // a code no receiver takes
    while (registry->PostGuiMessage(&filler) >= 0) {
    }
    CMD_MSG m = MakeCmdMsg(REQ_LOGIN_DEVICE, MSG_REQUEST);
    m.nPayload[kPayloadDevice] = 4242;  // no such device: answered -1
    ops.PostCommand(&m);
    const uint64_t dropped = registry->DroppedGuiMessages();
    // Positive control: the login module has answered once the router holds
    // nothing more for the inbox.
    ASSERT_TRUE(WaitUntil([&] {
        return logic->Module(MDL_LOGINDEV)->QueuedCount() == 0 && logic->QueuedCount() == 0 &&
               logic->Module(MDL_LOGINDEV)->isRunning();
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    dispatcher->Start();
    const bool answered = WaitUntil([&] {
        for (const auto& h : Handed_())
            if (h.receiver == "realPlayReply" && h.request.nSeqNo == m.nSeqNo)
                return true;
        return false;
    }, std::chrono::seconds(30));
    EXPECT_TRUE(answered) << "the reply was dropped (" << registry->DroppedGuiMessages() - dropped << " dropped)";
    if (answered) {
        EXPECT_EQ(Handed_().back().msg.nResult, -1);
        EXPECT_EQ(registry->PendingRequestCount(), 0u);
    }
    dispatcher->StopDispatcher();
    registry->DeleteLogicMdl();
}

// A request nobody answers is answered failed, once, when its kept copy is
// older than the bound; a reply coming after that is dropped.
TEST_F(Dispatcher, ARequestWithoutAnswerExpiresWithAFailureForItsReceiver)
{
    registry->SetLogicMdl(new CLogicMdl([](int, CLogicMdl*) -> CProcessBase* { return nullptr; }));
    CLogicMdl* logic = registry->GetLogicMdl();
    CMD_MSG rec = MakeCmdMsg(REQ_RP_START_RECORD, MSG_REQUEST);
    rec.nPayload[kPayloadDevice] = 3;
    CMD_MSG query = MakeCmdMsg(REQ_PB_QUERY, MSG_REQUEST);
    // Neither reaches a module: the router is stopped, so its queue keeps
    // them unanswered.
    ASSERT_TRUE(logic->Stop(1000));
    ops.hasPlaybackDlg = true;
    ops.PostCommand(&rec);
    ops.PostCommand(&query);
    const auto now = std::chrono::steady_clock::now();
    EXPECT_EQ(dispatcher->ExpireRequests(now + std::chrono::seconds(CBusDispatcher::kRequestExpirySeconds - 5)), 0);
    EXPECT_TRUE(Handed_().empty());
    EXPECT_EQ(dispatcher->ExpireRequests(now + std::chrono::seconds(CBusDispatcher::kRequestExpirySeconds + 1)), 2);
    const auto got = Handed_();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].receiver, "realPlayReply");
    EXPECT_EQ(got[0].request.nSeqNo, rec.nSeqNo);
    EXPECT_EQ(got[0].msg.nMsgKind, MSG_REPLY);
    EXPECT_EQ(got[0].msg.nResult, -1);
    const auto pb = ops.CallsNamed("PlaybackBusReply");
    ASSERT_EQ(pb.size(), 1u);
    EXPECT_EQ(pb[0].msg.nResult, -1);
    // The late reply finds nothing to answer.
    CMD_MSG late = rec;
    late.nMsgKind = MSG_REPLY;
    late.nResult = 0;
    dispatcher->DispatchMessage(&late);
    EXPECT_EQ(Handed_().size(), 1u);
    EXPECT_EQ(dispatcher->ExpireRequests(now + std::chrono::hours(1)), 0);
    registry->DeleteLogicMdl();
}

// The table of kept requests is bounded: a request beyond it is not posted
// and is answered at once, failed, to its own receiver; one more is kept
// again as soon as a place is free.
TEST_F(Dispatcher, ARequestBeyondTheKeptTableIsAnsweredFailedAtOnce)
{
    registry->SetLogicMdl(new CLogicMdl([](int, CLogicMdl*) -> CProcessBase* { return nullptr; }));
    CLogicMdl* logic = registry->GetLogicMdl();
    ASSERT_TRUE(logic->Stop(1000));  // its queue keeps what reaches it
    int firstSeq = 0;
    for (size_t i = 0; i < CRuntimeRegistry::kMaxPendingRequests; ++i) {
        CMD_MSG filler = MakeCmdMsg(REQ_CFG_WRITE_CONFIG, MSG_REQUEST);
        ops.PostCommand(&filler);
        if (i == 0)
            firstSeq = filler.nSeqNo;
    }
    ASSERT_EQ(registry->PendingRequestCount(), CRuntimeRegistry::kMaxPendingRequests);
    const size_t posted = logic->QueuedCount();
    CMD_MSG rec = MakeCmdMsg(REQ_RP_START_RECORD, MSG_REQUEST);
    rec.nPayload[kPayloadDevice] = 3;
    EXPECT_EQ(ops.PostCommand(&rec), 0);
    EXPECT_EQ(logic->QueuedCount(), posted) << "posted beyond the bound";
    EXPECT_EQ(registry->PendingRequestCount(), CRuntimeRegistry::kMaxPendingRequests);
    dispatcher->Start();
    ASSERT_TRUE(WaitUntil([&] { return !Handed_().empty(); })) << "no answer for the request beyond the bound";
    auto got = Handed_();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].receiver, "realPlayReply");
    EXPECT_EQ(got[0].request.nSeqNo, rec.nSeqNo);
    EXPECT_EQ(got[0].request.nPayload[kPayloadDevice], 3);
    EXPECT_EQ(got[0].msg.nMsgKind, MSG_REPLY);
    EXPECT_EQ(got[0].msg.nResult, -1);
    // A place freed by an answer is taken by the next request.
    dispatcher->StopDispatcher();
    CMD_MSG first;
    ASSERT_EQ(registry->TakePendingRequest(firstSeq, &first), 0);
    CMD_MSG next = MakeCmdMsg(REQ_RP_STOP_RECORD, MSG_REQUEST);
    ops.PostCommand(&next);
    EXPECT_GT(next.nSeqNo, 0);
    EXPECT_EQ(logic->QueuedCount(), posted + 1);
    registry->DeleteLogicMdl();
}

// A notification has no answer to carry a failure: whether the bus's queue
// is full or there is no logic module at all, its sender learns of it from
// the result. A request without a logic module is kept and answered failed
// when it expires.
TEST_F(Dispatcher, ANotificationNothingTakesIsRefusedToItsSender)
{
    struct Case {
        const char* what;
        bool fullBus;
    } cases[] = {{"no logic module", false}, {"full queue", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fullBus)
            InstallFullBus(registry);
        CMD_MSG sound = MakeCmdMsg(NTF_RP_SOUND_ON, MSG_NOTIFY);
        EXPECT_EQ(ops.PostCommand(&sound), -1);
        registry->DeleteLogicMdl();
    }
    CMD_MSG rec = MakeCmdMsg(REQ_RP_START_RECORD, MSG_REQUEST);
    EXPECT_EQ(ops.PostCommand(&rec), 0);
    EXPECT_EQ(registry->PendingRequestCount(), 1u);
    EXPECT_EQ(dispatcher->ExpireRequests(std::chrono::steady_clock::now() +
                                         std::chrono::seconds(CBusDispatcher::kRequestExpirySeconds + 1)),
              1);
    ASSERT_EQ(Handed_().size(), 1u);
    EXPECT_EQ(Handed_()[0].msg.nResult, -1);
}

// A receiver that never returns holds the stop only up to its bound; once it
// lets go, the thread ends and the unbounded stop joins it.
TEST(DispatcherStop, AHeldReceiverKeepsTheStopOnlyUpToItsBound)
{
    halvex3::BoxAnswers().warn = [](QWidget*, QMessageBox::Icon, const QString&, const QString&) {};
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    std::atomic<bool> entered{false}, letGo{false};
    DISPATCH_RECEIVERS r;
    r.alarmPost = [&](const CMD_MSG&) {
        entered = true;
        while (!letGo.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    RecordingOps ops;
    CBusDispatcher dispatcher(&ops, r);
    dispatcher.Start();
    CMD_MSG m = MakeCmdMsg(NTF_DEVICE_ALARM, MSG_NOTIFY);
    CBusDispatcher::OnModuleMessage(&m, &ops);
    ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(dispatcher.StopDispatcher(100));
    const auto held = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(held, std::chrono::milliseconds(100));
    EXPECT_LT(held, std::chrono::seconds(5));
    letGo = true;
    EXPECT_TRUE(dispatcher.StopDispatcher(5000));
    EXPECT_FALSE(dispatcher.IsRunning());
    CRuntimeRegistry::ReleaseInstance();
    CSDKManager::ReleaseInstance();
    halvex3::BoxAnswers() = {};
}

} // namespace
