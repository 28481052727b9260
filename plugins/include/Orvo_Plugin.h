/*
 * The device plug-in interface. Every device plug-in is a shared library that
 * exports the 25 plain `Orvo_*` functions below; the host loads it with
 * dlopen and binds each function by its exported name with dlsym (a name it
 * cannot find counts as a failed call). Records cross the boundary by pointer
 * with the byte layouts asserted here; all integers are 32-bit little-endian
 * unless a width is given. The header is valid C and C++.
 *
 * Handles (login, real play, playback, download, talk) are 32-bit integers
 * chosen by the plug-in, 0 meaning failure.
 */
#ifndef ORVO_PLUGIN_H
#define ORVO_PLUGIN_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(__GNUC__)
#define ORVO_API __attribute__((visibility("default")))
#else
#define ORVO_API
#endif

#ifdef __cplusplus
#define ORVO_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define ORVO_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* ---- numbering ---------------------------------------------------------- */

/* DEVICE_CLASS codes (LOGIN_DEVICE_INFO.deviceClass, SEARCH_DEVICE_INFO). */
enum {
    ORVO_DEVICE_CLASS_OTHER_RECORDER = 1, /* also the default */
    ORVO_DEVICE_CLASS_IP_CAMERA = 2,
    ORVO_DEVICE_CLASS_NVS_NVR = 3,
    ORVO_DEVICE_CLASS_HYBRID = 4,
    ORVO_DEVICE_CLASS_SEARCH_KIND_6 = 6, /* reported by one family's LAN search only */
    ORVO_DEVICE_CLASS_SEARCH_KIND_7 = 7
};

/* Stream selector of Orvo_StartRealPlay: 0 and 1 main, 2 to 4 sub; any other
 * value is treated as the main stream. */
enum {
    ORVO_STREAM_MAIN = 0,
    ORVO_STREAM_MAIN_ALT = 1,
    ORVO_STREAM_SUB_FIRST = 2,
    ORVO_STREAM_SUB_LAST = 4
};

/* Data type that the RTP-based plug-in passes to REAL_DATA_CALLBACK. The host
 * ignores the data type. */
enum { ORVO_DATA_TYPE_FRAME = 4 };

/* Orvo_SetMessageCallback kinds; every other kind is ignored. */
enum {
    ORVO_MESSAGE_ALARM_STATE = 0, /* ALARM_STATE_CALLBACK */
    ORVO_MESSAGE_EXCEPTION = 3    /* EXCEPTION_CALLBACK */
};

/* Configuration types of Orvo_GetDevConfig / Orvo_SetDevConfig (1 to 28,
 * shared with the host and the remote-configuration component). */
enum {
    ORVO_CONFIG_TYPE_FIRST = 1,
    ORVO_CONFIG_CHANNEL_NAME = 1, /* CHANNEL_NAME_CONFIG */
    ORVO_CONFIG_TALK_FORMAT = 2,  /* TALK_FORMAT_LIST */
    ORVO_CONFIG_TYPE_LAST = 28
};

