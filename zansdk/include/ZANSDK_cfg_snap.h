/*
 * Records of snapshot and traffic cameras: SDK commands 134/135, 6103/6104,
 * 1067-1096, 3001-3016, 3100/3101, the trigger configuration and its bare
 * trigger record, and the batch items of SDK 3017/3018 (video triggers) and
 * 5072/5073. Included by ZANSDK_cfg.h; not meant to be included alone.
 *
 * Fields are named by width and position: the library moves them between
 * byte orders and does not use their meaning.
 */
#ifndef ZANSDK_CFG_SNAP_H
#define ZANSDK_CFG_SNAP_H

/* SDK commands 134/135 and 6103/6104. */
typedef struct {
    /* dwSize holds the record's own length, 108, the figure the static_assert further down checks
       against sizeof, so a width change anywhere in the struct must update both. */
    uint32_t dwSize;    /* 108 */
    uint32_t dwValueA;
    /* Sixteen bytes run from offset 8 to 24 and hold the longest dotted IPv4 text, fifteen
       characters, plus its terminator; dwValueB then starts aligned at 24. */
    char sAddr[16];     /* dotted IPv4 */
    uint32_t dwValueB;
    uint8_t byBlock[48];
    /* Offset 76: the 48 bytes of byBlock (28..76) end on a four-byte boundary, so no hidden
       padding comes before this word. */
    uint32_t dwValueC;
    uint16_t wValueA;
    uint16_t wValueB;
    uint8_t byValue;
    /* byValue sits at 84 and these 23 bytes run to 108, so the record ends with no tail padding. */
    uint8_t byRes[23];
} ZXR_CFG_4118;

/* SDK commands 1067/1068: the camera (CCD) parameters. */
typedef struct {
    uint32_t dwSize;    /* 152 */
    uint8_t byBytesA[10];
    /* byBytesA ends at 14; the two reserved bytes put dwValueA at 16. byRes2 and byRes3 keep the
       later words aligned in the same way. */
    uint8_t byRes1[2];
    uint32_t dwValueA;
    uint8_t byBytesB[10];
    uint8_t byRes2[2];
    uint32_t dwValueB;
    uint32_t dwValueC;
    uint32_t dwValueD;
    uint8_t byBytesC[42];
    uint8_t byRes3[2];
    /* dwValueE spans 88..104. byRes4 then runs to 108, byBytesD takes 108..136, dwValueF and
       dwValueG sit at 136 and 140, and byBytesE fills 144..152. */
    uint32_t dwValueE[4];
    uint8_t byRes4[4];
    uint8_t byBytesD[28];
    uint32_t dwValueF;
    uint32_t dwValueG;
    uint8_t byBytesE[8];
} ZXR_CFG_12291;

/* SDK commands 1070/1071. */
typedef struct {
    uint32_t dwSize;    /* 8 */
    uint8_t byValue;
    uint8_t byRes[3];
} ZXR_CFG_12304;

/* SDK commands 1072/1073. */
typedef struct {
    uint32_t dwSize;    /* 20 */
    uint8_t byBytesA[2];
    /* wValue lands at offset 6, two-byte aligned after byBytesA, so dwValueA starts at 8 with no
       padding. */
    uint16_t wValue;
    uint32_t dwValueA;
    uint32_t dwValueB;
    uint8_t byBytesB[2];
    uint8_t byRes[2];
} ZXR_CFG_12305;

/* SDK commands 1074/1075. */
typedef struct {
    uint32_t dwSize;    /* 16 */
    /* Ten bytes plus two reserved bring the record from 4 to 16. */
    uint8_t byBytes[10];
    uint8_t byRes[2];
} ZXR_CFG_12306;

/* SDK commands 1076/1077. */
typedef struct {
    uint32_t dwSize;    /* 64 */
    uint8_t byBytesA[6];
    uint8_t byRes1[2];
    /* The eight words occupy 12..28, which puts byBytesB at the asserted offset 28. */
    uint16_t wValue[8];
    uint8_t byBytesB[4];
    uint8_t byRes2[32];
} ZXR_CFG_12307;

/* SDK commands 1078/1079. */
typedef struct {
    uint32_t dwSize;    /* 64 */
    uint8_t byBytesA[4];
    uint32_t dwValue;
    uint8_t byBytesB[4];
    /* byBytesA 4..8, dwValue 8..12 and byBytesB 12..16 leave this array at 16..32; 32 reserved
       bytes close at 64. */
    uint16_t wValue[8];
    uint8_t byRes[32];
} ZXR_CFG_12308;

/* SDK commands 1080/1081. */
typedef struct {
    uint32_t dwSize;    /* 152 */
    uint8_t byBytes[17];
    uint8_t byRes1[3];
    /* byBlock spans 24..100; byRes2's 52 bytes fill up to 152. */
    uint8_t byBlock[76];
    uint8_t byRes2[52];
} ZXR_CFG_12309;

