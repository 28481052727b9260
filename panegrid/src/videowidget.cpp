/*
 * Builds the panes of the grid and turns their surfaces' mouse events and button clicks into
 * signals that carry the pane index. The base pane stacks a title bar above a QSubWidget surface
 * set inside a 3-pixel margin. It connects the surface's signals to slots that add the index and
 * re-emit them. It also connects its own sig_setBtnCheck, sig_resetWnd and sig_wndMesInfo to its
 * virtual slots, so emitting one of those on a pane runs the subclass override. Whether a pane is
 * active shows only in the colour of its surface border. The playback pane adds two floating bars
 * over its picture: they show when the pane is activated, or on hover while it is active, and hide
 * when the mouse leaves.
 */
#include "videowidget.h"

#include "subwidget.h"

#include <QEnterEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The border is cyan for the active pane and gray otherwise, so a caller can tell an inactive
// surface by looking for "gray" in its style sheet.
QString SurfaceStyle(bool active)
{
    // The background colour is repeated here: a style sheet without one would
    // leave the corners of the rounded frame to the palette of the style.
    return QStringLiteral("QSubWidget{border:2px solid %1;border-radius:4px;background-color:rgb(10,20,30);}")
        .arg(active ? QStringLiteral("cyan") : QStringLiteral("gray"));
}

// A top-to-bottom light gradient, shared by the pane frame and the title bar.
const char kGradient[] = "qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 rgba(249,249,249,255),stop:1 rgba(221,218,217,255))";

// Builds an 18x18 borderless button that draws one resource image and gets a light rounded frame
// on hover; the caller adds it to a layout.
QToolButton* TitleButton(QWidget* parent, const char* name, const char* image)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setMaximumSize(18, 18);
    b->setFocusPolicy(Qt::TabFocus);
    // %1 becomes the image file name under :/resources/images/, for example "stop.png" for the
    // alarm pane.
    b->setStyleSheet(QStringLiteral("QToolButton{border:none;image:url(:/resources/images/%1);}"
                                    "QToolButton:hover{border:1px solid #cccccc;border-radius:3px;}")
                         .arg(QLatin1String(image)));
    return b;
}

// A button of the playback bars: one picture, another while pressed (or
// checked for the checkable ones).
QToolButton* BarButton(QWidget* parent, const char* name, const char* normal, const char* other, bool checkable,
                       const QString& extra = QString())
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setCheckable(checkable);
    // The five arguments fill %1 to %5 in order: the object name, the normal image, the other
    // image, extra rules placed inside the normal rule, and the state pseudo-class. For example,
    // BarButton(p, "stop", "stop_normal.png", "stop_press.png", false) yields
    // QToolButton#stop{image:…stop_normal.png;} plus
    // QToolButton#stop:pressed{image:…stop_press.png;}. Using the object name in the selector
    // keeps one button's images from reaching its siblings.
    b->setStyleSheet(QStringLiteral("QToolButton#%1{image:url(:/resources/images/%2);%4}"
                                    "QToolButton#%1:%5{image:url(:/resources/images/%3);}")
                         .arg(QLatin1String(name), QLatin1String(normal), QLatin1String(other), extra,
                              checkable ? QStringLiteral("checked") : QStringLiteral("pressed")));
    return b;
}

} // namespace

// ---------------------------------------------------------------- base pane

