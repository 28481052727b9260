/*
 * Alarm records a device reports over an alarm channel or to the listen
 * server, as the message callback receives them under the ZAN_COMM_* message
 * commands of ZANSDK.h. Flag arrays hold one element per bit of the device's
 * mask (1 set, 0 clear); what each flag means is the device's. Records with
 * data behind them carry a real pointer into the delivered buffer. Included
 * by ZANSDK_cfg.h; not meant to be included alone.
 */
#ifndef ZANSDK_CFG_ALARM_H
#define ZANSDK_CFG_ALARM_H

/* 0x1100: the oldest alarm record. */
typedef struct {
    uint32_t dwAlarmType;
    uint32_t dwAlarmInputNumber;
    uint32_t dwFlagA[4];
    uint32_t dwFlagB[16];
    uint32_t dwFlagC[16];
    uint32_t dwFlagD[16];
} ZXR_ALARMINFO;

/* 0x4000. */
typedef struct {
    uint32_t dwAlarmType;
    uint32_t dwAlarmInputNumber;
    uint8_t byFlagA[96];
    uint8_t byFlagB[64];
    uint8_t byFlagC[64];
    uint8_t byFlagD[33];
    uint8_t byRes[3];
} ZXR_ALARMINFO_V30;

/* 0x1200: ZXR_ALARMINFO with a text. */
typedef struct {
    ZXR_ALARMINFO struAlarm;
    char sText[32];
    uint8_t byRes[4];
} ZXR_ALARMINFO_TEXT;

/* 0x1201 from an alarm channel: the V30 flags with a text right behind them. */
typedef struct {
    uint32_t dwAlarmType;
    uint32_t dwAlarmInputNumber;
    uint8_t byFlagA[96];
    uint8_t byFlagB[64];
    uint8_t byFlagC[64];
    uint8_t byFlagD[33];
    char sText[32];
    uint8_t byRes[7];
} ZXR_ALARMINFO_V30_TEXT;

/* 0x1201 from the listen server (push type 143). */
typedef struct {
    ZXR_ALARMINFO_V30 struAlarm;
    char sText[32];
} ZXR_ALARMINFO_V30_PUSH;

/* 0x4001 / 0x4002: IP-channel state. */
typedef struct {
    ZXR_IPDEV_SHORT struIpDev[32];
    uint8_t byChanFlag[32];
    uint8_t byBlock1[1152];
    uint8_t byBlock2[2560];
    uint8_t byBlock3[1280];
} ZXR_IPALARMINFO;

typedef struct {
    uint8_t byHead[2];
    uint8_t byRes[18];
} ZXR_IPALARM_SMALL_ENTRY;

typedef struct {
    ZXR_IPDEV_ENTRY struIpDev[32];
    uint8_t byChanFlag[32];
    ZXR_IPCHAN_ENTRY struIpChan[32];
    ZXR_IPALARM_SMALL_ENTRY struEntryA[128];
    ZXR_IPALARM_SMALL_ENTRY struEntryB[64];
} ZXR_IPALARMINFO_V31;

/* 0x1104. */
typedef struct {
    uint32_t dwSize;    /* 156 */
    uint8_t byHead[12];
    uint32_t dwValue;
    uint8_t byBlockA[4];
    uint8_t byFlag[32];
    uint8_t byBlockB[32];
    uint8_t byBlockC[68];
} ZXR_VIDEO_PLATFORM_ALARM;

/* 0x4004: seven words and the device's 16-bit values. */
typedef struct {
    uint32_t dwWord[7];
    uint8_t byRes[32];
    uint32_t dwValueCount;
    uint16_t* pValues;
} ZXR_DEFEND_DEV_ALARM;

/* 0x1105. */
typedef struct {
    uint32_t dwAlarmType;
    uint8_t byFlag[512];
    uint8_t byRes[160];
} ZXR_ALARMHOST_ALARM;

