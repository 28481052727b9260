/*
 * Audio transfer sessions that upload a WAV file or caller buffer to a device, or download audio
 * from a device into a file or a data callback, each over one request link. The engine's Start
 * methods hand a pooled session to Ops::Open, which runs Init and then the matching Start method.
 * An upload announces the format taken from the WAV header and has a sender thread push chunks,
 * one for each permit the device grants with status 3. A download reads the announced total from
 * the link reply and takes status-20 data messages in OnDownload. Both directions finish through
 * End, which fixes the state (2 transferring, 1 finished, 3 failed) and wakes whoever waits for
 * the stop. Progress compares the remaining byte count with the total.
 */
#include "audio/AudioUploadDownloadEngine.h"

#include <cerrno>
#include <cstring>

#include "ZANSDK.h"
#include "link/CommandTable.h"
#include "log/Log.h"
#include "login/UserCtrl.h"
#include "statuslink/ChunkSender.h"
#include "statuslink/RequestEngine.h"
#include "statuslink/StatusLink.h"
#include "ByteOrder.h"

ZAN_IMPLEMENT_POOL_ALLOC(CAudioUploadDownloadSession, 4, kAudioSessionMax);

namespace {

using Ops = RequestEngineOps<CAudioUploadDownloadEngine>;
constexpr uint32_t kWavHeader = 44;
constexpr uint32_t kWavFields = 36;   // channels, rate and width lie within these
// These are the status words that the device puts at offset 4 of every message on the link.
constexpr uint32_t kStatusNextChunk = 3;
constexpr uint32_t kStatusRefused = 4;
constexpr uint32_t kStatusDone = 5;
constexpr uint32_t kStatusData = 20;

} // namespace

CAudioUploadDownloadSession::~CAudioUploadDownloadSession()
{
    // Destruction always runs the shared transfer teardown, even when Stop or Fini was never
    // called.
    Fini();
}

int CAudioUploadDownloadSession::Init(int index)
{
    return InitTransfer(index);
}

int CAudioUploadDownloadSession::Fini()
{
    return FiniTransfer();
}

int CAudioUploadDownloadSession::OpenFileForUpload(const char* path)
{
    if (OpenSource(path) != 0) {
        // State 3 lets a later state query report that the start failed.
        m_state = 3;
        return -1;
    }
    return 0;
}

// Every audio type is uploaded with the upload command.
int CAudioUploadDownloadSession::StartUpload(int userId, uint32_t audioIndex, uint32_t audioType, const char* path)
{
    m_userId = userId;
    m_audioIndex = audioIndex;
    m_audioType = audioType;
    m_command = kAudioCmdUpload;
    m_mode = 1;
    if (OpenFileForUpload(path) != 0)
        return -1;
    return StartUploadThread();
}

