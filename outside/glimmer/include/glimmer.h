// Glimmer: the software player library that the device library loads by
// name (libGlimmer.so) and binds entry by entry.
//
// Conventions: every entry that acts on a stream takes the port first; an
// operation answers non-zero for success and 0 for failure, and then
// Glim4_GetLastError(port) tells why (GLIM4_ERR_*). Value readers answer the
// value itself. Ports are 0..GLIM4_MAX_PORT-1.
//
// Stream input (Glim4_OpenStream + Glim4_InputData) is recognised from the
// first data block: raw H.264 Annex-B byte stream, RTP packets one per call
// (H.264 with payload type 96, G.711 mu-law 0 and A-law 8), or the MPEG
// program/transport stream that the stream converter produces (its 40-byte
// header tells so). The header given to Glim4_OpenStream is otherwise opaque.
//
// Pictures reach the display and decode callbacks as I420 (GLIM4_T_I420):
// the Y plane, then U, then V, each packed without padding. The library
// draws nothing itself on Linux; sound goes to a silent sink.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GLIM4_API __attribute__((visibility("default")))

#define GLIM4_MAX_PORT 512
#define GLIM4_STREAM_BUF_MIN (16 * 1024)
#define GLIM4_STREAM_BUF_MAX (64 * 1024 * 1024)

/* Error codes of Glim4_GetLastError. */
#define GLIM4_NOERROR 0
#define GLIM4_ERR_PARA_OVER 1          /* invalid argument */
#define GLIM4_ERR_ORDER 2              /* call out of order */
#define GLIM4_ERR_DEC_VIDEO 4
#define GLIM4_ERR_DEC_AUDIO 5
#define GLIM4_ERR_ALLOC_MEMORY 6
#define GLIM4_ERR_OPEN_FILE 7
#define GLIM4_ERR_CREATE_THREAD 8
#define GLIM4_ERR_BUF_OVER 11          /* stream buffer full: input refused */
#define GLIM4_ERR_SUPPORT_FILE_ONLY 14
#define GLIM4_ERR_SUPPORT_STREAM_ONLY 15
#define GLIM4_ERR_SYS_NOT_SUPPORT 16
#define GLIM4_ERR_FILEHEADER_UNKNOWN 17
#define GLIM4_ERR_INIT_DECODER 19
#define GLIM4_ERR_CHECK_FILE 20
#define GLIM4_ERR_JPEG_COMPRESS 26

/* Picture and sample types of the callbacks. */
#define GLIM4_T_UYVY 1
#define GLIM4_T_I420 3
#define GLIM4_T_RGB32 7   /* B, G, R, A bytes */
#define GLIM4_T_AUDIO16 101 /* 16-bit signed mono PCM, 8000 Hz */

/* Stream open modes. */
#define GLIM4_STREAMREALTIME 0
#define GLIM4_STREAMFILE 1

/* Capability bits of Glim4_GetCaps. */
#define GLIM4_CAP_H264 0x01
#define GLIM4_CAP_G711 0x02
#define GLIM4_CAP_BMP 0x04
#define GLIM4_CAP_JPEG 0x08
#define GLIM4_CAP_FILE 0x10

/* Glim4_ResetBuffer types. */
#define GLIM4_BUF_VIDEO_SRC 1
#define GLIM4_BUF_AUDIO_SRC 2
#define GLIM4_BUF_VIDEO_RENDER 3
#define GLIM4_BUF_AUDIO_RENDER 4

#define GLIM4_SDK_VERSION 0x04010200u /* 4.1.2.0 */

typedef struct GLIM4_FRAME_INFO {
    int32_t width;     /* 0 for audio */
    int32_t height;
    int32_t stamp;     /* milliseconds since the stream started */
    int32_t type;      /* GLIM4_T_I420 or GLIM4_T_AUDIO16 */
    int32_t frameRate; /* frames per second, 0 when unknown */
    uint32_t frameNum; /* running count of this kind of frame */
} GLIM4_FRAME_INFO;

