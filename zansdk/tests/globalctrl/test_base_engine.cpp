// The module frame (session table, allocation, open, close, forced close)
// and the module registry.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "baseengine/BaseEngine.h"
#include "mempool/MemoryPool.h"

namespace {

// Counts of Stop, Fini and destructor calls for one session type; atomic because the race test
// stops sessions from several threads.
struct Counters {
    std::atomic<int> stops{0};
    std::atomic<int> finis{0};
    std::atomic<int> destroyed{0};
};

// Each Tag value is a distinct session type, so it gets its own static Counters and, through
// CBaseModule, its own session table.
template <int Tag>
class TestSession : public CBaseSession<TestSession<Tag>> {
public:
    static Counters& Count()
    {
        // One instance per Tag, made on first use and kept for the whole process, so counts add up
        // across every test sharing that tag.
        static Counters counters;
        return counters;
    }
    ~TestSession() override { Count().destroyed.fetch_add(1); }
    int GetUserID() override { return user; }
    int Stop() override
    {
        Count().stops.fetch_add(1);
        return 0;
    }
    int Fini() override
    {
        Count().finis.fetch_add(1);
        return 0;
    }
    // Set by Open's init callback. A session only allocated keeps -1, which
    // DestroySessionsOfUser(7) passes over.
    int user = -1;
};

// Sessions from a block pool of two blocks.
class PooledSession : public CBaseSession<PooledSession> {
    // The pool holds two live PooledSession objects at once: EmptyPoolGivesError41 sees the third
    // allocation fail.
    ZAN_DECLARE_POOL_ALLOC();

public:
    int GetUserID() override { return 0; }
    int Stop() override { return 0; }
    int Fini() override { return 0; }
    char payload[64] = {};
};
ZAN_IMPLEMENT_POOL_ALLOC(PooledSession, 2, 2)

using SmallSession = TestSession<1>;
using CastSession = TestSession<2>;
using ForceSession = TestSession<3>;
// Session tables and counters are process-wide, so a test that must start
// from an empty table has a session type and engine of its own.
using InitFailSession = TestSession<4>;
using FreeOnlySession = TestSession<5>;
using RaceSession = TestSession<6>;
using RegistrySession = TestSession<7>;
// The last template argument is the table size: 4 slots here, 100 in CastEngine, where index 99 is
// accepted and 100 refused.
class SmallEngine : public CBaseModule<SmallSession, MODULE_EXPAND, SmallSession, 4> {};
class CastEngine : public CBaseModule<CastSession, MODULE_VOICE_CAST, CastSession, 100> {};
class ForceEngine : public CBaseModule<ForceSession, MODULE_BACKUP, ForceSession, 8> {};
class InitFailEngine : public CBaseModule<InitFailSession, MODULE_FACE_SEARCH, InitFailSession, 4> {};
class RegistryEngine : public CBaseModule<RegistrySession, MODULE_BACKUP, RegistrySession, 8> {};
class FreeOnlyEngine : public CBaseModule<FreeOnlySession, MODULE_NETWORK_FLOW, FreeOnlySession, 8> {};
class PooledEngine : public CBaseModule<PooledSession, MODULE_EMAIL_TEST, PooledSession, 4> {};

uint32_t LastError()
{
    uint32_t code = 0;
    GetGlobalCtrl()->GetLastError(&code);
    return code;
}

// As an export opens a session: the engine's Init, then its open.
template <class Engine>
int Open(int user, int startResult = 0, int initResult = 0, bool engineInit = true)
{
    using Session = std::remove_pointer_t<decltype(Engine::GetSession(0))>;
    // Passing engineInit false opens before EngineInit, which fails with -1 and error 12.
    if (engineInit)
        Engine::EngineInit();
    // The first lambda is the session's init step and the second its start step. They capture by
    // reference, which holds only because OpenSession runs them before Open returns.
    return Engine::OpenSession(
        user,
        [&](Session* s, int) {
            s->user = user;
            // 29 and 7 are set only by these lambdas, so reading one after a failed open shows
            // that OpenSession kept the failing step's error instead of overwriting it.
            if (initResult != 0)
                GetGlobalCtrl()->SetLastError(29);
            return initResult;
        },
        [&](Session*, int) {
            if (startResult != 0)
                GetGlobalCtrl()->SetLastError(7);
            return startResult;
        });
}

} // namespace

