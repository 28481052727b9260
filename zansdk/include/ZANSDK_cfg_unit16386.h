/*
 * Records of SDK commands 1180-1205 and 2001-2040. Included by ZANSDK_cfg.h;
 * not meant to be included alone. Flag arrays hold 0 or 1 per byte.
 */
#ifndef ZANSDK_CFG_UNIT16386_H
#define ZANSDK_CFG_UNIT16386_H

/* SDK commands 1181 (get) / 1180 (set). */
typedef struct {
    /* dwSize carries the record's own byte count, 188, which the static_assert below pins to
       sizeof. fValue starts at offset 40 (4 + 32 + 4), so its six floats end at 64. */
    uint32_t dwSize;    /* 188 */
    uint8_t byName[32];
    uint8_t byBytes[4];
    float fValue[6];    /* signed, to 0.001 */
    uint32_t dwValue;
    float fValueB;
    /* The reserved bytes run from 72 (fValueB at 68 plus 4) to the end: 72 + 116 = 188. */
    uint8_t byRes[116];
} ZXR_CFG_16384;

/* SDK commands 1193 (get) / 1192 (set). */
typedef struct {
    /* 172 bytes: 4 plus three 32-byte flag arrays plus 8 reaches 108, where byValue sits, then 1 +
       63 reserved. */
    uint32_t dwSize;    /* 172 */
    uint8_t byFlagA[32];
    uint8_t byFlagB[32];
    uint8_t byFlagC[32];
    uint8_t byFlagD[8];
    uint8_t byValue;
    uint8_t byRes[63];
} ZXR_CFG_16386;

/* SDK commands 1183 (get) / 1182 (set). */
typedef struct {
    /* 728 bytes. byRes1 keeps dwValueA on a 4-byte boundary: 4 + 32 + 2 + 1 + 1 = 40. */
    uint32_t dwSize;    /* 728 */
    uint8_t byName[32];
    uint16_t wValueA;
    uint8_t byValueA;
    uint8_t byRes1;
    uint32_t dwValueA;
    uint8_t byBlock[112];
    /* 512 one-byte flags run from offset 156 (44 plus the 112-byte block) to 668, where byFlagB
       starts as asserted. */
    uint8_t byFlag[512];
    uint8_t byFlagB[8];
    uint8_t byBytesA[4];
    uint16_t wValueB;
    uint8_t byBytesB[2];
    /* wValueC lands at 684 (668 + 8 + 4 + 2 + 2); 42 reserved bytes take 686 to 728. */
    uint16_t wValueC;
    uint8_t byRes2[42];
} ZXR_CFG_16387;

/* SDK commands 1185 (get) / 1184 (set). */
typedef struct {
    /* 612 bytes. byFlag ends at 552 and byBytes at 554, so wValueC is aligned at 554 as asserted. */
    uint32_t dwSize;    /* 612 */
    uint8_t byName[32];
    uint16_t wValueA;
    uint16_t wValueB;
    uint8_t byFlag[512];
    uint8_t byBytes[2];
    uint16_t wValueC;
    uint8_t byValue;
    uint8_t byRes[55];
} ZXR_CFG_16388;

/* SDK commands 1187 (get) / 1186 (set). */
typedef struct {
    uint32_t dwSize;    /* 620 */
    uint8_t byName[32];
    uint16_t wValue;
    /* These bytes carry the offset from 38 to 40, so byFlag begins on a 4-byte boundary. */
    uint8_t byRes1[2];
    uint8_t byFlag[512];
    uint8_t byRes2[68];
} ZXR_CFG_16389;

/* SDK commands 1189 (get) / 1188 (set). */
typedef struct {
    /* 88 bytes: 4 + 32 + 2 + 2 + 4 + 6 = 50, plus 38 reserved. */
    uint32_t dwSize;    /* 88 */
    uint8_t byName[32];
    uint16_t wValueA;
    uint16_t wValueB;
    uint32_t dwValue;
    uint8_t byBytes[6];
    uint8_t byRes[38];
} ZXR_CFG_16390;