/* Wall-clock time of the picture shown last (Glim4_GetSystemTime). */
typedef struct GLIM4_SYSTEM_TIME {
    uint32_t year;
    uint32_t month;
    uint32_t day;
    uint32_t hour;
    uint32_t minute;
    uint32_t second;
    uint32_t millisecond;
} GLIM4_SYSTEM_TIME;

typedef void (*GLIM4_DEC_CB)(int32_t port, char* buf, int32_t size, GLIM4_FRAME_INFO* info,
                             int32_t reserved1, int32_t reserved2);
typedef void (*GLIM4_DISPLAY_CB)(int32_t port, char* buf, int32_t size, int32_t width, int32_t height,
                                 int32_t stamp, int32_t type, int32_t reserved);
typedef void (*GLIM4_FILE_END_CB)(int32_t port, void* user);
typedef void (*GLIM4_DRAW_CB)(int32_t port, void* dc, void* user);

GLIM4_API int32_t Glim4_GetCaps(void);
GLIM4_API int32_t Glim4_OpenFile(int32_t port, const char* fileName);
GLIM4_API int32_t Glim4_CloseFile(int32_t port);
GLIM4_API int32_t Glim4_Play(int32_t port, void* window);
GLIM4_API int32_t Glim4_Stop(int32_t port);
GLIM4_API int32_t Glim4_Pause(int32_t port, uint32_t pause);
GLIM4_API int32_t Glim4_Fast(int32_t port);
GLIM4_API int32_t Glim4_Slow(int32_t port);
GLIM4_API int32_t Glim4_OneByOne(int32_t port);
GLIM4_API int32_t Glim4_SetPlayPos(int32_t port, float relativePos);
GLIM4_API float Glim4_GetPlayPos(int32_t port);
GLIM4_API int32_t Glim4_SetVolume(int32_t port, uint16_t volume);
GLIM4_API uint16_t Glim4_GetVolume(int32_t port);  /* 0 for a bad port */
/* Accepted on a valid port; no window is drawn into, so no timer runs. */
GLIM4_API int32_t Glim4_SetTimerType(int32_t port, uint32_t type, uint32_t reserved);
GLIM4_API int32_t Glim4_StopSound(void);
GLIM4_API int32_t Glim4_PlaySound(int32_t port);
GLIM4_API int32_t Glim4_PlaySoundShare(int32_t port);
GLIM4_API int32_t Glim4_StopSoundShare(int32_t port);
GLIM4_API int32_t Glim4_OpenStream(int32_t port, const uint8_t* header, uint32_t headerLen, uint32_t bufferSize);
GLIM4_API int32_t Glim4_OpenStreamEx(int32_t port, const uint8_t* header, uint32_t headerLen, uint32_t bufferSize);
GLIM4_API int32_t Glim4_InputData(int32_t port, const uint8_t* buf, uint32_t len);
GLIM4_API int32_t Glim4_CloseStream(int32_t port);
GLIM4_API int32_t Glim4_CloseStreamEx(int32_t port);
/* G.711 mu-law bytes, 8000 Hz mono (the A-law form when the stream announced it). */
GLIM4_API int32_t Glim4_InputAudioData(int32_t port, const uint8_t* buf, uint32_t len);
GLIM4_API int32_t Glim4_InputVideoData(int32_t port, const uint8_t* buf, uint32_t len);
GLIM4_API uint32_t Glim4_GetFileTime(int32_t port);        /* seconds */
GLIM4_API uint32_t Glim4_GetPlayedTime(int32_t port);      /* seconds */
GLIM4_API uint32_t Glim4_GetPlayedFrames(int32_t port);
GLIM4_API int32_t Glim4_GetPort(int32_t* port);
GLIM4_API int32_t Glim4_FreePort(int32_t port);
GLIM4_API int32_t Glim4_SetStreamOpenMode(int32_t port, uint32_t mode);
GLIM4_API int32_t Glim4_RefreshPlay(int32_t port);
GLIM4_API int32_t Glim4_SetDisplayBuf(int32_t port, uint32_t count);
GLIM4_API uint32_t Glim4_GetDisplayBuf(int32_t port);
GLIM4_API int32_t Glim4_ThrowBFrameNum(int32_t port, uint32_t count);
GLIM4_API int32_t Glim4_CheckDiscontinuousFrameNum(int32_t port, int32_t check);
GLIM4_API int32_t Glim4_SetDecodeFrameType(int32_t port, uint32_t frameType); /* 0 all, 1 key frames only */
GLIM4_API int32_t Glim4_SyncToAudio(int32_t port, int32_t sync);
GLIM4_API uint32_t Glim4_GetSourceBufferRemain(int32_t port);
GLIM4_API int32_t Glim4_ResetSourceBuffer(int32_t port);
GLIM4_API int32_t Glim4_ResetBuffer(int32_t port, uint32_t bufferType);
GLIM4_API uint32_t Glim4_GetFileTotalFrames(int32_t port);
GLIM4_API int32_t Glim4_SetFileEndCallback(int32_t port, GLIM4_FILE_END_CB cb, void* user);
GLIM4_API int32_t Glim4_ConvertToBmpFile(char* buf, int32_t size, int32_t width, int32_t height, int32_t type,
                                         const char* fileName);