/* PTZ commands of Orvo_SendPtzCtrl with mode != ORVO_PTZ_MODE_MANAGE. */
enum {
    ORVO_PTZ_UP = 0,
    ORVO_PTZ_DOWN = 1,
    ORVO_PTZ_LEFT = 2,
    ORVO_PTZ_RIGHT = 3,
    ORVO_PTZ_ZOOM_IN = 4,
    ORVO_PTZ_ZOOM_OUT = 5,
    ORVO_PTZ_FOCUS_NEAR = 6,
    ORVO_PTZ_FOCUS_FAR = 7,
    ORVO_PTZ_IRIS_OPEN = 8,
    ORVO_PTZ_IRIS_CLOSE = 9,
    ORVO_PTZ_GOTO_PRESET = 10,    /* p4 preset */
    ORVO_PTZ_SET_PRESET = 11,     /* p4 preset */
    ORVO_PTZ_DELETE_PRESET = 12,  /* p4 preset */
    ORVO_PTZ_TOUR = 13,           /* p0 tour; stop ends the tour */
    ORVO_PTZ_LIGHT = 14,
    ORVO_PTZ_UP_LEFT = 32,
    ORVO_PTZ_UP_RIGHT = 33,
    ORVO_PTZ_DOWN_LEFT = 34,
    ORVO_PTZ_DOWN_RIGHT = 35,
    ORVO_PTZ_PAN_CRUISE_START = 39,
    ORVO_PTZ_PAN_CRUISE_STOP = 40,
    ORVO_PTZ_SET_LEFT_BORDER = 41,
    ORVO_PTZ_SET_RIGHT_BORDER = 42,
    ORVO_PTZ_LINE_SCAN_START = 43,
    ORVO_PTZ_LINE_SCAN_STOP = 44,
    ORVO_PTZ_PATTERN_RECORD_START = 45,
    ORVO_PTZ_PATTERN_RECORD_STOP = 46,
    ORVO_PTZ_PATTERN_RUN = 47,
    ORVO_PTZ_PATTERN_STOP = 48,
    ORVO_PTZ_AUX_ON = 52,  /* p0 selects the auxiliary */
    ORVO_PTZ_AUX_OFF = 53
};

/* Orvo_SendPtzCtrl mode 1: preset and tour management requests. */
enum {
    ORVO_PTZ_MODE_MANAGE = 1,
    ORVO_PTZ_MANAGE_READ_TOURS = 4,        /* extra: 32 tour records of 2372 bytes */
    ORVO_PTZ_MANAGE_SET_PRESET = 11,       /* p4 preset, extra: 37-byte preset record */
    ORVO_PTZ_MANAGE_DELETE_PRESET = 12,    /* p4 preset */
    ORVO_PTZ_MANAGE_ADD_TOUR_POINT = 13,   /* p0 tour, p4 preset, p8 dwell, p12 speed, p16 point */
    ORVO_PTZ_MANAGE_DELETE_TOUR_POINT = 14,/* p0 tour, p4 preset, p16 point */
    ORVO_PTZ_MANAGE_CLEAR_TOUR = 15        /* p0 tour */
};

/* PLAY_POS_CALLBACK current values with their own meaning. */
#define ORVO_PLAY_POS_FINISHED ((unsigned)-1)
#define ORVO_PLAY_POS_DISK_FULL ((unsigned)-2)

/* Orvo_SearchDevice writes at most this many items. */
enum { ORVO_SEARCH_MAX_ITEMS = 100 };

/* ---- records ------------------------------------------------------------ */

/* In/out of Orvo_LoginDevice: the host fills what it knows, the plug-in
 * overwrites what it learns from the device. */
typedef struct LOGIN_DEVICE_INFO {
    int32_t channels;    /* total video channels */
    int32_t alarmIn;
    int32_t alarmOut;
    int32_t ipChannels;
    int32_t deviceClass; /* DEVICE_CLASS code */
    uint8_t hostFlags[2]; /* owned by the host; plug-ins never touch them */
    uint8_t padding[2];
} LOGIN_DEVICE_INFO;

/* Input of Orvo_QueryRecrodFile; the plug-in copies it before returning. */
typedef struct RECORD_QUERY_PARAM {
    uint8_t hostData[8];
    int32_t login;
    int32_t channel;      /* written into every result item */
    int32_t queryChannel; /* handed to the device query */
    int32_t startTime;    /* time_t, local time */
    int32_t endTime;      /* time_t, local time */
    int32_t recordKind;
    int32_t maxItems;     /* capacity of the result array */
    uint8_t hostData2[260];
} RECORD_QUERY_PARAM;

/* One recorded file or time span. */
typedef struct RECORD_FILE_INFO {
    int32_t channel;
    uint8_t unused0;
    uint8_t otherKind;     /* 1: not a video stream */
    uint8_t recordType;
    uint8_t deviceChannel; /* first byte of the device library's own record */
    uint8_t unused1[4];
    int32_t startTime;     /* time_t */
    int32_t endTime;       /* time_t */
    char fileName[256];    /* zero-terminated */
    uint32_t size;
    uint8_t reserved[272];
} RECORD_FILE_INFO;

