/*
 * Video-analytics records: rule sets, region sets, size filters, calibration,
 * point tables and the further records of SDK commands 152-199, 400-421 and
 * 5001-5076. Included by ZANSDK_cfg.h; not meant to be included alone.
 * Points and rectangles are fractions of the picture kept to thousandths;
 * flag arrays hold 0 or 1 per byte.
 */
#ifndef ZANSDK_CFG_VCA_H
#define ZANSDK_CFG_VCA_H

/* Regions (ZXR_VCA_REGION: all ten points travel whatever dwPointNum
 * says), lines and event parameters are those of the alarm records. */

typedef struct {
    /* 36 bytes: 2 + 2 reserved, then two rectangles, so each ZXR_VCA_RECT takes 16. */
    uint8_t byBytes[2];
    uint8_t byRes[2];
    ZXR_VCA_RECT struMinRect;
    ZXR_VCA_RECT struMaxRect;
} ZXR_VCA_SIZE_FILTER;

typedef struct {
    /* 100 bytes: a 32-bit value followed by 96 one-byte flags. */
    uint32_t dwValue;
    uint8_t byFlag[96];
} ZXR_VCA_MASK96;

/* A rule of SDK 153/152: one 8-byte schedule segment per day. */
typedef struct {
    /* 392 bytes. The asserts place struSizeFilter at 136, so after 44 bytes of header, name and
       event type, the event-parameter union takes 92 bytes. */
    uint8_t byValue;
    uint8_t byRes1[7];
    uint8_t byName[32];
    uint32_t dwEventType;
    ZXR_VCA_EVENT_PARAM uEventParam;
    ZXR_VCA_SIZE_FILTER struSizeFilter;
    /* 56 = 7 × 8, ending at 228; struMask then runs to 328, where byFlag is asserted. */
    uint8_t bySchedule[56];
    ZXR_VCA_MASK96 struMask;
    uint8_t byFlag[64];
} ZXR_VCA_RULE;

/* A rule of SDK 5011/5012: four schedule segments per day. */
typedef struct {
    uint8_t byValue;
    uint8_t byRes1[7];
    uint8_t byName[32];
    uint32_t dwEventType;
    ZXR_VCA_EVENT_PARAM uEventParam;
    ZXR_VCA_SIZE_FILTER struSizeFilter;
    /* 224 = 7 × 4 × 8. This is the only difference before struMask, which moves from 228 to 396. */
    uint8_t bySchedule[224];
    ZXR_VCA_MASK96 struMask;
    uint8_t byFlag[64];
    /* wValue sits at 560, after the 64 flags; 58 reserved bytes end the rule at 620. */
    uint16_t wValue;
    uint8_t byRes2[58];
} ZXR_VCA_RULE_EX;

/* SDK commands 153 (get) / 152 (set). */
typedef struct {
    /* 3148 = a 12-byte header + 8 rules × 392. */
    uint32_t dwSize;    /* 3148 */
    uint8_t byBytes[3];
    uint8_t byRes;
    uint16_t wValueA;
    uint16_t wValueB;
    ZXR_VCA_RULE struRule[8];
} ZXR_CFG_8193;

/* SDK commands 5011 (get) / 5012 (set). */
typedef struct {
    /* 5004 = 12 + 8 × 620 + 32. */
    uint32_t dwSize;    /* 5004 */
    uint8_t byBytes[3];
    uint8_t byRes1;
    uint16_t wValueA;
    uint16_t wValueB;
    ZXR_VCA_RULE_EX struRule[8];
    uint8_t byRes2[32];
} ZXR_CFG_8240;

typedef struct {
    /* A 24-byte item. Six of them fill ZXR_CFG_8198 from offset 12 to 156, so ZXR_NORM_POINT takes
       8 bytes. */
    ZXR_NORM_POINT struPoint;
    uint16_t wValue[4];
    uint32_t dwRawA;    /* in the device's byte order */
    uint32_t dwRawB;
} ZXR_CFG_8198_ITEM;

