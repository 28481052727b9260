/*
 * Runs the live view's pane grid: it creates a CPanegrid of kPaneCount panes and registers each
 * pane's native handle with the runtime registry. It turns pane button clicks, the right-click
 * menu, PTZ drags and region selections into calls on CRealPlayHandle or posted notifications.
 * Pane state lives in registry slots: each handler copies what it needs while holding LockSlots,
 * then releases the lock before it asks the store, shows a message box or posts. A reconnect timer
 * posts the open request again for every slot flagged for reconnect whose device is logged in. The
 * disk check, index cleanup, menu runner and clock are replaceable function objects, with working
 * defaults set in the constructor.
 */
#include "mainwindow/displaywidget.h"

#include "base/filenamepart.h"
#include "data/datamanage.h"
#include "data/devicename.h"
#include "data/storyageinfodb.h"
#include "logic/mainwindowops.h"
#include "logic/realplayhandle.h"
#include "logic/runtimeregistry.h"
#include "mainwindow/livecommon.h"
#include "mainwindow/mainwidget.h"
#include "media/decodechannelmanager.h"
#include "base/globalfunc.h"
#include "logic/busmsg.h"
#include "base/language.h"
#include "base/translatedbox.h"

#include <QAction>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QMenu>
#include <QtEndian>

#include <cstring>
#include <vector>

using livepage::Post;

namespace {

constexpr int kOpenerLive = 1;
constexpr int kMenuPtz = 2;
constexpr int kMenuRegion = 3;
constexpr int kModeNormal = 0;
constexpr int kModePtz = 1;
constexpr int kModeRegion = 2;
// Manual recording starts only with more than this free (MiB); fixed, the
// settings' own limit is for the time-plan recording.
constexpr uint32_t kRecordLimitMiB = 1;

// The registry slot of a live pane; null outside 0-35 (the slots after them
// belong to the alarm pop-up and the playback dialog).
CPlayWndInfo* LiveSlot(CRuntimeRegistry* registry, int pane)
{
    const int slot = CRealPlayHandle::SlotOf(pane, kOpenerLive);
    return slot < 0 ? nullptr : registry->GetWndInfo(slot);
}

// Writes x then y as little-endian 32-bit integers into bytes 0 to 7 of the text field.
void PutPoint(char (&text)[kMsgTextSize], QPoint p)
{
    qToLittleEndian<qint32>(p.x(), text);
    qToLittleEndian<qint32>(p.y(), text + 4);
}

} // namespace

CDisplayWidget::CDisplayWidget(QWidget* parent)
    : QWidget(parent),
      m_diskCheck([](const QString& path, uint32_t limit) { return CheckDiskSpace(path, limit); }),
      m_indexCleanup([] { CStoryageInfoDB::GetInstance()->StartCleanup(true, true); }),
      m_clock([] { return QDateTime::currentDateTime(); })
{
    // Registered so that these types can travel through queued signal connections.
    qRegisterMetaType<Btn_type_EX>("Btn_type_EX");
    qRegisterMetaType<CPlayWndInfo*>("CPlayWndInfo*");

    m_pLayout = new QGridLayout(this);
    m_pLayout->setContentsMargins(0, 0, 0, 0);
    m_pLayout->setSpacing(2);
    m_pLayout->setSizeConstraint(QLayout::SetMaximumSize);

    // The tool bar reads its labels when it is built.
    CPanegrid::SetLanguageFile(CInitLanguage::GetInstance()->GetLanguageFile());
    m_pPanegrid = new CPanegrid(this, WND_MONITOR, kPaneCount);
    m_pLayout->addWidget(m_pPanegrid, 0, 0);

    // Starts with four panes shown, and records that count in the registry.
    // refreshWndStatus(nullptr) then disables the tool buttons until a pane has a slot.
    setPageNum(4);
    refreshWndStatus(nullptr);

    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    // Panes without a native handle are not registered.
    for (int i = 0; i < kPaneCount; ++i)
        if (void* handle = m_pPanegrid->GetHWND(i))
            registry->SetLiveWndPane(handle, i);

    m_reconnectTimer.setInterval(kReconnectInterval);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &CDisplayWidget::slot_TimerOut);
    connect(m_pPanegrid, &CPanegrid::sig_OnWndBtnClick, this, &CDisplayWidget::slot_OnWndBtnClicked);
    connect(m_pPanegrid, &CPanegrid::sig_OnRightMouseClick, this, &CDisplayWidget::slot_OnRBtnWnd);
    connect(m_pPanegrid, &CPanegrid::sig_SendPtzCommand, this, &CDisplayWidget::slot_OnPTZSend);
    connect(m_pPanegrid, &CPanegrid::sig_RectanglePoint, this, &CDisplayWidget::slot_RectanglePoint);
    connect(m_pPanegrid, &CPanegrid::sig_SelectRegion, this, &CDisplayWidget::slot_RealRange);
    connect(m_pPanegrid, &CPanegrid::sig_wndNumberChanged, this, &CDisplayWidget::onWndNumberChanged);
    connect(m_pPanegrid, &CPanegrid::sig_DbClickWnd, this, &CDisplayWidget::slot_DbClickWnd);
}

