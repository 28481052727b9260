// The transparent serial channel (module 4): the caller's bytes go to one
// of the device's serial ports in packets, the bytes the port receives come
// back through data callbacks. A link that times out is opened again while
// reconnecting is on; a push-mode device connects back and is never
// relinked.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "baseengine/BaseEngine.h"
#include "baseengine/SessionUsers.h"
#include "lux.h"

inline constexpr uint32_t kCmdSerialChannel = 0x30603;
inline constexpr uint32_t kSerialPacketMax = 1024;
inline constexpr uint32_t kSerialDataMax = 1016;

using SerialDataCallback = void (*)(int handle, const void* data, uint32_t length, void* userData);
using SerialPortDataCallback = void (*)(int handle, uint32_t port, const void* data, uint32_t length,
                                        void* userData);
using SerialChannelDataCallback = void (*)(int handle, uint32_t channel, int direction, const void* data,
                                           uint32_t length, void* userData);

// Copied into the session. The callback pointers widen the record on
// 64-bit builds; the field order stays.
struct SerialStartParam {
    int32_t userId;
    uint32_t port;
    uint32_t command;
    SerialDataCallback dataCallback;
    void* dataUser;
    SerialPortDataCallback portCallback;
    void* portUser;   // also the channel callback's
    SerialChannelDataCallback channelCallback;
    uint8_t reserved[16];
};
static_assert(sizeof(SerialStartParam) == (sizeof(void*) == 8 ? 72 : 48), "SerialStartParam layout");

class CNetSerialSession : public CBaseSession<CNetSerialSession> {
public:
    ~CNetSerialSession() override;
    int GetUserID() override { return m_param.userId; }
    int Stop() override;
    int Fini() override;

    int Prepare(int index, const SerialStartParam& param);
    int Begin();
    int Attach(int user, int socket);
    int Send(uint32_t port, const void* data, uint32_t length);
    // A send or an attach runs inside the session, outside the slot's lock.
    bool Enter() { return m_users.Enter(); }
    void Leave() { m_users.Leave(); }
    bool TakeAttach() { return m_users.TakeSole(); }
    void GiveAttach() { m_users.GiveSole(); }

private:
    int SerialStart();
    int OpenLink();
    int Relink();
    bool DoSendData();
    static uint32_t SendThread(void* self);
    void RunSend();
    static int OnData(void* user, char* data, uint32_t length, uint32_t error);
    int HandlePacket(const uint8_t* data, uint32_t length, uint32_t error);

    std::atomic<int> m_linkId{-1};
    int m_index = -1;
    std::atomic<int> m_stop{0};
    std::atomic<uint32_t> m_timeouts{0};
    uint32_t m_timeoutLimit = 0;
    SerialStartParam m_param{-1, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, {}};
    // The pending send, handed to the send thread under m_pendingLock: a
    // copy, so a send the caller gave up on never reads freed memory.
    LUX_MUTEX_T m_pendingLock{};
    uint32_t m_sendPort = 0;
    std::vector<uint8_t> m_pending;
    LUX_THREAD_T m_thread = nullptr;
    LUX_SEM_T m_stopSem = nullptr;
    LUX_SEM_T m_sendSem = nullptr;
    LUX_SEM_T m_sendFiniSem = nullptr;
    LUX_MUTEX_T m_sendLock{};
    bool m_lockCreated = false;
    uint8_t m_packet[kSerialPacketMax] = {};
    std::atomic<int> m_relinking{0};
    int m_socket = -1;
    uint8_t m_attached = 0;
    std::atomic<int> m_sent{0};
    bool m_linkCounted = false;
    SessionUsers m_users;
};

class CNetSerialInterface {
public:
    virtual ~CNetSerialInterface() = default;
    virtual int Init() = 0;
    virtual int Fini() = 0;
    virtual int StartSerial(const SerialStartParam* param, int* handle) = 0;
    virtual int StopSerial(int handle) = 0;
    virtual int SerialSend(int handle, uint32_t port, const void* data, uint32_t length) = 0;
    virtual int Serial3GStart(int user, int handle, int socket) = 0;
};

using SerialModule = CBaseModule<CNetSerialSession, 4, CNetSerialSession, 512>;

class CNetSerialEngine : public CNetSerialInterface, public SerialModule {
public:
    int Init() override { return EngineInit(); }
    int Fini() override { return EngineFini(); }
    int StartSerial(const SerialStartParam* param, int* handle) override;
    int StopSerial(int handle) override { return CloseSession(handle); }
    int SerialSend(int handle, uint32_t port, const void* data, uint32_t length) override;
    int Serial3GStart(int user, int handle, int socket) override;
};

CNetSerialEngine* GetNetSerialEngine();
