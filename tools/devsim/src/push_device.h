// A device in push mode, from the device's side: it connects to a client's
// push server, logs on with the 152-byte content (password block-ciphered by
// the device's own code), keeps that connection as its heart link and
// answers every command that arrives on it with the handlers of a Device,
// in push form. It sends its own keep-alives, logout and push messages, can
// answer a command late, with a wrong sequence, a failure, an oversize
// length or garbage, or not at all, and opens further connections for the
// sessions it pushes.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devsim/devsim.h"

namespace devsim {

inline constexpr uint32_t kPushCmdLogon = 0x10000;
inline constexpr uint32_t kPushCmdLogout = 0x10100;
inline constexpr uint32_t kPushCmdKeepAlive = 0x10200;
inline constexpr uint32_t kPushCmdMessage = 0x116144;

struct PushLogon {
    uint32_t deviceUserId = 0x1234;
    std::string deviceId = "DEVSIM-PUSH-01";
    std::string password = "pushpass";
    std::string serial = "DEVSIM-PUSH-SERIAL";
    std::array<uint8_t, 4> ip{127, 0, 0, 1};  // a.b.c.d
    uint32_t value136 = 0x00020001;
    uint32_t version = 0x04012E05;
    uint8_t timeoutClass = 0;
    uint8_t value145 = 0;
};

struct PushFrame {
    std::array<uint8_t, 20> header{};
    std::vector<uint8_t> body;
    uint32_t Command() const;
    uint32_t Sequence() const;
    uint32_t Length() const;
    uint8_t Status() const { return header[6]; }
};

// The 152-byte logon content.
std::vector<uint8_t> BuildPushLogonContent(const PushLogon& logon);
// A push frame; `lengthField` replaces the body length when not negative.
std::vector<uint8_t> BuildPushFrame(uint32_t command, uint32_t sequence, const std::vector<uint8_t>& body,
                                    uint8_t status = 1, uint8_t flags = 0, uint8_t type = 1,
                                    int64_t lengthField = -1);
// Reads one push frame within `timeoutMs`; false on time-out, EOF or a
// header that is not a push header.
bool ReadPushFrame(int fd, PushFrame* frame, int timeoutMs);

// How the device answers the next command on its heart link.
struct PushReplyScript {
    enum class Mode { Normal, Late, WrongSequence, Failure, OversizeLength, Garbage, Stall };
    Mode mode = Mode::Normal;
    uint8_t status = 0;   // Failure: the status byte
    int delayMs = 0;      // Late: wait this long before answering
};

class PushDevice {
public:
    // Commands are answered with the handlers of `handlers` (and recorded there).
    explicit PushDevice(Device& handlers);
    ~PushDevice();
    PushDevice(const PushDevice&) = delete;
    PushDevice& operator=(const PushDevice&) = delete;

    // Connects to host:port and logs on; the answer goes to *answer. With
    // status 1 the connection becomes the heart link, served by a thread.
    bool Logon(const std::string& host, uint16_t port, const PushLogon& logon, PushFrame* answer,
               std::string* error = nullptr);
    void Script(PushReplyScript script);

    bool SendKeepAlive(uint32_t sequence);
    bool SendLogout(uint32_t sequence);
    bool SendPushMessage(const std::vector<uint8_t>& body, uint32_t sequence = 1);
    // Bytes as they are, on the heart link.
    bool SendRaw(const std::vector<uint8_t>& bytes);

    // The client's answers to the device's keep-alives and logouts, in order.
    std::vector<PushFrame> Answers() const;
    bool WaitForAnswers(size_t count, std::chrono::milliseconds timeout) const;
    // Commands the client sent on the heart link, in order.
    std::vector<PushFrame> Commands() const;
    bool WaitForCommands(size_t count, std::chrono::milliseconds timeout) const;
    // True once the client closed the heart link.
    bool LinkClosed() const { return closed_.load(); }
    bool WaitForClose(std::chrono::milliseconds timeout) const;

    // Opens a further connection for a pushed request (a session or a
    // connect-back), sends it and reads the answer. The connection, kept open
    // for the session's data, or -1. The caller closes it.
    int OpenSession(const std::string& host, uint16_t port, uint32_t command, const std::vector<uint8_t>& content,
                    PushFrame* answer, uint8_t type = 1, const std::string& from = "");

    // Runs `hook` on a thread of its own after the device answered a
    // command of `command` on its heart link: what a device does when the
    // client asks it to connect back for a session. Stop() joins the hooks.
    void OnCommand(uint32_t command, std::function<void(const PushFrame&)> hook);

    // Closes the heart link and joins its thread.
    void Stop();

private:
    void Serve();
    bool Send(const std::vector<uint8_t>& bytes);
    void AnswerCommand(const PushFrame& frame);

    Device& handlers_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::mutex sendMu_;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::deque<PushReplyScript> scripts_;
    std::vector<PushFrame> answers_;
    std::vector<PushFrame> commands_;
    std::atomic<bool> closed_{false};
    std::map<uint32_t, std::function<void(const PushFrame&)>> hooks_;
    std::vector<std::thread> hookThreads_;
};

} // namespace devsim