/* SDK commands 1082/1083. */
typedef struct {
    uint32_t dwSize;    /* 40 */
    uint8_t byBytes[2];
    /* Five words at 6..16, after the two bytes at 4..6; 24 reserved bytes reach 40. */
    uint16_t wValue[5];
    uint8_t byRes[24];
} ZXR_CFG_12310;

/* SDK commands 1084/1085: the traffic parameters (VTP). */
typedef struct {
    uint32_t dwSize;    /* 204 */
    uint8_t byBytesA[2];
    uint8_t byRes1;
    /* byByteB at 7 fills the last byte before dwValueA, which starts aligned at 8. */
    uint8_t byByteB;
    uint32_t dwValueA;
    /* These 24 words cover 12..60. byBytesC (60..66) and wValueB (66..68) then leave dwValueB[9]
       at the asserted offset 68. */
    uint16_t wValueA[24];
    uint8_t byBytesC[6];
    uint16_t wValueB;
    uint32_t dwValueB[9];
    uint16_t wValueC;
    uint16_t wValueD;
    /* dwValueC covers 108..132, so byBytesD starts at the asserted 132; its ten bytes and the 62
       reserved close at 204. */
    uint32_t dwValueC[6];
    uint8_t byBytesD[10];
    uint8_t byRes2[62];
} ZXR_CFG_12311;

/* SDK commands 1086/1087. */
typedef struct {
    uint32_t dwSize;    /* 76 */
    uint8_t byByteA;
    uint8_t byRes1[2];
    uint8_t byByteB;
    /* wValueA sits at 8, right after byByteB at 7; byBytes takes 12..18 and the reserved bytes
       fill to 76. */
    uint16_t wValueA;
    uint16_t wValueB;
    uint8_t byBytes[6];
    uint8_t byRes2[58];
} ZXR_CFG_12312;

/* SDK commands 1092/1093: five plate areas. */
typedef struct {
    uint32_t dwSize;    /* 172 */
    uint8_t byBytesA[6];
    uint16_t wValueA;
    uint8_t byByte;
    uint8_t byRes1;
    uint16_t wValueB;
    /* The five rectangles run from 16 to 96, where dwValue is asserted, so each ZXR_VCA_RECT is 80
       / 5 = 16 bytes. A change to that type's size trips this record's assert. */
    ZXR_VCA_RECT struRect[5];
    uint32_t dwValue;
    uint8_t byBytesB[4];
    uint8_t byRes2[68];
} ZXR_CFG_12313;

/* SDK commands 1094/1095. */
typedef struct {
    uint32_t dwSize;    /* 32 */
    uint8_t byBytes[6];
    /* wValue at 10..12 follows the six bytes at 4..10; 20 reserved bytes reach 32. */
    uint16_t wValue;
    uint8_t byRes[20];
} ZXR_CFG_12320;

/* SDK command 1096 (get): six and ten address pairs. */
typedef struct {
    uint32_t dwSize;    /* 2504 */
    uint16_t wValueA;
    uint16_t wValueB;
    /* struAddrA starts at 8 and struAddrB at the asserted 872, so each ZXR_IPADDR is 864 / 6 = 144
       bytes. Ten more reach 2312, where dwValueA is asserted. */
    ZXR_IPADDR struAddrA[6];
    ZXR_IPADDR struAddrB[10];
    uint32_t dwValueA;
    uint8_t byBytesA[4];
    uint32_t dwValueB;
    uint32_t dwValueC;
    /* byGroups starts at 2328, after four words at 2312..2328. byBytesB takes 2376..2378, so
       bySecond lands at the asserted 2378. */
    uint8_t byGroups[48];      /* 16 groups of 3 bytes */
    uint8_t byBytesB[2];
    uint8_t bySecond[10];      /* one byte per address of struAddrB */
    /* bySecond ends at 2388; 116 reserved bytes bring the record to 2504. */
    uint8_t byRes[116];
} ZXR_CFG_12321;

/* SDK commands 1088/1089. */
typedef struct {
    uint32_t dwSize;    /* 164 */
    /* Seven words span 4..32 and byBytes 32..35; byRes1 at 35 puts wValueA at 36 and wValueB at
       38. */
    uint32_t dwValue[7];
    uint8_t byBytes[3];
    uint8_t byRes1;
    uint16_t wValueA;
    uint16_t wValueB;
    uint8_t byRes2[124];
} ZXR_CFG_12322;