/* 0x1120 / 0x1121. */
typedef struct {
    uint32_t dwSize;    /* 80 */
    uint32_t dwValue;
    char sName[32];
    uint8_t byBytes[4];
    float fMeasure;     /* the device's thousandths */
    uint8_t byRes[32];
} ZXR_SENSOR_ALARM;

/* 0x1122. */
typedef struct {
    uint32_t dwSize;    /* 80 */
    char sName[32];
    uint16_t wValueA;
    uint8_t byValueB;
    uint8_t byValueC;
    uint32_t dwValueD;
    uint16_t wValueE;
    uint8_t byBytes[6];
    uint8_t byRes[28];
} ZXR_SWITCH_ALARM;

/* 0x1123. */
typedef struct {
    uint32_t dwSize;    /* 104 */
    uint32_t dwValue;
    uint8_t byRes[96];
} ZXR_ALARMHOST_EXCEPTION;

/* 0x1125. */
typedef struct {
    uint32_t dwSize;    /* 76 */
    uint8_t byBytes[6];
    uint8_t byRes[66];
} ZXR_ALARM_MSG_4389;

/* 0x1126. */
typedef struct {
    uint32_t dwSize;    /* 76 */
    char sName[32];
    uint8_t byValueA;
    uint8_t byRes1;
    uint16_t wValueB;
    uint8_t byValueC;
    uint8_t byRes[35];
} ZXR_ALARM_MSG_4390;

/* 0x1127: bytes 4-105 as the device sends them, five 16-bit values turned
 * to host order. */
typedef struct {
    uint32_t dwSize;    /* 168 */
    uint8_t byBody[102];
    uint8_t byRes[62];
} ZXR_ALARM_MSG_4391;

/* 0x1202. */
typedef struct {
    char sText[32];
    uint16_t wValueA;
    uint8_t byValueB;
    uint8_t byValueC;
    uint8_t byBytes[4];
    uint32_t dwValue[4];
    uint16_t wValueD;
    uint16_t wValueE;
    uint32_t dwValueF;
    uint32_t dwValueG;
    uint16_t wValueH;
    uint8_t byRaw[2];
    uint8_t byValueI;
    uint8_t byRes[3];
} ZXR_GPS_ALARM;

/* 0x5000. */
typedef struct {
    uint32_t dwSize;    /* 28 */
    uint8_t byBytes[4];
    uint16_t wValueA;
    uint16_t wValueB;
    uint8_t byRaw[16];
} ZXR_ALARM_MSG_20480;

/* 0x5001: as the device sends it. */
typedef struct {
    uint32_t dwSize;    /* 104 */
    uint8_t byBody[100];
} ZXR_ALARM_MSG_20481;

/* 0x2810, one item. */
typedef struct {
    uint32_t dwSubType;
    uint8_t byBody[48];
    uint8_t byRes[36];
} ZXR_PUSH_MSG_30;

/* 0x2900: a text and the device's data behind it. */
typedef struct {
    uint32_t dwSize;    /* 112 */
    uint8_t byHead[4];
    char sText[32];
    uint8_t byBlockA[32];
    uint32_t dwDataLen;
    uint8_t byBlockB[31];
    uint8_t byRes[1];
    uint8_t* pData;
} ZXR_PUSH_MSG_141;

/* The device that raised a video-analysis event. */
typedef struct {
    ZXR_IPADDR struDevIp;
    uint16_t wPort;
    uint8_t byChannel;
    uint8_t byAnalyserChannel; /* the channel on the analysing server */
} ZXR_VCA_DEV_INFO;

/* 0x1103: people counting. byMode 1 carries two times, 0 two second counts. */
typedef struct {
    uint32_t dwSize; /* 344 */
    uint8_t byMode;
    uint8_t byValueA;
    uint8_t byRes1[2];
    ZXR_VCA_DEV_INFO struDevInfo;
    union {
        struct {
            ZXR_TIME struStart;
            ZXR_TIME struEnd;
        } struTimes;
        struct {
            uint32_t dwStart;
            uint32_t dwEnd;
        } struSeconds;
    } uPeriod;
    uint8_t byRes2[92];
    uint32_t dwEnterNum;
    uint32_t dwLeaveNum;
    uint8_t byRes3[40];
} ZXR_PDC_ALARM;

