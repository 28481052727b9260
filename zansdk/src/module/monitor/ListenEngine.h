// The listen engine: the servers an application starts to receive what
// devices push to it. A listen server (mode 0) takes plain alarm messages,
// one per connection; a push server (mode 1) takes the requests of devices
// behind a NAT, which log on to it and open the connections of their
// sessions towards the client. Each server is a CListenSession over a
// monitor server; at most ten run at once.
#pragma once

#include <cstdint>

#include "ZANSDK.h"
#include "lux.h"

inline constexpr int kListenSessionMax = 10;
inline constexpr int kListenAddressText = 128;

enum ListenMode : int32_t {
    LISTEN_MODE_PLAIN = 0,
    LISTEN_MODE_PUSH = 1,
};

class CListenSession {
public:
    CListenSession() = default;
    ~CListenSession();
    CListenSession(const CListenSession&) = delete;
    CListenSession& operator=(const CListenSession&) = delete;

    // Starts the monitor server: 0, or -1 with the error set (17 bad
    // address, 75 the server did not start).
    int Start();
    // 0, or -1 with error 12 when the server is not running.
    int Stop();

    char localAddress[kListenAddressText] = {};
    int32_t port = 0;
    ZXR_LISTEN_CALLBACK callback = nullptr;
    void* user = nullptr;
    int32_t udp = 0;
    int32_t serverHandle = -1;
    int32_t mode = LISTEN_MODE_PLAIN;
    int32_t networkOrder = 0;
};

class CListenInterface {
public:
    virtual ~CListenInterface() = default;
    virtual int Init() = 0;
    virtual int Fini() = 0;
    virtual int StartListen(const char* address, uint16_t port, ZXR_LISTEN_CALLBACK callback, void* user,
                            int* index, int udp) = 0;
    virtual int StopListen(int index) = 0;
    // The one server kept outside the table; nothing in the SDK starts it.
    virtual int StartExtraServer(const char* address, uint16_t port, int udp, int networkOrder) = 0;
    virtual int StopExtraServer() = 0;
    virtual int StartServer(const char* address, uint16_t port, int udp, int* index, int networkOrder) = 0;
};

class CListenEngine : public CListenInterface {
public:
    CListenEngine();
    ~CListenEngine() override;

    int Init() override;
    int Fini() override;
    int StartListen(const char* address, uint16_t port, ZXR_LISTEN_CALLBACK callback, void* user, int* index,
                    int udp) override;
    int StopListen(int index) override;
    int StartExtraServer(const char* address, uint16_t port, int udp, int networkOrder) override;
    int StopExtraServer() override;
    int StartServer(const char* address, uint16_t port, int udp, int* index, int networkOrder) override;

    // Stops every server (the push-close entry of the module registry).
    int CloseAll();
    uint32_t UseCount() const;
    int RunningSessions();

private:
    int Open(CListenSession* session, int* index);
    bool InUse(const char* address, uint16_t port);

    LUX_MUTEX_T m_tableLock{};
    LUX_MUTEX_T m_slotLocks[kListenSessionMax]{};
    CListenSession* m_sessions[kListenSessionMax] = {};
    CListenSession* m_extra = nullptr;
    int m_lastIndex = -1;
    std::atomic<uint32_t> m_useCount{0};
};

CListenEngine* GetListenEngine();
