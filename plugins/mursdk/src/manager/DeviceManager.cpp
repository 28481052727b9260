/*
 * Implements the manager's calls over the resolved library table, checking each entry for null
 * before use. Live, playback and download streams are kept by handle in m_streams under
 * m_streamMutex, and the static OnData and OnPosition callbacks look a handle up there and feed
 * its re-framer outside the lock. Playback starts go through StartWithPending, which holds data
 * arriving before the handle is known and replays it in order. Talk and picture downloads are
 * tracked in m_direct instead. Close sets m_closed, stops every stream, logs out and waits
 * boundedly, and the destructor gives back this manager's library initialisations.
 */
#include "DeviceManager.h"

#include "device_count.h"
#include "host_messages.h"
#include "plugin_log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <unistd.h>
#include <vector>

namespace {

void DebugLog(const char* fmt, int a, int b)
{
    PluginLog("MURSDK_LOG", fmt, a, b);
}

// tm_year counts from 1900 and tm_mon from 0, so both are shifted into the device's full-year,
// one-based month form; the fields are local time.
PALLNET_TIME ToDeviceTime(int64_t t)
{
    const time_t when = time_t(t);
    tm v{};
    localtime_r(&when, &v);
    return PALLNET_TIME{v.tm_year + 1900, v.tm_mon + 1, v.tm_mday, v.tm_hour, v.tm_min, v.tm_sec};
}

// Inverse of ToDeviceTime: the fields are read as local time, and tm_isdst -1 lets mktime decide
// whether daylight saving applies, so no hour is added or lost. mktime's -1 failure value passes
// through the 32-bit narrowing unchanged.
int32_t FromDeviceTime(const PALLNET_TIME& d)
{
    tm v{};
    v.tm_year = d.year - 1900;
    v.tm_mon = d.month - 1;
    v.tm_mday = d.day;
    v.tm_hour = d.hour;
    v.tm_min = d.minute;
    v.tm_sec = d.second;
    v.tm_isdst = -1;
    return int32_t(mktime(&v));
}

// Copies at most 127 name bytes and always terminates at index 127, so a source name that fills
// its buffer is cut rather than left unterminated.
PALLNET_FILE ToDeviceFile(const RECORD_FILE_INFO& item)
{
    PALLNET_FILE f{};
    f.channel = item.deviceChannel;
    std::memcpy(f.name, item.fileName, 127);
    f.name[127] = 0;
    f.sizeKb = item.size;
    f.start = ToDeviceTime(item.startTime);
    f.end = ToDeviceTime(item.endTime);
    return f;
}

} // namespace

std::shared_ptr<CDeviceManager> CDeviceManager::Instance()
{
    return PluginManagerHolder<CDeviceManager>().Get();
}

CDeviceManager::CDeviceManager() : CDeviceManager(Libraries().pallnet, Libraries().tovrin) {}

CDeviceManager::CDeviceManager(const PallnetEntries& pallnet, const TovrinEntries& tovrin)
    : m_pallnet(pallnet), m_tovrin(tovrin)
{
}

CDeviceManager::~CDeviceManager()
{
    Close();
    // A manager the plug-in shares is held by its running query and logouts
    // and so ends after them; one that is not waits for them here.
    m_queryWorker.Wait();
    m_logouts.Wait();
    // Exactly this manager's initialisations are given back: a newer manager
    // keeps the library running for its own logins and streams.
    std::lock_guard<std::mutex> guard(m_initLock);
    // The loop also stops when Pallnet_Release is absent, leaving the count above zero.
    for (; m_initCount > 0 && m_pallnet.Pallnet_Release; --m_initCount)
        m_pallnet.Pallnet_Release();
}

bool CDeviceManager::Init()
{
    if (!m_pallnet.Pallnet_Init)
        return false;
    // Only a positive result counts as an initialisation to give back, and only then are the
    // message callback and network parameters installed. The return is true for any non-zero
    // result.
    const int r = m_pallnet.Pallnet_Init(&CDeviceManager::OnDisconnect, nullptr);
    if (r > 0) {
        {
            std::lock_guard<std::mutex> guard(m_initLock);
            ++m_initCount;
        }
        if (m_pallnet.Pallnet_SetMessageCallback)
            m_pallnet.Pallnet_SetMessageCallback(&CDeviceManager::OnMessage, nullptr);
        if (m_pallnet.Pallnet_SetNetworkParams) {
            int32_t words[12] = {5000, 1000, 1, 0, 3000, 0, 1000, 0, 0, 0, 0, 0};
            m_pallnet.Pallnet_SetNetworkParams(reinterpret_cast<const uint8_t*>(words));
        }
    }
    return r != 0;
}

