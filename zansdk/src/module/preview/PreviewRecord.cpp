// Recording of a preview session to a file, and the stream converter that
// gives the raw callbacks of an RTSP session a standard container.
//
// Private-protocol streams are written as they come, behind the stream
// header. RTSP streams go through the stream converter, which writes the
// container file itself (record type 0: program stream, 2: MP4, others:
// transport stream).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "outsidelib/StreamConvert.h"
#include "preview/NetPreview.h"

namespace {

// Records the failure code in the global last error read by callers.
void SetError(uint32_t code) { GetGlobalCtrl()->SetLastError(code); }

// Creating delivery converters is serialised process-wide.
CLuxMutex& ConvertCreateLock()
{
    // Created on first use and never destroyed, so it stays usable during static destruction.
    static CLuxMutex& lock = *new CLuxMutex();
    return lock;
}

// Each converter holds one load of the convert library. Deleting a converter releases that load
// after the converter is stopped.
void DeleteConverter(CStreamConvert* convert)
{
    convert->Stop();
    delete convert;
    CStreamConvert::UnloadConvertLib();
}

} // namespace

// Checks the path and probes it by creating and truncating it, then only queues the request under
// m_recordLock. WriteRecordData opens the recording on the next received block. If a recording is
// already running, the new path replaces it on that block, because OpenRecord first closes the old
// file or converter.
int CNetPreviewSession::SaveRealData(uint32_t recordType, const char* path)
{
    if (path == nullptr || std::strlen(path) > kPreviewMaxPath) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    if (m_bReconnecting.load() != 0) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    // The path must be writable now; the file is filled from the next block on.
    const LUX_FILE_T probe = LUX_OpenFile(path, LUX_FOPEN_WRITE | LUX_FOPEN_CREATE | LUX_FOPEN_TRUNCATE, 0);
    if (probe == LUX_INVALID_FILE) {
        SetError(ZAN_ERR_CREATEFILE);
        return -1;
    }
    LUX_CloseFile(probe);
    CLuxAutoLock lock(m_recordLock);
    std::snprintf(m_recordPath, sizeof m_recordPath, "%s", path);
    m_recordFormat = RecordFormatOf(recordType);
    m_recordOpenRequest = true;
    return 0;
}

// Returns 0 when it closed a file, deleted a converter or cancelled a queued request. Otherwise it
// returns -1, setting an order error only when the caller asked for the stop.
int CNetPreviewSession::StopRecord(bool byCaller)
{
    CLuxAutoLock lock(m_recordLock);
    // A recording asked for but not begun yet is called off as well, so that
    // it cannot start after its stop.
    const bool pending = m_recordOpenRequest;
    m_recordOpenRequest = false;
    if (m_recordFile != -1) {
        // Closed under the lock the receive thread writes under: the
        // descriptor number is free for reuse as soon as it is closed.
        LUX_CloseFile(m_recordFile);
        m_recordFile = -1;
        return 0;
    }
    if (m_recordConvert != nullptr) {
        DeleteConverter(m_recordConvert);
        m_recordConvert = nullptr;
        return 0;
    }
    if (pending)
        return 0;
    if (byCaller)
        SetError(ZAN_ERR_ORDER);
    return -1;
}

