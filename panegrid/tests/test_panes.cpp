// Activation, enlargement by double click, button routing and check states,
// the playback pane's controls and the live volume, and bad pane indexes.
#include "gridtest.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

namespace {

using Calls = QList<QList<QVariant>>;

// Builds one recorded sig_OnWndBtnClick argument list (pane, button) in the shape QSignalSpy
// stores it, with the enum wrapped by QVariant::fromValue, so whole expected sequences compare
// with EXPECT_EQ.
QList<QVariant> Call(int pane, Btn_type_EX btn)
{
    return {pane, QVariant::fromValue(btn)};
}

// Copies the spy's argument lists into a plain list so a full sequence can be compared at once and
// its last entry read.
Calls Recorded(const QSignalSpy& spy)
{
    return Calls(spy.begin(), spy.end());
}

// Renders a button's icon at 16 x 16 in one fixed pixel format, so it can be compared pixel for
// pixel with Picture of a resource.
QImage IconImage(QToolButton* b)
{
    return b->icon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Renders the named picture from :/resources/images/ through the same 16 x 16 pixmap and ARGB32
// conversion as IconImage, so both sides of a comparison pass through identical scaling.
QImage Picture(const char* name)
{
    return QIcon(QStringLiteral(":/resources/images/%1").arg(QLatin1String(name)))
        .pixmap(16, 16)
        .toImage()
        .convertToFormat(QImage::Format_ARGB32);
}

// The handle of a slider in its own coordinates, as its style places it.
QPoint SliderHandle(QSlider* s)
{
    // Fills the style option from the slider's own range, position and value, so subControlRect
    // places the handle where the slider draws it and a press at its centre lands on the handle
    // rather than the groove.
    QStyleOptionSlider opt;
    opt.initFrom(s);
    opt.orientation = s->orientation();
    opt.minimum = s->minimum();
    opt.maximum = s->maximum();
    opt.sliderPosition = s->sliderPosition();
    opt.sliderValue = s->value();
    opt.subControls = QStyle::SC_All;
    return s->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, s).center();
}

} // namespace