typedef struct {
    char sText[32];
    uint8_t byValueA;
    uint8_t byValueB;
    uint8_t byValueC;
    uint8_t byRes1;
    uint32_t dwValue[4];
    float fValue;
    ZXR_NORM_POINT struPointA;
    ZXR_NORM_POINT struPointB;
    uint32_t dwValueE;
    ZXR_NORM_POINT struPointC;
    uint8_t byRes2[32];
} ZXR_VCA_ALARM_4369_ENTRY;

/* 0x1111. */
typedef struct {
    uint32_t dwSize; /* 1124 */
    uint32_t dwValueA;
    uint32_t dwValueB;
    ZXR_VCA_DEV_INFO struDevInfo;
    uint32_t dwCount;
    ZXR_VCA_ALARM_4369_ENTRY struEntry[8];
    uint8_t byRes[32];
} ZXR_VCA_ALARM_4369;

/* One rule of 0x1107. Of the parameter area only the value of the event
 * types 256 (fValue) and 0x10000000 (dwValue) is filled. */
typedef struct {
    uint8_t byRuleId;
    uint8_t byRes1[3];
    char sRuleName[32];
    uint32_t dwEventType;
    union {
        uint8_t byArea[20];
        struct {
            uint8_t byRes[16];
            float fValue;
        } struEvent256;
        struct {
            uint8_t byRes[12];
            uint32_t dwValue;
            uint8_t byRes2[4];
        } struEvent10000000;
    } uParam;
} ZXR_ALARM_4359_RULE;

/* 0x1107. */
typedef struct {
    uint32_t dwSize; /* 684 */
    uint32_t dwValueA;
    uint32_t dwValueB;
    ZXR_VCA_DEV_INFO struDevInfo;
    uint8_t byValueC;
    uint8_t byRes1[3];
    ZXR_ALARM_4359_RULE struRule[8];
    uint8_t byRes2[40];
} ZXR_ALARM_MSG_4359;

/* One entry of listen push type 39. Its kind byte lies four bytes before
 * the entry: the first in byFirstKind, each further one at byNextKind of
 * the entry before. */
typedef struct {
    uint16_t wValueA;
    uint16_t wValueB;
    uint16_t wValueC;
    uint8_t byRes1[2];
    float fValue; /* tenths on the device */
    uint16_t wValueD;
    uint16_t wValueE;
    uint8_t byRes2[16];
    uint8_t byNextKind;
    uint8_t byRes3[3];
} ZXR_PUSH_MSG_39_ENTRY;

/* 0x3051, listen push type 39. */
typedef struct {
    uint32_t dwSize; /* 368 */
    uint8_t byHead[96];
    uint8_t byValueA;
    uint8_t byValueB;
    uint8_t byValueC;
    uint8_t byRes1[5];
    uint16_t wValue[7];
    uint8_t byRes2[2];
    uint32_t dwValueD;
    uint8_t byFirstKind;
    uint8_t byRes3[3];
    ZXR_PUSH_MSG_39_ENTRY struEntry[6];
    uint8_t byRes4[20];
} ZXR_PUSH_MSG_39;

/* A normalised rectangle (fractions of the picture). */
typedef struct {
    float fX;
    float fY;
    float fWidth;
    float fHeight;
} ZXR_VCA_RECT;

/* 0x2800: snapshot with up to five data blocks; each pointer is null when
 * its block is absent. With block 3 set, pData1 points to it and the
 * others are null. */
