/*
 * Stream records of the ZAN_* interface: SDK commands 1102/1103 and
 * 1106/1107, and the stream information items of long-configuration answers.
 * Included by ZANSDK_cfg.h; not meant to be included alone.
 */
#ifndef ZANSDK_CFG_STREAM_H
#define ZANSDK_CFG_STREAM_H

/* SDK commands 1102 (get) / 1103 (set). */
typedef struct {
    uint32_t dwSize;    /* 48 */
    uint8_t byValue;
    uint8_t byBytes[3];
    uint32_t dwValueA;
    uint32_t dwValueB;
    uint8_t byData[32];
} ZXR_CFG_4217;

/* A point of the picture, each coordinate a fraction 0..65.535 kept to
 * thousandths. */
typedef struct {
    float fX;
    float fY;
} ZXR_NORM_POINT;

/* SDK commands 1107 (get) / 1106 (set). */
typedef struct {
    uint32_t dwSize;    /* 76 */
    ZXR_NORM_POINT struPoint;
    uint8_t byValueA;
    uint8_t byValueB;
    uint8_t byDataA[32];
    uint8_t byDataB[30];
} ZXR_CFG_4218;

/* One item of a stream information answer. */
typedef struct {
    uint32_t dwSize;    /* 72 */
    uint8_t byId[32];
    uint32_t dwChannel;
    uint8_t byRes[32];
} ZXR_STREAM_INFO;

#ifdef __cplusplus
static_assert(sizeof(ZXR_CFG_4217) == 48, "ZXR_CFG_4217 is 48 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_4217, byData) == 16, "ZXR_CFG_4217 layout");
static_assert(sizeof(ZXR_NORM_POINT) == 8, "ZXR_NORM_POINT is 8 bytes");
static_assert(sizeof(ZXR_CFG_4218) == 76, "ZXR_CFG_4218 is 76 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_4218, byValueA) == 12, "ZXR_CFG_4218 layout");
static_assert(__builtin_offsetof(ZXR_CFG_4218, byDataB) == 46, "ZXR_CFG_4218 layout");
static_assert(sizeof(ZXR_STREAM_INFO) == 72, "ZXR_STREAM_INFO is 72 bytes");
static_assert(__builtin_offsetof(ZXR_STREAM_INFO, dwChannel) == 36, "ZXR_STREAM_INFO layout");
#endif

#endif /* ZANSDK_CFG_STREAM_H */
