// Small helpers shared by every test suite: temporary folders, running real
// peer programs (ffmpeg, python3, sqlite3, xmllint …), bounded waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace halvex::test {

// A fresh folder under the system temp dir, removed with its content on
// destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct CommandResult {
    int exitCode = -1;    // exit status, or -1 when the program could not run
    std::string output;   // stdout and stderr together
};

// Runs argv[0] with the arguments (no shell), feeding `input` to its stdin.
// The child is killed after `timeout`.
CommandResult RunCommand(const std::vector<std::string>& argv,
                         const std::string& input = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));

// True when `name` is an executable on PATH.
bool HasProgram(const std::string& name);

// The seed of a test's generated cases: `fixed`, or the number that the
// environment variable HALVEX_TEST_SEED holds, so that any run, a failing
// one too, can be repeated. Printed as "<what> seed <n>" on standard output.
uint32_t TestSeed(const char* what, uint32_t fixed);

// True when the environment says CI=true: there the setup script has
// installed every peer tool, so a missing one is a failure, not a skip.
bool UnderCi();

// Polls `pred` every few milliseconds until it holds or `timeout` passes.
bool WaitUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Runs `send` (0 sent, else failed) on a thread of its own, over and over
// until one fails (or the helper goes): against a peer that stopped
// reading, the sends fill the buffers until one of them waits.
class SendUntilStuck {
public:
    explicit SendUntilStuck(std::function<int()> send);
    ~SendUntilStuck();
    SendUntilStuck(const SendUntilStuck&) = delete;
    SendUntilStuck& operator=(const SendUntilStuck&) = delete;
    // True once a send has not come back for `still`; false when a send
    // failed first or `timeout` passed.
    bool WaitStuck(std::chrono::milliseconds still, std::chrono::milliseconds timeout);
    // Waits for the failed send: the time from `since` to its return.
    std::chrono::milliseconds Join(std::chrono::steady_clock::time_point since);
    int Sent() const { return sent_.load(); }

private:
    std::atomic<int> sent_{0};
    std::atomic<bool> done_{false};
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> doneAt_{0};
    std::thread thread_;
};

// Root of the source tree and folder of the built programs and libraries.
std::string SourceDir();
std::string RuntimeDir();

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);

// A TCP port on 127.0.0.1 that was free a moment ago.
uint16_t FreeTcpPort();

// A peer on 127.0.0.1 that takes connections and never answers: a call to
// it runs until its own time limit or until the peer goes (the destructor
// closes every connection it took).
class SilentPeer {
public:
    SilentPeer();
    ~SilentPeer();
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;
    uint16_t Port() const { return port_; }
    // Connections taken so far.
    int Accepted() const { return accepted_.load(); }
    // Closes the listener and every connection taken.
    void Close();

private:
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<int> accepted_{0};
    std::vector<int> connections_;
    std::thread thread_;
};

// What arrives on `fd` until a newline is among it, the writer closes its
// end or `timeout` passes; may hold more than one line.
std::string ReadLineWithin(int fd, std::chrono::milliseconds timeout);

// A child that announces its listening port as "PORT n" on its first line:
// n, or 0 when that line does not come within `timeout` or says otherwise.
int ReadAnnouncedPort(int fd, std::chrono::milliseconds timeout);

// A run of the exit child (exit_child.cpp): `program` in `mode` ("zan" or
// "orvo") on `library` against the device at `port`. `asked` waits until
// the device holds the logout's answer (true once it does); `release` lets
// the device answer, once the child is exiting.
struct ExitChildRun {
    CommandResult result;
    bool asked = false;    // the device held the logout
    bool exiting = false;  // the child reached its exit handler
};
ExitChildRun RunExitChild(const std::string& program, const std::string& mode, const std::string& library,
                          uint16_t port, const std::function<bool()>& asked, const std::function<void()>& release);
// Expects of a run that the device held the logout, the child reached its
// exit and ended with 0 after its library's threads, with no sanitizer report.
void ExpectExitedCleanly(const ExitChildRun& run);

} // namespace halvex::test

// Ends a test that cannot run because a peer tool (ffmpeg, sqlite3, xmllint,
// GStreamer …) is missing: skipped on a developer's machine, failed under
// CI=true so that lost coverage never passes unseen. Needs <gtest/gtest.h>.
#define HALVEX_PEER_MISSING(what)                                                           \
    do {                                                                                    \
        if (::halvex::test::UnderCi())                                                      \
            GTEST_FAIL() << what << " (missing under CI=true; scripts/setup.sh installs it)"; \
        else                                                                                \
            GTEST_SKIP() << what;                                                           \
    } while (0)