typedef struct {
    uint32_t dwSize; /* 236 on 32-bit systems */
    uint8_t byValueA;
    uint8_t byValueB;
    uint8_t byRes1[2];
    uint32_t dwValueC;
    char sText[32];
    uint32_t dwLen1;
    uint32_t dwLen2;
    uint32_t dwLen3;
    uint8_t byValueD[3];
    uint8_t byRes2;
    uint32_t dwLen4;
    uint32_t dwLen5;
    uint32_t dwLen6;
    uint8_t* pData4;
    uint8_t* pData5;
    uint8_t* pData6;
    uint8_t byRes3[8];
    uint8_t byValueE[5];
    uint8_t byRes4[35];
    ZXR_VCA_RECT struRect;
    uint8_t byBlockA[32];
    uint32_t dwValueF;
    uint8_t byValueG[3];
    uint8_t byRes5;
    uint16_t wValueH;
    uint16_t wValueI;
    uint8_t byValueJ;
    uint8_t byRes6[3];
    uint8_t byBlockB[16];
    uint8_t byRes7[16];
    uint8_t* pData1;
    uint8_t* pData2;
} ZXR_SNAP_ALARM;

typedef struct {
    uint32_t dwPicLen;
    uint8_t byType;
    uint8_t byRes1[3];
    uint32_t dwValue;
    char sText[32];
    ZXR_VCA_RECT struRectA;
    ZXR_VCA_RECT struRectB;
    uint8_t* pPicBuffer;
    uint8_t byRes2[12];
} ZXR_SNAP_NEW_PIC;

/* 0x3050: snapshot with six pictures behind it. */
typedef struct {
    uint32_t dwSize; /* 860 on 32-bit systems */
    uint32_t dwValueA;
    uint8_t byValueB[5];
    uint8_t byRes1[3];
    uint16_t wValueC;
    uint8_t byBlockD[10];
    uint16_t wValueE;
    uint8_t byRes2[2];
    uint8_t byValueF[5];
    uint8_t byRes3[35];
    ZXR_VCA_RECT struRect;
    uint8_t byBlockG[32];
    uint32_t dwValueH;
    uint8_t byValueI[3];
    uint8_t byRes4;
    uint16_t wValueJ;
    uint16_t wValueK;
    uint8_t byValueL;
    uint8_t byRes5[3];
    uint8_t byBlockM[16];
    uint8_t byRes6[16];
    uint8_t byBlockN[96];
    uint8_t byValueO;
    uint8_t byValueP;
    uint8_t byRes7[38];
    uint32_t dwValueQ;
    ZXR_SNAP_NEW_PIC struPic[6];
} ZXR_SNAP_NEW_ALARM;

/* A target: its id and where it lies. */
typedef struct {
    uint32_t dwId;
    ZXR_VCA_RECT struRect;
} ZXR_VCA_TARGET;

/* 0x1106, with two data blocks behind it. */
typedef struct {
    uint32_t dwSize; /* 284 on 32-bit systems */
    uint32_t dwValueA;
    uint32_t dwValueB;
    uint8_t byBlockC[32];
    ZXR_VCA_TARGET struTarget;
    uint8_t byRes1[4];
    ZXR_VCA_DEV_INFO struDevInfo;
    uint32_t dwData1Len;
    uint8_t byValueD;
    uint8_t byValueE;
    uint8_t byRes2[2];
    uint32_t dwData2Len;
    uint8_t byRes3[48];
    uint8_t* pData2;
    uint8_t* pData1;
} ZXR_ALARM_MSG_4358;

/* 0x1112: a face snap with two pictures behind it. */
typedef struct {
    uint32_t dwSize; /* 284 on 32-bit systems */
    uint32_t dwValue[4];
    ZXR_VCA_TARGET struTarget;
    uint8_t byRes1[4];
    ZXR_VCA_RECT struRect;
    ZXR_VCA_DEV_INFO struDevInfo;
    uint32_t dwData1Len;
    uint32_t dwData2Len;
    uint8_t byRes2[60];
    uint8_t* pData1;
    uint8_t* pData2;
} ZXR_FACE_SNAP_ALARM;

/* 0x2902: a face matched against a list, two pictures behind it. The
 * match block is the one of the face searches. */
