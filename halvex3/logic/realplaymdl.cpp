/*
 * Runs live video for device channels on the module bus: it opens and closes play sessions into
 * window panes, starts and stops manual recordings, and takes snapshots. Opens and snapshots for a
 * device that is not logged in are parked behind a login, and OnReply resumes or fails them once
 * the login answers. Sessions live in m_sessions, keyed by ChannelKey and guarded by m_tableLock,
 * while CDataManage holds each channel's status. A disk-watch thread checks free space and splits
 * long recordings. A capture-watch thread and decode-thread callbacks only enqueue messages back
 * to this module, so their work runs in its own handlers.
 */
#include "logic/realplaymdl.h"

#include "base/channelkey.h"
#include "base/filenamepart.h"
#include "data/datamanage.h"
#include "data/datapaths.h"
#include "data/devicename.h"
#include "logic/operationnotice.h"
#include "logic/runtimeregistry.h"
#include "media/decodechannel.h"
#include "media/decodechannelmanager.h"
#include "media/realplaysession.h"
#include "base/globalfunc.h"
#include "logic/busmsg.h"
#include "base/language.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QtEndian>

#include <cstring>

// QtCriticalMsg is the lowest severity enabled by default, so the qCWarning lines below stay
// silent unless logging rules enable this category.
Q_LOGGING_CATEGORY(lcRealPlay, "halvex.realplay", QtCriticalMsg)

namespace {

// Opener kinds arrive in payload slot 2 of an open or snapshot message and mark who asked for the
// stream.
constexpr int kOpenerLivePage = 1;
constexpr int kOpenerAlarmPopup = 2;
// The player's picture types: 0 JPEG, anything else BMP.
constexpr int kPictureBmp = 1;

// The bit of an opener kind in the channel status; 0 for unknown kinds, so
// that no shift ever leaves the word.
int32_t OpenerBit(int opener)
{
    // Kinds 1 to 3 map to bits 1, 2 and 4; for example, the alarm pop-up (2) gives 0b10. Any other
    // kind gives 0, so it never sets a status bit and never matches the already-open test in
    // HandleOpenVideo.
    return opener >= 1 && opener <= 3 ? int32_t(1) << (opener - 1) : 0;
}

// Counts UTF-8 bytes, not characters, and must stay strictly below kMsgTextSize; a name of ten
// three-byte characters already takes 30 bytes.
bool FitsText(const QString& s)
{
    return s.toUtf8().size() < kMsgTextSize;
}

// Production free-space reader; on failure it returns false and leaves *freeMiB untouched, which
// CheckDiskSpace treats as low space.
bool DefaultFreeSpace(const QString& folder, uint64_t* freeMiB)
{
    uint32_t v = 0;
    if (!GetDiskFreeSpace(&v, folder.toUtf8().constData(), 1))
        return false;
    *freeMiB = v;
    return true;
}

} // namespace

// Each injectable collaborator (clock, timers, free-space reader) falls back to its production
// default when the options leave it empty.
CRealPlayMdl::CRealPlayMdl(CProcessBase* router, Options options)
    : CProcessBase(router, false),
      m_clock(options.clock ? options.clock : SystemWallClock()),
      m_diskTimer(options.diskTimer ? options.diskTimer : std::make_shared<CSteadyWorkerTimer>()),
      m_freeSpace(options.freeSpace ? options.freeSpace : FreeSpaceReader(&DefaultFreeSpace)),
      m_relay(std::make_shared<PictureRelay>()),
      m_captureTimer(options.captureTimer ? options.captureTimer : std::make_shared<CSteadyWorkerTimer>())
{
    // The relay points back at this module so decode-thread callbacks can reach it only through
    // the relay's lock.
    m_relay->module = this;
}

// Teardown order matters: cutting the relay first means a callback already inside the lock
// finishes and later ones find no module. Both watch threads are then joined before the sessions
// they touch are destroyed.
CRealPlayMdl::~CRealPlayMdl()
{
    {
        // A decode thread may still hold a next-picture callback.
        std::lock_guard lock(m_relay->lock);
        m_relay->module = nullptr;
    }
    Stop(-1);
    StopCaptureWatch();
    StopDiskWatch();
    RemoveAllSessions();
}

// Payload panes count from 1 and registry slots from 0, so pane 3 reads slot 2; pane 0, a negative
// pane or one past kWndSlotCount means no window and gives null.
void* CRealPlayMdl::WindowOfPayload(int32_t value)
{
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    if (!registry || value <= 0 || value > CRuntimeRegistry::kWndSlotCount)
        return nullptr;
    auto lock = registry->LockSlots();
    const CPlayWndInfo* w = registry->GetWndInfo(value - 1);
    return w ? w->hWnd : nullptr;
}

bool CRealPlayMdl::HasSession(const std::string& key) const
{
    std::lock_guard lock(m_tableLock);
    return m_sessions.count(key) != 0;
}

int CRealPlayMdl::SessionPort(const std::string& key) const
{
    std::lock_guard lock(m_tableLock);
    auto it = m_sessions.find(key);
    // -1 stands for no session, the same value HandleCloseVideoByCamera tests with Port() >= 0.
    return it == m_sessions.end() ? -1 : it->second->Port();
}

bool CRealPlayMdl::SessionRecording(const std::string& key) const
{
    std::lock_guard lock(m_tableLock);
    auto it = m_sessions.find(key);
    return it != m_sessions.end() && it->second->IsRecording();
}

size_t CRealPlayMdl::SessionCount() const
{
    std::lock_guard lock(m_tableLock);
    return m_sessions.size();
}