void CDeviceManager::Close()
{
    // Streams are moved out under the lock so they can be stopped without holding m_streamMutex,
    // which OnData also takes. Setting m_closed in the same step makes later starts refuse instead
    // of filing new handles.
    std::map<int, std::unique_ptr<CStreamReframer>> streams;
    {
        std::unique_lock<std::mutex> lock(m_streamMutex);
        m_closed = true;
        streams.swap(m_streams);
        // A start handing its early data to the host ends at its next step.
        m_replayEnded.wait_for(lock, std::chrono::milliseconds(kReplayEndWaitMs), [this] { return m_replaying == 0; });
    }
    // From here the host hears nothing more of this manager: its callbacks
    // go, and so do the reports of its logins, which are logged out below.
    // Closed first, so a login that returns later is refused, not missed.
    const std::vector<int> logins = PluginHostMessages().Forget(this);
    // The library returns from a stop only when no further callback for the
    // handle can run; a handle of the other kind is refused by the first stop.
    for (auto& [handle, reframer] : streams) {
        const bool live = m_pallnet.Pallnet_StopLive && m_pallnet.Pallnet_StopLive(handle) != 0;
        if (!live && m_pallnet.Pallnet_StopPlayback)
            m_pallnet.Pallnet_StopPlayback(handle);
        reframer->CloseFile();
    }
    // Each direct stream is stopped through StopDirect, which removes it from m_direct only when
    // the library confirms the stop.
    m_direct.Close([this](int handle, int kind) { StopDirect(handle, DirectKind(kind)); });
    // The logouts (each ends its login's alarms on the device) and a running
    // query are waited for at the same time.
    const auto logoutsEnd = m_logouts.Start(logins, [this](int login) {
        if (m_pallnet.Pallnet_Logout)
            m_pallnet.Pallnet_Logout(login);
    }, weak_from_this().lock());
    // A running query still calls into the library; beyond the limit its
    // answer is dropped, and the query holds the manager until it returns.
    m_queryWorker.Close(CQueryWorker::kCloseWaitMs);
    m_logouts.WaitUntil(logoutsEnd);
}

int CDeviceManager::OpenDirect(DirectKind kind, const std::function<int()>& start)
{
    return m_direct.Open(kind, start, [this](int handle, int k) { StopDirect(handle, DirectKind(k)); });
}

// Only a confirmed stop removes the handle from m_direct, so a failed stop leaves it in place for
// Close to try again.
bool CDeviceManager::StopDirect(int handle, DirectKind kind)
{
    // A picture download is stopped like the other transfers.
    const bool stopped = kind == kDirectTalk
                             ? m_pallnet.Pallnet_StopTalk && m_pallnet.Pallnet_StopTalk(handle) != 0
                             : m_pallnet.Pallnet_StopPlayback && m_pallnet.Pallnet_StopPlayback(handle) != 0;
    if (stopped)
        m_direct.Remove(handle);
    return stopped;
}

int CDeviceManager::Login(const char* address, int port, const char* user, const char* password,
                          LOGIN_DEVICE_INFO* info)
{
    if (!m_pallnet.Pallnet_Login)
        return 0;
    uint8_t record[PALLNET_DEVICE_RECORD_SIZE] = {};
    int error = 0;
    int login = m_pallnet.Pallnet_Login(address, uint16_t(port), user, password, record, &error);
    // A negative login id is folded into 0, the failure value callers see.
    if (login < 0)
        login = 0;
    if (info) {
        // Set whether or not the login succeeded (0 after a failure).
        const device_count::Warn warn = [](const char* line) { PluginLog("MURSDK_LOG", "%s", line); };
        // Bytes 48, 49 and 52 of the returned record are read. When Read yields no value, the
        // matching field of info keeps whatever the caller put there.
        if (const auto in = device_count::Read(record[48], "alarm inputs", warn))
            info->alarmIn = *in;
        if (const auto out = device_count::Read(record[49], "alarm outputs", warn))
            info->alarmOut = *out;
        if (const auto channels = device_count::Read(record[52], "channels", warn))
            info->channels = *channels;
    }
    if (login == 0)
        return 0;
    if (!PluginHostMessages().AddLoginIfOpen(this, login, m_streamMutex, m_closed)) {
        // Closed while the login ran: closing logged out only the logins it
        // found, so this one ends here and never reaches the host.
        if (m_pallnet.Pallnet_Logout)
            m_pallnet.Pallnet_Logout(login);
        return 0;
    }
    if (m_pallnet.Pallnet_StartAlarm)
        m_pallnet.Pallnet_StartAlarm(login);
    return login;
}

