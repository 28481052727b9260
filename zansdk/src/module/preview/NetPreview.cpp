// The live preview engine and session (see NetPreview.h).
#include "preview/NetPreview.h"

#include <cstdio>
#include <cstring>

#include "outsidelib/StreamConvert.h"
#include "link/CommandTable.h"
#include "login/CommandWithUser.h"
#include "login/LoginCfgDevice.h"
#include "login/Logonoff.h"
#include "login/UserCtrl.h"
#include "lux_text.h"
#include "messcallback/MessCallBack.h"
#include "player/PlayerInterface.h"
#include "ByteOrder.h"

// Sessions are allocated from the pool this macro declares.
ZAN_IMPLEMENT_POOL_ALLOC(CNetPreviewSession, 16, 512)

namespace {

void SetError(uint32_t code) { GetGlobalCtrl()->SetLastError(code); }

uint32_t LastError()
{
    uint32_t code = 0;
    // If no error is read, the result stays 0.
    GetGlobalCtrl()->GetLastError(&code);
    return code;
}

} // namespace

// Translates the public preview parameters into a zeroed PREVIEW_PARA; on any failure out is left
// untouched and the error is ZAN_ERR_PARAMETER.
int FillPreviewPara(int32_t userId, const ZXR_PREVIEW_PARAM* param, ZXR_REAL_DATA_CALLBACK callback, void* user,
                    int32_t blocked, PREVIEW_PARA* out)
{
    if (param == nullptr || out == nullptr || param->lChannel < 0) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    std::memset(out, 0, sizeof *out);
    out->userId = userId;
    out->channel = param->lChannel;
    out->blocked = blocked;
    // The link mode carries the sub-stream flag: with kPreviewSubStreamBit set the stream type is
    // 1 and the preview mode is the remaining bits; without it the stream type is 0.
    out->previewMode = param->dwLinkMode & ~kPreviewSubStreamBit;
    out->streamType = (param->dwLinkMode & kPreviewSubStreamBit) != 0 ? 1 : 0;
    out->display.window = param->hPlayWnd;
    if (param->sMultiCastIP != nullptr) {
        // A ':' sends the text to the IPv6 field, else to the IPv4 field. Copying at most one byte
        // less than the field keeps its last byte as the zero from memset, so the field stays
        // terminated.
        if (std::strchr(param->sMultiCastIP, ':') != nullptr)
            LUX_CopyTextField(out->mcastIPv6, sizeof out->mcastIPv6 - 1, param->sMultiCastIP, sizeof out->mcastIPv6 - 1);
        else
            LUX_CopyTextField(out->mcastIPv4, sizeof out->mcastIPv4 - 1, param->sMultiCastIP, sizeof out->mcastIPv4 - 1);
    }
    out->realData = callback;
    out->realDataUser = user;
    return 0;
}

// Derives the data link's port from the device's base port. For example, with base 8000, offset 2
// and channel 1: UDP gives 8000+2+6+200 = 8208, multicast gives 8601 for stream type 0 and 8665
// otherwise, RTP gives 8000+4+12+400 = 8416. The cast wraps any sum above 65535, and any other
// mode keeps the base port.
uint16_t GetDataLinkPort(uint32_t mode, uint16_t base, uint32_t offset, int32_t channel, uint32_t streamType)
{
    const uint32_t ch = uint32_t(channel);
    switch (mode) {
    case PRT_UDP: return uint16_t(base + offset + 6 * ch + 200);
    case PRT_MCAST: return uint16_t(base + ch + (streamType == 0 ? 600 : 664));
    case PRT_RTP: return uint16_t(base + 2 * offset + 12 * ch + 400);
    default: return base;
    }
}

// Picks the RTSP port from the 60-byte reply to the port query. Bytes 8..11 are read as a
// little-endian IPv4 word, byte 12 starts an IPv6 address, and ports are big-endian pairs at
// offsets 4, 6, 32 and 34.
uint16_t RtspPortFromReply(const uint8_t reply[60], const char* loginAddr, uint32_t mode)
{
    auto be16 = [&](int at) { return byteorder::GetBe16(reply + at); };
    const uint32_t v4 = byteorder::GetLe32(reply + 8);
    uint16_t port;
    // With no IPv4 word and a zero first IPv6 byte the reply names no address, so the port at
    // offset 4 is used, or 80 for mode 8.
    if (v4 == 0 && reply[12] == 0) {
        port = mode == 8 ? 80 : be16(4);
    } else {
        char text4[16] = {};
        std::snprintf(text4, sizeof text4, "%u.%u.%u.%u", v4 >> 24, (v4 >> 16) & 0xFF, (v4 >> 8) & 0xFF, v4 & 0xFF);
        char text6[128] = {};
        LUX_InetNtop(LUX_AF_INET6, reply + 12, text6, sizeof text6);
        // When the login address equals either text form, mode 8 takes the port at offset 34 and
        // other modes the one at offset 4; otherwise offsets 32 and 6.
        const bool same = std::strncmp(loginAddr, text4, 16) == 0 || std::strncmp(loginAddr, text6, 128) == 0;
        if (mode == 8)
            port = same ? be16(34) : be16(32);
        else
            port = same ? be16(4) : be16(6);
    }
    // Mode 8 never returns port 0; it falls back to 80.
    if (mode == 8 && port == 0)
        port = 80;
    return port;
}

int BuildRtspUrl(char* out, size_t size, const char* host, bool ipv6, uint16_t port, int32_t channel,
                 uint32_t streamType)
{
    char path[32];
    std::snprintf(path, sizeof path, "mpeg4/ch%02d", channel);
    int n;
    if (streamType <= 1) {
        const char* kind = streamType == 0 ? "main" : "sub";
        n = std::snprintf(out, size, ipv6 ? "rtsp://[%s]:%d/%s/%s/av_stream" : "rtsp://%s:%d/%s/%s/av_stream", host,
                          int(port), path, kind);
    } else {
        n = std::snprintf(out, size, ipv6 ? "rtsp://[%s]:%d/%s/stream%d/av_stream" : "rtsp://%s:%d/%s/stream%d/av_stream",
                          host, int(port), path, int(streamType + 1));
    }
    return n > 0 && size_t(n) < size ? n : -1;
}

// The main stream uses RTSP when any bit of 0xF000 is set in the protocol, the sub stream when any
// bit of 0x00F0 is set; types 2..5 use bits 0..3 of flag3, so type 4 tests 0x04. Any other type is
// false.
bool StreamUsesRtsp(uint32_t streamType, uint32_t protocol, uint8_t flag3)
{
    if (streamType == 0)
        return (protocol & 0xF000) != 0;
    if (streamType == 1)
        return (protocol & 0x00F0) != 0;
    if (streamType >= 2 && streamType <= 5)
        return (flag3 & (1u << (streamType - 2))) != 0;
    return false;
}

