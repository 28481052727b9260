/*
 * Maps SDK configuration commands onto device commands through constant row tables, one per
 * command group, and supplies the older-version functions those rows name. Each LookupCfgCmd
 * function hands its table to LookupRows with the caller's CFG_PARAM. A few of them first
 * pre-check sizes, or afterwards adjust the filled parameter: the temporary buffer size, the
 * device command or the output size. Each OldVersionCfg function checks the convert code and
 * device version itself and returns Refuse() when they do not fit; otherwise it reads or writes
 * one or more older records and converts them into or out of the caller's newer record. BaseRows
 * joins all tables into one list, built on the first call.
 */
#include "ConfigBaseFun.h"

#include <algorithm>
#include <iterator>
#include <cstring>
#include <vector>

#include "ConvertAlarmCfgParam.h"
#include "ConvertCfgCode4219.h"
#include "ConvertCompParam.h"
#include "ConvertIpChanParam.h"
#include "ConvertNetServiceParam.h"
#include "ConvertOldParam.h"
#include "ConvertOtherBaseParam.h"
#include "CfgBytes.h"
#include "ConvertPicParam.h"
#include "ConvertSharedParam.h"
#include "globalctrl/GlobalCtrl.h"
#include "log/Log.h"

namespace zcfg {

namespace {

// A row gives the SDK get and set commands, a convert code, the device get and set commands, the
// record size, the wire size, and whether get and set send the channel; it may add a form, a gate
// and an older-version function. Here 124, 202 and 1006 are three editions of one record, at 5252,
// 5444 and 25348 bytes.
constexpr CfgRow kRows124[] = {
    {124, 125, 4108, 0x20800, 0x20801, 5252, 1028, false, false},
    {202, 203, 4120, 0x20802, 0x20803, 5444, 1220, false, false, RowForm::Single, 0, 0, 0,
     Below(kVersionUserListEx), OldVersionCfg1006},
    {1006, 1007, 4177, 0x110030, 0x110031, 25348, 7812, false, false, RowForm::Single, 0, 0, 0,
     Below(kVersionWide), OldVersionCfg1006},
};

// SDK 1161 also needs bit 3 of flag byte 0.
constexpr CfgRow kRows102[] = {
    {102, 103, 4097, 0x20100, 0x20101, 376, 264, false, false},
    {244, 245, 4138, 0x20108, 0x20109, 68, 44, false, false},
    {1000, 1001, 4174, 0x110000, 0x110001, 1956, 492, false, false, RowForm::Single, 0, 0, 0, Below(kVersionWide),
     OldVersionCfg1000},
    {1161, 1162, 4224, 0x111082, 0x111083, 3848, 852, false, false, RowForm::Single, 0, 0, 0,
     BelowOrFlagClear(kVersionWide, 0, 3), OldVersionCfg1000},
};

using F = RowForm;
// Shared gate for the rows whose older-version function goes through WideFallback, which accepts
// only devices below kVersionWide.
constexpr Gate kWide = Below(kVersionWide);

// 1100 is the newer 180-byte form of the 132-byte 100 record. OldVersionCfg1100 checks the same
// kVersionDevInfoV2 bound that this row's gate names.
constexpr CfgRow kRows100[] = {
    {100, 101, 4096, 0x20000, 0x20001, 132, 132, false, false},
    {1100, 1101, 4219, 0x1110C2, 0x1110C3, 180, 180, false, false, F::Single, 0, 0, 0, Below(kVersionDevInfoV2),
     OldVersionCfg1100},
};

// The wire size of SDK 104/105 follows the device version (LookupCfgCmd104).
constexpr CfgRow kRows104[] = {
    {104, 105, 4098, 0x20200, 0x20201, 868, 532, true, true},
    {200, 201, 4111, 0x20232, 0x20233, 892, 556, true, true, F::Single, 0, 0, 0, Below(kVersionUserListEx),
     OldVersionCfg1002},
    {1002, 1003, 4175, 0x110010, 0x110011, 7752, 1968, true, true, F::Single, 0, 0, 0, kWide, OldVersionCfg1002},
};

// 106 and 132 share convert code 4099 and the 28-byte size. OldVersionCfg1040 joins one first
// record (106 or 204) with the 132 record to build the 116-byte 1040 record. The gate of 204
// states the same rule as CompOldest, and the gate of 1040 matches the version checks in
// OldVersionCfg1040.
constexpr CfgRow kRows106[] = {
    {106, 107, 4099, 0x20210, 0x20211, 28, 28, true, true},
    {132, 133, 4099, 0x20212, 0x20213, 28, 28, true, true},
    {204, 205, 4123, 0x20218, 0x20219, 36, 36, true, true, F::Single, 0, 0, 0,
     BelowOrSingle(kVersionCompEx, kVersionCompOld), OldVersionCfg1040},
    {1040, 1041, 4199, 0x110040, 0x110041, 116, 116, true, true, F::Single, 0, 0, 0,
     BelowExcept(kVersionWide, kVersionCompExempt), OldVersionCfg1040},
};

// 108 (268 bytes) is the older form that OldVersionCfg1004 widens into the 508-byte 1004 record.
constexpr CfgRow kRows108[] = {
    {108, 109, 4100, 0x20220, 0x20221, 268, 268, true, true},
    {1004, 1005, 4176, 0x110020, 0x110021, 508, 508, true, true, F::Single, 0, 0, 0, kWide, OldVersionCfg1004},
};

// In 110 and 1042 the record is larger than the wire size: 400 bytes against 64, and 784 against
// 112. 1710 sends no channel in either direction. The BatchRow entries give per-item sizes (56,
// 48, 116 and 80 bytes), each with a 4-byte condition.
constexpr CfgRow kRows110[] = {
    {110, 111, 4101, 0x20230, 0x20231, 400, 64, true, true},
    {1042, 1043, 4200, 0x110070, 0x110071, 784, 112, true, true, F::Single, 0, 0, 0, kWide, OldVersionCfg1042},
    {1710, 1711, 20593, 0x1119D5, 0x1119D6, 20, 20, false, false},
    // Reversed pairs: 9006 reads, 9005 writes; the wall lists likewise.
    {9006, 9005, 20595, 0x111927, 0x111928, 40, 40, true, true},
    // Wall lists: one u32 condition (the wall) per item, any caller size.
    BatchRow(9002, 9001, 0x111924, 0x111923, 56, 56, 4, false, 0, {}, nullptr, true),
    BatchRow(9003, 9004, 0x111926, 0x111925, 48, 48, 4, false, 0, {}, nullptr, true),
    BatchRow(9007, 9008, 0x11192C, 0x11192B, 116, 116, 4, false),
    BatchRow(9011, 9012, 0x11192A, 0x111929, 80, 80, 4, false),
};

// 112 is the 152-byte older form of 1036 (492 bytes).
constexpr CfgRow kRows112[] = {
    {112, 113, 4102, 0x20310, 0x20311, 152, 116, false, false},
    {1036, 1037, 4197, 0x110060, 0x110061, 492, 240, false, false, F::Single, 0, 0, 0, kWide, OldVersionCfg1036},
};

// 114 holds 272 bytes that OldVersionCfg1024 spreads into the 1020-byte 1024 record.
constexpr CfgRow kRows114[] = {
    {114, 115, 4103, 0x20410, 0x20411, 272, 272, true, true},
    {1024, 1025, 4186, 0x110050, 0x110051, 1020, 876, true, true, F::Single, 0, 0, 0, kWide, OldVersionCfg1024},
};

// 116 (152 bytes) is the older form of 1026 (280 bytes).
constexpr CfgRow kRows116[] = {
    {116, 117, 4104, 0x20420, 0x20421, 152, 152, true, true},
    {1026, 1027, 4187, 0x1100A0, 0x1100A1, 280, 280, true, true, F::Single, 0, 0, 0, kWide, OldVersionCfg1026},
};

// 118 has no newer edition and no gate.
constexpr CfgRow kRows118[] = {
    {118, 119, 4105, 0x20500, 0x20501, 24, 24, false, false},
};

// 1044 and 1104 share convert code 4178 and the 288-byte record. Only 1044 has an older-version
// path, and only 1104 sends the channel. 120, at 24 bytes, is the record OldVersionCfg1044 reads
// for 1044/1045.
constexpr CfgRow kRows120[] = {
    {120, 121, 4106, 0x20600, 0x20601, 24, 24, false, false},
    {1044, 1045, 4178, 0x110100, 0x110101, 288, 288, false, false, F::Single, 0, 0, 0, kWide, OldVersionCfg1044},
    {1104, 1105, 4178, 0x1110CB, 0x1110CC, 288, 288, true, true},
};

// OldVersionCfg1028 builds the 1372-byte 1028 record from only the 36 bytes of 122.
constexpr CfgRow kRows122[] = {
    {122, 123, 4107, 0x20700, 0x20701, 36, 36, false, false},
    {1028, 1029, 4189, 0x110110, 0x110111, 1372, 1372, false, false, F::Single, 0, 0, 0, kWide, OldVersionCfg1028},
};

// The 1034 record is 3204 bytes against a 644-byte wire size. Its older form is the 132-byte 126
// record.
constexpr CfgRow kRows126[] = {
    {126, 127, 4109, 0x20900, 0x20901, 132, 132, false, false},
    {1034, 1035, 4193, 0x110120, 0x110121, 3204, 644, false, false, F::Single, 0, 0, 0, kWide, OldVersionCfg1034},
};

constexpr CfgRow kRows128[] = {
    {128, 129, 4110, 0x90009, 0x9000A, 68, 68, false, false},
};

// 130 (212 bytes) is the older form behind 1030. 238 has the same 420-byte size as 1030 but no
// older-version function of its own.
constexpr CfgRow kRows130[] = {
    {130, 131, 4117, 0x20234, 0x20235, 212, 212, true, true},
    {238, 239, 4153, 0x20236, 0x20237, 420, 420, true, true},
    {1030, 1031, 4191, 0x110130, 0x110131, 420, 420, true, true, F::Single, 0, 0, 0, kWide, OldVersionCfg1030},
};

// OldVersionCfg1032 widens the 92 bytes of 140 into the 356 bytes of 1032.
constexpr CfgRow kRows140[] = {
    {140, 141, 4122, 0x20610, 0x20611, 92, 92, false, false},
    {1032, 1033, 4192, 0x11007C, 0x11007D, 356, 356, false, false, F::Single, 0, 0, 0, kWide, OldVersionCfg1032},
};

// The 24-byte 142/143 record is the older pair that OldVersionCfg1044 picks for 1046/1047.
constexpr CfgRow kRows142[] = {
    {142, 143, 4106, 0x20602, 0x20603, 24, 24, false, false},
    {1046, 1047, 4178, 0x110102, 0x110103, 288, 288, false, false, F::Single, 0, 0, 0, kWide, OldVersionCfg1044},
};

constexpr CfgRow kRows222[] = {
    {222, 223, 4131, 0x20110, 0x20111, 692, 680, false, false},
};

constexpr CfgRow kRows224[] = {
    {224, 225, 4132, 0x20112, 0x20113, 80, 80, false, false},
};

// OldVersionCfg1010 serves 1010 from 274 (196 bytes), not from 226. When the device lacks 274, it
// uses 222 and the oldest network record instead.
constexpr CfgRow kRows226[] = {
    {226, 227, 4133, 0x20114, 0x20115, 128, 128, false, false},
    {274, 275, 4140, 0x2011A, 0x2011B, 196, 196, false, false},
    {1010, 1011, 4208, 0x110140, 0x110141, 1900, 1900, false, false, F::Single, 0, 0, 0, kWide, OldVersionCfg1010},
};

// 1012 is served from 250 (344 bytes), not from 228. Its 564-byte record is smaller than its
// 660-byte wire size.
constexpr CfgRow kRows228[] = {
    {228, 229, 4134, 0x20116, 0x20117, 464, 464, false, false},
    {250, 251, 4162, 0x90400, 0x90401, 344, 344, false, false},
    {1012, 1013, 4180, 0x1100B0, 0x1100B1, 564, 660, false, false, F::Single, 0, 0, 0, kWide, OldVersionCfg1012},
};

// 1038 is gated by kVersionStorageV2, not kVersionWide, and OldVersionCfg1038 checks the same
// bound. 11070 has its own convert code and no older path.
constexpr CfgRow kRows230[] = {
    {230, 231, 4136, 0x20120, 0x20121, 1156, 1060, false, false},
    {1038, 1039, 4198, 0x110090, 0x110091, 5508, 3588, false, false, F::Single, 0, 0, 0, Below(kVersionStorageV2),
     OldVersionCfg1038},
    {11070, 11071, 4241, 0x20122, 0x20123, 284, 164, false, false},
};

// A reversed pair: 293 reads with the channel, 292 writes without it.
constexpr CfgRow kRows292[] = {
    {293, 292, 4213, 0x30292, 0x30291, 8, 8, true, false},
};

// Get-only row: the SDK set and device set columns are zero.
constexpr CfgRow kRows294[] = {
    {294, 0, 4214, 0x30293, 0, 12, 12, true, false},
};

constexpr CfgRow kRows1020[] = {
    {1020, 1021, 4184, 0x1100E0, 0x1100E1, 148, 196, false, false},
};

// Only these device types know the newest IP channel record.
constexpr int16_t kIpChanV2Types[] = {179, 199, 200, 201, 202, 203, 2301};
// Three editions of one record: 1048 (8612 bytes), 1060 (10660 bytes, gated by storage version)
// and 1062 (50792 bytes, gated by device type). The device types are compared as int16_t values.
constexpr CfgRow kRows1048[] = {
    {1048, 1049, 4201, 0x110150, 0x110151, 8612, 4744, false, false},
    {1060, 1061, 4216, 0x110152, 0x110153, 10660, 6792, false, false, F::Single, 0, 0, 0, Below(kVersionStorageV2),
     OldVersionCfg1060},
    {1062, 1063, 4221, 0x110154, 0x110155, 50792, 27696, true, true, F::Single, 0, 0, 0, TypeNotIn(kIpChanV2Types),
     OldVersionCfg1062},
};

constexpr CfgRow kRows1050[] = {
    {1050, 1051, 4209, 0x110160, 0x110161, 2564, 2564, false, false},
};

constexpr CfgRow kRows1052[] = {
    {1052, 1053, 4210, 0x110170, 0x110171, 1284, 1284, false, false},
};

// SDK 6122/6123 use their own device commands (with the channel) only on
// devices with bit 4 of flag byte 1 (LookupCfgCmd1054).
constexpr CfgRow kRows1054[] = {
    {1054, 1055, 4211, 0x111050, 0x111051, 4760, 4760, false, false},
    {6122, 6123, 4211, 0x116119, 0x11611A, 4760, 4760, true, true},
};

constexpr CfgRow kRows1056[] = {
    {1056, 1057, 4212, 0x111052, 0x111053, 1224, 328, false, false},
};

constexpr CfgRow kRows1058[] = {
    {1058, 1059, 4215, 0x110042, 0x110043, 8, 8, false, false},
};

// 3201 and 3203 send the channel both ways and have no other edition.
constexpr CfgRow kRows3201[] = {
    {3201, 3202, 12325, 0x113201, 0x113202, 8, 8, true, true},
};

constexpr CfgRow kRows3203[] = {
    {3203, 3204, 12330, 0x113007, 0x113008, 12, 12, true, true},
};

// SDK 1114/1115 need bit 0 of flag byte 1; they are converted by SDK command.
constexpr CfgRow kRows1112[] = {
    {1112, 1113, 4220, 0x1110D5, 0x1110D6, 244, 244, false, false},
    {1114, 1115, 0, 0x1110D7, 0x1110D8, 320, 320, false, false, F::Single, 0, 0, 0, BelowOrFlagClear(0, 1, 0),
     OldVersionCfg1114},
};

// Five pairs share one record.
constexpr CfgRow kRows1240[] = {
    {1240, 1241, 4242, 0x111130, 0x111131, 2340, 2340, false, false},
    {1242, 1243, 4243, 0x111132, 0x111133, 276, 136, true, true},
    {1244, 1245, 4243, 0x111134, 0x111135, 276, 136, true, true},
    {1246, 1247, 4243, 0x111136, 0x111137, 276, 136, true, true},
    {1248, 1249, 4243, 0x111138, 0x111139, 276, 136, true, true},
    {1250, 1251, 4243, 0x111140, 0x111141, 276, 136, true, true},
    {1252, 1253, 4244, 0x111142, 0x111143, 92, 92, true, true},
};

// Code 0: converted by SDK command. The device commands of 1254/1255 and
// 6109/6110 are not neighbours.
constexpr CfgRow kRows1254[] = {
    {1254, 1255, 4245, 0x111159, 0x111160, 1000, 280, false, false},
    {1256, 0, 4246, 0x111144, 0, 23080, 7720, true, false},
    {1278, 1279, 4247, 0x111161, 0x111162, 160, 160, true, true},
    {1280, 1281, 4248, 0x111150, 0x111151, 1840, 880, true, true},
    {1282, 1283, 4249, 0x111146, 0x111147, 596, 596, true, true},
    {1284, 1285, 4178, 0x111152, 0x111153, 288, 288, true, true},
    {1286, 1287, 4250, 0x111166, 0x111167, 248, 248, true, true},
    {3226, 3227, 0, 0x11301D, 0x11301E, 20, 20, true, true},
    {3228, 3229, 0, 0x11301F, 0x113020, 68, 68, true, true},
    {3303, 3304, 0, 0x113303, 0x113304, 72, 72, true, true},
    {3305, 3306, 0, 0x113305, 0x113306, 76, 76, true, true},
    {3307, 3308, 0, 0x113307, 0x113308, 72, 72, true, true},
    {3309, 3310, 0, 0x113309, 0x11330A, 92, 92, true, true},
    {6109, 6110, 4256, 0x116109, 0x11611E, 68, 68, false, false},
    {6111, 6112, 4257, 0x11610B, 0x11610C, 360, 240, false, false},
    {6113, 0, 4258, 0x11610E, 0, 80, 80, false, false},
    {6114, 6115, 4260, 0x116110, 0x116111, 272, 152, false, false},
    {6116, 6117, 4261, 0x116112, 0x116113, 812, 812, true, true},
    {6118, 6119, 0, 0x116114, 0x116115, 36, 36, true, true},
    {6120, 6121, 0, 0x116116, 0x116117, 148, 148, false, false},
    {6124, 6125, 0, 0x11611B, 0x11611C, 132, 132, true, true},
    {6126, 0, 0, 0x11611D, 0, 580, 580, false, false},
    {6140, 6141, 0, 0x116140, 0x116141, 36, 36, false, false},
    {6301, 6302, 0, 0x106301, 0x106302, 40, 40, true, true},
    {155649, 155650, 0, 0x216001, 0x216002, 68, 68, false, false},
};

// 6405 is one item: a 28-byte condition without count word and a 40-byte
// answer without status; it is converted by SDK command.
constexpr CfgRow kRows6401[] = {
    {6401, 6402, 20594, 0x116051, 0x116052, 80, 80, true, true},
    {6405, 0, 20594, 0x116055, 0, 40, 40, false, false, F::BatchFixed, 28, 40, 0, {}, nullptr, 28, true},
};

// Commands whose caller sizes must be exactly the record's; converted by
// SDK command.
constexpr CfgRow kRows6001[] = {ExactRow(6001, 6002, 0x116001, 0x116002, 40, 36, false, false)};
// ExactRow takes the SDK get and set, the device get and set, the record size, the wire size, the
// channel on get and the channel on set. A zero SDK command marks a missing direction: 6008 and
// 6012 are set-only, while 6009 and 6100 are get-only.
constexpr CfgRow kRows6005[] = {ExactRow(6005, 6006, 0x116005, 0x116006, 12, 8, false, false)};
constexpr CfgRow kRows6008[] = {ExactRow(0, 6008, 0, 0x116008, 68, 64, false, true)};
constexpr CfgRow kRows6009[] = {ExactRow(6009, 0, 0x116009, 0, 52, 48, false, false)};
constexpr CfgRow kRows6012[] = {ExactRow(0, 6012, 0, 0x116012, 276, 152, false, true)};
// The get carries the channel word, the set does not.
constexpr CfgRow kRows6013[] = {ExactRow(6013, 6014, 0x116013, 0x116014, 1028, 1028, true, false)};
constexpr CfgRow kRows6100[] = {ExactRow(6100, 0, 0x116100, 0, 84, 84, false, false)};
constexpr CfgRow kRows6101[] = {ExactRow(6101, 0, 0x116101, 0, 2564, 2564, true, false, false)};
constexpr CfgRow kRows6102[] = {ExactRow(6102, 0, 0x116102, 0, 1284, 1284, true, false, false)};
constexpr CfgRow kRows6201[] = {ExactRow(6201, 0, 0x116201, 0, 68, 68, true, false)};

// Batches: ZXR item, wire item and condition sizes per item.
constexpr CfgRow kRows3216[] = {
    BatchRow(3216, 3217, 0x113012, 0x113013, 116, 116, 112, true, 0, BelowOrFlagClear(0, 2, 0), OldVersionCfg3216),
};
// After the device pair, BatchRow takes the record item size, the wire item size and the condition
// size per item. For example, 6017 has 304-byte records, 260-byte wire items and 72-byte
// conditions.
constexpr CfgRow kRows6017[] = {BatchRow(6017, 6018, 0x116017, 0x116018, 304, 260, 72, true)};
constexpr CfgRow kRows6019[] = {BatchRow(6019, 6020, 0x116019, 0x116020, 512, 512, 72, true)};
constexpr CfgRow kRows6021[] = {BatchRow(6021, 6022, 0x116021, 0x116022, 20, 20, 72, true)};
constexpr CfgRow kRows6105[] = {BatchRow(6105, 0, 0x11612D, 0, 36, 36, 44, true)};
constexpr CfgRow kRows3017[] = {BatchRow(3017, 3018, 0x113509, 0x11350A, 4640, 3496, 28, true)};
constexpr CfgRow kRows5072[] = {BatchRow(5072, 5073, 0x11506C, 0x11506D, 1560, 1560, 28, true)};
// Presets and cruises take any sizes; their request is always one count word
// and one condition.
constexpr CfgRow kRows3224[] = {
    BatchRow(3224, 0, 0x11301B, 0, 48, 44, 20, false, 24),
    BatchRow(3225, 0, 0x11301C, 0, 1576, 1448, 20, false, 24),
};

// Packs the older get/set pair and its record size with the newer record size and the converter
// for ServeThroughOlder. It does no gating, so callers must check the convert code and version
// themselves.
int PlainFallback(CFG_PARAM* p, uint32_t olderGet, uint32_t olderSet, uint32_t olderSize, uint32_t newerSize,
                  OlderConvert convert)
{
    return ServeThroughOlder(p, {olderGet, olderSet, olderSize}, newerSize, convert);
}

// Compared with CfgLastError() to tell an unknown command from other failures. Only this error
// lets the functions below go on to another record.
constexpr uint32_t kNotSupported = 23;

// A fallback whose older pair is the only way for devices below the wide
// edition; anything else reaching it is refused with a definite error.
int WideFallback(CFG_PARAM* p, uint32_t code, uint32_t olderGet, uint32_t olderSet, uint32_t olderSize,
                 uint32_t newerSize, OlderConvert convert)
{
    // Refuses a call made under any other convert code, and any device at kVersionWide or above. A
    // device exactly at kVersionWide is therefore refused.
    if (p->dwConvertCode != code || p->dwDevVersion >= kVersionWide)
        return Refuse();
    return PlainFallback(p, olderGet, olderSet, olderSize, newerSize, convert);
}

// True for the single version kVersionCompOld and for every version below kVersionCompEx. These
// devices get SDK 106 (28 bytes) as their first compression record instead of 204 (36 bytes).
bool CompOldest(uint32_t version)
{
    return version == kVersionCompOld || version < kVersionCompEx;
}

} // namespace

int LookupCfgCmd124(CFG_PARAM* param)
{
    return LookupRows(kRows124, param);
}

int LookupCfgCmd102(CFG_PARAM* param)
{
    return LookupRows(kRows102, param);
}

int LookupCfgCmd100(CFG_PARAM* p) { return LookupRows(kRows100, p); }

int LookupCfgCmd104(CFG_PARAM* p)
{
    const int result = LookupRows(kRows104, p);
    // Older devices keep the picture record without its schedules. The
    // converter uses the same threshold, so the two always agree.
    if (result == kLookupFound && (p->dwSdkCommand == 104 || p->dwSdkCommand == 105) &&
        p->dwDevVersion < kVersionPicWide)
        p->dwTempBufSize = 196;
    return result;
}

int LookupCfgCmd106(CFG_PARAM* p) { return LookupRows(kRows106, p); }
int LookupCfgCmd108(CFG_PARAM* p) { return LookupRows(kRows108, p); }
int LookupCfgCmd110(CFG_PARAM* p) { return LookupRows(kRows110, p); }
int LookupCfgCmd112(CFG_PARAM* p) { return LookupRows(kRows112, p); }
int LookupCfgCmd114(CFG_PARAM* p) { return LookupRows(kRows114, p); }
int LookupCfgCmd116(CFG_PARAM* p) { return LookupRows(kRows116, p); }
int LookupCfgCmd118(CFG_PARAM* p) { return LookupRows(kRows118, p); }
int LookupCfgCmd120(CFG_PARAM* p) { return LookupRows(kRows120, p); }
int LookupCfgCmd122(CFG_PARAM* p) { return LookupRows(kRows122, p); }
int LookupCfgCmd126(CFG_PARAM* p) { return LookupRows(kRows126, p); }
int LookupCfgCmd128(CFG_PARAM* p) { return LookupRows(kRows128, p); }
int LookupCfgCmd130(CFG_PARAM* p) { return LookupRows(kRows130, p); }
int LookupCfgCmd140(CFG_PARAM* p) { return LookupRows(kRows140, p); }
int LookupCfgCmd142(CFG_PARAM* p) { return LookupRows(kRows142, p); }
int LookupCfgCmd222(CFG_PARAM* p) { return LookupRows(kRows222, p); }
int LookupCfgCmd224(CFG_PARAM* p) { return LookupRows(kRows224, p); }
int LookupCfgCmd226(CFG_PARAM* p) { return LookupRows(kRows226, p); }
int LookupCfgCmd228(CFG_PARAM* p) { return LookupRows(kRows228, p); }
int LookupCfgCmd230(CFG_PARAM* p) { return LookupRows(kRows230, p); }
int LookupCfgCmd292(CFG_PARAM* p) { return LookupRows(kRows292, p); }
int LookupCfgCmd294(CFG_PARAM* p) { return LookupRows(kRows294, p); }
int LookupCfgCmd1020(CFG_PARAM* p) { return LookupRows(kRows1020, p); }
int LookupCfgCmd1048(CFG_PARAM* p) { return LookupRows(kRows1048, p); }
int LookupCfgCmd1050(CFG_PARAM* p) { return LookupRows(kRows1050, p); }
int LookupCfgCmd1052(CFG_PARAM* p) { return LookupRows(kRows1052, p); }

int LookupCfgCmd1054(CFG_PARAM* p)
{
    const int result = LookupRows(kRows1054, p);
    // Without bit 4 of flag byte 1 the device knows only the older pair.
    if (result == kLookupFound && (p->dwSdkCommand == 6122 || p->dwSdkCommand == 6123) &&
        (p->dwUserFlag1 & 0x10) == 0) {
        // 6122/6123 share convert code 4211 and the 4760-byte record with 1054/1055, so only the
        // device command and channel flag change. For example, dwUserFlag1 = 0x0F has bit 4 clear,
        // so a get of 6122 goes to 0x111050 without the channel.
        p->dwCommToDVR = p->dwDirection == kDirectionGet ? 0x111050 : 0x111051;
        p->bSendChannel = 0;
    }
    return result;
}

int LookupCfgCmd1056(CFG_PARAM* p) { return LookupRows(kRows1056, p); }
int LookupCfgCmd1058(CFG_PARAM* p) { return LookupRows(kRows1058, p); }
int LookupCfgCmd3201(CFG_PARAM* p) { return LookupRows(kRows3201, p); }
int LookupCfgCmd3203(CFG_PARAM* p) { return LookupRows(kRows3203, p); }
int LookupCfgCmd1112(CFG_PARAM* p) { return LookupRows(kRows1112, p); }
int LookupCfgCmd1240(CFG_PARAM* p) { return LookupRows(kRows1240, p); }

int LookupCfgCmd1254(CFG_PARAM* p)
{
    // 3224 and 3225 are batch rows kept in a table of their own, so they are matched here first.
    // kRows1254 does not list them.
    if (FindRow(kRows3224, std::size(kRows3224), p->dwSdkCommand) != nullptr)
        return LookupRows(kRows3224, p);
    const int result = LookupRows(kRows1254, p);
    // These pairs hand their record size to the set command as well.
    if (result == kLookupFound && p->dwSdkCommand >= 3226 && p->dwSdkCommand <= 3310) {
        // The range 3226 to 3310 covers the rows 3226 to 3229 and 3303 to 3310. For example, SDK
        // 3305 sets dwoutBufSize to 76.
        const CfgRow* row = FindRow(kRows1254, std::size(kRows1254), p->dwSdkCommand);
        p->dwoutBufSize = row->zxrSize;
    }
    return result;
}

int LookupCfgCmd6401(CFG_PARAM* p)
{
    // Only 6405 has the BatchFixed form in this table, and the check applies only when items are
    // asked for (dwIDCount not zero). A 28-byte condition with a 40-byte output passes. A 32-byte
    // condition is logged and refused before any lookup.
    const CfgRow* row = FindRow(kRows6401, std::size(kRows6401), p->dwSdkCommand);
    // The one item of 6405 takes exactly its condition and its record.
    if (row != nullptr && row->form == F::BatchFixed && p->dwIDCount != 0 &&
        (p->dwCondBufSize != row->condSize || p->dwUserOutBufSize != row->zxrSize)) {
        SDK_LOG(1, "sdk command[%u] condition[%u] out[%u] sizes", p->dwSdkCommand, p->dwCondBufSize,
                p->dwUserOutBufSize);
        return Refuse();
    }
    return LookupRows(kRows6401, p);
}

int LookupCfgCmd6001(CFG_PARAM* p) { return LookupRows(kRows6001, p); }
int LookupCfgCmd6005(CFG_PARAM* p) { return LookupRows(kRows6005, p); }
int LookupCfgCmd6008(CFG_PARAM* p) { return LookupRows(kRows6008, p); }
int LookupCfgCmd6009(CFG_PARAM* p) { return LookupRows(kRows6009, p); }
int LookupCfgCmd6012(CFG_PARAM* p) { return LookupRows(kRows6012, p); }
int LookupCfgCmd6013(CFG_PARAM* p) { return LookupRows(kRows6013, p); }
int LookupCfgCmd6100(CFG_PARAM* p) { return LookupRows(kRows6100, p); }
int LookupCfgCmd6101(CFG_PARAM* p) { return LookupRows(kRows6101, p); }
int LookupCfgCmd6102(CFG_PARAM* p) { return LookupRows(kRows6102, p); }
int LookupCfgCmd6201(CFG_PARAM* p) { return LookupRows(kRows6201, p); }
int LookupCfgCmd3216(CFG_PARAM* p) { return LookupRows(kRows3216, p); }
int LookupCfgCmd6017(CFG_PARAM* p) { return LookupRows(kRows6017, p); }
int LookupCfgCmd6019(CFG_PARAM* p) { return LookupRows(kRows6019, p); }
int LookupCfgCmd6021(CFG_PARAM* p) { return LookupRows(kRows6021, p); }
int LookupCfgCmd6105(CFG_PARAM* p) { return LookupRows(kRows6105, p); }
int LookupCfgCmd3017(CFG_PARAM* p) { return LookupRows(kRows3017, p); }
int LookupCfgCmd5072(CFG_PARAM* p) { return LookupRows(kRows5072, p); }

int OldVersionCfg1000(CFG_PARAM* p)
{
    // The convert code tells which newer command arrived: 4174 is SDK 1000 and 4224 is SDK 1161.
    switch (p->dwConvertCode) {
    case 4174:
        if (p->dwDevVersion >= kVersionWide)
            return Refuse();
        // 1000 from 102: the 376-byte record is widened to 1956 bytes.
        return PlainFallback(p, 102, 103, 376, 1956, ConvertOldCfg102To1000);
    case 4224:
        // SDK 1000 meets its own gate inside, so an older device goes on to 102.
        return PlainFallback(p, 1000, 1001, 1956, 3848, ConvertOldCfg1000To1161);
    default:
        return Refuse();
    }
}

int OldVersionCfg1006(CFG_PARAM* p)
{
    // 4177 is SDK 1006 and 4120 is SDK 202. For 1006 the device version picks the older record
    // directly, with no chain through 202. From kVersionUserListEx up to kVersionWide it reads 202
    // (5444 bytes); below kVersionUserListEx it reads 124 (5252 bytes).
    switch (p->dwConvertCode) {
    case 4177:
        if (p->dwDevVersion >= kVersionWide)
            return Refuse();
        if (p->dwDevVersion >= kVersionUserListEx)
            return PlainFallback(p, 202, 203, 5444, 25348, ConvertOldCfg202To1006);
        return PlainFallback(p, 124, 125, 5252, 25348, ConvertOldCfg124To1006);
    case 4120:
        if (p->dwDevVersion >= kVersionUserListEx)
            return Refuse();
        return PlainFallback(p, 124, 125, 5252, 5444, ConvertOldCfg124To202);
    default:
        return Refuse();
    }
}

int OldVersionCfg1002(CFG_PARAM* p)
{
    // 4175 is SDK 1002 and 4111 is SDK 200, with the same version split as OldVersionCfg1006.
    // Adapt<> fits each converter to the OlderConvert type that PlainFallback passes on.
    if (p->dwConvertCode == 4175 && p->dwDevVersion < kVersionWide) {
        if (p->dwDevVersion >= kVersionUserListEx)
            return PlainFallback(p, 200, 201, 892, 7752, Adapt<ConvertOldCfg200To1002>);
        return PlainFallback(p, 104, 105, 868, 7752, Adapt<ConvertOldCfg104To1002>);
    }
    if (p->dwConvertCode == 4111 && p->dwDevVersion < kVersionUserListEx)
        return PlainFallback(p, 104, 105, 868, 892, Adapt<ConvertOldCfg104To200>);
    return Refuse();
}

int OldVersionCfg1004(CFG_PARAM* p)
{
    // Each WideFallback wrapper below names its own convert code, older SDK pair and two record
    // sizes. Here 108/109 yields 268 bytes, which the converter spreads into 508.
    return WideFallback(p, 4176, 108, 109, 268, 508, Adapt<ConvertOldCfg108To1004>);
}

int OldVersionCfg1012(CFG_PARAM* p)
{
    return WideFallback(p, 4180, 250, 251, 344, 564, Adapt<ConvertOldCfg250To1012>);
}

int OldVersionCfg1024(CFG_PARAM* p)
{
    return WideFallback(p, 4186, 114, 115, 272, 1020, Adapt<ConvertOldCfg114To1024>);
}

int OldVersionCfg1026(CFG_PARAM* p)
{
    return WideFallback(p, 4187, 116, 117, 152, 280, Adapt<ConvertOldCfg116To1026>);
}

int OldVersionCfg1028(CFG_PARAM* p)
{
    return WideFallback(p, 4189, 122, 123, 36, 1372, Adapt<ConvertOldCfg122To1028>);
}

int OldVersionCfg1030(CFG_PARAM* p)
{
    return WideFallback(p, 4191, 130, 131, 212, 420, Adapt<ConvertOldCfg130To1030>);
}

int OldVersionCfg1032(CFG_PARAM* p)
{
    return WideFallback(p, 4192, 140, 141, 92, 356, Adapt<ConvertOldCfg140To1032>);
}

int OldVersionCfg1034(CFG_PARAM* p)
{
    return WideFallback(p, 4193, 126, 127, 132, 3204, Adapt<ConvertOldCfg126To1034>);
}

int OldVersionCfg1036(CFG_PARAM* p)
{
    return WideFallback(p, 4197, 112, 113, 152, 492, Adapt<ConvertOldCfg112To1036>);
}

int OldVersionCfg1042(CFG_PARAM* p)
{
    return WideFallback(p, 4200, 110, 111, 400, 784, Adapt<ConvertOldCfg110To1042>);
}

// SDK 1044/1045 and 1046/1047 share one record; each has its own older pair.
int OldVersionCfg1044(CFG_PARAM* p)
{
    const bool second = p->dwSdkCommand == 1046 || p->dwSdkCommand == 1047;
    // Any command other than 1046/1047 (that is, 1044/1045) uses 120/121. Both older records are
    // 24 bytes and share one converter.
    return WideFallback(p, 4178, second ? 142 : 120, second ? 143 : 121, 24, 288, Adapt<ConvertOldCfg120To1044>);
}

// The storage list of older devices; those that do not know it either keep
// the first storage server in their network record.
int OldVersionCfg1038(CFG_PARAM* p)
{
    if (p->dwConvertCode != 4198 || p->dwDevVersion >= kVersionStorageV2)
        return Refuse();
    // 1156 bytes for the 230 storage list, 5508 for the newer 1038 record, and 376 for the 102
    // network record.
    constexpr uint32_t kListSize = 1156, kNewSize = 5508, kNetSize = 376;
    std::vector<uint8_t> list(kListSize);
    std::vector<uint8_t> net(kNetSize);
    uint32_t returned = 0;
    if (p->dwDirection == kDirectionGet) {
        // Only error 23 means the device lacks the list. In that case the network record 102 fills
        // the list through ConvertOldCfg102To230, and any other failure ends the call.
        if (CfgGetDVRConfig(*p->pDevice, p->dwUserIndex, 230, p->dwChannel, list.data(), kListSize, &returned) != 1) {
            if (CfgLastError() != kNotSupported)
                return kLookupFailed;
            if (CfgGetDVRConfig(*p->pDevice, p->dwUserIndex, 102, p->dwChannel, net.data(), kNetSize, &returned) != 1)
                return kLookupFailed;
            ConvertOldCfg102To230(net.data(), list.data(), kDirectionGet);
        }
        // Either source ends in the same list, which is widened in a temporary buffer and then
        // copied out. pUserOutBuf must hold at least 5508 bytes.
        std::vector<uint8_t> newer(kNewSize);
        if (ConvertOldCfg230To1038(list.data(), newer.data(), kDirectionGet) != 0)
            return kLookupFailed;
        std::memcpy(p->pUserOutBuf, newer.data(), kNewSize);
        p->dwoutBufSize = kNewSize;
        return kLookupServed;
    }
    // Set first converts the caller's newer record down into the list. That list is then sent to
    // 231 or, after error 23, merged into the network record.
    if (ConvertOldCfg230To1038(list.data(), p->pSdkBuf, kDirectionSet) != 0)
        return kLookupFailed;
    if (CfgSetDVRConfig(*p->pDevice, p->dwUserIndex, 231, p->dwChannel, list.data(), kListSize) == 1)
        return kLookupServed;
    if (CfgLastError() != kNotSupported)
        return kLookupFailed;
    // 103 writes the whole 376-byte network record. It is therefore read first and the list merged
    // into it, rather than sent from zeroes.
    if (CfgGetDVRConfig(*p->pDevice, p->dwUserIndex, 102, p->dwChannel, net.data(), kNetSize, &returned) != 1)
        return kLookupFailed;
    ConvertOldCfg102To230(net.data(), list.data(), kDirectionSet);
    if (CfgSetDVRConfig(*p->pDevice, p->dwUserIndex, 103, p->dwChannel, net.data(), kNetSize) != 1)
        return kLookupFailed;
    return kLookupServed;
}

// The newest compression record is two older ones: that of SDK 106 (or 204
// from version 1.6 on) and that of SDK 132. A device that does not know 132
// (error 23) still serves the first.
int OldVersionCfg1040(CFG_PARAM* p)
{
    // 4123 is SDK 204 itself. Only CompOldest devices build it from 106, widening 28 bytes to 36.
    if (p->dwConvertCode == 4123) {
        if (!CompOldest(p->dwDevVersion))
            return Refuse();
        return PlainFallback(p, 106, 107, 28, 36, Adapt<ConvertOldCfg106To204>);
    }
    // 4199 is SDK 1040. It is refused from kVersionWide on and for kVersionCompExempt, matching
    // its row's BelowExcept gate.
    if (p->dwConvertCode != 4199 || p->dwDevVersion >= kVersionWide || p->dwDevVersion == kVersionCompExempt) {
        SDK_LOG(1, "compress cmd 0x%x ver0x[%x]", p->dwConvertCode, p->dwDevVersion);
        return Refuse();
    }
    // A device at kVersionCompOld reads 106 with 28 bytes. A device between kVersionCompEx and
    // kVersionWide, other than the exempt version, reads 204 with 36 bytes.
    const bool oldest = CompOldest(p->dwDevVersion);
    const uint32_t firstGet = oldest ? 106 : 204;
    const uint32_t firstSize = oldest ? 28 : 36;
    auto convert = oldest ? ConvertOldCfg106To1040 : ConvertOldCfg204To1040;
    constexpr uint32_t kNewSize = 116, kSecondSize = 28;
    std::vector<uint8_t> first(firstSize);
    std::vector<uint8_t> second(kSecondSize);
    uint32_t returned = 0;
    if (p->dwDirection == kDirectionGet) {
        if (CfgGetDVRConfig(*p->pDevice, p->dwUserIndex, firstGet, p->dwChannel, first.data(), firstSize,
                            &returned) != 1)
            return kLookupFailed;
        // Error 23 leaves the second half zero and the get still succeeds. Any other error fails
        // the whole get.
        if (CfgGetDVRConfig(*p->pDevice, p->dwUserIndex, 132, p->dwChannel, second.data(), kSecondSize,
                            &returned) != 1) {
            const uint32_t error = CfgLastError();
            SDK_LOG(1, "ZXR_GET_EVENTCOMPCFG err[%d]", int(error));
            if (error != kNotSupported)
                return kLookupFailed;
            std::fill(second.begin(), second.end(), 0);
        }
        std::vector<uint8_t> newer(kNewSize);
        if (convert(first.data(), second.data(), newer.data(), kDirectionGet) != 0)
            return kLookupFailed;
        std::memcpy(p->pUserOutBuf, newer.data(), kNewSize);
        p->dwoutBufSize = kNewSize;
        return kLookupServed;
    }
    // Set splits the caller's record into both older records. It writes firstGet + 1 (107 or 205)
    // before 133; that works because both older pairs have the set command one above the get. If
    // 133 then fails with another error, the first record has already been written and the call
    // reports failure.
    if (convert(first.data(), second.data(), p->pSdkBuf, kDirectionSet) != 0)
        return kLookupFailed;
    if (CfgSetDVRConfig(*p->pDevice, p->dwUserIndex, firstGet + 1, p->dwChannel, first.data(), firstSize) != 1)
        return kLookupFailed;
    if (CfgSetDVRConfig(*p->pDevice, p->dwUserIndex, 133, p->dwChannel, second.data(), kSecondSize) != 1) {
        const uint32_t error = CfgLastError();
        SDK_LOG(1, "ZXR_SET_EVENTCOMPCFG err[%d]", int(error));
        if (error != kNotSupported)
            return kLookupFailed;
    }
    return kLookupServed;
}

// Older devices keep one entry of the newer record (SDK 274/275). Those
// that do not know it either (error 23) keep its texts in the further
// network record (SDK 222) and its address in the oldest network record;
// the newer record's mode byte says which of the two a set writes.
int OldVersionCfg1010(CFG_PARAM* p)
{
    if (p->dwConvertCode != 4208 || p->dwDevVersion >= kVersionWide)
        return Refuse();
    constexpr uint32_t kEntrySize = 196, kNetSize = 692, kNewSize = 1900, kScratchSize = 264;
    constexpr uint8_t kModeNet = 2, kModeAddress = 0;
    std::vector<uint8_t> entry(kEntrySize);
    std::vector<uint8_t> net(kNetSize);
    std::vector<uint8_t> scratch(kScratchSize);
    uint32_t returned = 0;
    // Get builds the newer record in a zeroed 1900-byte buffer. pUserOutBuf must therefore hold
    // 1900 bytes.
    if (p->dwDirection == kDirectionGet) {
        std::vector<uint8_t> newer(kNewSize);
        if (CfgGetDVRConfig(*p->pDevice, p->dwUserIndex, 274, p->dwChannel, entry.data(), kEntrySize, &returned) ==
            1) {
            if (ConvertOldCfg274To1010(entry.data(), newer.data(), kDirectionGet) != 0)
                return kLookupFailed;
        } else {
            // Without 274, a failed 222 read is tolerated and leaves those bytes zero. The address
            // step through SyncOldNetCfgAddress must succeed, or the get fails.
            if (CfgLastError() != kNotSupported)
                return kLookupFailed;
            // A device without the further record still has an address.
            if (CfgGetDVRConfig(*p->pDevice, p->dwUserIndex, 222, p->dwChannel, net.data(), kNetSize, &returned) == 1)
                ConvertOldCfg222To1010(net.data(), newer.data(), kDirectionGet);
            if (SyncOldNetCfgAddress(p, scratch.data(), newer.data(), kDirectionGet) != 0)
                return kLookupFailed;
        }
        std::memcpy(p->pUserOutBuf, newer.data(), kNewSize);
        p->dwoutBufSize = kNewSize;
        return kLookupServed;
    }
    // Set first tries the single entry. Only error 23 from 275 leads on to the mode byte.
    if (ConvertOldCfg274To1010(entry.data(), p->pSdkBuf, kDirectionSet) != 0)
        return kLookupFailed;
    if (CfgSetDVRConfig(*p->pDevice, p->dwUserIndex, 275, p->dwChannel, entry.data(), kEntrySize) == 1)
        return kLookupServed;
    if (CfgLastError() != kNotSupported)
        return kLookupFailed;
    // pSdkBuf[1] is the mode byte. With 2, the texts go through a read of 222 and a write of 223;
    // with 0, the address goes into the oldest network record.
    switch (p->pSdkBuf[1]) {
    case kModeNet:
        if (CfgGetDVRConfig(*p->pDevice, p->dwUserIndex, 222, p->dwChannel, net.data(), kNetSize, &returned) != 1)
            return kLookupFailed;
        ConvertOldCfg222To1010(net.data(), p->pSdkBuf, kDirectionSet);
        if (CfgSetDVRConfig(*p->pDevice, p->dwUserIndex, 223, p->dwChannel, net.data(), kNetSize) != 1)
            return kLookupFailed;
        return kLookupServed;
    case kModeAddress:
        if (SyncOldNetCfgAddress(p, scratch.data(), p->pSdkBuf, kDirectionSet) != 0)
            return kLookupFailed;
        return kLookupServed;
    default:
        // The device's error 23 stays: it knows neither form of this mode.
        return kLookupFailed;
    }
}

// The device information of older devices: the older record, with the
// login's flag bytes 0 and 1 where the newer record keeps them.
int OldVersionCfg1100(CFG_PARAM* p)
{
    if (p->dwConvertCode != 4219 || p->dwDevVersion >= kVersionDevInfoV2)
        return Refuse();
    constexpr uint32_t kOldSize = 132, kNewSize = 180;
    std::vector<uint8_t> older(kOldSize);
    if (p->dwDirection == kDirectionGet) {
        uint32_t returned = 0;
        if (CfgGetDVRConfig(*p->pDevice, p->dwUserIndex, 100, p->dwChannel, older.data(), kOldSize, &returned) != 1)
            return kLookupFailed;
        std::vector<uint8_t> newer(kNewSize);
        // Unlike the other converters here, ConvertOldCfg100To1100 takes the newer buffer first
        // and a literal 0 for get or 1 for set.
        ConvertOldCfg100To1100(newer.data(), older.data(), 0);
        // Written after the conversion, so the login's flag values replace whatever the converter
        // left at offsets 133 and 137. Only the low byte of each flag is kept.
        newer[133] = uint8_t(p->dwUserFlag0);
        newer[137] = uint8_t(p->dwUserFlag1);
        std::memcpy(p->pUserOutBuf, newer.data(), kNewSize);
        p->dwoutBufSize = kNewSize;
        return kLookupServed;
    }
    // Set sends the 132-byte record built from the caller's buffer. The flag bytes are not written
    // back.
    ConvertOldCfg100To1100(p->pSdkBuf, older.data(), 1);
    if (CfgSetDVRConfig(*p->pDevice, p->dwUserIndex, 101, p->dwChannel, older.data(), kOldSize) != 1)
        return kLookupFailed;
    return kLookupServed;
}

// Devices without the multi-stream record (bit 0 of flag byte 2) keep the
// three streams of a channel in its compression record; the channel is the
// one the first condition names.
int OldVersionCfg3216(CFG_PARAM* p)
{
    // Three items of 116 bytes give 348 output bytes. The condition must reach 112 bytes so that
    // the word at offset 40 exists. Any dwIDCount below 3 is refused.
    constexpr uint32_t kItems = 3, kItem = 116, kCondSize = 112, kChannelAt = 40;
    if ((p->dwUserFlag2 & 0x01) != 0 || p->dwIDCount < kItems || p->pCondBuf == nullptr ||
        p->dwCondBufSize < kCondSize)
        return Refuse();
    // GetHost32 reads the channel from byte 40 of the first condition. p->dwChannel is not used on
    // either path.
    const int channel = int(GetHost32(p->pCondBuf + kChannelAt));
    std::vector<uint8_t> record(kItem);
    if (p->dwDirection == kDirectionGet) {
        uint32_t returned = 0;
        // The compression record is asked for through SDK 1040 as a whole record.
        if (CfgGetDVRConfig(*p->pDevice, p->dwUserIndex, 1040, channel, record.data(), kItem, &returned) != 1)
            return kLookupFailed;
        std::vector<uint8_t> items(kItems * kItem);
        if (ConvertOldCfg1040To3216(record.data(), items.data(), kDirectionGet) != 0)
            return kLookupFailed;
        std::memcpy(p->pUserOutBuf, items.data(), items.size());
        return kLookupServed;
    }
    // On set the record starts zeroed, so only what the converter writes from the three items
    // reaches 1041.
    if (ConvertOldCfg1040To3216(record.data(), p->pSdkBuf, kDirectionSet) != 0)
        return kLookupFailed;
    if (CfgSetDVRConfig(*p->pDevice, p->dwUserIndex, 1041, channel, record.data(), kItem) != 1)
        return kLookupFailed;
    return kLookupServed;
}

int OldVersionCfg1114(CFG_PARAM* p)
{
    // 1114's convert code is 0, so only bit 0 of flag byte 1 is checked. With that bit set, the
    // call is refused here.
    if ((p->dwUserFlag1 & 0x01) != 0)
        return Refuse();
    return PlainFallback(p, 1112, 1113, 244, 320, Adapt<ConvertOldCfg1112To1114>);
}

int OldVersionCfg1060(CFG_PARAM* p)
{
    // The bound is kVersionStorageV2, the same as the row's gate. The 8612 bytes of 1048 become
    // 10660.
    if (p->dwConvertCode != 4216 || p->dwDevVersion >= kVersionStorageV2)
        return Refuse();
    return PlainFallback(p, 1048, 1049, 8612, 10660, Adapt<ConvertOldCfg1048To1060>);
}

// Every other device type reads the middle record (which older devices
// serve in turn from the oldest) and spreads it over the newest.
int OldVersionCfg1062(CFG_PARAM* p)
{
    // The device-type condition sits in the row's TypeNotIn gate; here only the convert code is
    // checked.
    if (p->dwConvertCode != 4221)
        return Refuse();
    return PlainFallback(p, 1060, 1061, 10660, 50792, [](uint8_t* older, uint8_t* newer, uint32_t direction,
                                                          CFG_PARAM* param) {
        // Besides the two records, the converter needs the login's channel and IP channel counts,
        // taken from the device object for dwUserIndex.
        return ConvertOldCfg1060To1062(older, newer, direction, param->pDevice->Channels(param->dwUserIndex),
                                       param->pDevice->IpChannels(param->dwUserIndex));
    });
}

const CfgRow* BaseRows(size_t* count)
{
    // Built on the first call; C++11 function-local statics are initialised once even when first
    // calls run concurrently. The vector is never destroyed, so the returned pointer stays valid
    // for the whole program. Rows appear in the order of the additions below.
    static const std::vector<CfgRow>& rows = *new std::vector<CfgRow>([] {
        std::vector<CfgRow> all(std::begin(kRows124), std::end(kRows124));
        auto add = [&all](const CfgRow* b, const CfgRow* e) { all.insert(all.end(), b, e); };
        add(std::begin(kRows102), std::end(kRows102));
        add(std::begin(kRows100), std::end(kRows100));
        add(std::begin(kRows104), std::end(kRows104));
        add(std::begin(kRows106), std::end(kRows106));
        add(std::begin(kRows108), std::end(kRows108));
        add(std::begin(kRows110), std::end(kRows110));
        add(std::begin(kRows112), std::end(kRows112));
        add(std::begin(kRows114), std::end(kRows114));
        add(std::begin(kRows116), std::end(kRows116));
        add(std::begin(kRows118), std::end(kRows118));
        add(std::begin(kRows120), std::end(kRows120));
        add(std::begin(kRows122), std::end(kRows122));
        add(std::begin(kRows126), std::end(kRows126));
        add(std::begin(kRows128), std::end(kRows128));
        add(std::begin(kRows130), std::end(kRows130));
        add(std::begin(kRows140), std::end(kRows140));
        add(std::begin(kRows142), std::end(kRows142));
        add(std::begin(kRows222), std::end(kRows222));
        add(std::begin(kRows224), std::end(kRows224));
        add(std::begin(kRows226), std::end(kRows226));
        add(std::begin(kRows228), std::end(kRows228));
        add(std::begin(kRows230), std::end(kRows230));
        add(std::begin(kRows292), std::end(kRows292));
        add(std::begin(kRows294), std::end(kRows294));
        add(std::begin(kRows1020), std::end(kRows1020));
        add(std::begin(kRows1048), std::end(kRows1048));
        add(std::begin(kRows1050), std::end(kRows1050));
        add(std::begin(kRows1052), std::end(kRows1052));
        add(std::begin(kRows1054), std::end(kRows1054));
        add(std::begin(kRows1056), std::end(kRows1056));
        add(std::begin(kRows1058), std::end(kRows1058));
        add(std::begin(kRows3201), std::end(kRows3201));
        add(std::begin(kRows3203), std::end(kRows3203));
        add(std::begin(kRows1112), std::end(kRows1112));
        add(std::begin(kRows1240), std::end(kRows1240));
        add(std::begin(kRows1254), std::end(kRows1254));
        add(std::begin(kRows6401), std::end(kRows6401));
        // Each of these tables holds exactly one row, so rows + 1 is its end. A second row added
        // to one of them would be left out of the list.
        for (const auto* rows : {kRows6001, kRows6005, kRows6008, kRows6009, kRows6012, kRows6013, kRows6100,
                                 kRows6101, kRows6102, kRows6201})
            add(rows, rows + 1);
        add(std::begin(kRows3216), std::end(kRows3216));
        add(std::begin(kRows6017), std::end(kRows6017));
        add(std::begin(kRows6019), std::end(kRows6019));
        add(std::begin(kRows6021), std::end(kRows6021));
        add(std::begin(kRows6105), std::end(kRows6105));
        add(std::begin(kRows3017), std::end(kRows3017));
        add(std::begin(kRows5072), std::end(kRows5072));
        add(std::begin(kRows3224), std::end(kRows3224));
        return all;
    }());
    *count = rows.size();
    return rows.data();
}

} // namespace zcfg