/* SDK commands 161 (get) / 160 (set). */
typedef struct {
    /* 156 = 4 + 3 + 1 + 1 + 3 + 6 × 24. */
    uint32_t dwSize;    /* 156 */
    uint8_t byBytes[3];
    uint8_t byRes1;
    uint8_t byValue;
    uint8_t byRes2[3];
    ZXR_CFG_8198_ITEM struItem[6];
} ZXR_CFG_8198;

typedef struct {
    uint8_t byBytes[4];
    /* 492 bytes, the same size as a whole ZXR_CFG_8211 including its size word. */
    uint8_t byStreamSource[492];    /* a stream source of type 1 */
} ZXR_CFG_8199_ITEM;

/* SDK commands 163 (get) / 162 (set). */
typedef struct {
    /* 13892 = 4 + 28 items × 496. */
    uint32_t dwSize;    /* 13892 */
    ZXR_CFG_8199_ITEM struItem[28];
} ZXR_CFG_8199;

typedef struct {
    uint8_t byBytes[5];
    uint8_t byRes[3];
} ZXR_CFG_8200_ITEM;

/* SDK commands 165 (get) / 164 (set). */
typedef struct {
    /* 148 = 4 + 16 × 8 + 16. */
    uint32_t dwSize;    /* 148 */
    ZXR_CFG_8200_ITEM struItem[16];
    uint8_t byRes[16];
} ZXR_CFG_8200;

typedef struct {
    uint8_t byValue;
    uint8_t byRes[3];
    /* ZXR_CFG_8202's 108-byte assert fixes ZXR_VCA_REGION at 84 bytes (108 − 4 − 4 − 16), so this
       item is 88. */
    ZXR_VCA_REGION struRegion;
} ZXR_CFG_8201_ITEM;

/* SDK commands 167 (get) / 166 (set). */
typedef struct {
    /* 360 = 4 + 4 reserved + 4 × 88. */
    uint32_t dwSize;    /* 360 */
    uint8_t byRes[4];
    ZXR_CFG_8201_ITEM struItem[4];
} ZXR_CFG_8201;

/* SDK commands 169 (get) / 168 (set). */
typedef struct {
    uint32_t dwSize;    /* 108 */
    uint8_t byValue;
    uint8_t byRes1[3];
    ZXR_VCA_REGION struRegion;
    uint8_t byRes2[16];
} ZXR_CFG_8202;

/* SDK commands 173 (get) / 172 (set). */
typedef struct {
    /* 10084 = 4 + 28 × 360; each nested set keeps its own dwSize. */
    uint32_t dwSize;    /* 10084 */
    ZXR_CFG_8201 struSet[28];
} ZXR_CFG_8204;

/* SDK commands 175 (get) / 174 (set). */
typedef struct {
    /* 3028 = 4 + 28 × 108. */
    uint32_t dwSize;    /* 3028 */
    ZXR_CFG_8202 struSet[28];
} ZXR_CFG_8205;

/* A 240-byte item: 8 + 32 + 4 + 92 + 36 + 68. Compared with ZXR_VCA_RULE, it has no schedule, mask
   or flags. */
typedef struct {
    uint8_t byValue;
    uint8_t byRes1[7];
    uint8_t byName[32];
    uint32_t dwEventType;
    ZXR_VCA_EVENT_PARAM uEventParam;
    ZXR_VCA_SIZE_FILTER struSizeFilter;
    uint8_t byRes2[68];
} ZXR_CFG_8206_ITEM;

/* SDK commands 177 (get) / 176 (set): 28 groups of 8 items. */
typedef struct {
    /* 53772 = 12 + 224 × 240. */
    uint32_t dwSize;    /* 53772 */
    uint8_t byValue;
    uint8_t byRes[3];
    uint16_t wValueA;
    uint16_t wValueB;
    ZXR_CFG_8206_ITEM struItem[224];
} ZXR_CFG_8206;

