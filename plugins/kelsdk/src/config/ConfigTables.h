// Field maps of the configuration converters: where each field of a host
// entry comes from in the device record. Offsets are bytes; -1 marks a field
// that the column does not carry.
#pragma once

#include <cstdint>

namespace kelsdk {

enum class FieldKind : uint8_t {
    Channel,    // host int32 = the entry's channel; nothing goes back
    Word,       // int32 <-> int32
    ByteWord,   // host int32 <-> device byte
    Byte,       // byte <-> byte
    Text32,     // 32 bytes, cut at the first zero, zero-filled
    Mask,       // 32 host bytes (byte i = bit i) <-> device 32-bit word
    Matrix,     // 32 rows of Mask, host rows 32 bytes apart, device words 4 apart
    Schedule,   // 42 segments of 28 bytes: host enable byte + six int32 at +4;
                // device enable word + six words
};

inline constexpr int kScheduleSegments = 7 * 6;
inline constexpr int kScheduleSegmentSize = 28;

// Video encoding (type 7): host entry word <- device offset, per generation
// and stream. Host entries are 44 int32 words.
struct EncodingField {
    FieldKind kind;
    int hostWord;
    int newerMain, newerSub, olderMain, olderSub;
};
inline constexpr EncodingField kEncodingFields[] = {
    {FieldKind::Word, 0, 0, 44, 0, 132},
    {FieldKind::Word, 2, 4, 48, 4, 136},
    {FieldKind::Word, 5, 16, 60, 16, 148},
    {FieldKind::Word, 6, 20, 64, 20, 152},
    {FieldKind::Word, 7, 24, 68, 24, 156},
    {FieldKind::ByteWord, 8, 40, 84, 40, 172},
    {FieldKind::ByteWord, 9, 41, 85, 41, 173},
};

// Per-channel names and parameters (type 24), command 21.
struct SimpleField {
    FieldKind kind;
    int host;
    int device;
};
inline constexpr SimpleField kChannelParamFields[] = {
    {FieldKind::Channel, 0, -1},
    {FieldKind::Text32, 4, 0},
    {FieldKind::Word, 260, 44},
    {FieldKind::Word, 264, 48},
    {FieldKind::Word, 268, 52},
    {FieldKind::Word, 272, 56},
    {FieldKind::Word, 276, 32},
};

// Alarm entries: type 26 (by selector) and type 25 share one map. Host
// columns: type 26 entry, type 25 entry. Device columns: command 24
// (selector 0), command 26 (selector 1), command 25 (selector 2) and
// command 27 (type 25) which share a layout.
struct AlarmField {
    FieldKind kind;
    int host26, host25;
    int dev24, dev26, dev25;
};
inline constexpr AlarmField kAlarmFields[] = {
    {FieldKind::Channel, 0, 0, -1, -1, -1},
    {FieldKind::Byte, 4, 5, 0, 0, 0},
    {FieldKind::Byte, -1, 4, -1, -1, 4},
    {FieldKind::Matrix, 16, -1, 8, -1, -1},
    {FieldKind::Schedule, 1616, 8, 424, 292, 296},
    {FieldKind::Byte, 2792, 1184, 1604, 1473, 1477},
    {FieldKind::Byte, 2793, 1185, 1605, 1474, 1478},
    {FieldKind::Byte, 2794, 1186, 1602, 1471, 1475},
    {FieldKind::Mask, 2795, 1187, 152, 20, 24},
    {FieldKind::Word, 2828, 1220, 164, 32, 36},
    {FieldKind::Byte, 2832, 1224, 1599, 1468, 1472},
    {FieldKind::Mask, 2833, 1225, 136, 4, 8},
    {FieldKind::Word, 2868, 1260, 140, 8, 12},
    {FieldKind::Byte, 2872, 1264, 1601, 1470, 1474},
    {FieldKind::Mask, 2873, 1265, 148, 16, 20},
    {FieldKind::Byte, 2905, 1297, 1600, 1469, 1473},
    {FieldKind::Mask, 2906, 1298, 144, 12, 16},
    {FieldKind::Word, 2940, 1332, 160, 28, 32},
};

// Device commands and record sizes (per channel; the all-channel variant
// holds 32 of them).
struct CommandInfo {
    int command;
    int size;
};
inline constexpr CommandInfo kCmdNetworkFlags{9, 252};
inline constexpr CommandInfo kCmdCapability{10, 3028};
inline constexpr CommandInfo kCmdDeviceInfo{17, 396};
inline constexpr CommandInfo kCmdClock{18, 192};
inline constexpr CommandInfo kCmdEncodingOlder{19, 396};
inline constexpr CommandInfo kCmdNetwork{20, 144};
inline constexpr CommandInfo kCmdChannelParam{21, 60};
inline constexpr CommandInfo kCmdAlarm24{24, 1688};
inline constexpr CommandInfo kCmdAlarm25{25, 1560};
inline constexpr CommandInfo kCmdAlarm26{26, 1556};
inline constexpr CommandInfo kCmdAlarm27{27, 1560};
inline constexpr CommandInfo kCmdOsd{30, 11136};
inline constexpr CommandInfo kCmdNames{31, 2048};
inline constexpr CommandInfo kCmdNetworkExtra{37, 144};
inline constexpr CommandInfo kCmdSetTime{45, 32};
inline constexpr CommandInfo kCmdEncodingNewer{68, 88};

// Fields of the device records read by the single-shape converters.
namespace dev {
inline constexpr int kInfoVersion = 0;       // command 17: version text (64)
inline constexpr int kInfoName = 224;        // command 17: device name (64)
inline constexpr int kInfoFeatureFlag = 328; // command 17: word, non-zero = set
inline constexpr int kInfoOutputKind = 332;  // command 17: word compared with 1
inline constexpr int kNetAddress[3] = {64, 68, 72}; // command 20
inline constexpr int kNetPortA = 80;         // command 20
inline constexpr int kNetPortB = 88;         // command 20
inline constexpr int kNetMac = 109;          // command 20, 32 bytes
inline constexpr int kFlagsExtra = 64;       // command 9: command 37 present
inline constexpr int kFlagsBit2 = 68;        // command 9
inline constexpr int kFlagsBit4 = 72;        // command 9
inline constexpr int kExtraStride = 36;      // command 37: word i at 36 * i
inline constexpr int kOsdStride = 348;       // command 30
inline constexpr int kOsdNamePos = 0;        // command 30: words 0-3
inline constexpr int kOsdTimePos = 28;       // command 30: words 7-10
inline constexpr int kNameStride = 64;       // command 31
inline constexpr int kCapWord = 0;           // command 10
inline constexpr int kCapText = 4;           // command 10, 20 bytes
} // namespace dev

} // namespace kelsdk