// The slot search starts after the last index handed out, not at the lowest free one. After 0 and
// 1 are given out and 0 is closed, the next opens get 2, 3 and then 0 after wrapping.
TEST(BaseEngine, IndexesFollowTheLastHandedOutAndFullTableFails)
{
    SmallEngine engine;
    EXPECT_EQ(Open<SmallEngine>(1, 0, 0, false), -1) << "no engine Init yet";
    EXPECT_EQ(LastError(), 12u);

    EXPECT_EQ(Open<SmallEngine>(1), 0);
    EXPECT_EQ(Open<SmallEngine>(1), 1);
    EXPECT_EQ(SmallEngine::GetSessionUser(1), 1);
    ASSERT_EQ(SmallEngine::CloseSession(0), 0);
    EXPECT_EQ(Open<SmallEngine>(2), 2) << "a freed slot is not handed out at once";
    EXPECT_EQ(Open<SmallEngine>(2), 3);
    EXPECT_EQ(Open<SmallEngine>(2), 0) << "the search wraps round";

    // All 4 slots are taken, so the next open fails with 46 and the count stays at 4.
    EXPECT_EQ(SmallEngine::SessionCount(), 4u);
    EXPECT_EQ(Open<SmallEngine>(2), -1);
    EXPECT_EQ(LastError(), 46u);
    EXPECT_EQ(SmallEngine::SessionCount(), 4u);

    // Closing twice: the second finds the slot empty.
    ASSERT_EQ(SmallEngine::CloseSession(2), 0);
    // A second close of the same slot gives 12. Indexes outside [0, 3], here 4 and -1, give 17.
    EXPECT_EQ(SmallEngine::CloseSession(2), -1);
    EXPECT_EQ(LastError(), 12u);
    EXPECT_EQ(SmallEngine::CloseSession(4), -1);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(SmallEngine::CloseSession(-1), -1);
    EXPECT_EQ(LastError(), 17u);
    // Only the two successful closes, of 0 and 2, stopped and destroyed a session; failed opens
    // and closes add nothing.
    EXPECT_EQ(SmallSession::Count().stops.load(), 2);
    EXPECT_EQ(SmallSession::Count().destroyed.load(), 2);
}

// A failure in either step destroys the half-built session and frees its slot, so the count stays
// at 0 and every slot reads null.
TEST(BaseEngine, FailedInitOrStartLeavesNoTrace)
{
    InitFailEngine engine;
    InitFailEngine::EngineInit();
    const int destroyedBefore = InitFailSession::Count().destroyed.load();
    EXPECT_EQ(Open<InitFailEngine>(5, 0, -1), -1);
    EXPECT_EQ(LastError(), 29u) << "the error of the failing step stays";
    EXPECT_EQ(Open<InitFailEngine>(5, -1, 0), -1);
    EXPECT_EQ(LastError(), 7u);
    EXPECT_EQ(InitFailEngine::SessionCount(), 0u);
    EXPECT_EQ(InitFailSession::Count().destroyed.load(), destroyedBefore + 2);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(InitFailEngine::GetSession(i), nullptr);
}

TEST(BaseEngine, HundredSlotModuleAcceptsIndex99AndRefuses100)
{
    CastEngine engine;
    CastEngine::EngineInit();
    int last = -1;
    // The 100 opens fill indexes 0 to 99 in order, so the last one returns 99.
    for (int i = 0; i < 100; ++i)
        last = Open<CastEngine>(0);
    EXPECT_EQ(last, 99);
    EXPECT_EQ(CastEngine::CloseSession(99), 0);
    EXPECT_EQ(CastEngine::CloseSession(100), -1);
    EXPECT_EQ(LastError(), 17u);
}

