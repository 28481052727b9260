/*
 * Builds and drives one monitor. It is a FormResizer whose hosted body holds a title bar and a 2 x
 * 2 grid of four picture cells; cells 1 to 3 show only in four-division mode. A mouse move emits
 * needMoveTo with a target the panel may rewrite, a handle release emits the resize signal with
 * the final geometry, and removal is asked of the panel through itemRemoved. A drop from the
 * device tree binds a decoder: the wall learns of it through decoderSeted before the device id
 * changes, and the division then comes from the store. Edit mode decides whether a press moves the
 * monitor or focuses a cell.
 */
#include "business/tvwallgridpanelitem.h"

#include "base/translatedbox.h"
#include "business/tvwall.h"
#include "business/tvwallgridpanel.h"
#include "business/tvwalllabel.h"
#include "business/tvwallservices.h"
#include "base/language.h"
#include "data/datamanage.h"
#include "data/devicename.h"
#include "data/devicetreedrop.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const char* const kDiv1 = ":/resources/icon/div1.png";
const char* const kDiv4 = ":/resources/icon/div4.png";

// When the source allows a move, the drop is accepted as a move; otherwise the proposed action is
// accepted.
void AcceptAsMove(QDropEvent* event)
{
    if (event->possibleActions() & Qt::MoveAction) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->acceptProposedAction();
    }
}

} // namespace

CGridPanelItem::CGridPanelItem(QWidget* parent)
    : FormResizer(parent)
{
    auto* body = new QFrame(this);
    body->setObjectName(QStringLiteral("CWallMonitorItem"));
    body->setStyleSheet(QStringLiteral("QFrame#CWallMonitorItem{border: 1px solid #cccccc;border-radius:6px;"
                                       "background:rgba(241, 242, 243, 255);}"));
    // The body is hosted before its layout is filled, and the inner frame's layout places it.
    setFormWindow(body);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    bodyLayout->setAlignment(Qt::AlignTop);

    m_titleBar = new QFrame(body);
    m_titleBar->setObjectName(QStringLiteral("titlebar"));
    m_titleBar->setFixedHeight(23);
    m_titleBar->setStyleSheet(QStringLiteral(
        "QFrame#titlebar{border-top-left-radius:6px;border-top-right-radius:6px;"
        "background:qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #fafafa, stop:1 #e4e4e4);}"
        "QToolButton{border:none;}QToolButton:hover{border:1px solid gray;}"));
    auto* titleLayout = new QHBoxLayout(m_titleBar);
    titleLayout->setSpacing(0);
    titleLayout->setContentsMargins(6, 1, 1, 2);
    titleLayout->setAlignment(Qt::AlignLeft);
    m_title = new CMyLabel(m_titleBar);
    m_title->setStyleSheet(QStringLiteral("QLabel{color:#333333}"));
    m_title->setText(Text("Monitor"));
    // A long name is cut rather than keep a small monitor from shrinking.
    m_title->setMinimumSize(1, 1);
    m_divButton = new QToolButton(m_titleBar);
    m_divButton->setCheckable(true);
    m_divButton->setFixedSize(21, 21);
    m_divButton->setIcon(QIcon(QLatin1String(kDiv1)));
    m_closeButton = new QToolButton(m_titleBar);
    m_closeButton->setFixedSize(21, 21);
    m_closeButton->setIcon(QIcon(QStringLiteral(":/resources/images/close_gray.png")));
    titleLayout->addWidget(m_title, 1);
    titleLayout->addWidget(m_divButton);
    titleLayout->addWidget(m_closeButton);
    bodyLayout->addWidget(m_titleBar);

    m_cellLayout = new QGridLayout;
    m_cellLayout->setContentsMargins(1, 1, 1, 1);
    m_cellLayout->setSpacing(1);
    // Cells are placed row-major, with index i at row i/2 and column i%2, so 0 and 1 are on top.
    // Each cell is filtered here so that a press on it can focus a channel.
    for (int i = 0; i < 4; ++i) {
        auto* cell = new CMyLabel(body);
        cell->setIndex(i);
        cell->setAlignment(Qt::AlignCenter);
        cell->setStyleSheet(QStringLiteral("QLabel{border:1px solid gray;}"));
        cell->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        cell->setText(Text("TVWall.NO Message"));
        m_cellLayout->addWidget(cell, i / 2, i % 2);
        cell->installEventFilter(this);
        m_cells[i] = cell;
    }
    bodyLayout->addLayout(m_cellLayout);

    setFocusPolicy(Qt::ClickFocus);
    setAcceptDrops(true);
    // Handles start hidden and appear on a press in edit mode.
    setState(0);
    // The toggle stays disabled until a division of 1 or 4 arrives. changeScreenNum(false, false)
    // shows one cell without emitting.
    m_divButton->setEnabled(false);
    m_divButton->setChecked(false);
    changeScreenNum(false, false);
    setEditMode(true);
    // The close button is filtered so that its release removes the monitor only in edit mode.
    m_closeButton->installEventFilter(this);
    // The resizer's signal is re-emitted with the monitor pointer and its current geometry, which
    // the panel snaps.
    connect(this, &FormResizer::formWindowSizeChanged, this,
            qOverload<QRect, QRect>(&CGridPanelItem::itemSizeChanged));
    // A click by the user notifies, so the wall can pass the new count on.
    connect(m_divButton, &QToolButton::clicked, this, [this](bool checked) { changeScreenNum(checked, true); });
}

