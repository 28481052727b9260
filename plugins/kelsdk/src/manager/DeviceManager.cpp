/*
 * Loads the device library that sits beside the plug-in and wraps it for the host: logins, live
 * streams, playback, download and talk sessions, configuration, PTZ, record and device searches,
 * and alarm and exception reports. Live data goes through `OnData`, which looks up the stream's
 * host target in `m_streams` under `m_streamLock`. `Close` sets `m_closed` under that same lock,
 * so a login or stream that finishes afterwards is undone instead of reaching the host. Alarm
 * states are kept per login in plug-in static memory that all managers share. Configuration goes
 * through `QuorConfigDevice` into the kelsdk converters, with the generation flag learnt on the
 * first read.
 */
#include "DeviceManager.h"

#include "device_count.h"
#include "host_messages.h"
#include "plugin_log.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include "le_bytes.h"

namespace {

// Used whenever the caller passes a configuration time-out of 0, and as the fixed time-out of
// configuration writes.
constexpr int kConfigDefaultTimeout = 2000;
constexpr int kQueryTimeout = 5000;
constexpr int kSearchTimeout = 3000;
// The search buffer has room for this many records, and the parsed count is clipped to it.
constexpr int kSearchRecords = 100;
// Passed as the warning sink to `device_count::Read`, so rejected counts are logged under the
// KELSDK_LOG tag.
void CountWarning(const char* line)
{
    PluginLog("KELSDK_LOG", "%s", line);
}

// Reads the little-endian int32 at `offset` and lets `device_count::Read` judge it. An empty
// result means the count is unusable, and `Login` then leaves the matching host field unchanged.
std::optional<int32_t> ReportedCount(const uint8_t* record, size_t offset, const char* what)
{
    return device_count::Read(int32_t(le_bytes::GetLe32(record + offset)), what, &CountWarning);
}

// Device type of the login record -> DEVICE_CLASS.
int LoginClass(int32_t type)
{
    // Unknown device types fall back to the same class as type 0.
    switch (type) {
    case 0: return ORVO_DEVICE_CLASS_OTHER_RECORDER;
    case 1: return ORVO_DEVICE_CLASS_NVS_NVR;
    case 2: return ORVO_DEVICE_CLASS_IP_CAMERA;
    case 3: return ORVO_DEVICE_CLASS_HYBRID;
    default: return ORVO_DEVICE_CLASS_OTHER_RECORDER;
    }
}

// Direct PTZ command -> device code, -1 when the family has none.
int PtzCommandMap(int command)
{
    // Pairs of (host command, device code), searched linearly. Host commands absent from the
    // table, such as 11, 12 or 36, yield -1. For example, 4 maps to 9, and 13 maps to 28, which
    // `Ptz` turns into 29 when `stop` is set.
    static const int kMap[][2] = {
        {0, 0},   {1, 1},   {2, 2},   {3, 3},   {4, 9},   {5, 8},   {6, 11},  {7, 10},
        {8, 12},  {9, 13},  {10, 19}, {13, 28}, {32, 4},  {33, 6},  {34, 5},  {35, 7},
        {39, 20}, {40, 21}, {41, 22}, {42, 23}, {43, 24}, {44, 25},
    };
    for (const auto& m : kMap)
        if (m[0] == command)
            return m[1];
    return -1;
}

// Writes six little-endian words in local time (year, 1-based month, day, hour, minute, second),
// 24 bytes in all. A call at offset 8 ends at byte 31, which is why the end time follows at 32.
void TimeA(uint8_t* record, size_t offset, time_t t)
{
    struct tm local {};
    localtime_r(&t, &local);
    const int32_t words[6] = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                              local.tm_hour,        local.tm_min,     local.tm_sec};
    for (int i = 0; i < 6; ++i)
        le_bytes::PutLe32(record + offset + 4 * size_t(i), uint32_t(words[i]));
}

