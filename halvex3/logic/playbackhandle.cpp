/*
 * Drives the playback windows: remote playback and downloads through bus requests, and local
 * record files through each window's decode channel. It keeps the per-window slots in the runtime
 * registry in step with the records in the playback data store. A start assigns a play id, stores
 * the record under it, fills the window's slot (and links a partner window) under the slot lock,
 * then posts a request. OnReply clears slots and records on a failed start or a stop. Slot state 2
 * marks a device playback steered by requests; state 3 marks a local file steered directly on the
 * decode channel. The slot lock is released before posting, before calling a decode channel and
 * before StopWindow, which takes the lock itself.
 */
#include "logic/playbackhandle.h"

#include "logic/mainwindowops.h"
#include "logic/playbackbus.h"
#include "logic/playbackdlgops.h"
#include "logic/runtimeregistry.h"
#include "media/decodechannel.h"
#include "media/decodechannelmanager.h"
#include "media/decodekey.h"
#include "base/globalfunc.h"
#include "logic/busmsg.h"
#include "base/language.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cstring>
#include <mutex>

namespace {

// Creation and release are serialised by this mutex. The pointer is atomic so that
// ExistingInstance and the queued file-end lambda can read it without the mutex.
std::mutex g_instanceLock;
std::atomic<CPlayBackHandle*> g_instance{nullptr};

// A playback window's decode channel is numbered kPortBase + window, so window 2 uses port 66;
// OnFileEnd subtracts the base to get the window back.
constexpr int kPortBase = 64;
// Normal speed. SpeedStep doubles or halves it within 128 to 8192, the speeds listed in
// SpeedToControl.
constexpr int kNormalSpeed = 1024;
// Null when there is no registry; otherwise whatever the registry holds for the window. Callers
// treat null as an unknown window and reject it.
CPlayWndInfo* Slot(int window)
{
    CRuntimeRegistry* r = CRuntimeRegistry::GetInstance();
    return r ? r->GetPlaybackWndInfo(window) : nullptr;
}

// Token of a playback window's slot in the records (slot + 1).
int32_t TokenOf(int window)
{
    // Any window outside the playback range, including -1 for "no partner", gives 0, so a token of
    // 0 names no window.
    return window >= 0 && window < CRuntimeRegistry::kPlaybackWndCount
               ? CRuntimeRegistry::kPlaybackWndBase + window + 1
               : 0;
}

// The window number of a slot, or -1 for none.
int WindowOf(const CPlayWndInfo* w)
{
    return w ? w->nWndIndex : -1;
}

CDecodeChannel* PortOf(int window)
{
    // Only windows in the playback range have a port; any other window gives null before the
    // manager is asked.
    if (window < 0 || window >= CRuntimeRegistry::kPlaybackWndCount)
        return nullptr;
    return CDecodeChannelManager::GetInstance()->GetChannel(kPortBase + window);
}

// The partner asked for a window, or -1 when it does not exist or is the
// window itself.
int CheckedPartner(int window, int partner)
{
    // A window is never linked to itself, and a partner without a slot is dropped to -1.
    return Slot(partner) && partner != window ? partner : -1;
}

// Applies `fn` to a slot and to its partner's (slot lock held).
template <class Fn>
void ForPair(CPlayWndInfo* w, Fn fn)
{
    // The partner is read before fn runs, so it is still reached when fn changes w's own link.
    CPlayWndInfo* p = w->pPartner;
    fn(w);
    if (p)
        fn(p);
}

// Resets a slot and its partner's to idle (slot lock held).
void ResetPair(CPlayWndInfo* w)
{
    ForPair(w, [](CPlayWndInfo* s) { s->Reset(); });
}

void LinkPair(CPlayWndInfo* primary, CPlayWndInfo* partner)
{
    // The copy is made first, so the link and the primary flags set after it are not overwritten
    // by fields copied from the primary.
    partner->CopyFrom(primary);
    primary->pPartner = partner;
    partner->pPartner = primary;
    primary->bPrimary = 1;
    partner->bPrimary = 0;
}

CMD_MSG Request(int code)
{
    return MakeCmdMsg(code, MSG_REQUEST);
}

// A request about the play `playId` of `mode` shown in `window` and, when
// paired, in `partner` (-1 for none).
CMD_MSG PairRequest(int code, int32_t playId, int mode, int window, int partner)
{
    CMD_MSG m = Request(code);
    m.nPayload[pbbus::kPlayId] = playId;
    m.nPayload[pbbus::kMode] = mode;
    m.nPayload[pbbus::kPartnerWindow] = partner;
    m.nPayload[pbbus::kWindow] = window;
    return m;
}

// The stop of download `playId` of `mode` (by file or by time).
CMD_MSG DownloadStop(int32_t playId, int mode)
{
    CMD_MSG m = Request(REQ_PB_STOP);
    m.nPayload[pbbus::kPlayId] = playId;
    m.nPayload[pbbus::kMode] = mode;
    return m;
}

// The partner window (-1 for none) of `window` while it plays `playId` from
// the device; false when it does not.
bool DevicePlayPartner(int window, int32_t playId, int* partner)
{
    // Only a device playback (state 2) of this very play id is stopped. A window that has moved on
    // to another play makes a stale stop return false and post nothing.
    auto lock = CRuntimeRegistry::GetInstance()->LockSlots();
    const CPlayWndInfo* w = Slot(window);
    if (!w || w->nState != 2 || w->nPlayId != playId)
        return false;
    *partner = WindowOf(w->pPartner);
    return true;
}

}  // namespace

