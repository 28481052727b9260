/*
 * Tests the user-account files through their public calls: XMLUserInfo loads and saves one account
 * with its list of devices, and XMLUserList keeps several accounts plus a counter for the next id.
 * Each test loads hand-written fixtures or writes a record, then reads it back. Where python3 or
 * xmllint are installed, they check that the written XML is well formed and that attributes come
 * in a fixed order. The error cases pin the return codes: -101 for a null path, -102 for a file
 * that cannot be opened or parsed, -201 for a wrong root, -401 for a missing numeric attribute and
 * -402 for a missing text attribute.
 */
#include "data/textfield.h"
#include "data/userfiles.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using halvex::test::HasProgram;
using halvex::test::ReadFile;
using halvex::test::RunCommand;
using halvex::test::SourceDir;
using halvex::test::TempDir;
using halvex::test::WriteFile;
using halvex3::FieldText;

namespace {

// Fixtures live in the source tree and are only read, never written.
std::string Fixture(const std::string& name)
{
    return SourceDir() + "/halvex3/tests/data/fixtures/User/admin/" + name;
}

// The entry is zero-initialised, so its UserID starts at 0 until AddUser assigns one.
USER_LIST_INFO Entry(const char* name)
{
    USER_LIST_INFO e{};
    halvex3::SetField(e.UserName, name);
    return e;
}

USER_DEVICE_INFO UserDevice(const char* name, const char* ip, int type, int port)
{
    USER_DEVICE_INFO d{};
    halvex3::SetField(d.DeviceName, name);
    halvex3::SetField(d.DeviceIP, ip);
    d.DeviceType = type;
    d.DevicePort = port;
    return d;
}

} // namespace

// The fixture holds a device name with an ampersand and one in non-Latin script; both must come
// back as plain text.
TEST(UserInfoFile, LoadsAHandWrittenFile)
{
    XMLUserInfo info;
    ASSERT_EQ(info.LoadFile(Fixture("userinfo.xml").c_str()), 0);
    EXPECT_EQ(FieldText(info.UserName), "Admin");
    EXPECT_EQ(FieldText(info.PicturePath), "/home/op/pic.png");
    EXPECT_EQ(FieldText(info.UserPhone), "+49 30 1234");
    EXPECT_EQ(FieldText(info.UserPassword), "A029105A400FDE69");
    EXPECT_EQ(info.UserID, 2);
    EXPECT_EQ(info.UserType, 1);
    EXPECT_EQ(info.UserPower, 219);
    ASSERT_EQ(info.Devices().size(), 2u);  // the unrelated child is ignored
    EXPECT_EQ(FieldText(info.Devices()[0].DeviceName), "Gate & Yard");
    EXPECT_EQ(FieldText(info.Devices()[0].DeviceIP), "192.168.1.64");
    EXPECT_EQ(info.Devices()[0].DeviceType, 1);
    EXPECT_EQ(info.Devices()[0].DevicePort, 8000);
    EXPECT_EQ(FieldText(info.Devices()[1].DeviceName), "仓库 摄像机");
    EXPECT_EQ(info.Devices()[1].DevicePort, 9000);
}

