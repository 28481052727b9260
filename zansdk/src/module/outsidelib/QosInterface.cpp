/*
 * Forwards the SDK's QoS calls to a helper library loaded at run time. In LoadQosLib the first
 * counted user resolves ten entries into g_lib, marks it loaded and runs the library's init under
 * the load lock. UnloadQosLib's last user runs fini and clears the entries. Each client call
 * checks loaded, then its own entry, then calls it. A nonzero result is logged, stored as the last
 * error offset by kQosErrorBase, and returned as -1. Create instead returns the library's client
 * index.
 */
#include "QosInterface.h"

#include "CountedLibrary.h"

#include <atomic>
#include <cerrno>

#include "globalctrl/GlobalCtrl.h"
#include "log/Log.h"
#include "lux.h"

namespace {

// Set only when the module itself fails to load.
constexpr uint32_t kErrLoadLib = 85;
// Set when create returns -1. Unlike the other results, this one is not offset by kQosErrorBase.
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
    // A symbol the module lacks leaves its entry null, so every caller checks the entry after
    // checking loaded.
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
    // Stored after all entries on load and cleared before them on unload. Because the atomics use
    // the default sequentially consistent order, a caller that sees true also sees the resolved
    // entries.
    std::atomic<bool> loaded{false};
};

QosLib g_lib;

CCountedLibrary& Library()
{
    // Allocated once and never deleted, so it stays usable for calls made while statics are being
    // destroyed.
    static CCountedLibrary& library = *new CCountedLibrary(DEP_LIB_QOS, "QoS");
    return library;
}

void SetError(uint32_t code)
{
    GetGlobalCtrl()->SetLastError(code);
}

// The library's failure result as the SDK error.
void SetQosError(int32_t result)
{
    // The sum is taken as signed, so a result of -3 becomes kQosErrorBase - 3 before it is stored
    // as unsigned.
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
    // Any extra arguments follow the index in order, with the types deduced at the call site.
    const int32_t result = fn(index, args...);
    if (result != 0) {
        // Every failed message must take %#x then %d, matching result then index.
        SDK_LOG(LOG_LEVEL_DBG, failed, static_cast<unsigned>(result), index);
        SetQosError(result);
        return -1;
    }
    return 0;
}

} // namespace

int CQosOperate::LoadQosLib()
{
    const auto result = Library().Acquire([](LUX_MODULE_T module) {
        g_lib.init = ResolveEntry<InitFn>(module, "varn_qos_lib_init");
        g_lib.fini = ResolveEntry<FiniFn>(module, "varn_qos_lib_fini");
        g_lib.create = ResolveEntry<CreateFn>(module, "varn_qos_client_create");
        g_lib.destroy = ResolveEntry<DestroyFn>(module, "varn_qos_client_destroy");
        g_lib.addPacket = ResolveEntry<AddPacketFn>(module, "varn_qos_client_add_pacekt");
        g_lib.setRawCb = ResolveEntry<SetRawCbFn>(module, "varn_qos_client_set_cb_for_raw_data");
        g_lib.setMode = ResolveEntry<SetModeFn>(module, "varn_qos_client_set_mode");
        g_lib.getInfo = ResolveEntry<GetInfoFn>(module, "varn_qos_get_qos_info");
        g_lib.errString = ResolveEntry<ErrStringFn>(module, "varn_qos_get_err_string");
        g_lib.version = ResolveEntry<VersionFn>(module, "varn_qos_lib_get_version");
        g_lib.loaded = true;
    }, [] { return LibInit() == 0; });
    if (result == CCountedLibrary::kLoadFailed)
        SetError(kErrLoadLib);
    // Both failures return 0, and first and later users return 1. After a start failure the caller
    // must still call UnloadQosLib to drop its count.
    return result == CCountedLibrary::kLoadFailed || result == CCountedLibrary::kStartFailed ? 0 : 1;
}

int CQosOperate::UnloadQosLib()
{
    Library().Release([] {
        // Fini runs before loaded is cleared, because LibFini refuses to run once loaded is false.
        LibFini();
        // Cleared before the entries, so new callers stop at the loaded check.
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
    });
    // Returns 1 even when no user was held; Release only logs that case.
    return 1;
}

int CQosOperate::LoadCount()
{
    return Library().Count();
}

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
    // Only -1 counts as failure. Any other value, negative ones included, goes back to the caller
    // as the client index.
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

// mode is passed as int32_t so Forward deduces the same type as the entry's parameter.
int CQosOperate::SetQosMode(int index, int mode)
{
    return Forward(g_lib.setMode, "CQosOperate::DLL Not Load(SetQosMode)",
                   "CQosOperate::GetAddress private_qos_client_set_mode fail",
                   "CQosOperate::private_qos_client_set_mode fail [%#x], index = %d", index, int32_t{mode});
}

int CQosOperate::AddPacket(int index, const uint8_t* packet, uint32_t len)
{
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

// info goes through as an untyped pointer, and nothing here checks its size.
int CQosOperate::GetQosInfo(int index, void* info)
{
    return Forward(g_lib.getInfo, "CQosOperate::DLL Not Load(GetQosInfo)",
                   "CQosOperate::GetAddress private_qos_get_qos_info fail",
                   "CQosOperate::private_qos_get_qos_info fail [%#x], index = %d", index, info);
}
