/*
 * Keeps one heartbeat link per device session. The session hands its connected socket to a command
 * connection and counts receive time-outs against the device's heartbeat period. It answers the
 * device's keep-alive and logout frames, forwards pushed messages to the message callback, and
 * carries one request-reply command at a time on the same link. Commands and the receive thread
 * meet through m_replyMutex and m_replyCv: a command registers its sequence and code, the receive
 * thread records the matching reply, and a stop wakes both. The engine maps handles to sessions
 * and opens, stops and enters them.
 */
#include "HalvexEngine.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ZANSDK.h"
#include "globalctrl/GlobalCtrl.h"
#include "link/CommandTable.h"
#include "link/MonitorServer.h"
#include "link/ProtocolWire.h"
#include "log/Log.h"
#include "login/UserCtrl.h"
#include "messcallback/MessCallBack.h"
#include "protocol/StatusConvertErrorCode.h"
#include "ByteOrder.h"

namespace {

// Test hook shared by every session: real waits are the nominal ones divided by this, never below
// 1 ms.
std::atomic<uint32_t> g_waitDivisor{1};

void SetError(uint32_t code)
{
    GetGlobalCtrl()->SetLastError(code);
}

uint32_t RealWait(uint32_t nominalMs)
{
    const uint32_t divisor = g_waitDivisor.load(std::memory_order_relaxed);
    // With divisor 8, 5000 ms become 625 ms and 3 ms become 0, which is raised to 1 so that no
    // wait is zero.
    const uint32_t ms = divisor > 1 ? nominalMs / divisor : nominalMs;
    return ms == 0 ? 1 : ms;
}

// The reply copy without touching the thread's last error: 0 or the SDK error.
uint32_t CopyReply(ShortCommand* command, const uint8_t* body, uint32_t length)
{
    if (command == nullptr || (body == nullptr && length != 0))
        return ZAN_ERR_PARAMETER;
    // With no caller buffer, the reply gets a malloc'd buffer of exactly its length, set in the
    // record with its size; with a caller buffer, the reply must fit in it. A zero-length reply
    // allocates nothing and sets received to 0.
    CommandRecvParam& recv = command->recv;
    if (recv.buffer == nullptr) {
        // The size comes from the device: cap it like the link does.
        if (length > kHeartLinkReplyMax)
            return ZAN_ERR_ALLOC_RESOURCE;
        if (length != 0) {
            recv.buffer = static_cast<char*>(std::malloc(length));
            if (recv.buffer == nullptr) {
                SDK_LOG(LOG_LEVEL_ERR, "halvex NEWARRAY alloc memory[%u] failed[syserr: %d]", length, errno);
                return ZAN_ERR_ALLOC_RESOURCE;
            }
            recv.bufferSize = length;
        }
    } else if (recv.bufferSize < length) {
        return ZAN_ERR_NOENOUGH_BUF;
    }
    if (length != 0)
        std::memcpy(recv.buffer, body, length);
    recv.received = length;
    return 0;
}

} // namespace

uint32_t HeartTimeoutOfClass(uint8_t timeoutClass)
{
    // Classes 1 and 2 have their own time-outs; every other value, 0 included, takes the default.
    switch (timeoutClass) {
    case 1: return kHeartTimeoutClass1Ms;
    case 2: return kHeartTimeoutClass2Ms;
    default: return kHeartTimeoutDefaultMs;
    }
}

void SetHeartLinkWaitDivisor(uint32_t divisor)
{
    g_waitDivisor.store(divisor == 0 ? 1 : divisor, std::memory_order_relaxed);
}

uint32_t GetHeartLinkWaitDivisor()
{
    return g_waitDivisor.load(std::memory_order_relaxed);
}

// ---- session ---------------------------------------------------------------

CHalvexSession::~CHalvexSession()
{
    Fini();
}

int CHalvexSession::Fini()
{
    return 0;
}