// Runs from WriteRecordData with m_recordLock held. For RTSP a fresh converter writes the
// container file at m_recordPath from the standard header. Otherwise the file is reopened and
// truncated, and the private header is written first, clipped to the header buffer.
int CNetPreviewSession::OpenRecord()
{
    const int index = m_nSessionIndex.load();
    if (IsRtsp()) {
        if (m_recordConvert != nullptr) {
            DeleteConverter(m_recordConvert);
            m_recordConvert = nullptr;
        }
        auto* convert = new (std::nothrow) CStreamConvert();
        if (convert == nullptr) {
            SDK_LOG(LOG_LEVEL_ERR, "[%d] preview create stream convert failed[syserr: %d]", index, ENOMEM);
            SetError(ZAN_ERR_ALLOC_RESOURCE);
            return -1;
        }
        // A return of 0 means the library did not load, so there is no load to release.
        if (CStreamConvert::LoadConvertLib() == 0) {
            delete convert;
            return -1;
        }
        uint8_t header[kPreviewHeaderLength];
        {
            CLuxAutoLock lock(m_callbackLock);
            std::memcpy(header, m_stdHeader, sizeof header);
        }
        SDK_LOG(LOG_LEVEL_INF, "[%d] rtsp CreateHead %d", index, int(m_recordFormat));
        if (convert->GreateHead(m_recordPath, header, m_recordFormat, 1) != 0) {
            delete convert;
            CStreamConvert::UnloadConvertLib();
            return -1;
        }
        m_recordConvert = convert;
        return 0;
    }
    if (m_recordFile != -1) {
        LUX_CloseFile(m_recordFile);
        m_recordFile = -1;
    }
    const LUX_FILE_T file = LUX_OpenFile(m_recordPath, LUX_FOPEN_WRITE | LUX_FOPEN_CREATE | LUX_FOPEN_TRUNCATE, 0);
    if (file == LUX_INVALID_FILE) {
        SetError(ZAN_ERR_CREATEFILE);
        return -1;
    }
    uint8_t header[kPreviewHeaderLength];
    uint32_t length = 0;
    {
        CLuxAutoLock lock(m_callbackLock);
        length = m_nHeadLen.load();
        std::memcpy(header, m_privateHeader, sizeof header);
    }
    // A zero length or a first byte of 0 counts as no header, and the file starts with stream
    // data.
    if (length != 0 && header[0] != 0) {
        uint32_t done = 0;
        LUX_WriteFile(file, header, length < sizeof header ? length : uint32_t(sizeof header), &done);
    }
    m_recordFile = file;
    return 0;
}

// Serves a queued request first, so the block that triggers it is already in the new recording. A
// failed OpenRecord clears the request without retrying it. A failed write sets an error but keeps
// the file open for later blocks.
void CNetPreviewSession::WriteRecordData(const char* data, uint32_t length)
{
    CLuxAutoLock lock(m_recordLock);
    if (m_recordOpenRequest) {
        m_recordOpenRequest = false;
        OpenRecord();
    }
    if (IsRtsp()) {
        if (m_recordConvert != nullptr)
            m_recordConvert->Convert(reinterpret_cast<const uint8_t*>(data), length);
        return;
    }
    if (m_recordFile == -1)
        return;
    const int index = m_nSessionIndex.load();
    uint32_t done = 0;
    if (LUX_WriteFile(m_recordFile, data, length, &done) != 0 || done != length) {
        SDK_LOG(LOG_LEVEL_ERR, "[%d]LUX_WriteFile err[%d] writ[%d][%d]", index, errno, int(done), int(length));
        SetError(ZAN_ERR_WRITEFILE);
        return;
    }
    SDK_LOG(LOG_LEVEL_INF, "[%d]LUX_WriteFile [%d][%d]", index, int(done), int(length));
}

// ---------------------------------------------------------------- delivery converter

