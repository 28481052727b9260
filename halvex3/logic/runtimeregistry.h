// The process-wide meeting point of the GUI side and the logic bus: the GUI
// inbox, the kept GUI requests, the router, the 49 video window slots, the
// parked alarm-link contexts, the alarm-record pool and a few shared scalars.
//
// Locking: the inbox, the kept requests, the contexts, the alarm-record pool,
// the request buffers and the window slots each have their own lock and no
// operation holds two.
// Records go in and out of the maps as copies. Window slots are long-lived
// objects (never replaced) that several threads read and write: hold
// LockSlots() while touching any slot's fields.
#pragma once

#include "data/alarmrecord.h"
#include "logic/busmsg.h"

#include <QMutex>
#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class CLogicMdl;
class CAlarmLinkAction;

// One video window slot: what a pane of the live page, the alarm pop-up or
// the playback dialog shows.
class CPlayWndInfo {
public:
    explicit CPlayWndInfo(int32_t wndIndex);

    // Back to the start values; keeps the handle, the window number, the play
    // kind and the SVAC show type.
    void Reset();
    // Takes over the play state of `other` (used to give an SVAC partner
    // window the state of the first one).
    void CopyFrom(const CPlayWndInfo* other);
    bool IsSameSource(const CPlayWndInfo* other) const;
    // The slot's device name from the data store; false when the store does
    // not know the device.
    bool GetDeviceName(QString* out) const;

    void* hWnd = nullptr;       // native handle of the pane's video surface
    int32_t nWndIndex;          // number within its group, fixed
    int32_t nPlayState;         // 0 nothing, 1 playing, 2 paused
    int32_t nState;             // 0 idle, 1 live, 2 remote playback, 3 local file
    int32_t nOpener;            // 1 live page, 2 alarm pop-up, 3 monitor plan
    int32_t nStreamType;
    int32_t nPlayKind = 0;      // 0 by file, 1 by time
    uint8_t bReconnect;
    int32_t lDevId;
    int32_t nChannel;
    int32_t nSpeed;             // 1/1024 of normal speed
    int32_t nRecordType;
    int32_t nFileSize;
    int32_t nPlayId;
    uint32_t tStart;
    uint32_t tEnd;
    uint32_t tItemStart;
    uint8_t bByTime;
    uint8_t bReplied;
    uint8_t bRecording;
    uint8_t bSound;
    int32_t nFuncMode;          // 2 electronic zoom, 0 none
    uint32_t tOpen;
    int32_t nStayTime;
    CPlayWndInfo* pPartner;     // other window of an SVAC two-window display
    uint8_t bPrimary;
    int32_t nSvacShowType = 0;
    // The live open the pane holds (0: none): each open gets a new one and
    // its answer brings it back, so an answer to an open the pane has moved
    // on from is known as such. Cleared by Reset.
    int32_t nOpenToken = 0;
};
// Holds pointers, so it grows on 64-bit: 112 bytes here (field order kept).
static_assert(sizeof(void*) != 8 || sizeof(CPlayWndInfo) == 112);

// One alarm linkage waiting for the GUI. The action is the context's own copy
// of the linked actions; whoever takes the context owns it from then on.
struct ALARM_LINK_CONTEXT {
    int32_t nId = 0;
    int32_t lDevId = 0;
    int32_t nChannel = 0;
    int32_t nAlarmType = 0;
    std::shared_ptr<CAlarmLinkAction> pAction;
};

// Shared state of the program. Written and read from several threads, so
// each is atomic; they are still plain to read and assign.
struct SYSTEM_STATE {
    std::atomic<int32_t> nPlanRunning{0};   // 1 while a monitor plan runs
    std::atomic<int32_t> nBackupState{0};   // 0 not running, 2 with time-plan recording, 3 paused
    std::atomic<uint8_t> bCloseRequested{0};
    std::atomic<uint8_t> bRestartRequested{0};
};

class CRuntimeRegistry {
public:
    static constexpr int kLiveWndCount = 36;
    static constexpr int kAlarmWndBase = 36;
    static constexpr int kAlarmWndCount = 9;
    static constexpr int kPlaybackWndBase = 45;
    static constexpr int kPlaybackWndCount = 4;
    static constexpr int kWndSlotCount = 49;

