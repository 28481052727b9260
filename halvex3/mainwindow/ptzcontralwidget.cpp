/*
 * Builds the live-view PTZ panel and keeps it in step with the active pane's camera. The
 * constructor creates and lays out the widgets, connects them, gives each command button its
 * number and only then fills the combos and slider, so the first values reach the runtime registry
 * through the same slots as user changes. SetActiveWnd reads the pane's source, enables controls
 * by device type and sets marks from the store's run state. RefreshPresetNames takes names from
 * the store or posts a request when none are cached. Bus replies are moved to the GUI thread, then
 * passed to both setup dialogs or used to refresh names and marks.
 */
#include "mainwindow/ptzcontralwidget.h"

#include "data/datamanage.h"
#include "logic/realplayhandle.h"
#include "logic/runtimeregistry.h"
#include "mainwindow/ptzfuncsetwidgetex.h"
#include "mainwindow/ptzfunctionsetwidget.h"
#include "mainwindow/ptzsetupcommon.h"
#include "base/widgets/myslider.h"
#include "base/widgets/mytoolbutton.h"
#include "base/widgets/ptzbuttons.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMetaObject>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <memory>

using namespace ptzsetup;

namespace {

// The preset combo lists the numbers 1 to 255, each item carrying its number as item data; the
// tour combo lists 1 to 64 as text only.
constexpr int kPresetItems = 255;
constexpr int kTourItems = 64;

// The #PTZContralWidget selector matches only because the constructor sets that object name on
// this frame.
const char* const kPanelStyle =
    "#PTZContralWidget{background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 rgb(255,255,255),"
    "stop:1 rgb(225,225,225));}"
    "QComboBox{min-height:20px;border:1px solid rgb(160,160,160);border-radius:3px;padding-left:3px;}"
    "QComboBox::drop-down{width:15px;border:none;}"
    "QComboBox::down-arrow{image:url(:/resources/images/downarrow.png);}"
    "QToolButton{border:none;background-image:url(:/resources/images/button_gray.png);}"
    "QToolButton:pressed{padding-left:1px;padding-top:1px;background-image:url(:/resources/images/button_gray.png);}"
    "QLabel{color:black;}";

// A checked toggle shows the on image and an unchecked one the off image, so emitChecked calls
// below are what the user sees as state.
const char* const kToggleStyle =
    "QToolButton{border:none;background:transparent;image:url(:/resources/images/off.png);}"
    "QToolButton:checked{image:url(:/resources/images/on.png);}";

QLabel* MakeLabel(QWidget* parent, const QString& text)
{
    auto* l = new QLabel(text, parent);
    return l;
}

// The action a channel's run state names, and its light and wiper flags
// (the two bytes after the action).
struct RunState {
    bool known = false;
    int action = 0;
    bool light = false;
    bool wiper = false;
};

// When the store answers non-zero for the channel key, the result keeps known false and all fields
// zero. Otherwise light comes from the low byte of nParam1 and wiper from the byte above it, e.g.
// nParam1 0x0100 gives light false and wiper true.
RunState ReadRunState(int32_t devId, int32_t channel)
{
    RunState s;
    PTZ_RUN_STATE run{};
    if (CDataManage::GetInstance()->GetPtzRunState(ChannelKey(devId, channel), &run) != 0)
        return s;
    s.known = true;
    s.action = run.nAction;
    s.light = (run.nParam1 & 0xFF) != 0;
    s.wiper = ((run.nParam1 >> 8) & 0xFF) != 0;
    return s;
}

} // namespace

