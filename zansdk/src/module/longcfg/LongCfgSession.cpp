/*
 * Runs one long-configuration session. A start stores the request and then takes one of two paths.
 * For a status or stream-info list of a push user it sends a request tagged with the slot index
 * and waits for AttachLink. Otherwise it opens its own device link. The link's receive thread
 * calls Recv, which hands each message to the handler for the command. Progress and status results
 * go to callbacks, and converted list records go into the ring that GetNext drains. Shared state
 * is guarded as follows: the ring by m_ringLock, the link id by m_linkLock, and the stop flag by
 * m_stopLock with m_stopCv. Stop must run before Fini.
 */
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ConvertSharedParam.h"
#include "ConvertXVRParam.h"
#include "ZANSDK.h"
#include "globalctrl/SdkError.h"
#include "link/CommandTable.h"
#include "link/ProtocolWire.h"
#include "log/Log.h"
#include "login/CommandWithUser.h"
#include "login/DeviceLink.h"
#include "login/UserCtrl.h"
#include "longcfg/LongCfgEngine.h"
#include "protocol/LoginEncoding.h"
#include "ByteOrder.h"

namespace {

using linkwire::GetBe32;
using linkwire::PutBe32;
using sdkerror::SetError;

constexpr uint32_t kRingRetryMs = 100;
constexpr uint32_t kRecvTimeoutLan = 5000;
constexpr uint32_t kRecvTimeoutWan = 15000;
constexpr uint32_t kStatusSendTimeoutMs = 500;
constexpr uint32_t kStatusRecordSize = 68;
constexpr uint32_t kStreamInfoRecordSize = 72;
constexpr uint32_t kMessageHead = 12;

// Zero means the built-in period is used; the setters below store the test values here.
std::atomic<uint32_t> g_ringRetryMs{0};
std::atomic<uint32_t> g_recvTimeoutMs{0};

// The records a message announces fit in it.
bool CountFits(uint32_t length, uint32_t count, uint32_t recordSize)
{
    // The product is formed in 64 bits so a huge count cannot wrap. With 68-byte status records, a
    // 148-byte message holds 12 + 2 × 68, so a count of 2 fits, while a count of 3 needs 216 bytes
    // and fails.
    return length >= kMessageHead && uint64_t(kMessageHead) + uint64_t(count) * recordSize <= length;
}

} // namespace

void SetLongCfgRingRetryPeriod(uint32_t ms)
{
    g_ringRetryMs.store(ms);
}

void SetLongCfgRecvTimeout(uint32_t ms)
{
    g_recvTimeoutMs.store(ms);
}

ZAN_IMPLEMENT_POOL_ALLOC(CLongCfgSession, 4, kLongCfgSessionMax)

CLongCfgSession::~CLongCfgSession()
{
    // Releases the ring and record buffers in case Fini was not called before destruction.
    Fini();
}

