/*
 * Controls the live-view panes. Operator actions (opening and closing video, talk, recording,
 * snapshots, sound, colour, volume, PTZ, SVAC display) become `CMD_MSG` commands posted through
 * `CMainWindowOps`. The pane table in `CRuntimeRegistry`, read and written under its slot lock, is
 * kept in step with them. Answers return through `OnReply`, which receives the request together
 * with its reply, and through `OnNotify`. These refresh panes and buttons, show notices, and write
 * finished recordings and snapshots to a record index. Each open stamps a token into its pane, and
 * an answer whose token the pane no longer holds changes nothing. A main-stream live open that
 * must first learn the channel's SVAC information is parked under an id, and the reply to the SVAC
 * query resumes it. The index, emap reader and clock are hooks replaceable under `m_hookLock`.
 */
#include "logic/realplayhandle.h"

#include "data/alarmlinkconfig.h"
#include "data/datamanage.h"
#include "data/devicename.h"
#include "data/storyageinfodb.h"
#include "logic/mainwindowops.h"
#include "logic/operationnotice.h"
#include "logic/runtimeregistry.h"
#include "base/channelkey.h"
#include "media/decodekey.h"
#include "base/language.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <atomic>
#include <cstring>

namespace {

// The single controller: created on the first `GetInstance`, deleted by `ReleaseInstance`, after
// which a later `GetInstance` makes a new one.
std::atomic<CRealPlayHandle*> g_instance{nullptr};
std::mutex g_instanceLock;

// Opener codes choose the slot range in `SlotOf`: 1 for live panes, 2 for alarm panes.
constexpr int kOpenerLive = 1;
constexpr int kOpenerAlarm = 2;
// Button indices given to `EmitSetWndBtnState`.
constexpr int kButtonRecord = 1;
constexpr int kButtonSound = 3;
// A finished recording of at most this many bytes is deleted instead of indexed (see
// `OnRecordState`).
constexpr int kSmallestIndexedRecord = 102400;

CMainWindowOps* Ops()
{
    return CMainWindowOps::Instance();
}

// False also when the store has no status for the channel, so an unknown channel counts as not
// open.
bool ChannelOpen(int32_t dev, int32_t channel)
{
    CHANNEL_STATUS st{};
    return CDataManage::GetInstance()->GetChannelStatus(ChannelKey(dev, channel), &st) && st.nOpened != 0;
}

// A recording-index row, written at the record's documented byte places.
void FillIndexRow(RECORD_FILE_INFO* out, int32_t dev, int32_t channel, int recordType, bool picture, uint32_t start,
                  uint32_t end, const QByteArray& path, uint32_t sizeKb, const char* address)
{
    // The offsets below hold only for a 552-byte record. Device id at 0, picture flag at 5, type
    // at 6, channel as one byte at 7, start at 12, end at 16, path from 20, size in kB at 276,
    // address from 280 to the end.
    static_assert(sizeof(RECORD_FILE_INFO) == 552);
    auto* b = reinterpret_cast<unsigned char*>(out);
    // Zeroing first leaves byte 275 zero, so even a path cut to 255 bytes ends in a terminator.
    std::memset(b, 0, sizeof *out);
    qToLittleEndian<quint32>(uint32_t(dev), b + 0);
    b[5] = picture ? 1 : 0;
    b[6] = uint8_t(recordType);
    b[7] = uint8_t(channel);
    qToLittleEndian<quint32>(start, b + 12);
    qToLittleEndian<quint32>(end, b + 16);
    std::memcpy(b + 20, path.constData(), size_t(std::min<qsizetype>(path.size(), 255)));
    qToLittleEndian<quint32>(sizeKb, b + 276);
    // The address gets 272 bytes, so at most 271 characters and a terminator.
    std::snprintf(reinterpret_cast<char*>(b + 280), 552 - 280, "%s", address);
}

} // namespace

CRealPlayHandle* CRealPlayHandle::GetInstance()
{
    // Creation and lookup share the lock, so two first callers get the same instance.
    std::lock_guard lock(g_instanceLock);
    if (!g_instance.load())
        g_instance.store(new CRealPlayHandle);
    return g_instance.load();
}

void CRealPlayHandle::ReleaseInstance()
{
    std::lock_guard lock(g_instanceLock);
    delete g_instance.exchange(nullptr);
}

// The default emap reader returns the action's `Emap` field. `m_clock` starts empty, so `Now` uses
// the system time until `SetClock`.
CRealPlayHandle::CRealPlayHandle()
    : m_index(StoreRecordIndex()), m_emapReader([](const CAlarmLinkAction& a) { return int(a.Emap); })
{
}

CRealPlayHandle::RecordIndex CRealPlayHandle::StoreRecordIndex()
{
    // The index is reached when a file is written, not when the controller
    // is made: the program folder is known by then.
    RecordIndex index;
    // The database is reached through its singleton at each call; 0 when it accepted the row, -1
    // when it did not.
    index.insert = [](const RECORD_FILE_INFO& item) {
        return CStoryageInfoDB::GetInstance()->InsertRecordFile(item) ? 0 : -1;
    };
    index.startCleanup = [] { CStoryageInfoDB::GetInstance()->StartCleanup(true, false); };
    return index;
}

void CRealPlayHandle::SetRecordIndex(RecordIndex index)
{
    // Readers copy a hook under this lock and call the copy after releasing it (see `OnNotify`,
    // `OnRecordState`), so a hook may be replaced while an older copy runs.
    std::lock_guard lock(m_hookLock);
    m_index = std::move(index);
}

void CRealPlayHandle::SetActionEmapReader(std::function<int(const CAlarmLinkAction&)> reader)
{
    std::lock_guard lock(m_hookLock);
    m_emapReader = std::move(reader);
}

void CRealPlayHandle::SetClock(WallClock clock)
{
    std::lock_guard lock(m_hookLock);
    m_clock = std::move(clock);
}

time_t CRealPlayHandle::Now() const
{
    std::lock_guard lock(m_hookLock);
    // An empty clock falls back to `std::time`.
    return m_clock ? m_clock() : std::time(nullptr);
}

int CRealPlayHandle::Post(CMD_MSG* msg)
{
    CMainWindowOps* ops = Ops();
    // -1 when no main-window operations object exists; otherwise `PostCommand`'s result, 0 meaning
    // the bus took the command.
    return ops ? ops->PostCommand(msg) : -1;
}

bool CRealPlayHandle::PostOrShow(CMD_MSG* msg)
{
    if (Post(msg) == 0)
        return true;
    // A refused command will never be answered, so its failure is shown at once, shaped by its
    // code.
    ShowNotPosted(*msg);
    return false;
}

int CRealPlayHandle::SlotOf(int window, int opener)
{
    // Alarm windows map past `kAlarmWndBase`, so alarm window 2 is slot `kAlarmWndBase` + 2. A
    // live window is its own slot. Any window outside its opener's count gives -1.
    if (opener == kOpenerAlarm)
        return window >= 0 && window < CRuntimeRegistry::kAlarmWndCount ? CRuntimeRegistry::kAlarmWndBase + window
                                                                        : -1;
    return window >= 0 && window < CRuntimeRegistry::kLiveWndCount ? window : -1;
}

