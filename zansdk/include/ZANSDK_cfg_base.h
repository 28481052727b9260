/*
 * Base configuration records of the ZAN_* interface: pictures, alarm
 * inputs/outputs and event handling, compression and record schedules,
 * network services and storage, and the further base records. Included by
 * ZANSDK_cfg.h; not meant to be included alone.
 *
 * Schedules are arrays of 4-byte time segments kept in the device's byte
 * order. Flags are bytes holding 0 or 1. Records the library does not
 * interpret are named after their conversion code, their fields by width.
 */
#ifndef ZANSDK_CFG_BASE_H
#define ZANSDK_CFG_BASE_H

/* A position and a rectangle on a 704 x 576 picture. */
typedef struct {
    uint16_t wX;
    uint16_t wY;
} ZXR_PIC_POS;

/* Eight bytes of four unsigned 16-bit values with 2-byte alignment, so each extra rectangle adds
   exactly 8 bytes to a record: ZXR_PIC_CFG_EX carries three more than ZXR_PIC_CFG, and 868 + 3 x 8
   = 892. */
typedef struct {
    uint16_t wX;
    uint16_t wY;
    uint16_t wWidth;
    uint16_t wHeight;
} ZXR_PIC_RECT;

/* SDK commands 104 / 105. */
typedef struct {
    /* Offsets: the name at 4-35, byPicOpt at 52, the motion schedule at 64, the grid at 176,
       byMotionOpt at 572, byChanFlags at 696, struRectB at 716, dwSchedC at 732, struRectD at 848
       and byOptE at 864, as the assertions at the end check. */
    uint32_t dwSize;    /* 868 */
    char sChanName[32];
    uint32_t dwPicWord;
    uint8_t byPicAdjust[4];
    uint32_t dwPicMode;
    ZXR_PIC_POS struNamePos;
    uint8_t byPicOpt;
    uint8_t byRes1[3];
    uint32_t dwPicParam;
    uint8_t byPicFlags[4];
    /* Seven rows of four 4-byte segments make 112 bytes at 64-175; segment [r][s] sits at 64 +
       (r*4 + s)*4, so [6][3] is at 64 + 27*4 = 172, the last word before the grid. */
    uint32_t dwMotionSched[7][4];
    /* Row-major, 22 bytes per row: cell [r][c] is at 176 + r*22 + c, so [17][21] lands on 571, the
       byte just before byMotionOpt at 572. */
    uint8_t byMotionGrid[18][22];
    /* Two option bytes plus two reserved bytes keep dwMotionParam at 576, a 4-byte boundary. */
    uint8_t byMotionOpt[2];
    uint8_t byRes2[2];
    uint32_t dwMotionParam;
    uint8_t byMotionFlags[4];
    uint32_t dwSchedB[7][4];
    uint8_t byChanFlags[16];
    uint32_t dwParamB;
    ZXR_PIC_RECT struRectB;
    uint32_t dwParamC;
    uint8_t byFlagsC[4];
    uint32_t dwSchedC[7][4];
    uint32_t dwParamD;
    ZXR_PIC_RECT struRectD;
    uint32_t dwParamE;
    ZXR_PIC_POS struPos2;
    uint8_t byOptE[3];
    uint8_t byRes3;
} ZXR_PIC_CFG;

/* SDK commands 200 / 201. */
typedef struct {
    uint32_t dwSize;    /* 892 */
    char sChanName[32];
    uint32_t dwPicWord;
    uint8_t byPicAdjust[4];
    uint32_t dwPicMode;
    ZXR_PIC_POS struNamePos;
    uint8_t byPicOpt;
    uint8_t byRes1[3];
    uint32_t dwPicParam;
    uint8_t byPicFlags[4];
    uint32_t dwMotionSched[7][4];
    uint8_t byMotionGrid[18][22];
    /* Three option bytes plus one reserved byte take the same four bytes as in ZXR_PIC_CFG, so
       every offset up to struRectD (848) matches the older record. */
    uint8_t byMotionOpt[3];
    uint8_t byRes2;
    uint32_t dwMotionParam;
    uint8_t byMotionFlags[4];
    uint32_t dwSchedB[7][4];
    uint8_t byChanFlags[16];
    uint32_t dwParamB;
    ZXR_PIC_RECT struRectB;
    uint32_t dwParamC;
    uint8_t byFlagsC[4];
    uint32_t dwSchedC[7][4];
    uint32_t dwParamD;
    /* Four rectangles fill 848-879, so dwParamE moves from 856 to 880 and everything after it sits
       24 bytes later than in ZXR_PIC_CFG. */
    ZXR_PIC_RECT struRectD[4];
    uint32_t dwParamE;
    ZXR_PIC_POS struPos2;
    uint8_t byOptE[3];
    /* Takes the byte that ZXR_PIC_CFG leaves reserved at its end (867 there, 891 here). */
    uint8_t byOptF;
} ZXR_PIC_CFG_EX;

/* SDK commands 1002 / 1003. */
typedef struct {
    /* Offsets: byPicFlags at 120, byMotionSel at 440, the grid at 768, byMotionOpt at 6912,
       byChanFlags at 7240, dwSchedC at 7416, struRectD at 7644 and byOptE at 7684. */
    uint32_t dwSize;    /* 7752 */
    char sChanName[32];
    uint32_t dwPicWord;
    /* The segment times take bytes 32-63 of this array, which are record bytes 72-103. */
    uint8_t byPicSegments[64];  /* 8 x 4 adjustment bytes, then 8 segment times */
    uint32_t dwPicMode;
    ZXR_PIC_POS struNamePos;
    uint32_t dwPicOpt;
    uint32_t dwPicParam;
    uint8_t byPicFlags[96];
    /* Seven rows of eight segments make 224 bytes at 216-439; [r][s] is at 216 + (r*8 + s)*4, so
       [6][7] is at 436, just before byMotionSel. */
    uint32_t dwMotionSched[7][8];
    uint8_t byMotionSel;
    uint8_t byRes1[3];
    uint32_t dwMotionWord;
    uint8_t byMotionFlags[96];
    uint32_t dwSchedA[7][8];
    /* 64 rows of 96 bytes, 6144 in all; cell [r][c] is at 768 + r*96 + c, so [63][95] is at 6911,
       the byte before byMotionOpt. */
    uint8_t byMotionGrid[64][96];
    uint8_t byMotionOpt[3];
    uint8_t byRes2;
    uint32_t dwMotionParam;
    uint8_t byAlarmFlags[96];
    uint32_t dwSchedB[7][8];
    uint8_t byChanFlags[64];
    uint32_t dwParamB;
    ZXR_PIC_RECT struRectB;
    uint32_t dwParamC;
    uint8_t byFlagsC[96];
    uint32_t dwSchedC[7][8];
    uint32_t dwParamD;
    ZXR_PIC_RECT struRectD[4];
    uint32_t dwParamE;
    ZXR_PIC_POS struPos2;
    uint8_t byOptE[5];
    /* byOptE takes 7684-7688 and these 63 reserved bytes bring the record to 7752. */
    uint8_t byRes3[63];
} ZXR_PIC_CFG_V2;

