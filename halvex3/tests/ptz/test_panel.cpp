// The PTZ panel against the simulated device: every control sends its PTZ
// command through the real bus, configuration module and device plug-in, and
// the device receives what the plug-in makes of it; check marks follow the
// data store after each reply; enabled states, preset names and the preset
// fetch follow the active pane.
#include "ptz_fixture.h"

#include "mainwindow/ptzfuncsetwidgetex.h"
#include "mainwindow/ptzfunctionsetwidget.h"
#include "mainwindow/ptzsetupcommon.h"
#include "base/widgets/myslider.h"
#include "base/widgets/mytoolbutton.h"
#include "base/widgets/ptzbuttons.h"

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QFile>
#include <QTest>
#include <QThread>
#include <QToolButton>

#include <atomic>

using namespace ptztest;

static auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnv);

namespace {

std::string Word(uint32_t v)
{
    return v >= 0x80000000u ? "~" + std::to_string(~v) : std::to_string(v);
}

uint32_t Be32(const std::vector<uint8_t>& p, size_t at)
{
    return uint32_t(p[at]) << 24 | uint32_t(p[at + 1]) << 16 | uint32_t(p[at + 2]) << 8 | p[at + 3];
}

// The cruise commands, whose request ends in route, point and a 16-bit value.
bool IsCruise(uint32_t command)
{
    return (command >= 30 && command <= 33) || command == 37 || command == 38;
}

class PtzPanel : public PtzFixture {
protected:
    // The PTZ requests the device received since the last call, as text:
    // "speed <channel> <code> <speed>" (a stop is the code's complement),
    // "cruise <channel> <command> <route> <point> <value>", "ptz <words>".
    std::vector<std::string> DeviceSaw()
    {
        std::vector<std::string> out;
        const auto all = device->Requests();
        for (size_t i = seen; i < all.size(); ++i) {
            const devsim::Request& r = all[i];
            const auto& p = r.payload;
            std::string line;
            if (r.header.command == devsim::kCmdPtzControlWithSpeed && p.size() >= 12) {
                line = "speed " + Word(Be32(p, 0)) + " " + Word(Be32(p, 4)) + " " + Word(Be32(p, 8));
            } else if (r.header.command == devsim::kCmdPtzControl && p.size() == 12 && IsCruise(Be32(p, 4))) {
                line = "cruise " + Word(Be32(p, 0)) + " " + Word(Be32(p, 4)) + " " + std::to_string(p[8]) + " " +
                       std::to_string(p[9]) + " " + std::to_string(p[10] << 8 | p[11]);
            } else if (r.header.command == devsim::kCmdPtzControl) {
                line = "ptz";
                for (size_t at = 0; at + 4 <= p.size(); at += 4)
                    line += " " + Word(Be32(p, at));
            } else {
                continue;
            }
            out.push_back(line);
        }
        seen = all.size();
        return out;
    }
    void Press(QWidget* b) { QTest::mousePress(b, Qt::LeftButton, {}, b->rect().center()); }
    void Release(QWidget* b) { QTest::mouseRelease(b, Qt::LeftButton, {}, b->rect().center()); }
    void Click(QWidget* b)
    {
        Press(b);
        Release(b);
    }
    std::vector<CPushButton*> Toggles() const
    {
        return {panel->TourButton(), panel->ScanButton(), panel->PatternButton(), panel->LightButton(),
                panel->WiperButton()};
    }