// The login leaves the host's reports first, then its alarms stop and it is logged out. The result
// reflects only the logout call.
bool CDeviceManager::Logout(int login)
{
    PluginHostMessages().RemoveLogin(login);
    if (m_pallnet.Pallnet_StopAlarm)
        m_pallnet.Pallnet_StopAlarm(login);
    return m_pallnet.Pallnet_Logout && m_pallnet.Pallnet_Logout(login) != 0;
}

int CDeviceManager::StartRealPlay(int login, int channel, int stream, intptr_t window, REAL_DATA_CALLBACK cb,
                                  void* user)
{
    // All three entries are required up front, because every failure after the start must be able
    // to stop the stream again.
    if (!m_pallnet.Pallnet_StartLive || !m_pallnet.Pallnet_SetLiveDataCallback || !m_pallnet.Pallnet_StopLive)
        return 0;
    // Stream numbers 0 to 4 are translated through kCodes; for example, stream 1 becomes code 2.
    // Any other value is passed through as the code, with the channel one lower.
    static const int kCodes[5] = {0, 2, 3, 4, 5};
    int handle;
    if (stream >= 0 && stream <= 4)
        handle = m_pallnet.Pallnet_StartLive(login, channel, window, kCodes[stream]);
    else
        handle = m_pallnet.Pallnet_StartLive(login, channel - 1, window, stream);
    if (handle <= 0)
        return 0; // a negative handle is a failure too
    // A re-framer without a reader cannot take data, so the stream just started is stopped and 0
    // returned.
    auto reframer = std::make_unique<CStreamReframer>(m_tovrin);
    if (!reframer->HasReader()) {
        m_pallnet.Pallnet_StopLive(handle);
        return 0;
    }
    reframer->Init(cb, nullptr, user);
    {
        std::unique_lock<std::mutex> lock(m_streamMutex);
        if (m_closed) {
            // Closed while the stream opened: it never reaches the host.
            lock.unlock();
            m_pallnet.Pallnet_StopLive(handle);
            return 0;
        }
        // Filed before the data callback is set, so OnData finds the re-framer from the first
        // delivery onward.
        m_streams[handle] = std::move(reframer);
    }
    // A zero result from the setter is a failure. The stream is stopped first, and only then is
    // its re-framer taken out of m_streams and destroyed.
    if (m_pallnet.Pallnet_SetLiveDataCallback(handle, &CDeviceManager::OnData, this) == 0) {
        // The stream would run with nobody taking its data: stop it.
        m_pallnet.Pallnet_StopLive(handle);
        TakeStream(handle);
        return 0;
    }
    return handle;
}

bool CDeviceManager::StopRealPlay(int real)
{
    if (!m_pallnet.Pallnet_StopLive)
        return false;
    // The re-framer is removed only after the library confirms the stop, since OnData may still
    // run until then; a failed stop leaves it filed for Close.
    const bool ok = m_pallnet.Pallnet_StopLive(real) != 0;
    if (ok)
        TakeStream(real);
    return ok;
}

int CDeviceManager::StartTalk(int login, const TALK_FORMAT_ENTRY* format, TALK_DATA_CALLBACK cb, void* user)
{
    if (!format || !m_pallnet.Pallnet_SetTalkEncoding || !m_pallnet.Pallnet_StartTalk)
        return 0;
    // Only the first three 32-bit words of the talk encoding record are set; the rest stays zero.
    int32_t record[PALLNET_TALK_RECORD / 4] = {};
    record[0] = format->encodeType;
    record[1] = format->word3;
    record[2] = format->sampleRate;
    m_pallnet.Pallnet_SetTalkEncoding(login, 2, reinterpret_cast<const uint8_t*>(record));
    // The lambda captures login, cb and user by reference, so it must be called before StartTalk
    // returns.
    return OpenDirect(kDirectTalk, [&] { return m_pallnet.Pallnet_StartTalk(login, cb, user); });
}

