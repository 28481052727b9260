// The remote playback module (module id 1): one session per recording that
// a device plays back or downloads over a link of its own. A session either
// connects and asks for the recording (by file, by time or by parameters) or
// takes over a connection the device opened itself. It hands the stream
// header and data to up to two data callbacks, appends them to a save file,
// and with a display window feeds a software player. A command thread keeps
// the link alive and repositions the stream; the control operations below
// (pause, speed, position, direction, sound, capture, ...) act on a session
// by its play handle.
//
// No export of the library reaches this engine: callers inside the library
// (and the tests) use it through GetNetVODEngine().
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "ZANSDK.h"
#include "baseengine/BaseEngine.h"
#include "baseengine/SessionUsers.h"
#include "link/CommandInterface.h"
#include "lux.h"
#include "mempool/MemoryPool.h"
#include "vod/VODWire.h"

class IPlayerInterface;

inline constexpr int kVODModuleId = 1;
inline constexpr int kMaxVODSessions = 512;
inline constexpr uint32_t kVODThreadStack = 0x40000;
inline constexpr uint32_t kVODRecvTimeoutMs = 10000;
inline constexpr uint32_t kVODKeepAliveMs = 5000;
inline constexpr int kVODInputTries = 4000;
// How long a control operation waits for the one before it on the same
// session: the longest (a repositioning) sends three times and drains once,
// each bounded by the link's limit.
inline constexpr std::chrono::milliseconds kVODTurnWait{4 * kVODRecvTimeoutMs};
// Device versions that know a start offset, and the set-time command.
inline constexpr uint32_t kVODOffsetVersion = 0x0300209C;
inline constexpr uint32_t kVODSetTimeVersion = 0x040028C1;
inline constexpr size_t kVODMaxPath = 256;
// Link kind counted per user for playback links.
inline constexpr int kVODLinkKind = 1;

// Session kinds.
enum : int32_t {
    VOD_KIND_FILE = 1,
    VOD_KIND_TIME = 2,
    VOD_KIND_DOWNLOAD_FILE = 3,
    VOD_KIND_DOWNLOAD_TIME = 4,
    VOD_KIND_VALUES = 5,
    VOD_KIND_PARAMS = 6,
};

// Data types of the data callbacks.
enum : int32_t {
    VOD_DATA_HEADER = 1,
    VOD_DATA_STREAM = 2,
    VOD_DATA_FORWARD = 10,
    VOD_DATA_REVERSE = 11,
};

// Session states.
enum : int32_t {
    VOD_STATE_INITIAL = 0,
    VOD_STATE_PLAYING = 1,
    VOD_STATE_STOPPED = 2,
    VOD_STATE_PAUSED = 4,
    VOD_STATE_FAST = 5,
    VOD_STATE_SLOW = 6,
    VOD_STATE_REPOSITION = 7,
    VOD_STATE_FRAME = 8,
    VOD_STATE_RESUMED = 9,
};

inline constexpr int32_t kVODForward = 1;
inline constexpr int32_t kVODReverse = 2;

using VOD_DATA_CALLBACK = void (*)(int32_t handle, int32_t type, char* buffer, uint32_t length, void* user);
using VOD_DRAW_CALLBACK = void (*)(int32_t handle, void* dc, void* user);

// The name/time area of a start: a file name (kinds 1, 3), a span (2, 4),
// fifteen values (5) or a parameter block (6).
struct VOD_TIME_AREA {
    int32_t channel;
    ZXR_TIME start;
    ZXR_TIME end;
    uint8_t reserved[8];
    uint8_t flag;            // byte 60 of the area
    uint8_t tail[39];
};
static_assert(sizeof(VOD_TIME_AREA) == 100, "VOD_TIME_AREA layout");

struct VOD_PARAM_AREA {
    int32_t value0;
    uint8_t raw[32];
    int32_t value1;
    uint8_t reserved[32];
    int32_t* array1;         // six values each; byte 72 of the area
    int32_t* array2;         // byte 76 with 4-byte pointers, 80 here
};
static_assert(sizeof(VOD_PARAM_AREA) == (sizeof(void*) == 8 ? 88 : 80), "VOD_PARAM_AREA layout");

