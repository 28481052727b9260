// The rights tree over a real data store: groups follow the device list,
// rows are found by the device's current address and move with its type.
#include "userpages_fixture.h"

#include "data/textfield.h"
#include "logic/logicmdl.h"
#include "mainwindow/mainwidget.h"

#include <QStandardItem>

namespace up {
namespace {

class RightsModel : public Installation {
protected:
    CUserDeviceModel* model() { return CUserDeviceModel::GetInstance(); }
    QStringList TopRows()
    {
        QStringList rows;
        for (int r = 0; r < model()->rowCount(); ++r)
            rows << model()->item(r)->text();
        return rows;
    }
    int AddToStore(const std::string& name, const std::string& address, int type)
    {
        DEVICE_INFO info{};
        halvex3::SetField(info.DevName, name);
        halvex3::SetField(info.Adress, address);
        info.DevType = type;
        info.DevFac = 1;
        return CDataManage::GetInstance()->AddDevice(&info);
    }
};

TEST_F(RightsModel, GroupsFollowTheDeviceListAndComeBackAtTheEnd)
{
    // The lowest identifier is a decoder: its group comes first.
    devices = DeviceXml(1, "Wall", "10.0.0.20", 3) + DeviceXml(2, "Gate", "10.0.0.9");
    LoginAs();
    EXPECT_EQ(TopRows(), (QStringList{Text("Tree.Decode Device"), Text("Tree.Encode Device")}));
    const USER_TREE_NODE* group = CUserDeviceModel::NodeOf(model()->DecoderGroup());
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->nKind, 0);
    EXPECT_EQ(group->nGroupType, 1);
    EXPECT_TRUE(model()->DecoderGroup()->isCheckable());

    // The last decoder goes: its group goes; the next decoder makes it again, last.
    model()->slot_DelDevice(1, 3);
    EXPECT_EQ(model()->DecoderGroup(), nullptr);
    EXPECT_EQ(TopRows(), QStringList{Text("Tree.Encode Device")});
    const int id = AddToStore("Wall2", "10.0.0.21", 3);
    ASSERT_GT(id, 0);
    model()->slot_AddDevice(id);
    EXPECT_EQ(TopRows(), (QStringList{Text("Tree.Encode Device"), Text("Tree.Decode Device")}));
    QStandardItem* row = model()->FindDeviceItem("10.0.0.21", 3);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(), "Wall2");
    EXPECT_EQ(row->checkState(), Qt::Unchecked);
    // Unknown identifiers change nothing.
    model()->slot_AddDevice(999);
    model()->slot_DelDevice(999, 1);
    EXPECT_EQ(model()->rowCount(), 2);
}

TEST_F(RightsModel, EditedDevicesAreRenamedReAddressedAndMoved)
{
    LoginAs();
    CDataManage* store = CDataManage::GetInstance();
    model()->FindDeviceItem("10.0.0.9", 0)->setCheckState(Qt::Checked);

    // New name and address: the row is found by the new address only.
    store->UpdateDevice(1, [](DEVICE_INFO& d) {
        halvex3::SetField(d.DevName, "Gate B");
        halvex3::SetField(d.Adress, "10.0.1.9");
    });
    model()->slot_UpDateDevice(1);
    EXPECT_EQ(model()->FindDeviceItem("10.0.0.9", 0), nullptr);
    QStandardItem* row = model()->FindDeviceItem("10.0.1.9", 0);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(), "Gate B");

    // Turned into a decoder: the row moves with its check mark, and a removal
    // reported with the new type finds it.
    store->UpdateDevice(1, [](DEVICE_INFO& d) { d.DevType = 3; });
    model()->slot_UpDateDevice(1);
    row = model()->FindDeviceItem("10.0.1.9", 3);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->parent(), model()->DecoderGroup());
    EXPECT_EQ(row->checkState(), Qt::Checked);
    model()->slot_DelDevice(1, 3);
    EXPECT_EQ(model()->FindDeviceItem("10.0.1.9", 0), nullptr);

    // A login changes neither icon nor check mark.
    QStandardItem* yard = model()->FindDeviceItem("10.0.0.10", 0);
    yard->setCheckState(Qt::Checked);
    const qint64 iconKey = yard->icon().cacheKey();
    store->SetDeviceState(2, 1);
    model()->slot_UpDateDevice(2);
    EXPECT_EQ(yard->checkState(), Qt::Checked);
    EXPECT_EQ(yard->icon().cacheKey(), iconKey);
}