/* One LAN search result; the host passes room for ORVO_SEARCH_MAX_ITEMS. */
typedef struct SEARCH_DEVICE_INFO {
    char address[32];  /* IPv4 address as dotted text */
    char address2[32]; /* the same text again */
    int32_t port;
    char mac[40];
    int32_t deviceClass;
    int32_t fac;       /* the plug-in key given to Orvo_InitSDK */
} SEARCH_DEVICE_INFO;

/* Input of Orvo_SendPtzCtrl; the meaning of each field depends on the
 * command. */
typedef struct PTZ_CTRL_PARAM {
    int32_t p0;  /* tour number, auxiliary selector or first parameter */
    int32_t p4;  /* speed, preset number or second parameter */
    int32_t p8;  /* dwell time or third parameter */
    int32_t p12; /* tour speed */
    int32_t p16; /* point index within a tour */
    uint8_t stop; /* 1 ends a continuous movement started with the same command */
    uint8_t padding[3];
} PTZ_CTRL_PARAM;

/* Alarm states kept per login: six classes of 32 channel bytes (0 off). */
typedef struct ALARM_STATE_INFO {
    uint8_t states[6][32];
} ALARM_STATE_INFO;

typedef struct CHANNEL_NAME_ENTRY {
    int32_t index;
    char name[32]; /* in the device's code page */
} CHANNEL_NAME_ENTRY;

/* Configuration type 1: entry i has index i. There is no count field. */
typedef struct CHANNEL_NAME_CONFIG {
    CHANNEL_NAME_ENTRY entries[32];
} CHANNEL_NAME_CONFIG;

typedef struct TALK_FORMAT_ENTRY {
    int32_t encodeType;
    int32_t word1;
    int32_t sampleRate;
    int32_t word3;
} TALK_FORMAT_ENTRY;

/* Configuration type 2. */
typedef struct TALK_FORMAT_LIST {
    int32_t count;
    TALK_FORMAT_ENTRY entries[68];
} TALK_FORMAT_LIST;

/* One PTZ preset, or one point of a cruise tour: 37 bytes, byte-aligned.
 * The host copies channel, point and the last byte unchanged. */
#pragma pack(push, 1)
typedef struct PTZ_POINT {
    uint8_t channel;   /* low 8 bits of the channel */
    uint8_t point;     /* number of the point within its tour */
    uint8_t preset;    /* preset number: identifies a preset within a channel */
    uint8_t stayTime;
    uint8_t speed;
    char name[31];     /* zero-terminated when shorter; may fill all 31 bytes */
    uint8_t extra;
} PTZ_POINT;
#pragma pack(pop)

/* PTZ read command 3: the channel's presets. */
typedef struct PTZ_PRESET_LIST {
    int32_t reserved;
    int32_t count;     /* 0 to 256 */
    PTZ_POINT points[256];
} PTZ_PRESET_LIST;

typedef struct PTZ_TOUR {
    uint16_t tour;     /* tour number */
    uint16_t count;    /* points used, 0 to 64 */
    PTZ_POINT points[64];
} PTZ_TOUR;

/* PTZ read command 4: the channel's cruise tours. */
typedef struct PTZ_TOUR_LIST {
    int32_t reserved;
    int32_t count;     /* 0 to 32 */
    PTZ_TOUR tours[32];
} PTZ_TOUR_LIST;

/* ---- the common stream frame format ------------------------------------- */
/*
 * A stream is a sequence of frames, each one header followed by exactly
 * `length` payload bytes. A header may arrive in its own callback call or at
 * the start of the first buffer of its frame; payload may be split over
 * several calls. Multi-byte fields are little-endian: writers and readers use
 * explicit byte order, the structs below only document the layout.
 */
