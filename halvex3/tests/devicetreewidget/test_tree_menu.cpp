// The tree's context menu: which entries each node gets (one table over node,
// login state, plug-in key, SVAC flag and talk device), and what each chosen
// entry posts. Menus are opened with a right click and chosen with the keys.
#include "tree_fixture.h"

using namespace tree;

namespace {

using Entries = ModalDriver::Entries;

// Every test starts with Yard and Hall logged in (state 2) and Door not logged in. The last
// argument of Add is the channel count: the Close All case relies on Yard's 16 channels and the
// fewer-channels case on Hall's 4.
class TreeMenu : public TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        rec = Add("Yard", 1, 16);
        cam = Add("Door", 2, 1);
        other = Add("Hall", 1, 4);
        Build();
        SetLogin(rec, 2);
        SetLogin(other, 2);
        // This is the default pane count, which the open-all checks raise to 9.
        registry->m_livePanesShown = 4;
    }
    // fac is the value the case names call the key, and svac goes into byCapability[0]. The state
    // is set after the edit, so one call leaves the record and the login state consistent.
    void Set(int32_t id, int fac, bool svac, int state)
    {
        Edit(id, [&](DEVICE_INFO& d) {
            d.DevFac = fac;
            d.byCapability[0] = svac ? 1 : 0;
        });
        store->SetDeviceState(id, state);
    }
    // Right click, record the menu, choose `number` (0: Escape).
    std::vector<Entries> Menu(QTreeWidgetItem* item, int number = 0)
    {
        // Clearing first makes the result hold only the menus of this click.
        driver.menus.clear();
        // The choice is armed before the click because the menu runs modally inside RightClick.
        driver.Choose(number);
        RightClick(item);
        // Lets queued work posted by the chosen entry run before the posts are read.
        QCoreApplication::processEvents();
        return driver.menus;
    }
    int32_t rec = 0, cam = 0, other = 0;
};

