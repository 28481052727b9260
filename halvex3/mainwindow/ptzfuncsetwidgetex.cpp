/*
 * Builds and runs the extended PTZ setup dialog: scan and pattern buttons, a preset form and a
 * tour editor whose table lists the points of the tour chosen in the tour spin box. SetPtzChannel
 * binds the dialog to a window, device and channel and, only for device types 4 and 6, loads that
 * tour's points from the data store and posts a request for tours not yet cached. The add and
 * delete buttons post requests carrying form values in fixed payload slots; HandleReply reads the
 * same slots back from the request to update the table, so both sides must keep one layout.
 */
#include "mainwindow/ptzfuncsetwidgetex.h"

#include "data/datamanage.h"
#include "base/widgets/elasticwnd.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QSpinBox>
#include <QTableWidget>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

#include <vector>

using namespace ptzsetup;

namespace {

// A text field read as a number: 1 when empty, 0 when it is not a number.
int FieldNumber(const QLineEdit* edit)
{
    const QString text = edit->text().trimmed();
    // The text is trimmed first, so a field holding only spaces counts as empty and gives 1.
    return text.isEmpty() ? 1 : Number(text);
}

} // namespace

// The Create helpers must run before each grid is filled, since the addWidget calls read the
// members they set. Widgets made here take frame as parent.
void Ui::CPtzFuncSetWidgetEx::setupUi(QWidget* form)
{
    form->resize(324, 410);
    auto* outer = new QVBoxLayout(form);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    frame = new QFrame(form);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setMinimumWidth(320);
    frame->setMaximumHeight(500);
    frame->setStyleSheet(QString::fromLatin1(kFormStyle));
    outer->addWidget(frame);
    auto* v = new QVBoxLayout(frame);
    v->setContentsMargins(6, 4, 6, 6);

    m_lbScanPattern = Label(frame, "m_lbScanPattern");
    v->addLayout(TitleRow(m_lbScanPattern));
    auto* scan = new QGridLayout;
    CreateScanControls(frame);
    scan->addWidget(m_lbLineScan, 0, 0);
    scan->addWidget(m_btnSetLeft, 0, 1);
    scan->addWidget(m_btnSetRignt, 0, 2);
    scan->addWidget(m_lbPattern, 1, 0);
    scan->addWidget(m_btnStartSet, 1, 1);
    scan->addWidget(m_btnStopSet, 1, 2);
    v->addLayout(scan);

    // The title is created without a parent; adding its row to the frame's layout reparents it to
    // the frame.
    m_lbPreset = new CEladticTitle;
    m_lbPreset->setObjectName(QStringLiteral("m_lbPreset"));
    v->addLayout(TitleRow(m_lbPreset));
    auto* preset = new QGridLayout;
    CreatePresetControls(frame);
    m_btnDelPoint = Button(frame, "m_btnDelPoint");
    preset->addWidget(m_lbPointNum, 0, 0);
    preset->addWidget(m_spinPoint, 0, 1);
    preset->addWidget(m_lbPointName, 1, 0);
    preset->addWidget(m_editName, 1, 1);
    auto* presetButtons = new QHBoxLayout;
    presetButtons->addWidget(m_btnAddPoint);
    presetButtons->addWidget(m_btnDelPoint);
    presetButtons->addStretch(1);
    preset->addLayout(presetButtons, 2, 0, 1, 2);
    v->addLayout(preset);

    m_lbTour = new CEladticTitle;
    m_lbTour->setObjectName(QStringLiteral("m_lbTour"));
    v->addLayout(TitleRow(m_lbTour));
    auto* tour = new QGridLayout;
    CreateTourControls(frame);
    m_spinPoint2 = new QSpinBox(frame);
    m_spinPoint2->setObjectName(QStringLiteral("m_spinPoint2"));
    m_lbTime = Label(frame, "m_lbTime");
    m_editName_2 = new QLineEdit(frame);
    m_editName_2->setObjectName(QStringLiteral("m_editName_2"));
    m_lbSpeed = Label(frame, "m_lbSpeed");
    m_editSpeed = new QLineEdit(frame);
    m_editSpeed->setObjectName(QStringLiteral("m_editSpeed"));
    tour->addWidget(m_lbTraceNm, 0, 0);
    tour->addWidget(m_spinTrace, 0, 1);
    tour->addWidget(m_lbPointNum2, 1, 0);
    tour->addWidget(m_spinPoint2, 1, 1);
    tour->addWidget(m_lbTime, 2, 0);
    tour->addWidget(m_editName_2, 2, 1);
    tour->addWidget(m_lbSpeed, 3, 0);
    tour->addWidget(m_editSpeed, 3, 1);
    v->addLayout(tour);
    m_tableTrace = new QTableWidget(frame);
    m_tableTrace->setObjectName(QStringLiteral("m_tableTrace"));
    m_tableTrace->setMaximumSize(650, 220);
    v->addWidget(m_tableTrace);
    v->addLayout(CreateTourButtons(frame));
    v->addStretch(1);
}

