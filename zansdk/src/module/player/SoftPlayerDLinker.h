// Loading of the software player library and its process-wide entry table.
// The library is loaded by the first reference and freed by the last; its
// entries are bound by name, and a name it does not export stays null so
// that only the operations needing it fail.
#pragma once

#include <atomic>
#include <cstdint>

// Places in the entry table, in binding order. SP_VOLUME_READER has no name
// in the library and stays null.
enum SoftPlayerEntry : int {
    SP_GetCaps, SP_OpenFile, SP_CloseFile, SP_Play, SP_Stop, SP_Pause, SP_Fast, SP_Slow, SP_OneByOne,
    SP_SetPlayPos, SP_GetPlayPos, SP_SetVolume, SP_StopSound, SP_PlaySound, SP_PlaySoundShare,
    SP_StopSoundShare, SP_OpenStream, SP_OpenStreamEx, SP_InputData, SP_CloseStream, SP_CloseStreamEx,
    SP_InputAudioData, SP_InputVideoData, SP_GetFileTime, SP_GetPlayedTime, SP_GetPlayedFrames, SP_GetPort,
    SP_FreePort, SP_SetStreamOpenMode, SP_RefreshPlay, SP_SetDisplayBuf, SP_GetDisplayBuf, SP_ThrowBFrameNum,
    SP_VOLUME_READER,
    SP_CheckDiscontinuousFrameNum, SP_SetDecodeFrameType, SP_SyncToAudio, SP_GetSourceBufferRemain,
    SP_ResetSourceBuffer, SP_ResetBuffer, SP_GetFileTotalFrames, SP_SetFileEndCallback, SP_ConvertToBmpFile,
    SP_ConvertToJpegFile, SP_OneByOneBack, SP_SetDecCallBack, SP_SetDisplayCallBack, SP_SetOverlayMode,
    SP_GetSpecialData, SP_GetPictureSize, SP_RigisterDrawFun, SP_GetLastError, SP_InitDDrawDevice,
    SP_ReleaseDDrawDevice, SP_GetDDrawDeviceTotalNums, SP_SetDDrawDevice, SP_GetBMP, SP_GetJPEG,
    SP_SetSecretKey, SP_ReversePlay, SP_GetSystemTime, SP_SetPlayedTimeEx, SP_GetSdkVersion,
    SP_ENTRY_COUNT
};
static_assert(SP_ENTRY_COUNT == 63, "software player entry table");

// The library's callback forms.
using SoftLibDecCallBack = void (*)(int32_t port, char* buffer, int32_t size, void* frameInfo, int32_t reserved1,
                                    int32_t reserved2);
using SoftLibDisplayCallBack = void (*)(int32_t port, char* buffer, int32_t size, int32_t width, int32_t height,
                                        int32_t stamp, int32_t type, int32_t reserved);
using SoftLibFileEndCallBack = void (*)(int32_t port, void* user);

// The entry table: written only under the linker's lock, read without one
// (a player holds a library reference while it reads).
struct SoftPlayerTable {
    std::atomic<void*> entry[SP_ENTRY_COUNT];

    template <typename Fn>
    Fn Get(SoftPlayerEntry which) const
    {
        return reinterpret_cast<Fn>(entry[which].load(std::memory_order_acquire));
    }
};

SoftPlayerTable* GetSoftPlayerTable();
// The library's export name of an entry; null for the nameless one.
const char* SoftPlayerEntryName(SoftPlayerEntry which);

// 0 when the library is loaded afterwards (one more reference), else -1. No
// SDK error is set here; callers set their own.
int AcquireSoftPlayerLib();
// Gives one reference back; the last clears the table and frees the library.
int ReleaseSoftPlayerLib();
// References held now (for diagnostics and tests).
uint32_t SoftPlayerLibRefCount();

// Library-level functions behind the display-device and sound exports.
int SoftInitDDrawDevice();
int SoftReleaseDDrawDevice();
int SoftGetDDrawDeviceTotalNums(int32_t* count);
int SoftSetDDrawDevice(int32_t port, uint32_t device);
int SoftGetCaps(int32_t* caps);
