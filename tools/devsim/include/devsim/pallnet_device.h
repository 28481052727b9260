// A simulated Pallnet-family device, written from the device's side of the
// protocol in outside/pallnet/README.md. It serves logins, live streams,
// recordings (query, playback, download), PTZ, alarms, talk, channel names
// and LAN search from a media folder made by make_pallnet_media.sh.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace devsim::pallnet {

struct Recording {
    int channel = 0;
    int kind = 0; // 0 normal, 1 alarm, 2 motion, 3 manual, 4 picture
    int64_t start = 0; // epoch seconds
    int64_t end = 0;
    uint64_t size = 0;
    std::string file; // path
};

// Reads DIR/index.txt: "channel kind start end size file" per line.
std::vector<Recording> ReadIndex(const std::string& dir, std::string* error);

// Faults the device can be told to commit on its next reply.
enum class Fault {
    None,
    Truncated,      // header promises more body than comes, then the link closes
    Oversized,      // body length above the limit
    WrongMagic,
    UnknownKind,    // a reply of a kind nobody asked for, then the right reply
    UnknownRequest, // a reply to a request number never sent, then the right reply
    CountBeyond,    // a query reply whose count exceeds the records sent
    Garbage,        // the next stream data is random bytes
};

struct Config {
    std::string host = "127.0.0.1";
    uint16_t port = 0;        // 0: any free port
    uint16_t searchPort = 0;  // 0: any free port; the UDP search answer port
    std::vector<std::pair<std::string, std::string>> accounts = {{"admin", "12345"}};
    std::string serial = "PLN0000001";
    int channels = 4;
    int alarmIn = 4;
    int alarmOut = 2;
    std::string typeText = "NVR-04";
    std::string mac = "00:11:22:33:44:55";
    std::string mediaDir; // recordings and tone files
    double pace = 1.0;    // >1 sends recordings faster than real time
    int talkFormats = 3;  // first A-law, then mu-law, then PCM ...
};

struct PtzCall {
    int channel, command, p1, p2, p3, stop;
};

class Device {
public:
    explicit Device(Config config);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    bool Start(std::string* error);
    void Stop();
    uint16_t Port() const;
    uint16_t SearchPort() const;
    const std::string& Host() const;

    std::vector<PtzCall> PtzLog() const;
    // Audio the clients sent during talk, in arrival order.
    std::vector<uint8_t> TalkReceived() const;
    // Pushes an alarm to every subscribed link.
    void RaiseAlarm(int kind, const std::vector<uint8_t>& message);
    // Closes every client link at once.
    void DropLinks();
    // Stops answering and sending on every link (keep-alives included).
    void Stall(bool on);
    // While paused the device reads nothing on any link (and so answers
    // nothing) while its streams and alarms go on; unread bytes pile up
    // until the client's sends find no room. Reading on takes each link up
    // where it stopped.
    void PauseReading(bool paused);
    void SetFault(Fault fault);
    int PausedStreams() const;
    int ActiveStreams() const;
    // Streams that sent their end message and are not stopped yet.
    int EndedStreams() const;
    std::vector<std::pair<int, int>> SeekLog() const; // (posA, posB)

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace devsim::pallnet
