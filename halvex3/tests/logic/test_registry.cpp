// The runtime registry: GUI inbox and kept requests (also end to end through
// the router), window slots, alarm-link contexts and the alarm-record pool.
#include "logic/runtimeregistry.h"

#include "data/datamanage.h"
#include "logic/logicmdl.h"

#include <gtest/gtest.h>

#include "testsupport.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

using halvex::test::WaitUntil;

namespace {

// A linked action as far as the registry sees it: an owned object whose end
// the test can watch (the registry never looks inside it).
std::shared_ptr<CAlarmLinkAction> TrackedAction(std::atomic<int>* alive)
{
    ++*alive;
    return std::shared_ptr<CAlarmLinkAction>(nullptr, [alive](CAlarmLinkAction*) { --*alive; });
}

int InboxCallback(const CMD_MSG* msg, void* user)
{
    if (user)
        static_cast<CRuntimeRegistry*>(user)->PostGuiMessage(msg);
    return 0;
}

} // namespace

TEST(RuntimeRegistry, InboxKeepsOrderAndCopies)
{
    CRuntimeRegistry reg;
    CMD_MSG out;
    EXPECT_EQ(reg.TakeFirstGuiMessage(&out), -1);
    CMD_MSG m = MakeCmdMsg(5, MSG_NOTIFY);
    int last = 0;
    for (int i = 1; i <= 3; ++i) {
        m.nPayload[1] = i;
        const int id = reg.PostGuiMessage(&m);
        EXPECT_GT(id, last);
        last = id;
    }
    m.nPayload[1] = 99;  // the caller's record is not kept
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(reg.TakeFirstGuiMessage(&out), 0);
        EXPECT_EQ(out.nPayload[1], i);
    }
    EXPECT_EQ(reg.TakeFirstGuiMessage(&out), -1);
}

TEST(RuntimeRegistry, FullInboxDropsTheNewRecordAndKeepsTheWaitingOnes)
{
    CRuntimeRegistry reg;
    CMD_MSG m = MakeCmdMsg(5, MSG_NOTIFY);
    for (size_t i = 0; i < CRuntimeRegistry::kMaxGuiInbox; ++i) {
        m.nPayload[1] = int(i);
        ASSERT_GT(reg.PostGuiMessage(&m), 0);
    }
    EXPECT_EQ(reg.PostGuiMessage(&m), -1);
    EXPECT_EQ(reg.DroppedGuiMessages(), 1u);
    CMD_MSG out;
    ASSERT_EQ(reg.TakeFirstGuiMessage(&out), 0);
    EXPECT_EQ(out.nPayload[1], 0);
    EXPECT_GT(reg.PostGuiMessage(&m), 0);   // room again
}

TEST(RuntimeRegistry, KeptRequestsMatchTheirRepliesOnce)
{
    CRuntimeRegistry reg;
    CMD_MSG a = MakeCmdMsg(REQ_RP_START_RECORD, MSG_REQUEST);
    a.nParkId = 4;
    CMD_MSG b = a;
    reg.AddPendingRequest(&a);
    reg.AddPendingRequest(&b);
    EXPECT_GT(b.nSeqNo, a.nSeqNo);
    const int playId = reg.NextRequestSeq();  // shares the numbering
    EXPECT_GT(playId, b.nSeqNo);

    CMD_MSG out = MakeCmdMsg(0, 0);
    EXPECT_EQ(reg.TakePendingRequest(playId, &out), -1);  // never kept
    EXPECT_EQ(reg.TakePendingRequest(a.nSeqNo, &out), 0);
    EXPECT_EQ(out.nParkId, 4);
    EXPECT_EQ(reg.TakePendingRequest(a.nSeqNo, &out), -1);
    EXPECT_EQ(reg.TakePendingRequest(b.nSeqNo, &out), 0);
}

