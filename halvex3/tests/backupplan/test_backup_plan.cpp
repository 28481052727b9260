// backup.xml and backupPeriod.xml: hand-written files read and written back,
// checked with xmllint (RELAX NG) and python3's minidom; malformed and
// hostile inputs give their codes; saves replace the file in one step.
#include "data/backupplan.h"
#include "data/datamanage.h"
#include "data/datapaths.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <QString>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

using halvex::test::ReadFile;
using halvex::test::RunCommand;
using halvex::test::TempDir;
using halvex::test::WriteFile;

namespace {

// Gives true when the tool is on the path. Otherwise it gives false so the caller skips its check,
// and when UnderCi reports true it also records a non-fatal failure so an absent tool is not
// silently passed.
bool NeedTool(const char* tool)
{
    if (halvex::test::HasProgram(tool))
        return true;
    if (halvex::test::UnderCi())
        ADD_FAILURE() << tool << " missing";
    return false;
}

void CheckSchema(const std::string& path, const char* schema)
{
    // Without xmllint the schema check is skipped, not failed.
    if (!NeedTool("xmllint"))
        return;
    // The schema is read from the test folder in the source tree, so the test must run with
    // SourceDir pointing at a full checkout.
    const std::string rng = halvex::test::SourceDir() + "/halvex3/tests/backupplan/" + schema;
    // --noout stops xmllint echoing the document, so the output holds only diagnostics; they are
    // printed together with the checked file when the exit code is not 0.
    const auto r = RunCommand({"xmllint", "--noout", "--relaxng", rng, path});
    EXPECT_EQ(r.exitCode, 0) << r.output << ReadFile(path);
}

// Every element as "tag:attr=value,..." in document order, attributes in
// file order, as python3's minidom reads them.
std::string Dump(const std::string& path)
{
    // An empty result means "not checked", and callers compare only a non-empty dump.
    if (!NeedTool("python3"))
        return {};
    const auto r = RunCommand({"python3", "-c",
                               "import sys, xml.dom.minidom as m\n"
                               "d = m.parse(sys.argv[1])\n"
                               "out = []\n"
                               "def walk(e):\n"
                               "    a = [e.attributes.item(i) for i in range(e.attributes.length)]\n"
                               "    out.append(e.tagName + ':' + ','.join(x.name + '=' + x.value for x in a))\n"
                               "    for c in e.childNodes:\n"
                               "        if c.nodeType == c.ELEMENT_NODE: walk(c)\n"
                               "walk(d.documentElement)\n"
                               "sys.stdout.buffer.write('\\n'.join(out).encode('utf-8'))\n",
                               path});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
}

// Input for the plan tests: every predefined XML entity plus multibyte UTF-8 in Name, Cover 5, two
// Disk elements and an element the loader does not know. The test expects Cover to come back as 1
// and Unknown to be absent after a save.
const char kBackup[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<BackupManager>\n"
    "  <Maininfo Name=\"Gate &amp; &lt;yard&gt; &quot;east&quot; it&apos;s \xE5\x8C\x97\xE9\x97\xA8\" "
    "PacketTime=\"20\" Cover=\"5\" Reservetime=\"7\" Linkpackettime=\"3\">\n"
    "    <Disk Diskid=\"2\"/><Disk Diskid=\"4\"/>\n"
    "  </Maininfo>\n"
    "  <Unknown/>\n"
    "  <ChannelS>\n"
    "    <Channel DevID=\"1\" ChannelNo=\"0\" Name=\"Channel0\" channeltype=\"2\"/>\n"
    "    <Channel DevID=\"10\" ChannelNo=\"3\" Name=\"Port3\" channeltype=\"3\"/>\n"
    "  </ChannelS>\n"
    "</BackupManager>\n";

// WeekNo 1 appears twice and one Week has no periods, and the days are out of order. The test
// expects all three weeks kept in file order.
const char kPeriods[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<BackupManager><Weeks>\n"
    "  <Week WeekNo=\"1\"><Period Status=\"2\" StartTime=\"3600\" EndTime=\"7200\"/>"
    "<Period Status=\"2\" StartTime=\"9000\" EndTime=\"10800\"/></Week>\n"
    "  <Week WeekNo=\"0\"><Period Status=\"2\" StartTime=\"0\" EndTime=\"86400\"/></Week>\n"
    "  <Week WeekNo=\"1\"/>\n"
    "</Weeks></BackupManager>\n";

} // namespace

TEST(BackupPlanFiles, HandWrittenPlanReadAndWrittenBack)
{
    TempDir tmp;
    const std::string path = tmp.file("backup.xml");
    WriteFile(path, kBackup);
    CXmlBackUpManager plan;
    ASSERT_EQ(plan.LoadFile(path.c_str()), 0);
    EXPECT_STREQ(plan.GetName(), "Gate & <yard> \"east\" it's \xE5\x8C\x97\xE9\x97\xA8");
    EXPECT_EQ(plan.GetPacketTime(), 20);
    // The file says 5 but the read value is 1, and a missing Cover reads as 0 (see
    // MalformedInputs).
    EXPECT_EQ(plan.GetCover(), 1);
    EXPECT_EQ(plan.GetLinkPacketTime(), 3);
    EXPECT_EQ(plan.GetReserveTime(), 7);
    ASSERT_EQ(plan.Disks().size(), 2u);
    // GetFirstChannel and GetNextChannel walk a cursor held inside plan.
    CXmlBackupChannel* c = plan.GetFirstChannel();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->channeltype, 2);
    c = plan.GetNextChannel();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->DevID, 10);
    EXPECT_STREQ(c->Name, "Port3");
    EXPECT_EQ(plan.GetNextChannel(), nullptr);
    // A second call past the end still gives nullptr, so the cursor does not wrap round to the
    // first channel.
    EXPECT_EQ(plan.GetNextChannel(), nullptr);

