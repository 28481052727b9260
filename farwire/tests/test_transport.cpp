// Transport, worker thread, pools and the session's own checks.
#include "catalogue.h"
#include "session.h"
#include "session_support.h"
#include "silent_listener.h"
#include "transport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include "testsupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

using namespace farwire;
using namespace std::chrono_literals;

namespace {

// A loopback listener the test accepts on itself.
struct Listener {
    int fd = -1;
    int port = 0;
    Listener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 4);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
    // -1 when no client connects within ten seconds, so a missing connect
    // fails the test instead of hanging it.
    int Accept()
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1)
            return -1;
        return ::accept(fd, nullptr, nullptr);
    }
};

struct Events : ITPListener {
    std::string received;
    int closes = 0;
    int finished = 0;
    int OnRecv(int, int, const char* data, int length) override
    {
        received.append(data, static_cast<size_t>(length));
        return 0;
    }
    int OnClose(int, int) override
    {
        ++closes;
        return 0;
    }
    int OnSendResult(int, int, int, int sent) override
    {
        finished += sent == 0;
        return 0;
    }
};

struct Counted : YQ_IAddRefAble {
    static inline std::atomic<int> alive{0};
    Counted() { ++alive; }
    ~Counted() override { --alive; }
};

// One request the session sent, read whole from the test's end of the
// connection (at most 5 s).
std::string ReadRequest(int fd)
{
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        size_t head = text.find("\r\n\r\n");
        if (head != std::string::npos) {
            size_t at = text.find("Content-Length: ");
            size_t length = at == std::string::npos ? 0 : std::stoul(text.substr(at + 16));
            if (text.size() >= head + 4 + length)
                return text;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buffer[4096];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

void SendText(int fd, const std::string& text)
{
    ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// A DDNS answer; `param` is the envelope after the operation.
std::string Answer(const std::string& operation, const std::string& param, const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nContent-Type: text/xml\r\n"
        + "Data_Param:version=1.0.0.0&operation=" + operation + "&session=0&" + param + "\r\n\r\n" + body;
}

std::string LoginBody()
{
    return "<?xml version=\"1.0\" ?>\n<body useless=\"\"><msgtype>LoginResponse</msgtype><type>0</type></body>\n";
}

std::string QueryBody(const std::string& devid)
{
    return "<?xml version=\"1.0\" ?>\n<body useless=\"\"><msgtype>QueryResponseByID</msgtype><devid>" + devid
        + "</devid><code>0</code><devinfo devid=\"" + devid + "\" trueip=\"203.0.113.9\" /></body>\n";
}

// The events a session reports, as the caller's callback sees them.
struct SessionEvents {
    struct Event {
        int kind;
        int code;
        int found;
        std::string devid;
    };
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Event> events;

    static void Callback(int, int kind, int code, int* found, FarwireDeviceInfo* info, void* user)
    {
        auto* self = static_cast<SessionEvents*>(user);
        std::lock_guard<std::mutex> guard(self->lock);
        self->events.push_back({kind, code, found ? *found : -1, info ? std::string(info->devid, strnlen(info->devid, 64)) : ""});
        self->changed.notify_all();
    }
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(5), [&] { return events.size() >= count; });
    }
    std::vector<Event> All()
    {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }
};

int PollUntil(TPTCPClient& c, const std::function<bool()>& done)
{
    for (int i = 0; i < 200 && !done(); ++i)
        c.Poll();
    return done();
}

} // namespace

TEST(Transport, ConnectsToDottedAddressesOnly)
{
    Events e;
    TPTCPClient c(&e);
    c.SetWait(1, 0);
    EXPECT_EQ(c.Connect("localhost", 80), -1);
    EXPECT_EQ(c.Connect("999.1.1.1", 80), -1);
    EXPECT_EQ(c.Connect(nullptr, 80), -1);
    Listener closedPort;
    int port = closedPort.port;
    ::close(closedPort.fd);
    closedPort.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(c.Connect("127.0.0.1", port), -1);
    EXPECT_EQ(c.Poll(), -1);
}