CPlayBackHandle* CPlayBackHandle::GetInstance()
{
    // The lock keeps two first callers from creating two controllers.
    std::lock_guard<std::mutex> lock(g_instanceLock);
    if (!g_instance.load())
        g_instance.store(new CPlayBackHandle);
    return g_instance.load();
}

CPlayBackHandle* CPlayBackHandle::ExistingInstance()
{
    return g_instance.load();
}

void CPlayBackHandle::ReleaseInstance()
{
    std::lock_guard<std::mutex> lock(g_instanceLock);
    // The pointer is cleared before the delete, so later ExistingInstance calls and queued
    // file-end lambdas that read it find null.
    delete g_instance.exchange(nullptr);
}

void CPlayBackHandle::SetPlayBackDlg(CPlayBackDlgOps* dlg)
{
    // The dialog pointer is atomic because replies handled on the dispatcher thread read it.
    m_dlg.store(dlg);
}

CPlayBackDlgOps* CPlayBackHandle::GetPlayBackDlg() const
{
    return m_dlg.load();
}

void CPlayBackHandle::SetPoster(std::function<int(CMD_MSG*)> poster)
{
    m_poster = std::move(poster);
}

int CPlayBackHandle::Post(CMD_MSG* msg)
{
    // An installed poster takes precedence over the main window's command path. Without either,
    // the result is -1; callers in this file do not look at it.
    if (m_poster)
        return m_poster(msg);
    CMainWindowOps* ops = CMainWindowOps::Instance();
    return ops ? ops->PostCommand(msg) : -1;
}

int32_t CPlayBackHandle::NewPlayId()
{
    CRuntimeRegistry* r = CRuntimeRegistry::GetInstance();
    // Play ids come from the registry's request sequence; without a registry the id is 0.
    return r ? r->NextRequestSeq() : 0;
}

void CPlayBackHandle::EmitReset(int window)
{
    // A negative window is ignored, so a -1 "no partner" can be passed straight in.
    if (window < 0)
        return;
    if (CPlayBackDlgOps* d = m_dlg.load())
        d->EmitResetWndBtnStatus(window);
}

void CPlayBackHandle::EmitStatus(int32_t playId, int status, const QString& text)
{
    if (CPlayBackDlgOps* d = m_dlg.load())
        d->EmitFlushDownLoadStatus(playId, status, text);
}

CPlayWndInfo* CPlayBackHandle::Partner(CPlayWndInfo* w)
{
    return w ? w->pPartner : nullptr;
}

QString CPlayBackHandle::StartResultText(int32_t result)
{
    // Builds a reply to a 403 request carrying only the result, so that GetResultMessage gives
    // that result's text, for example for kResultChannelBusy.
    CMD_MSG m = MakeCmdMsg(REQ_PB_START, MSG_REPLY);
    m.nResult = result;
    return GetResultMessage(&m);
}

// ---- remote playback ------------------------------------------------------------

bool CPlayBackHandle::PlayByFile(PLAYBACK_FILE_INFO* info)
{
    if (!info)
        return false;
    const int window = info->nWindow;
    if (!Slot(window))
        return false;
    // The partner is checked before either window is stopped. StopWindow takes the slot lock
    // itself, so both stops happen before the lock below is taken.
    const int partner = CheckedPartner(window, info->nPartnerWindow);
    StopWindow(window);
    if (partner >= 0)
        StopWindow(partner);
    info->nPartnerWindow = partner;
    info->nPlayId = NewPlayId();
    info->nWndToken = TokenOf(window);
    info->nPartnerWndToken = TokenOf(partner);
    // The record is stored under the new id before the request goes out, because the start reply
    // finds the window through this record.
    CPlayBackDataManage::GetInstance()->SetPlaybackFileInfo(info->nPlayId, *info);
    {
        CRuntimeRegistry* r = CRuntimeRegistry::GetInstance();
        auto lock = r->LockSlots();
        CPlayWndInfo* w = Slot(window);
        w->lDevId = info->lDevID;
        w->nChannel = info->nChannel;
        // The item fields are copied only for an index inside the list; otherwise they stay as
        // they were.
        if (info->nCurIndex >= 0 && size_t(info->nCurIndex) < info->items.size()) {
            const RECORD_FILE_INFO& item = info->items[size_t(info->nCurIndex)];
            w->nFileSize = int32_t(item.size);
            w->nRecordType = item.recordType;
            w->tStart = uint32_t(item.startTime);
            w->tItemStart = uint32_t(item.startTime);
            w->tEnd = uint32_t(item.endTime);
        }
        w->nPlayId = info->nPlayId;
        w->nState = 2;
        w->nPlayState = 1;
        w->nPlayKind = 0;
        w->bByTime = 0;
        w->bReplied = 0;
        w->nSpeed = kNormalSpeed;
        if (partner >= 0)
            LinkPair(w, Slot(partner));
    }
    CMD_MSG m = Request(REQ_PB_START);
    m.nPayload[pbbus::kPlayId] = info->nPlayId;
    m.nPayload[pbbus::kMode] = pbbus::MODE_PLAY_FILE;
    // Play requests set this flag to 1 and download requests set it to 0.
    m.nPayload[pbbus::kFlag] = 1;
    Post(&m);
    return true;
}