int CAudioUploadDownloadSession::StartUploadEx(int userId, const AUDIO_TRANSFER_PARAM* param)
{
    m_userId = userId;
    m_mode = param->mode;
    // Only an upload flag of 1 is accepted here. The same parameter block has its own download
    // entry point.
    if (param->uploadFlag != 1) {
        RequestSetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    m_audioIndex = param->audioIndex;
    m_audioType = param->audioType;
    m_command = kAudioCmdUpload;
    if (m_mode == 1) {
        // The fixed-size path field is copied into a local buffer before it is used to open the
        // file.
        char path[261] = {};
        LUX_CopyTextField(path, sizeof path, param->filePath, sizeof param->filePath);
        if (OpenFileForUpload(path) != 0)
            return -1;
    } else if (m_mode == 2) {
        // The format is read from the buffer's header, so a shorter buffer
        // cannot be announced.
        if (param->pointer == nullptr || param->value < kWavFields) {
            RequestSetError(ZAN_ERR_PARAMETER);
            return -1;
        }
        // Only the pointer is kept, not a copy of the data. The caller's buffer must therefore
        // outlive the transfer, because ReadChunk reads from it as chunks are sent.
        m_memory = m_memoryPos = static_cast<const uint8_t*>(param->pointer);
        m_total = param->value;
        m_remaining = m_total;
    } else {
        RequestSetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    return StartUploadThread();
}

int CAudioUploadDownloadSession::StartUploadThread()
{
    if (UploadLinkToDVR() != 0) {
        // The link error is saved first, so that the cleanup that follows cannot leave a different
        // last error for the caller.
        const uint32_t error = RequestLastError();
        CloseFile();
        m_state = 3;
        RequestSetError(error);
        return -1;
    }
    // The state becomes 2 only once the sender thread has been started.
    if (StartSender(MODULE_AUDIO_UPDOWN, "UploadAudio") != 0)
        return -1;
    m_state = 2;
    return 0;
}

int CAudioUploadDownloadSession::UploadLinkToDVR()
{
    // A session opens at most one link. A second attempt fails with the order error.
    if (m_linkId.load() != -1) {
        RequestSetError(ZAN_ERR_ORDER);
        return -1;
    }
    uint8_t header[kWavHeader] = {};
    if (m_mode == 1) {
        uint32_t done = 0;
        // After the header has been read, the file position is moved back to the start, so the
        // upload sends the whole file, header included.
        if (LUX_ReadFile(m_file, header, kWavHeader, &done) != 0 || done != kWavHeader ||
            LUX_SeekFile(m_file, 0, 0, nullptr) != 0) {
            SDK_LOG(LOG_LEVEL_ERR, "[%d] Read file failed! [syserr:%d]", m_index, errno);
            RequestSetError(ZAN_ERR_OPENFILE);
            return -1;
        }
    } else {
        // In memory mode only the first 36 bytes are copied, which StartUploadEx guaranteed to
        // exist. The rest of the header stays zero and is not read.
        std::memcpy(header, m_memory, kWavFields);
    }
    // The WAV fields are little-endian, but the request body is written big-endian. For example,
    // 16-bit mono at 8000 Hz gives body[5] = 2, channels 1 and rate 8000.
    const uint16_t channels = byteorder::GetLe16(header + 22);
    const uint32_t rate = byteorder::GetLe32(header + 24);
    const uint16_t bits = byteorder::GetLe16(header + 34);
    uint8_t body[36] = {};
    WriteBe32(body, m_audioIndex);
    body[4] = uint8_t(m_audioType);
    body[5] = bits == 8 ? 1 : bits == 16 ? 2 : 0;
    byteorder::PutBe16(body + 6, uint16_t(channels));
    WriteBe32(body + 8, rate);
    // The total size sits at offset 32. Bytes 12 to 31 of the body stay zero.
    WriteBe32(body + 32, m_total);

    RequestLinkOpen open;
    open.userId = m_userId;
    open.command = m_command;
    open.body = body;
    open.bodyLength = sizeof body;
    open.callback = &CAudioUploadDownloadSession::OnUpload;
    open.user = this;
    int id = -1;
    if (OpenRequestLink(&open, &id) != 0)
        return -1;
    AdoptLink(id);
    // No permit yet: the first chunk waits for the device's first status 3.
    PauseCommandRecv(id, 1);
    return 0;
}

bool CAudioUploadDownloadSession::ReadChunk(uint8_t* out, uint32_t n)
{
    if (m_mode != 2)
        return ReadFile(out, n);
    // Memory mode advances a cursor through the caller's buffer. File mode reads from the current
    // file position.
    std::memcpy(out, m_memoryPos, n);
    m_memoryPos += n;
    return true;
}

// Ends the transfer: `state` 1 or 3 as given; -1 fails a transfer still
// running (none stays "transferring" once its link has ended).
void CAudioUploadDownloadSession::End(int state)
{
    if (state == -1) {
        // The compare-and-swap changes only state 2 into 3. A session already at 1 (finished) or 3
        // keeps that state.
        int expected = 2;
        m_state.compare_exchange_strong(expected, 3);
    } else {
        m_state = state;
    }
    m_ended = 1;
    const int id = m_linkId.load();
    // Command callbacks are switched off so that no further message from this link reaches the
    // session.
    if (id != -1)
        EnableCommandCallBack(id, 0);
    // This wakes the thread waiting on the stop semaphore.
    LUX_SemPost(&m_stopSem);
}

int CAudioUploadDownloadSession::Failure(uint32_t error, const char* what)
{
    // When a receive time-out is tolerated, it returns 0 and the link goes on. Any other error, or
    // a time-out that is not tolerated, fails the transfer with state 3.
    if (error == ZAN_ERR_NETWORK_RECV_TIMEOUT) {
        if (TimeoutTolerated())
            return 0;
        SDK_LOG(LOG_LEVEL_DBG, "[%d] %s timeout!", m_index, what);
    } else {
        SDK_LOG(LOG_LEVEL_DBG, "[%d] %s recv error[%d]!", m_index, what, int(error));
    }
    End(3);
    return -1;
}

int CAudioUploadDownloadSession::OnUpload(void* user, char* data, uint32_t length, uint32_t error)
{
    auto* self = static_cast<CAudioUploadDownloadSession*>(user);
    // Once the session has ended or is stopping, every further message is refused with -1, the
    // same value that the final statuses return.
    if (self->m_ended.load() != 0 || self->m_stopping.load() != 0)
        return -1;
    // A message shorter than 8 bytes has no status word, so it counts as bad data.
    if (error != 0 || length < 8 || data == nullptr)
        return self->Failure(error != 0 ? error : ZAN_ERR_NETWORK_ERRORDATA, "Upload");
    self->m_timeouts = 0;
    switch (ReadBe32(data + 4)) {
    case kStatusNextChunk:
        // Each status 3 posts one permit, and the sender waits for a permit before each chunk.
        LUX_SemPost(&self->m_permitSem);
        self->m_state = 2;
        SDK_LOG(LOG_LEVEL_INF, "[%d] Uploading...", self->m_index);
        return 0;
    case kStatusRefused:
        SDK_LOG(LOG_LEVEL_DBG, "[%d] Upload failed!", self->m_index);
        self->End(3);
        return -1;
    case kStatusDone:
        SDK_LOG(LOG_LEVEL_INF, "[%d] Upload finished!", self->m_index);
        self->End(1);
        return -1;
    default:
        // An unknown status fails the transfer only if it is still running.
        self->End(-1);
        return -1;
    }
}

int CAudioUploadDownloadSession::StartDownload(int userId, uint32_t audioIndex, const char* path)
{
    m_userId = userId;
    m_audioIndex = audioIndex;
    m_command = kAudioCmdDownload;
    m_mode = 1;
    // Truncated: the downloaded file is exactly what the device sent.
    m_file = LUX_OpenFile(path, LUX_FOPEN_WRITE | LUX_FOPEN_CREATE | LUX_FOPEN_TRUNCATE, 0);
    if (m_file == LUX_INVALID_FILE) {
        RequestSetError(ZAN_ERR_OPENFILE);
        m_state = 3;
        return -1;
    }
    return StartDownloadLink();
}

int CAudioUploadDownloadSession::StartDownloadEx(int userId, const AUDIO_TRANSFER_PARAM* param)
{
    m_userId = userId;
    m_audioIndex = param->audioIndex;
    // For download, the numeric value field is carried back to the data callback as its user
    // pointer. For upload, the same field is the buffer length.
    m_callbackUser = reinterpret_cast<void*>(uintptr_t(param->value));
    m_command = kAudioCmdDownload;
    m_mode = param->mode;
    if (m_mode == 1) {
        char path[261] = {};
        LUX_CopyTextField(path, sizeof path, param->filePath, sizeof param->filePath);
        return StartDownload(userId, m_audioIndex, path);
    }
    if (m_mode != 2) {
        RequestSetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // In memory mode the pointer field holds the data callback, and no file is opened.
    m_callback = reinterpret_cast<AUDIO_DATA_CALLBACK>(param->pointer);
    return StartDownloadLink();
}

int CAudioUploadDownloadSession::StartDownloadLink()
{
    if (DownloadLinkToDVR() != 0) {
        const uint32_t error = RequestLastError();
        CloseFile();
        m_state = 3;
        RequestSetError(error);
        return -1;
    }
    // A download needs no sender thread. The link is only counted for the module and marked as
    // transferring.
    CountLink(MODULE_AUDIO_UPDOWN);
    m_state = 2;
    return 0;
}

int CAudioUploadDownloadSession::DownloadLinkToDVR()
{
    if (m_linkId.load() != -1) {
        RequestSetError(ZAN_ERR_ORDER);
        return -1;
    }
    uint8_t body[4];
    WriteBe32(body, m_audioIndex);
    uint8_t reply[32] = {};
    RequestLinkOpen open;
    open.userId = m_userId;
    open.command = m_command;
    open.body = body;
    open.bodyLength = sizeof body;
    open.callback = &CAudioUploadDownloadSession::OnDownload;
    open.user = this;
    open.reply = reply;
    open.replySize = sizeof reply;
    int id = -1;
    if (OpenRequestLink(&open, &id) != 0)
        return -1;
    // The reply must fill all 32 bytes, because the total is the big-endian word at offset 28. A
    // short reply closes the connection before the session adopts it.
    if (open.replyLength < sizeof reply) {
        CloseCommandConnection(id);
        RequestSetError(ZAN_ERR_NETWORK_ERRORDATA);
        return -1;
    }
    m_total = ReadBe32(reply + 28);
    m_remaining = m_total;
    AdoptLink(id);
    PauseCommandRecv(id, 1);
    return 0;
}

int CAudioUploadDownloadSession::OnDownload(void* user, char* data, uint32_t length, uint32_t error)
{
    auto* self = static_cast<CAudioUploadDownloadSession*>(user);
    if (self->m_ended.load() != 0 || self->m_stopping.load() != 0)
        return -1;
    if (error != 0 || length < 8 || data == nullptr)
        return self->Failure(error != 0 ? error : ZAN_ERR_NETWORK_ERRORDATA, "Download");
    self->m_timeouts = 0;
    const uint32_t status = ReadBe32(data + 4);
    if (status == kStatusDone) {
        SDK_LOG(LOG_LEVEL_INF, "[%d] Download finished!", self->m_index);
        self->End(1);
        return -1;
    }
    if (status != kStatusData) {
        self->End(-1);
        return -1;
    }
    // This cannot underflow, because messages shorter than 8 bytes were rejected above.
    const uint32_t payload = length - 8;
    ++self->m_dataCount;
    self->m_state = 2;
    SDK_LOG(LOG_LEVEL_INF, "[%d] Downloading...[%d][%d]", self->m_index, int(self->m_remaining.load()),
            int(self->m_dataCount));
    // More than the device announced is never written or handed on.
    if (payload > self->m_remaining.load()) {
        SDK_LOG(LOG_LEVEL_ERR, "[%d] Download data past the announced length", self->m_index);
        self->End(3);
        return -1;
    }
    // The file and the callback are each optional. The payload goes to whichever ones are set.
    if (self->m_file != LUX_INVALID_FILE) {
        uint32_t done = 0;
        if (LUX_WriteFile(self->m_file, data + 8, payload, &done) != 0 || done != payload) {
            SDK_LOG(LOG_LEVEL_ERR, "[%d] Write file failed! [syserr:%d]", self->m_index, errno);
            RequestSetError(ZAN_ERR_OPENFILE);
            self->End(3);
            return -1;
        }
    }
    if (self->m_callback != nullptr)
        self->m_callback(self->m_userId, 0, data + 8, payload, self->m_callbackUser);
    // The remaining count drops only after the payload has been written and handed on, so Progress
    // counts only delivered bytes.
    self->m_remaining -= payload;
    return 0;
}

int CAudioUploadDownloadSession::Stop()
{
    // The stopping flag is set before teardown, so callbacks that arrive during StopTransfer
    // return -1 at once.
    m_stopping = 1;
    StopTransfer();
    return 0;
}

uint32_t CAudioUploadDownloadSession::Progress() const
{
    if (m_total == 0)
        return 0;
    // The product is computed in 64 bits so it cannot overflow. For example, with a total of
    // 3,000,000 and 1,000,000 remaining, the result is 2,000,000 × 100 / 3,000,000 = 66.
    return uint32_t(uint64_t(m_total - m_remaining.load()) * 100 / m_total);
}

int CAudioUploadDownloadEngine::StartUploadAudio(int userId, uint32_t audioIndex, uint32_t audioType,
                                                 const char* path, int* session)
{
    if (path == nullptr) {
        RequestSetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    return Ops::Open(
        userId, session, [](CAudioUploadDownloadSession* s, int index) { return s->Init(index); },
        [&](CAudioUploadDownloadSession* s) { return s->StartUpload(userId, audioIndex, audioType, path); });
}

int CAudioUploadDownloadEngine::StartUploadAudioEx(int userId, const AUDIO_TRANSFER_PARAM* param, int* session)
{
    if (param == nullptr) {
        RequestSetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    return Ops::Open(
        userId, session, [](CAudioUploadDownloadSession* s, int index) { return s->Init(index); },
        [&](CAudioUploadDownloadSession* s) { return s->StartUploadEx(userId, param); });
}

int CAudioUploadDownloadEngine::StartDownloadAudio(int userId, uint32_t audioIndex, const char* path, int* session)
{
    if (path == nullptr) {
        RequestSetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    return Ops::Open(
        userId, session, [](CAudioUploadDownloadSession* s, int index) { return s->Init(index); },
        [&](CAudioUploadDownloadSession* s) { return s->StartDownload(userId, audioIndex, path); });
}

int CAudioUploadDownloadEngine::StartDownloadAudioEx(int userId, const AUDIO_TRANSFER_PARAM* param, int* session)
{
    if (param == nullptr) {
        RequestSetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    return Ops::Open(
        userId, session, [](CAudioUploadDownloadSession* s, int index) { return s->Init(index); },
        [&](CAudioUploadDownloadSession* s) { return s->StartDownloadEx(userId, param); });
}

int CAudioUploadDownloadEngine::StopAudioTransfer(int session)
{
    return Ops::Close(session);
}

int CAudioUploadDownloadEngine::GetAudioTransferProgress(int session, uint32_t* percent)
{
    return Ops::Read(session, percent, [&](CAudioUploadDownloadSession* s) { *percent = s->Progress(); });
}

int CAudioUploadDownloadEngine::GetAudioTransferState(int session, int* state)
{
    return Ops::Read(session, state, [&](CAudioUploadDownloadSession* s) { *state = s->State(); });
}

CAudioUploadDownloadEngine* GetAudioUploadDownloadEngine()
{
    // The engine is a function-local static. It is created once, on the first call, in a
    // thread-safe way, and is never deleted.
    static CAudioUploadDownloadEngine* engine = new CAudioUploadDownloadEngine();
    return engine;
}
