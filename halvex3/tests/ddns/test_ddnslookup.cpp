// The DDNS lookup over a stand-in library whose answers are scripted per
// case: every outcome of the exchange, the error codes, and that every lookup
// gives back its request, its client handle and its library reference.
#include "data/datapaths.h"
#include "logic/ddnslookup.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// Sentinel for loginAnswer and queryAnswer that makes answer() return before starting a thread.
// The lookup can then only end through its own answer time-out, which the case table expects as 6
// after a login and 9 after a query.
constexpr int kNoAnswer = -100;

// What the stand-in library does in one case.
struct Script {
    // When false, Init returns false, so the lookup stops before any client handle is acquired.
    bool init = true;
    // Returned by AcquireClientHandle and passed back in every callback; Login checks that it
    // arrives unchanged. -1 makes the acquire fail in the internal-error test.
    int handle = 3;
    // Return value of Login. Only 0 schedules the scripted login answer; any other value is what
    // the lookup sees from the send, e.g. -2 is expected to end as error 2.
    int loginSent = 0;
    int loginAnswer = 0; // kNoAnswer: never answers
    // Return value of QueryDevByID, with the same rule: only 0 schedules the query answer.
    int querySent = 0;
    // Code passed in the query callback. 0 also sets the found count to 1 and hands over the
    // device record; any other code passes a count of 0 and no record.
    int queryAnswer = 0;
    // The answer thread polls guiEventRan, so the lookup can only finish if it keeps running the
    // caller's event loop while it waits.
    bool answerAfterGuiEvent = false; // answer the query only once the GUI ran an event
};

// Counts every call into the scripted API and sends the answers from a worker thread. g_fake
// points at the instance in use because the API functions are captureless lambdas.
struct Fake {
    Script script;
    FarwireCallback callback = nullptr;
    void* user = nullptr;
    int inits = 0, uninits = 0, acquires = 0, releases = 0, logouts = 0, queries = 0;
    std::string server, name, password, loginDevice;
    int port = 0;
    // Holds at most one answer thread at a time. It is joined before a new one starts, in
    // ReleaseClientHandle, and in RunLookup.
    std::thread worker;
    std::atomic<bool> guiEventRan{false};
    std::mutex mutex;

    // Kind 0 is the login answer and kind 1 the query answer, as Login and QueryDevByID call it.
    void answer(int kind, int code)
    {
        if (code == kNoAnswer)
            return;
        // Assigning to a still-joinable std::thread calls std::terminate, and the login answer's
        // thread is still joinable when the query is sent.
        if (worker.joinable())
            worker.join();
        // Answers come on the library's own thread, as from the real one.
        worker = std::thread([this, kind, code] {
            if (kind == 1 && script.answerAfterGuiEvent)
                halvex::test::WaitUntil([this] { return guiEventRan.load(); });
            FarwireDeviceInfo info{};
            std::strcpy(info.devid, "SN0001");
            std::strcpy(info.trueip, "203.0.113.7");
            info.mediaport = 37777;
            std::strcpy(info.username, "viewer");
            std::strcpy(info.userpsw, "pw'<&>");
            info.status = 1;
            // For a login, both the count and the record pointers are null; for a failed query,
            // the count is 0 and the record pointer is null.
            int found = kind == 1 && code == 0 ? 1 : 0;
            callback(script.handle, kind, code, kind == 1 ? &found : nullptr,
                     found ? &info : nullptr, user);
        });
    }
};

// Set by RunLookup for one lookup and cleared after it; every API function dereferences it.
Fake* g_fake = nullptr;

// An immediately invoked lambda builds the single const API table shared by all cases.
const FarwireApi kFakeApi = [] {
    FarwireApi api;
    api.Init = [](FarwireCallback cb, void* user) {
        ++g_fake->inits;
        // A null callback or a scripted init failure returns false without storing the callback or
        // user pointer.
        if (!cb || !g_fake->script.init)
            return false;
        g_fake->callback = cb;
        g_fake->user = user;
        return true;
    };
    api.AcquireClientHandle = [] {
        ++g_fake->acquires;
        return g_fake->script.handle;
    };
    api.Login = [](int h, const char* server, int port, const char* name, const char* pw,
                   const char* dev) {
        EXPECT_EQ(h, g_fake->script.handle);
        g_fake->server = server;
        g_fake->port = port;
        g_fake->name = name;
        g_fake->password = pw;
        g_fake->loginDevice = dev;
        // The login is answered only when it is reported as sent (0).
        if (g_fake->script.loginSent == 0)
            g_fake->answer(0, g_fake->script.loginAnswer);
        return g_fake->script.loginSent;
    };
    api.QueryDevByID = [](int h, const char*) {
        ++g_fake->queries;
        if (g_fake->script.querySent == 0)
            g_fake->answer(1, g_fake->script.queryAnswer);
        return g_fake->script.querySent;
    };
    api.Logout = [](int) {
        ++g_fake->logouts;
        return 0;
    };
    api.ReleaseClientHandle = [](int) {
        ++g_fake->releases;
        // Joining here means no callback can still be running once the handle is released and the
        // Fake goes out of scope.
        if (g_fake->worker.joinable())
            g_fake->worker.join();
        return 0;
    };
    api.Uninit = [] { ++g_fake->uninits; };
    return api;
}();

