// The logic bus: module base, router and GUI round trips, driven through real
// module threads.
#include "data/datamanage.h"
#include "logic/configuremdl.h"
#include "logic/logicmdl.h"
#include "logic/realplaymdl.h"
#include "logic/runtimeregistry.h"

#include <gtest/gtest.h>

#include "testsupport.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using halvex::test::WaitUntil;

namespace {

// A thread-safe list of copies.
class Collector {
public:
    void Add(const MDL_MSG& m)
    {
        QMutexLocker lock(&m_lock);
        m_msgs.push_back(m);
    }
    std::vector<MDL_MSG> All() const
    {
        QMutexLocker lock(&m_lock);
        return m_msgs;
    }
    size_t Count() const
    {
        QMutexLocker lock(&m_lock);
        return m_msgs.size();
    }

private:
    mutable QMutex m_lock;
    std::vector<MDL_MSG> m_msgs;
};

// A module whose handlers are given by the test; it records what reaches it.
class TestModule : public CProcessBase {
public:
    TestModule(CProcessBase* router, int id, bool passThrough = false)
        : CProcessBase(router, passThrough), m_id(id)
    {
    }
    ~TestModule() override { Stop(-1); }

    int m_id;
    std::function<int(TestModule*, MDL_MSG*)> onRequest;
    std::function<int(TestModule*, MDL_MSG*, MDL_MSG*)> onReply;
    std::function<int(MDL_MSG*)> onRoute;
    Collector requests, notifies, replies, routed;

    // Builds a reply to `req` and sends it through the router.
    void Answer(const MDL_MSG* req, int result)
    {
        MDL_MSG reply;
        MakeReply(req, &reply, result);
        PostMessage(&reply);
    }

    using CProcessBase::OnRoute;

protected:
    int OnRoute(MDL_MSG* m) override
    {
        routed.Add(*m);
        return onRoute ? onRoute(m) : 0;
    }
    int OnRequest(MDL_MSG* m) override
    {
        requests.Add(*m);
        return onRequest ? onRequest(this, m) : 0;
    }
    int OnNotify(MDL_MSG* m) override
    {
        notifies.Add(*m);
        return 0;
    }
    int OnReply(MDL_MSG* reply, MDL_MSG* request) override
    {
        replies.Add(*reply);
        return onReply ? onReply(this, reply, request) : 0;
    }
};

int CollectGui(const CMD_MSG* msg, void* user)
{
    MDL_MSG copy;
    std::memset(&copy, 0, sizeof copy);
    static_cast<CMD_MSG&>(copy) = *msg;
    static_cast<Collector*>(user)->Add(copy);
    return 0;
}

// A router whose modules are TestModules, reachable by id.
struct Bus {
    std::array<TestModule*, 8> mods{};
    std::unique_ptr<CLogicMdl> router;

    explicit Bus(std::function<void(TestModule*)> setup = {})
    {
        router = std::make_unique<CLogicMdl>([this, setup](int id, CLogicMdl* r) {
            auto* m = new TestModule(r, id);
            if (setup)
                setup(m);
            mods[id] = m;
            return m;
        });
    }
};

} // namespace

TEST(BusRecords, GuiCodesRouteByRange)
{
    struct Case { int code; int module; };
    const Case cases[] = {
        {151, MDL_LOGIC}, {152, MDL_REALPLAY}, {199, MDL_REALPLAY}, {200, MDL_LOGIC},
        {201, MDL_LOGIC}, {202, MDL_LOGINDEV}, {249, MDL_LOGINDEV}, {250, MDL_LOGIC},
        {251, MDL_LOGIC}, {252, MDL_CONFIGURE}, {349, MDL_CONFIGURE}, {350, MDL_LOGIC},
        {351, MDL_LOGIC}, {352, MDL_DEVTALK}, {399, MDL_DEVTALK}, {400, MDL_LOGIC},
        {401, MDL_LOGIC}, {402, MDL_PLAYBACK}, {499, MDL_PLAYBACK}, {500, MDL_LOGIC},
        {101, MDL_LOGIC}, {-5, MDL_LOGIC},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TargetModuleForCode(c.code), c.module) << "code " << c.code;
}

TEST(BusRecords, TextIsCutAtCharacterBoundary)
{
    CMD_MSG m = MakeCmdMsg(5, MSG_NOTIFY);
    std::string fits(255, 'a');
    EXPECT_TRUE(SetMsgText(m.szText1, fits.c_str()));
    EXPECT_EQ(std::string(m.szText1), fits);

    // 254 ASCII bytes then a 3-byte character: only 1 byte of room is left,
    // so the character is dropped whole.
    std::string cut = std::string(254, 'b') + "\xE9\xA2\x91" + "tail";
    EXPECT_FALSE(SetMsgText(m.szText2, cut.c_str()));
    EXPECT_EQ(std::string(m.szText2), std::string(254, 'b'));
    EXPECT_EQ(m.szText2[255], '\0');
}

