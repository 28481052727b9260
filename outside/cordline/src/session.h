// One RTSP client session: its own worker thread runs the exchange up to
// PLAY, then receives interleaved or UDP RTP, keeps the server's session
// alive and watches for silence. Callbacks run only on that thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

#include "Cordline.h"
#include "parse.h"

namespace cordline {

// Local addresses new sessions bind to (empty: any).
struct LocalBinding {
    std::string ipv4;                 // dotted text
    bool haveIpv6 = false;
    in6_addr ipv6{};
    int tcpPortMin = 0, tcpPortMax = 0;   // 0, 0: any local port
    int udpPortMin = 0, udpPortMax = 0;
};

// Tests only: the send buffer of connections made from now on (0: the
// system's), small enough that a server which stops reading cuts a request.
void SetSendBufferForTest(int bytes);

using LogFunction = std::function<void(int level, const std::string& text)>;

struct Timing {
    int connectMs = 5000;
    int requestMs = 5000;
    int teardownMs = 2000;
    int maxSilenceMs = 10000;   // upper bound of the silence before event 62
};

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(int number, CorvakMessageCallBack message, CorvakDataCallBack data, LogFunction log);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // 0, or -1 with *error set to a library error code. Without `play` the
    // exchange stops after SETUP and the caller plays with Control().
    int Start(const std::string& url, const std::string& userAgent, int transport,
              const std::string& credentials, const LocalBinding& binding, bool play, int* error);
    int Stop(int* error);
    // Asks the worker to end (tearing the session down) without waiting for it.
    void RequestStop();
    // Sends one request on the running session (PLAY, PAUSE) and waits for
    // its answer: 0 for a 2xx status, else -1 with *error. `phase` picks the
    // error range (430 PLAY, 450 PAUSE).
    int Control(const std::string& method, const std::string& headers, int phase, int* error);
    void SetDataCallback(CorvakDataCallBack data) { dataCb_.store(data); }
    // True once a PLAY was answered with success.
    bool EverPlayed() const { return everPlayed_.load(); }

private:
    struct Media {
        SdpMedia sdp;
        std::string controlUrl;
        int channel0 = -1, channel1 = -1;   // interleaved channels
        int rtpFd = -1, rtcpFd = -1;        // UDP sockets
        int localPort = 0;
        int serverPort0 = -1, serverPort1 = -1;
        bool ssrcAnnounced = false;
    };
    enum class Outcome { Ok, SendTimeout, SendError, ReplyTimeout, Malformed, Closed, Stopped };

    void Run();
    int Handshake();
    void Loop();
    void CloseAll();

    bool Connect(int* error);
    int PhaseError(int phase, Outcome outcome) const;
    int StatusError(int phase, int status) const;
    Outcome Exchange(const std::string& method, const std::string& uri, const std::string& extra,
                     Response* response);
    // Without a deadline the request time-out bounds the send.
    Outcome SendRequest(const std::string& method, const std::string& uri, const std::string& extra,
                        int* cseq, int64_t deadlineMs = -1);
    Outcome SendAll(const std::string& data, int64_t deadlineMs);
    // Ends the connection's sending when a request did not go out whole
    // within its limit: cut part way, or nothing of it sent.
    Outcome CutShort(size_t sent, Outcome outcome);
    // `closing`: the session is ending, so neither a stop nor the wake ends the wait.
    Outcome ReadReply(int cseq, int64_t deadlineMs, Response* response, bool closing = false);
    // Reads what the connection has; false when it closed or failed.
    bool FillBuffer();
    // Consumes complete items of the read buffer; false on an unreadable reply.
    bool DrainBuffer(int waitCseq, Response* response, bool* gotReply);
    void HandleInterleaved(uint8_t channel, const uint8_t* data, size_t size);
    void HandleRtp(size_t mediaIndex, const uint8_t* data, size_t size);
    void ReadUdp(size_t mediaIndex, int fd, bool rtcp);
    bool OpenUdpPair(Media* media, int* error);
    bool JoinMulticast(Media* media, const TransportReply& reply, int* error);
    void SendKeepAlive();
    void SendPendingControl();
    void FinishControl(int status, Outcome outcome);
    void HandleRtcp(const uint8_t* data, size_t size);
    void EndOfStream();
    // Ends the device's session, if there is one, within the teardown limit.
    void SendTeardown();
    std::string AuthorizationFor(const std::string& method, const std::string& uri);
    void Event(unsigned event, void* data, int v1, int v2 = 0, int v3 = 0);
    void Log(int level, const std::string& text) const;
    bool StopRequested() const { return stopRequested_.load(); }

    const int number_;
    const CorvakMessageCallBack messageCb_;
    std::atomic<CorvakDataCallBack> dataCb_;
    const LogFunction log_;
    Timing timing_;

    // Start parameters.
    Url url_;
    std::string urlText_;       // without user part
    std::string userAgent_;
    int transport_ = 0;
    std::string user_, password_;
    bool haveCredentials_ = false;
    LocalBinding binding_;

    // Connection.
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    sockaddr_storage peer_{};
    socklen_t peerLength_ = 0;
    std::vector<uint8_t> rbuf_;
    int cseq_ = 0;
    Challenge challenge_;
    uint32_t nonceCount_ = 0;
    std::string sessionId_;
    int sessionTimeout_ = 60;
    bool keepAliveWithGetParameter_ = false;
    std::string baseUrl_;
    std::string aggregateUrl_;
    std::vector<Media> media_;
    bool playing_ = false;
    std::deque<std::pair<size_t, std::vector<uint8_t>>> early_;  // packets before the PLAY reply
    int64_t lastActivityMs_ = 0;
    int64_t nextKeepAliveMs_ = 0;
    int64_t lastProbeMs_ = 0;
    int teardownCseq_ = -1;
    // The request of the exchange that went out and is not answered yet.
    std::string unansweredMethod_;
    int unansweredCseq_ = -1;
    bool peerClosed_ = false;   // the server closed the connection
    int teardownStatus_ = 0;
    std::vector<uint8_t> frame_;
    bool playOnStart_ = true;
    bool endMarkSeen_ = false;
    bool endReported_ = false;
    bool playRequested_ = false;   // a PLAY went out: hold packets until it is answered

    // One control request at a time: queued by the caller, sent and answered
    // on the worker.
    struct PendingControl {
        std::string method, headers;
        int cseq = -1;            // set once sent
        int64_t sentMs = 0;
        bool done = false;
        int status = 0;
        Outcome outcome = Outcome::Ok;
    };
    std::mutex controlMutex_;     // serialises callers of Control()
    std::shared_ptr<PendingControl> control_;   // under mutex_
    bool looping_ = false;        // under mutex_: the worker is receiving
    std::atomic<bool> everPlayed_{false};

    // Hand-over between the caller and the worker.
    std::mutex mutex_;
    std::mutex stopMutex_;   // serialises joining the worker
    std::condition_variable cv_;
    bool started_ = false;
    bool startDone_ = false;
    int startError_ = 0;
    bool finished_ = false;
    bool lost_ = false;
    bool cut_ = false;          // a request did not go out whole: nothing more is sent
    std::atomic<bool> stopRequested_{false};
    std::thread worker_;
    std::thread::id workerId_;
};

int64_t NowMs();

} // namespace cordline