/* SDK commands 3001/3002: the combined snapshot-camera record. */
typedef struct {
    uint32_t dwSize;    /* 320 */
    uint8_t byBytesA[10];
    uint8_t byRes1[2];
    uint32_t dwValueA;
    /* byBytesB takes 20..23 and byRes2 pads to 28, where byByteC sits; byRes3 then aligns dwValueB
       at 32. */
    uint8_t byBytesB[3];
    uint8_t byRes2[5];
    uint8_t byByteC;
    uint8_t byRes3[3];
    uint32_t dwValueB;
    uint32_t dwValueC;
    uint8_t byRes4[4];
    uint8_t byBytesD[2];
    uint8_t byRes5[6];
    uint8_t byBytesE[4];
    uint8_t byRes6[16];
    uint8_t byBytesF[8];
    uint8_t byRes7[4];
    uint8_t byBytesG[2];
    uint8_t byRes8[2];
    /* dwValueD spans 88..104, reached through the alternating byte groups and reserved runs from
       44 onward. */
    uint32_t dwValueD[4];
    uint8_t byRes9[4];
    uint8_t byBytesH[4];
    uint8_t byRes10[4];
    uint8_t byBytesI[5];
    uint8_t byRes11[7];
    uint8_t byBytesJ[5];
    uint8_t byRes12[7];
    uint8_t byBytesK[3];
    uint8_t byRes13[5];
    uint8_t byBytesL[3];
    uint8_t byRes14[9];
    uint8_t byBytesM[4];
    uint32_t dwValueE;
    uint32_t dwValueF;
    uint8_t byRes15[4];
    /* Asserted at 176, after byBytesM 160..164, dwValueE 164, dwValueF 168 and four reserved
       bytes; the seven words end at 204. */
    uint32_t dwValueG[7];
    uint8_t byBytesN[8];
    uint8_t byRes16[8];
    uint8_t byBytesO[2];
    uint8_t byRes17[6];
    /* byBytesP is asserted at 228, after byBytesN 204..212, byRes16, byBytesO 220..222 and
       byRes17; 80 reserved bytes close at 320. */
    uint8_t byBytesP[12];
    uint8_t byRes18[80];
} ZXR_CFG_12323;

/* SDK commands 3100/3101: six plate areas. */
typedef struct {
    uint32_t dwSize;    /* 144 */
    uint32_t dwValue[3];
    /* Six 16-byte rectangles cover 16..112, after three words at 4..16; 32 reserved bytes reach
       144. */
    ZXR_VCA_RECT struRect[6];
    uint8_t byRes[32];
} ZXR_CFG_12324;

/* SDK commands 3015/3016. */
typedef struct {
    uint32_t dwSize;    /* 36 */
    /* Three bytes at 4..7; the 29 reserved bytes pad to 36. */
    uint8_t byBytes[3];
    uint8_t byRes[29];
} ZXR_CFG_12328;

/* SDK commands 3005/3006. */
typedef struct {
    uint32_t dwSize;    /* 32 */
    uint8_t byBytesA[2];
    uint8_t byRes1[2];
    uint32_t dwValue;
    /* wValue at 12..14 follows dwValue at 8; byBytesB takes 14..23 and byRes2 fills to 32. */
    uint16_t wValue;
    uint8_t byBytesB[9];
    uint8_t byRes2[9];
} ZXR_CFG_12329;

/* SDK commands 1090/1091: the picture overlay. */
typedef struct {
    uint32_t dwSize;    /* 1216 */
    /* The 130 words cover 4..264. byBytesA (264..281) and the single byRes1 bring wValueB to the
       asserted even offset 282. */
    uint16_t wValueA[130];
    uint8_t byBytesA[17];
    uint8_t byRes1;
    uint16_t wValueB;
    uint8_t byRes2[12];
    uint8_t byBytesB[2];
    uint16_t wValueC;
    uint32_t dwValueA;
    uint32_t dwValueB;
    uint8_t byBytesC[2];
    uint16_t wValueD;
    /* dwValueC is asserted at 312; 226 words take 904 bytes and end exactly at 1216. */
    uint32_t dwValueC[226];
} ZXR_CFG_12336;

/* Pieces of the trigger record. */
typedef struct {
    uint8_t byBytes[4];
    /* A header is 8 bytes: four bytes, then a word at offset 4. */
    uint32_t dwValue;
} ZXR_TRIGGER_HEADER;

typedef struct {
    /* A lane is 12 bytes: one byte, three reserved, and four words at 4..12. */
    uint8_t byValue;
    uint8_t byRes[3];
    uint16_t wValue[4];
} ZXR_TRIGGER_LANE;

typedef struct {
    /* Four bytes: two bytes, then a word at offset 2. */
    uint8_t byBytes[2];
    uint16_t wValue;
} ZXR_TRIGGER_SHORT;

