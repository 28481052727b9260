/*
 * Serves the playback module's bus requests: record queries, start, stop, pause, seek, speed and
 * SVAC display. Each request names a play id or search id; its record is read from the playback
 * state store, and the module acts on the session kept for that record's device and channel. A
 * record query is parked until the device plug-in calls back. A sweep thread answers with -1 any
 * query still open after kQueryTimeoutSeconds, and whichever of callback, sweep or refusal takes
 * the parked message first sends the one reply. Sessions live in a map guarded by m_sessionLock,
 * which is released before a session is driven. The shared Alive record lets a plug-in callback
 * that arrives after destruction find no module and drop its result.
 */
#include "logic/playbackmdl.h"

#include "data/datamanage.h"
#include "data/playbackdatamanage.h"
#include "logic/playbackbus.h"
#include "logic/realplaymdl.h"
#include "media/netsdk.h"
#include "media/sdkmanager.h"

#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// The user value of one record query handed to a plug-in.
struct QUERY_CONTEXT {
    // Id under which the request message is parked; whoever takes it back first answers the
    // request.
    int parkId;
    // Shared ownership keeps the Alive record valid for a callback even after the module is gone;
    // its mdl pointer, read under its lock, tells whether the module still exists.
    std::shared_ptr<void> alive;  // the module's Alive record
};

// True only when the plug-in's loaded module exports the symbol; a null net or null module gives
// false without calling dlsym.
bool HasExport(CNetSDK* net, const char* name)
{
    return net && net->GetModule() && dlsym(net->GetModule(), name) != nullptr;
}

}  // namespace

CPlayBackMdl::CPlayBackMdl(CProcessBase* router, Options options)
    : CProcessBase(router, false),
      m_clock(options.clock ? options.clock : SystemWallClock()),
      m_sweepTimer(options.sweepTimer ? options.sweepTimer : std::make_shared<CSteadyWorkerTimer>()),
      m_sessionOptions(std::move(options.session)),
      m_alive(std::make_shared<Alive>())
{
    // Sessions read the module's clock unless their options bring their own, so they share the
    // time source of the query sweep.
    if (!m_sessionOptions.clock)
        m_sessionOptions.clock = m_clock;
    if (!m_sessionOptions.windowOfToken)
        m_sessionOptions.windowOfToken = &CRealPlayMdl::WindowOfPayload;
    // Alive points back at this module before the sweep thread starts, so an early callback can
    // already reach it.
    m_alive->mdl = this;
    m_sweep = std::thread([this] { SweepLoop(); });
}

CPlayBackMdl::~CPlayBackMdl()
{
    // The order matters: the timer is stopped so Wait returns false and the sweep thread can be
    // joined, and sessions are deleted last.
    Stop(-1);
    m_sweepTimer->Stop();
    if (m_sweep.joinable())
        m_sweep.join();
    {
        // Taking the lock waits for any callback that is inside OnQueryResult; later callbacks see
        // null and only free their context.
        std::lock_guard<std::mutex> lock(m_alive->lock);
        m_alive->mdl = nullptr;
    }
    DeleteAllSessions();
}

QString CPlayBackMdl::SessionKey(int32_t devId, int32_t channel)
{
    return QString::fromStdString(ChannelKey(devId, channel));
}

void CPlayBackMdl::SweepLoop()
{
    // One sweep per second while the timer keeps waiting, so a query stamped at second t is
    // answered by the first sweep at or after t + kQueryTimeoutSeconds.
    while (m_sweepTimer->Wait(std::chrono::milliseconds(1000)))
        SweepQueries();
}

