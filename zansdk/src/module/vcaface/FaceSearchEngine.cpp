/*
 * Runs the device's four face and snapshot queries as pooled sessions, each on its own command
 * link. Start looks up the type's command and body length in kTypes, turns the host-order
 * condition into the big-endian device body, starts a wait thread blocked on the end semaphore,
 * then opens the link and sends the body once. Status records come back through RecvCallBack and
 * update the progress or tag, or turn a device result into the delivered record handed to the
 * caller's callback. End (from a received record) or Stop posts the semaphore, and the wait thread
 * closes the link. The engine opens, closes and reads sessions by slot index.
 */
#include "vcaface/FaceSearchEngine.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ConvertVcaSearch.h"
#include "ZANSDK.h"
#include "globalctrl/SdkError.h"
#include "link/CommandTable.h"
#include "link/ProtocolWire.h"
#include "log/Log.h"
#include "login/Logonoff.h"
#include "login/UserCtrl.h"
#include "protocol/LoginEncoding.h"
#include "ByteOrder.h"

namespace {

using linkwire::PutBe32;
using sdkerror::LastError;

// Nominal receive time-outs: Start picks the WAN value when the reported network environment is 1
// and the LAN value otherwise.
constexpr uint32_t kRecvTimeoutLan = 5000;
constexpr uint32_t kRecvTimeoutWan = 15000;
constexpr uint32_t kThreadStack = 256 * 1024;
// After a no-such-user reply, LinkToDVR re-logs on at most this many times, so a link gets at most
// four attempts.
constexpr int kMaxReLogons = 3;

// Set by SetFaceSearchRecvTimeout and read by each Start; 0 means the nominal time-out is used.
std::atomic<uint32_t> g_recvTimeoutMs{0};

// One row per query type: its command, the length of the request body, the device result record's
// size (also the value its first word must hold), the delivered record's size, and the offsets of
// the picture length and the picture pointer.
struct QueryType {
    uint32_t command;
    uint32_t bodyLength;
    uint32_t deviceSize;
    uint32_t deliveredSize;
    uint32_t pictureLengthAt;   // in the device record
    uint32_t pointerAt;         // in the delivered record
};

// Indexed by the type, 1 to 4. Row 0 is never used because Start rejects other types. For type 1 a
// device record is 304 bytes with its picture length at 220, and the delivered record is
// sizeof(FACE_INQUIRE_RESULT) bytes.
const QueryType kTypes[5] = {
    {0, 0, 0, 0, 0, 0},
    {0x115018, 204, 304, sizeof(FACE_INQUIRE_RESULT), 220, offsetof(FACE_INQUIRE_RESULT, pPicBuf)},
    {0x11501B, 328, 308, sizeof(FACE_SEARCH_RESULT), 224, offsetof(FACE_SEARCH_RESULT, pPicBuf)},
    {0x115022, 156, 212, sizeof(SNAP_INQUIRE_RESULT), 128, offsetof(SNAP_INQUIRE_RESULT, pPicBuf)},
    {0x115024, 348, 220, sizeof(SNAP_SEARCH_RESULT), 132, offsetof(SNAP_SEARCH_RESULT, pPicBuf)},
};

using byteorder::GetBe16;
using byteorder::GetBe32;
using byteorder::GetHost16;
using byteorder::GetHost32;
using byteorder::PutBe16;
using byteorder::PutHost32;
using byteorder::PutHostFloat;

void SetError(uint32_t code)
{
    GetGlobalCtrl()->SetLastError(code);
}

// The reference picture of the two searches: kind 0 a picture block (24
// caller bytes, 16 device bytes), kind 1 three words. False (error 17) for
// another kind or a rectangle the device form cannot hold.
bool ReferencePicture(uint8_t* body, const uint8_t* cond, uint32_t kindAt)
{
    const uint32_t kind = GetHost32(cond + kindAt);
    // The kind is written to the body before it is checked, so a rejected kind still leaves it
    // there.
    PutBe32(body + kindAt, kind);
    if (kind == 0) {
        uint8_t block[24];
        std::memcpy(block, cond + kindAt + 4, sizeof block);
        // A zero return from the converter means the rectangle does not fit the device form.
        if (zcfg::ConvertFacePicBlock(body + kindAt + 4, block, 0) == 0) {
            SetError(ZAN_ERR_PARAMETER);
            return false;
        }
        return true;
    }
    if (kind == 1) {
        for (uint32_t i = 0; i < 3; ++i)
            PutBe32(body + kindAt + 4 + 4 * i, GetHost32(cond + kindAt + 4 + 4 * i));
        return true;
    }
    SetError(ZAN_ERR_PARAMETER);
    return false;
}

} // namespace

