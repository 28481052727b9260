// Live preview on the simulated device's command port: the RTSP port query
// (0x20C04) and the private-protocol stream requests (0x30000-0x30003).
// After the reply to 0x30000 the device streams the raw sample on the same
// connection; after 0x30001 (UDP) and 0x30003 (RTP) it binds a UDP socket on
// 127.0.0.1 at the data port of the request, waits for the client's first
// datagram there and streams the sample to its sender. Each of these keeps
// its connection open to read and count the client's 0x30006 keep-alives;
// the stream ends when the client closes that connection. Multicast
// (0x30002) gets the reply only: the device sends nothing off loopback.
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
    std::chrono::milliseconds chunkInterval{2};   // also between datagrams
    size_t datagram = 1400;             // stream bytes per UDP datagram (RTP: after its header)
    bool loop = false;                  // send the sample over and over until the stream ends
    int receiveBuffer = 0;              // of each command connection (0: the system's)
};

// RTP form of the 0x30003 stream (RFC 3550 header, no CSRC, no extension).
inline constexpr uint8_t kRtpPayloadType = 96;
inline constexpr uint32_t kRtpSsrc = 0x44565331;   // "DVS1"
inline constexpr uint32_t kRtpClockRate = 90000;

// One UDP data link the device opened for a stream request.
struct DataLink {
    uint32_t command = 0;             // 0x30001 or 0x30003
    uint32_t channel = 0;
    uint32_t streamType = 0;
    uint16_t port = 0;                // bound on 127.0.0.1
    uint16_t peerPort = 0;            // sender of the first datagram (0: none yet)
    std::vector<uint8_t> hello;       // the first datagram that started the stream
    size_t datagramsSent = 0;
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
    // Ends every running stream at once (a dropped link): the command
    // connection closes and a UDP data socket stops sending and closes.
    void DropStreams();
    // While paused, no command connection reads what the client sends
    // (the stream itself goes on).
    void PauseReading(bool paused);

    // The data port of a UDP (0x30001) or RTP (0x30003) stream request for a
    // device listening on `devicePort`, with 16-bit wrap as the client has it.
    static uint16_t DataPort(uint32_t command, uint16_t devicePort, uint32_t portOffset, uint32_t channel);

    size_t StreamsStarted() const;
    size_t StreamsRunning() const;
    // Whole passes of the sample sent (one per stream unless looping).
    size_t StreamsCompleted() const;
    size_t KeepAlives() const;
    bool WaitForKeepAlives(size_t count, std::chrono::milliseconds timeout) const;
    // Channel and stream type of every stream request, in order.
    std::vector<std::pair<uint32_t, uint32_t>> StreamRequests() const;
    // UDP data links in the order they were opened.
    std::vector<DataLink> DataLinks() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace devsim
