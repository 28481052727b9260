// Remote playback on the simulated device: the playback and download
// requests (by file, by time, fifteen values, a 156-byte parameter block,
// and the reverse commands 0x30123/0x30124), each answered with the
// 512-byte reply of its kind and followed on the same connection by the
// stream packets ([u32 length][u32 type]...): 19 the stream header, 20 data,
// 92 a new position, 21 the end of all files. While it streams, the device
// reads the client's control commands on that connection and records them
// with their values and arrival times: pause (0x30107) stops the data,
// resume (0x30108) goes on, a percent (0x30105) between them moves the
// stream and announces the new position with a type-92 packet, stop
// (0x30104) ends the data. 0x111156 is recorded on the playback link and
// 0x111154 answered on a short link of its own.
//
// The device can also open a playback itself: Initiate() connects to a
// listener of the client, sends the request 0x30101 (by file) or 0x30102 (by
// time) in the push form, and after the client's 20-byte answer streams on
// that socket.
//
// The recording is the 40-byte media header (program stream, H.264,
// 704 x 288) and an MPEG program stream made by ffmpeg from a test pattern
// at build time. Lengths and positions are counted in bytes of the data
// after the header, for requests by time too: the client adds the bytes it
// receives to its played length, so both sides use the one unit.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devsim/devsim.h"

namespace devsim {

inline constexpr uint32_t kCmdPlayFileLong = 0x11610A;
inline constexpr uint32_t kCmdPlayFile = 0x30101;
inline constexpr uint32_t kCmdPlayTime = 0x30102;
inline constexpr uint32_t kCmdPlayFileReverse = 0x30123;
inline constexpr uint32_t kCmdPlayTimeReverse = 0x30124;
inline constexpr uint32_t kCmdPlayTimeLong = 0x116004;
inline constexpr uint32_t kCmdPlayValues = 0x30111;
inline constexpr uint32_t kCmdPlayParams = 0x11601A;
inline constexpr uint32_t kCmdQueryFetch = 0x111154;

struct PlaybackConfig {
    std::vector<uint8_t> recording;          // empty: the generated sample
    std::optional<uint32_t> announcedTotal;  // the total the reply gives (default: data bytes)
    uint32_t info1 = 0x1234;
    uint32_t info2 = 0x5678;
    size_t chunk = 8192;                     // data bytes per type-20 packet
    std::chrono::milliseconds interval{2};   // between data packets
    std::vector<uint8_t> queryResult;        // the 72-byte reply of 0x111154 (default: a pattern)
    int receiveBuffer = 0;                   // of each stream link (0: the system's)
};

// How the next stream misbehaves (consumed by the next request).
struct PlaybackScript {
    std::optional<uint32_t> headerLength;         // written in the type-19 packet
    std::optional<uint32_t> replyHeaderLength;    // written in the request reply
    std::optional<size_t> replyBodySize;          // reply body cut to this many bytes
    std::vector<std::vector<uint8_t>> afterHeader;   // raw packets sent right after the header
    bool holdHeader = false;                      // the header packet waits for a Release()
    std::optional<size_t> holdAt;                 // no more data after this many data bytes
                                                  // (until a Release(), the second one with holdHeader)
    enum class End { AllFilesEnd, Drop, Reset, Stall };
    End end = End::AllFilesEnd;
    std::optional<size_t> endAt;                  // end as above after this many data bytes
};

// One request as the device read it.
struct PlaybackRequest {
    uint32_t command = 0;
    std::vector<uint8_t> body;
};

// One command the client sent on a playback link.
struct PlaybackControl {
    uint32_t command = 0;
    std::vector<uint8_t> body;
    uint32_t value = 0;                      // first body word, 0 when shorter
    std::chrono::steady_clock::time_point at;
    size_t dataSent = 0;                     // data bytes sent on the link before it arrived
    bool pushForm = false;
};

class PlaybackService {
public:
    // Installs the handlers on `device`, which must outlive the service.
    PlaybackService(Device& device, PlaybackConfig config = {});
    ~PlaybackService();
    PlaybackService(const PlaybackService&) = delete;
    PlaybackService& operator=(const PlaybackService&) = delete;

    static std::string DefaultRecording();   // path of the generated sample
    // The 40-byte header and the data that follows it.
    std::vector<uint8_t> StreamHeader() const;
    std::vector<uint8_t> Data() const;

    void Script(PlaybackScript script);
    // Releases a stream held by `holdAt`.
    void Release();
    // Ends every running stream at once (a dropped link).
    void DropStreams();
    // While paused, no stream link reads what the client sends (the
    // stream itself goes on).
    void PauseReading(bool paused);

    // Opens a playback towards a listener on 127.0.0.1:port. False with a
    // reason when the connection fails.
    bool Initiate(uint16_t port, bool byFile, std::string* error = nullptr);

    std::vector<PlaybackRequest> Requests() const;
    std::vector<PlaybackControl> Controls() const;
    std::vector<PlaybackControl> ControlsOf(uint32_t command) const;
    bool WaitForControls(uint32_t command, size_t count, std::chrono::milliseconds timeout) const;
    // 0x111154 requests (their 36-byte bodies).
    std::vector<std::vector<uint8_t>> QueryFetches() const;
    std::vector<uint8_t> QueryResult() const;
    size_t StreamsStarted() const;
    size_t StreamsEnded() const;        // the client closed the link (or it was dropped)
    bool WaitForStreamsEnded(size_t count, std::chrono::milliseconds timeout) const;
    size_t DataSent() const;            // data bytes of all streams so far

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace devsim
