/*
 * Builds and runs the PTZ setup dialog whose form has a preset table with speed and stay time, and
 * a tour table fed from a preset combo. SetPtzChannel binds the dialog to a window slot, device
 * and channel, fills both tables from the data store, and posts GET requests for whatever the
 * store lacks. The buttons post set, delete and tour requests but never touch the tables
 * themselves. HandleReply, reached through the base class on the GUI thread, changes rows only
 * when a successful reply comes back for the same window, device, channel and, for tour edits, the
 * shown tour. The preset combo follows the preset table's numbers and is where new tour points are
 * picked.
 */
#include "mainwindow/ptzfunctionsetwidget.h"

#include "data/datamanage.h"
#include "base/widgets/elasticwnd.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QSpacerItem>
#include <QSpinBox>
#include <QTableWidget>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

using namespace ptzsetup;

namespace {

// Alternating grey rows for both tables, applied per table on top of the frame's kFormStyle.
const char* const kTableStyle =
    "QTableWidget{alternate-background-color: rgb(223,223,225);background: rgb(239,239,241);}";

// Makes a read-only table that selects one whole row at a time, with 20-pixel rows, no row
// numbers, no context menu and the last column stretched to the table's width; callers set the
// column count and widths.
QTableWidget* Table(QWidget* parent, const char* name)
{
    auto* t = new QTableWidget(parent);
    t->setObjectName(QString::fromLatin1(name));
    t->setAlternatingRowColors(true);
    t->horizontalHeader()->setStretchLastSection(true);
    t->verticalHeader()->setDefaultSectionSize(20);
    t->verticalHeader()->hide();
    t->setContextMenuPolicy(Qt::NoContextMenu);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setStyleSheet(QString::fromLatin1(kTableStyle));
    return t;
}

// Writes text into a cell, reusing the item already there or creating one when the cell is empty,
// so rewriting a row keeps its items; the table takes ownership of a new item.
void SetCell(QTableWidget* table, int row, int column, const QString& text)
{
    if (QTableWidgetItem* item = table->item(row, column))
        item->setText(text);
    else
        table->setItem(row, column, new QTableWidgetItem(text));
}

} // namespace