/* SDK command 1190 (get). */
typedef struct {
    /* 2652 bytes. The first four 512-byte arrays end at 2052, and the 32-byte byFlagE moves
       byFlagF to 2084. */
    uint32_t dwSize;    /* 2652 */
    uint8_t byFlagA[512];
    uint8_t byFlagB[512];
    uint8_t byFlagC[512];
    uint8_t byFlagD[512];
    uint8_t byFlagE[32];
    uint8_t byFlagF[512];
    uint8_t byRes[56];
} ZXR_CFG_16391;

/* SDK command 1191 (get). */
typedef struct {
    uint32_t dwSize;    /* 104 */
    uint8_t byFlag[8];
    uint8_t byRes[92];
} ZXR_CFG_16392;

/* A 112-byte entry with no size word of its own; four of them fill offsets 4 to 452 in
   ZXR_CFG_16417. */
typedef struct {
    uint8_t byBytesA[68];
    uint8_t byRes1[6];
    uint8_t byBytesB[6];
    uint8_t byRes2[32];
} ZXR_CFG_16417_ENTRY;

/* SDK commands 1198 (get) / 1199 (set). */
typedef struct {
    /* 476 = 4 + 4 × 112 + 2 + 2 + 20. */
    uint32_t dwSize;    /* 476 */
    ZXR_CFG_16417_ENTRY struEntry[4];
    uint16_t wValueA;
    uint16_t wValueB;
    uint8_t byBytes[20];
} ZXR_CFG_16417;

/* SDK commands 2001 (get) / 2002 (set); dwValue travels in modes 0 and 1. */
typedef struct {
    /* 664 bytes. byRes1 and byMode fill bytes 14 and 15, so dwValue lands at 16. */
    uint32_t dwSize;    /* 664 */
    uint16_t wValueA;
    uint16_t wValueB;
    uint8_t byBytesA[4];
    uint16_t wValueC;
    uint8_t byRes1;
    uint8_t byMode;
    uint32_t dwValue;
    uint8_t byRes2[16];
    uint8_t byBytesB[4];
    uint8_t byRes3[624];
} ZXR_CFG_16419;

/* SDK commands 1204 / 1205. */
typedef struct {
    uint32_t dwSize;    /* 20 */
    uint8_t byBytes[16];
} ZXR_CFG_16422;

/* An address entry of SDK 2005-2008. */
typedef struct {
    /* Each entry carries its own size word, 256. The assert puts wPort at 148, which leaves 144
       bytes for struAddr; 150 + 106 = 256. */
    uint32_t dwSize;    /* 256 */
    ZXR_IPADDR struAddr;
    uint16_t wPort;
    uint8_t byBytes[106];
} ZXR_CFG_ADDR_ENTRY;

/* SDK commands 2005 / 2006. */
typedef struct {
    /* 1344 = 4 + 4 × 256 (to 1028) + 75 + 1 + 32, which puts struAddr at 1136, then 144 + 64. */
    uint32_t dwSize;    /* 1344 */
    ZXR_CFG_ADDR_ENTRY struEntry[4];
    uint8_t byBytesA[75];
    uint8_t byRes1;
    uint8_t byBytesB[32];
    ZXR_IPADDR struAddr;
    uint8_t byRes2[64];
} ZXR_CFG_2005;

/* SDK commands 2007 / 2008. */
typedef struct {
    /* 1060 = 4 + 4 × 256 + 32. The entries are the same type as in ZXR_CFG_2005, without its
       trailing fields. */
    uint32_t dwSize;    /* 1060 */
    ZXR_CFG_ADDR_ENTRY struEntry[4];
    uint8_t byRes[32];
} ZXR_CFG_2007;

