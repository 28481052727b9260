/*
 * Keeps devices logged in over the plug-in SDKs and tracks their alarm states. Login and remove
 * requests and logout notices come over the bus, and a per-device mutex keeps them apart from the
 * reconnect worker's logins for the same device. A logout for a lost handle puts the device on the
 * reconnect list, which a worker retries each kReconnectPeriod. Plug-in alarm callbacks queue
 * reports that a second worker applies to per-device tables, notifying the GUI of each change,
 * while a third worker ends alarms whose hold time has passed.
 */
#include "logic/logindevicemdl.h"

#include "data/datamanage.h"
#include "data/textfield.h"
#include "logic/ddnslookup.h"
#include "media/netsdk.h"
#include "media/sdkmanager.h"

#include <QHostAddress>
#include <QHostInfo>

#include <algorithm>
#include <cstring>

namespace {

// Reports wait here while the alarm worker is behind; beyond this the
// newest report is dropped (a plug-in repeats its tables).
constexpr size_t kAlarmQueueBound = 4096;

} // namespace

// Maps an alarm class to its row in perClass: classes 0 and 1 keep their index, 3 goes to row 2, 2
// to row 3 and 5 to row 4; any other class gives -1, which ProcessAlarmReport skips.
int DEVICE_ALARM_STATE::SlotOfClass(int alarmClass)
{
    switch (alarmClass) {
    case 0: return 0;
    case 1: return 1;
    case 3: return 2;
    case 2: return 3;
    case 5: return 4;
    default: return -1;
    }
}

// Null options fall back to the system clock and steady worker timers, so a caller can inject its
// own.
CLoginDeviceMdl::CLoginDeviceMdl(CProcessBase* router, Options options)
    : CProcessBase(router, false),
      m_clock(options.clock ? options.clock : SystemWallClock()),
      m_reconnectTimer(options.reconnectTimer ? options.reconnectTimer : std::make_shared<CSteadyWorkerTimer>()),
      m_holdTimer(options.holdTimer ? options.holdTimer : std::make_shared<CSteadyWorkerTimer>())
{
    RegisterCallbacks(true);
    // One pass runs at once, then one per kReconnectPeriod until the timer is stopped and Wait
    // returns false.
    m_reconnectWorker = std::thread([this] {
        do {
            RunReconnectPass();
        } while (m_reconnectTimer->Wait(kReconnectPeriod));
    });
    m_alarmWorker = std::thread([this] {
        while (!m_alarmStop.load()) {
            // ProcessAlarmReport returns 1 only on an empty queue, so the worker sleeps only then,
            // for up to one second or until a report or the stop flag arrives.
            if (ProcessAlarmReport() == 1) {
                std::unique_lock lock(m_alarmQueueLock);
                m_alarmQueued.wait_for(lock, std::chrono::milliseconds(1000),
                                       [this] { return m_alarmStop.load() || !m_alarmQueue.empty(); });
            }
        }
    });
    // The loop ends when the destructor stops the hold timer.
    m_holdWorker = std::thread([this] {
        while (m_holdTimer->Wait(kHoldCheckPeriod))
            CheckHoldTimes();
    });
}

CLoginDeviceMdl::~CLoginDeviceMdl()
{
    // The reconnect worker is told first, so that it stops between logins
    // while the module thread winds down.
    m_reconnectStop.store(true);
    m_reconnectTimer->Stop();
    // The handlers use the members below; no request may run meanwhile.
    Stop(-1);
    RegisterCallbacks(false);
    if (m_reconnectWorker.joinable())
        m_reconnectWorker.join();
    {
        // The flag is set under the queue lock, so the worker cannot test its wait predicate
        // between the store and the notify and then sleep through it.
        std::lock_guard lock(m_alarmQueueLock);
        m_alarmStop.store(true);
        m_alarmQueued.notify_all();
    }
    if (m_alarmWorker.joinable())
        m_alarmWorker.join();
    m_holdTimer->Stop();
    if (m_holdWorker.joinable())
        m_holdWorker.join();
}