    CRuntimeRegistry();
    // Deletes the router if it still exists.
    ~CRuntimeRegistry();
    CRuntimeRegistry(const CRuntimeRegistry&) = delete;
    CRuntimeRegistry& operator=(const CRuntimeRegistry&) = delete;

    // Created on the first call (on the GUI thread during start-up).
    static CRuntimeRegistry* GetInstance();
    static void ReleaseInstance();

    // ---- GUI inbox ------------------------------------------------------
    // Stores a copy under the next inbox identifier and returns it. Any thread.
    // The inbox holds at most kMaxGuiInbox records: while it is full a new
    // one is dropped (counted) and -1 returned; the waiting ones stay.
    // Replies have kGuiReplyRoom places more, so the answer to a kept request
    // is not lost to a flood of notifications.
    static constexpr size_t kMaxGuiInbox = 65536;
    static constexpr size_t kGuiReplyRoom = 4096;
    int PostGuiMessage(const CMD_MSG* msg);
    uint64_t DroppedGuiMessages() const { return m_inboxDropped.load(); }
    // Copies the oldest message out and removes it; -1 when the inbox is empty.
    int TakeFirstGuiMessage(CMD_MSG* out);

    // ---- kept GUI requests ------------------------------------------------
    // Writes the next GUI sequence number into `msg` and keeps a copy, with
    // the time it was kept; 0. The table holds at most kMaxPendingRequests
    // copies (the inbox's room for replies, so the answer to every kept one
    // fits there): while it is full nothing is kept, `msg` gets the number
    // negated, which no kept request has, and -1 is returned.
    static constexpr size_t kMaxPendingRequests = kGuiReplyRoom;
    int AddPendingRequest(CMD_MSG* msg);
    // The kept request of a reply; -1 when none has that number.
    int TakePendingRequest(int seqNo, CMD_MSG* out);
    // Takes out every request kept since before `keptBefore`, oldest first.
    std::vector<CMD_MSG> TakeRequestsKeptBefore(std::chrono::steady_clock::time_point keptBefore);
    size_t PendingRequestCount();
    int NextRequestSeq();
    // A new live-open token: positive, never the one before.
    int32_t NextOpenToken();

    // ---- router ---------------------------------------------------------
    CLogicMdl* GetLogicMdl();
    // The router if there is one, never creating it: a post before the bus
    // is made or after it was deleted at the close must not bring it back.
    CLogicMdl* ExistingLogicMdl();
    // Installs a router built with its own module factory (a caller that
    // gives its modules options); the registry owns it from then on and
    // deletes one it held before.
    void SetLogicMdl(CLogicMdl* logic);
    // Stops the bus within waitMs and deletes it. A bus whose thread is still
    // held then is left undeleted to the process's end (with a debug line),
    // with everything it may still reach; false then.
    bool DeleteLogicMdl(int waitMs = 15000);  // CLogicMdl::kStopWaitMs

    // ---- window slots -----------------------------------------------------
    // Hold while reading or writing the fields of any slot.
    std::unique_lock<std::recursive_mutex> LockSlots() const;
    // Slot 0 to 48; null outside (window numbers arrive in bus payloads).
    CPlayWndInfo* GetWndInfo(int slot) const;
    CPlayWndInfo* GetAlarmWndInfo(int window) const;
    CPlayWndInfo* GetPlaybackWndInfo(int window) const;
    void SetLiveWndPane(void* handle, int slot);
    void SetAlarmWndPane(void* handle, int window);
    void SetPlaybackWndPane(void* handle, int window);
    // First live slot (0 to 35) showing live video of the device channel.
    CPlayWndInfo* FindLiveWndInfo(int32_t devId, int32_t channel) const;
    // First playback slot showing a playback of the device channel.
    CPlayWndInfo* FindPlaybackWndInfo(int32_t devId, int32_t channel) const;

    // ---- alarm-link contexts ---------------------------------------------
    int AddContext(ALARM_LINK_CONTEXT* ctx);
    int TakeContext(int id, ALARM_LINK_CONTEXT* out);