TEST(BaseEngine, ForcedCloseByUserAndForEveryone)
{
    ForceEngine engine;
    ForceEngine::EngineInit();
    ASSERT_EQ(Open<ForceEngine>(7), 0);
    ASSERT_EQ(Open<ForceEngine>(8), 1);
    ASSERT_EQ(Open<ForceEngine>(7), 2);
    int unstarted = -1;
    // AllocSession reserves a slot without running the init callback, so user keeps its default of
    // -1.
    ASSERT_EQ(ForceEngine::AllocSession(&unstarted), 0);  // still opening: user -1

    // Destroys only the sessions whose user is 7, here indexes 0 and 2.
    ForceEngine::DestroySessionsOfUser(7);
    EXPECT_EQ(ForceEngine::GetSession(0), nullptr);
    EXPECT_NE(ForceEngine::GetSession(1), nullptr);
    EXPECT_EQ(ForceEngine::GetSession(2), nullptr);
    EXPECT_NE(ForceEngine::GetSession(unstarted), nullptr) << "a session still opening belongs to nobody yet";

    // -1 takes every session, including the unstarted one. The total of 4 stops shows that this
    // path stops even a session that never started.
    ForceEngine::DestroySessionsOfUser(-1);
    EXPECT_EQ(ForceEngine::SessionCount(), 0u);
    EXPECT_EQ(ForceSession::Count().destroyed.load(), 4);
    EXPECT_EQ(ForceSession::Count().stops.load(), 4);
}

TEST(BaseEngine, FreeSessionUndoesAnAllocation)
{
    FreeOnlyEngine engine;
    int index = -1;
    ASSERT_EQ(FreeOnlyEngine::AllocSession(&index), 0);
    EXPECT_EQ(FreeOnlyEngine::FreeSession(index), 0);
    // A second free of the same index gives 12. Index 8 lies outside the 8-slot table and gives
    // 17.
    EXPECT_EQ(FreeOnlyEngine::FreeSession(index), -1);
    EXPECT_EQ(LastError(), 12u);
    EXPECT_EQ(FreeOnlyEngine::FreeSession(8), -1);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(FreeOnlySession::Count().stops.load(), 0) << "a session that never started is not stopped";
}

TEST(BaseEngine, EmptyPoolGivesError41)
{
    PooledEngine engine;
    PooledEngine::EngineInit();
    int a = -1, b = -1, c = -1;
    ASSERT_EQ(PooledEngine::AllocSession(&a), 0);
    ASSERT_EQ(PooledEngine::AllocSession(&b), 0);
    // The third allocation fails with 41 and the count stays at 2 until a block is freed.
    EXPECT_EQ(PooledEngine::AllocSession(&c), -1);
    EXPECT_EQ(LastError(), 41u);
    EXPECT_EQ(PooledEngine::SessionCount(), 2u);
    EXPECT_EQ(PooledEngine::FreeSession(a), 0);
    EXPECT_EQ(PooledEngine::AllocSession(&c), 0) << "the block came back to the pool";
}

TEST(BaseEngine, ConcurrentClosersCloseEachSessionOnce)
{
    class RaceEngine : public CBaseModule<RaceSession, MODULE_FAST_CONFIG, RaceSession, 64> {};
    RaceEngine engine;
    RaceEngine::EngineInit();
    // Users 0, 1, 2 in turn; every open must get the next index.
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(Open<RaceEngine>(i % 3), i);
    const int stopsBefore = RaceSession::Count().stops.load();

    std::atomic<int> closed{0};
    std::vector<std::thread> threads;
    // Three threads each try to close all 64 sessions while a fourth destroys them all. However
    // the calls interleave, each session must be stopped exactly once.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            if (t == 3) {
                RaceEngine::DestroySessionsOfUser(-1);
                return;
            }
            for (int i = 0; i < 64; ++i) {
                if (RaceEngine::CloseSession(i) == 0)
                    closed.fetch_add(1);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(RaceEngine::SessionCount(), 0u);
    EXPECT_EQ(RaceSession::Count().stops.load() - stopsBefore, 64);
    // Only at most 64, because the destroying thread may take some sessions before the closers
    // reach them.
    EXPECT_LE(closed.load(), 64);
}

