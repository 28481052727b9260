/*
 * Builds the main window's widget tree on the given window as three stacked rows. The first is a
 * 64-pixel dark header: a logo area, a draggable title strip holding a clock display and three
 * window buttons, then six page tabs and a full-screen switch. The second is a fixed 243-pixel
 * side panel beside a page area that takes the rest. The third is a 25-pixel status strip. setupUi
 * fills the struct's pointer fields, which stay null until it runs, and names each widget so the
 * `#name` selectors in the style sheets match it.
 */
#include "mainwindow/mainwidgetform.h"

#include "base/dialogbase.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLCDNumber>
#include <QSizePolicy>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// Makes a borderless, transparent 16-pixel-high button at an absolute x inside parent, showing the
// hover image only under the mouse. Because placement is absolute, the three window buttons sit
// edge to edge only because each x is the sum of the widths before it: 0, 24 and 48 with widths
// 24, 24 and 28 fill the 76-pixel strip exactly.
QToolButton* SysButton(QWidget* parent, const char* name, int x, int width, const char* hover)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(x, 0, width, 16);
    // NoFocus keeps a click on the button from taking keyboard focus away from other widgets.
    b->setFocusPolicy(Qt::NoFocus);
    // The %1 in the hover rule is replaced by the hover image path.
    b->setStyleSheet(QStringLiteral("QToolButton{border:none;background:transparent;}"
                                    "QToolButton:hover{border:none;background-image:url(%1);}")
                         .arg(QString::fromLatin1(hover)));
    return b;
}

// Makes one tab at least 130x20 and at most 22 high; checkable decides whether the tab stays
// highlighted through the `:checked` rule in tabWidget's style after a click.
QToolButton* TabButton(QWidget* parent, const char* name, bool checkable)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setMinimumSize(130, 20);
    b->setMaximumHeight(22);
    b->setFocusPolicy(Qt::NoFocus);
    b->setCheckable(checkable);
    return b;
}

} // namespace