CVideoWidget::CVideoWidget(QWidget* parent, int index)
    : QFrame(parent), m_index(index)
{
    // Expanding both ways so the grid layout shares its space among the panes.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setObjectName(QStringLiteral("CVideoWidget"));
    setStyleSheet(QStringLiteral("QFrame#CVideoWidget{border:1px outset gray;border-radius:6px;background:%1;}")
                      .arg(QLatin1String(kGradient)));

    // Zero outer margins and a 2-pixel gap between the title bar and the video area.
    m_mainLayout = new QVBoxLayout(this);
    m_mainLayout->setSpacing(2);
    m_mainLayout->setContentsMargins(0, 0, 0, 0);

    m_titleBar = new QWidget(this);
    m_titleBar->setObjectName(QStringLiteral("titleBar"));
    // WA_StyledBackground is needed for a plain QWidget to paint the background and border of its
    // style sheet.
    m_titleBar->setFixedHeight(25);
    m_titleBar->setAttribute(Qt::WA_StyledBackground);
    m_titleBar->setStyleSheet(QStringLiteral("QWidget#titleBar{border-bottom:1px outset gray;"
                                             "border-top-left-radius:6px;border-top-right-radius:6px;background:%1;}")
                                  .arg(QLatin1String(kGradient)));
    m_titleLayout = new QHBoxLayout(m_titleBar);
    m_titleLayout->setSpacing(16);
    m_titleLayout->setContentsMargins(6, 0, 6, 0);
    // The stretch comes first, so any button a subclass adds later sits at the right edge.
    m_titleLayout->addStretch();
    m_mainLayout->addWidget(m_titleBar);

    // The 3-pixel margin keeps the pane's own rounded frame visible around the surface.
    auto* videoLayout = new QVBoxLayout;
    videoLayout->setContentsMargins(3, 3, 3, 3);
    // The surface gets the pane's index and starts with the inactive, gray style.
    m_surface = new QSubWidget(this, index);
    m_surface->setStyleSheet(SurfaceStyle(false));
    videoLayout->addWidget(m_surface);
    m_mainLayout->addLayout(videoLayout);

    // Each surface signal goes to a slot that adds the pane index and re-emits it outward.
    connect(m_surface, &QSubWidget::action, this, &CVideoWidget::slot_onMousePress);
    connect(m_surface, &QSubWidget::sig_sendPtzCommand, this, &CVideoWidget::slot_sendPtzCommand);
    connect(m_surface, &QSubWidget::sig_rightBtnClick, this, &CVideoWidget::slot_OnMouseRightClick);
    // These are self-connections: a caller emits the signal on the pane, and the virtual slot,
    // overridden by the playback pane, handles it.
    connect(this, &CVideoWidget::sig_setBtnCheck, this, &CVideoWidget::slot_setBtnCheck);
    connect(this, &CVideoWidget::sig_resetWnd, this, &CVideoWidget::slot_resetWnd);
    connect(this, &CVideoWidget::sig_wndMesInfo, this, &CVideoWidget::slot_wndMesInfo);
    connect(m_surface, &QSubWidget::DoubleClickVideoWidget, this, &CVideoWidget::slot_dbVideoWidget);
}

// Keeps the flag that the playback pane reads on hover, and restyles the surface border.
void CVideoWidget::SetActive(bool active)
{
    m_active = active;
    m_surface->setStyleSheet(SurfaceStyle(active));
}

// The base pane has no checkable buttons, so the request is ignored.
void CVideoWidget::slot_setBtnCheck(Btn_type_EX, bool) {}

// The playback override resets its own controls first and then calls this to reset the surface.
void CVideoWidget::slot_resetWnd()
{
    m_surface->Reset();
}

// Only text messages are shown here; the base drops every other kind.
void CVideoWidget::slot_wndMesInfo(WndMessage_type type, int, QString text)
{
    if (type == WNDMSG_TEXT)
        m_surface->SetMessage(std::move(text));
}

// Uses the surface's own index when one is given, and falls back to the pane index for a null
// pointer.
void CVideoWidget::slot_onMousePress(QSubWidget* surface)
{
    emit sig_activWnd(surface ? surface->Index() : m_index);
}

// The activation signal is emitted before the right-click signal.
void CVideoWidget::slot_OnMouseRightClick()
{
    emit sig_activWnd(m_index);
    emit sig_OnMouseRightBtnClick(m_index);
}

