// The device manager over scripted library entries: which handle's data a
// playback start takes while its handle is not known yet.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "DeviceManager.h"
#include "testsupport.h"

namespace {

using halvex::test::WaitUntil;

// A reader that turns every fed buffer into one frame holding exactly it.
struct EchoReader {
    std::vector<uint8_t> fed;
    bool ready = false;
    TOVRIN_FRAME frame{};
};
void* EchoCreate(int, int) { return new EchoReader; }
void EchoDestroy(void* r) { delete static_cast<EchoReader*>(r); }
int EchoFeed(void* r, const uint8_t* data, int length)
{
    auto* e = static_cast<EchoReader*>(r);
    e->fed.assign(data, data + length);
    e->ready = true;
    return 0;
}
const TOVRIN_FRAME* EchoNext(void* r)
{
    auto* e = static_cast<EchoReader*>(r);
    if (!e->ready)
        return nullptr;
    e->ready = false;
    e->frame = TOVRIN_FRAME{};
    e->frame.kind = TOVRIN_KIND_VIDEO;
    e->frame.subtype = TOVRIN_VIDEO_OTHER;
    e->frame.length = uint32_t(e->fed.size());
    e->frame.data = e->fed.data();
    return &e->frame;
}
const TovrinEntries kEcho{&EchoCreate, &EchoDestroy, &EchoFeed, &EchoNext};

// What the scripted start delivers before it returns its handle.
struct Script {
    std::vector<std::pair<int, std::string>> early;
    int handle = 0;
    PALLNET_DATA_CALLBACK data = nullptr;
    void* dataUser = nullptr;
};
Script* g_script = nullptr;

int ScriptedPlayback(int, const PALLNET_FILE*, int, PALLNET_POS_CALLBACK, void*, PALLNET_DATA_CALLBACK data,
                     void* dataUser)
{
    g_script->data = data;
    g_script->dataUser = dataUser;
    for (auto& [handle, bytes] : g_script->early)
        data(handle, 0, bytes.data(), int(bytes.size()), dataUser);
    return g_script->handle;
}
int StopOk(int) { return 1; }

struct Host {
    std::vector<std::pair<int, std::string>> payloads; // without frame headers
};
void OnHostData(int handle, int, char* buffer, int length, void* user)
{
    if (length == ORVO_FRAME_HEADER_SIZE && buffer[3] == char(ORVO_FRAME_VIDEO))
        return;
    static_cast<Host*>(user)->payloads.emplace_back(handle, std::string(buffer, size_t(length)));
}

TEST(MursdkManager, PlaybackStartTakesOnlyTheDataOfTheHandleItReturns)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::string>> early;
        int handle;
        std::vector<std::string> expected; // before the data after the start
    };
    const Case cases[] = {
        {"own data first", {{7, "own-1"}, {99, "foreign"}, {7, "own-2"}}, 7, {"own-1", "own-2"}},
        {"foreign data first", {{99, "foreign"}, {7, "own-1"}}, 7, {"own-1"}},
        {"only foreign data", {{99, "foreign"}, {98, "other"}}, 7, {}},
        {"nothing early", {}, 7, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        script.early = c.early;
        script.handle = c.handle;
        g_script = &script;
        PallnetEntries pallnet;
        pallnet.Pallnet_PlaybackByFile = &ScriptedPlayback;
        pallnet.Pallnet_StopPlayback = &StopOk;
        Host host;
        {
            CDeviceManager manager(pallnet, kEcho);
            RECORD_FILE_INFO item{};
            ASSERT_EQ(manager.PlaybackByFile(1, &item, nullptr, &OnHostData, &host), c.handle);
            // Data after the start goes on behind the early data; a foreign
            // handle still finds nothing.
            std::string later = "own-later";
            std::string foreign = "foreign-later";
            script.data(99, 0, foreign.data(), int(foreign.size()), script.dataUser);
            script.data(c.handle, 0, later.data(), int(later.size()), script.dataUser);
            EXPECT_TRUE(manager.StopPlayback(c.handle));
        }
        g_script = nullptr;
        std::vector<std::string> expected = c.expected;
        expected.push_back("own-later");
        std::vector<std::string> got;
        for (const auto& [handle, bytes] : host.payloads) {
            EXPECT_EQ(handle, c.handle) << bytes;
            got.push_back(bytes);
        }
        EXPECT_EQ(got, expected);
    }
}