CDisplayWidget::~CDisplayWidget()
{
    m_reconnectTimer.stop();
    // The surfaces die with the grid: no slot keeps pointing at one.
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    // Slots 0 to kPaneCount-1 are indexed directly by pane number here. A slot's handle is cleared
    // only while it still equals this grid's surface.
    auto lock = registry->LockSlots();
    for (int i = 0; i < kPaneCount; ++i) {
        CPlayWndInfo* w = registry->GetWndInfo(i);
        if (w && w->hWnd && w->hWnd == m_pPanegrid->GetHWND(i))
            w->hWnd = nullptr;
    }
}

void CDisplayWidget::SetDiskCheck(DiskCheck check)
{
    m_diskCheck = std::move(check);
}

void CDisplayWidget::SetIndexCleanup(std::function<void()> cleanup)
{
    m_indexCleanup = std::move(cleanup);
}

void CDisplayWidget::SetMenuRunner(std::function<void(QMenu*)> runner)
{
    m_menuRunner = std::move(runner);
}

void CDisplayWidget::SetClock(std::function<QDateTime()> clock)
{
    m_clock = std::move(clock);
}

// ---- plain operations -----------------------------------------------------------

void CDisplayWidget::SetAudioButton(int pane, bool on)
{
    if (m_pPanegrid)
        m_pPanegrid->SetWndBtnState(pane, BTN_AUDIO, on ? 1 : 0);
}

void CDisplayWidget::SetRecordButton(int pane, bool on)
{
    if (m_pPanegrid)
        m_pPanegrid->SetWndBtnState(pane, BTN_RECORD, on ? 1 : 0);
}

void CDisplayWidget::SetVolumeSlider(int value)
{
    if (m_pPanegrid)
        m_pPanegrid->SetProgressValue(-1, value);
}

int CDisplayWidget::PtzCommandOfDirection(int direction)
{
    // up, down, left, right, up-left, down-left, up-right, down-right
    static constexpr int kCommands[] = {0, 1, 2, 3, 32, 34, 33, 35};
    // For example, direction 5 (up-left) gives 32. Directions 0 or 9 give -1.
    return direction >= 1 && direction <= 8 ? kCommands[direction - 1] : -1;
}

QString CDisplayWidget::MakeCaptureFileName(int pane, int* pictureFormat)
{
    const char* refusal = nullptr;
    // The refusal text is thrown away, so a caller sees only an empty name.
    return CaptureFileName(pane, pictureFormat, &refusal);
}