// Same as `TimeA` but eight words, with zeros in word 3 and word 7, 32 bytes in all. `FromTimeB`
// reads this layout back.
void TimeB(uint8_t* record, size_t offset, time_t t)
{
    struct tm local {};
    localtime_r(&t, &local);
    const int32_t words[8] = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, 0,
                              local.tm_hour,        local.tm_min,     local.tm_sec,  0};
    for (int i = 0; i < 8; ++i)
        le_bytes::PutLe32(record + offset + 4 * size_t(i), uint32_t(words[i]));
}

// Inverse of `TimeB`: it skips the words at +12 and +28. `tm_isdst = -1` lets `mktime` decide
// daylight saving, and the result is cut to int32 seconds.
int32_t FromTimeB(const uint8_t* record, size_t offset)
{
    struct tm local {};
    local.tm_year = int32_t(le_bytes::GetLe32(record + offset)) - 1900;
    local.tm_mon = int32_t(le_bytes::GetLe32(record + offset + 4)) - 1;
    local.tm_mday = int32_t(le_bytes::GetLe32(record + offset + 8));
    local.tm_hour = int32_t(le_bytes::GetLe32(record + offset + 16));
    local.tm_min = int32_t(le_bytes::GetLe32(record + offset + 20));
    local.tm_sec = int32_t(le_bytes::GetLe32(record + offset + 24));
    local.tm_isdst = -1;
    return int32_t(mktime(&local));
}

// Binds the library's configuration entries to one login for the converters. A missing entry
// returns 0, which fails the converters' > 0 success test.
class QuorConfigDevice : public kelsdk::ConfigDevice {
public:
    QuorConfigDevice(const QuorApi& api, int login) : m_api(api), m_login(login) {}
    int Read(int command, int channel, void* buffer, int size, int* returned,
             int timeoutMs) override
    {
        if (!m_api.Quor_GetConfig)
            return 0;
        return m_api.Quor_GetConfig(m_login, command, channel, buffer, size, returned, timeoutMs);
    }
    int Write(int command, int channel, const void* buffer, int length, int timeoutMs) override
    {
        if (!m_api.Quor_SetConfig)
            return 0;
        return m_api.Quor_SetConfig(m_login, command, channel, buffer, length, timeoutMs);
    }

private:
    // Held by reference: the object is built on the stack for a single `GetConfig` or `SetConfig`
    // call and must not outlive the manager's `m_api`.
    const QuorApi& m_api;
    int m_login;
};

// The alarm states of every login, kept with the host's callbacks: the
// library reports them for all logins, whichever manager made them.
struct AlarmStates {
    std::mutex lock;
    // Keyed by login; each value holds the last state byte per alarm class and channel.
    std::map<int, ALARM_STATE_INFO> states;
};

AlarmStates& Alarms()
{
    return PluginStatic<AlarmStates>();
}

} // namespace

// ---- library binding -------------------------------------------------------

void QuorApi::Load()
{
    // Opened once per process: `dladdr` finds the file that holds `Manager`, and the library is
    // looked for in that file's directory. If opening fails, the handle stays null for every later
    // `Load`, because the static is initialised only once.
    static void* const opened = []() -> void* {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&Manager), &info) == 0 || !info.dli_fname)
            return nullptr;
        std::string path = info.dli_fname;
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos)
            return nullptr;
        // `slash + 1` keeps the trailing slash, so the library name is appended directly to the
        // directory.
        path = path.substr(0, slash + 1) + "libQuorlib.so";
        return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }();
    library = opened;
    if (!library)
        return;
// Each entry is resolved by its own symbol name. A symbol that is not found leaves its entry null,
// and every method checks its entry before calling it.
#define KELSDK_QUOR_BIND(name) name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));
    KELSDK_QUOR_ENTRIES(KELSDK_QUOR_BIND)
#undef KELSDK_QUOR_BIND
}

void QuorApi::Unload()
{
// Only the entry pointers and the handle copy are cleared; the static handle from `Load` remains
// for a later manager's `Load`.
#define KELSDK_QUOR_CLEAR(name) name = nullptr;
    KELSDK_QUOR_ENTRIES(KELSDK_QUOR_CLEAR)
#undef KELSDK_QUOR_CLEAR
    library = nullptr;
}

std::shared_ptr<CDeviceManager> Manager()
{
    return PluginManagerHolder<CDeviceManager>().Get();
}