bool CDeviceManager::StopTalk(int talk)
{
    return StopDirect(talk, kDirectTalk);
}

int CDeviceManager::SendTalkData(int talk, const char* data, int len)
{
    return m_pallnet.Pallnet_SendTalk ? m_pallnet.Pallnet_SendTalk(talk, data, len) : 0;
}

bool CDeviceManager::GetDevConfig(int login, int type, int, void* buffer)
{
    if (!buffer)
        return false;
    if (type == ORVO_CONFIG_CHANNEL_NAME) {
        if (!m_pallnet.Pallnet_GetConfig)
            return false;
        // The channel names arrive as consecutive records of PALLNET_CONFIG_NAME_RECORD bytes. The
        // name of entry i is the 32 bytes at offset 4 of record i, for i from 0 to 31.
        std::vector<uint8_t> records(PALLNET_CONFIG_NAMES_SIZE, 0);
        int returned = 0;
        if (!m_pallnet.Pallnet_GetConfig(login, 1, 0, records.data(), int(records.size()), &returned, 1000))
            return false;
        auto* config = static_cast<CHANNEL_NAME_CONFIG*>(buffer);
        for (int i = 0; i < 32; ++i) {
            config->entries[i].index = i;
            std::memcpy(config->entries[i].name, records.data() + size_t(i) * PALLNET_CONFIG_NAME_RECORD + 4, 32);
        }
        return true;
    }
    if (type == ORVO_CONFIG_TALK_FORMAT) {
        if (!m_pallnet.Pallnet_GetDeviceState)
            return false;
        std::vector<uint8_t> state(PALLNET_STATE_SIZE, 0);
        int returned = 0;
        if (!m_pallnet.Pallnet_GetDeviceState(login, 2, state.data(), int(state.size()), &returned, 1000))
            return false;
        auto* list = static_cast<TALK_FORMAT_LIST*>(buffer);
        std::memset(list, 0, sizeof *list);
        int32_t count = 0;
        // The first 4 bytes of the state buffer hold the entry count, followed by records of
        // PALLNET_STATE_RECORD bytes each.
        std::memcpy(&count, state.data(), 4);
        // The device's count is clamped to what both buffers hold.
        const int room = int((state.size() - 4) / PALLNET_STATE_RECORD);
        if (count < 0)
            count = 0;
        // For example, a device count of 100 with room for 80 records copies 68 entries, and a
        // negative count copies none.
        count = std::min({count, room, 68});
        list->count = count;
        for (int i = 0; i < count; ++i) {
            int32_t rec[3];
            std::memcpy(rec, state.data() + 4 + size_t(i) * PALLNET_STATE_RECORD, sizeof rec);
            // Words 0, 2 and 1 of each record fill the entry's first, third and fourth fields, and
            // its second field stays zero.
            list->entries[i] = TALK_FORMAT_ENTRY{rec[0], 0, rec[2], rec[1]};
        }
        return true;
    }
    return false;
}

bool CDeviceManager::PtzCommandMap(int command)
{
    return (command >= 0 && command <= 14) || (command >= 39 && command <= 48);
}

bool CDeviceManager::SendPtz(int login, int channel, int command, const PTZ_CTRL_PARAM* param)
{
    if (!param || !PtzCommandMap(command) || !m_pallnet.Pallnet_Ptz)
        return false;
    // The library gets param's p4, p0 and p8 in that order, then stop; a non-zero result is
    // success.
    return m_pallnet.Pallnet_Ptz(login, channel, command, param->p4, param->p0, param->p8, param->stop) != 0;
}

int CDeviceManager::QueryRecordFile(const RECORD_QUERY_PARAM* query, RECORD_QUERY_CALLBACK cb, void* user)
{
    if (!query)
        return -1;
    RECORD_QUERY_PARAM q;
    std::memcpy(&q, query, sizeof q);
    // The search keeps its own copy of the query, the callback and its user
    // value: a later search never changes what this one answers with.
    // It holds the manager (when the plug-in shares it): the manager ends
    // after its query, never waiting for it.
    const bool started = m_queryWorker.Start([this, keep = weak_from_this().lock(), q, cb,
                                              user]() -> CQueryWorker::Answer {
        return RecordQuery(q, cb, user);
    });
    // 0 means the search was started, not that anything was found; the files arrive later through
    // cb.
    return started ? 0 : -1;
}

