/*
 * Configuration records of the ZAN_* interface (ZAN_GetDVRConfig and its
 * siblings). Included by ZANSDK.h; not meant to be included alone.
 *
 * Every record is in host byte order and, unless noted, starts with its own
 * size in dwSize. Reserved bytes are zero on a get and ignored on a set.
 * Records whose meaning the library does not use are named after the
 * conversion code that carries them; their fields are named by width and
 * position only.
 */
#ifndef ZANSDK_CFG_H
#define ZANSDK_CFG_H

/* RTSP settings (ZAN_GetRtspConfig / ZAN_SetRtspConfig). */
typedef struct {
    /* The size is 4 + 2 + 54 = 60 with no padding, since wPort lands on offset 4 and the reserved
       block ends on a 4-byte boundary. */
    uint32_t dwSize;    /* 60 */
    uint16_t wPort;
    uint8_t byRes[54];
} ZXR_RTSPCFG;

/* SDK commands 1170 (get) / 1171 (set). */
typedef struct {
    /* The asserted offset of wValueA, 148, fixes ZXR_IPADDR at 144 bytes because struAddrA spans 4
       to 148. A change to ZXR_IPADDR shifts every later field here and in each other record that
       holds one. */
    uint32_t dwSize;    /* 360 */
    ZXR_IPADDR struAddrA;
    uint16_t wValueA;
    /* These two bytes pad to 152, so byText and the raw words follow at 152 and 184, and struAddrB
       starts at the asserted 200. */
    uint8_t byRes1[2];
    uint8_t byText[32];
    uint32_t dwRaw[4];  /* in the device's byte order */
    ZXR_IPADDR struAddrB;
    uint16_t wValueB;
    /* wValueB sits at 344 and wValueC at 346, leaving byRes2 to fill 348 to 360. */
    uint16_t wValueC;
    uint8_t byRes2[12];
} ZXR_CFG_16394;

/* SDK command 1172 (get only). Has no size field: its first byte is data. */
typedef struct {
    /* No field here states the record's length, so code handling it must take it from sizeof, 608
       bytes, rather than from a leading size. */
    uint8_t byValueA;
    uint8_t byValueB;
    uint8_t byBytes[4];
    /* wRaw ends at 8, so the two host-order words sit aligned at 8 and 12, and the four addresses
       start at 16. */
    uint16_t wRaw;      /* in the device's byte order */
    uint32_t dwValueA;
    uint32_t dwValueB;
    ZXR_IPADDR struAddr[4];
    /* The raw words follow the four addresses at 16 + 4 × 144 = 592, and 592 + 16 = 608 ends the
       record. */
    uint32_t dwRaw[4];  /* in the device's byte order */
} ZXR_CFG_16395;

/* Each entry is 32 + 32 + 32 + 128 = 224 single bytes, so it needs no alignment padding inside an
   array. */
typedef struct {
    uint8_t byText[32];
    uint8_t byMaskA[32]; /* one flag byte per bit */
    uint8_t byMaskB[32];
    uint8_t byRes[128];
} ZXR_CFG_16396_ENTRY;

/* SDK commands 1173 (get) / 1174 (set). */
typedef struct {
    uint32_t dwSize;    /* 1836 */
    /* dwSize, byValueA, the six bytes and byValueB fill exactly 12 bytes. struEntry therefore
       starts at 12, and the eight entries end at 12 + 8 × 224 = 1804, where byTail begins. */
    uint8_t byValueA;
    uint8_t byBytes[6];
    uint8_t byValueB;
    ZXR_CFG_16396_ENTRY struEntry[8];
    uint8_t byTail[32];
} ZXR_CFG_16396;

/* SDK command 1175 (get only). */
typedef struct {
    /* Four value bytes put the raw word at offset 8, giving 4 + 4 + 4 = 12. */
    uint32_t dwSize;    /* 12 */
    uint8_t byValues[4];
    uint32_t dwRaw;     /* in the device's byte order */
} ZXR_CFG_16397;

