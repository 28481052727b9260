// Disk format on the simulated device: 0x30C00 is accepted, then the
// planned status frames ([u32 length][u32 type][words], big-endian; 28
// progress {disk, percent}, 29 finished, 12/16 failed) go out on the same
// connection, which then stays open and silent until the client leaves.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "devsim/devsim.h"

namespace devsim {

struct FormatPlan {
    std::vector<std::vector<uint8_t>> frames;
    std::chrono::milliseconds gap{5};
};

// A status frame of `type` with its words.
std::vector<uint8_t> StatusFrame(uint32_t type, std::vector<uint32_t> words = {});

class FormatService {
public:
    explicit FormatService(Device& device);
    ~FormatService();
    FormatService(const FormatService&) = delete;
    FormatService& operator=(const FormatService&) = delete;

    void SetPlan(FormatPlan plan);
    // Disk numbers of the requests received.
    std::vector<uint32_t> Disks() const;
    // Plays the plan on a connection the device opened (push mode).
    void Play(int fd, int stopFd = -1);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace devsim