// The library calls the lifecycle tests count.
struct Calls {
    std::vector<int> stoppedLive, stoppedPlayback, stoppedTalk;
    std::atomic<int> releases{0}; // the manager may end on its query's thread
    int talksStarted = 0;
    std::atomic<int> queriesEnded{0};
    bool releasedUnderQuery = false;
};
Calls* g_calls = nullptr;
std::atomic<bool> g_querying{false}, g_releaseQuery{false};
int InitOk(PALLNET_DISCONNECT_CALLBACK, void*) { return 1; }
int CountRelease()
{
    if (g_querying && g_calls->queriesEnded == 0)
        g_calls->releasedUnderQuery = true;
    ++g_calls->releases; // last: a test that waits for it reads the rest
    return 1;
}
constexpr int kLive = 5;
int StartLive(int, int, intptr_t, int) { return kLive; }
int SetLiveCallback(int, PALLNET_DATA_CALLBACK, void*) { return 1; }
// Refuses a handle of the other kind, as the library does.
int CountStopLive(int handle)
{
    g_calls->stoppedLive.push_back(handle);
    return handle == kLive ? 1 : 0;
}
int CountStopPlayback(int handle)
{
    g_calls->stoppedPlayback.push_back(handle);
    return 1;
}
// Talk and picture downloads call the host directly.
constexpr int kTalk = 8;
constexpr int kPicture = 9;
int StartTalk(int, PALLNET_TALK_CALLBACK, void*)
{
    ++g_calls->talksStarted;
    return kTalk;
}
int CountStopTalk(int handle)
{
    g_calls->stoppedTalk.push_back(handle);
    return 1;
}
int DownloadPicture(int, const PALLNET_FILE*, const char*, PALLNET_POS_CALLBACK, void*) { return kPicture; }

// A manager over library entries that count the calls of its lifecycle.
class MursdkManagerLife : public testing::Test {
protected:
    void SetUp() override
    {
        g_calls = &calls;
        g_querying = false;
        script.handle = 7;
        g_script = &script;
        pallnet.Pallnet_Init = &InitOk;
        pallnet.Pallnet_Release = &CountRelease;
        pallnet.Pallnet_StartLive = &StartLive;
        pallnet.Pallnet_SetLiveDataCallback = &SetLiveCallback;
        pallnet.Pallnet_StopLive = &CountStopLive;
        pallnet.Pallnet_PlaybackByFile = &ScriptedPlayback;
        pallnet.Pallnet_StopPlayback = &CountStopPlayback;
        pallnet.Pallnet_SetTalkEncoding = [](int, int, const uint8_t*) { return 1; };
        pallnet.Pallnet_StartTalk = &StartTalk;
        pallnet.Pallnet_StopTalk = &CountStopTalk;
        pallnet.Pallnet_DownloadFile = &DownloadPicture;
        picture.otherKind = 1;
    }
    void TearDown() override
    {
        g_script = nullptr;
        g_calls = nullptr;
    }

    Calls calls;
    Script script;
    PallnetEntries pallnet;
    Host host;
    RECORD_FILE_INFO item{};
    RECORD_FILE_INFO picture{};
    TALK_FORMAT_ENTRY format{1, 0, 8000, 8};
};

// A manager that ends with streams still registered stops each one at the
// library (no callback can reach it afterwards) and only then gives the
// library back.
TEST_F(MursdkManagerLife, ItsEndStopsEveryRegisteredStreamAndReleasesTheLibrary)
{
    {
        CDeviceManager manager(pallnet, kEcho);
        ASSERT_TRUE(manager.Init());
        ASSERT_EQ(manager.StartRealPlay(1, 0, 0, 0, &OnHostData, &host), kLive);
        ASSERT_EQ(manager.PlaybackByFile(1, &item, nullptr, &OnHostData, &host), 7);
        ASSERT_EQ(manager.StartTalk(1, &format, nullptr, &host), kTalk);
        ASSERT_EQ(manager.Download(1, &picture, "picture.jpg", nullptr, &host), kPicture);
        EXPECT_TRUE(calls.stoppedLive.empty());
    }
    EXPECT_EQ(calls.stoppedLive, (std::vector<int>{kLive, 7}));
    EXPECT_EQ(calls.stoppedPlayback, (std::vector<int>{7, kPicture}));
    EXPECT_EQ(calls.stoppedTalk, std::vector<int>{kTalk});
    EXPECT_EQ(calls.releases.load(), 1);
}