/* SDK commands 183 (get) / 182 (set): the block's form follows byCalibType
 * (1-4). */
typedef struct {
    uint32_t dwSize;    /* 260 */
    uint8_t byValue;
    uint8_t byCalibType;
    uint8_t byRes[2];
    uint8_t byBlock[252];
} ZXR_CFG_8208;

/* SDK commands 185 (get) / 184 (set). */
typedef struct {
    /* byRes pads the header to 28, so the 84-byte struRegion ends at 112, where struLine starts;
       that makes ZXR_VCA_LINE 16 bytes. */
    uint32_t dwSize;    /* 128 */
    uint8_t byValue;
    uint8_t byRes[23];
    ZXR_VCA_REGION struRegion;
    ZXR_VCA_LINE struLine;
} ZXR_CFG_8209;

/* SDK commands 187 (get) / 186 (set): a stream source of type 1. */
typedef struct {
    /* 492 = 4 + 488. */
    uint32_t dwSize;    /* 492 */
    uint8_t byMember[488];
} ZXR_CFG_8211;

typedef struct {
    uint8_t byValue;
    uint8_t byRes1;
    uint16_t wValue;
    uint8_t byRes2[4];
} ZXR_CFG_8212_ITEM;

/* SDK commands 181 (get) / 180 (set). */
typedef struct {
    /* 96 = 8 + 10 × 8 + 8. */
    uint32_t dwSize;    /* 96 */
    uint8_t byValue;
    uint8_t byRes1[3];
    ZXR_CFG_8212_ITEM struItem[10];
    uint8_t byRes2[8];
} ZXR_CFG_8212;

/* SDK commands 197 (get) / 196 (set). */
typedef struct {
    /* 24 = 4 + 2 + 2 + 5 + 11. */
    uint32_t dwSize;    /* 24 */
    uint16_t wValueA;
    uint16_t wValueB;
    uint8_t byBytes[5];
    uint8_t byRes[11];
} ZXR_CFG_8214;

/* SDK commands 195 (get) / 194 (set): the size filter alone, no size word. */
typedef ZXR_VCA_SIZE_FILTER ZXR_CFG_8216;

/* SDK command 199 (get); no size word. */
typedef struct {
    /* 44 bytes. Like ZXR_CFG_8216 and ZXR_CFG_2020, it has no dwSize. */
    uint16_t wValue;
    uint8_t byRes[42];
} ZXR_CFG_8217;

/* SDK commands 400/401 and 402/403. */
typedef struct {
    /* 700 = 8 + 8 × 84 + 20. */
    uint32_t dwSize;    /* 700 */
    uint8_t byValue;
    uint8_t byRes1[3];
    ZXR_VCA_REGION struRegion[8];
    uint8_t byRes2[20];
} ZXR_CFG_8224;

/* 444 bytes. bySchedule sits at 204, after a 36-byte header, 4, the 36-byte filter, the 84-byte
   region, 16 and 28 reserved; mask and flags take it to 424, and 20 reserved bytes to 444. */
typedef struct {
    uint8_t byValue;
    uint8_t byRes1[3];
    uint8_t byName[32];
    uint32_t dwValue;
    ZXR_VCA_SIZE_FILTER struSizeFilter;
    ZXR_VCA_REGION struRegion;
    uint16_t wValue[8];
    uint8_t byRes2[28];
    uint8_t bySchedule[56];
    ZXR_VCA_MASK96 struMask;
    uint8_t byFlag[64];
    uint8_t byRes3[20];
} ZXR_CFG_8225_ITEM;

/* SDK commands 405 (get) / 404 (set). */
typedef struct {
    /* 3596 = 12 + 8 × 444 + 32. */
    uint32_t dwSize;    /* 3596 */
    uint8_t byValue;
    uint8_t byRes1[3];
    uint16_t wValueA;
    uint16_t wValueB;
    ZXR_CFG_8225_ITEM struItem[8];
    uint8_t byRes2[32];
} ZXR_CFG_8225;