// Lays the form out top to bottom inside one styled frame: the scan/pattern strip, the preset
// strip with its table, then the tour strip. Each shared Create* helper runs before its widgets
// are placed in the grids, since it creates the pointers being added.
void Ui::CPtzFunctionSetWidget::setupUi(QWidget* form)
{
    form->resize(561, 400);
    form->setMaximumHeight(400);
    auto* outer = new QVBoxLayout(form);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    frame = new QFrame(form);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setStyleSheet(QString::fromLatin1(kFormStyle));
    outer->addWidget(frame);
    auto* v = new QVBoxLayout(frame);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    // Line scan and pattern.
    m_lbScanPattern = Label(frame, "m_lbScanPattern");
    m_lbScanPattern->setMinimumHeight(20);
    v->addLayout(TitleRow(m_lbScanPattern));
    m_widgetScan = new QWidget(frame);
    m_widgetScan->setObjectName(QStringLiteral("m_widgetScan"));
    auto* scan = new QGridLayout(m_widgetScan);
    scan->setContentsMargins(15, 2, 9, 5);
    CreateScanControls(m_widgetScan);
    scan->addWidget(m_lbLineScan, 0, 0);
    scan->addWidget(m_btnSetLeft, 0, 1);
    scan->addWidget(m_btnSetRignt, 0, 2);
    scan->addItem(new QSpacerItem(20, 10, QSizePolicy::Fixed), 0, 3);
    scan->addWidget(m_lbPattern, 0, 4);
    scan->addWidget(m_btnStartSet, 0, 5);
    scan->addWidget(m_btnStopSet, 0, 6);
    scan->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding), 0, 7);
    v->addWidget(m_widgetScan);

    // Presets.
    m_lbPreset = new CEladticTitle;
    m_lbPreset->setObjectName(QStringLiteral("m_lbPreset"));
    m_lbPreset->setFixedWidth(100);
    m_lbPreset->setMinimumHeight(20);
    v->addLayout(TitleRow(m_lbPreset));
    m_widgetPreset = new QWidget(frame);
    m_widgetPreset->setObjectName(QStringLiteral("m_widgetPreset"));
    auto* pg = new QGridLayout(m_widgetPreset);
    pg->setContentsMargins(15, 0, 15, 0);
    CreatePresetControls(m_widgetPreset);
    m_lbSpeed = Label(m_widgetPreset, "m_lbSpeed");
    m_spinSpeed = new QSpinBox(m_widgetPreset);
    m_spinSpeed->setObjectName(QStringLiteral("m_spinSpeed"));
    m_lbTime = Label(m_widgetPreset, "m_lbTime");
    m_spinTime = new QSpinBox(m_widgetPreset);
    m_spinTime->setObjectName(QStringLiteral("m_spinTime"));
    m_btnDelPoint = Button(m_widgetPreset, "m_btnDelPoint");
    // Speed and stay-time labels and spins share one fixed width so the two grid rows line up.
    for (QWidget* w : {static_cast<QWidget*>(m_lbSpeed), static_cast<QWidget*>(m_lbTime),
                       static_cast<QWidget*>(m_spinSpeed), static_cast<QWidget*>(m_spinTime)})
        w->setFixedWidth(100);
    for (QWidget* w : {static_cast<QWidget*>(m_spinPoint), static_cast<QWidget*>(m_spinSpeed),
                       static_cast<QWidget*>(m_spinTime), static_cast<QWidget*>(m_editName)})
        w->setContextMenuPolicy(Qt::NoContextMenu);
    pg->addWidget(m_lbPointNum, 0, 0);
    pg->addWidget(m_spinPoint, 0, 1);
    pg->addWidget(m_lbPointName, 0, 2);
    pg->addWidget(m_editName, 0, 3);
    pg->addWidget(m_btnAddPoint, 0, 4);
    pg->addWidget(m_lbSpeed, 1, 0);
    pg->addWidget(m_spinSpeed, 1, 1);
    pg->addWidget(m_lbTime, 1, 2);
    pg->addWidget(m_spinTime, 1, 3);
    pg->addWidget(m_btnDelPoint, 1, 4);
    m_tablePoint = Table(m_widgetPreset, "m_tablePoint");
    m_tablePoint->setMaximumSize(620, 220);
    // The table spans all five columns on grid row 3, and grid row 2 stays empty.
    pg->addWidget(m_tablePoint, 3, 0, 1, 5);
    v->addWidget(m_widgetPreset);

    // Tours.
    m_lbTour = new CEladticTitle;
    m_lbTour->setObjectName(QStringLiteral("m_lbTour"));
    m_lbTour->setMinimumWidth(100);
    m_lbTour->setMaximumWidth(150);
    v->addLayout(TitleRow(m_lbTour));
    m_widgetTrace = new QWidget(frame);
    m_widgetTrace->setObjectName(QStringLiteral("m_widgetTrace"));
    auto* tv = new QVBoxLayout(m_widgetTrace);
    tv->setContentsMargins(15, 0, 15, 0);
    auto* r1 = new QHBoxLayout;
    // Creates the tour number spin and its labels first; the combo made below holds preset numbers
    // to add to the tour and is filled by SetPresetRow.
    CreateTourControls(m_widgetTrace);
    m_cmbPointNum = new QComboBox(m_widgetTrace);
    m_cmbPointNum->setObjectName(QStringLiteral("m_cmbPointNum"));
    for (QWidget* w : {static_cast<QWidget*>(m_spinTrace), static_cast<QWidget*>(m_cmbPointNum)}) {
        w->setMinimumWidth(100);
        w->setMaximumWidth(200);
        w->setContextMenuPolicy(Qt::NoContextMenu);
    }
    r1->addWidget(m_lbTraceNm);
    r1->addWidget(m_spinTrace);
    r1->addWidget(m_lbPointNum2);
    r1->addWidget(m_cmbPointNum);
    r1->addStretch(1);
    tv->addLayout(r1);
    tv->addLayout(CreateTourButtons(m_widgetTrace));
    m_tableTrace = Table(m_widgetTrace, "m_tableTrace");
    m_tableTrace->setMinimumWidth(500);
    m_tableTrace->setMaximumSize(650, 220);
    tv->addWidget(m_tableTrace);
    v->addWidget(m_widgetTrace);
    v->addStretch(1);
}

