// Transparent serial channels on the simulated device: the channel commands
// given are accepted; every packet the client sends ([u32 length][u32 port]
// [data]) is stored and its data echoed back as a type-20 frame ([length]
// [20][data], or [length][20][channel][data] for 0x30603, followed there
// by a type-57 copy). A test can drop every open channel.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "devsim/devsim.h"

namespace devsim {

struct SerialPacket {
    uint32_t length = 0;   // the packet's own length word
    uint32_t port = 0;
    std::vector<uint8_t> data;
};

class SerialService {
public:
    SerialService(Device& device, std::vector<uint32_t> commands);
    ~SerialService();
    SerialService(const SerialService&) = delete;
    SerialService& operator=(const SerialService&) = delete;

    std::vector<SerialPacket> Packets() const;
    std::vector<uint32_t> Ports() const;   // the start requests' port words
    size_t Channels() const;               // open right now
    size_t Opened() const;                 // ever
    bool WaitForPackets(size_t count, std::chrono::milliseconds timeout) const;
    // Closes every open channel (a dropped link).
    void DropAll();
    // Serves a channel on a connection the device opened (push mode).
    void Serve(int fd, uint32_t command, int stopFd = -1);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace devsim
