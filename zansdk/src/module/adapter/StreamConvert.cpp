/*
 * Binds a stream-format conversion library at run time and drives one converter per CStreamConvert
 * object. Loading goes through a shared counted library: its load callback resolves the entry
 * points into g_lib and its release callback clears them, while sessions read them atomically
 * without a lock. A session calls GreateHead to create and start a converter, feeds it with
 * Convert, and ends with Stop, which stops, unregisters and releases it. For callback output the
 * session is entered in CConvertHandleTable, and its slot number rather than its address is handed
 * to the library, so OutputTrampoline finds no object once the slot is removed.
 */
#include "StreamConvert.h"

#include "CountedLibrary.h"
#include "ConvertHandleTable.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <new>

#include "globalctrl/GlobalCtrl.h"
#include "log/Log.h"
#include "lux.h"

namespace {

// Set as last error when a converter call comes before the library is loaded.
constexpr uint32_t kErrOrder = 12;
// Set as last error by LoadConvertLib when the library cannot be loaded.
constexpr uint32_t kErrLoadLib = 85;

// Parameter block for the create entry; GreateHead always fills headerLen with
// kStreamConvertHeaderLen (40) and reserved with 0.
struct CreateParam {
    const uint8_t* header;
    uint32_t headerLen;
    uint32_t targetFormat;
    uint32_t reserved;
};

using CreateFn = int32_t (*)(void** handle, const CreateParam* param);
using StartFn = int32_t (*)(void* handle, const char* sourceFile, const char* targetFile);
using InputFn = int32_t (*)(void* handle, uint32_t dataType, const uint8_t* data, uint32_t len);
using StopFn = int32_t (*)(void* handle);
using ReleaseFn = int32_t (*)(void* handle);
using RegisterFn = int32_t (*)(void* handle, StreamConvertDataCallBack callback, void* user);

// Loaded library and its entries: written under the load lock, read by the
// converters without one (a converter holds a load while it runs).
struct ConvertLib {
    // Each entry is atomic so that a session reading it while another thread loads or unloads sees
    // either null or a resolved address, never a torn value.
    std::atomic<CreateFn> create{nullptr};
    std::atomic<StartFn> start{nullptr};
    std::atomic<InputFn> input{nullptr};
    std::atomic<StopFn> stop{nullptr};
    std::atomic<ReleaseFn> release{nullptr};
    std::atomic<RegisterFn> registerOutput{nullptr};
    // Set after every entry on load and cleared before any entry on unload; callers test it first
    // and still null-check each entry they use.
    std::atomic<bool> loaded{false};
};

ConvertLib g_lib;

// Function-local static, built on first use and shared by every session and by the static load and
// unload calls.
CCountedLibrary& Library()
{
    static CCountedLibrary library(DEP_LIB_FORMAT_CONVERT, "stream converter");
    return library;
}

void SetError(uint32_t code)
{
    GetGlobalCtrl()->SetLastError(code);
}

} // namespace

int CStreamConvert::LoadConvertLib()
{
    // The result is only compared with kLoadFailed, so any other outcome of Acquire counts as
    // success and returns 1.
    const auto result = Library().Acquire([](LUX_MODULE_T module) {
        g_lib.create = ResolveEntry<CreateFn>(module, "MORVEX_Create");
        g_lib.start = ResolveEntry<StartFn>(module, "MORVEX_Start");
        g_lib.input = ResolveEntry<InputFn>(module, "MORVEX_InputData");
        g_lib.stop = ResolveEntry<StopFn>(module, "MORVEX_Stop");
        g_lib.release = ResolveEntry<ReleaseFn>(module, "MORVEX_Release");
        g_lib.registerOutput = ResolveEntry<RegisterFn>(module, "MORVEX_RegisterOutputDataCallBack");
        g_lib.loaded = true;
    });
    // Failure leaves error 85 in the global last error and returns 0, as the header promises.
    if (result == CCountedLibrary::kLoadFailed) {
        SetError(kErrLoadLib);
        return 0;
    }
    return 1;
}