bool CPlayBackHandle::PlayByTime(PLAYBACK_TIME_INFO* info)
{
    if (!info)
        return false;
    const int window = info->nWindow;
    if (!Slot(window))
        return false;
    // Unlike PlayByFile, this method neither stops nor links the partner window; only the record
    // and the tokens carry it.
    StopWindow(window);
    info->nPlayId = NewPlayId();
    info->nWndToken = TokenOf(window);
    info->nPartnerWindow = CheckedPartner(window, info->nPartnerWindow);
    info->nPartnerWndToken = TokenOf(info->nPartnerWindow);
    {
        auto lock = CRuntimeRegistry::GetInstance()->LockSlots();
        CPlayWndInfo* w = Slot(window);
        w->lDevId = info->lDevID;
        w->nChannel = info->nChannel;
        w->tStart = uint32_t(info->tStart);
        w->tItemStart = uint32_t(info->tStart);
        w->tEnd = uint32_t(info->tEnd);
        w->nPlayId = info->nPlayId;
        w->nState = 2;
        w->bByTime = 1;
        w->nPlayState = 1;
        w->nPlayKind = 1;
        w->bReplied = 0;
        w->nSpeed = kNormalSpeed;
    }
    CPlayBackDataManage::GetInstance()->SetPlaybackTimeInfo(info->nPlayId, info);
    CMD_MSG m = Request(REQ_PB_START);
    m.nPayload[pbbus::kPlayId] = info->nPlayId;
    m.nPayload[pbbus::kMode] = pbbus::MODE_PLAY_TIME;
    Post(&m);
    return true;
}

void CPlayBackHandle::PlayByTimeList(std::vector<PLAYBACK_TIME_INFO>& list)
{
    // Each item is started on its own. The sync flag is set whenever the list is non-empty, even
    // if some starts failed, and only StopAll clears it.
    for (PLAYBACK_TIME_INFO& info : list)
        PlayByTime(&info);
    if (!list.empty())
        m_syncPlay.store(true);
}

// ---- downloads ------------------------------------------------------------------------

bool CPlayBackHandle::PostDownload(int32_t playId, int mode, const QString& localPath)
{
    const QByteArray path = localPath.toUtf8();
    CMD_MSG m = Request(REQ_PB_START);
    m.nPayload[pbbus::kPlayId] = playId;
    m.nPayload[pbbus::kMode] = mode;
    m.nPayload[pbbus::kFlag] = 0;
    // Never cut: a cut path would write the file somewhere else.
    if (path.isEmpty() || path.size() > kMaxLocalPathBytes || !SetMsgText(m.szText1, path.constData())) {
        EmitStatus(playId, pbbus::DL_FAILED, Text("Tip.Path too long!"));
        return false;
    }
    Post(&m);
    return true;
}

bool CPlayBackHandle::DownloadByFile(PLAYBACK_FILE_INFO* info, const QString& localPath)
{
    if (!info)
        return false;
    // The play id is assigned before the path check, so even a rejected path has a row id for the
    // failed status.
    info->nPlayId = NewPlayId();
    const QByteArray path = localPath.toUtf8();
    if (path.isEmpty() || path.size() > kMaxLocalPathBytes) {
        EmitStatus(info->nPlayId, pbbus::DL_FAILED, Text("Tip.Path too long!"));
        return false;
    }
    CPlayBackDataManage::GetInstance()->SetPlaybackFileInfo(info->nPlayId, *info);
    // The record is stored before posting and deleted again when PostDownload refuses, so no
    // record remains for a request that was never sent.
    if (!PostDownload(info->nPlayId, pbbus::MODE_DOWNLOAD_FILE, localPath)) {
        CPlayBackDataManage::GetInstance()->DelPlaybackFileInfo(info->nPlayId);
        return false;
    }
    return true;
}

bool CPlayBackHandle::DownloadByTime(PLAYBACK_TIME_INFO* info, const QString& localPath)
{
    if (!info)
        return false;
    // The same order as DownloadByFile, with the time record in place of the file record.
    info->nPlayId = NewPlayId();
    const QByteArray path = localPath.toUtf8();
    if (path.isEmpty() || path.size() > kMaxLocalPathBytes) {
        EmitStatus(info->nPlayId, pbbus::DL_FAILED, Text("Tip.Path too long!"));
        return false;
    }
    CPlayBackDataManage::GetInstance()->SetPlaybackTimeInfo(info->nPlayId, info);
    if (!PostDownload(info->nPlayId, pbbus::MODE_DOWNLOAD_TIME, localPath)) {
        CPlayBackDataManage::GetInstance()->DelPlaybackTimeInfo(info->nPlayId);
        return false;
    }
    return true;
}

// ---- stop --------------------------------------------------------------------------------

