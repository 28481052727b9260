// The library against a scripted device that misbehaves: every bad answer
// ends in a clear failure within the library's time-outs, never a crash or
// a hang.
#include "quorlib.h"

#include "testsupport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Writes v big-endian, the order of every header field, so Msg builds headers without the
// library's encoder.
void Be32(Bytes& b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(uint8_t(v >> s));
}

// Builds a message the way a device would. Magic and length can be overridden to produce headers
// the library must reject. A negative length means the real body size.
Bytes Msg(uint8_t kind, uint32_t request, int32_t status, const Bytes& body,
          uint32_t magic = 0x51524C42, int64_t length = -1)
{
    Bytes m;
    Be32(m, magic);
    m.push_back(1);
    m.push_back(kind);
    m.push_back(0);
    m.push_back(0);
    Be32(m, request);
    Be32(m, uint32_t(status));
    Be32(m, length < 0 ? uint32_t(body.size()) : uint32_t(length));
    Be32(m, 0);
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

struct Request {
    uint8_t kind = 0;
    uint32_t request = 0;
    Bytes body;
};

// Reads exactly n bytes. It gives up after 3 seconds of silence or when the peer closes, so a
// device thread never waits forever on a client that stopped writing.
bool ReadN(int fd, uint8_t* p, size_t n)
{
    size_t got = 0;
    while (got < n) {
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, 3000) <= 0)
            return false;
        const ssize_t r = recv(fd, p + got, n - got, 0);
        if (r <= 0)
            return false;
        got += size_t(r);
    }
    return true;
}

// Reads one request: the 24-byte header, then a body whose length sits at bytes 16-19. Magic,
// version and kind are not checked.
bool ReadRequest(int fd, Request* out)
{
    uint8_t h[24];
    if (!ReadN(fd, h, 24))
        return false;
    out->kind = h[5];
    out->request = uint32_t(h[8]) << 24 | uint32_t(h[9]) << 16 | uint32_t(h[10]) << 8 | h[11];
    const uint32_t len = uint32_t(h[16]) << 24 | uint32_t(h[17]) << 16 | uint32_t(h[18]) << 8 | h[19];
    out->body.resize(len);
    // A zero length skips ReadN, because the body's data pointer may be null after resize(0).
    return len == 0 || ReadN(fd, out->body.data(), len);
}

// MSG_NOSIGNAL stops a send to a closed peer from raising SIGPIPE. The result is discarded because
// a client that has gone is one of the cases the tests provoke.
void Send(int fd, const Bytes& b)
{
    (void)!send(fd, b.data(), b.size(), MSG_NOSIGNAL);
}

// A login reply body: the word 77, then a zero-filled device record, 4 + QUOR_DEVICE_RECORD_SIZE
// bytes in all.
Bytes LoginBody()
{
    Bytes b;
    Be32(b, 77);
    b.resize(4 + QUOR_DEVICE_RECORD_SIZE, 0);
    return b;
}

// Answers logins and hands every later request (and every stream opening) to
// the script. Keep-alives are answered.
class ScriptedDevice {
public:
    using Script = std::function<void(int fd, const Request&)>;
    // Binding loopback port 0 lets the system pick a free port, which getsockname then reads back
    // into m_port.
    explicit ScriptedDevice(Script script) : m_script(std::move(script))
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        listen(m_fd, 16);
        socklen_t len = sizeof sa;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len);
        m_port = ntohs(sa.sin_port);
        m_thread = std::thread([this] { Accept(); });
    }
    // Order matters. The stop flag and the shutdown of the listening socket make accept4 fail, so
    // the Accept thread ends and no new connection is added. Shutting down each connection then
    // wakes the ReadN poll in each Serve thread so it can be joined. Descriptors are closed only
    // after every thread is joined.
    ~ScriptedDevice()
    {
        m_stop = true;
        shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        {
            std::lock_guard<std::mutex> g(m_lock);
            for (int fd : m_conns)
                shutdown(fd, SHUT_RDWR);
        }
        for (std::thread& t : m_threads)
            t.join();
        for (int fd : m_conns)
            close(fd);
        close(m_fd);
    }
    uint16_t Port() const { return m_port; }