// Sets or clears this module as receiver of exception and alarm-state messages on every plug-in
// the manager lists. Without a manager nothing is registered.
void CLoginDeviceMdl::RegisterCallbacks(bool on)
{
    CSDKManager* host = CSDKManager::GetInstance();
    if (!host)
        return;
    for (CNetSDK* net = host->GetFirstNetSDK(); net; net = host->GetNextNetSDK()) {
        net->SetMessageCallback(ORVO_MESSAGE_EXCEPTION,
                                on ? reinterpret_cast<void*>(&CLoginDeviceMdl::OnPluginException) : nullptr,
                                on ? this : nullptr);
        net->SetMessageCallback(ORVO_MESSAGE_ALARM_STATE,
                                on ? reinterpret_cast<void*>(&CLoginDeviceMdl::OnPluginAlarm) : nullptr,
                                on ? this : nullptr);
    }
}

// ---- bus ------------------------------------------------------------------

int CLoginDeviceMdl::OnRequest(MDL_MSG* msg)
{
    switch (msg->nCmdCode) {
    case REQ_LOGIN_DEVICE:
        return HandleLogin(msg);
    case REQ_REMOVE_DEVICE:
        return HandleRemove(msg);
    default:
        return -1;
    }
}

int CLoginDeviceMdl::OnNotify(MDL_MSG* msg)
{
    // Payload 7 carries the lost login handle, or 0 for a logout that was asked for (see
    // LogoutDevice).
    if (msg->nCmdCode == NTF_LOGOUT_DEVICE)
        LogoutDevice(msg->nPayload[kPayloadDevice], msg->nPayload[7]);
    return 0;
}

int CLoginDeviceMdl::OnReply(MDL_MSG*, MDL_MSG*)
{
    return -1;
}

// Results 0 (logged in now) and 1 (already logged in) get a reply and a status notice to the GUI.
// Any other result is returned as the handler's result, with no reply posted here. A login that
// changed the channel or alarm-input count also tells the GUI that the record changed.
int CLoginDeviceMdl::HandleLogin(MDL_MSG* msg)
{
    const int32_t dev = msg->nPayload[kPayloadDevice];
    bool changed = false;
    const int r = LoginDevice(dev, &changed);
    if (r != 0 && r != 1)
        return r;
    MDL_MSG reply;
    MakeReply(msg, &reply, r);
    PostMessage(&reply);
    NotifyDeviceStatus(dev, MDL_GUI, 0);
    if (changed) {
        MDL_MSG n = MakeMdlMsg(NTF_DEVICE_RECORD_CHANGED, MSG_NOTIFY, MDL_LOGINDEV, MDL_GUI);
        n.nPayload[kPayloadDevice] = dev;
        PostMessage(&n);
    }
    return 0;
}

int CLoginDeviceMdl::HandleRemove(MDL_MSG* msg)
{
    const int32_t dev = msg->nPayload[kPayloadDevice];
    CDataManage* store = CDataManage::GetInstance();
    // The device's login lock keeps a login or logout from changing the state between the check
    // and the removal. Only states 0 and 3, the ones LogoutDevice leaves, allow removal. A removed
    // device still on the reconnect list fails its next LoginDevice with -1 and is then dropped
    // from the list.
    std::lock_guard login(DeviceLoginLock(dev));
    const int32_t state = store->GetDeviceState(dev);
    if (state != 0 && state != 3)
        return -1;
    store->RemoveDevice(dev);
    return 0;
}

void CLoginDeviceMdl::NotifyDeviceStatus(int32_t devId, int targetMdl, int32_t stateWord)
{
    MDL_MSG n = MakeMdlMsg(NTF_DEVICE_LOGIN_STATE, MSG_NOTIFY, MDL_LOGINDEV, targetMdl);
    n.nPayload[kPayloadDevice] = devId;
    n.nPayload[7] = stateWord;
    PostMessage(&n);
}

// ---- login and logout -----------------------------------------------------

std::mutex& CLoginDeviceMdl::DeviceLoginLock(int32_t devId)
{
    // Each device's mutex is created on first use and kept for the module's life behind a
    // unique_ptr, so the returned reference stays valid after m_loginLocksLock is released.
    std::lock_guard lock(m_loginLocksLock);
    auto& slot = m_loginLocks[devId];
    if (!slot)
        slot = std::make_unique<std::mutex>();
    return *slot;
}