/* SDK commands 114 / 115 (the channel is the alarm input). */
typedef struct {
    /* Offsets: the name at 4-35, the word at 40, the handle flags at 44-47, the schedule at 48-159
       and byOutputFlags at 160. */
    uint32_t dwSize;    /* 272 */
    char sAlarmInName[32];
    uint8_t byAlarmInOpt[3];
    uint8_t byRes1;
    uint32_t dwAlarmInWord;
    uint8_t byHandleFlags[4];
    uint32_t struAlarmInSched[7][4];
    uint8_t byOutputFlags[16];
    /* Six 16-byte link arrays follow one another, byLinkA at 176 through byLinkF at 256, which
       ends the record at 272. */
    uint8_t byLinkA[16];
    uint8_t byLinkB[16];
    uint8_t byLinkC[16];
    uint8_t byLinkD[16];
    uint8_t byLinkE[16];
    uint8_t byLinkF[16];
} ZXR_ALARMIN_CFG;

/* SDK commands 1024 / 1025. */
typedef struct {
    /* Offsets: byHandleFlags at 44-139, the schedule at 140-363, byOutputFlags at 364, byLinkA at
       428 and byLinkB at 492. */
    uint32_t dwSize;    /* 1020 */
    char sAlarmInName[32];
    uint8_t byAlarmInOpt[3];
    uint8_t byRes1;
    uint32_t dwAlarmInWord;
    uint8_t byHandleFlags[96];
    uint32_t struAlarmInSched[7][8];
    uint8_t byOutputFlags[64];
    uint8_t byLinkA[64];
    uint8_t byLinkB[64];
    /* byLinkG (556) and wLinkWords (620-747, 64 two-byte values) sit between byLinkB and byLinkC,
       so byLinkC-byLinkF do not keep the positions they have in ZXR_ALARMIN_CFG; byLinkF is at
       940. */
    uint8_t byLinkG[64];
    uint16_t wLinkWords[64];
    uint8_t byLinkC[64];
    uint8_t byLinkD[64];
    uint8_t byLinkE[64];
    uint8_t byLinkF[64];
    uint8_t byRes2[16];
} ZXR_ALARMINCFG_V30;

/* SDK commands 116 / 117. */
typedef struct {
    uint32_t dwSize;    /* 152 */
    char sOutputName[32];
    uint32_t dwOutputWord;
    /* Seven rows of four segments, 112 bytes at 40-151, close the record. */
    uint32_t struOutputSched[7][4];
} ZXR_OUTPUT_CFG;

/* SDK commands 1026 / 1027. */
typedef struct {
    uint32_t dwSize;    /* 280 */
    char sOutputName[32];
    uint32_t dwOutputWord;
    /* Seven rows of eight segments at 40-263, then 16 reserved bytes make 280. */
    uint32_t struOutputSched[7][8];
    uint8_t byRes[16];
} ZXR_OUTPUT_CFG_V2;

/* Eight bytes per entry; sixteen of them after dwSize make 132, and entry k is at 4 + 8k, so entry
   9 is at 76. */
typedef struct {
    uint32_t dwHandleType;
    uint8_t byHandleOutput[4];
} ZXR_HANDLE_ENTRY;

/* SDK commands 126 / 127. Devices report entries 9 and 10 also as 5 and 6
 * and take entries 5 and 6 in place of 9 and 10. */
typedef struct {
    uint32_t dwSize;    /* 132 */
    ZXR_HANDLE_ENTRY struHandle[16];
} ZXR_EVENT_HANDLE_CFG;

/* 100 bytes per entry; entry k of the newer list is at 4 + 100k, so entry 31 is at 3104 and ends
   the 3204-byte record. */
typedef struct {
    uint32_t dwHandleType;
    uint8_t byHandleOutput[96];
} ZXR_HANDLE_ENTRY_V2;

/* SDK commands 1034 / 1035. */
typedef struct {
    uint32_t dwSize;    /* 3204 */
    ZXR_HANDLE_ENTRY_V2 struHandle[32];
} ZXR_EVENT_HANDLE_CFG_V2;

/* Compression blocks. byStreamKind is 0 or 1 (bit 7 kept where noted). */
typedef struct {
    /* Twelve bytes per block; in ZXR_COMP_CFG the two blocks sit at 4 and 16. */
    uint8_t byStreamKind;
    uint8_t byCompOpt[3];
    uint32_t dwCompValueA;
    uint32_t dwCompValueB;
} ZXR_COMP_BLOCK;

/* SDK commands 106 / 107 and 132 / 133. */
typedef struct {
    uint32_t dwSize;    /* 28 */
    ZXR_COMP_BLOCK struBlock[2];
} ZXR_COMP_CFG;

/* Sixteen bytes per block, with wCompParam at 12 inside it; the two blocks of ZXR_COMP_CFG_EX sit
   at 4 and 20. */
typedef struct {
    uint8_t byStreamKind;
    uint8_t byCompOpt[3];
    uint32_t dwCompValueA;
    uint32_t dwCompValueB;
    uint16_t wCompParam;
    uint8_t byCompOpt2[2];
} ZXR_COMP_BLOCK_EX;

/* SDK commands 204 / 205. */
typedef struct {
    uint32_t dwSize;    /* 36 */
    ZXR_COMP_BLOCK_EX struBlock[2];
} ZXR_COMP_CFG_EX;

/* 28 bytes per block: byCompOpt2 at 14-18 and reserved bytes at 19-27; the four blocks of
   ZXR_COMP_CFG_V2 sit at 4, 32, 60 and 88. */
typedef struct {
    uint8_t byStreamKind;
    uint8_t byCompOpt[3];
    uint32_t dwCompValueA;
    uint32_t dwCompValueB;
    uint16_t wCompParam;
    uint8_t byCompOpt2[5];
    uint8_t byRes[9];
} ZXR_COMP_BLOCK_V2;

/* SDK commands 1040 / 1041. */
typedef struct {
    uint32_t dwSize;    /* 116 */
    ZXR_COMP_BLOCK_V2 struBlock[4];
} ZXR_COMP_CFG_V2;