/* 304 bytes: 8 + 36 + 84 + 56 + 100 + 20. */
typedef struct {
    uint8_t byBytes[2];
    uint8_t byRes1[2];
    uint32_t dwValue;
    ZXR_VCA_SIZE_FILTER struSizeFilter;
    ZXR_VCA_REGION struRegion;
    uint8_t bySchedule[56];
    ZXR_VCA_MASK96 struMask;
    uint8_t byRes2[20];
} ZXR_CFG_8226_ITEM;

/* SDK commands 407 (get) / 406 (set). */
typedef struct {
    /* 2476 = 4 + 8 × 304 + 40. */
    uint32_t dwSize;    /* 2476 */
    ZXR_CFG_8226_ITEM struItem[8];
    uint8_t byRes[40];
} ZXR_CFG_8226;

/* 144 bytes: 44 + a 16-byte line + an 84-byte region. */
typedef struct {
    uint8_t byValue;
    uint8_t byRes[11];
    uint8_t byName[32];
    ZXR_VCA_LINE struLine;
    ZXR_VCA_REGION struRegion;
} ZXR_CFG_8227_ITEM;

/* SDK commands 409 (get) / 408 (set). */
typedef struct {
    /* 1196 = 4 + 8 × 144 + 40. */
    uint32_t dwSize;    /* 1196 */
    ZXR_CFG_8227_ITEM struItem[8];
    uint8_t byRes[40];
} ZXR_CFG_8227;

/* SDK commands 421 (get) / 420 (set). */
typedef struct {
    /* 428 bytes. struRegion ends at 124, and byBytesB pads to 126 so the three 16-bit values sit
       on even offsets; byValue lands at 388, after the 64 flags. */
    uint32_t dwSize;    /* 428 */
    uint8_t byBytes[4];
    uint8_t byName[32];
    ZXR_VCA_REGION struRegion;
    uint8_t byBytesB[2];
    uint16_t wValueA;
    uint16_t wValueB;
    uint16_t wValueC;
    ZXR_VCA_SIZE_FILTER struSizeFilter;
    uint8_t bySchedule[56];
    ZXR_VCA_MASK96 struMask;
    uint8_t byFlag[64];
    uint8_t byValue;
    uint8_t byRes[39];
} ZXR_CFG_8228;

/* 124 bytes: 4 + 36 + 84. */
typedef struct {
    uint8_t byValue;
    uint8_t byRes[3];
    ZXR_VCA_SIZE_FILTER struSizeFilter;
    ZXR_VCA_REGION struRegion;
} ZXR_CFG_8229_ITEM;

/* SDK commands 5001 (get) / 5002 (set). */
typedef struct {
    /* 1108 = 16 + 8 × 124 + 100. */
    uint32_t dwSize;    /* 1108 */
    uint8_t byBytes[8];
    uint16_t wValueA;
    uint16_t wValueB;
    ZXR_CFG_8229_ITEM struItem[8];
    uint8_t byRes[100];
} ZXR_CFG_8229;

/* 24 bytes; byRes1 keeps dwValueA at offset 8. */
typedef struct {
    uint8_t byBytes[2];
    uint8_t byRes1[6];
    uint32_t dwValueA;
    uint32_t dwValueB;
    uint8_t byRes2[8];
} ZXR_CFG_8232_ITEM;

/* SDK commands 5007 (get) / 5008 (set). */
typedef struct {
    /* 836 = 4 + 33 × 24 + 40. */
    uint32_t dwSize;    /* 836 */
    ZXR_CFG_8232_ITEM struItem[33];
    uint8_t byRes[40];
} ZXR_CFG_8232;