// The base class, driven one message at a time without starting threads.
TEST(ProcessBase, RequestsGetGrowingSequenceNumbersAndPendingCopies)
{
    TestModule router(nullptr, MDL_LOGIC, true);
    TestModule mod(&router, MDL_LOGINDEV);
    int last = 0;
    for (int i = 0; i < 3; ++i) {
        MDL_MSG req = MakeMdlMsg(266, MSG_REQUEST, MDL_LOGINDEV, MDL_CONFIGURE);
        req.nPayload[6] = 40 + i;
        ASSERT_EQ(mod.PostMessage(&req), 0);
        EXPECT_GT(req.nSeqNo, last);
        last = req.nSeqNo;
        MDL_MSG kept;
        ASSERT_EQ(mod.TakePending(req.nSeqNo, &kept), 0);
        EXPECT_EQ(kept.nPayload[6], 40 + i);
    }
    EXPECT_EQ(router.QueuedCount(), 3u);

    // Notifications and replies go out unchanged and are not kept.
    MDL_MSG note = MakeMdlMsg(1, MSG_NOTIFY, MDL_LOGINDEV, MDL_GUI);
    note.nSeqNo = 777;
    ASSERT_EQ(mod.PostMessage(&note), 0);
    EXPECT_EQ(note.nSeqNo, 777);
    EXPECT_EQ(mod.PendingCount(), 0u);

    TestModule lonely(nullptr, MDL_CONFIGURE);
    EXPECT_EQ(lonely.PostMessage(&note), -1);
}

TEST(ProcessBase, FailedRequestGetsExactlyOneAutomaticReply)
{
    TestModule router(nullptr, MDL_LOGIC, true);
    TestModule mod(&router, MDL_LOGINDEV);
    mod.onRequest = [](TestModule*, MDL_MSG* m) { return m->nPayload[0]; };

    MDL_MSG req = MakeMdlMsg(202, MSG_REQUEST, MDL_GUI, MDL_LOGINDEV);
    req.nSeqNo = 91;
    req.nPayload[0] = -2;
    req.nPayload[6] = 12;
    req.nParkId = 5;
    std::strcpy(req.szText1, "context");
    mod.Enqueue(&req);
    req.nPayload[0] = 0;  // a handler that succeeds sends no automatic reply
    mod.Enqueue(&req);
    EXPECT_EQ(mod.ProcessOne(), 0);
    EXPECT_EQ(mod.ProcessOne(), 0);
    EXPECT_EQ(mod.ProcessOne(), 1);

    ASSERT_EQ(router.QueuedCount(), 1u);
    router.ProcessOne();
    auto out = router.routed.All();
    ASSERT_EQ(out.size(), 1u);
    const MDL_MSG& r = out[0];
    EXPECT_EQ(r.nMsgKind, MSG_REPLY);
    EXPECT_EQ(r.nResult, -2);
    EXPECT_EQ(r.nCmdCode, 202);
    EXPECT_EQ(r.nSeqNo, 91);
    EXPECT_EQ(r.nSrcMdl, MDL_LOGINDEV);
    EXPECT_EQ(r.nDstMdl, MDL_GUI);
    EXPECT_EQ(r.nPayload[6], 12);
    EXPECT_EQ(r.nParkId, 5);
    EXPECT_STREQ(r.szText1, "context");
}

TEST(ProcessBase, RepliesMatchOnceAndUnknownKindsAreDropped)
{
    TestModule router(nullptr, MDL_LOGIC, true);
    TestModule mod(&router, MDL_REALPLAY);
    MDL_MSG req = MakeMdlMsg(202, MSG_REQUEST, MDL_REALPLAY, MDL_LOGINDEV);
    req.nPayload[6] = 3;
    mod.PostMessage(&req);

    MDL_MSG reply;
    CProcessBase::MakeReply(&req, &reply, 0);
    mod.Enqueue(&reply);
    mod.Enqueue(&reply);  // the same answer again
    MDL_MSG stray = reply;
    stray.nSeqNo = req.nSeqNo + 100;  // never asked for
    mod.Enqueue(&stray);
    MDL_MSG odd = MakeMdlMsg(1, 3, MDL_LOGIC, MDL_REALPLAY);
    mod.Enqueue(&odd);
    while (mod.ProcessOne() == 0) {
    }

    EXPECT_EQ(mod.replies.Count(), 1u);
    EXPECT_EQ(mod.requests.Count() + mod.notifies.Count(), 0u);
    EXPECT_EQ(mod.QueuedCount(), 0u);
}

TEST(ProcessBase, PassThroughRoutesEveryKindWithoutAutomaticReply)
{
    TestModule hub(nullptr, MDL_LOGIC, true);
    TestModule self(&hub, MDL_LOGIC, true);
    self.onRoute = [](MDL_MSG*) { return -9; };
    for (int kind : {0, 1, 2, 3}) {
        MDL_MSG m = MakeMdlMsg(300, kind, MDL_GUI, MDL_CONFIGURE);
        self.Enqueue(&m);
    }
    while (self.ProcessOne() == 0) {
    }
    EXPECT_EQ(self.routed.Count(), 4u);
    EXPECT_EQ(self.requests.Count() + self.replies.Count() + self.notifies.Count(), 0u);
    EXPECT_EQ(hub.QueuedCount(), 0u);
}

