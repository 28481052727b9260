/*
 * Implements the shared test helpers: a self-removing temp folder, a child program run with piped
 * stdin and output under a deadline, environment lookups, bounded polling, file and line reads,
 * and loopback socket helpers. Most waits poll in short slices against a steady-clock deadline, so
 * a slow or silent peer ends the wait instead of hanging it. RunExitChild combines RunCommand,
 * TempDir, WaitUntil and WriteFile, and talks to its child through files in the temp folder.
 */
#include "testsupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace halvex::test {

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "halvex-test-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in the string's own buffer, so tmpl then holds the created path;
    // failure throws, so a TempDir never exists without its folder.
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code form keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ec);
}

CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input,
                         std::chrono::milliseconds timeout)
{
    CommandResult result;
    int inPipe[2], outPipe[2];
    // O_CLOEXEC keeps the parent's pipe ends out of spawned programs; the dup2 actions give the
    // child its own copies on descriptors 0, 1 and 2.
    if (pipe2(inPipe, O_CLOEXEC) != 0)
        return result;
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        close(inPipe[0]);
        close(inPipe[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    // stdout and stderr share one pipe, so their text interleaves in one string.
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 2);
    // The system interpreter starts much faster than a version-manager shim
    // found earlier on PATH, and has only the standard library our helpers use.
    std::vector<std::string> argvCopy = argv;
    if (!argvCopy.empty() && argvCopy[0] == "python3" && access("/usr/bin/python3", X_OK) == 0)
        argvCopy[0] = "/usr/bin/python3";
    std::vector<char*> args;
    for (const auto& a : argvCopy)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // A nonzero rc means the child never ran, and exitCode stays -1.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends so that read sees end of file once the child's copies
    // close.
    close(inPipe[0]);
    close(outPipe[1]);
    if (rc != 0) {
        close(inPipe[1]);
        close(outPipe[0]);
        return result;
    }
    // Feed stdin from a thread so a child that writes a lot before reading
    // cannot deadlock us.
    std::thread feeder([fd = inPipe[1], &input] {
        size_t off = 0;
        // This sets the process-wide disposition: a child that exits without reading makes write
        // fail with EPIPE instead of ending the test process.
        signal(SIGPIPE, SIG_IGN);
        while (off < input.size()) {
            ssize_t n = write(fd, input.data() + off, input.size() - off);
            if (n <= 0)
                break;
            off += static_cast<size_t>(n);
        }
        // Closing the write end gives the child end of file on stdin.
        close(fd);
    });
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[65536];
    bool killed = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // A killed child still gets reaped below, but killed keeps exitCode at -1.
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd p{outPipe[0], POLLIN, 0};
        // Each poll waits at most 200 ms so the deadline is rechecked; with 1500 ms left it waits
        // 200.
        int pr = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 200)));
        if (pr < 0 && errno != EINTR)
            break;
        if (pr > 0) {
            ssize_t n = read(outPipe[0], buf, sizeof buf);
            // A read of 0 means every writer has closed, so the output is complete.
            if (n <= 0)
                break;
            result.output.append(buf, static_cast<size_t>(n));
        }
    }
    close(outPipe[0]);
    feeder.join();
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal leaves exitCode at -1.
    if (!killed && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

bool UnderCi()
{
    const char* ci = std::getenv("CI");
    // Only the exact text "true" counts.
    return ci && std::string(ci) == "true";
}

uint32_t TestSeed(const char* what, uint32_t fixed)
{
    uint32_t seed = fixed;
    if (const char* text = std::getenv("HALVEX_TEST_SEED"); text && *text) {
        char* end = nullptr;
        errno = 0;
        // Base 0 also takes hex and octal, so "0x10" gives 16; trailing text, overflow and values
        // above UINT32_MAX fall back to the fixed seed.
        unsigned long long value = std::strtoull(text, &end, 0);
        if (errno == 0 && *end == '\0' && value <= UINT32_MAX)
            seed = static_cast<uint32_t>(value);
        else
            std::printf("HALVEX_TEST_SEED=%s is no 32-bit number; the fixed seed is used\n", text);
    }
    std::printf("%s seed %u (HALVEX_TEST_SEED=%u repeats it)\n", what, seed, seed);
    // Flushing puts the seed line in the log even when the test later crashes.
    std::fflush(stdout);
    return seed;
}

bool HasProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    std::stringstream ss(path);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        std::string full = dir + "/" + name;
        if (access(full.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last check after the deadline lets a predicate that turned true during the final sleep
    // still count; a zero timeout calls pred once.
    return pred();
}

std::string SourceDir()
{
    const char* s = std::getenv("HALVEX_SOURCE_DIR");
    // The environment overrides the build-time default.
    return s ? s : HALVEX_SOURCE_DIR_DEFAULT;
}

std::string RuntimeDir()
{
    const char* s = std::getenv("HALVEX_RUNTIME_DIR");
    return s ? s : HALVEX_RUNTIME_DIR_DEFAULT;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    // No error is reported: a read failure shows only as short or empty content.
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& data)
{
    // An existing file is truncated; write errors are not reported.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string ReadLineWithin(int fd, std::chrono::milliseconds timeout)
{
    std::string line;
    pollfd p{fd, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Reads come in 64-byte chunks, so bytes after the newline may be returned too.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (poll(&p, 1, 100) > 0) {
            char buf[64];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            line.append(buf, size_t(n));
        }
    }
    return line;
}

int ReadAnnouncedPort(int fd, std::chrono::milliseconds timeout)
{
    const std::string line = ReadLineWithin(fd, timeout);
    // rfind at position 0 is a prefix test; "PORT 8123\n" gives 8123, since stoi stops at the
    // newline.
    return line.rfind("PORT ", 0) == 0 ? std::stoi(line.substr(5)) : 0;
}

SilentPeer::SilentPeer()
{
    // The zeroed address leaves port 0, so the kernel picks a port and getsockname reads it back.
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        pipe2(stopPipe_, O_CLOEXEC) != 0)
        return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
        for (;;) {
            pollfd fds[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            // Any event on the stop pipe ends the thread before another accept.
            if (fds[1].revents != 0)
                return;
            if (fds[0].revents & POLLIN) {
                const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    // Accepted sockets are never read or written; they stay open until Close.
                    connections_.push_back(fd);
                    ++accepted_;
                }
            }
        }
    });
}