// Once closed (uninit), a start that comes back stops its stream and fails,
// so nothing of it reaches the host; the library goes only at the end.
TEST_F(MursdkManagerLife, AStartAfterCloseStopsItsStreamAndFails)
{
    {
        CDeviceManager manager(pallnet, kEcho);
        ASSERT_TRUE(manager.Init());
        manager.Close();
        EXPECT_EQ(calls.releases.load(), 0);
        EXPECT_EQ(manager.StartRealPlay(1, 0, 0, 0, &OnHostData, &host), 0);
        EXPECT_EQ(manager.PlaybackByFile(1, &item, nullptr, &OnHostData, &host), 0);
        // Talk and picture downloads are not even asked for.
        EXPECT_EQ(manager.StartTalk(1, &format, nullptr, &host), 0);
        EXPECT_EQ(manager.Download(1, &picture, "picture.jpg", nullptr, &host), 0);
        EXPECT_EQ(calls.stoppedLive, std::vector<int>{kLive});
        EXPECT_EQ(calls.stoppedPlayback, std::vector<int>{7});
        EXPECT_TRUE(calls.stoppedTalk.empty());
        EXPECT_EQ(calls.talksStarted, 0);
    }
    EXPECT_EQ(calls.releases.load(), 1);
    EXPECT_TRUE(host.payloads.empty());
}

// Close waits for a running record query at most the worker's limit; the
// query's answer is then dropped, and the manager's end waits for the query
// before the library goes.
int HangingQuery(int, int, int, const PALLNET_TIME*, const PALLNET_TIME*, int, uint8_t*, int, int*, int, int)
{
    g_querying = true;
    while (!g_releaseQuery)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++g_calls->queriesEnded;
    return 0;
}

TEST_F(MursdkManagerLife, CloseWaitsForARunningQueryAtMostItsLimit)
{
    pallnet.Pallnet_QueryFiles = &HangingQuery;
    g_releaseQuery = false;
    std::atomic<int> answers{0};
    std::atomic<bool> closed{false};
    std::thread release;
    {
        CDeviceManager manager(pallnet, kEcho);
        ASSERT_TRUE(manager.Init());
        RECORD_QUERY_PARAM q{};
        q.maxItems = 5;
        auto answer = [](RECORD_FILE_INFO*, int, void* user) { ++*static_cast<std::atomic<int>*>(user); };
        ASSERT_EQ(manager.QueryRecordFile(&q, answer, &answers), 0);
        ASSERT_TRUE(WaitUntil([] { return g_querying.load(); }));
        // The query is let go once Close returned (or, should Close not
        // return, after a while), so it ends while the manager ends.
        release = std::thread([&closed] {
            WaitUntil([&closed] { return closed.load(); }, std::chrono::seconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            g_releaseQuery = true;
        });
        const auto before = std::chrono::steady_clock::now();
        manager.Close();
        const auto took = std::chrono::steady_clock::now() - before;
        closed = true;
        EXPECT_GE(took, std::chrono::milliseconds(CQueryWorker::kCloseWaitMs - 5));
        EXPECT_LT(took, std::chrono::milliseconds(CQueryWorker::kCloseWaitMs + 2000));
    }
    release.join();
    EXPECT_EQ(calls.queriesEnded.load(), 1);
    EXPECT_EQ(calls.releases.load(), 1);
    EXPECT_FALSE(calls.releasedUnderQuery);
    EXPECT_EQ(answers.load(), 0) << "the answer of a query Close gave up on reached the host";
}

// Uninit with a record query as the manager's only user: closing waits for
// the query at most the worker's limit, and letting go of the manager does
// not wait for the query either. The manager ends once the query returned,
// on the query's thread, and only then gives the library back.
TEST_F(MursdkManagerLife, UnInitWithOnlyAQueryRunningReturnsWithinTheCloseLimit)
{
    pallnet.Pallnet_QueryFiles = &HangingQuery;
    g_releaseQuery = false;
    std::atomic<int> answers{0};
    std::atomic<bool> uninitReturned{false};
    auto manager = std::make_shared<CDeviceManager>(pallnet, kEcho);
    ASSERT_TRUE(manager->Init());
    RECORD_QUERY_PARAM q{};
    q.maxItems = 5;
    auto answer = [](RECORD_FILE_INFO*, int, void* user) { ++*static_cast<std::atomic<int>*>(user); };
    ASSERT_EQ(manager->QueryRecordFile(&q, answer, &answers), 0);
    ASSERT_TRUE(WaitUntil([] { return g_querying.load(); }));
    // The query is let go once uninit returned, or, should it wait for the
    // query, after a while.
    std::jthread release([&uninitReturned] {
        WaitUntil([&uninitReturned] { return uninitReturned.load(); }, std::chrono::seconds(5));
        g_releaseQuery = true;
    });

    const auto before = std::chrono::steady_clock::now();
    manager->Close();
    manager.reset();
    const auto took = std::chrono::steady_clock::now() - before;
    uninitReturned = true;
    EXPECT_LT(took, std::chrono::milliseconds(CQueryWorker::kCloseWaitMs + 1500))
        << "uninit waited " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
        << " ms for the query";
    ASSERT_TRUE(WaitUntil([&] { return calls.releases.load() == 1; }, std::chrono::seconds(10)))
        << "the manager never ended";
    EXPECT_EQ(calls.queriesEnded.load(), 1);
    EXPECT_FALSE(calls.releasedUnderQuery);
    EXPECT_EQ(answers.load(), 0) << "the answer of a query uninit gave up on reached the host";
}

} // namespace