int CHalvexSession::InitSession(int index, int userId, int socket, uint16_t heartbeat, uint8_t overtimes)
{
    m_index = index;
    m_userId = userId;
    m_socket = socket;
    m_heartbeat = heartbeat;
    m_overtimes = overtimes;
    // The peer is read while the socket is still the session's own; a failure leaves a zeroed
    // address.
    PeerAddressOf(socket, &m_peer);
    return 0;
}

int CHalvexSession::OpenCommandConnection()
{
    // A second open on the same session is an order error; a stop already under way gives -1
    // without touching the last error.
    if (m_linkId != -1) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    if (m_stop.load() != 0)
        return -1;
    UserCtrl* uc = GetUserCtrl();
    LinkParam param{};
    param.linkType = 0;
    param.command = linkwire::kCmdPushLink;
    param.deviceUserId = uint32_t(uc->GetDeviceUserID(m_userId));
    param.deviceVersion = uc->GetDeviceVersion(m_userId);
    param.clientVersion = kHeartLinkClientVersion;
    param.socket = m_socket;
    param.attach = 1;
    uc->GetDeviceAddr(m_userId, &param.deviceAddr);
    uint32_t id = 0;
    if (::OpenCommandConnection(&param, &CHalvexSession::HalvexRecvCallBack, this, &id) != 0) {
        SetError(ZAN_ERR_NETWORK_FAIL_CONNECT);
        return -1;
    }
    m_linkId = int(id);
    // The socket belongs to the link from here on.
    m_socket = -1;
    SDK_LOG(LOG_LEVEL_DBG, "OpenCommandConnection [%d] success!", m_linkId);
    // The time-out count restarts with the new link.
    m_timeOutCounter = 0;
    // The time-out goes in before receiving starts, so that the first wait
    // already counts by the session's rule.
    SetCommandRecvTimeOut(m_linkId, int(RealWait(m_recvTimeoutMs)));
    PauseCommandRecv(m_linkId, 1);
    return 0;
}

int CHalvexSession::StartHalvex()
{
    SDK_LOG(LOG_LEVEL_DBG, "push--[%d]StartHalvex in", m_index);
    // The receive time-out comes from the user's time-out class; it must be
    // in place before the link's receive thread counts anything.
    UserInfo info{};
    // When the user's information cannot be read, the time-out already in m_recvTimeoutMs stays.
    if (GetUserCtrl()->GetUserInfo(m_userId, &info) == 0)
        m_recvTimeoutMs = HeartTimeoutOfClass(info.deviceInfo.listenByte);
    if (OpenCommandConnection() != 0)
        return -1;
    // The link count rises only once the link is open, and StopHalvex lowers it only when a link
    // id is set, so the two balance.
    GetUserCtrl()->IncLinkNum(MODULE_HALVEX, m_userId);
    return 0;
}

int CHalvexSession::StopHalvex()
{
    // Only the first call goes on; any later one returns -1 without setting an error, so the link
    // is never stopped or closed twice.
    if (m_stop.exchange(1) != 0) {
        SDK_LOG(LOG_LEVEL_DBG, "[%d]StopHalvex in,m_bHalvexStop[%d]", m_index, 1);
        return -1;
    }
    SDK_LOG(LOG_LEVEL_DBG, "[%d]StopHalvex in", m_index);
    {
        // Waiting commands see the stop now.
        std::lock_guard<std::mutex> lock(m_replyMutex);
        m_replyCv.notify_all();
    }
    if (m_linkId != -1) {
        // Stopping shuts the connection down before it joins the receive
        // thread: a send blocked on a device that stopped reading ends at
        // once, a keep-alive answer as well as a command, and no callback
        // runs after it.
        StopCommandConnection(m_linkId);
        WaitForCommands();
        // The connection is closed only after every entered command has left, so none sends on a
        // closed id.
        CloseCommandConnection(m_linkId);
        m_linkId = -1;
        GetUserCtrl()->DecLinkNum(MODULE_HALVEX, m_userId);
    } else if (m_socket >= 0) {
        close(m_socket);
        m_socket = -1;
    }
    SDK_LOG(LOG_LEVEL_DBG, "[%d]StopHalvex out", m_index);
    return 0;
}