QString CDisplayWidget::CaptureFileName(int pane, int* pictureFormat, const char** refusal)
{
    *refusal = nullptr;
    int32_t devId = 0, channel = 0;
    {
        CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
        auto lock = registry->LockSlots();
        const CPlayWndInfo* w = LiveSlot(registry, pane);
        // Only an open pane (nState 1) gets a name. The id and channel are copied so that the
        // store is read after the lock is released.
        if (!w || w->nState != 1)
            return {};
        devId = w->lDevId;
        channel = w->nChannel;
    }
    CDataManage* store = CDataManage::GetInstance();
    const auto dev = store->GetDeviceInfo(devId);
    if (!dev)
        return {};
    STORAGE_CONFIG storage;
    store->GetStorageConfig(&storage);
    if (pictureFormat)
        *pictureFormat = storage.PictureFormat;
    const QString folder = storage.PicturePath;
    if (!livepage::PictureFolderReady(folder, refusal))
        return {};
    const QString channelText = QStringLiteral("%1_%2").arg(Text("Dev.Channel")).arg(channel + 1);
    const QString timeText = m_clock().toString(QStringLiteral("yyyyMMdd_hhmmss"));
    // A nonzero PictureFormat gives ".bmp", zero gives ".jpg". The name follows the pattern
    // device_channelword_N-yyyyMMdd_hhmmss plus the extension, with N counted from 1. Only the
    // device and channel parts go through SafeFileComponent.
    const QString ext = storage.PictureFormat != 0 ? QStringLiteral(".bmp") : QStringLiteral(".jpg");
    const QString name = SafeFileComponent(DeviceName(*dev)) + QLatin1Char('_') +
                         SafeFileComponent(channelText) + QLatin1Char('-') + timeText + ext;
    // Gives an empty name, with refusal set, when the path in the folder is refused.
    return livepage::PicturePathIn(folder, name, refusal);
}

// ---- slots ---------------------------------------------------------------------------

void CDisplayWidget::setPageNum(int count)
{
    if (m_pPanegrid)
        m_pPanegrid->SetShowWndNo(count);
    CRuntimeRegistry::GetInstance()->m_livePanesShown = count;
}

void CDisplayWidget::onWndNumberChanged(int count)
{
    // The grid reports its own layout changes, and the registry count follows them without setting
    // the grid again.
    CRuntimeRegistry::GetInstance()->m_livePanesShown = count;
}

void CDisplayWidget::slot_setActiveWnd(int pane)
{
    if (m_pPanegrid)
        m_pPanegrid->SetActiveWnd(pane);
}

void CDisplayWidget::slot_OnWndBtnClicked(int pane, Btn_type_EX button)
{
    switch (button) {
    case BTN_STOP: StopClicked(pane); break;
    case BTN_RECORD: RecordClicked(pane); break;
    case BTN_CAPTURE: CaptureClicked(pane); break;
    case BTN_AUDIO: AudioClicked(pane); break;
    default: break;
    }
}

void CDisplayWidget::slot_refreshWnd(int pane)
{
    if (m_pPanegrid)
        m_pPanegrid->ResetWnd(pane);
}

void CDisplayWidget::slot_TimerOut()
{
    CDataManage* store = CDataManage::GetInstance();
    if (!store) {
        m_reconnectTimer.stop();
        return;
    }
    // Open requests are collected while the lock is held and posted only after it is released.
    std::vector<CMD_MSG> opens;
    bool waiting = false;
    {
        CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
        auto lock = registry->LockSlots();
        for (int i = 0; i < kPaneCount; ++i) {
            const CPlayWndInfo* w = registry->GetWndInfo(i);
            if (!w || !w->bReconnect)
                continue;
            waiting = true;
            CMD_MSG m = MakeCmdMsg(NTF_RP_OPEN, MSG_NOTIFY);
            m.nPayload[0] = w->nChannel;
            m.nPayload[1] = w->nStreamType;
            m.nPayload[2] = w->nOpener;
            // The window is given as its slot number plus 1, so slot 0 is sent as 1.
            m.nPayload[4] = i + 1;  // the pane's window, as its slot number + 1
            m.nPayload[6] = w->lDevId;
            m.nPayload[8] = w->nWndIndex;
            // The same open again: its answer is still the pane's.
            m.nPayload[kPayloadOpenToken] = w->nOpenToken;
            opens.push_back(m);
        }
    }
    // The flag stays: the controller clears it once the video is open again.
    for (CMD_MSG& m : opens)
        if (store->GetDeviceState(m.nPayload[6]) == 2)
            Post(&m);
    if (!waiting)
        m_reconnectTimer.stop();
}

void CDisplayWidget::slot_startReconnectTimer()
{
    // A running timer is not restarted, so repeated requests do not push the next attempt further
    // away.
    if (!m_reconnectTimer.isActive())
        m_reconnectTimer.start(kReconnectInterval);
}

void CDisplayWidget::slot_SetWndBtnState(int pane, Btn_type_EX button, int on)
{
    if (m_pPanegrid)
        m_pPanegrid->SetWndBtnState(pane, button, on);
}

