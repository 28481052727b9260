// The device side of a listen server: a device that knows the client's
// listen address connects, sends one plain alarm message and closes.
// Message: [u32 length counting itself][0][0][type][device head][records],
// the length little-endian (the listen server's order). The head is the
// short form (the device's IPv4 address, least significant byte first) or
// the long form of 125 bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace devsim {

struct ListenDevice {
    uint32_t ipv4 = 0x0A000102;        // 10.0.1.2, first octet most significant
    uint32_t version = 0x040130CF;
    std::string name = "devsim-listen";
    std::string serial = "DEVSIM-LISTEN-0001";
    uint16_t port = 8000;
    uint8_t mac[6] = {0x00, 0x16, 0x3E, 0x01, 0x02, 0x03};
};

// The 4-byte and the 125-byte device heads.
std::vector<uint8_t> ListenShortHead(const ListenDevice& device);
std::vector<uint8_t> ListenLongHead(const ListenDevice& device);

// A whole message; `lengthField` replaces the length word when non-zero.
std::vector<uint8_t> BuildPlainMessage(uint8_t type, const std::vector<uint8_t>& head,
                                       const std::vector<uint8_t>& records, uint32_t lengthField = 0);
// The keep-alive message the server drops: 0xFF at byte 4, type 2.
std::vector<uint8_t> BuildListenKeepAlive();

// Whether each message type carries the long head.
bool ListenTypeHasLongHead(uint8_t type);

class ListenClient {
public:
    // Connects to 127.0.0.1:port. False when the server is not there.
    bool Connect(uint16_t port);
    ~ListenClient();
    bool Send(const std::vector<uint8_t>& bytes);
    // Reads exactly n bytes within `timeout`; fewer when the server closes.
    std::vector<uint8_t> Read(size_t n, std::chrono::milliseconds timeout);
    // True once the server closed the connection (within `timeout`).
    bool WaitClosed(std::chrono::milliseconds timeout);
    void Close();

private:
    int fd_ = -1;
};

} // namespace devsim
