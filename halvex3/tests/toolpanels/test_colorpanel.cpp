// The colour panel: operator changes send all four values for the active
// window; a change of the active window asks the window's values and shows
// the answer without sending it back.
#include "toolpanelstest.h"

#include "mainwindow/colorcontrolwidget.h"
#include "mainwindow/toolswidget.h"
#include "base/widgets/myslider.h"

#include <QLabel>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolButton>

namespace {

using halvex::test::WaitUntil;
using toolpanels::PanelTest;

// Fills a style option from the slider's current state so the style reports where the handle is
// drawn. The drag starts at the handle's centre so the press grabs the handle rather than paging.
QRect HandleRect(QSlider* slider)
{
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.singleStep = slider->singleStep();
    option.pageStep = slider->pageStep();
    return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
}

// A CToolsWidget parented to top supplies the colour panel. A null panel stops the test in SetUp
// before any test body runs.
class ToolPanelsColour : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        tools = new CToolsWidget(&top);
        colour = tools->ColorPanel();
        ASSERT_NE(colour, nullptr);
    }

    // brightness, contrast, saturation, hue as shown by sliders and labels.
    std::vector<int> Sliders() const
    {
        // Same order as slot_SetColorPose's arguments: brightness, contrast, saturation, hue.
        return {colour->BrightnessSlider()->value(), colour->ContrastSlider()->value(),
                colour->SaturationSlider()->value(), colour->HueSlider()->value()};
    }
    QStringList Labels() const
    {
        return {colour->BrightnessValue()->text(), colour->ContrastValue()->text(),
                colour->SaturationValue()->text(), colour->HueValue()->text()};
    }

    QWidget top;
    CToolsWidget* tools = nullptr;
    CColorControlWidget* colour = nullptr;
};

TEST_F(ToolPanelsColour, StartsAt64InTheRangeOneTo128)
{
    EXPECT_EQ(Sliders(), (std::vector<int>{64, 64, 64, 64}));
    EXPECT_EQ(Labels(), (QStringList{"64", "64", "64", "64"}));
    // The range is read from the inner QSlider of the custom slider widget.
    QSlider* inner = colour->ContrastSlider()->form().m_hSlider;
    EXPECT_EQ(inner->minimum(), 1);
    EXPECT_EQ(inner->maximum(), 128);
}

TEST_F(ToolPanelsColour, DraggingContrastSendsAllFourValuesOncePerPosition)
{
    Live(0, 5, 2);
    registry->m_activeLiveWnd = 0;
    // Sets the values without posting, as the zero count below shows.
    colour->slot_SetColorPose(10, 20, 30, 40);
    top.resize(400, 200);
    ASSERT_TRUE(wt::Show(top));
    ASSERT_EQ(PostedCount(), 0);

    QSlider* inner = colour->ContrastSlider()->form().m_hSlider;
    const QPoint start = HandleRect(inner).center();
    // Three moves of 15 pixels give three new positions and one message each. The release at the
    // last position adds none.
    wt::Press(inner, start);
    wt::Move(inner, start + QPoint(15, 0));
    wt::Move(inner, start + QPoint(30, 0));
    wt::Move(inner, start + QPoint(45, 0));
    wt::Release(inner, start + QPoint(45, 0));

    const std::vector<CMD_MSG> sent = Posted(NTF_RP_SET_COLOUR);
    ASSERT_EQ(sent.size(), 3u);
    // Contrast starts at 20, and each message must carry a larger value than the one before.
    int previous = 20;
    for (const CMD_MSG& m : sent) {
        EXPECT_EQ(m.nMsgKind, MSG_NOTIFY);
        EXPECT_EQ(m.nPayload[kPayloadDevice], 5);
        EXPECT_EQ(m.nPayload[kPayloadChannel], 2);
        EXPECT_EQ(m.nPayload[1], 10);  // brightness
        EXPECT_GT(m.nPayload[2], previous);  // contrast: the position dragged to
        // Saturation travels in nParkId and hue in nSeqNo, not in the payload.
        EXPECT_EQ(m.nParkId, 30);  // saturation
        EXPECT_EQ(m.nSeqNo, 40);   // hue
        previous = m.nPayload[2];
    }
    EXPECT_EQ(colour->ContrastSlider()->value(), previous);
    EXPECT_EQ(colour->ContrastValue()->text(), QString::number(previous));
    EXPECT_EQ(PostedCount(), 3);
}