/* SDK command 1176 (set only). */
typedef struct {
    /* The size is 4 + 4 + 10 × 4 = 48. Each of the ten raw words, not just the first, is in the
       device's order. */
    uint32_t dwSize;    /* 48 */
    uint8_t byValues[4];
    uint32_t dwRaw[10]; /* in the device's byte order */
} ZXR_CFG_16398;

/* SDK commands 8000 (get) / 8001 (set). */
typedef struct {
    /* The size is 4 + 4 + 96 = 104, with no padding. */
    uint32_t dwSize;    /* 104 */
    uint32_t dwValue;
    uint8_t byData[96];
} ZXR_CFG_20480;

/* SDK commands 8002 (get) / 8003 (set). */
typedef struct {
    uint32_t dwSize;    /* 748 */
    /* The four leading bytes end at 8, so byFlags, the two texts and byData start at 8, 72, 136
       and 200, and byTail fills 712 to 748. */
    uint8_t byValueA;
    uint8_t byBytes[2];
    uint8_t byValueB;
    uint8_t byFlags[64];
    uint8_t byTextA[64];
    uint8_t byTextB[64];
    uint8_t byData[512];
    uint8_t byTail[36];
} ZXR_CFG_20481;

/* SDK commands 8004 (get) / 8005 (set). */
typedef struct {
    /* The bytes from 12 to 17 let byValueC fill offset 17, so wValue lands aligned at 18. byFlagsA
       then ends at 84, which keeps dwValueD and dwValueE 4-aligned at 84 and 88. */
    uint32_t dwSize;    /* 224 */
    uint8_t byValues[4];
    uint32_t dwValueA;
    uint8_t byValueB;
    uint8_t byBytes[4];
    uint8_t byValueC;
    uint16_t wValue;
    uint8_t byFlagsA[64];
    uint32_t dwValueD;
    uint32_t dwValueE;
    uint8_t byFlagsB[96];
    uint8_t byTail[36];
} ZXR_CFG_20482;

/* SDK commands 8006 (get) / 8007 (set). */
typedef struct {
    /* The size is 4 + 16 + 64 + 32 = 116, and the raw words sit right after the size at offset 4. */
    uint32_t dwSize;    /* 116 */
    uint32_t dwRaw[4];  /* in the device's byte order */
    uint8_t byFlags[64];
    uint8_t byTail[32];
} ZXR_CFG_20483;

/* SDK commands 8008 (get) / 8009 (set). */
typedef struct {
    /* The three words and the raw word end at 20. The four single bytes fill 20 to 24, so dwValue
       is aligned at 24, and byFlags ends at 124, where byTail starts. */
    uint32_t dwSize;    /* 148 */
    uint32_t dwValues[3];
    uint32_t dwRaw;     /* in the device's byte order */
    uint8_t byValueA;
    uint8_t byBytes[2];
    uint8_t byValueB;
    uint32_t dwValue;
    uint8_t byFlags[96];
    uint8_t byTail[24];
} ZXR_CFG_20484;

/* SDK commands 8010 (get) / 8011 (set). */
typedef struct {
    /* The size is 4 + 144 + 64 = 212, which again pins ZXR_IPADDR at 144 bytes. */
    uint32_t dwSize;    /* 212 */
    ZXR_IPADDR struAddr;
    uint8_t byRes[64];
} ZXR_CFG_20485;

/* SDK commands 8012 (get) / 8013 (set). */
typedef struct {
    /* The size is 4 + 16 = 20. */
    uint32_t dwSize;    /* 20 */
    uint8_t byData[16];
} ZXR_CFG_20486;

/* SDK commands 8014 (get) / 8015 (set). Packed: the device's four raw words
 * sit at the unaligned offset 322. */
