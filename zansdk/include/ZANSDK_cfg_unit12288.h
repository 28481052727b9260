/*
 * Records of SDK commands 305-309, 3209-3212, 3218, 3219, 3221 and
 * 3232-3235, and the inquest-upload parameter. Included by ZANSDK_cfg.h; not
 * meant to be included alone.
 */
#ifndef ZANSDK_CFG_UNIT12288_H
#define ZANSDK_CFG_UNIT12288_H

typedef struct {
    uint8_t byName[32];
    uint32_t dwValue[5];
} ZXR_CFG_12288_ENTRY;

/* SDK command 305 (get). */
typedef struct {
    uint32_t dwSize;    /* 1048 */
    uint32_t dwCount;   /* entries in use, at most 20 */
    ZXR_CFG_12288_ENTRY struEntry[20];
} ZXR_CFG_12288;

/* SDK commands 307 (get) / 306 (set). The block from byModeBlock is chosen
 * by dwMode. */
typedef struct {
    uint32_t dwSize;    /* 296 */
    char sAddrA[16];
    char sAddrB[16];
    uint8_t byBytes[6];
    uint8_t byRes1[2];
    uint32_t dwValueA;
    uint32_t dwValueB;
    char sAddrC[16];
    char sAddrD[16];
    char sAddrE[16];
    uint8_t byRes2[8];
    char sText[32];
    uint32_t dwValueC;
    uint32_t dwMode;
    uint8_t byModeBlock[148];
} ZXR_CFG_12289;

/* SDK commands 309 (get) / 308 (set). */
typedef struct {
    uint32_t dwSize;    /* 8 */
    uint32_t dwValue;
} ZXR_CFG_12290;

/* SDK commands 3209 (get) / 3210 (set): eight auxiliary-alarm configurations. */
typedef struct {
    uint8_t byKind;     /* 1, 2 or 3 */
    uint8_t byRes[3];
    uint8_t byBody[1904];
} ZXR_AUX_ALARM_CFG;

typedef struct {
    uint32_t dwSize;    /* 15332 */
    ZXR_AUX_ALARM_CFG struAuxAlarm[8];
    uint8_t byRes[64];
} ZXR_CFG_12292;

/* SDK commands 3211 (get) / 3212 (set). */
typedef struct {
    uint32_t dwSize;    /* 68 */
    uint8_t byValue[3];
    uint8_t byRes[61];
} ZXR_CFG_12293;

/* SDK commands 3218 (get) / 3219 (set). */
typedef struct {
    uint32_t dwSize;    /* 36 */
    uint8_t byValue;
    uint8_t byRes[31];
} ZXR_CFG_12294;

/* SDK command 3221 (get). */
typedef struct {
    uint32_t dwSize;    /* 44 */
    uint32_t dwRaw[2];  /* in the device's byte order */
    uint8_t byRes[32];
} ZXR_CFG_12295;

/* SDK commands 3232 (get) / 3233 (set). */
typedef struct {
    uint32_t dwSize;    /* 1048 */
    uint8_t byValue[2];
    uint8_t byRes[18];
    uint8_t byData[1024];
} ZXR_CFG_12296;

/* SDK commands 3234 (get) / 3235 (set). */
typedef struct {
    uint32_t dwSize;    /* 36 */
    uint8_t byValue;
    uint8_t byRes1[3];
    uint32_t dwValueA;
    uint32_t dwValueB;
    uint16_t wValueA;
    uint16_t wValueB;
    uint8_t byRes2[16];
} ZXR_CFG_12297;

/* Inquest-upload parameter. */
typedef struct {
    uint32_t dwSize;    /* 44 */
    uint16_t wValueA;
    uint16_t wValueB;
    uint8_t byValue;
    uint8_t byRes[35];
} ZXR_INQUEST_PARAM;

#ifdef __cplusplus
static_assert(sizeof(ZXR_CFG_12288) == 1048, "ZXR_CFG_12288 is 1048 bytes");
static_assert(sizeof(ZXR_CFG_12289) == 296, "ZXR_CFG_12289 is 296 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_12289, sText) == 108, "ZXR_CFG_12289 layout");
static_assert(__builtin_offsetof(ZXR_CFG_12289, dwMode) == 144, "ZXR_CFG_12289 layout");
static_assert(sizeof(ZXR_CFG_12290) == 8, "ZXR_CFG_12290 is 8 bytes");
static_assert(sizeof(ZXR_CFG_12292) == 15332, "ZXR_CFG_12292 is 15332 bytes");
static_assert(sizeof(ZXR_CFG_12293) == 68, "ZXR_CFG_12293 is 68 bytes");
static_assert(sizeof(ZXR_CFG_12294) == 36, "ZXR_CFG_12294 is 36 bytes");
static_assert(sizeof(ZXR_CFG_12295) == 44, "ZXR_CFG_12295 is 44 bytes");
static_assert(sizeof(ZXR_CFG_12296) == 1048, "ZXR_CFG_12296 is 1048 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_12296, byData) == 24, "ZXR_CFG_12296 layout");
static_assert(sizeof(ZXR_CFG_12297) == 36, "ZXR_CFG_12297 is 36 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_12297, wValueA) == 16, "ZXR_CFG_12297 layout");
static_assert(sizeof(ZXR_INQUEST_PARAM) == 44, "ZXR_INQUEST_PARAM is 44 bytes");
#endif

#endif /* ZANSDK_CFG_UNIT12288_H */