typedef struct {
    uint32_t dwSize; /* 460 on 32-bit systems */
    float fSimilarity;
    uint32_t dwValueA;
    uint32_t dwValueB;
    uint32_t dwValueC;
    uint32_t dwData1Len;
    ZXR_VCA_DEV_INFO struDevInfo;
    uint8_t byRes1[20];
    uint8_t* pData1;
    uint8_t byMatchBlock[156];
    uint8_t byRes2[20];
    uint32_t dwData2Len;
    uint8_t byRes3[20];
    uint8_t* pData2;
    uint8_t byRes4[60];
} ZXR_FACE_SNAP_MATCH_ALARM;

/* The rule of a 0x1110 alarm with its two points. */
typedef struct {
    uint8_t byRuleId;
    uint8_t byRes[3];
    char sRuleName[32];
    uint32_t dwEventType;
    ZXR_NORM_POINT struPoint[2];
} ZXR_VCA_RULE_HEAD;

/* 0x1110, with a picture behind it. */
typedef struct {
    uint32_t dwSize; /* 304 on 32-bit systems */
    uint32_t dwValueA;
    uint32_t dwValueB;
    ZXR_VCA_DEV_INFO struDevInfo;
    ZXR_VCA_RULE_HEAD struRule;
    uint8_t byRes1[40];
    uint32_t dwPicLen;
    uint8_t* pPicBuffer;
    uint8_t byRes2[40];
} ZXR_VCA_ALARM_4368;

/* A region of up to ten normalised points. */
typedef struct {
    uint32_t dwPointNum;
    ZXR_NORM_POINT struPos[10];
} ZXR_VCA_REGION;

typedef struct {
    ZXR_NORM_POINT struStart;
    ZXR_NORM_POINT struEnd;
} ZXR_VCA_LINE;

/* Event parameters; the rule's event type says which view holds. Behind a
 * region, byTail carries the type's values (a u16, a float of thousandths,
 * bytes) in the order the event type gives them. */
typedef union {
    uint8_t byParam[92];
    struct {
        ZXR_VCA_LINE struLine;
        uint32_t dwValue;
        uint8_t byValue;
    } struLineEvent;
    struct {
        ZXR_VCA_REGION struRegion;
        uint8_t byTail[8];
    } struRegionEvent;
} ZXR_VCA_EVENT_PARAM;

typedef struct {
    uint8_t byRuleId;
    uint8_t byRes[3];
    char sRuleName[32];
    uint32_t dwEventType;
    ZXR_VCA_EVENT_PARAM uEventParam;
} ZXR_VCA_RULE_INFO;

/* 0x1102: a behaviour alarm with its rule, target and a picture behind it. */
typedef struct {
    uint32_t dwSize; /* 340 on 32-bit systems */
    uint32_t dwValueA;
    uint32_t dwValueB;
    ZXR_VCA_RULE_INFO struRule;
    ZXR_VCA_TARGET struTarget;
    uint8_t byRes1[4];
    ZXR_VCA_DEV_INFO struDevInfo;
    uint32_t dwPicLen;
    uint8_t byValueC;
    uint8_t byRes2[15];
    uint8_t* pPicBuffer;
} ZXR_VCA_RULE_ALARM;