typedef struct __attribute__((packed)) {
    /* Without packing, the compiler would move dwRaw to 324 to align it, and the record would grow
       to 344 bytes. Packing also drops the type's alignment to one byte. */
    uint32_t dwSize;    /* 340 */
    uint8_t byValueA;
    uint8_t byValueB;
    uint8_t byBytes[6];
    /* The six bytes before dwValueA already bring the offset to 12, so dwValueA and dwValueB sit
       at 12 and 16 with no padding. */
    uint32_t dwValueA;
    uint32_t dwValueB;
    uint8_t byValueC;
    uint8_t byValueD;
    uint8_t byRes1[6];
    ZXR_IPADDR struAddrA;
    uint8_t byValues[4];
    ZXR_IPADDR struAddrB;
    uint16_t wValue;
    /* A plain uint32_t pointer to this member would be 2 bytes off a 4-byte boundary. Reading it
       through the member or by byte copy lets the compiler handle the misalignment. */
    uint32_t dwRaw[4];  /* in the device's byte order */
    uint8_t byRes2[2];
} ZXR_CFG_20487;

/* SDK commands 1145 (get) / 1146 (set). */
typedef struct {
    /* The two bytes and wRawA fill 4 to 8, so struAddrA spans 8 to 152. wValueA, wRawB and byTextA
       then reach 188, where dwRawA begins. */
    uint32_t dwSize;    /* 456 */
    uint8_t byValueA;
    uint8_t byValueB;
    uint16_t wRawA;     /* in the device's byte order */
    ZXR_IPADDR struAddrA;
    uint16_t wValueA;
    uint16_t wRawB;
    uint8_t byTextA[32];
    uint32_t dwRawA[6];
    /* dwRawA ends at 188 + 24 = 212, the start of struAddrB, which runs to 356. wValueB and wRawC
       then fill 356 to 360. */
    ZXR_IPADDR struAddrB;
    uint16_t wValueB;
    uint16_t wRawC;
    uint8_t byTextB[32];
    /* The record closes at 392 + 16 × 4 = 456, with no tail padding. */
    uint32_t dwRawB[16];
} ZXR_CFG_20488;

/* SDK command 1147 (batch get through ZAN_GetDeviceConfig; the condition is
 * one u32). */
typedef struct {
    /* The size is 4 + 64 = 68. */
    uint32_t dwSize;    /* 68 */
    uint8_t byData[64];
} ZXR_CFG_20489;

/* User lists (SDK 124/125, 202/203, 1006/1007). Flags are 0 or 1. */
typedef struct {
    /* 32 + 16 = 48 bytes of text put dwLocalPerm at 48, so the two 32-word arrays span 48 to 304,
       before the peer text and MAC. */
    char sUserName[32];
    char sPassword[16];
    uint32_t dwLocalPerm[32];   /* 0-11 travel */
    uint32_t dwRemotePerm[32];  /* 0-19 travel */
    char sPeerIp[16];
    uint8_t byPeerMac[6];
    /* These two bytes take the entry from 326 to 328, a multiple of 4, which keeps each of the 16
       entries word-aligned. */
    uint8_t byRes[2];
} ZXR_USER_ENTRY;

typedef struct {
    /* The size is 4 + 16 × 328 = 5252. */
    uint32_t dwSize;    /* 5252 */
    ZXR_USER_ENTRY struUser[16];
} ZXR_USER_LIST;

/* This entry matches ZXR_USER_ENTRY except for three channel masks, which add 12 bytes to make
   340. dwChanMask1 sits between the two permission arrays, while dwChanMask0 and dwChanMask2
   follow the remote one, so the masks are not in numeric order in memory. */
typedef struct {
    char sUserName[32];
    char sPassword[16];
    uint32_t dwLocalPerm[32];
    uint32_t dwChanMask1;       /* one bit per channel 0-15 */
    uint32_t dwRemotePerm[32];
    uint32_t dwChanMask0;
    uint32_t dwChanMask2;
    char sPeerIp[16];
    uint8_t byPeerMac[6];
    uint8_t byRes[2];
} ZXR_USER_ENTRY_EX;

