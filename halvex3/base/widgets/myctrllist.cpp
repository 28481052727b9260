/*
 * Lists of checkable row buttons in a scroll area, kept in a top-aligned layout and a
 * QButtonGroup. The group's checked button is what currentItem and currentIndex report, while
 * m_currentIndex records the last row made current here. A close-box click emits close, which
 * removeItem turns into hiding the row and deleting it later. CListManageBase places an add button
 * by hand below the rows at a 27-pixel pitch.
 */
#include "base/widgets/myctrllist.h"

#include "base/language.h"

#include <QButtonGroup>
#include <QColor>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

CMyListItem::CMyListItem(QWidget* attached)
    : CMyToolButton(QString(), attached)
{
    init();
}

CMyListItem::CMyListItem(const QString& caption, QWidget* attached)
    : CMyToolButton(caption, attached)
{
    init();
    setMaximumWidth(209);
    setFixedHeight(26);
    setStyleSheet(QStringLiteral(
        "QToolButton{border:0px;background:rgba(255,255,255,0);text-align:left;padding-left:22px;}"
        "QToolButton:hover,:checked{background-image:url(:/resources/images/button_blue_100X25.png);color:white;}"));
}

void CMyListItem::init()
{
    setCheckable(true);
    // Tracking delivers moves while no button is held, so the close-box highlight follows the
    // pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
}

void CMyListItem::setData(int role, const QVariant& value)
{
    m_values.insert(role, value);
}

QVariant CMyListItem::data(int role) const
{
    return m_values.value(role);
}

void CMyListItem::resizeEvent(QResizeEvent* event)
{
    CMyToolButton::resizeEvent(event);
    // The close box follows the right edge: 10x10 pixels, starting 20 pixels in from the right and
    // 8 from the top.
    m_closeBox = QRect(width() - 20, 8, 10, 10);
}

void CMyListItem::paintEvent(QPaintEvent* event)
{
    CMyToolButton::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen = painter.pen();
    if (m_pressedInClose) {
        pen.setWidth(2);
        painter.setPen(pen);
    }
    painter.drawLine(m_closeBox.topLeft(), m_closeBox.bottomRight());
    painter.drawLine(m_closeBox.topRight(), m_closeBox.bottomLeft());
    if (m_overClose) {
        QPainterPath path;
        path.addRoundedRect(QRectF(m_closeBox.adjusted(-3, -3, 2, 2)), 3, 3);
        painter.fillPath(path, QColor(255, 190, 0, 70));
    }
}

void CMyListItem::mouseMoveEvent(QMouseEvent* event)
{
    m_overClose = m_closeBox.contains(event->position().toPoint());
    update();
}

void CMyListItem::mousePressEvent(QMouseEvent* event)
{
    // A press in the close box is kept from the button, so it neither checks the row nor starts a
    // click.
    if (m_closeBox.contains(event->position().toPoint())) {
        m_pressedInClose = true;
        update();
        return;
    }
    // The plain button press: rows click and check, they do not report
    // pressed(QWidget*).
    QToolButton::mousePressEvent(event);
}

void CMyListItem::mouseReleaseEvent(QMouseEvent* event)
{
    // Close needs both the press and the release in the box; move events update m_overClose while
    // the button is held.
    if (m_pressedInClose && m_overClose) {
        m_pressedInClose = false;
        emit close(this);  // the list removes this row; it is deleted later
        return;
    }
    m_pressedInClose = false;
    QToolButton::mouseReleaseEvent(event);
}