// The texts contain ampersands, quotes, angle brackets and an apostrophe, so the round trip and
// the xmllint check only pass if the writer escapes them.
TEST(UserInfoFile, WritesValidOrderedOwnerOnlyFiles)
{
    TempDir dir;
    XMLUserInfo info;
    halvex3::SetField(info.UserName, "Ops & \"Co\" <1>");
    halvex3::SetField(info.UserPassword, "705F5F94074F8153E48EE62D14A6C36F");
    halvex3::SetField(info.PicturePath, "/p/'q'");
    halvex3::SetField(info.UserPhone, "电话 1");
    info.UserID = 12;
    info.UserType = 0;
    info.UserPower = 0x85;
    info.AddDevice(UserDevice("a&b", "10.1.1.1", 3, 37777));
    info.AddDevice(UserDevice("c", "host.example", 1, 8000));
    const std::string path = dir.file("userinfo.xml");
    ASSERT_EQ(info.SaveFile(path.c_str()), 0);

    XMLUserInfo back;
    ASSERT_EQ(back.LoadFile(path.c_str()), 0);
    EXPECT_EQ(FieldText(back.UserName), FieldText(info.UserName));
    EXPECT_EQ(FieldText(back.UserPassword), FieldText(info.UserPassword));
    EXPECT_EQ(FieldText(back.PicturePath), FieldText(info.PicturePath));
    EXPECT_EQ(FieldText(back.UserPhone), FieldText(info.UserPhone));
    EXPECT_EQ(back.UserID, 12);
    EXPECT_EQ(back.UserPower, 0x85);
    ASSERT_EQ(back.Devices().size(), 2u);
    EXPECT_EQ(FieldText(back.Devices()[0].DeviceName), "a&b");
    EXPECT_EQ(back.Devices()[1].DevicePort, 8000);

    // Mode bits are read back from disk; only the owner may read or write the saved file.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Without both tools, the external checks below cannot run.
    if (!HasProgram("xmllint") || !HasProgram("python3"))
        HALVEX_PEER_MISSING("xmllint or python3 missing");
    EXPECT_EQ(RunCommand({"xmllint", "--noout", path}).exitCode, 0);
    const auto py = RunCommand({"python3", "-c",
                                "import sys, xml.etree.ElementTree as ET\n"
                                "r = ET.parse(sys.argv[1]).getroot()\n"
                                "print(r.tag, ' '.join(r.attrib))\n"
                                "for d in r: print(d.tag, ' '.join(d.attrib))\n",
                                path});
    // The script prints attribute names in file order, so this string fixes the order in which the
    // writer emits them, root first, then each device.
    EXPECT_EQ(py.output,
              "Userinfo UserName PicturePath UserPhone UserPassword UserID UserType UserPower\n"
              "UserDevice DeviceName DeviceIP DeviceType DevicePort\n"
              "UserDevice DeviceName DeviceIP DeviceType DevicePort\n");

    // An account without devices: a root without children.
    XMLUserInfo empty;
    // Saving an empty record to the same path must drop the two device children written before.
    ASSERT_EQ(empty.SaveFile(path.c_str()), 0);
    EXPECT_EQ(ReadFile(path).find("UserDevice"), std::string::npos);
    // Loading a childless file into a record that already has two devices must clear them, not
    // keep them.
    ASSERT_EQ(back.LoadFile(path.c_str()), 0);
    EXPECT_TRUE(back.Devices().empty());
}

