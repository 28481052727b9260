/*
 * Draws a pane's video surface: a dark background with an optional centred message, plus mouse
 * handling in three modes chosen by SetMouseMode. In PTZ mode, pressing, moving and releasing the
 * left button send direction start and stop commands. The direction comes from Direction, which
 * compares the cursor with the centre and dead zone that resizeEvent keeps. In region mode, a drag
 * reports the rectangle every 10 ms through a timer, then reports the region and a clearing
 * rectangle on release. Double-clicks and right clicks are passed on for the grid to handle.
 */
#include "subwidget.h"

#include <QCursor>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QResizeEvent>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The value of pi the sector limits were defined with; points on a limit
// depend on it, so it is kept rather than replaced by a closer constant.
constexpr double kPi = 3.1415926;

} // namespace

QSubWidget::QSubWidget(QWidget* parent, int index)
    : QFrame(parent), m_index(index)
{
    setObjectName(QStringLiteral("QSubWidget"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(10, 20, 30));
    setPalette(pal);
    setBackgroundRole(QPalette::Window);
}

// The two flags never both hold: 1 sets PTZ only, 0 sets neither, and any other value sets region
// only.
void QSubWidget::SetMouseMode(int mode)
{
    m_ptz = mode == 1;
    m_region = mode != 0 && mode != 1;
}

void QSubWidget::SetMessage(QString text)
{
    m_message = std::move(text);
    update();
}

void QSubWidget::Reset()
{
    SetMouseMode(0);
    m_message.clear();
    update();
}

int QSubWidget::Direction(int dx, int dy, int deadX, int deadY)
{
    if (std::abs(dx) <= deadX && std::abs(dy) <= deadY)
        return 0;
    if (dx == 0)
        return dy > 0 ? 2 : 1;
    if (dy == 0)
        return dx > 0 ? 4 : 3;
    const double a = std::abs(dx);
    const double b = std::abs(dy);
    const int cls = a * std::tan(kPi / 8) > b ? 0 : (b > a * std::tan(3 * kPi / 8) ? 2 : 1);
    // Horizontal, diagonal, vertical for each quadrant (y grows downwards).
    static const int table[4][3] = {
        {4, 8, 2},  // right, down
        {3, 6, 2},  // left, down
        {3, 5, 1},  // left, up
        {4, 7, 1},  // right, up
    };
    const int quadrant = dx > 0 ? (dy > 0 ? 0 : 3) : (dy > 0 ? 1 : 2);
    return table[quadrant][cls];
}

QCursor QSubWidget::CursorFor(int direction)
{
    static const char* const names[] = {"ptzcenter", "ptzup", "ptzdown", "ptzleft", "ptzright",
                                        "ptzleftup", "ptzleftdown", "ptzrightup", "ptzrightdown"};
    // Any code outside 0 … 8 gets the arrow cursor.
    if (direction < 0 || direction > 8)
        return QCursor(Qt::ArrowCursor);
    // Hot spot -1, -1: the middle of the picture.
    return QCursor(QPixmap(QStringLiteral(":/resources/images/%1.png").arg(QLatin1String(names[direction]))));
}

void QSubWidget::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    if (m_message.isEmpty())
        return;
    QPainter p(this);
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, m_message);
}

void QSubWidget::enterEvent(QEnterEvent* event)
{
    // Tracking lets moves without a pressed button reach mouseMoveEvent, so the PTZ cursor follows
    // the pointer.
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    QFrame::enterEvent(event);
}

void QSubWidget::leaveEvent(QEvent* event)
{
    setMouseTracking(false);
    QFrame::leaveEvent(event);
}

void QSubWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_leftHeld = true;
        emit action(this);
        if (m_ptz) {
            // The press position is where the cursor is, whether or not a
            // move announced it before.
            const QPoint pos = event->position().toPoint();
            m_curDirection = Direction(pos.x() - m_halfWidth, pos.y() - m_halfHeight, m_deadX, m_deadY);
            setCursor(CursorFor(m_curDirection));
            m_sentDirection = m_curDirection;
            // A press inside the dead zone sends direction 0 with stop flag 0.
            emit sig_sendPtzCommand(m_sentDirection, 0);
        } else if (m_region) {
            m_start = event->position().toPoint();
            // A point of -1, -1 makes timerEvent send nothing until a move sets the end.
            m_end = QPoint(-1, -1);
            StopRegionTimer();
            m_timerId = startTimer(10);
        }
    } else if (event->button() == Qt::RightButton) {
        emit sig_rightBtnClick();
    }
}

void QSubWidget::PtzMove(QPoint pos)
{
    // Leaving the surface stops the last direction sent and clears both directions.
    if (pos.x() < 0 || pos.y() < 0 || pos.x() > 2 * m_halfWidth || pos.y() > 2 * m_halfHeight) {
        setCursor(Qt::ArrowCursor);
        emit sig_sendPtzCommand(m_sentDirection, 1);
        m_sentDirection = 0;
        m_curDirection = 0;
        return;
    }
    const int dir = Direction(pos.x() - m_halfWidth, pos.y() - m_halfHeight, m_deadX, m_deadY);
    m_curDirection = dir;
    setCursor(CursorFor(dir));
    if (dir == m_sentDirection && dir != 0)
        return;
    // The cursor follows the pointer even without a pressed button, but commands are sent only
    // while the left button is held. A change stops the old direction first and then starts the
    // new one; moving into the dead zone only stops.
    if (!m_leftHeld)
        return;
    if (m_sentDirection > 0) {
        emit sig_sendPtzCommand(m_sentDirection, 1);
        m_sentDirection = dir;
    }
    if (dir > 0) {
        emit sig_sendPtzCommand(dir, 0);
        m_sentDirection = dir;
    }
}

void QSubWidget::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (m_ptz) {
        PtzMove(pos);
    } else if (m_region && m_leftHeld) {
        // The end is clamped to the surface, so the rectangle never leaves it.
        m_end = QPoint(std::clamp(pos.x(), 0, 2 * m_halfWidth), std::clamp(pos.y(), 0, 2 * m_halfHeight));
    }
}

void QSubWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_leftHeld = false;
    StopRegionTimer();
    if (m_ptz) {
        // This may send a stop for direction 0 when nothing was started.
        emit sig_sendPtzCommand(m_sentDirection, 1);
        m_sentDirection = 0;
    } else if (m_region) {
        emit sig_selectRegion(m_index, m_start, m_end);
        m_start = QPoint(0, 0);
        m_end = QPoint(0, 0);
        // Tells the receiver to remove the rectangle it drew.
        emit sig_RectanglePoint(m_index, QPoint(0, 0), QPoint(0, 0));
    }
}

void QSubWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        emit DoubleClickVideoWidget(m_index, m_region ? 1 : 0);
}

void QSubWidget::resizeEvent(QResizeEvent* event)
{
    m_halfWidth = width() / 2;
    m_halfHeight = height() / 2;
    // For example, a 640 × 480 surface has centre offsets 320 and 240, so the dead zone is 64 and
    // 48.
    m_deadX = m_halfWidth / 5;
    m_deadY = m_halfHeight / 5;
    QFrame::resizeEvent(event);
}

void QSubWidget::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_timerId) {
        QFrame::timerEvent(event);
        return;
    }
    // An end on the left or top edge (x or y equal to 0) is not reported.
    if (m_leftHeld && m_end.x() > 0 && m_end.y() > 0)
        emit sig_RectanglePoint(m_index, m_start, m_end);
}

void QSubWidget::StopRegionTimer()
{
    // A timer id of 0 means no timer is running.
    if (m_timerId != 0) {
        killTimer(m_timerId);
        m_timerId = 0;
    }
}
