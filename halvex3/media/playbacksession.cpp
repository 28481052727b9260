/*
 * Runs one playback or download of a recorded span from a device through the network plug-in that
 * the device's fac selects. PlayByFile and PlayByTime resolve the device through StartCommon. For
 * playback they also attach the decode channel of the playback port. They then start the plug-in
 * with static callbacks that route positions and data back into this session. Download data goes
 * to the part file named by PartName, which StopLocked renames to the final name only when the
 * download completed and otherwise removes. A worker thread runs WorkerRound every roundMs to turn
 * picture times into progress and to decide end or failure when nothing moves. m_lock serializes
 * operations and rounds and is taken before m_fileLock, which guards the file and its path.
 */
#include "media/playbacksession.h"
#include "media/medialog.h"

#include "data/datamanage.h"
#include "data/datapaths.h"
#include "media/decodechannel.h"
#include "media/decodechannelmanager.h"
#include "media/decodekey.h"
#include "media/netsdk.h"
#include "media/sdkmanager.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrl>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// Playback window w uses decode channel kPlaybackPortBase + w, so window 3 gets channel 67.
constexpr int kPlaybackPortBase = 64;
// The info kind PictureTime asks the channel for, answered as six int32 fields: year, month, day,
// hour, minute, second.
constexpr int kQueryPictureTime = 1;

// Callers treat a null result as "no plug-in for this fac" and give up.
CNetSDK* NetOf(int fac)
{
    return CSDKManager::GetInstance()->GetNetSDK(fac);
}

}  // namespace

CPlaybackSession::CPlaybackSession(IPlaybackListener* owner) : CPlaybackSession(owner, Options()) {}

// Fills unset options before anything uses them: wall-clock seconds, QFile::write as the writer
// (so a failing writer can be substituted), and 10 ms rounds when roundMs is zero or less.
CPlaybackSession::CPlaybackSession(IPlaybackListener* owner, Options options)
    : m_owner(owner), m_opt(std::move(options))
{
    if (!m_opt.clock)
        m_opt.clock = [] { return std::time(nullptr); };
    if (!m_opt.writer)
        m_opt.writer = [](QFile& f, const char* d, qint64 n) { return f.write(d, n); };
    if (m_opt.roundMs <= 0)
        m_opt.roundMs = 10;
    // Started last, so the worker's first round sees the completed options.
    m_worker = std::thread([this] { WorkerLoop(); });
}

// The worker is joined before Stop so that no round runs during teardown. Stop then ends the
// plug-in and renames or removes a started download's part file.
CPlaybackSession::~CPlaybackSession()
{
    {
        // Set under m_wakeLock so the worker's wait predicate cannot miss it between its check and
        // its sleep.
        std::lock_guard<std::mutex> lock(m_wakeLock);
        m_stopWorker = true;
    }
    m_wake.notify_all();
    if (m_worker.joinable())
        m_worker.join();
    Stop();
    // A download that was named but never started leaves nothing either.
    std::lock_guard<std::mutex> lock(m_fileLock);
    if (m_file.isOpen())
        m_file.close();
    // StopLocked with no handle only resets and keeps m_path, so a download that was only named
    // still has its path here.
    if (!m_path.isEmpty() && !m_complete.load())
        QFile::remove(PartName(m_path));
}

// Seconds on the options' clock; every activity, tick and value time of the session is on this
// clock.
time_t CPlaybackSession::Now() const
{
    return m_opt.clock();
}

QString CPlaybackSession::DownloadPath() const
{
    std::lock_guard<std::mutex> lock(m_fileLock);
    return m_path;
}

// Forgets any previous file and the completion flag first, so a null or empty path leaves no
// download named. namedOnly only names the part file, for a plug-in that writes it itself.
// Otherwise the part file is created and opened here, and the path is cleared on failure.
bool CPlaybackSession::OpenDownloadFile(const char* path, bool namedOnly)
{
    std::lock_guard<std::recursive_mutex> op(m_lock);
    // Same order as StopLocked: m_lock, then m_fileLock.
    std::lock_guard<std::mutex> lock(m_fileLock);
    if (m_file.isOpen())
        m_file.close();
    m_path.clear();
    m_complete = false;
    if (!path || !*path)
        return false;
    m_path = QString::fromUtf8(path);
    const QString part = PartName(m_path);
    m_file.setFileName(part);
    if (namedOnly)
        return true;
    // Truncated: an older file of that name must not leave its tail behind.
    // Created owner-only first: QFile would give a new file the umask's mode.
    if (!halvex3::CreatePrivateFile(part) || !m_file.open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        m_path.clear();
        return false;
    }
    return true;
}