CQueryWorker::Answer CDeviceManager::RecordQuery(const RECORD_QUERY_PARAM& q, RECORD_QUERY_CALLBACK cb,
                                                 void* user) const
{
    // maxItems is clamped to 0 through CQueryWorker::kMaxItems. A negative request, for example,
    // gives 0 and no library call.
    const int maxItems = std::clamp(q.maxItems, 0, CQueryWorker::kMaxItems);
    std::vector<PALLNET_FILE> records(static_cast<size_t>(maxItems));
    std::vector<RECORD_FILE_INFO> items(static_cast<size_t>(maxItems));
    const PALLNET_TIME start = ToDeviceTime(q.startTime);
    const PALLNET_TIME end = ToDeviceTime(q.endTime);
    int count = 0;
    int result = 0;
    // The byte size passed bounds the library to maxItems records, and count receives how many it
    // wrote.
    if (m_pallnet.Pallnet_QueryFiles && maxItems > 0) {
        result = m_pallnet.Pallnet_QueryFiles(q.login, q.queryChannel, q.recordKind, &start, &end, 0,
                                              reinterpret_cast<uint8_t*>(records.data()),
                                              int(size_t(maxItems) * sizeof(PALLNET_FILE)), &count, 4000, 0);
    }
    // With no callback there is nothing to deliver, so the worker receives an empty answer.
    if (!cb)
        return nullptr;
    // A failed or skipped search, including maxItems 0 where result stays 0, is reported to cb as
    // count -1 with an empty array.
    if (result <= 0)
        return [cb, user, items = std::move(items)]() mutable { cb(items.data(), -1, user); };
    count = std::max(0, std::min(count, maxItems)); // never more than the array holds
    for (int i = 0; i < count; ++i) {
        const PALLNET_FILE& r = records[size_t(i)];
        RECORD_FILE_INFO& item = items[size_t(i)];
        // The device channel is read from the first byte of the record as raw memory, not from a
        // named field.
        item.deviceChannel = reinterpret_cast<const uint8_t*>(&r)[0];
        // File types 0 to 2 keep their number and type 3 becomes record type 4. Type 4 sets
        // otherKind 1, which Download uses to pick the direct path, and any other type leaves both
        // fields at their defaults.
        switch (r.fileType) {
        case 0: case 1: case 2: item.recordType = r.fileType; break;
        case 3: item.recordType = 4; break;
        case 4: item.otherKind = 1; break;
        default: break;
        }
        item.channel = q.channel;
        std::memcpy(item.fileName, r.name, 128);
        item.fileName[128] = 0;
        item.startTime = FromDeviceTime(r.start);
        item.endTime = FromDeviceTime(r.end);
        item.size = r.sizeKb;
    }
    // The answer lambda owns the items vector, so the array handed to cb stays alive until the
    // worker runs the callback.
    return [cb, user, items = std::move(items), count]() mutable { cb(items.data(), count, user); };
}