int CRealPlayHandle::SlotNumber(const CPlayWndInfo* w)
{
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    // The search is by pointer identity over every slot, so it needs a pointer taken from this
    // table; callers hold the slot lock around it.
    for (int i = 0; w && i < CRuntimeRegistry::kWndSlotCount; ++i)
        if (registry->GetWndInfo(i) == w)
            return i;
    return -1;
}

// ---- live video -----------------------------------------------------------------

void CRealPlayHandle::OpenVideo(int32_t devId, int32_t channel, int streamType, int window, int opener,
                                bool checkFirst)
{
    // Token 0 makes `StartOpen` draw a fresh token.
    StartOpen(devId, channel, streamType, window, opener, checkFirst, 0);
}

void CRealPlayHandle::StartOpen(int32_t devId, int32_t channel, int streamType, int window, int opener,
                                bool checkFirst, int32_t token)
{
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    CDataManage* store = CDataManage::GetInstance();
    const int slot = SlotOf(window, opener);
    if (slot < 0)
        return;
    // The close below takes the slot lock itself, so the busy state is read under one lock and
    // acted on after releasing it.
    bool busy;
    {
        auto lock = registry->LockSlots();
        busy = registry->GetWndInfo(slot)->nState == 1;
    }
    if (busy)
        CloseWndVideo(window, opener);
    // A resumed open passes its first token, so the pane it stamped still matches.
    if (token == 0)
        token = registry->NextOpenToken();
    {
        // The pane is this open's from now on, also while it waits for the
        // channel's SVAC information: whatever was under way for it before
        // is answered into nothing.
        auto lock = registry->LockSlots();
        // This comes after `CloseWndVideo`, which zeroes the token of an idle pane, so this open's
        // token is the one left.
        registry->GetWndInfo(slot)->nOpenToken = token;
    }
    SVAC_CHANNEL_INFO svac{};
    // `hasSvac` is true only when the lookup returned 0; `svac` stays zeroed otherwise.
    const bool hasSvac = store->GetChannelSvacInfo(devId, channel, &svac) == 0;
    const auto dev = store->GetDeviceInfo(devId);

    // Payload places: 0 channel, 1 stream type, 2 opener, 4 slot + 1 (0 means none), 6 device, 8
    // window. The token goes at `kPayloadOpenToken`, and `OnVideoOpenResult` compares it with the
    // pane's.
    CMD_MSG m = MakeCmdMsg(NTF_RP_OPEN, MSG_NOTIFY);
    m.nPayload[0] = channel;
    m.nPayload[1] = streamType;
    m.nPayload[2] = opener;
    m.nPayload[6] = devId;
    m.nPayload[8] = window;
    m.nPayload[4] = slot + 1;
    m.nPayload[kPayloadOpenToken] = token;
    // Marks a pane busy (`nState` 1) and playing for this camera and open.
    auto fill = [&](CPlayWndInfo* w) {
        w->lDevId = devId;
        w->nChannel = channel;
        w->nStreamType = streamType;
        w->nPlayState = 1;
        w->nState = 1;
        w->nOpener = opener;
        w->nOpenToken = token;
    };
    if (checkFirst) {
        // A main-stream live open is parked for a device whose first capability byte is set or
        // which has no login handle. The SVAC query carries the park id, and its reply (`OnReply`,
        // `REQ_CFG_GET_SVAC_INFO`) resumes the open with `checkFirst` false.
        if (dev && (dev->byCapability[0] != 0 || dev->LoginHandle == 0) && streamType == 1 && opener == kOpenerLive) {
            const int id = ParkOpenRequest(m);
            CMD_MSG q = MakeCmdMsg(REQ_CFG_GET_SVAC_INFO, MSG_REQUEST);
            q.nPayload[0] = channel;
            q.nPayload[6] = devId;
            q.nParkId = id;
            Post(&q);
            return;
        }
        {
            // Every other open with `checkFirst` set goes straight to the module, filled as one
            // unpaired pane.
            auto lock = registry->LockSlots();
            fill(registry->GetWndInfo(slot));
        }
        if (Post(&m) != 0)
            OpenNotPosted(window, slot, -1, token, devId, channel);
        return;
    }
    // The resumed path serves only main-stream live opens; any other returns here with the pane
    // holding only its token.
    if (streamType != 1 || opener != kOpenerLive)
        return;
    int partner = -1;
    if (hasSvac && svac.bySvacSupported && svac.nShowType == 3) {
        // Show type 3 pairs the pane with the next live window, wrapping round: window 4 pairs
        // with 5, and the last window with 0.
        partner = window == CRuntimeRegistry::kLiveWndCount - 1 ? 0 : window + 1;
        bool partnerBusy;
        {
            auto lock = registry->LockSlots();
            partnerBusy = registry->GetWndInfo(partner)->nState == 1;
        }
        // The partner is closed outside the slot lock, because `CloseWndVideo` takes it.
        if (partnerBusy)
            CloseWndVideo(partner, kOpenerLive);
    }
    {
        auto lock = registry->LockSlots();
        CPlayWndInfo* w = registry->GetWndInfo(slot);
        fill(w);
        // Both panes are filled under one lock and linked both ways, with the opened window as
        // primary. Payload 5 names the partner's slot + 1; a live slot equals its window.
        if (partner >= 0) {
            CPlayWndInfo* p = registry->GetWndInfo(partner);
            fill(p);
            w->pPartner = p;
            p->pPartner = w;
            w->bPrimary = 1;
            p->bPrimary = 0;
            m.nPayload[5] = partner + 1;
        }
    }
    if (Post(&m) != 0)
        OpenNotPosted(window, slot, partner, token, devId, channel);
}

void CRealPlayHandle::OpenNotPosted(int window, int slot, int partner, int32_t token, int32_t devId,
                                    int32_t channel)
{
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    {
        auto lock = registry->LockSlots();
        // Only a pane still held by this open (busy, same token, device and channel) is reset. A
        // pane a later open has taken keeps its state. A partner of -1 is skipped.
        for (int s : {slot, partner}) {
            CPlayWndInfo* w = s >= 0 ? registry->GetWndInfo(s) : nullptr;
            if (w && w->nState == 1 && w->nOpenToken == token && w->lDevId == devId && w->nChannel == channel)
                w->Reset();
        }
    }
    CMainWindowOps* ops = Ops();
    if (!ops)
        return;
    // The window is refreshed only when this slot is its live slot, i.e. for a live open.
    if (SlotOf(window, kOpenerLive) == slot)
        ops->EmitRefreshWnd(window);
    if (partner >= 0)
        ops->EmitRefreshWnd(partner);
    ShowSourceNotice(devId, channel, Text("Tip.The video could not be opened: the program is busy!"));
}