    size_t seen = 0;
};

#ifdef PTZ_HAVE_ZINSDK

TEST_F(PtzPanel, EveryControlSendsItsCommandWithTheSliderSpeed)
{
    ASSERT_TRUE(Login(domeId));
    ShowLive(0, domeId, 1);
    Activate(0);
    // The operator raises the speed to 12 (the plug-in sends half of it),
    // picks preset 5 and tour 3.
    for (int i = 0; i < 4; ++i)
        panel->SpeedSlider()->form().m_btnPlus->click();
    EXPECT_EQ(registry->m_ptzSpeed.load(), 12);
    EXPECT_EQ(panel->SpeedValueLabel()->text(), "12");
    panel->PresetCombo()->setCurrentIndex(4);
    panel->TourCombo()->setCurrentIndex(2);
    EXPECT_EQ(registry->m_ptzPreset.load(), 5);
    EXPECT_EQ(registry->m_ptzCruise.load(), 3);
    DeviceSaw();

    CPTZButtons* pad = panel->Pad();
    enum Kind { Hold, Toggle };
    struct Row {
        const char* what;
        QWidget* button;
        Kind kind;
        int code;                        // request the panel posts
        std::vector<std::string> saw;    // what the device receives
        bool checkedAfter;               // check mark once the reply is in
    };
    const std::vector<Row> rows = {
        {"up", pad->m_btnUp, Hold, 259, {"speed 2 21 6", "speed 2 ~21 6"}, false},
        {"down", pad->m_btnDown, Hold, 259, {"speed 2 22 6", "speed 2 ~22 6"}, false},
        {"left", pad->m_btnLeft, Hold, 259, {"speed 2 23 6", "speed 2 ~23 6"}, false},
        {"right", pad->m_btnRight, Hold, 259, {"speed 2 24 6", "speed 2 ~24 6"}, false},
        {"up-left", pad->m_btnUpLeft, Hold, 259, {"speed 2 25 6", "speed 2 ~25 6"}, false},
        {"up-right", pad->m_btnUpRight, Hold, 259, {"speed 2 26 6", "speed 2 ~26 6"}, false},
        {"down-left", pad->m_btnDownLeft, Hold, 259, {"speed 2 27 6", "speed 2 ~27 6"}, false},
        {"down-right", pad->m_btnDownRight, Hold, 259, {"speed 2 28 6", "speed 2 ~28 6"}, false},
        {"zoom in", panel->ZoomInButton(), Hold, 260, {"speed 2 11 6", "speed 2 ~11 6"}, false},
        {"zoom out", panel->ZoomOutButton(), Hold, 260, {"speed 2 12 6", "speed 2 ~12 6"}, false},
        {"focus in", panel->FocusInButton(), Hold, 260, {"speed 2 13 6", "speed 2 ~13 6"}, false},
        {"focus out", panel->FocusOutButton(), Hold, 260, {"speed 2 14 6", "speed 2 ~14 6"}, false},
        {"iris open", panel->IrisOpenButton(), Hold, 260, {"speed 2 15 6", "speed 2 ~15 6"}, false},
        {"iris close", panel->IrisCloseButton(), Hold, 260, {"speed 2 16 6", "speed 2 ~16 6"}, false},
        // Preset go: posted on the press only.
        {"preset go", panel->PresetGoButton(), Hold, 261, {"ptz 2 39 5"}, false},
        {"tour on", panel->TourButton(), Toggle, 261, {"cruise 2 37 3 0 0"}, true},
        {"tour off", panel->TourButton(), Toggle, 261, {"cruise 2 38 3 0 0"}, false},
        {"centre on", pad->m_btnCenter, Toggle, 261, {"speed 2 29 1"}, true},
        {"centre off", pad->m_btnCenter, Toggle, 261, {"speed 2 ~29 1"}, false},
        // The plug-in has no line scan: nothing reaches the device, the
        // reply fails and the toggle returns to the stored state.
        {"scan", panel->ScanButton(), Toggle, 261, {}, false},
        {"pattern run", panel->PatternButton(), Toggle, 261, {"ptz 2 36"}, true},
        {"pattern stop", panel->PatternButton(), Toggle, 261, {"ptz 2 36"}, false},
        {"wiper on", panel->WiperButton(), Toggle, 261, {"speed 2 3 1"}, true},
        {"wiper off", panel->WiperButton(), Toggle, 261, {"speed 2 ~3 1"}, false},
        {"light on", panel->LightButton(), Toggle, 261, {"speed 2 2 1"}, true},
        {"light off", panel->LightButton(), Toggle, 261, {"speed 2 ~2 1"}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const size_t posted = ops.Posted(r.code).size();
        const size_t replies = ops.Replies(r.code).size();
        Press(r.button);
        Release(r.button);
        const size_t expectPosts = r.kind == Hold && r.code != 261 ? 2 : 1;
        EXPECT_EQ(ops.Posted(r.code).size(), posted + expectPosts);
        ASSERT_NE(WaitReply(r.code, replies + expectPosts), -100);
        EXPECT_EQ(DeviceSaw(), r.saw);
        EXPECT_EQ(static_cast<QToolButton*>(r.button)->isChecked(), r.checkedAfter);
    }
    // The posted PTZ requests carry the pane's device and channel.
    for (const CMD_MSG& m : ops.Posted(259)) {
        EXPECT_EQ(m.nPayload[kPayloadDevice], domeId);
        EXPECT_EQ(m.nPayload[kPayloadChannel], 1);
    }

    // The setup dialog's line-scan and pattern buttons go the same way.
    panel->SetupButton()->click();
    CPtzFuncSetWidgetEx* ex = panel->FunctionSetDialogEx();
    ASSERT_TRUE(ex->isVisible());
    const size_t replies = ops.Replies(261).size();
    ex->form().m_btnStartSet->click();
    ex->form().m_btnStopSet->click();
    ex->form().m_btnSetLeft->click();
    ex->form().m_btnSetRignt->click();
    ASSERT_NE(WaitReply(261, replies + 4), -100);
    EXPECT_EQ(DeviceSaw(), (std::vector<std::string>{"ptz 2 34", "ptz 2 35"}));
    std::vector<int> commands;
    for (const CMD_MSG& m : ops.Posted(261))
        commands.push_back(m.nPayload[1]);
    EXPECT_EQ(std::vector<int>(commands.end() - 4, commands.end()), (std::vector<int>{45, 46, 41, 42}));
}

TEST_F(PtzPanel, FailedTourStartLeavesTheToggleUnchecked)
{
    ASSERT_TRUE(Login(domeId));
    ShowLive(0, domeId, 1);
    Activate(0);
    // The reply arrives on the dispatcher thread; the mark changes on the
    // GUI thread.
    std::atomic<int> offGui{0}, changes{0};
    QObject::connect(panel->TourButton(), &QAbstractButton::toggled, panel.get(), [&] {
        ++changes;
        offGui += QThread::currentThread() != QCoreApplication::instance()->thread();
    }, Qt::DirectConnection);
    devsim::Action refuse;
    refuse.status = devsim::kStatusUnsupported;
    device->Script(devsim::kCmdPtzControl, refuse);
    Click(panel->TourButton());
    EXPECT_TRUE(panel->TourButton()->isChecked());  // until the reply
    EXPECT_NE(WaitReply(261, 1), 0);
    EXPECT_FALSE(panel->TourButton()->isChecked());
    EXPECT_EQ(changes.load(), 2);
    EXPECT_EQ(offGui.load(), 0);
    PTZ_RUN_STATE run{};
    EXPECT_FALSE(store->GetPtzRunState(Key(domeId, 1), &run) == 0 && run.nAction == 3);
}

#endif

TEST_F(PtzPanel, ControlsFollowThePaneAndThePluginKey)
{
    // Filling the combo boxes chose their first items.
    EXPECT_EQ(registry->m_ptzPreset.load(), 1);
    EXPECT_EQ(registry->m_ptzCruise.load(), 1);
    EXPECT_EQ(registry->m_ptzSpeed.load(), 8);
    EXPECT_EQ(panel->SpeedSlider()->value(), 8);
    // Light on and a pattern running on the dome's channel 1.
    PTZ_RUN_STATE run{};
    run.nAction = 2;
    run.nParam1 = 1;  // light flag; wiper flag off
    store->SetPtzRunState(Key(domeId, 1), run);
    ShowLive(0, domeId, 1);
    ShowLive(1, oldId, 0);
    ShowLive(2, domeId, 2, 0);  // idle pane

    struct Row {
        int wnd;
        bool controls, toggles;
        bool pattern, light;
    };
    const Row rows[] = {
        {0, true, true, true, true},
        {1, true, false, false, false},
        {2, false, false, false, false},
    };
    std::vector<QWidget*> controls = {panel->Pad(), panel->ZoomInButton(), panel->ZoomOutButton(),
                                      panel->FocusInButton(), panel->FocusOutButton(), panel->IrisOpenButton(),
                                      panel->IrisCloseButton(), panel->PresetGoButton(), panel->SetupButton()};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.wnd);
        Activate(r.wnd);
        for (QWidget* w : controls)
            EXPECT_EQ(w->isEnabled(), r.controls) << w->objectName().toStdString();
        for (CPushButton* t : Toggles())
            EXPECT_EQ(t->isEnabled(), r.toggles) << t->objectName().toStdString();
        EXPECT_EQ(panel->PatternButton()->isChecked(), r.pattern);
        EXPECT_EQ(panel->LightButton()->isChecked(), r.light);
        EXPECT_FALSE(panel->TourButton()->isChecked());
        EXPECT_FALSE(panel->WiperButton()->isChecked());
        EXPECT_TRUE(panel->SpeedSlider()->isEnabled());
        EXPECT_TRUE(panel->PresetCombo()->isEnabled());
    }
    // A scan reply for a camera the active pane does not show leaves the
    // marks alone; one for the shown camera makes them follow the store.
    Activate(0);
    PTZ_RUN_STATE scan{};
    scan.nAction = 1;
    store->SetPtzRunState(Key(domeId, 3), scan);
    CMD_MSG q = ptzsetup::MakeRequest(REQ_CFG_PTZ_OTHER, 0, domeId, 3), r = q;
    q.nPayload[1] = 43;
    r.nMsgKind = MSG_REPLY;
    panel->OnBusReply(&q, &r);
    EXPECT_TRUE(panel->PatternButton()->isChecked());
    EXPECT_FALSE(panel->ScanButton()->isChecked());
    store->SetPtzRunState(Key(domeId, 1), scan);
    q.nPayload[kPayloadChannel] = 1;
    panel->OnBusReply(&q, &r);
    EXPECT_FALSE(panel->PatternButton()->isChecked());
    EXPECT_TRUE(panel->ScanButton()->isChecked());
    EXPECT_TRUE(panel->LightButton()->isChecked());  // not touched by replies
    Activate(2);