typedef struct {
    /* The size is 4 + 16 × 340 = 5444. */
    uint32_t dwSize;    /* 5444 */
    ZXR_USER_ENTRY_EX struUser[16];
} ZXR_USER_LIST_EX;

/* Permissions here take one byte each instead of one word, so the two arrays use 64 bytes and
   byChanPerm starts at 112. */
typedef struct {
    char sUserName[32];
    char sPassword[16];
    uint8_t byLocalPerm[32];    /* 0-11 travel */
    uint8_t byRemotePerm[32];   /* 0-19 travel */
    /* The 8 × 64 = 512 bytes end at 624, where struPeerIp starts. byChanPerm[i][c] holds channel
       c's flag in row i. */
    uint8_t byChanPerm[8][64];  /* one flag per channel 0-63 */
    ZXR_IPADDR struPeerIp;
    uint8_t byPeerMac[6];
    /* byUserAttr sits at 774, and byRes carries the entry to 792, a multiple of 4. */
    uint8_t byUserAttr[4];
    uint8_t byRes[14];
} ZXR_USER_ENTRY_WIDE;

typedef struct {
    /* The size is 4 + 32 × 792 = 25348. This list holds 32 users, against 16 in each of the other
       two user lists. */
    uint32_t dwSize;    /* 25348 */
    ZXR_USER_ENTRY_WIDE struUser[32];
} ZXR_USER_LIST_WIDE;

/* Network interfaces (SDK 102/103, 1000/1001, 1161/1162). IPv4 fields are
 * dotted texts; pairs are IPv4 and IPv6 texts. */
typedef struct {
    /* Each interface is 16 + 16 + 4 + 2 + 6 = 44 bytes, so two of them fill offsets 4 to 92. */
    char sNetifIp[16];
    char sNetifMask[16];
    uint32_t dwNetifWord;
    uint16_t wNetifParam;
    uint8_t byNetifMac[6];
} ZXR_NETIF;

typedef struct {
    uint32_t dwSize;    /* 376 */
    ZXR_NETIF struNetif[2];
    char sAddrC[16];
    uint16_t wParamC;
    char sHostText[16];
    char sAddrF[16];
    char sAddrG[16];
    char sStorageIp[16];
    char sStoragePath[128];
    /* The texts after wParamC start at 110 and need no alignment. These two bytes then pad 302 to
       304, so dwParamE stays 4-aligned. */
    uint8_t byRes1[2];
    uint32_t dwParamE;
    char sText32[32];
    uint8_t byBlock16[16];
    char sAddrH[16];
    /* wPortB at 372 and byRes2 bring the record to 376. */
    uint16_t wPortB;
    uint8_t byRes2[2];
} ZXR_NET_CFG;

/* Unlike ZXR_NETIF, the address and mask are ZXR_IPADDR records, giving 144 + 144 + 4 + 2 + 2 + 6
   + 2 = 304 bytes. */
typedef struct {
    ZXR_IPADDR struNetifIp;
    ZXR_IPADDR struNetifMask;
    uint32_t dwNetifWord;
    uint16_t wNetifParam;
    uint16_t wMtu;
    uint8_t byNetifMac[6];
    uint8_t byRes[2];
} ZXR_NETIF_V2;

