/*
 * Tests CDataManage, the per-user data store: loading a user's device list, user info, user list,
 * settings, monitor plans, alarm rules and log database from that user's folder, clearing them
 * when another user logs in, and keeping runtime state per device and per channel. The DataStore
 * fixture builds a program folder beside a copy of the fixture users plus a second account, and
 * routes warnings into a list instead of showing boxes. The remaining tests cover duplicate
 * refusal, cursors over search results and plugin descriptions, account rights, log-table removal,
 * settings round trips and concurrent access.
 */
#include "base/translatedbox.h"
#include "data/datamanage.h"
#include "data/datapaths.h"
#include "data/textfield.h"
#include "data/xmldeviceinfo.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

using halvex::test::HasProgram;
using halvex::test::RunCommand;
using halvex::test::SourceDir;
using halvex::test::TempDir;
using halvex::test::WriteFile;
using halvex3::FieldText;

namespace {

// Converts a std::string path for the Qt-facing setters.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Builds a zeroed device with the given name, address, MAC and bIp; port and channel count are
// fixed so only the fields under test differ between cases.
DEVICE_INFO Device(const char* name, const char* address, const char* mac = "", int bIp = 0)
{
    DEVICE_INFO d{};
    halvex3::SetField(d.DevName, name);
    halvex3::SetField(d.Adress, address);
    halvex3::SetField(d.MAC, mac);
    d.bIp = bIp;
    d.Port = 8000;
    d.TotalChannel = 4;
    return d;
}

// A program folder with ../User beside it, holding the hand-written "admin"
// account of the fixtures and a second account "bob".
class DataStore : public ::testing::Test {
protected:
    // Each test gets its own copy of the fixtures, so tests may write files freely; bob's data.xml
    // holds one device with ID 1 and a GlobalID of 2.
    void SetUp() override
    {
        std::filesystem::create_directories(dir.file("bin"));
        std::filesystem::copy(SourceDir() + "/halvex3/tests/data/fixtures/User", dir.file("User"),
                              std::filesystem::copy_options::recursive);
        std::filesystem::create_directories(dir.file("User/bob"));
        WriteFile(dir.file("User/bob/data.xml"),
                  "<DeviceInfo><GlobalID ID=\"2\"/><Device ID=\"1\" bIp=\"0\" MAC=\"\" DevName=\"Bob cam\" "
                  "Adress=\"10.9.9.9\" Port=\"80\" UserName=\"b\" PassWord=\"bobs\" TotalChannel=\"1\" "
                  "DigitChannel=\"0\" AlarmChannel=\"0\" DevFac=\"1\" DevType=\"1\" OrgID=\"0\"/></DeviceInfo>");
        WriteFile(dir.file("User/bob/userinfo.xml"),
                  "<Userinfo UserName=\"bob\" PicturePath=\"\" UserPhone=\"\" UserPassword=\"8B76FC7FC34918AF\" "
                  "UserID=\"3\" UserType=\"0\" UserPower=\"32\"/>");
        halvex3::SetProgramDir(Q(dir.file("bin")));
        // Warnings are recorded as "title|text" instead of opening a modal box that would block
        // the test.
        halvex3::BoxAnswers().warn = [this](QWidget*, QMessageBox::Icon, const QString& title, const QString& text) {
            warnings.append(title + "|" + text);
        };
    }
    void TearDown() override
    {
        // Both process-wide settings are reset so the next test starts from defaults.
        halvex3::BoxAnswers() = {};
        halvex3::SetProgramDir({});
    }

    // The folder is the name as typed, the store's user name its lower case.
    void Login(const char* name, const char* folder = "admin")
    {
        store.SetUserName(name);
        store.SetUserFolder(Q(dir.file("User/")) + folder);
        store.LoadUserData();
    }

    TempDir dir;
    QStringList warnings;
    CDataManage store;
};

} // namespace