TEST(RuntimeRegistry, GuiRequestTravelsTheBusAndComesBackMatched)
{
    CRuntimeRegistry reg;
    CLogicMdl* logic = reg.GetLogicMdl();
    ASSERT_NE(logic, nullptr);
    EXPECT_EQ(reg.GetLogicMdl(), logic);
    logic->SetGuiCallback(InboxCallback, &reg);

    // No module of the playback range is built in, so the router answers.
    CMD_MSG req = MakeCmdMsg(REQ_PB_QUERY, MSG_REQUEST);
    req.nParkId = 12;
    reg.AddPendingRequest(&req);
    logic->PostFromGui(&req);

    CMD_MSG reply;
    ASSERT_TRUE(WaitUntil([&] { return reg.TakeFirstGuiMessage(&reply) == 0; }));
    EXPECT_EQ(reply.nMsgKind, MSG_REPLY);
    EXPECT_EQ(reply.nResult, -1);
    CMD_MSG kept;
    ASSERT_EQ(reg.TakePendingRequest(reply.nSeqNo, &kept), 0);
    EXPECT_EQ(kept.nCmdCode, REQ_PB_QUERY);
    EXPECT_EQ(kept.nParkId, 12);
    // A second copy of that reply finds nothing and is dropped.
    EXPECT_EQ(reg.TakePendingRequest(reply.nSeqNo, &kept), -1);

    reg.DeleteLogicMdl();
    EXPECT_EQ(reg.TakeFirstGuiMessage(&reply), -1);
}

