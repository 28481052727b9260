/*
 * Runs the alarm video pop-up: the constructor builds the pane grid, records each pane's surface
 * in the runtime registry and starts a one-second stay check. HandleAlarm turns each link policy
 * of an alarm into bus messages: it opens, reuses or closes the registry slot of its window, takes
 * snapshots, moves a PTZ preset and links a decoder. Sound and pane resets go out as the dialog's
 * own signals. The stay check closes alarm-opened windows whose stay time ran out. Tests can swap
 * the clock, sound player and index cleanup through setters.
 */
#include "mainwindow/alarmvideodlg.h"

#include "base/filenamepart.h"
#include "data/datamanage.h"
#include "data/datapaths.h"
#include "data/devicename.h"
#include "data/storyageinfodb.h"
#include "logic/configurehandle.h"
#include "logic/mainwindowops.h"
#include "logic/realplayhandle.h"
#include "mainwindow/alarmsound.h"
#include "mainwindow/livecommon.h"
#include "base/globalfunc.h"
#include "logic/busmsg.h"

#include <QLoggingCategory>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QVBoxLayout>

#include <cstring>
#include <vector>

using livepage::Post;

// Debug output, off unless the category is switched on.
Q_LOGGING_CATEGORY(lcAlarmVideo, "halvex.mainwindow.alarmvideo", QtWarningMsg)

namespace {

// Marks slots opened by this dialog; the stay check closes only such slots, and every open, close
// and snapshot message carries it as the opener.
constexpr int kOpenerAlarm = 2;
constexpr int kPtzGotoPreset = 10;

// Types 0 to 3 give a text key for the title; any other type gives nullptr, which leaves the
// bracketed alarm text empty.
const char* AlarmTypeKey(int type)
{
    switch (type) {
    case 0: return "Alarm.AlarmSensor";
    case 1: return "Alarm.Motion";
    case 2: return "Alarm.Shelter";
    case 3: return "Alarm.Lost";
    default: return nullptr;
    }
}

int RecordTypeOf(int alarmType)
{
    int type = 0;
    GetRecordFileType(alarmType, &type, true);
    return type;
}

// Does nothing when livepage::Ops() returns null, so a refusal on the dispatcher thread is simply
// not shown.
void ShowTip(const char* key)
{
    if (CMainWindowOps* ops = livepage::Ops())
        ops->EmitShowTipMessage(Text(key));
}

} // namespace

CAlarmVideoDlg::CAlarmVideoDlg(QWidget* parent)
    : CTitleDialog(parent),
      m_clock([] { return std::time(nullptr); }),
      m_indexCleanup([] { CStoryageInfoDB::GetInstance()->StartCleanup(true, false); }),
      m_player(MakeAlarmSoundPlayer())
{
    // Registers the button type by name so sig_OnWndBtnClick can carry it through queued
    // connections.
    qRegisterMetaType<Btn_type_EX>("Btn_type_EX");
    resize(768, 576);
    m_pLayout = new QGridLayout;
    m_pLayout->setContentsMargins(2, 2, 2, 2);
    m_pLayout->setSpacing(2);
    m_pLayout->setSizeConstraint(QLayout::SetMaximumSize);
    contentLayout()->addLayout(m_pLayout);
    m_pPanegrid = new CPanegrid(this, WND_ALARM, kWindowCount);
    m_pPanegrid->SetShowWndNo(kWindowCount);
    m_pLayout->addWidget(m_pPanegrid);

    // Each pane's native surface is filed under its pane index, so the registry can match an alarm
    // slot to a surface; panes without a handle are skipped.
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    for (int i = 0; i < kWindowCount; ++i)
        if (void* handle = m_pPanegrid->GetHWND(i))
            registry->SetAlarmWndPane(handle, i);

    connect(&m_stayTimer, &QTimer::timeout, this, &CAlarmVideoDlg::slot_timerOut);
    connect(this, &CAlarmVideoDlg::sig_refreshWnd, this, &CAlarmVideoDlg::slot_refreshWnd);
    connect(this, &CAlarmVideoDlg::sig_playSound, this, &CAlarmVideoDlg::slot_playSound);
    connect(CConfigureHandle::GetInstance(), &CConfigureHandle::linkWallResponse, this,
            &CAlarmVideoDlg::onLinkWallResponse);
    // The stop button of an alarm pane closes its window.
    connect(m_pPanegrid, &CPanegrid::sig_OnWndBtnClick, this, &CAlarmVideoDlg::slot_OnWndBtnClicked);
    // The stay check runs from construction on, every kStayCheckInterval milliseconds.
    m_stayTimer.start(kStayCheckInterval);
}