private:
    // accept4 fails once the destructor shuts the socket, which ends the loop.
    void Accept()
    {
        while (!m_stop) {
            const int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            // m_lock guards m_conns and m_threads against the destructor's reads.
            std::lock_guard<std::mutex> g(m_lock);
            m_conns.push_back(fd);
            m_threads.emplace_back([this, fd] { Serve(fd); });
        }
    }
    // Kind 0x01 gets a login reply 0x81 and 0x03 gets 0x83, the reply kind being the request kind
    // with the top bit set. Everything else runs the script on this connection's thread, so a
    // script that loops stops further reads on that connection.
    void Serve(int fd)
    {
        Request r;
        while (!m_stop && ReadRequest(fd, &r)) {
            if (r.kind == 0x01)
                Send(fd, Msg(0x81, r.request, 0, LoginBody()));
            else if (r.kind == 0x03)
                Send(fd, Msg(0x83, r.request, 0, {}));
            else
                m_script(fd, r);
        }
    }

    Script m_script;
    int m_fd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<int> m_conns;
    std::vector<std::thread> m_threads;
};

class QuorlibBadDevice : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Quor_Init(nullptr, nullptr), 1); }
    void TearDown() override { Quor_Cleanup(); }
    // The tests treat a positive result as a login handle and 0 as failure.
    int Login(const ScriptedDevice& d)
    {
        uint8_t record[QUOR_DEVICE_RECORD_SIZE];
        int error = -1;
        return Quor_Login("127.0.0.1", d.Port(), "u", "p", record, 0, &error);
    }
};

// A raw server that answers the login request with the given bytes.
struct RawLogin {
    int fd = -1;
    uint16_t port = 0;
    std::thread thread;
    // Serves exactly one connection: the first request gets answer, and later bytes are drained.
    explicit RawLogin(std::function<void(int, uint32_t)> answer)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        listen(fd, 4);
        socklen_t len = sizeof sa;
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
        thread = std::thread([this, answer] {
            const int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                return;
            Request r;
            if (ReadRequest(c, &r))
                answer(c, r.request);
            // Hold the connection until the client leaves.
            uint8_t sink[256];
            pollfd pf{c, POLLIN, 0};
            // Draining until the client closes, or until 6 seconds of silence, keeps the link open
            // for cases that do not shut down writing, so the client has to reject the bad answer
            // on its own.
            while (poll(&pf, 1, 6000) > 0 && recv(c, sink, sizeof sink, 0) > 0) {
            }
            close(c);
        });
    }
    ~RawLogin()
    {
        // Shutting down the listening socket makes accept4 return if no client ever connected, so
        // join cannot hang.
        shutdown(fd, SHUT_RDWR);
        thread.join();
        close(fd);
    }
};

} // namespace

TEST_F(QuorlibBadDevice, MalformedLoginAnswersFailTheLogin)
{
    struct Case {
        const char* name;
        std::function<void(int, uint32_t)> answer;
        bool succeeds;
    };
    const Case cases[] = {
        {"truncated header", [](int fd, uint32_t req) {
             Bytes m = Msg(0x81, req, 0, LoginBody());
             // Ten bytes cut the header short. SHUT_WR then gives the client end of stream instead
             // of silence.
             m.resize(10);
             Send(fd, m);
             shutdown(fd, SHUT_WR);
         }, false},
        {"truncated body", [](int fd, uint32_t req) {
             Bytes m = Msg(0x81, req, 0, LoginBody());
             // 100 bytes keep the full header and only the first 76 bytes of the body.
             m.resize(100);
             Send(fd, m);
             shutdown(fd, SHUT_WR);
         }, false},
        {"wrong magic", [](int fd, uint32_t req) { Send(fd, Msg(0x81, req, 0, LoginBody(), 0xDEADBEEF)); }, false},
        {"oversized length", [](int fd, uint32_t req) { Send(fd, Msg(0x81, req, 0, {}, 0x51524C42, 0x7FFFFFFF)); }, false},
        {"unknown kind", [](int fd, uint32_t req) { Send(fd, Msg(0xEE, req, 0, LoginBody())); }, false},
        {"short device record", [](int fd, uint32_t req) { Send(fd, Msg(0x81, req, 0, Bytes(40, 0))); }, false},
        {"refused", [](int fd, uint32_t req) { Send(fd, Msg(0x81, req, 1, {})); }, false},
        {"garbage", [](int fd, uint32_t) { Send(fd, Bytes(300, 0x5A)); }, false},
        {"reply to an unknown request first", [](int fd, uint32_t req) {
             // A reply carrying another request number comes first. The case expects the library
             // to pass over it and accept the matching reply.
             Send(fd, Msg(0x81, req + 100, 0, LoginBody()));
             Send(fd, Msg(0x81, req, 0, LoginBody()));
         }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawLogin server(c.answer);
        uint8_t record[QUOR_DEVICE_RECORD_SIZE];
        int error = -1;
        const auto t0 = Clock::now();
        const int login = Quor_Login("127.0.0.1", server.port, "u", "p", record, 0, &error);
        // Every case, silent ones included, must finish within 5.5 seconds.
        EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(5500));
        EXPECT_EQ(login > 0, c.succeeds);
        if (login > 0)
            Quor_Logout(login);
        else
            EXPECT_NE(error, 0);
    }
}