/* A region: byMode 1 holds a polygon of up to 20 points (all 20 travel
 * whatever dwPointNum says), any other mode a rectangle. */
typedef struct {
    uint8_t byMode;
    uint8_t byRes1[3];
    /* The union takes the size of its larger arm, the polygon: 4 + 20 × 8 = 164 bytes against the
       rectangle's 16. With 4 leading and 16 trailing bytes, a region is 184, as asserted. */
    union {
        struct {
            uint32_t dwPointNum;
            ZXR_NORM_POINT struPoint[20];
        } struPolygon;
        ZXR_VCA_RECT struRect;
    } uRegion;
    uint8_t byRes2[16];
} ZXR_TRIGGER_REGION;

/* Trigger entries, one layout per trigger type. byFlag are 0 or 1. */
typedef struct {
    uint8_t byBytesA[7];
    uint8_t byRes1;
    uint32_t dwValue;
    uint8_t byBytesB[5];
    uint8_t byRes2[2];
    uint8_t byByteC;
    uint16_t wValue[8];
    uint8_t byFlag[4];
    uint8_t byByteD;
    uint8_t byRes3[3];
    /* struRegion is asserted at 44; two regions of 184 bytes end at 412, and 32 reserved bytes
       give 444. */
    ZXR_TRIGGER_REGION struRegion[2];
    uint8_t byRes4[32];
} ZXR_TRIGGER_ENTRY_A;

typedef struct {
    uint8_t byBytes[3];
    uint8_t byRes1;
    /* The lane takes 4..16; byFlag follows eight reserved bytes at 24, and the regions begin at
       32. */
    ZXR_TRIGGER_LANE struLane;
    uint8_t byRes2[8];
    uint8_t byFlag[4];
    uint8_t byByte;
    uint8_t byRes3[3];
    ZXR_TRIGGER_REGION struRegion[2];
    uint8_t byRes4[32];
} ZXR_TRIGGER_ENTRY_B;

typedef struct {
    uint8_t byBytesA[2];
    uint16_t wValueA;
    uint16_t wValueB;
    uint8_t byBytesB[5];
    uint8_t byRes1;
    /* The lane sits at 12..24, after byBytesB ends at 11 plus one pad byte. The regions start at
       the asserted 40 and end at 408, and 16 reserved bytes give 424. */
    ZXR_TRIGGER_LANE struLane;
    uint8_t byRes2[8];
    uint8_t byFlag[4];
    uint8_t byByte;
    uint8_t byRes3[3];
    ZXR_TRIGGER_REGION struRegion[2];
    uint8_t byRes4[16];
} ZXR_TRIGGER_ENTRY_C;

typedef struct {
    /* The entry opens with a 16-byte rectangle. The lane falls at 36..48 and byRes4 reaches byFlag
       at the asserted 56; the regions at 64 end at 432, and 48 reserved bytes give 480. */
    ZXR_VCA_RECT struRect;
    uint8_t byBytesA[2];
    uint8_t byRes1[6];
    uint8_t byByteB;
    uint8_t byRes2[3];
    uint8_t byBytesC[5];
    uint8_t byRes3[3];
    ZXR_TRIGGER_LANE struLane;
    uint8_t byRes4[8];
    uint8_t byFlag[4];
    uint8_t byByte;
    uint8_t byRes5[3];
    ZXR_TRIGGER_REGION struRegion[2];
    uint8_t byRes6[48];
} ZXR_TRIGGER_ENTRY_D;

typedef struct {
    uint8_t byBytesA[13];
    uint8_t byRes1[2];
    uint8_t byByteB;
    /* The words cover 16..32, after byBytesA (0..13), two reserved bytes and byByteB at 15. */
    uint16_t wValue[8];
    uint8_t byFlag[4];
    uint8_t byByte;
    uint8_t byRes2[3];
    ZXR_TRIGGER_REGION struRegion[2];
    uint8_t byRes3[32];
} ZXR_TRIGGER_ENTRY_E;

typedef struct {
    uint8_t byBytesA[2];
    uint16_t wValue;
    uint8_t byBytesB[7];
    uint8_t byRes1;
    /* struShort takes 12..16 and byRes2 pads to byFlag at 28; the regions start at the asserted
       36, end at 404, and 16 reserved bytes give 420. */
    ZXR_TRIGGER_SHORT struShort;
    uint8_t byRes2[12];
    uint8_t byFlag[4];
    uint8_t byByte;
    uint8_t byRes3[3];
    ZXR_TRIGGER_REGION struRegion[2];
    uint8_t byRes4[16];
} ZXR_TRIGGER_ENTRY_F;