// Each missing attribute stops the read with its code; what was stored
// before the stop stays, nothing after it is touched.
TEST(UserInfoFile, MissingAttributesAndBadFiles)
{
    TempDir dir;
    const std::string path = dir.file("userinfo.xml");
    const std::string full = "UserName=\"n\" PicturePath=\"p\" UserPhone=\"t\" UserPassword=\"8B76FC7FC34918AF\" "
                             "UserID=\"9\" UserType=\"1\" UserPower=\"3\"";
    // Removes one attribute with its quoted value: it finds "name=", skips to the opening quote
    // and erases through the closing quote. A double space is left behind, which is still valid
    // XML.
    auto without = [&](const std::string& attr) {
        std::string s = full;
        const auto at = s.find(attr + "=");
        const auto end = s.find('"', s.find('"', at) + 1);
        s.erase(at, end - at + 1);
        return "<Userinfo " + s + "/>";
    };
    struct Case {
        std::string xml;
        int code;
        int userId;      // after the read, starting from 1
        bool textsCopied;
        size_t devices;
    };
    // Read together, these cases show that the root's text attributes are checked first but copied
    // only once every attribute is present. UserID, by contrast, is stored as soon as it is read.
    // So a missing UserType leaves UserID at 9 but the name still "before". For devices, the first
    // complete device is kept, and the third is never read after the second fails.
    const Case cases[] = {
        {without("UserName"), -402, 1, false, 0},
        {without("PicturePath"), -402, 1, false, 0},
        {without("UserPassword"), -402, 1, false, 0},
        {without("UserID"), -401, 1, false, 0},
        {without("UserType"), -401, 9, false, 0},
        {without("UserPower"), -401, 9, false, 0},
        {"<Other " + full + "/>", -201, 1, false, 0},
        {"<Userinfo " + full + "><UserDevice DeviceName=\"a\" DeviceIP=\"1\" DeviceType=\"1\" DevicePort=\"2\"/>"
         "<UserDevice DeviceName=\"b\" DeviceType=\"1\" DevicePort=\"2\"/><UserDevice DeviceName=\"c\" "
         "DeviceIP=\"3\" DeviceType=\"1\" DevicePort=\"2\"/></Userinfo>", -402, 9, true, 1},
        {"<Userinfo " + full + "><UserDevice DeviceName=\"a\" DeviceIP=\"1\" DeviceType=\"1\"/></Userinfo>",
         -401, 9, true, 0},
    };
    // Each case starts from UserID 1 and the name "before", so the checks show exactly which
    // fields the failing read touched.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        WriteFile(path, c.xml);
        XMLUserInfo info;
        info.UserID = 1;
        halvex3::SetField(info.UserName, "before");
        EXPECT_EQ(info.LoadFile(path.c_str()), c.code);
        EXPECT_EQ(info.UserID, c.userId);
        EXPECT_EQ(FieldText(info.UserName), c.textsCopied ? "n" : "before");
        EXPECT_EQ(info.Devices().size(), c.devices);
    }

    // Files that do not load leave the record as it was, devices included.
    XMLUserInfo info;
    // A good load first fills the record, so that a failed load can be seen to leave it alone.
    ASSERT_EQ(info.LoadFile(Fixture("userinfo.xml").c_str()), 0);
    // An empty file, an unclosed tag and bytes that form no document all count as unparsable.
    for (const std::string& bad : {std::string(), std::string("<Userinfo UserName=\"x\""), std::string("\xff\xfe<")}) {
        WriteFile(path, bad);
        EXPECT_EQ(info.LoadFile(path.c_str()), -102);
        EXPECT_EQ(info.Devices().size(), 2u);
        EXPECT_EQ(FieldText(info.UserName), "Admin");
    }
    // A missing file gets the same code as an unparsable one, and a save into a folder that does
    // not exist gets it too.
    EXPECT_EQ(info.LoadFile(dir.file("missing.xml").c_str()), -102);
    EXPECT_EQ(info.LoadFile(nullptr), -101);
    EXPECT_EQ(info.SaveFile(nullptr), -101);
    EXPECT_EQ(info.SaveFile(dir.file("no/such/folder.xml").c_str()), -102);

    // Overlong texts are cut to their fields without splitting a character.
    WriteFile(path, "<Userinfo UserName=\"" + std::string(300, 'x') + "\" PicturePath=\"\" UserPhone=\"" +
                        std::string(200, 'y') + "\" UserPassword=\"\" UserID=\"1\" UserType=\"0\" UserPower=\"0\"/>");
    // 300 x's keep 255 and 200 y's keep 127. These texts are single-byte, so the lengths pin only
    // the field limits, not the character boundary rule.
    ASSERT_EQ(info.LoadFile(path.c_str()), 0);
    EXPECT_EQ(FieldText(info.UserName).size(), 255u);
    EXPECT_EQ(FieldText(info.UserPhone).size(), 127u);
}