// ---- manager ---------------------------------------------------------------

CDeviceManager::CDeviceManager()
{
    m_api.Load();
}

CDeviceManager::~CDeviceManager()
{
    // Streams, direct sessions and logouts are ended before the waits below, so those waits only
    // see work that is already finishing.
    Close();
    // A manager the plug-in shares is held by its running query and logouts
    // and so ends after them; one that is not waits for them here.
    m_queryWorker.Wait();
    m_logouts.Wait();
    // Exactly this manager's initialisations are given back: a newer manager
    // keeps the library running for its own logins and streams.
    std::lock_guard<std::mutex> guard(m_initLock);
    // One `Quor_Cleanup` per successful `Quor_Init` of this manager, counted down under the same
    // lock as the count-up in `Init`.
    for (; m_initCount > 0 && m_api.Quor_Cleanup; --m_initCount)
        m_api.Quor_Cleanup();
    m_api.Unload();
}

bool CDeviceManager::Init(int fac)
{
    // Kept so that `SearchDevice` can tag its results with it.
    m_fac = fac;
    // A failed `Quor_Init` is not counted, so the destructor never cleans up an initialisation
    // that did not happen.
    if (!m_api.Quor_Init || m_api.Quor_Init(&CDeviceManager::OnException, nullptr) <= 0)
        return false;
    {
        std::lock_guard<std::mutex> guard(m_initLock);
        // Counted before the callbacks are set, so a failure below still gets its cleanup in the
        // destructor.
        ++m_initCount;
    }
    if (!m_api.Quor_SetAlarmCallback || !m_api.Quor_SetAlarmCallback(&CDeviceManager::OnAlarm, nullptr))
        return false;
    return m_api.Quor_SetConnectTime && m_api.Quor_SetConnectTime(2000, 1);
}

void CDeviceManager::Close()
{
    // The streams are moved out under the lock so the library calls below run without
    // `m_streamLock` held, which `OnData` also takes.
    std::map<int, StreamTarget> streams;
    {
        std::lock_guard<std::mutex> guard(m_streamLock);
        // `Login` and `StartRealPlay` test this flag under the same lock, so each of them either
        // finishes before closing starts or undoes its own work.
        m_closed = true;
        streams.swap(m_streams);
    }
    // From here the host hears nothing more of this manager: its callbacks
    // go, and so do the reports of its logins, which are logged out below.
    // Closed first, so a login that returns later is refused, not missed.
    const std::vector<int> logins = PluginHostMessages().Forget(this);
    // The library returns from a stop only after the stream's last callback
    // returned, so none of them reaches the host afterwards.
    for (const auto& entry : streams) {
        // The data callback is cleared before the stream is stopped.
        if (m_api.Quor_ClearLiveDataCallback)
            m_api.Quor_ClearLiveDataCallback(entry.first, &CDeviceManager::OnData, this);
        if (m_api.Quor_StopLive)
            m_api.Quor_StopLive(entry.first);
    }
    // Open playback, download and talk sessions are stopped through the same `StopDirect` path
    // that the public stop calls use.
    m_direct.Close([this](int handle, int kind) { StopDirect(handle, DirectKind(kind)); });
    // The logouts and a running query are waited for at the same time.
    const auto logoutsEnd = m_logouts.Start(logins, [this](int login) { EndLogin(login); }, weak_from_this().lock());
    // A running query still calls into the library; beyond the limit its
    // answer is dropped, and the query holds the manager until it returns.
    m_queryWorker.Close(CQueryWorker::kCloseWaitMs);
    // The query had its own bounded wait above; only the logouts are waited for here.
    m_logouts.WaitUntil(logoutsEnd);
}

// Run by `m_logouts` for each login that `Forget` returned during `Close`.
void CDeviceManager::EndLogin(int login)
{
    // The logout ends the subscription with the login on the device.
    if (m_api.Quor_Logout)
        m_api.Quor_Logout(login);
    // The alarm states live in the plug-in's static memory, which is never
    // destroyed: those of a login that goes go with it.
    std::lock_guard<std::mutex> guard(Alarms().lock);
    // Without this erase, a departed login's states would stay in static memory for the life of
    // the process.
    Alarms().states.erase(login);
}

