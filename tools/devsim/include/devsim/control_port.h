// A line port for steering the devsim program from scripts and tests: it
// listens on a loopback address only, reads one command per line and writes
// the handler's answer as one line. Lines longer than 4096 bytes are refused
// and end their connection; at most 16 clients are served at once (further
// ones are closed at once).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace devsim {

class ControlPort {
public:
    // Gets a command line without its end of line and answers one line
    // (without end of line). Called on the port's own thread.
    using Handler = std::function<std::string(const std::string& line)>;

    explicit ControlPort(Handler handler);
    ~ControlPort();
    ControlPort(const ControlPort&) = delete;
    ControlPort& operator=(const ControlPort&) = delete;

    // `host` must be a loopback IPv4 address; port 0 takes any free port.
    bool Start(const std::string& host, uint16_t port, std::string* error);
    void Stop();
    uint16_t Port() const;

    static constexpr size_t kMaxLine = 4096;
    static constexpr size_t kMaxClients = 16;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The answer line of `status`: {"logins":N,"connections":N,"rtsp_connections":N,
// "rtsp_playing":N,"stream_links":N}.
struct ControlStatus {
    size_t logins = 0;            // device-side sessions logged in
    size_t connections = 0;       // open connections to the device's command port
    size_t rtspConnections = 0;   // open RTSP connections
    size_t rtspPlaying = 0;       // RTSP sessions playing
    size_t rtspPlays = 0;         // PLAY requests answered since the start
    size_t streamLinks = 0;       // private-protocol stream links running
};
std::string StatusJson(const ControlStatus& status);

} // namespace devsim
