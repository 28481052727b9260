/*
 * Loads the QoS library on demand, resolves its entries by name into the global g_lib and forwards
 * client operations to them. LoadQosLib and UnloadQosLib count users under LoadLock: the first
 * load resolves every entry and runs the library's init, and the last unload runs fini, clears the
 * entries and frees the module. The forwarders take no lock; each checks g_lib.loaded, then its
 * own entry, then the result, and turns a nonzero result into an SDK error via SetQosError. Each
 * successful LoadQosLib, including one that returned 0 after a failed init, is balanced by an
 * UnloadQosLib.
 */
#include "QosInterface.h"

#include <atomic>
#include <cerrno>

#include "globalctrl/GlobalCtrl.h"
#include "log/Log.h"
#include "lux.h"

namespace {

// SDK error codes stored through SetLastError when the library cannot be loaded and when client
// creation fails.
constexpr uint32_t kErrLoadLib = 85;
constexpr uint32_t kErrCreateFailed = 699;

using InitFn = int32_t (*)();
using FiniFn = int32_t (*)();
using CreateFn = int32_t (*)(const QOS_CLIENT_PARAM* param);
using DestroyFn = int32_t (*)(int32_t index);
using AddPacketFn = int32_t (*)(int32_t index, const uint8_t* data, uint32_t len);
using SetRawCbFn = int32_t (*)(int32_t index, QosRawDataCallBack callback, void* user);
using SetModeFn = int32_t (*)(int32_t index, int32_t mode);
using GetInfoFn = int32_t (*)(int32_t index, void* info);
using ErrStringFn = const char* (*)(int32_t error);
using VersionFn = uint32_t (*)();

// Loaded library and its ten entries: written under the load lock, read by
// the forwarding operations without one.
struct QosLib {
    // module and initCount are touched only under LoadLock; the entries and loaded are atomic
    // because the forwarders read them without it.
    LUX_MODULE_T module = nullptr;
    int initCount = 0;
    std::atomic<InitFn> init{nullptr};
    std::atomic<FiniFn> fini{nullptr};
    std::atomic<CreateFn> create{nullptr};
    std::atomic<DestroyFn> destroy{nullptr};
    std::atomic<AddPacketFn> addPacket{nullptr};
    std::atomic<SetRawCbFn> setRawCb{nullptr};
    std::atomic<SetModeFn> setMode{nullptr};
    std::atomic<GetInfoFn> getInfo{nullptr};
    std::atomic<ErrStringFn> errString{nullptr};
    std::atomic<VersionFn> version{nullptr};
    std::atomic<bool> loaded{false};
};

QosLib g_lib;

// A function-local static is built on its first call, so it does not depend on the order in which
// globals of different files are initialised.
CLuxMutex& LoadLock()
{
    static CLuxMutex lock;
    return lock;
}

// A missing symbol leaves its entry null, which the caller of that entry reports as a GetAddress
// failure instead of failing the load.
template <typename Fn>
Fn Resolve(LUX_MODULE_T module, const char* name)
{
    return reinterpret_cast<Fn>(LUX_GetProcAddress(module, name));
}

void SetError(uint32_t code)
{
    GetGlobalCtrl()->SetLastError(code);
}

// The library's failure result as the SDK error.
void SetQosError(int32_t result)
{
    // The signed library result is added to kQosErrorBase, so a result of -3 is stored as
    // kQosErrorBase - 3 in the unsigned error type.
    SetError(static_cast<uint32_t>(static_cast<int32_t>(kQosErrorBase) + result));
}

int LibInit()
{
    if (!g_lib.loaded.load()) {
        SDK_LOG(LOG_LEVEL_DBG, "CQosOperate::DLL Not Load(Init)");
        return -1;
    }
    InitFn init = g_lib.init.load();
    if (init == nullptr) {
        SDK_LOG(LOG_LEVEL_DBG, "CQosOperate::GetAddress private_qos_lib_init fail");
        return -1;
    }
    const int32_t result = init();
    if (result != 0) {
        SDK_LOG(LOG_LEVEL_DBG, "CQosOperate::private_qos_lib_init fail [%#x]", static_cast<unsigned>(result));
        SetQosError(result);
        return -1;
    }
    return 0;
}

int LibFini()
{
    if (!g_lib.loaded.load()) {
        SDK_LOG(LOG_LEVEL_DBG, "CQosOperate::DLL Not Load(Fini)");
        return -1;
    }
    FiniFn fini = g_lib.fini.load();
    if (fini == nullptr) {
        SDK_LOG(LOG_LEVEL_DBG, "CQosOperate::GetAddress private_qos_lib_fini fail");
        return -1;
    }
    const int32_t result = fini();
    if (result != 0) {
        SDK_LOG(LOG_LEVEL_DBG, "CQosOperate::private_qos_lib_fini fail [%#x]", static_cast<unsigned>(result));
        SetQosError(result);
        return -1;
    }
    return 0;
}

// The shared shape of the client operations: loaded, entry present, result 0.
template <typename Fn, typename... Args>
int Forward(const std::atomic<Fn>& entry, const char* notLoaded, const char* missing, const char* failed,
            int index, Args... args)
{
    if (!g_lib.loaded.load()) {
        SDK_LOG(LOG_LEVEL_DBG, "%s", notLoaded);
        return -1;
    }
    Fn fn = entry.load();
    if (fn == nullptr) {
        SDK_LOG(LOG_LEVEL_DBG, "%s", missing);
        return -1;
    }
    const int32_t result = fn(index, args...);
    if (result != 0) {
        // failed is a printf format that takes the result as %#x and then the index as %d, which
        // is why every caller's message contains both.
        SDK_LOG(LOG_LEVEL_DBG, failed, static_cast<unsigned>(result), index);
        SetQosError(result);
        return -1;
    }
    return 0;
}

} // namespace

