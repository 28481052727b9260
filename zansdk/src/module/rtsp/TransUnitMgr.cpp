/*
 * Lazily loads the outside RTSP client library through the global control's dependent-library
 * loader and wraps each of its exported entries. The entries are resolved by the name table into a
 * CCountedLoader. Each wrapper returns -1 when the library is not loaded or lacks that entry.
 * LoadTransUnitLib must succeed before CreateSession or Start; its start step runs InitLib and
 * only then sets m_ready. Sessions are counted in m_iInitCount, and an unload asked for while that
 * count is above zero keeps the library. Hooks registered when the code is loaded let the global
 * control unload the library and set the local address without depending on this module.
 */
#include "rtsp/TransUnitMgr.h"

#include <cerrno>

#include "globalctrl/GlobalCtrl.h"
#include "log/Log.h"
#include "lux.h"

namespace {

constexpr uint32_t kErrLoadRtspLib = 84;
constexpr uint32_t kErrRtspParameter = 403;
constexpr uint32_t kErrRtspAllocResource = 402;
// Library errors from 100401 to 100446 map to SDK codes 401 to 446 by subtracting this base; for
// example 100403 becomes 403.
constexpr int kLibErrorRtspBase = 100000;

// Library log lines go to the SDK log under this unit's own source name.
void ForwardLibraryLog(int level, const char* text)
{
    // A null line from the library is dropped rather than written.
    if (text != nullptr)
        WriteLog(level, "TransUnit", 0, "%s", text);
}

using SetWriteLogFn = void (*)(void (*)(int, const char*));
using VoidIntFn = int (*)();
using SetLocalIPFn = int (*)(const void*, int);
using CreateSessionFn = int (*)(CTransUnitMgr::MessageCallBack, CTransUnitMgr::DataCallBack, void*);
using SessionFn = int (*)(int);
using StartFn = int (*)(int, const char*, const char*, int, const char*);

// This goes through UnloadTransUnitLib, so a hook-driven unload also keeps the library while
// sessions remain.
void UnloadHook() { CTransUnitMgr::Instance().UnloadTransUnitLib(); }

// The hook takes the family first, while SetLocalIP takes the address first; the arguments are
// swapped here.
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
    // The manager is created with new and never deleted, so the hooks and the library's threads
    // can still reach it during static destruction.
    static CTransUnitMgr& manager = *new CTransUnitMgr();
    return manager;
}

// The position of each name must match its Entry value, because EntryOf indexes the loader's table
// by that enum.
const char* const CTransUnitMgr::kNames[kEntryCount] = {
    "Corvak_SetWriteLogFun", "Corvak_InitLib", "Corvak_FiniLib", "Corvak_SetLocalIP", "Corvak_CreateSessionEx",
    "Corvak_DestroySession", "Corvak_Start",   "Corvak_Stop",    "Corvak_GetLastErrorByTls"};

// With kUndoLoad, a start step that returns false makes Load hand the module back, and
// LoadTransUnitLib then reports false.
CTransUnitMgr::CTransUnitMgr()
    : m_loader(kNames, kEntryCount,
               {[](void* module, const char* name) { return LUX_GetProcAddress(module, name); },
                [](void* module) { LUX_FreeLibrary(module); }},
               CCountedLoader::OnStartFailure::kUndoLoad)
{
}

bool CTransUnitMgr::LoadTransUnitLib()
{
    // Ready, not merely opened: the module is published before the
    // library's own initialisation runs, and a session asked for in
    // between is refused by the library.
    if (m_ready.load(std::memory_order_acquire))
        return true;
    // The file is opened outside the loader's lock: the global control
    // holds its own lock while its clean-up unloads through this manager,
    // so taking the two the other way round could deadlock. Opening twice
    // only counts the module up; the loser gives its handle back below.
    LUX_MODULE_T module = GetGlobalCtrl()->LoadDependentLibrary(DEP_LIB_RTSP);
    if (module == nullptr) {
        SDK_LOG(LOG_LEVEL_ERR, "Load Weirlink failed[syserr: %d]", errno);
        GetGlobalCtrl()->SetLastError(kErrLoadRtspLib);
        return false;
    }
    // Any InitLib result other than -1 counts as success and marks the library ready.
    const auto start = [this] {
        if (InitLib() == -1)
            return false;
        m_ready.store(true, std::memory_order_release);
        return true;
    };
    // The factory returns the module already opened above, so no file is opened under the loader's
    // lock.
    switch (m_loader.Load([module] { return module; }, nullptr, start)) {
    case CCountedLoader::kLoaded:
        SDK_LOG(LOG_LEVEL_INF, "CTransUnitMgr::LoadTransUnitLib Load Succ, m_iInitCount = %d", m_iInitCount.load());
        return true;
    case CCountedLoader::kAlreadyLoaded:
        // Balanced at once; should an unload have come in between, this is
        // the last user and finishes the library.
        m_loader.Unload([this] { FinishBeforeFree(); });
        // This releases the extra handle that LoadDependentLibrary took for this call.
        LUX_FreeLibrary(module);
        return true;
    default: // the loader gave the module back
        return false;
    }
}

bool CTransUnitMgr::UnloadTransUnitLib()
{
    SDK_LOG(LOG_LEVEL_INF, "CTransUnitMgr::UnloadTransUnitLib");
    if (!m_loader.IsLoaded())
        return true;
    // It returns true in every case, so the caller learns that the library was kept only from the
    // log.
    if (m_iInitCount.load() > 0) {
        SDK_LOG(LOG_LEVEL_ERR, "CTransUnitMgr::UnloadTransUnitLib keeps the library: %d sessions in use",
                m_iInitCount.load());
        return true;
    }
    m_loader.Unload([this] { FinishBeforeFree(); });
    SDK_LOG(LOG_LEVEL_INF, "CTransUnitMgr::UnloadTransUnitLib, m_iInitCount = %d", m_iInitCount.load());
    return true;
}