bool CPlayBackHandle::StopPlayByFile(int32_t playId, bool stop, int index)
{
    CPlayBackDataManage* store = CPlayBackDataManage::GetInstance();
    std::optional<PLAYBACK_FILE_INFO> info = store->GetPlaybackFileInfo(playId);
    if (!info)
        return false;
    const int window = info->nWindow;
    CRuntimeRegistry* r = CRuntimeRegistry::GetInstance();
    int partner = -1;
    if (!DevicePlayPartner(window, playId, &partner))
        return false;
    CMD_MSG m = PairRequest(REQ_PB_STOP, playId, pbbus::MODE_PLAY_FILE, window, partner);
    m.nPayload[pbbus::kFlag] = stop ? 1 : 0;

    // An index of -1 means the item after the current one. For example, with nCurIndex 2 the next
    // index is 3, which has a next item only when the list holds at least 4 items.
    int next = index < 0 ? info->nCurIndex + 1 : index;
    const bool hasNext = next >= 0 && size_t(next) < info->items.size();
    if (!stop && !hasNext) {
        // Nothing to move on to: a stop that also drops the record.
        m.nPayload[pbbus::kFlag] = 1;
        stop = true;
    }
    // The stop is posted before the slot lock is taken; the slots are then either reset or moved
    // to the next item.
    Post(&m);
    auto lock = r->LockSlots();
    CPlayWndInfo* w = Slot(window);
    if (stop) {
        ResetPair(w);
        return true;
    }
    // The stored index moves to the next item, so later stops and OnFileEnd continue from it; the
    // local copy in info still holds the old index.
    store->UpdatePlaybackFileInfo(playId, [next](PLAYBACK_FILE_INFO& rec) { rec.nCurIndex = next; });
    const RECORD_FILE_INFO& item = info->items[size_t(next)];
    ForPair(w, [&item](CPlayWndInfo* s) {
        s->nSpeed = kNormalSpeed;
        s->nFileSize = int32_t(item.size);
        s->nRecordType = item.recordType;
        s->tStart = uint32_t(item.startTime);
        s->tItemStart = uint32_t(item.startTime);
        s->tEnd = uint32_t(item.endTime);
        s->nPlayState = 1;
        s->bReplied = 0;
    });
    // The same play id is reused for the next file, so its start is posted after the slot lock is
    // released.
    lock.unlock();
    CMD_MSG start = Request(REQ_PB_START);
    start.nPayload[pbbus::kPlayId] = playId;
    start.nPayload[pbbus::kMode] = pbbus::MODE_PLAY_FILE;
    start.nPayload[pbbus::kFlag] = 1;
    Post(&start);
    return true;
}

bool CPlayBackHandle::StopPlayByTime(int32_t playId)
{
    std::optional<PLAYBACK_TIME_INFO> info = CPlayBackDataManage::GetInstance()->GetPlaybackTimeInfo(playId);
    if (!info)
        return false;
    const int window = info->nWindow;
    int partner = -1;
    if (!DevicePlayPartner(window, playId, &partner))
        return false;
    CMD_MSG m = PairRequest(REQ_PB_STOP, playId, pbbus::MODE_PLAY_TIME, window, partner);
    Post(&m);
    auto lock = CRuntimeRegistry::GetInstance()->LockSlots();
    ResetPair(Slot(window));
    return true;
}

bool CPlayBackHandle::StopDownloadByFile(int32_t playId)
{
    CMD_MSG m = DownloadStop(playId, pbbus::MODE_DOWNLOAD_FILE);
    Post(&m);
    return true;
}

bool CPlayBackHandle::StopDownloadByTime(int32_t playId)
{
    CMD_MSG m = DownloadStop(playId, pbbus::MODE_DOWNLOAD_TIME);
    Post(&m);
    return true;
}

void CPlayBackHandle::StopWindow(int window)
{
    CRuntimeRegistry* r = CRuntimeRegistry::GetInstance();
    int state = 0, playId = 0;
    bool byTime = false;
    {
        auto lock = r->LockSlots();
        CPlayWndInfo* w = Slot(window);
        if (!w)
            return;
        state = w->nState;
        playId = w->nPlayId;
        byTime = w->bByTime != 0;
    }
    if (state == 2) {
        if (byTime)
            StopPlayByTime(playId);
        else
            StopPlayByFile(playId, true, -1);
    } else if (state == 3) {
        if (CDecodeChannel* ch = PortOf(window)) {
            // The end callback is removed first, so a file end cannot be queued for a port that is
            // being torn down; the channel is then stopped, unhooked from its windows and closed.
            ch->SetFileEndCallBack(nullptr, nullptr);
            ch->Stop();
            ch->RemoveAllDisplayWnds();
            ch->CloseFile();
        }
        auto lock = r->LockSlots();
        ResetPair(Slot(window));
    }
}

void CPlayBackHandle::StopAll()
{
    for (int w = 0; w < CRuntimeRegistry::kPlaybackWndCount; ++w)
        StopWindow(w);
    // Ends the synchronised play set by PlayByTimeList.
    m_syncPlay.store(false);
}

// ---- steering --------------------------------------------------------------------------