TEST_F(QuorlibBadDevice, QueryCountsAndDroppedLinks)
{
    // One file item of 136 bytes: three big-endian words, a 108-byte name starting with 'f', then
    // two 8-byte wire times.
    auto item = [](Bytes& b, int i) {
        Be32(b, 1);
        Be32(b, 0);
        Be32(b, 1000u + uint32_t(i));
        Bytes name(108, 0);
        name[0] = 'f';
        b.insert(b.end(), name.begin(), name.end());
        for (int t = 0; t < 2; ++t)
            b.insert(b.end(), {0x07, 0xEA, 1, 5, 10, 0, 0, 0});
    };
    std::atomic<uint32_t> claimed{0};
    std::atomic<int> carried{0};
    std::atomic<bool> drop{false};
    // Answers only queries (0x0A). The count word comes from claimed and the items from carried,
    // so a case can claim more items than the body holds.
    ScriptedDevice device([&](int fd, const Request& r) {
        if (r.kind != 0x0A)
            return;
        // Shutting the connection instead of answering simulates a link dropped mid-query.
        if (drop) {
            shutdown(fd, SHUT_RDWR);
            return;
        }
        Bytes body;
        Be32(body, claimed);
        for (int i = 0; i < carried; ++i)
            item(body, i);
        Send(fd, Msg(0x8A, r.request, 0, body));
    });
    struct Case {
        uint32_t claimed;
        int carried;
        int capacityItems;
        int result, count;
    };
    // Each row: the device's claimed count, the items it carries, the caller's room in records,
    // then the expected result and count. A count of -1 means count was left untouched.
    const Case cases[] = {
        {2, 2, 5, 1, 2},
        {0, 0, 5, 1, 0},
        {9, 9, 4, 1, 4},          // clamped to the caller's room
        {1000, 2, 5, 0, -1},      // counts more than it carries
        {0xFFFFFFFF, 3, 5, 0, -1},
        {3, 1, 5, 0, -1},
    };
    const int login = Login(device);
    ASSERT_GT(login, 0);
    uint8_t condition[QUOR_CONDITION_SIZE] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "claimed " << c.claimed << " carried " << c.carried);
        claimed = c.claimed;
        carried = c.carried;
        // 64 extra bytes filled with 0xEE sit past the capacity, so any write beyond it shows up
        // in the check below.
        std::vector<uint8_t> records(size_t(c.capacityItems) * QUOR_FILE_RECORD_SIZE + 64, 0xEE);
        int count = -1;
        EXPECT_EQ(Quor_QueryFiles(login, condition, records.data(),
                                  c.capacityItems * QUOR_FILE_RECORD_SIZE, &count, 3000),
                  c.result);
        EXPECT_EQ(count, c.count);
        // Nothing written past the capacity.
        EXPECT_EQ(records[size_t(c.capacityItems) * QUOR_FILE_RECORD_SIZE], 0xEE);
    }
    // A link dropped mid-query fails the query at once.
    drop = true;
    int count = -1;
    std::vector<uint8_t> records(QUOR_FILE_RECORD_SIZE * 2);
    const auto t0 = Clock::now();
    // The limit is 5 seconds, but the call must fail within 2.
    EXPECT_EQ(Quor_QueryFiles(login, condition, records.data(), int(records.size()), &count, 5000), 0);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
}

