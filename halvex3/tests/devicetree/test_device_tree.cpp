/*
 * Checks the device-tree models built from the CDataManage store: CMyDeviceListModel, which shows
 * encoders and decoders under their roots, and CMyDeviceListModeModel, whose rows depend on a
 * ListMode. Each test gets a temporary program folder and a fresh store instance. It adds devices
 * through Add, then builds models and checks their texts, node records and item flags. Further
 * tests emit relay signals from another thread and pump the GUI event loop until the models
 * follow, while QAbstractItemModelTester checks every change.
 */
#include "data/datamanage.h"
#include "data/datapaths.h"
#include "data/devicetreemodel.h"
#include "data/textfield.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QMimeData>
#include <QStandardItem>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using halvex::test::TempDir;

namespace {

// The flags of a default QStandardItem; expected flags are derived from it by clearing bits.
constexpr Qt::ItemFlags kDefault = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable
                                   | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;

// Runs the GUI thread's events until `pred` holds; bounded.
bool Pump(const std::function<bool()>& pred)
{
    // The five-second cap turns a missed signal into a failed assertion instead of a hang.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // Runs queued slot calls posted from other threads, for at most 10 ms per pass.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Emits from a thread of its own, as the dispatcher thread does.
void EmitElsewhere(const std::function<void(CDeviceTreeRelay*)>& emitter)
{
    // The relay is fetched on the calling thread, and the thread is joined at once, so its
    // reference captures stay valid. The models react only once the caller pumps events.
    CDeviceTreeRelay* relay = CDeviceTreeRelay::Instance();
    std::thread([&] { emitter(relay); }).join();
}

std::vector<std::string> Texts(const QStandardItem* parent)
{
    std::vector<std::string> out;
    // A null parent gives an empty list.
    for (int r = 0; parent && r < parent->rowCount(); ++r)
        out.push_back(parent->child(r)->text().toStdString());
    return out;
}

std::vector<std::string> TopTexts(const QStandardItemModel& m)
{
    std::vector<std::string> out;
    for (int r = 0; r < m.rowCount(); ++r)
        out.push_back(m.item(r)->text().toStdString());
    return out;
}

class DeviceTree : public ::testing::Test {
protected:
    // Points the program folder at bin inside the temporary directory before the store instance is
    // created; TearDown releases that instance so each test starts fresh.
    void SetUp() override
    {
        std::filesystem::create_directories(dir.file("bin"));
        halvex3::SetProgramDir(QString::fromStdString(dir.file("bin")));
        store = CDataManage::GetInstance();
    }
    void TearDown() override
    {
        CDataManage::ReleaseInstance();
        halvex3::SetProgramDir({});
    }

    int32_t Add(const char* name, int type, int channels, int alarms = 0)
    {
        DEVICE_INFO d{};
        halvex3::SetField(d.DevName, name);
        halvex3::SetField(d.Adress, std::string("10.0.0.") + std::to_string(++serial));
        d.DevType = type;
        d.TotalChannel = channels;
        d.AlarmChannel = alarms;
        const int32_t id = store->AddDevice(&d);
        EXPECT_GT(id, 0);
        return id;
    }

    void Edit(int32_t id, const std::function<void(DEVICE_INFO&)>& edit) { store->UpdateDevice(id, edit); }

    TempDir dir;
    CDataManage* store = nullptr;
    int serial = 0;
    int liveTreeItem = 0;  // stands for the live page's tree item of a device
};

} // namespace

// With an empty store the list model has no rows and one column, while the mode model always shows
// one empty root. Its kind is 1 for mode 2 and 0 for modes 5 and 15.
TEST_F(DeviceTree, EmptyListGivesNoRootOrTheModesRoot)
{
    CMyDeviceListModel list;
    EXPECT_EQ(list.rowCount(), 0);
    EXPECT_EQ(list.columnCount(), 1);
    struct Case {
        int mode;
        const char* root;
        int kind;
    };
    for (const Case& c : {Case{2, "Tree.Decode Device", 1}, Case{5, "Tree.Encode Device", 0},
                          Case{15, "Tree.Encode Device", 0}}) {
        SCOPED_TRACE(c.mode);
        CMyDeviceListModeModel model(static_cast<ListMode>(c.mode));
        // Fatal mode aborts the test on the first model-consistency violation.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        ASSERT_EQ(model.rowCount(), 1);
        EXPECT_EQ(model.item(0)->text().toStdString(), c.root);
        EXPECT_EQ(model.item(0)->rowCount(), 0);
        const TREE_NODE_INFO* node = model.NodeInfo(model.item(0));
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->nLevel, 0);
        EXPECT_EQ(node->nKind, c.kind);
    }
}