/* Four bytes each; both schedule records hold seven of them at 8-35. */
typedef struct {
    uint16_t wDayWord;
    uint8_t byRecordType;   /* 6 travels as 9 */
    uint8_t byRes;
} ZXR_DAY_RECORD;

/* Eight bytes: four time bytes, the type, an option and two reserved bytes. ZXR_RECORD_SEG_V2
   keeps the same 8-byte size with no option byte. */
typedef struct {
    uint8_t byTime[4];
    uint8_t byRecordType;
    uint8_t byRecordOpt;
    uint8_t byRes[2];
} ZXR_RECORD_SEG;

typedef struct {
    uint8_t byTime[4];
    uint8_t byRecordType;
    uint8_t byRes[3];
} ZXR_RECORD_SEG_V2;

/* SDK commands 108 / 109. */
typedef struct {
    uint32_t dwSize;    /* 268 */
    uint32_t dwRecordEnable;
    ZXR_DAY_RECORD struDayRecord[7];
    /* Segment [r][s] is at 36 + (r*4 + s)*8, so [6][3] is at 252 and ends at 259, just before
       dwRecordParamA at 260. */
    ZXR_RECORD_SEG struRecordSeg[7][4];
    uint32_t dwRecordParamA;
    uint32_t dwRecordParamB;
} ZXR_RECORD_SCHED;

/* SDK commands 1004 / 1005. */
typedef struct {
    uint32_t dwSize;    /* 508 */
    uint32_t dwRecordEnable;
    ZXR_DAY_RECORD struDayRecord[7];
    /* Segment [r][s] is at 36 + (r*8 + s)*8, so [6][7] is at 476, ending at 483 before
       dwRecordParamA at 484. */
    ZXR_RECORD_SEG_V2 struRecordSeg[7][8];
    uint32_t dwRecordParamA;
    uint32_t dwRecordParamB;
    uint32_t dwRecordParamC;
    uint8_t byRecordOpt[2];
    /* byRecordOpt takes 496-497 and this block 498-505, leaving byRecordTail at 506-507. */
    uint8_t byRecordBlock[8];
    uint8_t byRecordTail[2];
} ZXR_RECORD_SCHED_V2;

/* SDK commands 110 / 111. bySetA holds 128 flags from devices of 1.4 on,
 * else 16 plain bytes. */
typedef struct {
    uint32_t dwSize;    /* 400 */
    uint32_t dwSetWord;
    uint8_t bySetOpt[4];
    uint16_t wSetParamA;
    uint16_t wSetParamB;
    /* The array stays 128 bytes whichever way it is read, so bySetB remains at 144 and bySetC at
       272. */
    uint8_t bySetA[128];
    uint8_t bySetB[128];
    uint8_t bySetC[16];
    /* These 112 reserved bytes take the record from 288 to 400. */
    uint8_t byRes[112];
} ZXR_CHAN_SET_CFG;

/* SDK commands 1042 / 1043. */
typedef struct {
    uint32_t dwSize;    /* 784 */
    uint32_t dwSetWord;
    uint8_t bySetOpt[4];
    uint16_t wSetParamA;
    uint16_t wSetParamB;
    /* Three 256-byte arrays at 16, 272 and 528 follow the 16-byte head and make 784. */
    uint8_t bySetA[256];
    uint8_t bySetB[256];
    uint8_t bySetC[256];
} ZXR_CHAN_SET_CFG_V2;

/* SDK commands 222 / 223. */
typedef struct {
    uint32_t dwSize;    /* 692 */
    /* Offsets: the text at 20-83, wServerParam at 84, reserved bytes at 86-89, the port at 90,
       sServerPath at 100 and byServerBlock at 228. */
    char sServerIp[16];
    char sServerText[64];
    uint16_t wServerParam;
    uint8_t byRes1[4];
    uint16_t wServerPort;   /* a device's 0 reads 123 */
    uint8_t byRes2[8];
    char sServerPath[128];
    /* 464 bytes at 228-691 end the record. */
    uint8_t byServerBlock[464];
} ZXR_CFG_222;

/* SDK commands 224 / 225. No size field. */
typedef struct {
    /* No leading size, so the record starts with the name at 0; wServerParam is at 64, the options
       at 66-68, the port at 70 and the reserved bytes run to 79. */
    char sServerName[64];
    uint16_t wServerParam;
    uint8_t byServerOpt[3];
    uint8_t byRes1;
    uint16_t wServerPort;   /* a device's 0 reads 123 */
    uint8_t byRes2[8];
} ZXR_TIME_SERVER_CFG;

/* 144 bytes per entry; eight of them after dwSize make 1156, with entry k at 4 + 144k. */
typedef struct {
    char sStorageIp[16];
    char sStoragePath[128];
} ZXR_NETSTORAGE;

/* SDK commands 230 / 231. */
typedef struct {
    uint32_t dwSize;    /* 1156 */
    ZXR_NETSTORAGE struStorage[8];
} ZXR_NETSTORAGE_LIST;

typedef struct {
    uint8_t byStorageType;  /* 0: the kind the older list holds */
    uint8_t byStorageOpt[3];
    /* The address takes 4-147, which puts the path at 148 and the port at 276, as the assertions
       require. */
    ZXR_IPADDR struStorageIp;
    char sStoragePath[128];
    uint16_t wStoragePort;
    /* 66 bytes at 278-343 end the 344-byte entry. */
    uint8_t byStorageTail[66];
} ZXR_NETSTORAGE_V2;

/* SDK commands 1038 / 1039. */
typedef struct {
    uint32_t dwSize;    /* 5508 */
    /* Entry k is at 4 + 344k, so entry 15 is at 5164 and ends the record at 5508. */
    ZXR_NETSTORAGE_V2 struStorage[16];
} ZXR_NETSTORAGE_LIST_V2;

/* SDK commands 244 / 245. */
typedef struct {
    uint32_t dwSize;    /* 68 */
    /* Offsets: the two addresses at 4 and 20 and the text at 36-67. */
    char sServerIp[16];
    char sServerIp2[16];
    char sServerText[32];
} ZXR_CFG_244;

/* SDK commands 112 / 113. */
typedef struct {
    uint32_t dwSize;    /* 152 */
    /* This single item (4-15) has the same three fields as one ZXR_CFG_ITEM; the three
       16-character addresses follow at 16, 32 and 48, and dwParam is at 116. */
    uint32_t dwItemWord;
    uint8_t byItemOpt[4];
    uint32_t dwItemWord2;
    char sAddrA[16];
    char sAddrB[16];
    char sAddrC[16];
    char sText32A[32];
    uint8_t byBlock16[16];
    uint8_t byOpt4[4];
    uint32_t dwParam;
    char sText32B[32];
} ZXR_CFG_112;