CAlarmVideoDlg::~CAlarmVideoDlg()
{
    // The timer stops first so no stay check runs while the grid is torn down.
    StopTimer();
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    {
        // The surfaces die with the grid: no slot keeps pointing at one.
        auto lock = registry->LockSlots();
        for (int i = 0; i < kWindowCount; ++i) {
            CPlayWndInfo* w = registry->GetAlarmWndInfo(i);
            // Only a slot still pointing at this grid's own surface is cleared; a slot pointing
            // elsewhere keeps its handle.
            if (w && w->hWnd && w->hWnd == m_pPanegrid->GetHWND(i))
                w->hWnd = nullptr;
        }
    }
    delete m_pPanegrid;
    m_pPanegrid = nullptr;
}

void CAlarmVideoDlg::SetClock(std::function<time_t()> clock)
{
    std::lock_guard lock(m_hookLock);
    // Taken under the hook lock because Now reads the clock from the dispatcher thread; an empty
    // function makes Now fall back to std::time.
    m_clock = std::move(clock);
}

void CAlarmVideoDlg::SetSoundPlayer(std::unique_ptr<CAlarmSoundPlayer> player)
{
    // A null player leaves slot_playSound silent.
    m_player = std::move(player);
}

void CAlarmVideoDlg::SetIndexCleanup(std::function<void()> cleanup)
{
    std::lock_guard lock(m_hookLock);
    // An empty function means nothing runs before a snapshot open.
    m_indexCleanup = std::move(cleanup);
}

time_t CAlarmVideoDlg::Now() const
{
    std::lock_guard lock(m_hookLock);
    return m_clock ? m_clock() : std::time(nullptr);
}

void CAlarmVideoDlg::StopTimer()
{
    if (m_stayTimer.isActive())
        m_stayTimer.stop();
}

// ---- alarms ----------------------------------------------------------------------------