// The index sent by the surface is ignored; the pane's own index is sent with the kind.
void CVideoWidget::slot_dbVideoWidget(int, int kind)
{
    emit sig_dbWndclick(m_index, kind);
}

// Adds the pane index to the surface's direction and stop values.
void CVideoWidget::slot_sendPtzCommand(int direction, int stop)
{
    emit sig_sendPtzCommand(m_index, direction, stop);
}

// ---------------------------------------------------------------- live pane

CMonitorWidget::CMonitorWidget(QWidget* parent, int index)
    : CVideoWidget(parent, index)
{
    // The live grid's tool bar acts for the active pane instead.
    m_titleBar->hide();
}

// ---------------------------------------------------------------- alarm pane

CAlarmWidget::CAlarmWidget(QWidget* parent, int index)
    : CVideoWidget(parent, index)
{
    // The stop button is placed after the title bar's stretch, so it sits at the right edge.
    m_stop = TitleButton(m_titleBar, "alarmStop", "stop.png");
    m_titleLayout->addWidget(m_stop);
    connect(m_stop, &QToolButton::clicked, this, &CAlarmWidget::slot_onStopClick);
}

// The pane is activated first, then BTN_STOP is reported with the same index.
void CAlarmWidget::slot_onStopClick()
{
    emit sig_activWnd(m_index);
    emit sig_OnBtnClick(m_index, BTN_STOP);
}

// ---------------------------------------------------------------- playback pane

