/*
 * Decodes one listen message from a device and delivers each record it carries.
 * ProcessListenMessage checks the length and reads the type byte. It then picks a short or long
 * device head, points a Message at the records behind that head, and fills in the device identity
 * with Identify. RunHandler chooses by type how to split and convert those records. Each converted
 * record goes through Deliver: to the session's listen callback in plain mode when one is set,
 * otherwise to the message holder. Converters write into zero-filled local buffers. Records with
 * trailing blocks are packed with PackAlarmBlocks into one buffer. Every delivered buffer is freed
 * when its handler returns.
 */
#include "monitor/ListenMessages.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "CfgBytes.h"
#include "ConvertAlarmRecord.h"
#include "ConvertSharedParam.h"
#include "ConvertVcaAlarm.h"
#include "ConvertVcaCfg.h"
#include "ZANSDK_cfg.h"
#include "alarm/AlarmRecords.h"
#include "globalctrl/GlobalCtrl.h"
#include "log/Log.h"
#include "login/UserCtrl.h"
#include "lux.h"
#include "messcallback/MessCallBack.h"

using namespace zcfg;

namespace {

// One message being decoded: where it came from, whom it goes to, and its
// records (the bytes behind the device head).
struct Message {
    // Borrowed from the caller of ProcessListenMessage and valid only for that call.
    const ListenTarget* target = nullptr;
    // Filled once by Identify. Only lCommand changes, being rewritten for each delivery.
    ZXR_ALARMER alarmer{};
    const uint8_t* records = nullptr;
    uint32_t length = 0;     // bytes of records
    // A value of -1 means there is no socket to answer on, so Type137 sends no acknowledgement.
    int socket = -1;
    // The peer's address text, used both for user lookup and in logs.
    char source[LUX_ADDR_STRING_LEN] = {};
};

// The command is written into the alarmer on each delivery, so receivers reached through the
// holder see it too. The const_cast only fits the receivers' char* parameter.
void Deliver(Message& m, uint32_t command, const void* data, uint32_t length)
{
    m.alarmer.lCommand = int32_t(command);
    char* bytes = static_cast<char*>(const_cast<void*>(data));
    const ListenTarget& t = *m.target;
    // Only a plain session with a callback bypasses the holder. A push session, or a plain one
    // without a callback, goes to the holder, which picks its receiver by kind.
    if (t.mode == 0 && t.callback != nullptr) {
        t.callback(int32_t(command), &m.alarmer.struAlarmerEx, bytes, length, t.user);
        return;
    }
    if (CMessCallBack* holder = GetMsgCallBackInstance())
        holder->ProcessMessCallBack(&m.alarmer, bytes, length);
}

void DeviceText(const uint8_t* lsbFirst, char* out, size_t size)
{
    std::snprintf(out, size, "%u.%u.%u.%u", lsbFirst[3], lsbFirst[2], lsbFirst[1], lsbFirst[0]);
}

// Fills the device identification from the head and the peer.
void Identify(Message& m, const uint8_t* head, bool longHead, const LUX_ADDR_T* peer)
{
    ZXR_ALARMER_EX& ex = m.alarmer.struAlarmerEx;
    // Stays -1 unless a logged-in user matches the peer address.
    ex.lUserID = -1;
    if (!longHead) {
        // A short head carries only the device's IPv4 address, in its first four bytes.
        DeviceText(head, ex.sDeviceIP, sizeof ex.sDeviceIP);
    } else {
        // The long head's layout, in bytes: protocol at 0, version at 1, name at 5, serial at 37,
        // address at 85, link port at 109 and MAC at 111.
        ex.byIpProtocol = head[0];
        std::memcpy(&ex.dwDeviceVersion, head + 1, 4);
        std::memcpy(ex.sDeviceName, head + 5, 32);
        std::memcpy(ex.sSerialNumber, head + 37, 48);
        std::memcpy(&ex.wLinkPort, head + 109, 2);
        std::memcpy(ex.byMacAddr, head + 111, 6);
        ex.byVersionValid = ex.byDeviceNameValid = ex.bySerialValid = ex.byMacAddrValid = ex.byLinkPortValid = 1;
        // A protocol byte of 1 selects IPv6, whose address begins four bytes into the address
        // field. Any other value reads an IPv4 address at the field's start.
        if (head[0] == 1)
            inet_ntop(AF_INET6, head + 85 + 4, ex.sDeviceIP, sizeof ex.sDeviceIP);
        else
            DeviceText(head + 85, ex.sDeviceIP, sizeof ex.sDeviceIP);
    }
    ex.byDeviceIPValid = 1;
    // If the peer is null or its text cannot be made, the socket fields and the user lookup are
    // all skipped.
    if (peer != nullptr && LUX_GetAddrStringEx(peer, m.source, sizeof m.source) != nullptr) {
        std::snprintf(ex.sSocketIP, sizeof ex.sSocketIP, "%s", m.source);
        ex.wSocketPort = LUX_GetAddrPort(peer);
        ex.bySocketIPValid = 1;
        int user = -1;
        UserCtrl* users = GetUserCtrl();
        if (users->GetUserIndexByIP(m.source, &user) == 0 && user >= 0) {
            ex.lUserID = user;
            ex.byUserIDValid = 1;
            // A short head has no link port, so the port comes from the matched user's device
            // address.
            if (!longHead) {
                LUX_ADDR_T addr{};
                users->GetDeviceAddr(user, &addr);
                ex.wLinkPort = LUX_GetAddrPort(&addr);
                ex.byLinkPortValid = 1;
            }
        }
    }
    ZXR_ALARMER& a = m.alarmer;
    // The legacy alarmer takes a field only where its valid flag is set; otherwise it keeps its
    // default, with a user of -1.
    a.lUserID = ex.byUserIDValid ? ex.lUserID : -1;
    std::memcpy(a.sDeviceIP, ex.sDeviceIP, sizeof a.sDeviceIP);
    if (ex.byLinkPortValid)
        a.wLinkPort = ex.wLinkPort;
    if (ex.bySocketIPValid) {
        std::memcpy(a.sSocketIP, ex.sSocketIP, sizeof a.sSocketIP);
        a.wSocketPort = ex.wSocketPort;
    }
}

using ItemConvert = int (*)(const uint8_t* wire, uint8_t* zxr);

// Consecutive items of `itemSize` wire bytes, as many as the records hold;
// a rest shorter than one item is ignored.
void DeliverEach(Message& m, uint32_t command, uint32_t itemSize, uint32_t zxrSize, ItemConvert convert,
                 const char* logName = nullptr)
{
    std::vector<uint8_t> zxr(zxrSize);
    // The test is written as itemSize <= length - at so that it cannot overflow. For example, a
    // length of 250 with items of 100 delivers the items at 0 and 100 and ignores the last 50
    // bytes.
    for (uint32_t at = 0; at < m.length && itemSize <= m.length - at; at += itemSize) {
        // Zeroed again for each item, so fields a converter leaves unwritten never carry over from
        // the previous item. The converter's result is not checked here.
        std::fill(zxr.begin(), zxr.end(), 0);
        convert(m.records + at, zxr.data());
        if (logName != nullptr)
            SDK_LOG(LOG_LEVEL_INF, "%s dev:%s type %d input %d %x", logName, m.source, int(RecordWord(zxr.data(), 0)),
                    int(RecordWord(zxr.data(), 4)), GetBe32(m.records + at + 4));
        Deliver(m, command, zxr.data(), zxrSize);
    }
}

// One record of at least `wireSize` bytes. With `checked`, a failing
// converter drops the message.
int DeliverOne(Message& m, uint32_t command, uint32_t wireSize, uint32_t zxrSize, ItemConvert convert, bool checked)
{
    // A record area shorter than one record delivers nothing. Only the converter decides how much
    // of a longer area it reads.
    if (m.length < wireSize)
        return -1;
    std::vector<uint8_t> zxr(zxrSize, 0);
    // Unchecked types deliver the partly filled record even when the converter fails.
    if (convert(m.records, zxr.data()) != 0 && checked)
        return -1;
    Deliver(m, command, zxr.data(), zxrSize);
    return 0;
}

// A record whose converter takes the whole record area and sets pointers to
// the blocks behind it; the record and its blocks go out as one buffer with
// the pointers moved onto the copies.
template <class Record, class Convert>
int DeliverWithBlocks(Message& m, uint32_t command, Convert convert, bool checked,
                      std::initializer_list<AlarmBlockField> fields)
{
    // The lambda reads m.records directly. The record starts zeroed, so pointers the converter
    // does not set stay null.
    Record record{};
    auto* zxr = reinterpret_cast<uint8_t*>(&record);
    if (convert(zxr) != 0 && checked)
        return -1;
    PackedAlarm packed;
    std::vector<AlarmBlockField> list(fields);
    // Each field gives the offsets of a length and of a pointer inside the record. If packing
    // fails, the message is dropped.
    if (!PackAlarmBlocks(zxr, sizeof record, list.data(), list.size(), m.records, m.length, true, &packed))
        return -1;
    // The packed bytes belong to a local and are freed on return.
    Deliver(m, command, packed.bytes.data(), uint32_t(packed.bytes.size()));
    return 0;
}

int Type142(Message& m)
{
    // Items of a 32-byte head and the text it announces, back to back. The
    // next item starts behind the announced length, whatever bytes the text
    // holds (a zero inside it included). The whole walk is checked before
    // the first item goes out.
    std::vector<ZXR_ALARMINFO_TEXT> items;
    uint32_t at = 0;
    // For example, a 32-byte head whose last byte holds 10 makes a 42-byte item. With 80 bytes,
    // the next item at 42 may announce at most 6. If it announced 7, the item would need 39 of the
    // 38 bytes left, so the handler returns -1 and nothing goes out.
    while (at < m.length) {
        const uint32_t left = m.length - at;
        // The remaining length is compared before the length byte is read, so the index at + head
        // - 1 is always inside the records.
        if (left < kAlarmText4608Head || kAlarmText4608Head + m.records[at + kAlarmText4608Head - 1] > left)
            return -1;
        ZXR_ALARMINFO_TEXT record{};
        if (ConvertAlarmMsg4608(0, m.records + at, reinterpret_cast<uint8_t*>(&record)) != 0)
            return -1;
        items.push_back(record);
        at += kAlarmText4608Head + m.records[at + kAlarmText4608Head - 1];
    }
    for (const ZXR_ALARMINFO_TEXT& record : items)
        Deliver(m, ZAN_COMM_ALARM_4608, &record, sizeof record);
    return 0;
}

int Type141(Message& m)
{
    // The text length byte at offset 75 must fit inside the message; the sum is widened to 64 bits
    // so it cannot overflow.
    if (m.length < kPushMsg141Head || uint64_t(kPushMsg141Head) + m.records[75] > m.length)
        return -1;
    ZXR_PUSH_MSG_141 record{};
    auto* zxr = reinterpret_cast<uint8_t*>(&record);
    if (ConvertPushMsg141(0, m.records, zxr) != 0)
        return -1;
    // Only a data block that lies whole inside the message is delivered.
    const AlarmBlockField field{offsetof(ZXR_PUSH_MSG_141, dwDataLen), offsetof(ZXR_PUSH_MSG_141, pData)};
    // A non-zero data length with no data pointer means the converter found no block, so the
    // message is dropped.
    if (record.dwDataLen != 0 && record.pData == nullptr)
        return -1;
    PackedAlarm packed;
    if (!PackAlarmBlocks(zxr, sizeof record, &field, 1, m.records, m.length, true, &packed))
        return -1;
    Deliver(m, 0x2900, packed.bytes.data(), uint32_t(packed.bytes.size()));
    return 0;
}

int Type144(Message& m)
{
    if (m.length < kDefendDevAlarmWire)
        return -1;
    ZXR_DEFEND_DEV_ALARM record{};
    ConvertDefendDevAlarm(m.records, reinterpret_cast<uint8_t*>(&record));
    const uint32_t count = record.dwValueCount;
    // A count of zero goes out with pValues left null and no value check.
    if (count == 0) {
        Deliver(m, ZAN_COMM_ALARM_DEFENDDEV, &record, sizeof record);
        return 0;
    }
    if (count > kMaxDefendDevValues) {
        SDK_LOG(LOG_LEVEL_ERR, "ProcessDefendDevAlarm nNumber[%d] is too large.", int(count));
        return -1;
    }
    // Each value takes two bytes after the fixed part. For example, a count of 3 needs
    // kDefendDevAlarmWire + 6 bytes.
    if (uint64_t(kDefendDevAlarmWire) + 2ull * count > m.length)
        return -1;
    std::vector<uint16_t> values(count);
    ConvertDefendDevAlarmValues(m.records, values.data());
    // Points into a local vector, so the values are valid only during delivery.
    record.pValues = values.data();
    Deliver(m, ZAN_COMM_ALARM_DEFENDDEV, &record, sizeof record);
    return 0;
}

int Type137(Message& m)
{
    if (m.length < 172)
        return -1;
    ZXR_ALARM_MSG_4391 record{};
    if (ConvertAlarmMsg4391(m.records, reinterpret_cast<uint8_t*>(&record), 1) != 0)
        return -1;
    SDK_LOG(LOG_LEVEL_INF, "Packet length:%d, ALARMINFO length:%d", int(m.length), 172);
    // The record is delivered before the acknowledgement is sent, so the receiver runs before the
    // device gets its answer.
    Deliver(m, ZAN_COMM_ALARM_4391, &record, sizeof record);
    // The acknowledgement: four words in the client's own byte order, then
    // the record's second word exactly as it came.
    uint8_t ack[20] = {};
    const uint32_t words[4] = {20, 0, 1, 0};
    for (int i = 0; i < 4; ++i)
        byteorder::PutLe32(ack + 4 * i, words[i]);
    std::memcpy(ack + 16, m.records + 4, 4);
    if (m.socket >= 0) {
        // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE. The result
        // of send is not checked.
        send(m.socket, ack, sizeof ack, MSG_NOSIGNAL);
        // A short pause lets the answer leave before the server closes.
        LUX_Sleep(10);
    }
    return 0;
}

// Each adapter fixes the converter's extra arguments, so that it fits the ItemConvert shape used
// by DeliverEach and DeliverOne.
int ConvertInfo0(const uint8_t* wire, uint8_t* zxr) { return ConvertAlarmInfo(0, wire, zxr); }
int ConvertInfoV30(const uint8_t* wire, uint8_t* zxr) { return ConvertAlarmInfoV30(0, wire, zxr); }
int ConvertHostAlarm(const uint8_t* wire, uint8_t* zxr) { return ConvertAlarmHostAlarm(0, wire, zxr); }
int ConvertGps(const uint8_t* wire, uint8_t* zxr) { return ConvertGpsAlarm(0, wire, zxr); }
int ConvertPush143(const uint8_t* wire, uint8_t* zxr) { return ConvertPushMsg143(0, wire, zxr); }
int ConvertSensor(const uint8_t* wire, uint8_t* zxr) { return ConvertSensorAlarm(wire, zxr, 1); }
int ConvertSwitch(const uint8_t* wire, uint8_t* zxr) { return ConvertSwitchAlarm(wire, zxr, 1); }
int ConvertHostException(const uint8_t* wire, uint8_t* zxr) { return ConvertAlarmHostException(wire, zxr, 1); }
int Convert4389(const uint8_t* wire, uint8_t* zxr) { return ConvertAlarmMsg4389(wire, zxr, 1); }
int Convert4390(const uint8_t* wire, uint8_t* zxr) { return ConvertAlarmMsg4390(wire, zxr, 1); }
int ConvertPdc(const uint8_t* wire, uint8_t* zxr) { return ConvertPdcAlarm(wire, zxr, 1); }
int Convert4359(const uint8_t* wire, uint8_t* zxr) { return ConvertAlarmMsg4359(wire, zxr, 1); }
int Convert4369(const uint8_t* wire, uint8_t* zxr) { return ConvertVcaAlarm4369(wire, zxr, 1); }
int ConvertPush39(const uint8_t* wire, uint8_t* zxr) { return ConvertPushMsg39(wire, zxr, 1); }
int ConvertAux(const uint8_t* wire, uint8_t* zxr) { return ConvertAuxAlarmResult(const_cast<uint8_t*>(wire), zxr, 1); }

// Text records: a head, then a text whose length byte sits at `lengthAt`.
int DeliverText(Message& m, uint32_t command, uint32_t head, uint32_t lengthAt, uint32_t zxrSize, ItemConvert convert)
{
    // The head must fit, and so must the text its length byte announces. The record is then
    // converted as a checked single record of head size.
    if (m.length < head || uint64_t(head) + m.records[lengthAt] > m.length)
        return -1;
    return DeliverOne(m, command, head, zxrSize, convert, true);
}

int RunHandler(Message& m, uint8_t type)
{
    // Gives -1 when the message is dropped. Types split into items always give 0, even when not
    // one whole item fits.
    switch (type) {
    case 2:
        DeliverEach(m, ZAN_COMM_ALARM, kAlarmInfoWire, kAlarmInfoZxr, ConvertInfo0, "Alarminfo");
        return 0;
    case 3:
        DeliverEach(m, ZAN_COMM_ALARM, kAlarmInfoWire, kAlarmInfoZxr, ConvertInfo0, "AlarmInfoV22");
        return 0;
    case 4:
    case 5:
    case 20:
        SDK_LOG(LOG_LEVEL_INF, "Packet length:%d, TRADEINFO length:%d", int(m.length), 88);
        // Types 4, 5 and 20 pass the records unconverted, at their full length.
        Deliver(m, 0x1500, m.records, m.length);
        return 0;
    case 18:
        DeliverEach(m, ZAN_COMM_ALARM_V30, kAlarmInfoV30Wire, kAlarmInfoV30Zxr, ConvertInfoV30, "AlarmInfoV30");
        return 0;
    case 24:
        // The picture announced at +156 must lie inside the message.
        if (m.length < kVcaRuleAlarmWire || uint64_t(kVcaRuleAlarmWire) + GetBe32(m.records + 156) > m.length)
            return -1;
        // Unchecked: a failing conversion is still packed and delivered.
        return DeliverWithBlocks<ZXR_VCA_RULE_ALARM>(
            m, ZAN_COMM_ALARM_RULE,
            [&](uint8_t* zxr) { return ConvertVcaRuleAlarm(const_cast<uint8_t*>(m.records), zxr, 1, m.length); },
            false, {{offsetof(ZXR_VCA_RULE_ALARM, dwPicLen), offsetof(ZXR_VCA_RULE_ALARM, pPicBuffer)}});
    case 25:
        return DeliverOne(m, ZAN_COMM_ALARM_PDC, kPdcAlarmWire, kPdcAlarmZxr, ConvertPdc, false);
    case 26:
        SDK_LOG(LOG_LEVEL_INF, "Packet length:%d, IPALARMINFO length:%d", int(m.length), int(kIpAlarmWire));
        return DeliverOne(m, ZAN_COMM_IPCCFG, kIpAlarmWire, kIpAlarmZxr, ConvertIpAlarmInfo, false);
    case 27:
        SDK_LOG(LOG_LEVEL_INF, "Packet length:%d, IPALARMINFOV31 length:%d", int(m.length), int(kIpAlarmV31Wire));
        return DeliverOne(m, ZAN_COMM_IPCCFG_V31, kIpAlarmV31Wire, kIpAlarmV31Zxr, ConvertIpAlarmInfoV31, false);
    case 30:
        // Wire and converted items here have the same size.
        DeliverEach(m, 0x2810, kPushMsg30Item, kPushMsg30Item, ConvertPushMsg30);
        return 0;
    case 31:
        SDK_LOG(LOG_LEVEL_INF, "ProcessAuxAlarmResult dev:%s", m.source);
        return DeliverOne(m, ZAN_COMM_IPC_AUXALARM_RESULT, kAuxAlarmResultSize, kAuxAlarmResultSize, ConvertAux,
                          true);
    case 32:
        SDK_LOG(LOG_LEVEL_INF, "nMsgNum[%d] nBufLen[%d]  INTER_SENSOR_ALARMP[%d]\n", int(m.length / 80),
                int(m.length), 80);
        DeliverEach(m, ZAN_COMM_SENSOR_VALUE_UPLOAD, 80, 80, ConvertSensor);
        return 0;
    case 33:
        DeliverEach(m, ZAN_COMM_SENSOR_ALARM, 80, 80, ConvertSensor);
        return 0;
    case 34:
        DeliverEach(m, ZAN_COMM_SWITCH_ALARM, 80, 80, ConvertSwitch);
        return 0;
    case 35:
        DeliverEach(m, ZAN_COMM_ALARMHOST_EXCEPTION, 104, 104, ConvertHostException);
        return 0;
    case 36:
        return DeliverOne(m, ZAN_COMM_ALARM_4389, 76, 76, Convert4389, true);
    case 37:
        return DeliverOne(m, ZAN_COMM_ALARM_4390, 76, 76, Convert4390, true);
    case 38:
        if (m.length < kSnapNewAlarmWire)
            return -1;
        {
            // There is one block for each of the six pictures. Each block's offsets are the
            // picture's own offsets plus the position of that picture inside struPic.
            std::vector<AlarmBlockField> fields;
            for (size_t i = 0; i < 6; ++i) {
                const size_t base = offsetof(ZXR_SNAP_NEW_ALARM, struPic) + i * sizeof(ZXR_SNAP_NEW_PIC);
                fields.push_back({base + offsetof(ZXR_SNAP_NEW_PIC, dwPicLen),
                                  base + offsetof(ZXR_SNAP_NEW_PIC, pPicBuffer)});
            }
            ZXR_SNAP_NEW_ALARM record{};
            auto* zxr = reinterpret_cast<uint8_t*>(&record);
            if (ConvertSnapNewAlarm(m.records, zxr, 1, m.length) != 0)
                return -1;
            PackedAlarm packed;
            if (!PackAlarmBlocks(zxr, sizeof record, fields.data(), fields.size(), m.records, m.length, true, &packed))
                return -1;
            Deliver(m, ZAN_COMM_SNAP_NEW_ALARM, packed.bytes.data(), uint32_t(packed.bytes.size()));
            return 0;
        }
    case 39:
        return DeliverOne(m, 0x3051, kPushMsg39Wire, kPushMsg39Zxr, ConvertPush39, true);
    case 40:
        // Converted by the configuration unit, through ConvertListenVcaCfg3712.
        return DeliverOne(m, 0x4500, kVcaCfg3712Size, kVcaCfg3712Size, ConvertListenVcaCfg3712, true);
    case 48:
        return DeliverOne(m, ZAN_COMM_ALARM_4359, kAlarmMsg4359Wire, kAlarmMsg4359Zxr, Convert4359, false);
    case 49:
        return DeliverWithBlocks<ZXR_ALARM_MSG_4358>(
            m, ZAN_COMM_ALARM_4358, [&](uint8_t* zxr) { return ConvertAlarmMsg4358(m.records, zxr, 1, m.length); },
            true,
            {{offsetof(ZXR_ALARM_MSG_4358, dwData1Len), offsetof(ZXR_ALARM_MSG_4358, pData1)},
             {offsetof(ZXR_ALARM_MSG_4358, dwData2Len), offsetof(ZXR_ALARM_MSG_4358, pData2)}});
    case 50:
        return DeliverWithBlocks<ZXR_VCA_ALARM_4368>(
            m, ZAN_COMM_ALARM_VCA_4368, [&](uint8_t* zxr) { return ConvertVcaAlarm4368(m.records, zxr, 1, m.length); },
            true, {{offsetof(ZXR_VCA_ALARM_4368, dwPicLen), offsetof(ZXR_VCA_ALARM_4368, pPicBuffer)}});
    case 51:
        return DeliverOne(m, ZAN_COMM_ALARM_VCA_4369, kVcaAlarm4369Wire, kVcaAlarm4369Zxr, Convert4369, true);
    case 52:
        return DeliverWithBlocks<ZXR_FACE_SNAP_ALARM>(
            m, ZAN_COMM_UPLOAD_FACESNAP_RESULT,
            [&](uint8_t* zxr) { return ConvertFaceSnapAlarm(m.records, zxr, 1, m.length); }, true,
            {{offsetof(ZXR_FACE_SNAP_ALARM, dwData1Len), offsetof(ZXR_FACE_SNAP_ALARM, pData1)},
             {offsetof(ZXR_FACE_SNAP_ALARM, dwData2Len), offsetof(ZXR_FACE_SNAP_ALARM, pData2)}});
    case 53:
        return DeliverWithBlocks<ZXR_FACE_SNAP_MATCH_ALARM>(
            m, ZAN_COMM_SNAP_MATCH_ALARM,
            [&](uint8_t* zxr) { return ConvertFaceSnapMatchAlarm(m.records, zxr, 1, m.length); }, true,
            {{offsetof(ZXR_FACE_SNAP_MATCH_ALARM, dwData1Len), offsetof(ZXR_FACE_SNAP_MATCH_ALARM, pData1)},
             {offsetof(ZXR_FACE_SNAP_MATCH_ALARM, dwData2Len), offsetof(ZXR_FACE_SNAP_MATCH_ALARM, pData2)}});
    case 128:
        SDK_LOG(LOG_LEVEL_INF, "Packet length:%d, IPALARMINFO length:%d", int(m.length), int(kIpAlarmWire));
        return DeliverOne(m, ZAN_COMM_ALARM_VIDEOPLATFORM, kVideoPlatformAlarmWire, kVideoPlatformAlarmZxr,
                          ConvertVideoPlatformAlarm, false);
    case 129:
        SDK_LOG(LOG_LEVEL_INF, "Packet length:%d, ALARMINFO length:%d", int(m.length), 132);
        // Wire items of 132 bytes each become records of kAlarmHostAlarmZxr bytes.
        DeliverEach(m, ZAN_COMM_ALARM_ALARMHOST, 132, kAlarmHostAlarmZxr, ConvertHostAlarm);
        return 0;
    case 137:
        return Type137(m);
    case 140:
        SDK_LOG(LOG_LEVEL_INF, "GPS-Packet length:%d, ALARMINFO length:%d", int(m.length), int(kGpsAlarmHead));
        // The GPS text length sits in the last byte of its head.
        return DeliverText(m, ZAN_COMM_GPS_ALARM, kGpsAlarmHead, kGpsAlarmHead - 1, sizeof(ZXR_GPS_ALARM), ConvertGps);
    case 141:
        return Type141(m);
    case 142:
        return Type142(m);
    case 143:
        return DeliverText(m, ZAN_COMM_ALARM_4609, kAlarmText4609Head, kAlarmText4609Head - 1,
                           sizeof(ZXR_ALARMINFO_V30_PUSH), ConvertPush143);
    case 144:
        return Type144(m);
    default:
        // Type 28 and unknown types deliver nothing.
        return 0;
    }
}

// The listed types carry the short head, with only a device address; every other type carries the
// long one. For example, type 18 reads the long head.
bool LongHead(uint8_t type)
{
    switch (type) {
    case 2: case 5: case 30: case 31: case 140: case 141: case 142: case 143:
        return false;
    default:
        return true;
    }
}

// Holds the same set as RunHandler's cases. Any other type is dropped by ProcessListenMessage
// before its head is read.
bool KnownType(uint8_t type)
{
    switch (type) {
    case 2: case 3: case 4: case 5: case 18: case 20: case 24: case 25: case 26: case 27: case 30: case 31:
    case 32: case 33: case 34: case 35: case 36: case 37: case 38: case 39: case 40: case 48: case 49: case 50:
    case 51: case 52: case 53: case 128: case 129: case 137: case 140: case 141: case 142: case 143: case 144:
        return true;
    default:
        return false;
    }
}

} // namespace

