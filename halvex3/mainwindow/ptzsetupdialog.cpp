/*
 * Provides the base that both PTZ setup dialogs share: it creates a form's common controls, wires
 * the scan, pattern, preset-delete and tour controls, and builds the requests they post. A
 * subclass runs setupUi, then SetUpShared with its form, then SetSharedTexts, since all later code
 * reaches the form through the stored m_form. Replies from the bus enter through OnBusReply, move
 * to the GUI thread and reach the subclass's HandleReply. Changing the tour spin calls the
 * subclass's LoadTourPoints.
 */
#include "mainwindow/ptzsetupdialog.h"

#include "base/translatedbox.h"
#include "data/datamanage.h"
#include "base/widgets/elasticwnd.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolButton>

#include <vector>

using namespace ptzsetup;

namespace {

QSpinBox* SpinBox(QWidget* parent, const char* name)
{
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(QString::fromLatin1(name));
    return spin;
}

} // namespace

// Each Create* helper assigns members of the shared form, so a subclass calls it before placing
// those widgets in its layouts.
void Ui::PtzSetupForm::CreateScanControls(QWidget* parent)
{
    m_lbLineScan = Label(parent, "m_lbLineScan");
    m_btnSetLeft = Button(parent, "m_btnSetLeft");
    m_btnSetRignt = Button(parent, "m_btnSetRignt");
    m_lbPattern = Label(parent, "m_lbPattern");
    m_btnStartSet = Button(parent, "m_btnStartSet");
    m_btnStopSet = Button(parent, "m_btnStopSet");
}

void Ui::PtzSetupForm::CreatePresetControls(QWidget* parent)
{
    m_lbPointNum = Label(parent, "m_lbPointNum");
    m_spinPoint = SpinBox(parent, "m_spinPoint");
    m_lbPointName = Label(parent, "m_lbPointName");
    m_editName = new QLineEdit(parent);
    m_editName->setObjectName(QStringLiteral("m_editName"));
    m_btnAddPoint = Button(parent, "m_btnAddPoint");
}

void Ui::PtzSetupForm::CreateTourControls(QWidget* parent)
{
    m_lbTraceNm = Label(parent, "m_lbTraceNm");
    m_spinTrace = SpinBox(parent, "m_spinTrace");
    m_lbPointNum2 = Label(parent, "m_lbPointNum2");
}

// Returns the tour button row without a parent; the caller adds it to a layout, which takes it
// over.
QHBoxLayout* Ui::PtzSetupForm::CreateTourButtons(QWidget* parent)
{
    auto* row = new QHBoxLayout;
    m_btnClear = Button(parent, "m_btnClear");
    m_btnAddPoint_2 = Button(parent, "m_btnAddPoint_2");
    m_btnDelPoint_2 = Button(parent, "m_btnDelPoint_2");
    row->addWidget(m_btnClear);
    row->addWidget(m_btnAddPoint_2);
    row->addWidget(m_btnDelPoint_2);
    row->addStretch(1);
    return row;
}

CPtzSetupDialog::CPtzSetupDialog(QWidget* parent) : CTitleDialog(parent) {}

// Must run before SetSharedTexts, the slots or the helpers below, which all reach the form through
// m_form. It also fixes the spin ranges, with tours running 1 to 8, and connects the shared
// buttons.
void CPtzSetupDialog::SetUpShared(Ui::PtzSetupForm* form)
{
    m_form = form;
    // Preset numbers travel in one byte: 256 would turn into 0.
    form->m_spinPoint->setRange(1, kMaxPreset);
    form->m_spinTrace->setRange(1, 8);
    QFont bold = form->m_lbScanPattern->font();
    bold.setBold(true);
    form->m_lbScanPattern->setFont(bold);

    connect(form->m_btnSetLeft, &QToolButton::clicked, this, &CPtzSetupDialog::slot_OnbtnSetLeft);
    connect(form->m_btnSetRignt, &QToolButton::clicked, this, &CPtzSetupDialog::slot_OnBtnSetRight);
    connect(form->m_btnStartSet, &QToolButton::clicked, this, &CPtzSetupDialog::slot_OnBtnStartSet);
    connect(form->m_btnStopSet, &QToolButton::clicked, this, &CPtzSetupDialog::slot_OnBtnStopSet);
    connect(form->m_btnDelPoint, &QToolButton::clicked, this, &CPtzSetupDialog::slot_OnBtnDelpoint);
    connect(form->m_btnClear, &QToolButton::clicked, this, &CPtzSetupDialog::slot_OnBtnClearTrace);
    // Changing the tour number reloads the tour table through the subclass's LoadTourPoints.
    connect(form->m_spinTrace, &QSpinBox::valueChanged, this, &CPtzSetupDialog::slot_OnTraceValueChanged);
}

void CPtzSetupDialog::SetSharedTexts()
{
    Ui::PtzSetupForm* f = m_form;
    f->m_lbScanPattern->setText(Text("PTZ.LineScan/Pattern"));
    f->m_lbLineScan->setText(Text("PTZ.LineScan"));
    f->m_btnSetLeft->setText(Text("PTZ.SetLeft"));
    f->m_btnSetRignt->setText(Text("PTZ.SetRight"));
    f->m_lbPattern->setText(Text("PTZ.Pattern"));
    f->m_btnStartSet->setText(Text("PTZ.StartSet"));
    f->m_btnStopSet->setText(Text("PTZ.StopSet"));
    f->m_lbPreset->setText(Text("PTZ.Preset"));
    f->m_lbPointNum->setText(Text("PTZ.PointNum"));
    f->m_lbPointName->setText(Text("PTZ.PointName"));
    f->m_btnAddPoint->setText(Text("PTZ.Add"));
    f->m_btnDelPoint->setText(Text("PTZ.Del"));
    f->m_lbSpeed->setText(Text("PTZ.Speed"));
    f->m_lbTime->setText(Text("PTZ.StayTime"));
    f->m_lbTour->setText(Text("PTZ.Cruising"));
    f->m_lbTraceNm->setText(Text("PTZ.Tour NO."));
    f->m_btnClear->setText(Text("PTZ.Clear"));
    f->m_btnAddPoint_2->setText(Text("PTZ.Add"));
    f->m_btnDelPoint_2->setText(Text("PTZ.Del"));
}