int CPlayBackHandle::PrimaryPort(int window)
{
    auto lock = CRuntimeRegistry::GetInstance()->LockSlots();
    CPlayWndInfo* w = Slot(window);
    if (!w)
        return -1;
    CPlayWndInfo* p = Partner(w);
    // A secondary window of a pair shows the primary's channel, so its port is the primary's. For
    // example, window 1 paired as secondary to primary window 0 gives 64.
    if (p && !w->bPrimary && p->bPrimary)
        return kPortBase + p->nWndIndex;
    return kPortBase + window;
}

bool CPlayBackHandle::Pause(int window)
{
    CRuntimeRegistry* r = CRuntimeRegistry::GetInstance();
    auto lock = r->LockSlots();
    CPlayWndInfo* w = Slot(window);
    if (!w || (w->nState != 2 && w->nState != 3))
        return false;
    // Toggles the play state: a playing slot (1) is paused (2) with flag 1, and any other play
    // state is resumed with flag 0.
    const bool pause = w->nPlayState == 1;
    const int playState = pause ? 2 : 1;
    if (w->nState == 2) {
        // For a device playback both slots are updated before the request is posted, without
        // waiting for a reply.
        ForPair(w, [playState](CPlayWndInfo* s) { s->nPlayState = playState; });
        CMD_MSG m = PairRequest(REQ_PB_PAUSE, w->nPlayId, w->bByTime ? 1 : 0, window, WindowOf(Partner(w)));
        m.nPayload[pbbus::kFlag] = pause ? 1 : 0;
        lock.unlock();
        Post(&m);
        return true;
    }
    lock.unlock();
    CDecodeChannel* ch = CDecodeChannelManager::GetInstance()->GetChannel(PrimaryPort(window));
    // For a local file the slots change only when the channel accepts the pause; a refused pause
    // still returns true.
    if (!ch || !ch->Pause(pause))
        return true;
    lock.lock();
    ForPair(w, [playState](CPlayWndInfo* s) { s->nPlayState = playState; });
    return true;
}

bool CPlayBackHandle::Seek(int window, int perMille)
{
    // The position is clamped to 0 to 1000 per mille, so -5 becomes 0 and 1500 becomes 1000. A
    // local file gets it as a fraction, so 250 becomes 0.25.
    perMille = perMille < 0 ? 0 : perMille > 1000 ? 1000 : perMille;
    auto lock = CRuntimeRegistry::GetInstance()->LockSlots();
    CPlayWndInfo* w = Slot(window);
    if (!w)
        return false;
    if (w->nState == 2) {
        CMD_MSG m = PairRequest(REQ_PB_SEEK, w->nPlayId, w->bByTime ? 1 : 0, window, WindowOf(Partner(w)));
        m.nPayload[pbbus::kFlag] = 1;
        m.nPayload[pbbus::kValue] = perMille;
        lock.unlock();
        Post(&m);
    } else if (w->nState == 3) {
        lock.unlock();
        if (CDecodeChannel* ch = CDecodeChannelManager::GetInstance()->GetChannel(PrimaryPort(window)))
            ch->SetPlayPos(float(perMille) / 1000.0f);
    }
    return true;
}

bool CPlayBackHandle::SpeedToControl(int speed, int* direction, int* level)
{
    struct Row {
        int speed, direction, level;
    };
    // Slower speeds have direction 0 and faster ones direction 1; the level counts doublings away
    // from 1024. For example, 4096 gives direction 1, level 2, and 256 gives direction 0, level 2.
    // A speed not in the table returns false.
    static const Row kTable[] = {
        {128, 0, 3}, {256, 0, 2}, {512, 0, 1}, {1024, 1, 0}, {2048, 1, 1}, {4096, 1, 2}, {8192, 1, 3},
    };
    for (const Row& r : kTable) {
        if (r.speed == speed) {
            if (direction)
                *direction = r.direction;
            if (level)
                *level = r.level;
            return true;
        }
    }
    return false;
}

bool CPlayBackHandle::SpeedStep(int window, bool faster)
{
    CRuntimeRegistry* r = CRuntimeRegistry::GetInstance();
    auto lock = r->LockSlots();
    CPlayWndInfo* w = Slot(window);
    // A paused window (play state 2) cannot change speed, and neither can a window that is not
    // playing.
    if (!w || (w->nState != 2 && w->nState != 3) || w->nPlayState == 2)
        return false;
    if ((faster && w->nSpeed >= 8192) || (!faster && w->nSpeed <= 128))
        return false;
    // For example, 1024 stepped faster becomes 2048, which SpeedToControl turns into direction 1,
    // level 1.
    const int speed = faster ? w->nSpeed * 2 : w->nSpeed / 2;
    if (w->nState == 2) {
        int direction = 0, level = 0;
        if (!SpeedToControl(speed, &direction, &level))
            return false;
        CMD_MSG m = Request(REQ_PB_SPEED);
        m.nPayload[pbbus::kPlayId] = w->nPlayId;
        m.nPayload[pbbus::kMode] = w->bByTime ? 1 : 0;
        m.nPayload[pbbus::kDirection] = direction;
        m.nPayload[pbbus::kValue] = level;
        lock.unlock();
        Post(&m);
        lock.lock();
    }
    lock.unlock();
    // In both states the window's own port is stepped as well. The new speed is stored in the slot
    // and its partner only when the channel accepts the step.
    CDecodeChannel* ch = PortOf(window);
    const bool ok = ch && (faster ? ch->Fast() : ch->Slow());
    if (!ok)
        return false;
    lock.lock();
    ForPair(w, [speed](CPlayWndInfo* s) { s->nSpeed = speed; });
    return true;
}

