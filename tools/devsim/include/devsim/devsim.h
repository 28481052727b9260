// The simulated device: plays a device of the private binary protocol on
// loopback for tests, the demo and benchmarks. It is written from what the
// client sends and expects, with its own wire and credential code (crypto
// primitives from libcrypto), so it shares nothing with the SDK but the
// constants both ends must agree on.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace devsim {

// Commands the device knows so far.
inline constexpr uint32_t kCmdLogin = 0x10000;
inline constexpr uint32_t kCmdLoginBlock = 0x10010;
inline constexpr uint32_t kCmdLogout = 0x10100;
inline constexpr uint32_t kCmdKeepAlive = 0x10200;

// Reply statuses the device gives on its own.
inline constexpr uint32_t kStatusOk = 1;
inline constexpr uint32_t kStatusBadPassword = 3;
inline constexpr uint32_t kStatusVersion = 6;
inline constexpr uint32_t kStatusUnsupported = 13;
inline constexpr uint32_t kStatusNoSuchUser = 30;
inline constexpr uint32_t kStatusBlockForm = 39;
inline constexpr uint32_t kStatusChallenge = 100;

inline constexpr uint8_t kPushMagic[4] = {0xD7, 0xC9, 0xCE, 0xC4};
// Largest body the client accepts for ordinary commands.
inline constexpr uint32_t kBodyLimit = 0x300000;

enum class HeaderForm { Invalid, Normal, Login, Push };

// A request header as it arrived. Fields that the form does not carry stay 0.
struct RequestHeader {
    HeaderForm form = HeaderForm::Invalid;
    bool ipv6 = false;
    size_t headerLength = 0;        // 32/48 normal, 36/52 login, byte 5 for push
    uint32_t totalLength = 0;       // bytes 0-3; push: header + content
    uint8_t versionByte = 0;        // byte 4 (normal and login forms)
    uint32_t command = 0;
    uint32_t clientIPv4 = 0;        // first octet in the most significant byte
    std::array<uint8_t, 16> clientIPv6{};
    std::array<uint8_t, 6> clientMac{};
    uint32_t deviceUserId = 0;      // normal form
    uint32_t clientVersion = 0;     // login form
    uint32_t loginMarker = 0;       // IPv4 login form
    uint8_t loginFlag = 0;          // byte 34 of the IPv4 login form
    uint8_t pushKind = 0;
    uint8_t pushByte6 = 0;
    uint8_t pushByte7 = 0;
    uint32_t sequence = 0;          // push bytes 12-15
};

// Parses one whole request (header and payload). False with `error` set when
// the bytes do not form one request of a known form.
bool ParseRequest(const uint8_t* data, size_t size, RequestHeader* header,
                  std::vector<uint8_t>* payload, std::string* error);

// How the device judged a login request.
enum class LoginCheck {
    None,          // not a login request
    Scramble,      // scrambled fields (client version above 0x010214CE)
    Plain,         // plain-text fields (client version 0x01001284)
    Block,         // block cipher (command 0x10010)
    Hmac,          // keyed with this link's challenge
    BadHeader,     // wrong marker or flag byte, or short payload
    BadVersion,    // a client version that carries no credentials
    Scripted,      // answered by a scripted action, not checked
    AskedBlock,    // answered 39 by the login policy
    AskedChallenge // answered 100 by the login policy
};

struct Request {
    std::vector<uint8_t> raw;       // every byte of the request as received
    RequestHeader header;
    std::vector<uint8_t> payload;
    int connection = 0;             // 1 for the first accepted connection, and so on
    std::string error;              // set when malformed; such a request ends its connection
    LoginCheck login = LoginCheck::None;
    bool credentialsAccepted = false;
    uint32_t replyStatus = 0;       // status the device answered (0: none)
};

// What a handler answers; `extra` defaults to the device version word.
struct Reply {
    uint32_t status = kStatusOk;
    std::optional<uint32_t> extra;
    std::vector<uint8_t> body;
    // When set, runs on the connection after the reply went out (a stream
    // that follows its request); it gets the socket and a descriptor that
    // becomes readable when the device stops. The connection closes after it.
    std::function<void(int fd, int stopFd)> follow = nullptr;
};

// One scripted reaction, consumed by the next request of its command.
struct Action {
    enum class Kind {
        Answer,   // answer (with the overrides below)
        Drop,     // close without answering
        Reset,    // close with a TCP reset, without answering
        Stall,    // never answer; keep reading until the client leaves
    };
    enum class Then { Continue, Close, Reset, Stall };

    Kind kind = Kind::Answer;
    std::optional<uint32_t> status;               // replaces the handler's answer
    std::optional<uint32_t> extra;
    std::optional<std::vector<uint8_t>> body;
    std::optional<std::string> challenge;         // status 100, body = base64(challenge)
    std::optional<uint32_t> lengthField;          // written instead of 16 + body size
    std::optional<size_t> bodyBytes;              // send only this many body bytes
    Then then = Then::Continue;