union VOD_NAME_AREA {
    char fileName[100];
    VOD_TIME_AREA time;
    int32_t values[15];
    VOD_PARAM_AREA params;
    uint8_t bytes[100];
};
static_assert(sizeof(VOD_NAME_AREA) == (sizeof(void*) == 8 ? 104 : 100), "VOD_NAME_AREA layout");

// A client-started playback. Holds pointers: 636 bytes with 4-byte
// pointers, 648 here (the area and the window grow).
struct VOD_START_PARAM {
    int32_t kind;
    uint32_t command;
    int32_t userId;
    VOD_NAME_AREA area;
    void* window;            // null: no player
    uint32_t linkType;
    uint8_t reserved[258];
    ZXR_IPADDR streamAddr;   // command 0x116004 only, from here on
    uint16_t streamPort;
    char text64[64];
    char text48[48];
};
static_assert(sizeof(VOD_START_PARAM) == (sizeof(void*) == 8 ? 648 : 636), "VOD_START_PARAM layout");

// A playback a device opened itself, filled by the listen server.
struct VOD_LISTEN_START_PARAM {
    int32_t kind;            // 1 by file, 2 by time
    uint32_t command;
    int32_t userId;
    int32_t socket;
    uint32_t headerLength;
    uint32_t totalLength;
    VOD_NAME_AREA area;
    int32_t extra;
    uint8_t header[100];
    uint32_t info1;          // by file only
    uint32_t info2;
};
static_assert(sizeof(VOD_LISTEN_START_PARAM) == (sizeof(void*) == 8 ? 240 : 236), "VOD_LISTEN_START_PARAM layout");

// The request body of a client-started playback (at most 192 bytes into
// `out`); its length, or -1 for a kind without a request form.
int BuildVODRequest(const VOD_START_PARAM& param, uint8_t* out, uint32_t size);

// Time source of the keep-alive schedule (milliseconds, monotonic); null
// restores the steady clock. For tests that must not wait five seconds.
using VODClock = uint64_t (*)();
void SetVODClock(VODClock clock);
uint64_t VODNow();

// How sessions make and release their players; null restores the software
// player. For tests that watch the calls a session makes on its player.
using VODPlayerCreate = IPlayerInterface* (*)();
using VODPlayerDestroy = int (*)(IPlayerInterface*);
void SetVODPlayerFactory(VODPlayerCreate create, VODPlayerDestroy destroy);

class CNetVODSession : public CBaseSession<CNetVODSession> {
    ZAN_DECLARE_POOL_ALLOC();

public:
    CNetVODSession();
    ~CNetVODSession() override;
    CNetVODSession(const CNetVODSession&) = delete;
    CNetVODSession& operator=(const CNetVODSession&) = delete;

    int GetUserID() override { return m_userId.load(); }
    int Stop() override;
    int Fini() override;

    int Init();
    int VODStart(int handle, const VOD_START_PARAM* param);
    int StartListenVOD(int handle, const VOD_LISTEN_START_PARAM* param);

    // Control operations, in engine slot order (6..43).
    int PlayStart(uint32_t offset, int* total);
    int PlayStop();
    int Pause();
    int Resume();
    int SetPos(uint32_t percent);
    int GetPos(uint32_t* out);
    int Fast();
    int Slow();
    int OneByOne();
    int Normal();
    int PlaySound();
    int StopSound();
    int PlaySoundShare();
    int StopSoundShare();
    int SetVolume(int volume);
    int GetPlayedTime(int* out);
    int GetPlayedFrames(int* out);
    int GetInfoValue1(int* out);
    int GetInfoValue2(int* out);
    int ThrowBFrameNum(uint32_t count);
    int SendControl30122(int value);
    int ResetPlayerBuffers();
    int GetTotalLength(int* out);
    int SetTime(const ZXR_TIME* time);
    int GetTimeTotalLength(int64_t* out);
    int SetDataCallBack(int slot, VOD_DATA_CALLBACK callback, void* user);
    int RigisterDrawFun(VOD_DRAW_CALLBACK callback, void* user);
    int CapturePictureOnDisplay(const char* fileName);
    int GetPlayerPort(int* out);
    int RefreshPlay();
    int StartSaveFile(const char* fileName);
    int StopSaveFile();
    int GetCurrentTime(ZXR_TIME* out);
    int CapturePicture(const char* fileName);
    // A query by GUID in two halves: the announce of the condition on the
    // playback link (inside the session), which also gives the fetch body
    // and the user, and the fetch on the user's link, which waits for the
    // device's reply and needs nothing of the session.
    int AnnounceQuery(const uint8_t* condition, const uint8_t* result, uint8_t* fetch, int* user);
    static int FetchQuery(int user, const uint8_t* fetch, uint8_t* result);

