// The heart link (module 18): one session per device that logged in over a
// connection it opened to a push server. The session keeps that connection:
// it answers the device's keep-alives and logout, hands its push messages to
// the message callback, counts receive time-outs against the heart-beat the
// device announced, and carries every command the application sends to that
// device, matching each reply by sequence number and command.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "baseengine/BaseEngine.h"
#include "baseengine/ModuleRegistry.h"
#include "lux.h"

struct ShortCommand;

// Largest reply the heart link takes into a buffer it allocates.
inline constexpr uint32_t kHeartLinkReplyMax = 0x300000;
inline constexpr int kHeartLinkSessions = 2048;

// Push-link wire values.
inline constexpr uint32_t kCmdDeviceLogout = 0x10100;
inline constexpr uint32_t kCmdDeviceKeepAlive = 0x10200;
inline constexpr uint32_t kCmdPushMessage = 0x116144;
inline constexpr uint32_t kCmdSlowHeartCommand = 0x116018;
inline constexpr uint32_t kHeartLinkClientVersion = 0x04012E05;
// A push message body must reach past its last field (offset 80, 4 bytes).
inline constexpr uint32_t kPushMessageMinBody = 84;
inline constexpr uint32_t kPushMessageRecord = 116;
inline constexpr int32_t kPushMessageType = 0x6001;
// Requests up to this size (header and body) go out of the session's buffer.
inline constexpr uint32_t kHeartSendBuffer = 1024;
inline constexpr uint32_t kHeartHeader = 20;

// Nominal receive time-outs by the user's time-out class, and the reply wait
// of the slow command.
inline constexpr uint32_t kHeartTimeoutClass1Ms = 25000;
inline constexpr uint32_t kHeartTimeoutClass2Ms = 30000;
inline constexpr uint32_t kHeartTimeoutDefaultMs = 20000;
inline constexpr uint32_t kHeartSlowWaitMs = 60000;

// Nominal receive time-out of a time-out class.
uint32_t HeartTimeoutOfClass(uint8_t timeoutClass);

// Test hook: every real wait of the heart link (the receive time-out of its
// link and the reply waits) is the nominal one divided by `divisor`; the loss
// rule keeps counting nominal seconds. 0 or 1 restores the real periods.
// Read when a session starts and at every command.
void SetHeartLinkWaitDivisor(uint32_t divisor);
uint32_t GetHeartLinkWaitDivisor();

class CHalvexSession : public CBaseSession<CHalvexSession> {
public:
    CHalvexSession() = default;
    ~CHalvexSession() override;
    CHalvexSession(const CHalvexSession&) = delete;
    CHalvexSession& operator=(const CHalvexSession&) = delete;

    int GetUserID() override { return m_userId; }
    int Stop() override { return StopHalvex(); }
    int Fini() override;

    int InitSession(int index, int userId, int socket, uint16_t heartbeat, uint8_t overtimes);
    int StartHalvex();
    // Shuts the device's connection down first, which ends a send in
    // progress on it, wakes every waiting command and waits until the
    // commands inside the session have left it before the link goes.
    int StopHalvex();
    // A command enters the session under the slot's lock (false once the
    // session stops) and leaves it after SendCommand, which runs without
    // that lock: its send and its reply wait are bounded by the reply wait
    // of the command (the receive time-out of the user's class, 60 s for
    // the slow command).
    bool Enter();
    void Leave();
    int SendCommand(ShortCommand* command);
    const LUX_ADDR_T& PeerAddress() const { return m_peer; }
    void GetHeartParam(uint16_t* heartbeat, uint8_t* overtimes) const
    {
        *heartbeat = m_heartbeat;
        *overtimes = m_overtimes;
    }

    // The link's receive callback (the session is `user`).
    static int HalvexRecvCallBack(void* user, char* data, uint32_t length, uint32_t error);

private:
    int OpenCommandConnection();
    int OnReceive(char* data, uint32_t length, uint32_t error);
    void ProcessHalvexRecv(const uint8_t* data, uint32_t length);
    void ProcessPushMessage(const uint8_t* body, uint32_t length);
    void ProcessReply(const uint8_t* data, uint32_t length);
    void ProcessRecvException();
    int SendResponse(const uint8_t* header, uint32_t command);
    void SendLogoutNotice();
    void WaitForCommands();