void CTransUnitMgr::FinishBeforeFree()
{
    // m_ready is cleared before finishing, so a concurrent LoadTransUnitLib goes through the
    // loader instead of trusting a library that is being torn down.
    m_ready.store(false, std::memory_order_release);
    FiniLib();
    LUX_Sleep(100);   // let the library's threads wind down before its code goes
}

int CTransUnitMgr::InitLib()
{
    if (!IsLoaded()) {
        SDK_LOG(LOG_LEVEL_DBG, "CTransUnitMgr::InitLib dll(Cordline.dll) Not Load");
        return -1;
    }
    // Log forwarding is optional; a missing entry skips it without failing initialisation.
    if (auto setLog = reinterpret_cast<SetWriteLogFn>(EntryOf(kSetWriteLog)))
        setLog(&ForwardLibraryLog);
    auto init = reinterpret_cast<VoidIntFn>(EntryOf(kInitLib));
    const int result = init != nullptr ? init() : -1;

    GlobalCtrl* ctrl = GetGlobalCtrl();
    if (ctrl->IsBindEnabled() != 0)
        return result;

    bool failed = false;
    char ipv4[16] = {};
    ctrl->GetBindIPString(ipv4);
    // The IPv6 address is tried only after the IPv4 one was accepted.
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
    // Outcomes: if no address failed, the library's init result is returned; if one failed and
    // init returned nonzero, that result is returned; if one failed and init returned 0, the
    // library is finished and -1 is returned, which makes the start step fail.
    if (!failed)
        return result;
    if (result != 0)
        return result;
    FiniLib();
    return -1;
}

int CTransUnitMgr::FiniLib()
{
    if (!IsLoaded()) {
        SDK_LOG(LOG_LEVEL_DBG, "CTransUnitMgr::FiniLib dll(Weirlink.dll) Not Load");
        return -1;
    }
    auto fini = reinterpret_cast<VoidIntFn>(EntryOf(kFiniLib));
    return fini != nullptr ? fini() : -1;
}

int CTransUnitMgr::SetLocalIP(const void* address, int family)
{
    if (!IsLoaded()) {
        SDK_LOG(LOG_LEVEL_ERR, "CTransUnitMgr::SetLocalIP dll(Weirlink.dll) Not Load");
        return -1;
    }
    auto set = reinterpret_cast<SetLocalIPFn>(EntryOf(kSetLocalIP));
    return set != nullptr ? set(address, family) : -1;
}

int CTransUnitMgr::CreateSession(MessageCallBack message, DataCallBack data, void* reserved)
{
    if (!IsLoaded()) {
        SDK_LOG(LOG_LEVEL_DBG, "CTransUnitMgr::CreateSession dll(Weirlink.dll) Not Load");
        return -1;
    }
    auto create = reinterpret_cast<CreateSessionFn>(EntryOf(kCreateSessionEx));
    if (create == nullptr)
        return -1;
    const int session = create(message, data, reserved);
    // Only a non-negative session counts as in use and holds the library loaded.
    if (session >= 0)
        m_iInitCount.fetch_add(1);
    return session;
}

int CTransUnitMgr::DestroySession(int session)
{
    if (!IsLoaded()) {
        SDK_LOG(LOG_LEVEL_DBG, "CTransUnitMgr::DestroySession dll(Weirlink.dll) Not Load");
        return -1;
    }
    auto destroy = reinterpret_cast<SessionFn>(EntryOf(kDestroySession));
    if (destroy == nullptr)
        return -1;
    const int result = destroy(session);
    // The count drops for any non-negative session, whatever destroy returned. The
    // compare-exchange loop never takes it below zero, so a count of 0 stays 0.
    if (session >= 0) {
        int count = m_iInitCount.load();
        while (count > 0 && !m_iInitCount.compare_exchange_weak(count, count - 1)) {
        }
    }
    return result;
}

int CTransUnitMgr::Start(int session, const char* url, const char* userAgent, int transport, const char* credentials)
{
    if (!IsLoaded()) {
        SDK_LOG(LOG_LEVEL_DBG, "CTransUnitMgr::Start dll(Weirlink.dll) Not Load");
        return -1;
    }
    auto start = reinterpret_cast<StartFn>(EntryOf(kStart));
    return start != nullptr ? start(session, url, userAgent, transport, credentials) : -1;
}

int CTransUnitMgr::Stop(int session)
{
    if (!IsLoaded()) {
        SDK_LOG(LOG_LEVEL_DBG, "CTransUnitMgr::Stop dll(Weirlink.dll) Not Load");
        return -1;
    }
    auto stop = reinterpret_cast<SessionFn>(EntryOf(kStop));
    return stop != nullptr ? stop(session) : -1;
}

int CTransUnitMgr::Corvak_GetLastError()
{
    if (!IsLoaded()) {
        SDK_LOG(LOG_LEVEL_DBG, "CTransUnitMgr::Corvak_GetLastError dll(Weirlink.dll) Not Load");
        return -1;
    }
    auto get = reinterpret_cast<VoidIntFn>(EntryOf(kGetLastErrorByTls));
    // A missing entry yields -1, which ConvertError maps to 7.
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
    // Anything outside the known codes maps to 7; for example, 5 and 100447 both give 7.
    return 7;
}