void CRealPlayMdl::RemoveAllSessions()
{
    std::lock_guard lock(m_tableLock);
    m_sessions.clear();
}

// ---- bus ------------------------------------------------------------------

int CRealPlayMdl::OnRequest(MDL_MSG* msg)
{
    // Requests answer through ReplyOk on success; unknown codes and failures return -1.
    switch (msg->nCmdCode) {
    case REQ_RP_CLOSE_WINDOW: return HandleCloseVideoByWndNo(msg);
    case REQ_RP_CLOSE_CHANNEL: return HandleCloseVideoByCamera(msg);
    case REQ_RP_CLOSE_DEVICE: return HandleCloseDevice(msg);
    case REQ_RP_START_RECORD: return HandleStartRecord(msg);
    case REQ_RP_STOP_RECORD: return HandleStopRecord(msg);
    case REQ_RP_SVAC_SHOW: return HandleSvacSetting(msg);
    default: return -1;
    }
}

int CRealPlayMdl::OnNotify(MDL_MSG* msg)
{
    // Live channel commands are checked before the switch and are always reported as handled, even
    // when no session exists.
    if (IsLiveChannelCommand(msg->nCmdCode)) {
        HandleChannelCommand(msg);
        return 0;
    }
    switch (msg->nCmdCode) {
    case NTF_RP_OPEN:
        return HandleOpenVideo(msg);
    case NTF_RP_SNAPSHOT:
        HandleCapturePicture(msg);
        return 0;
    case NTF_RP_DEVICE_OFFLINE:
        HandleDeviceGone(msg);
        return 0;
    case NTF_RP_PICTURE_READY:
        HandlePictureReady(msg);
        return 0;
    case NTF_RP_CAPTURE_CHECK:
        HandleCaptureCheck();
        return 0;
    default:
        return -1;
    }
}

// Only login replies resume work. The request carries the park id of the open or snapshot that
// waited for it.
int CRealPlayMdl::OnReply(MDL_MSG* reply, MDL_MSG* request)
{
    if (reply->nCmdCode != REQ_LOGIN_DEVICE)
        return 0;
    MDL_MSG parked;
    // TakeParked fails when CancelParkedOpen already took the message back, so nothing is resumed.
    if (TakeParked(request->nParkId, &parked) != 0)
        return 0;  // taken back: its pane moved on
    if (parked.nCmdCode == NTF_RP_OPEN) {
        // The pane entry is erased only when it still holds this park id; a newer open for the
        // same pane keeps its own entry.
        auto it = m_parkedOpens.find(parked.nPayload[4]);
        if (it != m_parkedOpens.end() && it->second.parkId == request->nParkId)
            m_parkedOpens.erase(it);
    }
    // The operator notice goes out before the resumed open or the failure result.
    OnLoginReply(parked, reply->nResult);
    // Results 0 and 1 both count as logged in; the resumed handler reads the device state again
    // and may park once more if it is still 0.
    if (reply->nResult == 0 || reply->nResult == 1) {
        if (parked.nCmdCode == NTF_RP_OPEN)
            HandleOpenVideo(&parked);
        else if (parked.nCmdCode == NTF_RP_SNAPSHOT)
            HandleCapturePicture(&parked);
    } else if (parked.nCmdCode == NTF_RP_OPEN) {
        NotifyOpenResult(&parked, -1);
    } else if (parked.nCmdCode == NTF_RP_SNAPSHOT) {
        // The snapshot's requester waits for its result like any other, and
        // the operator is told why it was not taken.
        NotifyCaptureResult(CAPTURE_LOGIN_FAILED, parked.nPayload[kPayloadDevice], parked.nPayload[kPayloadChannel],
                            parked.nPayload[1], 0, QString());
    }
    return 0;
}

void CRealPlayMdl::OnLoginReply(const MDL_MSG& parked, int result)
{
    // Only live-page opens produce a login notice, and result 1 produces none; result 0 is passed
    // as success.
    if (parked.nPayload[2] != kOpenerLivePage || result == 1 || parked.nCmdCode != NTF_RP_OPEN)
        return;
    const auto dev = CDataManage::GetInstance()->GetDeviceInfo(parked.nPayload[kPayloadDevice]);
    if (!dev)
        return;
    const QString text = halvex3::LoginNoticeText(DeviceName(*dev), result == 0);
    MDL_MSG n = MakeMdlMsg(NTF_ALARM_TEXT, MSG_NOTIFY, MDL_REALPLAY, MDL_GUI);
    halvex3::FillOperationNotice(&n, text, m_clock());
    PostMessage(&n);
}

void CRealPlayMdl::ReplyOk(const MDL_MSG* request)
{
    MDL_MSG reply;
    MakeReply(request, &reply, 0);
    PostMessage(&reply);
}

// With no session to close, the close succeeds only if it took back a parked open; otherwise it
// fails with -1.
int CRealPlayMdl::CloseWithoutSession(const MDL_MSG* request, bool cancelledParked)
{
    if (!cancelledParked)
        return -1;
    ReplyOk(request);
    return 0;
}

// The result goes in slot 0 and slot 8 of the open is echoed in slot 2. Slot 6 flags an alarm
// pop-up, and the open token lets the GUI match the result to its request.
void CRealPlayMdl::NotifyOpenResult(const MDL_MSG* msg, int result)
{
    MDL_MSG n = MakeMdlMsg(NTF_LIVE_OPEN_RESULT, MSG_NOTIFY, MDL_REALPLAY, MDL_GUI);
    n.nPayload[0] = result;
    n.nPayload[2] = msg->nPayload[8];
    n.nPayload[6] = msg->nPayload[2] == kOpenerAlarmPopup ? 1 : 0;
    n.nPayload[kPayloadOpenToken] = msg->nPayload[kPayloadOpenToken];
    PostMessage(&n);
}

