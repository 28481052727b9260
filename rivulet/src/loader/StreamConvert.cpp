#include "StreamConvert.h"

#include "ConvertHandleTable.h"
#include "ConvertLib.h"
#include "LibPaths.h"
#include "lux_init.h"

namespace rivulet {
namespace {

struct CreateParam {
    const uint8_t* header;
    uint32_t headerLen;
    uint32_t targetFormat;
    uint32_t reserved;
};

using CreateFn = int32_t (*)(void** handle, const CreateParam* param);
using StartFn = int32_t (*)(void* handle, const char* sourceFile, const char* targetFile);
using RegisterFn = int32_t (*)(void* handle, ConvertDataCallBack callback, void* user);
using InputFn = int32_t (*)(void* handle, uint32_t dataType, const uint8_t* data, uint32_t len);
using HandleFn = int32_t (*)(void* handle);
using SwitchFn = int32_t (*)(void* handle, const char* targetFile);

template <typename Fn>
Fn EntryOf(CConvertLib::Entry e)
{
    return reinterpret_cast<Fn>(GetConvertLib().EntryAddress(e));
}

}  // namespace

int CStreamConvert::LoadConvertLib() { return GetConvertLib().LoadConvertLib(LibraryPath(OutsideLib::Morphex)); }

int CStreamConvert::UnloadConvertLib() { return GetConvertLib().UnloadConvertLib(); }

CStreamConvert::~CStreamConvert()
{
    // Never left reachable from the library's output thread.
    if (m_index >= 0)
        CConvertHandleTable::Remove(m_index);
    m_handle = nullptr;
    m_user = nullptr;
}

int CStreamConvert::SetDataCallBack(ConvertDataCallBack callback, void* user)
{
    m_callback = callback;
    m_user = user;
    return 0;
}

int CStreamConvert::GreateHead(const char* targetFile, const uint8_t* header, uint32_t targetFormat,
                               int startWithTarget)
{
    if (m_handle)
        Stop();
    auto create = EntryOf<CreateFn>(CConvertLib::kCreate);
    if (!create) {
        LUX_OutputDebugString("CStreamConvert::GreateHead GetAddress MORVEX_Create fail\n");
        return -1;
    }
    const CreateParam param{header, 40, targetFormat, 0};
    void* handle = nullptr;
    int32_t rc = create(&handle, &param);
    if (rc != 0) {
        LUX_OutputDebugString("CStreamConvert::GreateHead MORVEX_Create fail[%#x]\n", static_cast<unsigned>(rc));
        return -1;
    }
    m_handle = handle;
    auto start = EntryOf<StartFn>(CConvertLib::kStart);
    if (!start) {
        LUX_OutputDebugString("CStreamConvert::GreateHead GetAddress MORVEX_Start fail\n");
        Release();
        return -1;
    }
    rc = start(m_handle, nullptr, startWithTarget ? targetFile : nullptr);
    if (rc != 0) {
        LUX_OutputDebugString("CStreamConvert::GreateHead MORVEX_Start fail[%#x]\n", static_cast<unsigned>(rc));
        Release();
        return -1;
    }
    m_index = CConvertHandleTable::Add(this);
    auto registerOutput = EntryOf<RegisterFn>(CConvertLib::kRegisterOutputDataCallBack);
    if (!registerOutput) {
        LUX_OutputDebugString("CStreamConvert::Convert GetAddress MORVEX_RegisterOutputDataCallBack fail");
    } else if (m_index >= 0) {
        rc = registerOutput(m_handle, &CStreamConvert::ConvertOutputDataCallBack,
                            reinterpret_cast<void*>(static_cast<intptr_t>(m_index)));
        if (rc == 0)
            return 0;
        LUX_OutputDebugString("CStreamConvert::Convert MORVEX_RegisterOutputDataCallBack fail[%#x]",
                              static_cast<unsigned>(rc));
    }
    if (auto stop = EntryOf<HandleFn>(CConvertLib::kStop))
        stop(m_handle);
    CConvertHandleTable::Remove(m_index);
    m_index = -1;
    Release();
    return -1;
}

int CStreamConvert::Convert(const uint8_t* data, uint32_t len)
{
    auto input = EntryOf<InputFn>(CConvertLib::kInputData);
    if (!input || !m_handle) {
        LUX_OutputDebugString("CStreamConvert::Convert GetAddress StreamConvert_InputData fail\n");
        return -1;
    }
    const int32_t rc = input(m_handle, 0, data, len);
    if (rc != 0) {
        LUX_OutputDebugString("CStreamConvert::Convert MORVEX_InputData fail %p [%#x]\n", m_handle,
                              static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

int CStreamConvert::ManualSwitch(const char* targetFile)
{
    auto manualSwitch = EntryOf<SwitchFn>(CConvertLib::kManualSwitch);
    if (!manualSwitch || !m_handle)
        return -1;
    const int32_t rc = manualSwitch(m_handle, targetFile);
    if (rc != 0) {
        LUX_OutputDebugString("CStreamConvert::Convert ManualSwitch fail %p [%#x]\n", m_handle,
                              static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

int CStreamConvert::Stop()
{
    auto stop = EntryOf<HandleFn>(CConvertLib::kStop);
    if (!stop) {
        LUX_OutputDebugString("CStreamConvert::GreateHead GetAddress MORVEX_Stop fail");
        return -1;
    }
    if (m_handle) {
        const int32_t rc = stop(m_handle);
        if (rc != 0) {
            LUX_OutputDebugString("CStreamConvert::MORVEX_Stop fail[%#x]", static_cast<unsigned>(rc));
            return -1;
        }
        CConvertHandleTable::Remove(m_index);
        m_index = -1;
    }
    Release();
    return 0;
}

int CStreamConvert::Release()
{
    auto release = EntryOf<HandleFn>(CConvertLib::kRelease);
    if (!release) {
        LUX_OutputDebugString("CStreamConvert::GreateHead GetAddress MORVEX_Release fail");
        return -1;
    }
    if (!m_handle)
        return 0;
    const int32_t rc = release(m_handle);
    if (rc != 0) {
        LUX_OutputDebugString("CStreamConvert::MORVEX_Release fail[%#x]", static_cast<unsigned>(rc));
        return -1;
    }
    m_handle = nullptr;
    return 0;
}

void CStreamConvert::ConvertOutputDataCallBack(ConvertChunk* chunk, void* user)
{
    auto* self = static_cast<CStreamConvert*>(CConvertHandleTable::Get(reinterpret_cast<intptr_t>(user)));
    if (self && self->m_callback)
        self->m_callback(chunk, self->m_user);
}

}  // namespace rivulet