int CStreamConvert::UnloadConvertLib()
{
    // The release callback clears loaded before the entries, so a session that still sees loaded
    // true finds either the old address or null.
    Library().Release([] {
        g_lib.loaded = false;
        g_lib.create = nullptr;
        g_lib.start = nullptr;
        g_lib.input = nullptr;
        g_lib.stop = nullptr;
        g_lib.release = nullptr;
        g_lib.registerOutput = nullptr;
    });
    return 1;
}

int CStreamConvert::LoadCount()
{
    return Library().Count();
}

CStreamConvert::CStreamConvert() = default;

// Removing the table slot here keeps OutputTrampoline from reaching a destroyed object through a
// slot number the library still holds.
CStreamConvert::~CStreamConvert()
{
    // An object destroyed without Stop must not stay reachable from the
    // library's output callback.
    if (m_index >= 0)
        Unregister();
    m_converter = nullptr;
    m_user = nullptr;
}

// Takes effect for later output at once, since OutputTrampoline reads m_callBack and m_user on
// every call; always returns 0.
int CStreamConvert::SetDataCallBack(StreamConvertDataCallBack callback, void* user)
{
    m_callBack = callback;
    m_user = user;
    return 0;
}

void CStreamConvert::Register()
{
    // Add gives the slot number or a negative value; with a negative value the library is given -1
    // and its output reaches no object.
    m_index = CConvertHandleTable::Add(this);
    if (m_index < 0)
        SDK_LOG(LOG_LEVEL_ERR, "push_back allo exception");
}

void CStreamConvert::Unregister()
{
    // m_index is reset so the destructor and a later Stop do not remove the slot a second time.
    CConvertHandleTable::Remove(m_index);
    m_index = -1;
}

void CStreamConvert::OutputTrampoline(STREAM_CONVERT_OUTPUT* output, void* user)
{
    // The user value carries the slot number; when the table yields null or the session has no
    // callback, the output record is dropped.
    auto* self = static_cast<CStreamConvert*>(CConvertHandleTable::Get(reinterpret_cast<intptr_t>(user)));
    if (self != nullptr && self->m_callBack != nullptr)
        self->m_callBack(output, self->m_user);
}

int CStreamConvert::Release()
{
    // Private helper for GreateHead's failure paths and for Stop; it frees the library handle but
    // leaves the table slot to the caller.
    if (!g_lib.loaded.load()) {
        SDK_LOG(LOG_LEVEL_DBG, "CStreamConvert::DLL Not Load");
        SetError(kErrOrder);
        return -1;
    }
    ReleaseFn release = g_lib.release.load();
    if (release == nullptr) {
        SDK_LOG(LOG_LEVEL_DBG, "CStreamConvert::GreateHead GetAddress BRAXEL_Release fail");
        return -1;
    }
    // No converter means nothing to free, which counts as success.
    if (m_converter == nullptr)
        return 0;
    const int32_t result = release(m_converter);
    if (result != 0) {
        SDK_LOG(LOG_LEVEL_DBG, "CStreamConvert::BRAXEL_Release fail[%#x]", static_cast<unsigned>(result));
        return -1;
    }
    // The handle is cleared only when the library accepted the release; after a failure Running()
    // stays true.
    m_converter = nullptr;
    return 0;
}