bool CRealPlayMdl::CancelParkedOpen(int32_t pane)
{
    // Panes of 0 or less are never recorded in m_parkedOpens, so they never match.
    auto it = pane > 0 ? m_parkedOpens.find(pane) : m_parkedOpens.end();
    if (it == m_parkedOpens.end())
        return false;
    // The map entry is erased before the parked message is taken, so a failed take still leaves no
    // stale pane entry.
    const int parkId = it->second.parkId;
    m_parkedOpens.erase(it);
    MDL_MSG parked;
    if (TakeParked(parkId, &parked) != 0)
        return false;
    // The snapshot an alarm linked to the open is not taken, and is said so.
    if (parked.nPayload[7] != 0)
        NotifyCaptureResult(-1, parked.nPayload[kPayloadDevice], parked.nPayload[kPayloadChannel],
                            parked.nPayload[3], 0, QString());
    // Slot 7 is the open's snapshot request, and slot 3 is its file type, as HandleOpenVideo reads
    // them.
    return true;
}

bool CRealPlayMdl::CancelParkedOpens(const std::function<bool(int32_t devId, int32_t channel)>& match)
{
    // Panes are gathered first because CancelParkedOpen erases from m_parkedOpens, which would
    // break this iteration.
    std::vector<int32_t> panes;
    for (const auto& [pane, open] : m_parkedOpens)
        if (match(open.devId, open.channel))
            panes.push_back(pane);
    bool any = false;
    for (int32_t pane : panes)
        any = CancelParkedOpen(pane) || any;
    return any;
}

// ---- open and close -----------------------------------------------------------

int CRealPlayMdl::HandleOpenVideo(MDL_MSG* msg)
{
    CDataManage* store = CDataManage::GetInstance();
    const int32_t devId = msg->nPayload[kPayloadDevice];
    const int32_t channel = msg->nPayload[kPayloadChannel];
    const int opener = msg->nPayload[2];
    // An open into a pane replaces whatever still waits for that pane.
    CancelParkedOpen(msg->nPayload[4]);
    CancelParkedOpen(msg->nPayload[5]);
    if (!store->GetDeviceInfo(devId)) {
        NotifyOpenResult(msg, -1);
        return 0;
    }
    const int32_t state = store->GetDeviceState(devId);
    // State 0 parks the open behind a login. Only a positive pane is remembered, so a paneless
    // parked open cannot later be cancelled by pane.
    if (state == 0) {
        int parkId = 0;
        if (ParkBehindLogin(msg, MDL_REALPLAY, &parkId) != 0)
            NotifyOpenResult(msg, -1);
        else if (msg->nPayload[4] > 0)
            m_parkedOpens[msg->nPayload[4]] = ParkedOpen{parkId, devId, channel};
        return 0;
    }
    // States other than 0 and 2 send no open result at all.
    if (state != 2)
        return 0;  // the connection is lost; the reconnect reopens it
    void* wnd = WindowOfPayload(msg->nPayload[4]);
    void* partner = WindowOfPayload(msg->nPayload[5]);
    const std::string key = ChannelKey(devId, channel);
    int result = 0;
    // The table lock is held through the result notification and any snapshot, so CaptureSession
    // runs with it and takes m_captureLock inside it.
    std::lock_guard lock(m_tableLock);
    // operator[] creates an empty slot for a new key, which is filled just below.
    auto& slot = m_sessions[key];
    if (!slot)
        slot = std::make_unique<CRealPlaySession>(devId, channel);
    CRealPlaySession* s = slot.get();
    const int32_t bit = OpenerBit(opener);
    // A stream already plays. The same opener kind asking again gets result 1 and adds no window;
    // a new kind adds its bit and its windows. For example, live page (1) plus alarm pop-up (2)
    // gives nOpener 3.
    if (s->Handle() != 0) {
        CHANNEL_STATUS st{};
        store->GetChannelStatus(key, &st);
        if (bit != 0 && (st.nOpener & bit)) {
            result = 1;
        } else {
            st.nOpener |= bit;
            store->SetChannelStatus(key, st);
            s->AddDisplayWnd(wnd, partner);
        }
    } else {
        // A first open sets the stream type from slot 1 and records status {1, stream type, opener
        // bit}.
        s->SetStreamType(msg->nPayload[1]);
        if (s->Open(wnd, partner))
            store->SetChannelStatus(key, CHANNEL_STATUS{1, msg->nPayload[1], bit});
        else
            result = -1;
    }
    NotifyOpenResult(msg, result);
    // The follow-up snapshot runs only on result 0, so an already-open channel (result 1) takes
    // none.
    if (result == 0 && msg->nPayload[7] != 0) {
        const int fileType = msg->nPayload[3];
        // A pop-up with a path in its text writes exactly there; every other opener gets a
        // generated name in the configured picture format.
        if (opener == kOpenerAlarmPopup && msg->szText1[0]) {
            // The pop-up names its snapshot itself, always a BMP.
            const QString path = AlarmSnapshotPath(msg->szText1);
            if (path.isEmpty())
                NotifyCaptureResult(-1, devId, channel, fileType, 0, QString());
            else
                CaptureSession(s, devId, channel, fileType, kPictureBmp, path);
        } else {
            STORAGE_CONFIG storage;
            store->GetStorageConfig(&storage);
            CaptureSession(s, devId, channel, fileType, storage.PictureFormat);
        }
    }
    return 0;
}