TEST_F(DataStore, LoadsTheUsersFiles)
{
    Login("Admin");
    // The typed "Admin" is stored as "admin".
    EXPECT_EQ(store.GetUserName(), "admin");
    // A clean load raises no warning.
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(",").toStdString();
    const auto devices = store.GetDevices();
    ASSERT_EQ(devices.size(), 4u);
    EXPECT_EQ(devices[0].ID, 1);
    EXPECT_EQ(FieldText(store.GetDeviceInfoByName("仓库 摄像机")->MAC), "SN123456789");
    EXPECT_EQ(store.GetDeviceInfoByAddress("10.0.0.9")->ID, 4);
    EXPECT_EQ(store.GetUserInfo().UserPower, 219);
    EXPECT_EQ(store.GetUserList().Count(), 3u);
    EXPECT_EQ(store.GetConfig().Storage.HandlePackInterval, 30);
    EXPECT_TRUE(store.GetProcessInfoDB().IsOpen());
    EXPECT_TRUE(store.GetDeviceListFile().isRunning());
    EXPECT_EQ(store.GetMonitorScheme()->TaskCount(), 2u);
    EXPECT_NE(store.GetMonitorScheme()->GetTaskById(7), nullptr);

    // A second load adds nothing and keeps what is there.
    store.UpdateDevice(1, [](DEVICE_INFO& d) { d.LoginHandle = 99; });
    // A second load neither duplicates devices nor overwrites the runtime handle set above.
    store.LoadUserData();
    EXPECT_EQ(store.GetDevices().size(), 4u);
    EXPECT_EQ(store.GetDeviceInfo(1)->LoginHandle, 99);

    // The next device gets an identifier after the file's counter.
    DEVICE_INFO d = Device("new", "10.1.1.1");
    // A non-zero return is the new identifier; 0 means the device was refused.
    EXPECT_EQ(store.AddDevice(&d), 7);

    if (HasProgram("sqlite3")) {
        // The log database is shared by all users under User/, with tables named by user, such as
        // "admin" + "alarm".
        const auto r = RunCommand({"sqlite3", dir.file("User/ProcessInfo.db"), ".tables"});
        EXPECT_NE(r.output.find("adminalarm"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("adminoperater"), std::string::npos) << r.output;
    }
}

// After a failed attempt as one user, clearing the store before the next
// user's load leaves nothing of the first behind, device passwords included.
TEST_F(DataStore, ClearingBetweenUsersLeavesNothingBehind)
{
    Login("Admin");
    // Runtime state is set for admin so the checks after the switch can show it is gone.
    store.SetDeviceState(1, 2);
    store.SetChannelStatus("1:0", CHANNEL_STATUS{1, 0, 1});
    PTZ_POINT preset{};
    preset.preset = 3;
    store.SetPtzPreset("1:0", &preset);
    PTZ_TOUR_LIST tours{};
    store.SetPtzTourList("1:0", &tours);
    ASSERT_TRUE(store.IsAlarmSourceExist(2, 0, 0));
    ASSERT_EQ(store.GetDevices().size(), 4u);
    store.ClearUserData();
    Login("bob", "bob");
    const auto devices = store.GetDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(FieldText(devices[0].DevName), "Bob cam");
    EXPECT_EQ(FieldText(devices[0].PassWord), "bobs");
    // An unknown device's state reads as 0.
    EXPECT_EQ(store.GetDeviceState(1), 0);
    CHANNEL_STATUS status{};
    EXPECT_FALSE(store.GetChannelStatus("1:0", &status));
    EXPECT_FALSE(store.HasPtzPresets("1:0"));
    EXPECT_FALSE(store.HasPtzTours("1:0"));
    EXPECT_FALSE(store.IsAlarmSourceExist(2, 0, 0));  // bob has no alarmlink.xml
    // Nor a MonitorScheme.xml: no plans, and a save goes to bob's folder.
    EXPECT_EQ(store.GetMonitorScheme()->TaskCount(), 0u);
    EXPECT_EQ(store.GetMonitorScheme()->GetPath(), dir.file("User/bob/MonitorScheme.xml"));
    EXPECT_EQ(store.GetUserInfo().UserID, 3);
    EXPECT_EQ(store.GetUserList().Count(), 0u);
    // bob's UserPower 32 is bit 5 alone; these expectations show playback is another bit and
    // decoder control is bit 5.
    EXPECT_FALSE(store.HasRight(CDataManage::RightPlayback));
    EXPECT_TRUE(store.HasRight(CDataManage::RightDecoderControl));
    // New devices go into bob's file, not admin's.
    DEVICE_INFO d = Device("bob two", "10.9.9.8");
    // bob's file has GlobalID 2, so his next device gets 2.
    EXPECT_EQ(store.AddDevice(&d), 2);
    EXPECT_EQ(store.SaveDeviceList(), 0);
    XMLDeviceInfo bobFile;
    // Reading bob's own data.xml shows the save went to his folder.
    ASSERT_EQ(bobFile.LoadFile(dir.file("User/bob/data.xml").c_str()), 0);
    EXPECT_TRUE(bobFile.IsNameUsed("bob two"));
}

TEST_F(DataStore, WarnsWhenTheLogCannotOpen)
{
    std::filesystem::remove_all(dir.file("User/ProcessInfo.db"));
    // Opening the log then fails while the rest of the load goes on.
    std::filesystem::create_directories(dir.file("User/ProcessInfo.db"));  // a folder is no database
    Login("Admin");
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings[0], "System.Prompt|System.Database Error");
    EXPECT_EQ(store.GetDevices().size(), 4u);  // loading went on
}