/* SDK commands 2009 / 2010. */
typedef struct {
    /* byRes1 moves wValueA from 42 to 44, as asserted. */
    uint32_t dwSize;    /* 112 */
    uint8_t byBytes[38];
    uint8_t byRes1[2];
    uint16_t wValueA;
    uint16_t wValueB;
    uint8_t byRes2[64];
} ZXR_CFG_2009;

/* SDK commands 2011 / 2012. */
typedef struct {
    uint32_t dwSize;    /* 552 */
    uint8_t byData[548];
} ZXR_CFG_2011;

/* A 20-byte entry. Each 5-byte array is followed by one reserved byte so the next 16-bit field
   stays on an even offset; three entries take 60 bytes of ZXR_CFG_2015. */
typedef struct {
    uint8_t byValue;
    uint8_t byRes1[3];
    uint16_t wValueA;
    uint8_t byBytesA[5];
    uint8_t byRes2;
    uint16_t wValueB;
    uint8_t byBytesB[5];
    uint8_t byRes3;
} ZXR_CFG_2015_ENTRY;

/* SDK commands 2015 / 2016. */
typedef struct {
    /* 128 = 4 + 3 × 20 + 64. */
    uint32_t dwSize;    /* 128 */
    ZXR_CFG_2015_ENTRY struEntry[3];
    uint8_t byRes[64];
} ZXR_CFG_2015;

/* SDK commands 2018 / 2019. */
typedef struct {
    uint32_t dwSize;    /* 104 */
    uint8_t byValue;
    uint8_t byRes1[3];
    uint8_t byBytes[48];
    uint8_t byRes2[48];
} ZXR_CFG_2018;

/* SDK command 2020, both ways; no size word. */
typedef struct {
    /* Eight bytes with no dwSize in front, so nothing in the record states its length. */
    uint16_t wValue;
    uint8_t byBytes[5];
    uint8_t byRes;
} ZXR_CFG_2020;

/* SDK commands 2021 / 2022. */
typedef struct {
    uint32_t dwSize;    /* 660 */
    /* 660 = 4 + 528 + 128. */
    uint8_t byData[528];
    uint8_t byRes[128];
} ZXR_CFG_2021;

/* SDK command 2023, both ways. */
typedef struct {
    uint32_t dwSize;    /* 68 */
    uint8_t byBytes[2];
    uint8_t byRes[62];
} ZXR_CFG_2023;

/* SDK commands 2030 / 2031. */
typedef struct {
    uint32_t dwSize;    /* 848 */
    /* byRes1 rounds 229 up to 232, where byBytesB starts as asserted. */
    uint8_t byBytesA[225];
    uint8_t byRes1[3];
    uint8_t byBytesB[104];
    uint8_t byRes2[512];
} ZXR_CFG_2030;

/* SDK commands 2032 / 2033. */
typedef struct {
    uint32_t dwSize;    /* 276 */
    uint8_t byBytes[2];
    uint8_t byRes1[2];
    /* Three 32-bit values at offsets 8, 12 and 16. */
    uint32_t dwValue[3];
    uint8_t byRes2[256];
} ZXR_CFG_2032;

/* SDK commands 2037 / 2038. */
typedef struct {
    uint32_t dwSize;    /* 396 */
    /* 66 words run from offset 4 to 268, then 128 reserved bytes make 396. */
    uint32_t dwValue[66];
    uint8_t byRes[128];
} ZXR_CFG_2037;

/* SDK commands 2039 / 2040. */
typedef struct {
    uint32_t dwSize;    /* 336 */
    /* 67 words run to 272, then 64 reserved bytes make 336. */
    uint32_t dwValue[67];
    uint8_t byRes[64];
} ZXR_CFG_2039;

#ifdef __cplusplus
/* Only C++ builds run these checks. Each size or offset assert fails the build if a field edit
   above moves a later member; for example, growing byName in ZXR_CFG_16384 would move fValueB off
   68. __builtin_offsetof is a GCC/Clang builtin. */