typedef struct {
    uint32_t dwSize;    /* 1956 */
    /* The two interfaces span 4 to 612, and the three addresses after them end at 1044. */
    ZXR_NETIF_V2 struNetif[2];
    ZXR_IPADDR struAddrA;
    ZXR_IPADDR struAddrB;
    ZXR_IPADDR struAddrC;
    uint16_t wParamA;
    uint16_t wParamB;
    uint16_t wParamC;
    /* byParamD and byRes1 fill 1050 to 1052, so struAddrD begins at the asserted 1052. */
    uint8_t byParamD;
    uint8_t byRes1;
    ZXR_IPADDR struAddrD;
    ZXR_IPADDR struAddrE;
    char sHostText[64];
    uint16_t wPortA;    /* not sent to the device */
    /* wPortA and wPortB fill 1404 to 1408, which keeps struAddrF at 1408. */
    uint16_t wPortB;
    ZXR_IPADDR struAddrF;
    ZXR_IPADDR struAddrG;
    /* dwParamE sits at 1696, right after struAddrG. struAddrH at 1748 and byRes2 then end the
       record at 1956. */
    uint32_t dwParamE;
    char sText32[32];
    uint8_t byBlock16[16];
    ZXR_IPADDR struAddrH;
    uint8_t byRes2[64];
} ZXR_NET_CFG_V2;

/* This entry has no per-interface wNetifParam; the enclosing record carries a single wNetifParam0
   at 3472 instead. byNetifOpt sits at 304 and byRes2 pads to 308, so the three addresses end at
   308 + 3 × 144 = 740. */
typedef struct {
    ZXR_IPADDR struNetifIp;
    ZXR_IPADDR struNetifMask;
    uint32_t dwNetifWord;
    uint8_t byRes0[2];
    uint16_t wMtu;
    uint8_t byNetifMac[6];
    uint8_t byRes1[2];
    uint8_t byNetifOpt;
    uint8_t byRes2[3];
    ZXR_IPADDR struNetifAddrE;  /* interfaces 0 and 1 only */
    ZXR_IPADDR struNetifAddrC;
    ZXR_IPADDR struNetifAddrD;
} ZXR_NETIF_V3;

typedef struct {
    uint32_t dwSize;    /* 3848 */
    /* The two mode bytes and byRes0 fill 4 to 8, so the four 740-byte interfaces span 8 to 2968. */
    uint8_t byNetMode0;
    uint8_t byNetMode1;
    uint8_t byRes0[2];
    ZXR_NETIF_V3 struNetif[4];
    ZXR_IPADDR struAddrA;
    ZXR_IPADDR struAddrB;
    ZXR_IPADDR struAddrC;
    uint16_t wParamA;
    uint16_t wParamB;
    uint16_t wParamC;
    char sHostText[64];
    uint16_t wPortA;
    /* wPortA, wNetifParam0 and wPortB fill 3470 to 3476, and byRes1 then reaches 3482. */
    uint16_t wNetifParam0;
    uint16_t wPortB;
    uint8_t byRes1[6];
    /* struAddrF starts at 3482, which is only 2-aligned, so the asserted offset holds only while
       ZXR_IPADDR needs at most 2-byte alignment. byRes2 then restores 4-byte alignment for
       dwParamE at 3628. */
    ZXR_IPADDR struAddrF;
    uint8_t byRes2[2];
    uint32_t dwParamE;
    char sText32[32];
    uint8_t byBlock16[16];
    ZXR_IPADDR struAddrH;
    /* byRes3 runs from 3824 to 3848. */
    uint8_t byRes3[24];
} ZXR_NET_CFG_V3;

#ifdef __cplusplus
/* These checks are compiled only when __cplusplus is defined, so a C-only build gets none of them.
   __builtin_offsetof is the GCC and Clang form of offsetof. Any field change that moves an
   asserted size or offset stops the C++ build. */