/* Twelve bytes; ZXR_CFG_1036 holds eight of them at 4-99. */
typedef struct {
    uint32_t dwItemWord;
    uint8_t byItemOpt[4];
    uint32_t dwItemWord2;
} ZXR_CFG_ITEM;

/* SDK commands 1036 / 1037. */
typedef struct {
    uint32_t dwSize;    /* 492 */
    ZXR_CFG_ITEM struItem[8];
    /* The two address records take 100-243 and 244-387 where ZXR_CFG_112 holds 16-character
       strings, so sAddrC moves to 388 and sText32B to 460. */
    ZXR_IPADDR struAddrA;
    ZXR_IPADDR struAddrB;
    char sAddrC[16];
    char sText32A[32];
    uint8_t byBlock16[16];
    uint8_t byOpt4[4];
    uint32_t dwParam;
    char sText32B[32];
} ZXR_CFG_1036;

/* Further base records, by conversion code. Words are in host order. */
typedef struct {
    /* Offsets: the bytes at 4-35, dwWordA at 36, dwWordB at 40, the text at 44-91, dwWords at
       92-115 and the tail at 116-131. */
    uint32_t dwSize;    /* 132; the device information, copied whole */
    uint8_t byBytes[32];
    uint32_t dwWordA;
    uint32_t dwWordB;
    uint8_t byText[48];
    uint32_t dwWords[6];
    uint8_t byTail[16];
} ZXR_CFG_4096;

typedef struct {
    uint32_t dwWords[6];    /* dwWords[0] is the size (24), not checked */
} ZXR_CFG_4105;

typedef struct {
    uint32_t dwSize;    /* 24: SDK 120/121 and 142/143 */
    /* The two bytes are at 4 and 5, wValue at 6 and the 16 bytes at 8-23. */
    uint8_t byValueA;
    uint8_t byValueB;
    uint16_t wValue;
    uint8_t byBytes[16];
} ZXR_CFG_4106;

typedef struct {
    uint32_t dwSize;    /* 288: SDK 1044-1047, 1104/1105, 1284/1285 */
    uint8_t byValueA;
    uint8_t byValueB;
    uint16_t wValue;
    /* 256 bytes at 8-263; the reserved bytes fill 264-287. */
    uint32_t dwRaw[64];     /* in the device's byte order */
    uint8_t byRes[24];
} ZXR_CFG_4178;

/* Ten bytes with 2-byte alignment, so arrays of it pack without padding: element k is at 10k
   inside the array. */
typedef struct {
    uint8_t byValueA;
    uint8_t byValueB;
    uint16_t wValueA;
    uint16_t wValueB;
    uint16_t wValueC;
    uint8_t byValueC;
    uint8_t byValueD;
} ZXR_PT_BLOCK;

typedef struct {
    uint32_t dwSize;    /* 36 */
    /* The two blocks sit at 4 and 14, which puts wValueA at 24, wValueB at 26, dwValue at 28 on a
       4-byte boundary, and wValueC and wValueD at 32 and 34. */
    ZXR_PT_BLOCK struPtBlock[2];
    uint16_t wValueA;
    uint16_t wValueB;
    uint32_t dwValue;
    uint16_t wValueC;
    uint16_t wValueD;
} ZXR_CFG_4107;

typedef struct {
    uint16_t wValueA;
    uint16_t wValueB;
    uint32_t dwValue;
} ZXR_PT_WORD_ENTRY;

/* 80 bytes: the 32 words at 0-63, wValue at 64 and the bytes at 66-79. */
typedef struct {
    uint16_t wWords[32];
    uint16_t wValue;
    uint8_t byBytes[14];
} ZXR_PT_LONG_ENTRY;

typedef struct {
    uint32_t dwSize;    /* 1372 */
    ZXR_PT_BLOCK struPtBlock[4];
    ZXR_PT_WORD_ENTRY struWordEntry[4];
    /* The blocks take 4-43 and the word entries 44-75, so long entry k is at 76 + 80k; entry 15 is
       at 1276, and the reserved bytes fill 1356-1371. */
    ZXR_PT_LONG_ENTRY struLongEntry[16];
    uint8_t byRes[16];
} ZXR_CFG_4189;

typedef struct {
    uint32_t dwSize;    /* 68 */
    uint32_t dwValueA;
    uint8_t byBytesA[12];
    uint32_t dwValueB;
    uint8_t byBytesB[4];
    /* Offsets: dwValueA at 4, byBytesA at 8-19, dwValueB at 20, byBytesB at 24-27, the nine words
       at 28-63 and dwValueC at 64. */
    uint32_t dwWords[9];
    uint32_t dwValueC;
} ZXR_CFG_4110;

/* 52 bytes per entry; entry k is at 4 + 52k in both ZXR_CFG_4117 (four entries, 212) and
   ZXR_CFG_4153 (eight entries, 420). */
typedef struct {
    uint16_t wWords[4];
    uint8_t byBytes[44];
} ZXR_PT_ENTRY;

typedef struct {
    uint32_t dwSize;    /* 212 */
    ZXR_PT_ENTRY struPtEntry[4];
} ZXR_CFG_4117;

typedef struct {
    uint32_t dwSize;    /* 420: codes 4153 and 4191 */
    ZXR_PT_ENTRY struPtEntry[8];
} ZXR_CFG_4153;

typedef struct {
    uint32_t dwSize;    /* 92 */
    uint32_t dwValueA;
    uint32_t dwValueB;
    uint32_t dwWords[4];
    /* The four words take 12-27 and block k is at 28 + 16k, ending at 91. */
    uint8_t byBlocks[4][16];
} ZXR_CFG_4122;

typedef struct {
    uint32_t dwSize;    /* 356 */
    uint32_t dwValueA;
    uint32_t dwValueB;
    uint32_t dwWords[16];
    /* The sixteen words take 12-75, block k is at 76 + 16k, and 24 reserved bytes fill 332-355. */
    uint8_t byBlocks[16][16];
    uint8_t byRes[24];
} ZXR_CFG_4192;

typedef struct {
    /* 113 bytes plus 15 reserved make 128; ZXR_CFG_4134 below does the same with 448 + 16 = 464. */
    uint8_t byBytes[113];   /* no size field */
    uint8_t byRes[15];
} ZXR_CFG_4133;

typedef struct {
    uint8_t byBytes[448];   /* no size field */
    uint8_t byRes[16];
} ZXR_CFG_4134;

typedef struct {
    uint8_t byMode;         /* no size field; selects the entry of the newer record */
    uint8_t byValue;
    uint16_t wValue;
    uint8_t byBytes[192];
} ZXR_CFG_4140;