int CLoginDeviceMdl::LoginDevice(int32_t devId, bool* changed)
{
    if (changed)
        *changed = false;
    CDataManage* store = CDataManage::GetInstance();
    if (!store)
        return -1;
    // This serialises the login with LogoutDevice, HandleRemove and a reconnect-pass login for the
    // same device.
    std::lock_guard serial(DeviceLoginLock(devId));
    auto dev = store->GetDeviceInfo(devId);
    if (!dev)
        return -1;
    // For these devices MAC is the DDNS lookup id, and Adress, credentials and port are
    // overwritten by the answer before anything else. A failed lookup or an answer with status 0
    // gives -1.
    if (dev->bIp == 1) {
        // Where the DDNS server says the device is now, also for a device
        // that is logged in already.
        FarwireDeviceInfo answer{};
        int error = 0;
        DDNS_SETTINGS* ddns = GetDDNSSettings();
        if (!ddns || !ddns->QueryDDNSDeviceById(dev->MAC, &answer, &error) || answer.status == 0)
            return -1;
        store->UpdateDevice(devId, [&](DEVICE_INFO& d) {
            halvex3::SetField(d.Adress, halvex3::FieldText(answer.trueip));
            halvex3::SetField(d.UserName, halvex3::FieldText(answer.username));
            halvex3::SetField(d.PassWord, halvex3::FieldText(answer.userpsw));
            d.Port = int32_t(answer.mediaport);
        });
        // The record is read again, so the login below uses the address, port and credentials just
        // written.
        dev = store->GetDeviceInfo(devId);
        if (!dev)
            return -1;
    }
    CNetSDK* net = CSDKManager::GetInstance()->GetNetSDK(dev->DevFac);
    if (!net)
        return -1;
    // A device in state 2 returns 1 without a new login; a DDNS device's stored address has still
    // been refreshed.
    if (store->GetDeviceState(devId) == 2)
        return 1;

    QByteArray address;
    // A DDNS address is used as given. Any other address is resolved by name to its first address;
    // on failure address stays empty and the plug-in gets an empty string.
    if (dev->bIp == 1) {
        address = QByteArray(dev->Adress);
    } else {
        const QHostInfo host = QHostInfo::fromName(QString::fromUtf8(dev->Adress));
        if (host.error() == QHostInfo::NoError && !host.addresses().isEmpty())
            address = host.addresses().first().toString().toUtf8();
    }

    // info carries the stored counts in, and the plug-in fills in the device's actual ones.
    LOGIN_DEVICE_INFO info;
    std::memset(&info, 0, sizeof info);
    info.channels = dev->TotalChannel;
    info.alarmIn = dev->AlarmChannel;
    info.alarmOut = dev->AlarmOutChannel;
    info.ipChannels = dev->DigitChannel;
    info.deviceClass = dev->DevType;
    // The plug-in interface keeps the two capability bytes the other way round.
    info.hostFlags[0] = dev->byCapability[1];
    info.hostFlags[1] = dev->byCapability[0];
    const int handle = net->LoginDevice(address.constData(), dev->Port, dev->UserName, dev->PassWord, &info, 0);
    // A handle of 0 is a failed login. RunReconnectPass keeps a device listed only on this -2.
    if (handle == 0)
        return -2;
    // dev still holds the record from before the login. If it stored 16 channels and the device
    // reports 8, changed is true.
    if (changed)
        *changed = dev->TotalChannel != info.channels || dev->AlarmChannel != info.alarmIn;
    store->UpdateDevice(devId, [&](DEVICE_INFO& d) {
        d.TotalChannel = info.channels;
        d.AlarmChannel = info.alarmIn;
        d.AlarmOutChannel = info.alarmOut;
        d.DigitChannel = info.ipChannels;
        d.DevType = info.deviceClass;
        d.byCapability[1] = info.hostFlags[0];
        d.byCapability[0] = info.hostFlags[1];
    });

    CHANNEL_NAME_CONFIG names;
    std::memset(&names, 0, sizeof names);
    // The channel names and talk formats are optional: when a read fails the store keeps its old
    // values and the login still succeeds.
    if (net->GetDevConfig(handle, ORVO_CONFIG_CHANNEL_NAME, -1, &names, -1, 0, false))
        store->SetChannelNameConfig(devId, names);
    TALK_FORMAT_LIST talk;
    std::memset(&talk, 0, sizeof talk);
    if (net->GetDevConfig(handle, ORVO_CONFIG_TALK_FORMAT, -1, &talk, 1000, 0, false))
        store->SetDeviceConfig2(devId, talk);

    // The states start over before the handle is known to the store: from
    // then on the new login's reports reach the device's states.
    ClearAlarmState(devId);
    store->UpdateDevice(devId, [&](DEVICE_INFO& d) { d.LoginHandle = handle; });
    // State 2 is set last, so a reader that sees the device logged in also finds its handle
    // stored.
    store->SetDeviceState(devId, 2);
    return 0;
}

