#include "data/textfield.h"
#include "data/xmldeviceinfo.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <atomic>
#include <filesystem>
#include <sys/inotify.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using halvex::test::HasProgram;
using halvex::test::ReadFile;
using halvex::test::RunCommand;
using halvex::test::SourceDir;
using halvex::test::TempDir;
using halvex::test::WaitUntil;
using halvex::test::WriteFile;
using halvex3::FieldText;

namespace {

std::string Fixture(const std::string& name)
{
    return SourceDir() + "/halvex3/tests/data/fixtures/User/admin/" + name;
}

DEVICE_INFO Device(const char* name, const char* address, const char* mac = "", int bIp = 0)
{
    DEVICE_INFO d{};
    halvex3::SetField(d.DevName, name);
    halvex3::SetField(d.Adress, address);
    halvex3::SetField(d.MAC, mac);
    halvex3::SetField(d.UserName, "admin");
    halvex3::SetField(d.PassWord, "pw");
    d.bIp = bIp;
    d.Port = 8000;
    d.TotalChannel = 4;
    d.DevFac = 1;
    d.DevType = 1;
    return d;
}

std::vector<DEVICE_INFO> AllDevices(XMLDeviceInfo& file)
{
    std::vector<DEVICE_INFO> out;
    DEVICE_INFO d{};
    for (int r = file.GetFirstDevice(&d); r == 0 && out.size() < 1000; r = file.GetNextDevice(&d))
        out.push_back(d);
    return out;
}

std::string XPath(const std::string& file, const std::string& expr)
{
    std::string out = RunCommand({"xmllint", "--xpath", expr, file}).output;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

} // namespace

// A data.xml written by hand from the format description loads field for
// field, including escaped and CJK texts and partly filled elements.
TEST(DeviceFile, LoadsAHandWrittenFile)
{
    XMLDeviceInfo file;
    ASSERT_EQ(file.LoadFile(Fixture("data.xml").c_str()), 0);
    int globalId = 0;
    ASSERT_EQ(file.ReadGlobalId(&globalId), 0);
    EXPECT_EQ(globalId, 7);
    const auto devices = AllDevices(file);
    ASSERT_EQ(devices.size(), 4u);

    const DEVICE_INFO& a = devices[0];
    EXPECT_EQ(a.ID, 1);
    EXPECT_EQ(FieldText(a.DevName), "Gate & Yard");
    EXPECT_EQ(FieldText(a.Adress), "192.168.1.64");
    EXPECT_EQ(FieldText(a.MAC), "00:11:22:33:44:55");
    EXPECT_EQ(FieldText(a.UserName), "admin");
    EXPECT_EQ(FieldText(a.PassWord), "p<>\"'w");
    EXPECT_EQ(a.Port, 8000);
    EXPECT_EQ(a.TotalChannel, 4);
    EXPECT_EQ(a.DigitChannel, 0);
    EXPECT_EQ(a.AlarmChannel, 2);
    EXPECT_EQ(a.DevFac, 1);
    EXPECT_EQ(a.DevType, 1);
    EXPECT_EQ(a.OrgID, 3);
    EXPECT_EQ(a.bIp, 0);

    const DEVICE_INFO& b = devices[1];
    EXPECT_EQ(b.ID, 3);
    EXPECT_EQ(FieldText(b.DevName), "仓库 摄像机");
    EXPECT_EQ(b.bIp, 1);
    EXPECT_EQ(FieldText(b.MAC), "SN123456789");
    EXPECT_EQ(b.TotalChannel, 16);
    EXPECT_EQ(b.DigitChannel, 8);
    EXPECT_EQ(b.DevType, 3);
    EXPECT_EQ(b.DevFac, 6);

    EXPECT_EQ(devices[2].ID, 4);  // DevName missing: loads with an empty name
    EXPECT_EQ(FieldText(devices[2].DevName), "");
    EXPECT_EQ(devices[2].Port, 37777);

    const DEVICE_INFO& noPort = devices[3];  // Port missing: only the identifier
    EXPECT_EQ(noPort.ID, 5);
    EXPECT_EQ(FieldText(noPort.DevName), "");
    EXPECT_EQ(noPort.DevFac, 2 * 0);
    EXPECT_EQ(noPort.TotalChannel, 0);

    // Lookups skip the element that does not parse.
    EXPECT_TRUE(file.IsNameUsed("Gate & Yard"));
    EXPECT_TRUE(file.IsNameUsed(""));  // device 4 has the empty name
    EXPECT_FALSE(file.IsNameUsed("NoPort"));
    EXPECT_FALSE(file.IsAddressUsed("10.0.0.10"));
    EXPECT_TRUE(file.IsAddressUsed("10.0.0.9"));
    EXPECT_TRUE(file.IsSerialUsed("SN123456789"));
    EXPECT_FALSE(file.IsSerialUsed("sn123456789"));
}

TEST(DeviceFile, IdentifiersAreNeverReused)
{
    TempDir dir;
    XMLDeviceInfo file;
    EXPECT_EQ(file.LoadFile(dir.file("data.xml").c_str()), -102);  // missing
    for (const char* name : {"a", "b", "c"}) {
        DEVICE_INFO d = Device(name, name);
        ASSERT_TRUE(file.AddDevice(&d));
    }
    int globalId = 0;
    ASSERT_EQ(file.ReadGlobalId(&globalId), 0);
    EXPECT_EQ(globalId, 4);
    EXPECT_EQ(file.DeleteDevice(2), 0);
    EXPECT_EQ(file.DeleteDevice(2), -1);
    DEVICE_INFO d = Device("d", "d");
    ASSERT_TRUE(file.AddDevice(&d));
    EXPECT_EQ(d.ID, 4);
    ASSERT_EQ(file.SaveFile(), 0);
    if (HasProgram("xmllint")) {
        EXPECT_EQ(XPath(dir.file("data.xml"), "string(/DeviceInfo/GlobalID/@ID)"), "5");
        EXPECT_EQ(XPath(dir.file("data.xml"), "count(/DeviceInfo/Device)"), "3");
    }

    // A counter below a stored identifier would duplicate it: the next device
    // gets the identifier after the largest stored one. A higher counter holds.
    const std::pair<const char*, int> cases[] = {
        {"<DeviceInfo><GlobalID ID=\"7\"/><Device ID=\"1\"/><Device ID=\"3\"/></DeviceInfo>", 7},
        {"<DeviceInfo><GlobalID ID=\"2\"/><Device ID=\"1\"/><Device ID=\"3\"/></DeviceInfo>", 4},
        {"<DeviceInfo><Device ID=\"9\"/></DeviceInfo>", 10},
        {"<DeviceInfo/>", 1},
    };
    for (const auto& [xml, expected] : cases) {
        WriteFile(dir.file("g.xml"), xml);
        XMLDeviceInfo other;
        ASSERT_EQ(other.LoadFile(dir.file("g.xml").c_str()), 0);
        int id = 0;
        other.ReadGlobalId(&id);
        DEVICE_INFO added = Device("n", "n");
        ASSERT_TRUE(other.AddDevice(&added));
        EXPECT_EQ(added.ID, expected) << xml;
    }
}

// What we write is well-formed XML that an independent parser reads back with
// the attributes in the documented order; names with markup characters and
// CJK survive.
TEST(DeviceFile, WrittenFileIsValidAndOrdered)
{
    if (!HasProgram("xmllint") || !HasProgram("python3"))
        HALVEX_PEER_MISSING("xmllint or python3 missing");
    TempDir dir;
    XMLDeviceInfo file;
    file.LoadFile(dir.file("data.xml").c_str());
    DEVICE_INFO d = Device("A&B <\"quoted\"> 'x' 北门", "cam.example.org", "SN-1", 1);
    d.AlarmOutChannel = 5;
    d.LoginHandle = 77;
    d.byCapability[0] = 1;
    d.OrgID = 12;
    ASSERT_TRUE(file.AddDevice(&d));
    ASSERT_EQ(file.SaveFile(), 0);
    const std::string path = dir.file("data.xml");

    auto lint = RunCommand({"xmllint", "--noout", path});
    EXPECT_EQ(lint.exitCode, 0) << lint.output;
    EXPECT_EQ(ReadFile(path).rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    const auto py = RunCommand({"python3", "-c",
                                "import sys, xml.etree.ElementTree as ET\n"
                                "r = ET.parse(sys.argv[1]).getroot()\n"
                                "print(r.tag, [c.tag for c in r])\n"
                                "d = r.find('Device')\n"
                                "print(' '.join(d.attrib))\n"
                                "print(d.get('DevName'))\n",
                                path});
    ASSERT_EQ(py.exitCode, 0) << py.output;
    EXPECT_EQ(py.output,
              "DeviceInfo ['GlobalID', 'Device']\n"
              "ID bIp MAC DevName Adress Port UserName PassWord TotalChannel DigitChannel AlarmChannel DevFac DevType OrgID\n"
              "A&B <\"quoted\"> 'x' 北门\n");

    // Fields that are not in the file come back zero.
    XMLDeviceInfo again;
    ASSERT_EQ(again.LoadFile(path.c_str()), 0);
    const auto back = AllDevices(again);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(FieldText(back[0].DevName), FieldText(d.DevName));
    EXPECT_EQ(back[0].OrgID, 12);
    EXPECT_EQ(back[0].bIp, 1);
    EXPECT_EQ(back[0].AlarmOutChannel, 0);
    EXPECT_EQ(back[0].LoginHandle, 0);
    EXPECT_EQ(back[0].byCapability[0], 0);

    // The file holds device passwords: owner only, and no temporary left over.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

// Missing, empty, malformed and rootless files fail with their codes and
// never crash; a damaged file is kept aside before anything overwrites it.
TEST(DeviceFile, BadFilesFailCleanlyAndLoseNothing)
{
    TempDir dir;
    const std::string path = dir.file("data.xml");
    const std::pair<std::string, int> cases[] = {
        {"", -102},
        {"<?xml version=\"1.0\"?>\n<DeviceInfo><GlobalID ID=\"3\"/><Device ID=\"1\" bIp=", -102},
        {"<DeviceInfo><Device ID=\"1\"></DeviceInfo>", -102},
        {std::string("\x00\x01\xff<<<", 6), -102},
        {"<Other><Device ID=\"1\"/></Other>", 0},
    };
    for (const auto& [content, code] : cases) {
        WriteFile(path, content);
        XMLDeviceInfo file;
        EXPECT_EQ(file.LoadFile(path.c_str()), code) << content;
        DEVICE_INFO d{};
        EXPECT_EQ(file.GetFirstDevice(&d), -1);
        int id = 0;
        EXPECT_EQ(file.ReadGlobalId(&id), -1);
    }
    EXPECT_EQ(XMLDeviceInfo().LoadFile(nullptr), -101);
    EXPECT_EQ(XMLDeviceInfo().SaveFile(), -101);

    // Loading a damaged file and then saving a new document keeps a copy of
    // the damaged one; an unchanged object does not rewrite the file at all.
    const std::string damaged = "<DeviceInfo><Device ID=\"1\" DevName=\"keep me\"";
    WriteFile(path, damaged);
    {
        XMLDeviceInfo file;
        EXPECT_EQ(file.LoadFile(path.c_str()), -102);
    }
    EXPECT_EQ(ReadFile(path), damaged);
    {
        XMLDeviceInfo file;
        EXPECT_EQ(file.LoadFile(path.c_str()), -102);
        DEVICE_INFO d = Device("new", "1.2.3.4");
        ASSERT_TRUE(file.AddDevice(&d));
        EXPECT_EQ(file.SaveFile(), 0);
    }
    EXPECT_EQ(ReadFile(path + ".damaged"), damaged);

    // A missing attribute value is parsed as a number from its leading digits.
    WriteFile(path, "<DeviceInfo><Device ID=\"12abc\" bIp=\"x\" Port=\"-5\" TotalChannel=\"99999999999\" "
                    "DigitChannel=\"\" AlarmChannel=\"1\" DevFac=\"1\" DevType=\"1\" OrgID=\"1\" "
                    "DevName=\"" + std::string(300, 'n') + "\"/></DeviceInfo>");
    XMLDeviceInfo file;
    ASSERT_EQ(file.LoadFile(path.c_str()), 0);
    DEVICE_INFO d{};
    ASSERT_EQ(file.GetFirstDevice(&d), 0);
    EXPECT_EQ(d.ID, 12);
    EXPECT_EQ(d.bIp, 0);
    EXPECT_EQ(d.Port, -5);
    EXPECT_EQ(d.TotalChannel, INT_MAX);
    EXPECT_EQ(FieldText(d.DevName).size(), 63u);
}

// The copy of a damaged list holds the device passwords: it is created the
// owner's alone, never first with the damaged file's mode and limited after
// (a change of mode on the copy would show as an attribute event), and it
// replaces an earlier copy that was open to others.
TEST(DeviceFile, TheDamagedCopyIsPrivateFromItsCreation)
{
    TempDir dir;
    const std::string path = dir.file("data.xml");
    const std::string aside = path + ".damaged";
    WriteFile(path, "<DeviceInfo><Device ID=\"1\" PassWord=\"secret\"");
    WriteFile(aside, "an earlier copy");
    ::fchmodat(AT_FDCWD, path.c_str(), 0644, AT_SYMLINK_NOFOLLOW);
    ::fchmodat(AT_FDCWD, aside.c_str(), 0644, AT_SYMLINK_NOFOLLOW);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_ATTRIB), 0);
    const auto attributeEvents = [&] {
        int n = 0;
        alignas(inotify_event) char buf[4096];
        for (ssize_t got; (got = ::read(watch, buf, sizeof buf)) > 0;)
            for (ssize_t at = 0; at < got;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                n += e->len && std::string(e->name) == "data.xml.damaged";
                at += ssize_t(sizeof *e + e->len);
            }
        return n;
    };

    XMLDeviceInfo file;
    EXPECT_EQ(file.LoadFile(path.c_str()), -102);
    EXPECT_EQ(ReadFile(aside), ReadFile(path));
    struct stat st {};
    ASSERT_EQ(::stat(aside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(attributeEvents(), 0);
    ::fchmodat(AT_FDCWD, aside.c_str(), 0400, AT_SYMLINK_NOFOLLOW);  // the watch sees a change of mode
    EXPECT_EQ(attributeEvents(), 1);
    ::close(watch);
}

TEST(DeviceFile, ModifyRewritesTheElement)
{
    TempDir dir;
    XMLDeviceInfo file;
    file.LoadFile(dir.file("data.xml").c_str());
    DEVICE_INFO a = Device("a", "1.1.1.1"), b = Device("b", "2.2.2.2");
    file.AddDevice(&a);
    file.AddDevice(&b);
    file.SaveFile();
    DEVICE_INFO changed = Device("renamed", "3.3.3.3");
    changed.TotalChannel = 32;
    file.ModifyDevice(b.ID, &changed);
    EXPECT_TRUE(file.IsDirty());
    file.ModifyDevice(99, &changed);  // absent: nothing
    const auto all = AllDevices(file);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(FieldText(all[0].DevName), "a");
    EXPECT_EQ(all[1].ID, b.ID);
    EXPECT_EQ(FieldText(all[1].DevName), "renamed");
    EXPECT_EQ(all[1].TotalChannel, 32);
}

// The background save writes on the 30th dirty tick, counting from the first
// change, with every change made meanwhile; a clean file is never written; a
// failed write keeps the change pending and is tried again.
TEST(DeviceFile, BackgroundSaveTicks)
{
    TempDir dir;
    const std::string path = dir.file("sub/data.xml");
    XMLDeviceInfo file;
    file.LoadFile(path.c_str());
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(file.SaveTick(), 1);  // nothing changed, nothing written

    DEVICE_INFO a = Device("a", "a");
    file.AddDevice(&a);
    for (int tick = 1; tick < 30; ++tick) {
        if (tick == 20) {
            DEVICE_INFO b = Device("b", "b");
            file.AddDevice(&b);
        }
        EXPECT_EQ(file.SaveTick(), 1) << tick;
    }
    // The folder is missing: the 30th tick fails and keeps the change.
    EXPECT_EQ(file.SaveTick(), -102);
    EXPECT_TRUE(file.IsDirty());
    EXPECT_EQ(file.LastBackgroundSaveResult(), -102);
    std::filesystem::create_directories(dir.file("sub"));
    for (int tick = 1; tick < 30; ++tick)
        ASSERT_EQ(file.SaveTick(), 1);
    EXPECT_EQ(file.SaveTick(), 0);
    EXPECT_FALSE(file.IsDirty());
    XMLDeviceInfo back;
    ASSERT_EQ(back.LoadFile(path.c_str()), 0);
    EXPECT_EQ(AllDevices(back).size(), 2u);
}

// The save thread runs while two threads change the document and a third
// saves explicitly; every file on disk stays whole.
TEST(DeviceFile, SaveThreadAndWritersShareTheDocument)
{
    TempDir dir;
    const std::string path = dir.file("data.xml");
    XMLDeviceInfo file;
    file.LoadFile(path.c_str());
    DEVICE_INFO first = Device("first", "first");
    ASSERT_TRUE(file.AddDevice(&first));  // so that every save has a root to write
    file.start();
    std::atomic<int> done{0};
    auto writer = [&](int base) {
        for (int i = 0; i < 150; ++i) {
            DEVICE_INFO d = Device(("dev" + std::to_string(base + i)).c_str(), ("10.0." + std::to_string(base + i)).c_str());
            file.AddDevice(&d);
            d.TotalChannel = i;
            file.ModifyDevice(d.ID, &d);
            if (i % 3 == 0)
                file.DeleteDevice(d.ID);
        }
        ++done;
    };
    std::thread t1(writer, 0), t2(writer, 1000);
    std::thread saver([&] {
        for (int i = 0; i < 40; ++i) {
            file.SaveFile();
            tinyxml2::XMLDocument doc;
            EXPECT_EQ(doc.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS);
        }
    });
    t1.join();
    t2.join();
    saver.join();
    file.StopSaveThread();
    EXPECT_FALSE(file.isRunning());
    ASSERT_EQ(file.SaveFile(), 0);
    XMLDeviceInfo back;
    ASSERT_EQ(back.LoadFile(path.c_str()), 0);
    EXPECT_EQ(AllDevices(back).size(), 201u);
    int id = 0;
    back.ReadGlobalId(&id);
    EXPECT_EQ(id, 302);
}