void CMainWidgetForm::setupUi(QWidget* window)
{
    window->setObjectName(QStringLiteral("CMainWidget"));
    // A minimum of 0 by 700 limits only the height; the width has no lower bound.
    window->resize(1022, 700);
    window->setMinimumSize(0, 700);
    // With mouse tracking on, the window receives move events even when no button is held.
    window->setMouseTracking(true);
    // The `QFrame#CMainWidget` selector matches only if window is a QFrame or subclass carrying
    // the object name set above, so the border appears only then.
    window->setStyleSheet(QStringLiteral("QFrame#CMainWidget{border:1px solid rgb(174,177,185);}"));

    outerLayout = new QVBoxLayout(window);
    outerLayout->setSpacing(0);
    outerLayout->setContentsMargins(0, 0, 0, 0);
    // All three rows are stacked in innerLayout, which sits inside outerLayout with zero margins
    // and spacing.
    innerLayout = new QVBoxLayout();
    innerLayout->setSpacing(0);
    outerLayout->addLayout(innerLayout);

    // Row 1: logo, drag strip with clock and window buttons; tabs.
    topWiget = new QWidget(window);
    topWiget->setObjectName(QStringLiteral("topWiget"));
    topWiget->setFixedHeight(64);
    // A plain QWidget paints its style-sheet background only with WA_StyledBackground set; the
    // same applies to the other named containers below.
    topWiget->setAttribute(Qt::WA_StyledBackground, true);
    topWiget->setStyleSheet(QStringLiteral("QWidget#topWiget{background:rgb(66, 66, 66);}"));
    // One column: row 0 holds the title row and row 1 holds the tab row.
    auto* topGrid = new QGridLayout(topWiget);
    topGrid->setSpacing(0);
    topGrid->setContentsMargins(0, 0, 0, 0);

    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(0);
    titleRow->setContentsMargins(0, 0, 0, 0);
    TextLogoWidget = new QWidget(topWiget);
    TextLogoWidget->setObjectName(QStringLiteral("TextLogoWidget"));
    TextLogoWidget->setFixedSize(230, 40);
    TextLogoWidget->setAttribute(Qt::WA_StyledBackground, true);
    titleRow->addWidget(TextLogoWidget);
    m_topWidget = new CTopMoveWiget(topWiget);
    m_topWidget->setObjectName(QStringLiteral("m_topWidget"));
    m_topWidget->setFixedHeight(40);
    // Expanding lets the title strip take all the width left after the 230-pixel logo.
    m_topWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_topWidget->setStyleSheet(
        QStringLiteral("QFrame#m_topWidget{background-image:url(:/resources/images/titleBack.png);}"));
    titleRow->addWidget(m_topWidget);

    // The clock is placed at a fixed position (321, 9) inside the title strip, so it does not move
    // when the strip widens.
    lcdNumber = new QLCDNumber(m_topWidget);
    lcdNumber->setObjectName(QStringLiteral("lcdNumber"));
    lcdNumber->setGeometry(321, 9, 81, 21);
    lcdNumber->setMinimumSize(4, 20);
    lcdNumber->setMaximumSize(81, 21);
    lcdNumber->setStyleSheet(
        QStringLiteral("QLCDNumber{font-weight:normal;background:transparent;color:rgb(12, 76, 163);border:none;}"));
    // Eight digits fit the placeholder 12345678 with no overflow.
    lcdNumber->setDigitCount(8);
    lcdNumber->setSegmentStyle(QLCDNumber::Flat);
    lcdNumber->display(12345678);

    // The container for the window buttons is also placed absolutely, at x 520, with the 76x16
    // size the three buttons fill.
    sysButton = new QWidget(m_topWidget);
    sysButton->setObjectName(QStringLiteral("sysButton"));
    sysButton->setGeometry(520, 0, 76, 16);
    sysButton->setAttribute(Qt::WA_StyledBackground, true);
    sysButton->setStyleSheet(QStringLiteral("QWidget#sysButton{background-image:url(:/resources/buttons/sysbtn.png);}"));
    Minibtn = SysButton(sysButton, "Minibtn", 0, 24, ":/resources/buttons/sys_mini.png");
    maxBtn = SysButton(sysButton, "maxBtn", 24, 24, ":/resources/buttons/sys_max.png");
    // Only the maximise button is checkable, so it alone keeps an on/off state between clicks.
    maxBtn->setCheckable(true);
    closeBtn = SysButton(sysButton, "closeBtn", 48, 28, ":/resources/buttons/sys_close.png");
    topGrid->addLayout(titleRow, 0, 0);

    auto* tabRow = new QHBoxLayout();
    tabRow->setSpacing(0);
    tabWidget = new QWidget(topWiget);
    tabWidget->setObjectName(QStringLiteral("tabWidget"));
    tabWidget->setMinimumHeight(22);
    tabWidget->setStyleSheet(QStringLiteral(
        "QToolButton{min-width:130px;min-height:20px;border:none;color:white;font-size:13px;}"
        "QToolButton:hover,QToolButton:checked{background:qradialgradient(spread:pad, cx:0.5, cy:0.8, radius:0.5, "
        "fx:0.5, fy:0.8, stop:0 rgba(0, 245, 254, 255), stop:1 rgba(66, 66, 66, 255));}"));
    auto* tabs = new QHBoxLayout(tabWidget);
    tabs->setSpacing(0);
    tabs->setContentsMargins(0, 0, 0, 0);
    tabpage_Monitor = TabButton(tabWidget, "tabpage_Monitor", true);
    // Monitor is the tab shown checked at start. PlayBack is created not checkable, so only its
    // hover highlight ever applies.
    tabpage_Monitor->setChecked(true);
    tabpage_PlayBack = TabButton(tabWidget, "tabpage_PlayBack", false);
    tabpage_PersonnelManage = TabButton(tabWidget, "tabpage_PersonnelManage", true);
    tabpage_DevManage = TabButton(tabWidget, "tabpage_DevManage", true);
    tabpage_BusinessManage = TabButton(tabWidget, "tabpage_BusinessManage", true);
    tabpage_SystemManage = TabButton(tabWidget, "tabpage_SystemManage", true);
    // The order of this list is the left-to-right order of the tabs.
    for (QToolButton* b : {tabpage_Monitor, tabpage_PlayBack, tabpage_PersonnelManage, tabpage_DevManage,
                           tabpage_BusinessManage, tabpage_SystemManage})
        tabs->addWidget(b);
    tabRow->addWidget(tabWidget);
    // The expanding spacer pushes the full-screen switch to the right end of the tab row.
    tabRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_btnFullScreen = new QToolButton(topWiget);
    m_btnFullScreen->setObjectName(QStringLiteral("m_btnFullScreen"));
    m_btnFullScreen->setMaximumHeight(20);
    m_btnFullScreen->setFocusPolicy(Qt::NoFocus);
    m_btnFullScreen->setCheckable(true);
    m_btnFullScreen->setStyleSheet(QStringLiteral("QToolButton{border:none;color:white;font-size:13px;}"));
    tabRow->addWidget(m_btnFullScreen);
    topGrid->addLayout(tabRow, 1, 0);
    innerLayout->addWidget(topWiget);

    // Row 2: side panel and page area.
    bodyLayout = new QHBoxLayout();
    // Spacing 1 leaves a one-pixel gap between the side panel and the page area.
    bodyLayout->setSpacing(1);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    OptionWidget = new QWidget(window);
    OptionWidget->setObjectName(QStringLiteral("OptionWidget"));
    OptionWidget->setFixedWidth(243);
    OptionWidget->setAttribute(Qt::WA_StyledBackground, true);
    OptionWidget->setStyleSheet(QStringLiteral("QWidget#OptionWidget{border-right:1px solid gray;}"));
    vLayout_option = new QVBoxLayout(OptionWidget);
    vLayout_option->setObjectName(QStringLiteral("vLayout_option"));
    vLayout_option->setSpacing(0);
    // The 1-pixel right margin keeps the panel's contents off its 1-pixel right border.
    vLayout_option->setContentsMargins(0, 0, 1, 0);
    bodyLayout->addWidget(OptionWidget);
    CenterWidget = new QWidget(window);
    CenterWidget->setObjectName(QStringLiteral("CenterWidget"));
    // An expanding vertical policy with stretch 1 makes the page area take all the height and
    // width left beside the fixed-width panel.
    QSizePolicy centre(QSizePolicy::Preferred, QSizePolicy::Expanding);
    centre.setHorizontalStretch(1);
    centre.setVerticalStretch(1);
    CenterWidget->setSizePolicy(centre);
    CenterWidget->setAttribute(Qt::WA_StyledBackground, true);
    CenterWidget->setStyleSheet(QStringLiteral("QWidget#CenterWidget{background:rgb(174,177,185);}"));
    CenterLayout = new QVBoxLayout(CenterWidget);
    CenterLayout->setObjectName(QStringLiteral("CenterLayout"));
    CenterLayout->setSpacing(0);
    CenterLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->addWidget(CenterWidget);
    innerLayout->addLayout(bodyLayout);

    // Row 3: the status strip (its notice bar comes with the notice lists).
    statusBar = new QWidget(window);
    statusBar->setObjectName(QStringLiteral("statusBar"));
    statusBar->setFixedHeight(25);
    statusBar->setAttribute(Qt::WA_StyledBackground, true);
    // The gradient stops at 0.49999 and 0.5 make a sharp change of shade at mid-height rather than
    // a smooth blend.
    statusBar->setStyleSheet(QStringLiteral(
        "QWidget#statusBar{background:qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, "
        "stop:0 rgba(161, 161, 161, 255), stop:0.49999 rgba(100, 100, 100, 255), "
        "stop:0.5 rgba(80, 80, 80, 255), stop:1 rgba(60, 60, 60, 255));}"));
    // The status strip is added last, so it sits below the body row.
    innerLayout->addWidget(statusBar);
}