    // SaveFile writes back to the path given to LoadFile.
    ASSERT_EQ(plan.SaveFile(), 0);
    // The saved file is readable and writable by its owner only.
    EXPECT_EQ(std::filesystem::status(path).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::string written = ReadFile(path);
    // rfind with position 0 matches only at the start, so this checks the declaration is the very
    // first text.
    EXPECT_EQ(written.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << written;
    EXPECT_EQ(written.find("standalone"), std::string::npos);
    CheckSchema(path, "backup.rng");
    const std::string dump = Dump(path);
    // The dump lists attributes in file order, so this also fixes the attribute order the writer
    // uses.
    if (!dump.empty())
        EXPECT_EQ(dump, "BackupManager:\n"
                        "Maininfo:Name=Gate & <yard> \"east\" it's \xE5\x8C\x97\xE9\x97\xA8,PacketTime=20,Cover=1,"
                        "Reservetime=7,Linkpackettime=3\n"
                        "Disk:Diskid=2\nDisk:Diskid=4\n"
                        "ChannelS:\n"
                        "Channel:DevID=1,ChannelNo=0,Name=Channel0,channeltype=2\n"
                        "Channel:DevID=10,ChannelNo=3,Name=Port3,channeltype=3");

    // A shorter name replaces the whole old one; no channels: no ChannelS.
    plan.SetName("B");
    // The name read back is still "B", so a null name leaves the current one in place.
    plan.SetName(nullptr);
    plan.ClearChannels();
    ASSERT_EQ(plan.SaveFile(), 0);
    CXmlBackUpManager again;
    ASSERT_EQ(again.LoadFile(path.c_str()), 0);
    EXPECT_STREQ(again.GetName(), "B");
    EXPECT_EQ(again.ChannelCount(), 0u);
    EXPECT_EQ(ReadFile(path).find("ChannelS"), std::string::npos);
    CheckSchema(path, "backup.rng");
}

TEST(BackupPlanFiles, HandWrittenPeriodsReadAndWrittenBack)
{
    TempDir tmp;
    const std::string path = tmp.file("backupPeriod.xml");
    WriteFile(path, kPeriods);
    CXmlBackupPeriodTimeManager periods;
    ASSERT_EQ(periods.LoadFile(path.c_str()), 0);
    // The duplicate and the empty week both count toward the three.
    ASSERT_EQ(periods.Weeks().size(), 3u);
    // With two weeks numbered 1, the first in file order is found.
    CXmlBackupWeek* tuesday = periods.FindWeek(1);
    ASSERT_NE(tuesday, nullptr);
    EXPECT_EQ(tuesday->PeriodCount(), 2u);  // the first of the two days 1
    // Index 1 is expected to give the second period (StartTime 9000), so periods are counted from
    // zero.
    CXmlBackupPeriod* p = tuesday->FindPeriod(1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->StartTime, 9000);
    EXPECT_EQ(p->EndTime, 10800);
    // No null check is made here because the input holds a week 0 with one period.
    EXPECT_EQ(periods.FindWeek(0)->GetFirstPeriod()->EndTime, 86400);
    EXPECT_EQ(periods.FindWeek(6), nullptr);

    ASSERT_EQ(periods.SaveFile(), 0);
    EXPECT_EQ(std::filesystem::status(path).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    CheckSchema(path, "backupperiod.rng");
    const std::string dump = Dump(path);
    if (!dump.empty())
        EXPECT_EQ(dump, "BackupManager:\nWeeks:\nWeek:WeekNo=1\n"
                        "Period:Status=2,StartTime=3600,EndTime=7200\nPeriod:Status=2,StartTime=9000,EndTime=10800\n"
                        "Week:WeekNo=0\nPeriod:Status=2,StartTime=0,EndTime=86400\nWeek:WeekNo=1");

    periods.ClearWeeks();
    ASSERT_EQ(periods.SaveFile(), 0);
    // Dump is called twice, and a missing python3 makes both sides "BackupManager:". After
    // ClearWeeks not even an empty Weeks element is written.
    EXPECT_EQ(Dump(path).empty() ? std::string("BackupManager:") : Dump(path), "BackupManager:");
}

// Malformed and hostile inputs: each gives its code, nothing crashes.
TEST(BackupPlanFiles, MalformedInputs)
{
    TempDir tmp;
    const std::string path = tmp.file("in.xml");
    // Each text is given to both loaders, with the code each one is expected to return.
    struct Case {
        const char* what;
        std::string text;
        int backup;   // CXmlBackUpManager::LoadFile
        int periods;  // CXmlBackupPeriodTimeManager::LoadFile
    } cases[] = {
        {"truncated", std::string(kBackup).substr(0, 120), -102, -102},
        {"not xml", "\x01\x02garbage", -102, -102},
        {"wrong root", "<Backup><Maininfo Name=\"x\"/></Backup>", -201, -201},
        {"channel without name",
         "<BackupManager><ChannelS><Channel DevID=\"1\" Name=\"a\"/><Channel DevID=\"2\"/>"
         "<Channel DevID=\"3\" Name=\"c\"/></ChannelS></BackupManager>",
         -202, 0},
        {"attributes missing",
         "<BackupManager><Maininfo/><ChannelS><Channel Name=\"n\"/></ChannelS>"
         "<Weeks><Week><Period/></Week></Weeks></BackupManager>",
         0, 0},
        {"numbers beyond int",
         "<BackupManager><Maininfo PacketTime=\"2147483648\" Linkpackettime=\"-99999999999\"/>"
         "<ChannelS><Channel DevID=\"1099511627776\" ChannelNo=\"-5\" Name=\"n\"/></ChannelS>"
         "<Weeks><Week WeekNo=\"9\"><Period StartTime=\"86401\" EndTime=\"-1\"/></Week></Weeks></BackupManager>",
         0, 0},
    };
    for (const Case& c : cases) {
        WriteFile(path, c.text);
        CXmlBackUpManager plan;
        EXPECT_EQ(plan.LoadFile(path.c_str()), c.backup) << c.what;
        CXmlBackupPeriodTimeManager periods;
        EXPECT_EQ(periods.LoadFile(path.c_str()), c.periods) << c.what;
        // Loading stops at the nameless second channel with -202, keeping only the first; the
        // third is never read. The period loader ignores ChannelS and returns 0.
        if (std::string(c.what) == "channel without name")
            EXPECT_EQ(plan.ChannelCount(), 1u);
        if (std::string(c.what) == "attributes missing") {
            EXPECT_EQ(plan.GetPacketTime(), 0);
            EXPECT_EQ(plan.GetCover(), 0);
            // A Week without WeekNo is found as week 0, and a Period without Status reads Status
            // 0.
            EXPECT_EQ(periods.FindWeek(0)->GetFirstPeriod()->Status, 0);
        }
        if (std::string(c.what) == "numbers beyond int") {
            // Values outside int are clamped: 2147483648 to INT_MAX, -99999999999 to INT_MIN,
            // 1099511627776 to INT_MAX.
            EXPECT_EQ(plan.GetPacketTime(), INT_MAX);
            EXPECT_EQ(plan.GetLinkPacketTime(), INT_MIN);
            EXPECT_EQ(plan.GetFirstChannel()->DevID, INT_MAX);
            // Kept as read: what the values mean is the editor's business.
            EXPECT_EQ(periods.FindWeek(9)->GetFirstPeriod()->StartTime, 86401);
        }
    }
    CXmlBackUpManager plan;
    // A null path gives -101, and so does a save on a manager that never loaded, since it has no
    // path.
    EXPECT_EQ(plan.LoadFile(nullptr), -101);
    EXPECT_EQ(plan.SaveFile(), -101);
    CXmlBackupPeriodTimeManager periods;
    EXPECT_EQ(periods.LoadFile(nullptr), -101);
    EXPECT_EQ(periods.SaveFile(), -101);
    // A file that does not exist gives -102, like one that cannot be parsed.
    EXPECT_EQ(plan.LoadFile(tmp.file("missing.xml").c_str()), -102);

    // A 50 MB file is refused without being parsed.
    {
        std::ofstream big(path, std::ios::binary | std::ios::trunc);
        big << "<BackupManager><ChannelS>";
        const std::string row(1000, ' ');
        // 51,200 rows of 1000 spaces make 51,200,000 bytes of padding between the tags.
        for (int i = 0; i < 50 * 1024; ++i)
            big << row;
        big << "</ChannelS></BackupManager>";
    }
    EXPECT_EQ(plan.LoadFile(path.c_str()), -102);
    EXPECT_EQ(periods.LoadFile(path.c_str()), -102);
}

// Texts longer than their fields are cut at a character boundary; a failed
// save keeps the old file.
TEST(BackupPlanFiles, LongTextsAndFailedSaves)
{
    TempDir tmp;
    const std::string path = tmp.file("backup.xml");
    std::string longName;
    // Each character is three bytes, so no byte cut below 300 ends on a boundary unless it is a
    // multiple of three.
    for (int i = 0; i < 100; ++i)
        longName += "\xE5\x8C\x97";  // 300 bytes of three-byte characters
    WriteFile(path, "<BackupManager><Maininfo Name=\"" + longName +
                        "\"/><ChannelS><Channel Name=\"" + longName + "\"/></ChannelS></BackupManager>");
    CXmlBackUpManager plan;
    ASSERT_EQ(plan.LoadFile(path.c_str()), 0);
    // 255 bytes are exactly 85 whole characters. The channel Name keeps 33 bytes, which is 11
    // characters.
    EXPECT_EQ(std::strlen(plan.GetName()), 255u);
    EXPECT_EQ(std::strlen(plan.GetFirstChannel()->Name), 33u);
    EXPECT_EQ(std::string(plan.GetName()), longName.substr(0, 255));

    // This save leaves a known good file to compare against after the failed saves.
    ASSERT_EQ(plan.SaveFile(), 0);
    const std::string before = ReadFile(path);
    std::filesystem::remove(path);
    // Putting a folder at the path makes the replacing write fail, and SaveFile reports -102.
    std::filesystem::create_directory(path);  // a file cannot replace it
    EXPECT_EQ(plan.SaveFile(), -102);
    std::filesystem::remove(path);
    WriteFile(path, before);
    std::filesystem::create_directory(tmp.file("ro"));
    CXmlBackupPeriodTimeManager periods;
    // The load fails, but the save below gives -102 rather than -101, so the save is tried at the
    // folder's path.
    EXPECT_EQ(periods.LoadFile(tmp.file("ro").c_str()), -102);  // a folder, not a file
    EXPECT_EQ(periods.SaveFile(), -102);
    // Neither failed save touched the file restored above.
    EXPECT_EQ(ReadFile(path), before);
}

// The data store loads both files from the user's folder at login and
// starts empty for the next user.
TEST(BackupPlanFiles, LoadedWithTheUserData)
{
    TempDir tmp;
    std::filesystem::create_directories(tmp.file("bin"));
    std::filesystem::create_directories(tmp.file("User/velum"));
    WriteFile(tmp.file("User/velum/backup.xml"), kBackup);
    WriteFile(tmp.file("User/velum/backupPeriod.xml"), kPeriods);
    // The program directory is process-wide state, and it is reset at the end of the test.
    halvex3::SetProgramDir(QString::fromStdString(tmp.file("bin")));
    // CDataManage is a singleton, so the user and folder set here apply to any later caller until
    // ReleaseInstance.
    CDataManage* store = CDataManage::GetInstance();
    store->SetUserName(QStringLiteral("velum"));
    store->SetUserFolder(QString::fromStdString(tmp.file("User/velum")));
    // LoadUserData reads backup.xml and backupPeriod.xml from the user folder.
    store->LoadUserData();
    EXPECT_EQ(store->GetBackupManager()->GetPacketTime(), 20);
    EXPECT_EQ(store->GetBackupManager()->ChannelCount(), 2u);
    EXPECT_EQ(store->GetBackupManager()->Path(), tmp.file("User/velum/backup.xml"));
    EXPECT_EQ(store->GetBackupPeriodManager()->Weeks().size(), 3u);
    store->ClearUserData();
    EXPECT_EQ(store->GetBackupManager()->ChannelCount(), 0u);
    // After ClearUserData PacketTime is 15, not the 0 a load gives when the attribute is missing.
    EXPECT_EQ(store->GetBackupManager()->GetPacketTime(), 15);
    EXPECT_TRUE(store->GetBackupPeriodManager()->Weeks().empty());
    // Releasing the singleton lets later tests start with a new store instead of this user's data.
    CDataManage::ReleaseInstance();
    halvex3::SetProgramDir({});
}
