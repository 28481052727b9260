// No decode card exists on this platform: every entry answers that there
// is none (HW_InputData, whose success is non-zero, answers 0), and no
// output is ever written.
#include "hexcard.h"

// Gives every entry C linkage and default visibility, so the loader finds it by its plain name.
#define HEXCARD_API extern "C" __attribute__((visibility("default")))

HEXCARD_API int32_t HW_InitDirectDraw(int32_t, int32_t)
{
    // 0x80000001 is above INT32_MAX, so the cast yields the negative value -2147483647 (wrapping
    // modulo 2^32, as C++20 and GCC define it).
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t HW_ReleaseDirectDraw(void)
{
    return int32_t(HEXCARD_NO_CARD);
}

// The parameters are unnamed because none is read, so a null pointer is as good as any.
HEXCARD_API int32_t HW_InitDecDevice(int32_t*)
{
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t HW_ReleaseDecDevice(void)
{
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t HW_ChannelOpen(int32_t, int32_t*)
{
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t HW_ChannelClose(int32_t)
{
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t HW_OpenStream(int32_t, const uint8_t*, uint32_t)
{
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t HW_CloseStream(int32_t)
{
    return int32_t(HEXCARD_NO_CARD);
}

// A caller that takes non-zero as success therefore sees every block refused.
HEXCARD_API int32_t HW_InputData(int32_t, const uint8_t*, uint32_t)
{
    return 0;
}

HEXCARD_API int32_t HW_OpenFile(int32_t, const char*)
{
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t HW_CloseFile(int32_t)
{
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t HW_OpenStreamEx(int32_t, const uint8_t*, uint32_t)
{
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t HW_CloseStreamEx(int32_t)
{
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t HW_InputAudioData(int32_t, const uint8_t*, uint32_t)
{
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t HW_InputVideoData(int32_t, const uint8_t*, uint32_t)
{
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t HW_SetDisplayPara(int32_t, const int32_t*)
{
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t HW_Play(int32_t)
{
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t HW_Stop(int32_t)
{
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t HW_Pause(int32_t, uint32_t)
{
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t HW_PlaySound(int32_t)
{
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t HW_StopSound(int32_t)
{
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t HW_SetVolume(int32_t, uint32_t)
{
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t HW_GetPictureSize(int32_t, int32_t*, int32_t*)
{
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t HW_GetYV12Image(int32_t, uint8_t*, uint32_t)
{
    return int32_t(HEXCARD_NO_CARD);
}

// Neither the buffer nor the file name is touched, so no file appears on disk.
HEXCARD_API int32_t HW_ConvertToBmpFile(char*, uint32_t, uint32_t, uint32_t, const char*, uint32_t)
{
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t GetJpegImage(int32_t, uint8_t*, uint32_t*, uint32_t)
{
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t HW_GetSpeed(int32_t, int32_t*)
{
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t HW_SetSpeed(int32_t, int32_t)
{
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t HW_SetPlayPos(int32_t, uint32_t)
{
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t HW_GetPlayPos(int32_t, uint32_t*)
{
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t HW_GetFileTotalFrames(int32_t, uint32_t*)
{
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t HW_GetFileTime(int32_t, uint32_t*)
{
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t HW_GetCurrentFrameTime(int32_t, uint32_t*)
{
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t HW_GetPlayedFrames(int32_t, uint32_t*)
{
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t HW_SetStreamOpenMode(int32_t, uint32_t)
{
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t SetDecoderAudioOutput(int32_t, uint32_t, uint32_t)
{
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t HW_SetAudioPreview(int32_t, uint32_t)
{
    return int32_t(HEXCARD_NO_CARD);
}

// The callback is never stored, so it is never called and `user` is never passed on.
HEXCARD_API int32_t HW_RegisterDrawFun(int32_t, HEXCARD_DRAW_FUN, void*)
{
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t HW_StopRegisterDrawFun(int32_t)
{
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t HW_RefreshSurface(void)
{
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t HW_RestoreSurface(void)
{
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t HW_ClearSurface(void)
{
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t HW_ResetDsp(int32_t)
{
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t HW_SetDspDeadlockMsg(uint32_t, uint32_t)
{
    return int32_t(HEXCARD_NO_CARD);
}

HEXCARD_API int32_t HW_GetDeviceSerialNo(int32_t, uint8_t*)
{
    return int32_t(HEXCARD_NO_CARD);
}
