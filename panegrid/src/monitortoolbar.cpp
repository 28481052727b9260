/*
 * Builds the tool bar that sits above a live grid and turns its clicks into three signals. Stop,
 * capture, record and audio buttons report through OnWndBtnClicked, which finds the button from
 * sender() and emits wndBtnClicked; record and audio first swap their own icon through
 * setWndBtnState. Eight checkable split actions share one exclusive group: six are shown as
 * picture buttons and two sit in the More menu, and triggering any of them emits changePageNum
 * with the count kept in the action's data. The volume button pops up a CVoiceControl whose slider
 * moves are passed on as voiceChanged. All labels come from PaneTr when the tool bar is built.
 */
#include "monitortoolbar.h"

#include "panetr.h"

#include <QAction>
#include <QActionGroup>
#include <QFont>
#include <QHBoxLayout>
#include <QIcon>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QIcon Image(const char* name)
{
    return QIcon(QStringLiteral(":/resources/images/%1").arg(QLatin1String(name)));
}

// Index i here is also index i of m_actions; the first six entries get picture buttons and the
// last two are reached only through More.
constexpr int kSplitCounts[8] = {1, 4, 6, 8, 9, 16, 25, 36};

} // namespace

// A vertical slider in its own menu; the tool bar sets the range to 1 … 10, and setValue clamps
// any value outside it.
CVoiceControl::CVoiceControl()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    m_slider = new QSlider(Qt::Vertical, this);
    m_slider->setFixedHeight(100);
    m_slider->setFocusPolicy(Qt::NoFocus);
    m_slider->setRange(1, 10);
    m_slider->setStyleSheet(QStringLiteral(
        "QSlider::groove:vertical{width:5px;border:1px solid #999999;border-radius:3px;"
        "background:qlineargradient(x1:0,y1:0,x2:1,y2:0,stop:0 rgb(175,175,175),stop:1 rgb(255,255,255));}"
        "QSlider::handle:vertical{image:url(:/resources/images/slideBlock.png);height:12px;margin:0 -4px;}"));
    layout->addWidget(m_slider);
}

CMonitorToolBar::CMonitorToolBar(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("CMonitorToolBar"));
    setFixedHeight(25);
    setStyleSheet(QStringLiteral(
        "QFrame#CMonitorToolBar{border-bottom:1px solid #cccccc;background:qlineargradient(x1:0,y1:0,x2:0,y2:1,"
        "stop:0 rgba(249,249,249,255),stop:1 rgba(221,218,217,255));}"
        "QToolButton{border-top:none;border-left:1px outset #dddddd;border-right:1px outset #cccccc;}"
        "QToolButton:checked{border-left:1px inset #dddddd;border-right:1px inset #cccccc;}"
        "QToolButton#moreBtn::menu-indicator{image:none;}"));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Each label is the language file's text for the key, or the key itself when no table or text
    // exists.
    auto leftButton = [this](const char* name, const char* icon, const char* key, int width, bool checkable) {
        auto* b = new QToolButton(this);
        b->setObjectName(QLatin1String(name));
        b->setIcon(Image(icon));
        b->setText(PaneTr(QLatin1String(key)));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        QFont f = b->font();
        f.setBold(true);
        b->setFont(f);
        // At least as wide as the label needs in the language read: a
        // narrower button shows it cut in the middle.
        b->ensurePolished();
        // For example, a label that needs 92 pixels widens a 75 pixel button to 92; a label that
        // needs only 60 keeps 75.
        b->setFixedSize(std::max(width, b->sizeHint().width()), 25);
        b->setCheckable(checkable);
        connect(b, &QToolButton::clicked, this, &CMonitorToolBar::OnWndBtnClicked);
        return b;
    };
    m_stop = leftButton("stopBtn", "stop.png", "Panegrid.Stop", 75, false);
    m_capture = leftButton("captureBtn", "snapshot.png", "Panegrid.Capture", 80, false);
    m_record = leftButton("recordBtn", "unrecord.png", "Panegrid.Record", 75, true);
    m_audio = leftButton("audioBtn", "unaudio.png", "Panegrid.Audio", 75, true);

    // Has no parent, so the tool bar's destructor must delete it.
    m_voice = new CVoiceControl;
    m_volume = new QToolButton(this);
    m_volume->setObjectName(QStringLiteral("volumeBtn"));
    m_volume->setFixedSize(15, 25);
    m_volume->setMenu(m_voice);
    m_volume->setPopupMode(QToolButton::InstantPopup);
    // The volume control is enabled only while sound is checked; see setWndBtnState and
    // SetBtnEnable.
    m_volume->setEnabled(false);
    // setVoiceValue changes this slider too, so a value set from code that differs from the
    // current one is also reported as voiceChanged.
    connect(m_voice->Slider(), &QSlider::valueChanged, this, &CMonitorToolBar::voiceChanged);

    for (QToolButton* b : {m_stop, m_capture, m_record, m_audio, m_volume})
        layout->addWidget(b);
    layout->addStretch();

    m_group = new QActionGroup(this);
    m_group->setExclusive(true);
    for (int i = 0; i < 8; ++i) {
        // The six split buttons show their count as a picture; only the
        // More menu's entries show it as text.
        m_actions[i] = new QAction(i < 6 ? QString() : QString::number(kSplitCounts[i]), this);
        m_actions[i]->setToolTip(QString::number(kSplitCounts[i]));
        m_actions[i]->setCheckable(true);
        // The count is read back by onFrameButtonClick.
        m_actions[i]->setData(kSplitCounts[i]);
        m_group->addAction(m_actions[i]);
    }
    for (int i = 0; i < 6; ++i) {
        auto* b = new QToolButton(this);
        b->setObjectName(QStringLiteral("split%1").arg(kSplitCounts[i]));
        b->setDefaultAction(m_actions[i]);
        b->setFixedSize(41, 25);
        // Picture number i + 1 belongs to split index i, so count 9 (i = 4) uses button5.
        b->setStyleSheet(QStringLiteral("QToolButton{border-image:url(:/resources/images/button%1 normal.png);}"
                                        "QToolButton:checked{border-image:url(:/resources/images/button%1 press.png);}")
                             .arg(i + 1));
        // Kept so that SetShowWndNo can check the button that matches a count.
        m_split[i] = b;
        layout->addWidget(b);
    }
    m_moreMenu = new QMenu(this);
    m_moreMenu->addAction(m_actions[6]);
    m_moreMenu->addAction(m_actions[7]);
    m_more = new QToolButton(this);
    m_more->setObjectName(QStringLiteral("moreBtn"));
    m_more->setText(PaneTr(QStringLiteral("Panegrid.More")));
    m_more->ensurePolished();
    // Uses the same sizing rule as the left-hand buttons, with at least 50 pixels.
    m_more->setFixedSize(std::max(50, m_more->sizeHint().width()), 25);
    m_more->setMenu(m_moreMenu);
    m_more->setPopupMode(QToolButton::InstantPopup);
    layout->addWidget(m_more);

    connect(m_group, &QActionGroup::triggered, this, &CMonitorToolBar::onFrameButtonClick);
}