/* The arms of the trigger union, by trigger type. */
typedef struct {   /* type 1 */
    ZXR_TRIGGER_HEADER struHeader;
    uint8_t byRes[32];
    /* The header and 32 reserved bytes put the entries at 40; 4 × 444 = 1776 brings the arm to
       1816. */
    ZXR_TRIGGER_ENTRY_A struEntry[4];
} ZXR_TRIGGER_ARM_1;

typedef struct {   /* type 2 */
    ZXR_TRIGGER_HEADER struHeader;
    uint8_t byRes[32];
    /* 40 + 8 × 432 = 3496, the largest arm, still under byUnion's 4344. */
    ZXR_TRIGGER_ENTRY_B struEntry[8];
} ZXR_TRIGGER_ARM_2;

typedef struct {   /* types 4 and 8; struShort only for type 8 */
    uint8_t byValue;
    uint8_t byRes1[3];
    ZXR_TRIGGER_HEADER struHeader;
    uint8_t byRes2[32];
    /* byValue, its pad, the header and the reserved bytes put the entries at 44; 6 × 424 = 2544
       ends at 2588, where struShort is asserted. */
    ZXR_TRIGGER_ENTRY_C struEntry[6];
    ZXR_TRIGGER_SHORT struShort;
} ZXR_TRIGGER_ARM_4;

typedef struct {   /* type 16 */
    uint8_t byBytesA[9];
    uint8_t byRes1[3];
    uint16_t wValueA;
    uint16_t wValueB;
    uint32_t dwValueA[4];
    uint8_t byBytesB[4];
    uint32_t dwValueB[4];
    /* Fields 0..52 come first (byBytesA, pad, two words, dwValueA 16..32, byBytesB, dwValueB
       36..52), so the header takes 52..60. The entries start at the asserted 92 and 5 × 480 = 2400
       reaches 2492, leaving struShort at 2492..2496. */
    ZXR_TRIGGER_HEADER struHeader;
    uint8_t byRes2[32];
    ZXR_TRIGGER_ENTRY_D struEntry[5];
    ZXR_TRIGGER_SHORT struShort;
} ZXR_TRIGGER_ARM_16;

typedef struct {   /* type 256 */
    ZXR_TRIGGER_HEADER struHeader;
    uint8_t byRes[32];
    /* 40 + 4 × 440 = 1800. */
    ZXR_TRIGGER_ENTRY_E struEntry[4];
} ZXR_TRIGGER_ARM_256;

typedef struct {   /* types 512 and 65536 */
    uint8_t byValue;
    uint8_t byRes1[3];
    ZXR_TRIGGER_HEADER struHeader;
    uint8_t byRes2[32];
    /* 44 + 6 × 420 = 2520 on top of the 44 leading bytes gives 2564. */
    ZXR_TRIGGER_ENTRY_F struEntry[6];
} ZXR_TRIGGER_ARM_512;

/* SDK command 3013 (get): the trigger record alone, without a size word. */
typedef struct {
    uint8_t byBytes[4];         /* travel in the device's byte order */
    /* The arm comments pair the types with the arms: 1 → struArm1, 2 → struArm2, 4 and 8 →
       struArm4, 16 → struArm16, 256 → struArm256, 512 and 65536 → struArm512. */
    uint32_t dwTriggerType;     /* 1, 2, 4, 8, 16, 256, 512 or 65536 */
    union {
        ZXR_TRIGGER_ARM_1 struArm1;
        ZXR_TRIGGER_ARM_2 struArm2;
        ZXR_TRIGGER_ARM_4 struArm4;
        ZXR_TRIGGER_ARM_16 struArm16;
        ZXR_TRIGGER_ARM_256 struArm256;
        ZXR_TRIGGER_ARM_512 struArm512;
        /* byUnion fixes the union at 4344 bytes, more than the largest arm (struArm2, 3496). The
           record is therefore 4 + 4 + 4344 = 4352 whichever arm is filled, and the bytes past the
           used arm still belong to it. */
        uint8_t byUnion[4344];
    } uTrigger;
} ZXR_TRIGGER_CFG;

/* SDK commands 3003/3004. */
typedef struct {
    uint32_t dwSize;    /* 4388 */
    /* The trigger record follows dwSize at offset 4; its 4352 bytes plus 32 reserved bring the
       total to 4388. */
    ZXR_TRIGGER_CFG struTrigger;
    uint8_t byRes[32];
} ZXR_CFG_12326;

/* Condition of SDK 3017/3018 and 5072/5073. */
typedef struct {
    uint32_t dwSize;    /* 28 */
    /* Three words and 16 reserved bytes make 28. */
    uint32_t dwValueA;
    uint32_t dwValueB;
    uint8_t byRes[16];
} ZXR_VIDEO_TRIGGER_COND;

/* The condition of 5072/5073 reuses the same 28-byte layout. */
typedef ZXR_VIDEO_TRIGGER_COND ZXR_ITS_OVERLAP_COND;