void CRealPlayHandle::ShowNotPosted(const CMD_MSG& refused)
{
    // Device and channel are read from the standard payload places every command uses.
    const int32_t devId = refused.nPayload[kPayloadDevice];
    const int32_t channel = refused.nPayload[kPayloadChannel];
    auto snapshotFailed = [&] {
        // A failed snapshot is shaped as a failed file-written notification, so it is reported by
        // the same path as a failure the module reports.
        CMD_MSG failed = MakeCmdMsg(NTF_FILE_WRITTEN, MSG_NOTIFY);
        failed.nResult = -1;
        failed.nPayload[kPayloadChannel] = channel;
        failed.nPayload[kPayloadDevice] = devId;
        OnCaptureResult(failed);
    };
    switch (refused.nCmdCode) {
    case NTF_RP_SNAPSHOT:
        snapshotFailed();
        break;
    case NTF_RP_OPEN:
        ShowSourceNotice(devId, channel, Text("Tip.The video could not be opened: the program is busy!"));
        // An alarm's open carries the snapshot it links.
        if (refused.nPayload[2] == kOpenerAlarm && refused.nPayload[7] != 0)
            snapshotFailed();
        break;
    default:  // about one channel, or about a whole device
        // Channel-level commands name the camera; any other names only the device (channel -1).
        ShowSourceNotice(devId, IsLiveChannelCommand(refused.nCmdCode) ? channel : -1,
                         Text("Tip.The command could not be sent: the program is busy!"));
        break;
    }
}

void CRealPlayHandle::ShowSourceNotice(int32_t devId, int32_t channel, const QString& text)
{
    bool known = false;
    const QString name = DeviceName(devId, &known);
    // For a device the store does not know, the text is shown with no name in front.
    if (!known)
        ShowOperationNotice(text);
    else
        ShowOperationNotice((channel < 0 ? name : CameraLabel(name, channel)) + QLatin1Char(' ') + text);
}

void CRealPlayHandle::ShowOperationNotice(const QString& text)
{
    CMainWindowOps* ops = Ops();
    // Without a main-window operations object the notice is dropped.
    if (!ops)
        return;
    CMD_MSG m = MakeCmdMsg(NTF_ALARM_TEXT, MSG_NOTIFY);
    halvex3::FillOperationNotice(&m, text, Now());
    ops->InsertOperateInfo(m);
}

void CRealPlayHandle::CloseWndVideo(int window, int opener)
{
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    const int slot = SlotOf(window, opener);
    if (slot < 0)
        return;
    CMD_MSG m = MakeCmdMsg(REQ_RP_CLOSE_WINDOW, MSG_REQUEST);
    {
        auto lock = registry->LockSlots();
        CPlayWndInfo* w = registry->GetWndInfo(slot);
        if (w->nState != 1) {
            // An open still waiting for the channel's SVAC information ends
            // here: its answer finds the pane no longer its own.
            w->nOpenToken = 0;
            return;
        }
        // For a pair the close always describes the primary pane and names the secondary in
        // payloads 5 and 7, whichever of the two the caller passed.
        CPlayWndInfo* primary = w;
        CPlayWndInfo* secondary = nullptr;
        if (w->pPartner) {
            primary = w->bPrimary ? w : w->pPartner;
            secondary = w->bPrimary ? w->pPartner : w;
        }
        // Payload places: 0 channel, 1 window index, 2 recording flag, 3 opener, 4 slot + 1, 6
        // device; `OnReply` reads these back to refresh the closed panes.
        m.nPayload[0] = primary->nChannel;
        m.nPayload[1] = primary->nWndIndex;
        m.nPayload[2] = primary->bRecording;
        m.nPayload[3] = primary->nOpener;
        m.nPayload[4] = SlotNumber(primary) + 1;
        m.nPayload[6] = primary->lDevId;
        if (secondary) {
            m.nPayload[5] = SlotNumber(secondary) + 1;
            m.nPayload[7] = secondary->nWndIndex;
            secondary->Reset();
        }
        // Both panes are reset under the lock before the post, so a following open finds them
        // idle.
        primary->Reset();
    }
    Post(&m);
}

void CRealPlayHandle::CloseVideoByCamera(int32_t devId, int32_t channel)
{
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    bool any = false;
    {
        auto lock = registry->LockSlots();
        // Every slot below `kAlarmWndBase` + `kAlarmWndCount`, live and alarm panes alike, is
        // checked.
        for (int i = 0; i < CRuntimeRegistry::kAlarmWndBase + CRuntimeRegistry::kAlarmWndCount; ++i) {
            CPlayWndInfo* w = registry->GetWndInfo(i);
            if (w->nState == 1 && w->lDevId == devId && w->nChannel == channel) {
                w->Reset();
                any = true;
            }
        }
    }
    // The module is asked to close the channel only when at least one pane showed it.
    if (!any)
        return;
    CMD_MSG m = MakeCmdMsg(REQ_RP_CLOSE_CHANNEL, MSG_REQUEST);
    m.nPayload[0] = channel;
    m.nPayload[6] = devId;
    Post(&m);
}

void CRealPlayHandle::CloseDevice(int32_t devId)
{
    const auto dev = CDataManage::GetInstance()->GetDeviceInfo(devId);
    // Panes are reset and the device close sent only for a device with a login handle. The talk
    // stop below is sent in every case.
    if (dev && dev->LoginHandle != 0) {
        CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
        {
            auto lock = registry->LockSlots();
            for (int i = 0; i < CRuntimeRegistry::kAlarmWndBase + CRuntimeRegistry::kAlarmWndCount; ++i) {
                CPlayWndInfo* w = registry->GetWndInfo(i);
                if (w->nState == 1 && w->lDevId == devId)
                    w->Reset();
            }
        }
        CMD_MSG m = MakeCmdMsg(REQ_RP_CLOSE_DEVICE, MSG_REQUEST);
        // A nonzero payload 0 makes a successful close reply post `NTF_LOGOUT_DEVICE` (see
        // `OnReply`).
        m.nPayload[0] = 1;
        m.nPayload[6] = devId;
        Post(&m);
    }
    StopTalk(devId);
}

void CRealPlayHandle::LoginDevice(int32_t devId)
{
    CMD_MSG m = MakeCmdMsg(REQ_LOGIN_DEVICE, MSG_REQUEST);
    m.nPayload[6] = devId;
    Post(&m);
}

void CRealPlayHandle::StartTalk(int32_t devId, int32_t channel)
{
    CMD_MSG m = MakeCmdMsg(REQ_TALK_START, MSG_REQUEST);
    m.nPayload[0] = channel;
    m.nPayload[6] = devId;
    // The talk device is recorded before the answer; a failed `REQ_TALK_START` reply clears it
    // again.
    CRuntimeRegistry::GetInstance()->m_talkDevId = devId;
    Post(&m);
}

void CRealPlayHandle::StopTalk(int32_t devId)
{
    CMD_MSG m = MakeCmdMsg(REQ_TALK_STOP, MSG_REQUEST);
    m.nPayload[6] = devId;
    // Cleared at once, without waiting for an answer.
    CRuntimeRegistry::GetInstance()->m_talkDevId = 0;
    Post(&m);
}

void CRealPlayHandle::StartRecord(int window)
{
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    CMD_MSG m = MakeCmdMsg(REQ_RP_START_RECORD, MSG_REQUEST);
    {
        auto lock = registry->LockSlots();
        // The pane is read under the slot lock; when no pane is found nothing is sent.
        const CPlayWndInfo* w = registry->GetWndInfo(SlotOf(window, kOpenerLive));
        if (!w)
            return;
        m.nPayload[0] = w->nChannel;
        m.nPayload[6] = w->lDevId;
    }
    // The window number travels in `nParkId`, so the reply can mark that pane's record button.
    m.nParkId = window;
    Post(&m);
}