PTZContralWidget::PTZContralWidget(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("PTZContralWidget"));
    setMinimumSize(243, 300);
    setMaximumSize(243, 417);
    setStyleSheet(QString::fromLatin1(kPanelStyle));

    // ---- widgets --------------------------------------------------------
    m_pad = new CPTZButtons(this);
    m_lbZoom = MakeLabel(this, Text("PTZ.Zoom"));
    m_lbAperture = MakeLabel(this, Text("PTZ.Aperture"));
    m_lbFocus = MakeLabel(this, Text("PTZ.Focus"));
    for (QLabel* l : {m_lbZoom, m_lbAperture, m_lbFocus}) {
        l->setAlignment(Qt::AlignCenter);
        l->setMinimumSize(30, 24);
    }
    // Out, close and focus-out buttons round their left corners and the other three their right;
    // each carries the command number it sends when pressed.
    m_btnZoomOut = LensButton("m_btnZoomOut", ":/resources/icon/image_narrow.png", 5, true, 6);
    m_btnZoomIn = LensButton("m_btnZoomIn", ":/resources/icon/image_enlarg.png", 4, false, 6);
    m_btnIrisClose = LensButton("m_btnIrisClose", ":/resources/icon/aperture_narrow.png", 9, true, 6);
    m_btnIrisOpen = LensButton("m_btnIrisOpen", ":/resources/icon/aperture_enlarg.png", 8, false, 6);
    m_btnFocusOut = LensButton("m_btnFocusOut", ":/resources/icon/focus_narrow.png", 7, true, 6);
    m_btnFocusIn = LensButton("m_btnFocusIn", ":/resources/icon/focus_enlarg.png", 6, false, 3);

    m_lbSpeed = MakeLabel(this, Text("PTZ.Speed"));
    m_lbSpeed->setFixedWidth(70);
    m_slider = new CMySlider(this);
    m_lbSpeedValue = new QLabel(this);
    m_lbSpeedValue->setFixedSize(30, 16);

    m_lbPreset = MakeLabel(this, Text("PTZ.Prepoint"));
    m_lbPreset->setFixedWidth(70);
    m_cmbPreset = new QComboBox(this);
    // Both combos are editable, but the preset slot reads the item data at the new index while the
    // tour slot parses the current text.
    m_cmbPreset->setEditable(true);
    m_btnPresetGo = new CPushButton(this);
    m_btnPresetGo->setObjectName(QStringLiteral("m_btnPresetGo"));
    m_btnPresetGo->setIcon(QIcon(QStringLiteral(":/resources/icon/preset_jump.png")));
    m_btnPresetGo->setIconSize(QSize(16, 16));
    m_btnPresetGo->setMinimumWidth(30);
    m_btnPresetGo->setMaximumWidth(35);
    m_btnPresetGo->setFixedHeight(23);

    // The toggles are created with this frame as parent; adding them to the grid below, whose
    // layout is set on lower, reparents them to lower.
    auto* lower = new QWidget(this);
    m_lbTour = MakeLabel(lower, Text("PTZ.LoopPoint"));
    m_lbTour->setFixedWidth(68);
    m_lbTour->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_cmbTour = new QComboBox(lower);
    m_cmbTour->setEditable(true);
    m_btnTour = Toggle("m_btnTour", 13);
    m_btnConfig = new CPushButton(lower);
    m_btnConfig->setObjectName(QStringLiteral("m_btnConfig"));
    m_btnConfig->setIcon(QIcon(QStringLiteral(":/resources/icon/config.png")));
    m_btnConfig->setIconSize(QSize(16, 16));
    m_lbScan = MakeLabel(lower, Text("PTZ.Scan"));
    m_btnScan = Toggle("m_btnScan", 43);
    m_lbPattern = MakeLabel(lower, Text("PTZ.Pattern"));
    m_btnPattern = Toggle("m_btnPattern", 47);
    m_lbLight = MakeLabel(lower, Text("PTZ.Light"));
    m_btnLight = Toggle("m_btnLight", 15);
    m_lbWiper = MakeLabel(lower, Text("PTZ.Wiper"));
    m_btnWiper = Toggle("m_btnWiper", 14);

    // ---- layout ---------------------------------------------------------
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(9, 7, 9, 7);
    v->setSpacing(5);
    v->setSizeConstraint(QLayout::SetMinAndMaxSize);

    auto* padRow = new QHBoxLayout;
    padRow->setContentsMargins(0, 0, 0, 3);
    padRow->setSpacing(2);
    padRow->addWidget(m_pad);
    auto* lens = new QGridLayout;
    lens->setHorizontalSpacing(2);
    lens->setVerticalSpacing(5);
    lens->addWidget(m_btnZoomOut, 0, 0);
    lens->addWidget(m_lbZoom, 0, 1);
    lens->addWidget(m_btnZoomIn, 0, 2);
    lens->addWidget(m_btnIrisClose, 1, 0);
    lens->addWidget(m_lbAperture, 1, 1);
    lens->addWidget(m_btnIrisOpen, 1, 2);
    lens->addWidget(m_btnFocusOut, 2, 0);
    lens->addWidget(m_lbFocus, 2, 1);
    lens->addWidget(m_btnFocusIn, 2, 2);
    padRow->addLayout(lens);
    v->addLayout(padRow);

    auto* speedRow = new QHBoxLayout;
    speedRow->addWidget(m_lbSpeed);
    speedRow->addWidget(m_slider, 1);
    speedRow->addWidget(m_lbSpeedValue);
    v->addLayout(speedRow);

    auto* presetRow = new QHBoxLayout;
    presetRow->addWidget(m_lbPreset);
    presetRow->addWidget(m_cmbPreset, 1);
    presetRow->addWidget(m_btnPresetGo);
    v->addLayout(presetRow);

    auto* grid = new QGridLayout(lower);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(m_lbTour, 0, 0);
    grid->addWidget(m_cmbTour, 0, 1);
    grid->addWidget(m_btnTour, 0, 2);
    grid->addWidget(m_btnConfig, 0, 3);
    grid->addWidget(m_lbScan, 1, 0);
    grid->addWidget(m_btnScan, 1, 1);
    grid->addWidget(m_lbPattern, 1, 2);
    grid->addWidget(m_btnPattern, 1, 3);
    grid->addWidget(m_lbLight, 2, 0);
    grid->addWidget(m_btnLight, 2, 1);
    grid->addWidget(m_lbWiper, 2, 2);
    grid->addWidget(m_btnWiper, 2, 3);
    v->addWidget(lower);

    // ---- signals, then numbers, then contents -----------------------------
    for (CPushButton* b : {m_btnZoomIn, m_btnZoomOut, m_btnFocusIn, m_btnFocusOut, m_btnIrisOpen, m_btnIrisClose,
                           m_btnPresetGo, m_btnTour, m_btnScan, m_btnPattern, m_btnLight, m_btnWiper,
                           m_pad->m_btnUp, m_pad->m_btnDown, m_pad->m_btnLeft, m_pad->m_btnRight,
                           m_pad->m_btnUpLeft, m_pad->m_btnUpRight, m_pad->m_btnDownLeft, m_pad->m_btnDownRight,
                           m_pad->m_btnCenter})
        connect(b, &CPushButton::sig_btnClick, this, &PTZContralWidget::slot_btnClicked);
    // The setup button is the only one without a command number and opens a dialog through plain
    // clicked; every button in the loop above sends its command and stop value through
    // sig_btnClick.
    connect(m_btnConfig, &CPushButton::clicked, this, &PTZContralWidget::slot_btnConfig);
    connect(m_slider, &CMySlider::valueChanged, this, &PTZContralWidget::slot_SpeedValueChange);
    // qOverload picks setNum(int) from QLabel's overloads so the label shows each new slider
    // value.
    connect(m_slider, &CMySlider::valueChanged, m_lbSpeedValue, qOverload<int>(&QLabel::setNum));
    connect(m_cmbPreset, &QComboBox::currentIndexChanged, this, &PTZContralWidget::slot_PointValueChange);
    connect(m_cmbTour, &QComboBox::currentIndexChanged, this, &PTZContralWidget::slot_CruiseValueChange);

    // Pad buttons carry 0 to 3 for the straight directions, 32 to 35 for the diagonals and 39 for
    // the centre; the preset button carries 10.
    m_pad->m_btnUp->setCommand(0);
    m_pad->m_btnDown->setCommand(1);
    m_pad->m_btnLeft->setCommand(2);
    m_pad->m_btnRight->setCommand(3);
    m_pad->m_btnUpLeft->setCommand(32);
    m_pad->m_btnUpRight->setCommand(33);
    m_pad->m_btnDownLeft->setCommand(34);
    m_pad->m_btnDownRight->setCommand(35);
    m_pad->m_btnCenter->setCommand(39);
    m_btnPresetGo->setCommand(10);

    // Because the connections exist already, the first item added to each empty combo becomes
    // current and fires currentIndexChanged, so tour 1 and preset 1 are written to the registry;
    // setValue(8) likewise stores speed 8.
    for (int n = 1; n <= kTourItems; ++n)
        m_cmbTour->addItem(QStringLiteral("%1").arg(n));
    m_cmbTour->setCurrentIndex(0);
    for (int n = 1; n <= kPresetItems; ++n)
        m_cmbPreset->addItem(QStringLiteral("%1").arg(n), n);
    m_slider->setRange(1, 15);
    m_slider->setValue(8);
    m_lbSpeedValue->setNum(8);

    // Both dialogs are children of this panel, and their button signals go to the same slot, so
    // their commands take the same path to the live-view controller.
    m_pFuncSet = new CPtzFunctionSetWidget(this);
    m_pFuncSetEx = new CPtzFuncSetWidgetEx(this);
    connect(m_pFuncSet, &CPtzFunctionSetWidget::sig_btnClicked, this, &PTZContralWidget::slot_btnClicked);
    connect(m_pFuncSetEx, &CPtzFuncSetWidgetEx::sig_btnClicked, this, &PTZContralWidget::slot_btnClicked);
}

