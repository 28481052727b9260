// The Quorlib-family device driven with messages built here from the
// protocol description: login, record sizes per command, whole-record
// writes, malformed requests, and the program's listening line.
#include "devsim/quorlib_device.h"

#include "testsupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

// Declared here so posix_spawn can hand the test's own environment to the spawned program.
extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;

// Appends v as four bytes, most significant first; for example 400 becomes 00 00 01 90.
void Be32(Bytes& b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(uint8_t(v >> s));
}
// Reads four bytes big-endian, the inverse of Be32; p must point at four readable bytes.
uint32_t Get32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Builds the 24-byte header and then the body: magic at byte 0, then 1, kind, 0, 0 at bytes 4-7,
// request at 8, zero at 12, body length at 16 and zero at 20. Read takes kind from byte 5, request
// from 8, status from 12 and length from 16 of a reply. magic is a parameter so a test can send a
// wrong one.
Bytes Msg(uint8_t kind, uint32_t request, const Bytes& body, uint32_t magic = 0x51524C42)
{
    Bytes m;
    Be32(m, magic);
    m.insert(m.end(), {1, kind, 0, 0});
    Be32(m, request);
    Be32(m, 0);
    Be32(m, uint32_t(body.size()));
    Be32(m, 0);
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

// One TCP connection to the loopback port. A failed connect does not throw: it is recorded in
// m_ok, and later Send and Read on that socket simply fail.
class Client {
public:
    explicit Client(uint16_t port)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_ok = connect(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }
    ~Client() { close(m_fd); }
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE, which
    // would end the test process. A partial send also counts as failure.
    bool Send(const Bytes& b) { return send(m_fd, b.data(), b.size(), MSG_NOSIGNAL) == ssize_t(b.size()); }
    // One reply: kind, status, body; kind 0 when the device closed.
    struct Reply {
        uint8_t kind = 0;
        uint32_t request = 0;
        int32_t status = -1;
        Bytes body;
    };
    // Reads the header, then exactly len body bytes. On a timeout or close it returns a default
    // Reply (kind 0, status -1), so a dropped connection fails the expectations instead of
    // blocking the test.
    Reply Read()
    {
        Reply r;
        uint8_t h[24];
        if (!ReadN(h, 24))
            return r;
        const uint32_t len = Get32(h + 16);
        r.body.resize(len);
        if (len && !ReadN(r.body.data(), len))
            return Reply{};
        r.kind = h[5];
        r.request = Get32(h + 8);
        r.status = int32_t(Get32(h + 12));
        return r;
    }
    // True only when the socket turns readable within 3 s and recv then reports end of stream or
    // an error. A byte that does arrive, or no event within 3 s, gives false.
    bool Closed()
    {
        pollfd p{m_fd, POLLIN, 0};
        uint8_t b;
        return poll(&p, 1, 3000) == 1 && recv(m_fd, &b, 1, 0) <= 0;
    }
    bool ok() const { return m_ok; }

private:
    // Loops because recv may return fewer bytes than asked. The 3 s limit applies to each wait,
    // not to the whole read.
    bool ReadN(uint8_t* p, size_t n)
    {
        size_t got = 0;
        while (got < n) {
            pollfd pf{m_fd, POLLIN, 0};
            if (poll(&pf, 1, 3000) <= 0)
                return false;
            const ssize_t k = recv(m_fd, p + got, n - got, 0);
            if (k <= 0)
                return false;
            got += size_t(k);
        }
        return true;
    }
    int m_fd = -1;
    bool m_ok = false;
};

// Each string is preceded by its length as two big-endian bytes. For example "admin" and "12345"
// give 00 05 admin 00 05 12345, which is 14 bytes.
Bytes LoginBody(const std::string& user, const std::string& password)
{
    Bytes b = {uint8_t(user.size() >> 8), uint8_t(user.size())};
    b.insert(b.end(), user.begin(), user.end());
    b.insert(b.end(), {uint8_t(password.size() >> 8), uint8_t(password.size())});
    b.insert(b.end(), password.begin(), password.end());
    return b;
}

// Command and channel are sent as 32-bit big-endian values, so channel -1 goes out as FF FF FF FF.
// Any record bytes follow them.
Bytes CommandBody(int command, int channel, const Bytes& record = {})
{
    Bytes b;
    Be32(b, uint32_t(command));
    Be32(b, uint32_t(channel));
    b.insert(b.end(), record.begin(), record.end());
    return b;
}

} // namespace