namespace {

// Callback names and user arguments in call order, shared by the recorders below.
std::vector<std::string> g_calls;
std::vector<int> g_args;
int RecordModule22(int user)
{
    g_calls.push_back("m22");
    g_args.push_back(user);
    return 0;
}
int RecordModule9(int user)
{
    g_calls.push_back("m9");
    g_args.push_back(user);
    return 0;
}
int RecordPush()
{
    g_calls.push_back("push");
    return 0;
}
int RecordStop()
{
    g_calls.push_back("stop");
    return 0;
}

} // namespace

TEST(ModuleRegistry, ClosesOnlyModulesWithLinksInOrder)
{
    RegisterModuleCallBack(22, RecordModule22);
    RegisterModuleCallBack(9, RecordModule9);
    EXPECT_EQ(RegisterModuleCallBack(26, nullptr)->closeLinksOfUser[22], &RecordModule22);

    // Callbacks run only for modules whose link count is above zero, and no count has been raised
    // yet.
    CloseAllLinksOfUser(5);
    EXPECT_TRUE(g_calls.empty()) << "no module holds a link";

    EXPECT_EQ(IncModuleCount(22), 1);
    EXPECT_EQ(IncModuleCount(9), 1);
    CloseAllLinksOfUser(5);
    // Modules are closed in ascending id order, 9 before 22, whatever order they were registered
    // in.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"m9", "m22"}));
    EXPECT_EQ(g_args, (std::vector<int>{5, 5}));

    g_calls.clear();
    g_args.clear();
    RegisterPushCloseCallBack(0, RecordPush);
    SetGlobalStopCallBack(RecordStop);
    CloseAllModules();
    // The global stop runs before the module callbacks. The push close is skipped while the push
    // count is zero.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"stop", "m9", "m22"})) << "push close only with a push link";

    g_calls.clear();
    EXPECT_EQ(IncPushCount(0), 1);
    CloseAllModules();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"push", "stop", "m9", "m22"}));
    // Closing all modules passes -1 as the user to each module callback.
    EXPECT_EQ(g_args.back(), -1);

    // Counters never go below zero; ids out of range change nothing.
    EXPECT_EQ(DecModuleCount(22), 0);
    // 22 was raised once. The first decrement took it to 0, and a further one stays at 0.
    EXPECT_EQ(DecModuleCount(22), 0);
    EXPECT_EQ(DecPushCount(0), 0);
    // Id 26 is out of range, which is why registering it with null at the top only reads the table
    // back.
    EXPECT_EQ(IncModuleCount(26), -1);
    EXPECT_EQ(GetModuleCount(-1), -1);
    EXPECT_EQ(IncPushCount(1), -1);

    // The registry is process-wide, so the recorders are taken out before g_calls goes out of use.
    RegisterModuleCallBack(22, nullptr);
    RegisterModuleCallBack(9, nullptr);
    RegisterPushCloseCallBack(0, nullptr);
    SetGlobalStopCallBack(nullptr);
}

TEST(ModuleRegistry, EnginesRegisterTheirForcedClose)
{
    RegistryEngine engine;
    RegistryEngine::EngineInit();
    ASSERT_GE(Open<RegistryEngine>(3), 0);
    EXPECT_EQ(RegisterModuleCallBack(-1, nullptr)->closeLinksOfUser[MODULE_BACKUP],
              &RegistryEngine::DestroySessionsOfUser);
    // Raised so that CloseAllLinksOfUser reaches this engine's forced close, and lowered again
    // afterwards so other tests start from zero.
    IncModuleCount(MODULE_BACKUP);
    CloseAllLinksOfUser(3);
    EXPECT_EQ(RegistryEngine::SessionCount(), 0u);
    DecModuleCount(MODULE_BACKUP);
}