TEST(ProcessBase, ParkedMessagesAreTakenOnce)
{
    TestModule mod(nullptr, MDL_REALPLAY);
    MDL_MSG m = MakeMdlMsg(160, MSG_NOTIFY, MDL_GUI, MDL_REALPLAY);
    m.nPayload[8] = 17;
    const int a = mod.ParkMessage(&m);
    const int b = mod.ParkMessage(&m);
    EXPECT_NE(a, b);
    MDL_MSG out = MakeMdlMsg(0, 0, 0, 0);
    EXPECT_EQ(mod.TakeParked(a, &out), 0);
    EXPECT_EQ(out.nPayload[8], 17);
    out.nPayload[8] = 99;
    EXPECT_EQ(mod.TakeParked(a, &out), -1);
    EXPECT_EQ(out.nPayload[8], 99);  // untouched on failure
    EXPECT_EQ(mod.ParkedCount(), 1u);
}

TEST(ProcessBase, StopLeavesQueuedMessagesUnhandled)
{
    TestModule mod(nullptr, MDL_REALPLAY);
    mod.Start(7);
    ASSERT_TRUE(mod.Stop(-1));
    MDL_MSG m = MakeMdlMsg(163, MSG_NOTIFY, MDL_GUI, MDL_REALPLAY);
    for (int i = 0; i < 5; ++i)
        mod.Enqueue(&m);
    EXPECT_EQ(mod.notifies.Count(), 0u);
    EXPECT_EQ(mod.QueuedCount(), 5u);
    // Destroying the module frees the queued records (checked under ASan).
}

TEST(ProcessBase, FullQueueDropsTheNewRecordAndCountsIt)
{
    TestModule mod(nullptr, MDL_REALPLAY);   // never started: nothing drains
    MDL_MSG m = MakeMdlMsg(163, MSG_NOTIFY, MDL_GUI, MDL_REALPLAY);
    for (size_t i = 0; i < CProcessBase::kMaxQueued; ++i)
        ASSERT_EQ(mod.Enqueue(&m), 0);
    EXPECT_EQ(mod.Enqueue(&m), -1);
    EXPECT_EQ(mod.QueuedCount(), CProcessBase::kMaxQueued);
    EXPECT_EQ(mod.DroppedCount(), 1u);
}

// Fills a module's queue until it refuses.
void FillQueue(CProcessBase& mod)
{
    MDL_MSG m = MakeMdlMsg(163, MSG_NOTIFY, MDL_GUI, MDL_REALPLAY);
    while (mod.Enqueue(&m) == 0) {
    }
    ASSERT_EQ(mod.QueuedCount(), CProcessBase::kMaxQueued);
}

// No reply can come to a request that a full queue refused, so nothing may
// wait for one.
TEST(ProcessBase, ARequestRefusedByAFullQueueIsNotKeptPending)
{
    TestModule router(nullptr, MDL_LOGIC, true);  // never started: nothing drains
    TestModule mod(&router, MDL_REALPLAY);
    MDL_MSG req = MakeMdlMsg(REQ_LOGIN_DEVICE, MSG_REQUEST, MDL_REALPLAY, MDL_LOGINDEV);
    ASSERT_EQ(mod.PostMessage(&req), 0);
    EXPECT_EQ(mod.PendingCount(), 1u);
    FillQueue(router);
    EXPECT_EQ(mod.PostMessage(&req), -1);
    EXPECT_EQ(mod.PendingCount(), 1u) << "only the accepted request waits";
}

// The kept copies are bounded: beyond the bound a request is neither kept
// nor sent, so its caller answers it at once (a parked snapshot is answered
// failed instead of parked).
TEST(ProcessBase, ARequestBeyondTheKeptCopiesIsRefusedAndNotSent)
{
    TestModule router(nullptr, MDL_LOGIC, true);  // never started: nothing drains
    TestModule mod(&router, MDL_REALPLAY);
    for (size_t i = 0; i < CProcessBase::kMaxPending; ++i) {
        MDL_MSG req = MakeMdlMsg(REQ_LOGIN_DEVICE, MSG_REQUEST, MDL_REALPLAY, MDL_LOGINDEV);
        ASSERT_EQ(mod.PostMessage(&req), 0);
    }
    const size_t sent = router.QueuedCount();
    MDL_MSG work = MakeMdlMsg(NTF_RP_SNAPSHOT, MSG_NOTIFY, MDL_GUI, MDL_REALPLAY);
    EXPECT_EQ(mod.ParkBehindLogin(&work, MDL_REALPLAY), -1);
    EXPECT_EQ(mod.PendingCount(), CProcessBase::kMaxPending);
    EXPECT_EQ(mod.ParkedCount(), 0u);
    EXPECT_EQ(router.QueuedCount(), sent) << "sent beyond the bound";
}

// Work parked behind a device login is parked only when the login request
// could be sent; otherwise nothing is left that no answer would ever resume.
// A device in the store that is not logged in; 0 when it cannot be added.
static int AddLoggedOutDevice()
{
    CDataManage* store = CDataManage::GetInstance();
    DEVICE_INFO d;
    std::memset(&d, 0, sizeof d);
    std::snprintf(d.DevName, sizeof d.DevName, "Cam");
    std::snprintf(d.Adress, sizeof d.Adress, "10.1.1.9");
    d.TotalChannel = 4;
    const int dev = store->AddDevice(&d);
    if (dev > 0)
        store->SetDeviceState(dev, 0);
    return dev;
}