int CDeviceManager::OpenDirect(DirectKind kind, const std::function<int()>& start)
{
    return m_direct.Open(kind, start, [this](int handle, int k) { StopDirect(handle, DirectKind(k)); });
}

bool CDeviceManager::StopDirect(int handle, DirectKind kind)
{
    // A handle is dropped from `m_direct` only when the library reports the stop, so a session
    // whose stop failed stays tracked for `Close`.
    bool stopped = false;
    switch (kind) {
    case kDirectPlayback: stopped = m_api.Quor_StopPlayBack && m_api.Quor_StopPlayBack(handle) != 0; break;
    case kDirectDownload: stopped = m_api.Quor_StopDownload && m_api.Quor_StopDownload(handle) != 0; break;
    case kDirectTalk: stopped = m_api.Quor_StopTalk && m_api.Quor_StopTalk(handle) != 0; break;
    }
    if (stopped)
        m_direct.Remove(handle);
    return stopped;
}

int CDeviceManager::Login(const char* address, int port, const char* user, const char* password,
                          LOGIN_DEVICE_INFO* info)
{
    if (!m_api.Quor_Login || !address || !user || !password)
        return 0;
    uint8_t record[QUOR_DEVICE_RECORD_SIZE] = {};
    int error = 0;
    // The port is cut to 16 bits, so out-of-range values wrap.
    const int login = m_api.Quor_Login(address, uint16_t(port), user, password, record, 0, &error);
    if (login <= 0)
        return 0;
    if (info) {
        // Set to -1 first; the real class is filled in only after the host has accepted the login,
        // so a refused login leaves -1.
        info->deviceClass = -1;
        const auto analog = ReportedCount(record, QUOR_DEV_ANALOG, "analog channels");
        // IP channels not reported count as none.
        const int32_t ip = ReportedCount(record, QUOR_DEV_IP_CHANNELS, "IP channels").value_or(0);
        // For example, 16 analog channels with the IP count missing give `channels` 16 and
        // `ipChannels` 0. If the analog count is unusable, both fields are left unchanged.
        if (analog) {
            info->channels = *analog + ip;
            info->ipChannels = ip;
        }
        if (const auto in = ReportedCount(record, QUOR_DEV_ALARM_IN, "alarm inputs"))
            info->alarmIn = *in;
        if (const auto out = ReportedCount(record, QUOR_DEV_ALARM_OUT, "alarm outputs"))
            info->alarmOut = *out;
    }
    // Receives `m_streamLock` and `m_closed` so the closed test and the registration happen under
    // the same lock that `Close` uses.
    if (!PluginHostMessages().AddLoginIfOpen(this, login, m_streamLock, m_closed)) {
        // Closed while the login ran: closing logged out only the logins it
        // found, so this one ends here and never reaches the host.
        if (m_api.Quor_Logout)
            m_api.Quor_Logout(login);
        return 0;
    }
    if (m_api.Quor_SubscribeAlarms)
        m_api.Quor_SubscribeAlarms(login);
    if (info)
        info->deviceClass = LoginClass(int32_t(le_bytes::GetLe32(record + QUOR_DEV_TYPE)));
    return login;
}

bool CDeviceManager::Logout(int login)
{
    // The logout is tried only after unsubscribing succeeds, but the host registration and the
    // alarm states are removed in every case.
    bool ok = false;
    if (m_api.Quor_UnsubscribeAlarms && m_api.Quor_UnsubscribeAlarms(login))
        ok = m_api.Quor_Logout && m_api.Quor_Logout(login) != 0;
    PluginHostMessages().RemoveLogin(login);
    std::lock_guard<std::mutex> guard(Alarms().lock);
    Alarms().states.erase(login);
    return ok;
}

