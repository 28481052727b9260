// Transport, worker thread, pools and the session's own checks.
#include "catalogue.h"
#include "session.h"
#include "transport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include "testsupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>

using namespace farwire;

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
    int Accept() { return ::accept(fd, nullptr, nullptr); }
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
    s.SetCallback([](int, int kind, int, int*, FarwireDeviceInfo*, void* ctx) {
        if (kind == FARWIRE_EVENT_CLOSED)
            ++*static_cast<int*>(ctx);
    }, &closed, 1);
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