PTZContralWidget::~PTZContralWidget() = default;

// QString::arg fills every %1 in the corner text, so radius 6 with roundLeft gives both left
// corners a 6px radius inside the QToolButton rule. Buttons take no focus and are fixed at 26 by
// 24.
CPushButton* PTZContralWidget::LensButton(const char* name, const char* icon, int command, bool roundLeft, int radius)
{
    auto* b = new CPushButton(this);
    b->setObjectName(QString::fromLatin1(name));
    b->setFixedSize(26, 24);
    b->setIcon(QIcon(QString::fromLatin1(icon)));
    b->setIconSize(QSize(16, 16));
    b->setFocusPolicy(Qt::NoFocus);
    b->setCommand(command);
    const QString corner = roundLeft ? QStringLiteral("border-top-left-radius:%1px;border-bottom-left-radius:%1px;")
                                     : QStringLiteral("border-top-right-radius:%1px;border-bottom-right-radius:%1px;");
    b->setStyleSheet(QStringLiteral("QToolButton{%1}").arg(corner.arg(radius)));
    return b;
}

// Toggle buttons are checkable, fixed at 31 by 17 and styled by kToggleStyle; they send their
// command like the other buttons.
CPushButton* PTZContralWidget::Toggle(const char* name, int command)
{
    auto* b = new CPushButton(this);
    b->setObjectName(QString::fromLatin1(name));
    b->setFixedSize(31, 17);
    b->setFocusPolicy(Qt::NoFocus);
    b->setCheckable(true);
    b->setToggle(true);
    b->setCommand(command);
    b->setStyleSheet(QString::fromLatin1(kToggleStyle));
    return b;
}