void CDisplayWidget::slot_SetMessage(int pane, QString text)
{
    if (m_pPanegrid)
        m_pPanegrid->SetMessage(pane, text);
}

void CDisplayWidget::slot_OnRBtnWnd(int pane)
{
    int mode = 0;
    {
        CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
        auto lock = registry->LockSlots();
        const CPlayWndInfo* w = LiveSlot(registry, pane);
        // The menu is offered only for an open pane. Its check marks mirror the slot's current
        // mouse mode.
        if (!w || w->nState != 1)
            return;
        mode = w->nFuncMode;
    }
    QMenu menu(this);
    // Steering by mouse is offered only to those who may steer.
    if (CDataManage::GetInstance()->HasRight(CDataManage::RightPtzControl)) {
        QAction* ptz = menu.addAction(Text("Dis.Ptz simulate"));
        ptz->setCheckable(true);
        ptz->setChecked(mode == kModePtz);
        ptz->setData(kMenuPtz);
    }
    QAction* region = menu.addAction(Text("Dis.Region enlarge"));
    region->setCheckable(true);
    region->setChecked(mode == kModeRegion);
    region->setData(kMenuRegion);
    // The triggered handler acts on the registry's active pane, not on the pane argument.
    connect(&menu, &QMenu::triggered, this, &CDisplayWidget::slot_OnMenuTriggered);
    // When a runner is set, it replaces the modal exec at the cursor.
    if (m_menuRunner)
        m_menuRunner(&menu);
    else
        menu.exec(QCursor::pos());
}

void CDisplayWidget::SetMouseMode(int pane, int mode)
{
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    {
        auto lock = registry->LockSlots();
        if (CPlayWndInfo* w = LiveSlot(registry, pane))
            w->nFuncMode = mode;
    }
    if (m_pPanegrid)
        m_pPanegrid->SetFunctionParam(pane, mode);
}

void CDisplayWidget::slot_OnMenuTriggered(QAction* action)
{
    if (!action)
        return;
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    const int pane = registry->m_activeLiveWnd.load();
    int mode = 0;
    {
        auto lock = registry->LockSlots();
        const CPlayWndInfo* w = LiveSlot(registry, pane);
        if (!w || w->nState != 1)
            return;
        mode = w->nFuncMode;
    }
    const QPoint none;
    switch (action->data().toInt()) {
    case kMenuPtz:
        // The right is checked again at the moment the entry is chosen.
        if (!CDataManage::GetInstance()->HasRight(CDataManage::RightPtzControl))
            return;
        if (mode != kModePtz) {
            SetMouseMode(pane, kModePtz);
            // Leaving region mode for PTZ posts a zoom with two null points, which restores the
            // whole picture.
            if (mode == kModeRegion)
                slot_RealRange(pane, none, none);
        } else {
            SetMouseMode(pane, kModeNormal);
        }
        break;
    case kMenuRegion:
        if (mode != kModeRegion) {
            SetMouseMode(pane, kModeRegion);
        } else {
            slot_RealRange(pane, none, none);
            SetMouseMode(pane, kModeNormal);
        }
        break;
    default:
        break;
    }
}

void CDisplayWidget::slot_OnPTZSend(int /*pane*/, int direction, int stop)
{
    if (!CDataManage::GetInstance()->HasRight(CDataManage::RightPtzControl))
        return;
    // The pane argument is ignored, because the handle acts on its own current pane. A direction
    // outside 1-8 is sent as -1.
    CRealPlayHandle::GetInstance()->PtzControl(PtzCommandOfDirection(direction), stop);
}

void CDisplayWidget::PostRegion(int code, int pane, QPoint from, QPoint to, int enable)
{
    CMD_MSG m = MakeCmdMsg(code, MSG_NOTIFY);
    {
        CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
        auto lock = registry->LockSlots();
        const CPlayWndInfo* w = LiveSlot(registry, pane);
        // Nothing is posted for a pane that is not open.
        if (!w || w->nState != 1)
            return;
        m.nPayload[0] = w->nChannel;
        m.nPayload[1] = w->nStreamType;
        m.nPayload[4] = pane + 1;
        m.nPayload[6] = w->lDevId;
        m.nPayload[8] = w->nWndIndex;
    }
    // Only the zoom carries the enable flag in payload word 2. The outline leaves it unset.
    if (code == NTF_RP_ZOOM)
        m.nPayload[2] = enable;
    PutPoint(m.szText1, from);
    PutPoint(m.szText2, to);
    CRealPlayHandle::GetInstance()->PostOrShow(&m);
}

