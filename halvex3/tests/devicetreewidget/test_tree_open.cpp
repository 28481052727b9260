// Double clicks in the tree, one table: what is posted, what is asked, and
// which pane becomes active, for every kind of node and the states around it.
#include "tree_fixture.h"

using namespace tree;

namespace {

// Box texts that Texts() must match exactly and in order: kStopRecord is expected when the video
// about to be closed or replaced records, and kStopPolling when the target pane was opened by the
// running plan.
constexpr const char* kStopRecord = "Tip.This operation will stop local record,continue or not?";
constexpr const char* kStopPolling =
    "Tip.The window is polling now,the operation will stop polling until you close the window again,continue or not?";

// Three devices: rec is type 1 with 8 channels, cam is type 2 with one channel, and idle is type 1
// with 4 channels. Build follows the Add calls so the tree is filled from the store, and precedes
// SetLogin, which reports to the widget. rec and cam are logged in and idle is not.
class TreeOpen : public TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        rec = Add("Yard", 1, 8);
        cam = Add("Door", 2, 1);
        idle = Add("Hall", 1, 4);
        Build();
        SetLogin(rec, 2);
        SetLogin(cam, 2);
    }
    int32_t rec = 0, cam = 0, idle = 0;
};

TEST_F(TreeOpen, DoubleClickTable)
{
    using A = ModalDriver::Answer;
    // One row of the table. setup runs after Quiet and node is looked up only after that. answers
    // are queued for the boxes. asked, posts and activeSet are compared in order with the driver's
    // texts, Posts() and the fixture's activeSet.
    struct Case {
        const char* name;
        std::function<void()> setup;
        std::function<QTreeWidgetItem*()> node;
        std::vector<A> answers;
        std::vector<QString> asked;
        std::vector<std::string> posts;
        std::vector<int> activeSet;  // panes made active
    };
    // Defers the child lookup so the item is fetched from the tree as it is after the case's
    // setup.
    auto channel = [&](int ch) { return [this, ch] { return Channel(rec, ch); }; };
    // Expected posts use the real ids: with pane 1 active, channel 2 of rec gives "160 <rec> 2 1
    // 1" (stream 1, pane 1), and then pane 2 is made active.
    const std::string r = std::to_string(rec), c = std::to_string(cam), h = std::to_string(idle);
    const std::vector<Case> cases = {
        {"channel opens in the active pane and the next pane becomes active",
         [&] { registry->m_activeLiveWnd = 1; }, channel(2), {}, {}, {"160 " + r + " 2 1 1"}, {2}},
        {"pane 3 of 4 then pane 0", [&] { registry->m_activeLiveWnd = 3; }, channel(0), {}, {},
         {"160 " + r + " 0 1 3"}, {0}},
        {"what the active pane showed is closed first",
         [&] { Playing(0, idle, 1); }, channel(0), {}, {}, {"152 0", "160 " + r + " 0 1 0"}, {1}},
        {"an open channel closes where it plays and the active pane stays",
         [&] {
             // Nine panes, with channel 4 already playing in pane 5 and pane 1 active: the tree
             // closes that channel with 153 and sets no active pane.
             registry->m_livePanesShown = 9;
             registry->m_activeLiveWnd = 1;
             Playing(5, rec, 4);
         },
         channel(4), {}, {}, {"153 " + r + " 4"}, {}},
        {"closing a recording channel asks; Cancel keeps it", [&] {
             Playing(2, rec, 1);
             store->SetHandleRecordState(Key(rec, 1), true);
         },
         channel(1), {A::Cancel}, {kStopRecord}, {}, {}},
        {"closing a recording channel asks; Escape keeps it", [&] {
             Playing(2, rec, 1);
             store->SetHandleRecordState(Key(rec, 1), true);
         },
         channel(1), {A::Escape}, {kStopRecord}, {}, {}},
        {"closing a recording channel asks; OK closes it", [&] {
             Playing(2, rec, 1);
             store->SetHandleRecordState(Key(rec, 1), true);
         },
         channel(1), {A::Ok}, {kStopRecord}, {"153 " + r + " 1"}, {}},
        {"a plan pane while the plan runs asks; Cancel", [&] {
             // The fifth Playing argument, opener 3, marks pane 0 as the plan's; the case below
             // uses opener 1 and expects no box.
             registry->m_systemState.nPlanRunning = 1;
             Playing(0, idle, 0, 1, 3);
         },
         channel(3), {A::Cancel}, {kStopPolling}, {}, {}},
        {"a plan pane while the plan runs asks; OK opens over it", [&] {
             registry->m_systemState.nPlanRunning = 1;
             Playing(0, idle, 0, 1, 3);
         },
         channel(3), {A::Ok}, {kStopPolling}, {"152 0", "160 " + r + " 3 1 0"}, {1}},
        {"an operator pane does not ask while the plan runs", [&] {
             registry->m_systemState.nPlanRunning = 1;
             Playing(0, idle, 0, 1, 1);
         },
         channel(3), {}, {}, {"152 0", "160 " + r + " 3 1 0"}, {1}},
        {"a plan pane does not ask when no plan runs", [&] { Playing(0, idle, 0, 1, 3); }, channel(3), {}, {},
         {"152 0", "160 " + r + " 3 1 0"}, {1}},
        {"polling then recording: both asked, the second refused", [&] {
             // Both checks apply to pane 0: OK passes the polling box, then Escape at the record
             // box stops the whole open, so nothing is posted.
             registry->m_systemState.nPlanRunning = 1;
             Playing(0, idle, 0, 1, 3);
             PaneRecording(0);
         },
         channel(3), {A::Ok, A::Escape}, {kStopPolling, kStopRecord}, {}, {}},
        {"a recording active pane asks though the channel does not record", [&] {
             Playing(0, idle, 0);
             PaneRecording(0);
         },
         channel(6), {A::Ok}, {kStopRecord}, {"152 0", "160 " + r + " 6 1 0"}, {1}},
        {"a logged-in recorder closes all its video without asking", [&] {
             // Double clicking the logged-in device node expects 154 and 353 for rec and no box,
             // even with a recording channel and a recording pane.
             Playing(0, rec, 0);
             Playing(1, rec, 1);
             store->SetHandleRecordState(Key(rec, 0), true);
             PaneRecording(0);
         },
         [&] { return Node(rec); }, {}, {}, {"154 " + r, "353 " + r}, {}},
        {"a recorder not logged in logs in", [] {}, [&] { return Node(idle); }, {}, {}, {"202 " + h}, {}},
        {"a recorder whose connection was lost does nothing", [&] { store->SetDeviceState(idle, 3); },
         [&] { return Node(idle); }, {}, {}, {}, {}},
        {"a network camera opens its channel 0", [&] { registry->m_activeLiveWnd = 2; }, [&] { return Node(cam); },
         {}, {}, {"160 " + c + " 0 1 2"}, {3}},
        {"an open network camera closes as a device", [&] { Playing(3, cam, 0); }, [&] { return Node(cam); }, {},
         {}, {"154 " + c, "353 " + c}, {}},
        {"a group node does nothing", [] {}, [&] { return widget->EncoderGroup(); }, {}, {}, {}, {}},
    };

    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Quiet();
        // One case sets idle to state 3, and Quiet does not touch device state, so this puts idle
        // back to not logged in.
        store->SetDeviceState(idle, 0);
        // Quiet comes first, so every case starts from four panes, pane 0 active and nothing
        // playing, with no post, box or active pane left from an earlier case.
        k.setup();
        QTreeWidgetItem* item = k.node();
        ASSERT_NE(item, nullptr);
        const bool expanded = widget->TreeView()->isExpanded(widget->ViewIndex(item));
        // Queued before the click, because the boxes open inside the tree's nested event loop
        // while DoubleClick is still running.
        driver.Answers(k.answers);
        DoubleClick(item);
        EXPECT_EQ(driver.Texts(), k.asked);
        EXPECT_EQ(driver.unexpected, 0);
        EXPECT_EQ(Posts(), k.posts);
        EXPECT_EQ(activeSet, k.activeSet);
        // A double click never folds or unfolds.
        EXPECT_EQ(widget->TreeView()->isExpanded(widget->ViewIndex(item)), expanded);
    }
}

TEST_F(TreeOpen, RepeatedDoubleClicksFillThePanesInTurnAndWrap)
{
    // With four panes, the fifth open wraps to pane 0, which the first open filled, so the
    // expected posts close window 0 before opening channel 4 there. activeSet gets one entry per
    // open.
    registry->m_activeLiveWnd = 0;
    for (int ch = 0; ch < 5; ++ch)
        DoubleClick(Channel(rec, ch));
    const std::string r = std::to_string(rec);
    EXPECT_EQ(Posts(), (std::vector<std::string>{"160 " + r + " 0 1 0", "160 " + r + " 1 1 1", "160 " + r + " 2 1 2",
                                                 "160 " + r + " 3 1 3", "152 0", "160 " + r + " 4 1 0"}));
    EXPECT_EQ(activeSet, (std::vector<int>{1, 2, 3, 0, 1}));
    EXPECT_EQ(driver.unexpected, 0);
}

} // namespace