// The scan and pattern buttons post nothing themselves; each emits sig_btnClicked with its own
// code and 0, for a listener to act on.
void CPtzSetupDialog::slot_OnbtnSetLeft()
{
    emit sig_btnClicked(41, 0);
}

void CPtzSetupDialog::slot_OnBtnSetRight()
{
    emit sig_btnClicked(42, 0);
}

void CPtzSetupDialog::slot_OnBtnStartSet()
{
    emit sig_btnClicked(45, 0);
}

void CPtzSetupDialog::slot_OnBtnStopSet()
{
    emit sig_btnClicked(46, 0);
}

void CPtzSetupDialog::Warn(const QString& text)
{
    halvex3::Warn(this, Text("Prompt"), text);
}

// An empty name falls back to the preset number, for example "12" for point 12. A name over
// kMaxNameBytes bytes of UTF-8 is refused with a warning rather than cut: ten three-byte
// characters (30 bytes) pass, eleven (33 bytes) do not.
bool CPtzSetupDialog::NameToSend(QByteArray* out)
{
    QString name = m_form->m_editName->text();
    if (name.isEmpty())
        name = QString::number(m_form->m_spinPoint->value());
    *out = name.toUtf8();
    if (out->size() > kMaxNameBytes) {
        Warn(Text("Tip.The preset name is too long!"));
        return false;
    }
    return true;
}

// Fills the request only when the window is live and the store's result for the shown tour is
// below kPtzMaxTourPoints. Otherwise it warns (tour full) or returns false silently (not live). It
// sets the tour number in payload 1 and leaves payload 2, the preset, to the caller.
bool CPtzSetupDialog::NewTourPointRequest(CMD_MSG* request)
{
    if (!WindowIsLive(m_nWndIndex))
        return false;
    const int tour = m_form->m_spinTrace->value();
    std::vector<PTZ_POINT> points;
    if (CDataManage::GetInstance()->GetPtzTourPointVector(ChannelKey(int32_t(m_lDevId), m_nChannel), tour,
                                                          &points) >= kPtzMaxTourPoints) {
        Warn(Text("Tip.The tour is full!"));
        return false;
    }
    *request = MakeRequest(REQ_CFG_ADD_TOUR_POINT, m_nWndIndex, int32_t(m_lDevId), m_nChannel);
    request->nPayload[1] = tour;
    return true;
}

// A reply counts only when it succeeded and its request was made for the window, device and
// channel the dialog is bound to now; replies to requests made before SetPtzChannel rebound the
// dialog are dropped.
bool CPtzSetupDialog::IsOwnReply(const CMD_MSG& request, const CMD_MSG& reply) const
{
    return reply.nResult == 0 && request.nParkId == m_nWndIndex && request.nPayload[kPayloadDevice] == m_lDevId &&
           request.nPayload[kPayloadChannel] == m_nChannel;
}

// Returns 0 at once; HandleReply runs on the dialog's thread with copies of both records.
int CPtzSetupDialog::OnBusReply(const CMD_MSG* request, const CMD_MSG* reply)
{
    return OnGuiThread(this, request, reply, [this](const CMD_MSG& q, const CMD_MSG& r) { HandleReply(q, r); });
}

void CPtzSetupDialog::slot_OnTraceValueChanged(int tourNo)
{
    LoadTourPoints(tourNo);
}

void CPtzSetupDialog::ClearTourTable()
{
    m_form->m_tableTrace->setRowCount(0);
}

// A missing item or non-numeric text reads as 0.
int CPtzSetupDialog::CellNumber(const QTableWidget* table, int row, int column)
{
    const QTableWidgetItem* item = table->item(row, column);
    return item ? Number(item->text()) : 0;
}

// Posts a delete for the preset number in the spin; the table changes only when the reply arrives.
void CPtzSetupDialog::slot_OnBtnDelpoint()
{
    if (!WindowIsLive(m_nWndIndex))
        return;
    QString name = m_form->m_editName->text();
    if (name.isEmpty())
        name = QString::number(m_form->m_spinPoint->value());
    // Deleting goes by number; the name only rides along, cut to what a
    // preset keeps without splitting a character.
    CMD_MSG m = MakeRequest(REQ_CFG_DEL_PRESET, m_nWndIndex, int32_t(m_lDevId), m_nChannel);
    m.nPayload[7] = m_form->m_spinPoint->value();
    SetMsgText(m.szText1, Utf8Prefix(name, kMaxNameBytes).constData());
    Post(&m);
}

// Asks to clear the tour shown in the spin; the reply empties the table only if that tour is still
// shown.
void CPtzSetupDialog::slot_OnBtnClearTrace()
{
    if (!WindowIsLive(m_nWndIndex))
        return;
    CMD_MSG m = MakeRequest(REQ_CFG_DEL_TOUR, m_nWndIndex, int32_t(m_lDevId), m_nChannel);
    m.nPayload[1] = m_form->m_spinTrace->value();
    Post(&m);
}