int CRealPlayMdl::HandleCloseVideoByWndNo(MDL_MSG* msg)
{
    CDataManage* store = CDataManage::GetInstance();
    const int32_t devId = msg->nPayload[kPayloadDevice];
    const int32_t channel = msg->nPayload[kPayloadChannel];
    // A pane whose open still waits for its login: the close takes it back.
    const bool cancelled = CancelParkedOpen(msg->nPayload[4]) | CancelParkedOpen(msg->nPayload[5]);
    const std::string key = ChannelKey(devId, channel);
    std::lock_guard lock(m_tableLock);
    // A device no longer known is treated as having no session.
    auto it = store->GetDeviceInfo(devId) ? m_sessions.find(key) : m_sessions.end();
    if (it == m_sessions.end())
        return CloseWithoutSession(msg, cancelled);
    CRealPlaySession* s = it->second.get();
    // Slot 2 asks for a running recording to stop with this close, reported with reason 0.
    if (msg->nPayload[2] != 0 && s->IsRecording())
        StopSessionRecord(s, devId, channel, 0);
    // Opener kind 0 in slot 3 defaults to the live page.
    const int opener = msg->nPayload[3] == 0 ? kOpenerLivePage : msg->nPayload[3];
    s->Close(WindowOfPayload(msg->nPayload[4]), WindowOfPayload(msg->nPayload[5]));
    // If other windows keep the stream playing, only this opener's bit is cleared. Otherwise the
    // session leaves the table and the channel status is zeroed.
    if (s->Handle() != 0) {
        CHANNEL_STATUS st{};
        store->GetChannelStatus(key, &st);
        st.nOpener &= ~OpenerBit(opener);
        store->SetChannelStatus(key, st);
    } else {
        m_sessions.erase(it);
        store->SetChannelStatus(key, CHANNEL_STATUS{0, 0, 0});
    }
    ReplyOk(msg);
    return 0;
}

int CRealPlayMdl::HandleCloseVideoByCamera(MDL_MSG* msg)
{
    CDataManage* store = CDataManage::GetInstance();
    const int32_t devId = msg->nPayload[kPayloadDevice];
    const int32_t channel = msg->nPayload[kPayloadChannel];
    const bool cancelled =
        CancelParkedOpens([&](int32_t d, int32_t c) { return d == devId && c == channel; });
    const std::string key = ChannelKey(devId, channel);
    std::lock_guard lock(m_tableLock);
    auto it = store->GetDeviceInfo(devId) ? m_sessions.find(key) : m_sessions.end();
    if (it == m_sessions.end())
        return CloseWithoutSession(msg, cancelled);
    CRealPlaySession* s = it->second.get();
    // This closes every window at once; the session object stays in the table, unlike a close by
    // pane.
    if (s->Port() >= 0) {
        if (s->IsRecording())
            StopSessionRecord(s, devId, channel, 0);
        s->Close(nullptr, nullptr);
        store->SetChannelStatus(key, CHANNEL_STATUS{0, 0, 0});
    }
    ReplyOk(msg);
    return 0;
}

void CRealPlayMdl::CloseDeviceSessions(int32_t devId, bool storeStatus)
{
    CDataManage* store = CDataManage::GetInstance();
    std::lock_guard lock(m_tableLock);
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        CRealPlaySession* s = it->second.get();
        // Sessions of other devices, and ones that no longer play, are left in the table.
        if (!KeyBelongsToDevice(it->first, devId) || s->Handle() == 0) {
            ++it;
            continue;
        }
        int32_t channel = 0;
        SplitChannelKey(it->first, nullptr, &channel);
        if (s->IsRecording())
            StopSessionRecord(s, devId, channel, 0);
        s->Close(nullptr, nullptr);
        if (storeStatus)
            store->SetChannelStatus(it->first, CHANNEL_STATUS{0, 0, 0});
        // erase returns the next iterator, keeping the loop valid while sessions are removed.
        it = m_sessions.erase(it);
    }
}

int CRealPlayMdl::HandleCloseDevice(MDL_MSG* msg)
{
    const int32_t devId = msg->nPayload[kPayloadDevice];
    // A requested device close also drops that device's parked opens and replies. The offline
    // notice below does neither and leaves the stored channel status as it was.
    CancelParkedOpens([devId](int32_t d, int32_t) { return d == devId; });
    CloseDeviceSessions(devId, true);
    ReplyOk(msg);
    return 0;
}

void CRealPlayMdl::HandleDeviceGone(MDL_MSG* msg)
{
    CloseDeviceSessions(msg->nPayload[kPayloadDevice], false);
}

int CRealPlayMdl::HandleSvacSetting(MDL_MSG* msg)
{
    const std::string key = ChannelKey(msg->nPayload[kPayloadDevice], msg->nPayload[kPayloadChannel]);
    std::lock_guard lock(m_tableLock);
    auto it = m_sessions.find(key);
    if (it == m_sessions.end())
        return -1;
    // szText1 is passed with its full buffer size; the reply is sent only when the session accepts
    // the setting.
    if (!it->second->ApplySvacSetting(msg->nPayload[1], msg->szText1, sizeof msg->szText1,
                                      msg->nPayload[kPayloadSvacRoi] != 0, WindowOfPayload(msg->nPayload[4]),
                                      WindowOfPayload(msg->nPayload[5])))
        return -1;
    ReplyOk(msg);
    return 0;
}