static_assert(sizeof(ZXR_ALARMINFO) == 216, "ZXR_ALARMINFO is 216 bytes");
static_assert(sizeof(ZXR_ALARMINFO_V30) == 268, "ZXR_ALARMINFO_V30 is 268 bytes");
static_assert(__builtin_offsetof(ZXR_ALARMINFO_V30, byFlagD) == 232, "ZXR_ALARMINFO_V30 layout");
static_assert(sizeof(ZXR_ALARMINFO_TEXT) == 252, "ZXR_ALARMINFO_TEXT is 252 bytes");
static_assert(sizeof(ZXR_ALARMINFO_V30_TEXT) == 304, "ZXR_ALARMINFO_V30_TEXT is 304 bytes");
static_assert(__builtin_offsetof(ZXR_ALARMINFO_V30_TEXT, sText) == 265, "ZXR_ALARMINFO_V30_TEXT layout");
static_assert(sizeof(ZXR_ALARMINFO_V30_PUSH) == 300, "ZXR_ALARMINFO_V30_PUSH is 300 bytes");
static_assert(sizeof(ZXR_IPALARMINFO) == 12448, "ZXR_IPALARMINFO is 12448 bytes");
static_assert(__builtin_offsetof(ZXR_IPALARMINFO, byBlock1) == 7456, "ZXR_IPALARMINFO layout");
static_assert(__builtin_offsetof(ZXR_IPALARMINFO, byBlock3) == 11168, "ZXR_IPALARMINFO layout");
static_assert(sizeof(ZXR_IPALARMINFO_V31) == 14496, "ZXR_IPALARMINFO_V31 is 14496 bytes");
static_assert(__builtin_offsetof(ZXR_IPALARMINFO_V31, struIpChan) == 9504, "ZXR_IPALARMINFO_V31 layout");
static_assert(__builtin_offsetof(ZXR_IPALARMINFO_V31, struEntryB) == 13216, "ZXR_IPALARMINFO_V31 layout");
static_assert(sizeof(ZXR_VIDEO_PLATFORM_ALARM) == 156, "ZXR_VIDEO_PLATFORM_ALARM is 156 bytes");
static_assert(__builtin_offsetof(ZXR_VIDEO_PLATFORM_ALARM, byBlockC) == 88, "ZXR_VIDEO_PLATFORM_ALARM layout");
static_assert(__builtin_offsetof(ZXR_DEFEND_DEV_ALARM, dwValueCount) == 60, "ZXR_DEFEND_DEV_ALARM layout");
static_assert(sizeof(ZXR_DEFEND_DEV_ALARM) == 60 + 4 + (sizeof(void*) == 8 ? 8 : 4),
              "ZXR_DEFEND_DEV_ALARM holds a real pointer");
static_assert(sizeof(ZXR_ALARMHOST_ALARM) == 676, "ZXR_ALARMHOST_ALARM is 676 bytes");
static_assert(sizeof(ZXR_SENSOR_ALARM) == 80, "ZXR_SENSOR_ALARM is 80 bytes");
static_assert(__builtin_offsetof(ZXR_SENSOR_ALARM, fMeasure) == 44, "ZXR_SENSOR_ALARM layout");
static_assert(sizeof(ZXR_SWITCH_ALARM) == 80, "ZXR_SWITCH_ALARM is 80 bytes");
static_assert(__builtin_offsetof(ZXR_SWITCH_ALARM, wValueE) == 44, "ZXR_SWITCH_ALARM layout");
static_assert(sizeof(ZXR_ALARMHOST_EXCEPTION) == 104, "ZXR_ALARMHOST_EXCEPTION is 104 bytes");
static_assert(sizeof(ZXR_ALARM_MSG_4389) == 76, "ZXR_ALARM_MSG_4389 is 76 bytes");
static_assert(sizeof(ZXR_ALARM_MSG_4390) == 76, "ZXR_ALARM_MSG_4390 is 76 bytes");
static_assert(__builtin_offsetof(ZXR_ALARM_MSG_4390, byValueC) == 40, "ZXR_ALARM_MSG_4390 layout");
static_assert(sizeof(ZXR_ALARM_MSG_4391) == 168, "ZXR_ALARM_MSG_4391 is 168 bytes");
static_assert(sizeof(ZXR_GPS_ALARM) == 76, "ZXR_GPS_ALARM is 76 bytes");
static_assert(__builtin_offsetof(ZXR_GPS_ALARM, wValueH) == 68, "ZXR_GPS_ALARM layout");
static_assert(__builtin_offsetof(ZXR_GPS_ALARM, byValueI) == 72, "ZXR_GPS_ALARM layout");
static_assert(sizeof(ZXR_ALARM_MSG_20480) == 28, "ZXR_ALARM_MSG_20480 is 28 bytes");
static_assert(sizeof(ZXR_ALARM_MSG_20481) == 104, "ZXR_ALARM_MSG_20481 is 104 bytes");
static_assert(sizeof(ZXR_PUSH_MSG_30) == 88, "ZXR_PUSH_MSG_30 is 88 bytes");
static_assert(__builtin_offsetof(ZXR_PUSH_MSG_141, dwDataLen) == 72, "ZXR_PUSH_MSG_141 layout");
static_assert(__builtin_offsetof(ZXR_PUSH_MSG_141, pData) == (sizeof(void*) == 8 ? 112 : 108),
              "ZXR_PUSH_MSG_141 layout");