TEST_F(DataStore, AddAndModifyRefuseDuplicates)
{
    Login("Admin");
    struct Case {
        DEVICE_INFO device;
        bool added;
    };
    const Case cases[] = {
        {Device("Gate & Yard", "1.2.3.4"), false},           // name in use
        {Device("Other", "192.168.1.64"), false},            // address in use
        {Device("Other", "1.2.3.4", "SN123456789", 1), false},  // DDNS serial in use
        {Device("Other", "1.2.3.4", "SN123456789", 0), true},   // the serial counts only for DDNS
        {Device("Other", "1.2.3.5"), false},                 // the name just added
    };
    for (const Case& c : cases) {
        DEVICE_INFO d = c.device;
        const size_t before = store.GetDevices().size();
        const int32_t id = store.AddDevice(&d);
        EXPECT_EQ(id != 0, c.added) << FieldText(d.DevName);
        EXPECT_EQ(store.GetDevices().size(), before + (c.added ? 1 : 0));
    }
    DEVICE_INFO keep = *store.GetDeviceInfo(1);
    keep.TotalChannel = 32;
    // Saving a device with its own unchanged name passes: a device is not compared with itself.
    EXPECT_EQ(store.ModifyDevice(1, &keep), 0);
    EXPECT_EQ(store.GetDeviceInfo(1)->TotalChannel, 32);
    DEVICE_INFO clash = keep;
    halvex3::SetField(clash.DevName, "Other");
    // A rename to a name another device holds fails with -1 and leaves the stored record as it
    // was.
    EXPECT_EQ(store.ModifyDevice(1, &clash), -1);
    EXPECT_EQ(FieldText(store.GetDeviceInfo(1)->DevName), "Gate & Yard");
}

TEST_F(DataStore, PerDeviceAndPerChannelState)
{
    // Ids 1, 10 and 11 give keys sharing the text prefix "1", so the checks below show the store
    // matches the device part of a key exactly.
    for (int id : {1, 10, 11}) {
        store.SetChannelStatus(std::to_string(id) + ":0", CHANNEL_STATUS{1, 0, 1});
        store.SetChannelStatus(std::to_string(id) + ":3", CHANNEL_STATUS{1, 1, 2});
    }
    // Resets every channel of device 10 only; "11:3" keeps nOpened 1.
    store.SetDeviceChannelStatus(10, CHANNEL_STATUS{});
    CHANNEL_STATUS s{};
    ASSERT_TRUE(store.GetChannelStatus("10:3", &s));
    EXPECT_EQ(s.nOpened, 0);
    ASSERT_TRUE(store.GetChannelStatus("11:3", &s));
    EXPECT_EQ(s.nOpened, 1);
    store.RemoveDevice(1);
    // Device 1's channels are gone while "10:0" and "11:0" stay, although both keys start with
    // "1".
    EXPECT_FALSE(store.GetChannelStatus("1:0", &s));
    EXPECT_TRUE(store.GetChannelStatus("10:0", &s));
    EXPECT_TRUE(store.GetChannelStatus("11:0", &s));

    EXPECT_EQ(store.GetDeviceState(5), 0);
    store.SetDecoderScreenDiv(5, 4);
    EXPECT_EQ(store.GetDecoderScreenDiv(5), 0);  // not logged in
    store.SetDeviceState(5, 2);
    // State 2 counts as logged in, so the stored divide of 4 is now returned.
    EXPECT_EQ(store.GetDecoderScreenDiv(5), 4);

    TALK_FORMAT_LIST talk{};
    uint8_t format[16] = {};
    store.SetDeviceConfig2(5, talk);
    EXPECT_EQ(store.GetTalkAudioInfo(5, 0, format), -1);  // count 0
    talk.count = 1;
    talk.entries[0].encodeType = 7;
    store.SetDeviceConfig2(5, talk);
    // The first entry's encodeType is copied into format[0].
    EXPECT_EQ(store.GetTalkAudioInfo(5, 0, format), 0);
    EXPECT_EQ(format[0], 7);
    // Device 6 has no talk formats at all, so -1.
    EXPECT_EQ(store.GetTalkAudioInfo(6, 0, format), -1);

    SVAC_CHANNEL_INFO svac{};
    svac.nShowType = 3;
    store.SetChannelSvacInfo(5, 2, svac);
    SVAC_CHANNEL_INFO svacOut{};
    EXPECT_EQ(store.GetChannelSvacInfo(5, 2, &svacOut), 0);
    EXPECT_EQ(svacOut.nShowType, 3);
    // Svac info is kept per channel: channel 3 was never set.
    EXPECT_EQ(store.GetChannelSvacInfo(5, 3, &svacOut), -1);

    store.SetHandleRecordState("2:1", true);
    store.SetHandleRecordState("1:0", false);
    bool rec = false;
    std::string key;
    std::vector<std::string> keys;
    // The size limit keeps a cursor that never ends from looping forever; the keys come back in
    // text order.
    for (int r = store.GetFirstHandleRecord(&rec, &key); r == 0 && keys.size() < 10; r = store.GetNextHandleRecord(&rec, &key))
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"1:0", "2:1"}));
    EXPECT_TRUE(store.GetHandleRecordState("2:1"));
    EXPECT_FALSE(store.GetHandleRecordState("9:9"));
}