SilentPeer::~SilentPeer()
{
    Close();
}

void SilentPeer::Close()
{
    if (thread_.joinable()) {
        (void)!write(stopPipe_[1], "x", 1);
        thread_.join();
    }
    for (int fd : connections_)
        close(fd);
    connections_.clear();
    for (int* fd : {&listener_, &stopPipe_[0], &stopPipe_[1]}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

uint16_t FreeTcpPort()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    // Closing releases the kernel-chosen port for the caller; 0 is returned when bind failed.
    close(fd);
    return port;
}

SendUntilStuck::SendUntilStuck(std::function<int()> send)
    : thread_([this, send = std::move(send)] {
          // The loop ends on stop or on the first nonzero return; a send that blocks keeps the
          // thread inside it.
          while (!stop_.load() && send() == 0)
              ++sent_;
          // doneAt_ is stored before done_, so a reader that sees done_ finds the time already
          // set.
          doneAt_ = std::chrono::steady_clock::now().time_since_epoch().count();
          done_ = true;
      })
{
}

SendUntilStuck::~SendUntilStuck()
{
    // A test that failed before the stuck send must not wait for endless
    // sends to a peer that reads.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

bool SendUntilStuck::WaitStuck(std::chrono::milliseconds still, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    int seen = sent_.load();
    auto since = std::chrono::steady_clock::now();
    while (!done_.load() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const int now = sent_.load();
        if (now != seen) {
            seen = now;
            since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - since >= still) {
            // done_ is checked again because the send may have failed during the last sleep.
            return !done_.load();
        }
    }
    return false;
}

std::chrono::milliseconds SendUntilStuck::Join(std::chrono::steady_clock::time_point since)
{
    // Join may run only once; the destructor then finds the thread not joinable.
    thread_.join();
    // doneAt_ holds steady_clock ticks since its epoch, turned back into a time point.
    const std::chrono::steady_clock::time_point at{std::chrono::steady_clock::duration(doneAt_.load())};
    return std::chrono::duration_cast<std::chrono::milliseconds>(at - since);
}

ExitChildRun RunExitChild(const std::string& program, const std::string& mode, const std::string& library,
                          uint16_t port, const std::function<bool()>& asked, const std::function<void()>& release)
{
    ExitChildRun run;
    TempDir dir;
    std::thread child([&] {
        // The temp folder's path is the last argument; the child and this function signal each
        // other through the files "go" and "exiting" inside it.
        run.result = RunCommand({program, mode, library, std::to_string(port), dir.path()}, {}, std::chrono::seconds(120));
    });
    // The library logs out while it is released ("orvo"); a logout of its
    // own thread must be held before the release ("zan").
    run.asked = asked();
    // "go" is written only in "zan" mode and only once the device holds the logout.
    if (mode == "zan" && run.asked)
        WriteFile(dir.file("go"), "");
    run.exiting = WaitUntil([&] { return std::filesystem::exists(dir.file("exiting")); }, std::chrono::seconds(60));
    // release runs even if the wait for "exiting" timed out, so the held logout is answered and
    // the child can end before the join.
    release();
    child.join();
    return run;
}

void ExpectExitedCleanly(const ExitChildRun& run)
{
    const std::string& output = run.result.output;
    EXPECT_TRUE(run.asked) << output;
    EXPECT_TRUE(run.exiting) << output;
    EXPECT_EQ(run.result.exitCode, 0) << output;
    EXPECT_NE(output.find("library threads ended"), std::string::npos) << output;
    // Both checks search the combined stdout and stderr text.
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
}

} // namespace halvex::test