int CDeviceManager::StartRealPlay(int login, int channel, int stream, REAL_DATA_CALLBACK callback,
                                  void* user)
{
    if (!m_api.Quor_StartLive)
        return 0;
    // Word 0 is the channel; word 4 is 1 for any stream in the host's sub-stream range and 0
    // otherwise.
    uint8_t param[QUOR_LIVE_PARAM_SIZE] = {};
    le_bytes::PutLe32(param, uint32_t(channel));
    le_bytes::PutLe32(param + 4, uint32_t(stream >= ORVO_STREAM_SUB_FIRST && stream <= ORVO_STREAM_SUB_LAST ? 1 : 0));
    const int real = m_api.Quor_StartLive(login, param);
    if (real <= 0)
        return 0;
    {
        // Stored before registration so the first frame already finds it.
        std::unique_lock<std::mutex> guard(m_streamLock);
        if (m_closed) {
            // Closed while the stream opened: it never reaches the host.
            guard.unlock();
            if (m_api.Quor_StopLive)
                m_api.Quor_StopLive(real);
            return 0;
        }
        // Registered here, before the data callback, so that the first frame finds the stream's
        // target.
        m_streams[real] = {callback, user};
    }
    // A stream without a data callback is stopped and forgotten, so the caller never receives a
    // handle that cannot deliver data.
    if (!m_api.Quor_SetLiveDataCallback ||
        !m_api.Quor_SetLiveDataCallback(real, &CDeviceManager::OnData, this)) {
        // No data could ever reach the host: stop the stream and fail.
        if (m_api.Quor_StopLive)
            m_api.Quor_StopLive(real);
        std::lock_guard<std::mutex> guard(m_streamLock);
        m_streams.erase(real);
        return 0;
    }
    return real;
}

bool CDeviceManager::StopRealPlay(int real)
{
    // On any failure the stream stays in `m_streams`, so its data still reaches the host.
    if (!m_api.Quor_ClearLiveDataCallback || !m_api.Quor_StopLive)
        return false;
    if (!m_api.Quor_ClearLiveDataCallback(real, &CDeviceManager::OnData, this))
        return false;
    if (!m_api.Quor_StopLive(real))
        return false;
    std::lock_guard<std::mutex> guard(m_streamLock);
    m_streams.erase(real);
    return true;
}

// Copies the target under the lock and calls it afterwards, so host code never runs with
// `m_streamLock` held. Frames for streams that are not registered are dropped.
void CDeviceManager::OnData(int real, int dataType, char* buffer, int length, void* user)
{
    auto* self = static_cast<CDeviceManager*>(user);
    StreamTarget target{nullptr, nullptr};
    {
        std::lock_guard<std::mutex> guard(self->m_streamLock);
        const auto it = self->m_streams.find(real);
        if (it != self->m_streams.end())
            target = it->second;
    }
    if (target.callback)
        target.callback(real, dataType, buffer, length, target.user);
}

int CDeviceManager::StartTalk(int login, TALK_DATA_CALLBACK callback, void* user)
{
    if (!m_api.Quor_StartTalk)
        return 0;
    return OpenDirect(kDirectTalk, [&] { return m_api.Quor_StartTalk(login, callback, user); });
}

bool CDeviceManager::StopTalk(int talk)
{
    return StopDirect(talk, kDirectTalk);
}

int CDeviceManager::SendTalkData(int talk, char* data, int len)
{
    // Any non-zero library result becomes 1, and a missing entry gives 0.
    return m_api.Quor_SendTalk && m_api.Quor_SendTalk(talk, data, len) ? 1 : 0;
}

bool CDeviceManager::GetConfig(int login, int type, int channel, void* buffer, int timeoutMs,
                               int selector, bool raw)
{
    if (!buffer)
        return false;
    const int timeout = timeoutMs == 0 ? kConfigDefaultTimeout : timeoutMs;
    // Raw mode passes `type` to the library as the command itself, with a size of 0, and bypasses
    // the converters.
    if (raw) {
        int returned = 0;
        return m_api.Quor_GetConfig &&
               m_api.Quor_GetConfig(login, type, channel, buffer, 0, &returned, timeout) != 0;
    }
    QuorConfigDevice device(m_api, login);
    // `m_generation` is passed by reference, so the generation learnt on the first read is used by
    // later reads and writes of this manager.
    return kelsdk::ReadConfig(device, m_generation, type, channel, buffer, timeout, selector);
}

