// Alarm records from the device to the caller: what an alarm channel or the
// listen server receives, turned into the records of ZANSDK_cfg_alarm.h, and
// the alarm-channel set-up parameter the other way. `form` 1 is the alarm
// channel's record with big-endian words, 0 the listen server's older form
// with host-order words where a record has both. Results 0, or -1 with the
// thread's last error set where a failure says so.
//
// The converters read the fixed record and the counts and lengths it carries;
// the module that delivers them checks first that the packet holds that many
// bytes.
#pragma once

#include <cstdint>

namespace zcfg {

// Wire and caller sizes.
inline constexpr uint32_t kAlarmInfoWire = 24, kAlarmInfoZxr = 216;
inline constexpr uint32_t kAlarmInfoV30Wire = 100, kAlarmInfoV30Zxr = 268;
inline constexpr uint32_t kIpAlarmWire = 8580, kIpAlarmZxr = 12448;
inline constexpr uint32_t kIpAlarmV31Wire = 10628, kIpAlarmV31Zxr = 14496;
inline constexpr uint32_t kVideoPlatformAlarmWire = 128, kVideoPlatformAlarmZxr = 156;
inline constexpr uint32_t kDefendDevAlarmWire = 32;
inline constexpr uint32_t kAlarmHostAlarmWire = 68, kAlarmHostAlarmZxr = 676;
inline constexpr uint32_t kAlarmText4608Head = 32, kAlarmText4609Head = 108, kGpsAlarmHead = 48;
inline constexpr uint32_t kPushMsg30Item = 88, kPushMsg141Head = 76;
inline constexpr uint32_t kAlarmTextMax = 32;
// The most 16-bit values of one 0x4004 record the delivery takes.
inline constexpr uint32_t kMaxDefendDevValues = 65534;

int ConvertAlarmInfo(int form, const uint8_t* wire, uint8_t* zxr);
int ConvertAlarmMsg4608(int form, const uint8_t* wire, uint8_t* zxr);
int ConvertAlarmInfoV30(int form, const uint8_t* wire, uint8_t* zxr);
int ConvertAlarmHostAlarm(int form, const uint8_t* wire, uint8_t* zxr);
int ConvertGpsAlarm(int form, const uint8_t* wire, uint8_t* zxr);
int ConvertAlarmMsg4609(int form, const uint8_t* wire, uint8_t* zxr);
int ConvertPushMsg143(int form, const uint8_t* wire, uint8_t* zxr);
int ConvertPushMsg141(int form, const uint8_t* wire, uint8_t* zxr);

int ConvertIpAlarmInfo(const uint8_t* wire, uint8_t* zxr);
int ConvertIpAlarmInfoV31(const uint8_t* wire, uint8_t* zxr);
int ConvertVideoPlatformAlarm(const uint8_t* wire, uint8_t* zxr);
// The seven words and the value count; the values follow through
// ConvertDefendDevAlarmValues into an array of that many elements.
int ConvertDefendDevAlarm(const uint8_t* wire, uint8_t* zxr);
// The value count of a 0x4004 record (its wire word +28 halved).
uint32_t DefendDevValueCount(const uint8_t* wire);
int ConvertDefendDevAlarmValues(const uint8_t* wire, uint16_t* values);
int ConvertAlarmMsg20480(const uint8_t* wire, uint8_t* zxr);
int ConvertAlarmMsg20481(const uint8_t* wire, uint8_t* zxr);
// One 88-byte item.
int ConvertPushMsg30(const uint8_t* wire, uint8_t* zxr);

// Device to caller only (direction 1); direction 0 answers -1 and sets no
// error. A wrong size word gives error 6.
int ConvertSensorAlarm(const uint8_t* wire, uint8_t* zxr, uint32_t direction);
int ConvertSwitchAlarm(const uint8_t* wire, uint8_t* zxr, uint32_t direction);
int ConvertAlarmHostException(const uint8_t* wire, uint8_t* zxr, uint32_t direction);
int ConvertAlarmMsg4389(const uint8_t* wire, uint8_t* zxr, uint32_t direction);
int ConvertAlarmMsg4390(const uint8_t* wire, uint8_t* zxr, uint32_t direction);
int ConvertAlarmMsg4391(const uint8_t* wire, uint8_t* zxr, uint32_t direction);

// Caller to device only (direction 0): the record's dwSize must be 20
// (error 17). Direction 1 answers -1 and sets no error.
int ConvertSetupAlarmParam(uint8_t* wire, const uint8_t* zxr, uint32_t direction);

} // namespace zcfg