TEST_F(RightsModel, LongAddressesCursorAndUncheck)
{
    const std::string longAddress(200, 'a');
    devices = DeviceXml(1, "Gate", "10.0.0.9") + DeviceXml(2, "Long", longAddress) +
              DeviceXml(3, "Wall", "10.0.0.20", 3);
    LoginAs();
    ASSERT_NE(model()->FindDeviceItem(longAddress.c_str(), 0), nullptr);
    EXPECT_EQ(model()->FindDeviceItem(longAddress.substr(0, 63).c_str(), 0), nullptr);
    // Type 3 searches the decoder group only, 1 the encoder group only.
    EXPECT_EQ(model()->FindDeviceItem("10.0.0.9", 3), nullptr);
    EXPECT_EQ(model()->FindDeviceItem("10.0.0.20", 1), nullptr);

    ASSERT_NE(model()->FirstDeviceItem(false), nullptr);
    ASSERT_NE(model()->NextDeviceItem(false), nullptr);
    EXPECT_EQ(model()->NextDeviceItem(false), nullptr);
    EXPECT_EQ(model()->NextDeviceItem(false), nullptr);
    EXPECT_EQ(model()->FirstDeviceItem(false)->text(), "Gate");

    model()->EncoderGroup()->setCheckState(Qt::Checked);
    for (QStandardItem* r = model()->FirstDeviceItem(false); r; r = model()->NextDeviceItem(false))
        r->setCheckState(Qt::Checked);
    model()->FindDeviceItem("10.0.0.20", 3)->setCheckState(Qt::Checked);
    model()->UncheckAll();
    for (bool decoder : {false, true})
        for (QStandardItem* r = model()->FirstDeviceItem(decoder); r; r = model()->NextDeviceItem(decoder))
            EXPECT_EQ(r->checkState(), Qt::Unchecked) << r->text().toStdString();
    EXPECT_EQ(model()->EncoderGroup()->checkState(), Qt::Checked);  // groups keep theirs
}

TEST_F(RightsModel, FollowsTheMainWindowsDeviceChanges)
{
    LoginAs();
    MAINWIDGET_SERVICES s;
    s.loadPlugins = false;
    s.moduleFactory = [](int, CLogicMdl*) -> CProcessBase* { return nullptr; };
    s.closeWaitMs = 3000;
    CMainWidget::SetServices(s);
    {
        CMainWidget window(nullptr);
        DEVICE_INFO info{};
        halvex3::SetField(info.DevName, "New");
        halvex3::SetField(info.Adress, "10.0.0.99");
        info.DevType = 1;
        info.DevFac = 1;
        ASSERT_EQ(window.AddDevice(info), 0);
        QStandardItem* row = model()->FindDeviceItem("10.0.0.99", 0);
        ASSERT_NE(row, nullptr);
        const int id = CUserDeviceModel::NodeOf(row)->lDevID;
        DEVICE_INFO stored = *CDataManage::GetInstance()->GetDeviceInfo(id);
        halvex3::SetField(stored.DevName, "Renamed");
        ASSERT_EQ(window.ModifyDevice(stored), 0);
        EXPECT_EQ(model()->FindDeviceItem("10.0.0.99", 0)->text(), "Renamed");
        window.DelDevice(stored);
        EXPECT_EQ(model()->FindDeviceItem("10.0.0.99", 0), nullptr);
    }
    // The window's teardown released the model.
    EXPECT_FALSE(CUserDeviceModel::HasInstance());
    CMainWidget::SetServices({});
}

} // namespace
} // namespace up