void CRealPlayMdl::HandleChannelCommand(MDL_MSG* msg)
{
    const int32_t devId = msg->nPayload[kPayloadDevice];
    const int32_t channel = msg->nPayload[kPayloadChannel];
    const std::string key = ChannelKey(devId, channel);
    std::lock_guard lock(m_tableLock);
    auto it = m_sessions.find(key);
    CRealPlaySession* s = it == m_sessions.end() ? nullptr : it->second.get();
    // Setters do nothing without a session, but getters still answer so the GUI is never left
    // waiting.
    switch (msg->nCmdCode) {
    case NTF_RP_SOUND_ON:
        if (s)
            s->PlaySound();
        break;
    case NTF_RP_SET_COLOUR:
        // The saturation travels in the parked identifier, the hue in the
        // sequence number.
        if (s)
            s->SetColor(msg->nPayload[1], msg->nPayload[2], msg->nParkId, msg->nSeqNo);
        break;
    case NTF_RP_GET_COLOUR: {
        // 64 is what the GUI receives for each colour value when no session exists.
        int b = 64, c = 64, sat = 64, hue = 64;
        if (s)
            s->GetColor(&b, &c, &sat, &hue);
        // The colour reply puts channel in slot 0, device in slot 6 and hue in slot 7, apart from
        // brightness, contrast and saturation in slots 1 to 3.
        MDL_MSG n = MakeMdlMsg(NTF_COLOUR_VALUES, MSG_NOTIFY, MDL_REALPLAY, MDL_GUI);
        n.nPayload[0] = channel;
        n.nPayload[1] = b;
        n.nPayload[2] = c;
        n.nPayload[3] = sat;
        n.nPayload[6] = devId;
        n.nPayload[7] = hue;
        PostMessage(&n);
        break;
    }
    case NTF_RP_SET_VOLUME:
        if (s)
            s->SetVolume(msg->nPayload[1]);
        break;
    case NTF_RP_GET_VOLUME: {
        int level = 0;
        // A failed volume read reports 0, the same as no session.
        if (s && !s->GetVolume(&level))
            level = 0;
        MDL_MSG n = MakeMdlMsg(NTF_VOLUME, MSG_NOTIFY, MDL_REALPLAY, MDL_GUI);
        n.nPayload[0] = channel;
        n.nPayload[1] = level;
        n.nPayload[6] = devId;
        PostMessage(&n);
        break;
    }
    case NTF_RP_OUTLINE:
    case NTF_RP_ZOOM: {
        if (!s)
            break;
        // Corners as little-endian 32-bit pairs at the start of each text.
        const int x1 = qFromLittleEndian<qint32>(msg->szText1), y1 = qFromLittleEndian<qint32>(msg->szText1 + 4);
        const int x2 = qFromLittleEndian<qint32>(msg->szText2), y2 = qFromLittleEndian<qint32>(msg->szText2 + 4);
        // Only the main pane (slot 4) is used; an unknown pane ignores the rectangle.
        void* wnd = WindowOfPayload(msg->nPayload[4]);
        if (!wnd)
            break;
        // The live page posts the dragged frame as an outline and the
        // chosen region as the zoom, with its enable flag.
        if (msg->nCmdCode == NTF_RP_ZOOM)
            s->SetZoomRect(wnd, x1, y1, x2, y2, msg->nPayload[2] != 0);
        else
            s->SetOutlineRect(wnd, x1, y1, x2, y2);
        break;
    }
    default:
        break;
    }
}

// ---- recording ------------------------------------------------------------------

void CRealPlayMdl::NotifyRecordState(int32_t devId, int32_t channel, int reason, const CRealPlaySession* s)
{
    // Reasons used here: 0 for a stop or a close, 1 for a split by PackRecords, 2 for a full disk.
    // Start and stop times are cut to 32 bits.
    MDL_MSG n = MakeMdlMsg(NTF_RECORD_FILE_CLOSED, MSG_NOTIFY, MDL_REALPLAY, MDL_GUI);
    n.nPayload[0] = channel;
    n.nPayload[1] = reason;
    n.nPayload[6] = devId;
    n.nPayload[7] = int32_t(s->RecordStart());
    n.nPayload[8] = int32_t(s->RecordStop());
    SetMsgText(n.szText1, s->RecordFile().toUtf8().constData());
    SetMsgText(n.szText2, s->RecordFolder().toUtf8().constData());
    PostMessage(&n);
}

void CRealPlayMdl::StopSessionRecord(CRealPlaySession* s, int32_t devId, int32_t channel, int reason)
{
    // The recording is stopped before the notice so its stop time and file name are final when
    // sent.
    s->StopRecord();
    NotifyRecordState(devId, channel, reason, s);
}

int CRealPlayMdl::HandleStartRecord(MDL_MSG* msg)
{
    CDataManage* store = CDataManage::GetInstance();
    const int32_t devId = msg->nPayload[kPayloadDevice];
    const int32_t channel = msg->nPayload[kPayloadChannel];
    const std::string key = ChannelKey(devId, channel);
    {
        std::lock_guard lock(m_tableLock);
        auto it = m_sessions.find(key);
        if (it == m_sessions.end() || it->second->IsRecording())
            return -1;
        CRealPlaySession* s = it->second.get();
        // A name or folder that does not fit notification 10's texts would be
        // cut there and the index would point at another file: refuse.
        const auto dev = store->GetDeviceInfo(devId);
        STORAGE_CONFIG storage;
        store->GetStorageConfig(&storage);
        if (!dev)
            return -1;
        // The name is built with a zeroed time only to test its length against the message text;
        // no file is made here.
        struct tm sample {};
        const QString file = CRealPlaySession::RecordFileName(dev->DevFac, DeviceName(*dev), channel, sample);
        if (!FitsText(file) || !FitsText(QDir::cleanPath(storage.HandleRecordPath)))
            return -1;
        const bool started = s->StartRecord(0);
        // The stored manual-record state follows the real outcome, false included.
        store->SetHandleRecordState(key, started);
        if (!started)
            return -1;
    }
    // The watch starts after the table lock is released, since its thread takes that lock.
    StartDiskWatch();
    ReplyOk(msg);
    return 0;
}

