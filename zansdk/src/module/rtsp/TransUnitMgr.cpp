#include "rtsp/TransUnitMgr.h"

#include <cerrno>

#include "globalctrl/GlobalCtrl.h"
#include "log/Log.h"

namespace {

constexpr uint32_t kErrLoadRtspLib = 84;
constexpr uint32_t kErrRtspParameter = 403;
constexpr uint32_t kErrRtspAllocResource = 402;
constexpr int kLibErrorRtspBase = 100000;

// Library log lines go to the SDK log under this unit's own source name.
void ForwardLibraryLog(int level, const char* text)
{
    if (text != nullptr)
        WriteLog(level, "TransUnit", 0, "%s", text);
}

using SetWriteLogFn = void (*)(void (*)(int, const char*));
using VoidIntFn = int (*)();
using SetLocalIPFn = int (*)(const void*, int);
using CreateSessionFn = int (*)(CTransUnitMgr::MessageCallBack, CTransUnitMgr::DataCallBack, void*);
using SessionFn = int (*)(int);
using StartFn = int (*)(int, const char*, const char*, int, const char*);

void UnloadHook() { CTransUnitMgr::Instance().UnloadTransUnitLib(); }

void SetLocalAddressHook(int family, const void* address) { CTransUnitMgr::Instance().SetLocalIP(address, family); }

// The global control reaches the loader through these hooks; registering
// them when the code is loaded keeps the base layer free of this module.
const bool g_hooksRegistered = [] {
    SetRtspLibHooks(&UnloadHook, &SetLocalAddressHook);
    return true;
}();

} // namespace

CTransUnitMgr& CTransUnitMgr::Instance()
{
    static CTransUnitMgr manager;
    return manager;
}

CTransUnitMgr::CTransUnitMgr() = default;

void* CTransUnitMgr::Entry(const char* name) const
{
    LUX_MODULE_T module = Module();
    return module != nullptr ? LUX_GetProcAddress(module, name) : nullptr;
}

bool CTransUnitMgr::LoadTransUnitLib()
{
    // Ready, not merely opened: the module is published before the
    // library's own initialisation runs, and a session asked for in
    // between is refused by the library.
    if (m_ready.load(std::memory_order_acquire))
        return true;
    // The file is opened outside this manager's lock: the global control
    // holds its own lock while its clean-up unloads through this manager,
    // so taking the two the other way round could deadlock. Opening twice
    // only counts the module up; the loser gives its handle back below.
    LUX_MODULE_T module = GetGlobalCtrl()->LoadDependentLibrary(DEP_LIB_RTSP);
    if (module == nullptr) {
        SDK_LOG(LOG_LEVEL_ERR, "Load Weirlink failed[syserr: %d]", errno);
        GetGlobalCtrl()->SetLastError(kErrLoadRtspLib);
        return false;
    }
    CLuxAutoLock lock(m_lock);
    if (Module() != nullptr) {
        LUX_FreeLibrary(module);
        return true;
    }
    m_module.store(module, std::memory_order_release);
    if (InitLib() == -1) {
        m_module.store(nullptr, std::memory_order_release);
        LUX_FreeLibrary(module);
        return false;
    }
    m_ready.store(true, std::memory_order_release);
    SDK_LOG(LOG_LEVEL_INF, "CTransUnitMgr::LoadTransUnitLib Load Succ, m_iInitCount = %d", m_iInitCount.load());
    return true;
}

bool CTransUnitMgr::UnloadTransUnitLib()
{
    SDK_LOG(LOG_LEVEL_INF, "CTransUnitMgr::UnloadTransUnitLib");
    CLuxAutoLock lock(m_lock);
    LUX_MODULE_T module = Module();
    if (module == nullptr)
        return true;
    if (m_iInitCount.load() > 0) {
        SDK_LOG(LOG_LEVEL_ERR, "CTransUnitMgr::UnloadTransUnitLib keeps the library: %d sessions in use",
                m_iInitCount.load());
        return true;
    }
    m_ready.store(false, std::memory_order_release);
    FiniLib();
    LUX_Sleep(100);   // let the library's threads wind down before its code goes
    m_module.store(nullptr, std::memory_order_release);
    LUX_FreeLibrary(module);
    SDK_LOG(LOG_LEVEL_INF, "CTransUnitMgr::UnloadTransUnitLib, m_iInitCount = %d", m_iInitCount.load());
    return true;
}

