/*
 * Runs firmware upgrades over a command link, one session per slot of the upgrade module. Prepare
 * checks the type and its parameter, opens the file and reads the device's push flag. Begin then
 * either opens the link and starts the send thread, or, for a push device, only runs the resume
 * exchange and waits for Attach to open the link on the socket the device connected back on. The
 * send thread streams the file and waits on the acknowledgement and end semaphores, which the
 * receive callback posts through ReadUpgradePacket while it updates state and progress. Stop
 * drains attaches before it tears down the link, the thread and the file.
 */
#include "transfer/NetUpgrade.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ConvertMatrixParam.h"
#include "ZANSDK.h"
#include "link/CommandTable.h"
#include "login/CommandWithUser.h"
#include "login/UserCtrl.h"
#include "transfer/TransferCommon.h"
#include "transfer/UpgradeFile.h"

using transfer::GetBe16;
using transfer::GetBe32;
using transfer::LastError;
using transfer::PutBe16;
using transfer::PutBe32;
using transfer::SetError;

namespace {

// Read on each push command, so a test can swap the sender while sessions run; null falls back to
// the command sent on behalf of the user.
std::atomic<UpgradePushSender> g_pushSender{nullptr};

// Indexed by the upgrade type 0 to 3, which Prepare checks before the lookup.
constexpr uint32_t kTypeCommands[4] = {0x30B00, 0x30B01, 0x30B02, 0x210022};
constexpr int kSendTimeoutMs = 500;
// The resume reply has an 8-byte head followed by up to kUpgradeHeaderCopyMax (2048) bytes of
// header copy, so 8 + 2048 = 2056.
constexpr uint32_t kResumeReplyMax = 2056;

int PushCommand(int user, uint32_t command, const void* body, uint32_t length, void* reply, uint32_t size,
                uint32_t* received)
{
    const UpgradePushSender sender = g_pushSender.load();
    if (sender != nullptr)
        return sender(user, command, body, length, reply, size, received);
    return SendCommandWithUser(user, command, body, length, 0, reply, size, received);
}

} // namespace

int ReadUpgradePacket(const UpgradeLinkReader& link, const uint8_t* data, uint32_t length, uint32_t error)
{
    // With a limit of 6, the first five time-outs in a row return 0 and the sixth fails the link.
    if (error == ZAN_ERR_NETWORK_RECV_TIMEOUT) {
        if (++link.timeouts < link.timeoutLimit)
            return 0;
        link.state.store(kUpgradeLinkFailed);
        SDK_LOG(LOG_LEVEL_ERR, "[%d] Upgrade timeout!", link.index);
        LUX_SemPost(link.endSem);
        return -1;
    }
    if (error != 0 || length < 8) {
        // A frame too short for its type word takes the error path too.
        link.state.store(kUpgradeLinkFailed);
        SDK_LOG(LOG_LEVEL_ERR, "[%d] Upgrade recv error[%d]!", link.index, int(error));
        LUX_SemPost(link.endSem);
        return -1;
    }
    // Any good frame resets the run of time-outs, so only time-outs in a row count.
    link.timeouts = 0;
    // The packet type is the big-endian word at bytes 4 to 7.
    switch (GetBe32(data + 4)) {
    case kUpgradePacketFinished:
        link.progress.store(100);
        link.state.store(kUpgradeSucceeded);
        SDK_LOG(LOG_LEVEL_INF, "[%d] Upgrade finished!", link.index);
        break;
    case kUpgradePacketFailed:
    case kUpgradePacketFailed2:
        link.state.store(kUpgradeFailed);
        SDK_LOG(LOG_LEVEL_ERR, "[%d] Upgrade failed!", link.index);
        break;
    case kUpgradePacketLanguage:
        link.state.store(kUpgradeLanguage);
        SDK_LOG(LOG_LEVEL_ERR, "[%d] Upgrade language mismatch!", link.index);
        break;
    case kUpgradePacketProgress:
        // Posting the acknowledgement semaphore ends the send thread's wait for this packet early.
        LUX_SemPost(link.ackSem);
        link.state.store(kUpgradeRunning);
        // The step sits at bytes 8 and 9 and the percentage at bytes 12 to 15, so a shorter
        // progress frame keeps the old values.
        if (length >= 16) {
            if (link.step != nullptr && link.subStep != nullptr) {
                link.step->store(data[8]);
                link.subStep->store(data[9]);
            }
            link.progress.store(int(GetBe32(data + 12)));
        }
        SDK_LOG(LOG_LEVEL_DBG, "[%d] Upgrading...[%d]", link.index, link.progress.load());
        return 0;
    case kUpgradePacketAck:
        if (!link.plainAcks)
            break;
        LUX_SemPost(link.ackSem);
        link.state.store(kUpgradeRunning);
        return 0;
    default:
        break;
    }
    // Finished, failed, language and unknown packets all land here: the end semaphore wakes the
    // send thread and -1 ends the link.
    LUX_SemPost(link.endSem);
    return -1;
}