// The form is built on a transparent child widget placed in the base dialog's content layout.
CPtzFuncSetWidgetEx::CPtzFuncSetWidgetEx(QWidget* parent)
    : CPtzSetupDialog(parent)
    , ui(new Ui::CPtzFuncSetWidgetEx)
{
    auto* back = new QWidget(this);
    back->setObjectName(QStringLiteral("CPtzFuncSetWidgetExback"));
    back->setStyleSheet(QStringLiteral("#CPtzFuncSetWidgetExback{background:rgba(0,0,0,0)}"));
    ui->setupUi(back);
    contentLayout()->addWidget(back);
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint | Qt::WindowMinimizeButtonHint);

    // SetUpShared needs the widgets, so it must follow setupUi.
    SetUpShared(ui);
    ui->m_spinPoint2->setRange(1, kMaxPreset);
    ui->m_editName_2->setText(QStringLiteral("1"));
    ui->m_editSpeed->setText(QStringLiteral("1"));
    // Both section titles start checked.
    ui->m_lbPreset->setChecked(true);
    ui->m_lbTour->setChecked(true);

    QTableWidget* t = ui->m_tableTrace;
    t->setColumnCount(4);
    for (int c = 0; c < 3; ++c)
        t->setColumnWidth(c, 100);
    // The point index rides along in the rows but is not shown.
    t->setColumnWidth(3, 0);
    t->setColumnHidden(3, true);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setAlternatingRowColors(true);
    t->setStyleSheet(
        QStringLiteral("QTableWidget{alternate-background-color: rgb(223,223,225);background: rgb(239,239,241);}"));
    t->horizontalHeader()->setStretchLastSection(true);
    t->verticalHeader()->hide();
    // The header labels need the four columns set above; setHorizontalHeaderLabels names one
    // column per label.
    SetTexts();

    connect(ui->m_btnAddPoint, &QToolButton::clicked, this, &CPtzFuncSetWidgetEx::slot_OnBtnAddpoint);
    connect(ui->m_btnAddPoint_2, &QToolButton::clicked, this, &CPtzFuncSetWidgetEx::slot_OnBtnAddTracepoint);
    connect(ui->m_btnDelPoint_2, &QToolButton::clicked, this, &CPtzFuncSetWidgetEx::slot_OnBtnDelTracepoint);
    connect(ui->m_tableTrace, &QTableWidget::cellClicked, this, &CPtzFuncSetWidgetEx::slot_OnListSelected);
    // The dialog starts hidden; the PTZ panel's setup button binds and shows it.
    hide();
}

CPtzFuncSetWidgetEx::~CPtzFuncSetWidgetEx()
{
    // ui is a plain struct, not owned by the widget tree, so it is deleted here; the widgets it
    // points to belong to the back widget.
    delete ui;
}

void CPtzFuncSetWidgetEx::SetTexts()
{
    SetSharedTexts();
    ui->m_lbPointNum2->setText(Text("PTZ.Preset"));
    ui->m_tableTrace->setHorizontalHeaderLabels(
        {Text("PTZ.Point No."), Text("PTZ.StayTime"), Text("PTZ.Speed"), Text("PTZ.Point_No")});
}

