/*
 * Drives one converter of the conversion library, which is loaded at run time and reached through
 * the policy's entry lookup. GreateHead creates and starts the converter, enters it in the handle
 * table and registers the output trampoline. Convert and ManualSwitch work on the running handle,
 * and Stop ends by releasing it. Calls other than SetDataCallBack first check the policy's loaded
 * test. The library calls back with a table slot number, and the trampoline turns it back into
 * this object before calling the user's callback.
 */
#include "ConvertCore.h"

#include <cstdarg>
#include <cstdio>

#include "ConvertHandleTable.h"

const char* const kConvertEntryNames[kConvertEntryCount] = {
    "MORVEX_Create", "MORVEX_Start", "MORVEX_RegisterOutputDataCallBack", "MORVEX_InputData",
    "MORVEX_Stop", "MORVEX_Release", "MORVEX_AutoSwitch", "MORVEX_ManualSwitch"};

namespace {

struct CreateParam {
    const uint8_t* header;
    uint32_t headerLen;
    uint32_t targetFormat;
    uint32_t reserved;
};

using CreateFn = int32_t (*)(void** handle, const CreateParam* param);
using StartFn = int32_t (*)(void* handle, const char* sourceFile, const char* targetFile);
using RegisterFn = int32_t (*)(void* handle, StreamConvertDataCallBack callback, void* user);
using InputFn = int32_t (*)(void* handle, uint32_t dataType, const uint8_t* data, uint32_t len);
using HandleFn = int32_t (*)(void* handle);
using SwitchFn = int32_t (*)(void* handle, const char* targetFile);

}  // namespace

// Fetches entry e through the policy and casts it to one of the signatures above; null when the
// library lacks the entry.
#define ENTRY(type, e) reinterpret_cast<type>(m_policy.entry(e))

CConvertCore::~CConvertCore()
{
    // Only the table slot is given up here; the handle is neither stopped nor released.
    if (m_index >= 0)
        Unregister();
    m_handle = nullptr;
    m_user = nullptr;
}

