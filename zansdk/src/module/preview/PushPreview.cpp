#include "preview/PushPreview.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "globalctrl/GlobalCtrl.h"
#include "link/CommandTable.h"
#include "log/Log.h"
#include "login/UserCtrl.h"
#include "messcallback/MessCallBack.h"
#include "monitor/PushSessionStarters.h"
#include "preview/NetPreview.h"

namespace {

void SetError(uint32_t code)
{
    GetGlobalCtrl()->SetLastError(code);
}

constexpr uint8_t kFrameMarker[4] = {0x55, 0x66, 0x77, 0x88};

bool FrameStartAt(const uint8_t* p, uint32_t available)
{
    return available >= kPushFrameMin && p[0] == 3 && p[1] == 0 && std::memcmp(p + 12, kFrameMarker, 4) == 0;
}

} // namespace

// ---- session ---------------------------------------------------------------

void CNetPreviewSession::ReleasePushState()
{
    std::free(m_pBuffer);
    m_pBuffer = nullptr;
    m_bufferFill = 0;
    if (m_listenSocket >= 0) {
        close(m_listenSocket);
        m_listenSocket = -1;
    }
}

int CNetPreviewSession::Preview3GStart(int index, const PUSH_PREVIEW_REQUEST* request)
{
    if (request == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // A resumed session starts over on the new connection but keeps the
    // receivers the application set on its handle.
    ZXR_REAL_DATA_CALLBACK real = nullptr, real2 = nullptr;
    ZXR_STD_DATA_CALLBACK standard = nullptr;
    void *realUser = nullptr, *real2User = nullptr, *standardUser = nullptr;
    if (request->reconnect != 0) {
        {
            CLuxAutoLock lock(m_callbackLock);
            real = m_PreviewPara.realData;
            realUser = m_PreviewPara.realDataUser;
            real2 = m_PreviewPara.realData2;
            real2User = m_PreviewPara.realData2User;
            standard = m_PreviewPara.stdData;
            standardUser = m_PreviewPara.stdDataUser;
        }
        SessionStop();
        m_bStopping.store(0, std::memory_order_release);
    }
    m_nSessionIndex = index;
    m_listenSocket = request->socket;
    {
        CLuxAutoLock lock(m_callbackLock);
        PREVIEW_PARA& p = m_PreviewPara;
        p.userId = request->userId;
        p.channel = request->channel;
        p.previewMode = uint32_t(request->mode);
        p.streamType = uint32_t(request->streamType);
        p.pushCommand = request->pushCommand;
        p.blocked = 1;  // linked here, not by the command thread
        p.realData = real;
        p.realDataUser = realUser;
        p.realData2 = real2;
        p.realData2User = real2User;
        p.stdData = standard;
        p.stdDataUser = standardUser;
    }
    m_push = 1;
    const uint32_t headerLength =
        request->headerLength > 0 && request->headerLength <= 100 ? uint32_t(request->headerLength) : 0;
    m_streamKind = headerLength >= 10 ? uint32_t(request->header[8]) | uint32_t(request->header[9]) << 8 : 0;
    if (request->mode != 0) {
        // Streams over UDP towards the client are not taken yet.
        SetError(ZAN_ERR_NOSUPPORT);
        return -1;
    }
    if (m_streamKind == kPushStreamKindRtp) {
        m_pBuffer = static_cast<uint8_t*>(std::malloc(kPushTcpBuffer));
        if (m_pBuffer == nullptr) {
            SDK_LOG(LOG_LEVEL_ERR, "Alloc tcp buffer memory[%d] failed[syserr: %d]", int(kPushTcpBuffer), errno);
            SetError(ZAN_ERR_ALLOC_RESOURCE);
            return -1;
        }
        m_bufferFill = 0;
    }
    {
        CLuxAutoLock lock(m_callbackLock);
        if (m_streamKind == kPushStreamKindRtp) {
            std::memset(m_stdHeader, 0, sizeof m_stdHeader);
            std::memcpy(m_stdHeader, request->header, headerLength);
            m_nStdHeadLen = headerLength;
            m_nHeadLen = 0;
        } else {
            std::memset(m_privateHeader, 0, sizeof m_privateHeader);
            std::memcpy(m_privateHeader, request->header, headerLength);
            m_nHeadLen = headerLength;
            m_nStdHeadLen = 0;
        }
    }
    if (m_streamKind == kPushStreamKindRtp && CreateStreamConvert() != 0)
        return -1;
    if (MainPreview() != 0)
        return -1;
    m_commandThread = LUX_Thread_Create(&CommandThreadEntry, this, kPreviewThreadStack, 0);
    if (m_commandThread == nullptr) {
        SDK_LOG(LOG_LEVEL_ERR, "[%d] preview start command thread failed[syserr: %d]", index, errno);
        CloseLinks();
        SetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    SDK_LOG(LOG_LEVEL_DBG, "[%d] Preview3GStart out", index);
    if (GetUserCtrl()->IncLinkNum(kPreviewModuleId, request->userId) == 0)
        m_linkCounted = 1;
    return 0;
}

int CNetPreviewSession::PushLinkToDvr()
{
    if (m_cmdLinkId.load() != -1) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    if (m_listenSocket < 0) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    UserCtrl* users = GetUserCtrl();
    const int user = m_PreviewPara.userId;
    LinkParam param = {};
    // The stream arrives raw on the device's connection; nothing is sent.
    param.command = kCmdPreviewBase;
    param.deviceUserId = uint32_t(users->GetDeviceUserID(user));
    param.deviceVersion = users->GetDeviceVersion(user);
    param.socket = m_listenSocket;
    param.attach = 1;
    users->GetDeviceAddr(user, &param.deviceAddr);
    uint32_t id = 0;
    if (OpenCommandConnection(&param, &OnLinkData, this, &id) != 0)
        return -1;
    // The link owns the descriptor from here on.
    m_listenSocket = -1;
    m_cmdLinkId = int(id);
    return 0;
}

bool CNetPreviewSession::PushDelivery(char* data, uint32_t length, uint32_t type)
{
    if (m_PreviewPara.previewMode != PRT_TCP || type == 1 || m_streamKind != kPushStreamKindRtp)
        return false;
    ProcTcpData(data, length);
    return true;
}

void CNetPreviewSession::ProcTcpData(const char* data, uint32_t length)
{
    const int index = m_nSessionIndex.load();
    if (m_pBuffer == nullptr) {
        SDK_LOG(LOG_LEVEL_ERR, "[%d] ProcTcpData m_pBuffer is null", index);
        return;
    }
    if (length >= kPushTcpBuffer - m_bufferFill) {
        SDK_LOG(LOG_LEVEL_ERR, "[%d] ProcTcpData block of %u bytes dropped", index, length);
        return;
    }
    std::memcpy(m_pBuffer + m_bufferFill, data, length);
    m_bufferFill += length;
    uint32_t pos = 0;
    while (m_bufferFill - pos >= kPushFrameMin) {
        uint8_t* p = m_pBuffer + pos;
        const uint32_t available = m_bufferFill - pos;
        if (FrameStartAt(p, available)) {
            const uint32_t frame = uint32_t(p[2]) | uint32_t(p[3]) << 8;
            if (frame < kPushFrameMin) {
                // Shorter than its own start: not a frame; search on.
                ++pos;
                continue;
            }
            if (frame > available)
                break;
            DeliverStandardData(reinterpret_cast<char*>(p + 4), frame - 4, 2);
            pos += frame;
            continue;
        }
        uint32_t next = 0;
        for (uint32_t i = 1; i + kPushFrameMin <= available; ++i) {
            if (FrameStartAt(p + i, available - i)) {
                next = i;
                break;
            }
        }
        pos += next != 0 ? next : available - (kPushFrameMin - 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (pos != 0) {
        std::memmove(m_pBuffer, m_pBuffer + pos, m_bufferFill - pos);
        m_bufferFill -= pos;
    }
}

void CNetPreviewSession::DeliverStandardData(char* data, uint32_t length, uint32_t type)
{
    ZXR_STD_DATA_CALLBACK standard = nullptr;
    void* standardUser = nullptr;
    bool raw = false;
    {
        CLuxAutoLock lock(m_callbackLock);
        standard = m_PreviewPara.stdData;
        standardUser = m_PreviewPara.stdDataUser;
        raw = m_PreviewPara.realData != nullptr || m_PreviewPara.realData2 != nullptr;
    }
    uint32_t stdType = type;
    if (type != 1 && length >= 2) {
        const uint8_t payload = uint8_t(data[1]) & 0x7F;
        if (payload == 96)
            stdType = 4;
        else if (payload == 0 || payload == 98)
            stdType = 5;
    }
    if (standard != nullptr)
        standard(m_nSessionIndex.load(), stdType, data, length, standardUser);
    if (type != 1 && raw)
        FeedDeliveryConvert(data, length);
}

// ---- engine ----------------------------------------------------------------

int CNetPreviewEngine::Preview3GStart(const PUSH_PREVIEW_REQUEST* request, int* handle)
{
    if (handle == nullptr || request == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    if (UseCount() == 0) {
        SetError(ZAN_ERR_ORDER);
        if (request->socket >= 0)
            close(request->socket);
        return -1;
    }
    // The descriptor belongs to the session once handed to it (its stop or
    // its destruction closes it); refused before that, it is closed here.
    bool taken = false;
    auto refuse = [&] {
        if (!taken && request->socket >= 0)
            close(request->socket);
        return -1;
    };
    if (request->reconnect == 0) {
        const int index = OpenSession(
            request->userId, [](CNetPreviewSession*, int) { return 0; },
            [&](CNetPreviewSession* session, int slot) {
                taken = true;
                return session->Preview3GStart(slot, request);
            });
        if (index < 0)
            return refuse();
        *handle = index;
        return 0;
    }
    const int index = *handle;
    if (index < 0 || index >= kMaxPreviewSessions) {
        SetError(ZAN_ERR_PARAMETER);
        return refuse();
    }
    LUX_MUTEX_T* lock = SlotLock(index);
    if (GetSession(index) == nullptr || lock == nullptr) {
        SetError(ZAN_ERR_ORDER);
        return refuse();
    }
    int rc = 0;
    {
        CLuxAutoLock guard(lock);
        CNetPreviewSession* session = GetSession(index);
        // Only the device of the session's own user may take it over.
        if (session == nullptr || GetSessionUser(index) != request->userId) {
            SetError(ZAN_ERR_PARAMETER);
            return refuse();
        }
        taken = true;
        rc = session->Preview3GStart(index, request);
    }
    if (rc != 0) {
        uint32_t error = 0;
        GetGlobalCtrl()->GetLastError(&error);
        CloseSession(index);
        SetError(error);
        return -1;
    }
    return 0;
}

// ---- the dispatcher's starter ----------------------------------------------

uint8_t StartPushedPreview(const PushPreviewRequest& r, int* handle)
{
    CNetPreviewEngine* engine = GetNetPreviewEngine();
    if (engine->Init() != 0)
        return kPushStatusModuleRefused;
    if (r.reconnect != 0 && CNetPreviewEngine::GetSessionUser(r.handle) != r.userId) {
        SDK_LOG(LOG_LEVEL_ERR, "push preview reconnect of handle[%d] not owned by user[%d]", r.handle, r.userId);
        engine->Fini();
        return kPushStatusNoUser;
    }
    PUSH_PREVIEW_REQUEST request{};
    request.userId = r.userId;
    request.channel = r.channel;
    request.mode = r.command == 0x30001 ? 1 : 0;
    request.streamType = r.streamType;
    // The session works on its own descriptor; the dispatcher closes its one.
    request.socket = dup(r.socket);
    request.headerLength = int32_t(r.headerLength);
    std::memcpy(request.header, r.header, r.headerLength <= 100 ? r.headerLength : 100);
    request.udpPort = r.udpPort;
    request.reconnect = r.reconnect;
    request.qos = r.qos;
    request.key = r.key;
    request.pushCommand = r.pushCommand;
    if (request.socket < 0) {
        engine->Fini();
        return kPushStatusModuleRefused;
    }
    int index = r.reconnect != 0 ? r.handle : -1;
    if (engine->Preview3GStart(&request, &index) != 0) {
        SDK_LOG(LOG_LEVEL_ERR, "2010-11-10 failed bReconnect: %d, nIndex = %d!", r.reconnect, index);
        engine->Fini();
        return kPushStatusModuleRefused;
    }
    *handle = index;
    if (r.reconnect != 0)
        return kPushStatusOk;
    ZXR_PUSH_PREVIEW_INFO info{};
    info.lChannel = r.channel;
    info.byStreamType = r.streamType;
    info.byLinkMode = uint8_t(request.mode);
    info.byReconnect = r.reconnect;
    info.wDevicePort = r.udpPort;
    info.byValue16 = r.qos;
    info.byValue17 = r.pushCommand;
    info.dwKey = r.key;
    CMessCallBack* holder = GetMsgCallBackInstance();
    if (holder == nullptr || holder->ProcessPushPreviewCallBack(r.userId, index, &info) != 0)
        return kPushStatusAppRefused;
    return kPushStatusOk;
}

void StopPushedPreview(int handle)
{
    CNetPreviewEngine* engine = GetNetPreviewEngine();
    engine->PreviewStop(handle);
    engine->Fini();
}
