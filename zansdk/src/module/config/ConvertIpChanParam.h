// IP channel records of three generations: the IP devices a device logs in
// to, its channel flags, and for each IP channel the source of its stream.
#pragma once

#include <cstdint>

#include "CfgLayout.h"

namespace zcfg {

// One wide IP-device entry (device 176 bytes, caller ZXR_IPDEV_ENTRY 296) and
// one IP-channel entry (36 bytes, alike on both sides), as the records that
// list them repeat them.
inline constexpr uint32_t kIpDevEntryWire = 176, kIpDevEntryZxr = 296, kIpChanEntrySize = 36;
inline constexpr FieldOp kIpDevEntryOps[] = {
    Copy(0, 0, 4), Copy(4, 4, 32), Copy(36, 36, 16), Copy(52, 52, 64), Addr(116, 116, 1), Swap16(140, 260),
    Copy(142, 262, 34),
};
inline constexpr FieldOp kIpChanEntryOps[] = {Copy(0, 0, kIpChanEntrySize)};

int ConvertCfg4201(uint8_t* wire, uint8_t* zxr, uint32_t direction);
int ConvertCfg4216(uint8_t* wire, uint8_t* zxr, uint32_t direction);
// The set sends neither dwCfgWord0 nor flags 32-63, and checks no dwSize.
int ConvertCfg4221(uint8_t* wire, uint8_t* zxr, uint32_t direction);

// One stream-source entry (wire 256 bytes, caller 496); the caller's type
// byte chooses the member. A type above 5 leaves the member zero.
void ConvertStreamSource(uint8_t* wire, uint8_t* zxr, uint32_t direction);
// The member of stream-source type 1 alone (wire 252 / ZXR 492, each with
// its size word, written and never checked). 0.
int ConvertStreamSourceType1(uint8_t* wire, uint8_t* zxr, uint32_t direction);

// Older to newer caller records for the fallbacks (direction 1: older to
// newer). 0, or -1 with the last error set.
void ConvertOldIpDevEntry(uint8_t* shortEntry, uint8_t* wideEntry, uint32_t direction);
int ConvertOldCfg1048To1060(uint8_t* older, uint8_t* newer, uint32_t direction);
// `channels` and `ipChannels` are the login's channel counts (login
// information bytes 49 and 76).
int ConvertOldCfg1060To1062(uint8_t* older, uint8_t* newer, uint32_t direction, uint8_t channels,
                            uint8_t ipChannels);

// Devices above this version serve code 4216 directly.
inline constexpr uint32_t kVersionIpChanExLast = 0x030125DD;   // 3.1, 2009-07-29

} // namespace zcfg