// Null while no window is set: m_window is -1 after a reset and is never set for downloads.
CDecodeChannel* CPlaybackSession::WindowChannel() const
{
    const int w = m_window.load();
    if (w < 0)
        return nullptr;
    return CDecodeChannelManager::GetInstance()->GetChannel(kPlaybackPortBase + w);
}

// Returns -1 for an unknown device with nothing changed, so callers pass that on without
// resetting. Returns 0 for a failure after the identity fields were stored, and callers then
// reset. Returns 1 to go on, with *ch null for downloads. For playback it attaches the panes,
// opens and plays the channel, and applies any stored SVAC setting of the window.
int CPlaybackSession::StartCommon(bool download, int mode, int32_t devId, int32_t channel, int32_t playId,
                                  int32_t window, int32_t wndToken, int32_t partnerToken, int* fac, int* login,
                                  CDecodeChannel** ch)
{
    const std::optional<DEVICE_INFO> dev = CDataManage::GetInstance()->GetDeviceInfo(devId);
    if (!dev)
        return -1;
    m_mode = mode;
    m_download = download;
    m_devId = devId;
    m_channel = channel;
    m_playId = playId;
    m_fac = dev->DevFac;
    m_login = dev->LoginHandle;
    *fac = dev->DevFac;
    *login = dev->LoginHandle;
    if (!NetOf(dev->DevFac))
        return 0;
    *ch = nullptr;
    if (download)
        return 1;
    CDecodeChannel* c = CDecodeChannelManager::GetInstance()->GetChannel(kPlaybackPortBase + window);
    if (!c)
        return 0;
    void* wnd = m_opt.windowOfToken ? m_opt.windowOfToken(wndToken) : nullptr;
    void* partner = m_opt.windowOfToken ? m_opt.windowOfToken(partnerToken) : nullptr;
    c->AddDisplayWnd(wnd, partner);
    // A channel that fails to open or play is stopped and closed again, so it is not left
    // half-started.
    if (!c->OpenStream(dev->DevFac, false) || !c->Play()) {
        c->Stop();
        c->CloseStream();
        return 0;
    }
    PLAYBACK_SVAC_INFO svac;
    if (CPlayBackDataManage::GetInstance()->GetPlaybackSvacInfo(window, &svac) == 0) {
        decodekey::SetShowMode(c, decodekey::ShowModeForType(svac.nShowType, partner != nullptr));
        decodekey::SetDecodeKey(c, svac.szDecodePassword, sizeof svac.szDecodePassword, svac.byShowRoiFrame != 0);
    }
    *ch = c;
    return 1;
}

// The stall clock starts now rather than at 0, because WorkerRound never counts a stall while
// m_lastActivity is 0.
void CPlaybackSession::BeginRun(time_t spanStart, time_t spanEnd)
{
    m_spanStart = spanStart;
    m_spanEnd = spanEnd;
    m_lastTick = 0;
    m_lastValue = -1;
    m_lastValueTime = 0;
    m_lastProgress = -1;
    m_lastPicture = 0;
    m_ended = false;
    m_paused = false;
    m_hadPosition = false;
    m_total = 0;
    m_current = 0;
    m_lastActivity = Now();
    // Set before the plug-in is asked: its first callbacks may come before
    // its start call returns.
    m_running = true;
}

// Undoes what StartCommon did to the channel; ch is null for downloads, which only need the reset.
void CPlaybackSession::FailPlayback(CDecodeChannel* ch)
{
    if (ch) {
        ch->Stop();
        ch->RemoveAllDisplayWnds();
        ch->CloseStream();
    }
    ResetLocked();
}