TEST_F(DataStore, SearchResultsAndPluginDescriptions)
{
    DEVICE_INFO out{};
    // The second argument filters by DevFac: with 1, only a and b are walked.
    EXPECT_EQ(store.GetFirstSearchDevice(&out, 1), -1);
    DEVICE_INFO a = Device("a", "1.1.1.1"), b = Device("b", "1.1.1.2"), c = Device("c", "1.1.1.3");
    a.DevFac = b.DevFac = 1;
    c.DevFac = 2;
    store.AddSearchDevice(a);
    store.AddSearchDevice(b);
    store.AddSearchDevice(c);
    std::vector<std::string> names;
    for (int r = store.GetFirstSearchDevice(&out, 1); r == 0 && names.size() < 10; r = store.GetNextSearchDevice(&out, 1))
        names.emplace_back(FieldText(out.DevName));
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    DEVICE_INFO probe{};
    halvex3::SetField(probe.Adress, "1.1.1.3");
    // A hit by address fills the rest of the probe, here the name "c".
    EXPECT_EQ(store.GetSearchDeviceByAddress(&probe), 0);
    EXPECT_EQ(FieldText(probe.DevName), "c");
    store.ClearSearchDevices();
    EXPECT_EQ(store.GetSearchDeviceByAddress(&probe), -1);
    EXPECT_EQ(store.GetFirstSearchDevice(&out, 1), -1);

    SDK_INFO info{};
    EXPECT_EQ(store.GetFirstSdkInfo(&info), -1);
    for (int key : {6, 1, 3}) {
        SDK_INFO s{};
        s.bValid = true;
        s.nSdkKey = key;
        store.SetSdkInfo(key, s);
    }
    std::vector<int> keys;
    for (int r = store.GetFirstSdkInfo(&info); r == 0 && keys.size() < 10; r = store.GetNextSdkInfo(&info))
        keys.push_back(info.nSdkKey);
    // Inserted as 6, 1, 3, walked in key order.
    EXPECT_EQ(keys, (std::vector<int>{1, 3, 6}));
    EXPECT_EQ(store.GetSdkInfo(4, &info), -1);
}

TEST_F(DataStore, RightsOfTheAccount)
{
    // No user info is loaded, so velum's rights word is empty and bit 5 reads false.
    store.ClearUserData();
    // velum (any case) holds every right but 5, which follows his rights word.
    for (const char* name : {"velum", "VeLuM"}) {
        store.SetUserName(name);
        EXPECT_TRUE(store.IsAdmin()) << name;
        for (int bit = 0; bit < 8; ++bit)
            EXPECT_EQ(store.HasRight(bit), bit != 5) << name << " " << bit;
    }
    std::filesystem::create_directories(dir.file("User/velum"));
    WriteFile(dir.file("User/velum/userinfo.xml"),
              "<Userinfo UserName=\"velum\" PicturePath=\"\" UserPhone=\"\" UserPassword=\"\" UserID=\"1\" "
              "UserType=\"1\" UserPower=\"32\"/>");
    store.SetUserFolder(Q(dir.file("User/velum")));
    // velum's UserPower 32 sets bit 5, which now reads true.
    ASSERT_EQ(store.LoadUserInfo(), 0);
    EXPECT_TRUE(store.HasRight(5));
    // An ordinary account: exactly its bits (219 = bits 0, 1, 3, 4, 6, 7).
    store.SetUserName("Admin");
    store.SetUserFolder(Q(dir.file("User/admin")));
    ASSERT_EQ(store.LoadUserInfo(), 0);
    EXPECT_FALSE(store.IsAdmin());
    std::vector<int> granted;
    // Bits below 0 or above 31 are asked too; none of them reads as granted.
    for (int bit = -1; bit < 34; ++bit)
        if (store.HasRight(bit))
            granted.push_back(bit);
    EXPECT_EQ(granted, (std::vector<int>{0, 1, 3, 4, 6, 7}));
}

