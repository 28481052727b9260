// The one door from the SDK to the outside RTSP client library. The library
// is never linked: it is loaded on first need through the global control's
// helper loader and each entry is looked up by name right before it is
// called, so a library without an entry fails that call only.
#pragma once

#include <atomic>
#include <cstdint>

#include "lux.h"

class CTransUnitMgr {
public:
    // Callbacks the library calls on its own threads.
    using MessageCallBack = int (*)(int session, unsigned int event, void* data, int v1, int v2, int v3);
    using DataCallBack = int (*)(int session, int v1, int v2, void* data, int length);

    static CTransUnitMgr& Instance();

    // Loads and initialises the library once; true when it is ready.
    // False with last error 84 when the file cannot be loaded.
    bool LoadTransUnitLib();
    // Finishes and unloads the library. While sessions created through this
    // manager are still alive it keeps the library loaded: their threads
    // would otherwise run code that is gone.
    bool UnloadTransUnitLib();

    int InitLib();
    int FiniLib();
    int SetLocalIP(const void* address, int family);
    int CreateSession(MessageCallBack message, DataCallBack data, void* reserved);
    int DestroySession(int session);
    int Start(int session, const char* url, const char* userAgent, int transport, const char* credentials);
    int Stop(int session);
    // The library's error of the calling thread as an SDK error code; -1
    // when the library is not loaded.
    int Corvak_GetLastError();

    // The library's error code as an SDK error code.
    static int ConvertError(int libraryError);

    bool IsLoaded() const { return m_module.load(std::memory_order_acquire) != nullptr; }
    // Sessions created and not destroyed yet.
    int SessionsInUse() const { return m_iInitCount.load(std::memory_order_acquire); }

private:
    CTransUnitMgr();
    void* Entry(const char* name) const;
    LUX_MODULE_T Module() const { return m_module.load(std::memory_order_acquire); }

    std::atomic<LUX_MODULE_T> m_module{nullptr};
    // Set once the library's initialisation succeeded, under m_lock.
    std::atomic<bool> m_ready{false};
    CLuxMutex m_lock;
    std::atomic<int> m_iInitCount{0};
};