typedef struct {
    uint32_t dwSize;    /* 344, the rest copied whole */
    uint8_t byBytes[340];
} ZXR_CFG_4162;

typedef struct {
    uint8_t byBlockA[32];
    /* Eighty bytes per group. */
    uint8_t byBlockB[48];
} ZXR_CFG_4180_GROUP;

typedef struct {
    uint32_t dwSize;    /* 564 */
    uint8_t byBlock144[144];
    uint8_t byBlockA[48];
    uint8_t byBlockB[48];
    /* After the 144-byte block (4-147) and the two 48-byte blocks (148-243), group k is at 244 +
       80k; byBytes takes 484-487, wValue 488 and the reserved bytes 490-563. */
    ZXR_CFG_4180_GROUP struGroup[3];
    uint8_t byBytes[4];
    uint16_t wValue;
    uint8_t byRes[74];
} ZXR_CFG_4180;

typedef struct {
    uint32_t dwSize;    /* 148 */
    uint8_t byBlockA[32];
    uint8_t byBlockB[32];
    /* The two blocks are at 4 and 36, the 32 words at 68-131 and the reserved bytes at 132-147. */
    uint16_t wWords[32];
    uint8_t byRes[16];
} ZXR_CFG_4184;

/* 188 bytes per entry: byTextB at 32, byBlockA at 48, byBlockB at 112, wValue at 176 and the three
   byte groups at 178, 182 and 186. */
typedef struct {
    uint8_t byTextA[32];
    uint8_t byTextB[16];
    uint8_t byBlockA[64];
    uint8_t byBlockB[64];
    uint16_t wValue;
    uint8_t byBytesA[4];
    uint8_t byBytesB[4];
    uint8_t byBytesC[2];
} ZXR_CFG_4208_ENTRY;

typedef struct {
    uint8_t byValue;        /* no size field */
    uint8_t byMode;         /* the entry in use (0-9) */
    uint8_t byRes[2];
    /* Entry k is at 4 + 188k, so byMode 9 points at 1696; byTail fills 1884-1899. */
    ZXR_CFG_4208_ENTRY struEntry[10];
    uint8_t byTail[16];
} ZXR_CFG_4208;

typedef struct {
    uint32_t dwSize;    /* 2564 */
    /* 2560 bytes after the size; ZXR_CFG_4210 below holds 1280 the same way. */
    uint8_t byBytes[2560];
} ZXR_CFG_4209;

typedef struct {
    uint32_t dwSize;    /* 1284 */
    uint8_t byBytes[1280];
} ZXR_CFG_4210;

typedef struct {
    /* The limit of 33 equals the number of entries in ZXR_CFG_4211. */
    uint32_t dwIndex;       /* below 33 */
    uint32_t dwValueA;
    uint32_t dwValueB;
    uint32_t dwValueC;
    /* byKind is at 16, dwCount at 20, byValue at 24 and dwValueD at 28; 112 reserved bytes fill
       32-143. */
    uint8_t byKind;         /* 0-2 */
    uint8_t byBytes[2];
    uint8_t byRes1;
    uint32_t dwCount;       /* at most 16 */
    uint8_t byValue;
    uint8_t byRes2[3];
    uint32_t dwValueD;
    uint8_t byRes3[112];
} ZXR_CFG_4211_ENTRY;

/* SDK 1054/1055 and 6122/6123. An entry outside its ranges is sent as zeros. */
typedef struct {
    uint32_t dwSize;    /* 4760 */
    uint32_t dwValue;
    /* Entry k is at 8 + 144k, so entry 32 is at 4616 and ends the record at 4760. */
    ZXR_CFG_4211_ENTRY struEntry[33];
} ZXR_CFG_4211;

typedef struct {
    uint32_t dwValue;
    /* The 64 flag bytes take 4-67, with byBytesA at 68 and byBytesB at 72, 76 bytes per entry. */
    uint8_t byFlags[64];
    uint8_t byBytesA[4];
    uint8_t byBytesB[4];
} ZXR_CFG_4212_ENTRY;

typedef struct {
    uint32_t dwSize;    /* 1224 */
    uint32_t dwValue;
    /* Entry k is at 8 + 76k, so entry 15 is at 1148 and ends at 1223. */
    ZXR_CFG_4212_ENTRY struEntry[16];
} ZXR_CFG_4212;

typedef struct {
    uint16_t wWords[4];     /* no size field: SDK 293 / 292 */
} ZXR_CFG_4213;

typedef struct {
    uint16_t wWords[6];     /* no size field: SDK 294 */
} ZXR_CFG_4214;

typedef struct {
    uint8_t byValue;        /* no size field */
    uint8_t byRes[7];
} ZXR_CFG_4215;

typedef struct {
    uint8_t byValueA;       /* no size field */
    uint8_t byValueB;
    uint8_t byRes[6];
} ZXR_CFG_12325;

typedef struct {
    uint32_t dwSize;    /* 12 */
    uint32_t dwRaw;     /* travels in host order */
    uint8_t byRes[4];
} ZXR_CFG_12330;

/* IP channels. Addresses are pairs; passwords travel as the device keeps them. */
typedef struct {
    /* Offsets: the user at 4, the password at 36-51, the address at 52-195, the port at 196 and
       the tail at 198-231. */
    uint32_t dwDevHead;
    char sDevUser[32];
    char sDevPassword[16];
    ZXR_IPADDR struDevIp;
    uint16_t wDevPort;
    uint8_t byDevTail[34];
} ZXR_IPDEV_SHORT;

typedef struct {
    /* The added 64-byte name at 52-115 moves the address to 116, the port to 260 and the tail to
       262-295. */
    uint8_t byDevHead[4];
    char sDevUser[32];
    char sDevPassword[16];
    char sDevName[64];
    ZXR_IPADDR struDevIp;
    uint16_t wDevPort;
    uint8_t byDevTail[34];
} ZXR_IPDEV_ENTRY;

typedef struct {
    /* Four bytes, then eight words at 4-35, 36 bytes in all. */
    uint8_t byBytes[4];
    uint32_t dwWords[8];    /* in the device's byte order */
} ZXR_IPCHAN_ENTRY;

/* SDK commands 1048 / 1049. */
typedef struct {
    uint32_t dwSize;    /* 8612 */
    /* 32 x 232 = 7424 bytes of devices put byChanEnable at 7428 and struIpChan at 7460, where
       entry k is at 7460 + 36k. */
    ZXR_IPDEV_SHORT struIpDev[32];
    uint8_t byChanEnable[32];
    ZXR_IPCHAN_ENTRY struIpChan[32];
} ZXR_IPCHAN_CFG;