int CNetPreviewSession::CreateStreamConvert()
{
    // The standard header is copied under m_callbackLock before the converter locks are taken. The
    // process-wide creation lock always comes before m_convertLock. An existing converter is only
    // handed the header again, and only when one is held.
    const int index = m_nSessionIndex.load();
    uint8_t header[kPreviewHeaderLength];
    uint32_t length = 0;
    {
        CLuxAutoLock lock(m_callbackLock);
        length = m_nStdHeadLen.load();
        std::memcpy(header, m_stdHeader, sizeof header);
    }
    CLuxAutoLock create(ConvertCreateLock());
    CLuxAutoLock lock(m_convertLock);
    if (m_deliveryConvert != nullptr) {
        if (length != 0)
            m_deliveryConvert->GreateHead(nullptr, header, kDeliveryConvertFormat, 0);
        return 0;
    }
    if (CStreamConvert::LoadConvertLib() == 0)
        return -1;
    auto* convert = new (std::nothrow) CStreamConvert();
    if (convert == nullptr) {
        CStreamConvert::UnloadConvertLib();
        SDK_LOG(LOG_LEVEL_ERR, "[%d] preview create stream convert failed[syserr: %d]", index, ENOMEM);
        SetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    // The converter's output comes back through BraxelDataCallBack with this session as the user
    // value.
    convert->SetDataCallBack(&BraxelDataCallBack, this);
    if (length != 0)
        convert->GreateHead(nullptr, header, kDeliveryConvertFormat, 0);
    m_deliveryConvert = convert;
    return 0;
}

void CNetPreviewSession::DeleteStreamConvert()
{
    CLuxAutoLock lock(m_convertLock);
    if (m_deliveryConvert == nullptr)
        return;
    SDK_LOG(LOG_LEVEL_DBG, "[%d] DeleteStreamConvert", m_nSessionIndex.load());
    DeleteConverter(m_deliveryConvert);
    m_deliveryConvert = nullptr;
}

void CNetPreviewSession::FeedDeliveryConvert(const char* data, uint32_t length)
{
    CLuxAutoLock lock(m_convertLock);
    // Blocks are dropped unless a converter exists and reports that it is running.
    if (m_deliveryConvert != nullptr && m_deliveryConvert->Running())
        m_deliveryConvert->Convert(reinterpret_cast<const uint8_t*>(data), length);
}

// Runs on the converter's output path. Header outputs replace the private header, clipped to
// kPreviewHeaderLength, and are passed on as type 1; all other outputs are passed on as type 2.
// The callbacks and their users are copied under m_callbackLock and called after it is released.
void CNetPreviewSession::BraxelDataCallBack(STREAM_CONVERT_OUTPUT* output, void* user)
{
    auto* self = static_cast<CNetPreviewSession*>(user);
    if (self == nullptr || output == nullptr || output->data == nullptr || self->Stopping())
        return;
    const int index = self->m_nSessionIndex.load();
    ZXR_REAL_DATA_CALLBACK real = nullptr;
    void* realUser = nullptr;
    ZXR_REAL_DATA_CALLBACK real2 = nullptr;
    void* real2User = nullptr;
    uint32_t type = 2;
    {
        CLuxAutoLock lock(self->m_callbackLock);
        // The first four bytes are logged only while no private header is held yet.
        if (self->m_nHeadLen.load() == 0) {
            const uint8_t* d = output->data;
            SDK_LOG(LOG_LEVEL_DBG, "[%d] BraxelDataCallBack type %d len %d [%x%x%x%x]", index, int(output->type),
                    int(output->len), output->len > 0 ? d[0] : 0, output->len > 1 ? d[1] : 0,
                    output->len > 2 ? d[2] : 0, output->len > 3 ? d[3] : 0);
        }
        if (output->type == kStreamConvertHeaderType) {
            type = 1;
            std::memset(self->m_privateHeader, 0, sizeof self->m_privateHeader);
            std::memcpy(self->m_privateHeader, output->data,
                        output->len < kPreviewHeaderLength ? output->len : kPreviewHeaderLength);
            self->m_nHeadLen = output->len < kPreviewHeaderLength ? output->len : kPreviewHeaderLength;
        }
        real = self->m_PreviewPara.realData;
        realUser = self->m_PreviewPara.realDataUser;
        real2 = self->m_PreviewPara.realData2;
        real2User = self->m_PreviewPara.realData2User;
    }
    auto* data = reinterpret_cast<char*>(output->data);
    if (real != nullptr)
        real(index, type, data, output->len, realUser);
    if (real2 != nullptr)
        real2(index, type, data, output->len, real2User);
}