int CAlarmVideoDlg::HandleAlarm(ALARM_LINK_CONTEXT context)
{
    if (!context.pAction)
        return -1;
    CDataManage* store = CDataManage::GetInstance();
    const auto source = store->GetDeviceInfo(context.lDevId);
    if (!source)
        return -1;
    const CAlarmLinkAction& action = *context.pAction;
    const int type = context.nAlarmType;
    const QString sourceName = DeviceName(*source);
    // The sound goes out as a signal so the player runs in the GUI-thread slot, not here.
    if (action.Sound != 0)
        emit sig_playSound(type);
    const char* key = AlarmTypeKey(type);
    // Type 1 gives a title like "Cam:[motion text]", an unknown type gives "Cam:"; sourceText
    // numbers channels from one, so channel 2 gives "Cam_3".
    const QString alarmText = key ? QStringLiteral("[%1]").arg(Text(key)) : QString();
    const QString title = sourceName + QLatin1Char(':') + alarmText;
    const QString sourceText = QStringLiteral("%1_%2").arg(sourceName, QString::number(context.nChannel + 1));
    const bool capture = action.Capture != 0;
    const std::vector<ALARM_LINK_POLICY> policies = action.Policies();

    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    // Held across all policies so the stay check cannot close a window between reading its slot
    // below and opening or closing it.
    std::lock_guard alarmLock(m_alarmLock);
    for (const ALARM_LINK_POLICY& policy : policies) {
        const int w = policy.window;
        int state = 0;
        bool exists = false, sameCamera = false;
        const time_t now = Now();
        {
            auto lock = registry->LockSlots();
            // Slot fields are copied under the slot lock; the open and close calls below take that
            // lock themselves, so decisions run on the copies.
            if (CPlayWndInfo* slot = registry->GetAlarmWndInfo(w)) {
                exists = true;
                state = slot->nState;
                // Same camera needs a busy slot (state not 0) showing the policy's device and
                // channel; then only its open time and stay time are renewed.
                sameCamera = state != 0 && slot->lDevId == policy.DevID && slot->nChannel == policy.Channel;
                if (sameCamera) {
                    // The video stays; the window stays open stayTime from now.
                    slot->tOpen = uint32_t(now);
                    slot->nStayTime = policy.stayTime;
                }
            }
        }
        // A window index the registry does not know gets no video, snapshot, preset or title, but
        // the decoder link below still runs.
        if (exists) {
            // The refusal key is shown as a tip; an empty path means no snapshot is taken.
            auto snapshotPath = [&] {
                const char* refusal = nullptr;
                const QString path = SnapshotFileName(alarmText, sourceText, policy,
                                                      QDateTime::fromSecsSinceEpoch(qint64(now)), &refusal);
                if (refusal)
                    ShowTip(refusal);
                return path;
            };
            if (sameCamera) {
                if (capture) {
                    const QString path = snapshotPath();
                    if (!path.isEmpty())
                        CaptureAlarmWnd(policy, path, type);
                }
            } else {
                // A busy window showing another camera is closed first, then reopened on the
                // policy's camera; the snapshot flag holds only when a path was made.
                if (state != 0)
                    CloseAlarmWndLocked(w);
                const QString path = capture ? snapshotPath() : QString();
                OpenAlarmVideo(context.nId, policy, w, capture && !path.isEmpty(), path, type);
            }
            // Preset move: channel, the go-to-preset code, the preset number and the device in
            // payload slot 6, posted as a request.
            if (policy.Prepoint != 0) {
                CMD_MSG m = MakeCmdMsg(REQ_CFG_PTZ_OTHER, MSG_REQUEST);
                m.nPayload[0] = policy.Channel;
                m.nPayload[1] = kPtzGotoPreset;
                m.nPayload[2] = policy.Prepoint;
                m.nPayload[6] = policy.DevID;
                Post(&m);
            }
            emit sig_setWndTitle(w, title);
        }
        // The TV-wall link does not depend on the window; its response is only logged by
        // onLinkWallResponse.
        if (policy.Decoder != 0)
            CConfigureHandle::GetInstance()->LinkWall(policy.DevID, policy.Channel, policy.Decoder,
                                                      policy.DecoderChanner);
    }
    return 0;
}

int CAlarmVideoDlg::CloseAlarmWnd(int window)
{
    std::lock_guard alarmLock(m_alarmLock);
    // Public entry: takes the alarm lock, then does the close that callers already holding it call
    // directly.
    return CloseAlarmWndLocked(window);
}

int CAlarmVideoDlg::CloseAlarmWndLocked(int window)
{
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    CMD_MSG m = MakeCmdMsg(REQ_RP_CLOSE_WINDOW, MSG_REQUEST);
    {
        auto lock = registry->LockSlots();
        CPlayWndInfo* slot = registry->GetAlarmWndInfo(window);
        // Only an opened slot (state 1) is closed; any other state sends nothing and still returns
        // 0.
        if (!slot || slot->nState != 1)
            return 0;
        // The payload is copied from the slot before Reset wipes it, and the message is posted
        // only after the slot lock is released.
        m.nPayload[0] = slot->nChannel;
        m.nPayload[1] = window;
        m.nPayload[2] = 0;
        m.nPayload[3] = kOpenerAlarm;
        m.nPayload[4] = CRuntimeRegistry::kAlarmWndBase + window + 1;
        m.nPayload[6] = slot->lDevId;
        slot->Reset();
    }
    Post(&m);
    // The pane reset reaches the grid through the dialog's signal, so no widget is touched on the
    // dispatcher thread.
    emit sig_refreshWnd(window);
    return 0;
}