enum {
    ORVO_FRAME_KEY = 0xFD,   /* 00 00 01 FD: video key frame, 16-byte header */
    ORVO_FRAME_VIDEO = 0xFC, /* 00 00 01 FC: other video frame, 8-byte header */
    ORVO_FRAME_AUDIO = 0xF0, /* 00 00 01 F0: audio frame, 8-byte header */
    ORVO_KEY_FRAME_HEADER_SIZE = 16,
    ORVO_FRAME_HEADER_SIZE = 8,
    ORVO_KEY_FRAME_VERSION = 2
};

/* Video key frame. */
typedef struct STREAM_FRAME_HEADER {
    uint8_t startCode[4]; /* 00 00 01 FD */
    uint8_t version;      /* 2 */
    uint8_t frameRate;    /* frames per second, flags in the high bits */
    uint8_t width8;       /* width in pixels / 8 */
    uint8_t height8;      /* height in pixels / 8 */
    uint32_t dateTime;    /* OrvoPackFrameTime */
    uint32_t length;      /* payload bytes */
} STREAM_FRAME_HEADER;

/* Other video frame. */
typedef struct STREAM_VIDEO_FRAME_HEADER {
    uint8_t startCode[4]; /* 00 00 01 FC */
    uint32_t length;
} STREAM_VIDEO_FRAME_HEADER;

/* Audio frame. */
typedef struct STREAM_AUDIO_FRAME_HEADER {
    uint8_t startCode[4]; /* 00 00 01 F0 */
    uint8_t codeA;
    uint8_t codeB;
    uint16_t length;      /* low 16 bits of the payload length */
} STREAM_AUDIO_FRAME_HEADER;

/* Packed date and time of a key frame: (year - 2000) << 26 | month << 22 |
 * day << 17 | hour << 12 | minute << 6 | second, month 1-12; 0 for years
 * before 2000. */
static inline uint32_t OrvoPackFrameTime(int year, int month, int day,
                                         int hour, int minute, int second)
{
    if (year < 2000)
        return 0;
    return ((uint32_t)(year - 2000) & 0x3Fu) << 26 | ((uint32_t)month & 0xFu) << 22 |
           ((uint32_t)day & 0x1Fu) << 17 | ((uint32_t)hour & 0x1Fu) << 12 |
           ((uint32_t)minute & 0x3Fu) << 6 | ((uint32_t)second & 0x3Fu);
}

/* ---- callbacks ---------------------------------------------------------- */

/* Stream data, on the device library's receive thread. */
typedef void (*REAL_DATA_CALLBACK)(int handle, int dataType, char* buffer, int length, void* user);
/* Playback or download progress; current ORVO_PLAY_POS_FINISHED when done. */
typedef void (*PLAY_POS_CALLBACK)(int handle, unsigned total, unsigned current, void* user);
/* Audio from the device during talk. */
typedef void (*TALK_DATA_CALLBACK)(int talk, char* buffer, int length, uint8_t flag, void* user);
/* Once per accepted record query; count -1 means the query failed. The array
 * is freed when the callback returns. */
typedef void (*RECORD_QUERY_CALLBACK)(RECORD_FILE_INFO* items, int count, void* user);
/* Message kind 0: a 32-byte copy of one alarm class. */
typedef void (*ALARM_STATE_CALLBACK)(int login, int alarmClass, uint8_t* states, int length, void* user);
/* Message kind 3: a and b are the device library's own values. */
typedef void (*EXCEPTION_CALLBACK)(int login, int a, int b, void* user);

/* ---- exports, in ordinal order ------------------------------------------ */

ORVO_API bool Orvo_InitSDK(int fac);
ORVO_API void Orvo_UnInitSDK(void);
ORVO_API int Orvo_LoginDevice(const char* address, int port, const char* user,
                              const char* password, LOGIN_DEVICE_INFO* info, int unused);
ORVO_API bool Orvo_Logout(int login);
ORVO_API int Orvo_StartRealPlay(int login, int channel, int stream, intptr_t window,
                                REAL_DATA_CALLBACK callback, void* user);