/* SDK commands 1060 / 1061. */
typedef struct {
    uint32_t dwSize;    /* 10660 */
    /* 32 x 296 = 9472 bytes of devices put byChanEnable at 9476 and struIpChan at 9508. */
    ZXR_IPDEV_ENTRY struIpDev[32];
    uint8_t byChanEnable[32];
    ZXR_IPCHAN_ENTRY struIpChan[32];
} ZXR_IPCHAN_CFG_EX;

/* One stream source; byStreamType chooses the member of uSrc (0-5; any
 * other type leaves it zero). */
typedef struct {
    /* Four bytes of type and padding plus the 492-byte union make 496; a type-0 entry fills only
       the first 36 bytes of uSrc. */
    uint8_t byStreamType;
    uint8_t byRes[3];
    union {
        ZXR_IPCHAN_ENTRY struChan;  /* type 0 */
        uint8_t byMember[492];      /* types 1-5, by offset */
    } uSrc;
} ZXR_STREAM_SRC;

/* SDK commands 1062 / 1063. A set sends neither dwCfgWord0 nor flags 32-63. */
typedef struct {
    uint32_t dwSize;    /* 50792 */
    /* The four words take 4-19, byChanEnable 20-83 (flags 32-63 at 52-83), device k is at 84 +
       296k, and stream source k is at 19028 + 496k, so source 63 is at 50276; 20 reserved bytes
       end at 50791. */
    uint32_t dwCfgWord0;
    uint32_t dwCfgWord1;
    uint32_t dwCfgWord2;
    uint32_t dwCfgWord3;
    uint8_t byChanEnable[64];
    ZXR_IPDEV_ENTRY struIpDev[64];
    ZXR_STREAM_SRC struStreamSrc[64];
    uint8_t byRes[20];
} ZXR_IPCHAN_CFG_V2;

/* Ability types 1024-1026: blocks of named values. */
typedef struct {
    uint32_t dwValue;       /* the device's number for the choice; 0xFFFFFFFF: self-defined */
    char sName[32];         /* zero-terminated unless it fills all 32 bytes */
    uint32_t dwValue2;
    uint8_t byRes[12];
} ZXR_ABILITY_ITEM;

typedef struct {
    /* A 40-byte head (type at 0, reserved bytes at 4-35, count at 36) precedes the items, so item
       k is at 40 + 52k; the limit of 256 matches the capacity of struItem. */
    uint32_t dwBlockType;
    uint8_t byRes[32];
    uint32_t dwItemCount;   /* at most 256 */
    ZXR_ABILITY_ITEM struItem[256];
} ZXR_ABILITY_BLOCK;

typedef struct {
    uint32_t dwSize;        /* 160232 */
    /* Block b is at 8 + 13352b, so item k of block b is at 8 + 13352b + 40 + 52k; block 1, item 2
       is at 13504. */
    uint32_t dwBlockCount;  /* at most 12 */
    ZXR_ABILITY_BLOCK struBlock[12];
} ZXR_ABILITY_LIST;
/* The name under which the ability library knows the record. */
typedef ZXR_ABILITY_LIST ZXR_COMPRESS_ABILITY;

#ifdef __cplusplus
/* These checks compile only when the header is included from C++; a field change that shifts a
   listed size or offset stops the build there. A C-only build checks none of them. */
