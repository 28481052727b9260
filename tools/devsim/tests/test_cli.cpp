/*
 * Starts the built devsim executable as a child process, with its stdout on a pipe, and waits for
 * its listening banner. It then logs in once over a raw client and checks that the child exits
 * with status 0 after SIGTERM.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "rawclient.h"

using namespace rawtest;

// Declared so that posix_spawn can hand the test's own environment to the child.
extern char** environ;

// The program: started with a port and an account, it answers a login with
// those credentials and ends cleanly on SIGTERM.
TEST(DevsimProgram, ServesLoginAndStopsOnSigterm)
{
    const std::string exe = halvex::test::RuntimeDir() + "/devsim";
    const uint16_t port = halvex::test::FreeTcpPort();
    const std::string portText = std::to_string(port);
    std::vector<std::string> args = {exe, "--port", portText, "--user", "operator", "--password", "pa55",
                                     "--channels", "9"};
    // posix_spawn wants a null-terminated array of mutable char pointers. These point into args,
    // so args must stay alive until the spawn.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the child. The dup2 onto fd 1 gives the child a copy
    // without that flag, so it still gets its stdout.
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Closing the parent's write end lets read return 0 once the child exits, which ends the loop
    // below instead of waiting for the deadline.
    close(out[1]);

    // Wait (bounded) for the line that says it listens.
    std::string banner;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls in 200 ms steps so the 10 s deadline is checked even if nothing arrives. The buffer
    // may already hold more than one line, so only text up to the first newline is compared.
    while (banner.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 200) > 0) {
            char buf[256];
            const ssize_t k = read(out[0], buf, sizeof buf);
            if (k <= 0)
                break;
            banner.append(buf, size_t(k));
        }
    }
    // The first line is the private-protocol device's; other families follow.
    EXPECT_EQ(banner.substr(0, banner.find('\n') + 1), "devsim listening on 127.0.0.1:" + portText + "\n");

    {
        RawClient client(port);
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.Send(LoginRequest(0x10000, 0x04012E05, 90, PythonFields("scramble", "operator", "pa55"))));
        const Bytes reply = client.ReadReply();
        // Reply is the 16-byte header plus a 70-byte body. Byte 11 is the low byte of the
        // big-endian status word at offset 8, and body byte 53 echoes --channels 9.
        ASSERT_EQ(reply.size(), 16u + 70u);
        EXPECT_EQ(reply[11], 1);
        EXPECT_EQ(reply[16 + 53], 9);
    }

    kill(pid, SIGTERM);
    int status = 0;
    // WNOHANG lets WaitUntil poll, and the matching waitpid also reaps the child and fills status.
    ASSERT_TRUE(halvex::test::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(out[0]);
}
