// Video-analysis alarm records without data behind them, from the device to
// the caller: people counting (0x1103), the rule list with its points
// (0x1111), the rule list with event values (0x1107) and listen push type 39
// (0x3051). Each takes the device record, the caller's record (its full size
// is written, zero-filled) and the direction; 1 converts towards the caller.
// A wrong size word gives error 6. Direction 0 answers -1, with no error but
// for 0x1107 (error 17).
#pragma once

#include <cstdint>

namespace zcfg {

inline constexpr uint32_t kPdcAlarmWire = 184, kPdcAlarmZxr = 344;
inline constexpr uint32_t kVcaAlarm4369Wire = 908, kVcaAlarm4369Zxr = 1124;
inline constexpr uint32_t kAlarmMsg4359Wire = 564, kAlarmMsg4359Zxr = 684;
inline constexpr uint32_t kPushMsg39Wire = 356, kPushMsg39Zxr = 368;

int ConvertPdcAlarm(const uint8_t* wire, uint8_t* zxr, uint32_t direction);
int ConvertVcaAlarm4369(const uint8_t* wire, uint8_t* zxr, uint32_t direction);
int ConvertAlarmMsg4359(const uint8_t* wire, uint8_t* zxr, uint32_t direction);
int ConvertPushMsg39(const uint8_t* wire, uint8_t* zxr, uint32_t direction);

// Snapshot records with data blocks behind them. `wire` is the whole packet
// of `packetLength` bytes; the pointers of the caller's record are set into
// it, so the caller copies the blocks before the packet goes. A packet too
// short for the record or for the blocks its lengths name is refused with
// error 11 before any pointer is set; the lengths are summed in 64 bits.
inline constexpr uint32_t kSnapAlarmWire = 220;
inline constexpr uint32_t kSnapNewAlarmWire = 756;
inline constexpr uint32_t kSnapNewPicWire = 76;

// 0x2800. With `lengthTest` on, the packet must be exactly the record and
// all six blocks. A third length of 0xFFFFFFFF marks no block.
int ConvertSnapAlarm(const uint8_t* wire, uint8_t* zxr, uint32_t packetLength, int lengthTest);
// 0x3050: the six pictures lie behind the record in entry order.
int ConvertSnapNewAlarm(const uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t packetLength);

// Records with two data blocks, the second right behind the first. Direction
// 0 answers -1; 0x1106 sets error 12 for it.
inline constexpr uint32_t kAlarmMsg4358Wire = 152;
inline constexpr uint32_t kFaceSnapAlarmWire = 140;
inline constexpr uint32_t kFaceSnapMatchAlarmWire = 332;
int ConvertAlarmMsg4358(const uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t packetLength);
int ConvertFaceSnapAlarm(const uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t packetLength);
int ConvertFaceSnapMatchAlarm(const uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t packetLength);

// 0x1102 both ways. Towards the caller `wire` is the packet and the
// picture pointer is set into it; towards the device `wire` receives the
// 176-byte record (`packetLength` is its room, error 17 when short) and a
// rectangle out of range fails with error 17.
inline constexpr uint32_t kVcaRuleAlarmWire = 176;
int ConvertVcaRuleAlarm(uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t packetLength);

// 0x1110: a rule with two points and one picture behind the record.
inline constexpr uint32_t kVcaAlarm4368Wire = 176;
int ConvertVcaAlarm4368(const uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t packetLength);

} // namespace zcfg