bool CHalvexSession::Enter()
{
    std::lock_guard<std::mutex> lock(m_replyMutex);
    // The stop is checked under the mutex that WaitForCommands waits on, so once the count reaches
    // zero after a stop, no command can enter any more.
    if (m_stop.load() != 0)
        return false;
    ++m_inFlight;
    return true;
}

void CHalvexSession::Leave()
{
    std::lock_guard<std::mutex> lock(m_replyMutex);
    --m_inFlight;
    // The notify lets WaitForCommands see the count fall.
    m_replyCv.notify_all();
}

void CHalvexSession::WaitForCommands()
{
    // After the stop every step of a command ends at once (its send fails on
    // the shut connection, its waits see the stop); in any case none lasts
    // longer than the longest reply wait.
    const auto round = std::chrono::milliseconds(RealWait(kHeartSlowWaitMs) + 1000);
    std::unique_lock<std::mutex> lock(m_replyMutex);
    // Logs once per round and waits again; it returns only when every entered command has left.
    while (!m_replyCv.wait_for(lock, round, [&] { return m_inFlight == 0; }))
        SDK_LOG(LOG_LEVEL_ERR, "[%d] StopHalvex waits for %d command(s)", m_index, m_inFlight);
}

int CHalvexSession::HalvexRecvCallBack(void* user, char* data, uint32_t length, uint32_t error)
{
    auto* session = static_cast<CHalvexSession*>(user);
    // Trampoline for the link: user is the session pointer given to the link in
    // OpenCommandConnection.
    return session != nullptr ? session->OnReceive(data, length, error) : -1;
}

int CHalvexSession::OnReceive(char* data, uint32_t length, uint32_t error)
{
    // After a stop nothing is processed, and -1 goes back to the link.
    if (m_stop.load() != 0)
        return -1;
    if (error == 0) {
        m_timeOutCounter = 0;
        // Any frame ends an outage: the resume message goes out once, and both exception counts
        // restart.
        if (m_exceptionFlag.load() == 1) {
            SendExceptionMessage(ZAN_EXCEPTION_RESUME_KEEPALIVE, m_userId, m_index);
            m_exceptionFlag = 0;
            m_exceptionCount = 0;
        }
        ProcessHalvexRecv(reinterpret_cast<const uint8_t*>(data), length);
        return 0;
    }
    // Once more outages than the overtimes count have been raised, errors are no longer counted
    // and -1 goes back to the link.
    if (m_exceptionCount.load() > int(m_overtimes))
        return -1;
    // m_timeOutCounter counts consecutive failures; any frame resets it.
    const int counter = ++m_timeOutCounter;
    if (error == ZAN_ERR_NETWORK_RECV_TIMEOUT) {
        SetError(ZAN_ERR_NETWORK_RECV_TIMEOUT);
        SDK_LOG(LOG_LEVEL_ERR, "518-Halvex chan [%d] recv timeout[%d]!", m_index, counter);
    } else {
        SDK_LOG(LOG_LEVEL_ERR, "Halvex [%d] recv error[%u]!", m_index, error);
    }
    SDK_LOG(LOG_LEVEL_DBG, "pHalvex->m_nTimeOutCounter [%d] pHalvex->m_wHeartbeatTime[%d]!", counter, m_heartbeat);
    // The rule counts nominal seconds, whatever the test hook does to the
    // real waits.
    const int64_t seconds = int64_t(m_recvTimeoutMs / 1000);
    // With a 5000 ms time-out (5 s) and a heartbeat of 12, counters 1, 2 and 3 give 4, 9 and 14,
    // so the third consecutive time-out raises an outage and restarts the count.
    if (seconds * counter - 1 > int64_t(m_heartbeat)) {
        ++m_exceptionCount;
        m_timeOutCounter = 0;
        ProcessRecvException();
    }
    return 0;
}