void CConvertCore::Log(ConvertLogLevel level, const char* format, ...)
{
    if (!m_policy.log)
        return;
    // vsnprintf cuts a line longer than 255 characters.
    char line[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    m_policy.log(level, line);
}

bool CConvertCore::Usable(const char* notLoadedLine, bool orderError)
{
    // A policy without a loaded check lets every call go on.
    if (!m_policy.loaded || m_policy.loaded())
        return true;
    Log(ConvertLogLevel::kDebug, "%s", notLoadedLine);
    // Only GreateHead, Stop and Release pass true, so Convert and ManualSwitch fail without
    // setting the caller's error.
    if (orderError && m_policy.orderError)
        m_policy.orderError();
    return false;
}

void CConvertCore::Unregister()
{
    CConvertHandleTable::Remove(m_index);
    m_index = -1;
}

int CConvertCore::SetDataCallBack(StreamConvertDataCallBack callback, void* user)
{
    m_callback = callback;
    m_user = user;
    return 0;
}

int CConvertCore::GreateHead(const char* targetFile, const uint8_t* header, uint32_t targetFormat, int toFile)
{
    const char* lib = m_policy.entryPrefix;
    if (!Usable("CStreamConvert::GetHead Not Load", true))
        return -1;
    // A running converter is stopped and released first, which also empties its table slot.
    if (m_handle)
        Stop();
    auto create = ENTRY(CreateFn, kConvertCreate);
    if (!create) {
        Log(ConvertLogLevel::kDebug, "CStreamConvert::GreateHead GetAddress %sCreate fail", lib);
        return -1;
    }
    // The header length is always the 40-byte constant, whatever buffer the caller passes.
    const CreateParam param{header, kStreamConvertHeaderLen, targetFormat, 0};
    void* handle = nullptr;
    int32_t rc = create(&handle, &param);
    if (rc != 0) {
        Log(ConvertLogLevel::kDebug, "CStreamConvert::GreateHead %sCreate fail[%#x]", lib, static_cast<unsigned>(rc));
        return -1;
    }
    m_handle = handle;
    auto start = ENTRY(StartFn, kConvertStart);
    if (!start) {
        Log(ConvertLogLevel::kDebug, "CStreamConvert::GreateHead GetAddress %sStart fail", lib);
        Release();
        return -1;
    }
    // No source file is given because data arrives through Convert; the target file is passed only
    // when writing to a file.
    rc = start(m_handle, nullptr, toFile ? targetFile : nullptr);
    if (rc != 0) {
        Log(ConvertLogLevel::kDebug, "CStreamConvert::GreateHead %sStart fail[%#x]", lib, static_cast<unsigned>(rc));
        Release();
        return -1;
    }
    m_index = CConvertHandleTable::Add(this);
    // Without a free slot m_index stays -1; unless the policy demands a slot, this is only logged
    // and the start goes on.
    if (m_index < 0 && !m_policy.failWithoutSlot)
        Log(ConvertLogLevel::kError, "push_back allo exception");
    // A converter that writes a file needs no output callback unless the policy asks for one.
    if (toFile && !m_policy.registerForFile)
        return 0;
    auto registerOutput = ENTRY(RegisterFn, kConvertRegisterOutput);
    if (!registerOutput) {
        Log(ConvertLogLevel::kError, "CStreamConvert::Convert GetAddress %sRegisterOutputDataCallBack fail", lib);
    } else if (m_index >= 0 || !m_policy.failWithoutSlot) {
        // The slot number travels as the user value; -1 (no slot) finds no object.
        rc = registerOutput(m_handle, &CConvertCore::OutputTrampoline, reinterpret_cast<void*>(intptr_t{m_index}));
        if (rc == 0)
            return 0;
        Log(ConvertLogLevel::kError, "CStreamConvert::Convert %sRegisterOutputDataCallBack fail[%#x]", lib,
            static_cast<unsigned>(rc));
    }
    // Each registration failure ends here: stop, leave the table and release, so no half-started
    // converter remains.
    if (auto stop = ENTRY(HandleFn, kConvertStop))
        stop(m_handle);
    Unregister();
    Release();
    return -1;
}

int CConvertCore::Convert(const uint8_t* data, uint32_t len)
{
    if (!Usable("CStreamConvert::DLL Not Load", false))
        return -1;
    auto input = ENTRY(InputFn, kConvertInputData);
    // A converter that was never started, or has been released, has no handle.
    if (!input || !m_handle) {
        Log(ConvertLogLevel::kDebug, "CStreamConvert::Convert GetAddress StreamConvert_InputData fail");
        return -1;
    }
    const int32_t rc = input(m_handle, 0, data, len);
    if (rc != 0) {
        Log(ConvertLogLevel::kDebug, "CStreamConvert::Convert %sInputData fail %p [%#x]", m_policy.entryPrefix,
            m_handle, static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

int CConvertCore::ManualSwitch(const char* targetFile)
{
    if (!Usable("CStreamConvert::DLL Not Load", false))
        return -1;
    auto manualSwitch = ENTRY(SwitchFn, kConvertManualSwitch);
    if (!manualSwitch || !m_handle)
        return -1;
    const int32_t rc = manualSwitch(m_handle, targetFile);
    if (rc != 0) {
        Log(ConvertLogLevel::kDebug, "CStreamConvert::Convert ManualSwitch fail %p [%#x]", m_handle,
            static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

int CConvertCore::Stop()
{
    if (!Usable("CStreamConvert::DLL Not Load", true))
        return -1;
    auto stop = ENTRY(HandleFn, kConvertStop);
    if (!stop) {
        Log(ConvertLogLevel::kDebug, "CStreamConvert::GreateHead GetAddress %sStop fail", m_policy.entryPrefix);
        return -1;
    }
    // Without a handle nothing is stopped, and Release then succeeds at once.
    if (m_handle) {
        const int32_t rc = stop(m_handle);
        if (rc != 0) {
            Log(ConvertLogLevel::kDebug, "CStreamConvert::%sStop fail[%#x]", m_policy.entryPrefix,
                static_cast<unsigned>(rc));
            // After a failed stop the handle stays in the table and is not released.
            return -1;
        }
        Unregister();
    }
    Release();
    return 0;
}

int CConvertCore::Release()
{
    if (!Usable("CStreamConvert::DLL Not Load", true))
        return -1;
    auto release = ENTRY(HandleFn, kConvertRelease);
    if (!release) {
        Log(ConvertLogLevel::kDebug, "CStreamConvert::GreateHead GetAddress %sRelease fail", m_policy.entryPrefix);
        return -1;
    }
    if (!m_handle)
        return 0;
    const int32_t rc = release(m_handle);
    if (rc != 0) {
        Log(ConvertLogLevel::kDebug, "CStreamConvert::%sRelease fail[%#x]", m_policy.entryPrefix,
            static_cast<unsigned>(rc));
        return -1;
    }
    // Cleared only once the library accepted the release; after a failed release the handle is
    // kept.
    m_handle = nullptr;
    return 0;
}

void CConvertCore::OutputTrampoline(STREAM_CONVERT_OUTPUT* output, void* user)
{
    // An emptied slot or -1 gives null, so output that arrives after the converter left the table
    // is dropped.
    auto* self = static_cast<CConvertCore*>(CConvertHandleTable::Get(reinterpret_cast<intptr_t>(user)));
    if (self != nullptr && self->m_callback != nullptr)
        self->m_callback(output, self->m_user);
}