TEST_F(QuorlibBadDevice, GarbageOrADropInAStreamEndsItsCallbacks)
{
    // A frame message: a 20-byte frame header with the type and rate 25, then 50 payload bytes,
    // sent with request 0.
    auto frame = [](uint8_t type) {
        Bytes body(20, 0);
        body[0] = type;
        body[1] = 25;
        body.insert(body.end(), 50, 0x11);
        return Msg(0x20, 0, 0, body);
    };
    std::atomic<int> mode{0}; // 0 garbage after two frames, 1 drop mid-download
    // Each opening (0x10) gets a 0x90 reply carrying the word 10000, then a key frame and a video
    // frame. After that come either 64 garbage bytes or a dropped link.
    ScriptedDevice device([&](int fd, const Request& r) {
        if (r.kind != 0x10)
            return;
        Bytes total;
        Be32(total, 10000);
        Send(fd, Msg(0x90, r.request, 0, total));
        Send(fd, frame(1));
        Send(fd, frame(2));
        if (mode == 0)
            Send(fd, Bytes(64, 0x33));
        else
            shutdown(fd, SHUT_RDWR);
    });
    const int login = Login(device);
    ASSERT_GT(login, 0);
    struct Seen {
        std::mutex lock;
        Bytes bytes;
        std::vector<unsigned> positions;
    } seen;
    auto data = [](int, int, char* b, int n, void* u) {
        auto* s = static_cast<Seen*>(u);
        std::lock_guard<std::mutex> g(s->lock);
        s->bytes.insert(s->bytes.end(), b, b + n);
    };
    auto pos = [](int, unsigned, unsigned current, void* u) {
        auto* s = static_cast<Seen*>(u);
        std::lock_guard<std::mutex> g(s->lock);
        s->positions.push_back(current);
    };
    uint8_t live[QUOR_LIVE_PARAM_SIZE] = {};
    const int h = Quor_StartLive(login, live);
    ASSERT_GT(h, 0);
    ASSERT_EQ(Quor_SetLiveDataCallback(h, data, &seen), 1);
    // Stopping must still return 1 after the live stream has received garbage.
    EXPECT_EQ(Quor_StopLive(h), 1);

    // Download: two frames on disk, never the end mark.
    mode = 1;
    halvex::test::TempDir dir;
    uint8_t file[QUOR_FILE_RECORD_SIZE] = {};
    const int d = Quor_Download(login, file, dir.file("x.bin").c_str(), pos, &seen);
    ASSERT_GT(d, 0);
    // One position report is expected per frame written.
    ASSERT_TRUE(halvex::test::WaitUntil([&] {
        std::lock_guard<std::mutex> g(seen.lock);
        return seen.positions.size() == 2;
    }));
    EXPECT_EQ(Quor_StopDownload(d), 1);
    // A key frame is 16 + 50 = 66 bytes and a video frame is 8 + 50 = 58, so 124 = 2 * (50 + 8) +
    // 8.
    EXPECT_EQ(halvex::test::ReadFile(dir.file("x.bin")).size(), 2 * (50 + 8) + 8u);
    std::lock_guard<std::mutex> g(seen.lock);
    // None of the reported positions may be unsigned(-1).
    for (unsigned p : seen.positions)
        EXPECT_NE(p, unsigned(-1));
}

TEST_F(QuorlibBadDevice, WrongKindAndUnknownHandlesAreRefused)
{
    // Openings are answered with a count of 0. Config gets (0x07) are answered with a 10-byte
    // body.
    ScriptedDevice device([](int fd, const Request& r) {
        if (r.kind == 0x10) {
            Bytes total;
            Be32(total, 0);
            Send(fd, Msg(0x90, r.request, 0, total));
        } else if (r.kind == 0x07) {
            Send(fd, Msg(0x87, r.request, 0, Bytes(10, 1))); // wrong size
        }
    });
    const int login = Login(device);
    ASSERT_GT(login, 0);
    uint8_t live[QUOR_LIVE_PARAM_SIZE] = {};
    const int h = Quor_StartLive(login, live);
    ASSERT_GT(h, 0);
    // A live handle is refused by the other stream kinds' stop calls. StopLive succeeds once, and
    // a second StopLive or a negative handle is refused.
    EXPECT_EQ(Quor_StopPlayBack(h), 0);
    EXPECT_EQ(Quor_StopDownload(h), 0);
    EXPECT_EQ(Quor_StopTalk(h), 0);
    EXPECT_EQ(Quor_StopLive(h), 1);
    EXPECT_EQ(Quor_StopLive(h), 0);
    EXPECT_EQ(Quor_StopLive(-5), 0);
    uint8_t buffer[400];
    int returned = 0;
    // Config 17 answered with 10 bytes, config 99, a 397-byte set and a download to an unwritable
    // path must each return 0.
    EXPECT_EQ(Quor_GetConfig(login, 17, 0, buffer, sizeof buffer, &returned, 1000), 0);
    EXPECT_EQ(Quor_GetConfig(login, 99, 0, buffer, sizeof buffer, &returned, 1000), 0);
    EXPECT_EQ(Quor_SetConfig(login, 17, 0, buffer, 397, 1000), 0);
    EXPECT_EQ(Quor_Download(login, buffer, "/nonexistent/dir/f", nullptr, nullptr), 0);
}