// With lostHandle 0 the stored handle is logged out and the device goes to state 0. A non-zero
// lostHandle logs out that handle, clears the channel status, sets state 3 and queues the device
// for reconnection. Both paths return -1, as does any failure; 0 only means the device was already
// in state 0.
int CLoginDeviceMdl::LogoutDevice(int32_t devId, int32_t lostHandle)
{
    CDataManage* store = CDataManage::GetInstance();
    if (!store)
        return -1;
    std::lock_guard serial(DeviceLoginLock(devId));
    const auto dev = store->GetDeviceInfo(devId);
    if (!dev)
        return -1;
    CNetSDK* net = CSDKManager::GetInstance()->GetNetSDK(dev->DevFac);
    if (!net)
        return -1;
    if (store->GetDeviceState(devId) == 0)
        return 0;
    if (lostHandle == 0) {
        net->Logout(dev->LoginHandle);
        store->UpdateDevice(devId, [](DEVICE_INFO& d) { d.LoginHandle = 0; });
        store->SetDeviceState(devId, 0);
        NotifyDeviceStatus(devId, MDL_GUI, 0);
        ClearAlarmState(devId);
        return -1;
    }
    net->Logout(lostHandle);
    store->UpdateDevice(devId, [](DEVICE_INFO& d) { d.LoginHandle = 0; });
    store->SetDeviceState(devId, 3);
    CHANNEL_STATUS closed{};
    store->SetDeviceChannelStatus(devId, closed);
    {
        std::lock_guard lock(m_reconnectLock);
        m_reconnectList.push_back(devId);
    }
    ClearAlarmState(devId);
    return -1;
}

// Runs on the plug-in's thread. It only marks the device lost (state 3) and tells the GUI, with
// the handle as the state word; it logs nothing out itself.
void CLoginDeviceMdl::OnPluginException(int loginHandle, int, int, void* user)
{
    auto* self = static_cast<CLoginDeviceMdl*>(user);
    if (!self || loginHandle == 0)
        return;
    CDataManage* store = CDataManage::GetInstance();
    const auto dev = store ? store->GetDeviceInfoByLoginHandle(loginHandle) : std::nullopt;
    if (!dev)
        return;
    store->SetDeviceState(dev->ID, 3);
    self->NotifyDeviceStatus(dev->ID, MDL_GUI, loginHandle);
}

void CLoginDeviceMdl::RunReconnectPass()
{
    std::vector<int32_t> pending = ReconnectList();
    // Each entry is tried once per pass, in the order the devices broke; the
    // list lock is not held during a login, so a logout can still queue.
    for (int32_t dev : pending) {
        if (m_reconnectStop.load())
            return;
        bool changed = false;
        const int r = LoginDevice(dev, &changed);
        // A failed plug-in login (-2) keeps the device listed for the next pass. Any other result
        // drops it: a new login, one that already existed, or -1 when the record, the plug-in or
        // the DDNS answer is missing.
        if (r == -2)
            continue;
        // Only a new login is announced; result 1 stays silent.
        if (r == 0)
            NotifyDeviceStatus(dev, MDL_GUI, 0);
        std::lock_guard lock(m_reconnectLock);
        auto it = std::find(m_reconnectList.begin(), m_reconnectList.end(), dev);
        if (it != m_reconnectList.end())
            m_reconnectList.erase(it);
    }
}

// A copy is returned, so the pass can iterate without holding the list lock.
std::vector<int32_t> CLoginDeviceMdl::ReconnectList() const
{
    std::lock_guard lock(m_reconnectLock);
    return m_reconnectList;
}

// ---- alarm states -----------------------------------------------------------

