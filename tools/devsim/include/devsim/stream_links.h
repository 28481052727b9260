// Stream links of the simulated device: a second listener that plays the
// device end of a long-lived link (live stream, alarm channel, push-frame
// link). Each accepted connection optionally waits for one request, answers
// it with a reply header, then sends units in one of three forms and ends as
// the plan says. Written from the client's side of the protocol, with its
// own byte layout.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devsim/devsim.h"

namespace devsim {

struct StreamPlan {
    enum class Form {
        Raw,     // each unit goes out as it is, in its own send
        Framed,  // big-endian u32 length counting itself, then the unit
        Push,    // 20-byte push header (magic, kind 1, length 20), then the unit
    };
    enum class End {
        Hold,    // keep the connection, reading and dropping, until the client leaves
        Close,   // close after the last unit
        Reset,   // abort with a TCP reset after the last unit
    };

    bool waitForRequest = true;       // read one request before anything is sent
    bool reply = true;                // answer it with a 16-byte reply header first
    uint32_t replyStatus = kStatusOk;
    std::vector<uint8_t> replyBody;
    Form form = Form::Raw;
    uint32_t pushCommand = 0x111FFF;  // command word of the push headers
    std::vector<std::vector<uint8_t>> units;
    End end = End::Hold;
};

class StreamServer {
public:
    StreamServer();
    ~StreamServer();
    StreamServer(const StreamServer&) = delete;
    StreamServer& operator=(const StreamServer&) = delete;

    // Listens on 127.0.0.1, any free port.
    bool Start(std::string* error = nullptr);
    void Stop();
    uint16_t Port() const;

    // The plan for connections accepted from now on.
    void SetPlan(StreamPlan plan);

    // Requests received on any connection, oldest first.
    std::vector<Request> Requests() const;
    bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;
    int Accepted() const;
    // Connections that the client ended (end of stream or reset seen).
    int ClientsGone() const;
    bool WaitForClientsGone(int count, std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace devsim
