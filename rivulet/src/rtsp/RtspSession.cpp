/*
 * Ties one CRtspSession to one session of the transfer-unit manager. Start rewrites the URL to a
 * resolved address, creates the library session and stores the object in a process-wide table
 * keyed by session id. It then blocks until the describe callback posts the stream header. The
 * static OnMessage and OnData callbacks find their object only through that table, so the entry is
 * set before the session is started and cleared before it is destroyed. Media reaches the owner's
 * callback through Deliver: one packet per call, or through the TCP reassembler for transport 1.
 * m_lock guards the SSRC pair and the reassembler against concurrent control calls and data
 * callbacks.
 */
#include "RtspSession.h"

#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <string>

#include "ByteOrder.h"
#include "LastError.h"
#include "Rivulet.h"
#include "StreamHeaderText.h"
#include "TransUnitMgr.h"
#include "lux_addr.h"
#include "lux_init.h"
#include "lux_socket.h"
#include <strings.h>

namespace rivulet {

namespace {

// Indexed by the library's session id. The entries are atomics, so the callbacks can read them
// while Start or Stop write them, without a lock.
std::atomic<void*> g_sessions[CRtspSession::kMaxSessions];
// Shared by every session and read once per Start, so a change only affects Starts that begin
// afterwards.
std::atomic<int> g_describeTimeoutMs{10000};

// Returns null for an id outside the table and for an emptied entry; this is how callbacks for a
// stopped session are ignored.
CRtspSession* Lookup(int sessionId)
{
    return static_cast<CRtspSession*>(RtspSessionTable(sessionId, false, nullptr));
}

}  // namespace

void* RtspSessionTable(int sessionId, bool set, void* session)
{
    if (sessionId < 0 || sessionId >= CRtspSession::kMaxSessions)
        return nullptr;
    if (set) {
        g_sessions[sessionId].store(session);
        return session;
    }
    return g_sessions[sessionId].load();
}

CRtspSession::CRtspSession()
{
    LUX_SemCreate(&m_describe, 0);
}

CRtspSession::~CRtspSession()
{
    if (m_sessionId.load() != -1)
        Stop();
    FreeTcpBuffer();
    LUX_SemDestroy(&m_describe);
}

void CRtspSession::SetDescribeTimeout(int milliseconds)
{
    g_describeTimeoutMs.store(milliseconds);
}

int CRtspSession::DescribeTimeout()
{
    return g_describeTimeoutMs.load();
}

void CRtspSession::MaskUserInfo(const char* url, char* out, size_t size)
{
    if (size == 0)
        return;
    std::string text = url ? url : "";
    const size_t scheme = text.find("://");
    const size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t at = text.find('@', hostStart);
    if (at != std::string::npos) {
        // The search starts at the host part, so the scheme's colon is skipped. A colon found
        // after the '@' (a port) is not taken as the end of the name.
        const size_t colon = text.find(':', hostStart);
        const size_t nameEnd = (colon != std::string::npos && colon < at) ? colon : at;
        text = text.substr(0, nameEnd) + ":***" + text.substr(at);
    }
    std::snprintf(out, size, "%s", text.c_str());
}

int CRtspSession::RewriteUrl(const char* url, char* out, size_t size)
{
    static const char kScheme[] = "rtsp://";
    const size_t schemeLength = sizeof(kScheme) - 1;
    if (url == nullptr || out == nullptr || strncasecmp(url, kScheme, schemeLength) != 0)
        return -1;
    const char* at = std::strchr(url, '@');
    const char* hostStart = at ? at + 1 : url + schemeLength;
    const char* hostEnd = nullptr;
    const char* lookupStart = hostStart;
    if (*hostStart == '[') {
        const char* close = std::strchr(hostStart, ']');
        if (!close)
            return -1;
        lookupStart = hostStart + 1;
        hostEnd = close;
    } else {
        hostEnd = std::strchr(hostStart, ':');
        if (!hostEnd)
            hostEnd = std::strchr(hostStart, '/');
        if (!hostEnd)
            return -1;
    }
    const size_t hostLength = size_t(hostEnd - lookupStart);
    if (hostLength >= kUrlCapacity)
        return -1;
    const std::string host(lookupStart, hostLength);
    LUX_OutputDebugString("Ip or domain:%s\n", host.c_str());

    LUX_ADDR_INFO* list = nullptr;
    // Only the first entry of the result list is used. The list is freed on every path after this
    // point.
    if (LUX_GetAddressInfo(host.c_str(), nullptr, nullptr, &list) != 0) {
        LUX_OutputDebugString("LUX_GetAddressInfo failed!\n");
        return -1;
    }
    if (list == nullptr) {
        LUX_OutputDebugString("NULL == pAddressInfo!\n");
        return -1;
    }
    const char* text = LUX_GetAddrString(&list->addr);
    if (text == nullptr) {
        LUX_OutputDebugString("LUX_GetAddrString failed!\n");
        LUX_FreeAddressInfo(list);
        return -1;
    }
    // Everything before the host (scheme, user part, '['), the address,
    // then everything from the host's end (port, ']' or path).
    std::string rewritten(url, size_t(lookupStart - url));
    rewritten += text;
    rewritten += hostEnd;
    LUX_FreeAddressInfo(list);
    // Size must also hold the terminator.
    if (rewritten.size() + 1 > size)
        return -1;
    std::memcpy(out, rewritten.c_str(), rewritten.size() + 1);
    // The extra 8 bytes leave room for the ":***" that masking can insert; snprintf cuts anything
    // beyond.
    char masked[kUrlCapacity + 8];
    MaskUserInfo(out, masked, sizeof masked);
    LUX_OutputDebugString("New URL:%s\n", masked);
    return 0;
}

void CRtspSession::FreeTcpBuffer()
{
    m_tcpFrames.Close();
}

// With destroy set, the table entry is emptied before the library session is destroyed, so
// callbacks arriving meanwhile find nothing. The reassembler is closed under m_lock because OnData
// uses it under that same lock.
void CRtspSession::CleanupFailedStart(bool destroy)
{
    const int id = m_sessionId.load();
    if (destroy) {
        RtspSessionTable(id, true, nullptr);
        GetTransUnitMgr().DestroySession(id);
    }
    m_sessionId.store(-1);
    CLuxAutoLock lock(m_lock);
    FreeTcpBuffer();
}

// Order: validate, rewrite the URL, choose the transport, open the TCP buffer, drain stale
// describes, create the session, publish it in the table, start it, then wait for the describe.
// Each failure after the session is created undoes it through CleanupFailedStart.
int CRtspSession::Start(const char* url, const char* sessionText, int transport, void* header,
                        uint32_t* headerLength, RtspEventCallBack callback, void* user)
{
    if (url == nullptr || header == nullptr || headerLength == nullptr) {
        SetLastError(5);
        return -1;
    }
    if (m_sessionId.load() != -1) {
        SetLastError(6);
        return -1;
    }
    char rewritten[kUrlCapacity];
    if (RewriteUrl(url, rewritten, sizeof rewritten) != 0) {
        SetLastError(25);
        return -1;
    }
    // Any transport value other than 0, 1, 3 or 4 becomes 2.
    m_transport = (transport == 0 || transport == 1 || transport == 3 || transport == 4) ? transport : 2;
    {
        CLuxAutoLock lock(m_lock);
        m_ssrcKnown = 0;
        m_ssrc1 = m_ssrc2 = 0;
        // Only transport 1 needs the kTcpBufferSize-byte reassembly buffer.
        if (m_transport == 1 && !m_tcpFrames.Open()) {
            LUX_OutputDebugString("Alloc tcp buffer memory[%d] failed!\n", int(kTcpBufferSize));
            SetLastError(7);
            return -1;
        }
    }
    m_callback = callback;
    m_user = user;
    m_headerLength.store(0);
    // A describe posted for an earlier session must not count for this one.
    while (LUX_SemTimedWait(&m_describe, 0) == 0) {
    }

    const int id = GetTransUnitMgr().CreateSessionEx(&CRtspSession::OnMessage, &CRtspSession::OnData, nullptr);
    if (id == -1) {
        CleanupFailedStart(false);
        LUX_OutputDebugString("Corvak_CreateSession failed!\n");
        return -1;
    }
    if (id < 0 || id >= kMaxSessions) {
        // The callbacks could never find this session; refuse it rather than
        // index the table with it.
        GetTransUnitMgr().DestroySession(id);
        CleanupFailedStart(false);
        LUX_OutputDebugString("Corvak_CreateSession gave session %d outside the table!\n", id);
        SetLastError(ONDREL_ERR_ARGUMENT);
        return -1;
    }
    // The id and the table entry are set before StartEx. The describe can arrive during or right
    // after StartEx and must find this object to post m_describe.
    m_sessionId.store(id);
    RtspSessionTable(id, true, this);

    if (GetTransUnitMgr().StartEx(id, rewritten, kUserAgent, m_transport, sessionText) != 0) {
        CleanupFailedStart(true);
        LUX_OutputDebugString("Corvak_Start failed!\n");
        return -1;
    }
    // On a timeout the library session is stopped before it is destroyed, and the last error is
    // 18.
    if (LUX_SemTimedWait(&m_describe, g_describeTimeoutMs.load()) != 0) {
        GetTransUnitMgr().Stop(id);
        CleanupFailedStart(true);
        LUX_OutputDebugString("Wait for describe failed!\n");
        SetLastError(18);
        return -1;
    }
    const uint32_t length = m_headerLength.load();
    // The header is copied only when the caller's capacity holds it. Example: capacity 20 with a
    // 40-byte header returns -1 with error 5 and sets *headerLength to 40, and the session is torn
    // down.
    if (*headerLength >= length) {
        std::memcpy(header, m_header, length);
        *headerLength = length;
        return 0;
    }
    *headerLength = length;
    GetTransUnitMgr().Stop(id);
    CleanupFailedStart(true);
    LUX_OutputDebugString("Header buffer length not enough!\n");
    SetLastError(5);
    return -1;
}

// Stops the library session first, then empties the table entry and destroys the session. Returns
// -1 with error 6 when no session is started.
int CRtspSession::Stop()
{
    const int id = m_sessionId.load();
    if (id == -1) {
        SetLastError(6);
        return -1;
    }
    // The library runs no callback once its Stop returns.
    GetTransUnitMgr().Stop(id);
    RtspSessionTable(id, true, nullptr);
    GetTransUnitMgr().DestroySession(id);
    m_sessionId.store(-1);
    {
        CLuxAutoLock lock(m_lock);
        FreeTcpBuffer();
    }
    m_playing.store(false);
    return 0;
}

// Returns the current id, or -1 after setting last error 6.
int CRtspSession::CheckSession() const
{
    const int id = m_sessionId.load();
    if (id == -1)
        SetLastError(6);
    return id;
}

int CRtspSession::Play(const char* rangeStart, const char* rangeEnd, float speed, int flag)
{
    const int id = CheckSession();
    if (id == -1 || GetTransUnitMgr().PlayEx(id, rangeStart, rangeEnd, speed, flag) != 0)
        return -1;
    m_playing.store(true);
    return 0;
}

int CRtspSession::Pause()
{
    const int id = CheckSession();
    if (id == -1 || GetTransUnitMgr().PauseEx(id) != 0)
        return -1;
    m_playing.store(false);
    return 0;
}

int CRtspSession::RandomPlay(const char* rangeStart, const char* rangeEnd)
{
    const int id = CheckSession();
    if (id == -1 || GetTransUnitMgr().RandomPlayEx(id, rangeStart, rangeEnd) != 0)
        return -1;
    m_playing.store(true);
    return 0;
}

int CRtspSession::SetScale(float speed)
{
    const int id = CheckSession();
    if (id == -1)
        return -1;
    if (m_playing.load()) {
        if (GetTransUnitMgr().PauseEx(id) != 0)
            return -1;
        m_playing.store(false);
    }
    if (GetTransUnitMgr().ChangeRateEx(id, speed) != 0)
        return -1;
    m_playing.store(true);
    return 0;
}

// Dispatch: type 1 carries the describe text, type 11 an SSRC in hex, and 62 and 100 become the
// owner's exception and end events. The listed acknowledgement types return 0; any other type
// returns -1.
int CRtspSession::OnMessage(int sessionId, unsigned int type, void* data, int, int, int)
{
    switch (type) {
    case 1: {
        if (data == nullptr) {
            LUX_OutputDebugString("[%d] rtsp proc_describe pSDPInfo = NULL, failed\n", sessionId);
            return -1;
        }
        // The header is built on the stack first, so a failed conversion leaves the session's
        // stored header untouched.
        uint8_t header[kStreamHeaderLength] = {};
        // The text stops at its terminator within the 80 characters.
        if (ConvertStrToStreamHeaderN(static_cast<const char*>(data) + 8, 80, header) != 0) {
            LUX_OutputDebugString("[%d] proc_describe ConvertStrToStreamHeader failed\n", sessionId);
            return -1;
        }
        // A describe for an id no longer in the table is converted, then dropped, and still
        // returns 0.
        if (CRtspSession* s = Lookup(sessionId)) {
            LUX_OutputDebugString("[%d]rtsp this[%p] proc_describe write header\n", sessionId, static_cast<void*>(s));
            std::memcpy(s->m_header, header, kStreamHeaderLength);
            s->m_headerLength.store(uint32_t(kStreamHeaderLength));
            LUX_SemPost(&s->m_describe);
        }
        return 0;
    }
    case 11: {
        CRtspSession* s = Lookup(sessionId);
        if (s == nullptr || data == nullptr)
            return -1;
        unsigned int ssrc = 0;
        // Text that is not hex is ignored with 0. The first SSRC goes to m_ssrc1 and every later
        // one overwrites m_ssrc2, so at most two are kept.
        if (std::sscanf(static_cast<const char*>(data), "%x", &ssrc) != 1)
            return 0;
        CLuxAutoLock lock(s->m_lock);
        if (!s->m_ssrcKnown) {
            s->m_ssrc1 = ssrc;
            s->m_ssrcKnown = 1;
        } else {
            s->m_ssrc2 = ssrc;
        }
        return 0;
    }
    case 21: case 22: case 23: case 31: case 41: case 51: case 61: case 71: case 91:
        return 0;
    case 62:
    case 100: {
        CRtspSession* s = Lookup(sessionId);
        if (s != nullptr && s->m_callback != nullptr) {
            // Exceptions thrown by the owner's callback are swallowed so they never propagate into
            // the library.
            try {
                s->m_callback(type == 62 ? kRtspEventException : kRtspEventEnd, 1, s->m_header, 0, s->m_user);
            } catch (...) {
            }
        }
        return 0;
    }
    default:
        return -1;
    }
}

int CRtspSession::OnData(int sessionId, int, int, void* data, int length)
{
    CRtspSession* s = Lookup(sessionId);
    if (s == nullptr)
        return -1;
    if (data == nullptr || length <= 0)
        return 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    CLuxAutoLock lock(s->m_lock);
    // Stop sets the id to -1 before it takes m_lock to close the buffer, so data arriving after
    // that point is dropped here.
    if (s->m_sessionId.load() == -1)
        return 0;
    // Framed TCP data is a byte stream: any cut is legal and reassembly
    // finds the packets. Everything else is one packet per call.
    if (s->m_transport == 1) {
        s->ProcTcpData(bytes, uint32_t(length));
        return 0;
    }
    // Shorter than an RTP header: no SSRC to read, nothing to play.
    if (length < 12)
        return 0;
    // The SSRC sits big-endian in bytes 8 to 11 of the RTP header.
    const uint32_t ssrc = byteorder::GetBe32(bytes + 8);
    // Filtering applies only to transport 3 once an SSRC message has arrived. Packets with neither
    // known SSRC are dropped.
    if (s->m_ssrcKnown && s->m_transport == 3 && ssrc != s->m_ssrc1 && ssrc != s->m_ssrc2)
        return 0;
    s->Deliver(static_cast<uint8_t*>(data), length);
    return 0;
}

// Runs with m_lock held, from OnData or ProcTcpData.
void CRtspSession::Deliver(uint8_t* data, int length)
{
    if (m_callback == nullptr)
        return;
    try {
        m_callback(kRtspEventData, 2, data, length, m_user);
    } catch (...) {
    }
}

int CRtspSession::PrepareTcpForTest(RtspEventCallBack callback, void* user)
{
    CLuxAutoLock lock(m_lock);
    m_transport = 1;
    m_callback = callback;
    m_user = user;
    return m_tcpFrames.Open() ? 0 : -1;
}

void CRtspSession::FeedTcpData(const uint8_t* data, uint32_t length)
{
    CLuxAutoLock lock(m_lock);
    ProcTcpData(data, length);
}

// The caller holds m_lock. Each complete packet is delivered synchronously from inside Push.
void CRtspSession::ProcTcpData(const uint8_t* data, uint32_t length)
{
    const CTcpFrameReassembler::Result r = m_tcpFrames.Push(data, length, [this](uint8_t* packet, uint32_t size) {
        Deliver(packet, int(size));
        return true;
    });
    // An overflow is reported only while the buffer is still open.
    if (r.dropped && m_tcpFrames.IsOpen())
        LUX_OutputDebugString("[%d] ProcTcpData buffer[size: %u B] overflow, it should not happen!!!\n",
                              m_sessionId.load(), kTcpBufferSize);
    if (r.skipped != 0)
        LUX_OutputDebugString("[%d] ProcTcpData passed over %u bytes without a frame head, %u buffered\n",
                              m_sessionId.load(), r.skipped, m_tcpFrames.Buffered());
}

}  // namespace rivulet
