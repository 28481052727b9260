// Face search: four queries against a device's face and snapshot store
// (face inquiry, face search by picture, snapshot inquiry, snapshot search
// by picture). A query is a session on its own command link: the request
// goes out once, then the device streams status records [BE u32 length]
// [BE u32 status][payload]: 1 finished, 2 progress, 20 one result record
// followed by its picture, 160 result tag. Each result reaches the caller's
// callback as the delivered record with its picture bytes behind it.
//
// The delivered records hold a pointer to their picture. On 64-bit the
// pointer takes 8 bytes at the next 8-aligned offset, and the size word
// holds the grown size.
//
// Stop order: the end signal is posted, the wait thread closes the link
// (joining its receive thread, so no callback runs afterwards) and is
// joined; then the link count is lowered and the signal destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "baseengine/BaseEngine.h"
#include "lux.h"
#include "mempool/MemoryPool.h"

inline constexpr int kFaceSearchSessionMax = 512;
inline constexpr uint32_t kFaceBodyMax = 10240;
inline constexpr int kFaceProgressDone = 100;
inline constexpr int kFaceProgressFailed = 400;

#pragma pack(push, 4)
struct FACE_SEARCH_REQUEST {
    int32_t lUserID;
    uint8_t byCondition[348];   // the query condition in host order (by type)
};
#pragma pack(pop)
static_assert(sizeof(FACE_SEARCH_REQUEST) == 352, "FACE_SEARCH_REQUEST holds no pointer");

struct FACE_INQUIRE_RESULT {
    uint32_t dwSize;
    uint32_t dwValue[2];
    uint8_t byFaceInfo[88];
    uint8_t byRes1[20];
    char szText1[32];
    char szText2[64];
    uint32_t dwValue2;
    uint32_t dwPicLen;
    uint8_t byRes2[80];
    uint8_t* pPicBuf;
};
static_assert(sizeof(FACE_INQUIRE_RESULT) == 312 && offsetof(FACE_INQUIRE_RESULT, pPicBuf) == 304,
              "308 bytes with a 4-byte pointer; 312 on 64-bit");

struct FACE_SEARCH_RESULT {
    uint32_t dwSize;
    uint32_t dwValue[2];
    uint8_t byFaceInfo[88];
    uint8_t byRes1[20];
    char szText1[32];
    char szText2[64];
    float fScore;
    uint32_t dwValue2;
    uint32_t dwPicLen;
    uint8_t byRes2[84];
    uint8_t* pPicBuf;
};
static_assert(sizeof(FACE_SEARCH_RESULT) == 320 && offsetof(FACE_SEARCH_RESULT, pPicBuf) == 312,
              "312 bytes with a 4-byte pointer; 320 on 64-bit");

struct SNAP_INQUIRE_RESULT {
    uint32_t dwSize;
    uint32_t dwValue[2];
    uint32_t dwValues[6];
    uint8_t byValue;
    uint8_t byRes0[3];
    uint8_t byData1[10];
    uint8_t byData2[10];
    char szText1[32];
    char szText2[32];
    uint32_t dwValue2;
    uint32_t dwPicLen;
    uint8_t byRes2[84];
    uint8_t* pPicBuf;
};
static_assert(sizeof(SNAP_INQUIRE_RESULT) == 224 && offsetof(SNAP_INQUIRE_RESULT, pPicBuf) == 216,
              "216 bytes with a 4-byte pointer; 224 on 64-bit");

struct SNAP_SEARCH_RESULT {
    uint32_t dwSize;
    uint32_t dwValue[2];
    uint32_t dwValues[6];
    uint8_t byValue;
    uint8_t byRes0[3];
    uint8_t byData1[10];
    uint8_t byData2[10];
    char szText1[32];
    char szText2[32];
    float fScore;
    uint32_t dwValue2;
    uint32_t dwPicLen;
    uint8_t byRes2[80];
    uint8_t* pPicBuf;
};
static_assert(sizeof(SNAP_SEARCH_RESULT) == 224 && offsetof(SNAP_SEARCH_RESULT, pPicBuf) == 216,
              "220 bytes with a 4-byte pointer; 224 on 64-bit");

using FACE_SEARCH_DATA_CALLBACK = void (*)(int session, uint32_t reserved, uint32_t tag, char* buffer,
                                           uint32_t length, void* user);

// The receive time-out of the query links; 0 restores the default (5000 ms
// LAN, 15000 ms WAN). The idle limit is still worked out from the nominal
// value, so a shorter time-out only runs the same rule faster.
void SetFaceSearchRecvTimeout(uint32_t ms);

class CFaceSearchSession : public CBaseSession<CFaceSearchSession> {
    ZAN_DECLARE_POOL_ALLOC();

public:
    CFaceSearchSession() = default;
    ~CFaceSearchSession() override;
    int GetUserID() override { return m_userId; }
    int Stop() override;
    int Fini() override;

    int Init(int index);
    int Start(const FACE_SEARCH_REQUEST* request, int type, FACE_SEARCH_DATA_CALLBACK callback, void* user);
    int Progress() const { return m_progress.load(); }
    bool HasThread() const { return m_thread != nullptr; }

    // One status record as the link delivers it.
    void ProcessFaceSearchData(const uint8_t* data, uint32_t length);

private:
    static int RecvCallBack(void* self, char* data, uint32_t length, uint32_t error);
    int Recv(const uint8_t* data, uint32_t length, uint32_t error);
    static uint32_t WaitEntry(void* self);
    int BuildBody(const FACE_SEARCH_REQUEST* request);
    int LinkToDVR();
    void LinkClose();
    void End(int progress);
    void ProcessResult(const uint8_t* record, uint32_t length);

    int m_index = -1;
    LUX_THREAD_T m_thread = nullptr;
    std::atomic<int> m_linkId{-1};
    std::mutex m_linkLock;
    LUX_SEM_T m_end{};
    bool m_endCreated = false;
    uint32_t m_idleLimit = 1;
    uint32_t m_recvTimeoutMs = 5000;   // of the session's link
    std::atomic<uint32_t> m_idleCount{0};
    std::atomic<int> m_progress{0};
    std::atomic<uint32_t> m_tag{0};
    uint32_t m_command = 0;
    int m_userId = -1;
    uint32_t m_bodyLength = 0;
    uint8_t m_body[kFaceBodyMax] = {};
    int m_type = 0;
    FACE_SEARCH_DATA_CALLBACK m_callback = nullptr;
    void* m_user = nullptr;
    bool m_linkCounted = false;
};

class CFaceSearchInterface {
public:
    virtual ~CFaceSearchInterface() = default;
    virtual int Init() = 0;
    virtual int Fini() = 0;
    virtual int StartFaceSearch(FACE_SEARCH_REQUEST* request, int reserved, int type,
                                FACE_SEARCH_DATA_CALLBACK callback, void* user, int* index) = 0;
    virtual int StopFaceSearch(int index) = 0;
    virtual int GetFaceSearchProgress(int index, int* progress) = 0;
};

class CFaceSearchEngine
    : public CFaceSearchInterface,
      public CBaseModule<CFaceSearchSession, MODULE_FACE_SEARCH, CFaceSearchSession, kFaceSearchSessionMax> {
public:
    int Init() override { return EngineInit(); }
    int Fini() override { return EngineFini(); }
    int StartFaceSearch(FACE_SEARCH_REQUEST* request, int reserved, int type, FACE_SEARCH_DATA_CALLBACK callback,
                        void* user, int* index) override;
    int StopFaceSearch(int index) override;
    int GetFaceSearchProgress(int index, int* progress) override;
};

CFaceSearchEngine* GetFaceSearchEngine();
