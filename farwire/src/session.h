// One client handle: a TCP connection to the DDNS server, a worker thread,
// the receive assembler, the requests awaiting their answer and the
// caller's callback.
#pragma once

#include "assembler.h"
#include "farwire.h"
#include "transport.h"

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace farwire {

class ClientSession : public ITPListener, public ThreadBase, public ICmdListener {
public:
    using Clock = std::chrono::steady_clock;
    // An unanswered request ends after this long.
    static constexpr std::chrono::seconds kRequestTimeout{7};
    // How often pending requests are checked, whatever the worker does.
    static constexpr std::chrono::seconds kScanInterval{1};
    // Received blocks waiting for the worker. The queue is bounded: a block
    // that finds it full is dropped, and since the text stream then has a
    // gap, the worker closes the connection and reports it closed.
    static constexpr size_t kMaxQueuedPackets = 64;

    ClientSession();
    ~ClientSession() override;

    void SetCallback(FarwireCallback callback, void* context, int handle);

    int Login(const char* serverHost, int serverPort, const char* loginName, const char* loginPassword,
              const char* userId);
    int QueryById(const char* deviceId);
    void Logout();
    // 0 handed to the client; -1 no message, encoding failed or the client
    // refused the text.
    int SendMessage(CQXMessage* message);

    // ITPListener
    int OnRecv(int tag, int socket, const char* data, int length) override;
    int OnClose(int tag, int socket) override;
    // ThreadBase
    int RunOnce() override;
    // ICmdListener
    int OnCommand(int tag, int connection, CQXMessage* message) override;

    TPTCPClient& client() { return *client_; }
    bool loggedIn();
    bool loginPending();
    size_t PendingCount();
    size_t QueuedPackets();

protected:
    void OnStopRequested() override { client_->Wake(); }

private:
    struct PendingRequest {
        int kind;
        Clock::time_point sentAt;
    };
    struct Event {
        int kind;
        int code;
    };
    void Report(int kind, int code, int* found = nullptr, FarwireDeviceInfo* info = nullptr);
    void ScanTimeouts();
    uint32_t NextSequence();
    void RecordPending(uint32_t sequence, int kind);
    // Drops the bytes of an earlier connection before a new one is made.
    void StartNewConnection();
    bool TakePending(uint32_t sequence);

    bool loggedIn_ = false;
    bool loginPending_ = false;
    std::unique_ptr<TPTCPClient> client_;
    // Owned by the worker: it cuts the bytes of one connection only and
    // starts over with every new connection.
    std::unique_ptr<CmdAssembler> assembler_;
    uint64_t assemblerConnection_ = 0;
    int connection_ = -1;
    // A login is connecting (with no lock held), and a connection was
    // reported closed meanwhile: it may be the new one, which the session
    // then never takes on.
    bool connecting_ = false;
    bool lostWhileConnecting_ = false;
    std::mutex stateLock_;
    std::string serverHost_;
    int serverPort_ = 0;
    Clock::time_point lastScan_;
    std::mutex sequenceLock_;
    uint32_t nextSequence_ = 0;
    std::mutex pendingLock_;
    std::map<int, PendingRequest> pendingRequests_;
    std::mutex queueLock_;
    std::deque<YQDataPacket*> packetQueue_;
    bool queueOverflowed_ = false;
    // Counts the connections made; the queue holds bytes of the latest only.
    uint64_t connectionCount_ = 0;
    FarwireCallback callback_ = nullptr;
    void* context_ = nullptr;
    int handle_ = -1;
};

} // namespace farwire