// Device info missing gives type 0. For types other than 4 and 6, the speed field and table are
// hidden but their rows stay as they were. The cache check is made before loading, and a GET_TOURS
// reply later reloads the table. Always returns 0.
int CPtzFuncSetWidgetEx::SetPtzChannel(int wnd, long devId, int channel)
{
    m_nWndIndex = wnd;
    m_lDevId = devId;
    m_nChannel = channel;
    CDataManage* store = CDataManage::GetInstance();
    const bool hasTours = store->HasPtzTours(ChannelKey(int32_t(devId), channel));
    const auto device = store->GetDeviceInfo(int32_t(devId));
    m_nDevFac = device ? device->DevFac : 0;
    const bool wanted = m_nDevFac == 4 || m_nDevFac == 6;
    if (wanted) {
        LoadTourPoints(ui->m_spinTrace->value());
        if (!hasTours) {
            CMD_MSG m = MakeRequest(REQ_CFG_GET_TOURS, wnd, int32_t(devId), channel);
            Post(&m);
        }
    }
    ui->m_lbSpeed->setVisible(wanted);
    ui->m_editSpeed->setVisible(wanted);
    ui->m_tableTrace->setVisible(wanted);
    return 0;
}

// Nothing is sent if the window is not live or the name cannot be converted for sending. Speed and
// stay time are fixed at 5; only the preset number and name come from the form.
void CPtzFuncSetWidgetEx::slot_OnBtnAddpoint()
{
    if (!WindowIsLive(m_nWndIndex))
        return;
    QByteArray bytes;
    if (!NameToSend(&bytes))
        return;
    CMD_MSG m = MakeRequest(REQ_CFG_SET_PRESET, m_nWndIndex, int32_t(m_lDevId), m_nChannel);
    m.nPayload[1] = 5;  // speed
    m.nPayload[2] = 5;  // stay time
    m.nPayload[7] = ui->m_spinPoint->value();
    SetMsgText(m.szText1, bytes.constData());
    Post(&m);
}

// Payload slots 2, 7, 8 and 9 are those AddTourRow reads back on the reply. The point index is the
// current row count, e.g. 3 rows give index 3, so the new point follows the listed ones.
void CPtzFuncSetWidgetEx::slot_OnBtnAddTracepoint()
{
    CMD_MSG m;
    if (!NewTourPointRequest(&m))
        return;
    m.nPayload[2] = ui->m_spinPoint2->value();
    m.nPayload[7] = FieldNumber(ui->m_editName_2);  // stay time
    m.nPayload[8] = FieldNumber(ui->m_editSpeed);   // speed
    m.nPayload[9] = ui->m_tableTrace->rowCount();   // point index
    Post(&m);
}

// For device type 6 only the last row may be deleted: with 4 rows, selected point 3 proceeds and 2
// shows the warning. Other types skip this check.
void CPtzFuncSetWidgetEx::slot_OnBtnDelTracepoint()
{
    if (m_nDevFac == 6 && ui->m_tableTrace->rowCount() != m_nSelectedPoint + 1) {
        Warn(Text("Tip.Error,You can only delete the last point!"));
        return;
    }
    if (!WindowIsLive(m_nWndIndex))
        return;
    CMD_MSG m = MakeRequest(REQ_CFG_DEL_TOUR_POINT, m_nWndIndex, int32_t(m_lDevId), m_nChannel);
    m.nPayload[1] = ui->m_spinTrace->value();
    m.nPayload[2] = ui->m_spinPoint2->value();
    m.nPayload[9] = m_nSelectedPoint;
    Post(&m);
}

