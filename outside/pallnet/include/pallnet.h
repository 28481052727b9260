/*
 * Pallnet: the client library of Pallnet-family devices (our own). Entry
 * numbers, arguments and callbacks are listed in README.md.
 */
#ifndef PALLNET_H
#define PALLNET_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
/* With GCC or Clang the entries stay exported even when the library is built with hidden default
   visibility. With other compilers the macro expands to nothing. */
#define PALLNET_API __attribute__((visibility("default")))
#else
#define PALLNET_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Six 32-bit fields, so 24 bytes with no padding. The check near the end of the header enforces
   this in C++. */
typedef struct PALLNET_TIME {
    int32_t year, month, day, hour, minute, second; /* local time, month 1-12 */
} PALLNET_TIME;

/* The layout is fixed to the byte. channel is at 0, name runs from 4 to 132, sizeKb is at 132,
   start at 136, end at 160, reserved0 covers 184 to 191, fileType is at 192, and three reserved
   bytes bring the size to 196. Natural alignment produces these offsets without any packing
   directive. Inserting or widening a field moves every later offset and trips the static asserts
   below. */
typedef struct PALLNET_FILE {
    int32_t channel;
    char name[128];
    uint32_t sizeKb;
    PALLNET_TIME start;
    PALLNET_TIME end;
    uint8_t reserved0[8];
    uint8_t fileType; /* 0 normal, 1 alarm, 2 motion, 3 manual, 4 picture */
    uint8_t reserved[3];
} PALLNET_FILE;

/* Anonymous enum constants are ints in both C and C++, so they can size arrays and buffers in
   either language. */
enum { PALLNET_DEVICE_RECORD_SIZE = 64, PALLNET_NETWORK_RECORD_SIZE = 48,
       PALLNET_CONFIG_NAMES_SIZE = 10880, PALLNET_CONFIG_NAME_RECORD = 340,
       PALLNET_STATE_SIZE = 4932, PALLNET_STATE_RECORD = 76, PALLNET_TALK_RECORD = 76,
       PALLNET_SEARCH_RECORD = 156, PALLNET_DATA_STREAM = 2 };

/* Login errors (*error of Pallnet_Login). */
enum { PALLNET_ERR_ACCOUNT = 1, PALLNET_ERR_CONNECT = 2, PALLNET_ERR_TIMEOUT = 3, PALLNET_ERR_PROTOCOL = 4 };
/* Disconnect reasons. */
enum { PALLNET_LINK_CLOSED = 1, PALLNET_LINK_TIMEOUT = 2, PALLNET_LINK_PROTOCOL = 3 };

/* login identifies the session that dropped. reason takes one of the disconnect values defined
   just above. */
typedef void (*PALLNET_DISCONNECT_CALLBACK)(int login, int reason, int detail, void* user);
typedef void (*PALLNET_MESSAGE_CALLBACK)(int login, int kind, char* message, int length, void* user);
/* handle is whichever live or playback handle the callback was set for. data and length give one
   delivered block. */
typedef void (*PALLNET_DATA_CALLBACK)(int handle, int dataType, char* data, int length, void* user);
typedef void (*PALLNET_POS_CALLBACK)(int handle, unsigned total, unsigned current, void* user);
typedef void (*PALLNET_TALK_CALLBACK)(int talk, char* data, int length, uint8_t flag, void* user);

/* The trailing numbers are entry numbers and match the pairs in PALLNET_ENTRIES. An entry added or
   renumbered here must be changed there too. */
PALLNET_API int Pallnet_Init(PALLNET_DISCONNECT_CALLBACK cb, void* user);                       /* 1 */
PALLNET_API int Pallnet_Release(void);                                                          /* 2 */
/* Results come back through the caller's deviceRecord buffer and the error out-pointer. The
   comment above the login enum ties error to its values. */
PALLNET_API int Pallnet_Login(const char* address, uint16_t port, const char* user,
                              const char* password, uint8_t* deviceRecord, int* error);          /* 5 */
PALLNET_API int Pallnet_Logout(int login);                                                      /* 6 */
PALLNET_API int Pallnet_SetMessageCallback(PALLNET_MESSAGE_CALLBACK cb, void* user);            /* 7 */
PALLNET_API int Pallnet_StopAlarm(int login);                                                   /* 9 */
PALLNET_API int Pallnet_StopLive(int live);                                                     /* 12 */
PALLNET_API int Pallnet_SetLiveDataCallback(int live, PALLNET_DATA_CALLBACK cb, void* user);    /* 20 */
/* The caller supplies records and its size in bytes, and the number found comes back through
   count. Both reserved arguments are plain ints. */