void CLoginDeviceMdl::OnPluginAlarm(int loginHandle, int alarmClass, uint8_t* states, int count, void* user)
{
    if (auto* self = static_cast<CLoginDeviceMdl*>(user))
        self->EnqueueAlarm(loginHandle, alarmClass, states, count);
}

void CLoginDeviceMdl::EnqueueAlarm(int32_t loginHandle, int alarmClass, const uint8_t* states, int count)
{
    // A negative count or a missing table carries nothing; the plug-ins
    // report 32 channels and every class keeps 32, so longer tables are cut
    // there (the original count still tells a one-state disk report apart).
    if (count < 0 || (count > 0 && !states))
        return;
    ALARM_STATE_REPORT report;
    std::memset(&report, 0, sizeof report);
    report.nLoginHandle = loginHandle;
    report.nAlarmClass = alarmClass;
    report.nCount = count;
    // Copies at most kChannels bytes; a count of 0 copies nothing.
    std::memcpy(report.states, states, size_t(std::min(count, DEVICE_ALARM_STATE::kChannels)));
    CDataManage* store = CDataManage::GetInstance();
    const auto dev = store ? store->GetDeviceInfoByLoginHandle(loginHandle) : std::nullopt;
    // The device is resolved when the report arrives. Reports for handle 0 or for a handle the
    // store does not know are dropped.
    if (!dev || loginHandle == 0)
        return;
    report.lDevId = dev->ID;
    std::lock_guard lock(m_alarmQueueLock);
    if (m_alarmQueue.size() >= kAlarmQueueBound)
        return;
    m_alarmQueue.push_back(report);
    m_alarmQueued.notify_one();
}

size_t CLoginDeviceMdl::QueuedAlarms() const
{
    std::lock_guard lock(m_alarmQueueLock);
    return m_alarmQueue.size();
}

// Returns 1 on an empty queue and 0 after taking a report, whether or not the report changed
// anything. The queue lock is released before the state lock is taken, so callbacks can queue
// while the tables are updated. A device without an entry is ignored; ClearAlarmState creates
// entries.
int CLoginDeviceMdl::ProcessAlarmReport()
{
    ALARM_STATE_REPORT report;
    {
        std::lock_guard lock(m_alarmQueueLock);
        if (m_alarmQueue.empty())
            return 1;
        report = m_alarmQueue.front();
        m_alarmQueue.pop_front();
    }
    std::lock_guard lock(m_alarmStateLock);
    auto it = m_alarmStates.find(report.lDevId);
    if (it == m_alarmStates.end())
        return 0;
    DEVICE_ALARM_STATE& st = it->second;
    const int used = std::min(report.nCount, DEVICE_ALARM_STATE::kChannels);
    if (report.nAlarmClass == ALARM_CLASS_DISK_FULL) {
        // A disk-full report counts only with exactly one state; an empty or longer table is
        // ignored.
        if (report.nCount == 1)
            UpdateAlarmStates(report, &st.diskFullState, &st.diskFullTime, 1);
    } else {
        const int slot = DEVICE_ALARM_STATE::SlotOfClass(report.nAlarmClass);
        if (slot >= 0)
            UpdateAlarmStates(report, st.perClass[slot].states, st.perClass[slot].times, used);
    }
    return 0;
}

// A rise is stored with the current time and announced at once. A change from one non-zero value
// to another counts as a new rise. A fall to 0 is announced only once the alarm has been on for
// the hold time. Otherwise it is ignored, and for the perClass rows CheckHoldTimes ends it later.
// If the hold were 10 s and the alarm rose at t=100, an off at t=104 does nothing, and the first
// hold pass at t=110 or later clears it.
void CLoginDeviceMdl::UpdateAlarmStates(const ALARM_STATE_REPORT& report, uint8_t* states, uint32_t* times,
                                        int count)
{
    const time_t now = m_clock();
    for (int i = 0; i < count; ++i) {
        const uint8_t value = report.states[i];
        if (value == states[i])
            continue;
        if (value == 0) {
            int hold = kHoldSeconds;
            GetHoldTime(report.lDevId, report.nAlarmClass, &hold);
            if (int64_t(now) - int64_t(times[i]) >= hold) {
                states[i] = 0;
                NotifyDeviceAlarm(report.lDevId, report.nAlarmClass, i, uint32_t(now), 0);
            }
            continue;
        }
        states[i] = value;
        times[i] = uint32_t(now);
        NotifyDeviceAlarm(report.lDevId, report.nAlarmClass, i, uint32_t(now), 1);
    }
}

