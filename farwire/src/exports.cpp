// The eight exported functions and the process-wide manager behind them.
// No C++ exception leaves them: each body runs under GuardExport and a
// failure inside becomes the function's failure value.
#include "farwire.h"
#include "session.h"

#include <halvex/export_guard.h>

#include <map>
#include <memory>
#include <mutex>
#include <new>

namespace farwire {

namespace {

class ClientSessionManager {
public:
    ~ClientSessionManager()
    {
        // Sessions the caller never released are stopped here, so no worker
        // runs on after the library's code is gone.
        std::lock_guard<std::mutex> guard(tableLock);
        sessions.clear();
    }

    std::mutex initLock;
    bool initialised = false;
    FarwireCallback callback = nullptr;
    void* context = nullptr;

    std::mutex handleLock;
    int nextHandle = 0;

    // Guards the table only: a session is looked up under it and called
    // without it, so a login waiting on its connect holds up no other handle.
    // A call in progress keeps its session alive through its own reference.
    std::mutex tableLock;
    std::map<int, std::shared_ptr<ClientSession>> sessions;

    bool Initialised()
    {
        std::lock_guard<std::mutex> guard(initLock);
        return initialised;
    }

    std::shared_ptr<ClientSession> Find(int handle)
    {
        std::lock_guard<std::mutex> guard(tableLock);
        auto it = sessions.find(handle);
        return it == sessions.end() ? nullptr : it->second;
    }
};

ClientSessionManager g_manager;

} // namespace

} // namespace farwire

using farwire::ClientSession;
using farwire::g_manager;

extern "C" {

FARWIRE_API bool Farwire_Init(FarwireCallback callback, void* context)
{
    return halvex::GuardExport(false, [&]() -> bool {
        std::lock_guard<std::mutex> guard(g_manager.initLock);
        if (g_manager.initialised)
            return true;
        if (!callback)
            return false;
        g_manager.callback = callback;
        g_manager.context = context;
        g_manager.initialised = true;
        return true;
    });
}

FARWIRE_API int Farwire_AcquireClientHandle(void)
{
    return halvex::GuardExport(-1, [&]() -> int {
        FarwireCallback callback;
        void* context;
        {
            std::lock_guard<std::mutex> guard(g_manager.initLock);
            if (!g_manager.initialised)
                return -5;
            callback = g_manager.callback;
            context = g_manager.context;
        }
        // Its constructor may still throw (the worker thread, the receive
        // buffer); the guard answers -1 then.
        std::shared_ptr<ClientSession> session(new (std::nothrow) ClientSession);
        if (!session)
            return -1;
        int handle;
        {
            std::lock_guard<std::mutex> guard(g_manager.handleLock);
            handle = g_manager.nextHandle++;
        }
        session->SetCallback(callback, context, handle);
        std::lock_guard<std::mutex> guard(g_manager.tableLock);
        g_manager.sessions[handle] = std::move(session);
        return handle;
    });
}

FARWIRE_API int Farwire_Login(int clientHandle, const char* serverHost, int serverPort, const char* loginName,
                              const char* loginPassword, const char* userId)
{
    return halvex::GuardExport(-1, [&]() -> int {
        if (!g_manager.Initialised())
            return -5;
        auto session = g_manager.Find(clientHandle);
        if (!session)
            return -4;
        return session->Login(serverHost, serverPort, loginName, loginPassword, userId);
    });
}

FARWIRE_API int Farwire_QueryDevByID(int clientHandle, const char* deviceId)
{
    return halvex::GuardExport(-1, [&]() -> int {
        if (!g_manager.Initialised())
            return -5;
        auto session = g_manager.Find(clientHandle);
        if (!session)
            return -4;
        return session->QueryById(deviceId);
    });
}

FARWIRE_API int Farwire_QueryDevByType(int, int)
{
    return -1;
}

FARWIRE_API int Farwire_Logout(int clientHandle)
{
    return halvex::GuardExport(-1, [&]() -> int {
        if (!g_manager.Initialised())
            return -5;
        if (auto session = g_manager.Find(clientHandle))
            session->Logout();
        return 0;
    });
}

FARWIRE_API int Farwire_ReleaseClientHandle(int clientHandle)
{
    return halvex::GuardExport(-1, [&]() -> int {
        if (!g_manager.Initialised())
            return -5;
        std::shared_ptr<ClientSession> session;
        {
            std::lock_guard<std::mutex> guard(g_manager.tableLock);
            auto it = g_manager.sessions.find(clientHandle);
            if (it == g_manager.sessions.end())
                return 0;
            session = std::move(it->second);
            g_manager.sessions.erase(it);
        }
        session->Logout();
        // Its worker ends here even while another caller's call on the handle
        // still holds the session: no event follows the release.
        session->Stop();
        return 0;
    });
}

FARWIRE_API void Farwire_Uninit(void)
{
}

} // extern "C"