void CRealPlayHandle::StopRecord(int window)
{
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    CMD_MSG m = MakeCmdMsg(REQ_RP_STOP_RECORD, MSG_REQUEST);
    {
        auto lock = registry->LockSlots();
        const CPlayWndInfo* w = registry->GetWndInfo(SlotOf(window, kOpenerLive));
        if (!w)
            return;
        m.nPayload[0] = w->nChannel;
        m.nPayload[6] = w->lDevId;
    }
    m.nParkId = window;
    Post(&m);
}

bool CRealPlayHandle::CapturePicture(int window, const QString& path, int format)
{
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    CMD_MSG m = MakeCmdMsg(NTF_RP_SNAPSHOT, MSG_NOTIFY);
    {
        auto lock = registry->LockSlots();
        const CPlayWndInfo* w = registry->GetWndInfo(SlotOf(window, kOpenerLive));
        // Only a pane whose `nPlayState` is 1 can take a snapshot.
        if (!w || w->nPlayState != 1)
            return false;
        m.nPayload[0] = w->nChannel;
        m.nPayload[2] = w->nOpener;
        m.nPayload[6] = w->lDevId;
    }
    m.nPayload[1] = 14;
    // The format goes in payload 7.
    m.nPayload[7] = format;
    // The module names the picture itself; the path is informative and, as
    // everything on this system, UTF-8.
    SetMsgText(m.szText1, path.toUtf8().constData());
    // Refused by the bus: no result will come, so its failure is shown now.
    return PostOrShow(&m);
}

namespace {

// A notification for the channel of a live window; false for a missing slot
// (or, with needPlaying, one that does not play).
bool ChannelMessage(int window, int code, bool needPlaying, CMD_MSG* out)
{
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    auto lock = registry->LockSlots();
    // Opener 1 is the live opener, so only live windows are reached; the slot lock is held only
    // while the pane is read.
    const CPlayWndInfo* w = registry->GetWndInfo(CRealPlayHandle::SlotOf(window, 1));
    // With `needPlaying`, a pane whose `nPlayState` is 0 yields no message.
    if (!w || (needPlaying && w->nPlayState == 0))
        return false;
    *out = MakeCmdMsg(code, MSG_NOTIFY);
    out->nPayload[0] = w->nChannel;
    out->nPayload[6] = w->lDevId;
    return true;
}

} // namespace

bool CRealPlayHandle::OpenSound(int window)
{
    CMD_MSG m;
    if (!ChannelMessage(window, NTF_RP_SOUND_ON, false, &m))
        return false;
    if (PostOrShow(&m))
        return true;
    // Nothing will sound: the window (and its partner) the caller marked
    // sounding is given back, if it still shows the same camera.
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    std::vector<int> silenced;
    {
        auto lock = registry->LockSlots();
        CPlayWndInfo* w = registry->GetWndInfo(SlotOf(window, kOpenerLive));
        // The pane is cleared only if it still shows the camera the refused message named; a pane
        // given another camera meanwhile is left as it is.
        if (w && w->lDevId == m.nPayload[kPayloadDevice] && w->nChannel == m.nPayload[kPayloadChannel]) {
            // A paired pane's partner was marked together with it, so it is unmarked as well.
            for (CPlayWndInfo* x : {w, w->pPartner}) {
                if (x) {
                    x->bSound = 0;
                    silenced.push_back(SlotNumber(x));
                }
            }
        }
    }
    if (CMainWindowOps* ops = Ops()) {
        // Buttons are updated after the lock is released, by slot number, which equals the window
        // for a live pane.
        for (int i : silenced)
            ops->EmitSetWndBtnState(i, kButtonSound, false);
        ops->EmitFreshRtMonitor(window);
    }
    return false;
}

bool CRealPlayHandle::SetColor(int brightness, int contrast, int saturation, int hue)
{
    CMD_MSG m;
    // Colour always applies to the active live window, and only while it plays.
    if (!ChannelMessage(CRuntimeRegistry::GetInstance()->m_activeLiveWnd.load(), NTF_RP_SET_COLOUR, true, &m))
        return false;
    m.nPayload[1] = brightness;
    m.nPayload[2] = contrast;
    // Saturation and hue travel in `nParkId` and `nSeqNo`, because payload places 1 and 2 carry
    // brightness and contrast.
    m.nParkId = saturation;
    m.nSeqNo = hue;
    return PostOrShow(&m);
}

bool CRealPlayHandle::GetColorOfWnd(int window)
{
    CMD_MSG m;
    if (!ChannelMessage(window, NTF_RP_GET_COLOUR, true, &m))
        return false;
    return PostOrShow(&m);
}

bool CRealPlayHandle::SetVolume(int window, int volume)
{
    CMD_MSG m;
    if (!ChannelMessage(window, NTF_RP_SET_VOLUME, false, &m))
        return false;
    m.nPayload[1] = volume;
    return PostOrShow(&m);
}

bool CRealPlayHandle::GetVolume(int window)
{
    CMD_MSG m;
    if (!ChannelMessage(window, NTF_RP_GET_VOLUME, false, &m))
        return false;
    return PostOrShow(&m);
}

void CRealPlayHandle::PtzControl(int command, int value)
{
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    CDataManage* store = CDataManage::GetInstance();
    // Steering a camera needs the PTZ right, wherever the request comes from.
    if (!store->HasRight(CDataManage::RightPtzControl))
        return;
    // PTZ always steers the camera of the active live window, and only while that pane is busy.
    const int window = registry->m_activeLiveWnd.load();
    CMD_MSG m = MakeCmdMsg(REQ_CFG_PTZ_DIRECTION, MSG_REQUEST);
    {
        auto lock = registry->LockSlots();
        const CPlayWndInfo* w = registry->GetWndInfo(SlotOf(window, kOpenerLive));
        if (!w || w->nState != 1)
            return;
        m.nPayload[0] = w->nChannel;
        m.nPayload[6] = w->lDevId;
    }
    PTZ_RUN_STATE run{};
    const bool hasRun = store->GetPtzRunState(ChannelKey(m.nPayload[6], m.nPayload[0]), &run) == 0;
    // The camera's current action selects a toggle below; 0 when the store has no run state for
    // it.
    const int action = hasRun ? run.nAction : 0;
    const int speed = registry->m_ptzSpeed.load();
    switch (command) {
    // Direction commands carry the stored speed and the caller's value; commands 4 to 9 do the
    // same under the preset code.
    case 0: case 1: case 2: case 3: case 32: case 33: case 34: case 35:
        m.nPayload[1] = command, m.nPayload[2] = speed, m.nPayload[8] = value;
        break;
    case 4: case 5: case 6: case 7: case 8: case 9:
        m.nCmdCode = REQ_CFG_PTZ_PRESET;
        m.nPayload[1] = command, m.nPayload[2] = speed, m.nPayload[8] = value;
        break;
    // Command 10 is sent only for value 0, with the stored preset in place of a value.
    case 10:
        if (value != 0)
            return;
        m.nCmdCode = REQ_CFG_PTZ_OTHER;
        m.nPayload[1] = command, m.nPayload[2] = registry->m_ptzPreset.load();
        break;
    case 13:
        m.nCmdCode = REQ_CFG_PTZ_OTHER;
        m.nPayload[1] = command, m.nPayload[2] = registry->m_ptzCruise.load(), m.nPayload[8] = value;
        break;
    case 14: case 15:
        m.nCmdCode = REQ_CFG_PTZ_OTHER;
        // Commands 14 and 15 become code 53 for a nonzero value and 52 otherwise, with payload 2
        // as 1 for 14 and 2 for 15.
        m.nPayload[1] = value != 0 ? 53 : 52, m.nPayload[2] = command == 14 ? 1 : 2;
        break;
    case 39:
        m.nCmdCode = REQ_CFG_PTZ_OTHER;
        // Toggles: 39 becomes 40 while the action is 4. Likewise 43 becomes 44 while it is 1, and
        // 47 becomes 48 while it is 2. So command 43 with action 1 sends 44.
        m.nPayload[1] = action == 4 ? 40 : 39;
        break;
    case 41: case 42: case 43: case 44:
        m.nCmdCode = REQ_CFG_PTZ_OTHER;
        m.nPayload[1] = command == 43 && action == 1 ? 44 : command, m.nPayload[2] = 1;
        break;
    case 45: case 46: case 47: case 48: case 52: case 53:
        m.nCmdCode = REQ_CFG_PTZ_OTHER;
        m.nPayload[1] = command == 47 && action == 2 ? 48 : command, m.nPayload[2] = 1;
        break;
    default:
        // An unlisted command sends nothing.
        return;
    }
    Post(&m);
}

