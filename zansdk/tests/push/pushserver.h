// The push server of the tests and the device's side of a push logon.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "credentials.h"
#include "ZANSDK.h"
#include "monitor/PushedRequests.h"
#include "pushpeer.h"
#include "testsupport.h"

namespace pushtest {

using pushpeer::Bytes;

// Starts the push server on 127.0.0.1 through the export and gives its
// port; the server's index, or -1. The SDK must be initialised.
inline int StartPushServer(uint16_t* port)
{
    *port = halvex::test::FreeTcpPort();
    return ZAN_StartServer("127.0.0.1", *port, 0);
}
inline void StopPushServer(int handle)
{
    if (handle >= 0)
        ZAN_StopServer(handle);
}

// A connection from the device (optionally bound to `from`, e.g. 127.0.0.2).
inline int Connect(uint16_t port, const char* from = nullptr)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from != nullptr) {
        sockaddr_in c{};
        c.sin_family = AF_INET;
        inet_pton(AF_INET, from, &c.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&c), sizeof c) != 0) {
            close(fd);
            return -1;
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

struct LogonFields {
    uint32_t deviceUserId = 0x1234;
    std::string deviceId = "PUSH-CAM-01";
    std::string password = "pa55word";
    std::string serial = "HX-PUSH-0001";
    uint8_t ip[4] = {127, 0, 0, 1};  // as text order a.b.c.d
    uint32_t value136 = 0x00010203;
    uint32_t version = 0x04012E05;
    uint8_t timeoutClass = 0;
    uint8_t value145 = 5;
};

// The 152-byte logon content, password block-ciphered.
inline Bytes LogonContent(const LogonFields& f)
{
    Bytes c(152, 0);
    pushpeer::PutBe32(c, 4, f.deviceUserId);
    std::memcpy(c.data() + 8, f.deviceId.data(), f.deviceId.size());
    std::vector<uint8_t> pw(16, 0);
    std::memcpy(pw.data(), f.password.data(), f.password.size());
    const auto ciphered = devsim::cred::BlockEncrypt(pw);
    std::memcpy(c.data() + 40, ciphered.data(), 16);
    std::memcpy(c.data() + 56, f.serial.data(), f.serial.size());
    // Least significant byte first: d.c.b.a.
    c[112] = f.ip[3];
    c[113] = f.ip[2];
    c[114] = f.ip[1];
    c[115] = f.ip[0];
    pushpeer::PutBe32(c, 136, f.value136);
    pushpeer::PutBe32(c, 140, f.version);
    c[144] = f.timeoutClass;
    c[145] = f.value145;
    return c;
}

} // namespace pushtest