// Order matters here: setupUi creates the widgets, SetUpShared stores the form, sets the shared
// ranges and connects the shared buttons, and only then can SetTexts reach the form through that
// stored pointer.
CPtzFunctionSetWidget::CPtzFunctionSetWidget(QWidget* parent)
    : CPtzSetupDialog(parent)
    , ui(new Ui::CPtzFunctionSetWidget)
{
    auto* back = new QWidget(this);
    back->setObjectName(QStringLiteral("CPtzFunctionSetWidgetback"));
    ui->setupUi(back);
    contentLayout()->addWidget(back);
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint | Qt::WindowMinimizeButtonHint);

    ui->m_editName->clear();
    SetUpShared(ui);
    ui->m_spinPoint->setValue(1);
    // These ranges keep speed and stay time within the uint8_t fields that HandleReply copies them
    // into.
    ui->m_spinSpeed->setRange(1, 15);
    ui->m_spinSpeed->setValue(5);
    ui->m_spinTime->setRange(1, 255);
    ui->m_spinTime->setValue(10);
    ui->m_spinTrace->setValue(1);

    // Preset table columns are number, name, stay time and speed, matching SetPresetRow's cells;
    // the tour table has number, name and an empty third column.
    ui->m_tablePoint->setColumnCount(4);
    ui->m_tablePoint->setColumnWidth(0, 150);
    ui->m_tablePoint->setColumnWidth(1, 150);
    ui->m_tablePoint->setColumnWidth(2, 100);
    ui->m_tablePoint->setColumnWidth(3, 100);
    ui->m_tableTrace->setColumnCount(3);
    ui->m_tableTrace->setColumnWidth(0, 100);
    ui->m_tableTrace->setColumnWidth(1, 100);

    // The dialog opens on the preset page.
    ShowPage(true);
    SetTexts();

    connect(ui->m_btnAddPoint, &QToolButton::clicked, this, &CPtzFunctionSetWidget::slot_OnBtnAddpoint);
    connect(ui->m_btnAddPoint_2, &QToolButton::clicked, this, &CPtzFunctionSetWidget::slot_OnBtnAddTracepoint);
    connect(ui->m_btnDelPoint_2, &QToolButton::clicked, this, &CPtzFunctionSetWidget::slot_OnBtnDelTracepoint);
    // Clicking a preset row copies its number and name into the edit controls.
    connect(ui->m_tablePoint, &QTableWidget::cellClicked, this, &CPtzFunctionSetWidget::slot_OnTablePointListSel);
    connect(ui->m_lbPreset, &CEladticTitle::clicked, this, &CPtzFunctionSetWidget::slot_OnBtnPreset);
    connect(ui->m_lbTour, &CEladticTitle::clicked, this, &CPtzFunctionSetWidget::slot_OnBtnTour);
    // The dialog is created hidden.
    hide();
}

CPtzFunctionSetWidget::~CPtzFunctionSetWidget()
{
    delete ui;
}

// Shared labels come from the base class; the headers set here must match the column counts set in
// the constructor.
void CPtzFunctionSetWidget::SetTexts()
{
    SetSharedTexts();
    ui->m_lbPointNum2->setText(Text("PTZ.Point No."));
    ui->m_tablePoint->setHorizontalHeaderLabels(
        {Text("PTZ.Point No."), Text("PTZ.PointName"), Text("PTZ.StayTime"), Text("PTZ.Speed")});
    ui->m_tableTrace->setHorizontalHeaderLabels({Text("PTZ.Point No."), Text("PTZ.PointName"), QString()});
}