// Reached from the pad, lens, preset and toggle buttons and from both setup dialogs.
void PTZContralWidget::slot_btnClicked(int command, int stop)
{
    CRealPlayHandle::GetInstance()->PtzControl(command, stop);
}

// With no registry the value is dropped and the slider still moves.
void PTZContralWidget::slot_SpeedValueChange(int value)
{
    if (CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance())
        registry->m_ptzSpeed = value;
}

// An index of -1 gives an invalid item data value, which toInt turns into 0.
void PTZContralWidget::slot_PointValueChange(int index)
{
    if (CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance())
        registry->m_ptzPreset = m_cmbPreset->itemData(index).toInt();
}

// The number comes from the text, so a typed value that is not one of the listed items is still
// stored after Number parses it.
void PTZContralWidget::slot_CruiseValueChange(int)
{
    if (CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance())
        registry->m_ptzCruise = Number(m_cmbTour->currentText());
}

// All four buttons are set on every call, so a value outside 1 to 4 clears every one of them.
void PTZContralWidget::ShowRunningAction(int action)
{
    m_btnScan->emitChecked(action == 1);
    m_btnPattern->emitChecked(action == 2);
    m_btnTour->emitChecked(action == 3);
    m_pad->m_btnCenter->emitChecked(action == 4);
}

