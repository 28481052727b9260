/*
 * Turns device alarm records, whose words are big-endian, into the caller's host-order records,
 * and for the rule alarm also builds the device record from the caller's. The fixed-size records
 * are checked by their size word, then zero-filled with their own size written first, and filled
 * field by field through the shared block converters. The records that carry data blocks also take
 * the packet length. CheckTwoBlocks or inline checks prove that the record and every block its
 * lengths name lie inside the packet. Only then is a typed record built on the stack, its block
 * pointers set into the packet through BlockAt or At, and the whole record copied to the caller in
 * one step.
 */
#include "ConvertVcaAlarm.h"

#include <cstring>

#include "CfgBytes.h"
#include "CfgParam.h"
#include "ConvertAbilityList.h"
#include "ConvertVcaRule.h"
#include "ConvertVcaSearch.h"
#include "FieldConvert.h"
#include "ZANSDK.h"
#include "globalctrl/GlobalCtrl.h"
#include "log/Log.h"
#include "ByteOrder.h"

namespace zcfg {

namespace {

// The shared block converters take both records writable for the other
// direction; towards the caller they only read the device's.
uint8_t* In(const uint8_t* wire) { return const_cast<uint8_t*>(wire); }


} // namespace

int ConvertPdcAlarm(const uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (direction == 0)
        return -1;
    // The size word must match exactly. A longer or shorter device record is refused before the
    // caller's buffer is touched.
    if (GetBe32(wire) != kPdcAlarmWire)
        return Fail(6);
    // The clear comes before the fields, so any span the device record does not feed reads zero to
    // the caller.
    std::memset(zxr, 0, kPdcAlarmZxr);
    PutHost32(zxr, kPdcAlarmZxr);
    // Byte 4 chooses how the two time words at 36 and 40 are read. Byte 5 travels unchanged.
    zxr[4] = wire[4];
    zxr[5] = wire[5];
    ConvertVcaDevInfo(In(wire + 8), zxr + 8, 1);
    // When byte 4 is 1, both words become full times at 156 and 180. When it is 0, they stay plain
    // words at 156 and 160. Any other value leaves that span zero from the clear.
    if (wire[4] == 1) {
        // A zero second count stays an empty time.
        ConvertDateTime(In(wire + 36), reinterpret_cast<ZXR_TIME*>(zxr + 156), 1, 1);
        ConvertDateTime(In(wire + 40), reinterpret_cast<ZXR_TIME*>(zxr + 180), 1, 1);
    } else if (wire[4] == 0) {
        BeToHost32(zxr + 156, wire + 36);
        BeToHost32(zxr + 160, wire + 40);
    }
    // The two words at 136 and 140 sit behind the device block and the times, so they land 160
    // bytes further on in the larger caller record.
    BeToHost32(zxr + 296, wire + 136);
    BeToHost32(zxr + 300, wire + 140);
    return 0;
}

int ConvertVcaAlarm4369(const uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (direction == 0)
        return -1;
    if (GetBe32(wire) != kVcaAlarm4369Wire)
        return Fail(6);
    std::memset(zxr, 0, kVcaAlarm4369Zxr);
    PutHost32(zxr, kVcaAlarm4369Zxr);
    BeToHost32(zxr + 4, wire + 4);
    BeToHost32(zxr + 8, wire + 8);
    ConvertVcaDevInfo(In(wire + 12), zxr + 12, 1);
    // Only the count word moves from 40 to 160. The loop below does not consult it.
    BeToHost32(zxr + 160, wire + 40);
    // All eight entries travel whatever the count says.
    for (uint32_t i = 0; i < 8; ++i) {
        // Entry i sits at 44 + 104·i on the wire and at 164 + 116·i for the caller. The eighth
        // entry therefore ends at 876 of 908 and 1092 of 1124 bytes.
        const uint8_t* w = wire + 44 + 104 * i;
        uint8_t* z = zxr + 164 + 116 * i;
        // The first 35 bytes are raw. The four words at 36–51 are swapped one by one.
        std::memcpy(z, w, 35);
        for (uint32_t k = 0; k < 4; ++k)
            BeToHost32(z + 36 + 4 * k, w + 36 + 4 * k);
        byteorder::PutHostFloat(z + 52, ThousandthsToFloat(GetBe32(w + 52)));
        // The caller's points are 8 bytes against 4 on the wire. The wire points at 56 and 60 land
        // at 56 and 64, the word at 64 lands at 72, and the point at 68 lands at 76.
        ConvertNormPoint(In(w + 56), z + 56, 1);
        ConvertNormPoint(In(w + 60), z + 64, 1);
        BeToHost32(z + 72, w + 64);
        ConvertNormPoint(In(w + 68), z + 76, 1);
    }
    return 0;
}

int ConvertAlarmMsg4359(const uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    // Unlike its neighbours, this record sets error 17 when asked for the device direction.
    if (direction == 0)
        return Fail(17);
    if (GetBe32(wire) != kAlarmMsg4359Wire) {
        SDK_LOG(LOG_LEVEL_DBG, "ZXR_VERSIONNOMATCH");
        return Fail(6);
    }
    std::memset(zxr, 0, kAlarmMsg4359Zxr);
    PutHost32(zxr, kAlarmMsg4359Zxr);
    BeToHost32(zxr + 4, wire + 4);
    BeToHost32(zxr + 8, wire + 8);
    ConvertVcaDevInfo(In(wire + 12), zxr + 12, 1);
    // The count at 40 is a single byte here, not a word.
    zxr[160] = wire[40];
    for (uint32_t i = 0; i < 8; ++i) {
        // Entries are 60 bytes on both sides, so every offset within an entry matches. Entry 7
        // ends at 44 + 480 = 524 on the wire.
        const uint8_t* w = wire + 44 + 60 * i;
        uint8_t* z = zxr + 164 + 60 * i;
        z[0] = w[0];
        std::memcpy(z + 4, w + 4, 32);
        // The type decides which value travels. 256 gives a float at 56, 0x10000000 gives the word
        // at 52, and any other type leaves both zero.
        const uint32_t type = GetBe32(w + 36);
        PutHost32(z + 36, type);
        // The devices send the event-256 value little-endian, unlike every
        // other word of the record.
        if (type == 256)
            byteorder::PutHostFloat(z + 56, ThousandthsToFloat(byteorder::GetLe32(w + 56)));
        else if (type == 0x10000000)
            BeToHost32(z + 52, w + 52);
    }
    return 0;
}

int ConvertPushMsg39(const uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (direction == 0)
        return -1;
    if (GetBe32(wire) != kPushMsg39Wire)
        return Fail(6);
    std::memset(zxr, 0, kPushMsg39Zxr);
    PutHost32(zxr, kPushMsg39Zxr);
    // Bytes 4 to 102 are copied raw. Byte 103 and the padding up to 108 stay zero.
    std::memcpy(zxr + 4, wire + 4, 99);
    for (uint32_t k = 0; k < 7; ++k)
        BeToHost16(zxr + 108 + 2 * k, wire + 108 + 2 * k);
    BeToHost32(zxr + 124, wire + 124);
    for (uint32_t i = 0; i < 6; ++i) {
        // Wire entries are 34 bytes and caller entries 36. The caller's float at 8 takes the place
        // of the 16-bit word at 6, so the two words after it move from 8 and 10 to 12 and 14.
        const uint8_t* w = wire + 132 + 34 * i;
        uint8_t* z = zxr + 132 + 36 * i;
        // A byte four ahead of each entry is copied. For entry 0 that is wire 128 to caller 128;
        // for entry 1 it is wire 162 to caller 164.
        z[-4] = w[-4];
        BeToHost16(z, w);
        BeToHost16(z + 2, w + 2);
        BeToHost16(z + 4, w + 4);
        // The wire word counts tenths, so 253 becomes 25.3.
        byteorder::PutHostFloat(z + 8, float(GetBe16(w + 6)) * 0.1f);
        BeToHost16(z + 12, w + 8);
        BeToHost16(z + 14, w + 10);
    }
    return 0;
}

namespace {

// The offset is 64-bit, so a base plus summed block lengths cannot wrap before it is added to the
// pointer.
uint8_t* At(const uint8_t* wire, uint64_t offset) { return const_cast<uint8_t*>(wire) + offset; }

void NormRect(const uint8_t* wire, ZXR_VCA_RECT* rect)
{
    // The rectangle converter writes raw bytes. The local image is then copied into the typed
    // field in one step.
    uint8_t out[sizeof(ZXR_VCA_RECT)];
    ConvertNormRect(In(wire), out, 1);
    std::memcpy(rect, out, sizeof out);
}

// On the wire a target is a 4-byte id followed by an 8-byte rectangle, 12 bytes in all.
void Target(const uint8_t* wire, ZXR_VCA_TARGET* target)
{
    target->dwId = GetBe32(wire);
    NormRect(wire + 4, &target->struRect);
}

void DevInfo(const uint8_t* wire, ZXR_VCA_DEV_INFO* info)
{
    uint8_t out[sizeof(ZXR_VCA_DEV_INFO)];
    ConvertVcaDevInfo(In(wire), out, 1);
    std::memcpy(info, out, sizeof out);
}

// The fixed record of `head` bytes and two blocks behind it must lie in the
// packet. The lengths come from the record, so the size word is checked
// first: 11 for a short packet, 6 for a wrong size word.
int CheckTwoBlocks(const uint8_t* wire, uint32_t head, uint32_t packetLength, uint32_t len1At, uint32_t len2At)
{
    // The length words are read only after this test proves the fixed record lies inside the
    // packet.
    if (packetLength < head)
        return Fail(11);
    if (GetBe32(wire) != head)
        return Fail(6);
    // For example, head 152 with lengths 100 and 50 needs 302 bytes, so a 300-byte packet fails
    // with 11. The 64-bit sum keeps two huge lengths from wrapping to a small total.
    if (uint64_t(head) + GetBe32(wire + len1At) + GetBe32(wire + len2At) > packetLength)
        return Fail(11);
    return 0;
}

uint8_t* BlockAt(const uint8_t* wire, uint64_t offset, uint32_t length)
{
    // A zero length gives a null pointer rather than an address at the end of the data.
    return length != 0 ? At(wire, offset) : nullptr;
}

} // namespace

int ConvertAlarmMsg4358(const uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t packetLength)
{
    if (direction == 0)
        return Fail(12);
    // Lengths are read from 88 and 96. CheckTwoBlocks has already set the error when this returns
    // -1.
    if (CheckTwoBlocks(wire, kAlarmMsg4358Wire, packetLength, 88, 96) != 0)
        return -1;
    ZXR_ALARM_MSG_4358 r{};
    r.dwSize = sizeof r;
    r.dwValueA = GetBe32(wire + 4);
    r.dwValueB = GetBe32(wire + 8);
    std::memcpy(r.byBlockC, wire + 12, 32);
    Target(wire + 44, &r.struTarget);
    DevInfo(wire + 60, &r.struDevInfo);
    r.dwData1Len = GetBe32(wire + 88);
    r.byValueD = wire[92];
    r.byValueE = wire[93];
    r.dwData2Len = GetBe32(wire + 96);
    // Block 1 starts where the record ends and block 2 right after it. Lengths 100 and 40 give
    // offsets 152 and 252.
    r.pData1 = BlockAt(wire, kAlarmMsg4358Wire, r.dwData1Len);
    r.pData2 = BlockAt(wire, uint64_t(kAlarmMsg4358Wire) + r.dwData1Len, r.dwData2Len);
    std::memcpy(zxr, &r, sizeof r);
    return 0;
}

int ConvertFaceSnapAlarm(const uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t packetLength)
{
    if (direction == 0)
        return -1;
    if (CheckTwoBlocks(wire, kFaceSnapAlarmWire, packetLength, 72, 76) != 0)
        return -1;
    ZXR_FACE_SNAP_ALARM r{};
    r.dwSize = sizeof r;
    for (uint32_t k = 0; k < 4; ++k)
        r.dwValue[k] = GetBe32(wire + 4 + 4 * k);
    Target(wire + 20, &r.struTarget);
    NormRect(wire + 36, &r.struRect);
    DevInfo(wire + 44, &r.struDevInfo);
    r.dwData1Len = GetBe32(wire + 72);
    r.dwData2Len = GetBe32(wire + 76);
    r.pData1 = BlockAt(wire, kFaceSnapAlarmWire, r.dwData1Len);
    r.pData2 = BlockAt(wire, uint64_t(kFaceSnapAlarmWire) + r.dwData1Len, r.dwData2Len);
    std::memcpy(zxr, &r, sizeof r);
    return 0;
}

int ConvertFaceSnapMatchAlarm(const uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t packetLength)
{
    if (direction == 0)
        return -1;
    // This record holds its second length far back at 248, behind the device block and the match
    // block.
    if (CheckTwoBlocks(wire, kFaceSnapMatchAlarmWire, packetLength, 20, 248) != 0)
        return -1;
    ZXR_FACE_SNAP_MATCH_ALARM r{};
    r.dwSize = sizeof r;
    // The similarity travels as a 16-bit word.
    r.fSimilarity = ThousandthsToFloat(GetBe16(wire + 4));
    r.dwValueA = GetBe32(wire + 8);
    r.dwValueB = GetBe32(wire + 12);
    r.dwValueC = GetBe32(wire + 16);
    r.dwData1Len = GetBe32(wire + 20);
    DevInfo(wire + 24, &r.struDevInfo);
    ConvertFaceMatchBlock(In(wire + 72), r.byMatchBlock, 1);
    r.dwData2Len = GetBe32(wire + 248);
    r.pData1 = BlockAt(wire, kFaceSnapMatchAlarmWire, r.dwData1Len);
    r.pData2 = BlockAt(wire, uint64_t(kFaceSnapMatchAlarmWire) + r.dwData1Len, r.dwData2Len);
    std::memcpy(zxr, &r, sizeof r);
    return 0;
}

int ConvertVcaRuleAlarm(uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t packetLength)
{
    if (direction != 0) {
        if (packetLength < kVcaRuleAlarmWire)
            return Fail(11);
        if (GetBe32(wire) != kVcaRuleAlarmWire)
            return Fail(6);
        // A single picture block follows the record. Its length at 156 is read only after the
        // record itself is known to fit.
        const uint32_t picLen = GetBe32(wire + 156);
        if (uint64_t(kVcaRuleAlarmWire) + picLen > packetLength)
            return Fail(11);
        ZXR_VCA_RULE_ALARM r{};
        r.dwSize = sizeof r;
        r.dwValueA = GetBe32(wire + 4);
        r.dwValueB = GetBe32(wire + 8);
        r.struRule.byRuleId = wire[12];
        std::memcpy(r.struRule.sRuleName, wire + 16, 32);
        r.struRule.dwEventType = GetBe32(wire + 48);
        // The event type converted just before chooses how the 60-byte union at 52 is read.
        ConvertVcaEventUnion(wire + 52, r.struRule.uEventParam.byParam, 1, r.struRule.dwEventType);
        Target(wire + 112, &r.struTarget);
        DevInfo(wire + 128, &r.struDevInfo);
        r.dwPicLen = picLen;
        r.byValueC = wire[160];
        r.pPicBuffer = BlockAt(wire, kVcaRuleAlarmWire, picLen);
        std::memcpy(zxr, &r, sizeof r);
        return 0;
    }
    // On the way to the device, `packetLength` is the room in `wire`, not the length of a received
    // packet.
    if (packetLength < kVcaRuleAlarmWire)
        return Fail(17);
    ZXR_VCA_RULE_ALARM r;
    // The caller's record is copied out first, so the converters below work on local copies and
    // never on `zxr` itself.
    std::memcpy(&r, zxr, sizeof r);
    // Everything is built in a local image first, so a refused rectangle
    // leaves the caller's buffer untouched.
    uint8_t out[kVcaRuleAlarmWire] = {};
    uint8_t rect[sizeof(ZXR_VCA_RECT)];
    std::memcpy(rect, &r.struTarget.struRect, sizeof rect);
    // The rectangle goes first because it is the only field that can be refused. A zero return is
    // taken as refusal, and the error is left as the converter set it.
    if (ConvertNormRect(out + 116, rect, 0) == 0)
        return -1;
    PutBe32(out, kVcaRuleAlarmWire);
    PutBe32(out + 4, r.dwValueA);
    PutBe32(out + 8, r.dwValueB);
    out[12] = r.struRule.byRuleId;
    std::memcpy(out + 16, r.struRule.sRuleName, 32);
    PutBe32(out + 48, r.struRule.dwEventType);
    ConvertVcaEventUnion(out + 52, r.struRule.uEventParam.byParam, 0, r.struRule.dwEventType);
    // The id at 112 and the rectangle at 116 mirror the order in which Target reads them.
    PutBe32(out + 112, r.struTarget.dwId);
    uint8_t info[sizeof(ZXR_VCA_DEV_INFO)];
    std::memcpy(info, &r.struDevInfo, sizeof info);
    ConvertVcaDevInfo(out + 128, info, 0);
    // The picture length is written as the caller gives it. No picture bytes are copied behind the
    // record.
    PutBe32(out + 156, r.dwPicLen);
    out[160] = r.byValueC;
    std::memcpy(wire, out, sizeof out);
    return 0;
}

int ConvertVcaAlarm4368(const uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t packetLength)
{
    if (direction == 0)
        return -1;
    if (packetLength < kVcaAlarm4368Wire)
        return Fail(11);
    if (GetBe32(wire) != kVcaAlarm4368Wire)
        return Fail(6);
    // The picture length at 128 is read only after the fixed record is known to fit.
    const uint32_t picLen = GetBe32(wire + 128);
    if (uint64_t(kVcaAlarm4368Wire) + picLen > packetLength)
        return Fail(11);
    ZXR_VCA_ALARM_4368 r{};
    r.dwSize = sizeof r;
    r.dwValueA = GetBe32(wire + 4);
    r.dwValueB = GetBe32(wire + 8);
    DevInfo(wire + 12, &r.struDevInfo);
    r.struRule.byRuleId = wire[40];
    std::memcpy(r.struRule.sRuleName, wire + 44, 32);
    r.struRule.dwEventType = GetBe32(wire + 76);
    // Both points are converted into one local image and then copied into the rule's point array
    // together.
    uint8_t points[2 * sizeof(ZXR_NORM_POINT)];
    ConvertNormPoint(In(wire + 80), points, 1);
    ConvertNormPoint(In(wire + 84), points + sizeof(ZXR_NORM_POINT), 1);
    std::memcpy(r.struRule.struPoint, points, sizeof points);
    r.dwPicLen = picLen;
    r.pPicBuffer = BlockAt(wire, kVcaAlarm4368Wire, picLen);
    std::memcpy(zxr, &r, sizeof r);
    return 0;
}

int ConvertSnapAlarm(const uint8_t* wire, uint8_t* zxr, uint32_t packetLength, int lengthTest)
{
    if (packetLength < kSnapAlarmWire)
        return Fail(11);
    if (GetBe32(wire) != kSnapAlarmWire)
        return Fail(6);
    // Slots 1 to 3 come from 44, 48 and 52, and slots 4 to 6 from 60, 64 and 68. Slot 0 stays
    // unused so the indices match the record's names.
    uint32_t len[7] = {};
    for (uint32_t i = 1; i <= 3; ++i) {
        len[i] = GetBe32(wire + 40 + 4 * i);
        len[i + 3] = GetBe32(wire + 56 + 4 * i);
    }
    uint64_t all = kSnapAlarmWire;
    for (uint32_t i = 1; i <= 6; ++i)
        all += len[i];
    // With the test on, the packet must equal the record plus all six lengths. For example, 220 +
    // 1000 + 500 must be exactly 1720.
    if (lengthTest != 0 && all != packetLength)
        return Fail(11);
    // A zero third length means blocks 1, 2, 4, 5 and 6 follow the record in that order. If the
    // first length is zero and the third is set, the third block alone follows and is handed
    // through pData1.
    const bool blocks = len[3] == 0;
    const bool third = len[1] == 0 && len[3] != 0 && len[3] != 0xFFFFFFFFu;
    // Only the blocks that get a pointer need to lie inside the packet.
    const uint64_t need = blocks ? uint64_t(kSnapAlarmWire) + len[1] + len[2] + len[4] + len[5] + len[6]
                                 : (third ? uint64_t(kSnapAlarmWire) + len[3] : kSnapAlarmWire);
    if (need > packetLength)
        return Fail(11);

    ZXR_SNAP_ALARM r{};
    r.dwSize = sizeof r;
    r.byValueA = wire[4];
    r.byValueB = wire[5];
    r.dwValueC = GetBe32(wire + 8);
    std::memcpy(r.sText, wire + 12, 32);
    r.dwLen1 = len[1];
    r.dwLen2 = len[2];
    r.dwLen3 = len[3];
    std::memcpy(r.byValueD, wire + 56, 3);
    r.dwLen4 = len[4];
    r.dwLen5 = len[5];
    r.dwLen6 = len[6];
    std::memcpy(r.byValueE, wire + 92, 5);
    NormRect(wire + 132, &r.struRect);
    std::memcpy(r.byBlockA, wire + 140, 32);
    r.dwValueF = GetBe32(wire + 172);
    std::memcpy(r.byValueG, wire + 176, 3);
    r.wValueH = GetBe16(wire + 180);
    r.wValueI = GetBe16(wire + 182);
    r.byValueJ = wire[184];
    std::memcpy(r.byBlockB, wire + 188, 16);
    // Each block starts where the previous one ends. Lengths 1000, 0 and 500 for blocks 1, 2 and 4
    // place them at 220, none and 1220.
    if (blocks) {
        const uint64_t a = kSnapAlarmWire;
        if (len[1] != 0)
            r.pData1 = At(wire, a);
        if (len[2] != 0)
            r.pData2 = At(wire, a + len[1]);
        if (len[4] != 0)
            r.pData4 = At(wire, a + len[1] + len[2]);
        if (len[5] != 0)
            r.pData5 = At(wire, a + len[1] + len[2] + len[4]);
        if (len[6] != 0)
            r.pData6 = At(wire, a + len[1] + len[2] + len[4] + len[5]);
    } else if (third) {
        // Here the third block is exposed through the first pointer, and its length still reads as
        // dwLen3.
        r.pData1 = At(wire, kSnapAlarmWire);
    }
    std::memcpy(zxr, &r, sizeof r);
    return 0;
}

int ConvertSnapNewAlarm(const uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t packetLength)
{
    if (direction == 0)
        return -1;
    if (packetLength < kSnapNewAlarmWire)
        return Fail(11);
    if (GetBe32(wire) != kSnapNewAlarmWire)
        return Fail(6);
    // Each picture entry starts with its length, at 300 + 76·i.
    uint64_t end = kSnapNewAlarmWire;
    for (uint32_t i = 0; i < 6; ++i)
        end += GetBe32(wire + 300 + kSnapNewPicWire * i);
    if (end > packetLength)
        return Fail(11);

    ZXR_SNAP_NEW_ALARM r{};
    r.dwSize = sizeof r;
    r.dwValueA = GetBe32(wire + 4);
    std::memcpy(r.byValueB, wire + 8, 5);
    r.wValueC = GetBe16(wire + 16);
    std::memcpy(r.byBlockD, wire + 18, 10);
    r.wValueE = GetBe16(wire + 28);
    std::memcpy(r.byValueF, wire + 32, 5);
    NormRect(wire + 72, &r.struRect);
    std::memcpy(r.byBlockG, wire + 80, 32);
    r.dwValueH = GetBe32(wire + 112);
    std::memcpy(r.byValueI, wire + 116, 3);
    r.wValueJ = GetBe16(wire + 120);
    r.wValueK = GetBe16(wire + 122);
    r.byValueL = wire[124];
    std::memcpy(r.byBlockM, wire + 128, 16);
    std::memcpy(r.byBlockN, wire + 160, 96);
    r.byValueO = wire[256];
    r.byValueP = wire[257];
    r.dwValueQ = GetBe32(wire + 296);
    // Pictures follow the record in entry order. Lengths 100, 0 and 200 give pointers at 756, none
    // and 856, and a zero length still advances by nothing.
    uint64_t data = kSnapNewAlarmWire;
    for (uint32_t i = 0; i < 6; ++i) {
        const uint8_t* w = wire + 300 + kSnapNewPicWire * i;
        ZXR_SNAP_NEW_PIC& p = r.struPic[i];
        p.dwPicLen = GetBe32(w);
        p.byType = w[4];
        p.dwValue = GetBe32(w + 8);
        std::memcpy(p.sText, w + 12, 32);
        NormRect(w + 44, &p.struRectA);
        NormRect(w + 52, &p.struRectB);
        if (p.dwPicLen != 0)
            p.pPicBuffer = At(wire, data);
        data += p.dwPicLen;
    }
    std::memcpy(zxr, &r, sizeof r);
    return 0;
}

} // namespace zcfg