void CHalvexSession::ProcessRecvException()
{
    // Only the first outage of a run sends the keep-alive exception; OnReceive clears the flag
    // with the next frame.
    if (m_exceptionFlag.exchange(1) == 0)
        SendExceptionMessage(ZAN_EXCEPTION_KEEPALIVE, m_userId, m_index);
    // Equality sends the logout notice once, at the outage that reaches the overtimes count.
    if (m_exceptionCount.load() == int(m_overtimes)) {
        SDK_LOG(LOG_LEVEL_ERR, "push-ProcessRecvException RegMessageCallBack logout[%d]!", m_userId);
        SendLogoutNotice();
    }
}

void CHalvexSession::SendLogoutNotice()
{
    UserInfo info{};
    // No notice is sent when the user's information cannot be read.
    if (GetUserCtrl()->GetUserInfo(m_userId, &info) != 0)
        return;
    ZXR_REGISTER_MESSAGE notice{};
    std::memcpy(notice.sDeviceID, info.userName, sizeof notice.sDeviceID);
    std::memcpy(notice.sPassword, info.password, sizeof notice.sPassword);
    std::memcpy(notice.sSerialNumber, info.deviceInfo.serialNumber, sizeof notice.sSerialNumber);
    notice.dwDeviceValue = info.deviceInfo.devType;
    notice.byLogon = 0;
    notice.byTimeoutClass = info.deviceInfo.listenByte;
    if (CMessCallBack* holder = GetMsgCallBackInstance())
        holder->ProcessRegMessCallBack(m_userId, &notice, nullptr);
}

void CHalvexSession::ProcessHalvexRecv(const uint8_t* data, uint32_t length)
{
    // The link hands over whole units; anything shorter than a header (bytes
    // that did not start a frame) carries nothing to act on.
    if (data == nullptr || length < kHeartHeader)
        return;
    // The command code is the big-endian word at header offset 8. Device logout and keep-alive are
    // answered on this thread, and every frame that is not pushed is taken as a reply.
    const uint32_t command = byteorder::GetBe32(data + 8);
    switch (command) {
    case kCmdDeviceLogout:
        SDK_LOG(LOG_LEVEL_INF, "[%d]device logout!", m_userId);
        SendResponse(data, command);
        return;
    case kCmdDeviceKeepAlive:
        SendResponse(data, command);
        return;
    case kCmdPushMessage:
        ProcessPushMessage(data + kHeartHeader, length - kHeartHeader);
        return;
    default:
        SDK_LOG(LOG_LEVEL_DBG, "ProcessHalvexRecvProcessHalvexRecv, other command:0x%x!", command);
        ProcessReply(data, length);
        return;
    }
}