PALLNET_API int Pallnet_QueryFiles(int login, int channel, int kind, const PALLNET_TIME* start,
                                   const PALLNET_TIME* end, int reserved1, uint8_t* records,
                                   int bytes, int* count, int timeoutMs, int reserved2);         /* 22 */
PALLNET_API int Pallnet_Pause(int playback, int pause);                                         /* 24 */
PALLNET_API int Pallnet_Seek(int playback, int posA, int posB);                                 /* 25 */
PALLNET_API int Pallnet_StopPlayback(int handle);                                               /* 26 */
/* Progress of the download is reported through cb, with total and current values and the user
   pointer. */
PALLNET_API int Pallnet_DownloadFile(int login, const PALLNET_FILE* file, const char* path,
                                     PALLNET_POS_CALLBACK cb, void* user);                       /* 32 */
PALLNET_API int Pallnet_GetConfig(int login, int command, int channel, uint8_t* buffer, int size,
                                  int* returned, int timeoutMs);                                 /* 72 */
PALLNET_API int Pallnet_GetDeviceState(int login, int command, uint8_t* buffer, int size,
                                       int* returned, int timeoutMs);                            /* 83 */
PALLNET_API int Pallnet_StartAlarm(int login);                                                  /* 85 */
/* window is pointer-sized, so a native window handle fits on 64-bit builds. */
PALLNET_API int Pallnet_StartLive(int login, int channel, intptr_t window, int streamCode);      /* 88 */
/* Position and data callbacks each get their own user pointer, so one caller can route them to
   different objects. */
PALLNET_API int Pallnet_PlaybackByFile(int login, const PALLNET_FILE* file, int reserved,
                                       PALLNET_POS_CALLBACK pos, void* posUser,
                                       PALLNET_DATA_CALLBACK data, void* dataUser);              /* 91 */
/* Same callback pair as playback by file, but the range is a channel plus start and end times. */
PALLNET_API int Pallnet_PlaybackByTime(int login, int channel, const PALLNET_TIME* start,
                                       const PALLNET_TIME* end, int reserved,
                                       PALLNET_POS_CALLBACK pos, void* posUser,
                                       PALLNET_DATA_CALLBACK data, void* dataUser);              /* 92 */
PALLNET_API int Pallnet_StartTalk(int login, PALLNET_TALK_CALLBACK cb, void* user);             /* 93 */
PALLNET_API int Pallnet_SendTalk(int talk, const char* data, int length);                       /* 95 */
PALLNET_API int Pallnet_StopTalk(int talk);                                                     /* 99 */
PALLNET_API int Pallnet_Ptz(int login, int channel, int command, int p1, int p2, int p3, int stop); /* 103 */
/* A record is read from the pointer, and its length is not passed alongside it. */
PALLNET_API int Pallnet_SetTalkEncoding(int login, int command, const uint8_t* record);         /* 120 */
PALLNET_API int Pallnet_SetNetworkParams(const uint8_t* record);                                /* 133 */
PALLNET_API int Pallnet_Search(uint8_t* buffer, int size, int* returned, int timeoutMs);        /* 134 */

/* Each pointer type repeats its prototype's parameter list without names, for casting symbols
   looked up at run time. A signature changed above must be changed here too, or calls through the
   pointer pass the wrong arguments. */