// Returns 1 on success and 0 on failure, unlike the 0/-1 of the other operations.
int CQosOperate::LoadQosLib()
{
    CLuxAutoLock guard(LoadLock());
    if (g_lib.initCount <= 0) {
        if (g_lib.module == nullptr) {
            LUX_MODULE_T module = GetGlobalCtrl()->LoadDependentLibrary(DEP_LIB_QOS);
            if (module == nullptr) {
                SDK_LOG(LOG_LEVEL_ERR, "Load Qos failed[syserr: %d]", errno);
                SetError(kErrLoadLib);
                // A failed library load leaves the count unchanged.
                return 0;
            }
            g_lib.module = module;
            g_lib.init = Resolve<InitFn>(module, "varn_qos_lib_init");
            g_lib.fini = Resolve<FiniFn>(module, "varn_qos_lib_fini");
            g_lib.create = Resolve<CreateFn>(module, "varn_qos_client_create");
            g_lib.destroy = Resolve<DestroyFn>(module, "varn_qos_client_destroy");
            g_lib.addPacket = Resolve<AddPacketFn>(module, "varn_qos_client_add_pacekt");
            g_lib.setRawCb = Resolve<SetRawCbFn>(module, "varn_qos_client_set_cb_for_raw_data");
            g_lib.setMode = Resolve<SetModeFn>(module, "varn_qos_client_set_mode");
            g_lib.getInfo = Resolve<GetInfoFn>(module, "varn_qos_get_qos_info");
            g_lib.errString = Resolve<ErrStringFn>(module, "varn_qos_get_err_string");
            g_lib.version = Resolve<VersionFn>(module, "varn_qos_lib_get_version");
            // loaded is set only after every entry is stored, so a forwarder that reads it as true
            // also sees the entries, since atomic operations default to sequential consistency.
            g_lib.loaded = true;
        }
        ++g_lib.initCount;
        SDK_LOG(LOG_LEVEL_INF, "CQosOperate::LoadQosLib Load Succ, m_iInitCount = %d", g_lib.initCount);
        // A failed initialisation keeps the load counted: the caller's
        // unload still balances it.
        if (LibInit() != 0)
            return 0;
        return 1;
    }
    // Later loads only count; the library's init does not run again.
    ++g_lib.initCount;
    SDK_LOG(LOG_LEVEL_INF, "CQosOperate::LoadQosLib Lib Already Load, m_iInitCount = %d", g_lib.initCount);
    return 1;
}