int CRealPlayMdl::HandleStopRecord(MDL_MSG* msg)
{
    const int32_t devId = msg->nPayload[kPayloadDevice];
    const int32_t channel = msg->nPayload[kPayloadChannel];
    std::lock_guard lock(m_tableLock);
    auto it = m_sessions.find(ChannelKey(devId, channel));
    if (it == m_sessions.end() || !it->second->IsRecording())
        return -1;
    // The reply goes out before the file-closed notice, both with reason 0.
    it->second->StopRecord();
    ReplyOk(msg);
    NotifyRecordState(devId, channel, 0, it->second.get());
    return 0;
}

void CRealPlayMdl::StartDiskWatch()
{
    // m_watchLock keeps start and stop from interleaving; the running flag is set before the
    // thread exists, so a second call sees it.
    std::lock_guard lock(m_watchLock);
    if (m_watchRunning.load())
        return;
    // A thread that ended on its own (full folder or stopped timer) is still joinable and must be
    // joined before a new one is assigned.
    if (m_diskWatch.joinable())
        m_diskWatch.join();  // a watch that ended on a full folder
    m_watchStop.store(false);
    m_watchRunning.store(true);
    m_diskWatch = std::thread([this] {
        DiskWatchLoop();
        m_watchRunning.store(false);
    });
}

void CRealPlayMdl::StopDiskWatch()
{
    std::lock_guard lock(m_watchLock);
    // Stopping the timer wakes a Wait in progress, so the join below returns without waiting a
    // full period.
    m_watchStop.store(true);
    m_diskTimer->Stop();
    if (m_diskWatch.joinable())
        m_diskWatch.join();
}

void CRealPlayMdl::DiskWatchLoop()
{
    while (!m_watchStop.load()) {
        // When the folder is low, and overwriting (isCover) is off, every recording stops with
        // reason 2 and the watch ends. With overwriting on, the operator is only told and
        // recording goes on.
        if (CheckDiskSpace() == -1) {
            STORAGE_CONFIG storage;
            CDataManage::GetInstance()->GetStorageConfig(&storage);
            if (!storage.isCover) {
                StopAllRecords(2);
                return;
            }
            NotifyDiskFull();
        }
        PackRecords();
        // Wait returns false once the timer is stopped, which ends the loop.
        if (!m_diskTimer->Wait(kDiskWatchPeriod))
            return;
    }
}

int CRealPlayMdl::CheckDiskSpace()
{
    STORAGE_CONFIG storage;
    CDataManage::GetInstance()->GetStorageConfig(&storage);
    uint64_t freeMiB = 0;
    // The folder itself is measured (its nearest existing parent), not the
    // first character of its path.
    if (!m_freeSpace(QDir::cleanPath(storage.HandleRecordPath), &freeMiB))
        return -1;
    return freeMiB <= kLowSpaceMiB ? -1 : 0;
}

void CRealPlayMdl::PackRecords()
{
    const time_t now = m_clock();
    STORAGE_CONFIG storage;
    CDataManage::GetInstance()->GetStorageConfig(&storage);
    // The interval is in minutes, with 0 or less meaning 30; 30 gives 1800 seconds.
    const int64_t interval = int64_t(storage.HandlePackInterval > 0 ? storage.HandlePackInterval : 30) * 60;
    std::lock_guard lock(m_tableLock);
    for (auto& [key, s] : m_sessions) {
        // A recording that has run at least the interval is closed with reason 1 and started again
        // at once. Long recordings are split this way at each watch period.
        if (!s->IsRecording() || int64_t(now) - int64_t(s->RecordStart()) < interval)
            continue;
        int32_t devId = 0, channel = 0;
        SplitChannelKey(key, &devId, &channel);
        StopSessionRecord(s.get(), devId, channel, 1);
        s->StartRecord(0);
    }
}

void CRealPlayMdl::StopAllRecords(int reason)
{
    std::lock_guard lock(m_tableLock);
    for (auto& [key, s] : m_sessions) {
        if (!s->IsRecording())
            continue;
        int32_t devId = 0, channel = 0;
        SplitChannelKey(key, &devId, &channel);
        StopSessionRecord(s.get(), devId, channel, reason);
    }
}

void CRealPlayMdl::NotifyDiskFull()
{
    MDL_MSG n = MakeMdlMsg(NTF_RECORD_DISK_LOW, MSG_NOTIFY, MDL_REALPLAY, MDL_GUI);
    PostMessage(&n);
}

// ---- snapshots ------------------------------------------------------------------

