// The video area of a pane: the renderer's drawing target. It paints its dark
// background and an optional message, and turns mouse input into pane events
// in one of three modes: normal, PTZ by mouse (nine directions around a dead
// zone) and region selection (a rectangle dragged over the picture).
#pragma once

#include <QFrame>
#include <QPoint>
#include <QString>

class QSubWidget : public QFrame {
    Q_OBJECT
public:
    QSubWidget(QWidget* parent, int index);

    // 0 normal, 1 PTZ by mouse, any other value region selection.
    void SetMouseMode(int mode);
    void SetMessage(QString text);
    void Reset();

    int Index() const { return m_index; }
    QString Message() const { return m_message; }
    bool PtzMode() const { return m_ptz; }
    bool RegionMode() const { return m_region; }

    // The direction of a point relative to a surface of the given half sizes
    // and dead zone: 0 centre, 1 up, 2 down, 3 left, 4 right, 5 up-left,
    // 6 down-left, 7 up-right, 8 down-right.
    static int Direction(int dx, int dy, int deadX, int deadY);
    // The cursor picture of a direction; the arrow for anything else.
    static QCursor CursorFor(int direction);

signals:
    void action(QSubWidget* surface);
    void sig_rightBtnClick();
    void DoubleClickVideoWidget(int index, int kind);
    void sig_sendPtzCommand(int direction, int stop);
    void sig_RectanglePoint(int index, QPoint from, QPoint to);
    void sig_selectRegion(int index, QPoint from, QPoint to);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void StopRegionTimer();
    void PtzMove(QPoint pos);

    QString m_message;
    int m_timerId = 0;
    int m_index = 0;
    bool m_ptz = false;
    bool m_region = false;
    bool m_leftHeld = false;
    int m_halfWidth = 0;
    int m_halfHeight = 0;
    int m_deadX = 0;
    int m_deadY = 0;
    int m_curDirection = 0;   // under the cursor
    int m_sentDirection = 0;  // last started, 0 for none
    QPoint m_end;
    QPoint m_start;
};