TEST(ProcessBase, WorkIsParkedBehindALoginOnlyWhenTheLoginRequestWasSent)
{
    const int dev = AddLoggedOutDevice();
    ASSERT_GT(dev, 0);

    struct Case {
        const char* what;
        bool live;
        int code, kind;
    } cases[] = {
        {"live open", true, NTF_RP_OPEN, MSG_NOTIFY},
        {"live snapshot", true, NTF_RP_SNAPSHOT, MSG_NOTIFY},
        {"PTZ command", false, REQ_CFG_PTZ_OTHER, MSG_REQUEST},
        {"SVAC information", false, REQ_CFG_GET_SVAC_INFO, MSG_REQUEST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool full : {false, true}) {
            TestModule router(nullptr, MDL_LOGIC, true);  // never started
            std::unique_ptr<CProcessBase> mod;
            if (c.live)
                mod = std::make_unique<CRealPlayMdl>(&router);
            else
                mod = std::make_unique<CConfigureMdl>(&router);
            if (full)
                FillQueue(router);
            MDL_MSG m = MakeMdlMsg(c.code, c.kind, MDL_GUI, c.live ? MDL_REALPLAY : MDL_CONFIGURE);
            m.nPayload[kPayloadDevice] = dev;
            m.nPayload[kPayloadChannel] = 1;
            ASSERT_EQ(mod->Enqueue(&m), 0);
            ASSERT_EQ(mod->ProcessOne(), 0);
            EXPECT_EQ(mod->ParkedCount(), full ? 0u : 1u) << "full " << full;
            EXPECT_EQ(mod->PendingCount(), full ? 0u : 1u) << "full " << full;
        }
    }
    CDataManage::ReleaseInstance();
}

// The router with running module threads.
TEST(LogicRouter, GuiRecordsReachTheModuleOfTheirCode)
{
    Bus bus;
    for (int code : {199, 200, 202, 273, 352, 402}) {
        CMD_MSG m = MakeCmdMsg(code, MSG_NOTIFY);
        m.nSeqNo = code;
        bus.router->PostFromGui(&m);
    }
    ASSERT_TRUE(WaitUntil([&] {
        return bus.mods[MDL_REALPLAY]->notifies.Count() == 1 &&
               bus.mods[MDL_LOGINDEV]->notifies.Count() == 1 &&
               bus.mods[MDL_CONFIGURE]->notifies.Count() == 1 &&
               bus.mods[MDL_DEVTALK]->notifies.Count() == 1 &&
               bus.mods[MDL_PLAYBACK]->notifies.Count() == 1;
    }));
    auto rp = bus.mods[MDL_REALPLAY]->notifies.All();
    EXPECT_EQ(rp[0].nCmdCode, 199);
    EXPECT_EQ(rp[0].nSrcMdl, MDL_GUI);
    EXPECT_EQ(rp[0].nSeqNo, 199);
    // 200 went to the router, which ignores it.
    for (int id : {1, 2, 3, 4, 7})
        for (const MDL_MSG& m : bus.mods[id]->notifies.All())
            EXPECT_NE(m.nCmdCode, 200);
}

TEST(LogicRouter, DeviceOfflineFansOutToLiveViewAndTalk)
{
    Bus bus;
    CMD_MSG m = MakeCmdMsg(NTF_DEVICE_OFFLINE, MSG_NOTIFY);
    m.nPayload[6] = 5;
    m.nPayload[0] = 44;  // not carried over
    bus.router->PostFromGui(&m);
    ASSERT_TRUE(WaitUntil([&] {
        return bus.mods[MDL_REALPLAY]->notifies.Count() == 1 &&
               bus.mods[MDL_DEVTALK]->notifies.Count() == 1;
    }));
    const MDL_MSG live = bus.mods[MDL_REALPLAY]->notifies.All()[0];
    const MDL_MSG talk = bus.mods[MDL_DEVTALK]->notifies.All()[0];
    EXPECT_EQ(live.nCmdCode, NTF_RP_DEVICE_OFFLINE);
    EXPECT_EQ(talk.nCmdCode, NTF_TALK_DEVICE_OFFLINE);
    for (const MDL_MSG& n : {live, talk}) {
        EXPECT_EQ(n.nMsgKind, MSG_NOTIFY);
        EXPECT_EQ(n.nSrcMdl, MDL_LOGIC);
        EXPECT_EQ(n.nPayload[6], 5);
        EXPECT_EQ(n.nPayload[0], 0);
    }
    EXPECT_EQ(live.nDstMdl, MDL_REALPLAY);
    EXPECT_EQ(talk.nDstMdl, MDL_DEVTALK);
    // Nobody else hears about it.
    for (int id : {3, 4, 7})
        EXPECT_EQ(bus.mods[id]->notifies.Count(), 0u);
}