CPlaybackWidget::CPlaybackWidget(QWidget* parent, int index)
    : CVideoWidget(parent, index)
{
    // Only the config button goes into the title bar. The other controls sit in two bars that are
    // children of the pane but not in its layout, so resizeEvent has to place them by hand.
    m_config = TitleButton(m_titleBar, "config", "configIcon.png");
    m_titleLayout->addWidget(m_config);

    m_topBar = new QWidget(this);
    m_topBar->setObjectName(QStringLiteral("topToolBar"));
    // The three buttons below have minimum widths of 40, 39 and 40 (119 in all) with no spacing,
    // so they fit in the fixed 130-pixel width. The bottom corners of the open and save buttons
    // give the bar its rounded ends.
    m_topBar->setFixedSize(130, 20);
    auto* top = new QHBoxLayout(m_topBar);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    m_open = BarButton(m_topBar, "open", "play_open.png", "play_open_press.png", false,
                       QStringLiteral("border:none;border-bottom-left-radius:4px;"));
    m_open->setMinimumSize(40, 20);
    m_capture = BarButton(m_topBar, "capture", "play_screenshot.png", "play_screenshot_press.png", false,
                          QStringLiteral("border:none;"));
    m_capture->setMinimumSize(39, 20);
    m_save = BarButton(m_topBar, "save", "play_save.png", "play_save_press.png", true,
                       QStringLiteral("border:none;border-bottom-right-radius:6px;"));
    m_save->setMinimumSize(40, 20);
    top->addWidget(m_open);
    top->addWidget(m_capture);
    top->addWidget(m_save);
    // raise puts the bar above the surface in stacking order. It starts hidden and appears only
    // through SetActive or enterEvent.
    m_topBar->raise();
    m_topBar->hide();

    m_playBar = new QWidget(this);
    m_playBar->setObjectName(QStringLiteral("playToolBar"));
    m_playBar->setAttribute(Qt::WA_StyledBackground);
    // One style sheet covers the bar's gradient, the slider's groove, filled part and handle, and
    // a right-hand separator on every tool button.
    m_playBar->setStyleSheet(QStringLiteral(
        "QWidget#playToolBar{background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 rgba(252,252,252,255),"
        "stop:1 rgba(220,220,220,255));}"
        "QSlider::groove:horizontal{height:3px;background:rgb(180,180,180);border:1px solid #999999;border-radius:3px;}"
        "QSlider::sub-page:horizontal{background:rgb(35,166,224);}"
        "QSlider::handle:horizontal{image:url(:/resources/images/slideBlock.png);width:23px;margin:-8px 0;}"
        "QToolButton{border:none;border-right:1px solid #b2b2b2;}"));
    auto* bar = new QHBoxLayout(m_playBar);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(0);
    m_play = BarButton(m_playBar, "play", "pause.png", "play.png", true);
    m_stop = BarButton(m_playBar, "stop", "stop_normal.png", "stop_press.png", false);
    m_slider = new QSlider(Qt::Horizontal, m_playBar);
    // setValue clamps progress values to the 0..1000 range, and sig_sliderMoved reports positions
    // on the same scale.
    m_slider->setRange(0, 1000);
    m_blank = new QLabel(m_playBar);
    m_slow = BarButton(m_playBar, "slow", "slow_normal.png", "slow_press.png", false,
                       QStringLiteral("border-left:1px solid #b2b2b2;"));
    m_fast = BarButton(m_playBar, "fast", "fast_normal.png", "fast_press.png", false);
    // The label starts as "1x". Speed messages replace it with SpeedText labels, and a reset
    // clears it.
    m_speed = new QLabel(QStringLiteral("1x"), m_playBar);
    QFont f = m_speed->font();
    f.setPointSize(8);
    m_speed->setFont(f);
    m_speed->setAlignment(Qt::AlignCenter);
    m_speed->setMinimumSize(25, 23);
    // The same 27x23 minimum for the four buttons; the bar is given 25 pixels of height in
    // resizeEvent.
    for (QToolButton* b : {m_play, m_stop, m_slow, m_fast})
        b->setMinimumSize(27, 23);
    bar->addWidget(m_play);
    bar->addWidget(m_stop);
    bar->addWidget(m_slider);
    bar->addWidget(m_blank);
    bar->addWidget(m_slow);
    bar->addWidget(m_fast);
    bar->addWidget(m_speed);
    m_playBar->raise();
    m_playBar->hide();

    // Press and release track the user's hold. Only the release reports the position, so one drag
    // sends one value.
    connect(m_slider, &QSlider::sliderPressed, this, &CPlaybackWidget::slot_sliderPresed);
    connect(m_slider, &QSlider::sliderReleased, this, &CPlaybackWidget::slot_sliderReleased);
    connect(m_play, &QToolButton::clicked, this, &CPlaybackWidget::slot_playClicked);
    connect(m_stop, &QToolButton::clicked, this, &CPlaybackWidget::slot_stopClicked);
    connect(m_fast, &QToolButton::clicked, this, &CPlaybackWidget::slot_quickClicked);
    connect(m_slow, &QToolButton::clicked, this, &CPlaybackWidget::slot_slowClicked);
    connect(m_save, &QToolButton::clicked, this, &CPlaybackWidget::slot_saveClicked);
    connect(m_capture, &QToolButton::clicked, this, &CPlaybackWidget::slot_captureClicked);
    connect(m_open, &QToolButton::clicked, this, &CPlaybackWidget::slot_openClicked);
    connect(m_config, &QToolButton::clicked, this, &CPlaybackWidget::slot_configClicked);
}

// 1024 maps to "1X", and each doubling or halving of the code doubles or halves the label: 2048
// gives "2X" and 256 gives "1/4X". Any other code, such as 1000 or 0, gives an empty string.
QString CPlaybackWidget::SpeedText(int speed)
{
    switch (speed) {
    case 128: return QStringLiteral("1/8X");
    case 256: return QStringLiteral("1/4X");
    case 512: return QStringLiteral("1/2X");
    case 1024: return QStringLiteral("1X");
    case 2048: return QStringLiteral("2X");
    case 4096: return QStringLiteral("4X");
    case 8192: return QStringLiteral("8X");
    default: return QString();
    }
}