// Used as an ItemConvert by RunHandler for type 40.
int ConvertListenVcaCfg3712(const uint8_t* wire, uint8_t* zxr)
{
    // The configuration unit's own record: a get only reads the wire bytes.
    return ConvertVcaParamByCode(kVcaCfgCode3712, const_cast<uint8_t*>(wire), zxr, kDirectionGet, 0);
}

int ProcessListenMessage(const ListenTarget& target, char* data, uint32_t length, const LUX_ADDR_T* peer,
                         int socket)
{
    // The peer text is used only in logs here; Identify makes its own copy.
    char peerText[LUX_ADDR_STRING_LEN] = {};
    if (peer != nullptr)
        LUX_GetAddrStringEx(peer, peerText, sizeof peerText);
    // Empty or missing data is logged and dropped.
    if (length == 0 || data == nullptr) {
        SDK_LOG(LOG_LEVEL_ERR, "Recv %s Data length:%d", peerText, int(length));
        return -1;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    if (length < kListenMessageStart)
        return -1;
    const uint8_t type = bytes[6];
    SDK_LOG(LOG_LEVEL_INF, "Recv %s Data length:%d, MSG %x", peerText, int(length), unsigned(type));
    // An unknown type succeeds with nothing delivered.
    if (!KnownType(type))
        return 0;
    const uint32_t head = LongHead(type) ? kListenLongHead : kListenShortHead;
    // A message too short for its head is dropped before anything is read.
    if (length - kListenMessageStart < head)
        return -1;
    Message m;
    m.target = &target;
    m.socket = socket;
    // The records begin right after the message start and the head, and m.length counts only them.
    m.records = bytes + kListenMessageStart + head;
    m.length = length - kListenMessageStart - head;
    Identify(m, bytes + kListenMessageStart, head == kListenLongHead, peer);
    return RunHandler(m, type);
}