CGridPanelItem::~CGridPanelItem() = default;

CMyLabel* CGridPanelItem::cell(int index) const
{
    // An index outside 0..3 gives null.
    return index >= 0 && index < 4 ? m_cells[index] : nullptr;
}

QString CGridPanelItem::title() const
{
    return m_title->text();
}

void CGridPanelItem::setEditMode(bool edit)
{
    m_editMode = edit;
    setState(0);
    for (CMyLabel* cell : m_cells)
        cell->setFocusPolicyStyled(edit ? Qt::NoFocus : Qt::ClickFocus);
}

void CGridPanelItem::setDevice(uint32_t devId)
{
    // An id of 0 skips the store lookup. The store takes int32_t, so an id above INT32_MAX is
    // refused even when a lookup of its cast value succeeds.
    const auto info = devId != 0 ? CDataManage::GetInstance()->GetDeviceInfo(int32_t(devId)) : std::nullopt;
    if (info && devId <= uint32_t(INT32_MAX)) {
        m_title->setText(DeviceName(*info));
        m_devId = devId;
    } else {
        m_title->setText(Text("TVWall.No Device"));
        m_devId = 0;
    }
}

void CGridPanelItem::setScreenDivision(int division)
{
    // Example: a division of 9 disables and unchecks the toggle and leaves one cell visible; 4
    // checks it and shows all four cells.
    const bool known = division == 1 || division == 4;
    m_divButton->setEnabled(known);
    m_divButton->setChecked(division == 4);
    // notify is false, so a division read from the store is not sent back.
    changeScreenNum(m_divButton->isChecked(), false);
}

void CGridPanelItem::setChannelMessage(const QString& text, int cell)
{
    // A cell index outside 0..3 is ignored.
    if (cell >= 0 && cell < 4)
        m_cells[cell]->setText(text);
}

void CGridPanelItem::itemSizeChanged(QRect before, QRect)
{
    // The panel receives the monitor's current geometry, not the second argument.
    emit itemSizeChanged(this, before, geometry());
}

void CGridPanelItem::changeScreenNum(bool four, bool notify)
{
    // Cell 0 always stays visible; cells 1 to 3 follow the mode.
    for (int i = 1; i < 4; ++i)
        m_cells[i]->setVisible(four);
    m_screenNum = four ? 4 : 1;
    m_divButton->setIcon(QIcon(QLatin1String(four ? kDiv4 : kDiv1)));
    // A monitor with no device emits nothing.
    if (notify && m_devId != 0)
        emit screenNumChanged(m_devId, m_screenNum);
}

void CGridPanelItem::deleteSelfClicked()
{
    emit itemRemoved(this);
}

bool CGridPanelItem::eventFilter(QObject* watched, QEvent* event)
{
    // The close button's release is consumed only in edit mode; outside it, the release does
    // nothing here.
    if (watched == m_closeButton && event->type() == QEvent::MouseButtonRelease) {
        if (m_editMode) {
            deleteSelfClicked();
            return true;
        }
        return false;
    }
    // Out of edit mode, a left press on a cell focuses that cell's channel on the bound device.
    // The event still goes on to FormResizer.
    if (event->type() == QEvent::MouseButtonPress && !m_editMode) {
        auto* press = static_cast<QMouseEvent*>(event);
        for (CMyLabel* cell : m_cells)
            if (watched == cell && press->button() == Qt::LeftButton)
                emit channelFocused(int(m_devId), cell->index());
    }
    return FormResizer::eventFilter(watched, event);
}