QString CRealPlayMdl::MakeCaptureFileName(int32_t devId, int32_t channel, int fileType, time_t* captureTime)
{
    CDataManage* store = CDataManage::GetInstance();
    const auto dev = store->GetDeviceInfo(devId);
    if (!dev)
        return {};
    STORAGE_CONFIG storage;
    store->GetStorageConfig(&storage);
    // Empty results mean no snapshot: unknown device, no picture folder, a path outside the
    // folder, or a path too long for the message text.
    const QString folder = QDir::cleanPath(storage.PicturePath);
    if (folder.isEmpty())
        return {};
    const QString ext = storage.PictureFormat != 0 ? QStringLiteral(".bmp") : QStringLiteral(".jpg");
    const QString devText = SafeFileComponent(DeviceName(*dev));
    const time_t now = m_clock();
    // The time text uses local time; captureTime is set before the checks below, even if they
    // later fail.
    const QString timeText = QDateTime::fromSecsSinceEpoch(now).toString(QStringLiteral("yyyyMMdd_hhmmss"));
    if (captureTime)
        *captureTime = now;
    halvex3::MakePrivateDir(folder);
    QString tag;
    // File type 14 is tagged as a live capture; other types are tagged motion when GetRecordKind
    // gives 1, otherwise sensor alarm.
    if (fileType == 14) {
        tag = QStringLiteral("[RealCapture]");
    } else {
        int kind = 0;
        GetRecordKind(fileType, &kind);
        tag = QStringLiteral("[%1]").arg(SafeFileComponent(Text(kind == 1 ? "Alarm.Motion" : "Alarm.AlarmSensor")));
    }
    // Channels show counting from 1, so channel 0 gives a name of the form
    // "[RealCapture][<device>_1]" followed by the time text and the extension.
    const QString file = tag + QStringLiteral("[%1_%2]").arg(devText, QString::number(channel + 1)) + timeText + ext;
    const QString path = folder + QLatin1Char('/') + file;
    // The file must sit directly in the picture folder, so a device name cannot move it elsewhere.
    if (QFileInfo(path).absolutePath() != QFileInfo(folder).absoluteFilePath() || !FitsText(path))
        return {};
    return path;
}

void CRealPlayMdl::NotifyCaptureResult(int result, int32_t devId, int32_t channel, int fileType, time_t when,
                                       const QString& path)
{
    MDL_MSG n = MakeMdlMsg(NTF_FILE_WRITTEN, MSG_NOTIFY, MDL_REALPLAY, MDL_GUI);
    n.nResult = result;
    n.nPayload[0] = channel;
    n.nPayload[1] = fileType;
    n.nPayload[6] = devId;
    n.nPayload[7] = int32_t(when);
    SetMsgText(n.szText1, path.toUtf8().constData());
    PostMessage(&n);
}

QString CRealPlayMdl::AlarmSnapshotPath(const char* text)
{
    // Exactly kMsgTextSize bytes are copied into a buffer one byte longer, so a text without a
    // terminating null still ends in one.
    char buf[kMsgTextSize + 1] = {};
    std::memcpy(buf, text, kMsgTextSize);
    const QString path = QString::fromUtf8(buf);
    STORAGE_CONFIG storage;
    CDataManage::GetInstance()->GetStorageConfig(&storage);
    const QString folder = QDir::cleanPath(storage.PicturePath);
    // Only a BMP path is accepted; the folder check compares against the cleaned picture folder.
    if (folder.isEmpty() || path.isEmpty() || !path.endsWith(QLatin1String(".bmp"), Qt::CaseInsensitive))
        return {};
    // The file itself, straight in the folder: no other place is written.
    const QFileInfo file(QDir::cleanPath(path));
    // Hidden names (leading dot) and files in any other directory, subfolders included, are
    // refused.
    if (file.fileName().startsWith(QLatin1Char('.')) || file.absolutePath() != QFileInfo(folder).absoluteFilePath())
        return {};
    halvex3::MakePrivateDir(folder);
    return file.absoluteFilePath();
}

void CRealPlayMdl::CaptureSession(CRealPlaySession* s, int32_t devId, int32_t channel, int fileType, int format,
                                  const QString& given)
{
    // A missing or non-playing session fails at once, with no time and no path.
    if (!s) {
        NotifyCaptureResult(-1, devId, channel, fileType, 0, QString());
        return;
    }
    time_t when = 0;
    QString path = given;
    if (path.isEmpty())
        path = MakeCaptureFileName(devId, channel, fileType, &when);
    else
        when = m_clock();
    // Files and the player library take UTF-8 paths unchanged.
    if (path.isEmpty() || s->CapturePicture(path.toUtf8().constData(), format)) {
        NotifyCaptureResult(path.isEmpty() ? -1 : 0, devId, channel, fileType, when, path);
        return;
    }
    // A stream that plays but has decoded no picture yet (a session that
    // has just opened): the snapshot waits for the channel's next picture.
    CDecodeChannel* ch =
        s->Handle() != 0 ? CDecodeChannelManager::GetInstance()->GetChannel(s->Port()) : nullptr;
    bool queued = false;
    if (ch) {
        std::lock_guard lock(m_captureLock);
        // At most kMaxWaitingCaptures snapshots wait; beyond that, new ones fail instead of
        // queuing.
        if (m_captures.size() < kMaxWaitingCaptures) {
            m_captures.push_back(WaitingCapture{ChannelKey(devId, channel), devId, channel, fileType,
                                                format, path, when, m_clock() + kFirstPictureWait});
            queued = true;
        }
    }
    if (!queued) {
        qCWarning(lcRealPlay) << "snapshot" << path << "not taken: the channel has no picture";
        NotifyCaptureResult(-1, devId, channel, fileType, when, path);
        return;
    }
    std::weak_ptr<PictureRelay> relay = m_relay;
    // The entry is queued before the callback is registered, so a picture that arrives at once
    // still finds it. The callback holds only a weak relay and posts a message, so the capture
    // itself runs in HandlePictureReady, not on the decode thread, and never after the module is
    // gone.
    ch->CallOnNextPicture([relay, devId, channel] {
        const auto r = relay.lock();
        if (!r)
            return;
        std::lock_guard lock(r->lock);
        if (!r->module)
            return;
        MDL_MSG n = MakeMdlMsg(NTF_RP_PICTURE_READY, MSG_NOTIFY, MDL_REALPLAY, MDL_REALPLAY);
        n.nPayload[0] = channel;
        n.nPayload[kPayloadDevice] = devId;
        r->module->Enqueue(&n);
    });
    // The capture watch is what lets a snapshot whose picture never comes fail at its deadline.
    StartCaptureWatch();
}

