/*
 * Builds the live view's side panel as a scroll area whose content widget stacks four folding
 * sections (division buttons, device tree, PTZ control, tools) from the top down, and routes bus
 * traffic to the widgets in those sections. The division buttons come from one table,
 * kDivisionButtons, which setupUi, retranslateUi and the constructor's button group all walk;
 * adding a row there adds a button everywhere except its click connection. The constructor moves
 * the form's division widget into the first section and fills a Receivers set whose callbacks
 * capture the panel's own widgets. OnBusNotify, OnBusReply and OnActiveWndChanged reach those
 * widgets only through that set, so SetReceivers can swap every target.
 */
#include "mainwindow/rtmonitoroption.h"

#include "data/datamanage.h"
#include "logic/busmsg.h"
#include "mainwindow/devicetreewidget.h"
#include "mainwindow/livecommon.h"
#include "mainwindow/ptzcontralwidget.h"
#include "mainwindow/toolswidget.h"
#include "base/widgets/elasticwnd.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

// One division button: the form member that stores it (a pointer to member, so one table can both
// fill and read Ui_CRTMonitorOption), its object name, its grid cell, and the stem of its two
// background pictures.
struct DivisionButton {
    QToolButton* Ui_CRTMonitorOption::*member;
    const char* name;
    int row;
    int column;
    const char* picture;  // without ".png"; the checked one adds "checked"
};

// The 8-pane button shows the pictures named 7.
constexpr DivisionButton kDivisionButtons[] = {
    {&Ui_CRTMonitorOption::m_singleFrame, "m_singleFrame", 0, 0, ":/resources/images/1"},
    {&Ui_CRTMonitorOption::m_fourFrame, "m_fourFrame", 0, 1, ":/resources/images/4"},
    {&Ui_CRTMonitorOption::m_sixFrame, "m_sixFrame", 0, 2, ":/resources/images/6"},
    {&Ui_CRTMonitorOption::m_eightFrame, "m_eightFrame", 0, 3, ":/resources/images/7"},
    {&Ui_CRTMonitorOption::m_nineFrame, "m_nineFrame", 0, 4, ":/resources/images/9"},
    {&Ui_CRTMonitorOption::m_sixTeenFrame, "m_sixTeenFrame", 0, 5, ":/resources/images/16"},
    {&Ui_CRTMonitorOption::m_25Frame, "m_25Frame", 1, 0, ":/resources/buttons/25"},
    {&Ui_CRTMonitorOption::m_36Frame, "m_36Frame", 1, 1, ":/resources/buttons/36"},
};

// For the stem ":/resources/images/4", the normal state uses ":/resources/images/4.png", while
// hover and checked use ":/resources/images/4checked.png"; the checked state also turns the outset
// border inset.
QString DivisionStyle(const char* picture)
{
    const QString normal = QStringLiteral("%1.png").arg(QLatin1String(picture));
    const QString checked = QStringLiteral("%1checked.png").arg(QLatin1String(picture));
    return QStringLiteral("QToolButton{border:1px outset rgb(158, 158, 158);background-image:url(%1);"
                          "background-position:center;background-repeat:no-repeat;}"
                          "QToolButton:hover{background-image:url(%2);}"
                          "QToolButton:checked{border:1px inset rgb(158, 158, 158);background-image:url(%2);}")
        .arg(normal, checked);
}

} // namespace

// The form is fixed at 242 wide and the division widget at 241, so the panel never widens. The
// grid gets six buttons in row 0 and two in row 1, as the table's cells say.
void Ui_CRTMonitorOption::setupUi(QWidget* form)
{
    // An object name the caller has already set is kept.
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("CRTMonitorOption"));
    form->resize(242, 104);
    form->setMinimumWidth(242);
    form->setMaximumWidth(242);
    verticalLayout = new QVBoxLayout(form);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    verticalLayout->setSizeConstraint(QLayout::SetMinAndMaxSize);

    screenDivWidget = new QWidget(form);
    screenDivWidget->setObjectName(QStringLiteral("screenDivWidget"));
    screenDivWidget->setMinimumWidth(241);
    screenDivWidget->setMaximumWidth(241);
    verticalLayout_2 = new QVBoxLayout(screenDivWidget);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setSpacing(3);
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);
    Widget = new QWidget(screenDivWidget);
    Widget->setObjectName(QStringLiteral("Widget"));
    gridLayout = new QGridLayout(Widget);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(0);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setSizeConstraint(QLayout::SetMinimumSize);
    for (const DivisionButton& d : kDivisionButtons) {
        auto* b = new QToolButton(Widget);
        b->setObjectName(QLatin1String(d.name));
        b->setMinimumSize(40, 23);
        b->setMaximumSize(54, 23);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // NoFocus keeps a click from moving keyboard focus onto the button.
        b->setFocusPolicy(Qt::NoFocus);
        b->setCheckable(true);
        b->setChecked(false);
        b->setStyleSheet(DivisionStyle(d.picture));
        gridLayout->addWidget(b, d.row, d.column);
        // Each new button is written back through the table's member pointer, so after the loop
        // every division member is set. retranslateUi and the constructor then use these members
        // without a null check.
        this->*(d.member) = b;
    }
    verticalLayout_2->addWidget(Widget);
    verticalLayout->addWidget(screenDivWidget);
    retranslateUi(form);
}

