// The tree's nodes: groups, devices and channels built from the data store,
// the icons that follow login reports and open video, channel names, removal,
// and the reports that arrive on the dispatcher thread.
#include "tree_fixture.h"

#include <cstring>
#include <thread>

using namespace tree;

namespace {

using Icon = CDeviceTreeWidget::Icon;

class TreeNodes : public TreeTest {};

TEST_F(TreeNodes, EmptyStoreHasNoGroupsAndTheFirstDeviceMakesItsGroup)
{
    Build();
    EXPECT_EQ(widget->HiddenTree()->topLevelItemCount(), 0);
    EXPECT_EQ(widget->EncoderGroup(), nullptr);
    EXPECT_EQ(widget->DecoderGroup(), nullptr);
    EXPECT_FALSE(widget->HiddenTree()->isVisible());
    EXPECT_EQ(widget->TreeView()->focusPolicy(), Qt::NoFocus);

    const int32_t id = Add("Gate", 1, 4);
    widget->slot_AddDevice(id);
    ASSERT_EQ(widget->HiddenTree()->topLevelItemCount(), 1);
    QTreeWidgetItem* group = widget->HiddenTree()->topLevelItem(0);
    EXPECT_EQ(group, widget->EncoderGroup());
    EXPECT_EQ(group->text(0), "Tree.Encode Device");
    EXPECT_EQ(widget->IconNumber(group), Icon::IconGroup);
    ASSERT_EQ(group->childCount(), 1);
    EXPECT_EQ(group->child(0)->text(0), "Gate");
    // An unknown device adds nothing.
    widget->slot_AddDevice(9999);
    EXPECT_EQ(group->childCount(), 1);
}

TEST_F(TreeNodes, ConstructionGroupsDevicesInOrderAndExpandsTheFirstGroup)
{
    const int32_t dec = Add("Wall", 3, 16);
    const int32_t rec = Add("Yard", 1, 8);
    const int32_t cam = Add("Door", 2, 1);
    const int32_t dec2 = Add("Wall 2", 3, 4);
    Build();

    QTreeWidget* tree = widget->HiddenTree();
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(0), widget->DecoderGroup());
    EXPECT_EQ(tree->topLevelItem(1), widget->EncoderGroup());
    EXPECT_EQ(ChildTexts(widget->DecoderGroup()), (std::vector<QString>{"Wall", "Wall 2"}));
    EXPECT_EQ(ChildTexts(widget->EncoderGroup()), (std::vector<QString>{"Yard", "Door"}));
    EXPECT_TRUE(widget->TreeView()->isExpanded(widget->ViewIndex(widget->DecoderGroup())));
    EXPECT_FALSE(widget->TreeView()->isExpanded(widget->ViewIndex(widget->EncoderGroup())));

    // Every device starts as not logged in, without channels; each node
    // carries its record and the store knows the node.
    struct Want {
        int32_t id;
        int icon;
    };
    for (const Want& w : {Want{dec, Icon::IconRecorderOff}, Want{rec, Icon::IconRecorderOff},
                          Want{cam, Icon::IconCameraOff}, Want{dec2, Icon::IconRecorderOff}}) {
        SCOPED_TRACE(w.id);
        QTreeWidgetItem* node = Node(w.id);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(widget->IconNumber(node), w.icon);
        EXPECT_EQ(node->childCount(), 0);
        const TREE_NODE_INFO* record = widget->NodeInfo(node);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->nLevel, 1);
        EXPECT_EQ(record->lDevID, w.id);
        EXPECT_EQ(record->nIndex, 0);
        EXPECT_EQ(node->data(0, CDeviceTreeWidget::kNodeRole).toLongLong(),
                  qint64(reinterpret_cast<quintptr>(record)));
        EXPECT_EQ(node->foreground(0).color(), QColor(Qt::black));
        EXPECT_EQ(store->GetDeviceInfo(w.id)->TreeItem, node);
    }
    EXPECT_EQ(widget->NodeInfo(widget->DecoderGroup())->nKind, 1);
    EXPECT_EQ(widget->NodeInfo(widget->EncoderGroup())->nKind, 0);
}