// An nCurIndex outside items returns 0 before any state changes. Mode 0 is play by file and mode 2
// download by file; PlayByTime uses 1 and 3.
int CPlaybackSession::PlayByFile(bool download, const PLAYBACK_FILE_INFO* info, bool byTime, unsigned position)
{
    std::lock_guard<std::recursive_mutex> op(m_lock);
    if (!info)
        return 0;
    if (info->nCurIndex < 0 || size_t(info->nCurIndex) >= info->items.size())
        return 0;
    RECORD_FILE_INFO item = info->items[size_t(info->nCurIndex)];
    int fac = 0, login = 0;
    CDecodeChannel* ch = nullptr;
    const int mode = download ? 2 : 0;
    const int r = StartCommon(download, mode, info->lDevID, info->nChannel, info->nPlayId, info->nWindow,
                              info->nWndToken, info->nPartnerWndToken, &fac, &login, &ch);
    if (r <= 0) {
        if (r == 0)
            ResetLocked();
        return r;
    }
    CNetSDK* net = NetOf(fac);
    m_byTime = byTime;
    // position is per mille: 250 gives x = 0.25.
    const float x = float(position) / 1000.0f;
    if (download) {
        int handle = 0;
        // A by-file download has the plug-in write the part file itself. A by-time download
        // delivers data through OnPlaybackData into m_file. StopLocked picks the matching stop
        // call from this flag.
        m_plugWritesFile = !byTime;
        BeginRun(item.startTime, item.endTime);
        if (byTime) {
            // A by-time download ignores position and fetches the whole item span.
            handle = net->PlaybackByTime(login, info->nChannel, int(item.startTime), int(item.endTime),
                                         &OnPlaybackPos, &OnPlaybackData, this, 0);
        } else {
            const QString partName = PartName(DownloadPath());
            const QByteArray part = partName.toUtf8();
            // The plug-in truncates the file it finds and keeps its mode;
            // left to itself it would create the file readable by others.
            halvex3::CreatePrivateFile(partName);
            handle = net->DownLoadByRecordFile(login, info->nChannel, &item, part.constData(), &OnPlaybackPos,
                                               this);
            // The plug-in did not start, so the file created for it is removed again.
            if (handle == 0)
                QFile::remove(partName);
        }
        if (handle == 0) {
            ResetLocked();
            return 0;
        }
        m_handle = handle;
        return handle;
    }
    // Set only for playback, so downloads keep -1 and InputData never finds a channel for them.
    m_window = info->nWindow;
    int handle = 0;
    // The span is always the whole item, even when playback starts later in it, so progress is
    // measured over the full record.
    BeginRun(item.startTime, item.endTime);
    if (byTime) {
        // Start time from position: span 1000 to 1600 at position 500 starts at 1300.
        const int64_t start = StartAt(item.startTime, item.endTime, position);
        handle = net->PlaybackByTime(login, info->nChannel, int(start), int(item.endTime), &OnPlaybackPos,
                                     &OnPlaybackData, this, 0);
    } else {
        handle = net->PlaybackByRecordFile(login, info->nChannel, &item, &OnPlaybackPos, &OnPlaybackData, this);
        // Seeks to a byte offset: item.size 1,000,000 at position 250 gives offset 250,000. A
        // failed seek stops the handle and the start counts as failed.
        if (handle != 0 && !net->SeekPlayBack(handle, -1, int(float(item.size) * x), 0, 0)) {
            net->StopPlayback(handle, 0, 0);
            handle = 0;
        }
    }
    if (handle == 0) {
        FailPlayback(ch);
        return 0;
    }
    m_handle = handle;
    return handle;
}