namespace {

// A login the device answers only once the test lets it.
constexpr int kLateLogin = 42;
std::atomic<bool> g_loggingIn{false}, g_answerLogin{false};
std::vector<int>* g_loggedOut = nullptr;
std::vector<int>* g_alarmsStarted = nullptr;
int LateLogin(const char*, uint16_t, const char*, const char*, uint8_t*, int*)
{
    g_loggingIn = true;
    WaitUntil([] { return g_answerLogin.load(); }, std::chrono::seconds(10));
    return kLateLogin;
}
int CountLogout(int login)
{
    g_loggedOut->push_back(login);
    return 1;
}
int CountStartAlarm(int login)
{
    g_alarmsStarted->push_back(login);
    return 1;
}

// A login still running when the manager closes (uninit) and answered only
// afterwards fails, and the login it made is logged out at once: nothing of
// it could reach the host. Before closing, the same login succeeds.
TEST_F(MursdkManagerLife, ALoginAnsweredAfterCloseFailsAndIsLoggedOut)
{
    std::vector<int> loggedOut, alarmsStarted;
    g_loggedOut = &loggedOut;
    g_alarmsStarted = &alarmsStarted;
    pallnet.Pallnet_Login = &LateLogin;
    pallnet.Pallnet_Logout = &CountLogout;
    pallnet.Pallnet_StartAlarm = &CountStartAlarm;
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "closed meanwhile" : "open");
        loggedOut.clear();
        alarmsStarted.clear();
        g_loggingIn = false;
        g_answerLogin = false;
        auto manager = std::make_shared<CDeviceManager>(pallnet, kEcho);
        ASSERT_TRUE(manager->Init());
        int login = -1;
        std::thread call([&] {
            LOGIN_DEVICE_INFO info{};
            login = manager->Login("127.0.0.1", 1, "admin", "12345", &info);
        });
        ASSERT_TRUE(WaitUntil([] { return g_loggingIn.load(); }));
        if (closed)
            manager->Close();
        g_answerLogin = true;
        call.join();
        if (closed) {
            EXPECT_EQ(login, 0) << "a login answered after uninit was handed to the host";
            EXPECT_EQ(loggedOut, std::vector<int>{kLateLogin}) << "the late login stayed open";
            EXPECT_TRUE(alarmsStarted.empty());
        } else {
            EXPECT_EQ(login, kLateLogin);
            EXPECT_EQ(alarmsStarted, std::vector<int>{kLateLogin});
            manager->Close();
            EXPECT_EQ(loggedOut, std::vector<int>{kLateLogin}) << "closing logs the manager's logins out";
        }
    }
    g_loggedOut = nullptr;
    g_alarmsStarted = nullptr;
}

} // namespace
