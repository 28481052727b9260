/*
 * Uploads a file to an alarm device over one link. Prepare creates the end and acknowledgement
 * semaphores, opens the file and checks its length. Begin sends the start request and starts the
 * send thread. RunSend sends the rest of the file in chunks, and it sends each chunk only after
 * one post of m_ackSem; m_ackSem and m_endSem are handed to ReadUpgradePacket from the link's
 * receive callback. Stop posts both semaphores, joins the thread and closes the file, and Fini
 * then destroys the semaphores.
 */
#include "transfer/AlarmUpgrade.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ZANSDK.h"
#include "link/CommandTable.h"
#include "login/CommandWithUser.h"
#include "login/UserCtrl.h"
#include "transfer/NetUpgrade.h"
#include "transfer/TransferCommon.h"

using transfer::LastError;
using transfer::PutBe32;
using transfer::SetError;

namespace {

// Given to the link open as its connect time-out.
constexpr uint32_t kConnectTimeoutMs = 10000;
// The receive time-out used from the start request on, in place of the link's default.
constexpr uint32_t kStartRecvTimeoutMs = 15000;

} // namespace

// Fini destroys the semaphores. CloseFile releases the descriptor if Stop has not already done so;
// both calls are harmless when repeated.
CAlarmUpgradeSession::~CAlarmUpgradeSession()
{
    Fini();
    CloseFile();
}

// Resets m_fd to -1 so that a second call, from Stop, the send thread or the destructor, closes
// nothing.
void CAlarmUpgradeSession::CloseFile()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