TEST(LogicRouter, GuiMessagesBeforeTheCallbackAreDropped)
{
    Bus bus;
    Collector gui;
    MDL_MSG early = MakeMdlMsg(1, MSG_NOTIFY, MDL_LOGINDEV, MDL_GUI);
    early.nPayload[6] = 1;
    bus.mods[MDL_LOGINDEV]->PostMessage(&early);
    // Once the router has consumed it, it is gone.
    ASSERT_TRUE(WaitUntil([&] { return bus.router->QueuedCount() == 0; }));
    MDL_MSG marker = MakeMdlMsg(1, MSG_NOTIFY, MDL_LOGIC, MDL_LOGIC);
    bus.router->Enqueue(&marker);
    ASSERT_TRUE(WaitUntil([&] { return bus.router->QueuedCount() == 0; }));

    bus.router->SetGuiCallback(CollectGui, &gui);
    MDL_MSG later = early;
    later.nPayload[6] = 2;
    bus.mods[MDL_LOGINDEV]->PostMessage(&later);
    ASSERT_TRUE(WaitUntil([&] { return gui.Count() >= 1; }));
    auto got = gui.All();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].nPayload[6], 2);
}

TEST(LogicRouter, RequestsComeBackAsRepliesWithTheirContext)
{
    // Module 7 answers 202 itself when payload 1 is 0, else fails with it.
    Bus bus([](TestModule* m) {
        m->onRequest = [](TestModule* self, MDL_MSG* req) {
            if (req->nPayload[1] != 0)
                return req->nPayload[1];
            self->Answer(req, 1);
            return 0;
        };
    });
    Collector gui;
    bus.router->SetGuiCallback(CollectGui, &gui);

    CMD_MSG ok = MakeCmdMsg(REQ_LOGIN_DEVICE, MSG_REQUEST);
    ok.nSeqNo = 10;
    ok.nParkId = 31;  // a GUI context number comes back unchanged
    ok.nPayload[6] = 8;
    CMD_MSG bad = ok;
    bad.nSeqNo = 11;
    bad.nPayload[1] = -2;
    bus.router->PostFromGui(&ok);
    bus.router->PostFromGui(&bad);

    ASSERT_TRUE(WaitUntil([&] { return gui.Count() == 2; }));
    auto got = gui.All();
    std::sort(got.begin(), got.end(), [](auto& a, auto& b) { return a.nSeqNo < b.nSeqNo; });
    EXPECT_EQ(got[0].nMsgKind, MSG_REPLY);
    EXPECT_EQ(got[0].nResult, 1);
    EXPECT_EQ(got[0].nParkId, 31);
    EXPECT_EQ(got[0].nPayload[6], 8);
    EXPECT_EQ(got[1].nResult, -2);
    EXPECT_EQ(got[1].nCmdCode, REQ_LOGIN_DEVICE);
}

TEST(LogicRouter, RequestForAModuleThatIsNotThereFails)
{
    // Only the login module exists.
    CLogicMdl router([](int id, CLogicMdl* r) -> CProcessBase* {
        return id == MDL_LOGINDEV ? new TestModule(r, id) : nullptr;
    });
    Collector gui;
    router.SetGuiCallback(CollectGui, &gui);
    CMD_MSG q = MakeCmdMsg(REQ_PB_QUERY, MSG_REQUEST);
    q.nSeqNo = 4;
    router.PostFromGui(&q);
    CMD_MSG n = MakeCmdMsg(NTF_DEVICE_OFFLINE, MSG_NOTIFY);
    router.PostFromGui(&n);
    ASSERT_TRUE(WaitUntil([&] { return gui.Count() == 1; }));
    EXPECT_EQ(gui.All()[0].nResult, -1);
    EXPECT_EQ(gui.All()[0].nSeqNo, 4);
}