static_assert(sizeof(ZXR_ABILITY_ITEM) == 52, "ZXR_ABILITY_ITEM is 52 bytes");
static_assert(sizeof(ZXR_ABILITY_BLOCK) == 13352, "ZXR_ABILITY_BLOCK is 13352 bytes");
static_assert(sizeof(ZXR_ABILITY_LIST) == 160232, "ZXR_ABILITY_LIST is 160232 bytes");
static_assert(sizeof(ZXR_IPDEV_SHORT) == 232, "ZXR_IPDEV_SHORT is 232 bytes");
static_assert(__builtin_offsetof(ZXR_IPDEV_SHORT, wDevPort) == 196, "ZXR_IPDEV_SHORT layout");
static_assert(sizeof(ZXR_IPDEV_ENTRY) == 296, "ZXR_IPDEV_ENTRY is 296 bytes");
static_assert(__builtin_offsetof(ZXR_IPDEV_ENTRY, struDevIp) == 116, "ZXR_IPDEV_ENTRY layout");
static_assert(__builtin_offsetof(ZXR_IPDEV_ENTRY, wDevPort) == 260, "ZXR_IPDEV_ENTRY layout");
static_assert(sizeof(ZXR_IPCHAN_ENTRY) == 36, "ZXR_IPCHAN_ENTRY is 36 bytes");
static_assert(sizeof(ZXR_IPCHAN_CFG) == 8612, "ZXR_IPCHAN_CFG is 8612 bytes");
static_assert(__builtin_offsetof(ZXR_IPCHAN_CFG, byChanEnable) == 7428, "ZXR_IPCHAN_CFG layout");
static_assert(__builtin_offsetof(ZXR_IPCHAN_CFG, struIpChan) == 7460, "ZXR_IPCHAN_CFG layout");
static_assert(sizeof(ZXR_IPCHAN_CFG_EX) == 10660, "ZXR_IPCHAN_CFG_EX is 10660 bytes");
static_assert(__builtin_offsetof(ZXR_IPCHAN_CFG_EX, byChanEnable) == 9476, "ZXR_IPCHAN_CFG_EX layout");
static_assert(__builtin_offsetof(ZXR_IPCHAN_CFG_EX, struIpChan) == 9508, "ZXR_IPCHAN_CFG_EX layout");
static_assert(sizeof(ZXR_STREAM_SRC) == 496, "ZXR_STREAM_SRC is 496 bytes");
static_assert(sizeof(ZXR_IPCHAN_CFG_V2) == 50792, "ZXR_IPCHAN_CFG_V2 is 50792 bytes");
static_assert(__builtin_offsetof(ZXR_IPCHAN_CFG_V2, struIpDev) == 84, "ZXR_IPCHAN_CFG_V2 layout");
static_assert(__builtin_offsetof(ZXR_IPCHAN_CFG_V2, struStreamSrc) == 19028, "ZXR_IPCHAN_CFG_V2 layout");
static_assert(sizeof(ZXR_PIC_CFG) == 868, "ZXR_PIC_CFG is 868 bytes");
static_assert(__builtin_offsetof(ZXR_PIC_CFG, byPicOpt) == 52, "ZXR_PIC_CFG layout");
static_assert(__builtin_offsetof(ZXR_PIC_CFG, byMotionGrid) == 176, "ZXR_PIC_CFG layout");
static_assert(__builtin_offsetof(ZXR_PIC_CFG, byMotionOpt) == 572, "ZXR_PIC_CFG layout");
static_assert(__builtin_offsetof(ZXR_PIC_CFG, byChanFlags) == 696, "ZXR_PIC_CFG layout");
static_assert(__builtin_offsetof(ZXR_PIC_CFG, struRectB) == 716, "ZXR_PIC_CFG layout");
static_assert(__builtin_offsetof(ZXR_PIC_CFG, dwSchedC) == 732, "ZXR_PIC_CFG layout");
static_assert(__builtin_offsetof(ZXR_PIC_CFG, struRectD) == 848, "ZXR_PIC_CFG layout");
static_assert(__builtin_offsetof(ZXR_PIC_CFG, byOptE) == 864, "ZXR_PIC_CFG layout");
static_assert(sizeof(ZXR_PIC_CFG_EX) == 892, "ZXR_PIC_CFG_EX is 892 bytes");
static_assert(__builtin_offsetof(ZXR_PIC_CFG_EX, dwParamE) == 880, "ZXR_PIC_CFG_EX layout");
static_assert(__builtin_offsetof(ZXR_PIC_CFG_EX, byOptF) == 891, "ZXR_PIC_CFG_EX layout");
static_assert(sizeof(ZXR_PIC_CFG_V2) == 7752, "ZXR_PIC_CFG_V2 is 7752 bytes");
static_assert(__builtin_offsetof(ZXR_PIC_CFG_V2, byPicFlags) == 120, "ZXR_PIC_CFG_V2 layout");
static_assert(__builtin_offsetof(ZXR_PIC_CFG_V2, byMotionSel) == 440, "ZXR_PIC_CFG_V2 layout");
static_assert(__builtin_offsetof(ZXR_PIC_CFG_V2, byMotionGrid) == 768, "ZXR_PIC_CFG_V2 layout");
static_assert(__builtin_offsetof(ZXR_PIC_CFG_V2, byMotionOpt) == 6912, "ZXR_PIC_CFG_V2 layout");
static_assert(__builtin_offsetof(ZXR_PIC_CFG_V2, byChanFlags) == 7240, "ZXR_PIC_CFG_V2 layout");
static_assert(__builtin_offsetof(ZXR_PIC_CFG_V2, dwSchedC) == 7416, "ZXR_PIC_CFG_V2 layout");
static_assert(__builtin_offsetof(ZXR_PIC_CFG_V2, struRectD) == 7644, "ZXR_PIC_CFG_V2 layout");
static_assert(__builtin_offsetof(ZXR_PIC_CFG_V2, byOptE) == 7684, "ZXR_PIC_CFG_V2 layout");
static_assert(sizeof(ZXR_ALARMIN_CFG) == 272, "ZXR_ALARMIN_CFG is 272 bytes");
static_assert(__builtin_offsetof(ZXR_ALARMIN_CFG, byOutputFlags) == 160, "ZXR_ALARMIN_CFG layout");
static_assert(__builtin_offsetof(ZXR_ALARMIN_CFG, byLinkF) == 256, "ZXR_ALARMIN_CFG layout");
static_assert(sizeof(ZXR_ALARMINCFG_V30) == 1020, "ZXR_ALARMINCFG_V30 is 1020 bytes");
static_assert(__builtin_offsetof(ZXR_ALARMINCFG_V30, struAlarmInSched) == 140, "ZXR_ALARMINCFG_V30 layout");
static_assert(__builtin_offsetof(ZXR_ALARMINCFG_V30, wLinkWords) == 620, "ZXR_ALARMINCFG_V30 layout");
static_assert(__builtin_offsetof(ZXR_ALARMINCFG_V30, byLinkF) == 940, "ZXR_ALARMINCFG_V30 layout");
static_assert(sizeof(ZXR_OUTPUT_CFG) == 152, "ZXR_OUTPUT_CFG is 152 bytes");
static_assert(sizeof(ZXR_OUTPUT_CFG_V2) == 280, "ZXR_OUTPUT_CFG_V2 is 280 bytes");
static_assert(sizeof(ZXR_EVENT_HANDLE_CFG) == 132, "ZXR_EVENT_HANDLE_CFG is 132 bytes");
static_assert(sizeof(ZXR_EVENT_HANDLE_CFG_V2) == 3204, "ZXR_EVENT_HANDLE_CFG_V2 is 3204 bytes");
static_assert(sizeof(ZXR_COMP_CFG) == 28, "ZXR_COMP_CFG is 28 bytes");
static_assert(sizeof(ZXR_COMP_CFG_EX) == 36, "ZXR_COMP_CFG_EX is 36 bytes");
static_assert(sizeof(ZXR_COMP_CFG_V2) == 116, "ZXR_COMP_CFG_V2 is 116 bytes");
static_assert(sizeof(ZXR_RECORD_SCHED) == 268, "ZXR_RECORD_SCHED is 268 bytes");
static_assert(__builtin_offsetof(ZXR_RECORD_SCHED, struRecordSeg) == 36, "ZXR_RECORD_SCHED layout");
static_assert(__builtin_offsetof(ZXR_RECORD_SCHED, dwRecordParamA) == 260, "ZXR_RECORD_SCHED layout");
static_assert(sizeof(ZXR_RECORD_SCHED_V2) == 508, "ZXR_RECORD_SCHED_V2 is 508 bytes");
static_assert(__builtin_offsetof(ZXR_RECORD_SCHED_V2, dwRecordParamA) == 484, "ZXR_RECORD_SCHED_V2 layout");
static_assert(__builtin_offsetof(ZXR_RECORD_SCHED_V2, byRecordTail) == 506, "ZXR_RECORD_SCHED_V2 layout");
static_assert(sizeof(ZXR_CHAN_SET_CFG) == 400, "ZXR_CHAN_SET_CFG is 400 bytes");
static_assert(__builtin_offsetof(ZXR_CHAN_SET_CFG, bySetB) == 144, "ZXR_CHAN_SET_CFG layout");
static_assert(__builtin_offsetof(ZXR_CHAN_SET_CFG, bySetC) == 272, "ZXR_CHAN_SET_CFG layout");
static_assert(sizeof(ZXR_CHAN_SET_CFG_V2) == 784, "ZXR_CHAN_SET_CFG_V2 is 784 bytes");
static_assert(sizeof(ZXR_CFG_222) == 692, "ZXR_CFG_222 is 692 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_222, wServerParam) == 84, "ZXR_CFG_222 layout");
static_assert(__builtin_offsetof(ZXR_CFG_222, wServerPort) == 90, "ZXR_CFG_222 layout");
static_assert(__builtin_offsetof(ZXR_CFG_222, sServerPath) == 100, "ZXR_CFG_222 layout");
static_assert(__builtin_offsetof(ZXR_CFG_222, byServerBlock) == 228, "ZXR_CFG_222 layout");
static_assert(sizeof(ZXR_TIME_SERVER_CFG) == 80, "ZXR_TIME_SERVER_CFG is 80 bytes");
static_assert(__builtin_offsetof(ZXR_TIME_SERVER_CFG, wServerPort) == 70, "ZXR_TIME_SERVER_CFG layout");
static_assert(sizeof(ZXR_NETSTORAGE_LIST) == 1156, "ZXR_NETSTORAGE_LIST is 1156 bytes");
static_assert(sizeof(ZXR_NETSTORAGE_V2) == 344, "ZXR_NETSTORAGE_V2 is 344 bytes");
static_assert(__builtin_offsetof(ZXR_NETSTORAGE_V2, sStoragePath) == 148, "ZXR_NETSTORAGE_V2 layout");
static_assert(__builtin_offsetof(ZXR_NETSTORAGE_V2, wStoragePort) == 276, "ZXR_NETSTORAGE_V2 layout");
static_assert(sizeof(ZXR_NETSTORAGE_LIST_V2) == 5508, "ZXR_NETSTORAGE_LIST_V2 is 5508 bytes");
static_assert(sizeof(ZXR_CFG_244) == 68, "ZXR_CFG_244 is 68 bytes");
static_assert(sizeof(ZXR_CFG_112) == 152, "ZXR_CFG_112 is 152 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_112, dwParam) == 116, "ZXR_CFG_112 layout");
static_assert(sizeof(ZXR_CFG_1036) == 492, "ZXR_CFG_1036 is 492 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_1036, struAddrB) == 244, "ZXR_CFG_1036 layout");
static_assert(__builtin_offsetof(ZXR_CFG_1036, sAddrC) == 388, "ZXR_CFG_1036 layout");
static_assert(__builtin_offsetof(ZXR_CFG_1036, sText32B) == 460, "ZXR_CFG_1036 layout");
static_assert(sizeof(ZXR_CFG_4096) == 132, "ZXR_CFG_4096 is 132 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_4096, dwWordA) == 36, "ZXR_CFG_4096 layout");
static_assert(__builtin_offsetof(ZXR_CFG_4096, dwWords) == 92, "ZXR_CFG_4096 layout");
static_assert(sizeof(ZXR_CFG_4105) == 24, "ZXR_CFG_4105 is 24 bytes");
static_assert(sizeof(ZXR_CFG_4106) == 24, "ZXR_CFG_4106 is 24 bytes");
static_assert(sizeof(ZXR_CFG_4178) == 288, "ZXR_CFG_4178 is 288 bytes");
static_assert(sizeof(ZXR_PT_BLOCK) == 10, "ZXR_PT_BLOCK is 10 bytes");
static_assert(sizeof(ZXR_CFG_4107) == 36, "ZXR_CFG_4107 is 36 bytes");
static_assert(sizeof(ZXR_CFG_4189) == 1372, "ZXR_CFG_4189 is 1372 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_4189, struWordEntry) == 44, "ZXR_CFG_4189 layout");
static_assert(__builtin_offsetof(ZXR_CFG_4189, struLongEntry) == 76, "ZXR_CFG_4189 layout");
static_assert(sizeof(ZXR_CFG_4110) == 68, "ZXR_CFG_4110 is 68 bytes");
static_assert(sizeof(ZXR_CFG_4117) == 212, "ZXR_CFG_4117 is 212 bytes");
static_assert(sizeof(ZXR_CFG_4153) == 420, "ZXR_CFG_4153 is 420 bytes");
static_assert(sizeof(ZXR_CFG_4122) == 92, "ZXR_CFG_4122 is 92 bytes");
static_assert(sizeof(ZXR_CFG_4192) == 356, "ZXR_CFG_4192 is 356 bytes");
static_assert(sizeof(ZXR_CFG_4133) == 128, "ZXR_CFG_4133 is 128 bytes");
static_assert(sizeof(ZXR_CFG_4134) == 464, "ZXR_CFG_4134 is 464 bytes");
static_assert(sizeof(ZXR_CFG_4140) == 196, "ZXR_CFG_4140 is 196 bytes");
static_assert(sizeof(ZXR_CFG_4162) == 344, "ZXR_CFG_4162 is 344 bytes");
static_assert(sizeof(ZXR_CFG_4180) == 564, "ZXR_CFG_4180 is 564 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_4180, struGroup) == 244, "ZXR_CFG_4180 layout");
static_assert(__builtin_offsetof(ZXR_CFG_4180, wValue) == 488, "ZXR_CFG_4180 layout");
static_assert(sizeof(ZXR_CFG_4184) == 148, "ZXR_CFG_4184 is 148 bytes");
static_assert(sizeof(ZXR_CFG_4208_ENTRY) == 188, "ZXR_CFG_4208_ENTRY is 188 bytes");
static_assert(sizeof(ZXR_CFG_4208) == 1900, "ZXR_CFG_4208 is 1900 bytes");
static_assert(sizeof(ZXR_CFG_4209) == 2564, "ZXR_CFG_4209 is 2564 bytes");
static_assert(sizeof(ZXR_CFG_4210) == 1284, "ZXR_CFG_4210 is 1284 bytes");
static_assert(sizeof(ZXR_CFG_4211_ENTRY) == 144, "ZXR_CFG_4211_ENTRY is 144 bytes");
static_assert(sizeof(ZXR_CFG_4211) == 4760, "ZXR_CFG_4211 is 4760 bytes");
static_assert(sizeof(ZXR_CFG_4212_ENTRY) == 76, "ZXR_CFG_4212_ENTRY is 76 bytes");
static_assert(sizeof(ZXR_CFG_4212) == 1224, "ZXR_CFG_4212 is 1224 bytes");
static_assert(sizeof(ZXR_CFG_4213) == 8, "ZXR_CFG_4213 is 8 bytes");
static_assert(sizeof(ZXR_CFG_4214) == 12, "ZXR_CFG_4214 is 12 bytes");
static_assert(sizeof(ZXR_CFG_4215) == 8, "ZXR_CFG_4215 is 8 bytes");
static_assert(sizeof(ZXR_CFG_12325) == 8, "ZXR_CFG_12325 is 8 bytes");
static_assert(sizeof(ZXR_CFG_12330) == 12, "ZXR_CFG_12330 is 12 bytes");
#endif

#endif /* ZANSDK_CFG_BASE_H */
