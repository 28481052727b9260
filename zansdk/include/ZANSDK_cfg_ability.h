/*
 * Binary ability records (decoders, video platforms and the other record
 * types) as ZAN_GetDeviceAbility hands them to the caller. Resolutions are output
 * resolution codes: bit 28 interlaced, bits 20-27 width / 16, bits 8-19
 * height / 2, bits 0-7 frame rate; 0 is an empty slot. Included by
 * ZANSDK_cfg.h; not meant to be included alone.
 */
#ifndef ZANSDK_CFG_ABILITY_H
#define ZANSDK_CFG_ABILITY_H

/* Type 512: the old decoder ability. */
typedef struct {
    uint32_t dwSize;            /* 276 */
    uint8_t byDecodeChans;
    uint8_t byStartDecodeChan;
    uint8_t byVgaOutputs;       /* at most 8 */
    uint8_t byBncOutputs;
    uint8_t byVgaWindowModes[8][12];
    uint8_t byBncWindowModes[4];
    uint8_t byDspCount;
    uint8_t byHdmiOutputs;      /* at most 4 */
    uint8_t byDviOutputs;       /* at most 4 */
    uint8_t byRes1[13];
    uint8_t byResolution[64];   /* 1: resolution index i supported */
    uint8_t byHdmiWindowModes[4][8];
    uint8_t byDviWindowModes[4][8];
    uint8_t byRes2[24];
} ZXR_ABILITY_512;

typedef struct {
    uint8_t byOutputs;
    uint8_t byFirstOutput;
    uint8_t byRes[2];
    uint32_t dwResolution[32];
} ZXR_VOUT_BLOCK;

typedef struct {
    uint8_t byKind;             /* 0 BNC, 1 VGA, 2 HDMI, 3 DVI */
    uint8_t byNumber;           /* within its kind, from 1 */
    uint8_t byRes[2];
    uint8_t byWindowModes[12];
} ZXR_VOUT_DISPLAY;

/* Types 608 and 609: the decoder ability. */
typedef struct {
    uint32_t dwSize;            /* 1184 */
    uint8_t byDspCount;
    uint8_t byDecodeChans;
    uint8_t byStartDecodeChan;
    uint8_t byRes1[5];
    ZXR_VOUT_BLOCK struVga;
    ZXR_VOUT_BLOCK struBnc;
    ZXR_VOUT_BLOCK struHdmi;
    ZXR_VOUT_BLOCK struDvi;
    ZXR_VOUT_DISPLAY struDisplay[32];
    uint8_t byRes2[4];
    uint32_t dwRaw1;            /* as the device sends it */
    uint32_t dwRaw2;            /* as the device sends it */
    uint8_t bySupportAutoReboot;
    uint8_t byRes3[119];
} ZXR_ABILITY_608;

typedef struct {
    uint8_t byHead[5];
    uint8_t byResolution[80];   /* byte p: resolution index p + 1 supported */
    uint8_t byFlag[8];
    uint8_t byValues[32];
    uint8_t byRes[35];
} ZXR_ABILITY_544_GROUP;

/* Type 544. */
typedef struct {
    uint32_t dwSize;            /* 1032 */
    uint8_t byValueA;
    uint8_t byValueB;
    uint8_t byValueC[2];
    ZXR_ABILITY_544_GROUP struGroup[6];
    uint8_t byTail[64];
} ZXR_ABILITY_544;

typedef struct {
    uint8_t byValues[8];
    uint8_t byRes[4];
} ZXR_ABILITY_624_ENTRY;

typedef struct {
    uint8_t byHead[5];
    uint8_t byRes1[3];
    uint32_t dwVgaResolution[32];
    uint32_t dwHdmiResolution[32];
    uint32_t dwDviResolution[32];
    uint32_t dwFourthResolution[32];
    uint8_t byFlag[8];
    ZXR_ABILITY_624_ENTRY struEntry[4];
    uint8_t byRes2[84];
} ZXR_ABILITY_624_GROUP;

/* Type 624: the widened form of type 544. */
typedef struct {
    uint32_t dwSize;            /* 4032 */
    uint8_t byValueA;
    uint8_t byValueB;
    uint8_t byRes1[2];
    ZXR_ABILITY_624_GROUP struGroup[6];
    uint8_t byRes2[64];
} ZXR_ABILITY_624;

