// A device of the Quorlib family, written from the device's side of the
// protocol in outside/quorlib/README.md. It serves logins, configuration
// records of every command the family knows (per channel and for all
// channels, filled with a deterministic pattern), PTZ, live streams, record
// queries, playback, downloads, talk, alarm pushes and LAN search answers.
#pragma once

#include "devsim/decoder_records.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace devsim::quor {

struct Recording {
    int channel = 0;
    int kind = 0;
    time_t start = 0; // local time
    time_t end = 0;
    uint32_t size = 0; // payload bytes of all its frames
    std::string name;
    // The recording's media without extension (FILE.h264 Annex-B H.264,
    // FILE.alaw A-law; a picture: FILE itself); empty when the device has
    // no media for it and makes up its frames.
    std::string file;
};

struct PtzCall {
    int channel, code, first, second, third;
    uint8_t stop;
};

struct ControlCall {
    uint32_t action;
    int32_t value;
};

struct Config {
    std::string host = "127.0.0.1";
    uint16_t port = 0;        // 0: any free port
    uint16_t searchPort = 0;  // UDP LAN search; 0: any free port
    std::string user = "admin";
    std::string password = "12345";
    std::string version = "V2.62.R07";
    std::string name = "quorlib-sim";
    int32_t analogChannels = 8;
    int32_t ipChannels = 4;
    int32_t alarmIn = 4;
    int32_t alarmOut = 2;
    int32_t deviceType = 0;
    std::string mac = "02:00:00:00:51:01";
    double pace = 1.0;        // playback and live speed factor
    // Downloads go as fast as the link takes them unless this is above 0:
    // then they are paced like a playback at this factor.
    double downloadPace = 0;
    int recordChannels = 4;   // channels with recordings
    // Recordings made by make_quorlib_media.sh; empty: the folder the build
    // made. A recording whose files are missing gets made-up frames.
    std::string mediaDir;
    // Fault: a download's link is cut once this many payload bytes are
    // sent (0: never).
    uint32_t cutDownloadsAfter = 0;
    // Plays a decoder: answers configuration commands 5 and 6 (DecoderRecords).
    bool decoder = false;
};

class Device {
public:
    explicit Device(Config config = {});
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    bool Start(std::string* error = nullptr);
    void Stop();
    uint16_t Port() const;
    uint16_t SearchPort() const;

    // Record sizes of a configuration command: one channel and all channels;
    // -1 for a command the device does not know.
    static int RecordSize(int command, int channel);
    // The bytes a record holds before any write.
    static std::vector<uint8_t> Pattern(int command, int channel, size_t size);
    // The record the device holds now (channel -1: all channels of a
    // per-channel command, in channel order).
    std::vector<uint8_t> Record(int command, int channel) const;

    // The decoder's records (meaningful with Config::decoder).
    DecoderRecords& Decoder();
    std::vector<PtzCall> PtzCalls() const;
    std::vector<ControlCall> ControlCalls() const;
    // Audio payload bytes received from talking clients.
    std::vector<uint8_t> TalkReceived() const;
    std::vector<Recording> Recordings() const;
    // The audio the device sends while a talk runs (looped, 320 bytes a frame).
    std::vector<uint8_t> TalkTone() const;
    double CurrentPace() const;
    int OpenStreams() const;
    // The stream links of one kind open now.
    enum class LinkMode { Live = 1, Playback = 2, Download = 3, Talk = 4 };
    int OpenLinks(LinkMode mode) const;
    int LiveFramesSent() const;

    // Pushes an alarm to every subscribed login.
    void RaiseAlarm(int32_t channel, int32_t type, uint8_t state);
    // Closes every connection (logins and streams) at once.
    void DropLinks();
    // While stalled the device reads but answers nothing and sends nothing.
    void SetStall(bool stall);
    // While set, record queries on login connections are read and left
    // unanswered; everything else is answered as usual.
    void StallQueries(bool stall);
    // While paused the device reads nothing on any connection (and so
    // answers nothing); unread bytes pile up until the client's sends stall.
    // Reading on takes up each connection where it stopped.
    void PauseReading(bool paused);
    // Requests (logins, stream opens and login-link requests other than
    // keep-alives) read and left unanswered while stalled, and record
    // queries left unanswered while queries stall.
    int StalledRequests() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// The frames of a recording, what the device sends for it: one access unit
// of its H.264 file per picture (the payloads joined give the file), 640
// bytes of its A-law file after every second picture and the rest at the
// end; deterministic made-up bytes when it has no media.
struct SimFrame {
    uint8_t type;          // 1 key, 2 video, 3 audio
    std::vector<uint8_t> payload;
};
// The folder of recordings the build made (empty when it made none).
std::string DefaultMediaDir();
std::vector<SimFrame> RecordingFrames(const Recording& recording);

} // namespace devsim::quor