void CRealPlayHandle::ApplySvacSetting(int32_t devId, int32_t channel, int window, int showType)
{
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    SVAC_CHANNEL_INFO svac{};
    // Nothing is sent for a channel without SVAC information or without SVAC support.
    if (CDataManage::GetInstance()->GetChannelSvacInfo(devId, channel, &svac) != 0 || !svac.bySvacSupported)
        return;
    const int slot = SlotOf(window, kOpenerLive);
    if (slot < 0)
        return;
    CMD_MSG m = MakeCmdMsg(REQ_RP_SVAC_SHOW, MSG_REQUEST);
    m.nPayload[0] = channel;
    m.nPayload[1] = showType;
    m.nPayload[6] = devId;
    // The whole password as typed; the region-of-interest flag on its own.
    static_assert(sizeof m.szText1 >= decodekey::kMaxPasswordBytes + 1);
    // The copy stops at the first zero byte or at `kMaxPasswordBytes`, whichever comes first.
    std::memcpy(m.szText1, svac.szDecodePassword, strnlen(svac.szDecodePassword, decodekey::kMaxPasswordBytes));
    m.nPayload[kPayloadSvacRoi] = svac.byShowRoiFrame ? 1 : 0;
    int partnerToClose = -1;
    {
        auto lock = registry->LockSlots();
        CPlayWndInfo* w = registry->GetWndInfo(slot);
        // Only a busy main-stream live pane takes an SVAC setting.
        if (w->nState != 1 || w->nOpener != kOpenerLive || w->nStreamType != 1)
            return;
        // Leaving show type 3 breaks the pair. Payload 2 and payload 4 name the secondary's window
        // index and slot + 1, the secondary is reset, and the primary becomes a single pane.
        if (w->pPartner && showType != 3) {
            CPlayWndInfo* primary = w->bPrimary ? w : w->pPartner;
            CPlayWndInfo* secondary = w->bPrimary ? w->pPartner : w;
            m.nPayload[2] = secondary->nWndIndex;
            m.nPayload[4] = SlotNumber(secondary) + 1;
            secondary->Reset();
            primary->pPartner = nullptr;
            primary->bPrimary = 0;
            primary->nSvacShowType = showType;
        } else if (!w->pPartner && showType == 3) {
            const int partner = window == CRuntimeRegistry::kLiveWndCount - 1 ? 0 : window + 1;
            if (registry->GetWndInfo(partner)->nState == 1)
                partnerToClose = partner;
        } else {
            w->nSvacShowType = showType;
        }
    }
    // Pairing is done under a fresh lock. The pane is checked again for busy and unpaired, because
    // the lock was released around the neighbour's close.
    if (partnerToClose >= 0 || (showType == 3)) {
        if (partnerToClose >= 0)
            CloseWndVideo(partnerToClose, kOpenerLive);
        auto lock = registry->LockSlots();
        CPlayWndInfo* w = registry->GetWndInfo(slot);
        if (!w->pPartner && w->nState == 1) {
            const int partner = window == CRuntimeRegistry::kLiveWndCount - 1 ? 0 : window + 1;
            CPlayWndInfo* p = registry->GetWndInfo(partner);
            // Payload places for a new pair: 2 window, 4 slot + 1, 5 partner + 1, 8 partner
            // window.
            m.nPayload[2] = window;
            m.nPayload[4] = slot + 1;
            m.nPayload[5] = partner + 1;
            m.nPayload[8] = partner;
            for (CPlayWndInfo* x : {w, p}) {
                x->lDevId = devId;
                x->nChannel = channel;
                x->nStreamType = 1;
                x->nPlayState = 1;
                x->nState = 1;
                x->nOpener = kOpenerLive;
                x->nSvacShowType = showType;
            }
            p->bRecording = w->bRecording;
            p->bSound = w->bSound;
            // The partner takes the pane's recording, sound and open token, so an open result
            // carrying that token matches both panes.
            p->nOpenToken = w->nOpenToken;
            w->pPartner = p;
            p->pPartner = w;
            w->bPrimary = 1;
            p->bPrimary = 0;
        } else {
            // An already paired pane, or one closed meanwhile, only records the show type.
            w->nSvacShowType = showType;
        }
    }
    Post(&m);
    if (CMainWindowOps* ops = Ops())
        ops->EmitSetWndMessage(window, QString());
}

void CRealPlayHandle::NotifyDeviceGone(int32_t devId)
{
    CMD_MSG m = MakeCmdMsg(NTF_DEVICE_OFFLINE, MSG_NOTIFY);
    m.nPayload[6] = devId;
    PostOrShow(&m);
}

int CRealPlayHandle::ParkOpenRequest(const CMD_MSG& msg)
{
    std::lock_guard lock(m_parkLock);
    // Ids start at 1 and are separate from the bus modules' parked ids.
    const int id = ++m_parkSeq;
    m_parked[id] = msg;
    return id;
}

int CRealPlayHandle::TakeOpenRequest(int id, CMD_MSG* out)
{
    std::lock_guard lock(m_parkLock);
    // The entry is removed when taken, so each parked open is resumed at most once.
    auto it = m_parked.find(id);
    if (it == m_parked.end())
        return -1;
    *out = it->second;
    m_parked.erase(it);
    return 0;
}

size_t CRealPlayHandle::ParkedOpens() const
{
    std::lock_guard lock(m_parkLock);
    return m_parked.size();
}

// ---- results ----------------------------------------------------------------------

