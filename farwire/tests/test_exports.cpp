// libFarwire.so loaded by name, as the program loads it, against the DDNS
// test server on loopback.
#include "farwire.h"
#include "silent_listener.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Loads the shared library with dlopen, binds its exported C functions into Api and drives them
// against a Python DDNS simulator, started as a child process on a free loopback port. Callbacks
// from the library reach OnEvent, which copies each event, raw device record included, into
// g_events under its handle. Tests block in EventLog::WaitFor until a handle has enough events.
// The Farwire fixture starts a fresh server for each test and calls Init again, while the library
// stays loaded for the whole run, so handle numbers keep counting up;
// RefusesNullCallbackAndKeepsTheFirst expects handle 0 and so must be the first test to acquire a
// handle.
extern char** environ;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// One pointer per export, typed through decltype of the header's declarations so that each dlsym
// result is cast to the exact signature.
struct Api {
    decltype(&Farwire_Init) Init;
    decltype(&Farwire_AcquireClientHandle) Acquire;
    decltype(&Farwire_Login) Login;
    decltype(&Farwire_QueryDevByID) Query;
    decltype(&Farwire_QueryDevByType) QueryByType;
    decltype(&Farwire_Logout) Logout;
    decltype(&Farwire_ReleaseClientHandle) Release;
    decltype(&Farwire_Uninit) Uninit;
};

Api& Library()
{
    // Built once, on the first call, by a static local; if the lambda throws because the library
    // or a symbol is missing, the initialisation is tried again on the next call. RTLD_NOW
    // resolves every symbol at load, so unresolved dependencies fail here rather than mid-test.
    static Api api = [] {
        Api a{};
        std::string path = halvex::test::RuntimeDir() + "/libFarwire.so";
        void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            throw std::runtime_error(dlerror());
        auto bind = [&](auto& fn, const char* name) {
            // fn is a reference to a pointer member, so remove_reference_t yields the function
            // pointer type to cast to.
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            if (!fn)
                throw std::runtime_error(name);
        };
        bind(a.Init, "Farwire_Init");
        bind(a.Acquire, "Farwire_AcquireClientHandle");
        bind(a.Login, "Farwire_Login");
        bind(a.Query, "Farwire_QueryDevByID");
        bind(a.QueryByType, "Farwire_QueryDevByType");
        bind(a.Logout, "Farwire_Logout");
        bind(a.Release, "Farwire_ReleaseClientHandle");
        bind(a.Uninit, "Farwire_Uninit");
        return a;
    }();
    return api;
}

// hasFound records whether the library passed a found pointer, with found then -1; record stays
// empty when no info pointer was passed; at is the arrival time that the timing checks measure
// against.
struct Event {
    int kind;
    int code;
    bool hasFound;
    int found;
    std::vector<unsigned char> record; // the 284 raw bytes
    void* context;
    Clock::time_point at;
};

// Events per handle, filled on the library's worker threads.
struct EventLog {
    std::mutex lock;
    std::condition_variable changed;
    std::map<int, std::vector<Event>> byHandle;

    // Counts are totals for the handle since it was acquired, not new events, so callers pass the
    // index they expect plus one. operator[] creates an empty list for a handle that has had no
    // event yet.
    bool WaitFor(int handle, size_t count, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, timeout, [&] { return byHandle[handle].size() >= count; });
    }
    // Returns a copy taken under the lock, so a test can read it while callbacks keep appending.
    std::vector<Event> Of(int handle)
    {
        std::lock_guard<std::mutex> guard(lock);
        return byHandle[handle];
    }
};

EventLog g_events;
int g_firstContext;
int g_secondContext;

// Copies the values behind found and info during the call, so the log holds no pointer into the
// library's memory.
void OnEvent(int handle, int kind, int code, int* found, FarwireDeviceInfo* info, void* user)
{
    Event e{kind, code, found != nullptr, found ? *found : -1, {}, user, Clock::now()};
    if (info) {
        auto* bytes = reinterpret_cast<unsigned char*>(info);
        e.record.assign(bytes, bytes + sizeof(FarwireDeviceInfo));
    }
    std::lock_guard<std::mutex> guard(g_events.lock);
    g_events.byHandle[handle].push_back(std::move(e));
    // Notifies while still holding the lock, after the push, so a waiter that wakes sees the new
    // event.
    g_events.changed.notify_all();
}