// Stores the binding first, since IsOwnReply and every button compare against it. The presence
// flags decide whether GET requests go out, so the device is asked only when the store has nothing
// for this device and channel; meanwhile the tables show whatever is stored, and the replies
// reload them. The tour table loads the tour currently in the spin. Returns 0 in every case.
int CPtzFunctionSetWidget::SetPtzChannel(int wnd, long devId, int channel)
{
    m_nWndIndex = wnd;
    m_lDevId = devId;
    m_nChannel = channel;
    CDataManage* store = CDataManage::GetInstance();
    const std::string key = ChannelKey(int32_t(devId), channel);
    const bool hasPresets = store->HasPtzPresets(key);
    const bool hasTours = store->HasPtzTours(key);
    LoadPresetList(devId, channel);
    const auto device = store->GetDeviceInfo(int32_t(devId));
    // Devices with DevFac 1 are held to the preset page, and slot_OnBtnTour refuses to switch for
    // them as well.
    if (device && device->DevFac == 1)
        slot_OnBtnPreset();
    if (!hasPresets) {
        CMD_MSG m = MakeRequest(REQ_CFG_GET_PRESETS, wnd, int32_t(devId), channel);
        Post(&m);
    }
    LoadTourPoints(ui->m_spinTrace->value());
    if (!hasTours) {
        CMD_MSG m = MakeRequest(REQ_CFG_GET_TOURS, wnd, int32_t(devId), channel);
        Post(&m);
    }
    return 0;
}

// Posts a set-preset request; the table row appears or changes only when HandleReply sees the
// successful reply. Nothing is sent when the window slot is not live or the name is over 31 bytes.
void CPtzFunctionSetWidget::slot_OnBtnAddpoint()
{
    if (!WindowIsLive(m_nWndIndex))
        return;
    QByteArray name;
    if (!NameToSend(&name))
        return;
    CMD_MSG m = MakeRequest(REQ_CFG_SET_PRESET, m_nWndIndex, int32_t(m_lDevId), m_nChannel);
    // This is the payload layout HandleReply reads back: 1 is the speed, 2 the stay time, 7 the
    // preset number, and the name goes in szText1.
    m.nPayload[1] = ui->m_spinSpeed->value();
    m.nPayload[2] = ui->m_spinTime->value();
    m.nPayload[7] = ui->m_spinPoint->value();
    SetMsgText(m.szText1, name.constData());
    Post(&m);
}

// NewTourPointRequest checks the slot and that the tour is not full, and puts the tour number in
// payload 1; payload 2 is the preset chosen in the combo, or 0 when the combo is empty.
void CPtzFunctionSetWidget::slot_OnBtnAddTracepoint()
{
    CMD_MSG m;
    if (!NewTourPointRequest(&m))
        return;
    m.nPayload[2] = Number(ui->m_cmbPointNum->currentText());
    Post(&m);
}

// Deletes the selected tour row's preset from the shown tour. With no row selected, currentRow is
// -1, item returns null and nothing is sent.
void CPtzFunctionSetWidget::slot_OnBtnDelTracepoint()
{
    if (!WindowIsLive(m_nWndIndex))
        return;
    const QTableWidgetItem* cell = ui->m_tableTrace->item(ui->m_tableTrace->currentRow(), 0);
    if (!cell)
        return;
    CMD_MSG m = MakeRequest(REQ_CFG_DEL_TOUR_POINT, m_nWndIndex, int32_t(m_lDevId), m_nChannel);
    m.nPayload[1] = ui->m_spinTrace->value();
    // Only the preset number is sent, not the row's position, so the reply removes every row of
    // the tour table that has that number.
    m.nPayload[2] = Number(cell->text());
    Post(&m);
}

// Copies a clicked preset row into the number spin and name edit so Add or Del act on it. A preset
// without a name shows its number in the name cell, so the edit then holds that number.
void CPtzFunctionSetWidget::slot_OnTablePointListSel(int row, int)
{
    const QTableWidgetItem* number = ui->m_tablePoint->item(row, 0);
    const QTableWidgetItem* name = ui->m_tablePoint->item(row, 1);
    if (!number || !name)
        return;
    ui->m_spinPoint->setValue(Number(number->text()));
    ui->m_editName->setText(name->text());
}

// Shows exactly one of the preset and tour strips and checks the matching title, so the two marks
// stay opposite.
void CPtzFunctionSetWidget::ShowPage(bool presetPage)
{
    ui->m_lbPreset->setChecked(presetPage);
    ui->m_lbTour->setChecked(!presetPage);
    ui->m_widgetPreset->setVisible(presetPage);
    ui->m_widgetTrace->setVisible(!presetPage);
}