// Mode 1 plays and mode 3 downloads. Mode 1 makes EndValue report 1000.
int CPlaybackSession::PlayByTime(bool download, const PLAYBACK_TIME_INFO* info, unsigned position)
{
    std::lock_guard<std::recursive_mutex> op(m_lock);
    if (!info)
        return 0;
    int fac = 0, login = 0;
    CDecodeChannel* ch = nullptr;
    const int mode = download ? 3 : 1;
    const int r = StartCommon(download, mode, info->lDevID, info->nChannel, info->nPlayId, info->nWindow,
                              info->nWndToken, info->nPartnerWndToken, &fac, &login, &ch);
    if (r <= 0) {
        if (r == 0)
            ResetLocked();
        return r;
    }
    CNetSDK* net = NetOf(fac);
    m_byTime = true;
    if (download) {
        m_plugWritesFile = false;
        BeginRun(info->tStart, info->tEnd);
        const int handle = net->PlaybackByTime(login, info->nChannel, info->tStart, info->tEnd, &OnPlaybackPos,
                                               &OnPlaybackData, this, 0);
        if (handle == 0) {
            ResetLocked();
            return 0;
        }
        m_handle = handle;
        return handle;
    }
    m_window = info->nWindow;
    BeginRun(info->tStart, info->tEnd);
    const int64_t start = StartAt(info->tStart, info->tEnd, position);
    const int handle = net->PlaybackByTime(login, info->nChannel, int(start), info->tEnd, &OnPlaybackPos,
                                           &OnPlaybackData, this, 0);
    if (handle == 0) {
        FailPlayback(ch);
        return 0;
    }
    qCDebug(lcMedia, "start playbackby time %d--%d-%d---%d==wnd info %d==%d===%d", login, info->nChannel,
            int(start), info->tEnd, info->nWindow, info->nWndToken, info->nPlayId);
    m_handle = handle;
    return handle;
}

// A seek is a restart: the current run is stopped and PlayByFile starts playback again at the new
// position. It works only while a handle is running and seek is true.
bool CPlaybackSession::SeekByFile(unsigned position, const PLAYBACK_FILE_INFO* info, bool seek)
{
    std::lock_guard<std::recursive_mutex> op(m_lock);
    if (m_handle.load() == 0 || !seek || !info)
        return false;
    // Read before StopLocked, because ResetLocked clears m_byTime.
    const bool byTime = m_byTime;
    StopLocked();
    return PlayByFile(false, info, byTime, position) > 0;
}

bool CPlaybackSession::SeekByTime(unsigned position, const PLAYBACK_TIME_INFO* info, bool seek)
{
    std::lock_guard<std::recursive_mutex> op(m_lock);
    if (m_handle.load() == 0 || !seek || !info)
        return false;
    StopLocked();
    return PlayByTime(false, info, position) > 0;
}

// Each call flips the paused state. The plug-in is paused first, and the state changes only when
// it accepts. Downloads stop there; playback also pauses the channel, and the result is then the
// channel's.
bool CPlaybackSession::Pause()
{
    std::lock_guard<std::recursive_mutex> op(m_lock);
    const int handle = m_handle.load();
    CNetSDK* net = handle ? NetOf(m_fac) : nullptr;
    qCDebug(lcMedia, "=======PausePlayback,wndNo %d,%d", m_window.load(), handle);
    if (!net)
        return false;
    const bool next = !m_paused.load();
    if (!net->PausePlayback(handle, 0, 0, next))
        return false;
    m_paused = next;
    // Time stands still while paused: neither stall nor end is counted.
    m_lastActivity = Now();
    // Both clocks restart, so neither the stall time nor the end time counts time spent before the
    // pause.
    m_lastValueTime = Now();
    if (m_download.load())
        return true;
    CDecodeChannel* ch = WindowChannel();
    if (!ch)
        return true;
    const bool ok = ch->Pause(next);
    if (!ok)
        qCDebug(lcMedia, "Pause error  %d", m_window.load());
    return ok;
}

// Passes straight to the plug-in; false without a running handle or plug-in.
bool CPlaybackSession::PlaybackControl(int direction, int level)
{
    std::lock_guard<std::recursive_mutex> op(m_lock);
    const int handle = m_handle.load();
    CNetSDK* net = handle ? NetOf(m_fac) : nullptr;
    if (!net)
        return false;
    return net->PlaybackControl(handle, direction, level, 0, 0);
}