// Every case closes its menu with Escape, so no case may post anything.
TEST_F(TreeMenu, EntriesTable)
{
    // Each entry pairs its text with its action number; 304 and 305 serve both the stream and the
    // SVAC layer variants.
    const Entries channelPlain = {{"Dev.Main Stream", 304}, {"Dev.Extern Stream", 305}};
    const Entries channelSvac = {{"Dev.Base_Enhance Layer", 304}, {"Dev.Base Layer", 305}};
    const Entries talkAndNames = {{"Dev.StartTalk", 302}, {"Dev.Refush ChanName", 303}};
    const Entries all = {{"Dev.Open All MainStream", 306}, {"Dev.Open All SubStream", 307},
                         {"Dev.Close All Channel", 308}};
    // Joins the parts in order, so the table also checks entry order. For example, "recorder key
    // 0" expects sync, then talk and names, then all: seven entries.
    auto join = [](std::initializer_list<Entries> parts) {
        Entries out;
        for (const Entries& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const Entries sync = {{"Dev.RemoteConfig", 300}, {"Dev.Sync time", 301}};
    struct Case {
        const char* name;
        std::function<QTreeWidgetItem*()> node;
        int32_t* dev;
        int fac;
        bool svac;
        int state;
        int talk;  // 0 none, 1 this device, 2 another device
        bool shown;
        Entries entries;
    };
    // When another device talks, the entry still reads StartTalk, and key 2 drops only the sync
    // pair.
    const std::vector<Case> cases = {
        {"channel", [&] { return Channel(rec, 3); }, &rec, 0, false, 2, 0, true, channelPlain},
        {"channel of an SVAC device", [&] { return Channel(rec, 3); }, &rec, 0, true, 2, 0, true, channelSvac},
        {"channel whatever the login", [&] { return Channel(rec, 0); }, &rec, 1, false, 3, 0, true, channelPlain},
        {"recorder not logged in", [&] { return Node(rec); }, &rec, 0, false, 0, 0, false, {}},
        {"camera not logged in", [&] { return Node(cam); }, &cam, 0, true, 0, 0, true, channelPlain},
        {"logged in, key 1: no menu", [&] { return Node(rec); }, &rec, 1, false, 2, 0, false, {}},
        {"camera logged in, key 1: no menu", [&] { return Node(cam); }, &cam, 1, true, 2, 0, false, {}},
        {"recorder key 0", [&] { return Node(rec); }, &rec, 0, false, 2, 0, true, join({sync, talkAndNames, all})},
        {"recorder key 0 talking to it", [&] { return Node(rec); }, &rec, 0, false, 2, 1, true,
         join({sync, {{"Dev.StopTalk", 302}, {"Dev.Refush ChanName", 303}}, all})},
        {"recorder key 2 while another talks", [&] { return Node(rec); }, &rec, 2, false, 2, 2, true,
         join({talkAndNames, all})},
        {"recorder key 6 with SVAC", [&] { return Node(rec); }, &rec, 6, true, 2, 0, true,
         {{"Dev.Open all Base_Enhance Layer", 304}, {"Dev.Open all Base Layer", 305}}},
        {"recorder key 2 with SVAC", [&] { return Node(rec); }, &rec, 2, true, 2, 0, true,
         join({talkAndNames, {{"Dev.Open all Base_Enhance Layer", 304}, {"Dev.Open all Base Layer", 305}}})},
        {"camera key 0 with SVAC", [&] { return Node(cam); }, &cam, 0, true, 2, 0, true,
         join({sync, talkAndNames, channelSvac})},
        {"camera key 6", [&] { return Node(cam); }, &cam, 6, false, 2, 0, true, channelPlain},
        {"connection lost", [&] { return Node(rec); }, &rec, 0, false, 3, 0, false, {}},
        {"group", [&] { return widget->EncoderGroup(); }, &rec, 0, false, 2, 0, false, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Quiet();
        Set(*k.dev, k.fac, k.svac, k.state);
        // Maps the talk column to an id: 0 means nobody talks, 1 means the device under test and 2
        // means Hall.
        registry->m_talkDevId = k.talk == 0 ? 0 : k.talk == 1 ? *k.dev : other;
        const std::vector<Entries> menus = Menu(k.node());
        if (k.shown) {
            // Asserted so that menus[0] is never read from an empty vector.
            ASSERT_EQ(menus.size(), 1u);
            EXPECT_EQ(menus[0], k.entries);
        } else {
            EXPECT_TRUE(menus.empty());
        }
        EXPECT_TRUE(Posts().empty());
    }
}

// Each post reads as an action number followed by its arguments: Sync time (301) posts 264 with
// the device, and Refush ChanName (303) posts 266.
TEST_F(TreeMenu, DeviceEntriesPostSyncTalkAndNames)
{
    const std::string r = std::to_string(rec), o = std::to_string(other);
    Set(rec, 0, false, 2);
    Set(other, 0, false, 2);
    Menu(Node(rec), 301);
    EXPECT_EQ(Posts(), (std::vector<std::string>{"264 " + r}));

    // Drops the earlier posts so that each block checks only its own.
    ops.Clear();
    Menu(Node(rec), 303);
    EXPECT_EQ(Posts(), (std::vector<std::string>{"266 " + r}));

    // Talk: start with A, switch to B (stops A first), stop B.
    ops.Clear();
    Menu(Node(rec), 302);
    EXPECT_EQ(registry->m_talkDevId.load(), rec);
    // Index 2 is the talk entry, because the two sync entries come first. Choosing it while Yard
    // talks posts 353 for Yard before 352 for Hall.
    const std::vector<Entries> menus = Menu(Node(other), 302);
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0][2], (std::pair<QString, int>{"Dev.StartTalk", 302}));
    EXPECT_EQ(registry->m_talkDevId.load(), other);
    const std::vector<Entries> again = Menu(Node(other), 302);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0][2], (std::pair<QString, int>{"Dev.StopTalk", 302}));
    // Stopping the only talk returns the talk id to 0, so the third post pair closes with 353 for
    // Hall.
    EXPECT_EQ(registry->m_talkDevId.load(), 0);
    EXPECT_EQ(Posts(), (std::vector<std::string>{"352 " + r + " 2", "353 " + r, "352 " + o + " 2", "353 " + o}));
    // A count of zero means no message box opened that the driver was not told to answer.
    EXPECT_EQ(driver.unexpected, 0);
}