// Missing cells are skipped, so the form fields whose cells exist are still filled; the hidden
// fourth column sets the point index used for deletion.
void CPtzFuncSetWidgetEx::slot_OnListSelected(int row, int)
{
    const QTableWidget* t = ui->m_tableTrace;
    if (const QTableWidgetItem* c = t->item(row, 0))
        ui->m_spinPoint2->setValue(Number(c->text()));
    if (const QTableWidgetItem* c = t->item(row, 1))
        ui->m_editName_2->setText(c->text());
    if (const QTableWidgetItem* c = t->item(row, 2))
        ui->m_editSpeed->setText(c->text());
    if (const QTableWidgetItem* c = t->item(row, 3))
        m_nSelectedPoint = Number(c->text());
}

// sameTour keeps replies for a tour other than the one in the spin box from changing the table,
// which shows only that tour. A GET_TOURS reply reloads the table whatever tour it names.
void CPtzFuncSetWidgetEx::HandleReply(const CMD_MSG& request, const CMD_MSG& reply)
{
    if (!IsOwnReply(request, reply))
        return;
    const bool sameTour = request.nPayload[1] == ui->m_spinTrace->value();
    switch (request.nCmdCode) {
    case REQ_CFG_GET_TOURS:
        LoadTourPoints(ui->m_spinTrace->value());
        break;
    case REQ_CFG_ADD_TOUR_POINT:
        if (sameTour)
            AddTourRow(request.nPayload[2], request.nPayload[7], request.nPayload[8], request.nPayload[9]);
        break;
    case REQ_CFG_DEL_TOUR_POINT:
        if (sameTour)
            RemoveTourRows(request.nPayload[2], request.nPayload[9]);
        break;
    case REQ_CFG_DEL_TOUR:
        if (sameTour)
            ClearTourTable();
        break;
    default:
        break;
    }
}

void CPtzFuncSetWidgetEx::AddTourRow(int preset, int stay, int speed, int pointIndex)
{
    // The device keeps each value in one byte.
    QTableWidget* t = ui->m_tableTrace;
    const int row = t->rowCount();
    t->insertRow(row);
    // A speed of 300, for example, is shown as 300 & 0xFF = 44.
    const int values[4] = {preset & 0xFF, stay & 0xFF, speed & 0xFF, pointIndex & 0xFF};
    for (int c = 0; c < 4; ++c)
        t->setItem(row, c, new QTableWidgetItem(QString::number(values[c])));
    // The new row becomes the selected point, so under device type 6 a delete that follows targets
    // it.
    m_nSelectedPoint = pointIndex & 0xFF;
}

// The table is cleared first; an empty point list leaves it empty. Values from the store are shown
// without the one-byte mask AddTourRow applies.
void CPtzFuncSetWidgetEx::LoadTourPoints(int tourNo)
{
    ClearTourTable();
    std::vector<PTZ_POINT> points;
    CDataManage::GetInstance()->GetPtzTourPointVector(ChannelKey(int32_t(m_lDevId), m_nChannel), tourNo,
                                                      &points);
    QTableWidget* t = ui->m_tableTrace;
    for (const PTZ_POINT& p : points) {
        const int row = t->rowCount();
        t->insertRow(row);
        const int values[4] = {p.preset, p.stayTime, p.speed, p.point};
        for (int c = 0; c < 4; ++c)
            t->setItem(row, c, new QTableWidgetItem(QString::number(values[c])));
    }
}

// With pointIndex -1 every row with the preset is removed, and the index is not advanced because
// later rows move up. Otherwise only the first row matching preset and point index goes, the
// previous index becomes selected and the loop ends; other rows keep their indexes. Rows (5,0),
// (7,1), (5,2) with preset 5 and -1 leave (7,1); with index 2 they leave the first two and select
// 1.
void CPtzFuncSetWidgetEx::RemoveTourRows(int presetNo, int pointIndex)
{
    QTableWidget* t = ui->m_tableTrace;
    for (int row = 0; row < t->rowCount();) {
        const bool preset = CellNumber(t, row, 0) == presetNo;
        if (pointIndex == -1 && preset) {
            t->removeRow(row);
            continue;
        }
        if (pointIndex != -1 && preset && CellNumber(t, row, 3) == pointIndex) {
            t->removeRow(row);
            m_nSelectedPoint = pointIndex - 1;
            return;
        }
        ++row;
    }
}