    // ---- alarm-record pool --------------------------------------------------
    // A record for a new list entry: a reused one as it was left, or a zeroed
    // one; either way under a new identifier, never one handed out before. Records live as long as the registry, so the
    // pointer stays valid; across threads use the copy forms below.
    ALARM_RECORD* AllocAlarmRecord();
    ALARM_RECORD* GetAlarmRecord(int id) const;
    bool FreeAlarmRecord(int id);
    // Copy a record in use out, or its fields (not its identifier) in.
    bool ReadAlarmRecord(int id, ALARM_RECORD* out) const;
    bool WriteAlarmRecord(int id, const ALARM_RECORD& in);

    // ---- request buffers -----------------------------------------------------
    // The data of a configuration read or write travels in a buffer kept here
    // and is named in the request by its token (payload integer 4), never by
    // the requester's address. Exactly one party holds a buffer's bytes at a
    // time: the registry, a module that borrowed them, or whoever took them.
    // At most kMaxBuffers buffers of kMaxBufferBytes in all are kept; beyond
    // that AddBuffer keeps nothing and answers 0.
    static constexpr size_t kMaxBuffers = 64;
    static constexpr size_t kMaxBufferBytes = size_t(32) << 20;
    // Keeps the bytes and answers their token (> 0), or 0 when full or empty.
    int AddBuffer(std::vector<unsigned char> data);
    // Lends the bytes to a module, which gives them back with ReturnBuffer
    // before it answers. False when the token is unknown or already lent.
    bool LendBuffer(int token, std::vector<unsigned char>* out);
    // Gives lent bytes back; dropped when the buffer was released meanwhile.
    void ReturnBuffer(int token, std::vector<unsigned char> data);
    // Removes the buffer and hands its bytes over; false when the token is
    // unknown or its bytes are lent (the module has not answered yet).
    bool TakeBuffer(int token, std::vector<unsigned char>* out);
    // Forgets the buffer (at once, or when its lent bytes come back).
    void ReleaseBuffer(int token);
    size_t BufferCount() const;

    // ---- shared scalars -----------------------------------------------------
    SYSTEM_STATE m_systemState;
    std::atomic<int32_t> m_talkDevId{0};       // device of the running voice talk, 0 none
    std::atomic<int32_t> m_activeLiveWnd{0};
    std::atomic<int32_t> m_livePanesShown{0};
    std::atomic<int32_t> m_activePlaybackWnd{0};
    std::atomic<int32_t> m_ptzSpeed{8};
    std::atomic<int32_t> m_ptzPreset{0};
    std::atomic<int32_t> m_ptzCruise{0};

private:
    std::map<int, CMD_MSG> m_inbox;
    std::atomic<uint64_t> m_inboxDropped{0};
    QMutex m_inboxLock;
    std::atomic<int> m_inboxSeq{0};

    struct KeptRequest {
        CMD_MSG msg;
        std::chrono::steady_clock::time_point kept;
    };
    std::map<int, KeptRequest> m_pendingRequests;
    QMutex m_pendingLock;
    std::atomic<int> m_requestSeq{0};
    std::atomic<uint32_t> m_openToken{0};

    CLogicMdl* m_logic = nullptr;
    std::vector<CLogicMdl*> m_logicLeftBehind;  // stopped too late at a close
    QMutex m_logicLock;

    std::array<std::unique_ptr<CPlayWndInfo>, kWndSlotCount> m_slots;
    mutable std::recursive_mutex m_slotLock;

    std::map<int, ALARM_LINK_CONTEXT> m_contexts;
    QMutex m_contextLock;
    std::atomic<int> m_contextSeq{0};

    struct RequestBuffer {
        std::vector<unsigned char> data;
        size_t size = 0;
        bool lent = false;
        bool released = false;
    };
    std::map<int, RequestBuffer> m_buffers;
    size_t m_bufferBytes = 0;
    int m_bufferSeq = 0;
    mutable QMutex m_bufferLock;

    std::map<int, ALARM_RECORD*> m_recordsInUse;
    std::deque<ALARM_RECORD*> m_freeRecords;
    std::vector<std::unique_ptr<ALARM_RECORD>> m_recordStore;
    mutable QMutex m_recordLock;
    std::atomic<uint32_t> m_recordSeq{0};
};