/* A line of two points and a byte. */
typedef struct {
    ZXR_NORM_POINT struStart;
    ZXR_NORM_POINT struEnd;
    /* byValue sits at 16, after two 8-byte points; seven pad bytes round the line to 24. */
    uint8_t byValue;
    uint8_t byRes[7];
} ZXR_TRIGGER_LINE;

typedef struct {
    uint8_t byValue;
    uint8_t byRes1[3];
    uint8_t byBytes[2];
    uint8_t byRes2[34];
    /* dwValue lands at 40, after byValue, its pad, byBytes at 4..6 and 34 reserved bytes. */
    uint32_t dwValue;
    uint8_t byRes3[48];
    /* Five 24-byte lines cover 92..212. byRes4 then brings dwPointNum to the asserted 404, the 20
       points take 408..568, and 64 reserved bytes end the lane at 632. */
    ZXR_TRIGGER_LINE struLine[5];
    uint8_t byRes4[192];
    uint32_t dwPointNum;
    ZXR_NORM_POINT struPoint[20];
    uint8_t byRes5[64];
} ZXR_VIDEO_TRIGGER_LANE;

typedef struct {
    uint8_t byBytes[3];     /* travel only when byMode is 0 or 1 */
    uint8_t byRes[17];
} ZXR_VIDEO_TRIGGER_SLOT;

typedef struct {
    uint8_t byBytes[2];
    uint8_t byRes1[2];
    ZXR_TRIGGER_HEADER struHeader;
    uint8_t byRes2[32];
    uint8_t byMode;
    uint8_t byRes3[3];
    /* Six 20-byte slots follow byMode at 44 and take 48..168; byRes4's 400 bytes reach 568, where
       struLane is asserted. */
    ZXR_VIDEO_TRIGGER_SLOT struSlot[6];
    uint8_t byRes4[400];
    /* 6 × 632 = 3792 ends at 4360, where struLine is asserted. Five 24-byte lines reach 4480, and
       152 reserved bytes close at 4632. */
    ZXR_VIDEO_TRIGGER_LANE struLane[6];
    ZXR_TRIGGER_LINE struLine[5];
    uint8_t byRes5[152];
} ZXR_VIDEO_TRIGGER_PARAM;

/* Batch item of SDK 3017/3018. */
typedef struct {
    uint32_t dwSize;            /* 4640 */
    uint32_t dwTriggerType;     /* 0x20000 */
    /* The 8-byte head plus the 4632-byte parameter makes 4640. */
    ZXR_VIDEO_TRIGGER_PARAM struParam;
} ZXR_VIDEO_TRIGGER_CFG;

typedef struct {
    /* An item is 20 bytes: a word at 0, three bytes at 2..5, and 15 reserved. */
    uint16_t wValue;
    uint8_t byBytes[3];
    uint8_t byRes[15];
} ZXR_ITS_OVERLAP_ITEM;

/* Batch item of SDK 5072/5073. */
typedef struct {
    uint32_t dwSize;    /* 1560 */
    uint8_t byValue;
    uint8_t byRes1[3];
    /* 50 × 20 = 1000 bytes from 8 to 1008, where dwValueA is asserted. */
    ZXR_ITS_OVERLAP_ITEM struItem[50];
    uint32_t dwValueA;
    uint32_t dwValueB;
    /* Five words at 1016..1026; byRes2 aligns dwValueC at 1028, and dwValueD at 1032 leaves byByte
       at the asserted 1036. */
    uint16_t wValue[5];
    uint8_t byRes2[2];
    uint32_t dwValueC;
    uint32_t dwValueD;
    uint8_t byByte;
    uint8_t byRes3[31];
    /* dwRaw is asserted at 1068, after byByte and 31 reserved bytes; 99 × 4 = 396 ends at 1464,
       and 96 reserved bytes close at 1560. */
    uint32_t dwRaw[99];         /* in the device's byte order */
    uint8_t byRes4[96];
} ZXR_ITS_OVERLAP_CFG;

#ifdef __cplusplus
/* These checks compile only in C++ builds and turn any drift of a size or offset into a build
   error; a C build gets no such check. __builtin_offsetof is the GCC/Clang builtin. */