/* SDK commands 5005 (get) / 5006 (set). */
typedef struct {
    /* 260 bytes. With struAddr at 4 taking 144 bytes, wPort sits at 148 and byRaw at 184, as
       asserted. */
    uint32_t dwSize;    /* 260 */
    ZXR_IPADDR struAddr;
    uint16_t wPort;
    uint8_t byValue;
    uint8_t byRes1;
    uint8_t byBytes[32];
    uint8_t byRaw[16];
    uint8_t byRes2[60];
} ZXR_CFG_8233;

/* SDK commands 5017 (get) / 5018 (set). */
typedef struct {
    /* 596 bytes. The layout matches ZXR_CFG_8228 up to struMask except for the 224-byte schedule;
       byRes1 puts wValueD at 558. */
    uint32_t dwSize;    /* 596 */
    uint8_t byBytes[4];
    uint8_t byName[32];
    ZXR_VCA_REGION struRegion;
    uint8_t byBytesB[2];
    uint16_t wValueA;
    uint16_t wValueB;
    uint16_t wValueC;
    ZXR_VCA_SIZE_FILTER struSizeFilter;
    uint8_t bySchedule[224];
    ZXR_VCA_MASK96 struMask;
    uint8_t byFlag[64];
    uint8_t byValue;
    uint8_t byRes1;
    uint16_t wValueD;
    uint8_t byBytesC[4];
    uint8_t byRes2[32];
} ZXR_CFG_8241;

/* SDK command 5060 (get). */
typedef struct {
    uint32_t dwSize;    /* 448 */
    /* Six 32-byte text fields take 192 bytes; byRes fills the rest up to 448. */
    uint8_t byText[6][32];
    uint8_t byRes[252];
} ZXR_CFG_20576;

/* SDK commands 5063 (get) / 5064 (set). */
typedef struct {
    uint32_t dwSize;    /* 64 */
    uint8_t byValue;
    uint8_t byRes1[3];
    /* Six 32-bit values from offset 8 to 32. */
    uint32_t dwValue[6];
    uint8_t byRes2[32];
} ZXR_CFG_20578;

typedef struct {
    /* A 184-byte block. sAddr's 16 chars and 128 reserved bytes put wPort at 144; byBytes and
       wValueB bring dwValueB to 156. */
    char sAddr[16];
    uint8_t byRes1[128];
    uint16_t wPort;
    uint8_t byRes2[2];
    uint32_t dwValueA;
    uint8_t byBytes[2];
    uint16_t wValueB;
    uint32_t dwValueB;
    uint8_t byRes3[24];
} ZXR_CFG_20579_BLOCK;

/* SDK commands 5065 (get) / 5066 (set). */
typedef struct {
    /* 372 = 4 + 2 × 184. */
    uint32_t dwSize;    /* 372 */
    ZXR_CFG_20579_BLOCK struBlock[2];
} ZXR_CFG_20579;

typedef struct {
    /* 184 bytes: 8 + 14 + 2 + 14 + 2 + 16 + 128. Each seven-entry 16-bit array is padded to 16
       bytes. */
    uint32_t dwValueA;
    uint32_t dwValueB;
    uint16_t wValueA[7];
    uint8_t byRes1[2];
    uint16_t wValueB[7];
    uint8_t byRes2[2];
    char sAddr[16];
    uint8_t byRes3[128];
} ZXR_CFG_20581_BLOCK;

/* 892 bytes: 12 + 6 × 144-byte addresses + 4 + 1 + 11. */
typedef struct {
    uint8_t byBytes[3];
    uint8_t byRes1;
    uint32_t dwValueA;
    uint32_t dwValueB;
    ZXR_IPADDR struAddr[6];
    uint32_t dwValueC;
    uint8_t byValue;
    uint8_t byRes2[11];
} ZXR_CFG_20581_ENTRY;

