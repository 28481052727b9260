/*
 * Builds the option panel: two checkable tool buttons that act as a pair of exclusive mode
 * switches above a device tree. Each button's click handler checks itself, unchecks the other,
 * swaps the tree's model between the decoder model and the encoder model, and emits
 * editModeChanged with the matching EDITMODE. showEvent picks the model again from the edit
 * button's checked state, so the tree matches the buttons whenever the panel is shown.
 */
#include "business/tvwalloption.h"

#include "business/tvwallservices.h"
#include "base/language.h"
#include "data/devicetreemodel.h"

#include <QGridLayout>
#include <QShowEvent>
#include <QToolButton>
#include <QTreeView>

CTVWallOption::CTVWallOption(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("CTVWallOption"));
    resize(195, 300);
    // Registers EDITMODE with the meta-type system so editModeChanged can carry it across queued
    // connections.
    qRegisterMetaType<EDITMODE>("EDITMODE");
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    m_TVWallEditModeBtn = new QToolButton(this);
    m_TVWallEditModeBtn->setObjectName(QStringLiteral("m_TVWallEditModeBtn"));
    m_MonitorPlanModeBtn = new QToolButton(this);
    m_MonitorPlanModeBtn->setObjectName(QStringLiteral("m_MonitorPlanModeBtn"));
    for (QToolButton* b : {m_TVWallEditModeBtn, m_MonitorPlanModeBtn}) {
        b->setCheckable(true);
        b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    // Edit mode is the starting state; showEvent reads this check to choose the decoder model on
    // first show.
    m_TVWallEditModeBtn->setChecked(true);
    m_deviceTree = new QTreeView(this);
    m_deviceTree->setObjectName(QStringLiteral("m_deviceTree"));
    // The tree only offers drags; it accepts no drops.
    m_deviceTree->setDragDropMode(QAbstractItemView::DragOnly);
    m_deviceTree->setDragEnabled(true);
    m_deviceTree->setHeaderHidden(true);
    m_deviceTree->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    grid->addWidget(m_TVWallEditModeBtn, 0, 0);
    grid->addWidget(m_MonitorPlanModeBtn, 0, 1);
    grid->addWidget(m_deviceTree, 1, 0, 1, 2);
    setStyleSheet(QStringLiteral(
        "QToolButton{border:1px outset gray;background:qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, "
        "stop:1 #e6e6e6);}"
        "QToolButton:hover{background:qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #dceaff, stop:1 #9fc3f5);}"
        "QToolButton:checked{border:1px inset gray;}"));
    m_TVWallEditModeBtn->setText(Text("TVWall.TVWallConfig"));
    m_MonitorPlanModeBtn->setText(Text("TVWall.TourConfig"));
    // The models outlive no panel: they go with it.
    m_decoderModel = new CMyDeviceListModeModel(LM_DECODER, this);
    // Both list-mode flags are combined into one ListMode value for the tour-mode model.
    m_encoderModel = new CMyDeviceListModeModel(ListMode(LM_ENCODER | LM_CHANNEL), this);
    connect(m_TVWallEditModeBtn, &QToolButton::clicked, this, &CTVWallOption::on_m_TVWallEditModeBtn_clicked);
    connect(m_MonitorPlanModeBtn, &QToolButton::clicked, this, &CTVWallOption::on_m_MonitorPlanModeBtn_clicked);
}

CTVWallOption::~CTVWallOption() = default;

void CTVWallOption::on_m_TVWallEditModeBtn_clicked()
{
    // Setting both check states by hand keeps the pair exclusive without a button group; clicking
    // an already checked button toggles it off, and this line checks it again.
    m_TVWallEditModeBtn->setChecked(true);
    m_MonitorPlanModeBtn->setChecked(false);
    m_deviceTree->setModel(m_decoderModel);
    emit editModeChanged(EDITMODE_TVWALL);
}

void CTVWallOption::on_m_MonitorPlanModeBtn_clicked()
{
    m_MonitorPlanModeBtn->setChecked(true);
    m_TVWallEditModeBtn->setChecked(false);
    m_deviceTree->setModel(m_encoderModel);
    emit editModeChanged(EDITMODE_TOUR);
}

void CTVWallOption::showEvent(QShowEvent* event)
{
    m_deviceTree->setModel(m_TVWallEditModeBtn->isChecked() ? m_decoderModel : m_encoderModel);
    QWidget::showEvent(event);
}
