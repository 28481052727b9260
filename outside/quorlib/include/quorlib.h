/*
 * Quorlib: the device library of the KELSDK plug-in's device family. The
 * plug-in opens libQuorlib.so beside itself and binds these entries by name.
 * Records are plain bytes with little-endian int32 fields at the offsets
 * given; the wire protocol to the device is in README.md.
 *
 * Every handle is a positive int from one counter shared by all kinds; 0 is
 * failure. A stop entry returns only after the last callback for its handle.
 */
#ifndef QUORLIB_H
#define QUORLIB_H

#include <stdint.h>

#if defined(__GNUC__)
#define QUOR_API __attribute__((visibility("default")))
#else
#define QUOR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
    QUOR_DEVICE_RECORD_SIZE = 396, /* login and command 17 */
    QUOR_LIVE_PARAM_SIZE = 16,
    QUOR_CONDITION_SIZE = 88,
    QUOR_FILE_RECORD_SIZE = 180,
    QUOR_SEARCH_RECORD_SIZE = 312,
    QUOR_ALARM_MESSAGE_SIZE = 12,
    QUOR_NOT_REPORTED = 255
};

/* Device record offsets (int32). */
enum {
    QUOR_DEV_ANALOG = 288,
    QUOR_DEV_ALARM_IN = 296,
    QUOR_DEV_ALARM_OUT = 300,
    QUOR_DEV_TYPE = 312,
    QUOR_DEV_IP_CHANNELS = 324
};

/* Playback control actions. */
enum { QUOR_PAUSE = 0, QUOR_RESUME = 1, QUOR_SEEK = 2, QUOR_FASTER = 3, QUOR_SLOWER = 4 };

/* Data type handed to stream callbacks: one buffer of the common frame format. */
enum { QUOR_DATA_FRAME = 1 };

/* Exception codes (second callback value). */
enum { QUOR_EXCEPTION_LINK_LOST = 1 };

typedef void (*QUOR_EXCEPTION_CB)(int login, int code, int handle, void* user);
typedef void (*QUOR_ALARM_CB)(int login, const char* message, int length, void* user);
typedef void (*QUOR_DATA_CB)(int handle, int dataType, char* buffer, int length, void* user);
typedef void (*QUOR_POS_CB)(int handle, unsigned total, unsigned current, void* user);
typedef void (*QUOR_TALK_CB)(int talk, char* buffer, int length, uint8_t flag, void* user);

QUOR_API int Quor_Init(QUOR_EXCEPTION_CB callback, void* user);                         /* 1 */
QUOR_API void Quor_Cleanup(void);                                                     /* 2 */
QUOR_API int Quor_SetConnectTime(int timeoutMs, int tries);                           /* 4 */
QUOR_API int Quor_Login(const char* address, uint16_t port, const char* user,
                        const char* password, void* deviceRecord, int reserved,
                        int* error);                                                  /* 5 */
QUOR_API int Quor_Logout(int login);                                                  /* 6 */
QUOR_API int Quor_SetAlarmCallback(QUOR_ALARM_CB callback, void* user);               /* 7 */
QUOR_API int Quor_SubscribeAlarms(int login);                                         /* 8 */
QUOR_API int Quor_UnsubscribeAlarms(int login);                                       /* 9 */
QUOR_API int Quor_GetConfig(int login, int command, int channel, void* buffer, int size,
                            int* returned, int timeoutMs);                            /* 10 */
QUOR_API int Quor_SetConfig(int login, int command, int channel, const void* buffer,
                            int length, int timeoutMs);                               /* 11 */
QUOR_API int Quor_StartLive(int login, const void* liveParam);                        /* 14 */
QUOR_API int Quor_StopLive(int handle);                                               /* 15 */
QUOR_API int Quor_SetLiveDataCallback(int handle, QUOR_DATA_CB callback, void* user); /* 17 */
QUOR_API int Quor_ClearLiveDataCallback(int handle, QUOR_DATA_CB callback,
                                        void* user);                                  /* 18 */
QUOR_API int Quor_QueryFiles(int login, const void* condition, void* records,
                             int capacity, int* count, int timeoutMs);                /* 19 */
QUOR_API int Quor_PlayBack(int login, const void* condition, QUOR_DATA_CB dataCallback,
                           void* user, QUOR_POS_CB posCallback, int reserved);        /* 22 */
QUOR_API int Quor_StopPlayBack(int handle);                                           /* 23 */
QUOR_API int Quor_PlayBackControl(int handle, int action, int value);                 /* 24 */
QUOR_API int Quor_Download(int login, const void* fileRecord, const char* path,
                           QUOR_POS_CB posCallback, void* user);                      /* 25 */
QUOR_API int Quor_StopDownload(int handle);                                           /* 27 */
QUOR_API int Quor_PtzControl(int login, int channel, int code, int first, int second,
                             int third, uint8_t stop);                                /* 32 */
QUOR_API int Quor_SearchDevices(void* buffer, int size, int* returned,
                                int timeoutMs);                                       /* 34 */
QUOR_API int Quor_StartTalk(int login, QUOR_TALK_CB callback, void* user);            /* 35 */
QUOR_API int Quor_SendTalk(int handle, const char* data, int length);                 /* 36 */
QUOR_API int Quor_StopTalk(int handle);                                               /* 37 */

#ifdef __cplusplus
}
#endif

#endif /* QUORLIB_H */