    static Action Status(uint32_t status, std::optional<uint32_t> extra = std::nullopt);
    static Action Challenge(std::string text);
    static Action Drop();
    static Action Reset();
    static Action Stall();
    // Malformed replies.
    static Action ShortLength(uint32_t lengthField = 8);   // length <= 16, no body
    static Action LengthPastLimit();                        // length beyond the body limit, then stall
    static Action TruncatedBody(size_t bodySize = 64);      // half the announced body, then close
    static Action LongChallenge(size_t decodedLength = 100); // challenge above 63 bytes
};

// Scripts for any command.
inline constexpr uint32_t kAnyCommand = 0;

enum class LoginPolicy {
    Direct,      // check the first request's fields by its client version
    BlockForm,   // answer 39 to 0x10000, check 0x10010
    Challenge,   // answer 100 to 0x10000, check the keyed request on the same link
};

struct Account {
    std::string user;
    std::string password;
};

// What the device tells about itself in the login reply.
struct DeviceInfo {
    uint32_t version = 0x040130CF;          // 4.1, 2012-03-15
    std::string serial = "DEVSIM-0001";
    uint8_t channels = 4;                   // B[53]
    uint8_t alarmInputs = 4;                // B[55]
    uint8_t alarmOutputs = 1;               // B[56]
    uint16_t protocol = 0xF0F0;             // B[58] high byte, low byte at B[61] (B[59] for 59, 60, 80)
    std::array<uint8_t, 4> capabilities{0x80, 0x00, 0x00, 0x00};  // flag bytes 0-3
    size_t bodyLength = 70;
    std::vector<std::pair<size_t, uint8_t>> bytes;   // any other body byte, set last
    std::optional<std::vector<uint8_t>> rawBody;     // sent as it is when set
};

// The login reply body for a device-side user id, by the layout of its length.
std::vector<uint8_t> BuildLoginBody(const DeviceInfo& info, uint32_t userId);

struct Config {
    std::string host = "127.0.0.1";
    uint16_t port = 0;                       // 0: any free port
    std::vector<Account> accounts{{"admin", "12345"}};
    DeviceInfo info;
    LoginPolicy loginPolicy = LoginPolicy::Direct;
    std::string challenge = "devsim-challenge-7f3a9c21";
    uint32_t firstUserId = 0x101;
    size_t recordLimit = 100000;             // requests kept; the oldest go first
};

using Handler = std::function<Reply(const Request&)>;

// A handler that keeps the client waiting: it answers `reply` only once
// released, or after `limit`. The handler shares the state, so it may
// outlive this object.
class HeldReply {
public:
    HeldReply(Reply reply, std::chrono::milliseconds limit)
        : state_(std::make_shared<State>())
    {
        state_->reply = std::move(reply);
        state_->limit = limit;
    }
    ~HeldReply() { Release(); }
    HeldReply(const HeldReply&) = delete;
    HeldReply& operator=(const HeldReply&) = delete;

    Handler handler() const
    {
        return [state = state_](const Request&) {
            std::unique_lock<std::mutex> lock(state->mu);
            state->asked = true;
            state->cv.notify_all();
            state->cv.wait_for(lock, state->limit, [&] { return state->released; });
            return state->reply;
        };
    }
    bool WaitAsked(std::chrono::milliseconds timeout) const
    {
        std::unique_lock<std::mutex> lock(state_->mu);
        return state_->cv.wait_for(lock, timeout, [&] { return state_->asked; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(state_->mu);
        state_->released = true;
        state_->cv.notify_all();
    }

private:
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        bool asked = false;
        bool released = false;
        Reply reply;
        std::chrono::milliseconds limit{0};
    };
    std::shared_ptr<State> state_;
};

class Device {
public:
    explicit Device(Config config = {});
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Listens on config.host:config.port; false (with a reason) on failure.
    bool Start(std::string* error = nullptr);
    // Closes every connection and joins every thread. Safe to call twice.
    void Stop();
    uint16_t Port() const;
    const std::string& Host() const;

    void SetDeviceInfo(const DeviceInfo& info);
    void SetAccounts(std::vector<Account> accounts);
    void SetLoginPolicy(LoginPolicy policy);
    void SetChallenge(std::string challenge);
    void SetHandler(uint32_t command, Handler handler);
    // Every login request first waits in `gate` (a device slow to answer;
    // the gate bounds its own wait); false answers it as refused instead of
    // checking it. Null: none.
    void SetLoginGate(std::function<bool()> gate);
    // Answers a request that came on a connection the device opened itself
    // (a push-mode device's heart link) with the handler of its command, as
    // on its own connections, and records it. Status 13 without a handler.
    Reply Answer(Request request);

    // Queues a reaction for the next request of `command` (kAnyCommand: of
    // any command, used after the command's own queue is empty).
    void Script(uint32_t command, Action action);
    void ClearScripts();

    // Device-side sessions; a forgotten one gets status 30.
    std::vector<uint32_t> ActiveUsers() const;
    void ForgetUser(uint32_t deviceUserId);
    void ForgetAllUsers();

    // Requests received, oldest first (at most config.recordLimit).
    std::vector<Request> Requests() const;
    size_t RequestCount() const;
    void ClearRequests();
    bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;
    int ConnectionCount() const;
    // Connections open right now, and cutting all of them (a dropped link;
    // device-side sessions stay until they log out).
    int OpenConnections() const;
    void DropConnections();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace devsim
