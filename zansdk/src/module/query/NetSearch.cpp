/*
 * Runs file and log searches on a device, one session per handle. StartIn copies the condition
 * into the session, creates two semaphores and an item buffer, then either sends the request
 * through the user's command channel (devices flagged for push, whose own connection is attached
 * later by AttachLink) or opens a search link of its own. Packets come in through OnSearchData
 * into HandlePacket: progress and end packets post one semaphore each, and item packets are stored
 * by PushItems at a fixed stride of one wire item. GetNextInfo is the consumer: each call converts
 * at most one stored item into the caller's buffer, or else reports progress, end or link failure
 * by waiting briefly on the semaphores. Stop and Fini release the link, the buffer and the
 * semaphores.
 */
#include "query/NetSearch.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ZANSDK.h"
#include "link/CommandTable.h"
#include "login/CommandWithUser.h"
#include "login/Logonoff.h"
#include "login/UserCtrl.h"
#include "ByteOrder.h"

namespace {

constexpr uint32_t kClientVersion = 0x04012E05;
constexpr uint32_t kRequestRoom = 1024;
// Receive timeouts in milliseconds, chosen by SearchRecvTimeout from the network environment.
constexpr uint32_t kRecvTimeoutLan = 5000;
constexpr uint32_t kRecvTimeoutWan = 15000;
// How long GetNextInfo waits on each semaphore per call.
constexpr int kSemWaitMs = 10;
// Set when a stored item is refused by its converter and handed out zeroed.
constexpr uint32_t kErrItemRefused = 6;

// Test hooks: non-zero values replace the receive timeout, the timeout limit and the push sender.
std::atomic<uint32_t> g_recvTimeoutForTest{0};
std::atomic<uint32_t> g_timeoutLimitForTest{0};
std::atomic<SearchPushSender> g_pushSender{nullptr};

uint32_t LastError()
{
    uint32_t code = 0;
    GetGlobalCtrl()->GetLastError(&code);
    return code;
}
void SetError(uint32_t code) { GetGlobalCtrl()->SetLastError(code); }

using byteorder::GetBe32;

uint32_t SearchRecvTimeout()
{
    const uint32_t hook = g_recvTimeoutForTest.load();
    if (hook != 0)
        return hook;
    uint32_t environment = 0;
    GetGlobalCtrl()->GetNetworkEnvironment(&environment);
    // Environment 1 gives 15000 ms; any other value gives 5000 ms.
    return environment == 1 ? kRecvTimeoutWan : kRecvTimeoutLan;
}

} // namespace

void SetSearchRecvTimeoutForTest(uint32_t ms, uint32_t limit)
{
    g_recvTimeoutForTest.store(ms);
    g_timeoutLimitForTest.store(limit);
}

void SetSearchPushSenderForTest(SearchPushSender sender)
{
    g_pushSender.store(sender);
}

// ---- session ----

CNetSearchBase::CNetSearchBase() = default;

CNetSearchBase::~CNetSearchBase()
{
    // Releases the semaphores, the buffer and any open link.
    Fini();
}

int CNetSearchBase::Module() const
{
    // With no kind set yet the file module is chosen.
    return m_kind != nullptr && m_kind->type == kSearchTypeLog ? MODULE_SEARCH_LOG : MODULE_SEARCH_FILE;
}

int CNetSearchBase::SetSearchParam(int user, int index, const SearchKind* kind, const void* condition,
                                   uint32_t length)
{
    // Exact kinds need the length to equal the condition area; other kinds copy up to it and zero
    // the rest, e.g. area 64 and length 40 copy 40 bytes and leave 24 zero.
    if (condition == nullptr || (kind->exact && length != kind->conditionArea)) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    m_userId = user;
    m_index = index;
    m_kind = kind;
    m_condition.assign(kind->conditionArea, 0);
    std::memcpy(m_condition.data(), condition, std::min(length, kind->conditionArea));
    if (kind->command == 0x30100 || kind->command == 0x111040) {
        // Type 7 with no sub-type is asked for as type 9.
        uint32_t type = 0, sub = 0;
        // The words at offsets 4 and 12 are read in host byte order, so the condition area must
        // hold at least 16 bytes.
        std::memcpy(&type, m_condition.data() + 4, 4);
        std::memcpy(&sub, m_condition.data() + 12, 4);
        if (type == 7 && sub == 0) {
            type = 9;
            std::memcpy(m_condition.data() + 4, &type, 4);
        }
    }
    return 0;
}