// Create, start, register in the table, then (only for callback output) register the library's
// output callback; each failure undoes the steps already done before returning -1.
int CStreamConvert::GreateHead(const char* fileName, const uint8_t* header, uint32_t targetFormat, int toFile)
{
    if (!g_lib.loaded.load()) {
        SDK_LOG(LOG_LEVEL_DBG, "CStreamConvert::GetHead Not Load");
        SetError(kErrOrder);
        return -1;
    }
    // The header length is fixed at 40, so `header` must point to at least 40 bytes.
    const CreateParam param{header, kStreamConvertHeaderLen, targetFormat, 0};
    // A converter still running on this object is stopped and released first, so one object holds
    // at most one converter.
    if (m_converter != nullptr)
        Stop();

    CreateFn create = g_lib.create.load();
    if (create == nullptr) {
        SDK_LOG(LOG_LEVEL_DBG, "CStreamConvert::GreateHead GetAddress BRAXEL_Create fail");
        return -1;
    }
    void* converter = nullptr;
    int32_t result = create(&converter, &param);
    if (result != 0) {
        SDK_LOG(LOG_LEVEL_DBG, "CStreamConvert::GreateHead BRAXEL_Create fail[%#x]", static_cast<unsigned>(result));
        return -1;
    }
    // Stored before start so that Release on the following failure paths frees it.
    m_converter = converter;

    StartFn start = g_lib.start.load();
    if (start == nullptr) {
        SDK_LOG(LOG_LEVEL_DBG, "CStreamConvert::GreateHead GetAddress BRAXEL_Start fail");
        Release();
        return -1;
    }
    // No source file is given; the target file is passed only when writing to a file, otherwise
    // output comes through the callback.
    result = start(m_converter, nullptr, toFile ? fileName : nullptr);
    if (result != 0) {
        SDK_LOG(LOG_LEVEL_DBG, "CStreamConvert::GreateHead BRAXEL_Start fail[%#x]", static_cast<unsigned>(result));
        Release();
        return -1;
    }

    // Registered in file mode as well, so Stop and the destructor always find a slot to remove.
    Register();
    if (toFile)
        return 0;

    RegisterFn registerOutput = g_lib.registerOutput.load();
    if (registerOutput == nullptr) {
        SDK_LOG(LOG_LEVEL_ERR, "CStreamConvert::Convert GetAddress BRAXEL_RegisterOutputDataCallBack fail");
    } else {
        // The slot number travels as the user value; -1 (no slot) finds no object.
        result = registerOutput(m_converter, &OutputTrampoline, reinterpret_cast<void*>(intptr_t{m_index}));
        if (result == 0)
            return 0;
        SDK_LOG(LOG_LEVEL_ERR, "CStreamConvert::Convert BRAXEL_RegisterOutputDataCallBack fail[%#x]",
                static_cast<unsigned>(result));
    }
    // Undoes a started converter in reverse order: stop it, drop its slot, then free it.
    if (StopFn stop = g_lib.stop.load())
        stop(m_converter);
    Unregister();
    Release();
    return -1;
}

int CStreamConvert::Convert(const uint8_t* data, uint32_t len)
{
    if (!g_lib.loaded.load()) {
        SDK_LOG(LOG_LEVEL_DBG, "CStreamConvert::DLL Not Load");
        return -1;
    }
    InputFn input = g_lib.input.load();
    if (input == nullptr || m_converter == nullptr) {
        SDK_LOG(LOG_LEVEL_DBG, "CStreamConvert::Convert GetAddress StreamConvert_InputData fail");
        return -1;
    }
    // Every chunk is passed with data type 0.
    const int32_t result = input(m_converter, 0, data, len);
    if (result != 0) {
        SDK_LOG(LOG_LEVEL_DBG, "CStreamConvert::Convert BRAXEL_InputData fail %d [%#x]",
                static_cast<int>(reinterpret_cast<intptr_t>(m_converter)), static_cast<unsigned>(result));
        return -1;
    }
    return 0;
}

int CStreamConvert::Stop()
{
    if (!g_lib.loaded.load()) {
        SDK_LOG(LOG_LEVEL_DBG, "CStreamConvert::DLL Not Load");
        SetError(kErrOrder);
        return -1;
    }
    StopFn stop = g_lib.stop.load();
    if (stop == nullptr) {
        SDK_LOG(LOG_LEVEL_DBG, "CStreamConvert::GreateHead GetAddress BRAXEL_Stop fail");
        return -1;
    }
    // Only a converter that was running is stopped and unregistered; with none, Release just
    // returns 0.
    if (m_converter != nullptr) {
        const int32_t result = stop(m_converter);
        if (result != 0) {
            SDK_LOG(LOG_LEVEL_DBG, "CStreamConvert::BRAXEL_Stop fail[%#x]", static_cast<unsigned>(result));
            return -1;
        }
        Unregister();
    }
    Release();
    return 0;
}