void CRealPlayHandle::RefreshIdleLiveWindows()
{
    CMainWindowOps* ops = Ops();
    if (!ops)
        return;
    std::vector<int> idle;
    {
        CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
        auto lock = registry->LockSlots();
        // Idle panes are collected under the lock, and the signals are emitted after it is
        // released.
        for (int i = 0; i < CRuntimeRegistry::kLiveWndCount; ++i)
            if (registry->GetWndInfo(i)->nState == 0)
                idle.push_back(i);
    }
    for (int i : idle)
        ops->EmitRefreshWnd(i);
}

void CRealPlayHandle::OperateRecord(int32_t devId, bool success)
{
    CMainWindowOps* ops = Ops();
    const auto dev = CDataManage::GetInstance()->GetDeviceInfo(devId);
    if (!ops || !dev)
        return;
    // The notice carries the device in payload 6 and the login outcome in its text.
    const QString text = halvex3::LoginNoticeText(DeviceName(*dev), success);
    CMD_MSG m = MakeCmdMsg(NTF_ALARM_TEXT, MSG_NOTIFY);
    halvex3::FillOperationNotice(&m, text, Now());
    m.nPayload[6] = devId;
    ops->InsertOperateInfo(m);
}

void CRealPlayHandle::ShowDeviceOnline(int32_t devId)
{
    CMainWindowOps* ops = Ops();
    const auto dev = CDataManage::GetInstance()->GetDeviceInfo(devId);
    if (!ops || !dev)
        return;
    // A device of type 2 gets no channel items; its image is drawn with the type-2 flag set.
    if (dev->DevType != 2)
        ops->EmitCreateDevChannelItem(devId, dev->TotalChannel);
    ops->EmitSetDevImage(devId, 0, dev->DevType == 2);
    ops->EmitInsertDeviceToPlaybackDlg(devId);
}

void CRealPlayHandle::OnReply(const CMD_MSG& request, const CMD_MSG& reply)
{
    CMainWindowOps* ops = Ops();
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    CDataManage* store = CDataManage::GetInstance();
    // Device and channel come from the kept request, since its payload is what this controller
    // wrote.
    const int32_t devId = request.nPayload[6];
    const int32_t channel = request.nPayload[0];
    switch (reply.nCmdCode) {
    case REQ_RP_CLOSE_WINDOW: {
        // Channel image 1 is set only when no pane or module keeps the channel open.
        if (store->GetDeviceInfo(devId) && !ChannelOpen(devId, channel) && ops)
            ops->EmitSetChannelImage(devId, channel, 1);
        // Alarm panes get no window refresh.
        if (request.nPayload[3] == kOpenerAlarm || !ops)
            break;
        const int window = request.nPayload[1], partner = request.nPayload[7];
        bool refreshWindow, refreshPartner;
        {
            // Only a pane the close left idle: one that shows another camera
            // since (a close before an open) keeps its picture and buttons.
            auto lock = registry->LockSlots();
            const CPlayWndInfo* w = registry->GetWndInfo(SlotOf(window, kOpenerLive));
            refreshWindow = w && w->nState == 0;
            const CPlayWndInfo* p = registry->GetWndInfo(SlotOf(partner, kOpenerLive));
            // The partner is refreshed only when the close named one, in payload 5.
            refreshPartner = request.nPayload[5] != 0 && p && p->nState == 0;
        }
        if (refreshWindow)
            ops->EmitRefreshWnd(window);
        if (refreshPartner)
            ops->EmitRefreshWnd(partner);
        break;
    }
    case REQ_RP_CLOSE_CHANNEL:
        if (store->GetDeviceInfo(devId) && !ChannelOpen(devId, channel)) {
            if (ops)
                ops->EmitSetChannelImage(devId, channel, 1);
            RefreshIdleLiveWindows();
        }
        break;
    case REQ_RP_CLOSE_DEVICE:
        // A failed device close changes nothing on screen and sends no logout.
        if (reply.nResult != 0)
            break;
        RefreshIdleLiveWindows();
        if (request.nPayload[0] != 0) {
            CMD_MSG m = MakeCmdMsg(NTF_LOGOUT_DEVICE, MSG_NOTIFY);
            m.nPayload[6] = devId;
            PostOrShow(&m);
        }
        break;
    case REQ_RP_START_RECORD:
    case REQ_RP_STOP_RECORD: {
        // The button shows the store's record state for the channel, not the reply's result.
        const bool on = store->GetHandleRecordState(ChannelKey(devId, channel));
        const int window = request.nParkId;
        int partner = -1;
        bool exists = false;
        {
            auto lock = registry->LockSlots();
            CPlayWndInfo* w = registry->GetWndInfo(SlotOf(window, kOpenerLive));
            // The state is the channel's: a pane that shows another camera
            // by now is not marked with it.
            if (w && (w->nState != 1 || w->lDevId != devId || w->nChannel != channel))
                w = nullptr;
            exists = w != nullptr;
            if (w) {
                w->bRecording = on;
                if (w->pPartner) {
                    w->pPartner->bRecording = on;
                    partner = SlotNumber(w->pPartner);
                }
            }
        }
        // A window number from a payload that names no live window reaches
        // no widget.
        if (!ops || !exists)
            break;
        if (partner >= 0) {
            ops->EmitSetWndBtnState(partner, kButtonRecord, on);
            ops->EmitFreshRtMonitor(partner);
        }
        ops->EmitSetWndBtnState(window, kButtonRecord, on);
        ops->EmitFreshRtMonitor(window);
        break;
    }
    case REQ_RP_SVAC_SHOW:
        OnSvacReply(request, reply);
        break;
    case REQ_LOGIN_DEVICE:
        // A device removed while its login was under way gets no notice.
        if (!store->GetDeviceInfo(devId))
            break;
        if (reply.nResult == 0) {
            ShowDeviceOnline(devId);
            if (ops)
                ops->NotifyDeviceLogined(devId);
            OperateRecord(devId, true);
        } else {
            OperateRecord(devId, false);
        }
        break;
    case REQ_CFG_GET_SVAC_INFO: {
        CMD_MSG open;
        // An open already taken back, or never parked, is not resumed.
        if (TakeOpenRequest(request.nParkId, &open) != 0)
            break;
        // Only into a pane that still waits for this open: one closed or
        // given another camera meanwhile keeps what it shows.
        const int32_t token = open.nPayload[kPayloadOpenToken];
        bool current;
        {
            auto lock = registry->LockSlots();
            const CPlayWndInfo* w = registry->GetWndInfo(SlotOf(open.nPayload[8], open.nPayload[2]));
            // A zero token never matches, so a pane whose open ended in `CloseWndVideo` is left
            // alone.
            current = w && token != 0 && w->nOpenToken == token;
        }
        if (current)
            StartOpen(open.nPayload[6], open.nPayload[0], open.nPayload[1], open.nPayload[8], open.nPayload[2],
                      false, token);
        break;
    }
    case REQ_TALK_START:
        // A failed talk start clears the talk device `StartTalk` set.
        if (reply.nResult != 0)
            registry->m_talkDevId = 0;
        break;
    default:
        break;
    }
}