GLIM4_API int32_t Glim4_ConvertToJpegFile(char* buf, int32_t size, int32_t width, int32_t height, int32_t type,
                                          const char* fileName);
GLIM4_API int32_t Glim4_OneByOneBack(int32_t port);
GLIM4_API int32_t Glim4_SetDecCallBack(int32_t port, GLIM4_DEC_CB cb);
GLIM4_API int32_t Glim4_SetDisplayCallBack(int32_t port, GLIM4_DISPLAY_CB cb);
GLIM4_API int32_t Glim4_SetOverlayMode(int32_t port, int32_t overlay, uint32_t colorKey);
/* Local time of the last shown picture packed as (year-2000)<<26 | month<<22 |
   day<<17 | hour<<12 | minute<<6 | second; 0 before the first picture. */
GLIM4_API int32_t Glim4_GetSpecialData(int32_t port);
GLIM4_API int32_t Glim4_GetPictureSize(int32_t port, int32_t* width, int32_t* height);
GLIM4_API int32_t Glim4_RigisterDrawFun(int32_t port, GLIM4_DRAW_CB fn, void* user);
GLIM4_API uint32_t Glim4_GetLastError(int32_t port);
GLIM4_API int32_t Glim4_InitDDrawDevice(void);
GLIM4_API void Glim4_ReleaseDDrawDevice(void);
GLIM4_API uint32_t Glim4_GetDDrawDeviceTotalNums(void);
GLIM4_API int32_t Glim4_SetDDrawDevice(int32_t port, uint32_t device);
/* The last shown picture as a BMP / JPEG file image in the caller's buffer. */
GLIM4_API int32_t Glim4_GetBMP(int32_t port, uint8_t* buf, uint32_t bufSize, uint32_t* pictureSize);
GLIM4_API int32_t Glim4_GetJPEG(int32_t port, uint8_t* buf, uint32_t bufSize, uint32_t* pictureSize);
GLIM4_API int32_t Glim4_SetSecretKey(int32_t port, int32_t keyType, const char* key, int32_t keyLenBits);
GLIM4_API int32_t Glim4_ReversePlay(int32_t port);
GLIM4_API int32_t Glim4_GetSystemTime(int32_t port, GLIM4_SYSTEM_TIME* out);
GLIM4_API int32_t Glim4_SetPlayedTimeEx(int32_t port, uint32_t milliseconds);
GLIM4_API uint32_t Glim4_GetSdkVersion(void);

#ifdef __cplusplus
}
#endif