/* Type 529. */
typedef struct {
    uint32_t dwSize;            /* 144 */
    uint32_t dwValue[3];
    uint8_t byValue[3];
    uint8_t byRes1;
    uint8_t byRaw[6][4];        /* as the device sends them */
    uint8_t byValueB[2];
    uint8_t byRes2[98];
} ZXR_ABILITY_529;

/* One board or sub-system of a video platform; byDetail depends on byKind
 * (see the field notes of ZXR_ABILITY_560). */
typedef struct {
    uint8_t byKind;             /* 0 empty, 1 decoding, 2 encoding, 3 output, 4 input,
                                   5 code splitter, 6 alarm host, 9 cascade */
    uint8_t byChans;
    uint8_t byStartChan;
    uint8_t bySlot;
    uint8_t byRes[4];
    uint8_t byDetail[200];
} ZXR_SUBSYSTEM_ENTRY;

/* Types 560 and 17: the video platform ability. In byDetail (offset 8 of an
 * entry): kind 1 VGA/BNC/HDMI/DVI counts at 0-3, a flag at 7, the video
 * output count at 45; kinds 3 and 4 the u16 trunk bandwidth at 0 and the
 * fibre count at 2; kind 5 the RS-485 port and slot counts at 0, 1; kind 6
 * the u16 alarm input and output counts at 0, 2 and the contact flag at 36;
 * kind 9 the fibre count at 0 and 16 u16 trunk bandwidths at 4. */
typedef struct {
    uint32_t dwSize;            /* 25624 */
    uint8_t byEncodeSystems;
    uint8_t byDecodeSystems;
    uint8_t bySupportNat;
    uint8_t byInputSystems;
    uint8_t byOutputSystems;
    uint8_t bySplitterSystems;
    uint8_t byAlarmHostSystems;
    uint8_t byBigScreens;
    uint8_t byVcaSystems;
    uint8_t byCascadeSystems;
    uint8_t byCascadeDecodeSystems;
    uint8_t byRes1[2];
    uint8_t byScenes;
    uint8_t byVcaChanMode;
    uint8_t byBigScreenScreens;
    uint8_t byBigScreenLayers;
    uint8_t bySupportPreview;
    uint8_t bySupportNetStorage;
    uint8_t byRes2;
    ZXR_SUBSYSTEM_ENTRY struSubSystem[120];
    uint8_t byRs485Ports;
    uint8_t byRs232Ports;
    uint8_t byStartSerialPort;
    uint8_t byBigScreenMode;
    uint8_t byRes3;
    uint8_t byBaseMaps;
    uint16_t wValueA;
    uint16_t wValueB;
    uint8_t byRes4[150];
    uint8_t byRes5[480];
} ZXR_ABILITY_560;

/* Type 528: the older video platform form with 80 entries. */
typedef struct {
    uint32_t dwSize;            /* 17304 */
    uint8_t byHead[20];
    ZXR_SUBSYSTEM_ENTRY struSubSystem[80];
    uint8_t byRs485Ports;
    uint8_t byRs232Ports;
    uint8_t byStartSerialPort;
    uint8_t byRes[637];
} ZXR_ABILITY_528;

typedef struct {
    uint16_t wValueA;
    uint16_t wValueB;
    uint8_t byBytes[16];
} ZXR_ABILITY_576_ENTRY;

/* Type 576. */
typedef struct {
    uint32_t dwSize;            /* 868 */
    uint32_t dwValueA;
    uint32_t dwValueB;
    uint16_t wValue[6];
    uint8_t byBytes[4];
    uint32_t dwValueC;
    ZXR_ABILITY_576_ENTRY struListA[20];
    uint32_t dwValueD;
    ZXR_ABILITY_576_ENTRY struListB[20];
    uint8_t byRes[32];
} ZXR_ABILITY_576;

/* Type 625: eight sections of 128 values, each followed by bytes carried as
 * the device sends them. */
typedef struct {
    uint32_t dwValue[128];
    uint8_t byBytes[148];
} ZXR_ABILITY_625_SECTION;

