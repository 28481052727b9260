/*
 * Carries a transfer session's shared resources through their life. InitTransfer makes the stop
 * and permit semaphores, OpenSource opens the file and AdoptLink takes the link. StartSender then
 * runs RunChunkSender on its own thread, with this session's file reads and link sends. The link
 * id is swapped only under m_linkLock, so the stop path and the send thread's own ending close it
 * once between them. ShutLink, JoinSender and EndTransfer take it all down in that order.
 */
#include "statuslink/ChunkTransfer.h"

#include <cerrno>

#include "ZANSDK.h"
#include "link/CommandTable.h"
#include "log/Log.h"
#include "login/UserCtrl.h"
#include "statuslink/StatusLink.h"

CChunkTransferSession::~CChunkTransferSession()
{
    FiniTransfer();
}

int CChunkTransferSession::InitTransfer(int index)
{
    m_index = index;
    if (LUX_SemCreate(&m_stopSem, 0) != 0) {
        RequestSetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    if (LUX_SemCreate(&m_permitSem, 0) != 0) {
        // The first semaphore is undone here, so a failed init leaves nothing for FiniTransfer,
        // which acts only once m_semCreated is set.
        LUX_SemDestroy(&m_stopSem);
        RequestSetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    m_semCreated = true;
    return 0;
}

int CChunkTransferSession::FiniTransfer()
{
    if (m_semCreated) {
        LUX_SemDestroy(&m_stopSem);
        LUX_SemDestroy(&m_permitSem);
        m_semCreated = false;
    }
    return 0;
}

int CChunkTransferSession::OpenSource(const char* path)
{
    m_file = LUX_OpenFile(path, LUX_FOPEN_READ, 0);
    LUX_FILE_INFO info{};
    // m_total is 32-bit, so a file of 4 GiB or more is refused rather than truncated.
    if (m_file == LUX_INVALID_FILE || LUX_GetFileInfo(m_file, &info) != 0 || info.size > 0xFFFFFFFFull) {
        CloseFile();
        RequestSetError(ZAN_ERR_OPENFILE);
        return -1;
    }
    m_total = uint32_t(info.size);
    m_remaining = m_total;
    SDK_LOG(LOG_LEVEL_INF, "[%d] Upload file length: %d", m_index, int(m_total));
    return 0;
}

void CChunkTransferSession::CloseFile()
{
    if (m_file != LUX_INVALID_FILE) {
        LUX_CloseFile(m_file);
        m_file = LUX_INVALID_FILE;
    }
}

bool CChunkTransferSession::ReadFile(uint8_t* out, uint32_t n)
{
    uint32_t got = 0;
    while (got < n) {
        uint32_t done = 0;
        // A read of zero bytes means the file ended early; returning false keeps the loop from
        // spinning on it.
        if (LUX_ReadFile(m_file, out + got, n - got, &done) != 0 || done == 0)
            return false;
        got += done;
    }
    return true;
}

void CChunkTransferSession::AdoptLink(int id)
{
    {
        std::lock_guard<std::mutex> lock(m_linkLock);
        m_linkId = id;
    }
    const uint32_t nominal = RequestLinkNominalTimeout();
    m_sendTimeoutMs = RequestLinkRecvTimeout(nominal);
    SetCommandRecvTimeOut(id, int(m_sendTimeoutMs));
    m_limit = RequestLinkTimeoutLimit(nominal);
    // The run of receive time-outs that TimeoutTolerated counts starts over for each adopted link.
    m_timeouts = 0;
}

void CChunkTransferSession::CloseLink()
{
    std::lock_guard<std::mutex> lock(m_linkLock);
    // Swapping in -1 means a second call, from the send thread or the stop path, closes nothing.
    const int id = m_linkId.exchange(-1);
    if (id != -1) {
        CloseCommandConnection(id);
        SDK_LOG(LOG_LEVEL_DBG, "[%d] Close upload link: %d!", m_index, -1);
    }
}

void CChunkTransferSession::CountLink(int moduleId)
{
    GetUserCtrl()->IncLinkNum(moduleId, m_userId);
    m_countedModule = moduleId;
}

int CChunkTransferSession::StartSender(int moduleId, const char* what)
{
    m_sendThread = LUX_Thread_Create(&CChunkTransferSession::SendEntry, this, kRequestThreadStack, 0);
    if (m_sendThread == nullptr) {
        CloseLink();
        CloseFile();
        SDK_LOG(LOG_LEVEL_ERR, "[%d] %s create UploadThread failed[syserr: %d]", m_index, what, errno);
        RequestSetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    // The link is counted only once the thread exists, so a failed start leaves no count to give
    // back.
    CountLink(moduleId);
    return 0;
}

uint32_t CChunkTransferSession::SendEntry(void* self)
{
    static_cast<CChunkTransferSession*>(self)->RunSender();
    return 0;
}

void CChunkTransferSession::RunSender()
{
    SDK_LOG(LOG_LEVEL_INF, "[%d] Upload send thread start!", m_index);
    ChunkSenderParts parts;
    parts.stop = &m_stopSem;
    parts.permit = &m_permitSem;
    parts.total = m_total;
    parts.read = [this](uint8_t* out, uint32_t n) { return ReadChunk(out, n); };
    parts.send = [this](const uint8_t* data, uint32_t n) {
        SendBuffer content = {reinterpret_cast<char*>(const_cast<uint8_t*>(data)), n};
        return SendCommandContentWithoutRecv(m_linkId.load(), &content, int(m_sendTimeoutMs)) == 0;
    };
    // m_remaining is atomic and follows each chunk, so other threads can read it while the sender
    // runs.
    parts.sent = [this](uint32_t remaining) { m_remaining = remaining; };
    const ChunkSendEnd end = RunChunkSender(parts);
    // A transfer that ends here for its own reasons is failed, never left
    // running with its link gone.
    if (end == ChunkSendEnd::ReadFailed) {
        SDK_LOG(LOG_LEVEL_ERR, "[%d] Read file failed! [syserr:%d]", m_index, errno);
        RequestSetError(ZAN_ERR_OPENFILE);
        SenderFailed();
    } else if (end == ChunkSendEnd::SendFailed) {
        SDK_LOG(LOG_LEVEL_DBG, "[%d] Send data error[syserr: %d]!", m_index, errno);
        SenderFailed();
    }
    // However the loop ended, the send thread closes the file and the link itself; EndTransfer's
    // later closes then find nothing open.
    CloseFile();
    CloseLink();
    SDK_LOG(LOG_LEVEL_INF, "[%d] Upload send thread exit!", m_index);
}

void CChunkTransferSession::ShutLink()
{
    // Callbacks off and the socket shut down: a sender blocked on a device
    // that stopped reading ends at once. The descriptor itself stays open
    // until the link is closed, so a sender still inside a send never
    // writes to a number reused meanwhile.
    std::lock_guard<std::mutex> lock(m_linkLock);
    const int id = m_linkId.load();
    if (id != -1)
        StopCommandConnection(id);
}

void CChunkTransferSession::JoinSender()
{
    if (m_sendThread != nullptr) {
        // The post wakes the sender at whichever wait it is in; clearing the handle makes a second
        // join do nothing.
        LUX_SemPost(&m_stopSem);
        LUX_Thread_Wait(m_sendThread);
        m_sendThread = nullptr;
    }
}

void CChunkTransferSession::EndTransfer()
{
    CloseFile();
    // A stopped transfer's link leaves the link table too.
    CloseLink();
    // m_countedModule is reset so that the count is given back exactly once.
    if (m_countedModule != -1) {
        GetUserCtrl()->DecLinkNum(m_countedModule, m_userId);
        m_countedModule = -1;
    }
}
