/*
 * Converts alarm records received from a device into caller records, and converts the
 * alarm-channel set-up parameter in the other direction. Records with a fixed shape are FieldOp
 * tables that ToCaller runs through RunLayout. Records that carry a text length, spread bit masks
 * into flags or hand back a pointer are converted by hand with the byte helpers. Every
 * text-carrying converter checks the length through TextLength before it clears the caller record,
 * so a rejected packet leaves that record untouched. The size-checked records share Sized, which
 * finds their layout in kSized by code.
 */
#include "ConvertAlarmRecord.h"

#include <cstddef>
#include <cstring>

#include "CfgBytes.h"
#include "CfgParam.h"
#include "CfgLayout.h"
#include "ConvertIpChanParam.h"
#include "FieldConvert.h"
#include "ZANSDK.h"
#include "globalctrl/GlobalCtrl.h"

namespace zcfg {

namespace {

// The layouts only read the device record when they convert towards the
// caller; RunLayout takes both records writable for the other direction.
int ToCaller(const Layout& l, const uint8_t* wire, uint8_t* zxr)
{
    return RunLayout(l, const_cast<uint8_t*>(wire), zxr, 1);
}

// Picks the word order by form: a non-zero form reads the alarm channel's big-endian word, and
// form 0 reads the listen server's host-order word.
uint32_t Word(int form, const uint8_t* p) { return form != 0 ? GetBe32(p) : GetHost32(p); }

// Index of the lowest set bit of a byte-wise mask, 0 when none is set.
uint32_t LowestBit(const uint8_t* mask, uint32_t bits)
{
    // Bit i lives in byte i/8 at position i%8, so bit 9 is bit 1 of byte 1. A result of 0 stands
    // both for bit 0 and for an empty mask.
    for (uint32_t i = 0; i < bits; ++i)
        if ((mask[i / 8] >> (i % 8)) & 1)
            return i;
    return 0;
}

// Same search over one word, for example 0x28 gives 3; 0 again stands both for bit 0 and for no
// bit set.
uint32_t LowestBit(uint32_t word)
{
    for (uint32_t i = 0; i < 32; ++i)
        if ((word >> i) & 1)
            return i;
    return 0;
}

// Writes one byte, 0 or 1, per bit, so `flags` must hold `bits` bytes. For example, 33 bits read
// five mask bytes and write 33 flag bytes.
void ByteFlags(const uint8_t* mask, uint32_t bits, uint8_t* flags)
{
    for (uint32_t i = 0; i < bits; ++i)
        flags[i] = uint8_t((mask[i / 8] >> (i % 8)) & 1);
}

// A text behind a header: its length byte at `lengthAt` (at most 32, else
// error 17) and, when the header's byte 2 is 1, the big-endian total at 0
// equal to header plus text (else error 6). The length, or -1.
int TextLength(const uint8_t* wire, uint32_t lengthAt, uint32_t head, bool totalRule)
{
    // The length is read from the device record before anything is written, so both failures leave
    // the caller's record as it was.
    const uint32_t n = wire[lengthAt];
    if (n > kAlarmTextMax)
        return Fail(17);
    // For example, a 4608 record with its 32-byte head and a 10-byte text must carry the total 42
    // when byte 2 is 1.
    if (totalRule && wire[2] == 1 && GetBe16(wire) != head + n)
        return Fail(6);
    return int(n);
}

// The V30 fields of a record whose alarm type lies at `wire` and the masks
// behind it, into a cleared caller record.
void AlarmInfoV30Fields(const uint8_t* wire, uint8_t* zxr)
{
    // The type word is turned to host order. The input number is the lowest set bit of a 160-bit
    // mask, and the four masks that follow become 96, 64, 64 and 33 flag bytes at caller offsets
    // 8, 104, 168 and 232. Nothing is written past caller byte 264, so the record must be cleared
    // beforehand.
    PutHost32(zxr, GetBe32(wire));
    PutHost32(zxr + 4, LowestBit(wire + 4, 160));
    ByteFlags(wire + 36, 96, zxr + 8);
    ByteFlags(wire + 52, 64, zxr + 104);
    ByteFlags(wire + 68, 64, zxr + 168);
    ByteFlags(wire + 84, 33, zxr + 232);
}

using W = WireHeader;

constexpr FieldOp kIpAlarmEntry[] = {
    Swap32(0, 0), Copy(4, 4, 32), Copy(36, 36, 16), Addr(52, 52, 0), Swap16(76, 196), Copy(78, 198, 34),
};
// 32 entries of 112 device bytes end at 3584, and the three copies after the flags end at 3588 +
// 1152 + 2560 + 1280 = 8580, which is kIpAlarmWire. On the caller side, 32 × 232 = 7424, and the
// record ends at 12448, which is kIpAlarmZxr.
constexpr FieldOp kIpAlarm[] = {
    Repeat(0, 0, 32, 112, 232, kIpAlarmEntry), Flags(3584, 7424, 4), Copy(3588, 7456, 1152),
    Copy(4740, 8608, 2560), Copy(7300, 11168, 1280),
};
constexpr FieldOp kTwoBytes[] = {Copy(0, 0, 2)};
// The last two repeats copy only the first 2 bytes of each 20-byte entry. 6788 + 128 × 20 = 9348
// and 9348 + 64 × 20 = 10628, which is kIpAlarmV31Wire; on the caller side 13216 + 1280 = 14496.
constexpr FieldOp kIpAlarmV31[] = {
    Repeat(0, 0, 32, kIpDevEntryWire, kIpDevEntryZxr, kIpDevEntryOps),
    Flags(5632, 9472, 4),
    Repeat(5636, 9504, 32, kIpChanEntrySize, kIpChanEntrySize, kIpChanEntryOps),
    Repeat(6788, 10656, 128, 20, 20, kTwoBytes),
    Repeat(9348, 13216, 64, 20, 20, kTwoBytes),
};
// From device byte 28 onwards the caller offsets lie 28 bytes further on.
constexpr FieldOp kVideoPlatform[] = {
    Copy(4, 4, 12), Swap32(16, 16), Copy(20, 20, 4), Mask32(24, 24), Copy(28, 56, 32), Copy(60, 88, 68),
};
constexpr FieldOp kAlarmHost[] = {Swap32(0, 0), Flags(4, 4, 64)};
constexpr FieldOp kSensor[] = {Swap32(4, 4), Copy(8, 8, 32), Copy(40, 40, 4)};
constexpr FieldOp kSwitch[] = {
    Copy(4, 4, 32), Swap16(36, 36), Copy(38, 38, 2), Swap32(40, 40), Swap16(44, 44), Copy(46, 46, 6),
};
constexpr FieldOp kHostException[] = {Swap32(4, 4)};
constexpr FieldOp kMsg4389[] = {Copy(4, 4, 6)};
constexpr FieldOp kMsg4390[] = {Copy(4, 4, 32), Copy(36, 36, 1), Swap16(38, 38), Copy(40, 40, 1)};
// Bytes 8-109 move four places down as the device stores them, but for five
// 16-bit values that are turned to host order.
constexpr FieldOp kMsg4391[] = {
    Copy(8, 4, 36),  Swap16(44, 40),  Copy(46, 42, 6),  Swap16(52, 48),  Copy(54, 50, 46),
    Swap16(100, 96), Copy(102, 98, 2), Swap16(104, 100), Copy(106, 102, 2), Swap16(108, 104),
};
constexpr FieldOp kMsg20480[] = {Copy(4, 4, 4), Swap16(8, 8), Swap16(10, 10), Copy(12, 12, 16)};
constexpr FieldOp kMsg20481[] = {Copy(4, 4, 100)};

// Each alarm layout is marked Serves::GetOnly, because these records only travel from the device
// to the caller.
constexpr Layout kIpAlarmLayout =
    MakeLayout(0x4001, kIpAlarmWire, kIpAlarmZxr, W::None, false, 0, 0, true, Serves::GetOnly, kIpAlarm);
constexpr Layout kIpAlarmV31Layout =
    MakeLayout(0x4002, kIpAlarmV31Wire, kIpAlarmV31Zxr, W::None, false, 0, 0, true, Serves::GetOnly, kIpAlarmV31);
constexpr Layout kVideoPlatformLayout = MakeLayout(0x1104, kVideoPlatformAlarmWire, kVideoPlatformAlarmZxr, W::None,
                                                   true, 0, 0, true, Serves::GetOnly, kVideoPlatform);
constexpr Layout kAlarmHostLayout = MakeLayout(0x1105, kAlarmHostAlarmWire, kAlarmHostAlarmZxr, W::None, false, 0,
                                               0, true, Serves::GetOnly, kAlarmHost);
// Records whose size word must equal their device size (error 6).
constexpr Layout kSized[] = {
    MakeLayout(0x1120, 80, 80, W::Long, true, 6, 0, true, Serves::GetOnly, kSensor),
    MakeLayout(0x1122, 80, 80, W::Long, true, 6, 0, true, Serves::GetOnly, kSwitch),
    MakeLayout(0x1123, 104, 104, W::Long, true, 6, 0, true, Serves::GetOnly, kHostException),
    MakeLayout(0x1125, 76, 76, W::Long, true, 6, 0, true, Serves::GetOnly, kMsg4389),
    MakeLayout(0x1126, 76, 76, W::Long, true, 6, 0, true, Serves::GetOnly, kMsg4390),
    MakeLayout(0x1127, 172, 168, W::Long, true, 6, 0, true, Serves::GetOnly, kMsg4391),
    MakeLayout(0x5001, 104, 104, W::Long, true, 6, 0, true, Serves::GetOnly, kMsg20481),
};
// W::None: unlike the kSized records, this 28-byte record carries no size word to check.
constexpr Layout kMsg20480Layout = MakeLayout(0x5000, 28, 28, W::None, true, 0, 0, true, Serves::GetOnly, kMsg20480);

constexpr bool AllValid()
{
    for (const Layout& l : kSized)
        if (!ValidLayout(l))
            return false;
    return ValidLayout(kIpAlarmLayout) && ValidLayout(kIpAlarmV31Layout) && ValidLayout(kVideoPlatformLayout) &&
           ValidLayout(kAlarmHostLayout) && ValidLayout(kMsg20480Layout);
}
// A layout that fails ValidLayout stops the build rather than writing outside a record at run
// time.
static_assert(AllValid(), "a field of the alarm record layouts lies outside its record or over another field");

// Direction 0 answers -1 without setting an error, and so does a code missing from kSized;
// otherwise the result is the layout's, including error 6 for a wrong size word.
int Sized(uint32_t code, const uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (direction == 0)
        return -1;
    const Layout* l = FindLayout(kSized, code);
    return l != nullptr ? ToCaller(*l, wire, zxr) : -1;
}

} // namespace

int ConvertAlarmInfo(int form, const uint8_t* wire, uint8_t* zxr)
{
    std::memset(zxr, 0, kAlarmInfoZxr);
    const uint32_t type = Word(form, wire);
    const uint32_t input = Word(form, wire + 4);
    PutHost32(zxr, type);
    // Type 9 keeps the input word as it is; any other type keeps only the index of its lowest set
    // bit, so 0x10 gives 4.
    PutHost32(zxr + 4, type == 9 ? input : LowestBit(input));
    const uint32_t a = Word(form, wire + 8), b = Word(form, wire + 12), c = Word(form, wire + 16),
                   d = Word(form, wire + 20);
    // Each mask bit becomes a 32-bit 0 or 1: 4 from the first mask, then 16 from each of the other
    // three, so 8 + 4 × (4 + 3 × 16) = 216 bytes, which is kAlarmInfoZxr.
    for (uint32_t i = 0; i < 4; ++i)
        PutHost32(zxr + 8 + 4 * i, (a >> i) & 1);
    // The listen server's form counts the third mask from bit 1.
    const uint32_t cShift = form != 0 ? 0 : 1;
    for (uint32_t i = 0; i < 16; ++i) {
        PutHost32(zxr + 24 + 4 * i, (b >> i) & 1);
        PutHost32(zxr + 88 + 4 * i, (c >> (i + cShift)) & 1);
        PutHost32(zxr + 152 + 4 * i, (d >> i) & 1);
    }
    return 0;
}

int ConvertAlarmMsg4608(int form, const uint8_t* wire, uint8_t* zxr)
{
    // The length byte sits at 31, inside the 32-byte head, and the text follows the head. The
    // alarm fields start 4 bytes into the head.
    const int n = TextLength(wire, 31, kAlarmText4608Head, true);
    if (n < 0)
        return -1;
    std::memset(zxr, 0, sizeof(ZXR_ALARMINFO_TEXT));
    ConvertAlarmInfo(form, wire + 4, zxr);
    std::memcpy(zxr + offsetof(ZXR_ALARMINFO_TEXT, sText), wire + kAlarmText4608Head, size_t(n));
    return 0;
}

int ConvertAlarmInfoV30(int, const uint8_t* wire, uint8_t* zxr)
{
    std::memset(zxr, 0, kAlarmInfoV30Zxr);
    AlarmInfoV30Fields(wire, zxr);
    return 0;
}

int ConvertAlarmMsg4609(int, const uint8_t* wire, uint8_t* zxr)
{
    // The length byte sits at the end of the 108-byte head, and the V30 fields start 4 bytes in.
    const int n = TextLength(wire, 107, kAlarmText4609Head, true);
    if (n < 0)
        return -1;
    std::memset(zxr, 0, sizeof(ZXR_ALARMINFO_V30_TEXT));
    AlarmInfoV30Fields(wire + 4, zxr);
    std::memcpy(zxr + offsetof(ZXR_ALARMINFO_V30_TEXT, sText), wire + kAlarmText4609Head, size_t(n));
    return 0;
}

int ConvertPushMsg143(int, const uint8_t* wire, uint8_t* zxr)
{
    // Same device record as 4609, written into the push record's layout instead.
    const int n = TextLength(wire, 107, kAlarmText4609Head, true);
    if (n < 0)
        return -1;
    std::memset(zxr, 0, sizeof(ZXR_ALARMINFO_V30_PUSH));
    AlarmInfoV30Fields(wire + 4, zxr);
    std::memcpy(zxr + offsetof(ZXR_ALARMINFO_V30_PUSH, sText), wire + kAlarmText4609Head, size_t(n));
    return 0;
}

int ConvertAlarmHostAlarm(int, const uint8_t* wire, uint8_t* zxr)
{
    return ToCaller(kAlarmHostLayout, wire, zxr);
}

int ConvertGpsAlarm(int, const uint8_t* wire, uint8_t* zxr)
{
    // The length byte sits at 47 and the text follows the 48-byte head. The text goes to the start
    // of the caller record; at most 32 bytes fit before caller offset 32.
    const int n = TextLength(wire, 47, kGpsAlarmHead, true);
    if (n < 0)
        return -1;
    std::memset(zxr, 0, sizeof(ZXR_GPS_ALARM));
    std::memcpy(zxr, wire + kGpsAlarmHead, size_t(n));
    PutHost16(zxr + 32, GetBe16(wire + 4));
    zxr[34] = wire[6];
    zxr[35] = wire[7];
    std::memcpy(zxr + 36, wire + 8, 4);
    for (uint32_t i = 0; i < 4; ++i)
        PutHost32(zxr + 40 + 4 * i, GetBe32(wire + 12 + 4 * i));
    PutHost16(zxr + 56, GetBe16(wire + 28));
    PutHost16(zxr + 58, GetBe16(wire + 30));
    PutHost32(zxr + 60, GetBe32(wire + 32));
    PutHost32(zxr + 64, GetBe32(wire + 36));
    PutHost16(zxr + 68, GetBe16(wire + 40));
    std::memcpy(zxr + 70, wire + 42, 2);
    zxr[72] = wire[44];
    return 0;
}

int ConvertPushMsg141(int, const uint8_t* wire, uint8_t* zxr)
{
    // No total rule applies here. The caller record's first word is set to 112, and the text, at
    // most 32 bytes, lands at 8..39 before the copy at 40.
    const int n = TextLength(wire, 75, kPushMsg141Head, false);
    if (n < 0)
        return -1;
    std::memset(zxr, 0, sizeof(ZXR_PUSH_MSG_141));
    PutHost32(zxr, 112);
    std::memcpy(zxr + 4, wire + 4, 4);
    std::memcpy(zxr + 8, wire + kPushMsg141Head, size_t(n));
    std::memcpy(zxr + 40, wire + 8, 32);
    const uint32_t dataLen = GetBe32(wire + 40);
    PutHost32(zxr + 72, dataLen);
    std::memcpy(zxr + 76, wire + 44, 31);
    // pData is set to the address right behind the text inside the device buffer, so it stays
    // usable only as long as that buffer lives; with no data it stays zeroed.
    if (dataLen != 0) {
        const uint8_t* data = wire + kPushMsg141Head + n;
        std::memcpy(zxr + offsetof(ZXR_PUSH_MSG_141, pData), &data, sizeof data);
    }
    return 0;
}

int ConvertIpAlarmInfo(const uint8_t* wire, uint8_t* zxr)
{
    return ToCaller(kIpAlarmLayout, wire, zxr);
}

int ConvertIpAlarmInfoV31(const uint8_t* wire, uint8_t* zxr)
{
    return ToCaller(kIpAlarmV31Layout, wire, zxr);
}

int ConvertVideoPlatformAlarm(const uint8_t* wire, uint8_t* zxr)
{
    return ToCaller(kVideoPlatformLayout, wire, zxr);
}

uint32_t DefendDevValueCount(const uint8_t* wire)
{
    // The wire word at 28 counts bytes, so halving gives 16-bit values: 10 gives 5, and an odd
    // count drops its last byte.
    return GetBe32(wire + 28) / 2;
}

int ConvertDefendDevAlarm(const uint8_t* wire, uint8_t* zxr)
{
    std::memset(zxr, 0, sizeof(ZXR_DEFEND_DEV_ALARM));
    // Words 0..27 are turned to host order; the count is written separately because the wire keeps
    // a byte length there.
    for (uint32_t i = 0; i < 7; ++i)
        PutHost32(zxr + 4 * i, GetBe32(wire + 4 * i));
    PutHost32(zxr + offsetof(ZXR_DEFEND_DEV_ALARM, dwValueCount), DefendDevValueCount(wire));
    return 0;
}

int ConvertDefendDevAlarmValues(const uint8_t* wire, uint16_t* values)
{
    const uint32_t count = DefendDevValueCount(wire);
    // The values follow the 32-byte fixed part, and `values` must hold DefendDevValueCount
    // elements.
    for (uint32_t i = 0; i < count; ++i)
        values[i] = GetBe16(wire + kDefendDevAlarmWire + 2 * i);
    return 0;
}

int ConvertAlarmMsg20480(const uint8_t* wire, uint8_t* zxr)
{
    return ToCaller(kMsg20480Layout, wire, zxr);
}

int ConvertAlarmMsg20481(const uint8_t* wire, uint8_t* zxr)
{
    // Direction 1 is fixed, so only the size check (104, else error 6) can fail.
    return Sized(0x5001, wire, zxr, 1);
}

int ConvertPushMsg30(const uint8_t* wire, uint8_t* zxr)
{
    // Bytes 52..87 stay zero. The sub-type is read from the copied first word as it came.
    std::memset(zxr, 0, kPushMsg30Item);
    std::memcpy(zxr, wire, 52);
    // Sub-types 1 and 3 spread the low 8 bits of byte 4 into flag bytes, 2
    // the low 4; the flags replace the bytes they came from.
    const uint32_t subType = GetHost32(zxr);
    // For example, sub-type 2 with byte 4 equal to 0x05 gives bytes 4..7 as 1, 0, 1, 0; any other
    // sub-type keeps the copied bytes.
    const uint32_t bits = subType == 1 || subType == 3 ? 8 : subType == 2 ? 4 : 0;
    const uint8_t mask = wire[4];
    for (uint32_t i = 0; i < bits; ++i)
        zxr[4 + i] = uint8_t((mask >> i) & 1);
    return 0;
}

int ConvertSensorAlarm(const uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    // The size check runs first, so a rejected record leaves fMeasure unwritten.
    if (Sized(0x1120, wire, zxr, direction) != 0)
        return -1;
    const float measure = ThousandthsToFloat(GetBe32(wire + 44));
    std::memcpy(zxr + offsetof(ZXR_SENSOR_ALARM, fMeasure), &measure, sizeof measure);
    return 0;
}

int ConvertSwitchAlarm(const uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    return Sized(0x1122, wire, zxr, direction);
}

int ConvertAlarmHostException(const uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    return Sized(0x1123, wire, zxr, direction);
}

int ConvertAlarmMsg4389(const uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    return Sized(0x1125, wire, zxr, direction);
}

int ConvertAlarmMsg4390(const uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    return Sized(0x1126, wire, zxr, direction);
}

int ConvertAlarmMsg4391(const uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    return Sized(0x1127, wire, zxr, direction);
}

int ConvertSetupAlarmParam(uint8_t* wire, const uint8_t* zxr, uint32_t direction)
{
    if (direction != 0)
        return -1;
    // The size check comes before the device record is cleared, so a failure writes nothing.
    if (GetHost32(zxr) != sizeof(ZXR_SETUPALARM_PARAM))
        return Fail(17);
    // Only the size word and bytes 4 and 5 are set; the rest of the device record stays zero.
    std::memset(wire, 0, sizeof(ZXR_SETUPALARM_PARAM));
    PutBe32(wire, sizeof(ZXR_SETUPALARM_PARAM));
    wire[4] = zxr[4];
    wire[5] = zxr[5];
    return 0;
}

} // namespace zcfg
