// Long-configuration links on the simulated device. The client's request of
// one of the long-configuration commands is answered with a status (1 by
// default) and the connection stays the session's link: the device sends
// the answer messages a test hands it, [BE u32 total length][BE u32 status
// or kind][BE u32 count or progress][records], and keeps every 8-byte
// control message the client sends back (0x2000 batch stored, 0x2001 end).
// Sending waits while the client does not read, so a test can fill the
// client's record ring.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "devsim/devsim.h"

namespace devsim {

inline constexpr uint32_t kLongCfgCommands[] = {0x111256, 0x111257, 0x11127D, 0x11127E, 0x1118A5,
                                                0x11601E, 0x116015, 0x116016, 0x116202};

// One answer message: status or kind, count or progress, records.
std::vector<uint8_t> LongCfgMessage(uint32_t status, uint32_t count, const std::vector<uint8_t>& records = {});
// Device records of the list commands, written from their wire tables:
// 280 bytes for 0x11127D and 164 for 0x11127E, length word first, then the
// fields filled from `seed` (see the source for which byte gets what).
std::vector<uint8_t> ListRecord280(uint8_t seed);
std::vector<uint8_t> ListRecord164(uint8_t seed);
// A 68-byte status item and a 72-byte stream-information item.
std::vector<uint8_t> StatusItem68(uint32_t seed);
std::vector<uint8_t> StreamInfoItem72(uint32_t channel);

class LongCfgService {
public:
    explicit LongCfgService(Device& device);
    // The same service for other commands whose answers stream on the
    // request's connection (the face search uses it).
    LongCfgService(Device& device, const std::vector<uint32_t>& commands);
    ~LongCfgService();
    LongCfgService(const LongCfgService&) = delete;
    LongCfgService& operator=(const LongCfgService&) = delete;

    // Status the next requests are answered with (default 1).
    void SetRequestStatus(uint32_t status);
    // Queues bytes for the newest open link (false when none is open).
    bool Send(const std::vector<uint8_t>& bytes);
    // Closes every open link.
    void DropLinks();

    int OpenLinks() const;
    int LinksOpened() const;
    bool WaitForLinks(int opened, std::chrono::milliseconds timeout) const;
    // Everything queued so far has been written to the socket.
    bool WaitForSent(std::chrono::milliseconds timeout) const;
    std::vector<Request> Requests() const;
    // The control words of the client's 8-byte messages, oldest first.
    std::vector<uint32_t> Controls() const;
    size_t ControlCount(uint32_t code) const;
    bool WaitForControls(uint32_t code, size_t count, std::chrono::milliseconds timeout) const;
    // Links the client closed (seen as the end of the connection).
    int LinksClosedByClient() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace devsim