int CNetSearchBase::InitSearch()
{
    if (m_kind == nullptr) {
        SDK_LOG(LOG_LEVEL_ERR, "[%d] Unknown command", m_index);
        SetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    // Both counts start at 0, so GetNextInfo sees progress or end only after HandlePacket posts
    // them.
    if (LUX_SemCreate(&m_progressSem, 0) != 0 || LUX_SemCreate(&m_endSem, 0) != 0) {
        SetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    // Room for exactly maxItems wire items: e.g. 2000 items of 100 bytes give 200000 bytes.
    m_bufferSize = size_t(m_kind->maxItems) * m_kind->wireItem;
    m_buffer = static_cast<uint8_t*>(std::calloc(m_bufferSize, 1));
    if (m_buffer == nullptr) {
        SetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    m_write.store(0);
    m_read = 0;
    // For this command the first two condition words are set to 4 and 162 in host order before any
    // request is built.
    if (m_kind->command == 0x111001) {
        const uint32_t words[2] = {4, 162};
        std::memcpy(m_condition.data(), words, sizeof words);
    }
    return 0;
}

uint32_t CNetSearchBase::BuildRequest(uint8_t* out) const
{
    // The builder gets a zeroed area of kRequestRoom bytes and returns how many of them the
    // request uses.
    std::memset(out, 0, kRequestRoom);
    return m_kind->build(m_condition.data(), out);
}

void CNetSearchBase::PushItems(const uint8_t* items, uint32_t count, uint64_t total, uint32_t packetLength)
{
    if (m_buffer == nullptr || count == 0)
        return;
    // A batch that would pass the kind's maximum is dropped, and so is
    // every later one: the total keeps counting.
    if (total > m_kind->maxItems)
        return;
    // HandlePacket passes the packet length minus 4: a 412-byte packet gives 408 here and 400
    // bytes of items.
    const uint32_t available = packetLength > 8 ? packetLength - 8 : 0;   // after the type and count words
    uint32_t itemLength = m_kind->wireItem;
    // Items of this command take their length from the packet: 400 bytes and 4 items give 100,
    // capped at kLogTextItemMax; they are still stored one wire item apart.
    if (m_kind->command == 0x111001)
        itemLength = std::min(available / count, kLogTextItemMax);
    if (itemLength == 0)
        return;
    // Never more items than the packet holds, nor than the buffer has room for.
    count = std::min(count, available / itemLength);
    size_t write = m_write.load(std::memory_order_relaxed);
    // Items past the buffer's end are dropped.
    for (uint32_t i = 0; i < count && write + m_kind->wireItem <= m_bufferSize; ++i) {
        std::memcpy(m_buffer + write, items + size_t(i) * itemLength, itemLength);
        write += m_kind->wireItem;
        // Published after each item, so a reader that acquires m_write sees the whole item.
        m_write.store(write, std::memory_order_release);
    }
}

int CNetSearchBase::OnSearchData(void* user, char* data, uint32_t length, uint32_t error)
{
    // Static entry for the link; user is the session that opened it.
    return static_cast<CNetSearchBase*>(user)->HandlePacket(data, length, error);
}

int CNetSearchBase::HandlePacket(const char* data, uint32_t length, uint32_t error)
{
    const auto* p = reinterpret_cast<const uint8_t*>(data);
    if (error == ZAN_ERR_NETWORK_RECV_TIMEOUT) {
        ++m_timeouts;
    } else if (error == 0) {
        // The type is the big-endian word at bytes 4..7; a packet shorter than 8 bytes counts as
        // type 0 and is ignored.
        const uint32_t type = length >= 8 ? GetBe32(p + 4) : 0;
        if (type == kSearchPacketProgress) {
            LUX_SemPost(&m_progressSem);
        } else if (type == kSearchPacketEnd) {
            m_linkOk.store(1);
            LUX_SemPost(&m_endSem);
            // After the end packet the link's callbacks are switched off.
            EnableCommandCallBack(m_linkId.load(), 0);
        } else if (type == kSearchPacketItems && length >= 12) {
            const uint32_t count = GetBe32(p + 8);
            // fetch_add returns the old total, so 10 items before and a batch of 5 give 15; the
            // total counts dropped items too.
            const uint64_t total = m_total.fetch_add(count) + count;
            // Items start at byte 12; passing length-4 leaves PushItems to subtract the type and
            // count words.
            PushItems(p + 12, count, total, length - 4);
        }
        // Any packet that arrives ends the run of consecutive timeouts.
        m_timeouts = 0;
    }
    // Fails on the limit of consecutive timeouts (0 turns that check off) or on any other error;
    // e.g. a link timeout of 30000 over the 5000 LAN receive timeout gives a limit of 6.
    if ((m_timeoutLimit != 0 && m_timeouts >= m_timeoutLimit) ||
        (error != 0 && error != ZAN_ERR_NETWORK_RECV_TIMEOUT)) {
        SDK_LOG(LOG_LEVEL_ERR, "[%d] Search Network failed", m_index);
        m_linkOk.store(0);
        return -1;
    }
    return 0;
}

int CNetSearchBase::GetNextInfo(void* buffer, uint32_t length, int* status)
{
    const uint32_t resultSize = m_kind->resultSize(length);
    if (resultSize == 0)
        return 0;   // another length: nothing handed out, the item stays
    if (length < resultSize) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    const bool log = m_kind->type == kSearchTypeLog;
    // The caller's whole buffer is zeroed on every call.
    std::memset(buffer, 0, length);
    // A log search whose link failed reports that at once when nothing is left to hand out.
    if (log && m_linkOk.load() == 0 && m_read >= m_write.load(std::memory_order_acquire)) {
        *status = kSearchLinkFailed;
        return 0;
    }
    // Stored items come before any status; an item its converter refuses is still consumed, handed
    // out zeroed and marked with the error.
    if (m_read < m_write.load(std::memory_order_acquire)) {
        if (m_kind->convert(m_buffer + m_read, static_cast<uint8_t*>(buffer), resultSize, m_context) != 0) {
            std::memset(buffer, 0, length);
            SetError(kErrItemRefused);
        }
        m_read += m_kind->wireItem;
        *status = kSearchItemCopied;
        return 0;
    }
    // Each progress post is consumed by exactly one call, which reports running.
    if (LUX_SemTimedWait(&m_progressSem, kSemWaitMs) == 0) {
        *status = kSearchRunning;
        return 0;
    }
    if (LUX_SemTimedWait(&m_endSem, kSemWaitMs) != 0) {
        *status = log || m_linkOk.load() == 1 ? kSearchRunning : kSearchLinkFailed;
        return 0;
    }
    // After the end, nothing found and items still waiting both re-post the end so later calls see
    // it again; a drained buffer reports exhausted once, since that post is not put back.
    if (m_total.load() == 0) {
        *status = kSearchNothingFound;
        LUX_SemPost(&m_endSem);
    } else if (m_read >= m_write.load(std::memory_order_acquire)) {
        *status = kSearchExhausted;
    } else {
        *status = kSearchRunning;
        LUX_SemPost(&m_endSem);
    }
    return 0;
}

int CNetSearchBase::OpenSearchLink()
{
    UserCtrl* users = GetUserCtrl();
    const uint32_t recvTimeout = SearchRecvTimeout();
    m_timeoutLimit = g_timeoutLimitForTest.load() != 0 ? g_timeoutLimitForTest.load()
                                                       : GetGlobalCtrl()->GetLinkTimeout() / recvTimeout;
    // A no-such-user reply leads to a relogon and a fresh attempt, up to kMaxCommandReLogons
    // times.
    for (int relogons = 0;; ++relogons) {
        LinkParam param = {};
        param.command = m_kind->command;
        param.deviceUserId = uint32_t(users->GetDeviceUserID(m_userId));
        param.deviceVersion = users->GetDeviceVersion(m_userId);
        param.clientVersion = kClientVersion;
        users->GetDeviceAddr(m_userId, &param.deviceAddr);
        param.socket = m_socket;
        param.attach = m_socket >= 0 ? 1 : 0;
        uint32_t id = 0;
        if (OpenCommandConnection(&param, &OnSearchData, this, &id) != 0)
            return -1;
        m_linkId.store(int(id));
        SetCommandRecvTimeOut(int(id), int(recvTimeout));
        // An attached descriptor is the device's own connection: no request is sent on it.
        if (param.attach != 0) {
            PauseCommandRecv(int(id), 1);
            return 0;
        }
        uint8_t request[kRequestRoom];
        const uint32_t requestLength = BuildRequest(request);
        SendBuffer payload = {reinterpret_cast<char*>(request), requestLength};
        uint8_t reply[64];
        CommandRecvParam recv = {};
        recv.buffer = reinterpret_cast<char*>(reply);
        recv.bufferSize = sizeof reply;
        if (SendCommandWithRecv(int(id), m_kind->command, &payload, &recv) == 0) {
            PauseCommandRecv(int(id), 1);
            return 0;
        }
        // The error is read before closing, so the close cannot replace what the caller sees.
        const uint32_t error = LastError();
        CloseCommandConnection(int(id));
        m_linkId.store(-1);
        if (recv.status == kStatusNoSuchUser && relogons < kMaxCommandReLogons && ReLogonDevice(m_userId) == 0)
            continue;
        SetError(error);
        return -1;
    }
}

int CNetSearchBase::SendPushRequest()
{
    // Four bytes past kRequestRoom leave room for the appended index.
    uint8_t body[kRequestRoom + 4];
    uint32_t length = BuildRequest(body);
    const uint16_t index = uint16_t(m_index);
    // Command 0x111040 gets the index written over two bytes 4 before the request's end, with no
    // change in length; others have it appended: index 3 at length 100 puts 00 03 00 00 at bytes
    // 100..103 and gives 104.
    if (m_kind->command == 0x111040) {
        byteorder::PutBe16(body + length - 4, index);
    } else {
        byteorder::PutBe16(body + length, index);
        body[length + 2] = 0;
        body[length + 3] = 0;
        length += 4;
    }
    // A test sender replaces the user's command channel.
    const SearchPushSender sender = g_pushSender.load();
    if (sender != nullptr)
        return sender(m_userId, m_kind->command, body, length);
    return SendCommandWithUser(m_userId, m_kind->command, body, length);
}

int CNetSearchBase::AttachLink(int user, int socket)
{
    // Only the session's own user, and only while the session has no link.
    if (user != m_userId || m_linkId.load() != -1)
        return -1;
    m_socket = socket;
    if (OpenSearchLink() != 0) {
        // The failed socket is forgotten, so a later attach can try again.
        m_socket = -1;
        return -1;
    }
    return 0;
}

int CNetSearchBase::Stop()
{
    // exchange hands the id to one caller only, so the link is closed once.
    const int id = m_linkId.exchange(-1);
    if (id != -1)
        CloseCommandConnection(id);
    // Counters are cleared and the buffer freed; PushItems drops any later batch because the
    // buffer is null.
    m_linkOk.store(1);
    m_timeouts = 0;
    m_total.store(0);
    std::free(m_buffer);
    m_buffer = nullptr;
    m_write.store(0);
    m_read = 0;
    // Only a counted link is uncounted, once.
    if (m_linkCounted) {
        GetUserCtrl()->DecLinkNum(Module(), m_userId);
        m_linkCounted = false;
    }
    return 0;
}

int CNetSearchBase::Fini()
{
    // Every release is guarded or nulled, so a second call does nothing more.
    if (m_progressSem != nullptr)
        LUX_SemDestroy(&m_progressSem);
    if (m_endSem != nullptr)
        LUX_SemDestroy(&m_endSem);
    m_progressSem = nullptr;
    m_endSem = nullptr;
    std::free(m_buffer);
    m_buffer = nullptr;
    const int id = m_linkId.exchange(-1);
    if (id != -1)
        CloseCommandConnection(id);
    return 0;
}

// ---- engine ----

namespace {

template <class Module>
int StartIn(int user, int type, int* handle, const SearchStartParam* param)
{
    // An engine that was never initialized refuses with ZAN_ERR_ORDER.
    if (Module::UseCount() == 0) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    const SearchKind* kind = FindSearchKind(type, param->command);
    if (kind == nullptr) {
        SDK_LOG(LOG_LEVEL_ERR, "[-1] Unknown command");
        SetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    // Checked before a slot is taken, so a bad condition costs no session.
    if (param->condition == nullptr || (kind->exact && param->conditionLength != kind->conditionArea)) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    UserInfo info = {};
    // The first callback fills info, which the second reads to choose between a push request and a
    // link of the session's own.
    const int index = Module::OpenSession(
        user,
        [&](CNetSearchBase* session, int slot) {
            if (session->SetSearchParam(user, slot, kind, param->condition, param->conditionLength) != 0)
                return -1;
            if (GetUserCtrl()->GetUserInfo(user, &info) != 0)
                return -1;
            session->SetContext(info);
            return session->InitSearch();
        },
        [&](CNetSearchBase* session, int) {
            // Push devices get no link here; the link is counted only when AttachIn attaches the
            // device's socket.
            if (info.deviceInfo.pushFlag == 1)
                return session->SendPushRequest();
            if (session->OpenSearchLink() != 0)
                return -1;
            session->CountLink();
            return 0;
        });
    if (index < 0)
        return -1;
    *handle = index;
    return 0;
}

template <class Module>
int StopIn(int handle)
{
    if (Module::CloseSession(handle) != 0) {
        // A failing close always leaves an error set.
        if (LastError() == 0)
            SetError(ZAN_ERR_ORDER);
        return -1;
    }
    return 0;
}

template <class Module>
int NextIn(int handle, void* buffer, uint32_t length, int* status)
{
    return Module::WithSession(handle, [&](CNetSearchBase* session) { return session->GetNextInfo(buffer, length, status); });
}

template <class Module>
int AttachIn(int user, int handle, int socket)
{
    return Module::WithSession(handle, [&](CNetSearchBase* session) {
        if (session->AttachLink(user, socket) != 0)
            return -1;
        session->CountLink();
        return 0;
    });
}

} // namespace

void CNetSearchBase::SetContext(const UserInfo& info)
{
    // Kept for the kind's converter, which GetNextInfo passes it to.
    m_context.deviceVersion = info.deviceVersion;
    m_context.channels = info.deviceInfo.channels;
    m_context.alarmInputs = info.deviceInfo.alarmInputs;
    m_context.alarmOutputs = info.deviceInfo.alarmOutputs;
}

void CNetSearchBase::CountLink()
{
    // A session's link is counted at most once.
    if (!m_linkCounted && GetUserCtrl()->IncLinkNum(Module(), m_userId) == 0)
        m_linkCounted = true;
}

int CNetSearchEngine::Init(int type)
{
    if (type == kSearchTypeFile)
        return SearchFileModule::EngineInit();
    if (type == kSearchTypeLog)
        return SearchLogModule::EngineInit();
    return -1;
}

int CNetSearchEngine::Fini(int type)
{
    // Nothing is torn down; only the type is checked.
    return type == kSearchTypeFile || type == kSearchTypeLog ? 0 : -1;
}

int CNetSearchEngine::StartSearch(int user, int type, int* handle, const SearchStartParam* param)
{
    if (handle == nullptr || param == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // The user index is checked before any module is touched.
    if (GetUserCtrl()->CheckUserIndex(user) != 0)
        return -1;
    if (type == kSearchTypeFile)
        return StartIn<SearchFileModule>(user, type, handle, param);
    if (type == kSearchTypeLog)
        return StartIn<SearchLogModule>(user, type, handle, param);
    return -1;
}

int CNetSearchEngine::StopSearch(int handle, int type)
{
    if (type == kSearchTypeFile)
        return StopIn<SearchFileModule>(handle);
    if (type == kSearchTypeLog)
        return StopIn<SearchLogModule>(handle);
    return -1;
}

int CNetSearchEngine::SearchNext(int handle, int type, void* buffer, uint32_t length, int* status)
{
    if (buffer == nullptr || status == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    if (type == kSearchTypeFile)
        return NextIn<SearchFileModule>(handle, buffer, length, status);
    if (type == kSearchTypeLog)
        return NextIn<SearchLogModule>(handle, buffer, length, status);
    return -1;
}

int CNetSearchEngine::Start3GSearch(int user, int handle, int type, int socket)
{
    if (type == kSearchTypeFile)
        return AttachIn<SearchFileModule>(user, handle, socket);
    if (type == kSearchTypeLog)
        return AttachIn<SearchLogModule>(user, handle, socket);
    return -1;
}

CNetSearchEngine* GetNetSearchEngine()
{
    // Created on the first call and shared by every later one.
    static CNetSearchEngine* engine = new CNetSearchEngine();
    return engine;
}