typedef int (*PFN_Pallnet_Init)(PALLNET_DISCONNECT_CALLBACK, void*);
typedef int (*PFN_Pallnet_Release)(void);
typedef int (*PFN_Pallnet_Login)(const char*, uint16_t, const char*, const char*, uint8_t*, int*);
typedef int (*PFN_Pallnet_Logout)(int);
typedef int (*PFN_Pallnet_SetMessageCallback)(PALLNET_MESSAGE_CALLBACK, void*);
typedef int (*PFN_Pallnet_StopAlarm)(int);
typedef int (*PFN_Pallnet_StopLive)(int);
typedef int (*PFN_Pallnet_SetLiveDataCallback)(int, PALLNET_DATA_CALLBACK, void*);
typedef int (*PFN_Pallnet_QueryFiles)(int, int, int, const PALLNET_TIME*, const PALLNET_TIME*, int, uint8_t*, int, int*, int, int);
typedef int (*PFN_Pallnet_Pause)(int, int);
typedef int (*PFN_Pallnet_Seek)(int, int, int);
typedef int (*PFN_Pallnet_StopPlayback)(int);
typedef int (*PFN_Pallnet_DownloadFile)(int, const PALLNET_FILE*, const char*, PALLNET_POS_CALLBACK, void*);
typedef int (*PFN_Pallnet_GetConfig)(int, int, int, uint8_t*, int, int*, int);
typedef int (*PFN_Pallnet_GetDeviceState)(int, int, uint8_t*, int, int*, int);
typedef int (*PFN_Pallnet_StartAlarm)(int);
typedef int (*PFN_Pallnet_StartLive)(int, int, intptr_t, int);
typedef int (*PFN_Pallnet_PlaybackByFile)(int, const PALLNET_FILE*, int, PALLNET_POS_CALLBACK, void*, PALLNET_DATA_CALLBACK, void*);
typedef int (*PFN_Pallnet_PlaybackByTime)(int, int, const PALLNET_TIME*, const PALLNET_TIME*, int, PALLNET_POS_CALLBACK, void*, PALLNET_DATA_CALLBACK, void*);
typedef int (*PFN_Pallnet_StartTalk)(int, PALLNET_TALK_CALLBACK, void*);
typedef int (*PFN_Pallnet_SendTalk)(int, const char*, int);
typedef int (*PFN_Pallnet_StopTalk)(int);
typedef int (*PFN_Pallnet_Ptz)(int, int, int, int, int, int, int);
typedef int (*PFN_Pallnet_SetTalkEncoding)(int, int, const uint8_t*);
typedef int (*PFN_Pallnet_SetNetworkParams)(const uint8_t*);
typedef int (*PFN_Pallnet_Search)(uint8_t*, int, int*, int);

/* X(entry number, name) for the 26 entries. */
#define PALLNET_ENTRIES(X)                                                                   \
    X(1, Pallnet_Init) X(2, Pallnet_Release) X(5, Pallnet_Login) X(6, Pallnet_Logout)        \
    X(7, Pallnet_SetMessageCallback) X(9, Pallnet_StopAlarm) X(12, Pallnet_StopLive)         \
    X(20, Pallnet_SetLiveDataCallback) X(22, Pallnet_QueryFiles) X(24, Pallnet_Pause)        \
    X(25, Pallnet_Seek) X(26, Pallnet_StopPlayback) X(32, Pallnet_DownloadFile)              \
    X(72, Pallnet_GetConfig) X(83, Pallnet_GetDeviceState) X(85, Pallnet_StartAlarm)         \
    X(88, Pallnet_StartLive) X(91, Pallnet_PlaybackByFile) X(92, Pallnet_PlaybackByTime)     \
    X(93, Pallnet_StartTalk) X(95, Pallnet_SendTalk) X(99, Pallnet_StopTalk)                 \
    X(103, Pallnet_Ptz) X(120, Pallnet_SetTalkEncoding) X(133, Pallnet_SetNetworkParams)     \
    X(134, Pallnet_Search)

#ifdef __cplusplus
}
/* These checks sit in the C++-only block after extern "C" closes, so only C++ builds verify the
   layout. offsetof comes from stddef.h. */
static_assert(sizeof(PALLNET_TIME) == 24, "PALLNET_TIME is 24 bytes");
static_assert(sizeof(PALLNET_FILE) == 196, "PALLNET_FILE is 196 bytes");
/* sizeKb comes right after channel and the 128-byte name: 4 + 128 = 132. */
static_assert(offsetof(PALLNET_FILE, sizeKb) == 132, "PALLNET_FILE size");
static_assert(offsetof(PALLNET_FILE, start) == 136, "PALLNET_FILE start");
static_assert(offsetof(PALLNET_FILE, end) == 160, "PALLNET_FILE end");
/* 160 + 24 for end, plus 8 reserved bytes, gives 192. */
static_assert(offsetof(PALLNET_FILE, fileType) == 192, "PALLNET_FILE type");
#endif

#endif /* PALLNET_H */