int CAlarmUpgradeSession::Prepare(int index, int user, const char* fileName)
{
    m_index = index;
    m_userId = user;
    // Both semaphores start at 0. If the first creation fails, the second is never attempted.
    if (LUX_SemCreate(&m_endSem, 0) != 0 || LUX_SemCreate(&m_ackSem, 0) != 0) {
        SetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    m_fd = open(fileName, O_RDONLY | O_CLOEXEC);
    struct stat st = {};
    if (m_fd < 0 || fstat(m_fd, &st) != 0) {
        SetError(ZAN_ERR_OPENFILE);
        return -1;
    }
    // The start request carries the length as a BE u32, so the check below caps it at 0xFFFFFFFF.
    m_fileLength = uint64_t(st.st_size);
    SDK_LOG(LOG_LEVEL_INF, "[%d] Upgrade file length: %d", m_index, int(m_fileLength));
    if (m_fileLength < kAlarmUpgradeHead || m_fileLength > 0xFFFFFFFFull) {
        // The start request carries the first 40 bytes: a shorter file has none to send.
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    return 0;
}

int CAlarmUpgradeSession::Begin()
{
    // The request is laid out as [BE u32 whole file length][first 40 bytes of the file]. After
    // this read the file offset sits at byte 40, where RunSend carries on.
    uint8_t request[4 + kAlarmUpgradeHead];
    PutBe32(request, uint32_t(m_fileLength));
    if (!transfer::ReadAll(m_fd, request + 4, kAlarmUpgradeHead)) {
        SDK_LOG(LOG_LEVEL_ERR, "[%d] Read file failed! [syserr:%d]", m_index, errno);
        SetError(ZAN_ERR_OPENFILE);
        return -1;
    }
    transfer::LinkOpen open(m_userId, kCmdAlarmUpgrade, &OnData, this, m_linkId);
    open.body = request;
    open.bodyLength = sizeof request;
    open.connectTimeout = kConnectTimeoutMs;
    open.openFailsAsConnect = true;
    // The device answers the start only once it is ready: a longer wait.
    open.adopt = [this](int id) {
        m_linkId.store(id);
        SetCommandRecvTimeOut(id, int(kStartRecvTimeoutMs));
    };
    if (OpenDeviceLink(open) != 0)
        return -1;
    // Receive starts only after the link exists and its time-out is set; from here on HandlePacket
    // gets the frames.
    transfer::StartLinkReceive(m_linkId.load(), m_timeouts, m_timeoutLimit);
    m_state.store(kUpgradeRunning);
    return transfer::StartSendThread(&SendThread, this, "upgrade", m_index, m_thread, m_linkId,
                                     MODULE_ALARM_UPGRADE, m_userId, m_linkCounted);
}

// Thread entry point: `self` is the session passed by Begin.
uint32_t CAlarmUpgradeSession::SendThread(void* self)
{
    static_cast<CAlarmUpgradeSession*>(self)->RunSend();
    return 0;
}

void CAlarmUpgradeSession::RunSend()
{
    // One packet is laid out as [BE u32 take + 4][take bytes of file]. For example, a 3000-byte
    // file leaves 2960 bytes, which go out as 1024, 1024 and 912, with headers of 1028, 1028 and
    // 916.
    uint8_t packet[4 + kAlarmUpgradeChunk];
    uint64_t left = m_fileLength - kAlarmUpgradeHead;
    int count = 0;
    bool failed = false;
    // A zero-wait poll: the loop runs until m_endSem has been posted.
    while (LUX_SemTimedWait(&m_endSem, 0) != 0) {
        const uint32_t take = uint32_t(left < kAlarmUpgradeChunk ? left : kAlarmUpgradeChunk);
        PutBe32(packet, take + 4);
        if (!transfer::ReadAll(m_fd, packet + 4, take)) {
            SDK_LOG(LOG_LEVEL_ERR, "[%d] Read file failed! [syserr:%d]", m_index, errno);
            SetError(ZAN_ERR_OPENFILE);
            failed = true;
            break;
        }
        // Every packet waits for the device's progress packet.
        bool stopped = false;
        // Waits in 35 ms steps for the acknowledgement. Between steps it checks m_endSem for 5 ms,
        // so a stop is noticed within about 40 ms. The first packet waits like every other one.
        while (LUX_SemTimedWait(&m_ackSem, 35) != 0) {
            if (LUX_SemTimedWait(&m_endSem, 5) == 0) {
                stopped = true;
                break;
            }
        }
        if (stopped)
            break;
        SendBuffer content = {reinterpret_cast<char*>(packet), take + 4};
        if (SendCommandContentWithoutRecv(m_linkId.load(), &content, 0) != 0) {
            SDK_LOG(LOG_LEVEL_ERR, "[%d] Send data error[syserr: %d]!", m_index, errno);
            break;
        }
        ++count;
        left -= take;
        SDK_LOG(LOG_LEVEL_DBG, "[%d] Packet:%d, Send data length: %d", m_index, count, int(take + 4));
        if (left == 0) {
            // After the last packet the thread blocks until m_endSem is posted, by the packet
            // handler or by Stop, so the link stays open for the device's final answer.
            LUX_SemWait(&m_endSem);
            break;
        }
    }
    // Only a file read failure marks the state failed here. A send error leaves m_state untouched.
    if (failed)
        m_state.store(kUpgradeFailed);
    CloseFile();
    // The exchange leaves -1 behind, so this thread closes a given id at most once and later
    // readers see no link.
    const int id = m_linkId.exchange(-1);
    if (id != -1)
        CloseCommandConnection(id);
    SDK_LOG(LOG_LEVEL_INF, "[%d] Close upgrade link: %d!", m_index, -1);
}

int CAlarmUpgradeSession::OnData(void* user, char* data, uint32_t length, uint32_t error)
{
    return static_cast<CAlarmUpgradeSession*>(user)->HandlePacket(reinterpret_cast<const uint8_t*>(data), length,
                                                                   error);
}

int CAlarmUpgradeSession::HandlePacket(const uint8_t* data, uint32_t length, uint32_t error)
{
    // The alarm device acknowledges with its progress packet, whose step is
    // not read; a plain acknowledgement ends the link.
    return ReadUpgradePacket({m_index, m_state, m_progress, m_timeouts, m_timeoutLimit, &m_endSem, &m_ackSem}, data,
                             length, error);
}

int CAlarmUpgradeSession::Stop()
{
    // Posts both semaphores so that every wait in RunSend ends, then joins m_thread. The send
    // thread is gone before the file is closed.
    transfer::StopSessionLink(m_linkId, {&m_ackSem, &m_endSem}, &m_thread, MODULE_ALARM_UPGRADE, m_userId,
                              m_linkCounted);
    CloseFile();
    return 0;
}

int CAlarmUpgradeSession::Fini()
{
    transfer::DestroySems({&m_endSem, &m_ackSem});
    return 0;
}

int CAlarmUpgradeEngine::StartUpgrade(int user, const char* fileName, int* handle)
{
    // A null handle is a parameter error; a null file name is reported as a file that cannot be
    // opened.
    if (handle == nullptr || fileName == nullptr) {
        SetError(handle == nullptr ? ZAN_ERR_PARAMETER : ZAN_ERR_OPENFILE);
        return -1;
    }
    // Prepare runs with the slot index first; Begin runs only if Prepare returned 0.
    return transfer::StartSession<AlarmUpgradeModule>(
        user, handle,
        [&](CAlarmUpgradeSession* session, int slot) { return session->Prepare(slot, user, fileName); },
        [](CAlarmUpgradeSession* session) { return session->Begin(); });
}

int CAlarmUpgradeEngine::GetUpgradeState(int handle, int* state)
{
    return transfer::ReadSession<AlarmUpgradeModule>(handle, state,
                                                     [&](CAlarmUpgradeSession* s) { *state = s->State(); });
}

int CAlarmUpgradeEngine::GetUpgradeProgress(int handle, int* progress)
{
    return transfer::ReadSession<AlarmUpgradeModule>(
        handle, progress, [&](CAlarmUpgradeSession* s) { *progress = s->Progress(); });
}

CAlarmUpgradeEngine* GetAlarmUpgradeEngine()
{
    static CAlarmUpgradeEngine* engine = new CAlarmUpgradeEngine();
    return engine;
}