TEST(RuntimeRegistry, WindowSlotsByGroupWithRangeChecks)
{
    CRuntimeRegistry reg;
    struct Case { CPlayWndInfo* got; CPlayWndInfo* want; };
    const Case cases[] = {
        {reg.GetWndInfo(-1), nullptr},
        {reg.GetWndInfo(49), nullptr},
        {reg.GetAlarmWndInfo(-1), nullptr},
        {reg.GetAlarmWndInfo(9), nullptr},
        {reg.GetPlaybackWndInfo(4), nullptr},
        {reg.GetAlarmWndInfo(0), reg.GetWndInfo(36)},
        {reg.GetAlarmWndInfo(8), reg.GetWndInfo(44)},
        {reg.GetPlaybackWndInfo(0), reg.GetWndInfo(45)},
        {reg.GetPlaybackWndInfo(3), reg.GetWndInfo(48)},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
    EXPECT_EQ(reg.GetWndInfo(35)->nWndIndex, 35);
    EXPECT_EQ(reg.GetWndInfo(44)->nWndIndex, 8);
    EXPECT_EQ(reg.GetWndInfo(48)->nWndIndex, 3);

    int pane = 0;
    reg.SetAlarmWndPane(&pane, 2);
    reg.SetPlaybackWndPane(&pane, 7);  // no such window: nothing happens
    reg.SetLiveWndPane(&pane, 60);
    EXPECT_EQ(reg.GetWndInfo(38)->hWnd, &pane);
    for (int s = 0; s < CRuntimeRegistry::kWndSlotCount; ++s) {
        if (s != 38) {
            EXPECT_EQ(reg.GetWndInfo(s)->hWnd, nullptr) << s;
        }
    }
}

TEST(RuntimeRegistry, FindSlotsByStateDeviceAndChannel)
{
    CRuntimeRegistry reg;
    auto lock = reg.LockSlots();
    auto show = [&](int slot, int state, int dev, int ch) {
        CPlayWndInfo* w = reg.GetWndInfo(slot);
        w->nState = state;
        w->lDevId = dev;
        w->nChannel = ch;
    };
    show(3, 2, 5, 1);    // right channel, but a playback state in a live slot
    show(7, 1, 5, 1);
    show(9, 1, 5, 1);
    show(40, 1, 6, 2);   // alarm pop-up: not a live page slot
    show(45, 1, 6, 2);   // live state in a playback slot does not count
    show(47, 3, 6, 2);
    EXPECT_EQ(reg.FindLiveWndInfo(5, 1), reg.GetWndInfo(7));
    EXPECT_EQ(reg.FindLiveWndInfo(6, 2), nullptr);
    EXPECT_EQ(reg.FindPlaybackWndInfo(6, 2), reg.GetWndInfo(47));
    EXPECT_EQ(reg.FindPlaybackWndInfo(5, 1), nullptr);
}

TEST(RuntimeRegistry, SlotResetCopyAndSameSource)
{
    CRuntimeRegistry reg;
    auto lock = reg.LockSlots();
    CPlayWndInfo* a = reg.GetPlaybackWndInfo(0);
    CPlayWndInfo* b = reg.GetPlaybackWndInfo(1);
    int pane = 0;
    a->hWnd = &pane;
    a->nPlayKind = 1;
    a->nSvacShowType = 3;
    a->nState = 2;
    a->nPlayState = 1;
    a->lDevId = 4;
    a->nChannel = 2;
    a->nStreamType = 1;
    a->nSpeed = 2048;
    a->tStart = 100;
    a->tEnd = 200;
    a->bRecording = 1;
    a->bSound = 1;
    a->nFuncMode = 2;
    a->pPartner = b;
    a->bPrimary = 1;

    b->CopyFrom(a);
    EXPECT_EQ(b->nState, 2);
    EXPECT_EQ(b->lDevId, 4);
    EXPECT_EQ(b->nSpeed, 2048);
    EXPECT_EQ(b->tEnd, 200u);
    // Not carried over: handle, number, play kind, recording, sound, mode, pair.
    EXPECT_EQ(b->hWnd, nullptr);
    EXPECT_EQ(b->nWndIndex, 1);
    EXPECT_EQ(b->nPlayKind, 0);
    EXPECT_EQ(b->bRecording, 0);
    EXPECT_EQ(b->bSound, 0);
    EXPECT_EQ(b->nFuncMode, 0);
    EXPECT_EQ(b->pPartner, nullptr);
    EXPECT_TRUE(b->IsSameSource(a));
    b->nStreamType = 0;
    EXPECT_FALSE(b->IsSameSource(a));

    a->Reset();
    EXPECT_EQ(a->hWnd, &pane);
    EXPECT_EQ(a->nWndIndex, 0);
    EXPECT_EQ(a->nPlayKind, 1);
    EXPECT_EQ(a->nSvacShowType, 3);
    EXPECT_EQ(a->nSpeed, 1024);
    EXPECT_EQ(a->pPartner, nullptr);
    EXPECT_EQ(a->nState, 0);
    EXPECT_EQ(a->lDevId, 0);
    EXPECT_EQ(a->bPrimary, 0);
}

TEST(RuntimeRegistry, SlotKnowsItsDeviceName)
{
    CDataManage* store = CDataManage::GetInstance();
    DEVICE_INFO dev;
    std::memset(&dev, 0, sizeof dev);
    std::strcpy(dev.DevName, "Gate \xE9\x97\xA8");
    std::strcpy(dev.Adress, "127.0.0.1");
    dev.Port = 37777;
    const int32_t id = store->AddDevice(&dev);
    ASSERT_GT(id, 0);

    CRuntimeRegistry reg;
    auto lock = reg.LockSlots();
    CPlayWndInfo* w = reg.GetWndInfo(0);
    QString name;
    w->lDevId = id;
    ASSERT_TRUE(w->GetDeviceName(&name));
    EXPECT_EQ(name, QString::fromUtf8("Gate \xE9\x97\xA8"));
    w->lDevId = id + 1000;
    name = "kept";
    EXPECT_FALSE(w->GetDeviceName(&name));
    EXPECT_EQ(name, "kept");
    CDataManage::ReleaseInstance();
}

TEST(RuntimeRegistry, ContextsAreTakenOnceAndOwnTheirAction)
{
    std::atomic<int> alive{0};
    {
        CRuntimeRegistry reg;
        ALARM_LINK_CONTEXT ctx;
        ctx.lDevId = 3;
        ctx.nChannel = 1;
        ctx.nAlarmType = 1;
        ctx.pAction = TrackedAction(&alive);
        const int id = reg.AddContext(&ctx);
        EXPECT_EQ(ctx.nId, id);
        ctx.pAction.reset();  // the registry's copy holds it now
        EXPECT_EQ(alive.load(), 1);

        ALARM_LINK_CONTEXT out;
        EXPECT_EQ(reg.TakeContext(id + 1, &out), -1);
        ASSERT_EQ(reg.TakeContext(id, &out), 0);
        EXPECT_EQ(out.lDevId, 3);
        EXPECT_EQ(reg.TakeContext(id, &out), -1);
        out.pAction.reset();  // the taker drops it
        EXPECT_EQ(alive.load(), 0);

        // One left behind is freed with the registry.
        ALARM_LINK_CONTEXT left;
        left.pAction = TrackedAction(&alive);
        reg.AddContext(&left);
        left.pAction.reset();
        EXPECT_EQ(alive.load(), 1);
    }
    EXPECT_EQ(alive.load(), 0);
}

TEST(RuntimeRegistry, AlarmRecordsAreReusedUnderAFreshIdentifier)
{
    CRuntimeRegistry reg;
    std::vector<ALARM_RECORD*> recs;
    for (int i = 0; i < 7; ++i)
        recs.push_back(reg.AllocAlarmRecord());
    ALARM_RECORD* seventh = recs[6];
    EXPECT_EQ(seventh->nId, 7u);
    EXPECT_EQ(seventh->byFree, 0);
    seventh->lDevId = 42;
    EXPECT_EQ(reg.GetAlarmRecord(7), seventh);

    EXPECT_TRUE(reg.FreeAlarmRecord(7));
    EXPECT_FALSE(reg.FreeAlarmRecord(7));
    EXPECT_EQ(reg.GetAlarmRecord(7), nullptr);
    // The memory comes back, the identifier does not: a list or notice that
    // still holds 7 must not reach the newer record.
    ALARM_RECORD* again = reg.AllocAlarmRecord();
    EXPECT_EQ(again, seventh);
    EXPECT_EQ(again->nId, 8u);
    EXPECT_EQ(again->byFree, 1);   // as it was left, until the caller clears it
    EXPECT_EQ(again->lDevId, 42);
    EXPECT_EQ(reg.GetAlarmRecord(7), nullptr);
    EXPECT_EQ(reg.GetAlarmRecord(8), again);
    EXPECT_EQ(reg.AllocAlarmRecord()->nId, 9u);

    ALARM_RECORD fields{};
    fields.nId = 999;  // ignored: the pool keeps the identifier
    fields.lDevId = 5;
    fields.byAlarmType = 10;
    EXPECT_FALSE(reg.WriteAlarmRecord(7, fields));
    ASSERT_TRUE(reg.WriteAlarmRecord(8, fields));
    ALARM_RECORD copy{};
    ASSERT_TRUE(reg.ReadAlarmRecord(8, &copy));
    EXPECT_EQ(copy.nId, 8u);
    EXPECT_EQ(copy.lDevId, 5);
    EXPECT_FALSE(reg.ReadAlarmRecord(7, &copy));
    EXPECT_FALSE(reg.ReadAlarmRecord(100, &copy));
    EXPECT_FALSE(reg.WriteAlarmRecord(100, fields));
}

// The dispatcher allocates while the GUI looks records up and frees them, and
// pages touch window slots from other threads.
TEST(RuntimeRegistry, PoolAndSlotsUnderConcurrentUse)
{
    CRuntimeRegistry reg;
    constexpr int kRounds = 4000;
    std::atomic<int> lastId{0};
    std::atomic<bool> done{false};
    std::thread dispatcher([&] {
        for (int i = 0; i < kRounds; ++i) {
            ALARM_RECORD* r = reg.AllocAlarmRecord();
            ALARM_RECORD fields{};
            fields.lDevId = i;
            reg.WriteAlarmRecord(int(r->nId), fields);
            lastId = int(r->nId);
            auto lock = reg.LockSlots();
            CPlayWndInfo* w = reg.GetWndInfo(i % CRuntimeRegistry::kLiveWndCount);
            w->nState = 1;
            w->lDevId = i;
        }
        done = true;
    });
    std::set<int> freed;
    int bounded = 0;
    while (!done.load() && ++bounded < 10'000'000) {
        const int id = lastId.load();
        ALARM_RECORD copy;
        if (id && reg.ReadAlarmRecord(id, &copy) && reg.FreeAlarmRecord(id))
            freed.insert(id);
        reg.FindLiveWndInfo(1, 0);
        auto lock = reg.LockSlots();
        reg.GetWndInfo(0)->Reset();
    }
    dispatcher.join();
    // Every record in use is filed under its own identifier; no identifier
    // was handed out twice.
    const int maxId = lastId.load();
    std::set<ALARM_RECORD*> distinct;
    for (int id = 1; id <= maxId; ++id) {
        if (ALARM_RECORD* r = reg.GetAlarmRecord(id)) {
            EXPECT_EQ(int(r->nId), id);
            EXPECT_TRUE(distinct.insert(r).second);
        }
    }
    EXPECT_LE(maxId, kRounds);
    EXPECT_GE(distinct.size() + freed.size(), 1u);
}

TEST(RuntimeRegistry, RequestBuffersHaveOneHolderAndABound)
{
    CRuntimeRegistry reg;
    using Bytes = std::vector<unsigned char>;
    const int a = reg.AddBuffer(Bytes(16, 1));
    ASSERT_GT(a, 0);
    EXPECT_EQ(reg.AddBuffer(Bytes()), 0);  // nothing to keep

    // Lent bytes can be neither lent again nor taken until they come back.
    Bytes lent, other;
    ASSERT_TRUE(reg.LendBuffer(a, &lent));
    EXPECT_EQ(lent, Bytes(16, 1));
    EXPECT_FALSE(reg.LendBuffer(a, &other));
    EXPECT_FALSE(reg.TakeBuffer(a, &other));
    lent.assign(20, 2);  // a borrower cannot change the buffer's size
    reg.ReturnBuffer(a, lent);
    ASSERT_TRUE(reg.TakeBuffer(a, &other));
    EXPECT_EQ(other, Bytes(16, 2));
    EXPECT_FALSE(reg.TakeBuffer(a, &other));  // taken once
    reg.ReturnBuffer(a, Bytes(16, 3));         // a stray return keeps nothing
    EXPECT_EQ(reg.BufferCount(), 0u);

    // Released while lent: dropped when the bytes come back.
    const int b = reg.AddBuffer(Bytes(8, 1));
    ASSERT_TRUE(reg.LendBuffer(b, &lent));
    reg.ReleaseBuffer(b);
    EXPECT_EQ(reg.BufferCount(), 1u);
    reg.ReturnBuffer(b, lent);
    EXPECT_EQ(reg.BufferCount(), 0u);

    // The bound on bytes and on the count: beyond it nothing is kept, and
    // the room comes back when buffers go.
    EXPECT_EQ(reg.AddBuffer(Bytes(CRuntimeRegistry::kMaxBufferBytes + 1, 0)), 0);
    std::vector<int> tokens;
    for (size_t i = 0; i < CRuntimeRegistry::kMaxBuffers; ++i)
        tokens.push_back(reg.AddBuffer(Bytes(1, 0)));
    EXPECT_EQ(std::count(tokens.begin(), tokens.end(), 0), 0);
    EXPECT_EQ(std::set<int>(tokens.begin(), tokens.end()).size(), tokens.size());
    EXPECT_EQ(reg.AddBuffer(Bytes(1, 0)), 0);
    reg.ReleaseBuffer(tokens[0]);
    EXPECT_GT(reg.AddBuffer(Bytes(1, 0)), 0);
    for (int t : tokens)
        reg.ReleaseBuffer(t);
    EXPECT_EQ(reg.AddBuffer(Bytes(CRuntimeRegistry::kMaxBufferBytes, 0)), 0);  // one byte is still kept
}
