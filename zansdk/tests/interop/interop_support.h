// Shared helpers of the interoperability tests: a peer program run in the
// background (a real RTSP server or client), the exception recorder, and
// checks on the RTP packets a standard data callback received.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "stream_sink.h"

namespace interop {

// A program started in the background with pipes on its standard input and
// output. Only this child is ever signalled, by its own process id.
class Peer {
public:
    Peer() = default;
    ~Peer() { Kill(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool Start(const std::vector<std::string>& argv);
    // Reads output lines until one starts with `prefix` (returned whole), the
    // program ends or `timeout` passes (empty string then).
    std::string WaitForLine(const std::string& prefix, std::chrono::milliseconds timeout);
    // Everything the program wrote so far.
    std::string Output() const { return output_; }
    // Waits for the end of the program; its exit status, -1 when it ran past `timeout`.
    int Wait(std::chrono::milliseconds timeout);
    void Kill();
    bool Running() const { return pid_ > 0; }

private:
    void ReadAvailable(int waitMs);
    int pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int status_ = -1;
    std::string output_;
    size_t scanned_ = 0;
};

struct Exceptions {
    std::mutex mu;
    std::vector<std::pair<uint32_t, int32_t>> seen;   // type, handle

    static void Callback(uint32_t type, int32_t, int32_t value, void* user)
    {
        auto* self = static_cast<Exceptions*>(user);
        std::lock_guard<std::mutex> lock(self->mu);
        self->seen.emplace_back(type, value);
    }
    int Count(uint32_t type)
    {
        std::lock_guard<std::mutex> lock(mu);
        int n = 0;
        for (auto& s : seen)
            n += s.first == type;
        return n;
    }
    // Index of the first `type` at or after `from`, -1 when none.
    int IndexOf(uint32_t type, size_t from = 0)
    {
        std::lock_guard<std::mutex> lock(mu);
        for (size_t i = from; i < seen.size(); ++i)
            if (seen[i].first == type)
                return int(i);
        return -1;
    }
};

// RTP packets of a standard callback after its leading 40-byte header.
struct Delivered {
    bool headerFirst = false;
    std::vector<std::string> packets;   // the type-4 blocks in order
    std::vector<uint32_t> otherTypes;   // anything that was neither
};
Delivered Split(halvex::test::StreamSink& sink);

// Empty when the packets are RTP version 2, payload type 96, with sequence
// numbers that follow each other (nothing lost, doubled or reordered);
// otherwise the first fault.
std::string CheckSequence(const std::vector<std::string>& packets);
// Packets with the marker bit: one per access unit.
size_t Markers(const std::vector<std::string>& packets);
size_t MarkersIn(halvex::test::StreamSink& sink);

// H.264 RTP payloads (single NAL unit, STAP-A, FU-A) back to Annex-B.
std::string ToAnnexB(const std::vector<std::string>& packets);
// Frames ffprobe decodes from an Annex-B file; -1 when ffprobe fails.
int DecodedFrames(const std::string& path);
// MD5 of every decoded frame, by ffmpeg's framemd5 muxer.
std::vector<std::string> FrameMd5(const std::string& path);

} // namespace interop