// Registered by a second Init; any call to it fails the test, which shows the first callback stays
// in force.
void OtherCallback(int, int, int, int*, FarwireDeviceInfo*, void*)
{
    ADD_FAILURE() << "the second callback must not be used";
}

std::string TextAt(const Event& e, size_t offset, size_t size)
{
    // Stops at the first NUL or after size bytes, so a field filled to its full width still ends
    // at its edge; TextAt(e, 64, 32) reads the 32-byte text at offset 64.
    return std::string(reinterpret_cast<const char*>(e.record.data() + offset), strnlen(reinterpret_cast<const char*>(e.record.data() + offset), size));
}

uint32_t NumberAt(const Event& e, size_t offset)
{
    const unsigned char* p = e.record.data() + offset;
    // Assembles a little-endian 32-bit value, so bytes 40 1F 00 00 give 8000; p[3] is widened
    // before the 24-bit shift so the top bit never lands in the sign bit of an int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The DDNS test server as a child process.
class DdnsServer {
public:
    // ready_ is true only when the child was spawned and its port accepts a connection within 10
    // s; tests check it in SetUp.
    DdnsServer()
    {
        port_ = halvex::test::FreeTcpPort();
        log_ = dir_.file("requests.log");
        std::string script = halvex::test::SourceDir() + "/tools/ddnssim/ddnssim.py";
        std::string port = std::to_string(port_);
        // Debian's interpreter when present: wrapper shims of other
        // installations can serialise parallel starts.
        std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        // argv points into the strings of args, so args must outlive the spawn; data() gives the
        // non-const pointers posix_spawnp takes.
        std::vector<std::string> args = {python, script, "--port", port, "--log", log_, "--stall-seconds", "40"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Only the child's standard output goes to /dev/null; its standard error still reaches the
        // test's output.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // posix_spawnp searches PATH when python is the bare name, and environ hands the child the
        // test's environment. On failure pid_ is -1, so ready_ stays false and the destructor does
        // nothing.
        if (posix_spawnp(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ready_ = pid_ > 0 && halvex::test::WaitUntil([&] { return Connectable(); }, 10s);
    }
    ~DdnsServer()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        int status = 0;
        // SIGTERM first, with 5 s of polling; after that SIGKILL and a blocking wait, so no zombie
        // is left and the port is free again.
        if (!halvex::test::WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 5s)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    bool ready() const { return ready_; }
    int port() const { return port_; }
    std::string Log() const { return halvex::test::ReadFile(log_); }
    size_t Requests() const
    {
        std::string log = Log();
        // One newline per request line in the log, which is how the counts in the tests are read.
        return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
    }

private:
    bool Connectable() const
    {
        // If socket fails, connect on -1 fails too and the result is false, so no separate check
        // is needed.
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return ok;
    }
    // dir_ is only used in the constructor body, after all members exist, and is destroyed after
    // the destructor body has stopped the child that writes the log in it.
    halvex::test::TempDir dir_;
    std::string log_;
    int port_ = 0;
    pid_t pid_ = -1;
    bool ready_ = false;
};

class Farwire : public testing::Test {
protected:
    void SetUp() override
    {
        // server_ is a member, so a new simulator is started for each test before SetUp runs.
        ASSERT_TRUE(server_.ready()) << "DDNS test server did not start";
        api_ = &Library();
        // Init is called again for every test and returns true even when the library is already
        // initialised.
        ASSERT_TRUE(api_->Init(&OnEvent, &g_firstContext));
    }

    // A handle logged in as the program does it: wait up to 6000 ms.
    int LoggedIn(const char* name = "admin", const char* password = "secret")
    {
        // Uses EXPECT rather than ASSERT so the handle is returned even on failure. It requires
        // the login answer, kind 0 with code 0, to be the handle's only event; later tests count
        // further events from it.
        int h = api_->Acquire();
        EXPECT_GE(h, 0);
        EXPECT_EQ(api_->Login(h, "127.0.0.1", server_.port(), name, password, "DEV-0001"), 0);
        EXPECT_TRUE(g_events.WaitFor(h, 1, 6000ms));
        auto events = g_events.Of(h);
        EXPECT_EQ(events.size(), 1u);
        if (!events.empty()) {
            EXPECT_EQ(events[0].kind, 0);
            EXPECT_EQ(events[0].code, 0);
        }
        return h;
    }

    DdnsServer server_;
    Api* api_ = nullptr;
};

} // namespace

TEST(FarwireInit, RefusesNullCallbackAndKeepsTheFirst)
{
    Api& api = Library();
    // A refused Init leaves the library uninitialised, and every other call then returns -5.
    EXPECT_FALSE(api.Init(nullptr, nullptr));
    EXPECT_EQ(api.Acquire(), -5);
    EXPECT_EQ(api.Login(0, "127.0.0.1", 1, "a", "b", "c"), -5);
    EXPECT_EQ(api.Query(0, "x"), -5);
    EXPECT_EQ(api.Logout(0), -5);
    EXPECT_EQ(api.Release(0), -5);
    EXPECT_TRUE(api.Init(&OnEvent, &g_firstContext));
    EXPECT_TRUE(api.Init(&OtherCallback, &g_secondContext));
    // Handles count up and are never reused.
    EXPECT_EQ(api.Acquire(), 0);
    EXPECT_EQ(api.Acquire(), 1);
    // Releasing handle 0 does not free its number: the next Acquire gives 2.
    EXPECT_EQ(api.Release(0), 0);
    EXPECT_EQ(api.Acquire(), 2);
    // Handle 99 was never acquired: Login and Query return -4, while Logout and Release return 0.
    EXPECT_EQ(api.Login(99, "127.0.0.1", 1, "a", "b", "c"), -4);
    EXPECT_EQ(api.Query(99, "x"), -4);
    EXPECT_EQ(api.Logout(99), 0);
    EXPECT_EQ(api.Release(99), 0);
    EXPECT_EQ(api.QueryByType(1, 0), -1);
    // A negative port is refused with -2, and a query on a handle that is not logged in with -1.
    EXPECT_EQ(api.Login(1, "127.0.0.1", -1, "a", "b", "c"), -2);
    EXPECT_EQ(api.Query(1, "x"), -1); // not logged in
    // Uninit does not end initialisation: Acquire still succeeds afterwards.
    api.Uninit();
    EXPECT_EQ(api.Acquire(), 3); // still initialised
    for (int h : {1, 2, 3})
        EXPECT_EQ(api.Release(h), 0);
}

// A handle whose worker thread cannot start (no address space left for its
// stack) is a failure the caller sees, not an exception that ends the
// process at the C boundary.
TEST(FarwireInit, FailureInsideAnExportIsAFailureValue)
{
    Api& api = Library();
    ASSERT_TRUE(api.Init(&OnEvent, &g_firstContext));
    // Runs only inside the EXPECT_EXIT child, so the lowered limit never reaches the test process.
    // The limit is the current size, the first field of statm in pages, plus 2 MiB (2u << 20).
    // Exit codes 2 and 3 mark setup failures, 4 a wrong result, and 0 only an Acquire that
    // returned -1.
    auto acquireWithoutRoom = [&api] {
        long pages = 0;
        FILE* statm = fopen("/proc/self/statm", "r");
        if (!statm || fscanf(statm, "%ld", &pages) != 1)
            _exit(2);
        fclose(statm);
        // Room for small allocations, none for a thread's stack.
        rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (2u << 20);
        rlimit rl{limit, limit};
        if (setrlimit(RLIMIT_AS, &rl) != 0)
            _exit(3);
        _exit(api.Acquire() == -1 ? 0 : 4);
    };
    EXPECT_EXIT(acquireWithoutRoom(), testing::ExitedWithCode(0), "");
}

TEST(FarwireInit, UnreachableServerFailsWithoutEvent)
{
    Api& api = Library();
    ASSERT_TRUE(api.Init(&OnEvent, &g_firstContext));
    int h = api.Acquire();
    int port = halvex::test::FreeTcpPort(); // nobody listens there
    auto start = Clock::now();
    // A refused connect returns -1 in under 4 s, and a host name that cannot be looked up also
    // gives -1; neither reaches the callback.
    EXPECT_EQ(api.Login(h, "127.0.0.1", port, "admin", "secret", "x"), -1);
    EXPECT_LT(Clock::now() - start, 4s);
    EXPECT_EQ(api.Login(h, "ddns.example", port, "admin", "secret", "x"), -1);
    EXPECT_EQ(api.Release(h), 0);
    EXPECT_TRUE(g_events.Of(h).empty());
}

// A login waiting for a server that never answers its connect holds up no
// other handle: a query on another handle is answered meanwhile, as quickly
// as ever.
TEST_F(Farwire, LoginToASilentServerHoldsUpNoOtherHandle)
{
    farwire::test::SilentListener silent;
    ASSERT_TRUE(silent.silent()) << "the loopback listener still completes connects";
    int answering = LoggedIn();
    int stalled = api_->Acquire();
    std::atomic<bool> returned{false};
    int result = 0;
    auto start = Clock::now();
    // Login blocks until its connect fails, so it runs on its own thread while the query is sent
    // from this one.
    std::thread login([&] {
        result = api_->Login(stalled, "127.0.0.1", silent.port(), "admin", "secret", "x");
        returned = true;
    });
    // Waits until the connect is actually pending, so the query is sent while the login is held
    // up.
    bool waiting = halvex::test::WaitUntil([&] { return silent.ConnectWaiting(); }, 2s);
    auto sent = Clock::now();
    int query = api_->Query(answering, "DEV-0001");
    bool answered = g_events.WaitFor(answering, 2, 6000ms);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
    // Read before the join: if the login had not returned yet, the query was answered alongside
    // it.
    bool overlapped = !returned;
    login.join();
    auto connectTime = Clock::now() - start;
    ASSERT_TRUE(waiting) << "the login never began to connect";
    EXPECT_EQ(query, 0);
    ASSERT_TRUE(answered);
    EXPECT_EQ(g_events.Of(answering)[1].code, 0);
    EXPECT_LT(took, 1000ms) << "the query was answered after " << took.count() << " ms";
    EXPECT_TRUE(overlapped) << "the query was answered only once the login had given up";
    EXPECT_EQ(result, -1);
    // The failed login took at least 2500 ms, so the connect really did wait on the silent port.
    EXPECT_GE(connectTime, 2500ms); // the connect did wait for the server
    EXPECT_EQ(api_->Release(stalled), 0);
    EXPECT_EQ(api_->Release(answering), 0);
    EXPECT_TRUE(g_events.Of(stalled).empty());
}

TEST_F(Farwire, LoginAndQueryDeliverTheDeviceRecord)
{
    int h = LoggedIn();
    // The context passed to the callback is the one from the first Init.
    EXPECT_EQ(g_events.Of(h)[0].context, &g_firstContext);
    EXPECT_FALSE(g_events.Of(h)[0].hasFound);
    // A second login while logged in sends nothing.
    EXPECT_EQ(api_->Login(h, "127.0.0.1", server_.port(), "admin", "secret", "DEV-0001"), 0);

    ASSERT_EQ(api_->Query(h, "DEV-0001"), 0);
    ASSERT_TRUE(g_events.WaitFor(h, 2, 6000ms));
    Event e = g_events.Of(h)[1];
    EXPECT_EQ(e.kind, 1);
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.found, 1);
    ASSERT_EQ(e.record.size(), 284u);
    // Texts are read at their fixed widths (64, 32, 32, then 64 and 64 from offset 152) and
    // numbers as 32-bit little-endian values from 128 to 148 and at 280, 284 bytes in all.
    EXPECT_EQ(TextAt(e, 0, 64), "DEV-0001");
    EXPECT_EQ(TextAt(e, 64, 32), "203.0.113.7");
    EXPECT_EQ(TextAt(e, 96, 32), "192.168.1.64");
    EXPECT_EQ(NumberAt(e, 128), 80u);
    EXPECT_EQ(NumberAt(e, 132), 8000u);
    EXPECT_EQ(NumberAt(e, 136), 8001u);
    EXPECT_EQ(NumberAt(e, 140), 18080u);
    EXPECT_EQ(NumberAt(e, 144), 18000u);
    EXPECT_EQ(NumberAt(e, 148), 18001u);
    EXPECT_EQ(TextAt(e, 152, 64), "camuser");
    // Characters that XML has to escape arrive in the record restored.
    EXPECT_EQ(TextAt(e, 216, 64), "cam&<pw>\"");
    EXPECT_EQ(NumberAt(e, 280), 1u);

    // Values at the edges of the record's fields.
    ASSERT_EQ(api_->Query(h, "DEV-EDGE"), 0);
    ASSERT_TRUE(g_events.WaitFor(h, 3, 6000ms));
    Event edge = g_events.Of(h)[2];
    EXPECT_EQ(edge.code, 0);
    // 63 characters fill the 64-byte field and 31 the 32-byte field, each keeping one byte for the
    // terminator.
    EXPECT_EQ(TextAt(edge, 0, 64), std::string(63, 'D'));
    EXPECT_EQ(TextAt(edge, 64, 32), std::string(31, '1'));
    EXPECT_EQ(NumberAt(edge, 128), 70000u);
    EXPECT_EQ(NumberAt(edge, 132), 4294967295u);
    EXPECT_EQ(TextAt(edge, 216, 64), std::string(63, 'p'));

    // What the server read: one connection's sequences 1, 2, 3, in the form
    // it expects, and nothing for the second login.
    std::string log = server_.Log();
    // Three requests: the login and two queries, the second login having sent nothing.
    EXPECT_EQ(server_.Requests(), 3u);
    // No entry was logged under the server's errors list, so each request was in the expected
    // form.
    EXPECT_EQ(log.find("\"errors\": [\"") , std::string::npos) << log;
    for (const char* s : {"\"sequence\": \"1\"", "\"sequence\": \"2\"", "\"sequence\": \"3\"",
                          "\"target\": \"http://127.0.0.1:", "Data_Param:version=1.0.0.0&operation=cuDDNSLogin&session=0&sequence=1&unit=UnKnown&id=0",
                          "\"password_ok\": true", "\"userId\": \"DEV-0001\""})
        EXPECT_NE(log.find(s), std::string::npos) << s << "\n" << log;
    EXPECT_EQ(api_->Logout(h), 0);
    // After Logout queries are refused, and no event is raised for the logout, so the count stays
    // at 3.
    EXPECT_EQ(api_->Query(h, "DEV-0001"), -1);
    EXPECT_EQ(api_->Release(h), 0);
    EXPECT_EQ(g_events.Of(h).size(), 3u);
}

TEST_F(Farwire, RefusalAndUnknownDevice)
{
    int h = api_->Acquire();
    ASSERT_EQ(api_->Login(h, "127.0.0.1", server_.port(), "admin", "wrong", "DEV-0001"), 0);
    ASSERT_TRUE(g_events.WaitFor(h, 1, 6000ms));
    // Code 1 follows a wrong password, and a refused login leaves queries refused with -1.
    EXPECT_EQ(g_events.Of(h)[0].code, 1);
    EXPECT_EQ(api_->Query(h, "DEV-0001"), -1);
    // The connection stays open; a new login goes out on it.
    ASSERT_EQ(api_->Login(h, "127.0.0.1", server_.port(), "nobody", "x", "DEV-0001"), 0);
    ASSERT_TRUE(g_events.WaitFor(h, 2, 6000ms));
    // User "nobody" is answered with code 2.
    EXPECT_EQ(g_events.Of(h)[1].code, 2);
    ASSERT_EQ(api_->Login(h, "127.0.0.1", server_.port(), "admin", "secret", "DEV-0001"), 0);
    ASSERT_TRUE(g_events.WaitFor(h, 3, 6000ms));
    EXPECT_EQ(g_events.Of(h)[2].code, 0);

    ASSERT_EQ(api_->Query(h, "NO-SUCH-ID"), 0);
    ASSERT_TRUE(g_events.WaitFor(h, 4, 6000ms));
    Event e = g_events.Of(h)[3];
    EXPECT_EQ(e.kind, 1);
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.found, 0);
    // An unknown device still gives a record, all 284 bytes zero, with found set to 0.
    EXPECT_EQ(e.record, std::vector<unsigned char>(284, 0));
    std::string log = server_.Log();
    // Sequence 4 here means the three logins and this query each took a number, refused logins
    // included.
    EXPECT_NE(log.find("\"sequence\": \"4\""), std::string::npos);
    // Values that would rewrite the form are refused before sending.
    EXPECT_EQ(api_->Query(h, "a&devid=DEV-0001"), -2);
    EXPECT_EQ(api_->Query(h, std::string(64, 'x').c_str()), -2);
    EXPECT_EQ(api_->Release(h), 0);
}

TEST_F(Farwire, TimeOutsArriveOnTimeWhileTheConnectionIsIdle)
{
    int stalledLogin = api_->Acquire();
    auto sent = Clock::now();
    // The stalled login is sent before the other handle logs in, so both time-outs run on separate
    // handles at the same time.
    ASSERT_EQ(api_->Login(stalledLogin, "127.0.0.1", server_.port(), "fault-stall", "x", "x"), 0);
    int stalledQuery = LoggedIn();
    auto querySent = Clock::now();
    ASSERT_EQ(api_->Query(stalledQuery, "fault-stall"), 0);

    ASSERT_TRUE(g_events.WaitFor(stalledLogin, 1, 15s));
    Event login = g_events.Of(stalledLogin)[0];
    EXPECT_EQ(login.kind, 0);
    EXPECT_EQ(login.code, 3);
    // A time-out arrives as code 3 between 7 and 12 s after the request was sent.
    EXPECT_GE(login.at - sent, 7s);
    EXPECT_LE(login.at - sent, 12s);
    // After a login time-out, queries are refused.
    EXPECT_EQ(api_->Query(stalledLogin, "DEV-0001"), -1);

    ASSERT_TRUE(g_events.WaitFor(stalledQuery, 2, 15s));
    Event query = g_events.Of(stalledQuery)[1];
    EXPECT_EQ(query.kind, 1);
    EXPECT_EQ(query.code, 3);
    EXPECT_FALSE(query.hasFound); // no record pointer with a time-out
    EXPECT_GE(query.at - querySent, 7s);
    EXPECT_LE(query.at - querySent, 12s);
    EXPECT_EQ(api_->Release(stalledLogin), 0);
    EXPECT_EQ(api_->Release(stalledQuery), 0);
}

TEST_F(Farwire, LostConnectionIsReportedAtOnceThenTheRequestTimesOut)
{
    int h = LoggedIn();
    auto sent = Clock::now();
    ASSERT_EQ(api_->Query(h, "fault-close"), 0);
    ASSERT_TRUE(g_events.WaitFor(h, 2, 3s));
    Event closed = g_events.Of(h)[1];
    // A lost connection is reported within 3 s as kind 3 with code 0, before the pending query's
    // own time-out.
    EXPECT_EQ(closed.kind, 3);
    EXPECT_EQ(closed.code, 0);
    // Once the connection is lost, queries are refused until a new login.
    EXPECT_EQ(api_->Query(h, "DEV-0001"), -1);
    ASSERT_TRUE(g_events.WaitFor(h, 3, 15s));
    Event late = g_events.Of(h)[2];
    EXPECT_EQ(late.kind, 1);
    EXPECT_EQ(late.code, 3);
    EXPECT_GE(late.at - sent, 7s);
    // The pending query still ends in a time-out, 7 to 10 s after it was sent.
    EXPECT_LE(late.at - sent, 10s);
    // A new login connects again.
    ASSERT_EQ(api_->Login(h, "127.0.0.1", server_.port(), "admin", "secret", "x"), 0);
    ASSERT_TRUE(g_events.WaitFor(h, 4, 6000ms));
    EXPECT_EQ(g_events.Of(h)[3].code, 0);
    EXPECT_EQ(api_->Release(h), 0);
}

// Each bad answer is followed by a good query on the same connection. Bad
// answers end in a time-out and the good answer still arrives: a bad answer
// is skipped, never left in front of the next one. Only after a truncated
// answer does the server itself hold the next answer back (it stalls).
TEST_F(Farwire, MalformedAnswersNeverCrashOrHang)
{
    struct Case {
        const char* mode;
        bool badAnswered; // the bad query itself is answered
        bool goodAnswered;
    };
    // Each mode is a fault of the simulator, selected by the device id "fault-" plus the mode.
    const Case cases[] = {
        {"split", true, true}, {"double", true, true}, {"heartbeat", true, true}, {"largeunknown", true, true},
        {"wrongseq", false, true}, {"unknownop", false, true}, {"oplast", false, true},
        {"badlength", false, true}, {"hugelength", false, true}, {"neglength", false, true},
        {"nolength", false, true}, {"lowerlength", false, true}, {"truncated", false, false},
        {"junk", false, true}, {"nodevinfo", false, true},
    };
    std::vector<int> handles;
    // Every case is sent before any is awaited, so all their time-outs run at once.
    for (const Case& c : cases) {
        int h = LoggedIn();
        handles.push_back(h);
        ASSERT_EQ(api_->Query(h, (std::string("fault-") + c.mode).c_str()), 0) << c.mode;
        ASSERT_EQ(api_->Query(h, "DEV-0001"), 0) << c.mode;
    }
    for (size_t i = 0; i < handles.size(); ++i) {
        const Case& c = cases[i];
        int h = handles[i];
        // Three events per handle: the login answer and one per query.
        ASSERT_TRUE(g_events.WaitFor(h, 3, 15s)) << c.mode;
        auto events = g_events.Of(h);
        int answered = 0, timedOut = 0;
        // Starts at 1 to skip the login answer; every later event must belong to a query.
        for (size_t k = 1; k < events.size(); ++k) {
            EXPECT_EQ(events[k].kind, 1) << c.mode;
            if (events[k].code == 0)
                ++answered;
            else if (events[k].code == 3)
                ++timedOut;
        }
        EXPECT_EQ(answered, int(c.badAnswered) + int(c.goodAnswered)) << c.mode;
        // Each query that was not answered must have timed out, with no other code.
        EXPECT_EQ(timedOut, 2 - answered) << c.mode;
        EXPECT_EQ(events.size(), 3u) << c.mode;
    }
    for (int h : handles)
        EXPECT_EQ(api_->Release(h), 0);
}

TEST_F(Farwire, CredentialsAreNeverWritten)
{
    // With its debug lines switched on, everything the library writes goes
    // to standard output or standard error: catch both.
    setenv("FARWIRE_DEBUG", "1", 1);
    halvex::test::TempDir dir;
    std::string path = dir.file("output.txt");
    fflush(stdout);
    fflush(stderr);
    // Both streams are flushed and duplicated before the redirect, so earlier buffered output
    // stays out of the file and the originals can be restored.
    int saved = dup(1);
    int savedErr = dup(2);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);

    int h = api_->Acquire();
    EXPECT_EQ(api_->Login(h, "127.0.0.1", server_.port(), "admin", "secret", "DEV-0001"), 0);
    bool loggedIn = g_events.WaitFor(h, 1, 6000ms);
    EXPECT_EQ(api_->Query(h, "DEV-0001"), 0);
    // Waiting until "Error in" appears in the file ensures the error path's output is captured
    // before the streams are restored.
    EXPECT_EQ(api_->Query(h, "fault-nolength"), 0); // an XML error line
    bool answered = g_events.WaitFor(h, 2, 6000ms);
    EXPECT_TRUE(halvex::test::WaitUntil([&] {
        fflush(stdout);
        std::string out = halvex::test::ReadFile(path);
        return out.find("Error in") != std::string::npos;
    }, 6s));
    EXPECT_EQ(api_->Release(h), 0);

    fflush(stdout);
    fflush(stderr);
    // Restored before the checks below, so their failure messages reach the real output.
    dup2(saved, 1);
    close(saved);
    dup2(savedErr, 2);
    close(savedErr);
    EXPECT_TRUE(loggedIn);
    EXPECT_TRUE(answered);
    std::string out = halvex::test::ReadFile(path);
    // "thread exit: " is written after the release, which shows the capture lasted through it.
    EXPECT_NE(out.find("thread exit: "), std::string::npos) << out;
    // Neither the login password, the device's user name and password nor the field name userpsw
    // may appear anywhere in the output.
    for (const char* secret : {"secret", "cam&<pw>", "camuser", "userpsw"})
        EXPECT_EQ(out.find(secret), std::string::npos) << secret << " in:\n" << out;
}

