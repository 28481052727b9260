// The simulated device's configuration records, written from the device's
// side of each exchange.
#include "devsim/config_store.h"

#include "wire.h"

namespace devsim {

namespace {

using H = RecordHeader;

// The device-side table, transcribed on its own: what arrives under which
// command and how long each record is.
const std::vector<ConfigRecordSpec> kSpecs = {
    // sdk get/set, caller size, device get/set, wire size, channel get/set, header
    // User lists of three generations.
    {124, 125, 5252, 0x20800, 0x20801, 1028, false, false, H::Long},
    {202, 203, 5444, 0x20802, 0x20803, 1220, false, false, H::Long},
    {1006, 1007, 25348, 0x110030, 0x110031, 7812, false, false, H::Long},
    // Network interfaces of three generations, and the further network
    // record that the oldest generation's clients read beside it.
    {102, 103, 376, 0x20100, 0x20101, 264, false, false, H::Long},
    {1000, 1001, 1956, 0x110000, 0x110001, 492, false, false, H::Long},
    {1161, 1162, 3848, 0x111082, 0x111083, 852, false, false, H::Long},
    {222, 223, 692, 0x20110, 0x20111, 680, false, false, H::Long},
    // The base records: device information, pictures, compression, record
    // schedules, channel sets, alarm inputs and outputs, event handling and
    // the further base records, with their newer editions.
    {100, 101, 132, 0x20000, 0x20001, 132, false, false, H::Long},
    {104, 105, 868, 0x20200, 0x20201, 532, true, true, H::Long},
    {200, 201, 892, 0x20232, 0x20233, 556, true, true, H::Long},
    {1002, 1003, 7752, 0x110010, 0x110011, 1968, true, true, H::Long},
    {106, 107, 28, 0x20210, 0x20211, 28, true, true, H::Long},
    {132, 133, 28, 0x20212, 0x20213, 28, true, true, H::Long},
    {204, 205, 36, 0x20218, 0x20219, 36, true, true, H::Long},
    {1040, 1041, 116, 0x110040, 0x110041, 116, true, true, H::Long},
    {108, 109, 268, 0x20220, 0x20221, 268, true, true, H::Long},
    {1004, 1005, 508, 0x110020, 0x110021, 508, true, true, H::Long},
    {110, 111, 400, 0x20230, 0x20231, 64, true, true, H::Long},
    {1042, 1043, 784, 0x110070, 0x110071, 112, true, true, H::Long},
    {112, 113, 152, 0x20310, 0x20311, 116, false, false, H::Long},
    {1036, 1037, 492, 0x110060, 0x110061, 240, false, false, H::Long},
    {114, 115, 272, 0x20410, 0x20411, 272, true, true, H::Long},
    {1024, 1025, 1020, 0x110050, 0x110051, 876, true, true, H::Long},
    {116, 117, 152, 0x20420, 0x20421, 152, true, true, H::Long},
    {1026, 1027, 280, 0x1100A0, 0x1100A1, 280, true, true, H::Long},
    {118, 119, 24, 0x20500, 0x20501, 24, false, false, H::Long},
    {120, 121, 24, 0x20600, 0x20601, 24, false, false, H::Long},
    {142, 143, 24, 0x20602, 0x20603, 24, false, false, H::Long},
    {1044, 1045, 288, 0x110100, 0x110101, 288, false, false, H::Long},
    {1046, 1047, 288, 0x110102, 0x110103, 288, false, false, H::Long},
    {1104, 1105, 288, 0x1110CB, 0x1110CC, 288, true, true, H::Long},
    {122, 123, 36, 0x20700, 0x20701, 36, false, false, H::Long},
    {1028, 1029, 1372, 0x110110, 0x110111, 1372, false, false, H::Long},
    {126, 127, 132, 0x20900, 0x20901, 132, false, false, H::Long},
    {1034, 1035, 3204, 0x110120, 0x110121, 644, false, false, H::Long},
    {128, 129, 68, 0x90009, 0x9000A, 68, false, false, H::Long},
    {130, 131, 212, 0x20234, 0x20235, 212, true, true, H::Long},
    {238, 239, 420, 0x20236, 0x20237, 420, true, true, H::Long},
    {1030, 1031, 420, 0x110130, 0x110131, 420, true, true, H::Long},
    {140, 141, 92, 0x20610, 0x20611, 92, false, false, H::Long},
    {1032, 1033, 356, 0x11007C, 0x11007D, 356, false, false, H::Long},
    {224, 225, 80, 0x20112, 0x20113, 80, false, false, H::None},
    {226, 227, 128, 0x20114, 0x20115, 128, false, false, H::None},
    {274, 275, 196, 0x2011A, 0x2011B, 196, false, false, H::None},
    {1010, 1011, 1900, 0x110140, 0x110141, 1900, false, false, H::None},
    {228, 229, 464, 0x20116, 0x20117, 464, false, false, H::None},
    {250, 251, 344, 0x90400, 0x90401, 344, false, false, H::Long},
    {1012, 1013, 564, 0x1100B0, 0x1100B1, 660, false, false, H::Long},
    {230, 231, 1156, 0x20120, 0x20121, 1060, false, false, H::Long},
    {1038, 1039, 5508, 0x110090, 0x110091, 3588, false, false, H::Long},
    {244, 245, 68, 0x20108, 0x20109, 44, false, false, H::Long},
    // A reversed pair: the read (293) carries the channel, the write (292) not.
    {293, 292, 8, 0x30292, 0x30291, 8, true, false, H::None},
    {294, 0, 12, 0x30293, 0, 12, true, false, H::None},
    {1020, 1021, 148, 0x1100E0, 0x1100E1, 196, false, false, H::Long},
    // IP channels of three generations; the newest only on some device types.
    {1048, 1049, 8612, 0x110150, 0x110151, 4744, false, false, H::Long},
    {1060, 1061, 10660, 0x110152, 0x110153, 6792, false, false, H::Long},
    {1062, 1063, 50792, 0x110154, 0x110155, 27696, true, true, H::Long},
    {1050, 1051, 2564, 0x110160, 0x110161, 2564, false, false, H::Long},
    {1052, 1053, 1284, 0x110170, 0x110171, 1284, false, false, H::Long},
    {1054, 1055, 4760, 0x111050, 0x111051, 4760, false, false, H::Long},
    {6122, 6123, 4760, 0x116119, 0x11611A, 4760, true, true, H::Long},
    {1056, 1057, 1224, 0x111052, 0x111053, 328, false, false, H::Long},
    {1058, 1059, 8, 0x110042, 0x110043, 8, false, false, H::None},
    {3201, 3202, 8, 0x113201, 0x113202, 8, true, true, H::None},
    {3203, 3204, 12, 0x113007, 0x113008, 12, true, true, H::Long},
    {1145, 1146, 456, 0x1111FA, 0x1111FB, 216, false, false, H::Long},
    {1147, 0, 68, 0x111071, 0, 68, false, false, H::Long, RecordForm::Condition},
    {1170, 1171, 360, 0x111300, 0x111301, 124, false, false, H::Short},
    {1172, 0, 608, 0x111304, 0, 132, false, false, H::None},
    {1173, 1174, 1836, 0x111305, 0x111306, 492, false, false, H::Short},
    {1175, 0, 12, 0x11130A, 0, 12, false, false, H::Short},
    {0, 1176, 48, 0, 0x11130B, 48, false, false, H::Short},
    {8000, 8001, 104, 0x111800, 0x111801, 104, false, false, H::Short},
    {8002, 8003, 748, 0x111802, 0x111803, 692, false, false, H::Short},
    {8004, 8005, 224, 0x111804, 0x111805, 88, false, false, H::Short},
    {8006, 8007, 116, 0x111806, 0x111807, 60, false, false, H::Short},
    {8008, 8009, 148, 0x111808, 0x111809, 68, false, false, H::Short},
    {8010, 8011, 212, 0x111810, 0x111811, 92, false, false, H::Short},
    {8012, 8013, 20, 0x111812, 0x111813, 20, false, false, H::Short},
    {8014, 8015, 340, 0x111814, 0x111815, 100, false, false, H::Short},
    // Stream records, per channel; the second pair's set is the lower
    // SDK number and the higher device command.
    {1102, 1103, 48, 0x1110C4, 0x1110C5, 48, true, true, H::Long},
    {1107, 1106, 76, 0x1110C8, 0x1110C9, 72, true, true, H::Long},
    // Auxiliary alarms and further per-channel options. The records of
    // 0x20140 (counted entries) and 0x20141 (mode blocks) are not kept here.
    {309, 308, 8, 0x20143, 0x20144, 8, false, false, H::Long},
    {3209, 3210, 15332, 0x11300B, 0x11300C, 15332, true, true, H::Long},
    {3211, 3212, 68, 0x11300D, 0x11300E, 68, true, true, H::Long},
    {3218, 3219, 36, 0x113015, 0x113016, 36, true, true, H::Long},
    {3221, 0, 44, 0x113018, 0, 44, false, false, H::Long},
    {3232, 3233, 1048, 0x113021, 0x113022, 1048, true, true, H::Long},
    {3234, 3235, 36, 0x113023, 0x113024, 36, true, true, H::Long},
    // The newer device information, the older and newer option records of
    // 0x1110D5/0x1110D7, schedules, five commands over one record and the
    // further newer records.
    {1100, 1101, 180, 0x1110C2, 0x1110C3, 180, false, false, H::Long},
    {1112, 1113, 244, 0x1110D5, 0x1110D6, 244, false, false, H::Long},
    {1114, 1115, 320, 0x1110D7, 0x1110D8, 320, false, false, H::Long},
    {1134, 1135, 48, 0x111121, 0x111122, 48, false, false, H::Long},
    {1240, 1241, 2340, 0x111130, 0x111131, 2340, false, false, H::Long},
    {1242, 1243, 276, 0x111132, 0x111133, 136, true, true, H::Long},
    {1244, 1245, 276, 0x111134, 0x111135, 136, true, true, H::Long},
    {1246, 1247, 276, 0x111136, 0x111137, 136, true, true, H::Long},
    {1248, 1249, 276, 0x111138, 0x111139, 136, true, true, H::Long},
    {1250, 1251, 276, 0x111140, 0x111141, 136, true, true, H::Long},
    {1252, 1253, 92, 0x111142, 0x111143, 92, true, true, H::Long},
    // Device commands with a gap: the write of 0x111159 is 0x111160.
    {1254, 1255, 1000, 0x111159, 0x111160, 280, false, false, H::Long},
    {1256, 0, 23080, 0x111144, 0, 7720, true, false, H::Long},
    {1278, 1279, 160, 0x111161, 0x111162, 160, true, true, H::Long},
    {1280, 1281, 1840, 0x111150, 0x111151, 880, true, true, H::Long},
    {1282, 1283, 596, 0x111146, 0x111147, 596, true, true, H::Long},
    {1284, 1285, 288, 0x111152, 0x111153, 288, true, true, H::Long},
    {1286, 1287, 248, 0x111166, 0x111167, 248, true, true, H::Long},
    {1710, 1711, 20, 0x1119D5, 0x1119D6, 20, false, false, H::Long},
    {3226, 3227, 20, 0x11301D, 0x11301E, 20, true, true, H::Long},
    {3228, 3229, 68, 0x11301F, 0x113020, 68, true, true, H::Long},
    {3303, 3304, 72, 0x113303, 0x113304, 72, true, true, H::Long},
    {3305, 3306, 76, 0x113305, 0x113306, 76, true, true, H::Long},
    {3307, 3308, 72, 0x113307, 0x113308, 72, true, true, H::Long},
    {3309, 3310, 92, 0x113309, 0x11330A, 92, true, true, H::Long},
    {6109, 6110, 68, 0x116109, 0x11611E, 68, false, false, H::Long},
    {6111, 6112, 360, 0x11610B, 0x11610C, 240, false, false, H::Long},
    {6113, 0, 80, 0x11610E, 0, 80, false, false, H::Long},
    {6114, 6115, 272, 0x116110, 0x116111, 152, false, false, H::None},
    {6116, 6117, 812, 0x116112, 0x116113, 812, true, true, H::Long},
    {6118, 6119, 36, 0x116114, 0x116115, 36, true, true, H::Long},
    {6120, 6121, 148, 0x116116, 0x116117, 148, false, false, H::Long},
    {6124, 6125, 132, 0x11611B, 0x11611C, 132, true, true, H::Long},
    {6126, 0, 580, 0x11611D, 0, 580, false, false, H::Long},
    {6140, 6141, 36, 0x116140, 0x116141, 36, false, false, H::Long},
    {6301, 6302, 40, 0x106301, 0x106302, 40, true, true, H::Long},
    {6401, 6402, 80, 0x116051, 0x116052, 80, true, true, H::Long},
    // A reversed pair: 9006 reads, 9005 writes.
    {9006, 9005, 40, 0x111927, 0x111928, 40, true, true, H::Long},
    {11070, 11071, 284, 0x20122, 0x20123, 164, false, false, H::Long},
    {155649, 155650, 68, 0x216001, 0x216002, 68, false, false, H::Long},
    // Records the client must size exactly; the first ones carry no size word.
    {6001, 6002, 40, 0x116001, 0x116002, 36, false, false, H::None},
    {6005, 6006, 12, 0x116005, 0x116006, 8, false, false, H::None},
    {0, 6008, 68, 0, 0x116008, 64, false, true, H::None},
    {6009, 0, 52, 0x116009, 0, 48, false, false, H::None},
    {0, 6012, 276, 0, 0x116012, 152, false, true, H::None},
    // The read carries the channel, the write not.
    {6013, 6014, 1028, 0x116013, 0x116014, 1028, true, false, H::Long},
    {6100, 0, 84, 0x116100, 0, 84, false, false, H::Long},
    {6101, 0, 2564, 0x116101, 0, 2564, true, false, H::Long},
    {6102, 0, 1284, 0x116102, 0, 1284, true, false, H::Long},
    {6201, 0, 68, 0x116201, 0, 68, true, false, H::Long},
    // Batches: the caller's item size, the device's item size and the
    // condition size per item.
    {3216, 3217, 116, 0x113012, 0x113013, 116, false, false, H::Long, RecordForm::Batch, 112},
    {3224, 0, 48, 0x11301B, 0, 44, false, false, H::Long, RecordForm::Batch, 20, 24},
    {3225, 0, 1576, 0x11301C, 0, 1448, false, false, H::Long, RecordForm::Batch, 20, 24},
    {6017, 6018, 304, 0x116017, 0x116018, 260, false, false, H::Long, RecordForm::Batch, 72},
    {6019, 6020, 512, 0x116019, 0x116020, 512, false, false, H::Long, RecordForm::Batch, 72},
    {6021, 6022, 20, 0x116021, 0x116022, 20, false, false, H::Long, RecordForm::Batch, 72},
    {6105, 0, 36, 0x11612D, 0, 36, false, false, H::None, RecordForm::Batch, 44},
    // One 28-byte condition, one 40-byte record, no count and no status.
    {6405, 0, 40, 0x116055, 0, 40, false, false, H::Long, RecordForm::Condition, 28},
    // Snapshot and traffic cameras. Four per-channel records carry their
    // channel word only on devices of 3.0 (2008-02-28) and later.
    {134, 135, 108, 0x20002, 0x20003, 96, false, false, H::Long},
    {6103, 6104, 108, 0x116103, 0x116104, 96, false, false, H::Long},
    {1067, 1068, 152, 0x111096, 0x111095, 152, false, false, H::Long},
    {1070, 1071, 8, 0x1110A0, 0x1110A1, 8, true, true, H::Long},
    {1072, 1073, 20, 0x1110A2, 0x1110A3, 20, true, true, H::Long},
    {1074, 1075, 16, 0x1110A4, 0x1110A5, 16, true, true, H::Long},
    {1076, 1077, 64, 0x1110A6, 0x1110A7, 64, true, true, H::Long},
    {1078, 1079, 64, 0x1110A8, 0x1110A9, 64, true, true, H::Long},
    {1080, 1081, 152, 0x1110AB, 0x1110AC, 152, true, true, H::Long},
    {1082, 1083, 40, 0x1110AD, 0x1110AE, 40, true, true, H::Long},
    // The write of 0x1110AF is 0x1110B1.
    {1084, 1085, 204, 0x1110AF, 0x1110B1, 204, true, true, H::Long},
    {1086, 1087, 76, 0x1110B2, 0x1110B3, 76, true, true, H::Long},
    {1088, 1089, 164, 0x1110BA, 0x1110BB, 164, false, false, H::Long},
    {1090, 1091, 1216, 0x20006, 0x20007, 1216, false, false, H::Long},
    {1092, 1093, 172, 0x1110B4, 0x1110B5, 132, true, true, H::Long},
    {1094, 1095, 32, 0x1110B7, 0x1110B8, 32, false, false, H::Long},
    {1096, 0, 2504, 0x1110B9, 0, 584, false, false, H::Long},
    {3001, 3002, 320, 0x113001, 0x113002, 320, false, false, H::Long},
    // Triggers: the configuration, and its trigger record alone.
    {3003, 3004, 4388, 0x113501, 0x113502, 3188, true, true, H::Long},
    {3005, 3006, 32, 0x113503, 0x113504, 32, true, true, H::Long},
    {3013, 0, 4352, 0x113507, 0, 3152, true, false, H::None},
    {3015, 3016, 36, 0x113505, 0x113506, 36, false, false, H::Long},
    {3100, 3101, 144, 0x300000, 0x300001, 96, false, false, H::Long},
    // Video triggers and the traffic overlay, each item named by a 28-byte
    // condition.
    {3017, 3018, 4640, 0x113509, 0x11350A, 3496, false, false, H::Long, RecordForm::Batch, 28},
    {5072, 5073, 1560, 0x11506C, 0x11506D, 1560, false, false, H::Long, RecordForm::Batch, 28},
    // Video analytics: rule sets, region sets and the further records. The
    // reads are mostly the higher command of a pair, but not always.
    {153, 152, 3148, 0x100033, 0x100032, 1740, true, true, H::Long},
    {161, 160, 156, 0x100048, 0x100047, 132, true, true, H::Long},
    {163, 162, 13892, 0x10004E, 0x10004D, 7172, true, true, H::Long},
    {165, 164, 148, 0x10004C, 0x10004B, 148, false, false, H::Long},
    {167, 166, 360, 0x100054, 0x100055, 200, true, true, H::Long},
    {169, 168, 108, 0x100056, 0x100057, 68, true, true, H::Long},
    {173, 172, 10084, 0x10005C, 0x10005D, 5604, true, true, H::Long},
    {175, 174, 3028, 0x10005E, 0x10005F, 1908, true, true, H::Long},
    {177, 176, 53772, 0x100061, 0x100060, 31372, true, true, H::Long},
    {181, 180, 96, 0x10006E, 0x10006F, 96, true, true, H::Long},
    {183, 182, 260, 0x100081, 0x100080, 260, true, true, H::Long},
    {185, 184, 128, 0x100083, 0x100082, 80, true, true, H::Long},
    {187, 186, 492, 0x100086, 0x100087, 252, true, true, H::Long},
    {195, 194, 36, 0x10009B, 0x10009A, 20, true, true, H::None},
    {197, 196, 24, 0x100095, 0x100094, 24, true, true, H::Long},
    {199, 0, 44, 0x10009C, 0, 44, false, false, H::None},
    {400, 401, 700, 0x1000B0, 0x1000B1, 380, true, true, H::Long},
    {402, 403, 700, 0x1000B2, 0x1000B3, 380, true, true, H::Long},
    {405, 404, 3596, 0x1000B5, 0x1000B4, 2508, true, true, H::Long},
    {407, 406, 2476, 0x1000B7, 0x1000B6, 1388, true, true, H::Long},
    {409, 408, 1196, 0x1000BD, 0x1000BC, 812, true, true, H::Long},
    {421, 420, 428, 0x1000F1, 0x1000F0, 244, true, true, H::Long},
    {5001, 5002, 1108, 0x115001, 0x115002, 660, true, true, H::Long},
    {5005, 5006, 260, 0x115011, 0x115012, 140, true, true, H::Long},
    {5007, 5008, 836, 0x115013, 0x115014, 836, true, true, H::Long},
    {5011, 5012, 5004, 0x115032, 0x115031, 3596, true, true, H::Long},
    {5017, 5018, 596, 0x115039, 0x11503A, 412, true, true, H::Long},
    {5060, 0, 448, 0x115060, 0, 448, false, false, H::Long},
    {5063, 5064, 64, 0x115063, 0x115064, 64, true, true, H::Long},
    {5065, 5066, 372, 0x115065, 0x115066, 132, true, true, H::Long},
    {5069, 0, 58212, 0x115069, 0, 11884, true, false, H::Long},
    {5070, 5071, 168, 0x11506A, 0x11506B, 168, true, true, H::Long},
    {5076, 0, 3712, 0x115070, 0, 3712, true, false, H::Long},
    // Newer device records, 1180-1205 and 2001-2040. 2020 and 2023 read and
    // write under one command (a read carries only the channel).
    {1181, 1180, 188, 0x111220, 0x111221, 188, true, true, H::Long},
    {1183, 1182, 728, 0x11122D, 0x11122C, 280, true, true, H::Long},
    {1185, 1184, 612, 0x11122F, 0x11122E, 164, true, true, H::Long},
    {1187, 1186, 620, 0x1111D1, 0x1111D0, 172, true, true, H::Long},
    {1189, 1188, 88, 0x11122A, 0x111229, 88, true, true, H::Long},
    {1190, 0, 2652, 0x1111D6, 0, 340, false, false, H::Long},
    {1191, 0, 104, 0x1111D5, 0, 104, false, false, H::Long},
    {1193, 1192, 172, 0x1111D7, 0x1111D8, 80, false, false, H::Long},
    {1195, 1194, 1424, 0x111238, 0x111237, 1424, true, true, H::Long},
    {1196, 1197, 72, 0x111242, 0x111243, 72, true, true, H::Long},
    {1198, 1199, 476, 0x111245, 0x111246, 476, false, false, H::Long},
    {2001, 2002, 664, 0x111250, 0x111251, 120, true, true, H::Long},
    {1204, 1205, 20, 0x11125A, 0x11125B, 20, false, false, H::Long},
    // Writes of these two carry the size of the client's record instead of
    // the device's; the device keeps its own.
    {2005, 2006, 1344, 0x11125C, 0x11125D, 744, false, false, H::Long},
    {2007, 2008, 1060, 0x11125E, 0x11125F, 580, false, false, H::Long},
    {2009, 2010, 112, 0x111263, 0x111264, 112, true, true, H::Long},
    {2011, 2012, 552, 0x111265, 0x111266, 552, true, true, H::Long},
    {2015, 2016, 128, 0x111269, 0x11126A, 128, true, true, H::Long},
    {2018, 2019, 104, 0x11126C, 0x11126D, 104, true, true, H::Long},
    {2020, 2020, 8, 0x11126E, 0x11126E, 8, true, true, H::None},
    {2021, 2022, 660, 0x11126F, 0x111270, 660, false, false, H::Long},
    {2023, 2023, 68, 0x111271, 0x111271, 68, true, true, H::Long},
    {2030, 2031, 848, 0x111277, 0x111278, 848, true, true, H::Long},
    {2032, 2033, 276, 0x11127B, 0x11127C, 276, false, false, H::Long},
    {2037, 2038, 396, 0x111280, 0x111281, 396, true, true, H::Long},
    {2039, 2040, 336, 0x111282, 0x111283, 336, false, false, H::Long},
    // Decoders, matrix switchers and walls.
    {1110, 1111, 3980, 0x1111E0, 0x1111E1, 1052, false, false, H::Long},
    {1130, 1131, 2364, 0x1111E2, 0x1111E3, 924, false, false, H::Long},
    {1140, 1141, 1232, 0x111205, 0x111206, 1232, true, true, H::Long},
    {0, 1202, 40, 0, 0x111313, 40, false, true, H::Long},
    {1300, 1301, 36, 0x20010, 0x20011, 36, true, true, H::Long},
    {1302, 1303, 4, 0x210015, 0x210016, 4, false, false, H::None},
    {1304, 1305, 36, 0x210017, 0x210018, 36, true, true, H::Long},
    // The write of 0x210019 is 0x210020.
    {1306, 1307, 44, 0x210019, 0x210020, 44, false, false, H::Long},
    {0, 1321, 176, 0, 0x210012, 56, false, false, H::Long},
    {1322, 0, 176, 0x210013, 0, 56, true, false, H::Long},
    // Kept as the client sends it, its first word included.
    {1501, 1502, 36, 0x111900, 0x111901, 36, false, false, H::None},
    {1503, 0, 1308, 0x111902, 0, 1308, true, false, H::Long},
    {1511, 1512, 28, 0x111920, 0x111921, 28, true, true, H::Long},
    {9009, 0, 60, 0x11192E, 0, 60, false, false, H::Long, RecordForm::Condition, 8},
    {9010, 0, 144, 0x11192F, 0, 144, false, false, H::Long, RecordForm::Condition, 16},
    {9013, 0, 1316, 0x111930, 0, 1316, false, false, H::Long},
    // Wall lists, kept per wall; reads and writes run the other way round
    // from the usual pairs for the first two.
    {9002, 9001, 56, 0x111924, 0x111923, 56, false, false, H::Long, RecordForm::Batch, 4, 0, true},
    {9003, 9004, 48, 0x111926, 0x111925, 48, false, false, H::Long, RecordForm::Batch, 4, 0, true},
    {9007, 9008, 116, 0x11192C, 0x11192B, 116, false, false, H::Long, RecordForm::Batch, 4},
    {9011, 9012, 80, 0x11192A, 0x111929, 80, false, false, H::Long, RecordForm::Batch, 4},
    // One device family's records; 1603 and 1616 read and write under one
    // number (a read carries only the channel).
    {1601, 0, 296, 0x1119A0, 0, 176, true, false, H::Long},
    {0, 1602, 296, 0, 0x1119A1, 176, false, true, H::Long},
    {1603, 1603, 44, 0x1119A3, 0x1119A3, 44, true, true, H::Long},
    {1605, 0, 158600, 0x1119A5, 0, 158600, true, false, H::Long},
    {0, 1606, 9912, 0, 0x1119A6, 9912, false, true, H::Long},
    {0, 1607, 4, 0, 0x1119A7, 4, false, true, H::None},
    {1608, 0, 130824, 0x1119A8, 0, 77064, true, false, H::Long},
    {0, 1609, 584, 0, 0x1119A9, 344, false, true, H::Long},
    {0, 1610, 88, 0, 0x1119AA, 88, false, true, H::Long},
    {1611, 0, 88, 0x1119AB, 0, 88, true, false, H::Long},
    {1612, 0, 568, 0x111314, 0, 568, true, false, H::Long},
    {0, 1613, 568, 0, 0x111315, 568, false, true, H::Long},
    {1614, 0, 72, 0x1119B4, 0, 72, false, false, H::Long},
    {1616, 1616, 1608, 0x1119AD, 0x1119AD, 1608, true, true, H::Long},
    {0, 1617, 4, 0, 0x1119AE, 4, false, true, H::None},
    {1618, 0, 140, 0x1119B1, 0, 140, false, false, H::Long},
    // Its batches, each item named by a 104-byte condition.
    {1650, 0, 64, 0x1119C2, 0, 64, false, false, H::Long, RecordForm::Batch, 104},
    {0, 1651, 64, 0, 0x1119C3, 64, false, false, H::Long, RecordForm::Batch, 104},
    {1652, 0, 996, 0x1119C4, 0, 276, false, false, H::Long, RecordForm::Batch, 104},
    {0, 1653, 996, 0, 0x1119C5, 276, false, false, H::Long, RecordForm::Batch, 104},
    {1654, 0, 88, 0x1119C6, 0, 88, false, false, H::Long, RecordForm::Batch, 104},
    {0, 1655, 88, 0, 0x1119C7, 88, false, false, H::Long, RecordForm::Batch, 104},
    {0, 1656, 36, 0, 0x1119D1, 36, false, false, H::Long, RecordForm::Batch, 104, 0, false, true},
    {0, 1657, 0, 0, 0x30701, 4, false, false, H::None, RecordForm::Batch, 104, 0, false, true},
    {0, 1658, 592, 0, 0x1119CE, 352, false, false, H::Long, RecordForm::Batch, 104},
    {0, 1659, 0, 0, 0x1119CF, 0, false, false, H::None, RecordForm::Batch, 104},
};

// Records that embed records of their own, each with its size word.
struct Embedded {
    // Read command this entry applies to. It is compared with spec.getCommand, so it only patches
    // records whose read command equals it.
    uint32_t getCommand;
    // Byte offset of the first embedded size word, counted from the start of the outer record.
    uint32_t offset;
    // Distance in bytes from one embedded size word to the next.
    uint32_t stride;
    // Number of embedded records to patch. Each size word is written only if its four bytes fit
    // inside the seeded buffer.
    uint32_t count;
    // Value written big-endian into each embedded size word. It need not equal the stride:
    // 0x11125C steps 136 bytes but writes 256.
    uint32_t size;
};
// Several entries may name one command, and all of them apply. 0x1119A8 gets two size words per
// item, at 4 + 344k and 52 + 344k. For item 2 these land at 692 and 740. The words are written
// after the random fill and before the header, and all offsets here are at least 4, so the header
// at offset 0 is never overwritten by them.
const Embedded kEmbedded[] = {
    {0x1111E0, 4, 492, 2, 492},    // two network records
    {0x111902, 4, 40, 32, 40},     // 32 window records
    {0x1119A5, 4, 9912, 16, 9912}, // 16 records of 224 entries
    {0x1119A8, 4, 344, 224, 344},  // 224 records, each with an address block
    {0x1119A8, 52, 344, 224, 252},
    {0x10005C, 4, 200, 28, 200},   // 28 region sets
    {0x11125C, 4, 136, 4, 256},    // four address entries
    {0x11125E, 4, 136, 4, 256},
    {0x10005E, 4, 68, 28, 68},     // 28 regions
};

// Records whose union is chosen by a word: a valid selector is seeded at
// `offset`, picked by the record's key from `values`.
const uint32_t kTriggerTypes[] = {1, 2, 4, 8, 16, 256, 512, 65536};
// A single value, so every key seeds the same selector for 0x113509.
const uint32_t kVideoTriggerTypes[] = {0x20000};
// Analytics rules: one event type each.
const uint32_t kEventTypes[] = {1,      2,      4,      8,          16,    32,     64,     128,
                                256,    512,    1024,   2048,       0x4000, 0x8000, 0x100000, 0x10000000};
// Describes where a union selector word sits in a seeded record and which values it may take.
struct Selector {
    // Read command this entry applies to, matched against spec.getCommand.
    uint32_t getCommand;
    // Byte offset of the first selector word.
    uint32_t offset;
    // Candidate selector values. The key picks among them, so different channels get different
    // union members.
    const uint32_t* values;
    // Number of entries in values, used as the modulus when picking.
    uint32_t count;
    uint32_t repeat = 1;   // selectors in a row of records
    // Bytes between successive selectors when repeat is above 1. It is unused when repeat is 1.
    uint32_t stride = 0;
};
// The k-th selector of an entry sits at offset + k*stride and takes values[(key + k) % count]. For
// 0x100033 with key 3, selector 2 sits at 52 + 2*216 = 484 and takes kEventTypes[5] = 32. Every
// row here fits inside its record's wire size; for 0x100061 the last selector ends at 52 + 223*140
// + 4 = 31276, under 31372.
const Selector kSelectors[] = {
    {0x113501, 8, kTriggerTypes, 8},
    {0x113507, 4, kTriggerTypes, 8},
    {0x113509, 4, kVideoTriggerTypes, 1},
    {0x100033, 12 + 40, kEventTypes, 16, 8, 216},
    {0x115032, 12 + 40, kEventTypes, 16, 8, 444},
    {0x100061, 12 + 40, kEventTypes, 16, 224, 140},
};

// Read and write commands whose channel word only devices of 3.0
// (2008-02-28) and later send.
const uint32_t kChannelFromVersion[] = {0x1110AB, 0x1110AC, 0x1110AF, 0x1110B1,
                                        0x1110B2, 0x1110B3, 0x1110B4, 0x1110B5};
// Threshold compared with version_ in ChannelWord. Commands in kChannelFromVersion lose their
// channel word while version_ is below it.
constexpr uint32_t kVersionChannel = 0x0300209C;

// Status for a request body of the wrong length.
constexpr uint32_t kStatusBadLength = kStatusVersion;

// Scrambles a 32-bit value. Each step is either an xor with a right shift of itself or a multiply
// by an odd constant, and both can be undone modulo 2^32, so distinct inputs always give distinct
// outputs. Used both to generate seed bytes and to hash conditions into keys.
uint32_t Mix(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

} // namespace

// Returns the static table itself. It is never modified, so pointers into it, such as those
// captured by Install, stay valid.
const std::vector<ConfigRecordSpec>& ConfigRecordSpecs()
{
    return kSpecs;
}

// Linear scan in table order that returns the first spec whose read or write command matches. A
// command that doubles as read and write, like 2020, resolves to its single spec. Returns nullptr
// when nothing matches.
const ConfigRecordSpec* FindConfigSpecByCommand(uint32_t command)
{
    for (const ConfigRecordSpec& s : kSpecs) {
        // The nonzero checks keep a lookup of command 0 from matching the many specs that lack one
        // direction.
        if ((s.getCommand != 0 && s.getCommand == command) || (s.setCommand != 0 && s.setCommand == command))
            return &s;
    }
    return nullptr;
}

// Seeds at the table's wireSize. Unlike Slot, it ignores the version-dependent size from WireSize.
std::vector<uint8_t> SeedConfigRecord(const ConfigRecordSpec& spec, uint32_t key)
{
    return SeedConfigRecord(spec, key, spec.wireSize);
}

// Builds a deterministic record: the same command, key and size always give the same bytes. The
// buffer is filled with generated bytes, then embedded size words and selector words are patched
// in, and the header is written last so it wins over everything before it.
std::vector<uint8_t> SeedConfigRecord(const ConfigRecordSpec& spec, uint32_t key, uint32_t wireSize)
{
    std::vector<uint8_t> bytes(wireSize);
    // Write-only specs have no read command, so they seed from the write command. The key is mixed
    // on its own first, so that keys 1 and 2 start far apart rather than differing in one bit.
    uint32_t state = Mix((spec.getCommand != 0 ? spec.getCommand : spec.setCommand) ^ Mix(key));
    for (uint8_t& b : bytes) {
        // Each byte takes the low eight bits of a state that is advanced by a fixed step and
        // remixed.
        state = Mix(state + 0x9E3779B9u);
        b = uint8_t(state);
    }
    // Matching is on getCommand, so a write-only spec, whose getCommand is 0, gets no embedded
    // words from this table.
    for (const Embedded& e : kEmbedded) {
        if (e.getCommand != spec.getCommand)
            continue;
        for (uint32_t k = 0; k < e.count; ++k)
            if (e.offset + k * e.stride + 4 <= bytes.size())
                wire::PutBe32(bytes.data() + e.offset + k * e.stride, e.size);
    }
    // Selectors are applied after the embedded size words, so a selector placed at the same offset
    // would win.
    for (const Selector& sel : kSelectors) {
        if (sel.getCommand != spec.getCommand)
            continue;
        for (uint32_t k = 0; k < sel.repeat; ++k) {
            const size_t at = sel.offset + size_t(k) * sel.stride;
            if (at + 4 <= bytes.size())
                wire::PutBe32(bytes.data() + at, sel.values[((key == kNoChannel ? 0 : key) + k) % sel.count]);
        }
    }
    // Long writes the whole length as a big-endian word at offset 0. Short writes a two-byte
    // big-endian length followed by bytes 1 and 0; a 692-byte record starts 0x02 0xB4 0x01 0x00.
    // With None, the first bytes stay as generated.
    if (spec.header == RecordHeader::Long) {
        wire::PutBe32(bytes.data(), wireSize);
    } else if (spec.header == RecordHeader::Short) {
        bytes[0] = uint8_t(wireSize >> 8);
        bytes[1] = uint8_t(wireSize);
        bytes[2] = 1;
        bytes[3] = 0;
    }
    return bytes;
}

// Returns the kept record for (command, key), creating it from the seed the first time that pair
// is seen. Later writes therefore persist, and seeding never overwrites them. The caller must
// already hold mutex_; Record, Get and Batch all lock before calling.
std::vector<uint8_t>& ConfigStore::Slot(const ConfigRecordSpec& spec, uint32_t command, uint32_t key)
{
    auto [it, inserted] = records_.try_emplace({command, key});
    if (inserted)
        it->second = SeedConfigRecord(spec, key, WireSize(spec));
    return it->second;
}

// Devices before 1.3 (2005-04-01) keep the picture record without its
// three schedules.
uint32_t ConfigStore::WireSize(const ConfigRecordSpec& spec) const
{
    // For the picture record, a version below this threshold gives 196 bytes instead of 532. Set
    // then demands a payload of prefix + 196, for example 200 bytes with the channel word. The
    // caller must hold mutex_ because version_ is read here.
    if (spec.getCommand == 0x20200 && version_ < 0x01031501)
        return 196;
    return spec.wireSize;
}

// Decides whether a read (get true) or write request begins with a four-byte channel word. The
// version list can only remove a channel word, never add one. For example, 0x1110AB falls back to
// channelOnGet (true) once version_ reaches kVersionChannel, and otherwise returns false. Reads
// version_, so the caller must hold mutex_.
bool ConfigStore::ChannelWord(const ConfigRecordSpec& spec, bool get) const
{
    const uint32_t command = get ? spec.getCommand : spec.setCommand;
    for (uint32_t c : kChannelFromVersion)
        if (c == command && version_ < kVersionChannel)
            return false;
    return get ? spec.channelOnGet : spec.channelOnSet;
}

void ConfigStore::SetDeviceVersion(uint32_t version)
{
    std::lock_guard lock(mutex_);
    // Stored under the mutex, so Get and Set, which read the version while holding it, see either
    // the old or the new value.
    version_ = version;
}

// Lets code outside the request path read a record by either of its commands. Both the read and
// the write number map to one stored slot. Returns an empty vector for an unknown command.
// Otherwise it seeds the record if needed and returns a copy of it, since the result is a vector
// by value.
std::vector<uint8_t> ConfigStore::Record(uint32_t command, uint32_t key)
{
    const ConfigRecordSpec* spec = FindConfigSpecByCommand(command);
    if (spec == nullptr)
        return {};
    std::lock_guard lock(mutex_);
    // The slot is always named by the read command when there is one, matching what Get, Set and
    // Batch use.
    return Slot(*spec, spec->getCommand != 0 ? spec->getCommand : spec->setCommand, key);
}

// Replaces a kept record with the given bytes as they are. There is no length check and no header
// rewrite, so a later Get returns exactly these bytes. An unknown command is ignored.
void ConfigStore::SetRecord(uint32_t command, uint32_t key, std::vector<uint8_t> bytes)
{
    const ConfigRecordSpec* spec = FindConfigSpecByCommand(command);
    if (spec == nullptr)
        return;
    std::lock_guard lock(mutex_);
    // Assignment through operator[] creates the slot if it is missing, so no seed is generated for
    // it.
    records_[{spec->getCommand != 0 ? spec->getCommand : spec->setCommand, key}] = std::move(bytes);
}

uint16_t ConfigStore::RtspPort() const
{
    // Read under the same mutex as the records, so the RTSP handlers and other callers never race
    // on the port.
    std::lock_guard lock(mutex_);
    return rtspPort_;
}

void ConfigStore::SetRtspPort(uint16_t port)
{
    std::lock_guard lock(mutex_);
    rtspPort_ = port;
}

// Key of a record named by a condition: the channel word of a one-word
// condition, else a hash of the condition's bytes.
static uint32_t ConditionKey(const uint8_t* cond, size_t size)
{
    if (size == 4)
        return wire::Be32(cond);
    uint32_t key = 0x2545F491u;
    for (size_t i = 0; i < size; ++i)
        key = Mix(key ^ cond[i]);
    return key & 0x7FFFFFFFu;
}

// Arms a one-shot status for item index `index` of the next batch under `command`. A second call
// for the same pair replaces the first. The entry is consumed by the first matching Batch, which
// removes it.
void ConfigStore::FailBatchItem(uint32_t command, uint32_t index, uint32_t status)
{
    std::lock_guard lock(mutex_);
    itemFailures_[{command, index}] = status;
}

// A batch, from the device's side: the count, then one condition per item
// (or one only, for the fixed requests), then on a write one record per
// item; the answer carries the items read and a status word per item.
Reply ConfigStore::Batch(const ConfigRecordSpec& spec, const Request& request, bool get)
{
    const std::vector<uint8_t>& body = request.payload;
    // Four bytes are needed for the count word.
    if (body.size() < 4)
        return Reply{kStatusBadLength, {}, {}};
    const uint32_t n = wire::Be32(body.data());
    const uint32_t slot = spec.getCommand != 0 ? spec.getCommand : spec.setCommand;
    // A counted-answer read with a count of all ones asks for every kept item. This request must
    // be the count word alone.
    if (get && spec.countedAnswer && n == 0xFFFFFFFFu) {
        // Every item kept, by key; a device that keeps none has four.
        if (body.size() != 4)
            return Reply{kStatusBadLength, {}, {}};
        std::lock_guard lock(mutex_);
        // The first entry at or after (slot, 0) belongs to this slot only if the slot has at least
        // one key. Otherwise keys 1 to 4 are seeded, so the answer is never empty.
        auto first = records_.lower_bound({slot, 0});
        if (first == records_.end() || first->first.first != slot)
            for (uint32_t wall = 1; wall <= 4; ++wall)
                Slot(spec, slot, wall);
        Reply reply;
        // The count word is reserved first and filled in after the loop. With four seeded 56-byte
        // walls, the body is 4 + 4*56 = 228 bytes with count 4. This path appends no status words.
        reply.body.assign(4, 0);
        uint32_t count = 0;
        for (auto it = records_.lower_bound({slot, 0}); it != records_.end() && it->first.first == slot; ++it) {
            reply.body.insert(reply.body.end(), it->second.begin(), it->second.end());
            ++count;
        }
        wire::PutBe32(reply.body.data(), count);
        return reply;
    }
    // Only counts from 1 to 256 are accepted. Zero, and the all-ones count outside the path above,
    // are rejected.
    if (n == 0 || n > 256)
        return Reply{kStatusBadLength, {}, {}};
    // fixedRequest is the whole request size including the count word. For 3224, fixedRequest 24
    // leaves 20 bytes for one shared condition whatever n is. Otherwise each item brings condSize
    // bytes. A write of two items to 6017 (condSize 72, wireSize 260) must be 4 + 144 + 520 = 668
    // bytes long.
    const size_t conditions = spec.fixedRequest != 0 ? spec.fixedRequest - 4 : size_t(n) * spec.condSize;
    const size_t expected = 4 + conditions + (get ? 0 : size_t(n) * spec.wireSize);
    if (body.size() != expected)
        return Reply{kStatusBadLength, {}, {}};
    // Failures are matched by the command actually received, read or write number. Records are
    // stored under slot, so a read and a write of one spec share data but not armed failures.
    const uint32_t command = get ? spec.getCommand : spec.setCommand;
    std::lock_guard lock(mutex_);
    Reply reply;
    // Counted-answer reads lead with the item count, here the n that was asked for.
    if (get && spec.countedAnswer) {
        reply.body.resize(4);
        wire::PutBe32(reply.body.data(), n);
    }
    std::vector<uint8_t> statuses;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t key = 0;
        if (spec.fixedRequest != 0)
            key = ConditionKey(body.data() + 4, conditions) + i;
        else
            key = ConditionKey(body.data() + 4 + size_t(i) * spec.condSize, spec.condSize);
        if (get) {
            // A read seeds any item not yet kept, so a read always returns n full records.
            const std::vector<uint8_t>& record = Slot(spec, slot, key);
            reply.body.insert(reply.body.end(), record.begin(), record.end());
        } else {
            const uint8_t* item = body.data() + 4 + conditions + size_t(i) * spec.wireSize;
            // A write replaces the item with the client's bytes exactly, with no header rewrite.
            records_[{slot, key}].assign(item, item + spec.wireSize);
        }
        uint32_t status = kStatusOk;
        // An armed failure changes only the status word. The item above has already been read or
        // stored.
        auto failure = itemFailures_.find({command, i});
        if (failure != itemFailures_.end()) {
            status = failure->second;
            itemFailures_.erase(failure);
        }
        // Statuses are collected separately so they all follow the records in the reply.
        statuses.resize(statuses.size() + 4);
        wire::PutBe32(statuses.data() + statuses.size() - 4, status);
    }
    if (!spec.noStatus)
        reply.body.insert(reply.body.end(), statuses.begin(), statuses.end());
    return reply;
}

// Batch specs go to Batch. Otherwise the request must be exactly a condition (condSize bytes, or 4
// when condSize is 0), a channel word, or empty. The key is the condition or channel key, or
// kNoChannel for an empty request. The reply body is a copy of the kept or freshly seeded record.
Reply ConfigStore::Get(const ConfigRecordSpec& spec, const Request& request)
{
    if (spec.form == RecordForm::Batch)
        return Batch(spec, request, true);
    const size_t condition = spec.condSize != 0 ? spec.condSize : 4;
    // Locked before ChannelWord, which reads version_.
    std::lock_guard lock(mutex_);
    const size_t expected = spec.form == RecordForm::Condition ? condition : ChannelWord(spec, true) ? 4 : 0;
    if (request.payload.size() != expected)
        return Reply{kStatusBadLength, {}, {}};
    const uint32_t key = expected != 0 ? ConditionKey(request.payload.data(), expected) : kNoChannel;
    Reply reply;
    reply.body = Slot(spec, spec.getCommand, key);
    return reply;
}

// Batch specs go to Batch. Otherwise the payload must be the optional channel word plus exactly
// WireSize bytes. Everything after the channel word replaces the kept record under the read
// command's slot, keyed by the channel or kNoChannel.
Reply ConfigStore::Set(const ConfigRecordSpec& spec, const Request& request)
{
    if (spec.form == RecordForm::Batch)
        return Batch(spec, request, false);
    std::lock_guard lock(mutex_);
    const size_t prefix = ChannelWord(spec, false) ? 4 : 0;
    if (request.payload.size() != prefix + WireSize(spec))
        return Reply{kStatusBadLength, {}, {}};
    const uint32_t key = prefix == 4 ? wire::Be32(request.payload.data()) : kNoChannel;
    const uint32_t slot = spec.getCommand != 0 ? spec.getCommand : spec.setCommand;
    std::vector<uint8_t>& kept = records_[{slot, key}];
    kept.assign(request.payload.begin() + long(prefix), request.payload.end());
    // After storing, the first word is forced back to the device size: a client that wrote 1344 to
    // 0x11125D reads back 744.
    if (spec.setCommand == 0x11125D || spec.setCommand == 0x11125F)
        wire::PutBe32(kept.data(), spec.wireSize);
    return Reply{};
}

// Registers a handler for every read and write command in the table, plus the two RTSP commands.
// Each handler captures this and a pointer into the static table, and calls straight into Get, Set
// or Batch.
void ConfigStore::Install(Device& device)
{
    for (const ConfigRecordSpec& spec : kSpecs) {
        const ConfigRecordSpec* s = &spec;
        // When read and write share a number, the payload length decides which one is meant. For
        // 2020 a 4-byte payload (channel only) is a read and anything else goes to Set, which
        // wants 4 + 8 = 12 bytes. This test uses channelOnGet directly rather than ChannelWord.
        if (spec.getCommand != 0 && spec.getCommand == spec.setCommand) {
            // One command both ways: a read carries no record.
            device.SetHandler(spec.getCommand, [this, s](const Request& r) {
                const size_t readLength = s->channelOnGet ? 4 : 0;
                return r.payload.size() == readLength ? Get(*s, r) : Set(*s, r);
            });
            continue;
        }
        // A zero command means that direction does not exist, so read-only and write-only specs
        // register a single handler.
        if (spec.getCommand != 0)
            device.SetHandler(spec.getCommand, [this, s](const Request& r) { return Get(*s, r); });
        if (spec.setCommand != 0)
            device.SetHandler(spec.setCommand, [this, s](const Request& r) { return Set(*s, r); });
    }
    // Reads take no payload. The reply is kRtspConfigSize zero bytes with its size word at offset
    // 0 and the port big-endian in bytes 4 and 5; port 554 becomes 0x02 0x2A.
    device.SetHandler(kCmdGetRtspConfig, [this](const Request& r) {
        if (!r.payload.empty())
            return Reply{kStatusBadLength, {}, {}};
        Reply reply;
        reply.body.assign(kRtspConfigSize, 0);
        wire::PutBe32(reply.body.data(), kRtspConfigSize);
        const uint16_t port = RtspPort();
        reply.body[4] = uint8_t(port >> 8);
        reply.body[5] = uint8_t(port);
        return reply;
    });
    // Writes must be exactly kRtspConfigSize bytes and carry that same size in their first word.
    // Only bytes 4 and 5, the port, are kept, and the rest of the payload is ignored.
    device.SetHandler(kCmdSetRtspConfig, [this](const Request& r) {
        if (r.payload.size() != kRtspConfigSize || wire::Be32(r.payload.data()) != kRtspConfigSize)
            return Reply{kStatusBadLength, {}, {}};
        SetRtspPort(uint16_t(r.payload[4] << 8 | r.payload[5]));
        return Reply{};
    });
}

} // namespace devsim