    // An idle pane sends nothing, and the setup button opens no dialog.
    Click(panel->Pad()->m_btnUp);
    panel->slot_btnConfig();
    EXPECT_TRUE(ops.Posted(259).empty());
    EXPECT_FALSE(panel->FunctionSetDialog()->isVisible());
    EXPECT_FALSE(panel->FunctionSetDialogEx()->isVisible());

    // The setup button picks the dialog by plug-in key; a change of pane
    // hides it again.
    ShowLive(3, scriptedId, 0);
    Activate(3);
    panel->slot_btnConfig();
    EXPECT_TRUE(panel->FunctionSetDialog()->isVisible());
    EXPECT_FALSE(panel->FunctionSetDialogEx()->isVisible());
    EXPECT_EQ(panel->FunctionSetDialog()->boundWindow(), 3);
    Activate(1);
    EXPECT_FALSE(panel->FunctionSetDialog()->isVisible());
    panel->slot_btnConfig();
    EXPECT_TRUE(panel->FunctionSetDialogEx()->isVisible());
    EXPECT_EQ(panel->FunctionSetDialogEx()->boundWindow(), 1);
}

TEST_F(PtzPanel, PresetNamesAndTheOneFetchOfAKeyTwoChannel)
{
    auto list = std::make_unique<PTZ_PRESET_LIST>();
    std::memset(list.get(), 0, sizeof *list);
    list->count = 2;
    list->points[0] = Point(5, "Gate");
    list->points[1] = Point(6);
    store->SetPtzPresetList(Key(scriptedId, 0), *list);
    ShowLive(0, scriptedId, 0);
    Activate(0);
    QComboBox* combo = panel->PresetCombo();
    ASSERT_EQ(combo->count(), 255);
    EXPECT_EQ(combo->itemText(4), "5-Gate");
    EXPECT_EQ(combo->itemText(5), "6");
    EXPECT_EQ(combo->itemData(4).toInt(), 5);
    EXPECT_TRUE(ops.Posted(252).empty());

    // A pane without live video shows plain numbers.
    ShowLive(2, 0, 0, 0);
    Activate(2);
    EXPECT_EQ(combo->itemText(4), "5");

    // A key-2 channel with nothing stored asks the device once; the reply
    // refreshes the names only while that channel is in the active pane.
    ASSERT_TRUE(Login(scriptedId));
    ShowLive(1, scriptedId, 1);
    Activate(1);
    ASSERT_EQ(ops.Posted(252).size(), 1u);
    const CMD_MSG fetch = ops.Posted(252)[0];
    EXPECT_EQ(fetch.nParkId, 1);
    EXPECT_EQ(fetch.nPayload[kPayloadDevice], scriptedId);
    EXPECT_EQ(fetch.nPayload[kPayloadChannel], 1);
    Activate(2);  // before the reply is handled
    EXPECT_EQ(WaitReply(252, 1), 0);
    EXPECT_EQ(combo->itemText(2), "3");
    Activate(1);  // now stored: named at once, nothing posted
    EXPECT_EQ(combo->itemText(2), "3-Gate");
    EXPECT_EQ(combo->itemText(6), "7");
    EXPECT_EQ(ops.Posted(252).size(), 1u);

    // The same fetch while the channel stays active renames on the reply.
    Activate(2);
    ShowLive(3, scriptedId, 2);
    Activate(3);
    ASSERT_EQ(ops.Posted(252).size(), 2u);
    EXPECT_EQ(combo->itemText(2), "3");
    EXPECT_EQ(WaitReply(252, 2), 0);
    EXPECT_TRUE(WaitUntil([&] { return combo->itemText(2) == "3-Gate"; }));

    // Other plug-in keys never fetch.
    ShowLive(4, domeId, 0);
    Activate(4);
    EXPECT_EQ(ops.Posted(252).size(), 2u);
}