    // A control operation runs inside the session, outside the slot's lock,
    // in its turn (see the engine).
    bool Enter() { return m_users.Enter(); }
    void Leave() { m_users.Leave(); }
    bool TakeTurn(std::chrono::milliseconds wait) { return m_users.TakeTurn(wait); }
    void GiveTurn() { m_users.GiveTurn(); }
    int SwitchDirection(int32_t direction, const ZXR_TIME* time);

    // The receive handler of the playback link.
    static int RecvDataCallBack(void* user, char* data, uint32_t length, uint32_t status);

private:
    int Begin(int handle);
    int LinkToDvr();
    int CreatePlayer();
    void ApplyPending();
    void ClosePlayer();
    // Frees the link (and one the command thread stopped); only where no
    // control operation can hold it.
    void CloseLink();
    // Ends the link's traffic and callbacks and keeps it for CloseLink:
    // control operations that still hold its id fail on it.
    void StopLink();
    static uint32_t CommandThreadEntry(void* self);
    void CommandThread();
    // One repositioning on the command thread; false when dropping the
    // pending data failed (the session is then broken).
    bool Reposition();
    int OnPacket(const uint8_t* data, uint32_t length);
    int ErrorPath(uint32_t status);
    void InputToPlayer(const uint8_t* data, uint32_t length);
    void WaitDataEnd();
    int WriteToFile(const uint8_t* data, uint32_t length);
    // Closes the save file; false when none was open.
    bool CloseSaveFile();
    void Deliver(int32_t type, char* data, uint32_t length);
    int SendControl(uint32_t command, uint32_t value);
    int SendControlData(uint32_t command, const uint8_t* body, uint32_t length);
    // Pauses receiving, sends 0x30107 and drops what is pending; -1 when the
    // drop failed (receiving resumed, normal flag cleared).
    int PauseAndDrain();
    // Runs `op` on the player under its lock; without one error 12 and -2.
    template <class Op>
    int WithPlayer(Op&& op);
    // A pending-capable player operation: runs it on the open player, or
    // stores the request through `pend` for ApplyPending.
    template <class Op, class Pend>
    int PlayerOrPending(Op&& op, Pend&& pend);
    bool ByFile() const { return m_kind == VOD_KIND_FILE || m_kind == VOD_KIND_DOWNLOAD_FILE; }
    bool ByTime() const { return m_kind == VOD_KIND_TIME || m_kind == VOD_KIND_DOWNLOAD_TIME; }
    bool FeedsPlayer() const { return m_kind != VOD_KIND_DOWNLOAD_FILE && m_kind != VOD_KIND_DOWNLOAD_TIME; }
    static void VODDisplayCallBack(char* buffer, int32_t size, int32_t width, int32_t height, int32_t stamp,
                                   int32_t type, void* user);
    static void VODDrawCallBack(int32_t port, void* dc, void* user);

    // Start parameters.
    VOD_START_PARAM m_param = {};
    int32_t m_kind = 0;
    uint32_t m_command = 0;
    std::atomic<int> m_userId{-1};
    std::atomic<int> m_handle{-1};
    std::atomic<int> m_linkId{-1};
    std::atomic<int> m_stoppedLinkId{-1};  // stopped by the command thread, freed by the stop
    int32_t m_socket = -1;
    bool m_attached = false;
    int32_t m_listenExtra = 0;
    uint8_t m_request[vodwire::kMaxRequestBody] = {};
    uint32_t m_requestLength = 0;

    // Stream header and lengths. The header is guarded by the callback lock.
    uint8_t m_header[vodwire::kHeaderBufferSize] = {};
    uint32_t m_headerLen = 0;
    std::atomic<uint32_t> m_totalLength{0};
    std::atomic<uint32_t> m_info1{0};
    std::atomic<uint32_t> m_info2{0};
    std::atomic<int64_t> m_nTimeTotalLen{0};
    std::atomic<int64_t> m_nTimePlayLen{0};
    std::atomic<uint32_t> m_basePos{0};
    std::atomic<uint64_t> m_received{0};