void CDisplayWidget::slot_RectanglePoint(int pane, QPoint from, QPoint to)
{
    PostRegion(NTF_RP_OUTLINE, pane, from, to, 0);
}

void CDisplayWidget::slot_RealRange(int pane, QPoint from, QPoint to)
{
    // A drag from right to left, or no rectangle at all, means the whole picture.
    const bool whole = from.x() > std::max(to.x(), 0) || (from.isNull() && to.isNull());
    PostRegion(NTF_RP_ZOOM, pane, from, to, whole ? 0 : 1);
}

void CDisplayWidget::slot_DbClickWnd(int pane)
{
    int mode = 0;
    {
        CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
        auto lock = registry->LockSlots();
        const CPlayWndInfo* w = LiveSlot(registry, pane);
        if (!w)
            return;
        mode = w->nFuncMode;
    }
    // A double click matters only in region mode: it restores the whole picture and returns the
    // pane to normal mouse mode.
    if (mode != kModeRegion)
        return;
    slot_RealRange(pane, QPoint(), QPoint());
    SetMouseMode(pane, kModeNormal);
}

void CDisplayWidget::refreshWndStatus(CPlayWndInfo* slot)
{
    if (!m_pPanegrid)
        return;
    // A null slot only disables the tool buttons.
    m_pPanegrid->SetToolBtnEnable(slot != nullptr);
    if (!slot)
        return;
    int index = 0;
    bool sound = false, recording = false;
    {
        auto lock = CRuntimeRegistry::GetInstance()->LockSlots();
        index = slot->nWndIndex;
        sound = slot->bSound;
        recording = slot->bRecording;
    }
    // The buttons are set on the pane the slot names, read under the lock.
    m_pPanegrid->SetWndBtnState(index, BTN_AUDIO, sound ? 1 : 0);
    m_pPanegrid->SetWndBtnState(index, BTN_RECORD, recording ? 1 : 0);
}

// ---- pane buttons ------------------------------------------------------------------

void CDisplayWidget::ResetRecordButton(int pane)
{
    // Goes through the main window's operations signal. Without operations, the button is left as
    // it is.
    if (CMainWindowOps* ops = livepage::Ops())
        ops->EmitSetWndBtnState(pane, BTN_RECORD, false);
}

void CDisplayWidget::StopClicked(int pane)
{
    bool recording = false;
    {
        CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
        auto lock = registry->LockSlots();
        if (const CPlayWndInfo* w = LiveSlot(registry, pane))
            recording = w->bRecording;
    }
    // The question is asked only while the pane records. Declining it leaves the video open.
    if (recording && !halvex3::Ask(this, Text("System.Prompt"),
                                   Text("Tip.This operation will stop local record,continue or not?")))
        return;
    CRealPlayHandle::GetInstance()->CloseWndVideo(pane);
}

void CDisplayWidget::RecordClicked(int pane)
{
    int32_t devId = 0, channel = 0;
    {
        CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
        auto lock = registry->LockSlots();
        const CPlayWndInfo* w = LiveSlot(registry, pane);
        if (!w || w->nState != 1)
            return;
        devId = w->lDevId;
        channel = w->nChannel;
    }
    CDataManage* store = CDataManage::GetInstance();
    CRealPlayHandle* handle = CRealPlayHandle::GetInstance();
    // The record button toggles: a channel already recording by hand is stopped, and the disk
    // checks are skipped.
    if (store->GetHandleRecordState(ChannelKey(devId, channel))) {
        handle->StopRecord(pane);
        return;
    }
    STORAGE_CONFIG storage;
    store->GetStorageConfig(&storage);
    auto refuse = [&](const char* text) {
        halvex3::Warn(this, Text("System.Prompt"), Text(text));
        ResetRecordButton(pane);
    };
    if (storage.HandleRecordPath.isEmpty())
        return refuse("Tip.The directory is not exist!");
    // With no disk check set, free is -1, which ends in the "directory does not exist" refusal. A
    // check result of 0 means enough space, -2 means too little, and anything else is read as a
    // missing directory.
    int free = m_diskCheck ? m_diskCheck(storage.HandleRecordPath, kRecordLimitMiB) : -1;
    // Only when the settings allow overwriting does too little space first trigger an index
    // cleanup and a second check. Any nonzero result after that is refused as too little space.
    if (free == -2 && storage.isCover) {
        if (m_indexCleanup)
            m_indexCleanup();
        free = m_diskCheck(storage.HandleRecordPath, kRecordLimitMiB);
        if (free != 0)
            return refuse("Tip.There is no enough disk space!");
    }
    if (free == -2)
        return refuse("Tip.There is no enough disk space!");
    if (free != 0)
        return refuse("Tip.The directory is not exist!");
    // The controller sets the button from the answer.
    handle->StartRecord(pane);
}