static_assert(sizeof(ZXR_VCA_DEV_INFO) == 148, "ZXR_VCA_DEV_INFO is 148 bytes");
static_assert(sizeof(ZXR_PDC_ALARM) == 344, "ZXR_PDC_ALARM is 344 bytes");
static_assert(__builtin_offsetof(ZXR_PDC_ALARM, uPeriod) == 156, "ZXR_PDC_ALARM layout");
static_assert(__builtin_offsetof(ZXR_PDC_ALARM, dwEnterNum) == 296, "ZXR_PDC_ALARM layout");
static_assert(sizeof(ZXR_VCA_ALARM_4369_ENTRY) == 116, "ZXR_VCA_ALARM_4369_ENTRY is 116 bytes");
static_assert(__builtin_offsetof(ZXR_VCA_ALARM_4369_ENTRY, struPointC) == 76, "ZXR_VCA_ALARM_4369_ENTRY layout");
static_assert(sizeof(ZXR_VCA_ALARM_4369) == 1124, "ZXR_VCA_ALARM_4369 is 1124 bytes");
static_assert(__builtin_offsetof(ZXR_VCA_ALARM_4369, struEntry) == 164, "ZXR_VCA_ALARM_4369 layout");
static_assert(sizeof(ZXR_ALARM_4359_RULE) == 60, "ZXR_ALARM_4359_RULE is 60 bytes");
static_assert(sizeof(ZXR_ALARM_MSG_4359) == 684, "ZXR_ALARM_MSG_4359 is 684 bytes");
static_assert(__builtin_offsetof(ZXR_ALARM_MSG_4359, struRule) == 164, "ZXR_ALARM_MSG_4359 layout");
static_assert(sizeof(ZXR_PUSH_MSG_39_ENTRY) == 36, "ZXR_PUSH_MSG_39_ENTRY is 36 bytes");
static_assert(sizeof(ZXR_PUSH_MSG_39) == 368, "ZXR_PUSH_MSG_39 is 368 bytes");
static_assert(__builtin_offsetof(ZXR_PUSH_MSG_39, wValue) == 108, "ZXR_PUSH_MSG_39 layout");
static_assert(__builtin_offsetof(ZXR_PUSH_MSG_39, struEntry) == 132, "ZXR_PUSH_MSG_39 layout");

static_assert(sizeof(ZXR_VCA_RECT) == 16, "ZXR_VCA_RECT is 16 bytes");
static_assert(__builtin_offsetof(ZXR_SNAP_ALARM, pData4) == 72, "ZXR_SNAP_ALARM layout");
static_assert(__builtin_offsetof(ZXR_SNAP_ALARM, struRect) == (sizeof(void*) == 8 ? 144 : 132), "ZXR_SNAP_ALARM layout");
static_assert(sizeof(ZXR_SNAP_ALARM) == (sizeof(void*) == 8 ? 256 : 236), "ZXR_SNAP_ALARM holds real pointers");
static_assert(__builtin_offsetof(ZXR_SNAP_NEW_PIC, pPicBuffer) == 76 + (sizeof(void*) == 8 ? 4 : 0),
              "ZXR_SNAP_NEW_PIC layout");