// A window outside 0 to kLiveWndCount-1, or one without slot info, leaves enabled states, marks
// and open dialogs as they were; the preset names are refreshed in every case, with fetching
// allowed.
void PTZContralWidget::SetActiveWnd(int wnd)
{
    int32_t devId = 0, channel = 0;
    if (CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance()) {
        bool hasSlot = false;
        {
            // The lock is released at the end of this block, so the source lookup, store queries
            // and widget updates below run without it.
            auto lock = registry->LockSlots();
            hasSlot = wnd >= 0 && wnd < CRuntimeRegistry::kLiveWndCount && registry->GetWndInfo(wnd);
        }
        if (hasSlot) {
            if (LiveWindowSource(wnd, &devId, &channel)) {
                const auto device = CDataManage::GetInstance()->GetDeviceInfo(devId);
                // Missing device info passes 2, which keeps the five toggles enabled, since only
                // devFac 1 disables them.
                EnableControls(true, device ? device->DevFac : 2);
                const RunState run = ReadRunState(devId, channel);
                ShowRunningAction(run.known ? run.action : 0);
                m_btnLight->emitChecked(run.known && run.light);
                m_btnWiper->emitChecked(run.known && run.wiper);
            } else {
                EnableControls(false, 0);
                ShowRunningAction(0);
                m_btnLight->emitChecked(false);
                m_btnWiper->emitChecked(false);
            }
            // Each change of pane with a slot closes both setup dialogs, as they were bound to the
            // previous pane's channel.
            m_pFuncSet->hide();
            m_pFuncSetEx->hide();
        }
    }
    RefreshPresetNames(wnd, true);
}

// The pad, lens, preset and setup buttons follow enable alone; the five toggles also need devFac
// other than 1, e.g. (true, 1) enables the lens buttons but leaves tour, scan, pattern, light and
// wiper disabled.
void PTZContralWidget::EnableControls(bool enable, int devFac)
{
    m_pad->setEnabled(enable);
    for (CPushButton* b : {m_btnZoomIn, m_btnZoomOut, m_btnFocusIn, m_btnFocusOut, m_btnIrisOpen, m_btnIrisClose,
                           m_btnPresetGo, m_btnConfig})
        b->setEnabled(enable);
    for (CPushButton* b : {m_btnTour, m_btnScan, m_btnPattern, m_btnLight, m_btnWiper})
        b->setEnabled(enable && devFac != 1);
}

// Only the texts change; the item count and each item's number in item data stay as they were, so
// the selected preset number is unaffected.
void PTZContralWidget::ResetPresetTexts()
{
    for (int i = 0; i < m_cmbPreset->count(); ++i)
        m_cmbPreset->setItemText(i, QStringLiteral("%1").arg(i + 1));
}

// Preset 0 or a number above the item count is ignored. Preset 7 named Gate becomes item 6 with
// text 7-Gate; with an empty name it becomes just 7.
void PTZContralWidget::SetPresetItemText(const PTZ_POINT& point)
{
    const int n = point.preset;
    if (n == 0 || n > m_cmbPreset->count())
        return;
    const QString name = PointName(point);
    m_cmbPreset->setItemText(n - 1, name.isEmpty() ? QStringLiteral("%1").arg(n)
                                                   : QStringLiteral("%1-%2").arg(n).arg(name));
}