int CLongCfgSession::Init(int index)
{
    m_index = index;
    try {
        // The 1 MiB ring is allocated up front for every session, including commands that never
        // store records.
        m_ring.assign(kLongCfgRingSize, 0);
    } catch (const std::bad_alloc&) {
        SDK_LOG(LOG_LEVEL_ERR, "Alloc memory error, err = %d", errno);
        SetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    return 0;
}

int CLongCfgSession::Fini()
{
    // Freed under the ring lock, so a concurrent WriteRing or ReadRing sees either the whole ring
    // or size 0, and both return false on size 0.
    std::lock_guard<std::mutex> lock(m_ringLock);
    std::vector<uint8_t>().swap(m_deviceRecord);
    std::vector<uint8_t>().swap(m_sdkRecord);
    std::vector<uint8_t>().swap(m_ring);
    m_read = m_write = 0;
    return 0;
}

int CLongCfgSession::LongCfgStart(int userId, uint32_t command, const void* body, uint32_t length,
                                  LONG_CFG_DATA_CALLBACK callback, void* user)
{
    m_userId = userId;
    m_command = command;
    m_body = body;
    m_bodyLength = length;
    m_dataCallback = callback;
    m_user = user;
    UserCtrl* users = GetUserCtrl();
    // Only these two commands can take the push path. There no link is opened now; the device
    // connects back and AttachLink opens the link on that socket. Record sizes are not set on this
    // path.
    if (command == kLongCfgCmdStatusList || command == kLongCfgCmdStreamInfo) {
        UserDeviceInfo info{};
        if (users->GetDeviceInfo(userId, &info) == 0 && info.pushFlag == 1)
            return SendPushRequest();
    }
    // Must run before any list message arrives, because ProcessConfigList fails a session whose
    // device record buffer is empty.
    if (SetRecordSizes() != 0)
        return -1;
    if (LinkToDVR() != 0)
        return -1;
    return AfterLink();
}

int CLongCfgSession::LongCfgStartWithState(int userId, uint32_t command, const void* body, uint32_t length,
                                           LONG_CFG_STATE_CALLBACK callback, void* user)
{
    m_userId = userId;
    m_command = command;
    m_body = body;
    m_bodyLength = length;
    m_stateCallback = callback;
    m_user = user;
    // The state variant sets no record sizes and has no push path; it always opens its own link.
    if (LinkToDVR() != 0)
        return -1;
    return AfterLink();
}

int CLongCfgSession::SendPushRequest()
{
    // Four bytes are added after the body, and the slot index goes big-endian into the first two
    // of them. For example, a 100-byte body with index 7 is sent as 104 bytes, with bytes 100–101
    // = 00 07 and bytes 102–103 left zero by calloc.
    uint8_t* buffer = static_cast<uint8_t*>(std::calloc(size_t(m_bodyLength) + 4, 1));
    if (buffer == nullptr) {
        SetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    if (m_body != nullptr && m_bodyLength > 0)
        std::memcpy(buffer, m_body, m_bodyLength);
    byteorder::PutBe16(buffer + m_bodyLength, uint16_t(m_index));
    const int result = SendCommandWithUser(m_userId, m_command, buffer, m_bodyLength + 4, 0);
    std::free(buffer);
    return result == 0 ? 0 : -1;
}

int CLongCfgSession::SetRecordSizes()
{
    uint32_t deviceSize = 0;
    uint32_t sdkSize = 0;
    // Only the two list commands get record buffers: 280/728 bytes for the 16387 list and 164/612
    // bytes for the 16388 list. Every other command returns 0 with none.
    switch (m_command) {
    case kLongCfgCmdList16387:
        deviceSize = longcfg::kCfg16387WireSize;
        sdkSize = longcfg::kCfg16387ZxrSize;
        break;
    case kLongCfgCmdList16388:
        deviceSize = longcfg::kCfg16388WireSize;
        sdkSize = longcfg::kCfg16388ZxrSize;
        break;
    case kLongCfgCmdProgressA:
    case kLongCfgCmdProgressB:
        return 0;
    default:
        SDK_LOG(LOG_LEVEL_DBG, "Unknown command in CLongCfgSession::LongCfgStart");
        return 0;
    }
    try {
        m_deviceRecord.assign(deviceSize, 0);
        m_sdkRecord.assign(sdkSize, 0);
    } catch (const std::bad_alloc&) {
        SDK_LOG(LOG_LEVEL_ERR, "Alloc memory error, err = %d", errno);
        SetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    return 0;
}

int CLongCfgSession::LinkToDVR()
{
    // A session carries at most one link; a second open is an order error.
    if (m_linkId.load() != -1) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    // The time-out limit is known before the receive thread can count.
    uint32_t environment = 0;
    GetGlobalCtrl()->GetNetworkEnvironment(&environment);
    const uint32_t nominal = environment == 1 ? kRecvTimeoutWan : kRecvTimeoutLan;
    // Whole nominal periods that fit in the link time-out give the number of tolerated receive
    // time-outs. For example, 30000 on a LAN (nominal 5000) gives 6. A link time-out shorter than
    // the nominal value gives 0, so the first time-out ends the session.
    m_timeoutLimit = int32_t(GetGlobalCtrl()->GetLinkTimeout() / nominal);
    DeviceLinkOpen open;
    open.userId = m_userId;
    open.command = m_command;
    open.callback = &CLongCfgSession::RecvCallBack;
    open.owner = this;
    open.body = m_body;
    open.bodyLength = m_bodyLength;
    open.clientVersion = kClientVersionCurrent;
    // On an attach this is the device's socket; on a normal start it is still -1.
    open.socket = m_socket;
    open.attach = m_attached != 0;
    // Set before the receive thread is let go: its first wait is bounded
    // by the session's time-out, not the link's own.
    const uint32_t hook = g_recvTimeoutMs.load();
    open.recvTimeoutMs = hook != 0 ? hook : nominal;
    // The id is stored under m_linkLock, the same lock LinkClose takes, so a close never sees the
    // id while it is being set.
    open.adopt = [this](int id) {
        std::lock_guard<std::mutex> lock(m_linkLock);
        m_linkId = id;
    };
    open.drop = [this] { LinkClose(); };
    open.openFailsAsConnect = true;
    open.keepCommandError = false;
    if (OpenDeviceLink(open) != 0)
        return -1;
    // The time-out count restarts for every newly opened link.
    m_timeoutCount = 0;
    PauseCommandRecv(m_linkId.load(), 1);
    return 0;
}

int CLongCfgSession::AfterLink()
{
    // m_linkCounted records the raise, so Stop lowers the user's link count once and only if it
    // was raised.
    GetUserCtrl()->IncLinkNum(MODULE_LONG_CFG, m_userId);
    m_linkCounted = true;
    return 0;
}

int CLongCfgSession::AttachLink(int userId, int socket)
{
    // Only the user that started the session may attach. A mismatch returns -1 before the socket
    // is stored.
    if (userId != m_userId)
        return -1;
    m_attached = 1;
    m_socket = socket;
    if (LinkToDVR() != 0) {
        // The socket was not taken over: the caller still closes it.
        m_socket = -1;
        m_attached = 0;
        return -1;
    }
    return AfterLink();
}

// The link id changes only under m_linkLock, so a stop never acts on an id
// the table has handed to another link meanwhile.
void CLongCfgSession::LinkClose()
{
    std::lock_guard<std::mutex> lock(m_linkLock);
    // Swapping in -1 makes the close happen once, even when the link's drop and Stop both call
    // this.
    const int id = m_linkId.exchange(-1);
    if (id != -1) {
        CloseCommandConnection(id);
        SDK_LOG(LOG_LEVEL_DBG, "[CLongCfgSession::LinkClose] session id:%d command index: %d!", m_index, -1);
    }
}

int CLongCfgSession::Stop()
{
    {
        // The flag is raised under m_stopLock, so a receive thread between its predicate check and
        // its wait cannot miss the notify.
        std::lock_guard<std::mutex> lock(m_stopLock);
        m_stop = true;
    }
    m_stopCv.notify_all();
    // The end message must go before LinkClose, because after the close SendStatus finds no link
    // and sends nothing.
    SendStatus(kLongCfgAckEnd);
    LinkClose();
    // A session that never ran a link (a device that never connected back)
    // raised no count, so it lowers none.
    if (m_linkCounted) {
        GetUserCtrl()->DecLinkNum(MODULE_LONG_CFG, m_userId);
        m_linkCounted = false;
    }
    return 0;
}

void CLongCfgSession::SendStatus(uint32_t code)
{
    // With no link nothing is sent. The send waits up to 500 ms and expects no answer.
    const int id = m_linkId.load();
    if (id == -1)
        return;
    uint8_t message[8];
    // The control message for the end of a session is the eight bytes 00 00 00 08 00 00 20 01.
    PutBe32(message, 8);
    PutBe32(message + 4, code);
    SendBuffer content = {reinterpret_cast<char*>(message), sizeof message};
    SendCommandContentWithoutRecv(id, &content, int(kStatusSendTimeoutMs));
}

int CLongCfgSession::RecvCallBack(void* self, char* data, uint32_t length, uint32_t error)
{
    // The owner registered in LinkToDVR comes back here as self.
    return static_cast<CLongCfgSession*>(self)->Recv(reinterpret_cast<const uint8_t*>(data), length, error);
}

int CLongCfgSession::Recv(const uint8_t* data, uint32_t length, uint32_t error)
{
    // After Stop, every delivery returns -1 so the link stops calling back.
    if (m_stop.load())
        return -1;
    // A message holding at least the status word clears the time-out count. A non-zero handler
    // result keeps receiving; zero turns off the link's callback and returns -1.
    if (error == 0 && data != nullptr && length >= 8) {
        m_timeoutCount = 0;
        if (ProcessLongCfgData(data, length) != 0)
            return 0;
        EnableCommandCallBack(m_linkId.load(), 0);
        return -1;
    }
    if (error == 0) {
        // A message too short to carry its status word.
        SDK_LOG(LOG_LEVEL_ERR, "session id:[%d] long config short message:[%u]!", m_index, length);
    } else if (error == ZAN_ERR_NETWORK_RECV_TIMEOUT) {
        // With a limit of 6, time-outs 1 to 5 keep waiting and the 6th ends the session. Any good
        // message in between restarts the count.
        if (++m_timeoutCount < m_timeoutLimit)
            return 0;
        SDK_LOG(LOG_LEVEL_ERR, "session id:[%d]long config timeout!", m_index);
    } else {
        SDK_LOG(LOG_LEVEL_ERR, "session id:[%d] long config recv error status:[%d]!", m_index, int(error));
    }
    // The state is set to failed first. The handler is then called with no data, so it reports the
    // end to its callbacks.
    m_state.exchange(kLongCfgFailed);
    ProcessLongCfgData(nullptr, 0);
    return -1;
}

int CLongCfgSession::ProcessLongCfgData(const uint8_t* data, uint32_t length)
{
    // A message too short for its status word is treated like the end of the link.
    if (data == nullptr || length < 8) {
        data = nullptr;
        length = 0;
    }
    switch (m_command) {
    case kLongCfgCmdProgressA:
    case kLongCfgCmdProgressB:
        return ProcessCallBackData(data, length);
    case kLongCfgCmdList16387:
    case kLongCfgCmdList16388:
        return ProcessConfigList(data, length);
    case kLongCfgCmdStatusList:
        return ProcessStatusList(data, length);
    case kLongCfgCmdStreamInfo:
        return ProcessStreamInfoList(data, length);
    case kLongCfgCmdRaidPullDisk:
    case kLongCfgCmdRaidScan:
    case kLongCfgCmdAccessCamera:
        return ProcessStatusCommand(data, length);
    default:
        // An unknown command stops receiving after its first message.
        SetError(ZAN_ERR_PARAMETER);
        SDK_LOG(LOG_LEVEL_ERR, "session id:[%d] Unknow long config type!", m_index);
        return 0;
    }
}

int CLongCfgSession::ProcessStatusCommand(const uint8_t* data, uint32_t)
{
    // No data gives status 0, which matches no base, so the end of the link reports failure (code
    // 2).
    const uint32_t status = data != nullptr ? GetBe32(data + 4) : 0;
    // The base of the command's status range: success, failure, running,
    // and the extra results of the RAID commands.
    uint32_t base = 500;
    const char* name = "SET_ACCESS_CAMERA";
    if (m_command == kLongCfgCmdRaidPullDisk) {
        base = 600;
        name = "RAID_SECURE_PULL_DISK";
    } else if (m_command == kLongCfgCmdRaidScan) {
        base = 700;
        name = "RAID_SCAN_RAID";
    }
    uint32_t code = 2;
    bool keep = false;
    // Codes are 1 for base (success), 3 for base + 2 (running, which alone keeps receiving), 4 or
    // 5 for the extra RAID results, and 2 for anything else. For the RAID scan, 700 gives 1, 702
    // gives 3, 703 gives 4, and 701 gives 2.
    if (status == base) {
        code = 1;
        SDK_LOG(LOG_LEVEL_INF, "session id:[%d] %s_SUC!", m_index, name);
    } else if (status == base + 2) {
        code = 3;
        keep = true;
    } else if (m_command == kLongCfgCmdRaidPullDisk && status == 603) {
        code = 4;
        SDK_LOG(LOG_LEVEL_DBG, "session id:[%d] RAID_STOP_ARRAY_NO_ARRAY!", m_index);
    } else if (m_command == kLongCfgCmdRaidPullDisk && status == 604) {
        code = 5;
        SDK_LOG(LOG_LEVEL_DBG, "session id:[%d] RAID_STOP_ARRAY_NOT_SUPPORT!", m_index);
    } else if (m_command == kLongCfgCmdRaidScan && status == 703) {
        code = 4;
        SDK_LOG(LOG_LEVEL_DBG, "session id:[%d] RAID_SCAN_RAID_NOT_SUPPORT!", m_index);
    } else {
        SDK_LOG(LOG_LEVEL_DBG, "session id:[%d] %s_FAIL!", m_index, name);
    }
    m_state.exchange(code);
    // The data callback gets the code as its value with type 0; the state callback gets the
    // session index.
    if (m_dataCallback != nullptr)
        m_dataCallback(0, code, 4, m_user);
    if (m_stateCallback != nullptr)
        m_stateCallback(m_index, code, m_user);
    return keep ? 1 : 0;
}

int CLongCfgSession::ProcessCallBackData(const uint8_t* data, uint32_t length)
{
    const uint32_t status = data != nullptr ? GetBe32(data + 4) : 0;
    uint32_t type = 0;
    uint32_t value = kLongCfgFailed;
    int keep = 0;
    // Status 1000 acknowledges the end and reports 1000. Status 1001 with a progress of 0–100
    // reports type 1 with that percentage. A progress above 100 reports 1002 but keeps receiving.
    // Status 1002, unknown statuses and the end of the link report 1002.
    if (status == 1000) {
        SendStatus(kLongCfgAckEnd);
        value = 1000;
        keep = 1;
    } else if (status == 1001 && length >= kMessageHead) {
        const uint32_t progress = GetBe32(data + 8);
        if (progress <= 100) {
            type = 1;
            value = progress;
        } else {
            SDK_LOG(LOG_LEVEL_ERR,
                    "CLongCfgSession::ProcessCallBackData Data Error, session id:[%d], Progress:[%d] !", m_index,
                    int(progress));
        }
        keep = 1;
    } else if (status == 1002) {
        SDK_LOG(LOG_LEVEL_ERR, "CLongCfgSession::ProcessCallBackData device reports failure, session id:[%d]",
                m_index);
    } else {
        // With no data, Recv has already set the failed state.
        if (data != nullptr)
            m_state.exchange(kLongCfgFailed);
        SDK_LOG(LOG_LEVEL_ERR, "CLongCfgSession::ProcessCallBackData Unknown Status, status = %d", 0);
    }
    if (m_dataCallback != nullptr)
        m_dataCallback(type, reinterpret_cast<uintptr_t>(&value), 4, m_user);
    return keep;
}

void CLongCfgSession::Report(uint32_t value)
{
    // Status values go to the session callback when one is set, otherwise to the data callback as
    // type 0.
    if (m_sessionCallback != nullptr)
        m_sessionCallback(m_index, value, nullptr, 0, m_user);
    else if (m_dataCallback != nullptr)
        m_dataCallback(0, value, 4, m_user);
}

int CLongCfgSession::ProcessStatusList(const uint8_t* data, uint32_t length)
{
    // Exactly one of the data and session callbacks must be set; with both or neither, the first
    // message ends receiving without any report.
    if ((m_dataCallback != nullptr) == (m_sessionCallback != nullptr))
        return 0;
    // The length word must equal the delivered length. A mismatch or the end of the link reports 3
    // and stops.
    if (data == nullptr || GetBe32(data) != length) {
        Report(3);
        return 0;
    }
    const uint32_t kind = GetBe32(data + 4);
    // Kind 20 carries a batch of 68-byte records. Kind 25 reports 0 and keeps receiving. Kind 70
    // reports 2 and stops. Any other kind stops without a report.
    if (kind == 20) {
        const uint32_t count = length >= kMessageHead ? GetBe32(data + 8) : 0;
        if (!CountFits(length, count, kStatusRecordSize)) {
            SDK_LOG(LOG_LEVEL_ERR, "session id:[%d] status list count %u past the message", m_index, count);
            m_state.exchange(kLongCfgFailed);
            Report(3);
            return 0;
        }
        // The stop flag is checked before each record, so a stopping session delivers no further
        // records.
        for (uint32_t i = 0; i < count && !m_stop.load(); ++i) {
            uint8_t device[kStatusRecordSize];
            uint8_t record[kStatusRecordSize] = {};
            std::memcpy(device, data + kMessageHead + size_t(i) * kStatusRecordSize, sizeof device);
            // Each record is converted into a zeroed 68-byte buffer. The session callback gets it
            // as type 1; the data callback gets its address as type 2.
            zcfg::ConvertLongCfgStatus(device, record, 1);
            if (m_sessionCallback != nullptr)
                m_sessionCallback(m_index, 1, record, kStatusRecordSize, m_user);
            else
                m_dataCallback(2, reinterpret_cast<uintptr_t>(record), kStatusRecordSize, m_user);
        }
        return 1;
    }
    if (kind == 25) {
        Report(0);
        return 1;
    }
    if (kind == 70)
        Report(2);
    return 0;
}

int CLongCfgSession::ProcessStreamInfoList(const uint8_t* data, uint32_t length)
{
    // Stream-info lists report only through the data callback; without one, receiving stops at the
    // first message.
    if (m_dataCallback == nullptr)
        return 0;
    if (data == nullptr || GetBe32(data) != length) {
        m_dataCallback(0, kLongCfgFailed, 4, m_user);
        return 0;
    }
    const uint32_t status = GetBe32(data + 4);
    // Statuses 1000 and 1002 are passed on as they are and end the session; only 1001 carries
    // 72-byte records.
    if (status == 1000 || status == 1002) {
        m_dataCallback(0, status, 4, m_user);
        return 0;
    }
    if (status != 1001)
        return 0;
    const uint32_t count = length >= kMessageHead ? GetBe32(data + 8) : 0;
    if (!CountFits(length, count, kStreamInfoRecordSize)) {
        SDK_LOG(LOG_LEVEL_ERR, "session id:[%d] stream list count %u past the message", m_index, count);
        m_state.exchange(kLongCfgFailed);
        m_dataCallback(0, kLongCfgFailed, 4, m_user);
        return 0;
    }
    for (uint32_t i = 0; i < count && !m_stop.load(); ++i) {
        ZXR_STREAM_INFO record{};
        zcfg::ConvertStreamInfo(data + kMessageHead + size_t(i) * kStreamInfoRecordSize, &record, 1);
        m_dataCallback(2, reinterpret_cast<uintptr_t>(&record), kStreamInfoRecordSize, m_user);
    }
    return 1;
}

int CLongCfgSession::ConvertListRecord()
{
    if (m_command == kLongCfgCmdList16387)
        return longcfg::ConvertCfg16387(m_deviceRecord.data(), m_sdkRecord.data(), 1);
    return longcfg::ConvertCfg16388(m_deviceRecord.data(), m_sdkRecord.data(), 1);
}

int CLongCfgSession::ProcessConfigList(const uint8_t* data, uint32_t length)
{
    // An empty device record buffer means the command was never sized, which fails the session.
    if (data == nullptr || GetBe32(data) != length || m_deviceRecord.empty()) {
        m_state.exchange(kLongCfgFailed);
        return 0;
    }
    const uint32_t status = GetBe32(data + 4);
    if (status == 1000) {
        // Once the flag is set, GetNext reports 1002 when the ring holds too little for the next
        // read, instead of 1001.
        m_listFinished = true;
        SendStatus(kLongCfgAckEnd);
        return 0;
    }
    if (status != 1001) {
        if (status == 1002)
            m_state.exchange(kLongCfgFailed);
        return 0;
    }
    const uint32_t count = length >= kMessageHead ? GetBe32(data + 8) : 0;
    if (count > kLongCfgMaxBatch) {
        SDK_LOG(LOG_LEVEL_ERR,
                "[CLongCfgSession::ProcessConfigList]struct number is larger than 128, struct number = %d",
                int(count));
        return -1;
    }
    const uint32_t deviceSize = uint32_t(m_deviceRecord.size());
    // For the 16387 list (280-byte records), a count of 2 needs a message of at least 12 + 560 =
    // 572 bytes.
    if (!CountFits(length, count, deviceSize)) {
        SDK_LOG(LOG_LEVEL_ERR, "session id:[%d] list count %u past the message", m_index, count);
        m_state.exchange(kLongCfgFailed);
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // Each device record is copied out, then converted into m_sdkRecord (728 or 612 bytes),
        // which is what the ring stores.
        std::memcpy(m_deviceRecord.data(), data + kMessageHead + size_t(i) * deviceSize, deviceSize);
        if (ConvertListRecord() != 0) {
            SDK_LOG(LOG_LEVEL_ERR, "CLongCfgSession::ProcessConfigList data error");
            // A record that fails conversion ends the batch. The records before it stay in the
            // ring and the batch is still acknowledged.
            break;
        }
        // While the ring is full the link is not read: wait for the reader
        // to make room, or for the session to stop.
        while (!WriteRing(m_sdkRecord.data(), uint32_t(m_sdkRecord.size()))) {
            const uint32_t hook = g_ringRetryMs.load();
            std::unique_lock<std::mutex> lock(m_stopLock);
            // The wait lasts up to the retry period (100 ms unless a test value is set) and ends
            // early only on stop. After it, WriteRing is tried again.
            m_stopCv.wait_for(lock, std::chrono::milliseconds(hook != 0 ? hook : kRingRetryMs),
                              [this] { return m_stop.load(); });
            if (m_stop.load())
                return 0;
        }
    }
    // The batch is acknowledged only after all its records are stored, so the next batch is
    // requested only once the ring has room.
    SendStatus(kLongCfgAckBatch);
    return 1;
}

bool CLongCfgSession::WriteRing(const uint8_t* data, uint32_t length)
{
    std::lock_guard<std::mutex> lock(m_ringLock);
    const uint32_t size = uint32_t(m_ring.size());
    if (size == 0 || length == 0)
        return false;
    // For example, with read at 1000 and write at 200 in the 1048576-byte ring, the used count is
    // 1048576 − 1000 + 200 = 1047776.
    const uint32_t used = m_write >= m_read ? m_write - m_read : size - m_read + m_write;
    // One byte always stays free, so equal positions mean empty.
    if (uint64_t(used) + length >= size)
        return false;
    // The copy splits at the end of the ring; when there is no wrap, the second copy moves zero
    // bytes.
    const uint32_t first = std::min(length, size - m_write);
    std::memcpy(m_ring.data() + m_write, data, first);
    std::memcpy(m_ring.data(), data + first, length - first);
    m_write = (m_write + length) % size;
    return true;
}

bool CLongCfgSession::ReadRing(uint8_t* out, uint32_t length)
{
    std::lock_guard<std::mutex> lock(m_ringLock);
    const uint32_t size = uint32_t(m_ring.size());
    if (size == 0 || length == 0)
        return false;
    const uint32_t used = m_write >= m_read ? m_write - m_read : size - m_read + m_write;
    // Only the full requested length is read; a request larger than what is stored takes nothing
    // out.
    if (length > used)
        return false;
    const uint32_t first = std::min(length, size - m_read);
    std::memcpy(out, m_ring.data() + m_read, first);
    std::memcpy(out + first, m_ring.data(), length - first);
    m_read = (m_read + length) % size;
    return true;
}

int CLongCfgSession::GetNext(void* buffer, uint32_t length, uint32_t* status)
{
    // The call always returns 0. The status is 1000 when a record was read, otherwise 1002 if the
    // list has ended or 1001 while more may come.
    if (ReadRing(static_cast<uint8_t*>(buffer), length)) {
        *status = kLongCfgNextRecord;
        // A receive thread waiting for room need not sit out its period.
        m_stopCv.notify_all();
        return 0;
    }
    *status = m_listFinished.load() ? kLongCfgNextFinished : kLongCfgNextPending;
    return 0;
}