// A request the module's full queue refuses is answered as failed at once,
// not lost with its requester waiting.
TEST(LogicRouter, RequestForAModuleWithAFullQueueFails)
{
    std::atomic<bool> release{false};
    std::atomic<bool> holding{false};
    Bus bus([&](TestModule* m) {
        if (m->m_id == MDL_CONFIGURE) {
            m->onRequest = [&](TestModule*, MDL_MSG*) {
                holding = true;
                while (!release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return 0;
            };
        }
    });
    // Lets the held module go however the test ends, before the bus stops it.
    std::shared_ptr<void> unblock(nullptr, [&](void*) { release = true; });
    Collector gui;
    bus.router->SetGuiCallback(CollectGui, &gui);
    CMD_MSG hold = MakeCmdMsg(REQ_CFG_PTZ_OTHER, MSG_REQUEST);
    hold.nSeqNo = 1;
    ASSERT_EQ(bus.router->PostFromGui(&hold), 0);
    ASSERT_TRUE(WaitUntil([&] { return holding.load(); }));
    FillQueue(*bus.mods[MDL_CONFIGURE]);
    CMD_MSG q = hold;
    q.nSeqNo = 2;
    ASSERT_EQ(bus.router->PostFromGui(&q), 0);
    ASSERT_TRUE(WaitUntil([&] { return gui.Count() == 1; }));
    EXPECT_EQ(gui.All()[0].nMsgKind, MSG_REPLY);
    EXPECT_EQ(gui.All()[0].nSeqNo, 2);
    EXPECT_EQ(gui.All()[0].nResult, -1);
}

TEST(LogicRouter, ParkedWorkResumesWithTheOtherModulesAnswer)
{
    // Live view needs the device logged in first: it parks the open request,
    // asks the login module, and answers the GUI once that reply is back.
    Bus bus([](TestModule* m) {
        if (m->m_id == MDL_LOGINDEV) {
            m->onRequest = [](TestModule* self, MDL_MSG* req) {
                self->Answer(req, 0);
                return 0;
            };
        } else if (m->m_id == MDL_REALPLAY) {
            m->onRequest = [](TestModule* self, MDL_MSG* req) {
                const int park = self->ParkMessage(req);
                MDL_MSG login = MakeMdlMsg(REQ_LOGIN_DEVICE, MSG_REQUEST, MDL_REALPLAY, MDL_LOGINDEV);
                login.nPayload[6] = req->nPayload[6];
                login.nParkId = park;
                self->PostMessage(&login);
                return 0;
            };
            m->onReply = [](TestModule* self, MDL_MSG* reply, MDL_MSG* request) {
                MDL_MSG parked;
                if (self->TakeParked(request->nParkId, &parked) != 0)
                    return -1;
                self->Answer(&parked, reply->nResult == 0 ? 0 : -1);
                return 0;
            };
        }
    });
    Collector gui;
    bus.router->SetGuiCallback(CollectGui, &gui);
    CMD_MSG start = MakeCmdMsg(REQ_RP_START_RECORD, MSG_REQUEST);
    start.nSeqNo = 77;
    start.nPayload[6] = 9;
    start.nParkId = 3;
    bus.router->PostFromGui(&start);
    ASSERT_TRUE(WaitUntil([&] { return gui.Count() == 1; }));
    const MDL_MSG r = gui.All()[0];
    EXPECT_EQ(r.nCmdCode, REQ_RP_START_RECORD);
    EXPECT_EQ(r.nSeqNo, 77);
    EXPECT_EQ(r.nParkId, 3);
    EXPECT_EQ(r.nResult, 0);
    EXPECT_EQ(bus.mods[MDL_REALPLAY]->ParkedCount(), 0u);
    EXPECT_EQ(bus.mods[MDL_REALPLAY]->PendingCount(), 0u);
}

// Many GUI threads and module-to-module traffic at once; every request is
// answered exactly once and nothing is lost or torn.
TEST(LogicRouter, ThousandsOfRecordsConcurrently)
{
    constexpr int kGuiThreads = 4;
    constexpr int kPerThread = 2500;
    constexpr int kModuleRequests = 2000;
    std::atomic<int> moduleReplies{0};

    Bus bus([&](TestModule* m) {
        // Each module answers with the sum of the payload so the reply shows
        // that the record arrived whole.
        m->onRequest = [](TestModule* self, MDL_MSG* req) {
            int sum = 0;
            for (int v : req->nPayload)
                sum += v;
            if (sum % 3 == 0)
                return -(sum + 1);  // automatic reply
            self->Answer(req, sum);
            return 0;
        };
        m->onReply = [&](TestModule*, MDL_MSG* reply, MDL_MSG* request) {
            if (reply->nResult != -1 && request->nPayload[0] == reply->nPayload[0])
                ++moduleReplies;
            return 0;
        };
    });
    Collector gui;
    bus.router->SetGuiCallback(CollectGui, &gui);

    const int codes[] = {152, 202, 252, 352, 402};
    std::vector<std::thread> threads;
    for (int t = 0; t < kGuiThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                CMD_MSG m = MakeCmdMsg(codes[i % 5], MSG_REQUEST);
                m.nSeqNo = t * kPerThread + i + 1;
                for (int p = 0; p < kPayloadCount; ++p)
                    m.nPayload[p] = m.nSeqNo + p;
                bus.router->PostFromGui(&m);
            }
        });
    }
    // Live view asks the login module meanwhile, from a plug-in-like thread.
    threads.emplace_back([&] {
        for (int i = 0; i < kModuleRequests; ++i) {
            MDL_MSG m = MakeMdlMsg(REQ_LOGIN_DEVICE, MSG_REQUEST, MDL_REALPLAY, MDL_LOGINDEV);
            m.nPayload[0] = 3 * i + 1;
            bus.mods[MDL_REALPLAY]->PostMessage(&m);
        }
    });
    for (auto& th : threads)
        th.join();

    const size_t total = size_t(kGuiThreads) * kPerThread;
    ASSERT_TRUE(WaitUntil([&] {
        return gui.Count() >= total && moduleReplies.load() >= kModuleRequests;
    }, std::chrono::seconds(60)));
    auto got = gui.All();
    ASSERT_EQ(got.size(), total);
    std::vector<int> seen(total + 1, 0);
    for (const MDL_MSG& r : got) {
        ASSERT_GE(r.nSeqNo, 1);
        ASSERT_LE(r.nSeqNo, int(total));
        ++seen[r.nSeqNo];
        int sum = 0;
        for (int p = 0; p < kPayloadCount; ++p) {
            ASSERT_EQ(r.nPayload[p], r.nSeqNo + p);
            sum += r.nPayload[p];
        }
        EXPECT_EQ(r.nResult, sum % 3 == 0 ? -(sum + 1) : sum);
        EXPECT_EQ(r.nCmdCode, codes[(r.nSeqNo - 1) % kPerThread % 5]);
    }
    for (size_t s = 1; s <= total; ++s)
        ASSERT_EQ(seen[s], 1) << "seq " << s;
    EXPECT_EQ(moduleReplies.load(), kModuleRequests);
    EXPECT_EQ(bus.mods[MDL_REALPLAY]->PendingCount(), 0u);
}