int CDeviceManager::StartWithPending(std::unique_ptr<CStreamReframer> reframer, const std::function<int()>& start)
{
    // m_startMutex lets only one start run at a time, since m_pending, m_replaying and m_early
    // describe a single start.
    std::lock_guard<std::mutex> startLock(m_startMutex);
    {
        std::lock_guard<std::mutex> lock(m_streamMutex);
        // Set before start() so that data the library delivers during the call, before the handle
        // is filed, is kept by HoldEarly instead of lost.
        m_pending = true;
        m_early.clear();
        m_earlyBytes = 0;
    }
    int handle = start();
    if (handle < 0)
        handle = 0;
    {
        std::lock_guard<std::mutex> lock(m_streamMutex);
        m_pending = false;
        // m_replaying keeps HoldEarly collecting for this handle after m_pending clears, until the
        // re-framer is filed.
        m_replaying = handle;
        if (handle == 0) {
            m_early.clear();
            m_earlyBytes = 0;
            return 0;
        }
    }
    // The start's own data, in the order it came; what arrives meanwhile is
    // queued behind it, and the re-framer is filed only when none is left, so
    // the delivery thread never feeds it at the same time.
    for (;;) {
        std::vector<Early> mine;
        {
            std::lock_guard<std::mutex> lock(m_streamMutex);
            // Held entries of other handles are discarded here. Only this handle's entries are
            // replayed, in arrival order.
            for (Early& e : m_early)
                if (e.handle == handle)
                    mine.push_back(std::move(e));
            m_early.clear();
            m_earlyBytes = 0;
            // The re-framer is filed under the same lock as the check that found nothing new, so
            // no delivery can fall between the last replay and OnData finding it. When closed, the
            // re-framer is destroyed on leaving.
            if (m_closed || mine.empty()) {
                if (!m_closed)
                    m_streams[handle] = std::move(reframer);
                m_replaying = 0;
                // Wakes Close, which waits up to kReplayEndWaitMs for m_replaying to return to 0.
                m_replayEnded.notify_all();
                if (!m_closed)
                    return handle;
                break;
            }
        }
        // Replayed without the lock, so deliveries arriving meanwhile are queued by HoldEarly for
        // the next pass.
        for (Early& e : mine) {
            if (!e.position)
                reframer->Input(handle, e.dataType, e.bytes.data(), int(e.bytes.size()));
            else if (e.current == ORVO_PLAY_POS_FINISHED)
                reframer->Finish(handle);
            else
                reframer->SetTotal(e.total);
        }
    }
    // Closed while the playback opened: it never reaches the host.
    if (m_pallnet.Pallnet_StopPlayback)
        m_pallnet.Pallnet_StopPlayback(handle);
    return 0;
}

// Holds the data when any start is pending, or when the handle is the one currently being
// replayed.
bool CDeviceManager::HoldEarly(int handle, int dataType, const char* buffer, int length, bool position,
                               unsigned total, unsigned current)
{
    // Called with m_streamMutex held.
    if (!m_pending && (m_replaying == 0 || handle != m_replaying))
        return false;
    const size_t size = !position && buffer && length > 0 ? size_t(length) : 0;
    // Over the cap the data is dropped but true is still returned, so the caller treats it as
    // handled. With 8 MiB already held, a further 1000-byte packet is dropped. Position entries
    // have size 0 and are always kept.
    if (m_earlyBytes + size > kMaxEarlyBytes) {
        DebugLog("early data of handle %d dropped, %d bytes", handle, int(size));
        return true;
    }
    Early e{handle, position, dataType, {}, total, current};
    if (size > 0)
        e.bytes.assign(buffer, buffer + size);
    m_early.push_back(std::move(e));
    m_earlyBytes += size;
    return true;
}

int CDeviceManager::PlaybackByFile(int login, const RECORD_FILE_INFO* item, PLAY_POS_CALLBACK pos,
                                   REAL_DATA_CALLBACK data, void* user)
{
    if (!item || !m_pallnet.Pallnet_PlaybackByFile)
        return 0;
    auto reframer = std::make_unique<CStreamReframer>(m_tovrin);
    if (!reframer->HasReader())
        return 0;
    reframer->Init(data, pos, user);
    // file lives in this frame, and the start lambda uses it by reference; StartWithPending calls
    // that lambda before returning.
    const PALLNET_FILE file = ToDeviceFile(*item);
    return StartWithPending(std::move(reframer), [&] {
        // this is the user value of both callbacks, which cast it back to the manager.
        return m_pallnet.Pallnet_PlaybackByFile(login, &file, 0, &CDeviceManager::OnPosition, this,
                                                &CDeviceManager::OnData, this);
    });
}

int CDeviceManager::PlaybackByTime(int login, int channel, int64_t start, int64_t end, PLAY_POS_CALLBACK pos,
                                   REAL_DATA_CALLBACK data, void* user)
{
    if (!m_pallnet.Pallnet_PlaybackByTime)
        return 0;
    auto reframer = std::make_unique<CStreamReframer>(m_tovrin);
    if (!reframer->HasReader())
        return 0;
    reframer->Init(data, pos, user);
    const PALLNET_TIME from = ToDeviceTime(start);
    const PALLNET_TIME to = ToDeviceTime(end);
    return StartWithPending(std::move(reframer), [&] {
        return m_pallnet.Pallnet_PlaybackByTime(login, channel, &from, &to, 0, &CDeviceManager::OnPosition, this,
                                                &CDeviceManager::OnData, this);
    });
}