    int m_index = -1;
    int m_userId = -1;
    int m_linkId = -1;
    std::atomic<int> m_timeOutCounter{0};
    std::atomic<int> m_stop{0};
    int m_socket = -1;
    LUX_ADDR_T m_peer{};  // where the device's connection comes from
    uint32_t m_sequence = 0;
    uint8_t m_sendBuffer[kHeartSendBuffer] = {};
    uint16_t m_heartbeat = 15;
    uint8_t m_overtimes = 3;
    std::atomic<int> m_exceptionFlag{0};
    std::atomic<int> m_exceptionCount{0};
    uint32_t m_recvTimeoutMs = kHeartTimeoutDefaultMs;  // nominal

    // The reply hand-over. Commands to one device take turns (m_busy); a
    // sender registers the command it waits for (m_waiting, m_pendingCommand,
    // m_pendingSequence, m_pendingRecord) under m_replyMutex before it sends.
    // The receive thread, under the same mutex, takes a reply only while a
    // sender waits and only when the reply's sequence and command are the
    // pending ones; it copies the body into the sender's record there and
    // then, records the outcome, clears m_waiting and wakes the sender. The
    // sender clears m_waiting when its wait ends, whatever woke it. So the
    // receive thread never waits for a sender, a reply that comes after its
    // sender gave up is dropped, and no reply outlives the command it
    // belongs to. Every wait on m_replyCv has a time limit and also ends on
    // a stop; m_inFlight counts the commands inside the session.
    std::mutex m_replyMutex;
    std::condition_variable m_replyCv;
    bool m_busy = false;
    int m_inFlight = 0;
    bool m_waiting = false;
    uint32_t m_pendingCommand = 0;
    uint32_t m_pendingSequence = 0;
    ShortCommand* m_pendingRecord = nullptr;
    bool m_replied = false;
    uint32_t m_replyError = 0;  // 0: body copied; else the SDK error of the reply
};

class CHalvexEngine final
    : public CBaseModule<CHalvexSession, MODULE_HALVEX, CHalvexSession, kHeartLinkSessions> {
public:
    int HalvexInit() { return EngineInit(); }
    int Init() { return EngineInit(); }
    int Fini() { return EngineFini(); }
    // Allocates and starts a session on the device's socket; *handle gets its
    // index (-1 on failure). 0 or -1 with the last error set.
    int StartHalvexWork(int userId, int* handle, int socket, uint16_t heartbeat, uint8_t overtimes);
    // Stops and destroys a session. 0, or -1 (17 bad index, 12 empty slot).
    int StopHalvexWork(int handle);
    int Close(int handle) { return StopHalvexWork(handle); }
    // Sends the record's command over the session's connection and reads the
    // answer into the record. Error 17 for an index outside 0-2047 or a null
    // record, 12 for an index without a session or a stopped one, 8 send
    // failure, 10 no reply in time, 43 the caller's buffer is too small, the
    // converted device status for a failure reply.
    int SendCommandUseHeartLink(int handle, ShortCommand* command);
    int GetHeartParam(int handle, uint16_t* heartbeat, uint8_t* overtimes);
    // The peer address of the session's connection (family 0 when unknown).
    int GetPeerAddress(int handle, LUX_ADDR_T* out);
};

// The peer of a connected socket as an address record; 0 or -1.
int PeerAddressOf(int socket, LUX_ADDR_T* out);
// Same family and same address bytes (ports are not compared).
bool SameHost(const LUX_ADDR_T& a, const LUX_ADDR_T& b);

CHalvexEngine* GetHalvexEngine();

// Copies a reply body of `length` bytes into the record's receive buffer,
// allocating one of the reply's size when the record has none. A length
// above kHeartLinkReplyMax gives error 41 before anything is allocated; a
// given buffer that is too small gives error 43. 0 or -1.
int CopyHeartLinkReply(ShortCommand* command, const uint8_t* body, uint32_t length);