TEST_F(TreeNodes, LoginReportsFromTheDispatcherThreadAddChannelsOnceAndLogoutKeepsTheDevice)
{
    const int32_t rec = Add("Yard", 1, 4);
    const int32_t cam = Add("Door", 2, 1);
    Build();

    // The dispatcher thread only reads the store; the items change when the
    // GUI thread runs the queued work.
    auto report = [&](int32_t id, int state) {
        store->SetDeviceState(id, state);
        std::thread([&] {
            CMD_MSG m = MakeCmdMsg(NTF_DEVICE_LOGIN_STATE, MSG_NOTIFY);
            m.nPayload[6] = id;
            EXPECT_EQ(widget->OnDeviceStatusNotify(&m), 0);
        }).join();
    };
    report(rec, 2);
    EXPECT_EQ(Node(rec)->childCount(), 0);
    EXPECT_EQ(widget->IconNumber(Node(rec)), Icon::IconRecorderOff);
    ASSERT_TRUE(Pump([&] { return widget->IconNumber(Node(rec)) == Icon::IconRecorderOn; }));
    EXPECT_EQ(ChildTexts(Node(rec)), (std::vector<QString>{"Playback.Channel1", "Playback.Channel2",
                                                           "Playback.Channel3", "Playback.Channel4"}));
    EXPECT_TRUE(widget->TreeView()->isExpanded(widget->ViewIndex(Node(rec))));
    for (int ch = 0; ch < 4; ++ch) {
        const TREE_NODE_INFO* r = widget->NodeInfo(Channel(rec, ch));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->nLevel, 2);
        EXPECT_EQ(r->lDevID, rec);
        EXPECT_EQ(r->nIndex, ch);
        EXPECT_EQ(widget->IconNumber(Channel(rec, ch)), Icon::IconChannelClosed);
    }

    // A repeated login report (also the main window's own signal) adds
    // nothing.
    report(rec, 2);
    widget->slot_CreateDevChannelItem(rec, 4);
    ASSERT_TRUE(Pump([&] { return true; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(Node(rec)->childCount(), 4);

    // A lost connection removes the channels and keeps the device.
    report(rec, 3);
    ASSERT_TRUE(Pump([&] { return Node(rec)->childCount() == 0; }));
    EXPECT_EQ(widget->IconNumber(Node(rec)), Icon::IconRecorderOff);
    EXPECT_EQ(widget->EncoderGroup()->childCount(), 2);

    // A network camera only changes its icon.
    report(cam, 2);
    ASSERT_TRUE(Pump([&] { return widget->IconNumber(Node(cam)) == Icon::IconCameraOn; }));
    EXPECT_EQ(Node(cam)->childCount(), 0);
    report(cam, 0);
    ASSERT_TRUE(Pump([&] { return widget->IconNumber(Node(cam)) == Icon::IconCameraOff; }));

    // Other notifications and unknown devices change nothing.
    CMD_MSG other = MakeCmdMsg(NTF_DEVICE_ALARM, MSG_NOTIFY);
    other.nPayload[6] = rec;
    store->SetDeviceState(rec, 2);
    widget->OnDeviceStatusNotify(&other);
    CMD_MSG unknown = MakeCmdMsg(NTF_DEVICE_LOGIN_STATE, MSG_NOTIFY);
    unknown.nPayload[6] = 4242;
    widget->OnDeviceStatusNotify(&unknown);
    widget->OnDeviceStatusNotify(nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(Node(rec)->childCount(), 0);
}

TEST_F(TreeNodes, ChannelIconsFollowOpenVideoAndIgnoreChannelsWithoutNode)
{
    const int32_t rec = Add("Yard", 1, 3);
    Build();
    SetLogin(rec, 2);
    ASSERT_EQ(Node(rec)->childCount(), 3);
    widget->slot_SetChannelImage(rec, 1, 0);
    EXPECT_EQ(widget->IconNumber(Channel(rec, 1)), Icon::IconChannelOpen);
    widget->slot_SetChannelImage(rec, 1, 1);
    EXPECT_EQ(widget->IconNumber(Channel(rec, 1)), Icon::IconChannelClosed);

    // No node for channel 7, nor for an unknown device: nothing changes.
    widget->slot_SetChannelImage(rec, 7, 0);
    widget->slot_SetChannelImage(4242, 0, 0);
    widget->slot_SetDevImage(4242, 0, false);
    for (int ch = 0; ch < 3; ++ch)
        EXPECT_EQ(widget->IconNumber(Channel(rec, ch)), Icon::IconChannelClosed);

    // The main window's device signals by device id.
    widget->slot_SetDevImage(rec, 1, true);
    EXPECT_EQ(widget->IconNumber(Node(rec)), Icon::IconCameraOff);
    widget->slot_SetDevImage(rec, 0, false);
    EXPECT_EQ(widget->IconNumber(Node(rec)), Icon::IconRecorderOn);

    // Renaming the device changes its node's text only.
    Edit(rec, [](DEVICE_INFO& d) { halvex3::SetField(d.DevName, "Back yard"); });
    widget->slot_UpdateDevice(rec);
    EXPECT_EQ(Node(rec)->text(0), "Back yard");
    EXPECT_EQ(Node(rec)->childCount(), 3);
}

TEST_F(TreeNodes, ChannelNamesComeFromTheRecordForTheFirst32AndDefaultBeyond)
{
    const int32_t plain = Add("Plain", 1, 40);
    const int32_t named = Add("Named", 1, 40);
    CHANNEL_NAME_CONFIG names;
    std::memset(&names, 0, sizeof names);
    for (int i = 0; i < 32; ++i) {
        names.entries[i].index = i;
        std::snprintf(names.entries[i].name, sizeof names.entries[i].name, "Cam %02d", i);
    }
    // A name that fills its whole field has no terminator inside the record.
    std::memset(names.entries[5].name, 'x', sizeof names.entries[5].name);
    names.entries[6].index = 0x41414141;
    ASSERT_EQ(store->SetChannelNameConfig(named, names), 0);
    Build();
    SetLogin(plain, 2);
    SetLogin(named, 2);

    std::vector<QString> defaults;
    for (int i = 1; i <= 40; ++i)
        defaults.push_back(QStringLiteral("Playback.Channel%1").arg(i));
    EXPECT_EQ(ChildTexts(Node(plain)), defaults);

    const std::vector<QString> got = ChildTexts(Node(named));
    ASSERT_EQ(got.size(), 40u);
    EXPECT_EQ(got[0], "Cam 00");
    EXPECT_EQ(got[5], QString(32, QLatin1Char('x')));
    EXPECT_EQ(got[6], "Cam 06");
    EXPECT_EQ(got[31], "Cam 31");
    for (int i = 32; i < 40; ++i)
        EXPECT_EQ(got[size_t(i)], QStringLiteral("Playback.Channel%1").arg(i + 1));

    // Names read again from the device rename the nodes in place, also
    // through the configuration controller's signal.
    std::snprintf(names.entries[0].name, sizeof names.entries[0].name, "Lobby");
    store->SetChannelNameConfig(named, names);
    emit CConfigureHandle::GetInstance()->sig_RefreshChannelName(named);
    EXPECT_EQ(Channel(named, 0)->text(0), "Lobby");
    EXPECT_EQ(Node(named)->childCount(), 40);
}

TEST_F(TreeNodes, RemovingTheLastDeviceOfAGroupRemovesTheGroup)
{
    const int32_t a = Add("A", 1, 2);
    const int32_t b = Add("B", 1, 2);
    const int32_t dec = Add("Wall", 3, 2);
    Build();
    SetLogin(a, 2);
    ASSERT_EQ(Node(a)->childCount(), 2);

    // Without the remove flag only the children go.
    widget->slot_DeleteDevTreeItem(a, false);
    ASSERT_NE(Node(a), nullptr);
    EXPECT_EQ(Node(a)->childCount(), 0);

    widget->slot_DeleteDevTreeItem(a, true);
    EXPECT_EQ(Node(a), nullptr);
    EXPECT_EQ(store->GetDeviceInfo(a)->TreeItem, nullptr);
    ASSERT_NE(widget->EncoderGroup(), nullptr);
    widget->slot_DeleteDevTreeItem(b, true);
    EXPECT_EQ(widget->EncoderGroup(), nullptr);
    ASSERT_EQ(widget->HiddenTree()->topLevelItemCount(), 1);
    EXPECT_EQ(widget->HiddenTree()->topLevelItem(0), widget->DecoderGroup());

    // The next encoder makes a new group at the end of the top level.
    widget->slot_AddDevice(a);
    ASSERT_EQ(widget->HiddenTree()->topLevelItemCount(), 2);
    EXPECT_EQ(widget->HiddenTree()->topLevelItem(1), widget->EncoderGroup());
    EXPECT_EQ(store->GetDeviceInfo(a)->TreeItem, Node(a));

    // A repeated add makes a second node; removing the newest leaves the
    // older one addressed, never a freed one.
    QTreeWidgetItem* first = Node(dec);
    widget->slot_AddDevice(dec);
    QTreeWidgetItem* second = Node(dec);
    ASSERT_NE(first, second);
    widget->slot_DeleteDevTreeItem(dec, true);
    EXPECT_EQ(Node(dec), first);
    EXPECT_EQ(store->GetDeviceInfo(dec)->TreeItem, first);
    widget->slot_DeleteItemNode(widget->DecoderGroup());
    EXPECT_EQ(widget->DecoderGroup(), nullptr);
    EXPECT_EQ(Node(dec), nullptr);
    EXPECT_EQ(store->GetDeviceInfo(dec)->TreeItem, nullptr);

    // Nothing for a device without node.
    widget->slot_DeleteDevTreeItem(dec, true);
    widget->slot_DestroyDevChannelItem(dec);
    EXPECT_EQ(widget->HiddenTree()->topLevelItemCount(), 1);

    // The tree's end leaves no node address in the store.
    widget.reset();
    EXPECT_EQ(store->GetDeviceInfo(a)->TreeItem, nullptr);
}

TEST_F(TreeNodes, LogoutReplyRemovesTheNodeOrWarnsOnTheGuiThread)
{
    const int32_t a = Add("A", 1, 2);
    const int32_t b = Add("B", 1, 2);
    Build();
    auto reply = [&](int32_t id, int result, int code = REQ_REMOVE_DEVICE) {
        std::thread([&] {
            CMD_MSG request = MakeCmdMsg(code, MSG_REQUEST);
            request.nPayload[6] = id;
            CMD_MSG answer = MakeCmdMsg(code, MSG_REPLY);
            answer.nResult = result;
            EXPECT_EQ(widget->OnLogoutReply(&request, &answer), 0);
        }).join();
    };

    reply(a, -1);
    EXPECT_TRUE(driver.boxes.empty());
    driver.Answers({ModalDriver::Ok});
    ASSERT_TRUE(Pump([&] { return !driver.boxes.empty(); }));
    ASSERT_EQ(driver.boxes.size(), 1u);
    EXPECT_EQ(driver.boxes[0].title, "Dev.Prompt");
    EXPECT_EQ(driver.boxes[0].text, "Dev.Delete the device error,make sure the Device is login out!");
    EXPECT_TRUE(driver.boxes[0].onGuiThread);
    EXPECT_NE(Node(a), nullptr);

    // Another reply code is not a logout.
    reply(a, 0, REQ_LOGIN_DEVICE);
    reply(a, 0);
    ASSERT_TRUE(Pump([&] { return Node(a) == nullptr; }));
    EXPECT_NE(Node(b), nullptr);
    reply(b, 0);
    ASSERT_TRUE(Pump([&] { return widget->EncoderGroup() == nullptr; }));
    EXPECT_EQ(driver.boxes.size(), 1u);
    EXPECT_EQ(driver.unexpected, 0);
}

TEST_F(TreeNodes, IconsAreCompiledInAndTheFilterKeepsGroupsAndChannels)
{
    const int32_t a = Add("North gate", 1, 2);
    const int32_t b = Add("South door", 1, 2);
    Build();
    SetLogin(a, 2);
    for (QTreeWidgetItem* item : {widget->EncoderGroup(), Node(a), Channel(a, 0)})
        EXPECT_FALSE(item->icon(0).pixmap(16, 16).isNull());

    widget->TreeView()->searchLine()->setText("south");
    EXPECT_TRUE(widget->ViewIndex(widget->EncoderGroup()).isValid());
    EXPECT_TRUE(widget->ViewIndex(Node(b)).isValid());
    EXPECT_FALSE(widget->ViewIndex(Node(a)).isValid());
}

} // namespace
