// Loading of the decode-card library and its process-wide entry table: the
// library is loaded by the first reference and freed by the last; its 45
// entries are bound by name, and a name it does not export stays null so
// that only the operations needing it fail.
#pragma once

#include <atomic>
#include <cstdint>

enum HardPlayerEntry : int {
    HW_InitDirectDraw_, HW_ReleaseDirectDraw_, HW_InitDecDevice_, HW_ReleaseDecDevice_, HW_ChannelOpen_,
    HW_ChannelClose_, HW_OpenStream_, HW_CloseStream_, HW_InputData_, HW_OpenFile_, HW_CloseFile_,
    HW_OpenStreamEx_, HW_CloseStreamEx_, HW_InputAudioData_, HW_InputVideoData_, HW_SetDisplayPara_, HW_Play_,
    HW_Stop_, HW_Pause_, HW_PlaySound_, HW_StopSound_, HW_SetVolume_, HW_GetPictureSize_, HW_GetYV12Image_,
    HW_ConvertToBmpFile_, GetJpegImage_, HW_GetSpeed_, HW_SetSpeed_, HW_SetPlayPos_, HW_GetPlayPos_,
    HW_GetFileTotalFrames_, HW_GetFileTime_, HW_GetCurrentFrameTime_, HW_GetPlayedFrames_, HW_SetStreamOpenMode_,
    SetDecoderAudioOutput_, HW_SetAudioPreview_, HW_RegisterDrawFun_, HW_StopRegisterDrawFun_, HW_RefreshSurface_,
    HW_RestoreSurface_, HW_ClearSurface_, HW_ResetDsp_, HW_SetDspDeadlockMsg_, HW_GetDeviceSerialNo_,
    HW_ENTRY_COUNT
};
static_assert(HW_ENTRY_COUNT == 45, "decode-card entry table");

struct HardPlayerTable {
    std::atomic<void*> entry[HW_ENTRY_COUNT];

    template <typename Fn>
    Fn Get(HardPlayerEntry which) const
    {
        return reinterpret_cast<Fn>(entry[which].load(std::memory_order_acquire));
    }
};

HardPlayerTable* GetHardPlayerTable();
const char* HardPlayerEntryName(HardPlayerEntry which);
// 0 when the library is loaded afterwards (one more reference), else -1
// with the log line "Load Hexcard failed[syserr: %d]"; no SDK error set.
int AcquireHardPlayerLib();
int ReleaseHardPlayerLib();
uint32_t HardPlayerLibRefCount();
