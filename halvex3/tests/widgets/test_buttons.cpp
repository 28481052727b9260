/*
 * Tests for CPushButton and CMyToolButton. Each widget is shown through the wt helpers, driven
 * with synthetic presses, releases and mouse moves, and judged by signal spies, font weight and
 * grabbed pixels. CPushButton reports through sig_btnClick as a (command, phase) pair, and only
 * once a command is set. CMyToolButton reports presses through its own pressed signal and leaves
 * its checked state to the caller; that state shows or hides the attached page and sets the bold
 * font.
 */
#include "base/widgets/mytoolbutton.h"
#include "widgettest.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QVBoxLayout>

namespace {

// Turns each recorded sig_btnClick into a (command, phase) pair, so a whole click history can be
// compared in one assertion.
QList<QList<int>> Clicks(const QSignalSpy& spy)
{
    QList<QList<int>> out;
    for (const QList<QVariant>& args : spy)
        out.append({args.at(0).toInt(), args.at(1).toInt()});
    return out;
}

// Loops run from top to bottom() and from left to right() inclusive, because QRect puts bottom()
// at top + height - 1; the scan returns on the first exact colour match.
bool HasPixel(const QImage& img, QRect area, QColor color)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (img.pixelColor(x, y) == color)
                return true;
    return false;
}

} // namespace

TEST(PushButton, WithoutCommandEmitsNothingButTurnsBoldWhilePressed)
{
    QWidget top;
    // Parented to top, so the button is destroyed with it and needs no delete.
    auto* button = new CPushButton(&top);
    button->resize(60, 30);
    ASSERT_TRUE(wt::Show(top));
    QSignalSpy spy(button, &CPushButton::sig_btnClick);
    // No command was set, so the press only turns the font bold and nothing is emitted.
    wt::Press(button, {10, 10});
    EXPECT_TRUE(button->font().bold());
    wt::Release(button, {10, 10});
    EXPECT_FALSE(button->font().bold());
    EXPECT_EQ(spy.count(), 0);
}

TEST(PushButton, PressAndReleasePhasesForEveryButtonOutsideToggleMode)
{
    QWidget top;
    auto* button = new CPushButton(&top);
    button->resize(60, 30);
    // Any nonzero command enables sig_btnClick; 33 lets the assertions tell the command apart from
    // the phase.
    button->setCommand(33);
    ASSERT_TRUE(wt::Show(top));
    QSignalSpy spy(button, &CPushButton::sig_btnClick);
    // Left and right buttons behave alike: press gives phase 0 and release gives phase 1, so two
    // buttons give four emissions.
    for (Qt::MouseButton b : {Qt::LeftButton, Qt::RightButton}) {
        wt::Press(button, {10, 10}, b);
        EXPECT_EQ(Clicks(spy).last(), (QList<int>{33, 0}));
        wt::Release(button, {10, 10}, b);
        EXPECT_EQ(Clicks(spy).last(), (QList<int>{33, 1}));
    }
    EXPECT_EQ(spy.count(), 4);
}

TEST(PushButton, ToggleModeReleasesCarryThePhases)
{
    QWidget top;
    auto* button = new CPushButton(&top);
    button->resize(60, 30);
    button->setCommand(39);
    button->setCheckable(true);
    button->setToggle(true);
    ASSERT_TRUE(wt::Show(top));
    QSignalSpy spy(button, &CPushButton::sig_btnClick);
    wt::Press(button, {10, 10});
    EXPECT_EQ(spy.count(), 0);  // a press says nothing in toggle mode
    wt::Release(button, {10, 10});
    // In toggle mode the release flips the check and emits {39, 0}; the next click unchecks and
    // emits {39, 1}.
    EXPECT_TRUE(button->isChecked());
    wt::Click(button, {10, 10});
    EXPECT_FALSE(button->isChecked());
    EXPECT_EQ(Clicks(spy), (QList<QList<int>>{{39, 0}, {39, 1}}));

    // emitChecked checks through the button's own signal, without a command.
    QSignalSpy checkedSpy(button, &CPushButton::sig_btnChecked);
    // Checks the button and bolds it through sig_btnChecked alone; the spy count staying at 2
    // shows no sig_btnClick is added.
    button->emitChecked(true);
    EXPECT_TRUE(button->isChecked());
    EXPECT_TRUE(button->font().bold());
    EXPECT_EQ(checkedSpy.count(), 1);
    EXPECT_EQ(spy.count(), 2);
}

