// The simulated device's RTSP server: live H.264 over RTP (payload type 96)
// at rtsp://host:port/mpeg4/chNN/main/av_stream and .../sub/av_stream (also
// rtsp://host:port/channels/C0S, C the channel, S 1 main or 2 sub), and the
// sample as a finite recording at rtsp://host:port/tracks/C0S: PLAY with a
// Range (npt) and a Scale (pace), PAUSE, PLAY to resume or with a new Range,
// and an end (an end mark in the last packet, then RTCP BYE and a close).
// Interleaved on the RTSP connection or over UDP, with Basic or Digest
// authentication and faults on demand. Written from what an RTSP client
// sends and expects; it shares no code with any client.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devsim/devsim.h"

namespace devsim {

enum class RtspAuth { None, Basic, Digest };

struct RtspConfig {
    std::string host = "127.0.0.1";
    uint16_t port = 0;                         // 0: any free port
    std::vector<Account> accounts{{"admin", "12345"}};
    RtspAuth auth = RtspAuth::Digest;
    bool digestQop = false;                    // offer qop="auth" in the challenge
    std::string realm = "devsim";
    std::string mainSample;                    // Annex-B H.264; empty: the generated sample
    std::string subSample;
    int channels = 4;
    std::chrono::milliseconds frameInterval{40};
    bool loop = true;                          // start over at the end of the sample
    int sessionTimeout = 60;                   // seconds without a request before a session expires
    std::optional<std::string> mediaHeader;    // sent as a=x-media-header when set
    size_t maxPayload = 1400;                  // RTP payload bytes; larger NAL units go as FU-A
    size_t recordLimit = 100000;               // requests kept; the oldest go first
    // How a recording ends: header extension 0xABAC with bit 0x80 of its byte
    // 12 in the last packet; RTCP BYE and a close of the connection after it.
    bool playbackEndMark = true;
    bool playbackSessionEnd = true;
    // A session set up on a connection stays after that connection closes,
    // until TEARDOWN or its time-out, as a device that holds its sessions
    // apart from connections does; its stream stops with the connection.
    bool sessionsOutliveConnection = false;
    // Bytes of each connection's receive buffer (0: the system's). Small,
    // it fills after a few requests once the server stops reading.
    int receiveBuffer = 0;
};

struct RtspRequestRecord {
    int connection = 0;
    std::string method;
    std::string uri;
    std::vector<std::pair<std::string, std::string>> headers;
    int status = 0;                            // answered status, 0 when none was sent
    std::string Header(const std::string& name) const;
};

class RtspServer {
public:
    explicit RtspServer(RtspConfig config = {});
    ~RtspServer();
    RtspServer(const RtspServer&) = delete;
    RtspServer& operator=(const RtspServer&) = delete;

    bool Start(std::string* error = nullptr);
    void Stop();
    uint16_t Port() const;
    // rtsp://host:port/mpeg4/chNN/main|sub/av_stream
    std::string Url(int channel, bool sub = false) const;
    // rtsp://host:port/tracks/C0S (recording) and rtsp://host:port/channels/C0S (live).
    std::string PlaybackUrl(int channel, bool sub = false) const;
    std::string LiveChannelsUrl(int channel, bool sub = false) const;

    // The generated samples (320x240 main, 176x144 sub, 25 fps, key frame every 25).
    static std::string DefaultSample(bool sub);
    // RTP packets one pass over the sample of the stream takes.
    size_t PacketsPerPass(bool sub = false) const;
    size_t FramesPerPass(bool sub = false) const;

    // Faults.
    void DropConnections();                    // close every connection now
    void SetStalled(bool stalled);             // send nothing at all, neither packets nor replies
    // Read nothing more once the requests read so far end whole (no answers
    // either, nothing read, so nothing to answer) while the streams go on;
    // a session is not expired meanwhile. Off: reading resumes.
    void SetReading(bool reading);
    // The first RTP sequence number of every session set up from now on
    // (a client's view of a stream that restarted lower); unset: random.
    void SetFirstSequence(std::optional<uint16_t> first);
    // The next request of `method` gets these bytes instead of an answer;
    // the connection closes after them when `close` is set.
    void ScriptReply(const std::string& method, std::string raw, bool close = false);
    // Bytes written once on every playing interleaved connection, between packets.
    void InjectRaw(std::string bytes);
    // Requests of `method` wait unanswered, in their connection's order,
    // until the hold is lifted (or the server stops).
    void HoldRequests(const std::string& method, bool hold);

    // Observation.
    std::vector<RtspRequestRecord> Requests() const;
    size_t CountRequests(const std::string& method) const;
    size_t PacketsSent() const;
    size_t PlayingSessions() const;
    // Sessions the device holds: set up, not torn down, not expired.
    size_t Sessions() const;
    size_t HeldRequests() const;               // requests waiting on a hold now
    size_t OpenConnections() const;
    size_t ExpiredSessions() const;
    // Recordings played to their end, and a text line per PLAY and PAUSE of a
    // recording: "PLAY range=<Range or -> scale=<Scale or -> from=<first frame>" and "PAUSE".
    size_t FinishedPlaybacks() const;
    std::vector<std::string> PlaybackLog() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace devsim