int CQosOperate::UnloadQosLib()
{
    CLuxAutoLock guard(LoadLock());
    if (g_lib.initCount <= 0) {
        SDK_LOG(LOG_LEVEL_INF, "CQosOperate::UnloadQosLib, Lib Not Load");
        return 1;
    }
    // Only the last user runs fini and frees the module.
    if (g_lib.initCount > 1) {
        --g_lib.initCount;
        SDK_LOG(LOG_LEVEL_INF, "CQosOperate::UnloadQosLib, m_iInitCount = %d", g_lib.initCount);
        return 1;
    }
    if (g_lib.module != nullptr) {
        // A failing fini is logged inside LibFini but does not stop the unload.
        LibFini();
        // loaded is cleared first, so a forwarder checking from now on returns -1 before it reads
        // any entry.
        g_lib.loaded = false;
        g_lib.init = nullptr;
        g_lib.fini = nullptr;
        g_lib.create = nullptr;
        g_lib.destroy = nullptr;
        g_lib.addPacket = nullptr;
        g_lib.setRawCb = nullptr;
        g_lib.setMode = nullptr;
        g_lib.getInfo = nullptr;
        g_lib.errString = nullptr;
        g_lib.version = nullptr;
        LUX_FreeLibrary(g_lib.module);
        g_lib.module = nullptr;
    }
    g_lib.initCount = 0;
    SDK_LOG(LOG_LEVEL_DBG, "CQosOperate::UnloadQosLib, m_iInitCount = %d", g_lib.initCount);
    return 1;
}

int CQosOperate::LoadCount()
{
    CLuxAutoLock guard(LoadLock());
    return g_lib.initCount;
}

// On success this returns the library's client index, which the later calls take back; only -1
// counts as failure, and it sets kErrCreateFailed instead of a library-based error.
int CQosOperate::Create(const QOS_CLIENT_PARAM* param)
{
    if (!g_lib.loaded.load()) {
        SDK_LOG(LOG_LEVEL_DBG, "CQosOperate::DLL Not Load(Create)");
        return -1;
    }
    CreateFn create = g_lib.create.load();
    if (create == nullptr) {
        SDK_LOG(LOG_LEVEL_DBG, "CQosOperate::GetAddress private_qos_client_create fail");
        return -1;
    }
    const int32_t index = create(param);
    if (index == -1) {
        SDK_LOG(LOG_LEVEL_DBG, "CQosOperate::private_qos_client_create fail [%#x]", static_cast<unsigned>(index));
        SetError(kErrCreateFailed);
        return -1;
    }
    return index;
}

int CQosOperate::Destroy(int index)
{
    return Forward(g_lib.destroy, "CQosOperate::DLL Not Load(Destroy)",
                   "CQosOperate::GetAddress private_qos_client_destroy fail",
                   "CQosOperate::private_qos_client_destroy fail [%#x], index = %d", index);
}

int CQosOperate::SetQosMode(int index, int mode)
{
    // int32_t{mode} makes Args deduce int32_t, which matches the entry's parameter type.
    return Forward(g_lib.setMode, "CQosOperate::DLL Not Load(SetQosMode)",
                   "CQosOperate::GetAddress private_qos_client_set_mode fail",
                   "CQosOperate::private_qos_client_set_mode fail [%#x], index = %d", index, int32_t{mode});
}

int CQosOperate::AddPacket(int index, const uint8_t* packet, uint32_t len)
{
    // packet and len are handed to the library as given, with no null or length check here.
    return Forward(g_lib.addPacket, "CQosOperate::DLL Not Load(AddPacket)",
                   "CQosOperate::GetAddress private_qos_client_add_pacekt fail",
                   "CQosOperate::private_qos_client_add_pacekt fail[%#x], index = %d", index, packet, len);
}

int CQosOperate::SetCbForRawData(int index, QosRawDataCallBack callback, void* user)
{
    return Forward(g_lib.setRawCb, "CQosOperate::DLL Not Load(SetCbForRawData)",
                   "CQosOperate::GetAddress private_qos_client_set_cb_for_raw_data fail",
                   "CQosOperate::private_qos_client_set_cb_for_raw_data fail [%#x], index = %d", index, callback,
                   user);
}

int CQosOperate::GetQosInfo(int index, void* info)
{
    return Forward(g_lib.getInfo, "CQosOperate::DLL Not Load(GetQosInfo)",
                   "CQosOperate::GetAddress private_qos_get_qos_info fail",
                   "CQosOperate::private_qos_get_qos_info fail [%#x], index = %d", index, info);
}