// A partner without a window removes the partner pane, and both together attach the pair. The show
// mode is always applied, and the key only when a password is given. False while the window's
// channel is missing or closed.
bool CPlaybackSession::ApplySvacSetting(int showType, const char* password, size_t passwordField, bool showRoiFrame,
                                        void* window, void* partnerWindow)
{
    std::lock_guard<std::recursive_mutex> op(m_lock);
    CDecodeChannel* ch = WindowChannel();
    if (!ch || !ch->IsOpened())
        return false;
    if (partnerWindow && !window)
        ch->RemoveDisplayWnd(nullptr, partnerWindow);
    else if (window && partnerWindow)
        ch->AddDisplayWnd(window, partnerWindow);
    decodekey::SetShowMode(ch, decodekey::ShowModeForType(showType));
    if (password)
        decodekey::SetDecodeKey(ch, password, passwordField, showRoiFrame);
    return true;
}

bool CPlaybackSession::Stop()
{
    std::lock_guard<std::recursive_mutex> op(m_lock);
    StopLocked();
    return true;
}

// With no handle only the state is reset. A download is stopped and its file closed; a completed
// one is renamed from the part name to the final name, and any other is removed. A playback stops
// the plug-in, then the channel.
void CPlaybackSession::StopLocked()
{
    qCDebug(lcMedia, "---in----stop playback--");
    const int handle = m_handle.load();
    if (handle == 0) {
        ResetLocked();
        return;
    }
    CNetSDK* net = NetOf(m_fac);
    if (m_download.load()) {
        if (net) {
            // Each download is stopped with the call matching its start.
            if (m_plugWritesFile)
                net->StopDownLoad(handle, 0, 0);
            else
                net->StopPlayback(handle, 0, 0);
        }
        // Cleared before the file work, so data callbacks still arriving are dropped by
        // InputData's m_running check.
        m_running = false;
        m_handle = 0;
        QString finalPath;
        {
            std::lock_guard<std::mutex> lock(m_fileLock);
            if (m_file.isOpen()) {
                m_file.flush();
                m_file.close();
            }
            const QString part = PartName(m_path);
            if (!m_path.isEmpty()) {
                if (m_complete.load()) {
                    // rename(2) replaces an older file of the name at once.
                    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(m_path).constData()) ==
                        0)
                        finalPath = m_path;
                    else
                        QFile::remove(part);
                } else {
                    QFile::remove(part);
                }
            }
            m_path.clear();
        }
        // A picture is shown only when it arrived whole and is a JPEG.
        if (m_showAfterDownload.load() && !finalPath.isEmpty()) {
            QFile f(finalPath);
            if (f.open(QIODevice::ReadOnly)) {
                const QByteArray head = f.read(3);
                f.close();
                if (head == QByteArray("\xFF\xD8\xFF", 3))
                    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(finalPath).absoluteFilePath()));
            }
        }
    } else {
        if (net)
            net->StopPlayback(handle, 0, 0);
        m_running = false;
        m_handle = 0;
        if (CDecodeChannel* ch = WindowChannel()) {
            ch->Stop();
            ch->RemoveAllDisplayWnds();
            ch->CloseStream();
        }
    }
    ResetLocked();
}

// Returns to idle. Neither the file nor m_path nor m_complete is touched here; StopLocked,
// OpenDownloadFile and the destructor handle those.
void CPlaybackSession::ResetLocked()
{
    m_running = false;
    m_handle = 0;
    m_mode = 0;
    m_download = false;
    m_window = -1;
    m_paused = false;
    m_fac = 2;
    m_login = 0;
    m_byTime = false;
    m_plugWritesFile = false;
    m_showAfterDownload = false;
    m_total = 0;
    m_current = 0;
    m_hadPosition = false;
    m_ended = false;
    m_lastActivity = 0;
    m_lastTick = 0;
    m_spanStart = 0;
    m_spanEnd = 0;
    m_lastValue = -1;
    m_lastValueTime = 0;
    m_lastProgress = -1;
    m_lastPicture = 0;
    // The play id, device and channel stay: the owner reads them when it
    // forwards a late event and builds keys from them.
}

// user is the session given at start; a null user is ignored, as is the handle argument.
void CPlaybackSession::OnPlaybackPos(int, unsigned total, unsigned current, void* user)
{
    if (user)
        static_cast<CPlaybackSession*>(user)->OnPosition(total, current);
}