void CHalvexSession::ProcessPushMessage(const uint8_t* body, uint32_t length)
{
    // The words read below reach body offset 83.
    if (length < kPushMessageMinBody) {
        SDK_LOG(LOG_LEVEL_ERR, "[%d] push message of %u bytes dropped", m_index, length);
        return;
    }
    uint8_t message[kPushMessageRecord] = {};
    auto copyWord = [&](size_t at) {
        const uint32_t v = byteorder::GetBe32(body + at);
        std::memcpy(message + at, &v, 4);
    };
    // The words at 0, 4, 40, 76 and 80 go from big-endian into host order, the 32 bytes at 8 are
    // copied as they are, and every other byte of the record stays zero.
    copyWord(0);
    copyWord(4);
    std::memcpy(message + 8, body + 8, 32);
    copyWord(40);
    copyWord(76);
    copyWord(80);

    ZXR_ALARMER source{};
    source.lCommand = kPushMessageType;
    source.lUserID = m_userId;
    UserCtrl* uc = GetUserCtrl();
    LUX_ADDR_T addr{};
    // A device address of family 0 counts as none: the port is 0 and the IP fields stay unmarked.
    const bool haveAddr = uc->GetDeviceAddr(m_userId, &addr) == 0 && addr.family != 0;
    source.wLinkPort = haveAddr ? LUX_GetAddrPort(&addr) : 0;
    ZXR_ALARMER_EX& ex = source.struAlarmerEx;
    ex.byUserIDValid = 1;
    ex.bySerialValid = 1;
    ex.lUserID = m_userId;
    UserDeviceInfo dev{};
    if (uc->GetDeviceInfo(m_userId, &dev) == 0)
        std::memcpy(ex.sSerialNumber, dev.serialNumber, sizeof ex.sSerialNumber);
    if (haveAddr) {
        ex.byLinkPortValid = 1;
        ex.byDeviceIPValid = 1;
        ex.wLinkPort = LUX_GetAddrPort(&addr);
        char text[160] = {};
        LUX_GetAddrStringEx(&addr, text, int(sizeof text));
        // The text is copied only when it fits together with its terminator.
        if (std::strlen(text) < sizeof ex.sDeviceIP)
            std::memcpy(ex.sDeviceIP, text, std::strlen(text) + 1);
        ex.byIpProtocol = addr.family == LUX_AF_INET6 ? 1 : 0;
    }
    if (CMessCallBack* holder = GetMsgCallBackInstance())
        holder->ProcessMessCallBack(&source, reinterpret_cast<char*>(message), kPushMessageRecord);
}

void CHalvexSession::ProcessReply(const uint8_t* data, uint32_t length)
{
    // ProcessHalvexRecv has already checked that a whole header is there, so these reads stay
    // inside it.
    const uint8_t status = data[6];
    const uint32_t command = byteorder::GetBe32(data + 8);
    const uint32_t sequence = byteorder::GetBe32(data + 12);
    // bodyLength is widened to 64 bits below, so a value near 2^32 cannot wrap round to equal the
    // received size.
    const uint32_t bodyLength = byteorder::GetBe32(data + 16);
    // The length field must describe exactly what arrived.
    if (uint64_t(bodyLength) + kHeartHeader != length) {
        SDK_LOG(LOG_LEVEL_ERR, "[%d] reply length %u does not match the %u bytes received", m_index, bodyLength,
                length);
        return;
    }
    std::lock_guard<std::mutex> lock(m_replyMutex);
    // A reply that comes after its command gave up, or that belongs to another command, is
    // dropped: m_waiting is false once the turn ends, and every command gets a new sequence. The
    // order error is set on the receive thread.
    if (!m_waiting || sequence != m_pendingSequence || command != m_pendingCommand) {
        SDK_LOG(LOG_LEVEL_ERR,
                "halvex success,sequence or command is fault,index[%d], m_struHead.dwSequence[%u], command[%x], "
                "m_struHead.dwCommand[%x]!",
                m_index, sequence, m_pendingCommand, command);
        SetError(ZAN_ERR_ORDER);
        return;
    }
    if (status != 1) {
        SDK_LOG(LOG_LEVEL_ERR, "halvex status is error[%d] SemPost m_semExit!", status);
        uint32_t converted = 0;
        ConvertCommandStatusToErrorCode(status, &converted);
        // A status without a known error code still fails the command, as wrong data.
        m_replyError = converted != 0 ? converted : ZAN_ERR_NETWORK_ERRORDATA;
    } else {
        // The copy runs under the mutex while the command is still waiting, so m_pendingRecord is
        // still the waiting caller's record; endTurn clears it under the same mutex.
        m_replyError = CopyReply(m_pendingRecord, data + kHeartHeader, bodyLength);
    }
    m_replied = true;
    m_waiting = false;
    m_replyCv.notify_all();
}