typedef struct {
    uint32_t dwSize;            /* 5352 */
    uint8_t byHead[12];
    ZXR_ABILITY_625_SECTION struSection[8];
    uint8_t byTail[56];
} ZXR_ABILITY_625;

/* Type 768: the snapshot-camera ability. */
typedef struct {
    uint32_t dwSize;            /* 40 */
    uint8_t byValueA[6];
    uint8_t byMode;             /* offset 10 */
    uint8_t byValueB;
    uint32_t dwValue;
    uint8_t byValueC[3];
    uint8_t byRes[21];
} ZXR_ABILITY_768;

/* Type 769. */
typedef struct {
    uint32_t dwSize;            /* 24 */
    uint32_t dwValue[4];
    uint8_t byRes[4];
} ZXR_ABILITY_769;

/* Type 1280. */
typedef struct {
    uint32_t dwSize;            /* 220 */
    uint16_t wValue[21];
    uint8_t byValueA[3];
    uint8_t byFlagA;            /* the device's byte with bit 0 inverted */
    uint8_t byFlagB[3];         /* 0/1: the device's bits 0-2, inverted */
    uint8_t byFlagC[13];        /* 0/1: bits 0-12 of a device word */
    uint8_t byValueB[8];
    uint8_t byFlagD;            /* the device's byte with bit 0 inverted */
    uint8_t byValueC;
    uint32_t dwValue[4];
    uint8_t byValueD;
    uint8_t byRes[127];
} ZXR_ABILITY_1280;

/* Type 1536: four output groups laid out like the decoder's. */
typedef struct {
    uint32_t dwSize;            /* 608 */
    uint8_t byValueA[16];
    ZXR_VOUT_BLOCK struBlock[4];
    uint8_t byValueB[2];
    uint16_t wValueA;
    uint16_t wValueB;
    uint8_t byRes[54];
} ZXR_ABILITY_1536;

typedef struct {
    uint32_t dwValue;
    uint8_t byBytes[16];
} ZXR_ABILITY_1552_ENTRY;

/* Type 1552. */
typedef struct {
    uint32_t dwSize;            /* 456 */
    uint8_t byValueA[5];
    uint8_t byRes1[19];
    uint8_t byValueB[2];
    uint16_t wValue;
    ZXR_ABILITY_1552_ENTRY struEntry[20];
    uint8_t byRes2[24];
} ZXR_ABILITY_1552;

static_assert(sizeof(ZXR_ABILITY_512) == 276, "ZXR_ABILITY_512 is 276 bytes");
static_assert(__builtin_offsetof(ZXR_ABILITY_512, byResolution) == 124, "ZXR_ABILITY_512 layout");
static_assert(__builtin_offsetof(ZXR_ABILITY_512, byHdmiWindowModes) == 188, "ZXR_ABILITY_512 layout");
static_assert(sizeof(ZXR_VOUT_BLOCK) == 132, "ZXR_VOUT_BLOCK is 132 bytes");
static_assert(sizeof(ZXR_VOUT_DISPLAY) == 16, "ZXR_VOUT_DISPLAY is 16 bytes");
static_assert(sizeof(ZXR_ABILITY_608) == 1184, "ZXR_ABILITY_608 is 1184 bytes");
static_assert(__builtin_offsetof(ZXR_ABILITY_608, struDisplay) == 540, "ZXR_ABILITY_608 layout");
static_assert(__builtin_offsetof(ZXR_ABILITY_608, bySupportAutoReboot) == 1064, "ZXR_ABILITY_608 layout");
static_assert(sizeof(ZXR_ABILITY_544_GROUP) == 160, "ZXR_ABILITY_544_GROUP is 160 bytes");
static_assert(sizeof(ZXR_ABILITY_544) == 1032, "ZXR_ABILITY_544 is 1032 bytes");
static_assert(sizeof(ZXR_ABILITY_624_GROUP) == 660, "ZXR_ABILITY_624_GROUP is 660 bytes");
static_assert(__builtin_offsetof(ZXR_ABILITY_624_GROUP, byFlag) == 520, "ZXR_ABILITY_624_GROUP layout");
static_assert(sizeof(ZXR_ABILITY_624) == 4032, "ZXR_ABILITY_624 is 4032 bytes");
static_assert(sizeof(ZXR_ABILITY_529) == 144, "ZXR_ABILITY_529 is 144 bytes");
static_assert(__builtin_offsetof(ZXR_ABILITY_529, byValueB) == 44, "ZXR_ABILITY_529 layout");
static_assert(sizeof(ZXR_SUBSYSTEM_ENTRY) == 208, "ZXR_SUBSYSTEM_ENTRY is 208 bytes");
static_assert(sizeof(ZXR_ABILITY_560) == 25624, "ZXR_ABILITY_560 is 25624 bytes");
static_assert(__builtin_offsetof(ZXR_ABILITY_560, byRs485Ports) == 24984, "ZXR_ABILITY_560 layout");
static_assert(__builtin_offsetof(ZXR_ABILITY_560, wValueA) == 24990, "ZXR_ABILITY_560 layout");
static_assert(sizeof(ZXR_ABILITY_528) == 17304, "ZXR_ABILITY_528 is 17304 bytes");
static_assert(__builtin_offsetof(ZXR_ABILITY_528, byRs485Ports) == 16664, "ZXR_ABILITY_528 layout");
static_assert(sizeof(ZXR_ABILITY_576) == 868, "ZXR_ABILITY_576 is 868 bytes");
static_assert(__builtin_offsetof(ZXR_ABILITY_576, dwValueD) == 432, "ZXR_ABILITY_576 layout");