TEST_F(DeviceTree, TreeTextsRecordsAndFlags)
{
    const int32_t cam = Add("Gate cam", 1, 4, 2);
    const int32_t dec = Add("Wall", 3, 2);
    const int32_t big = Add("Yard NVR", 2, 34);
    CHANNEL_NAME_CONFIG names{};
    // No terminator: the row shows exactly 32 X's, so the name is read only up to its field size.
    std::memset(names.entries[0].name, 'X', sizeof names.entries[0].name);  // no terminator
    std::strcpy(names.entries[1].name, "Gate");
    store->SetChannelNameConfig(cam, names);

    // Qt 6 still gives new items the flags the models start from.
    EXPECT_EQ(QStandardItem().flags(), kDefault);

    CMyDeviceListModel list;
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(TopTexts(list), (std::vector<std::string>{"Tree.Encode Device", "Tree.Decode Device"}));
    QStandardItem* encoders = list.item(0);
    EXPECT_EQ(Texts(encoders), (std::vector<std::string>{"Gate cam", "Yard NVR"}));
    QStandardItem* gate = encoders->child(0);
    // Channels without a name show ChannelN, counted from 1, so the third channel is Channel3.
    EXPECT_EQ(Texts(gate), (std::vector<std::string>{std::string(32, 'X'), "Gate", "Channel3", "Channel4"}));
    const std::vector<std::string> yard = Texts(encoders->child(1));
    ASSERT_EQ(yard.size(), 34u);
    // Channels past the 32 named entries still get ChannelN, so the 33rd and 34th show Channel33
    // and Channel34.
    EXPECT_EQ(yard[32], "Channel33");  // beyond the 32 named channels
    EXPECT_EQ(yard[33], "Channel34");

    // Role 33 holds the record's address as a 64-bit integer.
    const QVariant role = gate->child(2)->data(Qt::UserRole + 1);
    EXPECT_EQ(role.metaType().id(), QMetaType::LongLong);
    // Casting the role value back must give the same record that NodeInfo returns.
    const auto* leaf = reinterpret_cast<const TREE_NODE_INFO*>(static_cast<intptr_t>(role.toLongLong()));
    ASSERT_EQ(leaf, list.NodeInfo(gate->child(2)));
    EXPECT_EQ(leaf->nLevel, 2);
    EXPECT_EQ(leaf->lDevID, cam);
    // The third row has nIndex 2, so channel indexes count from 0.
    EXPECT_EQ(leaf->nIndex, 2);
    EXPECT_EQ(leaf->nKind, 0);
    const TREE_NODE_INFO* device = list.NodeInfo(list.item(1)->child(0));
    EXPECT_EQ(device->nLevel, 1);
    EXPECT_EQ(device->lDevID, dec);
    EXPECT_EQ(device->nIndex, 0);
    EXPECT_EQ(list.NodeInfo(list.item(1))->nKind, 1);

    const Qt::ItemFlags noEdit = kDefault & ~Qt::ItemIsEditable;
    const Qt::ItemFlags noDrag = kDefault & ~Qt::ItemIsDragEnabled;
    // Roots are neither editable nor draggable. A device with channel rows is editable but not
    // draggable, and a channel row is draggable but not editable.
    EXPECT_EQ(encoders->flags(), noEdit & ~Qt::ItemIsDragEnabled);
    EXPECT_EQ(gate->flags(), noDrag);
    EXPECT_EQ(gate->child(0)->flags(), noEdit);

    CMyDeviceListModeModel mode15(static_cast<ListMode>(LM_ENCODER | LM_CHANNEL | LM_ALARMIN | LM_DECODER));
    QAbstractItemModelTester tester15(&mode15, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(TopTexts(mode15), std::vector<std::string>{"Tree.Encode Device"});  // no decoders anywhere
    QStandardItem* gate15 = mode15.item(0)->child(0);
    // Alarm rows follow the channel rows and are named AlarmChannelN, counted from 1.
    EXPECT_EQ(Texts(gate15), (std::vector<std::string>{std::string(32, 'X'), "Gate", "Channel3", "Channel4",
                                                       "AlarmChannel1", "AlarmChannel2"}));
    EXPECT_EQ(mode15.NodeInfo(gate15->child(1))->nKind, 1);
    const TREE_NODE_INFO* alarm = mode15.NodeInfo(gate15->child(5));
    // The second alarm row has nIndex 2 - 1 = 1.
    EXPECT_EQ(alarm->nIndex, 1);
    EXPECT_EQ(alarm->nKind, 0);
    EXPECT_EQ(gate15->flags(), noEdit & ~Qt::ItemIsDragEnabled);
    EXPECT_EQ(gate15->child(4)->flags(), noEdit);

    // Encoders without channel leaves can be dragged whole; decoders always.
    CMyDeviceListModeModel mode1(LM_ENCODER);
    // In encoder-only mode the device has no leaves and takes channel-row flags.
    EXPECT_EQ(mode1.item(0)->child(0)->flags(), noEdit);
    EXPECT_EQ(mode1.item(0)->child(0)->rowCount(), 0);
    // Changing the mode rebuilds the tree, leaving only the decoder root with Wall under it.
    mode1.slot_changeListMode(LM_DECODER);
    ASSERT_EQ(TopTexts(mode1), std::vector<std::string>{"Tree.Decode Device"});
    EXPECT_EQ(Texts(mode1.item(0)), std::vector<std::string>{"Wall"});
    EXPECT_EQ(mode1.item(0)->child(0)->flags(), noEdit);
    (void)big;
}

// Devices come and go through signals raised on another thread, as the
// dispatcher raises them; the model tester checks every change.
TEST_F(DeviceTree, FollowsTheDeviceSignalsFromAnotherThread)
{
    const int32_t first = Add("First", 1, 2, 1);
    const int32_t wall = Add("Wall", 3, 1);
    CMyDeviceListModel list;
    CMyDeviceListModeModel mode15(static_cast<ListMode>(15));
    QAbstractItemModelTester t1(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester t2(&mode15, QAbstractItemModelTester::FailureReportingMode::Fatal);

    // Added at run time: black, draggable, and no leaves until an update.
    const int32_t added = Add("Added", 1, 0);
    // The add is only seen once Pump runs the GUI thread's events.
    EmitElsewhere([&](CDeviceTreeRelay* r) { emit r->sig_AddDevice(added); });
    ASSERT_TRUE(Pump([&] { return list.item(0)->rowCount() == 2 && mode15.item(0)->rowCount() == 2; }));
    QStandardItem* item = list.item(0)->child(1);
    EXPECT_EQ(item->text(), "Added");
    EXPECT_EQ(item->foreground().color(), QColor(Qt::black));
    EXPECT_TRUE(item->flags() & Qt::ItemIsDragEnabled);
    EXPECT_FALSE(item->flags() & Qt::ItemIsEditable);
    EXPECT_EQ(item->rowCount(), 0);

    // An update brings the leaves and the new name.
    DEVICE_INFO renamed = *store->GetDeviceInfo(added);
    halvex3::SetField(renamed.DevName, "Renamed");
    renamed.TotalChannel = 3;
    renamed.AlarmChannel = 2;
    ASSERT_EQ(store->ModifyDevice(added, &renamed), 0);
    EmitElsewhere([&](CDeviceTreeRelay* r) { emit r->sig_UpdateDevice(added); });
    // The update rebuilds the leaves: 3 channel rows in the list model and 3 + 2 rows in mode 15.
    ASSERT_TRUE(Pump([&] { return list.item(0)->child(1)->rowCount() == 3; }));
    EXPECT_EQ(list.item(0)->child(1)->text(), "Renamed");
    ASSERT_TRUE(Pump([&] { return mode15.item(0)->child(1)->rowCount() == 5; }));

    // Channel names reach the channel rows only, once the live tree has the device.
    CHANNEL_NAME_CONFIG names{};
    std::strcpy(names.entries[0].name, "Door");
    store->SetChannelNameConfig(added, names);
    EmitElsewhere([&](CDeviceTreeRelay* r) { emit r->sig_RefreshChannelName(added); });
    // The refresh was emitted while TreeItem was still unset, and "Door" is awaited only after the
    // login signal.
    Edit(added, [this](DEVICE_INFO& d) { d.TreeItem = &liveTreeItem; });
    EmitElsewhere([&](CDeviceTreeRelay* r) { emit r->sig_deviceLogined(added); });
    ASSERT_TRUE(Pump([&] { return list.item(0)->child(1)->child(0)->text() == "Door"; }));
    ASSERT_TRUE(Pump([&] { return mode15.item(0)->child(1)->child(0)->text() == "Door"; }));
    // Channels without a stored name become empty rather than ChannelN, while alarm rows keep
    // their names.
    EXPECT_EQ(Texts(list.item(0)->child(1)), (std::vector<std::string>{"Door", "", ""}));
    EXPECT_EQ(Texts(mode15.item(0)->child(1)), (std::vector<std::string>{"Door", "", "", "AlarmChannel1", "AlarmChannel2"}));
    // Without a stored record the refresh falls back to the playback text.
    Edit(first, [this](DEVICE_INFO& d) { d.TreeItem = &liveTreeItem; });
    EmitElsewhere([&](CDeviceTreeRelay* r) { emit r->sig_RefreshChannelName(first); });
    // The second channel of First has no stored name, so it shows Playback.Channel2.
    ASSERT_TRUE(Pump([&] { return list.item(0)->child(0)->child(1)->text() == "Playback.Channel2"; }));

    // Unknown devices are ignored.
    EmitElsewhere([&](CDeviceTreeRelay* r) {
        emit r->sig_AddDevice(999);
        emit r->sig_UpdateDevice(999);
        emit r->sig_DelDevice(999, 1);
        emit r->sig_RefreshChannelName(999);
    });

    // Deleting the encoders takes their root; a new one comes back last, in black.
    store->RemoveDevice(first);
    store->RemoveDevice(added);
    EmitElsewhere([&](CDeviceTreeRelay* r) {
        emit r->sig_DelDevice(first, 1);
        emit r->sig_DelDevice(added, 1);
    });
    // Removing the last encoder drops its root; mode 15 is left with no rows at all.
    ASSERT_TRUE(Pump([&] { return list.rowCount() == 1 && mode15.rowCount() == 0; }));
    EXPECT_EQ(TopTexts(list), std::vector<std::string>{"Tree.Decode Device"});
    // Both models forget the removed root, so the next encoder creates a new one.
    EXPECT_EQ(list.EncoderRoot(), nullptr);
    EXPECT_EQ(mode15.EncoderRoot(), nullptr);

    const int32_t again = Add("Again", 1, 1);
    EmitElsewhere([&](CDeviceTreeRelay* r) { emit r->sig_AddDevice(again); });
    ASSERT_TRUE(Pump([&] { return list.rowCount() == 2 && mode15.rowCount() == 1; }));
    // The recreated encoder root is appended after the decoder root.
    EXPECT_EQ(TopTexts(list), (std::vector<std::string>{"Tree.Decode Device", "Tree.Encode Device"}));
    EXPECT_EQ(list.item(1)->foreground().color(), QColor(Qt::black));
    EXPECT_EQ(TopTexts(mode15), std::vector<std::string>{"Tree.Encode Device"});
    EXPECT_EQ(mode15.item(0)->foreground().color(), QColor(Qt::black));

    // Deleting the decoder empties its root; added again, it comes back in
    // the list model and stays out of mode 15.
    EmitElsewhere([&](CDeviceTreeRelay* r) { emit r->sig_DelDevice(wall, 3); });
    // Deleting the only decoder removes the decoder root.
    ASSERT_TRUE(Pump([&] { return list.rowCount() == 1; }));
    EXPECT_EQ(TopTexts(list), std::vector<std::string>{"Tree.Encode Device"});
    EmitElsewhere([&](CDeviceTreeRelay* r) { emit r->sig_AddDevice(wall); });
    ASSERT_TRUE(Pump([&] { return list.rowCount() == 2; }));
    // Re-adding Wall leaves mode 15 with its single encoder root holding one device.
    EXPECT_EQ(TopTexts(mode15), std::vector<std::string>{"Tree.Encode Device"});
    EXPECT_EQ(mode15.item(0)->rowCount(), 1);
}

TEST_F(DeviceTree, RemovingRowsFromAViewKeepsTheTree)
{
    const int32_t id = Add("Cam", 1, 2);
    CMyDeviceListModel list;
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Both calls report success, yet the assertions below show that no row was taken away.
    EXPECT_TRUE(list.removeRows(0, 1, QModelIndex()));
    EXPECT_TRUE(list.removeRows(0, 2, list.index(0, 0, list.index(0, 0))));
    ASSERT_EQ(list.rowCount(), 1);
    EXPECT_EQ(list.item(0)->child(0)->rowCount(), 2);

    // Added twice, shown twice: the slot does not look for an existing item.
    list.slot_AddDevice(id);
    list.slot_AddDevice(id);
    // The original row plus one more per call.
    EXPECT_EQ(Texts(list.item(0)), (std::vector<std::string>{"Cam", "Cam", "Cam"}));
    // Drag data carries the record's address in role 33.
    const QModelIndex leaf = list.index(0, 0, list.index(0, 0, list.index(0, 0)));
    // The caller owns the returned data, and it is deleted below.
    QMimeData* mime = list.mimeData({leaf});
    ASSERT_NE(mime, nullptr);
    EXPECT_TRUE(mime->hasFormat("application/x-qabstractitemmodeldatalist"));
    delete mime;
    EXPECT_EQ(list.supportedDragActions(), Qt::CopyAction);
}