// The menu is taken off the button before it is deleted, so the button keeps no pointer to a
// deleted menu.
CMonitorToolBar::~CMonitorToolBar()
{
    m_volume->setMenu(nullptr);
    delete m_voice;
}

// Searches the tool bar's children by object name, such as "recordBtn"; returns null when no child
// has that name.
QToolButton* CMonitorToolBar::Button(const char* name) const
{
    return findChild<QToolButton*>(QLatin1String(name));
}

// For example, 25 gives the More entry m_actions[6], and 5 gives null.
QAction* CMonitorToolBar::SplitAction(int count) const
{
    for (int i = 0; i < 8; ++i) {
        if (kSplitCounts[i] == count)
            return m_actions[i];
    }
    return nullptr;
}

void CMonitorToolBar::SetBtnEnable(bool enable)
{
    for (QToolButton* b : {m_stop, m_capture, m_record, m_audio})
        b->setEnabled(enable);
    // The volume follows both conditions: enabling the bar while sound is off keeps the volume
    // control disabled.
    m_volume->setEnabled(enable && m_audio->isChecked());
}

// Setting the check from code does not trigger the action, so this emits no changePageNum. A count
// with no action, such as 13, only unchecks the last checked button.
void CMonitorToolBar::SetShowWndNo(int count)
{
    if (m_lastChecked)
        m_lastChecked->setChecked(false);
    for (int i = 0; i < 8; ++i) {
        if (kSplitCounts[i] != count)
            continue;
        m_actions[i]->setChecked(true);
        if (i < 6) {
            m_split[i]->setChecked(true);
            m_lastChecked = m_split[i];
        }
        return;
    }
}

void CMonitorToolBar::onFrameButtonClick(QAction* action)
{
    emit changePageNum(action->data().toInt());
}

// Because the buttons are checkable, clicked arrives after the check state has already toggled, so
// isChecked gives the new state. A sender that is not one of the four buttons emits nothing.
void CMonitorToolBar::OnWndBtnClicked()
{
    Btn_type_EX btn;
    QObject* from = sender();
    if (from == m_stop) {
        btn = BTN_STOP;
    } else if (from == m_capture) {
        btn = BTN_CAPTURE;
    } else if (from == m_record) {
        btn = BTN_RECORD;
        setWndBtnState(BTN_RECORD, m_record->isChecked());
    } else if (from == m_audio) {
        btn = BTN_AUDIO;
        setWndBtnState(BTN_AUDIO, m_audio->isChecked());
    } else {
        return;
    }
    emit wndBtnClicked(btn);
}

// Any nonzero on counts as checked. Every button other than record and audio is ignored. Sound
// also enables the volume control, whatever SetBtnEnable last set.
void CMonitorToolBar::setWndBtnState(Btn_type_EX btn, int on)
{
    if (btn == BTN_RECORD) {
        m_record->setIcon(Image(on ? "record.png" : "unrecord.png"));
        m_record->setChecked(on != 0);
    } else if (btn == BTN_AUDIO) {
        m_audio->setIcon(Image(on ? "audio.png" : "unaudio.png"));
        m_audio->setChecked(on != 0);
        m_volume->setEnabled(on != 0);
    }
}

void CMonitorToolBar::setVoiceValue(int value)
{
    m_voice->Slider()->setValue(value);
}
