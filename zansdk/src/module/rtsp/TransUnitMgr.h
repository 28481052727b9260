// The one door from the SDK to the outside RTSP client library. The library
// is never linked: it is loaded on first need through the global control's
// helper loader, counted by the shared loader, and an entry the library
// lacks fails only the calls of that entry.
#pragma once

#include <atomic>
#include <cstdint>

#include "CountedLoader.h"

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

    bool IsLoaded() const { return m_loader.IsLoaded(); }
    // Sessions created and not destroyed yet.
    int SessionsInUse() const { return m_iInitCount.load(std::memory_order_acquire); }

private:
    enum Entry {
        kSetWriteLog, kInitLib, kFiniLib, kSetLocalIP, kCreateSessionEx, kDestroySession, kStart, kStop,
        kGetLastErrorByTls, kEntryCount
    };
    static const char* const kNames[kEntryCount];

    CTransUnitMgr();
    // The last unload's work while the module is still there.
    void FinishBeforeFree();
    // Null when the library is not loaded or lacks the entry.
    void* EntryOf(Entry e) const { return m_loader.Entry(e); }

    // The library stays loaded from its first load to the unload: every
    // load after the first is counted and given back at once.
    CCountedLoader m_loader;
    // Set once the library's initialisation succeeded.
    std::atomic<bool> m_ready{false};
    std::atomic<int> m_iInitCount{0};
};