bool CPlayBackHandle::Fast(int window)
{
    return SpeedStep(window, true);
}

bool CPlayBackHandle::Slow(int window)
{
    return SpeedStep(window, false);
}

// ---- local files -----------------------------------------------------------------------

bool CPlayBackHandle::PlayLocalFile(PLAYBACK_FILE_INFO info, bool newPlayId)
{
    const int window = info.nWindow;
    if (!Slot(window))
        return false;
    const int partner = CheckedPartner(window, info.nPartnerWindow);
    info.nPartnerWindow = partner;
    info.nWndToken = TokenOf(window);
    info.nPartnerWndToken = TokenOf(partner);
    CPlayBackDataManage* store = CPlayBackDataManage::GetInstance();
    // When false, the caller is continuing an existing play whose record is already stored, and
    // the play id in info is kept.
    if (newPlayId) {
        info.nPlayId = NewPlayId();
        store->SetPlaybackFileInfo(info.nPlayId, info);
    }
    StopWindow(window);
    if (partner >= 0)
        StopWindow(partner);
    // An index outside the list fails here, after both windows have already been stopped.
    if (info.nCurIndex < 0 || size_t(info.nCurIndex) >= info.items.size())
        return false;
    const RECORD_FILE_INFO& item = info.items[size_t(info.nCurIndex)];
    // The name buffer is one byte longer than the field and zero-filled, so a name that fills the
    // whole field still ends with a terminator.
    char name[sizeof item.fileName + 1] = {};
    std::memcpy(name, item.fileName, sizeof item.fileName);
    CDecodeChannel* ch = PortOf(window);
    if (!ch)
        return false;
    void* hwnd = nullptr;
    void* partnerHwnd = nullptr;
    CRuntimeRegistry* r = CRuntimeRegistry::GetInstance();
    {
        auto lock = r->LockSlots();
        hwnd = Slot(window)->hWnd;
        if (partner >= 0)
            partnerHwnd = Slot(partner)->hWnd;
    }
    bool ok = ch->OpenFile(name);
    if (ok) {
        // One channel draws into both windows of a pair.
        ch->AddDisplayWnd(hwnd, partnerHwnd);
        ok = ch->Play();
        // When the channel opens but will not play, it is torn down again so the port is left
        // closed.
        if (!ok) {
            ch->Stop();
            ch->RemoveAllDisplayWnds();
            ch->CloseFile();
        }
    }
    if (!ok)
        return false;
    // The file-end callback is installed only after a successful play. The SVAC display setting is
    // applied with whether this playback has a partner.
    ApplyLocalSvacSetting(window, kPortBase + window, partner < 0);
    ch->SetFileEndCallBack(&CPlayBackHandle::FileEndProc, nullptr);
    auto lock = r->LockSlots();
    CPlayWndInfo* w = Slot(window);
    w->bSound = 1;
    w->nState = 3;
    w->nPlayId = info.nPlayId;
    w->nPlayState = 1;
    w->nSpeed = kNormalSpeed;
    w->lDevId = info.lDevID;
    w->nChannel = info.nChannel;
    w->tStart = uint32_t(item.startTime);
    w->tItemStart = uint32_t(item.startTime);
    w->tEnd = uint32_t(item.endTime);
    if (partner >= 0)
        LinkPair(w, Slot(partner));
    return true;
}

void CPlayBackHandle::FileEndProc(int port, void*)
{
    // The player's own thread: never stop its port from here. The GUI thread
    // takes over; a controller released meanwhile is not recreated.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    // Runs on the player's thread, so the work is queued to the application's thread. The
    // controller is looked up when the queued call runs, not when it is queued.
    QMetaObject::invokeMethod(
        app,
        [port] {
            if (CPlayBackHandle* h = g_instance.load())
                h->OnFileEnd(port);
        },
        Qt::QueuedConnection);
}

void CPlayBackHandle::OnFileEnd(int port)
{
    // Reverses the port numbering: port 66 is window 2.
    const int window = port - kPortBase;
    CRuntimeRegistry* r = CRuntimeRegistry::GetInstance();
    int32_t playId = 0;
    int partner = -1;
    {
        auto lock = r->LockSlots();
        CPlayWndInfo* w = Slot(window);
        // A notice for a window that is no longer playing a local file is dropped.
        if (!w || w->nState != 3)
            return;
        playId = w->nPlayId;
        partner = WindowOf(Partner(w));
    }
    CPlayBackDataManage* store = CPlayBackDataManage::GetInstance();
    // The index is advanced in the store before StopWindow; the copy taken after it decides
    // whether another item follows.
    store->UpdatePlaybackFileInfo(playId, [](PLAYBACK_FILE_INFO& rec) { ++rec.nCurIndex; });
    std::optional<PLAYBACK_FILE_INFO> info = store->GetPlaybackFileInfo(playId);
    StopWindow(window);
    EmitReset(window);
    EmitReset(partner);
    // The next item plays under the same play id. Past the last item the window stays stopped and
    // nothing new starts.
    if (info && info->nCurIndex >= 0 && size_t(info->nCurIndex) < info->items.size())
        PlayLocalFile(*info, false);
}

