// Commands to the running program: each line reaches the named device's
// control with its arguments, or is refused with one error line and reaches
// nothing; the program wires them to its devices.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>

#include "devsim/program_commands.h"
#include "line_client.h"
#include "rawclient.h"

using namespace rawtest;

// Declared so `posix_spawn` can hand the test's own environment to the child program.
extern char** environ;

namespace {

// Records every call as text.
struct Recorder {
    // Each target appends exactly one text line, and the cases compare the whole vector, so a line
    // that calls two targets or none fails.
    std::vector<std::string> calls;
    devsim::ProgramTargets targets;
    // The lambdas capture `this`, so a copy of a Recorder would still write into the original's
    // `calls`; each check therefore builds its own Recorder in place.
    Recorder()
    {
        targets.pallnetAlarm = [this](int kind, const std::vector<uint8_t>& m) {
            // The message bytes go between brackets, so an alarm without text records as "[]".
            calls.push_back("pallnet alarm " + std::to_string(kind) + " [" + std::string(m.begin(), m.end()) + "]");
        };
        targets.pallnetDrop = [this] { calls.push_back("pallnet drop"); };
        targets.pallnetStall = [this](bool on) { calls.push_back(std::string("pallnet stall ") + (on ? "1" : "0")); };
        targets.quorAlarm = [this](int32_t c, int32_t t, uint8_t s) {
            calls.push_back("quorlib alarm " + std::to_string(c) + " " + std::to_string(t) + " " + std::to_string(s));
        };
        targets.quorDrop = [this] { calls.push_back("quorlib drop"); };
        targets.quorStall = [this](bool on) { calls.push_back(std::string("quorlib stall ") + (on ? "1" : "0")); };
        targets.pallnetPtz = [this] {
            calls.push_back("pallnet ptz");
            return std::vector<std::string>{"0,2,0,5,0,0", "1,2,0,5,0,1"};
        };
        targets.quorPtz = [this] {
            calls.push_back("quorlib ptz");
            // Seventy entries, more than the 64 a ptz reply keeps, so the check at 350 sees the
            // cut.
            return std::vector<std::string>(70, "3,21,0,4,0,0");
        };
    }
};

} // namespace

TEST(DevsimProgramCommands, EachLineReachesItsDeviceOrIsRefused)
{
    struct Case {
        std::string line;
        std::string call; // empty: refused, nothing called
    };
    // The refused lines cover an unknown family, missing or extra words, a bad on/off word,
    // non-numbers, negatives, a 20-digit overflow, a 1025-byte message, a state above 255,
    // trailing junk and a type of 2^32.
    const std::vector<Case> cases = {
        {"pallnet alarm 3 motion on ch 2", "pallnet alarm 3 [motion on ch 2]"},
        {"pallnet alarm 0", "pallnet alarm 0 []"},
        {"pallnet drop", "pallnet drop"},
        {"pallnet stall on", "pallnet stall 1"},
        {"pallnet stall off", "pallnet stall 0"},
        {"quorlib alarm 5 4 1", "quorlib alarm 5 4 1"},
        {"  quorlib   alarm 0 -7 255 ", "quorlib alarm 0 -7 255"},
        {"quorlib drop", "quorlib drop"},
        {"quorlib stall on", "quorlib stall 1"},
        {"", ""},
        {"zin drop", ""},
        {"pallnet", ""},
        {"pallnet reboot", ""},
        {"pallnet drop now", ""},
        {"pallnet stall", ""},
        {"pallnet stall maybe", ""},
        {"pallnet alarm x text", ""},
        {"pallnet alarm -1 text", ""},
        {"pallnet alarm 99999999999999999999 text", ""},
        {"pallnet alarm 1 " + std::string(1025, 'a'), ""},
        {"quorlib alarm 1 2", ""},
        {"quorlib alarm 1 2 3 4", ""},
        {"quorlib alarm -1 2 3", ""},
        {"quorlib alarm 1 2 256", ""},
        {"quorlib alarm 1 2 3x", ""},
        {"quorlib alarm 1 4294967296 3", ""},
    };
    {
        Recorder r;
        // `quorLinks` is left unset here, and the reply then gives all four counts as 0.
        EXPECT_EQ(devsim::RunProgramCommand("quorlib links", r.targets), "ok live 0 playback 0 download 0 talk 0");
        r.targets.quorLinks = [] { return std::vector<int>{4, 1, 1, 1}; };
        // The four numbers map in order to live, playback, download and talk.
        EXPECT_EQ(devsim::RunProgramCommand("quorlib links", r.targets), "ok live 4 playback 1 download 1 talk 1");
        EXPECT_EQ(devsim::RunProgramCommand("quorlib links now", r.targets), "error: links takes no arguments");
        EXPECT_EQ(devsim::RunProgramCommand("pallnet links", r.targets), "error: unknown command");
    }
    // The ptz target must not run when arguments follow, so `calls` stays empty.
    for (const std::string bad : {"pallnet ptz 1", "quorlib ptz all"}) {
        Recorder r;
        EXPECT_EQ(devsim::RunProgramCommand(bad, r.targets), "error: ptz takes no arguments");
        EXPECT_TRUE(r.calls.empty());
    }
    {
        // The log answers in one line, the last 64 calls at most.
        Recorder r;
        // The entries follow "ok", separated by single spaces.
        EXPECT_EQ(devsim::RunProgramCommand("pallnet ptz", r.targets), "ok 0,2,0,5,0,0 1,2,0,5,0,1");
        std::string many = "ok";
        for (int i = 0; i < 64; ++i)
            many += " 3,21,0,4,0,0";
        EXPECT_EQ(devsim::RunProgramCommand("quorlib ptz", r.targets), many);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Recorder r;
        const std::string reply = devsim::RunProgramCommand(c.line, r.targets);
        if (c.call.empty()) {
            // `rfind` from position 0 returning 0 means the reply starts with "error: ".
            EXPECT_EQ(reply.rfind("error: ", 0), 0u) << reply;
            EXPECT_TRUE(r.calls.empty());
        } else {
            EXPECT_EQ(reply, "ok");
            EXPECT_EQ(r.calls, std::vector<std::string>{c.call});
        }
    }
}

