/*
 * The player library libPlaySDK.so: numbered ports that each decode one
 * stream or file in the common frame format (00 00 01 FD key frames,
 * 00 00 01 FC other video frames, 00 00 01 F0 audio frames) and hand I420
 * pictures to the caller's decode callback on a thread of the library.
 *
 * Every function is a plain C export bound by name. Ports 0-127 exist; a
 * call on a port that is not open reports false (or 0).
 */
#ifndef PLAYSDK_H
#define PLAYSDK_H

#ifdef __cplusplus
#include <cstdint>
extern "C" {
#else
#include <stdbool.h>
#include <stdint.h>
#endif

#define PLAYAPI __attribute__((visibility("default")))

/* Decode callback: port, I420 picture (Y, then U, then V), its length,
 * width, height, a running picture number, the picture type (3 = I420) and
 * the caller's user pointer. The picture is valid only during the call. */
typedef void (*PLAYAPI_DECODE_CB)(int port, unsigned char* pic, int len, int width, int height,
                                  int number, int type, void* user);
/* Planes callback: port, the I420 picture plane by plane (Y, U, V) with
 * each plane's row stride in bytes, width, height, the running picture
 * number and the caller's user pointer. The planes are the decoder's own
 * buffers, valid only during the call: no packed copy is made for it. */
typedef void (*PLAYAPI_PLANES_CB)(int port, const unsigned char* const* planes, const int* strides, int width,
                                  int height, int number, void* user);
typedef void (*PLAYAPI_FILE_END_CB)(int port, void* user);
typedef void (*PLAYAPI_FILE_REF_CB)(int port, void* user);
typedef void (*PLAYAPI_DECODE_PASSWORD_CB)(int port, int errCode, void* user);
typedef void (*PLAYAPI_AUDIO_CAPTURE_CB)(char* buf, int len, void* user);

enum {
    PLAYAPI_MAX_PORTS = 128,
    PLAYAPI_STREAM_LIVE = 0,  /* decode on arrival */
    PLAYAPI_STREAM_PACED = 1, /* decode at the stream's frame rate and speed */
    PLAYAPI_PIC_JPEG = 0,     /* CatchPic: 0 JPEG, anything else BMP */
    PLAYAPI_BUF_SOURCE_BYTES = 1,  /* GetBufferValue/ResetBuffer: source buffer */
    PLAYAPI_BUF_VIDEO_FRAMES = 2,  /* whole video frames waiting */
    PLAYAPI_BUF_AUDIO_FRAMES = 3,  /* whole audio frames waiting */
    PLAYAPI_QUERY_TIME = 1,        /* QueryInfo: 6 ints Y M D h m s */
    PLAYAPI_PARAM_SHOW_MODE = 10,  /* SetParam: { int showMode; int reserved; } */
    PLAYAPI_PARAM_DECODE_KEY = 11  /* SetParam: { int; int; char pwd[256]; char[768]; } */
};

PLAYAPI bool PlayApi_InitDDraw(void* wnd);
PLAYAPI bool PlayApi_SetStreamOpenMode(int port, int mode);
PLAYAPI bool PlayApi_OpenStream(int port, unsigned char* header, int headerLen, int bufferBytes);
PLAYAPI bool PlayApi_CloseStream(int port);
PLAYAPI bool PlayApi_StartPlay(int port, void* wnd);
PLAYAPI bool PlayApi_StopPlay(int port);
PLAYAPI bool PlayApi_PlayFast(int port);
PLAYAPI bool PlayApi_PlaySlow(int port);
PLAYAPI bool PlayApi_PlayPause(int port, bool pause);
PLAYAPI bool PlayApi_PlayOneByOneForhead(int port);
PLAYAPI bool PlayApi_PlayOneByOneBack(int port);
PLAYAPI float PlayApi_GetPlayPos(int port);
PLAYAPI bool PlayApi_SetPlayPos(int port, float pos);
PLAYAPI bool PlayApi_PlaySound(int port);
PLAYAPI bool PlayApi_StopSoundShare(int port);
PLAYAPI bool PlayApi_StopSound(void);
PLAYAPI bool PlayApi_InputData(int port, unsigned char* buf, int len);
PLAYAPI bool PlayApi_OpenAudioRecord(PLAYAPI_AUDIO_CAPTURE_CB cb, int bits, int rate, int bufferBytes,
                                     int reserved, void* user);
PLAYAPI bool PlayApi_CloseAudioRecord(void);
PLAYAPI bool PlayApi_SetDisplayCallBack(int port, PLAYAPI_DECODE_CB cb, void* user);
PLAYAPI bool PlayApi_CatchPic(int port, const char* path, int type);
PLAYAPI bool PlayApi_SetColor(int port, int region, int brightness, int contrast, int saturation, int hue);
PLAYAPI bool PlayApi_GetColor(int port, int region, int* brightness, int* contrast, int* saturation,
                              int* hue);
PLAYAPI int PlayApi_GetBufferValue(int port, int type);
PLAYAPI int PlayApi_GetSourceBufferRemain(int port);
PLAYAPI bool PlayApi_ResetBuffer(int port, int type);
PLAYAPI bool PlayApi_ResetSourceBuffer(int port);
PLAYAPI bool PlayApi_RefreshPlay(int port);
PLAYAPI bool PlayApi_QueryInfo(int port, int code, char* buf, int len, int* retLen);
PLAYAPI bool PlayApi_StartDataRecord(int port, const char* path, int type);
PLAYAPI bool PlayApi_StopDataRecord(int port);
PLAYAPI bool PlayApi_OpenFile(int port, const char* path);
PLAYAPI bool PlayApi_CloseFile(int port);
PLAYAPI bool PlayApi_SetFileRefCallBack(int port, PLAYAPI_FILE_REF_CB cb, void* user);
PLAYAPI bool PlayApi_SetFileEndCallBack(int port, PLAYAPI_FILE_END_CB cb, void* user);
PLAYAPI bool PlayApi_SetVolume(int port, int volume);
PLAYAPI int PlayApi_GetVolume(int port);
PLAYAPI bool PlayApi_SetDisplayBuf(int port, int count);
PLAYAPI bool PlayApi_SetParam(int port, int type, void* block);
PLAYAPI bool PlayApi_SetNeedDecodePasswordCallbackFun(int port, PLAYAPI_DECODE_PASSWORD_CB cb, void* user);
PLAYAPI bool PlayApi_OpenFileEx(int port, const char* path, PLAYAPI_FILE_END_CB fileEnd,
                                PLAYAPI_DECODE_CB decode, void* user);
/* Pictures of the port go to `cb` plane by plane instead of to the decode
 * callback, as long as the picture needs no colour adjustment and no
 * display callback is set (those keep the packed picture); a null `cb`
 * restores the decode callback. Snapshots and refreshes are unchanged. */
PLAYAPI bool PlayApi_SetDecodePlanesCallBack(int port, PLAYAPI_PLANES_CB cb, void* user);
PLAYAPI bool PlayApi_OpenStreamEx(int port, int bufferBytes, int mode, PLAYAPI_DECODE_CB decode, int flag,
                                  void* user);

#ifdef __cplusplus
}
#endif

#endif