TEST(PanegridPanes, PressesActivatePanesAndFrameThem)
{
    auto g = MakeGrid(WND_MONITOR, 36);
    g->SetShowWndNo(9);
    QSignalSpy active(g.get(), &CPanegrid::sig_activeWnd);
    QSignalSpy right(g.get(), &CPanegrid::sig_OnRightMouseClick);
    QSignalSpy order(g.get(), &CPanegrid::sig_activeWnd);

    // A left press and release on pane 4 of nine shown reports activation once, makes it current
    // and gives it the cyan frame, while other panes keep gray.
    QTest::mousePress(Surface(*g, 4), Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(Surface(*g, 4), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(Ints(active), QList<int>{4});
    EXPECT_EQ(g->GetCurrentWnd(), 4);
    EXPECT_TRUE(Surface(*g, 4)->styleSheet().contains("cyan"));
    EXPECT_TRUE(Surface(*g, 0)->styleSheet().contains("gray"));

    // A right press on an inactive pane activates it before reporting itself.
    active.clear();
    QList<QString> sequence;
    // Both lambdas log into one list, so the order of the activation and right-click reports is
    // checked, not only their counts.
    QObject::connect(g.get(), &CPanegrid::sig_activeWnd, [&](int p) { sequence << QString("active %1").arg(p); });
    QObject::connect(g.get(), &CPanegrid::sig_OnRightMouseClick,
                     [&](int p) { sequence << QString("right %1").arg(p); });
    QTest::mousePress(Surface(*g, 7), Qt::RightButton, {}, QPoint(10, 10));
    QTest::mouseRelease(Surface(*g, 7), Qt::RightButton, {}, QPoint(10, 10));
    EXPECT_EQ(sequence, (QList<QString>{"active 7", "right 7"}));
    EXPECT_EQ(Ints(right), QList<int>{7});
    // The formerly active pane 4 falls back to the gray frame once pane 7 takes over.
    EXPECT_TRUE(Surface(*g, 4)->styleSheet().contains("gray"));

    active.clear();
    g->SetActiveWnd(2);
    g->SetActiveWnd(2);
    // Setting the already active pane again still reports, so two calls with 2 give two emissions.
    EXPECT_EQ(Ints(active), (QList<int>{2, 2}));
    // -1 means no active pane: it is reported, GetCurrentWnd returns it, and all nine shown panes
    // turn gray.
    g->SetActiveWnd(-1);
    EXPECT_EQ(active.last().at(0).toInt(), -1);
    EXPECT_EQ(g->GetCurrentWnd(), -1);
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(Surface(*g, i)->styleSheet().contains("gray")) << i;
}

TEST(PanegridPanes, DoubleClickEnlargesAPaneAndBack)
{
    auto g = MakeGrid(WND_ALARM, 9);
    g->SetShowWndNo(9);
    Settle(g.get());
    // The layout's contents rectangle is the area an enlarged pane must fill; the nine cell
    // geometries are kept to check that the grid returns exactly.
    const QRect area = GridLayoutOf(*g)->contentsRect();
    QList<QRect> cells;
    for (int i = 0; i < 9; ++i)
        cells << Pane(*g, i)->geometry();
    QSignalSpy dbRegion(g.get(), &CPanegrid::sig_DbClickWnd);
    QSignalSpy never(g.get(), &CPanegrid::sig_OnDbWndClick);

    // In normal mode a double click hides every other pane and gives pane 3 the whole area; a
    // second double click restores all nine at their old geometry.
    QTest::mouseDClick(Surface(*g, 3), Qt::LeftButton, {}, QPoint(20, 20));
    Settle(g.get());
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(Pane(*g, i)->isVisible(), i == 3) << i;
    EXPECT_EQ(Pane(*g, 3)->geometry(), area);

    QTest::mouseDClick(Surface(*g, 3), Qt::LeftButton, {}, QPoint(20, 20));
    Settle(g.get());
    for (int i = 0; i < 9; ++i) {
        EXPECT_TRUE(Pane(*g, i)->isVisible()) << i;
        EXPECT_EQ(Pane(*g, i)->geometry(), cells[i]) << i;
    }

    // In region mode a double click is reported and enlarges nothing.
    g->SetFunctionParam(3, 2);
    // With mode 2 set the double click goes out only as sig_DbClickWnd for pane 3, pane 0 stays
    // visible and sig_OnDbWndClick is never emitted.
    QTest::mouseDClick(Surface(*g, 3), Qt::LeftButton, {}, QPoint(20, 20));
    Settle(g.get());
    EXPECT_EQ(Ints(dbRegion), QList<int>{3});
    EXPECT_TRUE(Pane(*g, 0)->isVisible());
    EXPECT_EQ(never.count(), 0);

    // A change of panes shown ends an enlargement.
    g->SetFunctionParam(3, 0);
    QTest::mouseDClick(Surface(*g, 3), Qt::LeftButton, {}, QPoint(20, 20));
    // Pane 3 is enlarged and the grid then switches to four panes: panes 0 to 3 are visible, 4 to
    // 8 hidden, and pane 1 can be enlarged in the new layout.
    g->SetShowWndNo(4);
    Settle(g.get());
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(Pane(*g, i)->isVisible(), i < 4) << i;
    QTest::mouseDClick(Surface(*g, 1), Qt::LeftButton, {}, QPoint(20, 20));
    Settle(g.get());
    EXPECT_EQ(Pane(*g, 1)->geometry(), GridLayoutOf(*g)->contentsRect());
    EXPECT_FALSE(Pane(*g, 0)->isVisible());
}

TEST(PanegridPanes, PaneButtonsReachTheGrid)
{
    auto alarm = MakeGrid(WND_ALARM, 9);
    alarm->SetShowWndNo(4);
    QSignalSpy alarmClicks(alarm.get(), &CPanegrid::sig_OnWndBtnClick);
    QList<QString> sequence;
    QObject::connect(alarm.get(), &CPanegrid::sig_activeWnd, [&](int p) { sequence << QString("active %1").arg(p); });
    QObject::connect(alarm.get(), &CPanegrid::sig_OnWndBtnClick,
                     [&](int p, Btn_type_EX b) { sequence << QString("button %1 %2").arg(p).arg(int(b)); });
    // A click on pane 2's stop button first activates pane 2, then reports BTN_STOP, which the
    // logged string shows as 0.
    QToolButton* stop = static_cast<CAlarmWidget*>(Pane(*alarm, 2))->StopButton();
    QTest::mouseClick(stop, Qt::LeftButton);
    EXPECT_EQ(sequence, (QList<QString>{"active 2", "button 2 0"}));
    EXPECT_EQ(alarm->GetCurrentWnd(), 2);
    // The same button with keyboard focus and the space key.
    stop->setFocus();
    // The space key on the focused button reports a second identical click, so keyboard and mouse
    // end in the same report.
    QTest::keyClick(stop, Qt::Key_Space);
    EXPECT_EQ(Recorded(alarmClicks), (Calls{Call(2, BTN_STOP), Call(2, BTN_STOP)}));

    auto play = MakeGrid(WND_PLAYBACK, 4);
    play->SetShowWndNo(4);
    auto* pane = static_cast<CPlaybackWidget*>(Pane(*play, 1));
    play->SetActiveWnd(1);  // shows the bars
    // Pane 0 is made active so the clicks below show that pane 1's buttons report pane 1 without
    // changing the active pane.
    play->SetActiveWnd(0);
    QSignalSpy clicks(play.get(), &CPanegrid::sig_OnWndBtnClick);
    // Each pair is an object name of a playback button and the type its click must report, in
    // click order.
    const std::pair<const char*, Btn_type_EX> buttons[] = {
        {"play", BTN_PLAY}, {"stop", BTN_STOP}, {"fast", BTN_FAST},       {"slow", BTN_SLOW},
        {"save", BTN_RECORD}, {"capture", BTN_CAPTURE}, {"open", BTN_OPEN},
    };
    Calls expected;
    for (auto [name, btn] : buttons) {
        QToolButton* b = pane->findChild<QToolButton*>(QLatin1String(name));
        // ASSERT stops the test on a missing name instead of clicking through a null pointer.
        ASSERT_NE(b, nullptr) << name;
        QTest::mouseClick(b, Qt::LeftButton);
        expected << Call(1, btn);
    }
    EXPECT_EQ(Recorded(clicks), expected);
    EXPECT_EQ(play->GetCurrentWnd(), 0);  // only config asks for activation
    QSignalSpy active(play.get(), &CPanegrid::sig_activeWnd);
    // The config button reports activation of pane 1 and then BTN_CONFIG, after which pane 1 is
    // current.
    QTest::mouseClick(pane->ConfigButton(), Qt::LeftButton);
    EXPECT_EQ(Ints(active), QList<int>{1});
    EXPECT_EQ(Recorded(clicks).last(), Call(1, BTN_CONFIG));
    EXPECT_EQ(play->GetCurrentWnd(), 1);
    // Save and play toggle their own check mark at once.
    EXPECT_TRUE(pane->findChild<QToolButton*>("save")->isChecked());
    EXPECT_TRUE(pane->findChild<QToolButton*>("play")->isChecked());
}

TEST(PanegridPanes, ToolBarReportsForTheActivePaneOnlyWhileItIsShown)
{
    auto g = MakeGrid(WND_MONITOR, 36);
    // The live grid's tool bar reports its four buttons for the active pane 2, in click order.
    CMonitorToolBar* bar = ToolBar(*g);
    g->SetShowWndNo(4);
    g->SetActiveWnd(2);
    QSignalSpy clicks(g.get(), &CPanegrid::sig_OnWndBtnClick);
    const std::pair<const char*, Btn_type_EX> buttons[] = {
        {"stopBtn", BTN_STOP}, {"captureBtn", BTN_CAPTURE}, {"recordBtn", BTN_RECORD}, {"audioBtn", BTN_AUDIO}};
    Calls expected;
    for (auto [name, btn] : buttons) {
        QTest::mouseClick(bar->Button(name), Qt::LeftButton);
        expected << Call(2, btn);
    }
    EXPECT_EQ(Recorded(clicks), expected);

    // No active pane, or one off the page: nothing reported, but record and
    // audio still toggle their own check.
    clicks.clear();
    // -1 is no active pane and 5 lies past the four panes shown; for each the four buttons are
    // clicked, nothing is reported, yet record's check flips.
    for (int active : {-1, 5}) {
        g->SetActiveWnd(active);
        // Read before each pass because the previous pass already flipped the check; comparing
        // against it checks the flip per pass.
        const bool wasRecording = bar->Button("recordBtn")->isChecked();
        for (auto [name, btn] : buttons)
            QTest::mouseClick(bar->Button(name), Qt::LeftButton);
        EXPECT_NE(bar->Button("recordBtn")->isChecked(), wasRecording);
    }
    EXPECT_TRUE(clicks.isEmpty());
}

TEST(PanegridPanes, CheckStatesFollowClicksAndThePushedState)
{
    auto g = MakeGrid(WND_MONITOR, 36);
    CMonitorToolBar* bar = ToolBar(*g);
    QToolButton* record = bar->Button("recordBtn");
    QToolButton* audio = bar->Button("audioBtn");
    QToolButton* volume = bar->Button("volumeBtn");
    g->SetShowWndNo(4);
    g->SetActiveWnd(1);
    // Volume starts disabled, and unchecked record shows the unrecord picture.
    EXPECT_FALSE(volume->isEnabled());
    EXPECT_EQ(IconImage(record), Picture("unrecord.png"));

    // A click checks record and swaps to record.png; a pushed state of 0 for the active pane 1
    // unchecks it and restores the picture.
    QTest::mouseClick(record, Qt::LeftButton);
    EXPECT_TRUE(record->isChecked());
    EXPECT_EQ(IconImage(record), Picture("record.png"));
    g->SetWndBtnState(1, BTN_RECORD, 0);
    EXPECT_FALSE(record->isChecked());
    EXPECT_EQ(IconImage(record), Picture("unrecord.png"));
    g->SetWndBtnState(3, BTN_RECORD, 1);  // not the active pane: the bar stays
    EXPECT_FALSE(record->isChecked());

    // Checking audio enables volume; unchecking disables it again.
    QTest::mouseClick(audio, Qt::LeftButton);
    EXPECT_TRUE(volume->isEnabled());
    EXPECT_EQ(IconImage(audio), Picture("audio.png"));
    QTest::mouseClick(audio, Qt::LeftButton);
    EXPECT_FALSE(volume->isEnabled());

    g->SetToolBtnEnable(true);  // audio unchecked: volume stays off
    EXPECT_FALSE(volume->isEnabled());
    // Once audio is checked through the pushed state, enabling the bar also enables volume;
    // disabling then turns off all five buttons.
    g->SetWndBtnState(1, BTN_AUDIO, 1);
    g->SetToolBtnEnable(true);
    EXPECT_TRUE(volume->isEnabled());
    g->SetToolBtnEnable(false);
    for (const char* name : {"stopBtn", "captureBtn", "recordBtn", "audioBtn", "volumeBtn"})
        EXPECT_FALSE(bar->Button(name)->isEnabled()) << name;

    // ResetWnd of the active pane disables the bar and resets the pane.
    g->SetToolBtnEnable(true);
    // PTZ mode and a message give the reset of active pane 1 something to clear: mode off, message
    // empty, title bar hidden, bar disabled.
    g->SetFunctionParam(1, 1);
    g->SetMessage(1, "no signal");
    g->ResetWnd(1);
    EXPECT_FALSE(bar->Button("stopBtn")->isEnabled());
    EXPECT_FALSE(Surface(*g, 1)->PtzMode());
    EXPECT_TRUE(Surface(*g, 1)->Message().isEmpty());
    EXPECT_TRUE(Pane(*g, 1)->TitleBar()->isHidden());
    g->SetToolBtnEnable(true);
    g->ResetWnd(2);  // another pane: the bar stays enabled
    EXPECT_TRUE(bar->Button("stopBtn")->isEnabled());

    // Pane -1 changes no pane; the bar follows it only while none is active.
    g->SetWndBtnState(-1, BTN_RECORD, 1);
    EXPECT_FALSE(record->isChecked());
    // After SetActiveWnd(-1) the same call with pane -1 now checks record.
    g->SetActiveWnd(-1);
    g->SetWndBtnState(-1, BTN_RECORD, 1);
    EXPECT_TRUE(record->isChecked());

    // A playback grid: only the pane's save or play button follows.
    auto play = MakeGrid(WND_PLAYBACK, 4);
    play->SetShowWndNo(4);
    auto* pane = static_cast<CPlaybackWidget*>(Pane(*play, 0));
    // BTN_RECORD drives the pane's save button only; play stays unchecked until BTN_PLAY arrives.
    play->SetWndBtnState(0, BTN_RECORD, 1);
    EXPECT_TRUE(pane->findChild<QToolButton*>("save")->isChecked());
    EXPECT_FALSE(pane->findChild<QToolButton*>("play")->isChecked());
    play->SetWndBtnState(0, BTN_PLAY, 1);
    EXPECT_TRUE(pane->findChild<QToolButton*>("play")->isChecked());
    // BTN_AUDIO has no playback button here and pane -1 changes no pane, so save stays checked.
    play->SetWndBtnState(0, BTN_AUDIO, 1);
    play->SetWndBtnState(-1, BTN_RECORD, 0);
    EXPECT_TRUE(pane->findChild<QToolButton*>("save")->isChecked());

    // A playback reset clears checks, slider and speed label.
    play->SetProgressValue(0, 300);
    play->SetSpeedInfo(0, 2048);
    play->SetFunctionParam(0, 2);
    play->ResetWnd(0);
    EXPECT_FALSE(pane->findChild<QToolButton*>("save")->isChecked());
    EXPECT_FALSE(pane->findChild<QToolButton*>("play")->isChecked());
    EXPECT_EQ(pane->Slider()->value(), 0);
    EXPECT_EQ(pane->SpeedLabel()->text(), "");
    EXPECT_FALSE(Surface(*play, 0)->RegionMode());
}

TEST(PanegridPanes, PlaybackSliderSpeedAndBars)
{
    auto g = MakeGrid(WND_PLAYBACK, 4);
    g->SetShowWndNo(4);
    auto* pane = static_cast<CPlaybackWidget*>(Pane(*g, 2));
    // A fresh pane shows lowercase "1x", while a pushed 1024 gives "1X".
    EXPECT_EQ(pane->SpeedLabel()->text(), "1x");
    // Codes scale from 1024 as 1X: 128 is 1/8X, 8192 is 8X; 1000, outside the table, empties the
    // label.
    const std::pair<int, const char*> speeds[] = {{128, "1/8X"}, {256, "1/4X"}, {512, "1/2X"}, {1024, "1X"},
                                                  {2048, "2X"},  {4096, "4X"},  {8192, "8X"},  {1000, ""}};
    for (auto [code, text] : speeds) {
        g->SetSpeedInfo(2, code);
        EXPECT_EQ(pane->SpeedLabel()->text(), QString(text)) << code;
    }

    // Bars: not on entry while inactive, at once on activation, gone on leave.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    // Entering while pane 2 is inactive leaves the play bar hidden; the press that activates it
    // shows both bars at once.
    QCoreApplication::sendEvent(pane, &enter);
    EXPECT_TRUE(pane->PlayBar()->isHidden());
    QTest::mouseClick(Surface(*g, 2), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(pane->PlayBar()->isVisible());
    EXPECT_TRUE(pane->TopBar()->isVisible());
    QEvent leave(QEvent::Leave);
    // Leaving hides both bars; entering again while active shows the play bar.
    QCoreApplication::sendEvent(pane, &leave);
    EXPECT_TRUE(pane->PlayBar()->isHidden());
    EXPECT_TRUE(pane->TopBar()->isHidden());
    QCoreApplication::sendEvent(pane, &enter);
    EXPECT_TRUE(pane->PlayBar()->isVisible());
    Settle(g.get());
    // The play bar spans the full width, 25 high at the bottom; the top bar is 130 x 20 at y 24,
    // offset 61 left of the middle, and both placements must hold after the host resize.
    EXPECT_EQ(pane->PlayBar()->geometry(), QRect(0, pane->height() - 25, pane->width(), 25));
    EXPECT_EQ(pane->TopBar()->geometry(), QRect(pane->width() / 2 - 61, 24, 130, 20));
    g.host->resize(700, 500);
    Settle(g.get());
    EXPECT_EQ(pane->PlayBar()->geometry(), QRect(0, pane->height() - 25, pane->width(), 25));
    EXPECT_EQ(pane->TopBar()->pos(), QPoint(pane->width() / 2 - 61, 24));

    // Holding the slider keeps pushed positions off it until release.
    QSignalSpy moved(g.get(), &CPanegrid::sig_SliderMoved);
    QSlider* slider = pane->Slider();
    // Progress 0 puts the handle at the start; once the press grabs it, a pushed 500 must leave
    // the slider at 0.
    g->SetProgressValue(2, 0);
    const QPoint handle = SliderHandle(slider);
    QTest::mousePress(slider, Qt::LeftButton, {}, handle);
    ASSERT_TRUE(pane->SliderHeld());
    g->SetProgressValue(2, 500);
    EXPECT_EQ(slider->value(), 0);
    // Release clears the held flag and reports one sig_SliderMoved with pane 2 and value 0; only
    // after that does a pushed 500 apply.
    QTest::mouseRelease(slider, Qt::LeftButton, {}, handle);
    EXPECT_FALSE(pane->SliderHeld());
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved.at(0).at(0).toInt(), 2);  // the active pane
    EXPECT_EQ(moved.at(0).at(1).toInt(), 0);
    g->SetProgressValue(2, 500);
    EXPECT_EQ(slider->value(), 500);
}

TEST(PanegridPanes, LiveVolumeComesFromTheToolBar)
{
    auto g = MakeGrid(WND_MONITOR, 36);
    g->SetShowWndNo(4);
    g->SetActiveWnd(3);
    QSignalSpy moved(g.get(), &CPanegrid::sig_SliderMoved);
    // In a live grid the index, here 5, is not used: the value sets the tool bar volume and
    // sig_SliderMoved reports active pane 3 with 7.
    g->SetProgressValue(5, 7);
    EXPECT_EQ(ToolBar(*g)->Voice()->Slider()->value(), 7);
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved.at(0), (QList<QVariant>{3, 7}));
    // Setting the volume to its current value 7 reports nothing more.
    ToolBar(*g)->setVoiceValue(7);
    EXPECT_EQ(moved.count(), 1);
    g->SetProgressValue(0, 99);  // the slider's range ends at 10
    EXPECT_EQ(ToolBar(*g)->Voice()->Slider()->value(), 10);
}

TEST(PanegridPanes, BadPaneIndexesChangeNothing)
{
    // Type 7 is none of the named types and is built with four panes.
    for (auto [type, count] : {std::pair{WND_MONITOR, 36}, std::pair{WND_ALARM, 9}, std::pair{WND_PLAYBACK, 4},
                               std::pair{static_cast<_WND_TYPE>(7), 4}}) {
        auto g = MakeGrid(type, count);
        g->SetShowWndNo(count);
        g->SetActiveWnd(0);
        QSignalSpy anything(g.get(), &CPanegrid::sig_OnWndBtnClick);
        // Each setter gets -1, count (one past the last pane) and the largest int; afterwards no
        // pane holds a message, PTZ mode, changed speed, slider or save check, and no button
        // signal came.
        for (int bad : {-1, count, 0x7fffffff}) {
            SCOPED_TRACE(bad);
            EXPECT_EQ(g->GetHWND(bad), nullptr);
            g->SetMessage(bad, "x");
            g->SetFunctionParam(bad, 1);
            g->SetSpeedInfo(bad, 128);
            // Live grids skip SetProgressValue, since there it sets the tool bar volume whatever
            // the index.
            if (type != WND_MONITOR)
                g->SetProgressValue(bad, 5);
            g->SetWndBtnState(bad, BTN_RECORD, 1);
            g->SetWndBtnState(bad, BTN_PLAY, 1);
            g->ResetWnd(bad);
        }
        for (int i = 0; i < count; ++i) {
            EXPECT_TRUE(Surface(*g, i)->Message().isEmpty());
            EXPECT_FALSE(Surface(*g, i)->PtzMode());
            if (auto* p = qobject_cast<CPlaybackWidget*>(Pane(*g, i))) {
                EXPECT_EQ(p->SpeedLabel()->text(), "1x");
                EXPECT_EQ(p->Slider()->value(), 0);
                EXPECT_FALSE(p->findChild<QToolButton*>("save")->isChecked());
            }
        }
        EXPECT_EQ(anything.count(), 0);
        // Every type other than live and alarm builds playback panes.
        EXPECT_EQ(qobject_cast<CPlaybackWidget*>(Pane(*g, 0)) != nullptr, type != WND_MONITOR && type != WND_ALARM);
        // Showing one pane and resetting pane 0 keeps the same surface object behind GetHWND.
        void* first = g->GetHWND(0);
        g->SetShowWndNo(1);
        g->ResetWnd(0);
        EXPECT_EQ(g->GetHWND(0), first);
    }
}