ORVO_API bool Orvo_StopRealPlay(int real, int unused1, int unused2);
ORVO_API int Orvo_StartTalk(int login, TALK_FORMAT_ENTRY* format, TALK_DATA_CALLBACK callback,
                            void* user);
ORVO_API bool Orvo_StopTalk(int talk, int unused);
ORVO_API int Orvo_SendTalkData(int talk, char* data, int len);
ORVO_API bool Orvo_GetDevConfig(int login, int type, int channel, void* buffer, int timeoutMs,
                                int selector, bool raw);
ORVO_API bool Orvo_SetDevConfig(int login, int type, int channel, void* buffer, int selector,
                                bool raw);
ORVO_API bool Orvo_MakeKeyFrame(int login, int channel, int stream);
ORVO_API bool Orvo_SendPtzCtrl(int login, int channel, int command, PTZ_CTRL_PARAM* param,
                               void* extra, int mode, bool stop);
ORVO_API int Orvo_QueryRecrodFile(RECORD_QUERY_PARAM* query, RECORD_QUERY_CALLBACK callback,
                                  void* user);
ORVO_API int Orvo_PlaybackByRecordFile(int login, int channel, RECORD_FILE_INFO* item,
                                       PLAY_POS_CALLBACK posCallback,
                                       REAL_DATA_CALLBACK dataCallback, void* user);
ORVO_API int Orvo_DownLoadByRecordFile(int login, int channel, RECORD_FILE_INFO* item,
                                       const char* savePath, PLAY_POS_CALLBACK posCallback,
                                       void* user);
ORVO_API int Orvo_PlaybackByTime(int login, int channel, int64_t start, int64_t end,
                                 PLAY_POS_CALLBACK posCallback, REAL_DATA_CALLBACK dataCallback,
                                 void* user);
ORVO_API bool Orvo_PlaybackControl(int playback, int direction, int value);
ORVO_API bool Orvo_PausePlayback(int playback, int unused1, int unused2, bool pause);
ORVO_API bool Orvo_StopPlayback(int playback, int unused1, int unused2);
ORVO_API bool Orvo_StopDownLoad(int download, int unused1, int unused2);
ORVO_API bool Orvo_SeekPlayBack(int playback, int posA, int posB, int unused1, int unused2);
ORVO_API bool Orvo_SearchDevice(SEARCH_DEVICE_INFO* items, int* count, int timeoutMs);
ORVO_API void Orvo_SetMessageCallback(int kind, void* callback, void* user);
ORVO_API bool Orvo_SynDeviceTime(int login);

