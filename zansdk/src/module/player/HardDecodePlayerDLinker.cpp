/*
 * Holds the decode-card library through a counted loader and keeps its process-wide entry table.
 * Binding fills every slot by name, and a name the library lacks leaves its slot null. The last
 * release nulls every slot again. Callers read entries through HardPlayerTable::Get and must pair
 * AcquireHardPlayerLib with ReleaseHardPlayerLib.
 */
#include "HardDecodePlayerDLinker.h"

#include <cerrno>

#include "outsidelib/CountedLibrary.h"
#include "globalctrl/GlobalCtrl.h"
#include "log/Log.h"
#include "lux.h"

namespace {

// Slot i is bound with name i, so this list must keep the exact order of the HardPlayerEntry
// values.
constexpr const char* kEntryNames[HW_ENTRY_COUNT] = {
    "HW_InitDirectDraw", "HW_ReleaseDirectDraw", "HW_InitDecDevice", "HW_ReleaseDecDevice", "HW_ChannelOpen",
    "HW_ChannelClose", "HW_OpenStream", "HW_CloseStream", "HW_InputData", "HW_OpenFile", "HW_CloseFile",
    "HW_OpenStreamEx", "HW_CloseStreamEx", "HW_InputAudioData", "HW_InputVideoData", "HW_SetDisplayPara",
    "HW_Play", "HW_Stop", "HW_Pause", "HW_PlaySound", "HW_StopSound", "HW_SetVolume", "HW_GetPictureSize",
    "HW_GetYV12Image", "HW_ConvertToBmpFile", "GetJpegImage", "HW_GetSpeed", "HW_SetSpeed", "HW_SetPlayPos",
    "HW_GetPlayPos", "HW_GetFileTotalFrames", "HW_GetFileTime", "HW_GetCurrentFrameTime", "HW_GetPlayedFrames",
    "HW_SetStreamOpenMode", "SetDecoderAudioOutput", "HW_SetAudioPreview", "HW_RegisterDrawFun",
    "HW_StopRegisterDrawFun", "HW_RefreshSurface", "HW_RestoreSurface", "HW_ClearSurface", "HW_ResetDsp",
    "HW_SetDspDeadlockMsg", "HW_GetDeviceSerialNo",
};

CCountedLibrary& Library()
{
    static CCountedLibrary& library = *new CCountedLibrary(DEP_LIB_DECODE_CARD, "decode card");
    return library;
}

HardPlayerTable g_table{};

void Bind(LUX_MODULE_T module)
{
    for (int i = 0; i < HW_ENTRY_COUNT; ++i)
        g_table.entry[i].store(LUX_GetProcAddress(module, kEntryNames[i]), std::memory_order_release);
}

void Clear()
{
    for (auto& e : g_table.entry)
        e.store(nullptr, std::memory_order_release);
}

} // namespace

HardPlayerTable* GetHardPlayerTable()
{
    return &g_table;
}

const char* HardPlayerEntryName(HardPlayerEntry which)
{
    // Any value outside the enum range, HW_ENTRY_COUNT itself included, gives null.
    return (which >= 0 && which < HW_ENTRY_COUNT) ? kEntryNames[which] : nullptr;
}

int AcquireHardPlayerLib()
{
    if (Library().Acquire(&Bind) == CCountedLibrary::kLoadFailed) {
        SDK_LOG(LOG_LEVEL_ERR, "Load Hexcard failed[syserr: %d]", errno);
        return -1;
    }
    return 0;
}

int ReleaseHardPlayerLib()
{
    // After Clear every entry reads null, so card calls fail with their missing-entry errors until
    // the library is acquired again.
    Library().Release(&Clear);
    return 0;
}

uint32_t HardPlayerLibRefCount()
{
    return uint32_t(Library().Count());
}