void CPtzFunctionSetWidget::slot_OnBtnPreset()
{
    ShowPage(true);
}

// Switches to the tour page only for a known device whose DevFac is not 1.
void CPtzFunctionSetWidget::slot_OnBtnTour()
{
    const auto device = CDataManage::GetInstance()->GetDeviceInfo(int32_t(m_lDevId));
    if (!device || device->DevFac == 1) {
        // The title toggled its own mark on the press: put the marks back to
        // the page that stays visible.
        const bool presetShown = !ui->m_widgetPreset->isHidden();
        ui->m_lbPreset->setChecked(presetShown);
        ui->m_lbTour->setChecked(!presetShown);
        return;
    }
    ShowPage(false);
}

// Runs on the GUI thread by way of OnBusReply. Replies that failed or belong to another window,
// device or channel are dropped. Tour edits are also dropped when the tour spin has since moved,
// because the table then shows another tour. Example: add a point to tour 2, switch to tour 3
// before the reply arrives, and tour 3's rows stay untouched.
void CPtzFunctionSetWidget::HandleReply(const CMD_MSG& request, const CMD_MSG& reply)
{
    if (!IsOwnReply(request, reply))
        return;
    const int code = request.nCmdCode;
    if ((code == REQ_CFG_ADD_TOUR_POINT || code == REQ_CFG_DEL_TOUR_POINT || code == REQ_CFG_DEL_TOUR) &&
        request.nPayload[1] != ui->m_spinTrace->value())
        return;
    switch (code) {
    case REQ_CFG_GET_PRESETS:
        // Rebuilds the preset table and combo from the store for the request's device and channel.
        LoadPresetList(request.nPayload[kPayloadDevice], request.nPayload[kPayloadChannel]);
        break;
    case REQ_CFG_SET_PRESET: {
        // Rebuilds the preset from the request that was sent, not from the reply: preset, speed
        // and stay time are narrowed to bytes, and the name is copied up to the shorter of the
        // name field and the request text, with the zeroed struct filling the rest.
        PTZ_POINT p;
        std::memset(&p, 0, sizeof p);
        p.channel = uint8_t(request.nPayload[kPayloadChannel]);
        p.preset = uint8_t(request.nPayload[7]);
        p.speed = uint8_t(request.nPayload[1]);
        p.stayTime = uint8_t(request.nPayload[2]);
        std::memcpy(p.name, request.szText1, std::min(sizeof p.name, strnlen(request.szText1, sizeof request.szText1)));
        SetPresetRow(p);
        break;
    }
    case REQ_CFG_DEL_PRESET:
        // Removing a preset also drops it from the combo and from the tour table.
        RemovePresetRow(request.nPayload[7]);
        break;
    case REQ_CFG_GET_TOURS:
        LoadTourPoints(ui->m_spinTrace->value());
        break;
    case REQ_CFG_ADD_TOUR_POINT:
        // The row uses the stored preset with this number; when the store has none, no row is
        // added.
        if (const auto preset = CDataManage::GetInstance()->GetPtzPreset(
                ChannelKey(int32_t(m_lDevId), m_nChannel), request.nPayload[2]))
            AddTourRow(*preset);
        break;
    case REQ_CFG_DEL_TOUR_POINT:
        // Removes every row of this preset number from the shown tour.
        RemoveTourRows(request.nPayload[2], -1);
        break;
    case REQ_CFG_DEL_TOUR:
        // The whole shown tour was cleared on the device.
        ClearTourTable();
        break;
    default:
        break;
    }
}

// Clears both the table and the combo first, so a failed store lookup leaves them empty rather
// than stale. The list is zeroed before the lookup and its count clamped, so a negative count
// shows nothing and a larger count is capped at kPtzMaxPresets.
void CPtzFunctionSetWidget::LoadPresetList(long devId, int channel)
{
    ClearPresetTable();
    ClearPresetCombo();
    auto list = std::make_unique<PTZ_PRESET_LIST>();
    std::memset(list.get(), 0, sizeof *list);
    if (!CDataManage::GetInstance()->GetPtzPresetList(ChannelKey(int32_t(devId), channel), list.get()))
        return;
    const int count = std::clamp(int(list->count), 0, kPtzMaxPresets);
    for (int i = 0; i < count; ++i)
        SetPresetRow(list->points[i]);
}

