// One of the eight square handles around a FormResizer. Dragging it with the
// left button resizes the widget it belongs to, at the right and bottom only
// (the top-left corner never moves); the release after a change of size is
// announced with mouseButtonReleased().
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

class SizeHandleRect : public QWidget {
    Q_OBJECT
public:
    // Directions 0..7: top-left, top, top-right, right, bottom-right,
    // bottom, bottom-left, left.
    SizeHandleRect(QWidget* parent, int direction, QWidget* target);
    ~SizeHandleRect() override;

    int direction() const { return m_direction; }
    int state() const { return m_state; }
    // 0 hidden, 1 red outline, 2 blue outline; other values are ignored.
    void setState(int state);
    // Resizes the target to its size at the press plus `delta`, within its
    // minimum size hint, minimum and maximum sizes.
    void tryResize(const QSize& delta);

signals:
    // (geometry at the press, geometry after the drag) of the target.
    void mouseButtonReleased(QRect before, QRect after);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int m_direction;
    QPoint m_pressPoint;
    QPoint m_currentPoint;
    QSize m_sizeAtPress;
    QSize m_currentSize;
    QWidget* m_target;
    int m_state = 0;
};