// The program answers each line on standard output and a drop closes the
// links of that device.
TEST(DevsimProgramCommands, ProgramDropsTheLinksOfTheNamedDevice)
{
    // Two free ports, one per family, so the program's listeners do not clash with other tests.
    const std::string exe = halvex::test::RuntimeDir() + "/devsim";
    const uint16_t port = halvex::test::FreeTcpPort();
    const uint16_t quorPort = halvex::test::FreeTcpPort();
    std::vector<std::string> args = {exe, "--port", std::to_string(port), "--quorlib-port", std::to_string(quorPort)};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // `out` carries the child's standard output to the test and `in` carries command lines to its
    // standard input; `dup2` in the file actions gives fds 0 and 1 without close-on-exec.
    int out[2], in[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copies of the child's ends must be closed, or `read` on `out[0]` would never
    // see end of file and the child would never see its stdin close.
    close(out[1]);
    close(in[0]);

    std::string text;
    // Reads standard output (bounded) until it holds `count` lines.
    auto readLines = [&](size_t count) {
        // Waits at most 10 s, polling in 200 ms steps; `text` keeps its contents across calls, so
        // `count` is the running total of lines, and end of file or a read error stops early.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (size_t(std::count(text.begin(), text.end(), '\n')) < count &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 200) > 0) {
                char buf[256];
                const ssize_t k = read(out[0], buf, sizeof buf);
                if (k <= 0)
                    break;
                text.append(buf, size_t(k));
            }
        }
        return size_t(std::count(text.begin(), text.end(), '\n')) >= count;
    };
    auto command = [&](const std::string& line) { return write(in[1], line.data(), line.size()) == ssize_t(line.size()); };

    ASSERT_TRUE(readLines(3)) << text; // one listening line per device
    RawClient client(quorPort);
    ASSERT_TRUE(client.connected());
    // A 1-byte read that times out shows the link is still open.
    EXPECT_TRUE(client.Read(1, std::chrono::milliseconds(200)).empty());
    EXPECT_EQ(client.lastError, ETIMEDOUT) << "the link is open before the drop";

    // Both lines go in one write; the program must answer each, giving five lines in total.
    ASSERT_TRUE(command("bogus\nquorlib drop\n"));
    ASSERT_TRUE(readLines(5)) << text;
    // `third` is the index of the third newline, so the substring after it holds exactly the two
    // replies.
    const size_t third = text.find('\n', text.find('\n', text.find('\n') + 1) + 1);
    EXPECT_EQ(text.substr(third + 1), "error: unknown device family\nok\n");
    // An empty read whose error is not a timeout means the peer closed the link.
    EXPECT_TRUE(client.Read(1, std::chrono::seconds(5)).empty());
    EXPECT_NE(client.lastError, ETIMEDOUT) << "the drop closed the link";

    // Standard input is closed before SIGTERM; the program must then exit by itself with code 0,
    // polled with `WNOHANG`.
    close(in[1]);
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_TRUE(halvex::test::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(out[0]);
}

