// One TCP connection to a device: a receive thread that hands replies to
// waiting callers and every other message to the owner, and (for the login
// link) a keep-alive that notices a dead peer.
#pragma once

#include "wire.h"

#include "halvex/send_gate.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace quorlib {

// A send waits at most this long for room in the socket, and at most this
// long for another sender on the same link to finish.
inline constexpr int kSendTimeoutMs = 5000;

class Link {
public:
    using PushHandler = std::function<void(const Message&)>;
    using DeadHandler = std::function<void()>;

    Link() = default;
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    bool Connect(const std::string& address, uint16_t port, int timeoutMs);
    // Starts the receive thread. With keepAliveMs > 0 a keep-alive goes out
    // every keepAliveMs and the link counts as dead after deadMs of silence.
    void Start(PushHandler onPush, DeadHandler onDead, int keepAliveMs, int deadMs);
    // Sends a request and waits for its reply: the reply status, or -1 on a
    // time-out or a closed link.
    int Call(uint8_t kind, const Bytes& body, Bytes* reply, int timeoutMs);
    // Sends one message whole, or nothing more ever goes out on the link: a
    // message cut part way, or one that got no byte out (no room for
    // kSendTimeoutMs), shuts the sending side, so the device reads what was
    // queued and then the end, never the next message as the rest of the
    // cut one, and a login is reported lost. False when the message did not
    // go out whole, or when another sender held the link longer than
    // lockWaitMs (then nothing was sent and the link stays). With lockWaitMs
    // 0 it does not wait for room either: it goes out at once or not at
    // all, and only a part sent ends the link.
    bool Send(uint8_t kind, uint32_t request, const Bytes& body, int lockWaitMs = kSendTimeoutMs);
    // Shuts the socket, joins the receive thread (no handler runs after
    // this returns) and closes the descriptor.
    void Close();
    bool Alive() const { return !m_dead.load(); }

private:
    void Run(int keepAliveMs, int deadMs);
    void Fail();

    struct Waiter {
        bool done = false;
        int status = -1;
        Bytes body;
    };

    int m_fd = -1;
    std::thread m_thread;
    halvex::SendGate m_sendGate; // one message at a time goes out
    std::atomic<bool> m_sendShut{false};
    std::atomic<int64_t> m_sendShutAt{0}; // steady clock, set before m_sendShut
    std::mutex m_lock;
    std::condition_variable m_cond;
    std::map<uint32_t, Waiter*> m_waiters;
    uint32_t m_nextRequest = 1;
    std::atomic<bool> m_dead{false};
    std::atomic<bool> m_closing{false};
    PushHandler m_onPush;
    DeadHandler m_onDead;
};

} // namespace quorlib