// Activation shows both bars; deactivation leaves them as they are until the mouse leaves. The
// base call restyles the border.
void CPlaybackWidget::SetActive(bool active)
{
    if (active) {
        m_topBar->show();
        m_playBar->show();
    }
    CVideoWidget::SetActive(active);
}

// Only record and play map to checkable buttons. setChecked does not emit clicked, so no
// sig_OnBtnClick goes back out.
void CPlaybackWidget::slot_setBtnCheck(Btn_type_EX btn, bool on)
{
    if (btn == BTN_RECORD)
        m_save->setChecked(on);
    else if (btn == BTN_PLAY)
        m_play->setChecked(on);
}

// The controls are reset before the base resets the surface.
void CPlaybackWidget::slot_resetWnd()
{
    m_save->setChecked(false);
    m_play->setChecked(false);
    m_slider->setValue(0);
    m_speed->clear();
    CVideoWidget::slot_resetWnd();
}

void CPlaybackWidget::slot_wndMesInfo(WndMessage_type type, int value, QString text)
{
    switch (type) {
    case WNDMSG_PROGRESS:
        // The user's hand wins over the player's position while it holds it.
        if (!m_sliderHeld)
            m_slider->setValue(value);
        break;
    case WNDMSG_SPEED:
        // An unknown speed code sets empty text, which blanks the label.
        m_speed->setText(SpeedText(value));
        break;
    default:
        // Every other kind, including text, goes to the base, which shows only text messages.
        CVideoWidget::slot_wndMesInfo(type, value, std::move(text));
        break;
    }
}

void CPlaybackWidget::slot_sliderReleased()
{
    // The hold is cleared before the emit, so progress messages move the slider again from this
    // point on.
    m_sliderHeld = false;
    emit sig_sliderMoved(m_slider->value());
}

void CPlaybackWidget::slot_sliderPresed()
{
    m_sliderHeld = true;
}

// These buttons report their request with the pane index; unlike config, they send no activation
// first.
void CPlaybackWidget::slot_playClicked() { emit sig_OnBtnClick(m_index, BTN_PLAY); }
void CPlaybackWidget::slot_stopClicked() { emit sig_OnBtnClick(m_index, BTN_STOP); }
void CPlaybackWidget::slot_quickClicked() { emit sig_OnBtnClick(m_index, BTN_FAST); }
void CPlaybackWidget::slot_slowClicked() { emit sig_OnBtnClick(m_index, BTN_SLOW); }
void CPlaybackWidget::slot_saveClicked() { emit sig_OnBtnClick(m_index, BTN_RECORD); }
void CPlaybackWidget::slot_captureClicked() { emit sig_OnBtnClick(m_index, BTN_CAPTURE); }
void CPlaybackWidget::slot_openClicked() { emit sig_OnBtnClick(m_index, BTN_OPEN); }

// The config button sits in the title bar, which the playback pane never hides. It emits
// activation before the request.
void CPlaybackWidget::slot_configClicked()
{
    emit sig_activWnd(m_index);
    emit sig_OnBtnClick(m_index, BTN_CONFIG);
}

void CPlaybackWidget::resizeEvent(QResizeEvent* event)
{
    CVideoWidget::resizeEvent(event);
    // For a pane 400 pixels wide, the top bar goes to x = 139, y = 24. The play bar covers the
    // bottom 25 pixels across the full width; for a height of 300, that is y = 275.
    m_topBar->move(width() / 2 - 61, 24);
    m_playBar->setGeometry(0, height() - 25, width(), 25);
}

void CPlaybackWidget::enterEvent(QEnterEvent* event)
{
    // Hovering shows the bars only on the active pane.
    if (m_active) {
        m_topBar->show();
        m_playBar->show();
    }
    CVideoWidget::enterEvent(event);
}

void CPlaybackWidget::leaveEvent(QEvent* event)
{
    // Leaving hides both bars whether or not the pane is active.
    m_topBar->hide();
    m_playBar->hide();
    CVideoWidget::leaveEvent(event);
}
