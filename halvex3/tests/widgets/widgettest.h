// Real mouse input for widget tests: events enter through the widget's
// window, so Qt picks the receiver (masks, children, grabs) as it would for
// a user, and enter/leave events follow the moves.
#pragma once

#include <QImage>
#include <QPoint>
#include <QTest>
#include <QWidget>
#include <QWindow>

namespace wt {

inline QWindow* Window(QWidget* w)
{
    return w->window()->windowHandle();
}

inline QPoint At(QWidget* w, QPoint p)
{
    return w->mapTo(w->window(), p);
}

inline void Press(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton)
{
    QTest::mousePress(Window(w), b, {}, At(w, p));
}

inline void Release(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton)
{
    QTest::mouseRelease(Window(w), b, {}, At(w, p));
}

inline void Click(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton)
{
    QTest::mouseClick(Window(w), b, {}, At(w, p));
}

inline void DoubleClick(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton)
{
    QTest::mouseDClick(Window(w), b, {}, At(w, p));
}

inline void Move(QWidget* w, QPoint p)
{
    QTest::mouseMove(Window(w), At(w, p));
}

// Shows a top-level widget and waits (bounded) until it can take input.
inline bool Show(QWidget& w)
{
    w.show();
    return QTest::qWaitForWindowExposed(&w, 5000);
}

inline QImage Grab(QWidget* w)
{
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace wt