/* SDK command 5069 (get). */
typedef struct {
    /* 58212 bytes. The header takes 40, the two blocks reach 408, dwValueB 424, and the 33 × 3
       words (396 bytes) 820, where struEntry starts. The 64 entries end at 57908, then 160 + 96 +
       4 bring byFlag to 58168. */
    uint32_t dwSize;    /* 58212 */
    uint8_t byName[32];
    uint32_t dwValueA;
    ZXR_CFG_20581_BLOCK struBlock[2];
    uint32_t dwValueB[4];
    uint32_t dwTriple[33][3];
    ZXR_CFG_20581_ENTRY struEntry[64];
    uint8_t byBytesA[160];
    uint8_t byBytesB[96];
    uint32_t dwValueC;
    uint8_t byFlag[8];
    uint8_t byRes[36];
} ZXR_CFG_20581;

/* SDK commands 5070 (get) / 5071 (set). */
typedef struct {
    uint32_t dwSize;    /* 168 */
    /* 168 = 8 + 145 + 15. */
    uint8_t byValue;
    uint8_t byRes1[3];
    uint8_t byBytes[145];
    uint8_t byRes2[15];
} ZXR_CFG_20582;

typedef struct {
    /* A 112-byte entry: 16 + 80 + 16. */
    uint32_t dwValue[4];
    uint8_t byBytes[80];
    uint8_t byRes[16];
} ZXR_CFG_20585_ENTRY;

/* SDK command 5076 (get); also the device-pushed record of message 0x4500. */
typedef struct {
    /* 3712 = a 16-byte header + 96 + 32 × 112 + 16. */
    uint32_t dwSize;    /* 3712 */
    uint32_t dwValueA;
    uint8_t byValue;
    uint8_t byRes1[3];
    uint32_t dwValueB;
    uint8_t byBytes[96];
    ZXR_CFG_20585_ENTRY struEntry[32];
    uint8_t byRes2[16];
} ZXR_CFG_20585;

#ifdef __cplusplus
/* Only C++ builds check these, and each catches a field edit above that moves a later member.
   ZXR_VCA_RECT, ZXR_VCA_REGION and ZXR_VCA_LINE are pinned only indirectly, through the records
   that embed them. */
