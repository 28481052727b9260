// Record-file (module 2) and log (module 3) searches in one engine. A search
// owns one command link: the request goes out with its condition, the device
// accepts it with an ordinary reply and then sends follow-up packets on the
// same link ([len][type][count][items]: 25 progress, 26 end, 27 items). The
// receive thread stores the items in wire form in a buffer sized once for the
// whole search; the caller takes them out one at a time, converted.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "baseengine/BaseEngine.h"
#include "lux.h"

struct UserInfo;

// Statuses of the next-item operation.
inline constexpr int kSearchItemCopied = 1000;
inline constexpr int kSearchNothingFound = 1001;
inline constexpr int kSearchRunning = 1002;
inline constexpr int kSearchExhausted = 1003;
inline constexpr int kSearchLinkFailed = 1004;

// Follow-up packet types.
inline constexpr uint32_t kSearchPacketProgress = 25;
inline constexpr uint32_t kSearchPacketEnd = 26;
inline constexpr uint32_t kSearchPacketItems = 27;

inline constexpr uint32_t kCmdSmartSearch = 0x1110C1;
inline constexpr uint32_t kSmartConditionSize = 6208;
inline constexpr uint32_t kSmartRequestSize = 832;
inline constexpr uint32_t kSmartItemSize = 112;

// Search types of the engine's operations.
inline constexpr int kSearchTypeFile = 0;
inline constexpr int kSearchTypeLog = 1;

// Filled by the caller of StartSearch. The condition pointer widens the
// record on 64-bit builds; the field order stays.
struct SearchStartParam {
    int32_t reserved0;
    uint32_t command;
    int32_t reserved1;
    const void* condition;
    uint32_t conditionLength;
};
static_assert(sizeof(SearchStartParam) == (sizeof(void*) == 8 ? 32 : 20), "SearchStartParam layout");

// What a converter may need to know of the device.
struct SearchContext {
    uint32_t deviceVersion = 0;
    uint8_t channels = 0;       // login byte 52
    uint8_t alarmInputs = 0;    // login byte 48
    uint8_t alarmOutputs = 0;   // login byte 49
};

// What one command kind fixes.
struct SearchKind {
    uint32_t command;
    int type;                 // kSearchTypeFile or kSearchTypeLog
    uint32_t conditionArea;   // bytes kept of the condition
    bool exact;               // a condition of another length is refused
    uint32_t wireItem;        // stride of the stored items
    uint32_t maxItems;
    // Request body from the stored condition; its length.
    uint32_t (*build)(const uint8_t* cond, uint8_t* out);
    // Result size for a caller length: 0 when nothing is to be handed out.
    uint32_t (*resultSize)(uint32_t callerLength);
    // One stored item into the caller's record (zeroed beforehand); -1 when
    // the item is refused and handed out zeroed.
    int (*convert)(const uint8_t* item, uint8_t* out, uint32_t resultSize, const SearchContext& context);
};

// The kind of a command within a search type, or null.
const SearchKind* FindSearchKind(int type, uint32_t command);

// Bytes kept of one item of the 0x111001 log kind.
inline constexpr uint32_t kLogTextItemMax = 11932;

class CNetSearchBase : public CBaseSession<CNetSearchBase> {
public:
    CNetSearchBase();
    ~CNetSearchBase() override;

    int GetUserID() override { return m_userId; }
    int Stop() override;
    int Fini() override;

    int InitSearch();
    int GetNextInfo(void* buffer, uint32_t length, int* status);
    int SetSearchParam(int user, int index, const SearchKind* kind, const void* condition, uint32_t length);
    uint32_t BuildRequest(uint8_t* out) const;
    void PushItems(const uint8_t* items, uint32_t count, uint64_t total, uint32_t packetLength);

    // Opens the link, sends the request (unless the link runs on a
    // connection the device opened) and starts delivery. 0 or -1.
    int OpenSearchLink();
    // Push mode: asks the device to connect back. 0 or -1.
    int SendPushRequest();
    // Stores a connection the device opened for this session and opens the
    // link over it. -1 for a user other than the session's.
    int AttachLink(int user, int socket);

    // What converters need of the device, from the user record.
    void SetContext(const UserInfo& info);
    // Raises the user's link count for the module once.
    void CountLink();

    // True while an item is stored that was not handed out yet.
    bool HasStoredItem() const { return m_read < m_write.load(std::memory_order_acquire); }

    int Index() const { return m_index; }
    bool Attached() const { return m_socket >= 0; }
    int Module() const;

    static int OnSearchData(void* user, char* data, uint32_t length, uint32_t error);

protected:
    int HandlePacket(const char* data, uint32_t length, uint32_t error);

    const SearchKind* m_kind = nullptr;
    std::atomic<uint64_t> m_total{0};
    LUX_SEM_T m_progressSem = nullptr;
    LUX_SEM_T m_endSem = nullptr;
    std::atomic<int> m_linkId{-1};
    int m_index = -1;
    int m_userId = -1;
    uint32_t m_timeouts = 0;
    uint32_t m_timeoutLimit = 0;
    std::atomic<int> m_linkOk{1};
    int m_socket = -1;
    bool m_linkCounted = false;
    std::vector<uint8_t> m_condition;
    uint8_t* m_buffer = nullptr;
    size_t m_bufferSize = 0;
    std::atomic<size_t> m_write{0};
    size_t m_read = 0;
    SearchContext m_context;
};

class CNetSearchFile : public CNetSearchBase {};
class CNetSearchLog : public CNetSearchBase {};

class CNetSearchInterface {
public:
    virtual ~CNetSearchInterface() = default;
    virtual int Init(int type) = 0;
    virtual int Fini(int type) = 0;
    virtual int StartSearch(int user, int type, int* handle, const SearchStartParam* param) = 0;
    virtual int StopSearch(int handle, int type) = 0;
    virtual int SearchNext(int handle, int type, void* buffer, uint32_t length, int* status) = 0;
    virtual int Start3GSearch(int user, int handle, int type, int socket) = 0;
};

using SearchLogModule = CBaseModule<CNetSearchBase, 3, CNetSearchLog, 512>;
using SearchFileModule = CBaseModule<CNetSearchBase, 2, CNetSearchFile, 512>;

class CNetSearchEngine : public CNetSearchInterface, public SearchLogModule, public SearchFileModule {
public:
    int Init(int type) override;
    int Fini(int type) override;
    int StartSearch(int user, int type, int* handle, const SearchStartParam* param) override;
    int StopSearch(int handle, int type) override;
    int SearchNext(int handle, int type, void* buffer, uint32_t length, int* status) override;
    int Start3GSearch(int user, int handle, int type, int socket) override;
};

CNetSearchEngine* GetNetSearchEngine();

// Test hooks. The receive time-out of search links in ms and the count of
// time-outs in a row that ends a search (0, 0: 5000 ms on a LAN, 15000 ms
// on a WAN, and the link timeout divided by it).
void SetSearchRecvTimeoutForTest(uint32_t ms, uint32_t limit);
// Replaces the one-shot command that asks a push-mode device to connect
// back (null: the command on behalf of the user). Returns 0 on success.
using SearchPushSender = int (*)(int user, uint32_t command, const void* body, uint32_t length);
void SetSearchPushSenderForTest(SearchPushSender sender);