/* Pointer types for binding by name. */
typedef bool (*PFN_Orvo_InitSDK)(int);
typedef void (*PFN_Orvo_UnInitSDK)(void);
typedef int (*PFN_Orvo_LoginDevice)(const char*, int, const char*, const char*, LOGIN_DEVICE_INFO*, int);
typedef bool (*PFN_Orvo_Logout)(int);
typedef int (*PFN_Orvo_StartRealPlay)(int, int, int, intptr_t, REAL_DATA_CALLBACK, void*);
typedef bool (*PFN_Orvo_StopRealPlay)(int, int, int);
typedef int (*PFN_Orvo_StartTalk)(int, TALK_FORMAT_ENTRY*, TALK_DATA_CALLBACK, void*);
typedef bool (*PFN_Orvo_StopTalk)(int, int);
typedef int (*PFN_Orvo_SendTalkData)(int, char*, int);
typedef bool (*PFN_Orvo_GetDevConfig)(int, int, int, void*, int, int, bool);
typedef bool (*PFN_Orvo_SetDevConfig)(int, int, int, void*, int, bool);
typedef bool (*PFN_Orvo_MakeKeyFrame)(int, int, int);
typedef bool (*PFN_Orvo_SendPtzCtrl)(int, int, int, PTZ_CTRL_PARAM*, void*, int, bool);
typedef int (*PFN_Orvo_QueryRecrodFile)(RECORD_QUERY_PARAM*, RECORD_QUERY_CALLBACK, void*);
typedef int (*PFN_Orvo_PlaybackByRecordFile)(int, int, RECORD_FILE_INFO*, PLAY_POS_CALLBACK, REAL_DATA_CALLBACK, void*);
typedef int (*PFN_Orvo_DownLoadByRecordFile)(int, int, RECORD_FILE_INFO*, const char*, PLAY_POS_CALLBACK, void*);
typedef int (*PFN_Orvo_PlaybackByTime)(int, int, int64_t, int64_t, PLAY_POS_CALLBACK, REAL_DATA_CALLBACK, void*);
typedef bool (*PFN_Orvo_PlaybackControl)(int, int, int);
typedef bool (*PFN_Orvo_PausePlayback)(int, int, int, bool);
typedef bool (*PFN_Orvo_StopPlayback)(int, int, int);
typedef bool (*PFN_Orvo_StopDownLoad)(int, int, int);
typedef bool (*PFN_Orvo_SeekPlayBack)(int, int, int, int, int);
typedef bool (*PFN_Orvo_SearchDevice)(SEARCH_DEVICE_INFO*, int*, int);
typedef void (*PFN_Orvo_SetMessageCallback)(int, void*, void*);
typedef bool (*PFN_Orvo_SynDeviceTime)(int);

/* The export table: X(ordinal, name) for each of the 25 names. */
#define ORVO_EXPORTS(X)                  \
    X(1, Orvo_InitSDK)                   \
    X(2, Orvo_UnInitSDK)                 \
    X(3, Orvo_LoginDevice)               \
    X(4, Orvo_Logout)                    \
    X(5, Orvo_StartRealPlay)             \
    X(6, Orvo_StopRealPlay)              \
    X(7, Orvo_StartTalk)                 \
    X(8, Orvo_StopTalk)                  \
    X(9, Orvo_SendTalkData)              \
    X(10, Orvo_GetDevConfig)             \
    X(11, Orvo_SetDevConfig)             \
    X(12, Orvo_MakeKeyFrame)             \
    X(13, Orvo_SendPtzCtrl)              \
    X(14, Orvo_QueryRecrodFile)          \
    X(15, Orvo_PlaybackByRecordFile)     \
    X(16, Orvo_DownLoadByRecordFile)     \
    X(17, Orvo_PlaybackByTime)           \
    X(18, Orvo_PlaybackControl)          \
    X(19, Orvo_PausePlayback)            \
    X(20, Orvo_StopPlayback)             \
    X(21, Orvo_StopDownLoad)             \
    X(22, Orvo_SeekPlayBack)             \
    X(23, Orvo_SearchDevice)             \
    X(24, Orvo_SetMessageCallback)       \
    X(25, Orvo_SynDeviceTime)

