/*
 * Keeps one process-wide holder of the application's receivers, each in an atomic slot, and routes
 * device messages, registration and push requests, and exceptions to them. Every setter stores its
 * user pointer before its callback, and each dispatcher loads the callback before the user. A
 * dispatcher that sees a new callback therefore also sees the user stored with it, or a later one.
 * An exception either goes straight to the window poster or is wrapped in a heap item and queued
 * on a thread pool that is made on first use; the pool's worker then calls DeliverException.
 * Global control creates and destroys the holder through hooks that this unit registers at static
 * initialisation.
 */
#include "MessCallBack.h"

#include <cerrno>
#include <new>

#include "globalctrl/GlobalCtrl.h"
#include "log/Log.h"

namespace {

// The single holder. Creation publishes it with a compare-exchange, so when two threads race to
// create it, only one holder survives.
std::atomic<CMessCallBack*> g_instance{nullptr};
// Kept per process, not per holder, so an installed poster survives a destroy followed by a create
// of the holder.
std::atomic<ExceptionWindowPoster> g_windowPoster{nullptr};

// One queued exception; freed by the pool thread after delivery.
struct ExceptionItem {
    uint32_t type;
    int32_t handle;
    int32_t value;
    // The holder whose DeliverException the pool thread calls when it runs this item.
    CMessCallBack* holder;
};

// Pool entry point. It takes ownership of the item and frees it after delivery. The callback is
// read only when the item runs, so a callback cleared after queueing means nothing is delivered.
void ExceptionWork(void* param)
{
    auto* item = static_cast<ExceptionItem*>(param);
    item->holder->DeliverException(item->type, item->handle, item->value);
    delete item;
}

// Records the code as the SDK's last error. Every path here that returns -1 calls it first, except
// the one where the registration callback is unset.
void SetError(uint32_t code)
{
    GetGlobalCtrl()->SetLastError(code);
}

// The global control creates and destroys the holder through these hooks.
struct HookRegistration {
    // Runs during static initialisation of this unit, so both hooks are in place before global
    // control can need them.
    HookRegistration()
    {
        SetMessCallBackHooks(&CreateMsgCallBackInstance, &DestroyMsgCallBackInstance);
    }
} g_hookRegistration;

} // namespace

// The pool lock only serialises the first creation of the pool in SendExceptionMessage.
CMessCallBack::CMessCallBack()
{
    LUX_MutexCreate(&m_poolLock);
}

CMessCallBack::~CMessCallBack()
{
    // Work items already handed to a worker finish before the pool is gone,
    // so none of them can reach a destroyed holder.
    if (LUX_THREADPOOL* pool = m_pool.exchange(nullptr))
        LUX_ThreadPool_Destroy(pool);
    LUX_MutexDestroy(&m_poolLock);
}

int CMessCallBack::SetMessCallBack(ZXR_MESS_CALLBACK callback)
{
    // The callback is stored before the kind. A dispatcher that reads the new kind then finds that
    // kind's callback already set.
    m_callback0.store(callback);
    m_kind.store(MESS_KIND_IP);
    return 0;
}

int CMessCallBack::SetMessCallBackUID(ZXR_MESS_CALLBACK_UID callback)
{
    m_callback1.store(callback);
    m_kind.store(MESS_KIND_UID);
    return 0;
}

int CMessCallBack::SetMessCallBackPort(ZXR_MESS_CALLBACK_PORT callback)
{
    m_callback2.store(callback);
    m_kind.store(MESS_KIND_PORT);
    return 0;
}

int CMessCallBack::SetMessCallBack3(MessCallBack3 callback, void* user)
{
    // The user is stored first, so a dispatcher that loads this callback never pairs it with an
    // older user.
    m_user3.store(user);
    m_callback3.store(callback);
    m_kind.store(MESS_KIND_IP_USER);
    return 0;
}

int CMessCallBack::SetMessageCallBack(ZXR_MESSAGE_CALLBACK callback, void* user)
{
    m_user4.store(user);
    m_callback4.store(callback);
    m_kind.store(MESS_KIND_ALARMER);
    return 0;
}

// Does not touch the kind, so it never changes which message callback is active.
int CMessCallBack::SetAlarmSetupResponseCallBack(ZXR_ALARM_SETUP_RESPONSE_CALLBACK callback, void* user)
{
    m_alarmSetupUser.store(user);
    m_alarmSetupResponse.store(callback);
    return 0;
}