// Devices are matched by IP for deletion, and CopyFrom replaces the whole record, devices
// included.
TEST(UserInfoFile, DevicesAndCopies)
{
    XMLUserInfo info;
    info.AddDevice(UserDevice("a", "1.1.1.1", 1, 1));
    info.AddDevice(UserDevice("b", "2.2.2.2", 1, 2));
    info.AddDevice(UserDevice("c", "2.2.2.2", 1, 3));
    // No device has this IP, so the call returns -1 and the list is left untouched.
    EXPECT_EQ(info.DeleteDevice("9.9.9.9"), -1);
    EXPECT_EQ(info.Devices().size(), 3u);
    EXPECT_EQ(info.DeleteDevice("2.2.2.2"), 0);  // only the first match
    ASSERT_EQ(info.Devices().size(), 2u);
    // After "b" is removed, "c" moves up to index 1 and keeps its port 3.
    EXPECT_EQ(info.Devices()[1].DevicePort, 3);

    XMLUserInfo copy;
    // This device must be gone after the copy; the copied list has two entries, and "a" comes
    // first.
    copy.AddDevice(UserDevice("old", "x", 0, 0));
    info.UserPower = 7;
    halvex3::SetField(info.UserPassword, "8B76FC7FC34918AF");
    // A null source is refused with -1.
    EXPECT_EQ(copy.CopyFrom(nullptr), -1);
    ASSERT_EQ(copy.CopyFrom(&info), 0);
    EXPECT_EQ(copy.UserPower, 7);
    EXPECT_EQ(FieldText(copy.UserPassword), "8B76FC7FC34918AF");
    ASSERT_EQ(copy.Devices().size(), 2u);
    EXPECT_EQ(FieldText(copy.Devices()[0].DeviceName), "a");
}

// Name lookups and duplicate checks ignore case. A rejected add does not use up an id, and a
// deleted id is not handed out again.
TEST(UserListFile, LoadsWritesAndNeverReusesIds)
{
    XMLUserList list;
    ASSERT_EQ(list.LoadFile(Fixture("userlist.xml").c_str()), 0);
    EXPECT_EQ(list.Count(), 3u);
    // Matches the fixture's counter. After one add it reaches 8, which the saved GlobalID shows.
    EXPECT_EQ(list.NextId(), 7);
    USER_LIST_INFO e{};
    ASSERT_EQ(list.GetUserById(5, &e), 0);
    EXPECT_EQ(FieldText(e.UserName), "nightshift");
    EXPECT_TRUE(list.IsUserExist("ADMIN"));
    EXPECT_TRUE(list.IsUserExist("Velum"));
    EXPECT_FALSE(list.IsUserExist("admin2"));
    USER_LIST_INFO dup = Entry("aDmIn");
    EXPECT_EQ(list.AddUser(&dup), -1);
    USER_LIST_INFO added = Entry("day");
    // AddUser returns the new id and also writes it into the entry it was given.
    EXPECT_EQ(list.AddUser(&added), 7);
    EXPECT_EQ(added.UserID, 7);
    EXPECT_EQ(list.DeleteUser(2), 0);
    // Deleting an id that is already gone returns -1.
    EXPECT_EQ(list.DeleteUser(2), -1);

    TempDir dir;
    const std::string path = dir.file("userlist.xml");
    ASSERT_EQ(list.SaveFile(path.c_str()), 0);
    if (HasProgram("python3")) {
        const auto py = RunCommand({"python3", "-c",
                                    "import sys, xml.etree.ElementTree as ET\n"
                                    "r = ET.parse(sys.argv[1]).getroot()\n"
                                    "for c in r: print(c.tag, ' '.join(k + '=' + v for k, v in c.attrib.items()))\n",
                                    path});
        // GlobalID is written first, then the users in ascending id order. Id 2 is gone, and its
        // number is not reused.
        EXPECT_EQ(py.output, "GlobalID ID=8\nUser UserID=1 UserName=velum\nUser UserID=5 UserName=nightshift\n"
                             "User UserID=7 UserName=day\n");
    }
    if (HasProgram("xmllint")) {
        EXPECT_EQ(RunCommand({"xmllint", "--noout", path}).exitCode, 0);
    }

    // A list without GlobalID, or with a counter below a listed id, must not
    // give out an id that is already listed (an account would be overwritten).
    const std::pair<const char*, int> cases[] = {
        {"<Userinfo><User UserID=\"1\" UserName=\"a\"/><User UserID=\"4\" UserName=\"b\"/></Userinfo>", 5},
        {"<Userinfo><GlobalID ID=\"2\"/><User UserID=\"3\" UserName=\"a\"/></Userinfo>", 4},
        {"<Userinfo><GlobalID ID=\"7\"/><User UserID=\"3\" UserName=\"a\"/></Userinfo>", 7},
        {"<Userinfo/>", 1},
    };
    // The next id is the larger of the counter and the highest listed id plus one. With no counter
    // and ids 1 and 4, it gives 5. A counter of 2 with id 3 gives 4. A counter of 7 above id 3
    // stays 7. An empty list gives 1.
    for (const auto& [xml, next] : cases) {
        WriteFile(path, xml);
        XMLUserList fresh;
        ASSERT_EQ(fresh.LoadFile(path.c_str()), 0) << xml;
        USER_LIST_INFO n = Entry("new");
        EXPECT_EQ(fresh.AddUser(&n), next) << xml;
    }
}

