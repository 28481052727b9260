// Firmware upgrades on the simulated device: the image query (0x111163,
// match value at +20), the alarm-device probe (0x11124C), the upgrade
// commands 0x30B00-0x30B02 and 0x210022 (reply, then the image on the same
// connection: a length prefix and the bytes, acknowledged with progress 24
// or acknowledgement 66 packets, ended with 1, 22, 23 or 38) and the
// alarm-device upgrade 0x11124D (44-byte start, then length-prefixed
// packets each answered with a progress packet). What arrived is kept for
// the test to compare byte for byte.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "devsim/devsim.h"

namespace devsim {

struct UpgradeConfig {
    uint32_t matchValue = 0;
    bool imageQueryFails = false;
    bool alarmDevice = false;       // accepts the 0x11124C probe
    uint32_t endType = 1;           // 0: never end (silent after the image)
    uint32_t ackType = 24;          // 24 progress, 66 acknowledgement, 0 none
    size_t ackEvery = 0x9000;       // bytes between acknowledgements
    uint8_t step = 3;
    uint8_t subStep = 7;
    bool dropAfterImage = false;    // close instead of the end packet
    std::vector<uint8_t> endFrame;  // sent instead of the end packet when not empty
    // A device busy for a while mid-image: after `pauseAfter` image bytes
    // (0: never) it stops reading for `pauseMs`, then reads on. With a
    // receive buffer (bytes, 0: the system's) the link takes no more than
    // about that much unread, so the client's sends stall in the pause.
    size_t pauseAfter = 0;
    int pauseMs = 0;
    int receiveBuffer = 0;
};

struct ReceivedImage {
    uint32_t command = 0;
    std::vector<uint8_t> request;            // the command's body
    std::optional<uint32_t> prefix;          // the length word in front, when expected
    std::vector<uint8_t> data;               // image bytes after the prefix
    std::vector<size_t> bursts;              // sizes of the runs that arrived without a pause
    std::vector<uint32_t> packetLengths;     // alarm-device upgrade: each packet's length word
};

class UpgradeService {
public:
    explicit UpgradeService(Device& device, UpgradeConfig config = {});
    ~UpgradeService();
    UpgradeService(const UpgradeService&) = delete;
    UpgradeService& operator=(const UpgradeService&) = delete;

    void SetConfig(const UpgradeConfig& config);
    std::vector<ReceivedImage> Images() const;
    bool WaitForImages(size_t count, std::chrono::milliseconds timeout) const;

    // Receives an image on a connection the device opened (push mode):
    // `expected` bytes after an optional length prefix.
    void ReceiveImage(int fd, uint64_t expected, bool prefixed, int stopFd = -1);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace devsim
