/*
 * Keeps the panel's monitors in a map from item to registered region, and every overlap test uses
 * that map. Monitors come from a mouse drag in edit mode (the press starts a one-cell rectangle,
 * moves stretch it, the release tries addItem) or from direct addItem calls. Move and resize
 * signals from the monitors come back here, are snapped to the 20-pixel grid and are rejected when
 * they overlap. removeItem drops a monitor and also tells the wall to forget its decoders.
 * Messages and division changes go to every monitor bound to the given device.
 */
#include "business/tvwallgridpanel.h"

#include "business/tvwall.h"
#include "business/tvwallgridpanelitem.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>

#include <algorithm>

namespace {

// Grid coordinates truncate toward zero, as C's integer division does.
int Snap(int v)
{
    // Example: 47 becomes 40 and -13 becomes 0, so a negative coordinate snaps toward the origin
    // rather than down.
    return v / CGridPanel::kPitch * CGridPanel::kPitch;
}

} // namespace

CGridPanel::CGridPanel(CTVWall* wall)
    : QFrame(wall), m_wall(wall)
{
    setObjectName(QStringLiteral("gridpanel"));
    setStyleSheet(QStringLiteral("QFrame#gridpanel{background:rgb(174,177,185);}"));
}

CGridPanel::~CGridPanel() = default;

bool CGridPanel::overlaps(const QRect& rect, const CGridPanelItem* except) const
{
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it) {
        if (it.key() == except)
            continue;
        const QRegion common = it.value().intersected(rect);
        if (common.isEmpty())
            continue;
        const QRect bounds = common.boundingRect();
        // QRect right and bottom are inclusive, so monitors covering x 0..100 and x 100..200 meet
        // in a single column. An intersection that is 1 pixel wide or 1 pixel high counts as a
        // shared border, not an overlap.
        if (bounds.width() != 1 && bounds.height() != 1)
            return true;
    }
    return false;
}

QRect CGridPanel::registeredRect(CGridPanelItem* item) const
{
    return m_items.value(item).boundingRect();
}

CGridPanelItem* CGridPanel::addItem(const QRect& rect, bool drawnByMouse)
{
    // m_dragCells counts grid cells: a press in cell column 2 and a move to column 5 give width 4,
    // which passes. A drag to the left or up gives a negative width and is refused. Calls with
    // drawnByMouse false skip this check.
    if (drawnByMouse && (m_dragCells.width() < 4 || m_dragCells.height() < 4))
        return nullptr;
    if (overlaps(rect, nullptr))
        return nullptr;
    auto* item = new CGridPanelItem(this);
    item->setGeometry(rect);
    // The new monitor takes the panel's current edit mode and gets focus, and it is registered
    // with the exact rect it was given.
    item->setEditMode(m_editMode);
    item->show();
    item->setFocus();
    m_items.insert(item, QRegion(rect));
    // A move request carries a reference that the panel rewrites to the accepted position. A
    // resize arrives after a handle has been released.
    connect(item, &CGridPanelItem::needMoveTo, this, qOverload<QWidget*, QRect&>(&CGridPanel::itemChangeGeometry));
    connect(item, qOverload<QWidget*, QRect, QRect>(&CGridPanelItem::itemSizeChanged), this,
            qOverload<QWidget*, QRect, QRect>(&CGridPanel::itemChangeGeometry));
    connect(item, &CGridPanelItem::itemRemoved, this, &CGridPanel::removeItem);
    connect(item, &CGridPanelItem::channelFocused, this, &CGridPanel::channelFocused);
    if (m_wall) {
        // Decoder binding and division changes go straight to the wall, which owns the decoder
        // map.
        connect(item, &CGridPanelItem::decoderSeted, m_wall, &CTVWall::onDecoderSeted);
        connect(item, &CGridPanelItem::screenNumChanged, m_wall, &CTVWall::screenNumChanged);
    }
    return item;
}

void CGridPanel::setEditMode(bool edit)
{
    for (CGridPanelItem* item : m_items.keys())
        item->setEditMode(edit);
    m_editMode = edit;
}

void CGridPanel::itemChangeGeometry(QWidget* widget, QRect& target)
{
    auto* item = static_cast<CGridPanelItem*>(widget);
    if (!m_items.contains(item))
        return;
    // A move snaps only the position and keeps the size. An overlapping target is ignored: the
    // monitor is not moved and target is left as it was.
    const QRect snapped(Snap(target.x()), Snap(target.y()), target.width(), target.height());
    if (overlaps(snapped, item))
        return;
    item->setGeometry(snapped);
    m_items[item] = QRegion(snapped);
    // Writing the snapped rectangle back lets the caller see where the monitor ended up.
    target = snapped;
}

