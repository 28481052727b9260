/*
 * Client side of the listen stream. It builds messages in little-endian form: a 7-byte header with
 * the total length in the first word and the type at byte 6, then a 4-byte or 125-byte head, then
 * records. ListenClient owns one loopback TCP socket. Connect replaces any earlier socket, Send,
 * Read and WaitClosed use it, and Close or the destructor releases it.
 */
#include "devsim/listen_client.h"

#include "service_loop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace devsim {

namespace {

void PutLe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// The ipv4 value is written low byte first, so 0x7F000001 becomes 01 00 00 7F.
void PutIpv4LsbFirst(uint8_t* p, uint32_t ipv4)
{
    PutLe32(p, ipv4);
}

} // namespace

std::vector<uint8_t> ListenShortHead(const ListenDevice& device)
{
    std::vector<uint8_t> head(4);
    PutIpv4LsbFirst(head.data(), device.ipv4);
    return head;
}

std::vector<uint8_t> ListenLongHead(const ListenDevice& device)
{
    std::vector<uint8_t> head(125, 0);
    head[0] = 0;                                          // IPv4
    // The version and port fields copy host-order bytes, unlike the explicitly ordered address.
    std::memcpy(head.data() + 1, &device.version, 4);     // as the device keeps it
    // Name is capped at 32 bytes and serial at 48; shorter values leave zeros behind, and
    // full-length ones have no terminator.
    std::memcpy(head.data() + 5, device.name.data(), std::min<size_t>(device.name.size(), 32));
    std::memcpy(head.data() + 37, device.serial.data(), std::min<size_t>(device.serial.size(), 48));
    PutIpv4LsbFirst(head.data() + 85, device.ipv4);
    std::memcpy(head.data() + 109, &device.port, 2);
    std::memcpy(head.data() + 111, device.mac, 6);
    return head;
}

std::vector<uint8_t> BuildPlainMessage(uint8_t type, const std::vector<uint8_t>& head,
                                       const std::vector<uint8_t>& records, uint32_t lengthField)
{
    std::vector<uint8_t> m(7, 0);
    m[6] = type;
    m.insert(m.end(), head.begin(), head.end());
    m.insert(m.end(), records.begin(), records.end());
    // A nonzero lengthField overrides the computed length; otherwise a long head with no records
    // gives 7 + 125 = 132.
    PutLe32(m.data(), lengthField != 0 ? lengthField : uint32_t(m.size()));
    return m;
}

// Fixed 8-byte message: length word 8, 0xFF at byte 4, type 2 at byte 6.
std::vector<uint8_t> BuildListenKeepAlive()
{
    std::vector<uint8_t> m(8, 0);
    PutLe32(m.data(), 8);
    m[4] = 0xFF;
    m[6] = 2;
    return m;
}

bool ListenTypeHasLongHead(uint8_t type)
{
    switch (type) {
    // These types carry the 4-byte short head; every other type carries the 125-byte long head.
    case 2: case 5: case 30: case 31: case 140: case 141: case 142: case 143:
        return false;
    default:
        return true;
    }
}

ListenClient::~ListenClient() { Close(); }

bool ListenClient::Connect(uint16_t port)
{
    Close();
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        Close();
        return false;
    }
    return true;
}

bool ListenClient::Send(const std::vector<uint8_t>& bytes)
{
    return svc::SendAll(fd_, bytes);
}

std::vector<uint8_t> ListenClient::Read(size_t n, std::chrono::milliseconds timeout)
{
    std::vector<uint8_t> out;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (out.size() < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0)
            break;
        uint8_t buf[512];
        // Never asks for more than the bytes still missing, so data past n stays in the socket.
        const ssize_t k = recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
        if (k <= 0)
            break;
        out.insert(out.end(), buf, buf + k);
    }
    // May hold fewer than n bytes after a deadline, poll failure, peer close or recv error;
    // callers must check the size.
    return out;
}

// Returns true only when recv reports close or error before the deadline. Data arriving meanwhile
// is discarded and the wait continues.
bool ListenClient::WaitClosed(std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0)
            return false;
        uint8_t buf[256];
        const ssize_t k = recv(fd_, buf, sizeof buf, 0);
        if (k <= 0)
            return true;
    }
}

void ListenClient::Close()
{
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

} // namespace devsim