// The server is checked on its own with curl, so it is not only the client's
// mirror.
TEST_F(Farwire, ServerAnswersCurl)
{
    if (!halvex::test::HasProgram("curl"))
        HALVEX_PEER_MISSING("curl not installed");
    std::string base = "http://127.0.0.1:" + std::to_string(server_.port());
    auto post = [&](const char* op, int sequence, const std::string& body) {
        // --request-target puts the absolute URL in the request line, as the client writes it,
        // while the trailing URL only tells curl where to connect.
        return halvex::test::RunCommand(
            {"curl", "-s", "-i", "--max-time", "10", "-X", "POST", "--request-target", base + "/" + op,
             "-H", "Content-Type: application/octet-stream",
             "-H", std::string("Data_Param:version=1.0.0.0&operation=") + op + "&session=0&sequence=" + std::to_string(sequence)
                 + "&unit=UnKnown&id=0",
             "--data-binary", body, base + "/"},
            {}, 15s);
    };
    auto ok = post("cuDDNSLogin", 7, "msgtype=LoginRequest&userId=x&username=admin&userpsw=secret&");
    ASSERT_EQ(ok.exitCode, 0) << ok.output;
    EXPECT_NE(ok.output.find("HTTP/1.1 200 OK"), std::string::npos) << ok.output;
    // The answer repeats the request's sequence number in its Data_Param line.
    EXPECT_NE(ok.output.find("sequence=7&"), std::string::npos) << ok.output;
    EXPECT_NE(ok.output.find("<type>0</type>"), std::string::npos) << ok.output;
    auto refused = post("cuDDNSLogin", 8, "msgtype=LoginRequest&userId=x&username=admin&userpsw=nope&");
    EXPECT_NE(refused.output.find("<type>1</type>"), std::string::npos) << refused.output;
    auto query = post("cuDDNSQueryByID", 9, "msgtype=QueryRequestByID&devid=DEV-0001&");
    EXPECT_NE(query.output.find("trueip=\"203.0.113.7\""), std::string::npos) << query.output;
    EXPECT_NE(query.output.find("<code>0</code>"), std::string::npos) << query.output;
    auto unknown = post("cuDDNSQueryByID", 10, "msgtype=QueryRequestByID&devid=NOPE&");
    EXPECT_NE(unknown.output.find("<code>1</code>"), std::string::npos) << unknown.output;
    // An unknown device's answer carries code 1 and no devinfo element at all.
    EXPECT_EQ(unknown.output.find("devinfo"), std::string::npos) << unknown.output;
    // A request without the envelope is refused by the server.
    auto bare = halvex::test::RunCommand({"curl", "-s", "-i", "--max-time", "10", "--data-binary", "x=1&", base + "/cuDDNSLogin"}, {}, 15s);
    EXPECT_NE(bare.output.find("400 Bad Request"), std::string::npos) << bare.output;
}