bool CDeviceManager::SetConfig(int login, int type, int channel, void* buffer, int selector,
                               bool raw)
{
    if (raw) {
        return buffer && m_api.Quor_SetConfig &&
               m_api.Quor_SetConfig(login, type, channel, buffer, 0, kConfigDefaultTimeout) > 0;
    }
    // Type 27 is let through with a null buffer; `WriteConfig` decides what that means.
    if (!buffer && type != 27)
        return false;
    QuorConfigDevice device(m_api, login);
    return kelsdk::WriteConfig(device, m_generation, type, channel, buffer, selector);
}

bool CDeviceManager::Ptz(int login, int channel, int command, const PTZ_CTRL_PARAM* param,
                         bool manage)
{
    if (!param || !m_api.Quor_PtzControl)
        return false;
    int code = -1;
    bool tourOrder = false; // (p0, p4, p8) instead of (p4, p0, p8)
    if (manage) {
        switch (command) {
        case ORVO_PTZ_MANAGE_SET_PRESET: code = 17; break;
        case ORVO_PTZ_MANAGE_DELETE_PRESET: code = 18; break;
        case ORVO_PTZ_MANAGE_ADD_TOUR_POINT: code = 26; tourOrder = true; break;
        case ORVO_PTZ_MANAGE_DELETE_TOUR_POINT: code = 27; tourOrder = true; break;
        case ORVO_PTZ_MANAGE_CLEAR_TOUR: code = 30; tourOrder = true; break;
        default: return false;
        }
    } else {
        code = PtzCommandMap(command);
        if (code < 0)
            return false;
        // The tour command (13 maps to 28) becomes 29 when `stop` is set.
        if (code == 28 && param->stop)
            code = 29;
        tourOrder = code == 28 || code == 29;
    }
    // For example, adding a tour point with p0=1 and p4=5 sends (1, 5, p8); setting a preset sends
    // (5, 1, p8).
    const int first = tourOrder ? param->p0 : param->p4;
    const int second = tourOrder ? param->p4 : param->p0;
    return m_api.Quor_PtzControl(login, channel, code, first, second, param->p8, param->stop) != 0;
}

int CDeviceManager::QueryRecordFile(const RECORD_QUERY_PARAM* query, RECORD_QUERY_CALLBACK callback,
                                    void* user)
{
    if (!query)
        return -1;
    // The query is copied here, so the caller's struct may change or go away once this returns.
    const RECORD_QUERY_PARAM q = *query;
    // The search keeps its own copy of the query, the callback and its user
    // value: a later search never changes what this one answers with.
    // It holds the manager (when the plug-in shares it): the manager ends
    // after its query, never waiting for it.
    const bool started = m_queryWorker.Start([this, keep = weak_from_this().lock(), q, callback,
                                              user]() -> CQueryWorker::Answer {
        return RecordQuery(q, callback, user);
    });
    return started ? 0 : -1;
}