// Sets both routes at once. When a window is set and a poster is installed, the window takes
// precedence and the callback gets nothing.
int CMessCallBack::SetExceptionCallBack(uint32_t messageId, void* window, ZXR_EXCEPTION_CALLBACK callback,
                                        void* user)
{
    m_exceptionMessageId.store(messageId);
    m_exceptionWindow.store(window);
    m_exceptionUser.store(user);
    m_exceptionCallback.store(callback);
    return 0;
}

// Changes only the window side and leaves any exception callback in place, which then serves again
// once the window is cleared.
int CMessCallBack::SetDVRMessage(uint32_t messageId, void* window)
{
    m_exceptionMessageId.store(messageId);
    m_exceptionWindow.store(window);
    return 0;
}

int CMessCallBack::SetRegMessCallBack(RegMessCallBack callback, void* user)
{
    m_regUser.store(user);
    m_regCallback.store(callback);
    return 0;
}

int CMessCallBack::SetPushPreviewCallBack(PushSessionCallBack callback, void* user)
{
    m_pushPreviewUser.store(user);
    m_pushPreview.store(callback);
    return 0;
}

int CMessCallBack::SetPushPlaybackCallBack(PushSessionCallBack callback, void* user)
{
    m_pushPlaybackUser.store(user);
    m_pushPlayback.store(callback);
    return 0;
}

int CMessCallBack::SetPushVoiceCallBack(PushVoiceCallBack callback, void* user)
{
    m_pushVoiceUser.store(user);
    m_pushVoice.store(callback);
    return 0;
}

int CMessCallBack::SetPictureViewCallBack(PictureViewCallBack callback, void* user)
{
    m_pictureViewUser.store(user);
    m_pictureView.store(callback);
    return 0;
}