TEST(UserListFile, ErrorsAndWalking)
{
    TempDir dir;
    const std::string path = dir.file("userlist.xml");
    struct Case {
        const char* xml;
        int code;
        const char* user1;  // name stored under id 1 afterwards, or null
    };
    // A GlobalID without ID fails before any user is read. A User missing UserID gives -401 and
    // one missing UserName gives -402, both after "a" is kept. A repeated id is no error: the
    // later entry replaces the earlier.
    const Case cases[] = {
        {"<Other/>", -201, nullptr},
        {"<Userinfo><GlobalID/><User UserID=\"1\" UserName=\"a\"/></Userinfo>", -401, nullptr},
        {"<Userinfo><User UserID=\"1\" UserName=\"a\"/><User UserName=\"b\"/><User UserID=\"3\" UserName=\"c\"/></Userinfo>", -401, "a"},
        {"<Userinfo><User UserID=\"1\" UserName=\"a\"/><User UserID=\"2\"/><User UserID=\"3\" UserName=\"c\"/></Userinfo>", -402, "a"},
        {"<Userinfo><User UserID=\"1\" UserName=\"a\"/><User UserID=\"1\" UserName=\"z\"/></Userinfo>", 0, "z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        WriteFile(path, c.xml);
        XMLUserList list;
        EXPECT_EQ(list.LoadFile(path.c_str()), c.code);
        USER_LIST_INFO e{};
        if (c.user1) {
            ASSERT_EQ(list.GetUserById(1, &e), 0);  // entries before the error stay
            EXPECT_EQ(FieldText(e.UserName), c.user1);
        } else {
            EXPECT_EQ(list.GetUserById(1, &e), -1);
        }
        EXPECT_EQ(list.GetUserById(3, &e), -1);  // nothing after the error
    }

    XMLUserList list;
    ASSERT_EQ(list.LoadFile(Fixture("userlist.xml").c_str()), 0);
    // A file that does not parse leaves the three loaded users in place.
    for (const char* bad : {"", "<Userinfo><User", "garbage"}) {
        WriteFile(path, bad);
        EXPECT_EQ(list.LoadFile(path.c_str()), -102);
        EXPECT_EQ(list.Count(), 3u);  // unchanged
    }

    // Walk: ascending ids; erasing every entry on the way empties the list.
    USER_LIST_INFO e{};
    std::vector<int> ids;
    // With false, GetNextUser only moves on. The cap of 10 stops the loop if the walk never ends.
    for (int r = list.GetFirstUser(&e); r == 0 && ids.size() < 10; r = list.GetNextUser(&e, false))
        ids.push_back(e.UserID);
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 5}));
    ASSERT_EQ(list.GetFirstUser(&e), 0);
    int steps = 0;
    // With true, the current entry is erased before moving on. Starting at id 1: erasing 1 lands
    // on 2, erasing 2 lands on 5, and erasing 5 finds nothing and returns -1. That gives two
    // successful steps and an empty list.
    while (list.GetNextUser(&e, true) == 0 && steps < 10)
        ++steps;
    EXPECT_EQ(steps, 2);
    EXPECT_EQ(list.Count(), 0u);
    // On an empty list, both the walk and its restart return -1.
    EXPECT_EQ(list.GetNextUser(&e, true), -1);
    EXPECT_EQ(list.GetFirstUser(&e), -1);
}
