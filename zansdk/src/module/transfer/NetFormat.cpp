/*
 * Runs a disk format on a device and tracks its progress. A session stores the user and disk. For
 * a push-mode device, Begin only sends a push request naming the disk and the slot index, and the
 * device's connect-back arrives through Format3GStart and Attach. Otherwise Begin opens the link
 * at once. Both paths meet in FormatStart, and then HandlePacket turns each frame into disk,
 * progress and state values that GetFormatProgress reads. Stop waits out any attach before it
 * tears down the link.
 */
#include "transfer/NetFormat.h"

#include "ZANSDK.h"
#include "link/CommandTable.h"
#include "login/CommandWithUser.h"
#include "login/UserCtrl.h"
#include "messcallback/MessCallBack.h"
#include "transfer/TransferCommon.h"

using transfer::GetBe32;
using transfer::LastError;
using transfer::PutBe16;
using transfer::PutBe32;
using transfer::SetError;

namespace {

// Atomic so that a test can swap the sender while other threads load it.
std::atomic<TransferPushSender> g_pushSender{nullptr};

} // namespace

void SetFormatSerialPushSenderForTest(TransferPushSender sender)
{
    g_pushSender.store(sender);
}

// A test sender, when one is set, replaces the real command. Its result is returned as is.
int SendTransferPushRequest(int user, uint32_t command, const void* body, uint32_t length)
{
    const TransferPushSender sender = g_pushSender.load();
    if (sender != nullptr)
        return sender(user, command, body, length);
    return SendCommandWithUser(user, command, body, length);
}

int CNetFormatSession::Prepare(int index, int user, int disk)
{
    m_index = index;
    m_userId = user;
    m_askedDisk = disk;
    return 0;
}

int CNetFormatSession::Begin()
{
    UserDeviceInfo info = {};
    if (GetUserCtrl()->GetDeviceInfo(m_userId, &info) != 0)
        return -1;
    if (info.pushFlag == 1) {
        // The push body is laid out as [BE u32 disk][BE u16 slot index][2 zero bytes].
        uint8_t body[8] = {};
        PutBe32(body, uint32_t(m_askedDisk));
        PutBe16(body + 4, uint16_t(m_index));
        return SendTransferPushRequest(m_userId, kCmdFormatDisk, body, sizeof body);
    }
    return FormatStart();
}

int CNetFormatSession::Attach(int user, int socket)
{
    // Refuses a socket offered for another user or for a session that already has a link. The -2
    // tells AttachSession that the session was left alone.
    if (user != m_userId || m_linkId.load() != -1) {
        SetError(ZAN_ERR_PARAMETER);
        return -2;
    }
    m_socket = socket;
    m_attached = 1;
    return FormatStart();
}

int CNetFormatSession::FormatStart()
{
    // The state is set before the open and put back to -1 if the open fails.
    m_state.store(kFormatRunning);
    if (OpenLink() != 0) {
        m_state.store(-1);
        return -1;
    }
    // A 0 from IncLinkNum means the link was counted; StopSessionLink then receives this flag to
    // undo it.
    if (GetUserCtrl()->IncLinkNum(MODULE_FORMAT, m_userId) == 0)
        m_linkCounted = true;
    return 0;
}

int CNetFormatSession::OpenLink()
{
    // A second open on a live link is refused with an order error.
    if (m_linkId.load() != -1) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    uint8_t body[4];
    PutBe32(body, uint32_t(m_askedDisk));
    transfer::LinkOpen open(m_userId, kCmdFormatDisk, &OnData, this, m_linkId);
    open.body = body;
    open.bodyLength = sizeof body;
    // For an attached session, the device's own socket is used and no request is sent.
    open.socket = m_socket;
    open.attach = m_attached != 0;
    if (OpenDeviceLink(open) != 0)
        return -1;
    // The time-out is in place before the first wait of the receive thread.
    transfer::StartLinkReceive(m_linkId.load(), m_timeouts, m_timeoutLimit);
    return 0;
}