    // Flags and state.
    std::atomic<int> m_playerOpen{0};
    std::atomic<int> m_finished{0};
    std::atomic<int> m_allFilesEnd{0};
    std::atomic<int> m_running{0};
    std::atomic<int> m_normal{1};
    std::atomic<int32_t> m_direction{kVODForward};
    std::atomic<int> m_switching{0};
    std::atomic<int32_t> m_state{VOD_STATE_INITIAL};
    std::atomic<uint32_t> m_timeoutCount{0};
    std::atomic<uint32_t> m_timeoutLimit{1};
    std::atomic<int> m_linkCounted{0};

    // Callbacks.
    CLuxMutex m_callbackLock;
    VOD_DATA_CALLBACK m_dataCallBack[2] = {nullptr, nullptr};
    void* m_dataUser[2] = {nullptr, nullptr};
    std::atomic<VOD_DRAW_CALLBACK> m_drawCallBack{nullptr};
    std::atomic<void*> m_drawUser{nullptr};
    CLuxMutex m_captureLock;
    std::atomic<int> m_captureRequest{0};
    char m_captureFile[260] = {};

    // Player and the settings that wait for it, under the player lock. The
    // receive thread creates the player and feeds it; the control
    // operations run on the caller's thread.
    CLuxMutex m_playerLock;
    std::atomic<IPlayerInterface*> m_player{nullptr};
    int m_pendingSpeed = 0;
    bool m_pendingFrame = false;
    uint32_t m_pendingBFrames = 0;
    bool m_pendingSoundOn = false;
    bool m_pendingSoundOff = false;
    bool m_pendingShareOn = false;
    bool m_pendingShareOff = false;
    bool m_pendingVolume = false;
    uint16_t m_volume = 0;

    // Save file.
    CLuxMutex m_saveLock;
    int32_t m_saveFile = -1;

    // One repositioning at a time: the command thread's (after SetPos) and
    // those of SetTime and SwitchDirection each pause receiving and drain
    // the socket, and two drains at once would split its units.
    CLuxMutex m_repositionLock;

    LUX_SEM_T m_semStop = nullptr;
    LUX_SEM_T m_semPos = nullptr;
    LUX_THREAD_T m_commandThread = nullptr;
    SessionUsers m_users;
};

// Number of control operations (engine slots 6..43).
inline constexpr int kVODControlSlots = 38;

class CNetVODInterface {
public:
    virtual ~CNetVODInterface() = default;
    virtual int Init() = 0;
    virtual int Fini() = 0;
    virtual int StartVOD(VOD_START_PARAM* param, int* handle) = 0;
    virtual int StartListenVOD(VOD_LISTEN_START_PARAM* param, int* handle) = 0;
    virtual int StopVOD(int handle) = 0;
    virtual int PlayStart(int handle, uint32_t offset, int* total) = 0;                      // 6
    virtual int PlayStop(int handle) = 0;                                                    // 7
    virtual int Pause(int handle) = 0;                                                       // 8
    virtual int Resume(int handle) = 0;                                                      // 9
    virtual int SetPos(int handle, uint32_t percent) = 0;                                    // 10
    virtual int GetPos(int handle, uint32_t* out) = 0;                                       // 11
    virtual int Fast(int handle) = 0;                                                        // 12
    virtual int Slow(int handle) = 0;                                                        // 13
    virtual int OneByOne(int handle) = 0;                                                    // 14
    virtual int Normal(int handle) = 0;                                                      // 15
    virtual int PlaySound(int handle) = 0;                                                   // 16
    virtual int StopSound(int handle) = 0;                                                   // 17
    virtual int PlaySoundShare(int handle) = 0;                                              // 18
    virtual int StopSoundShare(int handle) = 0;                                              // 19
    virtual int SetVolume(int handle, int volume) = 0;                                       // 20
    virtual int GetPlayedTime(int handle, int* out) = 0;                                     // 21
    virtual int GetPlayedFrames(int handle, int* out) = 0;                                   // 22
    virtual int GetInfoValue1(int handle, int* out) = 0;                                     // 23
    virtual int GetInfoValue2(int handle, int* out) = 0;                                     // 24
    virtual int ThrowBFrameNum(int handle, uint32_t count) = 0;                              // 25
    virtual int SendControl30122(int handle, int value) = 0;                                 // 26
    virtual int ResetPlayerBuffers(int handle, int unused1, int unused2) = 0;                // 27
    virtual int GetTotalLength(int handle, int* out) = 0;                                    // 28
    virtual int SetTime(int handle, const ZXR_TIME* time) = 0;                               // 29
    virtual int GetTimeTotalLength(int handle, int64_t* out) = 0;                            // 30
    virtual int SetDataCallBack(int handle, VOD_DATA_CALLBACK callback, void* user) = 0;     // 31
    virtual int SetDataCallBack2(int handle, VOD_DATA_CALLBACK callback, void* user) = 0;    // 32
    virtual int RigisterDrawFun(int handle, VOD_DRAW_CALLBACK callback, void* user) = 0;     // 33
    virtual int CapturePictureOnDisplay(int handle, const char* fileName) = 0;               // 34
    virtual int GetPlayerPort(int handle, int* out) = 0;                                     // 35
    virtual int RefreshPlay(int handle) = 0;                                                 // 36
    virtual int StartSaveFile(int handle, const char* fileName) = 0;                         // 37
    virtual int StopSaveFile(int handle) = 0;                                                // 38
    virtual int GetCurrentTime(int handle, ZXR_TIME* out) = 0;                               // 39
    virtual int CapturePicture(int handle, const char* fileName) = 0;                        // 40
    virtual int QueryByGuid(int handle, const uint8_t* condition, uint8_t* result) = 0;      // 41
    virtual int SwitchToForward(int handle, const ZXR_TIME* time) = 0;                       // 42
    virtual int SwitchToReverse(int handle, const ZXR_TIME* time) = 0;                       // 43
};