// ---- pictures and clips --------------------------------------------------------------------

bool CPlayBackHandle::CapturePicture(int window, const QString& path, int type)
{
    const QByteArray p = path.toUtf8();
    if (p.isEmpty() || p.size() > kMaxLocalPathBytes)
        return false;
    // The primary port is used, so a secondary window captures from the channel it shares.
    CDecodeChannel* ch = CDecodeChannelManager::GetInstance()->GetChannel(PrimaryPort(window));
    return ch && ch->CatchPic(p.constData(), type);
}

bool CPlayBackHandle::SetClipRecord(int window, const QString& path, int fileType, bool start)
{
    CDecodeChannel* ch = CDecodeChannelManager::GetInstance()->GetChannel(PrimaryPort(window));
    if (!ch)
        return false;
    // Stopping a clip needs no path.
    if (!start)
        return ch->StopDataRecord();
    const QByteArray p = path.toUtf8();
    if (p.isEmpty() || p.size() > kMaxLocalPathBytes)
        return false;
    return ch->StartDataRecord(p.constData(), fileType);
}

// ---- SVAC display -------------------------------------------------------------------------

void CPlayBackHandle::ApplySvacSetting(int window, int showType)
{
    CRuntimeRegistry* r = CRuntimeRegistry::GetInstance();
    auto lock = r->LockSlots();
    CPlayWndInfo* w = Slot(window);
    if (!w || (w->nState != 2 && w->nState != 3))
        return;
    CPlayBackDataManage* store = CPlayBackDataManage::GetInstance();
    const int32_t playId = w->nPlayId;
    const int state = w->nState;
    const bool byTime = w->bByTime != 0;
    CPlayWndInfo* p = Partner(w);
    int partner = WindowOf(p);
    void* wndHandle = w->hWnd;
    void* partnerHandle = p ? p->hWnd : nullptr;
    int32_t tokenOut = TokenOf(window);
    int32_t partnerTokenOut = 0;
    bool unpair = false, pair = false;
    // With show type 3 the windows are paired. An existing pair with any other show type is split:
    // the partner slot is reset, and only the partner's token goes out, with the window's own
    // token set to 0.
    if (p && showType != 3) {
        unpair = true;
        p->Reset();
        w->pPartner = nullptr;
        w->bPrimary = 0;
        tokenOut = 0;  // only the partner goes from the display
        partnerTokenOut = TokenOf(partner);
    } else if (p) {
        partnerTokenOut = 0;
    } else if (showType == 3) {
        // An unpaired window asked for show type 3 takes the next window as partner, wrapping so
        // that the last window pairs with window 0. Whatever the new partner plays is stopped
        // first, with the lock released.
        partner = (window + 1) % CRuntimeRegistry::kPlaybackWndCount;
        lock.unlock();
        StopWindow(partner);
        lock.lock();
        CPlayWndInfo* np = Slot(partner);
        LinkPair(w, np);
        partnerHandle = np->hWnd;
        partnerTokenOut = TokenOf(partner);
        pair = true;
    }
    lock.unlock();
    // The stored partner is -1 after a split or when no pair was ever made; otherwise it is the
    // kept or new partner. A later restart from the record uses this pairing.
    const int recordPartner = (unpair || (!pair && !p)) ? -1 : partner;
    const int32_t recordPartnerToken = TokenOf(recordPartner);
    if (byTime) {
        store->UpdatePlaybackTimeInfo(playId, [&](PLAYBACK_TIME_INFO& rec) {
            rec.nPartnerWindow = recordPartner;
            rec.nPartnerWndToken = recordPartnerToken;
        });
    } else {
        store->UpdatePlaybackFileInfo(playId, [&](PLAYBACK_FILE_INFO& rec) {
            rec.nPartnerWindow = recordPartner;
            rec.nPartnerWndToken = recordPartnerToken;
        });
    }
    // A device playback asks the module to change its display. A local file changes its channel's
    // windows directly and then reapplies the local SVAC setting.
    if (state == 2) {
        CMD_MSG m = Request(REQ_PB_SVAC_SHOW);
        m.nPayload[pbbus::kPlayId] = playId;
        m.nPayload[pbbus::kMode] = byTime ? 1 : 0;
        m.nPayload[pbbus::kSvacPortWindow] = window;
        m.nPayload[pbbus::kWndToken] = tokenOut;
        m.nPayload[pbbus::kPartnerToken] = partnerTokenOut;
        Post(&m);
    } else if (CDecodeChannel* ch = PortOf(window)) {
        if (unpair)
            ch->RemoveDisplayWnd(nullptr, partnerHandle);
        else if (pair)
            ch->AddDisplayWnd(wndHandle, partnerHandle);
        ApplyLocalSvacSetting(window, kPortBase + window, recordPartner < 0);
    }
    if (CPlayBackDlgOps* d = m_dlg.load())
        d->EmitSetWndMessage(window, QString());
}