// ---- every request ends in one answer, also through full queues ----

namespace {

bool HasReply(const std::vector<MDL_MSG>& msgs, int code, int seq, int result)
{
    return std::any_of(msgs.begin(), msgs.end(), [&](const MDL_MSG& m) {
        return m.nMsgKind == MSG_REPLY && m.nCmdCode == code && m.nSeqNo == seq && m.nResult == result;
    });
}

} // namespace

// A module's answer to a request it has taken (its own reply or the
// automatic one of a failed handler) is not lost because the router's queue
// filled meanwhile.
TEST(FullQueues, AModulesAnswerPassesAFullRouterQueue)
{
    for (bool automatic : {true, false}) {
        SCOPED_TRACE(automatic ? "automatic failure reply" : "the handler's own reply");
        TestModule router(nullptr, MDL_LOGIC, true);  // never started: nothing drains
        TestModule mod(&router, MDL_CONFIGURE);
        mod.onRequest = [automatic](TestModule* m, MDL_MSG* req) {
            if (automatic)
                return -1;
            m->Answer(req, 5);
            return 0;
        };
        MDL_MSG req = MakeMdlMsg(REQ_CFG_PTZ_OTHER, MSG_REQUEST, MDL_GUI, MDL_CONFIGURE);
        req.nSeqNo = 7;
        ASSERT_EQ(mod.Enqueue(&req), 0);
        FillQueue(router);
        ASSERT_EQ(mod.ProcessOne(), 0);
        ASSERT_EQ(router.QueuedCount(), CProcessBase::kMaxQueued + 1) << "the answer was dropped";
        while (router.ProcessOne() == 0) {
        }
        EXPECT_TRUE(HasReply(router.routed.All(), REQ_CFG_PTZ_OTHER, 7, automatic ? -1 : 5));
    }
}

// A module that asked another one gets its answer even while its own queue
// is full: here the router's failure for a module that is not there.
TEST(FullQueues, TheRoutersFailureReachesARequesterWithAFullQueue)
{
    std::atomic<bool> holding{false}, go{false}, release{false};
    std::atomic<int> seq{0};
    CLogicMdl router([&](int id, CLogicMdl* r) -> CProcessBase* {
        if (id != MDL_REALPLAY)
            return nullptr;  // no playback module
        auto* m = new TestModule(r, id);
        m->onRequest = [&](TestModule* self, MDL_MSG*) {
            holding = true;
            while (!go)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            MDL_MSG ask = MakeMdlMsg(REQ_PB_QUERY, MSG_REQUEST, MDL_REALPLAY, MDL_PLAYBACK);
            self->PostMessage(&ask);
            seq = ask.nSeqNo;
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return 0;
        };
        return m;
    });
    std::shared_ptr<void> unblock(nullptr, [&](void*) { go = release = true; });
    auto* requester = static_cast<TestModule*>(router.Module(MDL_REALPLAY));
    CMD_MSG hold = MakeCmdMsg(REQ_RP_CLOSE_WINDOW, MSG_REQUEST);
    ASSERT_EQ(router.PostFromGui(&hold), 0);
    ASSERT_TRUE(WaitUntil([&] { return holding.load(); }));
    FillQueue(*requester);
    go = true;
    EXPECT_TRUE(WaitUntil([&] { return requester->QueuedCount() == CProcessBase::kMaxQueued + 1; }))
        << "the failure was dropped";
    release = true;
    ASSERT_TRUE(WaitUntil([&] { return requester->replies.Count() == 1; }, std::chrono::seconds(30)));
    EXPECT_TRUE(HasReply(requester->replies.All(), REQ_PB_QUERY, seq.load(), -1));
    EXPECT_EQ(requester->PendingCount(), 0u);
}

// A snapshot parked behind a login that fails gets its failed result like
// an opening does, instead of no answer at all.
TEST(FullQueues, ASnapshotParkedBehindAFailedLoginIsAnsweredFailed)
{
    const int dev = AddLoggedOutDevice();
    ASSERT_GT(dev, 0);
    TestModule router(nullptr, MDL_LOGIC, true);  // never started
    CRealPlayMdl live(&router);
    MDL_MSG snap = MakeMdlMsg(NTF_RP_SNAPSHOT, MSG_NOTIFY, MDL_GUI, MDL_REALPLAY);
    snap.nPayload[kPayloadDevice] = dev;
    snap.nPayload[kPayloadChannel] = 2;
    snap.nPayload[1] = 14;
    ASSERT_EQ(live.Enqueue(&snap), 0);
    ASSERT_EQ(live.ProcessOne(), 0);
    ASSERT_EQ(live.ParkedCount(), 1u);
    ASSERT_EQ(router.ProcessOne(), 0);
    const MDL_MSG login = router.routed.All().at(0);
    ASSERT_EQ(login.nCmdCode, REQ_LOGIN_DEVICE);
    MDL_MSG failed;
    CProcessBase::MakeReply(&login, &failed, -1);
    ASSERT_EQ(live.Enqueue(&failed), 0);
    ASSERT_EQ(live.ProcessOne(), 0);
    EXPECT_EQ(live.ParkedCount(), 0u);
    while (router.ProcessOne() == 0) {
    }
    const auto posted = router.routed.All();
    const bool answered = std::any_of(posted.begin(), posted.end(), [&](const MDL_MSG& m) {
        return m.nCmdCode == NTF_FILE_WRITTEN && m.nResult == CAPTURE_LOGIN_FAILED && m.nPayload[6] == dev &&
               m.nPayload[0] == 2 && m.nPayload[1] == 14 && m.nDstMdl == MDL_GUI;
    });
    EXPECT_TRUE(answered) << "no result for the snapshot";
    CDataManage::ReleaseInstance();
}

