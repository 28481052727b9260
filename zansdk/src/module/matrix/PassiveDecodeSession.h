// Passive decode: the application pushes a stream it already holds to a
// decoder. The decoder accepts it on one of its channels (0x40538, a 40-byte
// request), keeps the command link open and paces the sender with 16-byte
// status records (1 normal, 2 pause, 3 resume, 4 error, 5 heart). A block
// handed over is announced with a 20-byte header on the command link (unless
// the decoder asked for unannounced data), and goes out in chunks of at most
// 10240 bytes on the command link (TCP) or a UDP link once the decoder
// answers with a normal status. Receive time-outs or failures make the
// worker re-link; with reconnection off the worker ends with exception
// 0x8012. Stopping sends 0x40539.
//
// Stop order: the stop command, the links closed (joining their receive
// threads, so no callback runs afterwards), the worker woken and joined,
// then the semaphores and the buffer freed.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "baseengine/BaseEngine.h"
#include "baseengine/SessionUsers.h"
#include "lux.h"
#include "mempool/MemoryPool.h"

inline constexpr int kPassiveSessionMax = 512;
inline constexpr uint32_t kPassiveCmdStart = 0x40538;
inline constexpr uint32_t kPassiveCmdStop = 0x40539;
inline constexpr uint32_t kPassiveBlockMax = 524288;   // blocks are shorter than this
inline constexpr uint32_t kPassiveChunk = 10240;
inline constexpr uint32_t kPassiveRequestSize = 40;
inline constexpr uint32_t kPassiveStatusSize = 16;
inline constexpr uint32_t kPassiveReLinkExceptionType = 0x8012;
inline constexpr int kPassiveTimeDegreeLimit = 6;

struct PassiveDecodeParam {
    uint16_t wTransport;   // 0 TCP, 1 UDP
    uint16_t wPort;        // host order
    char sAddress[144];    // dotted IPv4 text
    uint8_t byStreamType;
    uint8_t byRes[3];
};
static_assert(sizeof(PassiveDecodeParam) == 152, "PassiveDecodeParam holds no pointer");

// Test hooks; 0 restores the default. How long InputData waits for its block
// to go out (about 2000 ms in 2 ms steps), and the receive time-out of the
// command link (the global receive time-out otherwise).
void SetPassiveDecodeSendWait(uint32_t ms);
void SetPassiveDecodeRecvTimeout(uint32_t ms);

class CPassiveDecodeSession : public CBaseSession<CPassiveDecodeSession> {
    ZAN_DECLARE_POOL_ALLOC();

public:
    CPassiveDecodeSession() = default;
    ~CPassiveDecodeSession() override;
    int GetUserID() override { return m_userId; }
    int Stop() override;
    int Fini() override;

    int Init(int index, int userId, int channel, const PassiveDecodeParam* param);
    int Start();
    int InputData(const uint8_t* buffer, uint32_t length);
    // An input runs inside the session, outside the slot's lock.
    bool Enter() { return m_users.Enter(); }
    void Leave() { m_users.Leave(); }
    int GetDevStatus() const { return m_devStatus.load(); }
    bool RelinkAllowed() const { return m_relinkAllowed.load() != 0; }

    // One buffer of status records as the command link delivers it.
    void ProcessStatus(const uint8_t* data, uint32_t length);

private:
    static int RecvCallBack(void* self, char* data, uint32_t length, uint32_t error);
    static uint32_t ThreadEntry(void* self);
    void Worker();
    int LinkToDvr();
    int CreateUdpLink();
    void CloseLinks();
    int CheckReLink();
    int RelinkToDvr();
    int DoSendPassiveCommand();
    int DoSendPassiveDecodeData(int link);
    int DataLink() const { return m_transport == 1 ? m_udpLink.load() : m_tcpLink.load(); }

    std::atomic<int> m_tcpLink{-1};
    std::atomic<int> m_udpLink{-1};
    std::mutex m_linkLock;
    int m_index = -1;
    int m_userId = -1;
    int m_channel = 0;
    std::atomic<int> m_timeDegree{0};
    LUX_THREAD_T m_thread = nullptr;
    std::mutex m_sessionLock;
    LUX_SEM_T m_semExitThread{};
    LUX_SEM_T m_semNeedSend{};
    LUX_SEM_T m_semData{};
    bool m_semsCreated = false;
    uint8_t m_requestTail[36] = {};   // request bytes 4..39
    uint16_t m_port = 0;
    int m_transport = -1;
    std::atomic<int> m_errorCount{0};
    std::atomic<int> m_relinkAllowed{0};
    std::atomic<int> m_devStatus{-1};
    std::atomic<int> m_sent{0};
    std::atomic<int> m_paused{0};
    std::vector<uint8_t> m_localSendBuf;
    std::atomic<uint32_t> m_pending{0};
    std::atomic<uint8_t> m_sendMode{0};
    uint8_t m_streamType = 0;
    // Set by Stop before the worker is woken: an ending re-link wait is a
    // stop, not a lost link.
    std::atomic<bool> m_exiting{false};
    // Set first by a stop: an input waiting for the worker gives up at once.
    std::atomic<bool> m_stopping{false};
    SessionUsers m_users;
    bool m_linkCounted = false;
};

class CPassiveDecodeInterface {
public:
    virtual ~CPassiveDecodeInterface() = default;
    virtual int Init() = 0;
    virtual int Fini() = 0;
    virtual int StartPassiveDecode(int userId, int channel, PassiveDecodeParam* param, int* index) = 0;
    virtual int StopPassiveDecode(int index) = 0;
    virtual int InputPassiveDecodeData(int index, const void* buffer, uint32_t length) = 0;
    virtual int GetPassiveDecodeStatus(int index) = 0;
};

class CPassiveDecodeEngine
    : public CPassiveDecodeInterface,
      public CBaseModule<CPassiveDecodeSession, MODULE_PASSIVE_DECODE, CPassiveDecodeSession, kPassiveSessionMax> {
public:
    int Init() override { return EngineInit(); }
    int Fini() override { return EngineFini(); }
    int StartPassiveDecode(int userId, int channel, PassiveDecodeParam* param, int* index) override;
    int StopPassiveDecode(int index) override;
    int InputPassiveDecodeData(int index, const void* buffer, uint32_t length) override;
    int GetPassiveDecodeStatus(int index) override;
};

CPassiveDecodeEngine* GetPassiveDecodeEngine();