void CGridPanelItem::mousePressEvent(QMouseEvent* event)
{
    // The press is accepted so it does not reach the panel, which would otherwise start drawing a
    // new monitor.
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    // The start position and the press point are both in parent coordinates. Moves are measured
    // from them, so the pointer's offset inside the monitor is kept.
    m_pressPos = pos();
    m_pressPoint = mapToParent(event->position().toPoint());
    m_moving = m_editMode;
    if (m_editMode)
        setState(2);
}

void CGridPanelItem::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_moving)
        return;
    const QPoint p = mapToParent(event->position().toPoint());
    // Example: a monitor at (40,40) pressed at parent point (100,100), with the pointer now at
    // (133,100), asks for (73,40), and the panel snaps that to (60,40).
    QRect target(m_pressPos + (p - m_pressPoint), size());
    emit needMoveTo(this, target);
}

void CGridPanelItem::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_moving = false;
    FormResizer::mouseReleaseEvent(event);
}

void CGridPanelItem::keyPressEvent(QKeyEvent* event)
{
    // Key presses are accepted so they do not reach the parent; only the release acts.
    event->accept();
}

void CGridPanelItem::keyReleaseEvent(QKeyEvent* event)
{
    // Auto-repeat is ignored, so holding Delete asks for removal once. This works whether or not
    // edit mode is on.
    if (event->key() == Qt::Key_Delete && !event->isAutoRepeat()) {
        event->accept();
        deleteSelfClicked();
        return;
    }
    FormResizer::keyReleaseEvent(event);
}

void CGridPanelItem::focusInEvent(QFocusEvent*)
{
}

// Losing focus hides the handles.
void CGridPanelItem::focusOutEvent(QFocusEvent* event)
{
    setState(0);
    FormResizer::focusOutEvent(event);
}

bool CGridPanelItem::acceptsDrag(const QMimeData* mime, const QObject* source) const
{
    const treedrag::DropRows drop = treedrag::ReadDropRows(mime, source);
    // Drag data that is unreadable or has no rows is refused.
    if (!drop.accepted || drop.rows.empty())
        return false;
    for (const auto& node : drop.rows) {
        // One row the model could not resolve refuses the whole drag, and so does any device the
        // store lacks or whose type is not 3.
        if (!node)
            return false;
        const auto info = CDataManage::GetInstance()->GetDeviceInfo(node->lDevID);
        if (!info || info->DevType != 3)
            return false;
    }
    return true;
}

bool CGridPanelItem::handleDrop(const QMimeData* mime, const QObject* source)
{
    const treedrag::DropRows drop = treedrag::ReadDropRows(mime, source);
    // Unlike acceptsDrag, an empty row list still returns true and binds nothing.
    if (!drop.accepted)
        return false;
    auto* panel = qobject_cast<CGridPanel*>(parentWidget());
    // The wall is found through the parent panel; without one, the occupied check is skipped.
    CTVWall* wall = panel ? panel->wall() : nullptr;
    for (const auto& node : drop.rows) {
        if (!node)
            return false;
        const uint32_t d = uint32_t(node->lDevID);
        const auto info = CDataManage::GetInstance()->GetDeviceInfo(node->lDevID);
        // A decoder already bound to any monitor, this one included, brings up a prompt; when the
        // prompt returns false the drop is refused. The type check runs only after the prompt.
        if (wall && wall->isDecoderBound(d) &&
            !halvex3::AskKeys(this, "Prompt", QStringLiteral("TVWall.This device has been occupied by other window!")))
            return false;
        if (!info || info->DevType != 3)
            return false;
        m_title->setText(DeviceName(*info));
        const int division = CDataManage::GetInstance()->GetDecoderScreenDiv(node->lDevID);
        // The signal goes out before m_devId changes, so the wall receives both the new id and the
        // old id.
        emit decoderSeted(d, m_devId, this);
        m_devId = d;
        // The division comes from the store, and setScreenDivision emits nothing. With several
        // rows, each binds in turn through the wall and the last one stays.
        setScreenDivision(division);
    }
    return true;
}

void CGridPanelItem::dragEnterEvent(QDragEnterEvent* event)
{
    if (acceptsDrag(event->mimeData(), event->source()))
        AcceptAsMove(event);
    else
        event->ignore();
}

void CGridPanelItem::dragMoveEvent(QDragMoveEvent* event)
{
    // Moves are accepted without another check, because a drag refused on enter brings no move
    // events.
    AcceptAsMove(event);
}

void CGridPanelItem::dropEvent(QDropEvent* event)
{
    // A refused drop is ignored so that the source does not treat it as moved.
    if (handleDrop(event->mimeData(), event->source()))
        AcceptAsMove(event);
    else
        event->ignore();
}