// Clears the text of every division button, so the pictures from the style sheet are their only
// face. It must run after setupUi has filled the members.
void Ui_CRTMonitorOption::retranslateUi(QWidget* form)
{
    form->setWindowTitle(QStringLiteral("Form"));
    for (const DivisionButton& d : kDivisionButtons)
        (this->*(d.member))->setText(QString());
}

CRTMonitorOption::CRTMonitorOption(QWidget* parent)
    : QScrollArea(parent), ui(new Ui_CRTMonitorOption)
{
    // The form is set up first, because the button group, the sections and removeWidget below all
    // read its members.
    m_content = new QWidget(this);
    ui->setupUi(m_content);
    setWidget(m_content);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // Exclusive: checking one division button unchecks the previous one, so at most one shows as
    // checked; none is checked at start.
    m_pScreenDivGroup = new QButtonGroup(m_content);
    m_pScreenDivGroup->setExclusive(true);
    for (const DivisionButton& d : kDivisionButtons)
        m_pScreenDivGroup->addButton(ui->*(d.member));

    m_pScreenDivWnd = new CElasticWnd(m_content);
    m_pDeviceListWnd = new CElasticWnd(m_content);
    m_pPtzWnd = new CElasticWnd(m_content);
    m_pToolsWnd = new CElasticWnd(m_content);

    m_pPtz = new PTZContralWidget(m_content);
    m_pTools = new CToolsWidget(m_content);
    m_pDevTree = new CDeviceTreeWidget(m_content);

    m_pScreenDivWnd->setTitleWidget(new CEladticTitle(Text("Right.ScreenDiv"), 0));
    m_pDeviceListWnd->setTitleWidget(new CEladticTitle(Text("Right.Device List"), 0));
    m_pPtzWnd->setTitleWidget(new CEladticTitle(Text("Right.PTZ Control"), 0));
    m_pToolsWnd->setTitleWidget(new CEladticTitle(Text("Right.Tools"), 0));

    // The division widget leaves the outer layout before it goes into its section, and the four
    // sections are then added to that same layout in stacking order.
    ui->verticalLayout->removeWidget(ui->screenDivWidget);
    m_pScreenDivWnd->setWidget(ui->screenDivWidget);
    m_pDeviceListWnd->setWidget(m_pDevTree);
    m_pPtzWnd->setWidget(m_pPtz);
    m_pToolsWnd->setWidget(m_pTools);

    m_pScreenDivWnd->setExpanded(true);
    m_pDeviceListWnd->setExpanded(true);
    m_pDeviceListWnd->setDefaultExpanded(true);  // a click on its title does not fold it
    m_pPtzWnd->setExpanded(true);
    m_pToolsWnd->setExpanded(false);

    // The division section goes first; left out of the layout it would lie
    // over the device list.
    ui->verticalLayout->setAlignment(Qt::AlignTop);
    for (CElasticWnd* section : {m_pScreenDivWnd, m_pDeviceListWnd, m_pPtzWnd, m_pToolsWnd}) {
        ui->verticalLayout->addWidget(section);
        section->setVisible(true);
    }

    // Each button is wired on its own line, because the table has no slot column.
    connect(ui->m_singleFrame, &QToolButton::clicked, this, &CRTMonitorOption::slot_oneFrame);
    connect(ui->m_fourFrame, &QToolButton::clicked, this, &CRTMonitorOption::slot_FourFrame);
    connect(ui->m_sixFrame, &QToolButton::clicked, this, &CRTMonitorOption::slot_sixFrame);
    connect(ui->m_eightFrame, &QToolButton::clicked, this, &CRTMonitorOption::slot_eightFrame);
    connect(ui->m_nineFrame, &QToolButton::clicked, this, &CRTMonitorOption::slot_nineFrame);
    connect(ui->m_sixTeenFrame, &QToolButton::clicked, this, &CRTMonitorOption::slot_sixteenFrame);
    connect(ui->m_25Frame, &QToolButton::clicked, this, &CRTMonitorOption::slot_25Frame);
    connect(ui->m_36Frame, &QToolButton::clicked, this, &CRTMonitorOption::slot_36Frame);
    connect(m_pTools, &CToolsWidget::sig_ShowAlarmPanegrid, this, &CRTMonitorOption::slot_ShowAlarmPanegrid);

    // Without the PTZ control right only the section is hidden; the PTZ widget is still built and
    // still receives replies and active-pane calls.
    m_pPtzWnd->setVisible(CDataManage::GetInstance()->HasRight(CDataManage::RightPtzControl));
    // This is done last, because DefaultReceivers copies m_pDevTree, m_pPtz and m_pTools into its
    // lambdas, and those must exist by now.
    m_receivers = DefaultReceivers();
}