void CRealPlayHandle::OnSvacReply(const CMD_MSG& request, const CMD_MSG& reply)
{
    CMainWindowOps* ops = Ops();
    // Only a successful reply whose request named a slot in payload 4 restores buttons.
    if (reply.nResult != 0 || request.nPayload[4] == 0 || !ops)
        return;
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    const int active = registry->m_activeLiveWnd.load();
    // The window from payload 2 always, plus the partner window from payload 8 when payload 5
    // named a pair.
    std::vector<int> windows{request.nPayload[2]};
    if (request.nPayload[5] != 0)
        windows.push_back(request.nPayload[8]);
    for (int window : windows) {
        bool rec = false, sound = false, exists = false;
        {
            auto lock = registry->LockSlots();
            if (const CPlayWndInfo* w = registry->GetWndInfo(SlotOf(window, kOpenerLive))) {
                exists = true;
                rec = w->bRecording;
                sound = w->bSound;
            }
        }
        if (!exists)
            continue;
        ops->EmitSetWndBtnState(window, kButtonRecord, rec);
        // Button 3 is the sound button, `kButtonSound`.
        ops->EmitSetWndBtnState(window, 3, sound);
        // An unpaired window refreshes the monitor only when it is the active one; a pair
        // refreshes the active window once, after the loop.
        if (request.nPayload[5] == 0 && window == active)
            ops->EmitFreshRtMonitor(window);
    }
    if (request.nPayload[5] != 0)
        ops->EmitFreshRtMonitor(active);
}

void CRealPlayHandle::OnNotify(const CMD_MSG& msg)
{
    switch (msg.nCmdCode) {
    case NTF_DEVICE_LOGIN_STATE: OnDeviceState(msg); break;
    case NTF_LIVE_OPEN_RESULT: OnVideoOpenResult(msg); break;
    case NTF_ALARM_LINK_ACTIONS: OnAlarmLink(msg); break;
    case NTF_REFRESH_LIVE_WINDOW: OnWndRefresh(msg); break;
    case NTF_RECORD_FILE_CLOSED: OnRecordState(msg); break;
    case NTF_RECORD_DISK_LOW: {
        std::function<void()> cleanup;
        {
            std::lock_guard lock(m_hookLock);
            // The cleanup hook is copied under the lock and run after releasing it, so it may take
            // as long as it needs.
            cleanup = m_index.startCleanup;
        }
        if (cleanup)
            cleanup();
        break;
    }
    case NTF_FILE_WRITTEN: OnCaptureResult(msg); break;
    default: break;
    }
}

void CRealPlayHandle::OnDeviceState(const CMD_MSG& msg)
{
    CMainWindowOps* ops = Ops();
    CDataManage* store = CDataManage::GetInstance();
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    const int32_t devId = msg.nPayload[6];
    const int32_t word = msg.nPayload[7];
    const int32_t state = store->GetDeviceState(devId);
    const bool known = store->GetDeviceInfo(devId).has_value();
    // State 2 for a known device shows it online. Any other state, or an unknown device, takes the
    // offline path.
    if (state == 2 && known) {
        ShowDeviceOnline(devId);
        if (ops)
            ops->EmitUpdateDevice(devId);
    } else {
        if (known) {
            // A nonzero word means the device dropped. A logout carrying the word is posted, and
            // live panes of the device are marked to reconnect. A disconnect alarm stamped with
            // `Now` is inserted. With word 0 only the emap alarm is cleared.
            if (word != 0) {
                CMD_MSG out = MakeCmdMsg(NTF_LOGOUT_DEVICE, MSG_NOTIFY);
                out.nPayload[6] = devId;
                out.nPayload[7] = word;
                PostOrShow(&out);
                NotifyDeviceGone(devId);
                int marked = 0;
                {
                    auto lock = registry->LockSlots();
                    for (int i = 0; i < CRuntimeRegistry::kLiveWndCount; ++i) {
                        CPlayWndInfo* w = registry->GetWndInfo(i);
                        if (w->nState == 1 && w->lDevId == devId && w->nOpener == kOpenerLive) {
                            w->bReconnect = 1;
                            ++marked;
                        }
                    }
                }
                // One reconnect timer start per marked pane; three panes of the device start it
                // three times.
                for (int i = 0; ops && i < marked; ++i)
                    ops->EmitStartReconnectTimer();
                if (ops) {
                    CMD_MSG alarm = MakeCmdMsg(NTF_ALARM_TEXT, MSG_NOTIFY);
                    alarm.nPayload[1] = ALARM_CLASS_DISCONNECT;
                    alarm.nPayload[6] = devId;
                    alarm.nPayload[7] = int32_t(Now());
                    ops->InsertAlarmInfo(alarm);
                }
            }
            if (ops)
                ops->EmapEmitDeviceAlarm(devId, 0);
        }
        // The playback dialog loses the device on every non-online state, whether the store knows
        // the device or not.
        if (ops)
            ops->EmitDelDeviceFromPlaybackDlg(devId);
    }
    if (ops)
        ops->RTMonitorOnBusNotify(msg);
}

void CRealPlayHandle::OnVideoOpenResult(const CMD_MSG& msg)
{
    CMainWindowOps* ops = Ops();
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    const int result = msg.nPayload[0];
    const int window = msg.nPayload[2];
    // A nonzero payload 6 marks an alarm pane and selects the alarm slot range.
    const bool alarm = msg.nPayload[6] != 0;
    const int32_t token = msg.nPayload[kPayloadOpenToken];
    const int slot = SlotOf(window, alarm ? kOpenerAlarm : kOpenerLive);
    if (slot < 0)
        return;
    int32_t devId = 0, channel = 0;
    bool refreshButtons = false;
    {
        auto lock = registry->LockSlots();
        CPlayWndInfo* w = registry->GetWndInfo(slot);
        // The answer to an open the pane has moved on from changes nothing:
        // the close or open that moved it on went to the module after that
        // open, so the module has let go of whatever it opened for it.
        if (w->nOpenToken != token)
            return;
        devId = w->lDevId;
        channel = w->nChannel;
        // Success clears the reconnect marks. Buttons are refreshed only for the active live
        // window, and an alarm pane records when it opened.
        if (result == 0) {
            w->bReconnect = 0;
            if (w->pPartner)
                w->pPartner->bReconnect = 0;
            refreshButtons = !alarm && window == registry->m_activeLiveWnd.load();
            if (alarm)
                w->tOpen = uint32_t(Now());
        } else if (result < 0) {
            // A failed open resets a pane unless it waits to reconnect. The partner is reset only
            // if it still holds the same open.
            if (w->pPartner && !w->pPartner->bReconnect && w->pPartner->nOpenToken == token)
                w->pPartner->Reset();
            if (!w->bReconnect)
                w->Reset();
        } else {
            // A positive result resets this pane and its partner when another busy pane of the
            // same kind already shows the same device, channel and stream. For example, window 3
            // is reset when window 0 shows that camera.
            const int first = alarm ? CRuntimeRegistry::kAlarmWndBase : 0;
            const int count = alarm ? CRuntimeRegistry::kAlarmWndCount : CRuntimeRegistry::kLiveWndCount;
            for (int i = first; i < first + count; ++i) {
                const CPlayWndInfo* o = registry->GetWndInfo(i);
                if (i != slot && o->nState == 1 && o->nStreamType == w->nStreamType && o->lDevId == w->lDevId &&
                    o->nChannel == w->nChannel) {
                    if (w->pPartner)
                        w->pPartner->Reset();
                    w->Reset();
                    break;
                }
            }
        }
    }
    if (result == 0 && ops) {
        // The channel image changes only for a device the store still knows.
        if (CDataManage::GetInstance()->GetDeviceInfo(devId))
            ops->EmitSetChannelImage(devId, channel, 0);
        if (refreshButtons)
            ops->EmitRefreshWndBtnStatus(window);
    }
}

