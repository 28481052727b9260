// Live preview on the simulated device's command port: the RTSP port query
// (0x20C04) and the private-protocol stream requests (0x30000-0x30003),
// after whose reply the device streams the raw sample on the same
// connection while it reads and counts the client's 0x30006 keep-alives.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devsim/devsim.h"

namespace devsim {

inline constexpr uint32_t kCmdRtspPortQuery = 0x20C04;
inline constexpr uint32_t kCmdStreamTcp = 0x30000;
inline constexpr uint32_t kCmdStreamUdp = 0x30001;
inline constexpr uint32_t kCmdStreamMcast = 0x30002;
inline constexpr uint32_t kCmdStreamRtp = 0x30003;
inline constexpr uint32_t kCmdStreamKeepAlive = 0x30006;

struct PreviewConfig {
    uint16_t rtspPort = 554;            // told by the port query
    uint32_t portOffset = 0;            // last word of the stream reply
    std::vector<uint8_t> streamHeader;  // empty: a fixed 40-byte header
    std::string mainSample;             // raw stream bytes; empty: the generated samples
    std::string subSample;
    size_t chunk = 4096;                // bytes per send
    std::chrono::milliseconds chunkInterval{2};
};

class PreviewService {
public:
    // Installs the handlers on `device`, which must outlive the service.
    PreviewService(Device& device, PreviewConfig config = {});
    ~PreviewService();
    PreviewService(const PreviewService&) = delete;
    PreviewService& operator=(const PreviewService&) = delete;

    // The 40-byte header the stream replies carry.
    std::vector<uint8_t> StreamHeader() const;
    // Ends every running stream connection at once (a dropped link).
    void DropStreams();

    size_t StreamsStarted() const;
    size_t StreamsRunning() const;
    // Streams that sent their whole sample.
    size_t StreamsCompleted() const;
    size_t KeepAlives() const;
    bool WaitForKeepAlives(size_t count, std::chrono::milliseconds timeout) const;
    // Channel and stream type of every stream request, in order.
    std::vector<std::pair<uint32_t, uint32_t>> StreamRequests() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace devsim