int CMessCallBack::ProcessMessCallBack(ZXR_ALARMER* alarmer, char* data, uint32_t length)
{
    if (alarmer == nullptr || data == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // The kind is read once, and each case passes different alarmer fields. For example, the UID
    // kind passes lUserID, the port kind adds wLinkPort to the device address, and the alarmer
    // kind passes the whole struAlarmerEx with its user.
    switch (m_kind.load()) {
    case MESS_KIND_IP:
        if (auto cb = m_callback0.load())
            cb(alarmer->lCommand, alarmer->sDeviceIP, data, length);
        break;
    case MESS_KIND_UID:
        if (auto cb = m_callback1.load())
            cb(alarmer->lCommand, alarmer->lUserID, data, length);
        break;
    case MESS_KIND_PORT:
        if (auto cb = m_callback2.load())
            cb(alarmer->lCommand, alarmer->sDeviceIP, data, length, alarmer->wLinkPort);
        break;
    case MESS_KIND_IP_USER:
        if (auto cb = m_callback3.load())
            cb(alarmer->lCommand, alarmer->sDeviceIP, data, length, m_user3.load());
        break;
    case MESS_KIND_ALARMER:
        if (auto cb = m_callback4.load())
            cb(alarmer->lCommand, &alarmer->struAlarmerEx, data, length, m_user4.load());
        break;
    default:
        break;
    }
    return 0;
}

// Only the registration record is checked; out may be null. An unset callback gives -1 without
// setting an error.
int CMessCallBack::ProcessRegMessCallBack(int32_t userId, void* registration, void* out)
{
    if (registration == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    auto cb = m_regCallback.load();
    // The callback's own result is passed through to the caller unchanged.
    return cb ? cb(userId, registration, out, m_regUser.load()) : -1;
}

int CMessCallBack::ProcessPushPreviewCallBack(int32_t userId, int32_t sessionIndex, void* record)
{
    auto cb = m_pushPreview.load();
    return cb ? cb(userId, sessionIndex, record, m_pushPreviewUser.load()) : -1;
}

int CMessCallBack::ProcessPushPlaybackCallBack(int32_t userId, int32_t sessionIndex, void* record)
{
    auto cb = m_pushPlayback.load();
    return cb ? cb(userId, sessionIndex, record, m_pushPlaybackUser.load()) : -1;
}

int CMessCallBack::ProcessPushVoiceCallBack(int32_t a, int32_t b, int32_t c, int32_t d)
{
    auto cb = m_pushVoice.load();
    return cb ? cb(a, b, c, d, m_pushVoiceUser.load()) : -1;
}

int CMessCallBack::ProcessPictureViewCallBack(void* record)
{
    auto cb = m_pictureView.load();
    return cb ? cb(record, m_pictureViewUser.load()) : -1;
}

// Any result of the callback is ignored: a set callback always gives 0.
int CMessCallBack::ProcessAlarmSetupResponse(int32_t userId, int32_t alarmHandle)
{
    auto cb = m_alarmSetupResponse.load();
    if (cb == nullptr)
        return -1;
    cb(userId, alarmHandle, m_alarmSetupUser.load());
    return 0;
}

int CMessCallBack::SendExceptionMessage(uint32_t type, int32_t handle, int32_t value)
{
    // The window route is checked first. On that route the handle is dropped, because the poster
    // takes only the type and the value.
    void* window = m_exceptionWindow.load();
    ExceptionWindowPoster poster = g_windowPoster.load();
    if (window != nullptr && poster != nullptr) {
        poster(window, m_exceptionMessageId.load(), type, value);
        return 0;
    }
    // With neither a usable window nor a callback, the exception is discarded and the call still
    // succeeds.
    if (m_exceptionCallback.load() == nullptr)
        return 0;

    auto* item = new (std::nothrow) ExceptionItem{type, handle, value, this};
    if (item == nullptr) {
        SetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    // Double-checked creation. The acquire load pairs with the release store below, so a thread
    // that sees the pool sees it fully made. The recheck under the lock stops two threads from
    // both creating a pool.
    LUX_THREADPOOL* pool = m_pool.load(std::memory_order_acquire);
    if (pool == nullptr) {
        CLuxAutoLock lock(&m_poolLock);
        pool = m_pool.load(std::memory_order_acquire);
        if (pool == nullptr) {
            pool = LUX_ThreadPool_Create(kExceptionPoolInitial, kExceptionPoolMax, kExceptionPoolStack, -1);
            if (pool == nullptr) {
                SDK_LOG(LOG_LEVEL_ERR, "thread pool create failed! syserr: %d", errno);
                // The item is freed on this path because no worker will ever own it.
                delete item;
                SetError(ZAN_ERR_ALLOC_RESOURCE);
                return -1;
            }
            m_pool.store(pool, std::memory_order_release);
        }
    }
    // Callers wait for a free worker rather than lose an exception.
    if (LUX_ThreadPool_Work(pool, &ExceptionWork, item, 1) != 0) {
        // Only a successful queueing hands the item to ExceptionWork. On failure this function
        // still owns it and must free it.
        delete item;
        SetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    return 0;
}

// Called on a pool thread. It reloads the callback and the user, so it uses whatever is set at
// delivery time, not at queueing time.
void CMessCallBack::DeliverException(uint32_t type, int32_t handle, int32_t value)
{
    if (auto cb = m_exceptionCallback.load())
        cb(type, handle, value, m_exceptionUser.load());
}

int CreateMsgCallBackInstance()
{
    // A holder that already exists makes this a no-op that still succeeds.
    if (g_instance.load() != nullptr)
        return 0;
    auto* holder = new (std::nothrow) CMessCallBack();
    if (holder == nullptr) {
        SDK_LOG(LOG_LEVEL_ERR, "CreateMsgCallBackInstance alloc memory failed!");
        SetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    CMessCallBack* expected = nullptr;
    // A creator that loses the race frees its own holder and still returns 0, because a holder now
    // exists.
    if (!g_instance.compare_exchange_strong(expected, holder))
        delete holder;
    return 0;
}

void DestroyMsgCallBackInstance()
{
    // The global pointer is cleared before the delete, so later lookups see no holder. The delete
    // then runs the destructor, which destroys the pool.
    delete g_instance.exchange(nullptr);
}

CMessCallBack* GetMsgCallBackInstance()
{
    return g_instance.load();
}

int SendExceptionMessage(uint32_t type, int32_t handle, int32_t value)
{
    CMessCallBack* holder = g_instance.load();
    // Gives 0 with nothing delivered while the SDK has no holder.
    return holder ? holder->SendExceptionMessage(type, handle, value) : 0;
}

void SetExceptionWindowPoster(ExceptionWindowPoster poster)
{
    g_windowPoster.store(poster);
}