void CRealPlayHandle::OnAlarmLink(const CMD_MSG& msg)
{
    CMainWindowOps* ops = Ops();
    ALARM_LINK_CONTEXT ctx;
    // The context is taken, and so removed, before anything else, so it is used up even when no
    // pop-up follows.
    if (CRuntimeRegistry::GetInstance()->TakeContext(msg.nPayload[0], &ctx) != 0)
        return;
    if (!ops)
        return;  // no pop-up: the action copy goes with the context
    const SYSTEM_CONFIG cfg = CDataManage::GetInstance()->GetConfig();
    if (cfg.PopDialog)
        ops->EmitShowAlarmVideoDlg();
    const int state = msg.nPayload[2];
    int emap = 0;
    {
        // Unlike the index hooks, the emap reader runs with `m_hookLock` held.
        std::lock_guard lock(m_hookLock);
        if (m_emapReader && ctx.pAction)
            emap = m_emapReader(*ctx.pAction);
    }
    if (emap != 0) {
        if (cfg.PopEmap)
            ops->EmitShowEmap();
        ops->EmapEmitAlarm(ctx.lDevId, ctx.nChannel, ctx.nAlarmType, state);
    }
    // Only state 1 starts the alarm-video handling.
    if (state == 1)
        ops->AlarmVideoHandleAlarm(ctx);
}

void CRealPlayHandle::OnWndRefresh(const CMD_MSG& msg)
{
    CMainWindowOps* ops = Ops();
    const int window = msg.nPayload[2];
    // Only a zero result for a valid live window refreshes anything.
    if (!ops || msg.nPayload[0] != 0 || SlotOf(window, kOpenerLive) < 0)
        return;
    ops->EmitRefreshWnd(window);
    ops->EmitFreshRtMonitor(window);
    const auto dev = CDataManage::GetInstance()->GetDeviceInfo(msg.nPayload[6]);
    if (!dev)
        return;
    // A type-2 device gets its device image; any other gets the image of the channel in payload 7.
    if (dev->DevType == 2)
        ops->EmitSetDevImage(dev->ID, 0, true);
    else
        ops->EmitSetChannelImage(dev->ID, msg.nPayload[7], 0);
}

void CRealPlayHandle::OnRecordState(const CMD_MSG& msg)
{
    CMainWindowOps* ops = Ops();
    CDataManage* store = CDataManage::GetInstance();
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    const int32_t devId = msg.nPayload[6];
    const int32_t channel = msg.nPayload[0];
    const int reason = msg.nPayload[1];
    const auto dev = store->GetDeviceInfo(devId);
    if (!dev)
        return;
    // Reason 1 marks the channel recording; any other reason marks it stopped, and reason 2 also
    // shows the disk-full tip.
    const bool on = reason == 1;
    // The store is updated first, so a start or stop record reply arriving later reads the same
    // state.
    store->SetHandleRecordState(ChannelKey(devId, channel), on);
    int window = -1, partner = -1;
    {
        auto lock = registry->LockSlots();
        if (CPlayWndInfo* w = registry->FindLiveWndInfo(devId, channel)) {
            w->bRecording = on;
            window = SlotNumber(w);
            if (w->pPartner) {
                w->pPartner->bRecording = on;
                partner = SlotNumber(w->pPartner);
            }
        }
    }
    if (ops) {
        for (int x : {window, partner}) {
            if (x < 0)
                continue;
            ops->EmitSetWndBtnState(x, kButtonRecord, on);
            ops->EmitFreshRtMonitor(x);
        }
        if (reason == 2)
            ops->EmitShowTipMessage(
                Text("Tip.The disk is full,so all the handle record is stoped,please remove the files in the disk!"));
    }
    // The text fields are copied into buffers one byte longer, so they end in zero even when full.
    char name[kMsgTextSize + 1] = {}, folder[kMsgTextSize + 1] = {};
    std::memcpy(name, msg.szText1, kMsgTextSize);
    std::memcpy(folder, msg.szText2, kMsgTextSize);
    if (!name[0] || !folder[0])
        return;
    const QString path = QString::fromUtf8(folder) + QLatin1Char('/') + QString::fromUtf8(name);
    QFileInfo file(path);
    if (!file.exists())
        return;
    // A recording of 102400 bytes or less is deleted and not indexed.
    if (file.size() <= kSmallestIndexedRecord) {
        QFile::remove(path);
        return;
    }
    std::function<int(const RECORD_FILE_INFO&)> insert;
    {
        std::lock_guard lock(m_hookLock);
        insert = m_index.insert;
    }
    if (!insert)
        return;
    RECORD_FILE_INFO row;
    // The row has type 4 and no picture flag, start and end come from payloads 7 and 8, and size
    // is in whole kB. A 5242880-byte file gives 5120.
    FillIndexRow(&row, devId, channel, 4, false, uint32_t(msg.nPayload[7]), uint32_t(msg.nPayload[8]),
                 path.toUtf8(), uint32_t(file.size() / 1024), dev->Adress);
    insert(row);
}

void CRealPlayHandle::OnCaptureResult(const CMD_MSG& msg)
{
    const auto dev = CDataManage::GetInstance()->GetDeviceInfo(msg.nPayload[6]);
    char path[kMsgTextSize + 1] = {};
    std::memcpy(path, msg.szText1, kMsgTextSize);
    const QFileInfo file(QString::fromUtf8(path));
    if (msg.nResult != 0) {
        // The operator asked for it (or an alarm linked it): a snapshot that
        // was not taken is said so, with its reason, not dropped in silence.
        CMD_MSG failed = msg;
        // For a device removed meanwhile, the result is replaced with `CAPTURE_DEVICE_REMOVED`, so
        // that reason is the one shown.
        if (!dev)
            failed.nResult = CAPTURE_DEVICE_REMOVED;
        const QString reason = GetResultMessage(&failed);
        ShowOperationNotice(dev ? CameraLabel(DeviceName(*dev), msg.nPayload[0]) + QLatin1Char(' ') + reason
                                : reason);
        return;
    }
    // Nothing is indexed for an unknown device, an empty path, or a file that is not there.
    if (!dev || !path[0] || !file.exists())
        return;
    std::function<int(const RECORD_FILE_INFO&)> insert;
    {
        std::lock_guard lock(m_hookLock);
        insert = m_index.insert;
    }
    if (!insert)
        return;
    RECORD_FILE_INFO row;
    // The picture row takes its type from payload 1, and both its start and end from payload 7.
    FillIndexRow(&row, dev->ID, msg.nPayload[0], msg.nPayload[1], true, uint32_t(msg.nPayload[7]),
                 uint32_t(msg.nPayload[7]), QByteArray(path), uint32_t(file.size() / 1024), dev->Adress);
    insert(row);
}