void CPlayBackHandle::ApplyLocalSvacSetting(int window, int port, bool noPartner)
{
    PLAYBACK_SVAC_INFO svac;
    // A non-zero result means there is no setting for the window, and the channel is left
    // unchanged.
    if (CPlayBackDataManage::GetInstance()->GetPlaybackSvacInfo(window, &svac) != 0)
        return;
    CDecodeChannel* ch = CDecodeChannelManager::GetInstance()->GetChannel(port);
    if (!ch)
        return;
    // The show mode depends on whether the playback has a partner window.
    decodekey::SetShowMode(ch, decodekey::ShowModeForType(svac.nShowType, !noPartner));
    decodekey::SetDecodeKey(ch, svac.szDecodePassword, sizeof svac.szDecodePassword, svac.byShowRoiFrame != 0);
}

// ---- bus results ---------------------------------------------------------------------------

int CPlayBackHandle::OnReply(const CMD_MSG& request, const CMD_MSG& reply)
{
    // Only replies to 403 (start) and 404 (stop) are handled; the result is 0 in every case.
    if (request.nCmdCode == REQ_PB_START)
        OnStartReply(request, reply);
    else if (request.nCmdCode == REQ_PB_STOP)
        OnStopReply(request, reply);
    return 0;
}

int CPlayBackHandle::OnNotify(const CMD_MSG&)
{
    // Notifications are ignored here.
    return 0;
}

void CPlayBackHandle::OnStartReply(const CMD_MSG& request, const CMD_MSG& reply)
{
    const int32_t playId = request.nPayload[pbbus::kPlayId];
    const int32_t mode = request.nPayload[pbbus::kMode];
    const int32_t result = reply.nResult;
    CPlayBackDataManage* store = CPlayBackDataManage::GetInstance();
    if (pbbus::IsDownloadMode(mode)) {
        // A failed download start deletes only the record stored under this play id. A busy
        // channel is reported as a failure with its text; any other failure puts the row back to
        // waiting.
        if (result != 0) {
            // The session removed whatever it had begun; nothing else named
            // by the request is touched (it may be another download's file).
            if (mode == pbbus::MODE_DOWNLOAD_FILE)
                store->DelPlaybackFileInfo(playId);
            else
                store->DelPlaybackTimeInfo(playId);
            if (result == pbbus::kResultChannelBusy)
                EmitStatus(playId, pbbus::DL_FAILED, StartResultText(result));
            else
                EmitStatus(playId, pbbus::DL_WAITING, Text("Playback.Waiting"));
        } else {
            EmitStatus(playId, pbbus::DL_LOADING, Text("Playback.Down Loading"));
        }
        return;
    }
    int window = -1;
    if (mode == pbbus::MODE_PLAY_TIME) {
        const auto info = store->GetPlaybackTimeInfo(playId);
        if (!info)
            return;
        window = info->nWindow;
    } else {
        const auto info = store->GetPlaybackFileInfo(playId);
        if (!info)
            return;
        window = info->nWindow;
    }
    int partner = -1;
    {
        auto lock = CRuntimeRegistry::GetInstance()->LockSlots();
        CPlayWndInfo* w = Slot(window);
        if (!w)
            return;
        // The reply is marked only when the slot still plays this play id.
        if (w->nPlayId == playId)
            w->bReplied = 1;
        if (result == 0)
            return;
        // A failed start resets the slot, and a partner slot with the same play id, only when the
        // slot still plays this id. Otherwise no window is reset, but the record is still deleted
        // below.
        if (w->nPlayId == playId && w->nState == 2) {
            CPlayWndInfo* p = Partner(w);
            if (p && p->nPlayId == playId) {
                partner = WindowOf(p);
                p->Reset();
            }
            w->Reset();
        } else {
            window = -1;
        }
    }
    if (mode == pbbus::MODE_PLAY_TIME)
        store->DelPlaybackTimeInfo(playId);
    else
        store->DelPlaybackFileInfo(playId);
    EmitReset(window);
    EmitReset(partner);
}

void CPlayBackHandle::OnStopReply(const CMD_MSG& request, const CMD_MSG&)
{
    const int32_t playId = request.nPayload[pbbus::kPlayId];
    const int32_t mode = request.nPayload[pbbus::kMode];
    CPlayBackDataManage* store = CPlayBackDataManage::GetInstance();
    // A playback stop resets the buttons of the window and partner named in the request; a partner
    // of -1 is skipped by EmitReset.
    if (mode == pbbus::MODE_PLAY_FILE || mode == pbbus::MODE_PLAY_TIME) {
        EmitReset(request.nPayload[pbbus::kWindow]);
        EmitReset(request.nPayload[pbbus::kPartnerWindow]);
    }
    if (mode == pbbus::MODE_PLAY_FILE) {
        // A file playback's record is deleted only on a full stop (flag non-zero). A step to the
        // next file keeps the record, because the same play id goes on.
        if (request.nPayload[pbbus::kFlag] != 0)
            store->DelPlaybackFileInfo(playId);
    } else if (mode == pbbus::MODE_DOWNLOAD_FILE) {
        // A stopped download's record is never used again.
        store->DelPlaybackFileInfo(playId);
    } else {
        // The remaining modes, play by time and download by time, both keep a time record, which
        // is deleted here.
        store->DelPlaybackTimeInfo(playId);
    }
}