// Rewrites name, stay time and speed in every row whose number column equals the preset, leaving
// the number cell as it is. Only when no row matches does it append a row and add the number to
// the tour combo. Example: with rows for presets 1 and 3, preset 3 rewrites the second row, and
// preset 5 becomes a third row and a combo item "5".
void CPtzFunctionSetWidget::SetPresetRow(PTZ_POINT point)
{
    QTableWidget* t = ui->m_tablePoint;
    bool matched = false;
    for (int row = 0; row < t->rowCount(); ++row) {
        if (CellNumber(t, row, 0) != point.preset)
            continue;
        SetCell(t, row, 1, NameCell(point));
        SetCell(t, row, 2, QString::number(point.stayTime));
        SetCell(t, row, 3, QString::number(point.speed));
        matched = true;
    }
    if (matched)
        return;
    const int row = t->rowCount();
    t->insertRow(row);
    SetCell(t, row, 0, QString::number(point.preset));
    SetCell(t, row, 1, NameCell(point));
    SetCell(t, row, 2, QString::number(point.stayTime));
    SetCell(t, row, 3, QString::number(point.speed));
    ui->m_cmbPointNum->addItem(QString::number(point.preset));
}

// Removes the first table row and the first combo item with this number, then every tour row that
// uses it.
void CPtzFunctionSetWidget::RemovePresetRow(int preset)
{
    QTableWidget* t = ui->m_tablePoint;
    for (int row = 0; row < t->rowCount(); ++row)
        if (CellNumber(t, row, 0) == preset) {
            t->removeRow(row);
            break;
        }
    for (int i = 0; i < ui->m_cmbPointNum->count(); ++i)
        if (Number(ui->m_cmbPointNum->itemText(i)) == preset) {
            ui->m_cmbPointNum->removeItem(i);
            break;
        }
    RemoveTourRows(preset, -1);
}

// Rebuilds the tour table for tour tourNo from the store's point list; points whose preset is no
// longer stored are skipped.
void CPtzFunctionSetWidget::LoadTourPoints(int tourNo)
{
    ClearTourTable();
    CDataManage* store = CDataManage::GetInstance();
    const std::string key = ChannelKey(int32_t(m_lDevId), m_nChannel);
    std::vector<PTZ_POINT> points;
    store->GetPtzTourPointVector(key, tourNo, &points);
    for (const PTZ_POINT& p : points)
        // A copy of the stored preset: its current name, and nothing that
        // points into the store's lists.
        if (const auto preset = store->GetPtzPreset(key, p.preset))
            AddTourRow(*preset);
}

// Appends one row at the end, so the rows follow the order of the store's point list or of the
// replies; the third column stays empty.
void CPtzFunctionSetWidget::AddTourRow(PTZ_POINT point)
{
    QTableWidget* t = ui->m_tableTrace;
    const int row = t->rowCount();
    t->insertRow(row);
    SetCell(t, row, 0, QString::number(point.preset));
    SetCell(t, row, 1, NameCell(point));
}

// Walks the table removing rows with the given preset number, and does not advance after a
// removal. With index -1 every match goes; any other index stops after the first removal. Example:
// rows 4, 2, 4 with preset 4 and index -1 leave only the row for 2.
void CPtzFunctionSetWidget::RemoveTourRows(int preset, int index)
{
    QTableWidget* t = ui->m_tableTrace;
    for (int row = 0; row < t->rowCount();) {
        if (CellNumber(t, row, 0) != preset) {
            ++row;
            continue;
        }
        t->removeRow(row);  // the next row moves up into this place
        if (index != -1)
            return;
    }
}

// Setting the row count to 0 deletes all rows and their items.
void CPtzFunctionSetWidget::ClearPresetTable()
{
    ui->m_tablePoint->setRowCount(0);
}

// Empties the tour strip's preset choices; LoadPresetList refills them through SetPresetRow.
void CPtzFunctionSetWidget::ClearPresetCombo()
{
    ui->m_cmbPointNum->clear();
}