int CAlarmVideoDlg::OpenAlarmVideo(int /*contextId*/, ALARM_LINK_POLICY policy, int window, bool capture,
                                   const QString& path, int alarmType)
{
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    const int recordType = RecordTypeOf(alarmType);
    // A fresh token is stored in the slot so a refused post below resets only this open, not a
    // later one that took the same window.
    const int32_t token = registry->NextOpenToken();
    {
        auto lock = registry->LockSlots();
        if (CPlayWndInfo* slot = registry->GetAlarmWndInfo(window)) {
            // The slot is marked opened by the alarm dialog before the message is sent, so a
            // second alarm sees the window busy.
            slot->Reset();
            slot->nOpenToken = token;
            slot->lDevId = policy.DevID;
            slot->nChannel = policy.Channel;
            slot->nStreamType = 1;
            slot->nPlayState = 1;
            slot->nState = 1;
            slot->nOpener = kOpenerAlarm;
            slot->nStayTime = policy.stayTime;
        }
    }
    // The cleanup is copied under the hook lock and run outside it, so a slow cleanup does not
    // block SetClock or Now.
    if (capture) {
        std::function<void()> cleanup;
        {
            std::lock_guard lock(m_hookLock);
            cleanup = m_indexCleanup;
        }
        if (cleanup)
            cleanup();
    }
    CMD_MSG m = MakeCmdMsg(NTF_RP_OPEN, MSG_NOTIFY);
    m.nPayload[0] = policy.Channel;
    m.nPayload[1] = 1;
    m.nPayload[2] = kOpenerAlarm;
    m.nPayload[3] = recordType;
    // The surface number is set only for windows 0 to 8; others keep what MakeCmdMsg put there.
    if (window >= 0 && window < kWindowCount)
        m.nPayload[4] = CRuntimeRegistry::kAlarmWndBase + window + 1;
    m.nPayload[6] = policy.DevID;
    m.nPayload[7] = capture ? 1 : 0;
    m.nPayload[8] = window;
    m.nPayload[kPayloadOpenToken] = token;
    // UTF-8 unchanged; a path that does not fit was refused when it was made.
    if (livepage::FitsMsgText(path))
        SetMsgText(m.szText1, path.toUtf8().constData());
    else
        m.nPayload[7] = 0;
    if (!CRealPlayHandle::GetInstance()->PostOrShow(&m)) {
        // Refused by the bus: no result will come, so the pane is given back
        // for the next alarm; the operator was told of the open and of the
        // snapshot it carried.
        {
            auto lock = registry->LockSlots();
            CPlayWndInfo* slot = registry->GetAlarmWndInfo(window);
            // The token check keeps a newer open of the same window from being wiped by this
            // refusal.
            if (slot && slot->nState == 1 && slot->nOpenToken == token)
                slot->Reset();
        }
        emit sig_refreshWnd(window);
    }
    return 0;
}

int CAlarmVideoDlg::CaptureAlarmWnd(ALARM_LINK_POLICY policy, const QString& path, int alarmType)
{
    // A path too long for the message text is refused with a tip, and no snapshot message is sent.
    if (!livepage::FitsMsgText(path)) {
        ShowTip("Tip.The file path is too long!");
        return 0;
    }
    CMD_MSG m = MakeCmdMsg(NTF_RP_SNAPSHOT, MSG_NOTIFY);
    m.nPayload[0] = policy.Channel;
    m.nPayload[1] = RecordTypeOf(alarmType);
    m.nPayload[2] = kOpenerAlarm;
    m.nPayload[6] = policy.DevID;
    SetMsgText(m.szText1, path.toUtf8().constData());
    CRealPlayHandle::GetInstance()->PostOrShow(&m);  // a refusal gets no result: shown now
    return 0;
}

QString CAlarmVideoDlg::MakeSnapshotFileName(const QString& alarmText, const QString& sourceText,
                                             const ALARM_LINK_POLICY& policy, const QDateTime& time)
{
    const char* refusal = nullptr;
    // The refusal key is dropped here; only HandleAlarm shows it.
    return SnapshotFileName(alarmText, sourceText, policy, time, &refusal);
}