TEST(MyToolButton, PressOnlyReportsAndOwnerDecidesTheCheckedState)
{
    QWidget top;
    auto* layout = new QVBoxLayout(&top);
    // The page is passed to the constructor as the widget the checked state controls; it is never
    // put into top.
    QWidget page;
    auto* button = new CMyToolButton("Devices", &page);
    layout->addWidget(button);
    EXPECT_TRUE(button->isCheckable());
    // The constructor fixes the height at 30 and makes the button checkable.
    EXPECT_EQ(button->height(), 30);
    ASSERT_TRUE(wt::Show(top));
    QSignalSpy pressed(button, &CMyToolButton::pressed);
    QSignalSpy clicked(button, &QToolButton::clicked);
    // Two left clicks and one right click give only two pressed signals, so the right button is
    // not reported, and clicked never fires.
    wt::Click(button, {20, 10});
    wt::Click(button, {20, 10});
    wt::Click(button, {20, 10}, Qt::RightButton);
    ASSERT_EQ(pressed.count(), 2);
    EXPECT_EQ(pressed.at(0).at(0).value<QWidget*>(), button);
    EXPECT_EQ(clicked.count(), 0);
    // The clicks leave the check unchanged, because setting it is left to the owner.
    EXPECT_FALSE(button->isChecked());

    button->setChecked(true);
    EXPECT_TRUE(page.isVisibleTo(&page) || !page.isHidden());
    EXPECT_FALSE(page.isHidden());
    EXPECT_TRUE(button->font().bold());
    button->setChecked(false);
    // Unchecking hides the page again and drops the bold font.
    EXPECT_TRUE(page.isHidden());
    EXPECT_FALSE(button->font().bold());

    // Detached: later checks touch no page.
    button->setWidget(nullptr);
    // With setWidget(nullptr) the page is detached, so checking leaves it hidden.
    button->setChecked(true);
    EXPECT_TRUE(page.isHidden());
}

TEST(MyToolButton, CaptionIsWhiteWhenCheckedOrHovered)
{
    QWidget top;
    top.setStyleSheet("QWidget{background:rgb(40,40,40);}");
    auto* layout = new QVBoxLayout(&top);
    auto* button = new CMyToolButton("WWWWWWWW", nullptr);
    layout->addWidget(button);
    // A second 30-pixel widget gives the pointer somewhere to rest, so the hover over the button
    // can be entered and then left.
    auto* other = new QWidget;
    other->setFixedHeight(30);
    layout->addWidget(other);
    top.resize(200, 80);
    ASSERT_TRUE(wt::Show(top));
    // The caption's area, inside the white border.
    const QRect caption(10, 3, 80, button->height() - 6);

    // The caption rectangle starts 3 pixels in from the top and bottom and 10 from the left, which
    // keeps the white border out of the scan: with height 30 it covers rows 3 to 26 and columns 10
    // to 89.
    EXPECT_FALSE(HasPixel(wt::Grab(button), caption, Qt::white));
    button->setChecked(true);
    EXPECT_TRUE(HasPixel(wt::Grab(button), caption, Qt::white));
    button->setChecked(false);
    EXPECT_FALSE(HasPixel(wt::Grab(button), caption, Qt::white));

    // Moving first onto other and then onto the button makes the button see the pointer enter;
    // moving back to other ends the hover.
    wt::Move(other, {5, 5});
    wt::Move(button, {20, 10});
    EXPECT_TRUE(HasPixel(wt::Grab(button), caption, Qt::white));
    wt::Move(other, {5, 5});
    EXPECT_FALSE(HasPixel(wt::Grab(button), caption, Qt::white));
}