// Steps in order: no live source or no device info resets the texts; a device type other than 2
// leaves them untouched; no cached presets with fetch set posts a request and stops; otherwise
// cached names are written, and items not in the list keep whatever text they had.
void PTZContralWidget::RefreshPresetNames(int wnd, bool fetch)
{
    int32_t devId = 0, channel = 0;
    if (!LiveWindowSource(wnd, &devId, &channel)) {
        ResetPresetTexts();
        return;
    }
    CDataManage* store = CDataManage::GetInstance();
    const std::string key = ChannelKey(devId, channel);
    const bool hasPresets = store->HasPtzPresets(key);
    const auto device = store->GetDeviceInfo(devId);
    if (!device) {
        ResetPresetTexts();
        return;
    }
    if (device->DevFac != 2)
        return;
    // The reply path calls back with fetch false, so a device that returns no presets does not
    // cause a request loop.
    if (!hasPresets && fetch) {
        CMD_MSG m = MakeRequest(REQ_CFG_GET_PRESETS, wnd, devId, channel);
        Post(&m);
        return;
    }
    auto list = std::make_unique<PTZ_PRESET_LIST>();
    std::memset(list.get(), 0, sizeof *list);
    if (!store->GetPtzPresetList(key, list.get()))
        return;
    // The stored count is bounded before indexing points: a negative count becomes 0 and resets
    // the texts, and a count above kPtzMaxPresets is capped there.
    const int count = std::clamp(int(list->count), 0, kPtzMaxPresets);
    if (count == 0) {
        ResetPresetTexts();
        return;
    }
    for (int i = 0; i < count; ++i)
        SetPresetItemText(list->points[i]);
}

// The target is the registry's active window, not the value last passed to SetActiveWnd. Device
// type 2 opens the basic dialog and every other known type the extended one; without device info
// nothing opens.
void PTZContralWidget::slot_btnConfig()
{
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    if (!registry)
        return;
    const int wnd = registry->m_activeLiveWnd.load();
    int32_t devId = 0, channel = 0;
    if (!LiveWindowSource(wnd, &devId, &channel))
        return;
    const auto device = CDataManage::GetInstance()->GetDeviceInfo(devId);
    if (!device)
        return;
    if (device->DevFac == 2) {
        m_pFuncSet->SetPtzChannel(wnd, devId, channel);
        m_pFuncSet->show();
    } else {
        m_pFuncSetEx->SetPtzChannel(wnd, devId, channel);
        m_pFuncSetEx->show();
    }
}

int PTZContralWidget::OnBusReply(CMD_MSG* request, CMD_MSG* reply)
{
    // The check marks, preset texts and the dialogs' tables are widgets of
    // the GUI thread.
    return ptzsetup::OnGuiThread(this, request, reply,
                                 [this](const CMD_MSG& q, const CMD_MSG& r) { HandleReply(q, r); });
}

void PTZContralWidget::HandleReply(const CMD_MSG& request, const CMD_MSG& reply)
{
    const int code = request.nCmdCode;
    const int32_t devId = request.nPayload[kPayloadDevice];
    const int32_t channel = request.nPayload[kPayloadChannel];
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    // With no registry, -1 is used, and activeShowsIt below then holds only if LiveWindowSource
    // accepts -1.
    const int active = registry ? registry->m_activeLiveWnd.load() : -1;
    int32_t activeDev = 0, activeChannel = 0;
    const bool activeShowsIt =
        LiveWindowSource(active, &activeDev, &activeChannel) && activeDev == devId && activeChannel == channel;

    // This relies on the request codes being ordered so that every setup code lies between
    // REQ_CFG_GET_PRESETS and REQ_CFG_DEL_TOUR, with the preset codes first up to
    // REQ_CFG_DEL_PRESET. Both dialogs get every such reply and filter it themselves.
    if (code >= REQ_CFG_GET_PRESETS && code <= REQ_CFG_DEL_TOUR) {
        m_pFuncSet->OnBusReply(&request, &reply);
        m_pFuncSetEx->OnBusReply(&request, &reply);
        if (code <= REQ_CFG_DEL_PRESET && activeShowsIt)
            RefreshPresetNames(active, false);
        return;
    }
    if (code != REQ_CFG_PTZ_OTHER)
        return;
    // 13, 39, 43 and 47 are the numbers the tour, centre, scan and pattern buttons carry; 40, 44
    // and 48 take the same path.
    switch (request.nPayload[1]) {
    case 13: case 39: case 40: case 43: case 44: case 47: case 48: {
        // Whether the command worked or not, the marks follow the store.
        // A reply for a camera the active pane no longer shows changes
        // nothing: the marks belong to the active pane's camera.
        if (!activeShowsIt)
            return;
        // Only the action marks are refreshed here; light and wiper keep their state until the
        // next pane change.
        const RunState run = ReadRunState(devId, channel);
        ShowRunningAction(run.known ? run.action : 0);
        break;
    }
    default:
        break;
    }
}