QString CAlarmVideoDlg::SnapshotFileName(const QString& alarmText, const QString& sourceText,
                                         const ALARM_LINK_POLICY& policy, const QDateTime& time,
                                         const char** refusal)
{
    *refusal = nullptr;
    CDataManage* store = CDataManage::GetInstance();
    STORAGE_CONFIG storage;
    store->GetStorageConfig(&storage);
    // The folder must pass PictureFolderReady, which may set the refusal key, before any name is
    // built.
    const QString folder = storage.PicturePath;
    if (!livepage::PictureFolderReady(folder, refusal))
        return {};
    // Without the linked camera's device there is no name, so no snapshot.
    const auto dev = store->GetDeviceInfo(policy.DevID);
    if (!dev)
        return {};
    // Alarm text "[Motion]", source "Gate_1", device "Yard" and channel 0 give
    // "[Motion][Gate_1][Yard_0]" plus a 14-digit time and ".bmp". Each text part passes
    // SafeFileComponent first, and this channel is not shifted by one.
    const QString name = QStringLiteral("%1[%2][%3_%4]%5.bmp")
                             .arg(SafeFileComponent(alarmText), SafeFileComponent(sourceText),
                                  SafeFileComponent(DeviceName(*dev)), QString::number(policy.Channel),
                                  time.toString(QStringLiteral("yyyyMMddhhmmss")));
    return livepage::PicturePathIn(folder, name, refusal);
}

// ---- slots (GUI thread) -----------------------------------------------------------

void CAlarmVideoDlg::slot_timerOut()
{
    // Cut to 32 bits to match the slots' open times.
    const auto now = uint32_t(Now());
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    // Alarm lock before slot lock, the same order as HandleAlarm, so the two threads cannot
    // deadlock on them.
    std::lock_guard alarmLock(m_alarmLock);
    std::vector<int> expired;
    {
        auto lock = registry->LockSlots();
        // The test is strictly greater: opened at 1000 with stay 30, the window survives at 1030
        // and closes at 1031.
        for (int i = 0; i < kWindowCount; ++i) {
            const CPlayWndInfo* slot = registry->GetAlarmWndInfo(i);
            // A window whose video never opened has no open time and stays.
            if (slot && slot->nOpener == kOpenerAlarm && slot->tOpen != 0 &&
                now - slot->tOpen > uint32_t(slot->nStayTime))
                expired.push_back(i);
        }
    }
    // Closes run after the slot lock is released because CloseAlarmWndLocked takes it itself.
    for (int w : expired)
        CloseAlarmWndLocked(w);
}

void CAlarmVideoDlg::slot_setActiveWnd(int window)
{
    if (m_pPanegrid)
        m_pPanegrid->SetActiveWnd(window);
}

void CAlarmVideoDlg::slot_refreshWnd(int window)
{
    if (m_pPanegrid)
        m_pPanegrid->ResetWnd(window);
}

void CAlarmVideoDlg::slot_OnWndBtnClicked(int window, Btn_type_EX button)
{
    // Only the stop button closes; other buttons are ignored here.
    if (button == BTN_STOP)
        CloseAlarmWnd(window);
}

QString CAlarmVideoDlg::SoundFile(int alarmType)
{
    static const char* const kFiles[] = {"/sound/outAlarm.wav", "/sound/motion.wav", "/sound/cover.wav",
                                         "/sound/lost.wav"};
    if (alarmType < 0 || alarmType > 3)
        return {};
    QDir dir(halvex3::ProgramDir());
    // The folder is ../Resources beside the program directory, made absolute.
    const QString folder = dir.cd(QStringLiteral("../Resources")) ? dir.absolutePath() : QString();
    return folder + QLatin1String(kFiles[alarmType]);
}

void CAlarmVideoDlg::slot_playSound(int alarmType)
{
    const QString file = SoundFile(alarmType);
    // An unknown type or a missing player stays silent.
    if (!file.isEmpty() && m_player)
        m_player->Play(file);
}

void CAlarmVideoDlg::onLinkWallResponse(bool ok)
{
    // Only logs, and only when the lcAlarmVideo debug category is switched on.
    qCDebug(lcAlarmVideo) << (ok ? "Link successfully" : "Link failed");
}