TEST(Transport, QueueSequencesLimitsAndDrops)
{
    Events e;
    TPTCPClient c(&e);
    auto* owner = new Counted;
    owner->AddRef();
    EXPECT_EQ(c.Send(0, "a", 1, owner), 1);
    EXPECT_EQ(c.Send(0, "b", 1), 2);
    EXPECT_EQ(owner->RefCount(), 2);
    EXPECT_EQ(c.Close(), 0);
    EXPECT_EQ(c.QueueLength(), 0u);
    EXPECT_EQ(owner->RefCount(), 1); // the dropped row let go of it
    owner->Release();
    EXPECT_EQ(Counted::alive.load(), 0);

    c.SetMaxQueueLength(70000); // room for the whole sequence range
    for (int i = 3; i <= 65535; ++i)
        ASSERT_EQ(c.Send(0, "x", 1), i);
    EXPECT_EQ(c.Send(0, "x", 1), 0);
    c.ClearSendQueue();

    c.SetMaxQueueLength(1);
    EXPECT_GE(c.Send(0, "x", 1), 0);
    EXPECT_EQ(c.Send(0, "y", 1), -1);
    EXPECT_EQ(c.QueueLength(), 1u);
    c.ClearSendQueue();

    // Without a length set the queue is bounded all the same: when full a
    // send fails and queues nothing; a length below 1 restores the default.
    c.SetMaxQueueLength(0);
    for (int i = 0; i < TPTCPClient::kDefaultMaxQueueLength; ++i)
        ASSERT_GE(c.Send(0, "x", 1), 0);
    EXPECT_EQ(c.Send(0, "x", 1), -1);
    EXPECT_EQ(c.QueueLength(), static_cast<size_t>(TPTCPClient::kDefaultMaxQueueLength));
    c.ClearSendQueue();

    EXPECT_EQ(c.SendRaw(0, "x", 0), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.SendRaw(0, "x", 1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Transport, SendsReceivesAndReportsCloseOnce)
{
    Listener server;
    Events e;
    TPTCPClient c(&e);
    c.SetWait(0, 200000);
    int sock = c.Connect("127.0.0.1", server.port);
    ASSERT_GE(sock, 0);
    int peer = server.Accept();
    ASSERT_GE(peer, 0);
    EXPECT_EQ(c.Poll(), 1); // nothing to do

    auto* owner = new Counted;
    static const char kText[] = "hello";
    c.Send(0, kText, 5, owner);
    ASSERT_TRUE(PollUntil(c, [&] { return e.finished == 1; }));
    EXPECT_EQ(Counted::alive.load(), 0); // released once its text was sent
    char buf[16] = {};
    EXPECT_EQ(::recv(peer, buf, sizeof buf, 0), 5);
    EXPECT_STREQ(buf, "hello");

    ::send(peer, "abc", 3, 0);
    ASSERT_TRUE(PollUntil(c, [&] { return e.received == "abc"; }));
    ::close(peer);
    ASSERT_TRUE(PollUntil(c, [&] { return e.closes == 1; }));
    EXPECT_EQ(c.Poll(), -1);
    EXPECT_EQ(c.Poll(), -1);
    EXPECT_EQ(e.closes, 1);
}

// A connect made as soon as the close is reported (the session does so on
// its caller's next login) is a new connection, not the dead socket again.
TEST(Transport, ConnectAfterTheCloseReportMakesANewConnection)
{
    Listener server;
    struct Reconnect : Events {
        TPTCPClient* client = nullptr;
        int port = 0;
        int again = -2;
        int OnClose(int tag, int socket) override
        {
            Events::OnClose(tag, socket);
            again = client->Connect("127.0.0.1", port);
            return 0;
        }
    } e;
    TPTCPClient c(&e);
    e.client = &c;
    e.port = server.port;
    c.SetWait(0, 200000);
    ASSERT_GE(c.Connect("127.0.0.1", server.port), 0);
    int first = server.Accept();
    ASSERT_GE(first, 0);
    ::close(first);
    ASSERT_TRUE(PollUntil(c, [&] { return e.closes == 1; }));
    ASSERT_GE(e.again, 0);
    int second = server.Accept();
    ASSERT_GE(second, 0);
    c.Send(0, "hi", 2);
    ASSERT_TRUE(PollUntil(c, [&] { return e.finished == 1; }));
    char buf[4] = {};
    pollfd p{second, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    EXPECT_EQ(::recv(second, buf, sizeof buf, 0), 2);
    EXPECT_STREQ(buf, "hi");
    ::close(second);
}

TEST(Transport, ThreadStartsAndStopsOnce)
{
    struct Worker : ThreadBase {
        std::atomic<int> steps{0};
        int RunOnce() override
        {
            ++steps;
            std::this_thread::yield();
            return 0;
        }
        ~Worker() override { Stop(); }
    } w;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(w.Start());
    EXPECT_TRUE(w.Start());
    EXPECT_TRUE(halvex::test::WaitUntil([&] { return w.steps > 3; }));
    EXPECT_TRUE(w.Stop());
    EXPECT_TRUE(w.Stop());
    EXPECT_FALSE(w.Running());
    // The library keeps quiet unless FARWIRE_DEBUG asks for its lines.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A step that throws must not end the process from the worker thread; the
// worker goes on with the next step.
TEST(Transport, AThrowingStepIsAFailedStep)
{
    struct Worker : ThreadBase {
        std::atomic<int> steps{0};
        int RunOnce() override
        {
            if (++steps == 1)
                throw std::bad_alloc();
            std::this_thread::yield();
            return 0;
        }
        ~Worker() override { Stop(); }
    } w;
    EXPECT_TRUE(w.Start());
    EXPECT_TRUE(halvex::test::WaitUntil([&] { return w.steps > 3; }));
    EXPECT_TRUE(w.Stop());
}

TEST(Pools, PacketsReturnToThePool)
{
    YQDataPacket* p = PacketPool::Instance().Take();
    ASSERT_TRUE(p->Prepare());
    p->length = 10;
    p->Release();
    YQDataPacket* again = PacketPool::Instance().Take();
    EXPECT_EQ(again, p);
    EXPECT_EQ(again->length, 0);
    EXPECT_EQ(again->capacity, YQDataPacket::kSize);
    again->Release();

    GrowableText t;
    t.Reserve(1024, 1024);
    t.SetLengthForTest(1000);
    t.AppendInt64(-1);
    EXPECT_EQ(t.capacity(), 2048);
    EXPECT_EQ(t.length(), 1002);
    EXPECT_EQ(t.Take().substr(1000), "-1");

    char out[9216] = {};
    std::string big(9300, 'z');
    EXPECT_EQ(AppendText9216(out, big.c_str()), 9215);
    EXPECT_EQ(AppendText9216(out, "more"), 0);
}

TEST(Session, ChecksArgumentsBeforeAnyConnection)
{
    ClientSession s;
    const std::string longText(64, 'a');
    struct Case {
        const char* host;
        int port;
        std::string name, password, user;
        int result;
    };
    const Case cases[] = {
        {nullptr, 80, "a", "b", "c", -2},
        {"127.0.0.1", -1, "a", "b", "c", -2},
        {"127.0.0.1", 80, "a&userpsw=x", "b", "c", -2}, // would inject a field
        {"127.0.0.1", 80, "a", "p\r\nX: y", "c", -2},
        {"127.0.0.1", 80, "a", "b", "c\n", -2},
        {"127.0.0.1", 80, longText, "b", "c", -2},
        {"127.0.0.1", 80, "a", longText, "c", -2},
        {"not-an-address", 80, "a", "b", "c", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(s.Login(c.host, c.port, c.name.c_str(), c.password.c_str(), c.user.c_str()), c.result) << c.name;
    EXPECT_FALSE(s.loginPending());

    EXPECT_EQ(s.QueryById(nullptr), -2);
    EXPECT_EQ(s.QueryById(std::string(64, 'd').c_str()), -2);
    EXPECT_EQ(s.QueryById("a&devid=b"), -2);
    EXPECT_EQ(s.QueryById(std::string(63, 'd').c_str()), -1); // not logged in
}

TEST(Session, RefusedSendIsAFailure)
{
    ClientSession s;
    s.client().SetMaxQueueLength(1);
    ASSERT_GE(s.client().Send(0, "x", 1), 0); // the queue is full now
    CQXMessage* m = CreateCatalogueRequest(202);
    m->AddRef();
    EXPECT_EQ(s.SendMessage(m), -1);
    EXPECT_EQ(m->RefCount(), 1); // the refused text holds no reference
    m->Release();
    EXPECT_EQ(s.SendMessage(nullptr), -1);
}

TEST(Session, FullReceiveQueueDropsAndTheWorkerClosesTheConnection)
{
    ClientSession s;
    int closed = 0;
    farwire::test::CountCloses(s, closed);
    ASSERT_TRUE(s.Stop()); // the test plays the worker's steps itself
    for (size_t i = 0; i < ClientSession::kMaxQueuedPackets; ++i)
        ASSERT_EQ(s.OnRecv(0, -1, "x", 1), 0);
    EXPECT_EQ(s.OnRecv(0, -1, "y", 1), -1);
    EXPECT_EQ(s.QueuedPackets(), ClientSession::kMaxQueuedPackets);
    EXPECT_EQ(s.RunOnce(), 0);
    EXPECT_EQ(s.QueuedPackets(), 0u);
    EXPECT_EQ(closed, 1);
    // Room again: the next block is taken.
    EXPECT_EQ(s.OnRecv(0, -1, "z", 1), 0);
}

// The class of an answer comes from the head's first "operation", the
// envelope's operation from its last. A heart-beat answer whose envelope
// names the query by ID a second time is no device record: it is dropped,
// and the next answer on the connection is still read.
TEST(Session, AnswerWhoseClassAndOperationDisagreeIsNotRead)
{
    SessionEvents events;
    ClientSession s;
    s.SetCallback(&SessionEvents::Callback, &events, 1);
    Listener l;
    ASSERT_EQ(s.Login("127.0.0.1", l.port, "admin", "secret", "x"), 0);
    int fd = l.Accept();
    ASSERT_GE(fd, 0);
    ASSERT_NE(ReadRequest(fd).find("sequence=1&"), std::string::npos);
    SendText(fd, Answer("cuDDNSLogin", "sequence=1&unit=UnKnown&id=0", LoginBody()));
    ASSERT_TRUE(events.WaitFor(1));

    ASSERT_EQ(s.QueryById("DEV-BAD"), 0);
    ASSERT_NE(ReadRequest(fd).find("sequence=2&"), std::string::npos);
    ASSERT_EQ(s.QueryById("DEV-GOOD"), 0);
    ASSERT_NE(ReadRequest(fd).find("sequence=3&"), std::string::npos);
    std::string heartBeat = "<?xml version=\"1.0\" ?>\n<body useless=\"\"><msgtype>HeartBeat</msgtype><heartbeat>Response</heartbeat></body>\n";
    SendText(fd, Answer("cuDDNSHB", "sequence=2&unit=UnKnown&id=0&operation=cuDDNSQueryByID", heartBeat)
                     + Answer("cuDDNSQueryByID", "sequence=3&unit=UnKnown&id=0", QueryBody("DEV-GOOD")));
    ASSERT_TRUE(events.WaitFor(2));
    auto all = events.All();
    ASSERT_EQ(all.size(), 2u); // the answers are read in order: the bad one came first
    EXPECT_EQ(all[1].kind, FARWIRE_EVENT_QUERY);
    EXPECT_EQ(all[1].found, 1);
    EXPECT_EQ(all[1].devid, "DEV-GOOD");
    EXPECT_EQ(s.PendingCount(), 1u); // the bad answer's request waits for its time-out
    ::close(fd);
}

// The cut-off text of a lost connection must not sit in front of the next
// connection's answers.
TEST(Session, NewConnectionStartsWithAnEmptyAssembler)
{
    SessionEvents events;
    ClientSession s;
    s.SetCallback(&SessionEvents::Callback, &events, 1);
    Listener l;
    ASSERT_EQ(s.Login("127.0.0.1", l.port, "admin", "secret", "x"), 0);
    int first = l.Accept();
    ASSERT_GE(first, 0);
    ASSERT_NE(ReadRequest(first).find("sequence=1&"), std::string::npos);
    std::string cut = Answer("cuDDNSLogin", "sequence=1&unit=UnKnown&id=0", LoginBody());
    SendText(first, cut.substr(0, cut.size() - 30));
    ::close(first);
    ASSERT_TRUE(events.WaitFor(1));
    EXPECT_EQ(events.All()[0].kind, FARWIRE_EVENT_CLOSED);

    ASSERT_EQ(s.Login("127.0.0.1", l.port, "admin", "secret", "x"), 0);
    int second = l.Accept();
    ASSERT_GE(second, 0);
    ASSERT_NE(ReadRequest(second).find("sequence=2&"), std::string::npos);
    SendText(second, Answer("cuDDNSLogin", "sequence=2&unit=UnKnown&id=0", LoginBody()));
    ASSERT_TRUE(events.WaitFor(2));
    EXPECT_EQ(events.All()[1].kind, FARWIRE_EVENT_LOGIN);
    EXPECT_EQ(events.All()[1].code, 0);
    EXPECT_TRUE(s.loggedIn());
    ::close(second);
}

// A login waiting seconds for a server that never answers its connect
// leaves the session's state and its connection free to everyone else.
TEST(Session, LoginHoldsNoLockWhileItConnects)
{
    farwire::test::SilentListener silent;
    ASSERT_TRUE(silent.silent()) << "the loopback listener still completes connects";
    ClientSession s;
    std::atomic<bool> returned{false};
    int result = 0;
    auto start = std::chrono::steady_clock::now();
    std::thread login([&] {
        result = s.Login("127.0.0.1", silent.port(), "admin", "secret", "x");
        returned = true;
    });
    bool waiting = halvex::test::WaitUntil([&] { return silent.ConnectWaiting(); }, 2s);
    auto asked = std::chrono::steady_clock::now();
    bool pending = s.loginPending();
    int query = s.QueryById("DEV-0001");
    size_t queued = s.client().QueueLength();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    bool overlapped = !returned;
    login.join();
    auto connectTime = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(waiting) << "the login never began to connect";
    EXPECT_TRUE(pending);
    EXPECT_EQ(query, -1); // not logged in
    EXPECT_EQ(queued, 0u);
    EXPECT_LT(took, 500ms) << "the session's state was readable only after " << took.count() << " ms";
    EXPECT_TRUE(overlapped) << "the calls returned only once the login had given up";
    EXPECT_EQ(result, -1);
    EXPECT_GE(connectTime, 2500ms); // the connect did wait for the server
    EXPECT_FALSE(s.loginPending());
}

// A step that throws while it feeds the received blocks (here the caller's
// callback throws) hands every block it took back to the pool; the text it
// dropped leaves a gap, so the next step closes the connection, as a full
// queue does.
TEST(Session, BlocksTakenByAThrowingStepAreReleased)
{
    ClientSession s;
    int closed = 0;
    s.SetCallback([](int, int kind, int, int*, FarwireDeviceInfo*, void* ctx) {
        if (kind == FARWIRE_EVENT_LOGIN)
            throw std::bad_alloc();
        if (kind == FARWIRE_EVENT_CLOSED)
            ++*static_cast<int*>(ctx);
    }, &closed, 1);
    Listener l;
    ASSERT_EQ(s.Login("127.0.0.1", l.port, "admin", "secret", "x"), 0);
    int fd = l.Accept();
    ASSERT_GE(fd, 0);
    ASSERT_NE(ReadRequest(fd).find("sequence=1&"), std::string::npos);
    ASSERT_TRUE(s.Stop()); // from here the test plays the worker's steps itself
    const size_t pooled = farwire::test::FillPool(4);
    ASSERT_GE(pooled, 4u);

    std::string answer = Answer("cuDDNSLogin", "sequence=1&unit=UnKnown&id=0", LoginBody());
    ASSERT_EQ(s.OnRecv(0, fd, answer.data(), static_cast<int>(answer.size())), 0);
    for (const char* more : {"HTTP/1.1 ", "200 OK\r\n", "\r\n"})
        ASSERT_EQ(s.OnRecv(0, fd, more, static_cast<int>(std::strlen(more))), 0);
    EXPECT_EQ(PacketPool::Instance().Size(), pooled - 4);
    EXPECT_THROW(s.RunOnce(), std::bad_alloc);
    EXPECT_EQ(s.QueuedPackets(), 0u);
    EXPECT_EQ(PacketPool::Instance().Size(), pooled) << "blocks taken by the failed step were not released";
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(s.RunOnce(), 0);
    EXPECT_EQ(closed, 1);
    ::close(fd);
}