int CHalvexSession::SendResponse(const uint8_t* header, uint32_t command)
{
    UserInfo info{};
    // A logout is answered only for a known user, so that the notice sent after it can be built.
    if (command == kCmdDeviceLogout && GetUserCtrl()->GetUserInfo(m_userId, &info) != 0)
        return -1;
    uint8_t answer[kHeartHeader];
    std::memcpy(answer, header, kHeartHeader);
    // The answer is the device's own header with bytes 4 to 7 set and a zero body length, so it
    // keeps the same command and sequence.
    answer[4] = 1;
    answer[5] = uint8_t(kHeartHeader);
    answer[6] = 1;
    answer[7] = uint8_t(answer[7] | 1);
    byteorder::PutBe32(answer + 16, 0);
    SendBuffer content{reinterpret_cast<char*>(answer), kHeartHeader};
    // On the receive thread: a device that takes no answer within the
    // receive time-out fails it, and the thread goes back to counting.
    if (SendCommandContentWithoutRecv(m_linkId, &content, int(RealWait(m_recvTimeoutMs))) != 0) {
        SetError(ZAN_ERR_NETWORK_SEND);
        // A failed answer counts like a receive time-out.
        ++m_timeOutCounter;
        return -1;
    }
    if (command == kCmdDeviceLogout) {
        SDK_LOG(LOG_LEVEL_INF, "push-RegMessageCallBack device logout[%d] SendResponse!", m_userId);
        SendLogoutNotice();
    }
    return 0;
}