/* ---- layout checks (no record holds a pointer) ------------------------- */
ORVO_STATIC_ASSERT(sizeof(LOGIN_DEVICE_INFO) == 24, "LOGIN_DEVICE_INFO is 24 bytes");
ORVO_STATIC_ASSERT(offsetof(LOGIN_DEVICE_INFO, hostFlags) == 20, "LOGIN_DEVICE_INFO host flags");
ORVO_STATIC_ASSERT(sizeof(RECORD_QUERY_PARAM) == 296, "RECORD_QUERY_PARAM is 296 bytes");
ORVO_STATIC_ASSERT(offsetof(RECORD_QUERY_PARAM, login) == 8, "RECORD_QUERY_PARAM login");
ORVO_STATIC_ASSERT(offsetof(RECORD_QUERY_PARAM, startTime) == 20, "RECORD_QUERY_PARAM start");
ORVO_STATIC_ASSERT(offsetof(RECORD_QUERY_PARAM, maxItems) == 32, "RECORD_QUERY_PARAM maxItems");
ORVO_STATIC_ASSERT(sizeof(RECORD_FILE_INFO) == 552, "RECORD_FILE_INFO is 552 bytes");
ORVO_STATIC_ASSERT(offsetof(RECORD_FILE_INFO, otherKind) == 5, "RECORD_FILE_INFO otherKind");
ORVO_STATIC_ASSERT(offsetof(RECORD_FILE_INFO, startTime) == 12, "RECORD_FILE_INFO start");
ORVO_STATIC_ASSERT(offsetof(RECORD_FILE_INFO, fileName) == 20, "RECORD_FILE_INFO fileName");
ORVO_STATIC_ASSERT(offsetof(RECORD_FILE_INFO, size) == 276, "RECORD_FILE_INFO size");
ORVO_STATIC_ASSERT(sizeof(SEARCH_DEVICE_INFO) == 116, "SEARCH_DEVICE_INFO is 116 bytes");
ORVO_STATIC_ASSERT(offsetof(SEARCH_DEVICE_INFO, port) == 64, "SEARCH_DEVICE_INFO port");
ORVO_STATIC_ASSERT(offsetof(SEARCH_DEVICE_INFO, mac) == 68, "SEARCH_DEVICE_INFO mac");
ORVO_STATIC_ASSERT(offsetof(SEARCH_DEVICE_INFO, deviceClass) == 108, "SEARCH_DEVICE_INFO class");
ORVO_STATIC_ASSERT(offsetof(SEARCH_DEVICE_INFO, fac) == 112, "SEARCH_DEVICE_INFO fac");
ORVO_STATIC_ASSERT(sizeof(PTZ_CTRL_PARAM) == 24, "PTZ_CTRL_PARAM is 24 bytes");
ORVO_STATIC_ASSERT(offsetof(PTZ_CTRL_PARAM, stop) == 20, "PTZ_CTRL_PARAM stop");
ORVO_STATIC_ASSERT(sizeof(ALARM_STATE_INFO) == 192, "ALARM_STATE_INFO is 192 bytes");
ORVO_STATIC_ASSERT(sizeof(CHANNEL_NAME_CONFIG) == 1152, "CHANNEL_NAME_CONFIG is 1152 bytes");
ORVO_STATIC_ASSERT(sizeof(TALK_FORMAT_ENTRY) == 16, "TALK_FORMAT_ENTRY is 16 bytes");
ORVO_STATIC_ASSERT(sizeof(TALK_FORMAT_LIST) == 1092, "TALK_FORMAT_LIST is 1092 bytes");
ORVO_STATIC_ASSERT(sizeof(PTZ_POINT) == 37, "PTZ_POINT is 37 bytes");
ORVO_STATIC_ASSERT(offsetof(PTZ_POINT, name) == 5, "PTZ_POINT name");
ORVO_STATIC_ASSERT(sizeof(PTZ_PRESET_LIST) == 9480, "PTZ_PRESET_LIST is 9480 bytes");
ORVO_STATIC_ASSERT(sizeof(PTZ_TOUR) == 2372, "PTZ_TOUR is 2372 bytes");
ORVO_STATIC_ASSERT(sizeof(PTZ_TOUR_LIST) == 75912, "PTZ_TOUR_LIST is 75912 bytes");
ORVO_STATIC_ASSERT(offsetof(PTZ_TOUR_LIST, tours) == 8, "PTZ_TOUR_LIST tours");
ORVO_STATIC_ASSERT(sizeof(STREAM_FRAME_HEADER) == 16, "key frame header is 16 bytes");
ORVO_STATIC_ASSERT(offsetof(STREAM_FRAME_HEADER, dateTime) == 8, "key frame header time");
ORVO_STATIC_ASSERT(sizeof(STREAM_VIDEO_FRAME_HEADER) == 8, "video frame header is 8 bytes");
ORVO_STATIC_ASSERT(sizeof(STREAM_AUDIO_FRAME_HEADER) == 8, "audio frame header is 8 bytes");

#ifdef __cplusplus
}
#endif

#endif /* ORVO_PLUGIN_H */