static_assert(sizeof(ZXR_RTSPCFG) == 60, "ZXR_RTSPCFG is 60 bytes");
static_assert(sizeof(ZXR_CFG_16394) == 360, "ZXR_CFG_16394 is 360 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_16394, wValueA) == 148, "ZXR_CFG_16394 layout");
static_assert(__builtin_offsetof(ZXR_CFG_16394, struAddrB) == 200, "ZXR_CFG_16394 layout");
static_assert(__builtin_offsetof(ZXR_CFG_16394, wValueC) == 346, "ZXR_CFG_16394 layout");
static_assert(sizeof(ZXR_CFG_16395) == 608, "ZXR_CFG_16395 is 608 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_16395, struAddr) == 16, "ZXR_CFG_16395 layout");
static_assert(__builtin_offsetof(ZXR_CFG_16395, dwRaw) == 592, "ZXR_CFG_16395 layout");
static_assert(sizeof(ZXR_CFG_16396_ENTRY) == 224, "ZXR_CFG_16396_ENTRY is 224 bytes");
static_assert(sizeof(ZXR_CFG_16396) == 1836, "ZXR_CFG_16396 is 1836 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_16396, struEntry) == 12, "ZXR_CFG_16396 layout");
static_assert(__builtin_offsetof(ZXR_CFG_16396, byTail) == 1804, "ZXR_CFG_16396 layout");
static_assert(sizeof(ZXR_CFG_16397) == 12, "ZXR_CFG_16397 is 12 bytes");
static_assert(sizeof(ZXR_CFG_16398) == 48, "ZXR_CFG_16398 is 48 bytes");
static_assert(sizeof(ZXR_CFG_20480) == 104, "ZXR_CFG_20480 is 104 bytes");
static_assert(sizeof(ZXR_CFG_20481) == 748, "ZXR_CFG_20481 is 748 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_20481, byData) == 200, "ZXR_CFG_20481 layout");
static_assert(__builtin_offsetof(ZXR_CFG_20481, byTail) == 712, "ZXR_CFG_20481 layout");
static_assert(sizeof(ZXR_CFG_20482) == 224, "ZXR_CFG_20482 is 224 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_20482, wValue) == 18, "ZXR_CFG_20482 layout");
static_assert(__builtin_offsetof(ZXR_CFG_20482, dwValueD) == 84, "ZXR_CFG_20482 layout");
static_assert(__builtin_offsetof(ZXR_CFG_20482, byFlagsB) == 92, "ZXR_CFG_20482 layout");
static_assert(__builtin_offsetof(ZXR_CFG_20482, byTail) == 188, "ZXR_CFG_20482 layout");
static_assert(sizeof(ZXR_CFG_20483) == 116, "ZXR_CFG_20483 is 116 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_20483, byTail) == 84, "ZXR_CFG_20483 layout");
static_assert(sizeof(ZXR_CFG_20484) == 148, "ZXR_CFG_20484 is 148 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_20484, dwValue) == 24, "ZXR_CFG_20484 layout");
static_assert(__builtin_offsetof(ZXR_CFG_20484, byTail) == 124, "ZXR_CFG_20484 layout");
static_assert(sizeof(ZXR_CFG_20485) == 212, "ZXR_CFG_20485 is 212 bytes");
static_assert(sizeof(ZXR_CFG_20486) == 20, "ZXR_CFG_20486 is 20 bytes");
static_assert(sizeof(ZXR_CFG_20487) == 340, "ZXR_CFG_20487 is 340 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_20487, struAddrA) == 28, "ZXR_CFG_20487 layout");
static_assert(__builtin_offsetof(ZXR_CFG_20487, byValues) == 172, "ZXR_CFG_20487 layout");
static_assert(__builtin_offsetof(ZXR_CFG_20487, struAddrB) == 176, "ZXR_CFG_20487 layout");
static_assert(__builtin_offsetof(ZXR_CFG_20487, wValue) == 320, "ZXR_CFG_20487 layout");
static_assert(__builtin_offsetof(ZXR_CFG_20487, dwRaw) == 322, "ZXR_CFG_20487 layout");
static_assert(sizeof(ZXR_CFG_20488) == 456, "ZXR_CFG_20488 is 456 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_20488, wValueA) == 152, "ZXR_CFG_20488 layout");
static_assert(__builtin_offsetof(ZXR_CFG_20488, dwRawA) == 188, "ZXR_CFG_20488 layout");
static_assert(__builtin_offsetof(ZXR_CFG_20488, struAddrB) == 212, "ZXR_CFG_20488 layout");
static_assert(__builtin_offsetof(ZXR_CFG_20488, byTextB) == 360, "ZXR_CFG_20488 layout");
static_assert(__builtin_offsetof(ZXR_CFG_20488, dwRawB) == 392, "ZXR_CFG_20488 layout");
static_assert(sizeof(ZXR_CFG_20489) == 68, "ZXR_CFG_20489 is 68 bytes");
static_assert(sizeof(ZXR_USER_ENTRY) == 328, "ZXR_USER_ENTRY is 328 bytes");
static_assert(__builtin_offsetof(ZXR_USER_ENTRY, dwRemotePerm) == 176, "ZXR_USER_ENTRY layout");
static_assert(__builtin_offsetof(ZXR_USER_ENTRY, sPeerIp) == 304, "ZXR_USER_ENTRY layout");
static_assert(__builtin_offsetof(ZXR_USER_ENTRY, byPeerMac) == 320, "ZXR_USER_ENTRY layout");
static_assert(sizeof(ZXR_USER_LIST) == 5252, "ZXR_USER_LIST is 5252 bytes");
static_assert(sizeof(ZXR_USER_ENTRY_EX) == 340, "ZXR_USER_ENTRY_EX is 340 bytes");
static_assert(__builtin_offsetof(ZXR_USER_ENTRY_EX, dwChanMask1) == 176, "ZXR_USER_ENTRY_EX layout");
static_assert(__builtin_offsetof(ZXR_USER_ENTRY_EX, dwRemotePerm) == 180, "ZXR_USER_ENTRY_EX layout");
static_assert(__builtin_offsetof(ZXR_USER_ENTRY_EX, dwChanMask0) == 308, "ZXR_USER_ENTRY_EX layout");
static_assert(__builtin_offsetof(ZXR_USER_ENTRY_EX, sPeerIp) == 316, "ZXR_USER_ENTRY_EX layout");
static_assert(__builtin_offsetof(ZXR_USER_ENTRY_EX, byPeerMac) == 332, "ZXR_USER_ENTRY_EX layout");
static_assert(sizeof(ZXR_USER_LIST_EX) == 5444, "ZXR_USER_LIST_EX is 5444 bytes");
static_assert(sizeof(ZXR_USER_ENTRY_WIDE) == 792, "ZXR_USER_ENTRY_WIDE is 792 bytes");
static_assert(__builtin_offsetof(ZXR_USER_ENTRY_WIDE, byChanPerm) == 112, "ZXR_USER_ENTRY_WIDE layout");
static_assert(__builtin_offsetof(ZXR_USER_ENTRY_WIDE, struPeerIp) == 624, "ZXR_USER_ENTRY_WIDE layout");
static_assert(__builtin_offsetof(ZXR_USER_ENTRY_WIDE, byPeerMac) == 768, "ZXR_USER_ENTRY_WIDE layout");
static_assert(__builtin_offsetof(ZXR_USER_ENTRY_WIDE, byUserAttr) == 774, "ZXR_USER_ENTRY_WIDE layout");
static_assert(sizeof(ZXR_USER_LIST_WIDE) == 25348, "ZXR_USER_LIST_WIDE is 25348 bytes");
static_assert(sizeof(ZXR_NETIF) == 44, "ZXR_NETIF is 44 bytes");
static_assert(sizeof(ZXR_NET_CFG) == 376, "ZXR_NET_CFG is 376 bytes");
static_assert(__builtin_offsetof(ZXR_NET_CFG, sAddrC) == 92, "ZXR_NET_CFG layout");
static_assert(__builtin_offsetof(ZXR_NET_CFG, sHostText) == 110, "ZXR_NET_CFG layout");
static_assert(__builtin_offsetof(ZXR_NET_CFG, sStoragePath) == 174, "ZXR_NET_CFG layout");
static_assert(__builtin_offsetof(ZXR_NET_CFG, dwParamE) == 304, "ZXR_NET_CFG layout");
static_assert(__builtin_offsetof(ZXR_NET_CFG, sAddrH) == 356, "ZXR_NET_CFG layout");
static_assert(__builtin_offsetof(ZXR_NET_CFG, wPortB) == 372, "ZXR_NET_CFG layout");
static_assert(sizeof(ZXR_NETIF_V2) == 304, "ZXR_NETIF_V2 is 304 bytes");
static_assert(sizeof(ZXR_NET_CFG_V2) == 1956, "ZXR_NET_CFG_V2 is 1956 bytes");
static_assert(__builtin_offsetof(ZXR_NET_CFG_V2, struAddrA) == 612, "ZXR_NET_CFG_V2 layout");
static_assert(__builtin_offsetof(ZXR_NET_CFG_V2, wParamA) == 1044, "ZXR_NET_CFG_V2 layout");
static_assert(__builtin_offsetof(ZXR_NET_CFG_V2, struAddrD) == 1052, "ZXR_NET_CFG_V2 layout");
static_assert(__builtin_offsetof(ZXR_NET_CFG_V2, sHostText) == 1340, "ZXR_NET_CFG_V2 layout");
static_assert(__builtin_offsetof(ZXR_NET_CFG_V2, wPortA) == 1404, "ZXR_NET_CFG_V2 layout");
static_assert(__builtin_offsetof(ZXR_NET_CFG_V2, struAddrF) == 1408, "ZXR_NET_CFG_V2 layout");
static_assert(__builtin_offsetof(ZXR_NET_CFG_V2, dwParamE) == 1696, "ZXR_NET_CFG_V2 layout");
static_assert(__builtin_offsetof(ZXR_NET_CFG_V2, struAddrH) == 1748, "ZXR_NET_CFG_V2 layout");
static_assert(sizeof(ZXR_NETIF_V3) == 740, "ZXR_NETIF_V3 is 740 bytes");
static_assert(__builtin_offsetof(ZXR_NETIF_V3, byNetifOpt) == 304, "ZXR_NETIF_V3 layout");
static_assert(__builtin_offsetof(ZXR_NETIF_V3, struNetifAddrE) == 308, "ZXR_NETIF_V3 layout");
static_assert(sizeof(ZXR_NET_CFG_V3) == 3848, "ZXR_NET_CFG_V3 is 3848 bytes");
static_assert(__builtin_offsetof(ZXR_NET_CFG_V3, struAddrA) == 2968, "ZXR_NET_CFG_V3 layout");
static_assert(__builtin_offsetof(ZXR_NET_CFG_V3, wParamA) == 3400, "ZXR_NET_CFG_V3 layout");
static_assert(__builtin_offsetof(ZXR_NET_CFG_V3, sHostText) == 3406, "ZXR_NET_CFG_V3 layout");
static_assert(__builtin_offsetof(ZXR_NET_CFG_V3, wPortA) == 3470, "ZXR_NET_CFG_V3 layout");
static_assert(__builtin_offsetof(ZXR_NET_CFG_V3, struAddrF) == 3482, "ZXR_NET_CFG_V3 layout");
static_assert(__builtin_offsetof(ZXR_NET_CFG_V3, dwParamE) == 3628, "ZXR_NET_CFG_V3 layout");
static_assert(__builtin_offsetof(ZXR_NET_CFG_V3, struAddrH) == 3680, "ZXR_NET_CFG_V3 layout");
#endif

/* The base configuration records. */
#include "ZANSDK_cfg_base.h"
#include "ZANSDK_cfg_stream.h"
#include "ZANSDK_cfg_unit12288.h"
#include "ZANSDK_cfg_alarm.h"
#include "ZANSDK_cfg_ability.h"
#include "ZANSDK_cfg_snap.h"
#include "ZANSDK_cfg_unit16386.h"
#include "ZANSDK_cfg_vca.h"

#endif /* ZANSDK_CFG_H */