int CHalvexSession::SendCommand(ShortCommand* cmd)
{
    if (cmd == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    const uint32_t command = cmd->link.command;
    const uint32_t bodyLength = cmd->send.data != nullptr ? cmd->send.length : 0;
    // The same cap as for replies bounds the send buffer allocated below.
    if (bodyLength > kHeartLinkReplyMax) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // The bound of each step: the turn, the send and the reply wait.
    const uint32_t waitMs = RealWait(command == kCmdSlowHeartCommand ? kHeartSlowWaitMs : m_recvTimeoutMs);
    const auto wait = std::chrono::milliseconds(waitMs);

    std::unique_lock<std::mutex> lock(m_replyMutex);
    // One command runs on the link at a time, and m_busy marks the turn; a stop also ends this
    // wait, so queued commands do not hold StopHalvex up.
    if (!m_replyCv.wait_for(lock, wait, [&] { return !m_busy || m_stop.load() != 0; })) {
        SDK_LOG(LOG_LEVEL_ERR, "[%d] command[0x%x] found the link busy for %u ms", m_index, command, waitMs);
        SetError(ZAN_ERR_NETWORK_RECV_TIMEOUT);
        return -1;
    }
    if (m_stop.load() != 0 || m_linkId == -1) {
        SDK_LOG(LOG_LEVEL_ERR, "[%d]SendCommandUseHeartLink in,m_bHalvexStop[%d]", m_index, m_stop.load());
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    // From here on, every way out must clear m_busy and notify, or each later command would wait
    // out its whole turn.
    m_busy = true;
    const int link = m_linkId;
    const uint32_t total = bodyLength + kHeartHeader;
    uint8_t* message = m_sendBuffer;
    uint8_t* temporary = nullptr;
    // A message larger than the fixed buffer gets a temporary one for this send only. m_sendBuffer
    // may be used unlocked because m_busy keeps other commands out.
    if (total > kHeartSendBuffer) {
        temporary = static_cast<uint8_t*>(std::malloc(total));
        if (temporary == nullptr) {
            SDK_LOG(LOG_LEVEL_ERR, "halvex ZXR_ALLOC_RESOURCE_ERROR failed!");
            m_busy = false;
            m_replyCv.notify_all();
            SetError(ZAN_ERR_ALLOC_RESOURCE);
            return -1;
        }
        message = temporary;
    }
    // Each command takes a new sequence, so a late reply to an earlier one never matches this
    // wait.
    const uint32_t sequence = ++m_sequence;
    std::memset(message, 0, kHeartHeader);
    std::memcpy(message, linkwire::kPushMagic, 4);
    message[4] = (command == 0x30101 || command == 0x30102) ? 2 : 1;
    message[5] = uint8_t(kHeartHeader);
    message[6] = 1;
    message[7] = 0;
    byteorder::PutBe32(message + 8, command);
    byteorder::PutBe32(message + 12, sequence);
    byteorder::PutBe32(message + 16, bodyLength);
    if (bodyLength != 0)
        std::memcpy(message + kHeartHeader, cmd->send.data, bodyLength);
    SDK_LOG(LOG_LEVEL_DBG, "command[0x%x]pCommCond->SendBuf.len[%u]", command, bodyLength);

    // Register the wait before sending: the reply can come at once.
    m_waiting = true;
    m_replied = false;
    m_replyError = 0;
    m_pendingCommand = command;
    m_pendingSequence = sequence;
    m_pendingRecord = cmd;
    // Ends the turn, whatever ended the command; true when a reply for this
    // very command was recorded. Called with the mutex held.
    auto endTurn = [&] {
        m_waiting = false;
        m_pendingRecord = nullptr;
        m_pendingCommand = 0;
        const bool replied = m_replied;
        m_replied = false;
        m_busy = false;
        m_replyCv.notify_all();
        return replied;
    };

    // No lock across the send: a stop shuts the connection down under it.
    lock.unlock();
    SendBuffer content{reinterpret_cast<char*>(message), total};
    const int sent = SendCommandContentWithoutRecv(link, &content, int(waitMs));
    std::free(temporary);
    lock.lock();
    // Only the fixed buffer is cleared, so the body does not stay in the session after the send.
    if (temporary == nullptr)
        std::memset(m_sendBuffer, 0, sizeof m_sendBuffer);
    if (sent != 0) {
        SDK_LOG(LOG_LEVEL_ERR, "SendContentWithoutRecv failed!");
        endTurn();
        // A send that fails after a stop is reported as an order error, because the stop shut the
        // connection down under it.
        SetError(m_stop.load() != 0 ? ZAN_ERR_ORDER : ZAN_ERR_NETWORK_SEND);
        return -1;
    }

    // The result of the wait is not used: endTurn's m_replied decides, since a reply may land just
    // as the time runs out.
    m_replyCv.wait_for(lock, wait, [&] { return m_replied || m_stop.load() != 0; });
    // Only a reply recorded for this very command counts; a stop wakes the
    // wait without one.
    const uint32_t replyError = m_replyError;
    if (!endTurn()) {
        if (m_stop.load() != 0) {
            SetError(ZAN_ERR_ORDER);
            return -1;
        }
        SDK_LOG(LOG_LEVEL_ERR, "halvex LUX_SemTimedWait m_nTime[%u] failed!", waitMs);
        SetError(ZAN_ERR_NETWORK_RECV_TIMEOUT);
        return -1;
    }
    if (replyError != 0) {
        SDK_LOG(LOG_LEVEL_ERR, "halvex SendCommandUseHeartLink error[%u]!", replyError);
        SetError(replyError);
        return -1;
    }
    SDK_LOG(LOG_LEVEL_DBG, "SendCommandUseHeartLink out[%d]!", m_index);
    return 0;
}

// ---- engine ----------------------------------------------------------------

int CHalvexEngine::StartHalvexWork(int userId, int* handle, int socket, uint16_t heartbeat, uint8_t overtimes)
{
    // Set first, so the caller sees -1 on every later failure.
    if (handle != nullptr)
        *handle = -1;
    // An engine with a use count of 0 is an order error, and this test runs before the null-handle
    // test.
    if (UseCount() == 0) {
        SDK_LOG(LOG_LEVEL_ERR, "userid[%d] StartHalvexWork CheckEngineInitState failed", userId);
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    if (handle == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // OpenSession runs the init step, then the start; the session's index becomes the handle.
    const int index = OpenSession(
        userId,
        [&](CHalvexSession* s, int i) {
            if (s->InitSession(i, userId, socket, heartbeat, overtimes) != 0) {
                SDK_LOG(LOG_LEVEL_ERR, "[%d] InitSession fail in FiniSession", i);
                return -1;
            }
            return 0;
        },
        [](CHalvexSession* s, int) { return s->StartHalvex(); });
    if (index < 0)
        return -1;
    *handle = index;
    return 0;
}

int CHalvexEngine::StopHalvexWork(int handle)
{
    if (handle < 0 || handle >= kHeartLinkSessions) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    if (GetSession(handle) == nullptr) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    SDK_LOG(LOG_LEVEL_DBG, "push--StopHalvexWork[%d]", handle);
    if (CloseSession(handle) != 0) {
        // A close that failed without setting an error of its own still reports an order error, so
        // the caller never reads 0.
        uint32_t error = 0;
        GetGlobalCtrl()->GetLastError(&error);
        if (error == 0)
            SetError(ZAN_ERR_ORDER);
        return -1;
    }
    return 0;
}

int CHalvexEngine::SendCommandUseHeartLink(int handle, ShortCommand* command)
{
    // A handle out of range is a parameter error even before the module
    // has started: callers tell a bad handle from a link not there yet.
    if (handle < 0 || handle >= kHeartLinkSessions) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // The slot's lock is held only to enter the session: a stop waits for
    // the commands inside it before the session goes, and ends them first.
    return UseSession(handle, [&](CHalvexSession* s) {
        if (command == nullptr) {
            SetError(ZAN_ERR_PARAMETER);
            return -1;
        }
        return s->SendCommand(command);
    });
}

int CHalvexEngine::GetHeartParam(int handle, uint16_t* heartbeat, uint8_t* overtimes)
{
    // Null outputs are refused before the handle is looked at.
    if (heartbeat == nullptr || overtimes == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    return WithSession(handle, [&](CHalvexSession* s) {
        s->GetHeartParam(heartbeat, overtimes);
        return 0;
    });
}

int CHalvexEngine::GetPeerAddress(int handle, LUX_ADDR_T* out)
{
    if (out == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    return WithSession(handle, [&](CHalvexSession* s) {
        *out = s->PeerAddress();
        return 0;
    });
}

int PeerAddressOf(int socket, LUX_ADDR_T* out)
{
    *out = LUX_ADDR_T{};
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (socket < 0 || getpeername(socket, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
        return -1;
    char text[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
        inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        // The address is built from its text form, and the port goes from network to host order.
        return LUX_MakeAddrByString(LUX_AF_INET, text, ntohs(a->sin_port), out);
    }
    if (ss.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
        inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        return LUX_MakeAddrByString(LUX_AF_INET6, text, ntohs(a->sin6_port), out);
    }
    return -1;
}

bool SameHost(const LUX_ADDR_T& a, const LUX_ADDR_T& b)
{
    // Family 0 is never the same host, not even against another empty address; ports are not
    // compared.
    if (a.family == 0 || a.family != b.family)
        return false;
    if (a.family == LUX_AF_INET)
        return a.ipv4 == b.ipv4;
    return std::memcmp(a.ipv6, b.ipv6, sizeof a.ipv6) == 0;
}

CHalvexEngine* GetHalvexEngine()
{
    static CHalvexEngine* engine = new CHalvexEngine();
    return engine;
}

int CopyHeartLinkReply(ShortCommand* command, const uint8_t* body, uint32_t length)
{
    // The same copy as CopyReply, with its error put into the thread's last error.
    const uint32_t error = CopyReply(command, body, length);
    if (error != 0) {
        GetGlobalCtrl()->SetLastError(error);
        return -1;
    }
    return 0;
}