struct Outcome {
    bool ok;
    int error;
    FarwireDeviceInfo info;
};

// Runs one lookup on the calling thread with fresh settings, the scripted API and the given answer
// time-out. The 300 ms default keeps the no-answer cases short. error starts at -77 so a lookup
// that never writes it cannot pass as 0.
Outcome RunLookup(Fake& fake, int timeoutMs = 300)
{
    g_fake = &fake;
    DDNS_SETTINGS settings;
    settings.SetFarwireApi(&kFakeApi);
    settings.SetAnswerTimeoutMs(timeoutMs);
    settings.SetServer("127.0.0.1", 8600, "operator", "secret");
    Outcome o{};
    o.error = -77;
    o.ok = settings.QueryDDNSDeviceById("SN0001", &o.info, &o.error);
    // Whatever the outcome, the lookup must have dropped its pending record before returning.
    EXPECT_EQ(settings.PendingLookups(), 0u);
    // A joinable std::thread's destructor calls std::terminate, so any answer thread left over is
    // joined before the Fake is destroyed.
    if (fake.worker.joinable())
        fake.worker.join();
    g_fake = nullptr;
    return o;
}

} // namespace

// The query answer waits for a zero-delay timer that only fires if the lookup processes events
// while waiting; 5000 ms leaves room for that. Error 1 is the success code.
TEST(DdnsLookup, FoundDeviceComesBackWithAddressAndCredentials)
{
    Fake fake;
    fake.script.answerAfterGuiEvent = true;
    QTimer::singleShot(0, [&fake] { fake.guiEventRan = true; });
    const Outcome o = RunLookup(fake, 5000);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.error, 1);
    EXPECT_STREQ(o.info.trueip, "203.0.113.7");
    EXPECT_EQ(o.info.mediaport, 37777u);
    EXPECT_STREQ(o.info.username, "viewer");
    EXPECT_STREQ(o.info.userpsw, "pw'<&>");
    EXPECT_EQ(o.info.status, 1u);
    EXPECT_TRUE(fake.guiEventRan) << "the caller's events must run while it waits";
    EXPECT_EQ(fake.server, "127.0.0.1");
    EXPECT_EQ(fake.port, 8600);
    EXPECT_EQ(fake.name, "operator");
    EXPECT_EQ(fake.password, "secret");
    EXPECT_EQ(fake.loginDevice, "SN0001");
    EXPECT_EQ(fake.logouts, 1);
    EXPECT_EQ(fake.releases, 1);
    EXPECT_EQ(fake.inits, fake.uninits);
}

TEST(DdnsLookup, EveryFailureGivesItsErrorAndReleasesEverything)
{
    struct Case {
        const char* name;
        Script script;
        int error;
        bool loggedOut; // reached a login
    };
    // Builds the default Script with one change applied, so each case differs from the successful
    // defaults in a single field.
    auto s = [](auto change) {
        Script sc;
        change(sc);
        return sc;
    };
    const Case cases[] = {
        {"login refused (1)", s([](Script& x) { x.loginAnswer = 1; }), 5, true},
        {"login refused (2)", s([](Script& x) { x.loginAnswer = 2; }), 5, true},
        {"login failure (3)", s([](Script& x) { x.loginAnswer = 3; }), 6, true},
        {"no login answer", s([](Script& x) { x.loginAnswer = kNoAnswer; }), 6, true},
        {"unknown login code", s([](Script& x) { x.loginAnswer = 9; }), 0, true},
        {"bad server", s([](Script& x) { x.loginSent = -2; }), 2, false},
        {"no connection", s([](Script& x) { x.loginSent = -1; }), 3, false},
        {"login not sent", s([](Script& x) { x.loginSent = -3; }), 4, false},
        {"unknown handle", s([](Script& x) { x.loginSent = -4; }), 0, false},
        {"query not sent", s([](Script& x) { x.querySent = -3; }), 7, true},
        {"query refused id", s([](Script& x) { x.querySent = -2; }), 7, true},
        {"no such device", s([](Script& x) { x.queryAnswer = 1; }), 8, true},
        {"query time-out (3)", s([](Script& x) { x.queryAnswer = 3; }), 9, true},
        {"no query answer", s([](Script& x) { x.queryAnswer = kNoAnswer; }), 9, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Fake per case, so every counter starts at zero.
        Fake fake;
        fake.script = c.script;
        const Outcome o = RunLookup(fake);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.error, c.error);
        EXPECT_EQ(fake.inits, 1);
        EXPECT_EQ(fake.uninits, 1);
        EXPECT_EQ(fake.releases, 1);
        // Logout is counted only once a login was sent, whereas a release is expected on every
        // path that acquired a handle.
        EXPECT_EQ(fake.logouts, c.loggedOut ? 1 : 0);
    }
}

