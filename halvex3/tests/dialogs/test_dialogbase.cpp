/*
 * Tests the title dialog, the top move strip, the message dialog and the sliding tip by sending Qt
 * events straight to the widgets and then checking their geometry, visibility and position.
 * sendMouse builds each press, move and release with a button state like a real drag, and reports
 * whether the widget kept the event. Each drag test presses, moves, releases and moves again,
 * checking that the window follows the global delta only while a qualifying drag is held. The tip
 * tests call slot_TimerOut by hand, so every slide step happens on demand rather than on the
 * timer.
 */
#include "base/dialogbase.h"
#include "base/messagebox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextOption>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Sends one mouse event and reports whether it stayed accepted, that is was
// not handed on to the base class (whose handlers ignore it). Moves carry the
// left button as held, as in a drag; a move without buttons would only reach
// a widget that tracks the mouse.
bool sendMouse(QWidget* w, QEvent::Type type, QPoint local, QPoint global,
               Qt::MouseButton button)
{
    // On a press the given button is both the cause of the event and the set of held buttons.
    Qt::MouseButtons buttons = button;
    if (type == QEvent::MouseMove) {
        // Qt sets no causing button on a move event, so the held left button goes only into the
        // buttons set.
        button = Qt::NoButton;
        buttons = Qt::LeftButton;
    } else if (type == QEvent::MouseButtonRelease) {
        // After a release no button is held any more.
        buttons = Qt::NoButton;
    }
    QMouseEvent ev(type, QPointF(local), QPointF(global), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &ev);
    // A QMouseEvent is built accepted, and the base QWidget handlers call ignore() on it, so false
    // means the event was passed on.
    return ev.isAccepted();
}

} // namespace

