// Converters called from more than one place: the auxiliary-alarm result and
// its list of eight configurations, the long-configuration status item, small
// blocks (a word with a 96-bit mask, two words, 64 raw bytes), and the helpers
// of the fallbacks that serve newer network and compression commands on older
// devices. Direction 1 turns the device form into the caller's form, 0 the
// other way. 0, or -1 with the thread's last error set.
#pragma once

#include <cstdint>

#include "CfgParam.h"

namespace zcfg {

inline constexpr uint32_t kAuxAlarmResultSize = 340;
inline constexpr uint32_t kAuxAlarmListSize = 15332;
inline constexpr uint32_t kLongCfgStatusSize = 68;
inline constexpr uint32_t kMask96WireSize = 16;
inline constexpr uint32_t kMask96ZxrSize = 100;

int ConvertMask96(uint8_t* wire, uint8_t* zxr, uint32_t direction);
int ConvertTwoWords(uint8_t* wire, uint8_t* zxr, uint32_t direction);
int CopyCfgBlock64(uint8_t* wire, uint8_t* zxr, uint32_t direction);

// 340 bytes both ways; the body kind (1-3) picks the body's layout.
int ConvertAuxAlarmResult(uint8_t* wire, uint8_t* zxr, uint32_t direction);
// The eight auxiliary-alarm configurations (code 12292); an entry of an
// unknown kind is left zero and is no error.
int ConvertCfg12292(uint8_t* wire, uint8_t* zxr, uint32_t direction);
// 68 bytes both ways; always 0.
int ConvertLongCfgStatus(uint8_t* wire, uint8_t* zxr, uint32_t direction);

// One entry of a record-file list: 112 device bytes against 132 caller
// bytes (name, time, a word and ten raw words). A device time of 0 leaves
// the caller's time as it was; on the way to the device a time the calendar
// cannot represent is refused (17). 0, or -1 with the error set.
inline constexpr uint32_t kRecordFileWireSize = 112;
inline constexpr uint32_t kRecordFileZxrSize = 132;
int ConvertRecordFile(uint8_t* wire, uint8_t* zxr, uint32_t direction);

// Caller records of SDK 222 (692 bytes) and 1010 (1900 bytes). Direction 1
// fills the newer record from the older one, 0 the older from the newer.
int ConvertOldCfg222To1010(uint8_t* older, uint8_t* newer, uint32_t direction);
// The 116-byte compression record of SDK 1040 against three 116-byte
// multi-stream items of SDK 3216. Direction 1 fills the items.
int ConvertOldCfg1040To3216(uint8_t* older, uint8_t* items, uint32_t direction);
// Carries the device's address between its oldest network record (device
// commands 0x20100/0x20101, 264 bytes, in `scratch`) and the caller's record
// of SDK 1010. A failed exchange is returned (-1 with its error), so a
// fallback never reports success over a device it could not read or write.
int SyncOldNetCfgAddress(CFG_PARAM* param, uint8_t* scratch, uint8_t* record1010, uint32_t direction);

} // namespace zcfg
