// Vaultron: the answers to each command word, and the real program on
// 127.0.0.1:9800 (one line per connection, quit ends it, bad arguments and a
// taken port refused, gone with the program that started it).
#include "server.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using halvex::test::RunCommand;
using halvex::test::RuntimeDir;
using halvex::test::WaitUntil;

namespace {

std::string Program()
{
    return RuntimeDir() + "/Vaultron";
}

int ConnectPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(vaultron::kPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool PortOpen()
{
    const int fd = ConnectPort();
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Sends `data` on a new connection and returns everything the program
// writes until it closes the connection (bounded).
std::string Exchange(const std::string& data)
{
    const int fd = ConnectPort();
    if (fd < 0)
        return "<no connection>";
    ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[256];
    for (int i = 0; i < 100; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) {
            out += "<timeout>";
            break;
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        out.append(buf, size_t(n));
    }
    ::close(fd);
    return out;
}

// The program as a child of the test.
class Child {
public:
    explicit Child(const std::vector<std::string>& args)
    {
        std::vector<char*> argv;
        std::vector<std::string> all{Program()};
        all.insert(all.end(), args.begin(), args.end());
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
    }
    ~Child()
    {
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // The exit status once it ended within the time, else -1.
    int WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        int status = 0;
        const bool ended = WaitUntil([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, timeout);
        if (!ended)
            return -1;
        m_reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    bool Running() { return !m_reaped && ::waitpid(m_pid, nullptr, WNOHANG) == 0; }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
};

// Until the program accepts connections. The probe connection carries no
// line, which the program drops unanswered.
bool Listening()
{
    return WaitUntil(PortOpen, std::chrono::seconds(10));
}

} // namespace

TEST(VaultronCommands, EachWordIsAnsweredAndSwitchesTheState)
{
    struct Row {
        const char* line;
        const char* answer;
        bool recording;
    };
    const Row rows[] = {
        {"qprocess::pause\n", "qprocess::pause\n", false},
        {"hello\n", "qprocess::pause\n", false},  // not a word: the state's word
        {"qprocess::resum\n", "qprocess::resum\n", true},
        {"qprocess::start", "qprocess::start\n", true},  // no line feed: not the word
        {"qprocess::pause\n", "qprocess::pause\n", false},
        {"qprocess::start\n", "qprocess::start\n", true},
        {"qprocess::restart\n", "qprocess::restart\n", true},
        {"QPROCESS::PAUSE\n", "qprocess::start\n", true},
    };
    vaultron::CommandState state(true);
    for (const Row& r : rows) {
        EXPECT_EQ(state.Answer(r.line), r.answer) << r.line;
        EXPECT_EQ(state.Recording(), r.recording) << r.line;
        EXPECT_FALSE(state.QuitRequested());
    }
    EXPECT_EQ(state.Answer("qprocess::quite\n"), "qprocess::quite\n");
    EXPECT_TRUE(state.QuitRequested());

    vaultron::Options o;
    const char* good[] = {"Vaultron", "velum", "NoTimeRecord"};
    ASSERT_TRUE(vaultron::ParseArguments(3, good, &o));
    EXPECT_EQ(o.user, "velum");
    EXPECT_FALSE(o.timeRecord);
    const char* bad[][3] = {{"Vaultron", "velum", "timerecord"}, {"Vaultron", "", "TimeRecord"}};
    for (const auto& argv : bad)
        EXPECT_FALSE(vaultron::ParseArguments(3, argv, &o)) << argv[1] << " " << argv[2];
    EXPECT_FALSE(vaultron::ParseArguments(2, good, &o));
}

// One line per connection, one answer, then the connection is closed; quit
// ends the program with 0.
TEST(VaultronProgram, ServesOneCommandPerConnectionUntilQuit)
{
    Child v({"velum", "NoTimeRecord"});
    ASSERT_GT(v.pid(), 0);
    ASSERT_TRUE(Listening());
    EXPECT_EQ(Exchange("what\n"), "qprocess::pause\n");  // started without time recording
    EXPECT_EQ(Exchange("qprocess::start\n"), "qprocess::start\n");
    EXPECT_EQ(Exchange("what\n"), "qprocess::start\n");
    // A second line on the same connection is not read.
    EXPECT_EQ(Exchange("qprocess::pause\nqprocess::quite\n"), "qprocess::pause\n");
    EXPECT_TRUE(v.Running());
    // A line that never ends is dropped unanswered.
    EXPECT_EQ(Exchange(std::string(200, 'x')), "");
    EXPECT_EQ(Exchange("qprocess::quite\n"), "qprocess::quite\n");
    EXPECT_EQ(v.WaitExit(), 0);
    EXPECT_FALSE(PortOpen());
}

TEST(VaultronProgram, RefusesBadArgumentsAndATakenPort)
{
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"velum"}, {"velum", "Record"}}) {
        std::vector<std::string> argv{Program()};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto r = RunCommand(argv, {}, std::chrono::seconds(10));
        EXPECT_EQ(r.exitCode, 2) << r.output;
        EXPECT_NE(r.output.find("usage"), std::string::npos);
    }

    const int taker = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;  // earlier tests leave connections in TIME_WAIT
    ::setsockopt(taker, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(vaultron::kPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(taker, 1), 0);
    const auto r = RunCommand({Program(), "velum", "TimeRecord"}, {}, std::chrono::seconds(10));
    ::close(taker);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("cannot listen on 127.0.0.1:9800"), std::string::npos) << r.output;
}

// When the program that started it ends, Vaultron ends too and frees the port.
TEST(VaultronProgram, EndsWithTheProgramThatStartedIt)
{
    if (!halvex::test::HasProgram("python3")) {
        if (halvex::test::UnderCi())
            FAIL() << "python3 missing";
        GTEST_SKIP() << "python3 missing";
    }
    // The starter waits until Vaultron listens (it owns the port), then ends.
    const auto r = RunCommand({"python3", "-c",
                               "import socket, subprocess, sys, time\n"
                               "subprocess.Popen([sys.argv[1], 'velum', 'TimeRecord'])\n"
                               "for i in range(200):\n"
                               "    try:\n"
                               "        socket.create_connection(('127.0.0.1', 9800), 1).close(); print('up'); break\n"
                               "    except OSError: time.sleep(0.05)\n",
                               Program()},
                              {}, std::chrono::seconds(30));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_NE(r.output.find("up"), std::string::npos) << r.output;
    EXPECT_TRUE(WaitUntil([] { return !PortOpen(); }, std::chrono::seconds(10)));
}

namespace {

// Resident memory of a process in kB (VmRSS), -1 when unknown.
long ResidentKb(pid_t pid)
{
    const std::string status = halvex::test::ReadFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

} // namespace

// Hostile peers: an over-long line and bytes without a line feed are dropped
// unanswered, binary bytes with one are answered like any other line, and
// 100 idle connections neither block a real command nor grow the memory.
TEST(VaultronProgram, RefusesHostileInputAndKeepsServing)
{
    Child v({"velum", "TimeRecord"});
    ASSERT_GT(v.pid(), 0);
    ASSERT_TRUE(Listening());
    const long before = ResidentKb(v.pid());
    EXPECT_EQ(Exchange(std::string(10 * 1024, 'q') + "\n"), "");
    EXPECT_EQ(Exchange(std::string("\x00\xFF\x01\x80qprocess::pause\n", 20)), "qprocess::start\n");
    std::string binary;
    for (int i = 0; i < 4096; ++i)
        binary.push_back(static_cast<char>(i * 7 % 256 == 10 ? 11 : i * 7 % 256));
    EXPECT_EQ(Exchange(binary), "");

    std::vector<int> idle;
    for (int i = 0; i < 100; ++i) {
        const int fd = ConnectPort();
        if (fd >= 0)
            idle.push_back(fd);
    }
    EXPECT_EQ(idle.size(), 100u);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Exchange("qprocess::pause\n"), "qprocess::pause\n");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    for (int fd : idle)
        ::close(fd);
    const long after = ResidentKb(v.pid());
    ASSERT_GT(before, 0);
    EXPECT_LT(after - before, 4096) << before << " kB -> " << after << " kB";
    EXPECT_EQ(Exchange("qprocess::quite\n"), "qprocess::quite\n");
    EXPECT_EQ(v.WaitExit(), 0);
}