CQueryWorker::Answer CDeviceManager::RecordQuery(const RECORD_QUERY_PARAM& q, RECORD_QUERY_CALLBACK callback,
                                                 void* user) const
{
    if (!callback)
        return nullptr;
    // Clamped to 0 through `kMaxItems`. A zero or negative request skips the library call, and the
    // answer then reports -1.
    const int maxItems = std::clamp(q.maxItems, 0, CQueryWorker::kMaxItems);
    std::vector<uint8_t> records(size_t(maxItems) * QUOR_FILE_RECORD_SIZE);
    std::vector<RECORD_FILE_INFO> items(static_cast<size_t>(maxItems));
    std::memset(items.data(), 0, items.size() * sizeof(RECORD_FILE_INFO));
    uint8_t condition[QUOR_CONDITION_SIZE] = {};
    le_bytes::PutLe32(condition, uint32_t(q.queryChannel));
    le_bytes::PutLe32(condition + 4, uint32_t(q.recordKind));
    TimeA(condition, 8, time_t(q.startTime));
    TimeA(condition, 32, time_t(q.endTime));
    int count = 0;
    const int result =
        m_api.Quor_QueryFiles && maxItems > 0
            ? m_api.Quor_QueryFiles(q.login, condition, records.data(), maxItems * QUOR_FILE_RECORD_SIZE, &count,
                                    kQueryTimeout)
            : 0;
    // Failure still answers: the callback receives the zeroed array and -1.
    if (result <= 0)
        return [callback, user, items = std::move(items)]() mutable { callback(items.data(), -1, user); };
    // Never more than the array holds, whatever the library reports.
    if (count < 0)
        count = 0;
    if (count > maxItems)
        count = maxItems;
    // Picture kinds: above 10, and 9 and 10 whose searches return pictures.
    const bool picture = q.recordKind >= 9;
    for (int i = 0; i < count; ++i) {
        const uint8_t* rec = records.data() + size_t(i) * QUOR_FILE_RECORD_SIZE;
        RECORD_FILE_INFO& item = items[size_t(i)];
        // Only the low byte of the device's channel word is kept.
        item.deviceChannel = rec[0];
        item.recordType = uint8_t(q.recordKind);
        item.channel = q.channel;
        item.otherKind = picture ? 1 : 0;
        // The 108-byte name at +8 is copied, and its last byte is forced to zero.
        std::memcpy(item.fileName, rec + 8, 108);
        item.fileName[107] = '\0';
        item.startTime = FromTimeB(rec, 116);
        item.endTime = FromTimeB(rec, 148);
        // The word at +4 goes through int32 to uint32, so its bit pattern is kept.
        item.size = uint32_t(int32_t(le_bytes::GetLe32(rec + 4)));
    }
    // Returned as a closure instead of being called here; the callback receives the array and the
    // clipped count.
    return [callback, user, items = std::move(items), count]() mutable { callback(items.data(), count, user); };
}

int CDeviceManager::PlaybackByTime(int login, int channel, int64_t start, int64_t end,
                                   PLAY_POS_CALLBACK pos, REAL_DATA_CALLBACK data, void* user)
{
    if (!m_api.Quor_PlayBack)
        return 0;
    // The same condition layout as `RecordQuery`, with the record kind set to 0.
    uint8_t condition[QUOR_CONDITION_SIZE] = {};
    le_bytes::PutLe32(condition, uint32_t(channel));
    le_bytes::PutLe32(condition + 4, uint32_t(0));
    TimeA(condition, 8, time_t(start));
    TimeA(condition, 32, time_t(end));
    return OpenDirect(kDirectPlayback, [&] { return m_api.Quor_PlayBack(login, condition, data, user, pos, 0); });
}

int CDeviceManager::Download(int login, const RECORD_FILE_INFO* item, const char* path, PLAY_POS_CALLBACK pos,
                             void* user)
{
    if (!item || !path || !m_api.Quor_Download)
        return 0;
    // Rebuilds the library file record from the fields that `RecordQuery` filled. Only 107 name
    // bytes are copied, so byte 115 stays zero; the times use the eight-word layout that
    // `FromTimeB` reads.
    uint8_t record[QUOR_FILE_RECORD_SIZE] = {};
    le_bytes::PutLe32(record, uint32_t(item->deviceChannel));
    le_bytes::PutLe32(record + 4, uint32_t(int32_t(item->size)));
    std::memcpy(record + 8, item->fileName, 107);
    TimeB(record, 116, time_t(item->startTime));
    TimeB(record, 148, time_t(item->endTime));
    return OpenDirect(kDirectDownload, [&] { return m_api.Quor_Download(login, record, path, pos, user); });
}

bool CDeviceManager::PlaybackAction(int playback, int action, int value)
{
    return m_api.Quor_PlayBackControl && m_api.Quor_PlayBackControl(playback, action, value) != 0;
}

bool CDeviceManager::StopPlayback(int playback)
{
    return StopDirect(playback, kDirectPlayback);
}

bool CDeviceManager::StopDownload(int download)
{
    return StopDirect(download, kDirectDownload);
}

