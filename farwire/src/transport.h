// The TCP transport of a client session and the worker-thread base.
#pragma once

#include "base.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <thread>

namespace farwire {

class ITPListener {
public:
    virtual ~ITPListener() = default;
    virtual int OnRecv(int tag, int socket, const char* data, int length) = 0;
    virtual int OnClose(int tag, int socket) = 0;
    virtual int Reserved(int, int, int, int) { return 0; }
    virtual int OnSendResult(int tag, int entryTag, int sendSequence, int sentBytes) { return 0; }
    virtual int OnQueueLength(int tag, int, int, int queueLength) { return 0; }
    virtual int OnTimer(int timerId, int value) { return 0; }
};

class ITPObject {
public:
    virtual ~ITPObject() = default;
    virtual int Reserved1(int) { return -101; }
    virtual int Reserved2(int, int) { return -101; }
    virtual int ConnectFrom(const char* localHost, int localPort, const char* host, int port) { return -101; }
    virtual int Connect(const char* host, int port) { return -101; }
    // `owner`, when given, is kept alive until the text was sent or dropped.
    virtual int Send(int entryTag, const char* data, int length, YQ_IAddRefAble* owner = nullptr) = 0;
    virtual int Close() { return 0; }
    virtual int Poll() = 0;
    virtual int ClearSendQueue() = 0;
    virtual int SendRaw(int entryTag, const char* data, int length) = 0;
};

class TPTCPClient : public ITPObject {
public:
    static constexpr int kBufferOption = 65536;
    static constexpr int kReceiveSize = 65536;

    explicit TPTCPClient(ITPListener* listener);
    ~TPTCPClient() override;

    int ConnectFrom(const char* localHost, int localPort, const char* host, int port) override;
    // The socket (>= 0); -1 not connected within the wait, or closed or
    // connected again by another caller meanwhile; -103 no socket; -10
    // binding the local address failed. No lock is held while it waits.
    int Connect(const char* host, int port) override;
    int Send(int entryTag, const char* data, int length, YQ_IAddRefAble* owner = nullptr) override;
    int Close() override;
    // 1 the wait ran out, 0 something was done (or the connection closed),
    // -1 no socket or the wait failed.
    int Poll() override;
    int ClearSendQueue() override;
    int SendRaw(int entryTag, const char* data, int length) override;
    // The send queue is bounded: a Send while it holds the maximum fails
    // with -1 and queues nothing. A length below 1 restores the default.
    static constexpr int kDefaultMaxQueueLength = 1024;
    int SetMaxQueueLength(int length);
    void SetWait(int seconds, int microseconds);
    // Ends a Poll wait early (new text to send, close, stop).
    void Wake();
    size_t QueueLength();

private:
    int CloseLocked();
    void ClearLocked();
    int WaitMs() const;

    uint32_t localAddress_ = 0;
    int socketHandle_ = -1;
    uint16_t remotePort_ = 0;
    uint32_t remoteAddress_ = 0;
    uint16_t localPort_ = 0;
    ITPListener* listener_;
    CThreadMutex lock_;
    std::deque<DataRow*> sendQueue_;
    int tag_ = 0;
    uint16_t sendSequence_ = 0;
    int waitSeconds_ = 0;
    int waitMicroseconds_ = 1;
    std::unique_ptr<char[]> receiveBuffer_;
    DataRowPool rowPool_;
    int maxQueueLength_ = kDefaultMaxQueueLength;
    uint64_t generation_ = 0; // changes with every connect and close
    int wakeFd_ = -1;
};

// A worker thread that calls RunOnce until stopped; a negative answer ends
// it. A deriving class stops the thread in its own destructor.
class ThreadBase {
public:
    virtual ~ThreadBase();
    bool Start();
    bool Stop();
    // Forced termination is not safe with C++ threads; this stops and waits
    // like Stop.
    bool Kill(int);
    virtual int RunOnce() = 0;
    bool Running() const { return running_.load(); }

protected:
    // Called by Stop before it waits, so a blocked step can be woken.
    virtual void OnStopRequested() {}
    bool StopRequested() const { return stopped_.load(); }

private:
    void Routine();
    std::atomic<bool> running_{false};
    std::atomic<bool> stopped_{true};
    std::thread thread_;
    std::mutex control_;
};

} // namespace farwire