CMyCtrlList::CMyCtrlList(QWidget* parent)
    : QScrollArea(parent)
{
    auto* inner = new QWidget;
    inner->setObjectName(QStringLiteral("widget"));
    inner->setStyleSheet(QStringLiteral("QWidget#widget{background:rgba(255,255,255,0);}"));
    setWidget(inner);
    setWidgetResizable(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setStyleSheet(QStringLiteral("QScrollArea{border:1px solid #cccccc;}"));
    m_layout = new QVBoxLayout(inner);
    m_layout->setAlignment(Qt::AlignTop);
    // SetMinimumSize grows the inner widget with its rows, so the area scrolls once they exceed
    // the viewport.
    m_layout->setSizeConstraint(QLayout::SetMinimumSize);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(1);
    m_group = new QButtonGroup(this);
    // addButton gives each row an automatic id, so the clicked id is mapped back to its button and
    // then to its row.
    connect(m_group, &QButtonGroup::idClicked, this, &CMyCtrlList::buttonClicked);
}

int CMyCtrlList::addItem(CMyListItem* row)
{
    m_layout->addWidget(row);
    m_rows.append(row);
    m_group->addButton(row);
    connect(row, &CMyListItem::close, this, qOverload<CMyListItem*>(&CMyCtrlList::removeItem));
    return m_rows.size() - 1;
}

CMyListItem* CMyCtrlList::addItem(const QString& caption)
{
    auto* row = new CMyListItem(caption, this);
    addItem(row);
    return row;
}

void CMyCtrlList::removeItem(int row)
{
    if (row < 0 || row >= m_rows.size())
        return;
    CMyListItem* gone = m_rows.at(row);
    m_layout->removeWidget(gone);
    m_group->removeButton(gone);
    // The row may be the sender, still inside its own mouse release: it is
    // hidden now and deleted once the event loop is back.
    gone->hide();
    gone->deleteLater();
    m_rows.removeAt(row);
    if (currentIndex() == row)
        emit currentItemRemoved(row);
    emit itemRemoved(row);
    // Selects the row that moved into the removed slot, or the one before it when the last row
    // went. Removing index 2 of 3 selects 1; removing the only row emits nullptr and -1.
    setCurrentIndex(row < m_rows.size() ? row : row - 1);
}

void CMyCtrlList::removeItem(CMyListItem* row)
{
    const int i = indexOf(row);
    if (i >= 0)
        removeItem(i);
}

void CMyCtrlList::clear()
{
    // Rows are deleted at once here, and no removal or current-change signal is emitted.
    for (CMyListItem* row : std::as_const(m_rows)) {
        m_layout->removeWidget(row);
        m_group->removeButton(row);
        delete row;
    }
    m_rows.clear();
    m_currentIndex = -1;
}

void CMyCtrlList::setCurrentIndex(int row)
{
    if (m_rows.isEmpty()) {
        emit currentItemChanged(static_cast<CMyListItem*>(nullptr));
        emit currentItemChanged(-1);
        return;
    }
    // Out-of-range rows clamp to the ends: 5 in a 3-row list selects 2, and -1 selects 0. The
    // signals fire even when the row was already current.
    row = std::clamp(row, 0, int(m_rows.size()) - 1);
    if (m_currentIndex >= 0 && m_currentIndex < m_rows.size())
        m_rows.at(m_currentIndex)->setChecked(false);
    m_rows.at(row)->setChecked(true);
    m_currentIndex = row;
    emit currentItemChanged(m_rows.at(row));
    emit currentItemChanged(row);
}

void CMyCtrlList::setCurrentItem(CMyListItem* row, bool notify)
{
    if (!row)
        return;
    if (m_currentIndex >= 0 && m_currentIndex < m_rows.size())
        m_rows.at(m_currentIndex)->setChecked(false);
    row->setChecked(true);
    // The index comes from the group's checked button; it is -1 for a row not in this list.
    m_currentIndex = currentIndex();
    if (notify) {
        emit currentItemChanged(row);
        emit currentItemChanged(m_currentIndex);
    }
}

CMyListItem* CMyCtrlList::currentItem() const
{
    return qobject_cast<CMyListItem*>(m_group->checkedButton());
}

int CMyCtrlList::currentIndex() const
{
    return indexOf(m_group->checkedButton());
}

CMyListItem* CMyCtrlList::item(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row) : nullptr;
}

int CMyCtrlList::indexOf(QWidget* row) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i) == row)
            return i;
    }
    return -1;
}

void CMyCtrlList::buttonClicked(int id)
{
    const int row = indexOf(m_group->button(id));
    // A click on the current row is ignored; otherwise itemClicked fires before the row becomes
    // current.
    if (row < 0 || row == m_currentIndex)
        return;
    emit itemClicked(m_rows.at(row));
    emit itemClicked(row);
    setCurrentIndex(row);
}

CListManageBase::CListManageBase(QWidget* parent)
    : CMyCtrlList(parent)
{
    setObjectName(QStringLiteral("listmanage"));
    setStyleSheet(QStringLiteral(
        "QWidget#listmanage{border:1px solid #cccccc;background:qlineargradient(spread:pad, x1:0, y1:0, x2:0, "
        "y2:1, stop:0 rgba(255, 255, 255, 255), stop:0.6 rgba(247, 247, 247, 255),stop:1 rgba(237, 237, 237, "
        "255));}"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    // The add button is a child of the scroll area but not of its layout, so its position is
    // always set by hand.
    m_addButton = new CPushButton(this);
    m_addButton->setFixedSize(185, 30);
    m_addButton->setFocusPolicy(Qt::NoFocus);
    m_addButton->setStyleSheet(QStringLiteral(
        "QToolButton{margin-left:20px;border:0px;background-image:url(:/resources/buttons/Button_Add.png);}"));
    connect(m_addButton, &QToolButton::clicked, this, &CListManageBase::newItem);
    connect(this, &CMyCtrlList::itemRemoved, this, &CListManageBase::listItemRemoved);
}

void CListManageBase::newItem()
{
    emit itemCreated();
    CMyListItem* row = createItem(Text("List.new Item"));
    setCurrentItem(row, true);
}

CMyListItem* CListManageBase::createItem(const QString& caption)
{
    CMyListItem* row = addItem(caption);
    // One row step is 27 pixels, 26 of row and 1 of spacing. The button stops 30 pixels (its own
    // height) above the bottom, so it stays in view.
    m_addButton->move(m_addButton->x(), std::min(m_addButton->y() + 27, height() - 30));
    return row;
}

void CListManageBase::listItemRemoved(int /*row*/)
{
    // While there is room, the button goes right under the last row: 3 rows put it at 81.
    if (count() < m_maxRows)
        m_addButton->move(m_addButton->x(), count() * 27);
}

void CListManageBase::clear()
{
    CMyCtrlList::clear();
    // This hides the base clear rather than overriding it, so the button is reset only when clear
    // is called through this type.
    m_addButton->move(0, 0);
}

void CListManageBase::resizeEvent(QResizeEvent* event)
{
    CMyCtrlList::resizeEvent(event);
    // This is how many 26-pixel rows fit in the viewport, minus one for the button: a 300-pixel
    // viewport gives 11 - 1 = 10.
    m_maxRows = maximumViewportSize().height() / 26 - 1;
    int y = 0;
    if (count() >= m_maxRows)
        y = height() - 30;
    else if (count() > 0)
        y = std::max(0, item(count() - 1)->y() + 27);
    m_addButton->move(0, y);
}
