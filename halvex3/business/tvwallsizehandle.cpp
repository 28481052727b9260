/*
 * Resize handle behaviour: a press records the target's size and the pointer position in target
 * coordinates, each move while the left button is held adds the pointer's offset from the press to
 * that size along the handle's axis, and the release emits the geometry before and after when the
 * size changed. The direction number chooses both the cursor and the axis, and setState controls
 * visibility and outline colour independently of dragging.
 */
#include "business/tvwallsizehandle.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>

namespace {

// Directions 2 and 3 resize width, 4 both, 5 and 6 height; 0, 1, 7 and any other value keep the
// arrow cursor.
Qt::CursorShape CursorOf(int direction)
{
    switch (direction) {
    case 2:
    case 3: return Qt::SizeHorCursor;
    case 4: return Qt::SizeFDiagCursor;
    case 5:
    case 6: return Qt::SizeVerCursor;
    default: return Qt::ArrowCursor;
    }
}

} // namespace

SizeHandleRect::SizeHandleRect(QWidget* parent, int direction, QWidget* target)
    : QWidget(parent), m_direction(direction), m_target(target)
{
    setFixedSize(10, 10);
    setBackgroundRole(QPalette::Text);
    setAutoFillBackground(true);
    // With tracking off, move events arrive only while a button is held.
    setMouseTracking(false);
    setCursor(CursorOf(direction));
    // Stays hidden until setState is given 1 or 2.
    hide();
}

SizeHandleRect::~SizeHandleRect() = default;

void SizeHandleRect::setState(int state)
{
    if (state == m_state)
        return;
    if (state == 0) {
        hide();
    } else if (state == 1 || state == 2) {
        show();
        raise();
    } else {
        // An unknown state leaves both m_state and visibility unchanged.
        return;
    }
    m_state = state;
    update();
}

void SizeHandleRect::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton || !m_target)
        return;
    // Both sizes start equal, so a press and release with no resize in between emits nothing.
    m_sizeAtPress = m_currentSize = m_target->size();
    m_pressPoint = m_currentPoint = m_target->mapFromGlobal(event->globalPosition().toPoint());
}

void SizeHandleRect::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) || !m_target)
        return;
    m_currentPoint = m_target->mapFromGlobal(event->globalPosition().toPoint());
    // Example: press at (10,10), pointer now at (25,18) gives (15,8); direction 3 keeps (15,0),
    // direction 5 keeps (0,8).
    QSize delta(m_currentPoint.x() - m_pressPoint.x(), m_currentPoint.y() - m_pressPoint.y());
    switch (m_direction) {
    case 2:
    case 3: delta.setHeight(0); break;
    case 4: break;
    case 5:
    case 6: delta.setWidth(0); break;
    default: delta = QSize(0, 0); break;
    }
    // A zero delta still counts: a drag back to its start restores the size
    // at the press. The handles that change nothing never resize.
    if (m_direction != 0 && m_direction != 1 && m_direction != 7)
        tryResize(delta);
}

void SizeHandleRect::tryResize(const QSize& delta)
{
    // The maximum is applied last, so it wins when it conflicts with the minimum hint or minimum
    // size.
    QSize size = m_sizeAtPress + delta;
    size = size.expandedTo(m_target->minimumSizeHint());
    size = size.expandedTo(m_target->minimumSize());
    size = size.boundedTo(m_target->maximumSize());
    // Skips the resize when clamping leaves the size unchanged.
    if (size == m_target->size())
        return;
    m_target->resize(size);
    // Read back from the target instead of taken from `size`.
    m_currentSize = m_target->size();
}

void SizeHandleRect::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    event->accept();
    // Both rectangles use the target's position at release time.
    if (m_target && m_currentSize != m_sizeAtPress)
        emit mouseButtonReleased(QRect(m_target->pos(), m_sizeAtPress), QRect(m_target->pos(), m_currentSize));
    // A later release without a new press reports nothing again.
    m_sizeAtPress = m_currentSize;
}

void SizeHandleRect::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // State 0 paints only the default background.
    if (m_state != 1 && m_state != 2)
        return;
    QPainter painter(this);
    painter.setPen(m_state == 1 ? Qt::red : Qt::blue);
    // Subtracting 1 keeps the whole outline inside the 10×10 widget.
    painter.drawRect(0, 0, width() - 1, height() - 1);
}
