/* Rivulet: the stream and device HTTP client library.
 *
 * A program loads libRivulet.so and binds the 43 Ondrel_* functions by name.
 * Functions answer 0 for success and -1 for failure (getters a neutral value)
 * and leave a code in one process-wide last error (Ondrel_GetLastError),
 * which no call clears on success. */
#ifndef RIVULET_H
#define RIVULET_H

#include <stdint.h>

#if defined(RIVULET_BUILDING)
#define RIVULET_API __attribute__((visibility("default")))
#else
#define RIVULET_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Last-error codes. 100 + n carries player error n; 300 and above an HTTP
 * status or an RTSP library code passed on unchanged. */
enum {
    ONDREL_ERR_NONE = 0,
    ONDREL_ERR_LOAD_RTSP = 1,
    ONDREL_ERR_LOAD_PLAYER = 2,
    ONDREL_ERR_LOAD_CONVERTER = 3,
    ONDREL_ERR_ARGUMENT = 5,
    ONDREL_ERR_STATE = 6,
    ONDREL_ERR_MEMORY = 7,
    ONDREL_ERR_SPEED = 9,
    ONDREL_ERR_FILE_OPEN = 10,
    ONDREL_ERR_FILE_WRITE = 11,
    ONDREL_ERR_FILE_LENGTH = 12,
    ONDREL_ERR_RUNTIME = 13,
    ONDREL_ERR_SOUND_BUSY = 14,
    ONDREL_ERR_SOCKET = 15,
    ONDREL_ERR_CONNECT = 16,
    ONDREL_ERR_SEND = 17,
    ONDREL_ERR_NO_ANSWER = 18,
    ONDREL_ERR_SEND_TIMEOUT = 19,
    ONDREL_ERR_RESOLVE = 21,
    ONDREL_ERR_LOG_XML = 22,
    ONDREL_ERR_LOG_ELEMENT = 23,
    ONDREL_ERR_URL = 25,
    ONDREL_ERR_RTSP_ENTRY = 26,
    ONDREL_ERR_PLAYER_ENTRY = 27,
    ONDREL_ERR_AUDIO_IN = 30,
    ONDREL_ERR_AUDIO_OUT = 31,
    ONDREL_ERR_DISK_SPACE = 33,
    ONDREL_ERR_TARGET_EXISTS = 34,
    ONDREL_ERR_RTSP_INIT = 50,
    ONDREL_ERR_PLAYER_BASE = 100,
    ONDREL_ERR_RECORD_START = 181,
    ONDREL_ERR_RECORD_SWITCH = 182
};

/* Messages to the message callback; they may arrive out of order and on
 * several threads at once. */
enum {
    ONDREL_MSG_SESSION_LOST = 0,
    ONDREL_MSG_RECONNECT = 1,
    ONDREL_MSG_END = 2,
    ONDREL_MSG_VOICE_FAILED = 3
};

typedef void (*OndrelMessageCallBack)(int index, int message, void* user);
/* The device context is always null: nothing is drawn into a window. */
typedef void (*OndrelDrawCallBack)(int index, void* deviceContext, void* user);
typedef void (*OndrelDisplayCallBack)(int index, char* picture, int size, int width, int height,
                                      int timeStamp, int pictureType, void* user);

typedef struct OndrelOsdTime {
    uint32_t year;
    uint32_t month;
    uint32_t day;
    uint32_t hour;
    uint32_t minute;
    uint32_t second;
} OndrelOsdTime;

/* A window is a caller's token; nothing is drawn into it. */
RIVULET_API int Ondrel_InitLib(const char* directory);
RIVULET_API int Ondrel_FiniLib(void);
RIVULET_API int Ondrel_Play(const char* url, const char* sessionText, int transport, intptr_t window,
                            const char* rangeStart, const char* sixthText);
RIVULET_API int Ondrel_Stop(int index);
RIVULET_API int Ondrel_Pause(int index);
RIVULET_API int Ondrel_Resume(int index);
RIVULET_API int Ondrel_WillResetPlayWnd(int index);
RIVULET_API int Ondrel_DidResetPlayWnd(int index, intptr_t newWindow);
RIVULET_API int Ondrel_Fast(int index);
RIVULET_API int Ondrel_Slow(int index);
RIVULET_API int Ondrel_FrameForward(int index);
RIVULET_API int Ondrel_ChangeRange(int index, const char* rangeStart, const char* rangeEnd);
RIVULET_API int Ondrel_RefreshPlay(int index);
RIVULET_API float Ondrel_GetScale(int index);
RIVULET_API int Ondrel_StartSave(int index, const char* fileName, int targetFormat);
RIVULET_API int Ondrel_SwitchFile(int index, const char* fileName);
RIVULET_API int Ondrel_StopSave(int index);
RIVULET_API int Ondrel_GetRecordFileSize(int index);
RIVULET_API int Ondrel_JPEGCapture(int index, const char* fileName);
RIVULET_API int Ondrel_OpenSound(int index);
RIVULET_API int Ondrel_CloseSound(void);
RIVULET_API int Ondrel_SetVolume(int index, int volume);
RIVULET_API uint16_t Ondrel_GetVolume(int index);
RIVULET_API int Ondrel_RigisterDrawFun(int index, OndrelDrawCallBack callback, void* user);
RIVULET_API int Ondrel_SetDisplayCallBack(int index, OndrelDisplayCallBack callback, void* user);
RIVULET_API uint32_t Ondrel_GetPlayedTime(int index);
RIVULET_API int Ondrel_GetOSDTime(int index, OndrelOsdTime* out);
RIVULET_API int Ondrel_SetDisplayBuf(unsigned int count);
RIVULET_API int Ondrel_SetMessageHandler(OndrelMessageCallBack callback, void* user);
RIVULET_API int Ondrel_GetLastError(void);
RIVULET_API int Ondrel_StartDownload(const char* url, const char* authorization, const char* fileName,
                                     const char* requestBody);
RIVULET_API int Ondrel_StopDownload(int index);
RIVULET_API int Ondrel_GetDownloadStatus(int index, int* status, int* percent);
RIVULET_API int Ondrel_StartUpgrade(const char* url, const char* statusUrl, const char* authorization,
                                    const char* fileName);
RIVULET_API int Ondrel_StopUpgrade(int index);
RIVULET_API int Ondrel_UpgradeStatus(int index, int* status, int* percent);
RIVULET_API int Ondrel_ExportDeviceLog(const char* xml, const char* outFile, int format);
RIVULET_API int Ondrel_ExportDeviceConfig(const char* url, const char* authorization, const char* fileName);
RIVULET_API int Ondrel_ImportDeviceConfig(const char* url, const char* authorization, const char* fileName);
RIVULET_API int Ondrel_Upload(const char* url, const char* authorization, const char* fileName, void* unused1,
                              void* unused2);
RIVULET_API int Ondrel_StartVoiceTalk(const char* openUrl, const char* closeUrl, const char* dataUrl,
                                      const char* authorization, int audioType);
RIVULET_API int Ondrel_StopVoiceTalk(int index);
RIVULET_API int Ondrel_Download(void* a1, void* a2, void* a3, void* a4, void* a5);

#ifdef __cplusplus
}
#endif

#endif