int CTransUnitMgr::InitLib()
{
    if (Module() == nullptr) {
        SDK_LOG(LOG_LEVEL_DBG, "CTransUnitMgr::InitLib dll(Cordline.dll) Not Load");
        return -1;
    }
    if (auto setLog = reinterpret_cast<SetWriteLogFn>(Entry("Corvak_SetWriteLogFun")))
        setLog(&ForwardLibraryLog);
    auto init = reinterpret_cast<VoidIntFn>(Entry("Corvak_InitLib"));
    const int result = init != nullptr ? init() : -1;

    GlobalCtrl* ctrl = GetGlobalCtrl();
    if (ctrl->IsBindEnabled() != 0)
        return result;

    bool failed = false;
    char ipv4[16] = {};
    ctrl->GetBindIPString(ipv4);
    if (SetLocalIP(ipv4, 2) == -1) {
        SDK_LOG(LOG_LEVEL_ERR, "Set ipv4 fail.");
        failed = true;
    } else {
        uint8_t ipv6[16] = {};
        ctrl->GetBindIPv6(ipv6);
        if (SetLocalIP(ipv6, 23) == -1) {
            SDK_LOG(LOG_LEVEL_DBG, "Set ipv6 fail.");
            failed = true;
        }
    }
    if (!failed)
        return result;
    if (result != 0)
        return result;
    FiniLib();
    return -1;
}

int CTransUnitMgr::FiniLib()
{
    if (Module() == nullptr) {
        SDK_LOG(LOG_LEVEL_DBG, "CTransUnitMgr::FiniLib dll(Weirlink.dll) Not Load");
        return -1;
    }
    auto fini = reinterpret_cast<VoidIntFn>(Entry("Corvak_FiniLib"));
    return fini != nullptr ? fini() : -1;
}

int CTransUnitMgr::SetLocalIP(const void* address, int family)
{
    if (Module() == nullptr) {
        SDK_LOG(LOG_LEVEL_ERR, "CTransUnitMgr::SetLocalIP dll(Weirlink.dll) Not Load");
        return -1;
    }
    auto set = reinterpret_cast<SetLocalIPFn>(Entry("Corvak_SetLocalIP"));
    return set != nullptr ? set(address, family) : -1;
}

int CTransUnitMgr::CreateSession(MessageCallBack message, DataCallBack data, void* reserved)
{
    if (Module() == nullptr) {
        SDK_LOG(LOG_LEVEL_DBG, "CTransUnitMgr::CreateSession dll(Weirlink.dll) Not Load");
        return -1;
    }
    auto create = reinterpret_cast<CreateSessionFn>(Entry("Corvak_CreateSessionEx"));
    if (create == nullptr)
        return -1;
    const int session = create(message, data, reserved);
    if (session >= 0)
        m_iInitCount.fetch_add(1);
    return session;
}

int CTransUnitMgr::DestroySession(int session)
{
    if (Module() == nullptr) {
        SDK_LOG(LOG_LEVEL_DBG, "CTransUnitMgr::DestroySession dll(Weirlink.dll) Not Load");
        return -1;
    }
    auto destroy = reinterpret_cast<SessionFn>(Entry("Corvak_DestroySession"));
    if (destroy == nullptr)
        return -1;
    const int result = destroy(session);
    if (session >= 0) {
        int count = m_iInitCount.load();
        while (count > 0 && !m_iInitCount.compare_exchange_weak(count, count - 1)) {
        }
    }
    return result;
}

int CTransUnitMgr::Start(int session, const char* url, const char* userAgent, int transport, const char* credentials)
{
    if (Module() == nullptr) {
        SDK_LOG(LOG_LEVEL_DBG, "CTransUnitMgr::Start dll(Weirlink.dll) Not Load");
        return -1;
    }
    auto start = reinterpret_cast<StartFn>(Entry("Corvak_Start"));
    return start != nullptr ? start(session, url, userAgent, transport, credentials) : -1;
}

int CTransUnitMgr::Stop(int session)
{
    if (Module() == nullptr) {
        SDK_LOG(LOG_LEVEL_DBG, "CTransUnitMgr::Stop dll(Weirlink.dll) Not Load");
        return -1;
    }
    auto stop = reinterpret_cast<SessionFn>(Entry("Corvak_Stop"));
    return stop != nullptr ? stop(session) : -1;
}

int CTransUnitMgr::Corvak_GetLastError()
{
    if (Module() == nullptr) {
        SDK_LOG(LOG_LEVEL_DBG, "CTransUnitMgr::Corvak_GetLastError dll(Weirlink.dll) Not Load");
        return -1;
    }
    auto get = reinterpret_cast<VoidIntFn>(Entry("Corvak_GetLastErrorByTls"));
    return ConvertError(get != nullptr ? get() : -1);
}

int CTransUnitMgr::ConvertError(int libraryError)
{
    if (libraryError == 0)
        return 0;
    if (libraryError == 1)
        return int(kErrRtspParameter);
    if (libraryError == 2)
        return int(kErrRtspAllocResource);
    if (libraryError >= kLibErrorRtspBase + 401 && libraryError <= kLibErrorRtspBase + 446)
        return libraryError - kLibErrorRtspBase;
    return 7;
}