static_assert(sizeof(ZXR_ABILITY_625_SECTION) == 660, "ZXR_ABILITY_625_SECTION is 660 bytes");
static_assert(sizeof(ZXR_ABILITY_625) == 5352, "ZXR_ABILITY_625 is 5352 bytes");
static_assert(__builtin_offsetof(ZXR_ABILITY_625, byTail) == 5296, "ZXR_ABILITY_625 layout");
static_assert(sizeof(ZXR_ABILITY_768) == 40, "ZXR_ABILITY_768 is 40 bytes");
static_assert(__builtin_offsetof(ZXR_ABILITY_768, byMode) == 10, "ZXR_ABILITY_768 layout");
static_assert(__builtin_offsetof(ZXR_ABILITY_768, dwValue) == 12, "ZXR_ABILITY_768 layout");
static_assert(sizeof(ZXR_ABILITY_769) == 24, "ZXR_ABILITY_769 is 24 bytes");
static_assert(sizeof(ZXR_ABILITY_1280) == 220, "ZXR_ABILITY_1280 is 220 bytes");
static_assert(__builtin_offsetof(ZXR_ABILITY_1280, byFlagA) == 49, "ZXR_ABILITY_1280 layout");
static_assert(__builtin_offsetof(ZXR_ABILITY_1280, byFlagC) == 53, "ZXR_ABILITY_1280 layout");
static_assert(__builtin_offsetof(ZXR_ABILITY_1280, byFlagD) == 74, "ZXR_ABILITY_1280 layout");
static_assert(__builtin_offsetof(ZXR_ABILITY_1280, dwValue) == 76, "ZXR_ABILITY_1280 layout");
static_assert(__builtin_offsetof(ZXR_ABILITY_1280, byValueD) == 92, "ZXR_ABILITY_1280 layout");
static_assert(sizeof(ZXR_ABILITY_1536) == 608, "ZXR_ABILITY_1536 is 608 bytes");
static_assert(__builtin_offsetof(ZXR_ABILITY_1536, struBlock) == 20, "ZXR_ABILITY_1536 layout");
static_assert(__builtin_offsetof(ZXR_ABILITY_1536, wValueA) == 550, "ZXR_ABILITY_1536 layout");
static_assert(sizeof(ZXR_ABILITY_1552_ENTRY) == 20, "ZXR_ABILITY_1552_ENTRY is 20 bytes");
static_assert(sizeof(ZXR_ABILITY_1552) == 456, "ZXR_ABILITY_1552 is 456 bytes");
static_assert(__builtin_offsetof(ZXR_ABILITY_1552, wValue) == 30, "ZXR_ABILITY_1552 layout");
static_assert(__builtin_offsetof(ZXR_ABILITY_1552, byRes2) == 432, "ZXR_ABILITY_1552 layout");
#endif /* ZANSDK_CFG_ABILITY_H */
