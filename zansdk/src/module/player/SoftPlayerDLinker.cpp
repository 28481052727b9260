/*
 * Binds the software player library's exports into a process-wide table of atomic entries and
 * keeps the library's reference count. AcquireSoftPlayerLib loads through the counted library,
 * which runs LoadSoftPlayerLib to store each export's address, and ReleaseSoftPlayerLib hands
 * ClearSoftPlayerTable to the release of a reference. The display-device and capability functions
 * read their entry from the table at each call and report a null entry, a null argument or a
 * library failure through the global last error. SoftInitDDrawDevice keeps one library reference
 * on success, and SoftReleaseDDrawDevice gives it back.
 */
#include "SoftPlayerDLinker.h"

#include "outsidelib/CountedLibrary.h"

#include <cerrno>

#include "PlayerInterface.h"
#include "globalctrl/GlobalCtrl.h"
#include "log/Log.h"
#include "lux.h"

namespace {

// Indexed by SoftPlayerEntry, so the order here must match the enum exactly; a shifted name would
// bind every later entry to the wrong export. The null slot keeps SP_VOLUME_READER unbound.
constexpr const char* kEntryNames[SP_ENTRY_COUNT] = {
    "Glim4_GetCaps", "Glim4_OpenFile", "Glim4_CloseFile", "Glim4_Play", "Glim4_Stop", "Glim4_Pause",
    "Glim4_Fast", "Glim4_Slow", "Glim4_OneByOne", "Glim4_SetPlayPos", "Glim4_GetPlayPos", "Glim4_SetVolume",
    "Glim4_StopSound", "Glim4_PlaySound", "Glim4_PlaySoundShare", "Glim4_StopSoundShare", "Glim4_OpenStream",
    "Glim4_OpenStreamEx", "Glim4_InputData", "Glim4_CloseStream", "Glim4_CloseStreamEx",
    "Glim4_InputAudioData", "Glim4_InputVideoData", "Glim4_GetFileTime", "Glim4_GetPlayedTime",
    "Glim4_GetPlayedFrames", "Glim4_GetPort", "Glim4_FreePort", "Glim4_SetStreamOpenMode",
    "Glim4_RefreshPlay", "Glim4_SetDisplayBuf", "Glim4_GetDisplayBuf", "Glim4_ThrowBFrameNum",
    nullptr,  // the volume reader: the library exports no such entry
    "Glim4_CheckDiscontinuousFrameNum", "Glim4_SetDecodeFrameType", "Glim4_SyncToAudio",
    "Glim4_GetSourceBufferRemain", "Glim4_ResetSourceBuffer", "Glim4_ResetBuffer", "Glim4_GetFileTotalFrames",
    "Glim4_SetFileEndCallback", "Glim4_ConvertToBmpFile", "Glim4_ConvertToJpegFile", "Glim4_OneByOneBack",
    "Glim4_SetDecCallBack", "Glim4_SetDisplayCallBack", "Glim4_SetOverlayMode", "Glim4_GetSpecialData",
    "Glim4_GetPictureSize", "Glim4_RigisterDrawFun", "Glim4_GetLastError", "Glim4_InitDDrawDevice",
    "Glim4_ReleaseDDrawDevice", "Glim4_GetDDrawDeviceTotalNums", "Glim4_SetDDrawDevice", "Glim4_GetBMP",
    "Glim4_GetJPEG", "Glim4_SetSecretKey", "Glim4_ReversePlay", "Glim4_GetSystemTime", "Glim4_SetPlayedTimeEx",
    "Glim4_GetSdkVersion",
};

CCountedLibrary& Library()
{
    // Allocated on first use and never deleted, so no static destructor runs on it at process
    // exit.
    static CCountedLibrary& library = *new CCountedLibrary(DEP_LIB_PLAYER, "software player");
    return library;
}

// Zero-initialised, so every entry reads as null until the library has been loaded.
SoftPlayerTable g_table{};

void SetError(uint32_t code)
{
    GetGlobalCtrl()->SetLastError(code);
}

void LoadSoftPlayerLib(LUX_MODULE_T module)
{
    for (int i = 0; i < SP_ENTRY_COUNT; ++i) {
        // A null name stores null without any lookup.
        void* address = kEntryNames[i] ? LUX_GetProcAddress(module, kEntryNames[i]) : nullptr;
        // Release order pairs with the acquire load in SoftPlayerTable::Get, so a reader that sees
        // an address also sees everything written before it.
        g_table.entry[i].store(address, std::memory_order_release);
    }
}

void ClearSoftPlayerTable()
{
    for (auto& e : g_table.entry)
        e.store(nullptr, std::memory_order_release);
}

} // namespace