int CDeviceManager::Download(int login, const RECORD_FILE_INFO* item, const char* path, PLAY_POS_CALLBACK pos,
                             void* user)
{
    if (!item || !path)
        return 0;
    // Items that RecordQuery marked with otherKind 1 go through the library's own download as a
    // direct stream. Others are fetched as a playback re-framed into the file.
    if (item->otherKind == 1) {
        if (!m_pallnet.Pallnet_DownloadFile)
            return 0;
        const PALLNET_FILE file = ToDeviceFile(*item);
        return OpenDirect(kDirectPicture,
                          [&] { return m_pallnet.Pallnet_DownloadFile(login, &file, path, pos, user); });
    }
    if (!m_pallnet.Pallnet_PlaybackByFile || !m_pallnet.Pallnet_StopPlayback)
        return 0;
    auto reframer = std::make_unique<CStreamReframer>(m_tovrin);
    if (!reframer->HasReader())
        return 0;
    reframer->Init(nullptr, pos, user);
    // size is in kilobytes, so 1000 gives a total of 1,024,000 bytes; the 64-bit product is
    // narrowed to 32 bits.
    reframer->SetTotal(uint32_t(uint64_t(item->size) * 1024));
    // The file is opened before the transfer starts: a path that cannot be
    // written or does not fit fails the start instead of a silent download.
    if (!reframer->OpenFile(path))
        return 0;
    const PALLNET_FILE file = ToDeviceFile(*item);
    const int handle = StartWithPending(std::move(reframer), [&] {
        return m_pallnet.Pallnet_PlaybackByFile(login, &file, 0, &CDeviceManager::OnPosition, this,
                                                &CDeviceManager::OnData, this);
    });
    // A start that fails or meets Close unlinks the path opened above, so no partial file is left
    // behind.
    if (handle == 0) {
        ::unlink(path);
        return 0;
    }
    DebugLog("Create handle OK-----------%d--%d", handle, handle);
    return handle;
}

bool CDeviceManager::Pause(int playback, bool pause)
{
    return m_pallnet.Pallnet_Pause && m_pallnet.Pallnet_Pause(playback, pause ? 1 : 0) != 0;
}

bool CDeviceManager::Seek(int playback, int posA, int posB)
{
    return m_pallnet.Pallnet_Seek && m_pallnet.Pallnet_Seek(playback, posA, posB) != 0;
}

bool CDeviceManager::StopPlayback(int playback)
{
    // 0 is the failure value of every start, so it is refused without a library call.
    if (playback == 0 || !m_pallnet.Pallnet_StopPlayback)
        return false;
    const bool ok = m_pallnet.Pallnet_StopPlayback(playback) != 0;
    TakeStream(playback);
    return ok;
}

bool CDeviceManager::StopDownload(int download)
{
    if (download == 0 || !m_pallnet.Pallnet_StopPlayback)
        return false;
    const bool ok = m_pallnet.Pallnet_StopPlayback(download) != 0;
    // A download may be either kind: picture downloads sit in m_direct and file downloads in
    // m_streams. Both are looked up, and a filed re-framer has its file closed.
    if (ok)
        m_direct.Remove(download);
    std::unique_ptr<CStreamReframer> r = TakeStream(download);
    if (r)
        r->CloseFile();
    return ok;
}

// The checks run in order, so a type text containing both "IP" and "NVR" is classed as an IP
// camera. t must be a terminated string for strstr.
int CDeviceManager::DeviceClassOf(const char* t)
{
    if (std::strstr(t, "IP"))
        return ORVO_DEVICE_CLASS_IP_CAMERA;
    if (std::strstr(t, "MIX") || std::strstr(t, "HVR"))
        return ORVO_DEVICE_CLASS_HYBRID;
    if (std::strstr(t, "NVS") || std::strstr(t, "NVR"))
        return ORVO_DEVICE_CLASS_NVS_NVR;
    return ORVO_DEVICE_CLASS_OTHER_RECORDER;
}