void SetUpgradePushSenderForTest(UpgradePushSender sender)
{
    g_pushSender.store(sender);
}

CNetUpgradeSession::CNetUpgradeSession() = default;

CNetUpgradeSession::~CNetUpgradeSession()
{
    // Fini destroys the semaphores; the file is closed apart from them, since Stop may already
    // have closed it.
    Fini();
    CloseFile();
}

void CNetUpgradeSession::CloseFile()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

int CNetUpgradeSession::Prepare(int index, int user, int type, const char* fileName, const void* param,
                                uint32_t paramLength)
{
    m_index = index;
    // The semaphores are made before any check, so the Stop and Fini that follow a failed Prepare
    // always have them to release.
    if (LUX_SemCreate(&m_endSem, 0) != 0 || LUX_SemCreate(&m_ackSem, 0) != 0) {
        SetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    m_userId = user;
    m_type = type;
    LUX_CopyTextField(m_fileName, sizeof m_fileName - 1, fileName, sizeof m_fileName - 1);
    // Type selects the command from kTypeCommands; types 2 and 3 also need a parameter of exactly
    // 4 or 24 bytes.
    if (type < 0 || type > 3) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    m_command = kTypeCommands[type];
    if (type == 2) {
        if (param == nullptr || paramLength != 4) {
            SetError(ZAN_ERR_PARAMETER);
            return -1;
        }
        std::memcpy(&m_type2Param, param, 4);
    } else if (type == 3) {
        if (param == nullptr || paramLength != 24) {
            SetError(ZAN_ERR_PARAMETER);
            return -1;
        }
        std::memcpy(m_type3Param, param, 24);
    }
    // The descriptor stays open until CloseFile; when open or fstat fails, the caller's Stop
    // closes whatever was opened.
    m_fd = open(fileName, O_RDONLY | O_CLOEXEC);
    struct stat st = {};
    if (m_fd < 0 || fstat(m_fd, &st) != 0) {
        SetError(ZAN_ERR_OPENFILE);
        return -1;
    }
    m_fileLength = uint64_t(st.st_size);
    SDK_LOG(LOG_LEVEL_INF, "[%d] Upgrade file length: %d", m_index, int(m_fileLength));
    // The first packet carries length + 4 as a 32-bit word, so the largest file is 0xFFFFFFFF - 4
    // bytes.
    if (m_fileLength > 0xFFFFFFFFull - 4) {
        // The length word in front of the image could not hold it.
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    UserDeviceInfo info = {};
    if (GetUserCtrl()->GetDeviceInfo(user, &info) != 0)
        return -1;
    // A push flag of 1 makes Begin wait for the device to connect back instead of opening the
    // link.
    m_push = info.pushFlag;
    return 0;
}

int CNetUpgradeSession::ResumeExchange()
{
    // The request is the session index in bytes 0 to 1 and the file length in bytes 4 to 7, both
    // big-endian.
    uint8_t request[12] = {};
    PutBe16(request, uint16_t(m_index));
    PutBe32(request + 4, uint32_t(m_fileLength));
    uint8_t reply[kResumeReplyMax] = {};
    uint32_t received = 0;
    if (PushCommand(m_userId, kCmdUpgrade, request, sizeof request, reply, sizeof reply, &received) != 0)
        return -1;
    // The reply's first word is the offset the device already holds; a reply under 4 bytes means a
    // full send.
    m_resumeOffset = received >= 4 ? GetBe32(reply) : 0;
    SDK_LOG(LOG_LEVEL_INF, " m_nContinueNums length[%d]", int(m_resumeOffset));
    if (m_resumeOffset == 0)
        return 0;
    // The announced header length is at bytes 4 and 5 and the copy itself starts at byte 8.
    const uint32_t n = received >= 6 ? GetBe16(reply + 4) : 0;
    if (n > kUpgradeHeaderCopyMax) {
        SDK_LOG(LOG_LEVEL_ERR, "[%d] m_wUpgradeHeadLen length overload!", m_index);
        SetError(ZAN_ERR_NETWORK_ERRORDATA);
        return -1;
    }
    // The header copy is what the device sent of it; a reply shorter than
    // its announced copy cannot prove the device holds this file.
    const uint32_t copied = received > 8 ? received - 8 : 0;
    m_headerCopyLength = uint16_t(n);
    std::memcpy(m_headerCopy, reply + 8, copied < n ? copied : n);
    std::vector<uint8_t> head(n);
    // The file's own first n bytes are read from its start for the comparison; the send thread
    // seeks again before sending.
    if (lseek(m_fd, 0, SEEK_SET) != 0 || !transfer::ReadAll(m_fd, head.data(), n)) {
        SDK_LOG(LOG_LEVEL_ERR, "[%d] Read file failed! [syserr:%d]", m_index, errno);
        SetError(ZAN_ERR_OPENFILE);
        return -1;
    }
    // The device keeps its offset only when its copy is whole, the offset lies inside the file and
    // the headers match byte for byte.
    if (copied < n || m_resumeOffset >= m_fileLength || std::memcmp(head.data(), m_headerCopy, n) != 0)
        m_resumeOffset = 0;
    return 0;
}

int CNetUpgradeSession::Begin()
{
    // The state reads running from here, although no link exists until Attach.
    if (m_push == 1) {
        if (ResumeExchange() != 0)
            return -1;
        m_state.store(kUpgradeRunning);
        return 0;
    }
    return TransferStart();
}

int CNetUpgradeSession::Attach(int user, int socket, uint32_t* resumeOffset)
{
    SDK_LOG(LOG_LEVEL_INF, "[%d] Upgrade3GStart userid[%d]", m_index, user);
    // A wrong user or a link already open returns -2 and leaves the session as it was.
    if (user != m_userId || m_linkId.load() != -1) {
        SDK_LOG(LOG_LEVEL_ERR, "[%d] Upgrade3GStart m_nUserIndex[%d], nUserId[%d]", m_index, m_userId, user);
        SetError(ZAN_ERR_PARAMETER);
        return -2;
    }
    m_socket = socket;
    *resumeOffset = m_resumeOffset;
    return TransferStart();
}

int CNetUpgradeSession::OpenUpgradeLink()
{
    // One link per session; a second open is an order error.
    if (m_linkId.load() != -1) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    uint8_t query[64] = {};
    uint32_t received = 0;
    // The device's match value is the big-endian word at bytes 20 to 23 of the query reply; a
    // failed query or a reply under 24 bytes leaves 0.
    m_deviceMatch = PushCommand(m_userId, kCmdUpgradeImageQuery, nullptr, 0, query, sizeof query, &received) == 0 &&
                            received >= 24
                        ? GetBe32(query + 20)
                        : 0;
    uint8_t body[64] = {};
    uint32_t bodyLength = 0;
    if (m_type == 2) {
        // Type 2 sends its parameter as one big-endian word; type 3 sends its 24 bytes converted
        // into the device's layout; the other types send no body.
        PutBe32(body, uint32_t(m_type2Param));
        bodyLength = 4;
    } else if (m_type == 3) {
        uint8_t copy[24];
        std::memcpy(copy, m_type3Param, sizeof copy);
        zcfg::ConvertDevCfg1320Param(body, copy, 0);
        bodyLength = 24;
    }
    transfer::LinkOpen open(m_userId, m_command, &OnUpgradeData, this, m_linkId);
    open.body = body;
    open.bodyLength = bodyLength;
    open.socket = m_socket;
    // For a push device the link is attached to m_socket, the connection the device made.
    open.attach = m_push != 0;
    open.openFailsAsConnect = true;
    if (OpenDeviceLink(open) != 0)
        return -1;
    // The time-out is in place before the first wait of the receive thread.
    transfer::StartLinkReceive(m_linkId.load(), m_timeouts, m_timeoutLimit);
    return 0;
}

int CNetUpgradeSession::TransferStart()
{
    // A failed start closes the file, so the session cannot be started again.
    if (OpenUpgradeLink() != 0) {
        CloseFile();
        return -1;
    }
    // Running is set before the thread starts and set back to not-started if it cannot start.
    m_state.store(kUpgradeRunning);
    if (transfer::StartSendThread(&SendThread, this, "upgrade", m_index, m_thread, m_linkId, MODULE_UPGRADE,
                                  m_userId, m_linkCounted) != 0) {
        CloseFile();
        m_state.store(kUpgradeNotStarted);
        return -1;
    }
    return 0;
}

uint32_t CNetUpgradeSession::SendThread(void* self)
{
    static_cast<CNetUpgradeSession*>(self)->RunSend();
    return 0;
}

void CNetUpgradeSession::RunSend()
{
    SDK_LOG(LOG_LEVEL_INF, "[%d] Upgrade send thread start!", m_index);
    const bool wan = transfer::IsWan();
    // WAN links send 1452-byte packets and LAN links 0x9000 (36864) bytes, and WAN links wait less
    // for each acknowledgement.
    const uint32_t packetSize = wan ? kUpgradeWanPacket : kUpgradeLanPacket;
    const int ackWait = wan ? 35 : 50;
    if (!wan)
        IncreaseCommandSocketBuffer(m_linkId.load(), 6, 0);
    // The device reads the answer to its connection first, then the image.
    for (int i = 0; m_sendHeld.load() && i < 2500; ++i) {
        // Each wait of 2 takes the end semaphore only to check it and posts it back, so the main
        // loop still sees the end; 2500 waits make the header's five seconds.
        if (LUX_SemTimedWait(&m_endSem, 2) == 0) {
            LUX_SemPost(&m_endSem);
            break;
        }
    }
    std::vector<uint8_t> packet(packetSize);
    uint64_t offset = 0, length = m_fileLength;
    bool prefix = true;
    bool failed = false;
    // A resumed push transfer goes on mid-stream, so the length word goes only in front of a
    // transfer that starts at 0.
    if (m_push == 1) {
        offset = m_resumeOffset;
        length = m_fileLength - offset;
        prefix = offset == 0;
    } else if (SelectUpgradeBlock(m_fd, m_fileLength, m_deviceMatch, &offset, &length) != 0) {
        // Nothing of a file that does not hold together goes out.
        failed = true;
    }
    if (!failed && lseek(m_fd, off_t(offset), SEEK_SET) != off_t(offset)) {
        SetError(ZAN_ERR_OPENFILE);
        failed = true;
    }
    uint64_t left = length;
    int count = 0;
    bool stopped = false;
    // The zero-wait probe ends the loop as soon as the link ends or Stop posts the end semaphore.
    while (!failed && LUX_SemTimedWait(&m_endSem, 0) != 0) {
        uint32_t used = 0;
        if (prefix) {
            // For a 1000-byte image the word is 1004, and the first packet holds 4 + 1000 bytes.
            PutBe32(packet.data(), uint32_t(length + 4));
            used = 4;
            prefix = false;
        }
        // On LAN the first packet takes 36864 - 4 = 36860 bytes of the file and each later one
        // 36864, until left runs out.
        const uint32_t take = uint32_t(left < packetSize - used ? left : packetSize - used);
        if (!transfer::ReadAll(m_fd, packet.data() + used, take)) {
            SDK_LOG(LOG_LEVEL_ERR, "[%d] Read file failed! [syserr:%d]", m_index, errno);
            SetError(ZAN_ERR_OPENFILE);
            failed = true;
            break;
        }
        left -= take;
        // A device busy for a while is waited for; a send it cut off part
        // way goes on where it stopped, so no byte of the image comes twice.
        SendBuffer content = {reinterpret_cast<char*>(packet.data()), used + take};
        int sent = SendCommandContentWithoutRecv(m_linkId.load(), &content, kSendTimeoutMs);
        while (sent != 0) {
            if (LUX_SemTimedWait(&m_endSem, 5) == 0) {
                stopped = true;
                break;
            }
            sent = RetryCommandContentWithoutRecv(m_linkId.load(), &content, kSendTimeoutMs);
        }
        if (stopped)
            break;
        ++count;
        SDK_LOG(LOG_LEVEL_DBG, "[%d] Packet:%d, Send data length: %d", m_index, count, int(used + take));
        // The result is ignored: an acknowledgement only shortens the pause between packets.
        LUX_SemTimedWait(&m_ackSem, ackWait);
        if (left == 0) {
            // After the last packet the thread waits without limit for the device's final packet,
            // a link failure or Stop.
            LUX_SemWait(&m_endSem);
            break;
        }
    }
    if (failed) {
        // A file that cannot be sent ends the upgrade as failed, never
        // "upgrading" forever.
        m_state.store(kUpgradeFailed);
        // Callbacks are switched off so a late device packet cannot overwrite the failed state.
        EnableCommandCallBack(m_linkId.load(), 0);
    }
    CloseFile();
    // The exchange leaves the id at -1 so that only one caller closes the connection.
    const int id = m_linkId.exchange(-1);
    if (id != -1)
        CloseCommandConnection(id);
    SDK_LOG(LOG_LEVEL_INF, "[%d] Close upgrade link: %d!", m_index, -1);
    SDK_LOG(LOG_LEVEL_INF, "[%d] Upgrade send thread exit!", m_index);
}

int CNetUpgradeSession::OnUpgradeData(void* user, char* data, uint32_t length, uint32_t error)
{
    return static_cast<CNetUpgradeSession*>(user)->HandlePacket(reinterpret_cast<const uint8_t*>(data), length,
                                                                 error);
}

int CNetUpgradeSession::HandlePacket(const uint8_t* data, uint32_t length, uint32_t error)
{
    // Progress packets carry the step; plain acknowledgements keep the link.
    return ReadUpgradePacket({m_index, m_state, m_progress, m_timeouts, m_timeoutLimit, &m_endSem, &m_ackSem, &m_step,
                              &m_subStep, true},
                             data, length, error);
}

int CNetUpgradeSession::Stop()
{
    // An attach (its image query waits for the device) runs to its end
    // before the link and the send thread go.
    m_users.CloseAndWait(std::chrono::milliseconds(transfer::LinkRecvTimeout() + 1000), "StopUpgrade", m_index);
    transfer::StopSessionLink(m_linkId, {&m_endSem}, &m_thread, MODULE_UPGRADE, m_userId, m_linkCounted);
    CloseFile();
    return 0;
}

int CNetUpgradeSession::Fini()
{
    // Only the semaphores go here; the link, the thread and the file are left to Stop.
    transfer::DestroySems({&m_endSem, &m_ackSem});
    return 0;
}

// ---- engine ----

int CNetUpgradeEngine::StartUpgrade(int user, int type, const char* fileName, int* handle, const void* param,
                                    uint32_t paramLength)
{
    if (handle == nullptr || fileName == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // A Prepare that fails runs Stop at once to release the file; Begin runs only after Prepare
    // succeeds.
    return transfer::StartSession<UpgradeModule>(
        user, handle,
        [&](CNetUpgradeSession* session, int slot) {
            if (session->Prepare(slot, user, type, fileName, param, paramLength) != 0) {
                session->Stop();
                return -1;
            }
            return 0;
        },
        [](CNetUpgradeSession* session) { return session->Begin(); });
}

int CNetUpgradeEngine::Upgrade3GStart(int user, int handle, int socket, uint32_t* resumeOffset)
{
    if (resumeOffset == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // A failed transfer start of the right user ends the session.
    return transfer::AttachSession<UpgradeModule>(
        handle, [&](CNetUpgradeSession* s) { return s->Attach(user, socket, resumeOffset); });
}

int CNetUpgradeEngine::GetUpgradeState(int handle, int* state)
{
    return transfer::ReadSession<UpgradeModule>(handle, state, [&](CNetUpgradeSession* s) { *state = s->State(); });
}

int CNetUpgradeEngine::GetUpgradeProgress(int handle, int* progress)
{
    return transfer::ReadSession<UpgradeModule>(handle, progress, [&](CNetUpgradeSession* s) { *progress = s->Progress(); });
}

int CNetUpgradeEngine::GetUpgradeStep(int handle, int* step, int* subStep)
{
    // step is passed to ReadSession for its own check, so only subStep is checked here.
    if (subStep == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    return transfer::ReadSession<UpgradeModule>(handle, step, [&](CNetUpgradeSession* s) { s->Step(step, subStep); });
}

int CNetUpgradeEngine::HoldPushedSend(int handle, bool hold)
{
    return WithSession(handle, [&](CNetUpgradeSession* session) {
        session->HoldPushedSend(hold);
        return 0;
    });
}

CNetUpgradeEngine* GetNetUpgradeEngine()
{
    // Made once and never deleted; C++ makes the first call's initialisation thread-safe.
    static CNetUpgradeEngine* engine = new CNetUpgradeEngine();
    return engine;
}