TEST(DdnsLookup, LibraryThatCannotStartGivesInternalError)
{
    {
        Fake fake;
        fake.script.init = false;
        const Outcome o = RunLookup(fake);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.error, 0);
        // Init failed, so AcquireClientHandle was never reached.
        EXPECT_EQ(fake.acquires, 0);
    }
    {
        Fake fake;
        fake.script.handle = -1;
        const Outcome o = RunLookup(fake);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.error, 0);
        // With an acquire of -1, Uninit still runs but there is no handle to release.
        EXPECT_EQ(fake.uninits, 1);
        EXPECT_EQ(fake.releases, 0);
    }
    {
        // No library beside the program at all.
        halvex::test::TempDir dir;
        // An empty temporary program folder, with no API set on the settings, must also end as
        // error 0; a null info pointer is accepted on this path.
        halvex3::SetProgramDir(QString::fromStdString(dir.path()));
        DDNS_SETTINGS settings;
        int error = -1;
        EXPECT_FALSE(settings.QueryDDNSDeviceById("SN0001", nullptr, &error));
        EXPECT_EQ(error, 0);
        // Resets the program folder so later tests do not see the temporary one.
        halvex3::SetProgramDir({});
    }
}

// Calls the callback directly with a handle that has no request, including with a null user
// pointer; nothing may be added to the pending lookups.
TEST(DdnsLookup, LateOrForeignAnswersChangeNothing)
{
    DDNS_SETTINGS settings;
    FarwireDeviceInfo info{};
    // No request under these handles, and a null user: ignored without harm.
    OnDDNSResult(5, 0, 0, nullptr, nullptr, &settings);
    OnDDNSResult(5, 1, 0, nullptr, &info, &settings);
    OnDDNSResult(5, 1, 0, nullptr, &info, nullptr);
    EXPECT_EQ(settings.PendingLookups(), 0u);
}

// Codes 0 to 9 each have their own text, and other codes, such as 10 and -1, get the unknown text.
// The output starts as "stale" to prove that it is overwritten.
TEST(DdnsErrorText, EveryCodeHasItsText)
{
    const std::pair<int, const char*> table[] = {
        {0, "DDNS Interal Error"},
        {1, "DDNSNo Error"},
        {2, "DDNS Invalid Ip or Port"},
        {3, "DDNS Cannot Connect to The DDNS Server"},
        {4, "DDNS Send Login Request Failed"},
        {5, "DDNS User Name or Password Is Not Correct"},
        {6, "DDNS Login to The DDNS Server Timeout"},
        {7, "DDNS Send Query By ID Request Failed"},
        {8, "DDNS The Device of This ID Is Not Existed"},
        {9, "DDNS Query By ID Timeout"},
        {10, "Tip.DDNS UnKnown Error"},
        {-1, "Tip.DDNS UnKnown Error"},
    };
    for (const auto& [code, text] : table) {
        QString out = "stale";
        GetDDNSErrorText(code, &out);
        EXPECT_EQ(out, QString::fromLatin1(text)) << code;
    }
}

// The config file is looked up in User beside the program's folder. The program folder is
// therefore bin under the temporary root, and User is created next to it.
TEST(DdnsSettings, ReadFromTheGlobalConfigBesideTheProgram)
{
    halvex::test::TempDir dir;
    const QString root = QString::fromStdString(dir.path());
    QDir(root).mkpath("bin");
    halvex3::SetProgramDir(root + "/bin");

    DDNS_SETTINGS settings;
    settings.SetServer("keep", 1, "keep", "keep");
    EXPECT_FALSE(settings.LoadDDNSSettings()) << "no ../User folder";
    // A failed load leaves the earlier values in place.
    EXPECT_EQ(settings.ServerAddress(), "keep");

    QDir(root).mkpath("User");
    halvex::test::WriteFile(dir.file("User/Config.ini"),
                            "[Login]\nUser=admin\n"
                            "[DDNS]\nServerIP=ddns.example.net\nServerPort=8600\n"
                            "LoginName=acme\nLoginPwd=p@ss\n");
    EXPECT_TRUE(settings.LoadDDNSSettings());
    EXPECT_EQ(settings.ServerAddress(), "ddns.example.net");
    EXPECT_EQ(settings.ServerPort(), 8600);
    EXPECT_EQ(settings.LoginName(), "acme");

    // Missing keys read as empty and 0.
    halvex::test::WriteFile(dir.file("User/Config.ini"), "[Basic]\nTitle=x\n");
    EXPECT_TRUE(settings.LoadDDNSSettings());
    EXPECT_EQ(settings.ServerAddress(), "");
    EXPECT_EQ(settings.ServerPort(), 0);
    halvex3::SetProgramDir({});
}
