/*
 * Tests CMySlider, which the SliderWindow fixture sets to 0..100 at 400 pixels wide. The mouse
 * tests act on the QSlider inside its form, and HandleRect tells them where that slider's handle
 * is. Values reads the spied valueChanged arguments in order. Changes made in code (setValue,
 * setRange) emit nothing. Drags and groove clicks emit the slider's value. The step buttons emit
 * one past either end, while value() stays clamped.
 */
#include "base/widgets/myslider.h"
#include "widgettest.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolButton>

namespace {

// Collects argument 0 of each recorded emission, oldest first, so a whole sequence of values can
// be compared at once.
QList<int> Values(const QSignalSpy& spy)
{
    QList<int> out;
    for (const QList<QVariant>& args : spy)
        out << args.at(0).toInt();
    return out;
}

QRect HandleRect(QSlider* slider)
{
    // The option is filled from the slider's live state, so the handle rect follows the current
    // position. With upsideDown false, low values are on the left.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.singleStep = slider->singleStep();
    option.pageStep = slider->pageStep();
    option.upsideDown = false;
    return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
}

struct SliderWindow {
    QWidget top;
    CMySlider* slider = nullptr;
    QSlider* inner = nullptr;

    SliderWindow()
    {
        // The top widget owns the slider, so it is deleted with the fixture.
        slider = new CMySlider(&top);
        slider->setRange(0, 100);
        // Mouse events go to this inner QSlider, not to the CMySlider around it.
        inner = slider->form().m_hSlider;
        // The top widget is 20 pixels wider than the slider, so the whole 400-pixel groove is on
        // screen.
        top.resize(420, 30);
        slider->resize(400, 21);
    }
};

} // namespace

TEST(MySlider, FormAndCodeChangesAreSilent)
{
    SliderWindow w;
    EXPECT_EQ(w.slider->objectName(), "CMySlider");
    EXPECT_EQ(w.slider->windowTitle(), "Form");
    // Tracking is off, yet the drag test below expects an emission for each move.
    EXPECT_FALSE(w.inner->hasTracking());
    EXPECT_EQ(w.inner->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(w.slider->form().m_btnSub->size(), QSize(16, 16));
    EXPECT_FALSE(w.slider->form().m_btnPlus->icon().isNull());
    EXPECT_FALSE(w.slider->form().m_btnSub->icon().isNull());

    QSignalSpy spy(w.slider, &CMySlider::valueChanged);
    w.slider->setValue(40);
    w.slider->setRange(0, 30);  // clamps the value, still silent
    EXPECT_EQ(w.slider->value(), 30);
    EXPECT_EQ(spy.count(), 0);
}

TEST(MySlider, DraggingTheHandleReportsEachMoveAndNothingOnRelease)
{
    SliderWindow w;
    ASSERT_TRUE(wt::Show(w.top));
    w.slider->setValue(50);
    QSignalSpy spy(w.slider, &CMySlider::valueChanged);
    // The press lands on the handle's centre so it grabs the handle; a press elsewhere on the
    // groove would page instead.
    const QPoint start = HandleRect(w.inner).center();
    wt::Press(w.inner, start);
    wt::Move(w.inner, start + QPoint(40, 0));
    wt::Move(w.inner, start + QPoint(80, 0));
    const QList<int> moved = Values(spy);
    ASSERT_EQ(moved.size(), 2);
    EXPECT_GT(moved[0], 50);
    EXPECT_GT(moved[1], moved[0]);
    // The release position equals the last move, so the release alone must add no value.
    wt::Release(w.inner, start + QPoint(80, 0));
    EXPECT_EQ(Values(spy), moved);
    EXPECT_EQ(w.slider->value(), moved[1]);
}

TEST(MySlider, GrooveClickStepsOnePage)
{
    SliderWindow w;
    ASSERT_TRUE(wt::Show(w.top));
    w.slider->setValue(20);
    QSignalSpy spy(w.slider, &CMySlider::valueChanged);
    const QRect handle = HandleRect(w.inner);
    // Ten pixels from the right edge is to the right of a handle at 20, so the click pages
    // upwards, giving 20 + pageStep.
    wt::Click(w.inner, {w.inner->width() - 10, handle.center().y()});
    EXPECT_EQ(Values(spy), (QList<int>{20 + w.inner->pageStep()}));

    spy.clear();
    w.slider->setValue(95);
    // From 95, a full page would pass 100, so the single emission is 100.
    wt::Click(w.inner, {w.inner->width() - 3, handle.center().y()});
    EXPECT_EQ(Values(spy), (QList<int>{100}));  // clamped by the slider
}

TEST(MySlider, StepButtonsGoOneBeyondTheEnds)
{
    SliderWindow w;
    ASSERT_TRUE(wt::Show(w.top));
    QSignalSpy spy(w.slider, &CMySlider::valueChanged);
    QToolButton* plus = w.slider->form().m_btnPlus;
    QToolButton* sub = w.slider->form().m_btnSub;
    w.slider->setValue(50);
    // (8, 8) is the centre of the 16x16 buttons.
    wt::Click(plus, {8, 8});
    wt::Click(sub, {8, 8});
    EXPECT_EQ(Values(spy), (QList<int>{51, 50}));

    spy.clear();
    w.slider->setValue(100);
    wt::Click(plus, {8, 8});
    EXPECT_EQ(w.slider->value(), 100);
    w.slider->setValue(0);
    wt::Click(sub, {8, 8});
    EXPECT_EQ(w.slider->value(), 0);
    // The setValue calls at 100 and 0 emit nothing. The buttons emit the unclamped 101 and -1,
    // while value() stays at the end.
    EXPECT_EQ(Values(spy), (QList<int>{101, -1}));
}