static_assert(sizeof(ZXR_CFG_4118) == 108, "ZXR_CFG_4118 is 108 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_4118, dwValueC) == 76, "ZXR_CFG_4118 layout");
static_assert(__builtin_offsetof(ZXR_CFG_4118, byValue) == 84, "ZXR_CFG_4118 layout");
static_assert(sizeof(ZXR_CFG_12291) == 152, "ZXR_CFG_12291 is 152 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_12291, dwValueE) == 88, "ZXR_CFG_12291 layout");
static_assert(__builtin_offsetof(ZXR_CFG_12291, byBytesE) == 144, "ZXR_CFG_12291 layout");
static_assert(sizeof(ZXR_CFG_12304) == 8, "ZXR_CFG_12304 is 8 bytes");
static_assert(sizeof(ZXR_CFG_12305) == 20, "ZXR_CFG_12305 is 20 bytes");
static_assert(sizeof(ZXR_CFG_12306) == 16, "ZXR_CFG_12306 is 16 bytes");
static_assert(sizeof(ZXR_CFG_12307) == 64, "ZXR_CFG_12307 is 64 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_12307, byBytesB) == 28, "ZXR_CFG_12307 layout");
static_assert(sizeof(ZXR_CFG_12308) == 64, "ZXR_CFG_12308 is 64 bytes");
static_assert(sizeof(ZXR_CFG_12309) == 152, "ZXR_CFG_12309 is 152 bytes");
static_assert(sizeof(ZXR_CFG_12310) == 40, "ZXR_CFG_12310 is 40 bytes");
static_assert(sizeof(ZXR_CFG_12311) == 204, "ZXR_CFG_12311 is 204 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_12311, dwValueB) == 68, "ZXR_CFG_12311 layout");
static_assert(__builtin_offsetof(ZXR_CFG_12311, byBytesD) == 132, "ZXR_CFG_12311 layout");
static_assert(sizeof(ZXR_CFG_12312) == 76, "ZXR_CFG_12312 is 76 bytes");
static_assert(sizeof(ZXR_CFG_12313) == 172, "ZXR_CFG_12313 is 172 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_12313, dwValue) == 96, "ZXR_CFG_12313 layout");
static_assert(sizeof(ZXR_CFG_12320) == 32, "ZXR_CFG_12320 is 32 bytes");
static_assert(sizeof(ZXR_CFG_12321) == 2504, "ZXR_CFG_12321 is 2504 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_12321, struAddrB) == 872, "ZXR_CFG_12321 layout");
static_assert(__builtin_offsetof(ZXR_CFG_12321, dwValueA) == 2312, "ZXR_CFG_12321 layout");
static_assert(__builtin_offsetof(ZXR_CFG_12321, bySecond) == 2378, "ZXR_CFG_12321 layout");
static_assert(sizeof(ZXR_CFG_12322) == 164, "ZXR_CFG_12322 is 164 bytes");
static_assert(sizeof(ZXR_CFG_12323) == 320, "ZXR_CFG_12323 is 320 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_12323, dwValueG) == 176, "ZXR_CFG_12323 layout");
static_assert(__builtin_offsetof(ZXR_CFG_12323, byBytesP) == 228, "ZXR_CFG_12323 layout");
static_assert(sizeof(ZXR_CFG_12324) == 144, "ZXR_CFG_12324 is 144 bytes");
static_assert(sizeof(ZXR_CFG_12328) == 36, "ZXR_CFG_12328 is 36 bytes");
static_assert(sizeof(ZXR_CFG_12329) == 32, "ZXR_CFG_12329 is 32 bytes");
static_assert(sizeof(ZXR_CFG_12336) == 1216, "ZXR_CFG_12336 is 1216 bytes");
static_assert(__builtin_offsetof(ZXR_CFG_12336, wValueB) == 282, "ZXR_CFG_12336 layout");
static_assert(__builtin_offsetof(ZXR_CFG_12336, dwValueC) == 312, "ZXR_CFG_12336 layout");
/* Every trigger entry embeds two regions, so a change here shifts the entry and arm asserts below
   as well. */
static_assert(sizeof(ZXR_TRIGGER_REGION) == 184, "ZXR_TRIGGER_REGION is 184 bytes");
static_assert(sizeof(ZXR_TRIGGER_ENTRY_A) == 444, "ZXR_TRIGGER_ENTRY_A is 444 bytes");
static_assert(__builtin_offsetof(ZXR_TRIGGER_ENTRY_A, struRegion) == 44, "ZXR_TRIGGER_ENTRY_A layout");
static_assert(sizeof(ZXR_TRIGGER_ENTRY_B) == 432, "ZXR_TRIGGER_ENTRY_B is 432 bytes");
static_assert(__builtin_offsetof(ZXR_TRIGGER_ENTRY_B, struRegion) == 32, "ZXR_TRIGGER_ENTRY_B layout");
static_assert(sizeof(ZXR_TRIGGER_ENTRY_C) == 424, "ZXR_TRIGGER_ENTRY_C is 424 bytes");
static_assert(__builtin_offsetof(ZXR_TRIGGER_ENTRY_C, struRegion) == 40, "ZXR_TRIGGER_ENTRY_C layout");
static_assert(sizeof(ZXR_TRIGGER_ENTRY_D) == 480, "ZXR_TRIGGER_ENTRY_D is 480 bytes");
static_assert(__builtin_offsetof(ZXR_TRIGGER_ENTRY_D, byFlag) == 56, "ZXR_TRIGGER_ENTRY_D layout");
static_assert(__builtin_offsetof(ZXR_TRIGGER_ENTRY_D, struRegion) == 64, "ZXR_TRIGGER_ENTRY_D layout");
static_assert(sizeof(ZXR_TRIGGER_ENTRY_E) == 440, "ZXR_TRIGGER_ENTRY_E is 440 bytes");
static_assert(sizeof(ZXR_TRIGGER_ENTRY_F) == 420, "ZXR_TRIGGER_ENTRY_F is 420 bytes");
static_assert(__builtin_offsetof(ZXR_TRIGGER_ENTRY_F, struRegion) == 36, "ZXR_TRIGGER_ENTRY_F layout");
static_assert(sizeof(ZXR_TRIGGER_ARM_1) == 1816, "ZXR_TRIGGER_ARM_1 is 1816 bytes");
static_assert(sizeof(ZXR_TRIGGER_ARM_2) == 3496, "ZXR_TRIGGER_ARM_2 is 3496 bytes");
static_assert(sizeof(ZXR_TRIGGER_ARM_4) == 2592, "ZXR_TRIGGER_ARM_4 is 2592 bytes");
static_assert(__builtin_offsetof(ZXR_TRIGGER_ARM_4, struShort) == 2588, "ZXR_TRIGGER_ARM_4 layout");
static_assert(sizeof(ZXR_TRIGGER_ARM_16) == 2496, "ZXR_TRIGGER_ARM_16 is 2496 bytes");
static_assert(__builtin_offsetof(ZXR_TRIGGER_ARM_16, struEntry) == 92, "ZXR_TRIGGER_ARM_16 layout");
static_assert(sizeof(ZXR_TRIGGER_ARM_256) == 1800, "ZXR_TRIGGER_ARM_256 is 1800 bytes");
static_assert(sizeof(ZXR_TRIGGER_ARM_512) == 2564, "ZXR_TRIGGER_ARM_512 is 2564 bytes");
/* This size comes from byUnion's 4344 plus the two leading fields, not from any arm. */
static_assert(sizeof(ZXR_TRIGGER_CFG) == 4352, "ZXR_TRIGGER_CFG is 4352 bytes");
static_assert(sizeof(ZXR_CFG_12326) == 4388, "ZXR_CFG_12326 is 4388 bytes");
static_assert(sizeof(ZXR_VIDEO_TRIGGER_COND) == 28, "ZXR_VIDEO_TRIGGER_COND is 28 bytes");
static_assert(sizeof(ZXR_TRIGGER_LINE) == 24, "ZXR_TRIGGER_LINE is 24 bytes");
static_assert(sizeof(ZXR_VIDEO_TRIGGER_LANE) == 632, "ZXR_VIDEO_TRIGGER_LANE is 632 bytes");
static_assert(__builtin_offsetof(ZXR_VIDEO_TRIGGER_LANE, dwPointNum) == 404, "ZXR_VIDEO_TRIGGER_LANE layout");
static_assert(sizeof(ZXR_VIDEO_TRIGGER_PARAM) == 4632, "ZXR_VIDEO_TRIGGER_PARAM is 4632 bytes");
static_assert(__builtin_offsetof(ZXR_VIDEO_TRIGGER_PARAM, struLane) == 568, "ZXR_VIDEO_TRIGGER_PARAM layout");
static_assert(__builtin_offsetof(ZXR_VIDEO_TRIGGER_PARAM, struLine) == 4360, "ZXR_VIDEO_TRIGGER_PARAM layout");
static_assert(sizeof(ZXR_VIDEO_TRIGGER_CFG) == 4640, "ZXR_VIDEO_TRIGGER_CFG is 4640 bytes");
static_assert(sizeof(ZXR_ITS_OVERLAP_CFG) == 1560, "ZXR_ITS_OVERLAP_CFG is 1560 bytes");
static_assert(__builtin_offsetof(ZXR_ITS_OVERLAP_CFG, dwValueA) == 1008, "ZXR_ITS_OVERLAP_CFG layout");
static_assert(__builtin_offsetof(ZXR_ITS_OVERLAP_CFG, byByte) == 1036, "ZXR_ITS_OVERLAP_CFG layout");
static_assert(__builtin_offsetof(ZXR_ITS_OVERLAP_CFG, dwRaw) == 1068, "ZXR_ITS_OVERLAP_CFG layout");
#endif

#endif /* ZANSDK_CFG_SNAP_H */