static_assert(sizeof(ZXR_VCA_SIZE_FILTER) == 36, "ZXR_VCA_SIZE_FILTER is 36 bytes");
static_assert(sizeof(ZXR_VCA_MASK96) == 100, "ZXR_VCA_MASK96 is 100 bytes");
static_assert(sizeof(ZXR_VCA_RULE) == 392, "ZXR_VCA_RULE is 392 bytes");
static_assert(__builtin_offsetof(ZXR_VCA_RULE, struSizeFilter) == 136, "ZXR_VCA_RULE layout");
static_assert(__builtin_offsetof(ZXR_VCA_RULE, byFlag) == 328, "ZXR_VCA_RULE layout");
static_assert(sizeof(ZXR_VCA_RULE_EX) == 620, "ZXR_VCA_RULE_EX is 620 bytes");
static_assert(__builtin_offsetof(ZXR_VCA_RULE_EX, struMask) == 396, "ZXR_VCA_RULE_EX layout");
static_assert(__builtin_offsetof(ZXR_VCA_RULE_EX, wValue) == 560, "ZXR_VCA_RULE_EX layout");
static_assert(sizeof(ZXR_CFG_8193) == 3148, "ZXR_CFG_8193 is 3148 bytes");
static_assert(sizeof(ZXR_CFG_8240) == 5004, "ZXR_CFG_8240 is 5004 bytes");
static_assert(sizeof(ZXR_CFG_8198) == 156, "ZXR_CFG_8198 is 156 bytes");
static_assert(sizeof(ZXR_CFG_8199) == 13892, "ZXR_CFG_8199 is 13892 bytes");
static_assert(sizeof(ZXR_CFG_8200) == 148, "ZXR_CFG_8200 is 148 bytes");
static_assert(sizeof(ZXR_CFG_8201) == 360, "ZXR_CFG_8201 is 360 bytes");
static_assert(sizeof(ZXR_CFG_8202) == 108, "ZXR_CFG_8202 is 108 bytes");
static_assert(sizeof(ZXR_CFG_8204) == 10084, "ZXR_CFG_8204 is 10084 bytes");
static_assert(sizeof(ZXR_CFG_8205) == 3028, "ZXR_CFG_8205 is 3028 bytes");
static_assert(sizeof(ZXR_CFG_8206) == 53772, "ZXR_CFG_8206 is 53772 bytes");
static_assert(sizeof(ZXR_CFG_8208) == 260, "ZXR_CFG_8208 is 260 bytes");
static_assert(sizeof(ZXR_CFG_8209) == 128, "ZXR_CFG_8209 is 128 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_8209, struLine) == 112, "ZXR_CFG_8209 layout");
static_assert(sizeof(ZXR_CFG_8211) == 492, "ZXR_CFG_8211 is 492 bytes");
static_assert(sizeof(ZXR_CFG_8212) == 96, "ZXR_CFG_8212 is 96 bytes");
static_assert(sizeof(ZXR_CFG_8214) == 24, "ZXR_CFG_8214 is 24 bytes");
static_assert(sizeof(ZXR_CFG_8217) == 44, "ZXR_CFG_8217 is 44 bytes");
static_assert(sizeof(ZXR_CFG_8224) == 700, "ZXR_CFG_8224 is 700 bytes");
static_assert(sizeof(ZXR_CFG_8225_ITEM) == 444, "ZXR_CFG_8225_ITEM is 444 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_8225_ITEM, bySchedule) == 204, "ZXR_CFG_8225_ITEM layout");
static_assert(sizeof(ZXR_CFG_8225) == 3596, "ZXR_CFG_8225 is 3596 bytes");
static_assert(sizeof(ZXR_CFG_8226) == 2476, "ZXR_CFG_8226 is 2476 bytes");
static_assert(sizeof(ZXR_CFG_8227) == 1196, "ZXR_CFG_8227 is 1196 bytes");
static_assert(sizeof(ZXR_CFG_8228) == 428, "ZXR_CFG_8228 is 428 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_8228, byValue) == 388, "ZXR_CFG_8228 layout");
static_assert(sizeof(ZXR_CFG_8229) == 1108, "ZXR_CFG_8229 is 1108 bytes");
static_assert(sizeof(ZXR_CFG_8232) == 836, "ZXR_CFG_8232 is 836 bytes");
static_assert(sizeof(ZXR_CFG_8233) == 260, "ZXR_CFG_8233 is 260 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_8233, byRaw) == 184, "ZXR_CFG_8233 layout");
static_assert(sizeof(ZXR_CFG_8241) == 596, "ZXR_CFG_8241 is 596 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_8241, wValueD) == 558, "ZXR_CFG_8241 layout");
static_assert(sizeof(ZXR_CFG_20576) == 448, "ZXR_CFG_20576 is 448 bytes");
static_assert(sizeof(ZXR_CFG_20578) == 64, "ZXR_CFG_20578 is 64 bytes");
static_assert(sizeof(ZXR_CFG_20579) == 372, "ZXR_CFG_20579 is 372 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_20579_BLOCK, dwValueB) == 156, "ZXR_CFG_20579_BLOCK layout");
static_assert(sizeof(ZXR_CFG_20581) == 58212, "ZXR_CFG_20581 is 58212 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_20581, struEntry) == 820, "ZXR_CFG_20581 layout");
static_assert(__builtin_offsetof(ZXR_CFG_20581, byFlag) == 58168, "ZXR_CFG_20581 layout");
static_assert(sizeof(ZXR_CFG_20582) == 168, "ZXR_CFG_20582 is 168 bytes");
static_assert(sizeof(ZXR_CFG_20585) == 3712, "ZXR_CFG_20585 is 3712 bytes");
#endif

#endif /* ZANSDK_CFG_VCA_H */