TEST(TitleDialog, BuildsTitleBarAboveContentFrame)
{
    CTitleDialog dlg;
    EXPECT_EQ(dlg.objectName(), "CTitleDialog");
    EXPECT_TRUE(dlg.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(dlg.windowFlags() & Qt::Window);
    // These are ASSERTs because the later checks dereference titleBar() and contentFrame().
    ASSERT_EQ(dlg.findChild<QFrame*>("titlebar"), dlg.titleBar());
    ASSERT_EQ(dlg.findChild<QFrame*>("background"), dlg.contentFrame());
    EXPECT_EQ(dlg.titleBar()->height(), 23);
    EXPECT_EQ(dlg.titleBar()->maximumHeight(), 23);
    EXPECT_EQ(dlg.closeButton()->size(), QSize(21, 21));
    EXPECT_EQ(dlg.contentLayout()->parentWidget(), dlg.contentFrame());

    // The outer layout must hold exactly two items, the title bar above the content frame.
    auto* outer = qobject_cast<QVBoxLayout*>(dlg.layout());
    ASSERT_NE(outer, nullptr);
    ASSERT_EQ(outer->count(), 2);
    EXPECT_EQ(outer->itemAt(0)->widget(), dlg.titleBar());
    EXPECT_EQ(outer->itemAt(1)->widget(), dlg.contentFrame());

    dlg.setWindowTitle("window");
    dlg.setTitle("Alarm");
    EXPECT_EQ(dlg.titleLabel()->text(), "Alarm");
    // setTitle changes only the label; the window title set just before stays as it was.
    EXPECT_EQ(dlg.windowTitle(), "window");

    // The dialog is shown first because isVisible() is false for every child of a hidden window,
    // whatever its own flag says.
    dlg.show();
    dlg.setCloseButtonVisible(false);
    EXPECT_FALSE(dlg.closeButton()->isVisible());
    dlg.setCloseButtonVisible(true);
    EXPECT_TRUE(dlg.closeButton()->isVisible());
}

TEST(TitleDialog, CloseButtonHidesAndEndsExecWithItsResult)
{
    QPointer<CTitleDialog> dlg = new CTitleDialog;
    // The lambda runs once exec() has started its event loop. The result is set before the click,
    // and exec() returning 7 shows that the close button ends the dialog without replacing that
    // result.
    QTimer::singleShot(0, dlg, [dlg] {
        dlg->setResult(7);
        dlg->closeButton()->click();
    });
    EXPECT_EQ(dlg->exec(), 7);
    // The QPointer would be null if closing had deleted the dialog, so the test deletes it by hand
    // afterwards.
    ASSERT_FALSE(dlg.isNull()); // hidden, not destroyed
    EXPECT_FALSE(dlg->isVisible());
    delete dlg;
}

TEST(TitleDialog, DragsOnlyFromTheTopBandWithTheLeftButton)
{
    struct Case {
        const char* name;
        Qt::MouseButton button;
        int pressY;
        bool moves;
    };
    // The drag band covers y from 0 to 49: a press at 49 drags and one at 50 does not, and a right
    // press never drags.
    const Case cases[] = {
        {"left at 0", Qt::LeftButton, 0, true},
        {"left at 49", Qt::LeftButton, 49, true},
        {"left at 50", Qt::LeftButton, 50, false},
        {"right at 10", Qt::RightButton, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTitleDialog dlg;
        dlg.resize(200, 150);
        dlg.move(100, 100);
        const QPoint start = dlg.pos();
        const QPoint press(20, c.pressY);
        const QPoint globalPress = start + press;

        // A press is never handed on to QDialog, whatever the button.
        EXPECT_TRUE(sendMouse(&dlg, QEvent::MouseButtonPress, press, globalPress, c.button));
        // sendMouse always marks the left button as held on a move, so in the right-button case
        // only the press decides. For example, start (100,100) plus the delta (30,40) gives
        // (130,140) when the case drags.
        EXPECT_TRUE(sendMouse(&dlg, QEvent::MouseMove, press + QPoint(30, 40),
                              globalPress + QPoint(30, 40), c.button));
        EXPECT_EQ(dlg.pos(), c.moves ? start + QPoint(30, 40) : start);

        sendMouse(&dlg, QEvent::MouseButtonRelease, press, globalPress + QPoint(30, 40), c.button);
        const QPoint afterRelease = dlg.pos();
        // The move carries a held left button, yet the window must stay where it was because the
        // release ended the drag.
        sendMouse(&dlg, QEvent::MouseMove, press, globalPress + QPoint(90, 90), Qt::NoButton);
        EXPECT_EQ(dlg.pos(), afterRelease) << "a move after the release must not drag";
    }
}

TEST(TitleDialog, PressBelowTheBandStillRestartsAStartedDrag)
{
    // The positions are taken at every left press, inside the band or not,
    // so a second press during a drag becomes the new origin.
    CTitleDialog dlg;
    dlg.resize(200, 150);
    dlg.move(100, 100);
    // This first press lies inside the band and starts a drag from global (110,110) with the
    // dialog at (100,100).
    sendMouse(&dlg, QEvent::MouseButtonPress, {10, 10}, {110, 110}, Qt::LeftButton);
    dlg.move(300, 300);
    // This second left press lies below the band, but it still records the dialog at (300,300) and
    // the global point (500,500) as the new origin.
    sendMouse(&dlg, QEvent::MouseButtonPress, {10, 80}, {500, 500}, Qt::LeftButton);
    sendMouse(&dlg, QEvent::MouseMove, {0, 0}, {505, 507}, Qt::NoButton);
    // The move to (505,507) is a delta of (5,7) from the new origin, so (300,300) becomes
    // (305,307); the old origin would give a different place.
    EXPECT_EQ(dlg.pos(), QPoint(305, 307));
}

TEST(TopMoveStrip, DragsTheWindowTwoLevelsUpUnlessFullScreen)
{
    QWidget window;
    window.resize(400, 300);
    window.move(50, 60);
    auto* container = new QWidget(&window);
    // The strip's parent is container and its grandparent is window, so a drag must move window.
    auto* strip = new CTopMoveWiget(container);
    strip->setGeometry(0, 0, 400, 60);
    window.show();
    const QPoint start = window.pos();

    EXPECT_TRUE(sendMouse(strip, QEvent::MouseButtonPress, {5, 49}, {5, 49}, Qt::LeftButton));
    EXPECT_TRUE(sendMouse(strip, QEvent::MouseMove, {5, 49}, {25, 59}, Qt::NoButton));
    // The global point goes from (5,49) to (25,59), which moves the window by (20,10).
    EXPECT_EQ(window.pos(), start + QPoint(20, 10));
    // The container keeps its place, which shows the move went to the grandparent and not to the
    // direct parent.
    EXPECT_EQ(container->pos(), QPoint(0, 0));
    sendMouse(strip, QEvent::MouseButtonRelease, {5, 49}, {25, 59}, Qt::LeftButton);

    // In full screen the same press and move must leave the window where it is.
    window.showFullScreen();
    const QPoint full = window.pos();
    sendMouse(strip, QEvent::MouseButtonPress, {5, 5}, {5, 5}, Qt::LeftButton);
    sendMouse(strip, QEvent::MouseMove, {5, 5}, {105, 105}, Qt::NoButton);
    EXPECT_EQ(window.pos(), full);
}

TEST(TopMoveStrip, WithoutAWindowAboveItNothingHappens)
{
    QWidget parent;
    // The strip's parent is a top-level widget, so the strip has no grandparent to move; the
    // press, move and release must change nothing.
    auto* strip = new CTopMoveWiget(&parent); // no grandparent
    sendMouse(strip, QEvent::MouseButtonPress, {1, 1}, {1, 1}, Qt::LeftButton);
    sendMouse(strip, QEvent::MouseMove, {1, 1}, {40, 40}, Qt::NoButton);
    sendMouse(strip, QEvent::MouseButtonRelease, {1, 1}, {40, 40}, Qt::LeftButton);
    EXPECT_EQ(parent.pos(), QPoint(0, 0));
}

TEST(MessageDialog, OneLabelOnAPlainBackground)
{
    CMessageDialog dlg;
    EXPECT_EQ(dlg.size(), QSize(370, 92));
    EXPECT_EQ(dlg.windowTitle(), "Dialog");
    EXPECT_EQ(dlg.styleSheet(), "background:rgba(221, 218, 217, 255)");
    QLabel* label = dlg.findChild<QLabel*>("m_labelText");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->geometry(), QRect(40, 30, 291, 31));
    EXPECT_EQ(label->text(), "TextLabel");
    dlg.setText("Waiting");
    EXPECT_EQ(label->text(), "Waiting");
}

TEST(TipMessage, RisesInTwentyStepsThenStops)
{
    // Each step raises the tip by height / 20 rounded down, so a height that
    // is not a multiple of 20 ends short of its full height.
    for (int height : {200, 219, 260}) {
        SCOPED_TRACE(height);
        QPointer<CTipMessageWidget> tip = new CTipMessageWidget;
        tip->resize(320, height);
        tip->show();
        ASSERT_EQ(tip->height(), height);
        // Showing the tip starts its slide timer with a 100 ms interval.
        EXPECT_TRUE(tip->slideTimer().isActive());
        EXPECT_EQ(tip->slideTimer().interval(), 100);

        const QRect area = tip->workArea();
        ASSERT_TRUE(area.isValid());
        const int rise = height / 20;
        for (int step = 1; step <= 20; ++step) {
            // Each direct call does one slide step, with no wait for the timer.
            tip->slot_TimerOut();
            // The x stays fixed at the work area's right edge minus the width, and y goes up by
            // rise on each step.
            ASSERT_EQ(tip->pos(), QPoint(area.right() - 320, area.bottom() - rise * step)) << step;
            // The timer is still active after steps 1 to 19 and stops after the 20th.
            EXPECT_EQ(tip->slideTimer().isActive(), step < 20) << step;
        }
        EXPECT_EQ(area.bottom() - tip->pos().y(), height - height % 20);
        delete tip;
    }
}

TEST(TipMessage, ShowsTheMessageJustified)
{
    auto* tip = new CTipMessageWidget;
    tip->SetMessage("20240101_120000\r\nDevice lost");
    // The carriage return is dropped, leaving one newline between the two lines.
    EXPECT_EQ(tip->textEdit()->toPlainText(), "20240101_120000\nDevice lost");
    EXPECT_EQ(tip->textEdit()->document()->defaultTextOption().alignment(), Qt::AlignJustify);
    EXPECT_EQ(tip->textEdit()->size(), QSize(300, 80));
    // WA_DeleteOnClose makes a close delete the tip, which is what the last tip test relies on.
    EXPECT_TRUE(tip->testAttribute(Qt::WA_DeleteOnClose));
    delete tip;
}

TEST(TipMessage, ClosingBeforeTheSlideEndsDeletesIt)
{
    QPointer<CTipMessageWidget> tip = new CTipMessageWidget;
    tip->show();
    // One step runs, so the slide is still going when the close button is clicked.
    tip->slot_TimerOut();
    tip->closeButton()->click();
    // A close with WA_DeleteOnClose schedules the deletion as a posted DeferredDelete event; no
    // event loop runs here, so the test dispatches it by hand before checking the QPointer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(tip.isNull());
}
