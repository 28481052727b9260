// The private-protocol link over blocking sockets: connection set-up, request
// headers, reply and body reading with size limits, and the receive thread
// that feeds a RecvDataCallBack in one of four receive modes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "link/CommandInterface.h"
#include "link/ProtocolWire.h"
#include "lux_thread.h"
#include "mempool/MemoryPool.h"

// Reads exactly `wanted` bytes within `timeoutMs`. Returns the SDK error code:
// 0 done, 9 receive failure, 10 time-out, 73 closed by the peer. `received`
// (may be null) follows the running total. While `abort` (may be null) is
// set, or when `wakeFd` (may be -1) becomes readable, the read gives up with
// 9 or 10 and leaves the thread's last error alone; otherwise failures set it.
// The socket is switched to non-blocking mode and stays so.
int DoRealRecvEx(int socket, char* buffer, uint32_t wanted, uint32_t* received, uint32_t timeoutMs,
                 const std::atomic<uint32_t>* abort, const void* link, int wakeFd = -1);

// Multiplies (or, with `shrink`, divides) each socket buffer size by its own
// scale; a scale of 0 leaves that size unchanged.
void ScaleSocketBufferSizes(int& sendSize, int& recvSize, int sendScale, int recvScale, bool shrink);

// Test hook: TCP links keep their send buffer at about `bytes` whatever a
// module asks for (0: the system's and the modules' sizes). A small buffer
// stands for a device far away, whose stalled reading cuts a large message.
void SetLinkSendBufferForTest(int bytes);

class IVarnProtocolInstance final : public ICommandInterface {
    ZAN_DECLARE_POOL_ALLOC();

public:
    IVarnProtocolInstance();
    ~IVarnProtocolInstance() override;
    IVarnProtocolInstance(const IVarnProtocolInstance&) = delete;
    IVarnProtocolInstance& operator=(const IVarnProtocolInstance&) = delete;

    int OpenConnection(LinkParam* param) override;
    int SendHeaderWithRecv(uint32_t command, SendBuffer* payload, CommandRecvParam* recv) override;
    int SetConnectParam(LinkParam* param) override;
    int SendHeaderWithoutRecv(uint32_t command, SendBuffer* payload) override;
    int SendContentWithRecv(SendBuffer* content, CommandRecvParam* recv) override;
    int SendContentWithoutRecv(SendBuffer* content, int timeoutMs) override;
    int RetryContentWithoutRecv(SendBuffer* content, int timeoutMs) override;
    int SetRecvDataCallBack(RecvDataCallBack callback, void* user) override;
    int DestroySocket() override;
    // Closes the descriptor a stop left open.
    void ReleaseDescriptor();
    int CloseConnection() override;
    int IncreaseSocketBuffer(int sendFactor, int recvFactor) override;
    int DecreaseSocketBuffer(int sendDivisor, int recvDivisor) override;
    int SetRecvTimeOut(int ms) override;
    int AbandonDataInSocketBuffer() override;
    int PauseRecv(int resume) override;
    int EnableCallBack(int flag) override;
    int AttachSocket(LinkParam* param, int socket, RecvDataCallBack callback, void* user) override;

    int Socket() const { return m_socket.load(); }
    // Destroys the link. Called on its own receive thread (the link closed
    // from its own callback), the thread is still running inside the object:
    // the object then goes when that thread has left its loop.
    void Release();

private:
    int ScaleSocketBuffer(int sendScale, int recvScale, bool shrink);
    static uint32_t RecvThreadEntry(void* self);
    void RecvThreadFunc();
    // One unit per mode; each returns the callback's result (non-zero ends the loop).
    int DoRealStreamRecvInFollow();
    int DoRealCommonRecvInFollow();
    int DoRealPushRecvInFollow();
    int Deliver(char* data, uint32_t length, uint32_t error);
    int AfterUnit(int result, uint32_t error);

    int CreateSocket(int type);
    int CheckEnableBind(int s);
    int DoRealConnect();
    int CreateUdpConnection();
    // Connects socket `s` to the device within the connect time-out; on
    // failure logs, sets error 7 and aborts the socket. 0 or -1.
    int ConnectToDevice(int s);
    int CreateMCastConnection();
    void AbortSocket(int s);
    int StopRecvThread();
    int DoReplyRecv(uint32_t command, CommandRecvParam* recv);
    int DoRealContentRecv(uint32_t command, CommandRecvParam* recv, uint32_t length, uint32_t timeoutMs);
    int RecvHttpReply(CommandRecvParam* recv, uint32_t timeoutMs);
    int RecvExact(char* buffer, uint32_t wanted, uint32_t* received, uint32_t timeoutMs);
    bool Stopping() const { return m_stop.load() != 0 || m_destroyed.load() != 0; }
    // One message within `timeoutMs` (-1: no limit), after the rest an
    // earlier message still owes; with `retry`, a rest owed completes the
    // message itself. 0, or -1 with error 8.
    int SendMessage(int s, const char* data, uint32_t length, int timeoutMs, bool retry);
    int SendContent(SendBuffer* content, int timeoutMs, bool retry);
    bool TakeSendTurn(int timeoutMs);
    void GiveSendTurn();

    std::atomic<int> m_socket{-1};
    bool m_ipv6 = false;

    LUX_THREAD_T m_thread = nullptr;
    std::atomic<unsigned long> m_threadId{0};
    std::atomic<uint32_t> m_stop{0};
    int m_wakeFd = -1;   // eventfd that wakes the receive thread's waits on stop

    RecvDataCallBack m_callback = nullptr;
    void* m_user = nullptr;
    std::atomic<int> m_recvTimeout{5000};
    LinkParam m_param{};

    std::atomic<uint32_t> m_callbackEnabled{1};
    std::mutex m_pauseLock;
    std::condition_variable m_pauseCv;
    bool m_pauseRequested = false;
    bool m_paused = false;
    bool m_pausable = true;

    std::atomic<uint32_t> m_destroyed{0};

    // Senders take turns, so one message's bytes never mix with another's;
    // no lock is held while bytes go out. `m_owed` (the unsent rest of a
    // message cut part way on connection `m_owedConnection`) belongs to the
    // sender whose turn it is; `m_connection` counts the connections made.
    std::mutex m_sendLock;
    std::condition_variable m_sendCv;
    bool m_sending = false;
    std::vector<char> m_owed;
    uint32_t m_owedConnection = 0;
    std::atomic<uint32_t> m_connection{0};
    bool m_releaseAtExit = false;  // set and read by the receive thread only
    bool m_joinedGroup = false;

    // Receive area of the framed mode; request headers are built on the
    // sender's stack, so a send never touches what the receive thread reads.
    char m_area[1024];
    char* m_recvBuffer = nullptr;
    uint32_t m_recvBufferSize = 0;
    bool m_bigBuffer = false;
};

// Big receive buffers of the stream, push and big framed modes.
inline constexpr uint32_t kRecvBufferWithUser = 0x40000;
inline constexpr uint32_t kRecvBufferWithoutUser = 0x100000;
inline constexpr uint32_t kRecvThreadStack = 0x40000;