void CLoginDeviceMdl::CheckHoldTimes()
{
    // Only classes 1, 3, 2 and 0 time out here; class 5 and the disk-full state end only through
    // reports. An alarm that is still on ends once the hold has passed since its last rise:
    // repeated equal reports do not renew its time, so only a new rise shows it again.
    static constexpr int kHeldClasses[] = {1, 3, 2, 0};
    const time_t now = m_clock();
    std::lock_guard lock(m_alarmStateLock);
    for (auto& [dev, st] : m_alarmStates) {
        for (int ch = 0; ch < DEVICE_ALARM_STATE::kChannels; ++ch) {
            for (int cls : kHeldClasses) {
                auto& c = st.perClass[DEVICE_ALARM_STATE::SlotOfClass(cls)];
                int hold = kHoldSeconds;
                GetHoldTime(dev, cls, &hold);
                if (c.states[ch] != 0 && int64_t(now) - int64_t(c.times[ch]) >= hold) {
                    c.states[ch] = 0;
                    NotifyDeviceAlarm(dev, cls, ch, uint32_t(now), 0);
                }
            }
        }
    }
}

// Every device and class gets kHoldSeconds.
void CLoginDeviceMdl::GetHoldTime(int32_t, int, int* seconds)
{
    if (seconds)
        *seconds = kHoldSeconds;
}

// Payload layout: channel in kPayloadChannel, class in 1, state (1 on, 0 off) in 2, device in
// kPayloadDevice, time in 7.
void CLoginDeviceMdl::NotifyDeviceAlarm(int32_t devId, int alarmClass, int channel, uint32_t when, int state)
{
    MDL_MSG n = MakeMdlMsg(NTF_DEVICE_ALARM, MSG_NOTIFY, MDL_LOGINDEV, MDL_GUI);
    n.nPayload[kPayloadChannel] = channel;
    n.nPayload[1] = alarmClass;
    n.nPayload[2] = state;
    n.nPayload[kPayloadDevice] = devId;
    n.nPayload[7] = int32_t(when);
    PostMessage(&n);
}

void CLoginDeviceMdl::ClearAlarmState(int32_t devId)
{
    // Each login and each logout resets the device's tables to all off, creating the entry when it
    // is absent, so states from an earlier handle do not carry over.
    DEVICE_ALARM_STATE cleared;
    std::memset(&cleared, 0, sizeof cleared);
    cleared.lDevId = devId;
    std::lock_guard lock(m_alarmStateLock);
    auto it = m_alarmStates.find(devId);
    if (it != m_alarmStates.end()) {
        // An alarm still in force is ended here: once its state is wiped no
        // later report (off equals the wiped state) nor hold pass would end
        // it, and the GUI would show it for ever.
        static constexpr int kClasses[] = {ALARM_CLASS_SENSOR, ALARM_CLASS_MOTION, ALARM_CLASS_VIDEO_LOST,
                                           ALARM_CLASS_SHELTER, ALARM_CLASS_DISK_ERROR};
        const uint32_t now = uint32_t(m_clock());
        const DEVICE_ALARM_STATE& old = it->second;
        for (int cls : kClasses) {
            const auto& c = old.perClass[DEVICE_ALARM_STATE::SlotOfClass(cls)];
            for (int ch = 0; ch < DEVICE_ALARM_STATE::kChannels; ++ch)
                if (c.states[ch] != 0)
                    NotifyDeviceAlarm(devId, cls, ch, now, 0);
        }
        if (old.diskFullState != 0)
            NotifyDeviceAlarm(devId, ALARM_CLASS_DISK_FULL, 0, now, 0);
    }
    m_alarmStates[devId] = cleared;
}

// False for a device that has had no entry created. out may be null to test only for presence.
bool CLoginDeviceMdl::GetAlarmState(int32_t devId, DEVICE_ALARM_STATE* out) const
{
    std::lock_guard lock(m_alarmStateLock);
    auto it = m_alarmStates.find(devId);
    if (it == m_alarmStates.end())
        return false;
    if (out)
        *out = it->second;
    return true;
}