namespace {

struct LostLogins {
    std::mutex lock;
    std::vector<int> logins;
    // Records only logins reported with QUOR_EXCEPTION_LINK_LOST. The mutex guards the list
    // between the reporting thread and the test thread.
    static void OnException(int login, int code, int, void* user)
    {
        auto* self = static_cast<LostLogins*>(user);
        std::lock_guard<std::mutex> g(self->lock);
        if (code == QUOR_EXCEPTION_LINK_LOST)
            self->logins.push_back(login);
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> g(lock);
        return logins.size();
    }
};

} // namespace

// A device that stops reading right after a whole message and goes on
// sending on the login's link. Requests of 1 KiB each, whole ones back to
// back from several callers, fill the link's buffers until one finds no room
// at all: it gets no byte out within its limit, which ends the link as a cut
// one does. The login is reported lost within the dead-link time though the
// device never falls silent, and a request after that fails at once instead
// of waiting out its limit.
TEST_F(QuorlibBadDevice, ADeviceThatTakesNothingButSendsOnIsReportedLost)
{
    constexpr auto kDead = std::chrono::seconds(4); // the library's dead-link time
    LostLogins lost;
    ASSERT_EQ(Quor_Init(&LostLogins::OnException, &lost), 1);
    std::atomic<bool> stop{false};
    std::atomic<int> pushes{0};
    // Sends alarms without blocking and counts only whole sends, so the device thread keeps
    // running even when the library reads nothing.
    ScriptedDevice device([&](int fd, const Request&) {
        // The request just read stays the last one read: from here the
        // device only sends, an alarm push every 20 ms.
        Bytes alarm(9, 0);
        while (!stop) {
            const Bytes m = Msg(0x06, 0, 0, alarm);
            if (send(fd, m.data(), m.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == ssize_t(m.size()))
                ++pushes;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // Declared after device, so it is destroyed first on every exit, a failed ASSERT included. The
    // script loop then ends and the device destructor can join the thread.
    struct Stopped {
        std::atomic<bool>& stop;
        ~Stopped() { stop = true; }
    } stopped{stop};
    const int login = Login(device);
    ASSERT_GT(login, 0);

    // 24-byte header, command and channel, 992 bytes of record: 1 KiB.
    const Bytes record(992, 0x5A);
    std::atomic<bool> stuck{false};
    std::atomic<int64_t> stuckReturned{0};
    std::vector<std::thread> callers;
    // Sixteen threads each send 1 KiB config sets with a 1 ms limit. Each set must return 0
    // because the device never answers.
    for (int i = 0; i < 16; ++i) {
        callers.emplace_back([&] {
            const auto until = Clock::now() + std::chrono::seconds(60);
            while (!stuck && Clock::now() < until) {
                const auto start = Clock::now();
                EXPECT_EQ(Quor_SetConfig(login, 24, -1, record.data(), int(record.size()), 1), 0);
                // exchange makes only the first call that takes over a second record its return
                // time.
                if (Clock::now() - start > std::chrono::seconds(1) && !stuck.exchange(true))
                    stuckReturned = Clock::now().time_since_epoch().count();
            }
        });
    }
    for (std::thread& t : callers)
        t.join();
    ASSERT_TRUE(stuck) << "the link's buffers never filled";
    // Rebuilds the time point from the tick count stored in the atomic.
    const Clock::time_point returned{Clock::duration(stuckReturned.load())};
    const int pushesAtStuck = pushes;
    ASSERT_TRUE(halvex::test::WaitUntil([&] { return lost.Count() > 0; }, kDead + std::chrono::seconds(6)))
        << "a login whose device takes nothing more was never reported lost";
    // The loss must be reported within kDead + 3 seconds of that stuck call returning.
    EXPECT_LT(Clock::now() - returned, kDead + std::chrono::seconds(3));
    EXPECT_GT(pushes.load(), pushesAtStuck) << "the device stopped sending";
    {
        std::lock_guard<std::mutex> g(lost.lock);
        EXPECT_EQ(lost.logins, std::vector<int>{login});
    }
    const auto callStart = Clock::now();
    uint8_t buffer[400];
    int got = 0;
    // The limit is 3000 ms, but the call must fail within 500 ms.
    EXPECT_EQ(Quor_GetConfig(login, 17, 0, buffer, sizeof buffer, &got, 3000), 0);
    EXPECT_LT(Clock::now() - callStart, std::chrono::milliseconds(500)) << "a call on the lost login waited";
    Quor_Logout(login);
    Quor_Cleanup();
}