void CDisplayWidget::CaptureClicked(int pane)
{
    int format = 0;
    const char* refusal = nullptr;
    const QString name = CaptureFileName(pane, &format, &refusal);
    // An empty name with no refusal, such as a pane that is not open or a device that is gone,
    // ends silently.
    if (!name.isEmpty())
        CRealPlayHandle::GetInstance()->CapturePicture(pane, name, format);
    else if (refusal)
        halvex3::Warn(this, Text("System.Prompt"), Text(refusal));
}

void CDisplayWidget::AudioClicked(int pane)
{
    CMainWindowOps* ops = livepage::Ops();
    auto fresh = [ops](int window) {
        if (ops)
            ops->EmitFreshRtMonitor(window);
    };
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    bool live = false, soundOn = false;
    int partner = -1;
    {
        auto lock = registry->LockSlots();
        const CPlayWndInfo* w = LiveSlot(registry, pane);
        live = w && w->nState == 1;
        if (live) {
            soundOn = w->bSound;
            partner = w->pPartner ? w->pPartner->nWndIndex : -1;
        }
    }
    // A pane that is not open has its audio button turned off and is refreshed.
    if (!live) {
        SetAudioButton(pane, false);
        fresh(pane);
        return;
    }
    // Turning sound off stops every sound channel and clears the flag on the pane and its partner.
    if (soundOn) {
        CDecodeChannelManager::GetInstance()->StopAllSound();
        {
            auto lock = registry->LockSlots();
            CPlayWndInfo* w = LiveSlot(registry, pane);
            w->bSound = 0;
            if (w->pPartner)
                w->pPartner->bSound = 0;
        }
        SetAudioButton(pane, false);
        if (partner >= 0) {
            SetAudioButton(partner, false);
            fresh(partner);
        }
        fresh(pane);
        return;
    }
    if (registry->m_talkDevId.load() != 0) {
        // The talk has the sound device; the pane stays silent.
        SetAudioButton(pane, false);
        fresh(pane);
        return;
    }
    // Only one pane, plus its partner, may sound at a time. All other open panes are silenced both
    // in the registry and on their buttons.
    CDecodeChannelManager::GetInstance()->StopAllSound();
    std::vector<int> silenced;
    {
        auto lock = registry->LockSlots();
        CPlayWndInfo* w = LiveSlot(registry, pane);
        w->bSound = 1;
        if (w->pPartner)
            w->pPartner->bSound = 1;
        for (int i = 0; i < kPaneCount; ++i) {
            CPlayWndInfo* o = registry->GetWndInfo(i);
            if (i == pane || i == partner || o->nState != 1)
                continue;
            o->bSound = 0;
            silenced.push_back(i);
        }
    }
    for (int i : silenced)
        SetAudioButton(i, false);
    CRealPlayHandle* handle = CRealPlayHandle::GetInstance();
    if (!handle->OpenSound(pane)) {
        // Refused: the controller gave the pane back silent and said so.
        SetAudioButton(pane, false);
        if (partner >= 0)
            SetAudioButton(partner, false);
        fresh(pane);
        return;
    }
    // Reads the pane's volume once sound is open.
    handle->GetVolume(pane);
    // Only the pane and its partner have their buttons turned on.
    for (int i = 0; i < kPaneCount; ++i) {
        if (i == pane || i == partner) {
            SetAudioButton(i, true);
            fresh(pane);
        }
    }
}