void CPlayBackMdl::SweepQueries()
{
    const time_t now = m_clock();
    std::vector<int> expired;
    {
        std::lock_guard<std::mutex> lock(m_queryLock);
        // Expired ids are collected under the lock and answered after it is released, so replies
        // are never posted while m_queryLock is held.
        for (auto it = m_queries.begin(); it != m_queries.end();) {
            if (now - it->second >= kQueryTimeoutSeconds) {
                expired.push_back(it->first);
                it = m_queries.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (int parkId : expired) {
        MDL_MSG parked;
        // A nonzero result means the plug-in's answer took the message first.
        if (TakeParked(parkId, &parked) != 0)
            continue;  // answered meanwhile
        ReplyWith(&parked, -1);
    }
}

size_t CPlayBackMdl::OpenQueries() const
{
    std::lock_guard<std::mutex> lock(m_queryLock);
    return m_queries.size();
}

int CPlayBackMdl::OnRequest(MDL_MSG* msg)
{
    switch (msg->nCmdCode) {
    case REQ_PB_QUERY: return QueryRecord(msg);
    case REQ_PB_START: return StartPlay(msg);
    case REQ_PB_STOP: return StopPlay(msg);
    case REQ_PB_PAUSE: return Pause(msg);
    case REQ_PB_SEEK: return Seek(msg);
    case REQ_PB_SPEED: return SetSpeed(msg);
    case REQ_PB_SVAC_SHOW: return ApplySvacSetting(msg);
    // Unknown command codes are refused with -1 and get no reply here.
    default: return -1;
    }
}

int CPlayBackMdl::OnNotify(MDL_MSG*)
{
    return -1;
}

int CPlayBackMdl::OnReply(MDL_MSG*, MDL_MSG*)
{
    return -1;
}

void CPlayBackMdl::ReplyWith(const MDL_MSG* request, int result)
{
    MDL_MSG reply;
    // The reply is built from the request, so its result goes back to whoever sent that request.
    MakeReply(request, &reply, result);
    PostMessage(&reply);
}

// ---- record query -------------------------------------------------------------

int CPlayBackMdl::QueryRecord(MDL_MSG* msg)
{
    RECORD_QUERY_PARAM query;
    // The query parameters were stored under the search id before the request was posted; a
    // missing entry or a device that is not logged in refuses the request at once.
    if (CPlayBackDataManage::GetInstance()->GetRecordQuery(msg->nPayload[pbbus::kQuerySearchId], &query) != 0)
        return -1;
    const std::optional<DEVICE_INFO> dev = CDataManage::GetInstance()->GetDeviceInfo(pbbus::QueryDevId(query));
    if (!dev || dev->LoginHandle == 0)
        return -1;
    CNetSDK* net = CSDKManager::GetInstance()->GetNetSDK(dev->DevFac);
    // A plug-in without the export would "accept" and never answer.
    if (!HasExport(net, "Orvo_QueryRecrodFile"))
        return -1;
    // Parked and stamped before the plug-in is asked, so a callback that arrives at once finds the
    // request and the sweep can time it out.
    const int parkId = ParkMessage(msg);
    {
        std::lock_guard<std::mutex> lock(m_queryLock);
        m_queries[parkId] = m_clock();
    }
    // Once the plug-in accepts, the context belongs to the callback, which deletes it.
    auto* ctx = new QUERY_CONTEXT{parkId, m_alive};
    query.login = dev->LoginHandle;
    // A plug-in still returning from its previous answer (whose reply the
    // GUI may already have followed with this query) refuses for a moment:
    // asked again for a bounded time before the refusal stands.
    int r = -1;
    // Each refusal blocks this thread for kQueryBusyRetryMs, the last one included, so a lasting
    // refusal costs kQueryBusyRetries times that delay.
    for (int attempt = 0; attempt < kQueryBusyRetries; ++attempt) {
        r = net->QueryRecrodFile(&query, &CPlayBackMdl::OnQueryResultProc, ctx);
        if (r == 0)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(kQueryBusyRetryMs));
    }
    // Refused: the plug-in will not call back. Whoever takes the parked
    // request first answers it; the context is ours again.
    {
        std::lock_guard<std::mutex> lock(m_queryLock);
        m_queries.erase(parkId);
    }
    delete ctx;
    MDL_MSG parked;
    // A positive refusal code is turned into -1, so the caller sees a negative failure either way.
    if (TakeParked(parkId, &parked) == 0)
        return r < 0 ? r : -1;
    return 0;  // answered (or timed out) meanwhile
}

void CPlayBackMdl::OnQueryResultProc(RECORD_FILE_INFO* items, int count, void* user)
{
    auto* ctx = static_cast<QUERY_CONTEXT*>(user);
    // A null context is ignored: there is nothing to answer or free.
    if (!ctx)
        return;
    {
        auto alive = std::static_pointer_cast<Alive>(ctx->alive);
        std::lock_guard<std::mutex> lock(alive->lock);
        if (alive->mdl)
            alive->mdl->OnQueryResult(count > 0 ? items : nullptr, count < 0 ? -1 : count, ctx->parkId);
    }
    // The context is freed exactly once, whether or not the module still existed.
    delete ctx;
}

void CPlayBackMdl::OnQueryResult(RECORD_FILE_INFO* items, int count, int parkId)
{
    {
        // Removed from the sweep list first, so the sweep no longer times this query out.
        std::lock_guard<std::mutex> lock(m_queryLock);
        m_queries.erase(parkId);
    }
    MDL_MSG request;
    if (TakeParked(parkId, &request) != 0)
        return;  // timed out: answered already
    // A negative count, or a positive count with no items, fails the query with -1.
    if (count < 0 || (count > 0 && !items)) {
        ReplyWith(&request, -1);
        return;
    }
    CPlayBackDataManage* store = CPlayBackDataManage::GetInstance();
    const int32_t searchId = request.nPayload[pbbus::kQuerySearchId];
    RECORD_QUERY_PARAM query;
    // Without a stored query or a positive maxItems, at most 100 items are kept; for example, 250
    // items with maxItems 0 keep 100.
    int maxCount = 100;
    if (store->GetRecordQuery(searchId, &query) == 0 && query.maxItems > 0)
        maxCount = query.maxItems;
    // No more than asked for, each name ending within its field.
    const int n = count > maxCount ? maxCount : count;
    QH_Record_Result_Info merged;
    QH_Record_Result_Info old;
    // New items are appended to the earlier result of the same search id. With 100 stored and 40
    // new, nCount becomes 140 and nThisCount becomes 40.
    if (store->GetRecordResult(searchId, &old) == 0)
        merged.items = std::move(old.items);
    for (int i = 0; i < n; ++i) {
        RECORD_FILE_INFO item = items[i];
        // Forces a terminator into the last byte, since the plug-in's name may fill the whole
        // field.
        item.fileName[sizeof item.fileName - 1] = 0;
        merged.items.push_back(item);
    }
    merged.nCount = int32_t(merged.items.size());
    merged.nThisCount = n;
    store->SetRecordResult(searchId, &merged);
    ReplyWith(&request, 0);
}

// ---- sessions ---------------------------------------------------------------------

CPlaybackSession* CPlayBackMdl::FindSession(const QString& key) const
{
    // Callers must hold m_sessionLock; every caller shown here takes it first.
    auto it = m_sessions.find(key);
    return it == m_sessions.end() ? nullptr : it->second;
}

void CPlayBackMdl::RemoveSession(const QString& key)
{
    CPlaybackSession* s = nullptr;
    {
        QMutexLocker lock(&m_sessionLock);
        auto it = m_sessions.find(key);
        if (it == m_sessions.end())
            return;
        s = it->second;
        m_sessions.erase(it);
    }
    // Deleted after the lock is released, so a slow session teardown never holds the map lock.
    delete s;
}

void CPlayBackMdl::DeleteAllSessions()
{
    std::map<QString, CPlaybackSession*> all;
    {
        QMutexLocker lock(&m_sessionLock);
        // Swapping empties the map under the lock; the sessions are then deleted without it.
        all.swap(m_sessions);
    }
    for (auto& [key, s] : all)
        delete s;
}

bool CPlayBackMdl::HasSession(int32_t devId, int32_t channel) const
{
    QMutexLocker lock(&m_sessionLock);
    return FindSession(SessionKey(devId, channel)) != nullptr;
}

size_t CPlayBackMdl::SessionCount() const
{
    QMutexLocker lock(&m_sessionLock);
    return m_sessions.size();
}

int CPlayBackMdl::StartPlay(MDL_MSG* msg)
{
    const int32_t playId = msg->nPayload[pbbus::kPlayId];
    const int32_t mode = msg->nPayload[pbbus::kMode];
    CPlayBackDataManage* store = CPlayBackDataManage::GetInstance();
    std::optional<PLAYBACK_FILE_INFO> file;
    std::optional<PLAYBACK_TIME_INFO> time;
    int32_t devId = 0, channel = 0;
    if (pbbus::IsFileMode(mode)) {
        file = store->GetPlaybackFileInfo(playId);
        if (!file)
            return -1;  // nothing to start must not read as started
        devId = file->lDevID;
        channel = file->nChannel;
    } else {
        time = store->GetPlaybackTimeInfo(playId);
        if (!time)
            return -1;
        devId = time->lDevID;
        channel = time->nChannel;
    }
    // A device that is no longer known gives kResultRemoved.
    if (!CDataManage::GetInstance()->GetDeviceInfo(devId))
        return pbbus::kResultRemoved;
    const QString key = SessionKey(devId, channel);
    CPlaybackSession* s = nullptr;
    {
        QMutexLocker lock(&m_sessionLock);
        s = FindSession(key);
        // A missing session is created; an existing one is refused only while it holds a handle,
        // so an idle one is reused.
        if (!s) {
            s = new CPlaybackSession(this, m_sessionOptions);
            m_sessions[key] = s;
        } else if (s->Handle() != 0) {
            return pbbus::kResultChannelBusy;
        }
    }
    // Sessions are changed only on this thread; the lock guards the map.
    if (pbbus::IsDownloadMode(mode)) {
        const bool notOpen = mode == pbbus::MODE_DOWNLOAD_FILE ? file->bNotOpenFile : false;
        char path[kMsgTextSize + 1] = {};
        // The text field is copied into a buffer one byte longer, so the path is always
        // terminated.
        std::memcpy(path, msg->szText1, kMsgTextSize);
        // Named only when the plug-in writes the file (by record file, not
        // over its time range).
        const bool pluginWrites = mode == pbbus::MODE_DOWNLOAD_FILE && msg->nPayload[pbbus::kFlag] == 0;
        // A failure to open returns kResultOpenFile without replying.
        if (!s->OpenDownloadFile(path, notOpen || pluginWrites))
            return pbbus::kResultOpenFile;
        s->SetShowAfterDownload(mode == pbbus::MODE_DOWNLOAD_FILE && file->bShowAfterDownload);
    }
    int handle = 0;
    if (file) {
        PLAYBACK_FILE_INFO info = *file;
        info.nPlayId = playId;
        handle = s->PlayByFile(mode == pbbus::MODE_DOWNLOAD_FILE, &info, msg->nPayload[pbbus::kFlag] != 0, 0);
    } else {
        PLAYBACK_TIME_INFO info = *time;
        info.nPlayId = playId;
        handle = s->PlayByTime(mode == pbbus::MODE_DOWNLOAD_TIME, &info, 0);
    }
    // A handle of -1 gives kResultRemoved, 0 a plain failure; only a nonzero handle other than -1
    // counts as started.
    if (handle == -1)
        return pbbus::kResultRemoved;
    if (handle == 0) {
        // Leaves no partial file and no idle session behind.
        RemoveSession(key);
        return -1;
    }
    // Only success replies here; every failure code returned above is left to the caller.
    ReplyWith(msg, 0);
    return 0;
}

int CPlayBackMdl::StopPlay(MDL_MSG* msg)
{
    const int32_t playId = msg->nPayload[pbbus::kPlayId];
    const int32_t mode = msg->nPayload[pbbus::kMode];
    CPlayBackDataManage* store = CPlayBackDataManage::GetInstance();
    int32_t devId = 0, channel = 0;
    if (pbbus::IsFileMode(mode)) {
        const auto file = store->GetPlaybackFileInfo(playId);
        if (!file)
            return -1;
        devId = file->lDevID;
        channel = file->nChannel;
    } else {
        const auto time = store->GetPlaybackTimeInfo(playId);
        if (!time)
            return -1;
        devId = time->lDevID;
        channel = time->nChannel;
    }
    if (!CDataManage::GetInstance()->GetDeviceInfo(devId))
        return -1;
    const QString key = SessionKey(devId, channel);
    {
        // The lock is released before RemoveSession, which finds the key again and returns quietly
        // if it is already gone.
        QMutexLocker lock(&m_sessionLock);
        if (!FindSession(key))
            return -1;
    }
    RemoveSession(key);  // the destructor stops the transfer
    ReplyWith(msg, 0);
    return 0;
}

namespace {

// The record of a request by its mode: device, channel, and a copy.
bool ReadRecord(int32_t playId, bool byFile, int32_t* devId, int32_t* channel,
                std::optional<PLAYBACK_FILE_INFO>* file, std::optional<PLAYBACK_TIME_INFO>* time)
{
    CPlayBackDataManage* store = CPlayBackDataManage::GetInstance();
    if (byFile) {
        *file = store->GetPlaybackFileInfo(playId);
        if (!*file)
            return false;
        *devId = (*file)->lDevID;
        *channel = (*file)->nChannel;
    } else {
        *time = store->GetPlaybackTimeInfo(playId);
        if (!*time)
            return false;
        *devId = (*time)->lDevID;
        *channel = (*time)->nChannel;
    }
    return true;
}

}  // namespace

int CPlayBackMdl::Pause(MDL_MSG* msg)
{
    int32_t devId = 0, channel = 0;
    std::optional<PLAYBACK_FILE_INFO> file;
    std::optional<PLAYBACK_TIME_INFO> time;
    if (!ReadRecord(msg->nPayload[pbbus::kPlayId], pbbus::IsFileMode(msg->nPayload[pbbus::kMode]), &devId,
                    &channel, &file, &time))
        return -1;
    QMutexLocker lock(&m_sessionLock);
    CPlaybackSession* s = FindSession(SessionKey(devId, channel));
    if (!s)
        return -1;
    // The map lock is released before the session is driven; only the lookup needs it.
    lock.unlock();
    if (!s->Pause())
        return 1;
    ReplyWith(msg, 0);
    return 0;
}

int CPlayBackMdl::Seek(MDL_MSG* msg)
{
    int32_t devId = 0, channel = 0;
    std::optional<PLAYBACK_FILE_INFO> file;
    std::optional<PLAYBACK_TIME_INFO> time;
    const int32_t playId = msg->nPayload[pbbus::kPlayId];
    if (!ReadRecord(playId, pbbus::IsFileMode(msg->nPayload[pbbus::kMode]), &devId, &channel, &file, &time))
        return -1;
    QMutexLocker lock(&m_sessionLock);
    CPlaybackSession* s = FindSession(SessionKey(devId, channel));
    if (!s)
        return -1;
    lock.unlock();
    int pos = msg->nPayload[pbbus::kValue];
    // The position is clamped to 0-1000: 1200 becomes 1000 and -5 becomes 0.
    pos = pos < 0 ? 0 : pos > 1000 ? 1000 : pos;
    const bool seek = msg->nPayload[pbbus::kFlag] != 0;
    bool ok = false;
    if (file) {
        file->nPlayId = playId;
        ok = s->SeekByFile(unsigned(pos), &*file, seek);
    } else {
        time->nPlayId = playId;
        ok = s->SeekByTime(unsigned(pos), &*time, seek);
    }
    if (!ok)
        return -1;
    ReplyWith(msg, 0);
    return 0;
}

int CPlayBackMdl::SetSpeed(MDL_MSG* msg)
{
    int32_t devId = 0, channel = 0;
    std::optional<PLAYBACK_FILE_INFO> file;
    std::optional<PLAYBACK_TIME_INFO> time;
    // Only mode 0 reads the record as a file record; every other mode reads it by time.
    if (!ReadRecord(msg->nPayload[pbbus::kPlayId], msg->nPayload[pbbus::kMode] == 0, &devId, &channel, &file, &time))
        return -1;
    if (!CDataManage::GetInstance()->GetDeviceInfo(devId))
        return -1;
    QMutexLocker lock(&m_sessionLock);
    CPlaybackSession* s = FindSession(SessionKey(devId, channel));
    if (!s)
        return -1;
    lock.unlock();
    // Direction and level are passed unchanged; a refusal by the session gives -1 and no reply.
    if (!s->PlaybackControl(msg->nPayload[pbbus::kDirection], msg->nPayload[pbbus::kValue]))
        return -1;
    ReplyWith(msg, 0);
    return 0;
}

int CPlayBackMdl::ApplySvacSetting(MDL_MSG* msg)
{
    // The session of the window, whichever way it plays (by record file or
    // by time), gets the window's stored setting at once.
    int32_t devId = 0, channel = 0;
    std::optional<PLAYBACK_FILE_INFO> file;
    std::optional<PLAYBACK_TIME_INFO> time;
    // A record that no longer exists still replies with success and applies nothing.
    if (!ReadRecord(msg->nPayload[pbbus::kPlayId], msg->nPayload[pbbus::kMode] == 0, &devId, &channel, &file, &time)) {
        ReplyWith(msg, 0);
        return 0;
    }
    const int32_t window = file ? file->nWindow : time->nWindow;
    if (!CDataManage::GetInstance()->GetDeviceInfo(devId))
        return pbbus::kResultRemoved;
    QMutexLocker lock(&m_sessionLock);
    CPlaybackSession* s = FindSession(SessionKey(devId, channel));
    if (!s)
        return pbbus::kResultRemoved;
    lock.unlock();
    // A session that holds no handle fails with -1.
    if (s->Handle() == 0)
        return -1;
    PLAYBACK_SVAC_INFO svac;
    // The window's stored setting is applied only when the store has one; the reply is 0 either
    // way.
    if (CPlayBackDataManage::GetInstance()->GetPlaybackSvacInfo(window, &svac) == 0) {
        s->ApplySvacSetting(svac.nShowType, svac.szDecodePassword, sizeof svac.szDecodePassword,
                            svac.byShowRoiFrame != 0, CRealPlayMdl::WindowOfPayload(msg->nPayload[pbbus::kWndToken]),
                            CRealPlayMdl::WindowOfPayload(msg->nPayload[pbbus::kPartnerToken]));
    }
    ReplyWith(msg, 0);
    return 0;
}

void CPlayBackMdl::OnPlaybackEvent(int event, CPlaybackSession* session, int value)
{
    if (!session)
        return;
    MDL_MSG n = MakeMdlMsg(NTF_PLAYBACK_PROGRESS, MSG_NOTIFY, MDL_PLAYBACK, MDL_GUI);
    n.nPayload[pbbus::kNtfEvent] = event;
    n.nPayload[pbbus::kNtfMode] = session->Mode();
    n.nPayload[pbbus::kNtfPlayId] = session->PlayId();
    // Only the progress event carries a value; for other events that slot of the payload is left
    // unset.
    if (event == pbbus::EVENT_PROGRESS)
        n.nPayload[pbbus::kNtfValue] = value;
    PostMessage(&n);
}