bool CDeviceManager::SearchDevice(SEARCH_DEVICE_INFO* items, int* count)
{
    if (!items || !count || !m_api.Quor_SearchDevices)
        return false;
    std::vector<uint8_t> buffer(size_t(kSearchRecords) * QUOR_SEARCH_RECORD_SIZE, 0);
    int returned = 0;
    if (!m_api.Quor_SearchDevices(buffer.data(), int(buffer.size()), &returned, kSearchTimeout) ||
        returned <= 0)
        return false;
    // A trailing partial record is dropped: for example, 2.5 records' worth of bytes gives 2.
    int n = returned / QUOR_SEARCH_RECORD_SIZE;
    if (n > kSearchRecords)
        n = kSearchRecords;
    for (int i = 0; i < n; ++i) {
        const uint8_t* rec = buffer.data() + size_t(i) * QUOR_SEARCH_RECORD_SIZE;
        SEARCH_DEVICE_INFO& out = items[i];
        char text[32] = {};
        // The address is built from bytes 64–67 of the record and copied whole, 32 bytes, into
        // both address fields.
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", rec[64], rec[65], rec[66], rec[67]);
        std::memcpy(out.address, text, sizeof text);
        std::memcpy(out.address2, text, sizeof text);
        out.port = int32_t(le_bytes::GetLe32(rec + 80));
        std::memcpy(out.mac, rec + 109, 32);
        out.fac = m_fac;
        // Device types 0–5 are mapped through this table; any other type leaves `deviceClass` as
        // the caller set it.
        static const int kClass[] = {1, 3, 2, 4, 6, 7};
        const int32_t type = int32_t(le_bytes::GetLe32(rec + 304));
        if (type >= 0 && type <= 5)
            out.deviceClass = kClass[type];
    }
    *count = n;
    return true;
}

void CDeviceManager::SetMessageCallback(int kind, void* callback, void* user)
{
    PluginHostMessages().Set(this, kind, callback, user);
}

void CDeviceManager::OnAlarm(int login, const char* message, int length, void*)
{
    // Messages shorter than the library's alarm message are ignored.
    if (!message || length < QUOR_ALARM_MESSAGE_SIZE)
        return;
    const auto* m = reinterpret_cast<const uint8_t*>(message);
    const int32_t channel = int32_t(le_bytes::GetLe32(m));
    const int32_t type = int32_t(le_bytes::GetLe32(m + 4));
    int alarmClass = -1;
    // Types 1 and 2 share class 0; any other type is dropped before the states change.
    switch (type) {
    case 1:
    case 2: alarmClass = 0; break;
    case 4: alarmClass = 1; break;
    case 5: alarmClass = 3; break;
    case 6: alarmClass = 2; break;
    default: return;
    }
    // The state arrays hold channels 0 to 31 only.
    if (channel < 0 || channel >= 32)
        return;
    PluginHostMessages().ToAlarm(login, [&](const auto& target) {
        uint8_t copy[32];
        {
            std::lock_guard<std::mutex> guard(Alarms().lock);
            // The state is updated and copied under the lock, and the host is called with that
            // 32-byte copy after the lock is released.
            ALARM_STATE_INFO& info = Alarms().states.try_emplace(login, ALARM_STATE_INFO{}).first->second;
            // The byte at +8 of the message is stored as the channel's state.
            info.states[alarmClass][channel] = m[8];
            std::memcpy(copy, info.states[alarmClass], sizeof copy);
        }
        target.callback(login, alarmClass, copy, 32, target.user);
    });
}

void CDeviceManager::OnException(int login, int code, int handle, void*)
{
    // Forwarded unchanged to the host target registered for this login.
    PluginHostMessages().ToException(login, [&](const auto& target) {
        target.callback(login, code, handle, target.user);
    });
}

bool CDeviceManager::SynDeviceTime(int login)
{
    if (!m_api.Quor_SetConfig)
        return false;
    uint8_t record[32] = {};
    // The current local time in the eight-word layout, sent as the 32-byte record of command 45
    // with channel -1.
    TimeB(record, 0, time(nullptr));
    return m_api.Quor_SetConfig(login, 45, -1, record, 32, 2000) > 0;
}