// Order matters here. The failed state is visible before the exception goes out, and then the
// callback is switched off so that no later frame can overwrite the state.
void CNetFormatSession::Fail()
{
    m_state.store(kFormatFailed);
    SendExceptionMessage(ZAN_EXCEPTION_DISKFORMAT, m_userId, m_index);
    EnableCommandCallBack(m_linkId.load(), 0);
}

int CNetFormatSession::OnData(void* user, char* data, uint32_t length, uint32_t error)
{
    return static_cast<CNetFormatSession*>(user)->HandlePacket(reinterpret_cast<const uint8_t*>(data), length,
                                                                error);
}

int CNetFormatSession::HandlePacket(const uint8_t* data, uint32_t length, uint32_t error)
{
    // Consecutive time-outs are counted. With the default limit of 6, the first five return 0 and
    // the sixth fails the session.
    if (error == ZAN_ERR_NETWORK_RECV_TIMEOUT) {
        SDK_LOG(LOG_LEVEL_DBG, "[%d] Format Recv timeout: %d", m_index, int(m_timeouts + 1));
        if (++m_timeouts < m_timeoutLimit)
            return 0;
        Fail();
        return -1;
    }
    if (error != 0 || length < 8) {
        // A receive error, or a frame too short for its type word.
        SDK_LOG(LOG_LEVEL_ERR, "[%d] Format Recv error!", m_index);
        Fail();
        return -1;
    }
    // Any complete frame restarts the time-out count.
    m_timeouts = 0;
    SDK_LOG(LOG_LEVEL_DBG, "[%d] FormatFormatFormat Recv data, nDatalen = %d!", m_index, int(length));
    // The frame type is the word at offset 4.
    switch (GetBe32(data + 4)) {
    case 28:
        // A progress frame needs 16 bytes: the disk at offset 8 and the percentage at offset 12.
        if (length < 16) {
            Fail();
            break;
        }
        m_state.store(kFormatRunning);
        m_disk.store(int(GetBe32(data + 8)));
        m_progress.store(int(GetBe32(data + 12)));
        break;
    case 29:
        m_progress.store(100);
        m_state.store(kFormatFinished);
        // Switching off the callback after the finish keeps kFormatFinished final.
        EnableCommandCallBack(m_linkId.load(), 0);
        break;
    case 12:
    case 16:
        Fail();
        break;
    default:
        SDK_LOG(LOG_LEVEL_ERR, "[%d] Format error: other error!", m_index);
        Fail();
        break;
    }
    // Frame cases return 0 even after Fail; the failure shows in m_state and in the disabled
    // callback.
    return 0;
}

int CNetFormatSession::Stop()
{
    // An attach runs to its end before the link goes.
    m_users.CloseAndWait(std::chrono::milliseconds(transfer::LinkRecvTimeout() + 1000), "StopFormat", m_index);
    transfer::StopSessionLink(m_linkId, {}, nullptr, MODULE_FORMAT, m_userId, m_linkCounted);
    return 0;
}

int CNetFormatEngine::StartFormat(int user, int disk, int* handle)
{
    if (handle == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    return transfer::StartSession<FormatModule>(
        user, handle, [&](CNetFormatSession* s, int slot) { return s->Prepare(slot, user, disk); },
        [](CNetFormatSession* s) { return s->Begin(); });
}

int CNetFormatEngine::GetFormatProgress(int handle, int* disk, int* progress, int* state)
{
    // All three outputs must be given.
    if (disk == nullptr || progress == nullptr || state == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    return transfer::ReadSession<FormatModule>(handle, disk,
                                               [&](CNetFormatSession* s) { s->Progress(disk, progress, state); });
}

// Hands the socket a push-mode device opened back to the session named by `handle`; Attach then
// opens the link on it.
int CNetFormatEngine::Format3GStart(int user, int handle, int socket)
{
    // A failed attach of the session's own user ends the session; a refused
    // one leaves it alone.
    return transfer::AttachSession<FormatModule>(handle,
                                                 [&](CNetFormatSession* s) { return s->Attach(user, socket); });
}

// Returns the process-wide engine. It is created on first use and never freed.
CNetFormatEngine* GetNetFormatEngine()
{
    static CNetFormatEngine* engine = new CNetFormatEngine();
    return engine;
}
