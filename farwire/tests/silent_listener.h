// A loopback port that never answers a connect: a listener whose accept
// queue the test fills itself and never empties, so the kernel drops every
// further handshake and a connect to it waits until its caller gives up.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace farwire::test {

class SilentListener {
public:
    SilentListener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 0) != 0)
            return;
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Connect until one connect stays unanswered: the queue is full then.
        for (int i = 0; i < 8 && !silent_; ++i) {
            int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            pollfd p{c, POLLOUT, 0};
            if (::poll(&p, 1, 300) == 0) {
                ::close(c); // its handshake would be counted as the caller's
                silent_ = true;
            } else {
                fillers_.push_back(c);
            }
        }
    }
    ~SilentListener()
    {
        for (int c : fillers_)
            ::close(c);
        if (fd_ >= 0)
            ::close(fd_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    // False when the kernel still completed connects: the test cannot run.
    bool silent() const { return silent_; }
    int port() const { return port_; }

    // Whether some socket of this process is waiting for the port to answer
    // its connect (SYN-SENT in the kernel's table).
    bool ConnectWaiting() const
    {
        std::ifstream table("/proc/self/net/tcp");
        std::string line;
        char remote[16];
        std::snprintf(remote, sizeof remote, "0100007F:%04X", port_);
        std::getline(table, line); // the head
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, peer, state;
            fields >> slot >> local >> peer >> state;
            if (peer == remote && state == "02")
                return true;
        }
        return false;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    bool silent_ = false;
    std::vector<int> fillers_;
};

} // namespace farwire::test