void SetFaceSearchRecvTimeout(uint32_t ms)
{
    g_recvTimeoutMs.store(ms);
}

ZAN_IMPLEMENT_POOL_ALLOC(CFaceSearchSession, 8, kFaceSearchSessionMax)

CFaceSearchSession::~CFaceSearchSession()
{
    Fini();
}

// The end semaphore starts at 0 so the wait thread blocks until End or Stop posts it. m_endCreated
// lets Fini, which the destructor also calls, destroy it once.
int CFaceSearchSession::Init(int index)
{
    m_index = index;
    if (LUX_SemCreate(&m_end, 0) != 0) {
        SetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    m_endCreated = true;
    return 0;
}

int CFaceSearchSession::Fini()
{
    if (m_endCreated) {
        LUX_SemDestroy(&m_end);
        m_endCreated = false;
    }
    return 0;
}

int CFaceSearchSession::BuildBody(const FACE_SEARCH_REQUEST* request)
{
    const uint8_t* c = request->byCondition;   // body offset k comes from here + k
    // Condition offset k maps to body offset k. The body is zeroed first so any byte not written
    // goes out as 0.
    std::memset(m_body, 0, sizeof m_body);
    uint8_t* b = m_body;
    switch (m_type) {
    case 1:
    case 2: {
        PutBe32(b, GetHost32(c));
        uint8_t info[98];
        std::memcpy(info, c + 4, sizeof info);
        zcfg::ConvertFaceSnapInfoEx(b + 4, info, 0);
        if (m_type == 2) {
            if (!ReferencePicture(b, c, 124))
                return -1;
            // Type 2 also carries a word at 244 and a half-word at 248, after its reference
            // picture at 124.
            PutBe32(b + 244, GetHost32(c + 244));
            PutBe16(b + 248, GetHost16(c + 248));
        }
        return 0;
    }
    case 3: {
        PutBe32(b, GetHost32(c));
        uint8_t cond[152];
        std::memcpy(cond, c + 4, sizeof cond);
        zcfg::ConvertFaceInquireCond(b + 4, cond, 0);
        return 0;
    }
    case 4:
        // Type 4 swaps its first fourteen words. The byte at 56 and the text fields from 60 to 143
        // are copied unchanged; its reference picture sits at 144.
        for (uint32_t i = 0; i < 14; ++i)
            PutBe32(b + 4 * i, GetHost32(c + 4 * i));
        b[56] = c[56];
        std::memcpy(b + 60, c + 60, 10);
        std::memcpy(b + 70, c + 70, 10);
        std::memcpy(b + 80, c + 80, 32);
        std::memcpy(b + 112, c + 112, 32);
        if (!ReferencePicture(b, c, 144))
            return -1;
        PutBe32(b + 264, GetHost32(c + 264));
        PutBe16(b + 268, GetHost16(c + 268));
        return 0;
    default:
        return -1;
    }
}

int CFaceSearchSession::Start(const FACE_SEARCH_REQUEST* request, int type, FACE_SEARCH_DATA_CALLBACK callback,
                              void* user)
{
    m_callback = callback;
    m_user = user;
    uint32_t environment = 0;
    GetGlobalCtrl()->GetNetworkEnvironment(&environment);
    const uint32_t nominal = environment == 1 ? kRecvTimeoutWan : kRecvTimeoutLan;
    // Number of consecutive receive time-outs that ends the session. For example, a 30000 ms link
    // time-out on a LAN gives 30000 / 5000 = 6: Recv ignores five time-outs and fails on the
    // sixth. A link time-out shorter than the nominal value gives 0, so the first time-out fails.
    m_idleLimit = GetGlobalCtrl()->GetLinkTimeout() / nominal;
    const uint32_t hook = g_recvTimeoutMs.load();
    // An override changes only the link's receive time-out, not the idle limit worked out above.
    m_recvTimeoutMs = hook != 0 ? hook : nominal;
    if (type < 1 || type > 4) {
        SDK_LOG(LOG_LEVEL_DBG, "UnKnown type");
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    m_type = type;
    m_userId = request->lUserID;
    m_command = kTypes[type].command;
    m_bodyLength = kTypes[type].bodyLength;
    if (BuildBody(request) != 0)
        return -1;
    // The wait thread exists before the link opens, so every later failure or stop goes through
    // the same post-and-join path.
    m_thread = LUX_Thread_Create(&CFaceSearchSession::WaitEntry, this, kThreadStack, 0);
    if (m_thread == nullptr) {
        SetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    if (LinkToDVR() != 0) {
        // The link's error is saved before the thread teardown so the caller sees it.
        const uint32_t error = LastError();
        LUX_SemPost(&m_end);
        LUX_Thread_Wait(m_thread);
        m_thread = nullptr;
        SetError(error);
        return -1;
    }
    m_progress = 0;
    // m_linkCounted ensures Stop lowers this count once, and only after a successful Start.
    GetUserCtrl()->IncLinkNum(MODULE_FACE_SEARCH, m_userId);
    m_linkCounted = true;
    return 0;
}

int CFaceSearchSession::LinkToDVR()
{
    // A second link on the same session is refused with an order error.
    if (m_linkId.load() != -1) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    UserCtrl* users = GetUserCtrl();
    for (int relogons = 0;; ++relogons) {
        LinkParam p{};
        p.command = m_command;
        p.deviceUserId = uint32_t(users->GetDeviceUserID(m_userId));
        p.deviceVersion = users->GetDeviceVersion(m_userId);
        p.clientVersion = kClientVersionCurrent;
        users->GetDeviceAddr(m_userId, &p.deviceAddr);
        uint32_t id = 0;
        if (OpenCommandConnection(&p, &CFaceSearchSession::RecvCallBack, this, &id) != 0)
            return -1;
        // Set before the receive thread is let go: its first wait is bounded
        // by the session's time-out, not the link's own.
        SetCommandRecvTimeOut(int(id), int(m_recvTimeoutMs));
        {
            std::lock_guard<std::mutex> lock(m_linkLock);
            // Published under m_linkLock so that LinkClose on the wait thread either sees this id
            // or none.
            m_linkId = int(id);
        }
        SendBuffer payload = {reinterpret_cast<char*>(m_body), m_bodyLength};
        CommandRecvParam recv = {};
        // The reply to the request itself is dropped. Later records come through RecvCallBack.
        if (SendCommandWithRecv(int(id), m_command, &payload, &recv) == 0) {
            ReleaseRecvBuffer(&recv);
            m_idleCount = 0;
            PauseCommandRecv(int(id), 1);
            return 0;
        }
        // The error is read before ReleaseRecvBuffer and LinkClose can change it.
        const uint32_t error = LastError();
        ReleaseRecvBuffer(&recv);
        LinkClose();
        if (recv.status == kStatusNoSuchUser && relogons < kMaxReLogons && ReLogonDevice(m_userId) == 0)
            continue;
        // For a no-such-user reply the last error stays as the failed re-logon or send left it.
        if (recv.status != kStatusNoSuchUser)
            SetError(error);
        return -1;
    }
}

// exchange(-1) under the lock makes the wait thread and Stop close the connection once between
// them.
void CFaceSearchSession::LinkClose()
{
    std::lock_guard<std::mutex> lock(m_linkLock);
    const int id = m_linkId.exchange(-1);
    if (id != -1)
        CloseCommandConnection(id);
}

// The close happens here, not in End, because End runs inside the link's receive callback.
uint32_t CFaceSearchSession::WaitEntry(void* self)
{
    auto* s = static_cast<CFaceSearchSession*>(self);
    LUX_SemWait(&s->m_end);
    SDK_LOG(LOG_LEVEL_DBG, "WaitForFaceSearchFiniThread LinkClose");
    s->LinkClose();
    SDK_LOG(LOG_LEVEL_DBG, "WaitForFaceSearchFiniThread Exit");
    return 0;
}

// Without a wait thread, Stop closes the link directly.
int CFaceSearchSession::Stop()
{
    if (m_thread != nullptr) {
        LUX_SemPost(&m_end);
        LUX_Thread_Wait(m_thread);
        m_thread = nullptr;
    } else {
        LinkClose();
    }
    if (m_linkCounted) {
        GetUserCtrl()->DecLinkNum(MODULE_FACE_SEARCH, m_userId);
        m_linkCounted = false;
    }
    return 0;
}

void CFaceSearchSession::End(int progress)
{
    // Set before the post: 100 when the device reports it finished, 400 on failure.
    m_progress = progress;
    LUX_SemPost(&m_end);
}

int CFaceSearchSession::RecvCallBack(void* self, char* data, uint32_t length, uint32_t error)
{
    return static_cast<CFaceSearchSession*>(self)->Recv(reinterpret_cast<const uint8_t*>(data), length, error);
}

int CFaceSearchSession::Recv(const uint8_t* data, uint32_t length, uint32_t error)
{
    // A usable record holds at least its length and status words, 8 bytes.
    if (error == 0 && data != nullptr && length >= 8) {
        m_idleCount = 0;
        ProcessFaceSearchData(data, length);
        return 0;
    }
    // Receive time-outs are tolerated up to the idle limit. Any other error, or a record shorter
    // than 8 bytes, ends the session as failed.
    if (error == ZAN_ERR_NETWORK_RECV_TIMEOUT && ++m_idleCount < m_idleLimit)
        return 0;
    if (error == 0)
        SDK_LOG(LOG_LEVEL_ERR, "[%d] FaceSearch short status record[%u]", m_index, length);
    End(kFaceProgressFailed);
    return -1;
}

void CFaceSearchSession::ProcessFaceSearchData(const uint8_t* data, uint32_t length)
{
    // The status is the big-endian word at bytes 4 to 7. Statuses 2 and 160 also need the value
    // word at 8 to 11.
    const uint32_t status = GetBe32(data + 4);
    SDK_LOG(LOG_LEVEL_DBG, "ProcessFaceSearchData nStatus  = %d", int(status));
    switch (status) {
    case 1:
        End(kFaceProgressDone);
        break;
    case 2:
    case 160:
        if (length < 12) {
            SDK_LOG(LOG_LEVEL_ERR, "[%d] FaceSearch status[%d] without its value", m_index, int(status));
            SetError(ZAN_ERR_NETWORK_ERRORDATA);
            break;
        }
        if (status == 2)
            m_progress = int(GetBe32(data + 8));
        else
            m_tag = GetBe32(data + 8);
        break;
    case 20:
        ProcessResult(data + 8, length - 8);
        break;
    default:
        SDK_LOG(LOG_LEVEL_ERR, "[%d] FaceSearch unknown status[%d]", m_index, int(status));
        break;
    }
}

// One result record of the session's type and its picture: dropped when its
// size word is not the type's, or when the record and its picture do not fit
// in what arrived.
void CFaceSearchSession::ProcessResult(const uint8_t* record, uint32_t length)
{
    static const char* const kNames[5] = {"", "ProcessInquireFaceData", "ProcessSearchFaceData",
                                          "ProcessInquireSnapData", "ProcessSearchSnapData"};
    const QueryType& t = kTypes[m_type];
    // A size word that differs from the type's device record size is reported as a version
    // mismatch, not as bad data.
    if (length < 4 || GetBe32(record) != t.deviceSize) {
        SetError(ZAN_ERR_VERSIONNOMATCH);
        return;
    }
    if (length < t.deviceSize) {
        SetError(ZAN_ERR_NETWORK_ERRORDATA);
        return;
    }
    const uint32_t pictureLength = GetBe32(record + t.pictureLengthAt);
    // The sum is taken in size_t so a huge picture length cannot wrap past the check. For example,
    // 304 + 0xFFFFFF00 would wrap to 0x30 in 32 bits.
    if (size_t(t.deviceSize) + size_t(pictureLength) > size_t(length)) {
        SDK_LOG(LOG_LEVEL_ERR, "%s picture length[%u] past the record", kNames[m_type], pictureLength);
        SetError(ZAN_ERR_NETWORK_ERRORDATA);
        return;
    }
    const size_t total = size_t(t.deliveredSize) + pictureLength;
    // calloc zeroes the delivered record, so unmapped fields and the picture pointer of a record
    // without a picture stay 0.
    uint8_t* buffer = static_cast<uint8_t*>(std::calloc(total, 1));
    if (buffer == nullptr) {
        SDK_LOG(LOG_LEVEL_ERR, "%s alloc memory failed[syserr: %d]", kNames[m_type], errno);
        SetError(ZAN_ERR_ALLOC_RESOURCE);
        return;
    }
    uint8_t* d = buffer;
    // The size word holds the delivered size, which on 64-bit includes the grown pointer.
    PutHost32(d, t.deliveredSize);
    PutHost32(d + 4, GetBe32(record + 4));
    PutHost32(d + 8, GetBe32(record + 8));
    if (m_type == 1 || m_type == 2) {
        uint8_t info[88];
        std::memcpy(info, record + 12, sizeof info);
        zcfg::ConvertFaceSnapInfo(info, d + 12, 1);
        std::memcpy(d + 120, record + 120, 32);
        std::memcpy(d + 152, record + 152, 64);
        if (m_type == 1) {
            PutHost32(d + 216, GetBe32(record + 216));
            PutHost32(d + 220, pictureLength);
        } else {
            // The device sends a big-endian 16-bit score in thousandths. For example, 875 becomes
            // 0.875f.
            PutHostFloat(d + 216, float(GetBe16(record + 216)) * 0.001f);
            PutHost32(d + 220, GetBe32(record + 220));
            PutHost32(d + 224, pictureLength);
        }
    } else {
        for (uint32_t i = 0; i < 6; ++i)
            PutHost32(d + 12 + 4 * i, GetBe32(record + 12 + 4 * i));
        d[36] = record[36];
        std::memcpy(d + 40, record + 40, 10);
        std::memcpy(d + 50, record + 50, 10);
        std::memcpy(d + 60, record + 60, 32);
        std::memcpy(d + 92, record + 92, 32);
        if (m_type == 3) {
            PutHost32(d + 124, GetBe32(record + 124));
            PutHost32(d + 128, pictureLength);
        } else {
            PutHostFloat(d + 124, float(GetBe16(record + 124)) * 0.001f);
            PutHost32(d + 128, GetBe32(record + 128));
            PutHost32(d + 132, pictureLength);
        }
    }
    if (pictureLength != 0) {
        uint8_t* picture = buffer + t.deliveredSize;
        std::memcpy(picture, record + t.deviceSize, pictureLength);
        // The pointer goes into the record's pPicBuf and points at the picture bytes right behind
        // the record.
        std::memcpy(d + t.pointerAt, &picture, sizeof picture);
    }
    // The buffer lives only for the callback and is freed after it returns, so a callback must
    // copy what it keeps.
    if (m_callback != nullptr)
        m_callback(m_index, 0, m_tag.load(), reinterpret_cast<char*>(buffer), uint32_t(total), m_user);
    std::free(buffer);
}

// ---- engine ------------------------------------------------------------------

int CFaceSearchEngine::StartFaceSearch(FACE_SEARCH_REQUEST* request, int, int type,
                                       FACE_SEARCH_DATA_CALLBACK callback, void* user, int* index)
{
    // The engine must be initialised before a search starts.
    if (UseCount() == 0) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    if (request == nullptr || index == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // The first lambda creates the session's semaphore; the second starts the query. A negative
    // slot means either step failed, and *index is left unchanged.
    const int slot = OpenSession(
        request->lUserID, [](CFaceSearchSession* s, int i) { return s->Init(i); },
        [&](CFaceSearchSession* s, int) { return s->Start(request, type, callback, user); });
    if (slot < 0)
        return -1;
    *index = slot;
    return 0;
}

int CFaceSearchEngine::StopFaceSearch(int index)
{
    if (CheckSessionIndex(index) != 0)
        return -1;
    return CloseSession(index);
}

int CFaceSearchEngine::GetFaceSearchProgress(int index, int* progress)
{
    if (CheckSessionIndex(index) != 0)
        return -1;
    if (progress == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // The value is the device's last progress word, or 100 or 400 once End has run.
    return WithSession(index, [&](CFaceSearchSession* s) {
        *progress = s->Progress();
        return 0;
    });
}

CFaceSearchEngine* GetFaceSearchEngine()
{
    // Created once and never deleted.
    static CFaceSearchEngine* engine = new CFaceSearchEngine();
    return engine;
}

namespace {
// A static object calls GetFaceSearchEngine while the library loads, so the engine exists before
// any caller asks for it.
struct EngineAtLoad {
    EngineAtLoad() { GetFaceSearchEngine(); }
} g_engineAtLoad;
} // namespace