void CRealPlayMdl::HandlePictureReady(MDL_MSG* msg)
{
    // The ready notice carries the channel in slot 0 rather than kPayloadChannel.
    const std::string key = ChannelKey(msg->nPayload[kPayloadDevice], msg->nPayload[0]);
    std::vector<WaitingCapture> ready;
    {
        std::lock_guard lock(m_captureLock);
        // Every snapshot waiting on this channel is taken at once, and the capture lock is
        // released before the table lock is taken.
        for (auto it = m_captures.begin(); it != m_captures.end();) {
            if (it->key == key) {
                ready.push_back(std::move(*it));
                it = m_captures.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (ready.empty())
        return;
    std::lock_guard lock(m_tableLock);
    auto it = m_sessions.find(key);
    // The session is looked up again, since it may have closed or stopped playing while the
    // snapshot waited.
    CRealPlaySession* s = it == m_sessions.end() || it->second->Handle() == 0 ? nullptr : it->second.get();
    for (const WaitingCapture& c : ready) {
        const bool ok = s && s->CapturePicture(c.path.toUtf8().constData(), c.format);
        if (!ok)
            qCWarning(lcRealPlay) << "snapshot" << c.path << "not taken after the first picture";
        NotifyCaptureResult(ok ? 0 : -1, c.devId, c.channel, c.fileType, c.when, c.path);
    }
}

void CRealPlayMdl::HandleCaptureCheck()
{
    const time_t now = m_clock();
    std::vector<WaitingCapture> late;
    {
        std::lock_guard lock(m_captureLock);
        for (auto it = m_captures.begin(); it != m_captures.end();) {
            // A deadline at or before now expires: a snapshot queued at time 100 with a wait of W
            // fails at the first check at or after 100 + W.
            if (it->deadline <= now) {
                late.push_back(std::move(*it));
                it = m_captures.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const WaitingCapture& c : late) {
        qCWarning(lcRealPlay) << "snapshot" << c.path << "not taken: no picture of device" << c.devId << "channel"
                              << c.channel << "within" << kFirstPictureWait << "s";
        NotifyCaptureResult(-1, c.devId, c.channel, c.fileType, c.when, c.path);
    }
}

size_t CRealPlayMdl::WaitingCaptures() const
{
    std::lock_guard lock(m_captureLock);
    return m_captures.size();
}

void CRealPlayMdl::StartCaptureWatch()
{
    std::lock_guard lock(m_captureLock);
    // Nothing starts when a watch already runs or no snapshot waits.
    if (m_captureWatchRunning || m_captures.empty())
        return;
    if (m_captureWatch.joinable())
        m_captureWatch.join();  // a watch that ended with nothing left to wait for
    m_captureWatchRunning = true;
    m_captureWatch = std::thread([this] {
        for (;;) {
            // Each tick posts a check message to this module. A false Wait means the timer was
            // stopped.
            const bool ticked = m_captureTimer->Wait(kCaptureCheckPeriod);
            if (ticked) {
                MDL_MSG n = MakeMdlMsg(NTF_RP_CAPTURE_CHECK, MSG_NOTIFY, MDL_REALPLAY, MDL_REALPLAY);
                Enqueue(&n);
            }
            // The flag is cleared under the same lock StartCaptureWatch tests, so a snapshot
            // queued after this sees no running watch and starts a new one.
            std::lock_guard watchLock(m_captureLock);
            if (!ticked || m_captures.empty()) {
                m_captureWatchRunning = false;
                return;
            }
        }
    });
}

void CRealPlayMdl::StopCaptureWatch()
{
    // Stopping the timer first makes Wait return false, so the thread leaves its loop.
    m_captureTimer->Stop();
    std::thread watch;
    {
        std::lock_guard lock(m_captureLock);
        // The thread is moved out under the lock but joined outside it, because the thread takes
        // m_captureLock before it exits and a join under that lock would deadlock.
        watch.swap(m_captureWatch);
    }
    if (watch.joinable())
        watch.join();
}

void CRealPlayMdl::HandleCapturePicture(MDL_MSG* msg)
{
    const int32_t devId = msg->nPayload[kPayloadDevice];
    const int32_t channel = msg->nPayload[kPayloadChannel];
    // A device not in state 2 parks the snapshot behind a login; no pane entry is kept, so pane
    // closes do not cancel it.
    if (CDataManage::GetInstance()->GetDeviceState(devId) != 2) {
        if (ParkBehindLogin(msg, MDL_REALPLAY) != 0)
            NotifyCaptureResult(-1, devId, channel, msg->nPayload[1], 0, QString());
        return;
    }
    std::lock_guard lock(m_tableLock);
    auto it = m_sessions.find(ChannelKey(devId, channel));
    CRealPlaySession* s = it == m_sessions.end() ? nullptr : it->second.get();
    // A session that exists but does not play is treated as none, so CaptureSession reports -1.
    if (s && s->Handle() == 0)
        s = nullptr;  // a session that does not play has no picture
    if (msg->nPayload[2] == kOpenerAlarmPopup && msg->szText1[0]) {
        const QString path = AlarmSnapshotPath(msg->szText1);
        if (path.isEmpty())
            NotifyCaptureResult(-1, devId, channel, msg->nPayload[1], 0, QString());
        else
            CaptureSession(s, devId, channel, msg->nPayload[1], kPictureBmp, path);
        return;
    }
    // Here the picture format comes from slot 7 of the message, not from the storage config used
    // by HandleOpenVideo.
    CaptureSession(s, devId, channel, msg->nPayload[1], msg->nPayload[7]);
}