void CPlaybackSession::OnPlaybackData(int, int, char* data, int length, void* user)
{
    if (user)
        static_cast<CPlaybackSession*>(user)->InputData(data, length);
}

int CPlaybackSession::EndValue() const
{
    // A playback by time ends at 1000; downloads and playbacks by record
    // file at the end value.
    return m_mode.load() == 1 ? 1000 : kEndValue;
}

void CPlaybackSession::Report(int event, int value)
{
    if (m_owner)
        m_owner->OnPlaybackEvent(event, this, value);
}

// exchange reports the failure once only, and sets m_ended so that OnPosition, InputData and
// WorkerRound stop acting.
void CPlaybackSession::FailDownload()
{
    if (!m_ended.exchange(true))
        Report(kEventFailed, 0);
}

// Ignored unless a run is active and not ended. Disk full fails a download and is ignored for
// playback. Finished moves current to total, marks a download complete and reports the end once. A
// total of 0 is ignored. Positions of a playback are only stored, since WorkerRound takes its
// progress from picture times, while a download reports per mille at once.
void CPlaybackSession::OnPosition(unsigned total, unsigned current)
{
    if (!m_owner || !m_running.load() || m_ended.load())
        return;
    m_lastActivity = Now();
    if (current == ORVO_PLAY_POS_DISK_FULL) {
        if (m_download.load())
            FailDownload();
        return;
    }
    if (current == ORVO_PLAY_POS_FINISHED) {
        m_current = m_total.load();
        if (!m_ended.exchange(true)) {
            if (m_download.load())
                m_complete = true;
            Report(kEventProgress, EndValue());
        }
        return;
    }
    if (total == 0)
        return;
    m_hadPosition = true;
    m_total = total;
    m_current = current;
    if (!m_download.load())
        return;
    Report(kEventProgress, DownloadPerMille(total, current));
}

// total 4000 with current 1000 gives 250. The 64-bit product keeps current * 1000 from overflowing
// 32 bits, and a current above total is clamped to 1000. -1 for a zero total.
int CPlaybackSession::DownloadPerMille(unsigned total, unsigned current)
{
    if (total == 0)
        return -1;
    const uint64_t v = uint64_t(current) * 1000 / total;
    return v > 1000 ? 1000 : int(v);
}

// A start at or after end returns start unchanged.
int64_t CPlaybackSession::StartAt(int64_t start, int64_t end, unsigned position)
{
    if (start >= end)
        return start;
    const float x = float(position) / 1000.0f;
    return start + int64_t(double(end - start) * double(x));
}

// Returns the bytes written for a download, or 1 or 0 for a playback. A short write closes the
// file and fails the download, returning the partial count.
int CPlaybackSession::InputData(const char* data, int length)
{
    if (!data || length <= 0 || !m_running.load())
        return 0;
    m_lastActivity = Now();
    if (m_download.load()) {
        std::lock_guard<std::mutex> lock(m_fileLock);
        if (!m_file.isOpen() || m_ended.load())
            return 0;
        const qint64 n = m_opt.writer(m_file, data, length);
        if (n != length) {
            // A full disk or a failed write: the download cannot be whole.
            m_file.close();
            FailDownload();
            return n > 0 ? int(n) : 0;
        }
        return int(n);
    }
    CDecodeChannel* ch = WindowChannel();
    if (ch && ch->IsOpened())
        return ch->InputData(data, length) ? 1 : 0;
    return 0;
}

// Returns 0 when the channel has no picture time, or the year is 1970 or earlier, or the month or
// day is zero. mktime reads the fields as local time, and tm_isdst = -1 lets it decide daylight
// saving.
time_t CPlaybackSession::PictureTime(CDecodeChannel* ch)
{
    if (!ch)
        return 0;
    int32_t f[6] = {};
    int returned = 0;
    if (!ch->QueryInfo(kQueryPictureTime, f, sizeof f, &returned))
        return 0;
    if (f[0] <= 1970 || f[1] == 0 || f[2] == 0)
        return 0;
    struct tm t;
    std::memset(&t, 0, sizeof t);
    t.tm_year = f[0] - 1900;
    t.tm_mon = f[1] - 1;
    t.tm_mday = f[2];
    t.tm_hour = f[3];
    t.tm_min = f[4];
    t.tm_sec = f[5];
    t.tm_isdst = -1;
    return mktime(&t);
}