TEST_F(DataStore, DeletingAUserDropsHisLogTables)
{
    Login("Admin");
    // Tables are created for another name, then the log is switched back to admin.
    store.GetProcessInfoDB().SetUserName("nightshift");
    store.GetProcessInfoDB().CreateTables();
    store.GetProcessInfoDB().SetUserName("admin");
    // Deleting id 5 removes that user and, as the sqlite check shows, the "nightshift" tables; a
    // second delete finds nothing and returns -1.
    EXPECT_EQ(store.DeleteUser(5), 0);
    EXPECT_EQ(store.DeleteUser(5), -1);
    EXPECT_EQ(store.GetUserList().Count(), 2u);
    EXPECT_EQ(store.SaveUserList(), 0);
    XMLUserList saved;
    ASSERT_EQ(saved.LoadFile(dir.file("User/admin/userlist.xml").c_str()), 0);
    EXPECT_EQ(saved.Count(), 2u);
    if (HasProgram("sqlite3")) {
        const auto r = RunCommand({"sqlite3", dir.file("User/ProcessInfo.db"), ".tables"});
        EXPECT_EQ(r.output.find("nightshift"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("adminalarm"), std::string::npos) << r.output;
    }
}

TEST_F(DataStore, SettingsThroughTheStore)
{
    Login("Admin");
    // GetConfig returns a copy, so changes take effect only through SetConfig.
    SYSTEM_CONFIG config = store.GetConfig();
    EXPECT_EQ(config.AlarmLogSaveTime, 7);
    config.AlarmLogSaveTime = 12;
    config.Storage.PictureFormat = 1;
    store.SetConfig(config);
    ASSERT_TRUE(store.WriteConfig());
    STORAGE_CONFIG storage;
    // GetStorageConfig copies only part of the storage settings; PictureFormat is not among them.
    EXPECT_EQ(store.GetStorageConfig(&storage), 0);
    EXPECT_EQ(storage.PicturePath, "/srv/halvex/pictures");
    EXPECT_EQ(storage.PictureFormat, 0);  // not part of the copy
    // A second store with only the folder set reads what the first one wrote.
    CDataManage other;
    other.SetUserFolder(Q(dir.file("User/admin")));
    ASSERT_TRUE(other.ReadConfig());
    EXPECT_EQ(other.GetConfig().AlarmLogSaveTime, 12);
}

// Many threads read, change and remove devices at once; everything handed out
// is a copy, so nothing dangles (ASan/TSan builds check the rest).
TEST_F(DataStore, ConcurrentUse)
{
    // No user is loaded; the 40 devices are all there is.
    std::vector<int32_t> ids;
    for (int i = 0; i < 40; ++i) {
        DEVICE_INFO d = Device(("d" + std::to_string(i)).c_str(), ("10.0.0." + std::to_string(i)).c_str());
        ids.push_back(store.AddDevice(&d));
    }
    std::atomic<bool> go{true};
    std::atomic<int> reads{0};
    std::vector<std::thread> threads;
    // The writer removes every device and then clears go, which ends the readers' loops early.
    threads.emplace_back([&] {
        for (int32_t id : ids) {
            store.RemoveDevice(id);
            store.SetDeviceState(id, 0);
        }
        go = false;
    });
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 2000 && go; ++round) {
                // Each reader starts at a different offset t, so the threads touch different
                // devices at once.
                const int32_t id = ids[size_t(round + t) % ids.size()];
                if (auto d = store.GetDeviceInfo(id))
                    reads += FieldText(d->DevName).empty() ? 0 : 1;
                // Updates may hit a device already removed; the test only needs that to neither
                // crash nor recreate it.
                store.UpdateDevice(id, [&](DEVICE_INFO& d) { d.LoginHandle = round; });
                store.SetChannelStatus(std::to_string(id) + ":0", CHANNEL_STATUS{1, 0, 1});
                store.GetDeviceInfoByLoginHandle(round);
                DEVICE_INFO cur{};
                // The cursor walk runs while the writer shrinks the list and must still end.
                for (bool ok = store.GetFirstDevice(&cur); ok; ok = store.GetNextDevice(&cur)) {
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    // Every device was removed, whatever the readers did in between.
    EXPECT_TRUE(store.GetDevices().empty());
}