static_assert(sizeof(ZXR_SNAP_NEW_PIC) == (sizeof(void*) == 8 ? 104 : 92), "ZXR_SNAP_NEW_PIC holds a real pointer");
static_assert(__builtin_offsetof(ZXR_SNAP_NEW_ALARM, struRect) == 72, "ZXR_SNAP_NEW_ALARM layout");
static_assert(__builtin_offsetof(ZXR_SNAP_NEW_ALARM, dwValueQ) == 304, "ZXR_SNAP_NEW_ALARM layout");
static_assert(sizeof(ZXR_SNAP_NEW_ALARM) == (sizeof(void*) == 8 ? 936 : 860), "ZXR_SNAP_NEW_ALARM holds real pointers");

static_assert(sizeof(ZXR_VCA_TARGET) == 20, "ZXR_VCA_TARGET is 20 bytes");
static_assert(__builtin_offsetof(ZXR_ALARM_MSG_4358, dwData2Len) == 224, "ZXR_ALARM_MSG_4358 layout");
static_assert(sizeof(ZXR_ALARM_MSG_4358) == (sizeof(void*) == 8 ? 296 : 284), "ZXR_ALARM_MSG_4358 holds real pointers");
static_assert(__builtin_offsetof(ZXR_FACE_SNAP_ALARM, dwData2Len) == 212, "ZXR_FACE_SNAP_ALARM layout");
static_assert(sizeof(ZXR_FACE_SNAP_ALARM) == (sizeof(void*) == 8 ? 296 : 284), "ZXR_FACE_SNAP_ALARM holds real pointers");
static_assert(__builtin_offsetof(ZXR_FACE_SNAP_MATCH_ALARM, pData1) == 192, "ZXR_FACE_SNAP_MATCH_ALARM layout");
static_assert(__builtin_offsetof(ZXR_FACE_SNAP_MATCH_ALARM, dwData2Len) == (sizeof(void*) == 8 ? 376 : 372),
              "ZXR_FACE_SNAP_MATCH_ALARM layout");
static_assert(sizeof(ZXR_FACE_SNAP_MATCH_ALARM) == (sizeof(void*) == 8 ? 472 : 460),
              "ZXR_FACE_SNAP_MATCH_ALARM holds real pointers");

static_assert(sizeof(ZXR_VCA_RULE_HEAD) == 56, "ZXR_VCA_RULE_HEAD is 56 bytes");
static_assert(__builtin_offsetof(ZXR_VCA_ALARM_4368, dwPicLen) == 256, "ZXR_VCA_ALARM_4368 layout");
static_assert(sizeof(ZXR_VCA_ALARM_4368) == (sizeof(void*) == 8 ? 312 : 304), "ZXR_VCA_ALARM_4368 holds a real pointer");

static_assert(sizeof(ZXR_VCA_REGION) == 84, "ZXR_VCA_REGION is 84 bytes");
static_assert(sizeof(ZXR_VCA_EVENT_PARAM) == 92, "ZXR_VCA_EVENT_PARAM is 92 bytes");
static_assert(sizeof(ZXR_VCA_RULE_INFO) == 132, "ZXR_VCA_RULE_INFO is 132 bytes");
static_assert(__builtin_offsetof(ZXR_VCA_RULE_ALARM, struTarget) == 144, "ZXR_VCA_RULE_ALARM layout");
static_assert(__builtin_offsetof(ZXR_VCA_RULE_ALARM, dwPicLen) == 316, "ZXR_VCA_RULE_ALARM layout");
static_assert(__builtin_offsetof(ZXR_VCA_RULE_ALARM, pPicBuffer) == 336, "ZXR_VCA_RULE_ALARM layout");
static_assert(sizeof(ZXR_VCA_RULE_ALARM) == (sizeof(void*) == 8 ? 344 : 340), "ZXR_VCA_RULE_ALARM holds a real pointer");

#endif /* ZANSDK_CFG_ALARM_H */