// -1 without a picture time or a valid span; otherwise clamped to 0..1000. Span 1000 to 1600 at t
// = 1300 gives 500.
int CPlaybackSession::ProgressOf(time_t t, time_t start, time_t end)
{
    if (t <= 0 || !(0 < start && start < end))
        return -1;
    if (t <= start)
        return 0;
    if (t >= end)
        return 1000;
    return int(int64_t(t - start) * 1000 / int64_t(end - start));
}

// The wait ends early only when m_stopWorker is set, which returns. Each round runs outside
// m_wakeLock, so the destructor can set the flag while a round holds m_lock.
void CPlaybackSession::WorkerLoop()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_wakeLock);
            if (m_wake.wait_for(lock, std::chrono::milliseconds(m_opt.roundMs), [this] { return m_stopWorker; }))
                return;
        }
        WorkerRound();
    }
}

// Acts at most once per second of Now() through m_lastTick. While paused it only pushes the
// activity and value times forward each round, so a resume starts both clocks afresh.
void CPlaybackSession::WorkerRound()
{
    std::lock_guard<std::recursive_mutex> op(m_lock);
    if (m_handle.load() == 0 || !m_owner || m_ended.load())
        return;
    const time_t now = Now();
    if (m_paused.load()) {
        m_lastActivity = now;
        m_lastValueTime = now;
        return;
    }
    if (m_lastTick != 0 && now - m_lastTick < 1)
        return;
    const time_t last = m_lastActivity.load();
    // Stalled means no data, position or picture movement for kStallSeconds. A last activity of 0
    // means the clock was never armed.
    const bool stalled = last != 0 && now - last >= kStallSeconds;
    if (m_download.load()) {
        m_lastTick = now;
        if (!stalled)
            return;
        // Reported once: the owner stops the session.
        m_ended = true;
        const unsigned total = m_total.load();
        // Per mille of the last position: total 1000 with current 960 gives 960, which is above
        // 950 and ends as complete; anything else fails.
        const uint64_t permille = total ? uint64_t(m_current.load()) * 1000 / total : 0;
        if (total && permille > 950) {
            m_complete = true;
            Report(kEventProgress, kEndValue);
        } else {
            Report(kEventFailed, 0);
        }
        return;
    }
    m_lastTick = now;
    // Playback progress comes from the channel's picture time within the span set by BeginRun.
    const time_t picture = PictureTime(WindowChannel());
    const int progress = ProgressOf(picture, m_spanStart, m_spanEnd);
    if (progress >= 0) {
        m_lastPicture = picture;
        // The picture moves: the playback is alive even without positions.
        if (progress != m_lastProgress)
            m_lastActivity = now;
        m_lastProgress = progress;
        // The value is held only while it stays the same and above 900. Any change, a value at or
        // below 900, or the first value restarts the clock. A value held at, say, 990 for
        // kStallSeconds reports the end.
        if (progress != m_lastValue || progress <= 900 || m_lastValueTime == 0) {
            m_lastValue = progress;
            m_lastValueTime = now;
        } else if (now - m_lastValueTime >= kStallSeconds) {
            qCDebug(lcMedia, "the file is play over the startpose is %d", progress);
            m_ended = true;
            Report(kEventProgress, EndValue());
            return;
        }
        // Reported every round while a picture time is known, even when unchanged.
        Report(kEventProgress, progress);
    }
    if (stalled && !m_ended.load()) {
        // Neither data nor positions nor a moving picture for the stall time.
        // A picture within the last second (or past 900 per mille) of the
        // span: the device sent everything and only its end mark is missing.
        m_ended = true;
        if (m_lastProgress > 900 || (m_lastPicture != 0 && m_lastPicture >= m_spanEnd - 1))
            Report(kEventProgress, EndValue());
        else
            Report(kEventFailed, 0);
    }
}