SoftPlayerTable* GetSoftPlayerTable()
{
    return &g_table;
}

const char* SoftPlayerEntryName(SoftPlayerEntry which)
{
    // A value outside 0..SP_ENTRY_COUNT-1 gives null instead of reading past the table.
    return (which >= 0 && which < SP_ENTRY_COUNT) ? kEntryNames[which] : nullptr;
}

int AcquireSoftPlayerLib()
{
    // Only kLoadFailed maps to -1; any other result of Acquire counts as success with one more
    // reference held.
    return Library().Acquire(&LoadSoftPlayerLib) == CCountedLibrary::kLoadFailed ? -1 : 0;
}

int ReleaseSoftPlayerLib()
{
    Library().Release(&ClearSoftPlayerTable);
    return 0;
}

uint32_t SoftPlayerLibRefCount()
{
    return static_cast<uint32_t>(Library().Count());
}

int SoftInitDDrawDevice()
{
    // On success this reference stays held until SoftReleaseDDrawDevice returns it.
    if (AcquireSoftPlayerLib() != 0)
        return -1;
    auto init = g_table.Get<int32_t (*)()>(SP_InitDDrawDevice);
    if (init == nullptr) {
        // The reference is kept only while a device is held.
        ReleaseSoftPlayerLib();
        SetError(kPlayerErrEntryMissing);
        return -1;
    }
    // The library's init reports failure as 0, so only a nonzero result keeps the reference.
    if (init() == 0) {
        SDK_LOG(LOG_LEVEL_DBG, "Glim4_InitDDrawDevice failed");
        ReleaseSoftPlayerLib();
        SetError(kPlayerErrPlayerFailed);
        return -1;
    }
    return 0;
}

int SoftReleaseDDrawDevice()
{
    auto release = g_table.Get<void (*)()>(SP_ReleaseDDrawDevice);
    // A null entry here means the table was never filled or has been cleared, which is reported as
    // a call out of order.
    if (release == nullptr) {
        SetError(kPlayerErrOrder);
        return -1;
    }
    release();
    // Returns the reference SoftInitDDrawDevice kept.
    ReleaseSoftPlayerLib();
    return 0;
}

int SoftGetDDrawDeviceTotalNums(int32_t* count)
{
    auto total = g_table.Get<uint32_t (*)()>(SP_GetDDrawDeviceTotalNums);
    if (total == nullptr) {
        SetError(kPlayerErrOrder);
        return -1;
    }
    // The entry is checked before the argument, so an unloaded library reports an order error even
    // for a null count.
    if (count == nullptr) {
        SetError(kPlayerErrParameter);
        return -1;
    }
    *count = static_cast<int32_t>(total());
    return 0;
}

int SoftSetDDrawDevice(int32_t port, uint32_t device)
{
    auto set = g_table.Get<int32_t (*)(int32_t, uint32_t)>(SP_SetDDrawDevice);
    if (set == nullptr) {
        SetError(kPlayerErrOrder);
        return -1;
    }
    if (set(port, device) == 0) {
        SDK_LOG(LOG_LEVEL_DBG, "[%d] Glim4_SetDDrawDevice[%d] failed", port, static_cast<int>(device));
        SetError(kPlayerErrPlayerFailed);
        return -1;
    }
    return 0;
}

int SoftGetCaps(int32_t* caps)
{
    auto get = g_table.Get<int32_t (*)()>(SP_GetCaps);
    if (get == nullptr) {
        SetError(kPlayerErrOrder);
        return -1;
    }
    if (caps == nullptr) {
        SetError(kPlayerErrParameter);
        return -1;
    }
    *caps = get();
    return 0;
}