// A snapshot parked behind a login whose answer never comes (the login
// request waits in a router that does not run) is answered failed once the
// login request is older than the bound, and only then; a late login answer
// finds nothing to resume.
TEST(FullQueues, ASnapshotParkedBehindALoginThatNeverAnswersIsAnsweredFailedAfterTheBound)
{
    const int dev = AddLoggedOutDevice();
    ASSERT_GT(dev, 0);
    TestModule router(nullptr, MDL_LOGIC, true);  // never started: the login is never answered
    CRealPlayMdl live(&router);
    MDL_MSG snap = MakeMdlMsg(NTF_RP_SNAPSHOT, MSG_NOTIFY, MDL_GUI, MDL_REALPLAY);
    snap.nPayload[kPayloadDevice] = dev;
    snap.nPayload[kPayloadChannel] = 2;
    snap.nPayload[1] = 15;
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(live.Enqueue(&snap), 0);
    ASSERT_EQ(live.ProcessOne(), 0);
    ASSERT_EQ(live.ParkedCount(), 1u);
    ASSERT_EQ(live.PendingCount(), 1u);
    auto answers = [&] {
        while (router.ProcessOne() == 0) {
        }
        const auto posted = router.routed.All();
        return std::count_if(posted.begin(), posted.end(), [&](const MDL_MSG& m) {
            return m.nCmdCode == NTF_FILE_WRITTEN && m.nResult == CAPTURE_LOGIN_FAILED && m.nPayload[6] == dev &&
                   m.nPayload[0] == 2 && m.nPayload[1] == 15 && m.nDstMdl == MDL_GUI;
        });
    };
    const auto bound = std::chrono::seconds(CProcessBase::kPendingExpirySeconds);
    EXPECT_EQ(live.ExpirePending(sent + bound - std::chrono::seconds(2)), 0);
    EXPECT_EQ(answers(), 0);
    EXPECT_EQ(live.ParkedCount(), 1u);
    EXPECT_EQ(live.ExpirePending(std::chrono::steady_clock::now() + bound + std::chrono::seconds(1)), 1);
    EXPECT_EQ(answers(), 1) << "no result for the snapshot behind the unanswered login";
    EXPECT_EQ(live.ParkedCount(), 0u);
    EXPECT_EQ(live.PendingCount(), 0u);
    // The login's answer, late: nothing left to resume or answer again.
    const auto routed = router.routed.All();
    const auto login = std::find_if(routed.begin(), routed.end(),
                                    [](const MDL_MSG& m) { return m.nCmdCode == REQ_LOGIN_DEVICE; });
    ASSERT_NE(login, routed.end());
    MDL_MSG late;
    CProcessBase::MakeReply(&*login, &late, 0);
    ASSERT_EQ(live.Enqueue(&late), 0);
    ASSERT_EQ(live.ProcessOne(), 0);
    EXPECT_EQ(answers(), 1);
    CDataManage::ReleaseInstance();
}

// The close's wait for the bus is bounded: a module held by a handler that
// does not return keeps the close only up to the bound, and the bus is left
// to the process's end; once the handler returns, the registry's end frees it.
TEST(BusClose, AHeldModuleKeepsTheCloseOnlyUpToTheBound)
{
    std::atomic<bool> holding{false}, release{false};
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    registry->SetLogicMdl(new CLogicMdl([&](int id, CLogicMdl* r) -> CProcessBase* {
        auto* m = new TestModule(r, id);
        if (id == MDL_PLAYBACK) {
            m->onRequest = [&](TestModule*, MDL_MSG*) {
                holding = true;
                while (!release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                return 0;
            };
        }
        return m;
    }));
    CMD_MSG hold = MakeCmdMsg(REQ_PB_START, MSG_REQUEST);
    ASSERT_EQ(registry->GetLogicMdl()->PostFromGui(&hold), 0);
    ASSERT_TRUE(WaitUntil([&] { return holding.load(); }));
    std::atomic<bool> closed{false};
    std::chrono::steady_clock::duration took{};
    const auto t0 = std::chrono::steady_clock::now();
    std::thread close([&] {
        registry->DeleteLogicMdl();
        took = std::chrono::steady_clock::now() - t0;
        closed = true;
    });
    const bool inTime = WaitUntil([&] { return closed.load(); },
                                  std::chrono::milliseconds(CLogicMdl::kStopWaitMs + 10000));
    release = true;
    close.join();
    EXPECT_TRUE(inTime) << "the close waited for the held module without a bound";
    // The module was really held: the close used its whole bound.
    EXPECT_GE(took, std::chrono::milliseconds(CLogicMdl::kStopWaitMs - 100));
    CRuntimeRegistry::ReleaseInstance();
}