void CGridPanel::itemChangeGeometry(QWidget* widget, QRect, QRect geometry)
{
    auto* item = static_cast<CGridPanelItem*>(widget);
    if (!m_items.contains(item))
        return;
    // A resize snaps the size as well, so a width of 87 becomes 80. The handle has already resized
    // the widget, so a refused size restores the registered rect.
    const QRect snapped(Snap(geometry.x()), Snap(geometry.y()), Snap(geometry.width()), Snap(geometry.height()));
    if (overlaps(snapped, item)) {
        item->setGeometry(registeredRect(item));
        return;
    }
    item->setGeometry(snapped);
    m_items[item] = QRegion(snapped);
}

void CGridPanel::removeItem(CGridPanelItem* item)
{
    // A monitor that is not registered, for example one already removed, is ignored, so a second
    // request does nothing.
    if (!m_items.remove(item))
        return;
    if (m_wall)
        m_wall->forgetMonitor(item);
    // The request may come from inside the monitor's own event handler.
    item->hide();
    item->deleteLater();
}

void CGridPanel::setShowMessage(const QString& text, int devId, int cell)
{
    // Every monitor bound to the device gets the text, so several monitors on one decoder all
    // update.
    for (CGridPanelItem* item : m_items.keys())
        if (item->deviceId() == uint32_t(devId))
            item->setChannelMessage(text, cell);
}

void CGridPanel::changeScreenNum(uint32_t devId, int division)
{
    for (CGridPanelItem* item : m_items.keys())
        if (item->deviceId() == devId)
            item->setScreenDivision(division);
}

void CGridPanel::mousePressEvent(QMouseEvent* event)
{
    if (m_editMode) {
        const QPoint p = event->position().toPoint();
        // Pixel to cell by integer division: a press at (47,65) gives cell (2,3) and a 20 x 20
        // rect at (40,60).
        const int c = p.x() / kPitch, r = p.y() / kPitch;
        m_dragRect = QRect(c * kPitch, r * kPitch, kPitch, kPitch);
        m_dragCells = QRect(c, r, 1, 1);
        update();
    }
    QFrame::mousePressEvent(event);
}

void CGridPanel::mouseMoveEvent(QMouseEvent* event)
{
    // Moves count only after a press in edit mode has set the drag rect.
    if (!m_editMode || m_dragRect.isNull())
        return;
    const QPoint p = event->position().toPoint();
    const int c = p.x() / kPitch, r = p.y() / kPitch;
    // Right and bottom move to the first pixel of the cell under the pointer. Dragging left or up
    // makes the rect invalid, so it is not painted.
    m_dragRect.setRight(c * kPitch);
    m_dragRect.setBottom(r * kPitch);
    m_dragCells.setRight(c);
    m_dragCells.setBottom(r);
    update();
}

void CGridPanel::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_editMode && !m_dragRect.isNull()) {
        // The result is not checked: a drag that is too small or overlaps adds nothing. The drag
        // state is cleared either way.
        addItem(m_dragRect, true);
        m_dragRect = QRect();
        m_dragCells = QRect();
        update();
    }
    QFrame::mouseReleaseEvent(event);
}

void CGridPanel::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    QPen pen(Qt::white);
    pen.setStyle(Qt::DotLine);
    painter.setPen(pen);
    // Only the lines inside the area to paint: a wall may be very wide.
    const QRect area = event->rect();
    // Lines start at the first pitch, never at 0, and at the snapped left edge of the area to
    // repaint.
    const int firstX = std::max(kPitch, Snap(area.left()));
    for (int x = firstX; x < width() && x <= area.right(); x += kPitch)
        painter.drawLine(x, 0, x, height());
    const int firstY = std::max(kPitch, Snap(area.top()));
    for (int y = firstY; y < height() && y <= area.bottom(); y += kPitch)
        painter.drawLine(0, y, width(), y);
    // The outline shows only while the rect is valid, that is while the drag runs right and down
    // from the press.
    if (m_dragRect.isValid()) {
        pen.setColor(Qt::black);
        painter.setPen(pen);
        painter.drawLine(m_dragRect.topLeft(), m_dragRect.topRight());
        painter.drawLine(m_dragRect.topRight(), m_dragRect.bottomRight());
        painter.drawLine(m_dragRect.bottomRight(), m_dragRect.bottomLeft());
        painter.drawLine(m_dragRect.bottomLeft(), m_dragRect.topLeft());
    }
}

void CGridPanel::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
}