CRTMonitorOption::~CRTMonitorOption()
{
    // Only the form struct is held by a plain pointer; the widgets it points to were created under
    // m_content and go with the Qt parent tree.
    delete ui;
}

// Binds the device tree to status notifications and logout replies, the PTZ widget to bus replies
// and the active pane, and the tools widget to colour notifications and the active pane. Each
// lambda captures a widget pointer, not `this`.
CRTMonitorOption::Receivers CRTMonitorOption::DefaultReceivers()
{
    Receivers r;
    CDeviceTreeWidget* tree = m_pDevTree;
    PTZContralWidget* ptz = m_pPtz;
    CToolsWidget* tools = m_pTools;
    r.treeNotify = [tree](CMD_MSG* m) { return tree->OnDeviceStatusNotify(m); };
    r.treeReply = [tree](CMD_MSG* q, CMD_MSG* a) { return tree->OnLogoutReply(q, a); };
    r.ptzReply = [ptz](CMD_MSG* q, CMD_MSG* a) { return ptz->OnBusReply(q, a); };
    r.toolsNotify = [tools](CMD_MSG* m) { return tools->OnBusNotify(m); };
    r.ptzActive = [ptz](int pane) { ptz->SetActiveWnd(pane); };
    r.toolsActive = [tools](int pane) { tools->SetActiveWnd(pane); };
    return r;
}

void CRTMonitorOption::SetReceivers(Receivers receivers)
{
    // Replaces the whole set. Any member left empty makes its forward a no-op, and notify then
    // returns 0.
    m_receivers = std::move(receivers);
}

// Indexes 0 to 3 follow the stacking order; any other index gives nullptr.
CElasticWnd* CRTMonitorOption::Section(int index) const
{
    switch (index) {
    case 0: return m_pScreenDivWnd;
    case 1: return m_pDeviceListWnd;
    case 2: return m_pPtzWnd;
    case 3: return m_pToolsWnd;
    default: return nullptr;
    }
}

void CRTMonitorOption::ChangeWndNum(int count)
{
    // Emits the same signal as a division click but checks no button, so the group's checked state
    // can differ from the count sent.
    emit sig_ChangeWndNum(count);
}

// Both targets get the same pane, and either one may be unset.
void CRTMonitorOption::OnActiveWndChanged(int pane)
{
    if (m_receivers.ptzActive)
        m_receivers.ptzActive(pane);
    if (m_receivers.toolsActive)
        m_receivers.toolsActive(pane);
}

// A null message or NTF_ALARM_TEXT is dropped with 0. NTF_COLOUR_VALUES goes only to the tools
// receiver, and every other code goes to the tree receiver. The result is that receiver's return
// value, or 0 when it is unset.
int CRTMonitorOption::OnBusNotify(CMD_MSG* msg)
{
    if (!msg || msg->nCmdCode == NTF_ALARM_TEXT)
        return 0;
    if (msg->nCmdCode == NTF_COLOUR_VALUES)
        return m_receivers.toolsNotify ? m_receivers.toolsNotify(msg) : 0;
    return m_receivers.treeNotify ? m_receivers.treeNotify(msg) : 0;
}

// Every reply goes to both the tree receiver and the PTZ receiver, and each decides whether the
// reply is its own. Their results are dropped, and 0 is always returned.
int CRTMonitorOption::OnBusReply(CMD_MSG* request, CMD_MSG* reply)
{
    if (!request || !reply)
        return 0;
    if (m_receivers.treeReply)
        m_receivers.treeReply(request, reply);
    if (m_receivers.ptzReply)
        m_receivers.ptzReply(request, reply);
    return 0;
}

void CRTMonitorOption::wheelEvent(QWheelEvent* event)
{
    // The panel never scrolls by wheel; the event stops here.
    event->accept();
}

// The buttons emit 1, 4, 6, 8, 9, 16, 25 and 36 panes in table order.
void CRTMonitorOption::slot_oneFrame() { emit sig_ChangeWndNum(1); }
void CRTMonitorOption::slot_FourFrame() { emit sig_ChangeWndNum(4); }
void CRTMonitorOption::slot_sixFrame() { emit sig_ChangeWndNum(6); }
void CRTMonitorOption::slot_eightFrame() { emit sig_ChangeWndNum(8); }
void CRTMonitorOption::slot_nineFrame() { emit sig_ChangeWndNum(9); }
void CRTMonitorOption::slot_sixteenFrame() { emit sig_ChangeWndNum(16); }
void CRTMonitorOption::slot_ShowAlarmPanegrid() { emit sig_ShowAlarmPanegrid(); }
void CRTMonitorOption::slot_25Frame() { emit sig_ChangeWndNum(25); }
void CRTMonitorOption::slot_36Frame() { emit sig_ChangeWndNum(36); }