static_assert(sizeof(ZXR_CFG_16384) == 188, "ZXR_CFG_16384 is 188 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_16384, fValueB) == 68, "ZXR_CFG_16384 layout");
static_assert(sizeof(ZXR_CFG_16386) == 172, "ZXR_CFG_16386 is 172 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_16386, byValue) == 108, "ZXR_CFG_16386 layout");
static_assert(sizeof(ZXR_CFG_16387) == 728, "ZXR_CFG_16387 is 728 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_16387, byFlagB) == 668, "ZXR_CFG_16387 layout");
static_assert(__builtin_offsetof(ZXR_CFG_16387, wValueC) == 684, "ZXR_CFG_16387 layout");
static_assert(sizeof(ZXR_CFG_16388) == 612, "ZXR_CFG_16388 is 612 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_16388, wValueC) == 554, "ZXR_CFG_16388 layout");
static_assert(sizeof(ZXR_CFG_16389) == 620, "ZXR_CFG_16389 is 620 bytes");
static_assert(sizeof(ZXR_CFG_16390) == 88, "ZXR_CFG_16390 is 88 bytes");
static_assert(sizeof(ZXR_CFG_16391) == 2652, "ZXR_CFG_16391 is 2652 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_16391, byFlagF) == 2084, "ZXR_CFG_16391 layout");
static_assert(sizeof(ZXR_CFG_16392) == 104, "ZXR_CFG_16392 is 104 bytes");
static_assert(sizeof(ZXR_CFG_16417) == 476, "ZXR_CFG_16417 is 476 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_16417, wValueA) == 452, "ZXR_CFG_16417 layout");
static_assert(sizeof(ZXR_CFG_16419) == 664, "ZXR_CFG_16419 is 664 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_16419, dwValue) == 16, "ZXR_CFG_16419 layout");
static_assert(sizeof(ZXR_CFG_16422) == 20, "ZXR_CFG_16422 is 20 bytes");
static_assert(sizeof(ZXR_CFG_ADDR_ENTRY) == 256, "ZXR_CFG_ADDR_ENTRY is 256 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_ADDR_ENTRY, wPort) == 148, "ZXR_CFG_ADDR_ENTRY layout");
static_assert(sizeof(ZXR_CFG_2005) == 1344, "ZXR_CFG_2005 is 1344 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_2005, struAddr) == 1136, "ZXR_CFG_2005 layout");
static_assert(sizeof(ZXR_CFG_2007) == 1060, "ZXR_CFG_2007 is 1060 bytes");
static_assert(sizeof(ZXR_CFG_2009) == 112, "ZXR_CFG_2009 is 112 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_2009, wValueA) == 44, "ZXR_CFG_2009 layout");
static_assert(sizeof(ZXR_CFG_2011) == 552, "ZXR_CFG_2011 is 552 bytes");
static_assert(sizeof(ZXR_CFG_2015) == 128, "ZXR_CFG_2015 is 128 bytes");
static_assert(sizeof(ZXR_CFG_2018) == 104, "ZXR_CFG_2018 is 104 bytes");
static_assert(sizeof(ZXR_CFG_2020) == 8, "ZXR_CFG_2020 is 8 bytes");
static_assert(sizeof(ZXR_CFG_2021) == 660, "ZXR_CFG_2021 is 660 bytes");
static_assert(sizeof(ZXR_CFG_2023) == 68, "ZXR_CFG_2023 is 68 bytes");
static_assert(sizeof(ZXR_CFG_2030) == 848, "ZXR_CFG_2030 is 848 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_2030, byBytesB) == 232, "ZXR_CFG_2030 layout");
static_assert(sizeof(ZXR_CFG_2032) == 276, "ZXR_CFG_2032 is 276 bytes");
static_assert(sizeof(ZXR_CFG_2037) == 396, "ZXR_CFG_2037 is 396 bytes");
static_assert(sizeof(ZXR_CFG_2039) == 336, "ZXR_CFG_2039 is 336 bytes");
#endif

#endif /* ZANSDK_CFG_UNIT16386_H */