TEST(DevsimQuorlib, LoginAndRecordsOfEveryCommand)
{
    devsim::quor::Config config;
    config.version = "V9.9";
    devsim::quor::Device device(config);
    ASSERT_TRUE(device.Start());
    {
        Client bad(device.Port());
        ASSERT_TRUE(bad.Send(Msg(0x01, 1, LoginBody("admin", "nope"))));
        const auto r = bad.Read();
        EXPECT_EQ(r.kind, 0x81);
        EXPECT_EQ(r.status, 1);
    }
    Client c(device.Port());
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.Send(Msg(0x01, 5, LoginBody("admin", "12345"))));
    auto r = c.Read();
    ASSERT_EQ(r.kind, 0x81);
    EXPECT_EQ(r.request, 5u);
    EXPECT_EQ(r.status, 0);
    // The version text must be NUL-terminated inside the body for EXPECT_STREQ, and it starts at
    // byte 4.
    ASSERT_EQ(r.body.size(), 4u + 396u);
    EXPECT_STREQ(reinterpret_cast<const char*>(&r.body[4]), "V9.9");

    struct Size {
        int command, one, all;
    };
    // Each entry gives the reply size for one channel and for channel -1. Where the two differ,
    // all is 32 times one; for example 19 gives 396 × 32 = 12672 and 68 gives 88 × 32 = 2816.
    const Size sizes[] = {{9, 252, 252},     {10, 3028, 3028},  {17, 396, 396},
                          {18, 192, 192},    {19, 396, 12672},  {20, 144, 144},
                          {21, 60, 1920},    {24, 1688, 54016}, {25, 1560, 49920},
                          {26, 1556, 49792}, {27, 1560, 49920}, {30, 11136, 11136},
                          {31, 2048, 2048},  {37, 144, 144},    {45, 32, 32},
                          {68, 88, 2816}};
    // Request numbers start at 11 and rise with every message; each reply must echo its own
    // number.
    uint32_t request = 10;
    for (const Size& s : sizes) {
        SCOPED_TRACE(s.command);
        for (int channel : {0, 31, -1}) {
            ASSERT_TRUE(c.Send(Msg(0x07, ++request, CommandBody(s.command, channel))));
            r = c.Read();
            EXPECT_EQ(r.kind, 0x87);
            EXPECT_EQ(r.request, request);
            EXPECT_EQ(int(r.body.size()), channel == -1 ? s.all : s.one);
            if (s.command != 17) {
                EXPECT_EQ(r.body, device.Record(s.command, channel));
            }
        }
        // A whole record written with channel -1 reads back per channel.
        Bytes record(size_t(s.all));
        // The values wrap modulo 256; for example byte 100 holds 301 mod 256 = 45.
        for (size_t i = 0; i < record.size(); ++i)
            record[i] = uint8_t(i * 3 + 1);
        ASSERT_TRUE(c.Send(Msg(0x08, ++request, CommandBody(s.command, -1, record))));
        EXPECT_EQ(c.Read().status, 0);
        EXPECT_EQ(device.Record(s.command, -1), record);
        // A record of another size is refused and changes nothing.
        ASSERT_TRUE(c.Send(Msg(0x08, ++request, CommandBody(s.command, -1, Bytes(5, 0)))));
        EXPECT_EQ(c.Read().status, 2);
        EXPECT_EQ(device.Record(s.command, -1), record);
    }
    // Commands missing from the table are answered with status 2.
    for (int command : {5, 11, 99}) {
        ASSERT_TRUE(c.Send(Msg(0x07, ++request, CommandBody(command, 0))));
        EXPECT_EQ(c.Read().status, 2);
    }
    ASSERT_TRUE(c.Send(Msg(0x07, ++request, CommandBody(21, 32))));
    EXPECT_EQ(c.Read().status, 2);
    // The pattern depends on command and channel only.
    EXPECT_EQ(devsim::quor::Device::Pattern(24, 3, 16), devsim::quor::Device::Pattern(24, 3, 16));
    EXPECT_NE(devsim::quor::Device::Pattern(24, 3, 16), devsim::quor::Device::Pattern(24, 4, 16));
}

// Each malformed message goes on a fresh connection, and the device must close it.
TEST(DevsimQuorlib, MalformedRequestsEndTheConnection)
{
    devsim::quor::Device device;
    ASSERT_TRUE(device.Start());
    const Bytes cases[] = {
        Msg(0x01, 1, LoginBody("admin", "12345"), 0xDEADBEEF),
        [] {
            Bytes m = Msg(0x01, 1, {});
            m[19] = 0xFF; // body length above the limit
            m[16] = 0x7F;
            return m;
        }(),
        Msg(0x55, 1, {}),
    };
    for (const Bytes& m : cases) {
        Client c(device.Port());
        ASSERT_TRUE(c.Send(m));
        EXPECT_TRUE(c.Closed());
    }
    // A stream opening without a session is refused.
    Client s(device.Port());
    // Four 32-bit fields make up the body. With no login on this connection the device answers
    // status 2 rather than closing.
    Bytes open;
    Be32(open, 12345);
    Be32(open, 1);
    Be32(open, 0);
    Be32(open, 0);
    ASSERT_TRUE(s.Send(Msg(0x10, 3, open)));
    EXPECT_EQ(s.Read().status, 2);
}

// Runs the devsim program with --port 0 and reads its stdout through a pipe. It takes the port
// from the printed line, logs in there, then sends SIGTERM and expects exit status 0.
TEST(DevsimQuorlib, ProgramPrintsItsListeningLine)
{
    const std::string exe = halvex::test::RuntimeDir() + "/devsim";
    std::vector<std::string> args = {exe, "--port", "0"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 gives the child a stdout without close-on-exec, while both pipe ends keep it, so only
    // fd 1 survives the exec.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Without closing the parent's write end, read would never report end of stream after the
    // child exits.
    close(out[1]);
    std::string text;
    const std::regex line("devsim quorlib listening on 127\\.0\\.0\\.1:([0-9]+) search ([0-9]+)\n");
    std::smatch m;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Reads in 200 ms poll slices until the line matches, 10 s pass, or the pipe ends.
    while (!std::regex_search(text, m, line) && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 200) > 0) {
            char buf[256];
            const ssize_t k = read(out[0], buf, sizeof buf);
            if (k <= 0)
                break;
            text.append(buf, size_t(k));
        }
    }
    ASSERT_TRUE(std::regex_search(text, m, line)) << text;
    {
        // The port comes from the first capture group of the listening line.
        Client c(uint16_t(std::stoi(m[1].str())));
        ASSERT_TRUE(c.Send(Msg(0x01, 1, LoginBody("admin", "12345"))));
        EXPECT_EQ(c.Read().status, 0);
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out[0]);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