class CNetVODEngine final
    : public CNetVODInterface,
      public CBaseModule<CNetVODSession, kVODModuleId, CNetVODSession, kMaxVODSessions> {
public:
    int Init() override { return EngineInit(); }
    int Fini() override { return EngineFini(); }
    int StartVOD(VOD_START_PARAM* param, int* handle) override;
    int StartListenVOD(VOD_LISTEN_START_PARAM* param, int* handle) override;
    int StopVOD(int handle) override;
    int PlayStart(int handle, uint32_t offset, int* total) override;
    int PlayStop(int handle) override;
    int Pause(int handle) override;
    int Resume(int handle) override;
    int SetPos(int handle, uint32_t percent) override;
    int GetPos(int handle, uint32_t* out) override;
    int Fast(int handle) override;
    int Slow(int handle) override;
    int OneByOne(int handle) override;
    int Normal(int handle) override;
    int PlaySound(int handle) override;
    int StopSound(int handle) override;
    int PlaySoundShare(int handle) override;
    int StopSoundShare(int handle) override;
    int SetVolume(int handle, int volume) override;
    int GetPlayedTime(int handle, int* out) override;
    int GetPlayedFrames(int handle, int* out) override;
    int GetInfoValue1(int handle, int* out) override;
    int GetInfoValue2(int handle, int* out) override;
    int ThrowBFrameNum(int handle, uint32_t count) override;
    int SendControl30122(int handle, int value) override;
    int ResetPlayerBuffers(int handle, int unused1, int unused2) override;
    int GetTotalLength(int handle, int* out) override;
    int SetTime(int handle, const ZXR_TIME* time) override;
    int GetTimeTotalLength(int handle, int64_t* out) override;
    int SetDataCallBack(int handle, VOD_DATA_CALLBACK callback, void* user) override;
    int SetDataCallBack2(int handle, VOD_DATA_CALLBACK callback, void* user) override;
    int RigisterDrawFun(int handle, VOD_DRAW_CALLBACK callback, void* user) override;
    int CapturePictureOnDisplay(int handle, const char* fileName) override;
    int GetPlayerPort(int handle, int* out) override;
    int RefreshPlay(int handle) override;
    int StartSaveFile(int handle, const char* fileName) override;
    int StopSaveFile(int handle) override;
    int GetCurrentTime(int handle, ZXR_TIME* out) override;
    int CapturePicture(int handle, const char* fileName) override;
    int QueryByGuid(int handle, const uint8_t* condition, uint8_t* result) override;
    int SwitchToForward(int handle, const ZXR_TIME* time) override;
    int SwitchToReverse(int handle, const ZXR_TIME* time) override;

};

CNetVODEngine* GetNetVODEngine();