// Two devices per family, each listed on its own line, and the family
// commands reaching all of them through the control port, without stdin.
TEST(DevsimProgramCommands, ControlPortSteersEveryDeviceOfAFamily)
{
    const std::string exe = halvex::test::RuntimeDir() + "/devsim";
    // Port 0 lets the program choose its ports, which are read back from the lines it prints.
    std::vector<std::string> args = {exe,   "--port", "0", "--control", "0", "--quorlib-count", "2",
                                     "--pallnet-count", "2"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    // Standard input comes from /dev/null, so the commands can reach the program only through the
    // control port.
    const int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, devnull, 0);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(devnull);

    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // `text.back()` is read only after "control listening" is found, so `text` is not empty; the
    // loop ends once the output stops at a line boundary.
    while (text.find("control listening") == std::string::npos || text.back() != '\n') {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << text;
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 200) > 0) {
            char buf[512];
            const ssize_t k = read(out[0], buf, sizeof buf);
            // End of file here means the program quit before its control port came up.
            ASSERT_GT(k, 0) << text;
            text.append(buf, size_t(k));
        }
    }
    std::vector<uint16_t> quorPorts, pallnetPorts, searchPorts;
    uint16_t control = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // `search` is reset for each line, so only device lines add a search port.
        unsigned port = 0, search = 0;
        if (std::sscanf(line.c_str(), "devsim quorlib listening on 127.0.0.1:%u search %u", &port, &search) == 2)
            quorPorts.push_back(uint16_t(port));
        else if (std::sscanf(line.c_str(), "devsim pallnet listening on 127.0.0.1:%u search %u", &port, &search) == 2)
            pallnetPorts.push_back(uint16_t(port));
        else if (std::sscanf(line.c_str(), "devsim control listening on 127.0.0.1:%u", &port) == 1)
            control = uint16_t(port);
        if (search)
            searchPorts.push_back(uint16_t(search));
    }
    ASSERT_EQ(quorPorts.size(), 2u) << text;
    ASSERT_EQ(pallnetPorts.size(), 2u) << text;
    ASSERT_NE(quorPorts[0], quorPorts[1]);
    ASSERT_NE(pallnetPorts[0], pallnetPorts[1]);
    // Each of the four devices needs its own search port.
    ASSERT_EQ(std::set<uint16_t>(searchPorts.begin(), searchPorts.end()).size(), 4u);
    ASSERT_NE(control, 0);

    halvex::test::LineClient steer(control);
    ASSERT_TRUE(steer.connected());
    std::vector<std::unique_ptr<RawClient>> links;
    for (uint16_t port : quorPorts) {
        links.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(links.back()->connected());
        // Before the drop, each family link must be open, so a short read only times out.
        EXPECT_TRUE(links.back()->Read(1, std::chrono::milliseconds(200)).empty());
        EXPECT_EQ(links.back()->lastError, ETIMEDOUT) << "the link is open before the drop";
    }
    EXPECT_EQ(steer.Ask("bogus"), "error: unknown command");
    // An alarm with only two numbers is refused with the usage line.
    EXPECT_EQ(steer.Ask("quorlib alarm 1 2"), "error: alarm takes a channel, a type and a state 0-255");
    EXPECT_EQ(steer.Ask("quorlib alarm 1 4 1"), "ok");
    EXPECT_EQ(steer.Ask("pallnet stall off"), "ok");
    EXPECT_EQ(steer.Ask("quorlib drop"), "ok");
    // A single "quorlib drop" must close both quorlib links, not just one.
    for (auto& link : links) {
        EXPECT_TRUE(link->Read(1, std::chrono::seconds(5)).empty());
        EXPECT_NE(link->lastError, ETIMEDOUT) << "the drop closed every link of the family";
    }
    // No client logged in, so the status JSON starts with a login count of 0.
    EXPECT_EQ(steer.Ask("status").rfind("{\"logins\":0,", 0), 0u);

    // Here standard input is /dev/null and there is nothing to close; SIGTERM alone must end the
    // program with code 0.
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_TRUE(halvex::test::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(out[0]);
}