// Type 0 maps to 1, type 2 to 5, and every other type to 2.
uint32_t RecordFormatOf(uint32_t recordType)
{
    if (recordType == 0)
        return 1;
    if (recordType == 2)
        return 5;
    return 2;
}

namespace {
// Levels 0 and 1 both map to byte 0.
constexpr uint8_t kVideoEffectLevels[11] = {0, 0, 25, 50, 75, 100, 128, 160, 192, 224, 255};
}

uint8_t VideoEffectByteOf(uint32_t level)
{
    // Any level above 10 gives 255; level 4 gives 75.
    return level > 10 ? 255 : kVideoEffectLevels[level];
}

// Returns the highest level from 1 to 10 whose byte is not above value: 100 gives 5, 99 gives 4,
// and 0 gives 1, so the result is never 0.
uint32_t VideoEffectLevelOf(uint8_t value)
{
    uint32_t level = 1;
    for (uint32_t l = 1; l <= 10; ++l) {
        if (kVideoEffectLevels[l] <= value)
            level = l;
    }
    return level;
}

// Splits a packed word into six fields from the top down: out[0] is bits 31..26 plus 2000, then 4,
// 5, 5, 6 and 6 bits. A word whose top six bits hold 5 gives out[0] = 2005.
void UnpackPictureTime(uint32_t v, uint32_t out[6])
{
    out[0] = (v >> 26) + 2000;
    out[1] = (v >> 22) & 0xF;
    out[2] = (v >> 17) & 0x1F;
    out[3] = (v >> 12) & 0x1F;
    out[4] = (v >> 6) & 0x3F;
    out[5] = v & 0x3F;
}

// Classifies an RTP packet by the payload type in the low 7 bits of its second byte: 96 gives 4, 0
// or 98 give 5, any other type is returned as it is. A null or 1-byte packet gives 0.
uint32_t StdDataTypeOf(const uint8_t* packet, uint32_t length)
{
    if (packet == nullptr || length < 2)
        return 0;
    const uint32_t pt = packet[1] & 0x7F;
    if (pt == 96)
        return 4;
    if (pt == 0 || pt == 98)
        return 5;
    return pt;
}

// ---------------------------------------------------------------- session

CNetPreviewSession::CNetPreviewSession() { LUX_SemCreate(&m_semExitThread, 0); }

CNetPreviewSession::~CNetPreviewSession()
{
    // After SessionStop both link ids are already -1, so CloseLinks returns at once here.
    CloseLinks();
    ReleasePushState();
    if (m_semExitThread != nullptr)
        LUX_SemDestroy(&m_semExitThread);
}

uint32_t CNetPreviewSession::RequestCommand() const
{
    // A push command overrides the mode; otherwise modes up to PRT_RTP select kCmdPreviewBase plus
    // the mode, and any higher mode selects the base itself.
    if (m_PreviewPara.pushCommand != 0)
        return kCmdPushPreview;
    const uint32_t mode = m_PreviewPara.previewMode;
    return kCmdPreviewBase + (mode <= PRT_RTP ? mode : 0);
}

void CNetPreviewSession::SendException(uint32_t type)
{
    // No exception is reported once the session is stopping.
    if (!Stopping())
        SendExceptionMessage(type, m_PreviewPara.userId, m_nSessionIndex.load());
}

void CNetPreviewSession::CloseLinks()
{
    // Exchanging with -1 gives each id to one caller only, so a second CloseLinks, or one racing
    // it, finds nothing and returns early.
    const int links[2] = {m_cmdLinkId.exchange(-1), m_dataLinkId.exchange(-1)};
    if (links[0] == -1 && links[1] == -1)
        return;
    for (int id : links) {
        if (id != -1)
            StopCommandConnection(id);
    }
    // A command in its turn may still hold one of the links; the stop above
    // made its send fail, so the turn comes soon. Once this thread has the
    // turn, no command holds them. A session that is closing lets no command
    // in and its stop waits for those inside; so does this thread then.
    const int index = m_nSessionIndex.load();
    bool turn = false;
    // Waits in kPreviewTurnWait slices, logging each miss, until the turn is taken or the user set
    // starts closing.
    for (;;) {
        turn = m_users.TakeTurn(kPreviewTurnWait);
        if (turn || m_users.Closing())
            break;
        SDK_LOG(LOG_LEVEL_ERR, "[%d] preview links wait for the command turn", index);
    }
    // Without the turn, waits for the commands inside to leave before the links close under them.
    if (!turn)
        m_users.WaitEmpty(kPreviewTurnWait, "PreviewCloseLinks", index);
    for (int id : links) {
        if (id != -1)
            CloseCommandConnection(id);
    }
    // The turn is given back only when this thread took it.
    if (turn)
        m_users.GiveTurn();
}