// Here 160 carries device, channel, stream (1 main, 2 sub) and pane, and 153 carries device and
// channel. The first case shows the active pane: with active pane 2, main stream (304) posts "160
// r 5 1 2".
TEST_F(TreeMenu, StreamEntriesCloseSwitchOrOpenInTheActivePane)
{
    using A = ModalDriver::Answer;
    const std::string r = std::to_string(rec), c = std::to_string(cam);
    struct Case {
        const char* name;
        std::function<void()> setup;
        std::function<QTreeWidgetItem*()> node;
        int choose;
        std::vector<A> answers;
        size_t asked;
        std::vector<std::string> posts;
    };
    const std::vector<Case> cases = {
        {"main stream of a closed channel opens it in the active pane", [&] { registry->m_activeLiveWnd = 2; },
         [&] { return Channel(rec, 5); }, 304, {}, 0, {"160 " + r + " 5 1 2"}},
        {"the stream that plays closes it", [&] { Playing(3, rec, 5, 1); }, [&] { return Channel(rec, 5); }, 304,
         {}, 0, {"153 " + r + " 5"}},
        {"the other stream reopens it in the active pane", [&] { Playing(3, rec, 5, 1); },
         [&] { return Channel(rec, 5); }, 305, {}, 0, {"153 " + r + " 5", "160 " + r + " 5 2 0"}},
        {"the playing stream of a recording channel asks; Cancel", [&] {
             Playing(3, rec, 5, 2);
             store->SetHandleRecordState(Key(rec, 5), true);
         },
         [&] { return Channel(rec, 5); }, 305, {A::Cancel}, 1, {}},
        {"switching a channel over a recording pane asks; OK", [&] {
             Playing(3, rec, 5, 1);
             PaneRecording(0);
             Playing(0, other, 0);
             PaneRecording(0);
         },
         [&] { return Channel(rec, 5); }, 305, {A::Ok}, 1,
         {"153 " + r + " 5", "152 0", "160 " + r + " 5 2 0"}},
        {"opening over a plan pane asks; Escape", [&] {
             registry->m_systemState.nPlanRunning = 1;
             Playing(0, other, 0, 1, 3);
         },
         [&] { return Channel(rec, 5); }, 304, {A::Escape}, 1, {}},
        {"base layer of an SVAC channel opens the sub stream", [&] { Set(rec, 0, true, 2); },
         [&] { return Channel(rec, 1); }, 305, {}, 0, {"160 " + r + " 1 2 0"}},
        {"the layer entry of an SVAC recorder acts on its channel 0 in the active pane", [&] {
             Set(rec, 0, true, 2);
             registry->m_activeLiveWnd = 3;
         },
         [&] { return Node(rec); }, 304, {}, 0, {"273 " + r + " 0"}},
        {"main stream of a camera not logged in", [&] { store->SetDeviceState(cam, 0); },
         [&] { return Node(cam); }, 305, {}, 0, {"160 " + c + " 0 2 0"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Quiet();
        // Each case starts from a plain logged-in Yard, because the SVAC cases change it.
        Set(rec, 0, false, 2);
        k.setup();
        // Answers are queued before the click; asked counts the boxes actually shown, so Cancel
        // and Escape end with no posts.
        driver.Answers(k.answers);
        const std::vector<Entries> menus = Menu(k.node(), k.choose);
        ASSERT_EQ(menus.size(), 1u);
        EXPECT_EQ(driver.boxes.size(), k.asked);
        EXPECT_EQ(driver.unexpected, 0);
        EXPECT_EQ(Posts(), k.posts);
        EXPECT_TRUE(activeSet.empty());  // these entries never move the active pane
    }
}

// Sub stream for all (307) with 9 panes gives pane i channel i, using stream 2 and pane i. Active
// pane 5 plays no part in this.
TEST_F(TreeMenu, OpenAllFillsPaneIWithChannelIAndCloseAllClosesEveryChannel)
{
    const std::string r = std::to_string(rec);
    Set(rec, 0, false, 2);
    registry->m_livePanesShown = 9;
    registry->m_activeLiveWnd = 5;
    Playing(12, rec, 3);   // channel 3 plays elsewhere: closed, then opened in pane 3
    Playing(0, other, 1);  // pane 0 shows another camera: replaced
    Menu(Node(rec), 307);
    // Pane 0 shows Hall, so 152 0 precedes opening Yard's channel 0 there.
    std::vector<std::string> want = {"152 0", "160 " + r + " 0 2 0"};
    // Builds the posts for panes 1 to 8; channel 3, playing in pane 12, is closed (153) just
    // before it opens in pane 3.
    for (int i = 1; i < 9; ++i) {
        if (i == 3)
            want.push_back("153 " + r + " 3");
        want.push_back("160 " + r + " " + std::to_string(i) + " 2 " + std::to_string(i));
    }
    EXPECT_EQ(Posts(), want);
    EXPECT_TRUE(activeSet.empty());
    EXPECT_TRUE(driver.boxes.empty());

    // Close all: every channel of the 16, also those beyond the shown panes.
    Quiet();
    Set(rec, 0, false, 2);
    Playing(0, rec, 0);
    Playing(7, rec, 10);
    // Pane 20 lies beyond the 9 shown panes, and channel 15 is recording. It is still closed, and
    // no box asks about it.
    Playing(20, rec, 15);
    store->SetHandleRecordState(Key(rec, 15), true);
    Menu(Node(rec), 308);
    EXPECT_EQ(Posts(), (std::vector<std::string>{"153 " + r + " 0", "153 " + r + " 10", "153 " + r + " 15"}));
    EXPECT_TRUE(driver.boxes.empty());

    // Fewer channels than panes: only the device's channels.
    Quiet();
    Set(other, 0, false, 2);
    registry->m_livePanesShown = 9;
    // Hall has 4 channels, so main stream for all (306) posts only panes 0 to 3, each with stream
    // 1.
    Menu(Node(other), 306);
    const std::string o = std::to_string(other);
    EXPECT_EQ(Posts(), (std::vector<std::string>{"160 " + o + " 0 1 0", "160 " + o + " 1 1 1", "160 " + o + " 2 1 2",
                                                 "160 " + o + " 3 1 3"}));
}

} // namespace