bool CDeviceManager::SearchDevice(SEARCH_DEVICE_INFO* items, int* count)
{
    if (!items || !count || !m_pallnet.Pallnet_Search)
        return false;
    std::vector<uint8_t> buffer(15600, 0);
    int bytes = 0;
    if (!m_pallnet.Pallnet_Search(buffer.data(), int(buffer.size()), &bytes, 3000) || bytes <= 0)
        return false;
    // Dividing by PALLNET_SEARCH_RECORD drops a trailing partial record, and items must have room
    // for ORVO_SEARCH_MAX_ITEMS entries.
    const int n = std::min(bytes / PALLNET_SEARCH_RECORD, int(ORVO_SEARCH_MAX_ITEMS));
    if (n <= 0)
        return false;
    for (int i = 0; i < n; ++i) {
        const uint8_t* rec = buffer.data() + size_t(i) * PALLNET_SEARCH_RECORD;
        SEARCH_DEVICE_INFO& out = items[i];
        std::memset(&out, 0, sizeof out);
        // address takes 16 bytes and is terminated at index 16, and address2 is a copy of it.
        std::memcpy(out.address, rec, 16);
        out.address[16] = 0;
        std::memcpy(out.address2, out.address, sizeof out.address);
        std::memcpy(&out.port, rec + 16, 4);
        // 40 bytes are copied, and index 39 is overwritten with a terminator.
        std::memcpy(out.mac, rec + 52, 40);
        out.mac[39] = 0;
        // type is one byte longer than the 64 copied, so it stays terminated for strstr in
        // DeviceClassOf.
        char type[65] = {};
        std::memcpy(type, rec + 92, 64);
        out.deviceClass = DeviceClassOf(type);
        out.fac = m_fac;
    }
    *count = n;
    return true;
}

void CDeviceManager::SetMessageCallback(int kind, void* callback, void* user)
{
    PluginHostMessages().Set(this, kind, callback, user);
}

void CDeviceManager::OnDisconnect(int login, int a, int b, void*)
{
    PluginHostMessages().ToException(login, [&](const auto& target) { target.callback(login, a, b, target.user); });
}

void CDeviceManager::OnMessage(int login, int, char* message, int length, void*)
{
    PluginHostMessages().ToAlarm(login, [&](const auto& target) {
        // The alarm payload goes into a zeroed 32-byte array, so a shorter message is padded and a
        // longer one cut; the host always receives 32 bytes.
        uint8_t states[32] = {};
        if (message && length > 0)
            std::memcpy(states, message, size_t(std::min(length, 32)));
        target.callback(login, 0, states, 32, target.user);
    });
}

// Ownership passes to the caller, so the re-framer is destroyed when the returned pointer goes,
// outside m_streamMutex.
std::unique_ptr<CStreamReframer> CDeviceManager::TakeStream(int handle)
{
    std::lock_guard<std::mutex> lock(m_streamMutex);
    auto it = m_streams.find(handle);
    if (it == m_streams.end())
        return nullptr;
    std::unique_ptr<CStreamReframer> r = std::move(it->second);
    m_streams.erase(it);
    return r;
}

// The device library delivers a handle's data on one thread and never after
// its stop returned, so the re-framer stays valid during Input.
void CDeviceManager::OnData(int handle, int dataType, char* buffer, int length, void* self)
{
    auto* m = static_cast<CDeviceManager*>(self);
    CStreamReframer* r = nullptr;
    {
        std::lock_guard<std::mutex> lock(m->m_streamMutex);
        auto it = m->m_streams.find(handle);
        if (it == m->m_streams.end()) {
            // An unknown handle's data goes to HoldEarly, which drops it unless a start is pending
            // or it belongs to the handle being replayed.
            m->HoldEarly(handle, dataType, buffer, length, false, 0, 0);
            return;
        }
        r = it->second.get();
    }
    // Input runs outside the lock, so feeding one re-framer does not block other handles' lookups
    // or stops.
    r->Input(handle, dataType, buffer, length);
}

void CDeviceManager::OnPosition(int handle, unsigned total, unsigned current, void* self)
{
    auto* m = static_cast<CDeviceManager*>(self);
    CStreamReframer* r = nullptr;
    {
        std::lock_guard<std::mutex> lock(m->m_streamMutex);
        auto it = m->m_streams.find(handle);
        if (it == m->m_streams.end()) {
            m->HoldEarly(handle, 0, nullptr, 0, true, total, current);
            return;
        }
        r = it->second.get();
    }
    // ORVO_PLAY_POS_FINISHED in current ends the stream. Any other report only updates the total,
    // and current itself is not passed on.
    if (current == ORVO_PLAY_POS_FINISHED)
        r->Finish(handle);
    else
        r->SetTotal(total);
}
