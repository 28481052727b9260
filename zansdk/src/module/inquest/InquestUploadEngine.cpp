/*
 * Uploads a local file to a device over a request link. Start opens the file, announces its name
 * and 32-bit size in the body that opens the link, then starts a send thread that streams the file
 * in chunks, each headed by a 4-byte length. The device's status replies reach Received through
 * OnData; Received lets the sender go on, marks the upload as waiting, or ends it with a final
 * state through End. End and Stop share two semaphores with the sender: m_stopSem ends its loop
 * and m_readySem wakes it while it pauses between chunks. The engine's entry points run on pooled
 * sessions through the shared request-engine operations.
 */
#include "inquest/InquestUploadEngine.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ConvertCfgUnit12288.h"
#include "ZANSDK.h"
#include "link/CommandTable.h"
#include "log/Log.h"
#include "login/UserCtrl.h"
#include "statuslink/RequestEngine.h"
#include "statuslink/StatusLink.h"

ZAN_IMPLEMENT_POOL_ALLOC(CInquestUploadSession, 4, kInquestSessionMax);

namespace {

// Pause between chunks in ms set by SetInquestUploadPause; 0 lets the network environment choose.
// Start reads it once, so a change only affects uploads started afterwards.
std::atomic<uint32_t> g_pause{0};
using Ops = RequestEngineOps<CInquestUploadEngine>;
constexpr uint32_t kErrFormat = 39;
// Statuses of the device on the upload link.
constexpr uint32_t kStatusFinished = 1;
constexpr uint32_t kStatusFailed = 23;
constexpr uint32_t kStatusNext = 24;
constexpr uint32_t kStatusWaiting = 301;

} // namespace

void SetInquestUploadPause(uint32_t ms)
{
    g_pause.store(ms);
}

CInquestUploadSession::~CInquestUploadSession()
{
    Fini();
}

int CInquestUploadSession::Init(int index)
{
    m_index = index;
    if (LUX_SemCreate(&m_stopSem, 0) != 0)
        goto fail;
    // If the second semaphore fails, the first is destroyed here and m_semCreated stays false, so
    // Fini destroys nothing.
    if (LUX_SemCreate(&m_readySem, 0) != 0) {
        LUX_SemDestroy(&m_stopSem);
        goto fail;
    }
    m_semCreated = true;
    return 0;
fail:
    RequestSetError(ZAN_ERR_ALLOC_RESOURCE);
    return -1;
}

int CInquestUploadSession::Fini()
{
    if (m_semCreated) {
        LUX_SemDestroy(&m_stopSem);
        LUX_SemDestroy(&m_readySem);
        m_semCreated = false;
    }
    return 0;
}

