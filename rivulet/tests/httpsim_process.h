// Runs tools/httpsim as a child process for one test: it listens on
// 127.0.0.1, reports its port, and ends when its stdin closes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testsupport.h"

class HttpSimProcess {
public:
    explicit HttpSimProcess(const std::vector<std::string>& extra = {})
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        const std::string script = halvex::test::SourceDir() + "/tools/httpsim/httpsim.py";
        std::vector<std::string> args = {"python3", script};
        args.insert(args.end(), extra.begin(), extra.end());
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execvp("python3", argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_stdin = in[1];
        // "PORT n\n" within 20 s (a loaded machine starts python slowly).
        port = uint16_t(halvex::test::ReadAnnouncedPort(out[0], std::chrono::seconds(20)));
        close(out[0]);
    }
    ~HttpSimProcess()
    {
        if (m_stdin >= 0)
            close(m_stdin);
        if (m_pid <= 0)
            return;
        // The server holds nothing worth a graceful end.
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    HttpSimProcess(const HttpSimProcess&) = delete;
    HttpSimProcess& operator=(const HttpSimProcess&) = delete;

    std::string Url(const std::string& path, const char* scheme = "http", const char* host = "127.0.0.1") const
    {
        return std::string(scheme) + "://" + host + ":" + std::to_string(port) + path;
    }

    uint16_t port = 0;

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
};
