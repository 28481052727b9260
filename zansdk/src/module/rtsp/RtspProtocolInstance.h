// The stream link over RTSP: the same operations as a private-protocol
// stream link, with the RTSP exchange itself done by the outside client
// library behind CTransUnitMgr. The link turns the library's describe event
// into the 40-byte stream header, re-frames packets that arrive as a marked
// byte stream, filters multicast packets by source and hands every RTP
// packet to the data callback.
#pragma once

#include <atomic>
#include <cstdint>

#include "TcpFrameReassembler.h"
#include "link/CommandInterface.h"
#include "lux.h"
#include "mempool/MemoryPool.h"

inline constexpr int kRtspMaxSessions = 512;
inline constexpr uint32_t kRtspHeaderLength = 40;
inline constexpr uint32_t kRtspReassemblySize = 0x80000;
// Status of the data-callback call that reports a lost connection.
inline constexpr uint32_t kRtspConnectionLost = 73;
inline constexpr char kRtspUserAgent[] = "Uikqwph-9.23.66.654809";

class IRtspProtocolInstance final : public ICommandInterface {
    ZAN_DECLARE_POOL_ALLOC();

public:
    IRtspProtocolInstance();
    ~IRtspProtocolInstance() override;
    IRtspProtocolInstance(const IRtspProtocolInstance&) = delete;
    IRtspProtocolInstance& operator=(const IRtspProtocolInstance&) = delete;

    int OpenConnection(LinkParam* param) override;
    int SendHeaderWithRecv(uint32_t command, SendBuffer* payload, CommandRecvParam* recv) override;
    int SetConnectParam(LinkParam* param) override;
    int SendHeaderWithoutRecv(uint32_t command, SendBuffer* payload) override { return -2; }
    int SendContentWithRecv(SendBuffer* content, CommandRecvParam* recv) override { return -2; }
    int SendContentWithoutRecv(SendBuffer* content, int timeoutMs) override { return -2; }
    int SetRecvDataCallBack(RecvDataCallBack callback, void* user) override;
    int DestroySocket() override;
    int CloseConnection() override;
    int IncreaseSocketBuffer(int sendFactor, int recvFactor) override { return -2; }
    int DecreaseSocketBuffer(int sendDivisor, int recvDivisor) override { return -2; }
    int SetRecvTimeOut(int ms) override { return -2; }
    int AbandonDataInSocketBuffer() override { return -2; }
    int PauseRecv(int resume) override;
    int EnableCallBack(int flag) override;
    int AttachSocket(LinkParam* param, int socket, RecvDataCallBack callback, void* user) override;

    // Transport number handed to the library for a link type.
    static int TransportOfLinkType(uint32_t linkType);
    // The callbacks handed to the library; they find their link by session.
    static int MessageCallBack(int session, unsigned int event, void* data, int v1, int v2, int v3);
    static int DataCallBack(int session, int v1, int v2, void* data, int length);

    int Session() const { return m_session.load(std::memory_order_acquire); }
    int Transport() const { return m_transport; }
    // Bytes held in the re-framing buffer (transport 1).
    uint32_t Buffered() const { return m_reassembly.Buffered(); }

private:
    int ProcDescribe(void* data);
    void ProcSource(const void* data);
    void ProcHeartbeatTimeout();
    int ProcData(const uint8_t* data, uint32_t length);
    void ProcTcpData(const uint8_t* data, uint32_t length);
    // Delivers one packet when callbacks are on, a callback is set and the
    // link still runs; the caller holds the data lock.
    void Deliver(uint8_t* data, uint32_t length, uint32_t status);
    void WaitWhilePaused();

    std::atomic<int> m_session{-1};
    int m_transport = 2;
    LinkParam m_param = {};
    RecvDataCallBack m_callback = nullptr;
    void* m_user = nullptr;
    std::atomic<int> m_callbackEnabled{1};
    std::atomic<int> m_stopped{0};
    LUX_SEM_T m_headerReady = nullptr;
    uint8_t m_header[100] = {};
    std::atomic<uint32_t> m_headerLength{0};
    CLuxMutex m_dataLock;
    std::atomic<int> m_pauseRequested{0};
    std::atomic<int> m_pauseAcknowledged{0};
    std::atomic<int> m_running{1};
    LUX_MUTEX_T m_pauseLock{};
    int m_pausePoll = 5;
    CTcpFrameReassembler m_reassembly{kRtspReassemblySize};
    std::atomic<int> m_sourceKnown{0};
    std::atomic<uint32_t> m_firstSource{0};
    std::atomic<uint32_t> m_secondSource{0};
};

// Hands the link's creator to the command-instance table; done when the
// code is loaded, callable again (tests).
void RegisterRtspCommandInstance();
