// The process-wide holder of the application's callbacks for device
// messages and for exceptions. Modules never call the application directly:
// they hand a message to ProcessMessCallBack and an exception type to
// SendExceptionMessage, and the holder picks the receiver.
//
// There are no window messages on Linux. A "window" is an opaque handle the
// application gives with a message id; exceptions reach it through a poster
// the application installs (SetExceptionWindowPoster), which must only queue
// the message (never run application code inline). Without a poster,
// exceptions go to the exception callback on a small fixed pool, so the
// reporting thread never runs application code either way.
#pragma once

#include <atomic>
#include <cstdint>

#include "ZANSDK.h"
#include "lux.h"

// Receivers that no export sets yet; the listen engine and the heart link
// call their dispatchers and act on the -1 they give while unset.
using MessCallBack3 = ZAN_BOOL (*)(int32_t command, char* deviceIP, char* buf, uint32_t len, void* user);
using RegMessCallBack = int (*)(int32_t userId, void* registration, void* out, void* user);
using PushSessionCallBack = int (*)(int32_t userId, int32_t sessionIndex, void* record, void* user);
using PushVoiceCallBack = int (*)(int32_t a, int32_t b, int32_t c, int32_t d, void* user);
using PictureViewCallBack = int (*)(void* record, void* user);

// Posts an exception to a window: (window, message id, type, value). The
// handle of the exception is not passed this way.
using ExceptionWindowPoster = void (*)(void* window, uint32_t messageId, uint32_t type, int32_t value);

// Which message callback is active.
enum MessCallBackKind : int32_t {
    MESS_KIND_NONE = -1,
    MESS_KIND_IP = 0,
    MESS_KIND_UID = 1,
    MESS_KIND_PORT = 2,
    MESS_KIND_IP_USER = 3,
    MESS_KIND_ALARMER = 4,
};

class CMessCallBack {
public:
    CMessCallBack();
    ~CMessCallBack();
    CMessCallBack(const CMessCallBack&) = delete;
    CMessCallBack& operator=(const CMessCallBack&) = delete;

    // Setters: each returns 0. Only the last message-callback setter decides
    // the kind; the earlier callbacks stay stored.
    int SetMessCallBack(ZXR_MESS_CALLBACK callback);
    int SetMessCallBackUID(ZXR_MESS_CALLBACK_UID callback);
    int SetMessCallBackPort(ZXR_MESS_CALLBACK_PORT callback);
    int SetMessCallBack3(MessCallBack3 callback, void* user);
    int SetMessageCallBack(ZXR_MESSAGE_CALLBACK callback, void* user);
    int SetAlarmSetupResponseCallBack(ZXR_ALARM_SETUP_RESPONSE_CALLBACK callback, void* user);
    int SetExceptionCallBack(uint32_t messageId, void* window, ZXR_EXCEPTION_CALLBACK callback, void* user);
    int SetDVRMessage(uint32_t messageId, void* window);
    int SetRegMessCallBack(RegMessCallBack callback, void* user);
    int SetPushPreviewCallBack(PushSessionCallBack callback, void* user);
    int SetPushPlaybackCallBack(PushSessionCallBack callback, void* user);
    int SetPushVoiceCallBack(PushVoiceCallBack callback, void* user);
    int SetPictureViewCallBack(PictureViewCallBack callback, void* user);

    int32_t Kind() const { return m_kind.load(std::memory_order_acquire); }
    uint32_t ExceptionMessageId() const { return m_exceptionMessageId.load(std::memory_order_acquire); }

    // Dispatchers.
    // 0; -1 with error 17 for a null record or null data. An unset receiver
    // of the active kind (or no kind) delivers nothing and still gives 0.
    int ProcessMessCallBack(ZXR_ALARMER* alarmer, char* data, uint32_t length);
    // The callback's result; -1 when unset; -1 with error 17 for a null record.
    int ProcessRegMessCallBack(int32_t userId, void* registration, void* out);
    int ProcessPushPreviewCallBack(int32_t userId, int32_t sessionIndex, void* record);
    int ProcessPushPlaybackCallBack(int32_t userId, int32_t sessionIndex, void* record);
    int ProcessPushVoiceCallBack(int32_t a, int32_t b, int32_t c, int32_t d);
    int ProcessPictureViewCallBack(void* record);
    int ProcessAlarmSetupResponse(int32_t userId, int32_t alarmHandle);
    // 0, or -1 (error 41) when the work item or the pool cannot be made.
    int SendExceptionMessage(uint32_t type, int32_t handle, int32_t value);

    // Runs one queued exception on a pool thread.
    void DeliverException(uint32_t type, int32_t handle, int32_t value);

private:
    template <typename T>
    using Slot = std::atomic<T>;

    Slot<int32_t> m_kind{MESS_KIND_NONE};
    Slot<ZXR_MESS_CALLBACK> m_callback0{nullptr};
    Slot<ZXR_MESS_CALLBACK_UID> m_callback1{nullptr};
    Slot<ZXR_MESS_CALLBACK_PORT> m_callback2{nullptr};
    Slot<MessCallBack3> m_callback3{nullptr};
    Slot<ZXR_MESSAGE_CALLBACK> m_callback4{nullptr};
    Slot<RegMessCallBack> m_regCallback{nullptr};
    Slot<PushSessionCallBack> m_pushPreview{nullptr};
    Slot<PushSessionCallBack> m_pushPlayback{nullptr};
    Slot<PushVoiceCallBack> m_pushVoice{nullptr};
    Slot<ZXR_ALARM_SETUP_RESPONSE_CALLBACK> m_alarmSetupResponse{nullptr};
    Slot<PictureViewCallBack> m_pictureView{nullptr};
    Slot<ZXR_EXCEPTION_CALLBACK> m_exceptionCallback{nullptr};
    Slot<void*> m_user4{nullptr};
    Slot<void*> m_regUser{nullptr};
    Slot<void*> m_pushPreviewUser{nullptr};
    Slot<void*> m_pushPlaybackUser{nullptr};
    Slot<void*> m_pushVoiceUser{nullptr};
    Slot<void*> m_alarmSetupUser{nullptr};
    Slot<void*> m_pictureViewUser{nullptr};
    Slot<void*> m_user3{nullptr};
    Slot<uint32_t> m_exceptionMessageId{0};
    Slot<void*> m_exceptionWindow{nullptr};
    Slot<void*> m_exceptionUser{nullptr};
    std::atomic<LUX_THREADPOOL*> m_pool{nullptr};
    LUX_MUTEX_T m_poolLock{};
};

// Life of the holder: created by the first SDK initialisation, destroyed by
// the last release (the global control calls these through its hooks).
// Create gives -1 with error 41 when the holder cannot be made.
int CreateMsgCallBackInstance();
void DestroyMsgCallBackInstance();
// Null while the SDK is not initialised.
CMessCallBack* GetMsgCallBackInstance();

// Shortcut for modules: nothing happens while no holder exists.
int SendExceptionMessage(uint32_t type, int32_t handle, int32_t value);

// Installs the poster that delivers exceptions to a window (null removes).
void SetExceptionWindowPoster(ExceptionWindowPoster poster);

// Pool of exception delivery: 1 thread at start, at most 10, 512 KB stacks.
inline constexpr int kExceptionPoolInitial = 1;
inline constexpr int kExceptionPoolMax = 10;
inline constexpr int kExceptionPoolStack = 0x80000;