int CInquestUploadSession::Start(int userId, const char* path, uint8_t value, uint32_t command, const void* param,
                                 int paramSize)
{
    if (path == nullptr || std::strlen(path) > kInquestPathMax) {
        RequestSetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    m_userId = userId;
    // Separators are turned into slashes, so a backslash never names a
    // file on this system, as it never could on the device's side.
    char local[kInquestPathMax + 1] = {};
    LUX_CopyTextField(local, kInquestPathMax, path, kInquestPathMax);
    for (char* p = local; *p != 0; ++p)
        if (*p == '\\')
            *p = '/';
    const char* slash = std::strrchr(local, '/');
    const char* name = slash != nullptr ? slash + 1 : local;
    // With a slash, strlen(slash) counts the slash too, so "/a/abc" gives 4 for the 3-byte name
    // "abc"; without a slash the whole path is counted.
    const size_t counted = slash != nullptr ? std::strlen(slash) : std::strlen(local);
    if (counted > kInquestNameMax) {
        RequestSetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    LUX_CopyTextField(m_name, sizeof m_name, name, kInquestNameMax);

    m_file = LUX_OpenFile(local, LUX_FOPEN_READ, 0);
    if (m_file == LUX_INVALID_FILE) {
        RequestSetError(ZAN_ERR_OPENFILE);
        return -1;
    }
    if (OpenUploadLink(value, command, param, paramSize) != 0) {
        // The link's error is read before the file is closed and then set again, so the caller
        // sees the link's error.
        const uint32_t error = RequestLastError();
        LUX_CloseFile(m_file);
        m_file = LUX_INVALID_FILE;
        RequestSetError(error);
        return -1;
    }
    uint32_t environment = 0;
    GetGlobalCtrl()->GetNetworkEnvironment(&environment);
    // Environment 1 picks the WAN chunk size and pause; any other value picks the LAN ones.
    m_chunkBuffer = environment == 1 ? kInquestChunkWan : kInquestChunkLan;
    const uint32_t pause = g_pause.load();
    m_pause = pause != 0 ? pause : (environment == 1 ? kInquestPauseWan : kInquestPauseLan);

    m_sendThread = LUX_Thread_Create(&CInquestUploadSession::SendEntry, this, kRequestThreadStack, 0);
    if (m_sendThread == nullptr) {
        SDK_LOG(LOG_LEVEL_ERR, "[%d] Upload create UploadSendThread failed[syserr: %d]", m_index, errno);
        CloseUploadLink();
        LUX_CloseFile(m_file);
        m_file = LUX_INVALID_FILE;
        RequestSetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    GetUserCtrl()->IncLinkNum(MODULE_INQUEST_UPLOAD, userId);
    m_counted = true;
    int expected = -1;
    // Moves -1 to 2 only while the state is still -1, so a state the receive callback may already
    // have set after receiving resumed is kept.
    m_state.compare_exchange_strong(expected, 2);
    return 0;
}

int CInquestUploadSession::OpenUploadLink(uint8_t value, uint32_t command, const void* param, int paramSize)
{
    // A session that already holds a link refuses a second open.
    if (m_linkId.load() != -1) {
        RequestSetError(ZAN_ERR_ORDER);
        return -1;
    }
    LUX_FILE_INFO info{};
    if (LUX_GetFileInfo(m_file, &info) != 0) {
        RequestSetError(ZAN_ERR_OPENFILE);
        return -1;
    }
    // The announcement carries 32 bits of size: a larger file cannot be
    // described to the device.
    if (info.size == 0 || info.size > 0xFFFFFFFFull) {
        // An empty file gives format error 39; one above 32 bits gives a parameter error.
        RequestSetError(info.size == 0 ? kErrFormat : ZAN_ERR_PARAMETER);
        return -1;
    }
    m_size = info.size;
    uint8_t fileInfo[40] = {};
    // File info: 36 bytes of name followed by the 4-byte size at offset 36.
    std::memcpy(fileInfo, m_name, 36);
    WriteBe32(fileInfo + 36, uint32_t(m_size));

    std::vector<uint8_t> body;
    // Plain sends the 40 info bytes, value sends a 24-byte block with the value in its first byte
    // before them (64 in all), param sends the converted record before them; any other command
    // opens with an empty body.
    switch (command) {
    case kInquestCmdPlain:
        body.assign(fileInfo, fileInfo + sizeof fileInfo);
        break;
    case kInquestCmdValue:
        body.assign(24, 0);
        body[0] = value;
        body.insert(body.end(), fileInfo, fileInfo + sizeof fileInfo);
        break;
    case kInquestCmdParam: {
        // A record of the wrong size, or none, gives a version-mismatch error.
        if (paramSize != int(kInquestParamSize) || param == nullptr) {
            RequestSetError(ZAN_ERR_VERSIONNOMATCH);
            return -1;
        }
        uint8_t wire[kInquestParamSize] = {};
        uint8_t record[kInquestParamSize];
        std::memcpy(record, param, sizeof record);
        if (zcfg::ConvertInquestParam(wire, record, 0) != 0) {
            RequestSetError(ZAN_ERR_PARAMETER);
            return -1;
        }
        body.assign(wire, wire + sizeof wire);
        body.insert(body.end(), fileInfo, fileInfo + sizeof fileInfo);
        break;
    }
    default:
        break;
    }
    RequestLinkOpen open;
    open.userId = m_userId;
    open.command = command;
    open.body = body.data();
    open.bodyLength = uint32_t(body.size());
    open.callback = &CInquestUploadSession::OnData;
    open.user = this;
    int id = -1;
    if (OpenRequestLink(&open, &id) != 0)
        return -1;
    {
        // Set under m_linkLock, the lock that CloseUploadLink and Stop also take before touching
        // the id.
        std::lock_guard<std::mutex> lock(m_linkLock);
        m_linkId = id;
    }
    // The time-out is set before receiving resumes, so the first wait uses it.
    const uint32_t nominal = RequestLinkNominalTimeout();
    SetCommandRecvTimeOut(id, int(RequestLinkRecvTimeout(nominal)));
    // The number of receive time-outs in a row that Received tolerates before it fails the upload.
    m_limit = RequestLinkTimeoutLimit(nominal);
    m_timeouts = 0;
    PauseCommandRecv(id, 1);
    return 0;
}

void CInquestUploadSession::CloseUploadLink()
{
    std::lock_guard<std::mutex> lock(m_linkLock);
    // Exchanging the id for -1 makes the connection close only once when the sender and Stop both
    // get here.
    const int id = m_linkId.exchange(-1);
    if (id != -1) {
        SDK_LOG(LOG_LEVEL_DBG, "[%d] Close upload link: %d!", m_index, id);
        CloseCommandConnection(id);
    }
}

uint32_t CInquestUploadSession::SendEntry(void* self)
{
    static_cast<CInquestUploadSession*>(self)->SendThread();
    return 0;
}

void CInquestUploadSession::SendThread()
{
    SDK_LOG(LOG_LEVEL_INF, "Upload send thread start!");
    // Fits in 32 bits because OpenUploadLink refused larger files.
    const uint32_t size = uint32_t(m_size);
    SDK_LOG(LOG_LEVEL_INF, "Upload file length: %d", int(size));
    std::vector<uint8_t> buffer;
    try {
        buffer.assign(m_chunkBuffer, 0);
    } catch (...) {
        // On allocation failure the buffer stays empty, so the loop never runs and the file and
        // link are closed below.
        RequestSetError(ZAN_ERR_ALLOC_RESOURCE);
        End(4);
    }
    uint32_t remaining = size;
    // A zero wait only polls for a stop. Once every byte is sent, the thread blocks at the next
    // step until End or Stop posts, keeping the link open for the device's final status.
    while (!buffer.empty() && LUX_SemTimedWait(&m_stopSem, 0) != 0) {
        if (remaining == 0) {
            LUX_SemWait(&m_stopSem);
            break;
        }
        std::memset(buffer.data(), 0, buffer.size());
        // Four bytes of the chunk hold the length, so with a 4096-byte chunk and 10000 bytes left,
        // n is 4092 and the frame is 4096 bytes.
        const uint32_t n = remaining < m_chunkBuffer - 4 ? remaining : m_chunkBuffer - 4;
        WriteBe32(buffer.data(), n);
        uint32_t got = 0;
        bool shortFile = false;
        // Reads repeat until the chunk is full; a read error or a zero-byte read counts as a short
        // file.
        while (got < n) {
            uint32_t done = 0;
            if (LUX_ReadFile(m_file, buffer.data() + 4 + got, n - got, &done) != 0 || done == 0) {
                shortFile = true;
                break;
            }
            got += done;
        }
        if (shortFile) {
            // The file ended before its size: the rest never comes.
            SDK_LOG(LOG_LEVEL_ERR, "[%d] Read file failed! [syserr:%d]", m_index, errno);
            End(4);
            break;
        }
        // A chunk the device cut off part way goes on where it stopped, so
        // no byte of the file comes twice.
        bool stopped = false;
        SendBuffer content = {reinterpret_cast<char*>(buffer.data()), n + 4};
        int sent = SendCommandContentWithoutRecv(m_linkId.load(), &content, 500);
        // The retry continues the same content every 5 ms or so; only a posted stop ends it.
        while (sent != 0) {
            if (LUX_SemTimedWait(&m_stopSem, 5) == 0) {
                stopped = true;
                break;
            }
            sent = RetryCommandContentWithoutRecv(m_linkId.load(), &content, 500);
        }
        if (stopped)
            break;
        // Counted before this chunk is subtracted: with size 1000 and 600 left, progress is 40. It
        // reaches 100 only after the last chunk.
        m_progress = int(100 - uint64_t(remaining) * 100 / size);
        remaining -= n;
        if (remaining == 0)
            m_progress = 100;
        else
            LUX_SemTimedWait(&m_readySem, int32_t(m_pause));
    }
    if (m_file != LUX_INVALID_FILE) {
        LUX_CloseFile(m_file);
        m_file = LUX_INVALID_FILE;
    }
    // The sender closes the link itself once its loop is over.
    CloseUploadLink();
    SDK_LOG(LOG_LEVEL_INF, "Upload send thread exit!");
}

// Ends the upload with `state` (-1 keeps a final state, but an upload still
// running is failed: none stays "uploading" after its link has ended).
void CInquestUploadSession::End(int state)
{
    if (state == -1) {
        int current = m_state.load();
        // compare_exchange_weak reloads current on failure, so a retry sees a state another thread
        // set, and states other than 2 or 5 are left alone.
        while ((current == 2 || current == 5) && !m_state.compare_exchange_weak(current, 3)) {
        }
    } else {
        m_state = state;
    }
    m_ended = 1;
    const int id = m_linkId.load();
    // Turning callbacks off together with m_ended keeps later data from reaching Received.
    if (id != -1)
        EnableCommandCallBack(id, 0);
    LUX_SemPost(&m_stopSem);
    // A sender pausing between chunks sees the end at once.
    LUX_SemPost(&m_readySem);
}

int CInquestUploadSession::OnData(void* self, char* data, uint32_t length, uint32_t error)
{
    return static_cast<CInquestUploadSession*>(self)->Received(reinterpret_cast<const uint8_t*>(data), length,
                                                                 error);
}

int CInquestUploadSession::Received(const uint8_t* data, uint32_t length, uint32_t error)
{
    if (m_ended.load() != 0 || m_stopping.load() != 0)
        return -1;
    // The status sits in bytes 4 to 7; any well-formed reply resets the run of time-outs.
    if (error == 0 && length >= 8 && data != nullptr) {
        m_timeouts = 0;
        const uint32_t status = ReadBe32(data + 4);
        switch (status) {
        case kStatusNext:
            LUX_SemPost(&m_readySem);
            m_state = 2;
            SDK_LOG(LOG_LEVEL_DBG, "[%d] Uploading...", m_index);
            return 0;
        case kStatusWaiting:
            m_state = 5;
            SDK_LOG(LOG_LEVEL_DBG, "[%d] Waiting...", m_index);
            return 0;
        case kStatusFinished:
            SDK_LOG(LOG_LEVEL_DBG, "[%d] Upload finished!", m_index);
            End(1);
            return -1;
        case kStatusFailed:
            SDK_LOG(LOG_LEVEL_DBG, "[%d] Upload failed!", m_index);
            End(3);
            return -1;
        default:
            if (status >= 501 && status <= 505) {
                SDK_LOG(LOG_LEVEL_DBG, "[%d] Upload Inquest Error!", m_index);
                // Device statuses 501 to 505 become states 6 to 10.
                End(int(status) - 495);
            } else {
                End(-1);
            }
            return -1;
        }
    }
    if (error == ZAN_ERR_NETWORK_RECV_TIMEOUT) {
        // fetch_add returns the old count, so +1 includes this time-out; with m_limit 3 the first
        // two return 0 and the third ends the upload with state 4.
        if (m_timeouts.fetch_add(1) + 1 < m_limit)
            return 0;
        SDK_LOG(LOG_LEVEL_DBG, "[%d] Upload timeout!", m_index);
    } else {
        // Error 0 with short or missing data is logged as bad data.
        SDK_LOG(LOG_LEVEL_DBG, "[%d] Upload recv error[%d]!", m_index, int(error != 0 ? error : ZAN_ERR_NETWORK_ERRORDATA));
    }
    End(4);
    return -1;
}

int CInquestUploadSession::Stop()
{
    // Set first so Received rejects anything arriving while the session stops.
    m_stopping = 1;
    {
        // Callbacks off. With a sender the socket stays until the sender,
        // woken below, has ended: it may be inside a send on it.
        std::lock_guard<std::mutex> lock(m_linkLock);
        const int id = m_linkId.load();
        if (id != -1) {
            if (m_sendThread != nullptr)
                EnableCommandCallBack(id, 0);
            else
                StopCommandConnection(id);
        }
    }
    if (m_sendThread != nullptr) {
        LUX_SemPost(&m_stopSem);
        LUX_SemPost(&m_readySem);   // a sender pausing between chunks
        // The sender closes the file and link itself; the checks below only act on what is still
        // open, so repeating them does nothing.
        LUX_Thread_Wait(m_sendThread);
        m_sendThread = nullptr;
    }
    if (m_file != LUX_INVALID_FILE) {
        LUX_CloseFile(m_file);
        m_file = LUX_INVALID_FILE;
    }
    CloseUploadLink();
    if (m_counted) {
        GetUserCtrl()->DecLinkNum(MODULE_INQUEST_UPLOAD, m_userId);
        m_counted = false;
    }
    return 0;
}

int CInquestUploadEngine::StartInquestUpload(int userId, const char* path, int* handle, uint8_t value,
                                             uint32_t command, const void* param, int paramSize)
{
    // Init runs first with the pool index, then Start with the caller's arguments, which the
    // lambda captures by reference.
    return Ops::Open(
        userId, handle, [](CInquestUploadSession* s, int index) { return s->Init(index); },
        [&](CInquestUploadSession* s) { return s->Start(userId, path, value, command, param, paramSize); });
}

int CInquestUploadEngine::StopInquestUpload(int handle)
{
    return Ops::Close(handle);
}

int CInquestUploadEngine::GetUploadState(int handle, int* state)
{
    return Ops::Read(handle, state, [&](CInquestUploadSession* s) { *state = s->State(); });
}

int CInquestUploadEngine::GetUploadProgress(int handle, int* percent)
{
    return Ops::Read(handle, percent, [&](CInquestUploadSession* s) { *percent = s->Progress(); });
}

CInquestUploadEngine* GetInquestUploadEngine()
{
    // Created on the first call and never deleted.
    static CInquestUploadEngine* engine = new CInquestUploadEngine();
    return engine;
}