TEST_F(ToolPanelsColour, ChangesForAWindowWithoutVideoAreDropped)
{
    // Window 0 has no video. The plus button still raises the hue label from 64 to 65, but nothing
    // is posted.
    Idle(0);
    registry->m_activeLiveWnd = 0;
    ASSERT_TRUE(wt::Show(top));
    wt::Click(colour->HueSlider()->form().m_btnPlus, {8, 8});
    EXPECT_EQ(colour->HueValue()->text(), "65");
    EXPECT_EQ(PostedCount(), 0);
}

TEST_F(ToolPanelsColour, ActiveWindowChangesAskLiveWindowsAndResetIdleOnes)
{
    Live(6, 3, 1);
    Idle(7);
    colour->slot_SetColorPose(100, 90, 80, 70);

    // A live window: 165 for its device and channel, sliders keep their values.
    tools->SetActiveWnd(6);
    // Exactly one request, addressed by the live window's device 3 and channel 1.
    std::vector<CMD_MSG> asked = Posted(NTF_RP_GET_COLOUR);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].nPayload[kPayloadDevice], 3);
    EXPECT_EQ(asked[0].nPayload[kPayloadChannel], 1);
    EXPECT_EQ(Sliders(), (std::vector<int>{100, 90, 80, 70}));

    // Its answer sets the sliders in the order brightness, contrast,
    // saturation, hue and sends nothing back.
    registry->m_activeLiveWnd = 6;
    CMD_MSG answer = MakeCmdMsg(NTF_COLOUR_VALUES, MSG_NOTIFY);
    answer.nPayload[kPayloadDevice] = 3;
    answer.nPayload[kPayloadChannel] = 1;
    answer.nPayload[1] = 10;
    answer.nPayload[2] = 20;
    answer.nPayload[3] = 30;
    // Hue comes from payload index 7, while brightness, contrast and saturation come from indices
    // 1 to 3.
    answer.nPayload[7] = 40;
    tools->OnBusNotify(&answer);
    // The answer is applied through the event loop, so events are processed on each poll until the
    // sliders change.
    ASSERT_TRUE(WaitUntil([&] {
        QCoreApplication::processEvents();
        return Sliders() == std::vector<int>{10, 20, 30, 40};
    }));
    EXPECT_EQ(colour->BrightnessSlider()->value(), 10);
    EXPECT_EQ(colour->HueSlider()->value(), 40);
    EXPECT_EQ(Labels(), (QStringList{"10", "20", "30", "40"}));

    // An idle window resets all four to 64 without sending.
    tools->SetActiveWnd(7);
    EXPECT_EQ(Sliders(), (std::vector<int>{64, 64, 64, 64}));
    EXPECT_EQ(Labels(), (QStringList{"64", "64", "64", "64"}));

    // A window number without a slot changes nothing.
    colour->slot_SetColorPose(1, 2, 3, 4);
    // Neither 36 nor -1 has a slot, so the values 1, 2, 3, 4 set just before stay.
    tools->SetActiveWnd(36);
    tools->SetActiveWnd(-1);
    EXPECT_EQ(Sliders(), (std::vector<int>{1, 2, 3, 4}));

    EXPECT_EQ(PostedCount(), 1);  // only the one 165
}

TEST_F(ToolPanelsColour, ReadBackOutsideTheRangeShowsTheNumberAndClampsTheSlider)
{
    // Labels show the raw numbers, while sliders clamp into 1..128: 0 becomes 1 and 200 becomes
    // 128.
    colour->slot_SetColorPose(0, 200, 1, 128);
    EXPECT_EQ(Labels(), (QStringList{"0", "200", "1", "128"}));
    EXPECT_EQ(Sliders(), (std::vector<int>{1, 128, 1, 128}));
    EXPECT_EQ(PostedCount(), 0);
}

} // namespace
