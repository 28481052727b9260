/* Hexcard: the decode-card library (libHexcard.so) as the device SDK binds
 * it by name. Every entry answers 0 for success and a card error code
 * otherwise, except HW_InputData, whose non-zero answer is success. The
 * per-channel entries take the channel handle first. */
#ifndef HEXCARD_H
#define HEXCARD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*HEXCARD_DRAW_FUN)(int32_t channel, void* dc, void* user);

/* The answer of every entry of the stand-in: there is no card. */
#define HEXCARD_NO_CARD 0x80000001u

int32_t HW_InitDirectDraw(int32_t first, int32_t second);
int32_t HW_ReleaseDirectDraw(void);
int32_t HW_InitDecDevice(int32_t* channelCount);
int32_t HW_ReleaseDecDevice(void);
int32_t HW_ChannelOpen(int32_t channelNumber, int32_t* handle);
int32_t HW_ChannelClose(int32_t handle);
int32_t HW_OpenStream(int32_t handle, const uint8_t* header, uint32_t length);
int32_t HW_CloseStream(int32_t handle);
int32_t HW_InputData(int32_t handle, const uint8_t* buffer, uint32_t length);
int32_t HW_OpenFile(int32_t handle, const char* fileName);
int32_t HW_CloseFile(int32_t handle);
int32_t HW_OpenStreamEx(int32_t handle, const uint8_t* header, uint32_t length);
int32_t HW_CloseStreamEx(int32_t handle);
int32_t HW_InputAudioData(int32_t handle, const uint8_t* buffer, uint32_t length);
int32_t HW_InputVideoData(int32_t handle, const uint8_t* buffer, uint32_t length);
/* The display record: seven 32-bit values. */
int32_t HW_SetDisplayPara(int32_t handle, const int32_t* record);
int32_t HW_Play(int32_t handle);
int32_t HW_Stop(int32_t handle);
int32_t HW_Pause(int32_t handle, uint32_t pause);
int32_t HW_PlaySound(int32_t handle);
int32_t HW_StopSound(int32_t handle);
int32_t HW_SetVolume(int32_t handle, uint32_t volume);
int32_t HW_GetPictureSize(int32_t handle, int32_t* width, int32_t* height);
int32_t HW_GetYV12Image(int32_t handle, uint8_t* buffer, uint32_t size);
int32_t HW_ConvertToBmpFile(char* buffer, uint32_t size, uint32_t width, uint32_t height, const char* fileName,
                            uint32_t reserved);
int32_t GetJpegImage(int32_t handle, uint8_t* buffer, uint32_t* size, uint32_t quality);
int32_t HW_GetSpeed(int32_t handle, int32_t* speed);
int32_t HW_SetSpeed(int32_t handle, int32_t speed);
int32_t HW_SetPlayPos(int32_t handle, uint32_t percent);
int32_t HW_GetPlayPos(int32_t handle, uint32_t* percent);
int32_t HW_GetFileTotalFrames(int32_t handle, uint32_t* frames);
int32_t HW_GetFileTime(int32_t handle, uint32_t* seconds);
int32_t HW_GetCurrentFrameTime(int32_t handle, uint32_t* time);
int32_t HW_GetPlayedFrames(int32_t handle, uint32_t* frames);
int32_t HW_SetStreamOpenMode(int32_t handle, uint32_t mode);
int32_t SetDecoderAudioOutput(int32_t handle, uint32_t enable, uint32_t target);
int32_t HW_SetAudioPreview(int32_t handle, uint32_t enable);
int32_t HW_RegisterDrawFun(int32_t handle, HEXCARD_DRAW_FUN function, void* user);
int32_t HW_StopRegisterDrawFun(int32_t handle);
int32_t HW_RefreshSurface(void);
int32_t HW_RestoreSurface(void);
int32_t HW_ClearSurface(void);
int32_t HW_ResetDsp(int32_t channelIndex);
int32_t HW_SetDspDeadlockMsg(uint32_t first, uint32_t second);
int32_t HW_GetDeviceSerialNo(int32_t handle, uint8_t* buffer);

#ifdef __cplusplus
}
#endif

#endif /* HEXCARD_H */
