/*
 * Queues device alarms from any thread and handles them one at a time on the handler's own thread.
 * For each alarm it looks up the alarm-link rules, copies them and bounds their presets. It then
 * posts a link-actions notification and, where the operator should see the alarm, an alarm-text
 * notification to the GUI. The process-wide instance is created and started on first request under
 * a lock, and either release path stops its thread first.
 */
#include "logic/alarmhandle.h"

#include "data/alarmlinkconfig.h"
#include "data/datamanage.h"
#include "logic/runtimeregistry.h"

#include <mutex>
#include <vector>

namespace {

std::mutex g_instanceLock;
CAlarmHandle* g_instance = nullptr;

// Alarm types 4 and 5 are never linked; type 0 is an alarm input, the
// others alarms of a video channel.
constexpr int kTypeAlarmInput = 0;
// Alarms of type 4 and above skip the link rules entirely.
constexpr int kFirstUnlinkedType = 4;
// Presets a rule may call; alarmlink.xml is read unchecked, and a preset
// beyond these must never reach a camera.
constexpr int kMaxPreset = 256;

} // namespace

CAlarmHandle* CAlarmHandle::GetInstance()
{
    std::lock_guard lock(g_instanceLock);
    if (!g_instance) {
        g_instance = new CAlarmHandle;
        g_instance->Start();
    }
    return g_instance;
}

void CAlarmHandle::ReleaseInstance()
{
    std::lock_guard lock(g_instanceLock);
    delete g_instance;
    g_instance = nullptr;
}

bool CAlarmHandle::ReleaseInstance(int timeoutMs)
{
    std::lock_guard lock(g_instanceLock);
    if (!g_instance)
        return true;
    // When the wait times out, the pointer is still cleared, so a later GetInstance builds and
    // starts a fresh handler.
    g_instance->Stop(timeoutMs);
    const bool ended = g_instance->isFinished() || !g_instance->isRunning();
    if (ended)
        delete g_instance;
    g_instance = nullptr;
    return ended;
}

CAlarmHandle::CAlarmHandle() = default;

CAlarmHandle::~CAlarmHandle()
{
    Stop(-1);
}

void CAlarmHandle::Start(QThread::Priority priority)
{
    m_stop = false;
    start(priority);
}

void CAlarmHandle::Stop(int timeoutMs)
{
    {
        QMutexLocker lock(&m_lock);
        // The queue is cleared before the stop flag is set, so alarms still waiting are dropped
        // rather than handled.
        m_queue.clear();
    }
    m_stop = true;
    if (timeoutMs < 0)
        wait();
    else
        wait(QDeadlineTimer(timeoutMs));
}

void CAlarmHandle::PostAlarm(const CMD_MSG& msg)
{
    QMutexLocker lock(&m_lock);
    // At 4096 queued alarms, each new one is counted in m_dropped and discarded.
    if (m_queue.size() >= kMaxQueued) {
        ++m_dropped;
        return;
    }
    m_queue.push_back(msg);
}

void CAlarmHandle::run()
{
    while (!m_stop.load()) {
        if (!ProcessOne())
            msleep(10);
    }
}

size_t CAlarmHandle::QueuedAlarms() const
{
    QMutexLocker lock(&m_lock);
    return m_queue.size();
}

bool CAlarmHandle::TakeFirst(CMD_MSG* out)
{
    QMutexLocker lock(&m_lock);
    if (m_queue.empty())
        return false;
    *out = m_queue.front();
    m_queue.pop_front();
    return true;
}

bool CAlarmHandle::ProcessOne()
{
    CMD_MSG msg;
    if (!TakeFirst(&msg))
        return false;
    // Messages with other codes are consumed and ignored but still count as work done.
    if (msg.nCmdCode == NTF_DEVICE_ALARM)
        HandleAlarm(msg);
    return true;
}

void CAlarmHandle::HandleAlarm(const CMD_MSG& msg)
{
    // Payload layout: 0 channel, 1 type, 2 state, 6 device, 7 time; PostAlarmText writes the same
    // places.
    const int32_t channel = msg.nPayload[0];
    const int32_t type = msg.nPayload[1];
    const int32_t state = msg.nPayload[2];
    const int32_t devId = msg.nPayload[6];
    const int32_t time = msg.nPayload[7];
    if (type >= kFirstUnlinkedType) {
        // These alarms are shown for every state and every device id, known or not.
        PostAlarmText(devId, channel, type, time);
        return;
    }
    ExecuteLink(devId, channel, type, state, time);
}

std::unique_ptr<CAlarmLinkAction> CAlarmHandle::FindLinkAction(int32_t devId, int32_t channel, int32_t type)
{
    CDataManage* store = CDataManage::GetInstance();
    // Alarm inputs are looked up as channel type 1, video-channel alarms as 0.
    const int channelType = type == kTypeAlarmInput ? 1 : 0;
    std::unique_ptr<CAlarmLinkAction> copy;
    store->LockAlarmLink();
    if (CAlarmLinkSource* source = store->GetAlarmLinkConfig()->FindSource(devId, channel, channelType)) {
        const CAlarmLinkAction* action = source->GetAction(short(type));
        if (action && !action->HasNoPolicy())
            copy.reset(action->Clone());
    }
    store->UnlockAlarmLink();
    if (copy) {
        // An out-of-range preset calls none; the rest of the policy runs.
        // (Policies of one camera may repeat, so each is rewritten by place.)
        std::vector<ALARM_LINK_POLICY> policies = copy->Policies();
        copy->ClearPolicies();
        for (ALARM_LINK_POLICY& policy : policies) {
            // Presets 0 to 256 pass; -3 or 300 become 0.
            if (policy.Prepoint < 0 || policy.Prepoint > kMaxPreset)
                policy.Prepoint = 0;
            copy->AddPolicy(policy);
        }
    }
    return copy;
}

void CAlarmHandle::ExecuteLink(int32_t devId, int32_t channel, int32_t type, int32_t state, int32_t time)
{
    CDataManage* store = CDataManage::GetInstance();
    // An alarm from an unknown device posts nothing, not even its text.
    if (!store->GetDeviceInfo(devId))
        return;
    bool show = store->GetConfig().AcceptAll;
    if (std::unique_ptr<CAlarmLinkAction> action = FindLinkAction(devId, channel, type)) {
        // A linked alarm is always shown; an unlinked one only when AcceptAll is set.
        show = true;
        ALARM_LINK_CONTEXT ctx;
        ctx.lDevId = devId;
        ctx.nChannel = channel;
        ctx.nAlarmType = type;
        ctx.pAction = std::shared_ptr<CAlarmLinkAction>(std::move(action));
        CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
        const int id = registry->AddContext(&ctx);
        CMD_MSG n = MakeCmdMsg(NTF_ALARM_LINK_ACTIONS, MSG_NOTIFY);
        n.nPayload[0] = id;
        n.nPayload[2] = state;
        // The link notification goes out for every state, carrying the state in slot 2; the text
        // goes out only when state is 1.
        registry->PostGuiMessage(&n);
    }
    if (show && state == 1)
        PostAlarmText(devId, channel, type, time);
}

void CAlarmHandle::PostAlarmText(int32_t devId, int32_t channel, int32_t type, int32_t time)
{
    CMD_MSG n = MakeCmdMsg(NTF_ALARM_TEXT, MSG_NOTIFY);
    n.nPayload[0] = channel;
    n.nPayload[1] = type;
    n.nPayload[6] = devId;
    n.nPayload[7] = time;
    CRuntimeRegistry::GetInstance()->PostGuiMessage(&n);
}
