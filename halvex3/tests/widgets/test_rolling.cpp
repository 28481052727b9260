/*
 * Tests CRollingSubtitles and CSplitter. CRollingSubtitles slides a label across the widget with a
 * geometry animation, and a pass timer restarts the animation and emits sig_nextItem on each tick.
 * CSplitter reports its pane sizes through its own splitterMoved. The figures fit 10 ms per pixel
 * travelled and a period 1.2 times the pass: a 500-wide widget and a 300-wide label give travel
 * 800, pass 8000 and period 9600. Width 700 gives 1000, 10000 and 12000.
 */
#include "base/widgets/rollingsubtitles.h"
#include "widgettest.h"

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPropertyAnimation>
#include <QSignalSpy>
#include <QTimerEvent>
#include <QVBoxLayout>

TEST(RollingSubtitles, PassAndPeriodFollowWidgetAndLabelWidths)
{
    CRollingSubtitles roll;
    // The label starts as wide as 112 spaces in the widget's font.
    const int spaces = QFontMetrics(roll.m_label->font()).horizontalAdvance(QString(112, ' '));
    EXPECT_NEAR(roll.m_label->width(), spaces, 2);
    EXPECT_EQ(roll.stepTimer(), 0);

    roll.m_label->resize(300, 20);
    roll.resize(500, 40);
    roll.updateAnimation();  // what a resize of the shown widget runs
    EXPECT_EQ(roll.travel(), 800);
    EXPECT_EQ(roll.passDuration(), 8000);
    EXPECT_EQ(roll.passPeriod(), 9600);
    // The label starts just beyond the right edge and ends just beyond the left. y is (40 - 20) /
    // 2 = 10, which centres the 20-high label vertically.
    EXPECT_EQ(roll.animation()->startValue().toRect(), QRect(500, 10, 300, 20));
    EXPECT_EQ(roll.animation()->endValue().toRect(), QRect(-300, 10, 300, 20));

    roll.stop();  // idle: stays idle
    EXPECT_EQ(roll.stepTimer(), 0);
}

TEST(RollingSubtitles, EachTimerTickAnnouncesTheNextPassAndRestarts)
{
    CRollingSubtitles roll;
    roll.m_label->resize(300, 20);
    roll.resize(500, 40);
    roll.updateAnimation();
    QSignalSpy next(&roll, &CRollingSubtitles::sig_nextItem);
    roll.start();
    // The pass timer's id is kept so a tick can be faked by sending a QTimerEvent with that id.
    const int timer = roll.stepTimer();
    ASSERT_NE(timer, 0);
    EXPECT_EQ(roll.animation()->state(), QAbstractAnimation::Running);

    // The pass timer's tick, delivered at once instead of after 9.6 s.
    roll.animation()->setCurrentTime(5000);
    QTimerEvent tick(timer);
    // sendEvent calls timerEvent directly, without waiting for the real interval.
    QCoreApplication::sendEvent(&roll, &tick);
    EXPECT_EQ(next.count(), 1);
    EXPECT_EQ(roll.animation()->currentTime(), 0);  // back at the right edge
    EXPECT_EQ(roll.animation()->state(), QAbstractAnimation::Running);

    // A new width while rolling restarts pass and timer with the new figures.
    roll.animation()->setCurrentTime(5000);
    roll.resize(700, 40);
    roll.updateAnimation();
    EXPECT_EQ(roll.animation()->currentTime(), 0);
    EXPECT_NE(roll.stepTimer(), 0);
    EXPECT_EQ(roll.passPeriod(), 12000);
    // Only one timer is registered, so the restart replaced the old pass timer rather than adding
    // a second one.
    EXPECT_EQ(QAbstractEventDispatcher::instance()->registeredTimers(&roll).size(), 1);

    // Starting again while rolling keeps a single pass timer.
    roll.start();
    roll.start();
    EXPECT_EQ(QAbstractEventDispatcher::instance()->registeredTimers(&roll).size(), 1);
    // stop kills the timer and stops the animation. next stays at 1 because no further tick was
    // sent.
    roll.stop();
    EXPECT_EQ(roll.stepTimer(), 0);
    EXPECT_TRUE(QAbstractEventDispatcher::instance()->registeredTimers(&roll).isEmpty());
    EXPECT_EQ(roll.animation()->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(next.count(), 1);
}

TEST(RollingSubtitles, OnlyLeftPressReports)
{
    QWidget top;
    auto* layout = new QVBoxLayout(&top);
    auto* roll = new CRollingSubtitles;
    layout->addWidget(roll);
    top.resize(300, 60);
    ASSERT_TRUE(wt::Show(top));
    QSignalSpy press(roll, &CRollingSubtitles::sig_mousePress);
    // A right click is ignored, and only a left press emits sig_mousePress.
    wt::Click(roll, {5, 5}, Qt::RightButton);
    EXPECT_EQ(press.count(), 0);
    wt::Click(roll, {5, 5});
    EXPECT_EQ(press.count(), 1);
}

TEST(ReportingSplitter, AnnouncesSizesOnShowAndResizeButNotOnDrag)
{
    QWidget top;
    auto* layout = new QVBoxLayout(&top);
    auto* splitter = new CSplitter;
    layout->addWidget(splitter);
    splitter->addWidget(new QLabel("a"));
    splitter->addWidget(new QLabel("b"));
    top.resize(300, 60);

    QList<QList<int>> announced;
    // The direct connection fills announced synchronously. CSplitter's own splitterMoved takes a
    // QList<int>& and is separate from QSplitter's (int, int) drag signal.
    QObject::connect(splitter, &CSplitter::splitterMoved, splitter,
                     [&](QList<int>& sizes) { announced << sizes; }, Qt::DirectConnection);
    QSignalSpy dragged(splitter, qOverload<int, int>(&QSplitter::splitterMoved));

    ASSERT_TRUE(wt::Show(top));
    ASSERT_EQ(announced.size(), 1);
    EXPECT_EQ(announced.last(), splitter->sizes());

    top.resize(400, 60);
    // Delivers the pending resize, which makes the splitter announce its new sizes.
    QCoreApplication::processEvents();
    ASSERT_EQ(announced.size(), 2);
    EXPECT_EQ(announced.last(), splitter->sizes());

    // handle(1) lies between the two labels. A 40-pixel drag fires the base signal but adds no
    // announcement.
    QSplitterHandle* handle = splitter->handle(1);
    const QPoint mid(handle->width() / 2, handle->height() / 2);
    wt::Press(handle, mid);
    wt::Move(handle, mid + QPoint(20, 0));
    wt::Move(handle, mid + QPoint(40, 0));
    wt::Release(handle, mid + QPoint(40, 0));
    EXPECT_GE(dragged.count(), 1);
    EXPECT_EQ(announced.size(), 2);
}
