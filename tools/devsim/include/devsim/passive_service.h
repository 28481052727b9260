// Passive decode on the simulated device (a decoder taking a stream the
// client pushes). The client's 0x40538 request (40 bytes) is answered with
// a status and the send mode in the reply's extra word; its connection then
// carries the client's announcements (20-byte headers: BE 20, BE data
// length, 12 zero bytes) and data, and the decoder's 16-byte status records
// (BE status first). With auto-acknowledge on, each announcement is
// answered with a normal status (1). UDP data arrives on a socket bound to
// 127.0.0.1. Stop requests (0x40539) are kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "devsim/devsim.h"

namespace devsim {

inline constexpr uint32_t kPassiveStartCmd = 0x40538;
inline constexpr uint32_t kPassiveStopCmd = 0x40539;

// One 16-byte status record.
std::vector<uint8_t> PassiveStatus(uint32_t status);

class PassiveService {
public:
    explicit PassiveService(Device& device);
    ~PassiveService();
    PassiveService(const PassiveService&) = delete;
    PassiveService& operator=(const PassiveService&) = delete;

    void SetAnswerStatus(uint32_t status);   // default 1
    void SetSendMode(uint8_t mode);          // default 0
    void SetAutoAck(bool on);                // default on
    // Binds a UDP socket on 127.0.0.1 (any free port) and collects what
    // arrives on it; the port, or 0 on failure.
    uint16_t OpenUdp();

    bool SendStatus(uint32_t status);                 // on the newest link
    bool SendRaw(const std::vector<uint8_t>& bytes);  // on the newest link
    void DropLinks();

    int LinksOpened() const;
    bool WaitForLinks(int opened, std::chrono::milliseconds timeout) const;
    std::vector<std::vector<uint8_t>> StartRequests() const;
    std::vector<std::vector<uint8_t>> StopRequests() const;
    // Data lengths the client announced, and data bytes received after the
    // announcements (TCP) or as datagrams (UDP), in arrival order.
    std::vector<uint32_t> Announced() const;
    std::vector<uint8_t> TcpData() const;
    std::vector<uint8_t> UdpData() const;
    size_t LargestDatagram() const;
    bool WaitForTcpData(size_t bytes, std::chrono::milliseconds timeout) const;
    bool WaitForUdpData(size_t bytes, std::chrono::milliseconds timeout) const;
    bool WaitForAnnounced(size_t count, std::chrono::milliseconds timeout) const;
    bool WaitForStarts(size_t count, std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace devsim