int CNetPreviewSession::Start(int index, const PREVIEW_PARA* para)
{
    if (para == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // The index is stored first so that logs and the callbacks see it from the start.
    m_nSessionIndex = index;
    m_PreviewPara = *para;
    PREVIEW_PARA& p = m_PreviewPara;
    SDK_LOG(LOG_LEVEL_DBG, "[%d] userid[%d] this[%p]PreviewStart in block[%d] cbreal[%p]stand[%p] userdatap[%p] dw[%x]",
            index, p.userId, static_cast<void*>(this), p.blocked, reinterpret_cast<void*>(p.realData),
            reinterpret_cast<void*>(p.stdData), p.realDataUser, p.display.window);
    UserCtrl* users = GetUserCtrl();
    // An unknown user returns -1 without setting an error here.
    if (users == nullptr || users->CheckUserIndex(p.userId) != 0)
        return -1;
    if (p.previewMode > PRT_RTSP_MAX) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // Modes are remapped before linking: 4 becomes 7, PRT_RTP becomes PRT_UDP, 5 becomes 8.
    // LinkToDvr then uses 7 and 8 directly as RTSP link types.
    if (p.previewMode == 4)
        p.previewMode = 7;
    else if (p.previewMode == PRT_RTP)
        p.previewMode = PRT_UDP;
    else if (p.previewMode == 5)
        p.previewMode = 8;

    // With bit 0x80 of the user's first flag, a TCP preview goes over mode 7.
    if ((users->GetUserFlag0(p.userId) & 0x80) != 0) {
        SDK_LOG(LOG_LEVEL_DBG, "Preview[%d] support rtp/rtsp.", index);
        if (p.previewMode == PRT_TCP)
            p.previewMode = 7;
    }
    // Stream types 2..5 whose flag3 bit is set also move TCP to mode 7; types 0 and 1 fall to the
    // log line here too.
    if (p.streamType >= 2 && p.streamType <= 5) {
        if ((users->GetUserFlag3(p.userId) & (1u << (p.streamType - 2))) != 0 && p.previewMode == PRT_TCP)
            p.previewMode = 7;
    } else {
        SDK_LOG(LOG_LEVEL_DBG, "Stream mod %d not support", int(p.streamType));
    }
    // A first limit for the receive watch; CommandThread recomputes it from the link time-out.
    m_maxTimeoutCount = 6;

    // A blocked start links and opens the player before returning; otherwise the command thread
    // does both.
    if (p.blocked != 0 && MainPreview() != 0)
        return -1;
    m_commandThread = LUX_Thread_Create(&CommandThreadEntry, this, kPreviewThreadStack, 0);
    if (m_commandThread == nullptr) {
        SDK_LOG(LOG_LEVEL_ERR, "[%d] preview start command thread failed[syserr: %d]", index, errno);
        // Undoes whatever a blocked MainPreview opened.
        CloseLinks();
        StopPreviewPlayer();
        SetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    // Marked only when the count was raised, so SessionStop lowers it only then.
    if (users->IncLinkNum(kPreviewModuleId, p.userId) == 0)
        m_linkCounted = 1;
    SDK_LOG(LOG_LEVEL_DBG, "[%d] PreviewStart out", index);
    return 0;
}

int CNetPreviewSession::SessionStop()
{
    const int index = m_nSessionIndex.load();
    // Set before the links stop, so OnLinkData, SendException and the linking loops all see the
    // stop at once.
    m_bStopping.store(1, std::memory_order_release);
    SDK_LOG(LOG_LEVEL_DBG, "[%d] NetPreview SessionStop in", index);
    const int cmd = m_cmdLinkId.load();
    // Stopping both links makes any blocked send or receive on them fail, so the commands waited
    // on below can leave.
    if (cmd != -1)
        StopCommandConnection(cmd);
    const int data = m_dataLinkId.load();
    if (data != -1)
        StopCommandConnection(data);
    // A command sent outside the slot's lock failed with the stop of its
    // link; it leaves before the links close. This runs under the slot's
    // lock, so no new one enters meanwhile.
    m_users.WaitEmpty(kPreviewTurnWait, "PreviewStop", index);
    if (m_commandThread != nullptr) {
        // The post ends the thread's one-second watch waits and its reconnect interval wait; the
        // join then waits for it to exit.
        LUX_SemPost(&m_semExitThread);
        LUX_Thread_Wait(m_commandThread);
        m_commandThread = nullptr;
    }
    CloseLinks();
    ReleasePushState();
    StopPreviewPlayer();
    DeleteStreamConvert();
    StopRecord(false);
    // The exchange makes the count drop at most once.
    if (m_linkCounted.exchange(0) != 0)
        GetUserCtrl()->DecLinkNum(kPreviewModuleId, m_PreviewPara.userId);
    {
        CLuxAutoLock lock(m_callbackLock);
        // Cleared under the callback lock because DeliverStreamData copies the callbacks under it,
        // so a library thread sees either the old set or none. userId -1 marks the session as
        // empty.
        std::memset(&m_PreviewPara, 0, sizeof m_PreviewPara);
        m_PreviewPara.userId = -1;
    }
    SDK_LOG(LOG_LEVEL_DBG, "[%d] NetPreview SessionStop out", index);
    m_nSessionIndex = -1;
    return 0;
}

int CNetPreviewSession::MainPreview()
{
    const int index = m_nSessionIndex.load();
    const uint32_t mode = m_PreviewPara.previewMode;
    if (LinkToDvr() != 0)
        goto fail;
    // TCP and RTSP carry the stream on the command link; other modes open a second data link.
    if (mode == PRT_TCP || IsRtsp()) {
        IncreaseCommandSocketBuffer(m_cmdLinkId.load(), 1, 16);
    } else {
        if (SecLinkToDvr() != 0)
            goto fail;
        IncreaseCommandSocketBuffer(m_dataLinkId.load(), 1, 32);
    }
    // A reconnected stream goes on in the running player behind its new
    // header; a first link opens the player (when a window was given).
    if (m_bReconnecting.load() != 0) {
        SDK_LOG(LOG_LEVEL_DBG, IsRtsp() ? "[%d]Rtsp Head InputDataToPlayer "
                               : mode == PRT_TCP ? "[%d] Head InputDataToPlayer "
                                                 : "[%d] Head InputDataToPlayer", index);
        InputHeaderToPlayer();
    } else if (CreatePreviewPlayer() != 0) {
        goto fail;
    }
    return 0;
fail:
    // A failed reconnect attempt keeps the player: the next attempt that
    // succeeds feeds it again, and the display goes on where it stopped.
    if (m_bReconnecting.load() == 0)
        StopPreviewPlayer();
    CloseLinks();
    SDK_LOG(LOG_LEVEL_ERR, "[%d] preview MainPreview link failed!!!", index);
    return -1;
}

int CNetPreviewSession::LinkToDvr()
{
    // Push sessions link through their own path.
    if (m_push.load() != 0)
        return PushLinkToDvr();
    const int index = m_nSessionIndex.load();
    const int user = m_PreviewPara.userId;
    // A command link must not already be open; reporting ZAN_ERR_ORDER keeps a second link from
    // replacing the first.
    if (m_cmdLinkId.load() != -1) {
        SetError(ZAN_ERR_ORDER);
        SDK_LOG(LOG_LEVEL_ERR, "[%d]LinkToDvr cmd[%d] err[%d]", index, m_cmdLinkId.load(), int(ZAN_ERR_ORDER));
        return -1;
    }
    UserCtrl* users = GetUserCtrl();
    LinkParam param = {};
    param.command = RequestCommand();
    users->GetDeviceAddr(user, &param.deviceAddr);
    {
        char text[64] = {};
        LUX_GetAddrStringEx(&param.deviceAddr, text, sizeof text);
        SDK_LOG(LOG_LEVEL_DBG, "[%d][%s:%d]preview LinkToDvr", index, text, int(LUX_GetAddrPort(&param.deviceAddr)));
    }
    // A device that keeps forgetting the user is not chased forever: like a
    // command, the request is retried after at most three re-logins.
    for (int relogons = 0; !Stopping(); ++relogons) {
        m_bRtsp = 0;
        param.deviceUserId = uint32_t(users->GetDeviceUserID(user));
        param.deviceVersion = users->GetDeviceVersion(user);
        param.protocol = users->GetProtocolVersion(user);
        const uint8_t flag3 = users->GetUserFlag3(user);
        const uint32_t mode = m_PreviewPara.previewMode;
        if (StreamUsesRtsp(m_PreviewPara.streamType, param.protocol, flag3)) {
            // RTSP keeps modes 7 and 8 as the link type and adds 4 to any other mode.
            param.linkType = (mode == 7 || mode == 8) ? mode : mode + 4;
            m_bRtsp = 1;
        } else {
            // A mode above PRT_RTP is valid only as RTSP, so a stream the device does not serve
            // over RTSP fails here.
            if (mode > PRT_RTP) {
                SetError(ZAN_ERR_PARAMETER);
                SDK_LOG(LOG_LEVEL_DBG, "[%d] m_PreviewPara.nPreviewMode > PRT_RTP", index);
                return -1;
            }
            param.linkType = 0;
        }
        // Only when the command link carries the stream does it deliver to OnLinkData.
        const bool receives = mode == PRT_TCP || IsRtsp();
        uint32_t id = 0;
        if (OpenCommandConnection(&param, receives ? &OnLinkData : nullptr, this, &id) != 0) {
            SDK_LOG(LOG_LEVEL_DBG, "[%d] preview OpenCommandConnection with[%u] failed", index, param.linkType);
            return -1;
        }
        m_cmdLinkId = int(id);

        char body[512] = {};
        uint32_t bodyLength = 0;
        if (BuildRequestBody(body, sizeof body, &bodyLength) != 0) {
            CloseLinks();
            return -1;
        }
        // In RTSP the reply buffer carries the credentials out and the header back; it is zeroed
        // after both success and failure.
        char reply[kPreviewReplySize] = {};
        CommandRecvParam recv = {};
        recv.buffer = reply;
        recv.bufferSize = sizeof reply;
        if (IsRtsp()) {
            // The RTSP link takes the credentials from the reply buffer. The
            // whole buffer stays offered, since the link writes the 40-byte
            // header back into it: a buffer cut to the length of a short
            // "user:password" would make every such login fail.
            char name[64] = {};
            char password[64] = {};
            users->GetUserName(user, name, sizeof name);
            users->GetPassword(user, password, sizeof password);
            std::snprintf(reply, sizeof reply, "%s:%s", name, password);
            // The password copy is wiped once it is in the reply buffer.
            std::memset(password, 0, sizeof password);
            SDK_LOG(LOG_LEVEL_DBG, "[%d]rtsp [0x%x] url:%s", index, param.command, body);
        }
        SendBuffer payload = {body, bodyLength};
        const int rc = SendCommandWithRecv(m_cmdLinkId.load(), param.command, &payload, &recv);
        if (rc == 0) {
            SDK_LOG(LOG_LEVEL_DBG, "[%d]preview [0x%x]SendCommandWithRecv out", index, param.command);
            StoreStreamHeader(recv);
            std::memset(reply, 0, sizeof reply);
            return 0;
        }
        std::memset(reply, 0, sizeof reply);
        // Captured before CloseLinks and ReLogonDevice run and set again before returning, so the
        // caller sees the send's own error.
        const uint32_t error = LastError();
        SDK_LOG(LOG_LEVEL_ERR, "[%d]preview SendCommand failed with status[%u]2", index, recv.status);
        CloseLinks();
        // Only a no-such-user reply is retried, at most kMaxCommandReLogons times, and only after
        // a re-login that succeeds.
        if (recv.status == kStatusNoSuchUser && relogons < kMaxCommandReLogons && ReLogonDevice(user) == 0) {
            SDK_LOG(LOG_LEVEL_ERR, "[%d]preview ReLogonDevice success!", index);
            continue;
        }
        SDK_LOG(LOG_LEVEL_ERR, "[%d]preview SendCommand failed with status[%u]3", index, recv.status);
        SetError(error);
        return -1;
    }
    // Reached only when the session stops between attempts; no error is set.
    return -1;
}

int CNetPreviewSession::BuildRequestBody(char* body, uint32_t size, uint32_t* length)
{
    // A private request body is 8 bytes, the channel and the stream type as big-endian words:
    // channel 1, stream 0 gives 00 00 00 01 00 00 00 00.
    if (!IsRtsp()) {
        const uint32_t words[2] = {LUX_Htonl(uint32_t(m_PreviewPara.channel)), LUX_Htonl(m_PreviewPara.streamType)};
        std::memcpy(body, words, sizeof words);
        *length = sizeof words;
        return 0;
    }
    // Fails only when the device cannot be reached and no port was learned before.
    if (QueryRtspPort() != 0)
        return -1;
    LUX_ADDR_T addr = {};
    GetUserCtrl()->GetDeviceAddr(m_PreviewPara.userId, &addr);
    char host[64] = {};
    LUX_GetAddrStringEx(&addr, host, sizeof host);
    const int n = BuildRtspUrl(body, size, host, LUX_GetAddrType(&addr) == LUX_AF_INET6, m_rtspPort,
                               m_PreviewPara.channel, m_PreviewPara.streamType);
    if (n < 0) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    *length = uint32_t(n);
    return 0;
}

int CNetPreviewSession::QueryRtspPort()
{
    const uint32_t mode = m_PreviewPara.previewMode;
    uint8_t request[16] = {0, 16, 1};
    uint8_t reply[60] = {};
    uint32_t received = 0;
    if (SendCommandWithUser(m_PreviewPara.userId, kCmdRtspPortQuery, request, sizeof request, 0, reply,
                            sizeof reply, &received) != 0) {
        // A connect failure keeps a port learned on an earlier link, which lets a reconnect go on;
        // with none the link fails.
        if (LastError() == ZAN_ERR_NETWORK_FAIL_CONNECT)
            return m_rtspPort != 0 ? 0 : -1;
        // Any other failure falls back to 80 for mode 8 and 554 otherwise.
        m_rtspPort = mode == 8 ? 80 : 554;
        return 0;
    }
    LUX_ADDR_T addr = {};
    GetUserCtrl()->GetDeviceAddr(m_PreviewPara.userId, &addr);
    char login[128] = {};
    LUX_GetAddrStringEx(&addr, login, sizeof login);
    m_rtspPort = RtspPortFromReply(reply, login, mode);
    return 0;
}

int CNetPreviewSession::StoreStreamHeader(const CommandRecvParam& recv)
{
    const int index = m_nSessionIndex.load();
    const auto* bytes = reinterpret_cast<const uint8_t*>(recv.buffer);
    // Clamped so a larger received count never reads past the reply buffer.
    const uint32_t received = recv.received < kPreviewReplySize ? recv.received : kPreviewReplySize;
    // DeliverHeader and the callback setters copy the headers under the same lock.
    CLuxAutoLock lock(m_callbackLock);
    if (IsRtsp()) {
        if (received != kPreviewHeaderLength)
            SDK_LOG(LOG_LEVEL_ERR, "[%d] stdheadlen %d", index, int(received));
        std::memset(m_stdHeader, 0, sizeof m_stdHeader);
        std::memcpy(m_stdHeader, bytes, received < kPreviewHeaderLength ? received : kPreviewHeaderLength);
        // The length is always the full header length; a short reply leaves its tail zero.
        m_nStdHeadLen = kPreviewHeaderLength;
        SDK_LOG(LOG_LEVEL_DBG, "[%d] Head[%x%x%x%x]", index, m_stdHeader[0], m_stdHeader[1], m_stdHeader[2],
                m_stdHeader[3]);
        return 0;
    }
    // Length word, header, port offset; a short reply leaves the rest zero.
    const uint32_t length = received >= 4 ? byteorder::GetBe32(bytes) : 0;
    if (length != kPreviewHeaderLength)
        SDK_LOG(LOG_LEVEL_ERR, "[%d] m_nHeadLen %d", index, int(length));
    std::memset(m_privateHeader, 0, sizeof m_privateHeader);
    if (received > 4)
        std::memcpy(m_privateHeader, bytes + 4,
                    received - 4 < kPreviewHeaderLength ? received - 4 : kPreviewHeaderLength);
    m_portOffset = 0;
    // The port offset is read only from a reply holding the length word, the full header and 4
    // more bytes; SecLinkToDvr adds it into the data port.
    if (received >= 4 + kPreviewHeaderLength + 4) {
        m_portOffset = byteorder::GetBe32(bytes + 4 + kPreviewHeaderLength);
    }
    m_nHeadLen = kPreviewHeaderLength;
    SDK_LOG(LOG_LEVEL_DBG, "[%d] Head[%x%x%x%x]", index, m_privateHeader[0], m_privateHeader[1], m_privateHeader[2],
            m_privateHeader[3]);
    return 0;
}

// The group of the device's network configuration (its IPv4 text, else its
// IPv6 text), or the default group when it cannot be read or names none.
const char* CNetPreviewSession::DeviceMulticastGroup(int user, ZXR_NET_CFG_V2* net)
{
    uint32_t returned = 0;
    // Only a result of 1 counts as a read configuration.
    if (zcfg::CfgGetDVRConfig(GetLoginCfgDevice(), user, 1000, 0, net, sizeof *net, &returned) != 1)
        return kDefaultMulticastGroup;
    // The texts are terminated here because the reply may not be; the returned pointer is inside
    // net, so net must outlive its use.
    net->struAddrF.sAddrV4[sizeof net->struAddrF.sAddrV4 - 1] = '\0';
    net->struAddrF.sAddrV6[sizeof net->struAddrF.sAddrV6 - 1] = '\0';
    if (net->struAddrF.sAddrV4[0] != '\0')
        return net->struAddrF.sAddrV4;
    if (net->struAddrF.sAddrV6[0] != '\0')
        return net->struAddrF.sAddrV6;
    return kDefaultMulticastGroup;
}

int CNetPreviewSession::SecLinkToDvr()
{
    // A stop between the two links prevents opening the second one.
    if (Stopping())
        return -1;
    if (m_push.load() != 0)
        return PushSecLinkToDvr();
    const int index = m_nSessionIndex.load();
    const int user = m_PreviewPara.userId;
    const uint32_t mode = m_PreviewPara.previewMode;
    UserCtrl* users = GetUserCtrl();
    LinkParam param = {};
    param.command = RequestCommand();
    param.linkType = mode;
    param.deviceUserId = uint32_t(users->GetDeviceUserID(user));
    param.deviceVersion = users->GetDeviceVersion(user);
    param.protocol = users->GetProtocolVersion(user);
    users->GetDeviceAddr(user, &param.deviceAddr);
    // The data port comes from the device's base port, the offset from the header reply, the
    // channel and the stream type.
    const uint16_t port = GetDataLinkPort(mode, LUX_GetAddrPort(&param.deviceAddr), m_portOffset,
                                          m_PreviewPara.channel, m_PreviewPara.streamType);
    LUX_SetAddrPort(&param.deviceAddr, port);
    char text[64] = {};
    LUX_GetAddrStringEx(&param.deviceAddr, text, sizeof text);
    SDK_LOG(LOG_LEVEL_INF, "[%d] preview sec-link to dvr ip[%s], port[%u], type[%d]", index, text, unsigned(port),
            int(mode));
    if (mode == PRT_MCAST) {
        ZXR_NET_CFG_V2 net{};
        // The session's IPv4 group comes first, then its IPv6 group, then the device's own
        // configuration.
        const char* group = m_PreviewPara.mcastIPv4[0] != 0 ? m_PreviewPara.mcastIPv4
                            : m_PreviewPara.mcastIPv6[0] != 0 ? m_PreviewPara.mcastIPv6
                                                               : DeviceMulticastGroup(user, &net);
        // The family follows the text: a ':' means IPv6.
        const int family = std::strchr(group, ':') != nullptr ? LUX_AF_INET6 : LUX_AF_INET;
        if (LUX_MakeAddrByString(family, group, port, &param.groupAddr) != 0) {
            SetError(ZAN_ERR_PARAMETER);
            return -1;
        }
    }
    uint32_t id = 0;
    // The data link always delivers to OnLinkData.
    if (OpenCommandConnection(&param, &OnLinkData, this, &id) != 0) {
        SDK_LOG(LOG_LEVEL_ERR, "[%d] preview sec-link[%d] fail", index, int(mode));
        return -1;
    }
    m_dataLinkId = int(id);
    SDK_LOG(LOG_LEVEL_INF, "[%d] preview sec-link[%x] succ", index, id);
    return 0;
}

uint32_t CNetPreviewSession::CommandThreadEntry(void* self)
{
    static_cast<CNetPreviewSession*>(self)->CommandThread();
    return 0;
}

void CNetPreviewSession::CommandThread()
{
    const int index = m_nSessionIndex.load();
    // Non-blocked sessions link here, off the caller's thread; a failure is reported as a preview
    // exception unless a stop caused it.
    if (m_PreviewPara.pushCommand == 0 && m_PreviewPara.blocked == 0 && !Stopping() && MainPreview() != 0) {
        if (!Stopping()) {
            SendException(ZAN_EXCEPTION_PREVIEW);
            SDK_LOG(LOG_LEVEL_DBG, "userid[%d] Preview[%d] CommandThread callback exception", m_PreviewPara.userId,
                    index);
        }
        return;
    }
    for (;;) {
        if (Stopping())
            break;
        // Each pass, first and after each reconnect, hands the current header to the data
        // callbacks before watching.
        if (DeliverHeader() != 0) {
            SendException(ZAN_EXCEPTION_PREVIEW);
            break;
        }
        m_recvTimeoutCount = 0;
        // At least one silent period: with a short receive time-out the
        // quotient would be 0 and every tick would restart a healthy stream.
        uint32_t maxCount = GetGlobalCtrl()->GetLinkTimeout() / uint32_t(kPreviewWatchTimeoutMs);
        m_maxTimeoutCount = maxCount == 0 ? 1 : maxCount;

        const uint32_t mode = m_PreviewPara.previewMode;
        int watched = m_cmdLinkId.load();
        // UDP and multicast streams that are not RTSP arrive on the data link, so that link is the
        // one watched.
        if ((mode == PRT_UDP || mode == PRT_MCAST) && !IsRtsp()) {
            watched = m_dataLinkId.load();
            if (mode == PRT_UDP && m_PreviewPara.pushCommand == 0 && watched != -1) {
                // A UDP data link that is not push gets one byte before it is watched; a failed
                // send ends the thread with an exception.
                char probe = 0x55;
                SendBuffer content = {&probe, 1};
                if (SendCommandContentWithoutRecv(watched, &content, 0) != 0) {
                    SDK_LOG(LOG_LEVEL_DBG, "[%d] preview [%d] fore-send for udp[%d] failed", index, watched,
                            int(mode));
                    SendException(ZAN_EXCEPTION_PREVIEW);
                    break;
                }
            }
        }
        SetCommandRecvTimeOut(watched, kPreviewWatchTimeoutMs);
        PauseCommandRecv(watched, 1);

        bool exit = false;
        for (uint32_t tick = 1;; ++tick) {
            // A post means the session is stopping; each tick otherwise waits up to 1000 for it.
            if (LUX_SemTimedWait(&m_semExitThread, 1000) == 0) {
                exit = true;
                break;
            }
            // OnLinkData raises the count on each receive time-out and sets it to the limit on
            // other errors, so both end the watch here.
            if (m_recvTimeoutCount.load() >= m_maxTimeoutCount.load())
                break;
            const int cmd = m_cmdLinkId.load();
            // A keep-alive goes out on the command link every fifth tick.
            if (tick % 5 == 0 && cmd != -1 && !Stopping()) {
                SendBuffer none = {nullptr, 0};
                SendCommandWithoutRecv(cmd, kCmdPreviewKeepAlive, &none);
            }
        }
        if (exit)
            break;
        // Push sessions are never reconnected; a lost stream ends the thread with an exception.
        if (m_PreviewPara.pushCommand != 0 || m_push.load() != 0) {
            SendException(ZAN_EXCEPTION_PREVIEW);
            break;
        }
        const int rc = ReconnectPreview();
        if (rc == 0)
            continue;
        // -2 means reconnecting was off or refused; -1 means a stop arrived during it and is not
        // reported.
        if (rc == -2)
            SendException(ZAN_EXCEPTION_PREVIEW);
        break;
    }
    SDK_LOG(LOG_LEVEL_INF, "[%d] preview CommandThread exit", index);
}

int CNetPreviewSession::ReconnectPreview()
{
    const int index = m_nSessionIndex.load();
    uint32_t enable = 0;
    uint32_t interval = 0;
    GetGlobalCtrl()->GetReconnect(&enable, &interval);
    // A resource error seen by OnLinkData sets m_bNoReconnect, which ends the session here as
    // well.
    if (enable == 0 || m_bNoReconnect.load() != 0 || Stopping()) {
        CloseLinks();
        return -2;
    }
    // While set, MainPreview keeps the player on failure and feeds the new header to it on
    // success.
    m_bReconnecting = 1;
    GetUserCtrl()->ResolveDeviceAddr(m_PreviewPara.userId);
    {
        CLuxAutoLock lock(m_callbackLock);
        // Zeroed so that no stale header is delivered before a new link stores one; DeliverHeader
        // also checks m_nHeadLen for zero.
        m_nHeadLen = 0;
        m_nStdHeadLen = 0;
    }
    CloseLinks();
    while (!Stopping()) {
        // The interval is read again on each attempt, so a changed setting applies to the next
        // wait.
        GetGlobalCtrl()->GetReconnect(&enable, &interval);
        LUX_ADDR_T addr = {};
        GetUserCtrl()->GetDeviceAddr(m_PreviewPara.userId, &addr);
        char text[64] = {};
        LUX_GetAddrStringEx(&addr, text, sizeof text);
        SDK_LOG(LOG_LEVEL_DBG, "[%d]preview reconnect enabled with interval[%u] to dvr[%s, port: %u]", index, interval,
                text, unsigned(LUX_GetAddrPort(&addr)));
        SendException(ZAN_EXCEPTION_RECONNECT);
        if (MainPreview() == 0) {
            SDK_LOG(LOG_LEVEL_DBG, "[%d]preview reconnect MainPreview success", index);
            m_bReconnecting = 0;
            SendException(ZAN_EXCEPTION_PREVIEW_RECONNECTSUCCESS);
            return 0;
        }
        // One is added so that an interval of 0 still waits.
        if (LUX_SemTimedWait(&m_semExitThread, int32_t(interval + 1)) == 0) {
            SDK_LOG(LOG_LEVEL_DBG, "[%d]preview reconnect LUX_SemPost m_semExitThread", index);
            // Puts back the post this wait consumed, so the stop's signal is not lost.
            LUX_SemPost(&m_semExitThread);
            m_bReconnecting = 0;
            return -1;
        }
    }
    m_bReconnecting = 0;
    return -1;
}

int CNetPreviewSession::OnLinkData(void* user, char* data, uint32_t length, uint32_t error)
{
    auto* self = static_cast<CNetPreviewSession*>(user);
    if (self == nullptr || self->Stopping())
        return -1;
    if (error == 0) {
        // Any data resets the silence count that CommandThread watches.
        self->m_recvTimeoutCount = 0;
        self->InputDataToPlayer(data, length);
        self->WriteRecordData(data, length);
        // Stream data is delivered with type 2; headers use type 1.
        self->DeliverStreamData(data, length, 2);
        return 0;
    }
    const int index = self->m_nSessionIndex.load();
    if (error == ZAN_ERR_NETWORK_RECV_TIMEOUT) {
        // Sessions on a shared UDP link are not watched by their silence.
        if (self->m_sharedMember)
            return 0;
        const uint32_t count = ++self->m_recvTimeoutCount;
        SDK_LOG(LOG_LEVEL_ERR, "[%d] preview recv timeout [%d], rct[%d], maxtimes[%d]!", index, int(error),
                int(count), int(self->m_maxTimeoutCount.load()));
        return 0;
    }
    if (error == ZAN_ERR_ALLOC_RESOURCE)
        self->m_bNoReconnect = 1;
    SDK_LOG(LOG_LEVEL_ERR, "[%d] preview recv error[%d]!", index, int(error));
    // Setting the count to the limit ends the watch loop on its next tick and leads to a
    // reconnect; -1 is returned to the link.
    self->m_recvTimeoutCount = self->m_maxTimeoutCount.load();
    return -1;
}

int CNetPreviewSession::DeliverHeader()
{
    if (IsRtsp()) {
        bool raw = false;
        {
            CLuxAutoLock lock(m_callbackLock);
            raw = m_PreviewPara.realData != nullptr;
        }
        // An RTSP stream with a raw callback needs the converter; without it the session stops its
        // player and links.
        if (raw && CreateStreamConvert() != 0) {
            StopPreviewPlayer();
            CloseLinks();
            return -1;
        }
    }
    // The header is copied under the lock and delivered after it, so no callback runs while the
    // lock is held.
    uint8_t header[kPreviewHeaderLength];
    uint32_t length = 0;
    {
        CLuxAutoLock lock(m_callbackLock);
        if (IsRtsp()) {
            length = m_nStdHeadLen.load();
            std::memcpy(header, m_stdHeader, kPreviewHeaderLength);
        } else {
            length = m_nHeadLen.load();
            std::memcpy(header, m_privateHeader, kPreviewHeaderLength);
        }
    }
    if (length != 0)
        DeliverStreamData(reinterpret_cast<char*>(header), length, 1);
    if (IsRtsp() && length != 0) {
        bool restart = false;
        {
            CLuxAutoLock lock(m_callbackLock);
            // Only when the second raw callback is set and no private header is held does the
            // delivery converter get the RTSP header.
            restart = m_PreviewPara.realData2 != nullptr && m_nHeadLen.load() == 0;
        }
        if (restart) {
            CLuxAutoLock lock(m_convertLock);
            if (m_deliveryConvert != nullptr)
                m_deliveryConvert->GreateHead(nullptr, header, kDeliveryConvertFormat, 0);
        }
    }
    return 0;
}

void CNetPreviewSession::DeliverStreamData(char* data, uint32_t length, uint32_t type)
{
    // The callbacks and their user values are copied under the lock and called after it, so a
    // setter can change them meanwhile.
    ZXR_REAL_DATA_CALLBACK real = nullptr;
    void* realUser = nullptr;
    ZXR_REAL_DATA_CALLBACK real2 = nullptr;
    void* real2User = nullptr;
    ZXR_STD_DATA_CALLBACK standard = nullptr;
    void* standardUser = nullptr;
    {
        CLuxAutoLock lock(m_callbackLock);
        real = m_PreviewPara.realData;
        realUser = m_PreviewPara.realDataUser;
        real2 = m_PreviewPara.realData2;
        real2User = m_PreviewPara.realData2User;
        standard = m_PreviewPara.stdData;
        standardUser = m_PreviewPara.stdDataUser;
    }
    // A push session may take the data itself; when PushDelivery returns true nothing else gets
    // it.
    if (m_push.load() != 0 && PushDelivery(data, length, type))
        return;
    const int handle = m_nSessionIndex.load();
    if (IsRtsp()) {
        if (standard != nullptr) {
            // In RTSP, the standard callback gets 1 for the header, otherwise the type
            // StdDataTypeOf derives from the RTP payload type.
            const uint32_t stdType =
                type == 1 ? 1u : StdDataTypeOf(reinterpret_cast<const uint8_t*>(data), length);
            standard(handle, stdType, data, length, standardUser);
        }
        // The raw callbacks of an RTSP session get the converted stream.
        if (type != 1 && (real != nullptr || real2 != nullptr))
            FeedDeliveryConvert(data, length);
        return;
    }
    if (real != nullptr)
        real(handle, type, data, length, realUser);
    if (real2 != nullptr)
        real2(handle, type, data, length, real2User);
}

int CNetPreviewSession::SetRealDataCallBack(ZXR_REAL_DATA_CALLBACK callback, void* user)
{
    if (callback != nullptr) {
        const uint32_t protocol = GetUserCtrl()->GetProtocolVersion(m_PreviewPara.userId);
        // Stream types above 1 select no bits, so they never need the converter here.
        const uint32_t bits = m_PreviewPara.streamType == 0 ? 0xF000 : m_PreviewPara.streamType == 1 ? 0x00F0 : 0;
        if ((protocol & bits) != 0 && CreateStreamConvert() != 0)
            return -1;
    }
    uint8_t header[kPreviewHeaderLength];
    uint32_t length = 0;
    {
        CLuxAutoLock lock(m_callbackLock);
        length = m_nHeadLen.load();
        std::memcpy(header, m_privateHeader, kPreviewHeaderLength);
    }
    // A new callback first gets the stored private header as type 1, so its stream starts with a
    // header.
    if (callback != nullptr && length != 0) {
        SDK_LOG(LOG_LEVEL_INF, "headdata:m_nSessionIndex[%d],m_nHeadLen[%d], nUser[%d]", m_nSessionIndex.load(),
                int(length), m_PreviewPara.userId);
        callback(m_nSessionIndex.load(), 1, reinterpret_cast<char*>(header), length, user);
    }
    CLuxAutoLock lock(m_callbackLock);
    m_PreviewPara.realData2 = callback;
    // Clearing the callback also clears its user value.
    m_PreviewPara.realData2User = callback != nullptr ? user : nullptr;
    return 0;
}

int CNetPreviewSession::SetStandardDataCallBack(ZXR_STD_DATA_CALLBACK callback, void* user)
{
    const uint32_t protocol = GetUserCtrl()->GetProtocolVersion(m_PreviewPara.userId);
    const uint32_t bits = m_PreviewPara.streamType == 0 ? 0xF000 : m_PreviewPara.streamType == 1 ? 0x00F0 : 0;
    const bool pushStandard = m_push.load() != 0 && m_streamKind == 4;
    // Without RTSP bits for the stream, standard data is offered only by a push session of stream
    // kind 4.
    if ((protocol & bits) == 0 && !pushStandard) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    uint8_t header[kPreviewHeaderLength];
    uint32_t length = 0;
    {
        CLuxAutoLock lock(m_callbackLock);
        length = m_nStdHeadLen.load();
        std::memcpy(header, m_stdHeader, kPreviewHeaderLength);
    }
    // A new callback first gets the stored RTSP header as type 1.
    if (callback != nullptr && length != 0)
        callback(m_nSessionIndex.load(), 1, reinterpret_cast<char*>(header), length, user);
    CLuxAutoLock lock(m_callbackLock);
    m_PreviewPara.stdData = callback;
    m_PreviewPara.stdDataUser = user;
    return 0;
}

int CNetPreviewSession::GetUserIdAndChannel(int* user, int* channel)
{
    if (user != nullptr)
        *user = m_PreviewPara.userId;
    if (channel != nullptr)
        *channel = m_PreviewPara.channel;
    return 0;
}

int CNetPreviewSession::SendCommand(uint32_t command, char* body, uint32_t length)
{
    const int cmd = m_cmdLinkId.load();
    // Fails with ZAN_ERR_ORDER while no command link is open, and RTSP links take no private
    // commands.
    if (cmd == -1) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    if (IsRtsp()) {
        SetError(ZAN_ERR_NOSUPPORT);
        return -1;
    }
    SendBuffer payload = {body, length};
    return SendCommandWithoutRecv(cmd, command, &payload) == 0 ? 0 : -1;
}

// ---------------------------------------------------------------- engine

CNetPreviewEngine* GetNetPreviewEngine()
{
    // Never deleted, so the engine outlives every static destructor.
    static CNetPreviewEngine& engine = *new CNetPreviewEngine();
    return &engine;
}

int CNetPreviewEngine::PreviewStart(PREVIEW_PARA* para)
{
    // A zero use count makes any start fail with ZAN_ERR_ORDER.
    if (UseCount() == 0) {
        SetError(ZAN_ERR_ORDER);
        SDK_LOG(LOG_LEVEL_ERR, "[%d]PreviewStart err[%d]", -1, int(ZAN_ERR_ORDER));
        return -1;
    }
    if (para == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    const int userId = para->userId;
    // The first lambda only logs the slot; the second starts the session, and its -1 fails the
    // open. The slot index is returned as the handle, negative on failure.
    const int index = OpenSession(
        userId,
        [&](CNetPreviewSession*, int slot) {
            SDK_LOG(LOG_LEVEL_INF, "[%d]PreviewStartchan[%d], AllocSession, UserID[%d]", slot, para->channel, userId);
            return 0;
        },
        [&](CNetPreviewSession* session, int slot) {
            if (session->Start(slot, para) == 0)
                return 0;
            SDK_LOG(LOG_LEVEL_ERR, "[%d]PreviewStart failed, UserID[%d]", slot, userId);
            return -1;
        });
    if (index < 0)
        SDK_LOG(LOG_LEVEL_ERR, "PreviewStart failed return, UserID[%d]", userId);
    return index;
}

int CNetPreviewEngine::Preview3GStart(PREVIEW_PARA*)
{
    // Sessions a device opens towards the client come with the listen server.
    SetError(ZAN_ERR_ORDER);
    return -1;
}

int CNetPreviewEngine::PreviewStop(int handle)
{
    SDK_LOG(LOG_LEVEL_INF, "[%d]PreviewStop begin", handle);
    return CloseSession(handle);
}

int CNetPreviewEngine::SetRealDataCallBack(int handle, ZXR_REAL_DATA_CALLBACK callback, void* user)
{
    return WithSession(handle, [&](CNetPreviewSession* s) { return s->SetRealDataCallBack(callback, user); });
}

int CNetPreviewEngine::SetStandardDataCallBack(int handle, ZXR_STD_DATA_CALLBACK callback, void* user)
{
    return WithSession(handle, [&](CNetPreviewSession* s) { return s->SetStandardDataCallBack(callback, user); });
}

int CNetPreviewEngine::GetUserIdAndChannel(int handle, int* user, int* channel)
{
    return WithSession(handle, [&](CNetPreviewSession* s) { return s->GetUserIdAndChannel(user, channel); });
}

int CNetPreviewEngine::SendCommand(int handle, uint32_t command, char* body, uint32_t length)
{
    // A send waits up to the link's limit when the device stops reading: it
    // runs outside the slot's lock, so that a stop cuts it instead of
    // waiting behind it, and one at a time, so that the device gets the
    // commands in the order they were sent.
    return UseSessionInTurn(handle, kPreviewTurnWait,
                            [&](CNetPreviewSession* s) { return s->SendCommand(command, body, length); });
}

// The video effect is asked on the user's link, whose wait for the answer a
// close of this session cannot cut: it runs outside the slot's lock, with
// the session's user and channel read under it.
int CNetPreviewEngine::GetVideoEffect(int handle, uint32_t* bright, uint32_t* contrast, uint32_t* saturation,
                                      uint32_t* hue)
{
    int user = -1;
    int channel = 0;
    // The user and channel are read through the slot, so an invalid handle fails before any
    // request is sent.
    if (GetUserIdAndChannel(handle, &user, &channel) != 0)
        return -1;
    return CNetPreviewSession::GetVideoEffect(user, channel, bright, contrast, saturation, hue);
}

int CNetPreviewEngine::SetVideoEffect(int handle, uint32_t bright, uint32_t contrast, uint32_t saturation,
                                      uint32_t hue)
{
    int user = -1;
    int channel = 0;
    if (GetUserIdAndChannel(handle, &user, &channel) != 0)
        return -1;
    return CNetPreviewSession::SetVideoEffect(user, channel, bright, contrast, saturation, hue);
}

int CNetPreviewEngine::SaveRealData(int handle, const char* path, uint32_t recordType)
{
    return WithSession(handle, [&](CNetPreviewSession* s) { return s->SaveRealData(recordType, path); });
}

int CNetPreviewEngine::StopSaveRealData(int handle)
{
    return WithSession(handle, [&](CNetPreviewSession* s) { return s->StopRecord(); });
}

int CNetPreviewEngine::GetOsdTime(int handle, void* time)
{
    return WithSession(handle, [&](CNetPreviewSession* s) { return s->GetOsdTime(static_cast<uint32_t*>(time)); });
}

int CNetPreviewEngine::RealPlayPause(int handle)
{
    return WithSession(handle, [&](CNetPreviewSession* s) { return s->RealPlayPause(); });
}

int CNetPreviewEngine::RealPlayRestart(int handle, uint32_t window)
{
    return WithSession(handle, [&](CNetPreviewSession* s) { return s->RealPlayRestart(window); });
}

int CNetPreviewEngine::SetPlayerBufNumber(int handle, uint32_t count)
{
    return WithSession(handle, [&](CNetPreviewSession* s) { return s->SetPlayerBufNumber(count); });
}

int CNetPreviewEngine::ThrowBFrame(int handle, uint32_t count)
{
    return WithSession(handle, [&](CNetPreviewSession* s) { return s->ThrowBFrame(count); });
}

int CNetPreviewEngine::OpenSound(int handle)
{
    return WithSession(handle, [&](CNetPreviewSession* s) { return s->OpenSound(); });
}

int CNetPreviewEngine::OpenSoundShare(int handle)
{
    return WithSession(handle, [&](CNetPreviewSession* s) { return s->OpenSoundShare(); });
}

int CNetPreviewEngine::CloseSound(int handle)
{
    return WithSession(handle, [&](CNetPreviewSession* s) { return s->CloseSound(); });
}

int CNetPreviewEngine::CloseSoundShare(int handle)
{
    return WithSession(handle, [&](CNetPreviewSession* s) { return s->CloseSoundShare(); });
}

int CNetPreviewEngine::Volume(int handle, uint16_t volume)
{
    return WithSession(handle, [&](CNetPreviewSession* s) { return s->Volume(volume); });
}

int CNetPreviewEngine::GetRealPlayerIndex(int handle, int* port)
{
    return WithSession(handle, [&](CNetPreviewSession* s) { return s->GetRealPlayerIndex(port); });
}

int CNetPreviewEngine::RegisterDrawFun(int handle, ZXR_DRAW_CALLBACK callback, void* user)
{
    return WithSession(handle, [&](CNetPreviewSession* s) { return s->RegisterDrawFun(callback, user); });
}

int CNetPreviewEngine::CapturePicture(int handle, const char* path)
{
    return WithSession(handle, [&](CNetPreviewSession* s) { return s->CapturePicture(path); });
}

int CNetPreviewEngine::CapturePictureToFile(int handle, const char* path)
{
    return WithSession(handle, [&](CNetPreviewSession* s) { return s->CapturePictureToFile(path); });
}

int CNetPreviewEngine::DecodeCard(int handle, int result)
{
    // A valid handle still gets ZAN_ERR_ORDER, but the caller's result is returned unchanged.
    if (CheckSessionIndex(handle) != 0)
        return -1;
    SetError(ZAN_ERR_ORDER);
    return result;
}