// Every text the panel and the dialogs look up is in each shipped language.
TEST(PtzTexts, EveryKeyIsInEveryLanguageFile)
{
    const QStringList keys = {
        "Prompt", "OK", "PTZ.Zoom", "PTZ.Aperture", "PTZ.Focus", "PTZ.Speed", "PTZ.Prepoint", "PTZ.LoopPoint",
        "PTZ.Scan", "PTZ.Pattern", "PTZ.Light", "PTZ.Wiper", "PTZ.LineScan/Pattern", "PTZ.LineScan",
        "PTZ.SetLeft", "PTZ.SetRight", "PTZ.StartSet", "PTZ.StopSet", "PTZ.Preset", "PTZ.Cruising",
        "PTZ.PointNum", "PTZ.PointName", "PTZ.StayTime", "PTZ.Add", "PTZ.Del", "PTZ.Tour NO.", "PTZ.Point No.",
        "PTZ.Point_No", "PTZ.Clear", "Tip.Error,You can only delete the last point!",
        "Tip.The preset name is too long!", "Tip.The tour is full!"};
    for (const char* language : {"English", "Chinese"}) {
        QFile file(QString::fromStdString(halvex::test::SourceDir()) + "/halvex3/resources/Language/" + language +
                   ".ini");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << language;
        QStringList present;
        bool strings = false;
        for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
            if (line.startsWith('['))
                strings = line.trimmed() == "[String]";
            else if (strings && line.contains('=') && !line.section('=', 1).trimmed().isEmpty())
                present << line.section('=', 0, 0);
        }
        for (const QString& key : keys)
            EXPECT_TRUE(present.contains(key)) << language << " lacks " << key.toStdString();
    }
}

TEST(PtzPictures, EveryPictureThePanelAndDialogsNameIsCompiledIn)
{
    for (const char* path :
         {":/resources/icon/image_enlarg.png", ":/resources/icon/image_narrow.png",
          ":/resources/icon/aperture_enlarg.png", ":/resources/icon/aperture_narrow.png",
          ":/resources/icon/focus_enlarg.png", ":/resources/icon/focus_narrow.png",
          ":/resources/icon/preset_jump.png", ":/resources/icon/config.png", ":/resources/images/on.png",
          ":/resources/images/off.png", ":/resources/images/downarrow.png", ":/resources/buttons/button_gray.png",
          ":/resources/buttons/button2_disable.png", ":/resources/buttons/button2_hover.png",
          ":/resources/buttons/button2_press.png"}) {
        EXPECT_FALSE(QImage(path).isNull()) << path;
    }
    const QImage on(":/resources/images/on.png"), off(":/resources/images/off.png");
    ASSERT_EQ(on.size(), QSize(31, 17));
    EXPECT_NE(on.pixel(8, 8), off.pixel(8, 8));  // the knob moved
    EXPECT_NE(QImage(":/resources/icon/image_enlarg.png"), QImage(":/resources/icon/image_narrow.png"));
}

} // namespace
