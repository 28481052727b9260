/*
 * Tests the alarm-link rules: CAlarmLinkConfig loading and saving alarmlink.xml, its in-memory
 * tree of sources keyed by device, channel and channel type, each holding typed actions with
 * ordered policies, and how CDataManage loads, locks, saves and clears those rules per user. File
 * tests start from the fixture file, change or rewrite it in a TempDir, and read the result back,
 * sometimes checking it with xmllint and python3 when present. Load return codes are checked
 * together with what each failure leaves in the store, so a maintainer can see which partial
 * results a bad file keeps.
 */
#include "data/alarmlinkconfig.h"
#include "data/datamanage.h"
#include "data/datapaths.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using halvex::test::HasProgram;
using halvex::test::ReadFile;
using halvex::test::RunCommand;
using halvex::test::SourceDir;
using halvex::test::TempDir;
using halvex::test::WriteFile;

namespace {

// The fixture is only read; tests that write do so in their own TempDir.
std::string Fixture()
{
    return SourceDir() + "/halvex3/tests/data/fixtures/User/admin/alarmlink.xml";
}

// Returns false so the caller skips an optional check when the tool is absent; only when the CI
// variable is exactly "true" does a missing tool also record a failure, and even then the test
// goes on.
bool RequireTool(const char* tool)
{
    if (HasProgram(tool))
        return true;
    if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")
        ADD_FAILURE() << tool << " is missing";
    return false;
}

// Walks the config's shared source cursor from GetFirstSource to null, so the result shows the
// config's own iteration order, which is the text order of the keys.
std::vector<std::string> Keys(CAlarmLinkConfig& config)
{
    std::vector<std::string> keys;
    for (CAlarmLinkSource* s = config.GetFirstSource(); s; s = config.GetNextSource())
        keys.push_back(CAlarmLinkConfig::SourceKey(s->GetDevID(), s->GetChannel(), s->GetChannelType()));
    return keys;
}

// Prepoint and every other field start at zero from the value-initialisation; only stayTime gets a
// fixed non-zero value.
ALARM_LINK_POLICY Policy(int dev, short channel, short window, int decoder = 0, short decoderChannel = -1)
{
    ALARM_LINK_POLICY p{};
    p.DevID = dev;
    p.Channel = channel;
    p.window = window;
    p.stayTime = 30;
    p.Decoder = decoder;
    p.DecoderChanner = decoderChannel;
    return p;
}

// The save check below uses rfind with position 0, which can only match at the very start, so the
// declaration must be the file's first bytes.
const char* kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

} // namespace

TEST(AlarmLinkFile, LoadsTheHandWrittenFile)
{
    CAlarmLinkConfig config;
    // A return of 0 means the whole file was read.
    ASSERT_EQ(config.Load(Fixture().c_str()), 0);
    // Keys order as text: device 10 before device 2.
    EXPECT_EQ(Keys(config), (std::vector<std::string>{"10:1:1", "2:0:0", "7:2:1"}));

    CAlarmLinkSource* cam = config.FindSource(2, 0, 0);
    ASSERT_NE(cam, nullptr);
    // Three actions exist, and the sensor type is not one of them, so GetAction returns null for
    // it.
    EXPECT_EQ(cam->Actions().size(), 3u);
    EXPECT_EQ(cam->GetAction(ALARM_LINK_SENSOR), nullptr);
    CAlarmLinkAction* motion = cam->GetAction(ALARM_LINK_MOTION);
    ASSERT_NE(motion, nullptr);
    EXPECT_EQ(motion->AlarmRecord, 1);
    EXPECT_EQ(motion->TimeBefore, 5);
    EXPECT_EQ(motion->TimeAfter, 30);
    EXPECT_EQ(motion->Emap, 1);
    EXPECT_EQ(motion->Capture, 0);
    EXPECT_EQ(motion->Sound, 1);
    ASSERT_EQ(motion->Policies().size(), 2u);
    const ALARM_LINK_POLICY& second = motion->Policies()[1];
    EXPECT_EQ(second.DevID, 10);
    EXPECT_EQ(second.Channel, 3);
    EXPECT_EQ(second.window, 4);
    EXPECT_EQ(second.stayTime, 600);
    EXPECT_EQ(second.Prepoint, 7);
    EXPECT_EQ(second.Decoder, 12);
    EXPECT_EQ(second.DecoderChanner, 2);
    // The first policy gets the -1 decoder channel.
    EXPECT_EQ(motion->Policies()[0].DecoderChanner, -1);
    EXPECT_EQ(cam->GetAction(ALARM_LINK_VIDEO_LOST)->Capture, 1);
    EXPECT_EQ(cam->GetAction(ALARM_LINK_SHELTER)->Sound, 1);

    const CAlarmLinkAction* sensor = config.FindSource(10, 1, 1)->GetAction(ALARM_LINK_SENSOR);
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->TimeAfter, 120);
    EXPECT_EQ(sensor->Policies().at(0).stayTime, 43200);
    // A source without actions is still loaded, and HasSource compares the channel type too: 7:2:1
    // exists, 7:2:0 does not.
    EXPECT_TRUE(config.FindSource(7, 2, 1)->Actions().empty());
    EXPECT_FALSE(config.HasSource(7, 2, 0));
}

// The saved file keeps the order the backup program and older clients read:
// sources by key, actions in the fixed type order, policies in list order,
// attributes in their documented order.
TEST(AlarmLinkFile, SaveWritesTheDocumentedOrder)
{
    TempDir dir;
    CAlarmLinkConfig config;
    ASSERT_EQ(config.Load(Fixture().c_str()), 0);
    // Identifiers written unsigned must come back as the negative ints they were.
    CAlarmLinkSource* odd = config.CreateSource(-1, 5, 0);
    odd->AddAction(ALARM_LINK_MOTION)->AddPolicy(Policy(-2, -3, 1, -4, -5));
    const std::string path = dir.file("alarmlink.xml");
    ASSERT_EQ(config.Save(path.c_str()), 0);
    EXPECT_EQ(ReadFile(path).rfind(kHeader, 0), 0u) << ReadFile(path);

    CAlarmLinkConfig back;
    ASSERT_EQ(back.Load(path.c_str()), 0);
    // "-1:5:0" sorts first because '-' precedes every digit in text order, just as "10" precedes
    // "2".
    EXPECT_EQ(Keys(back), (std::vector<std::string>{"-1:5:0", "10:1:1", "2:0:0", "7:2:1"}));
    const ALARM_LINK_POLICY p = back.FindSource(-1, 5, 0)->GetAction(ALARM_LINK_MOTION)->Policies().at(0);
    EXPECT_EQ(p.DevID, -2);
    EXPECT_EQ(p.Channel, -3);
    EXPECT_EQ(p.Decoder, -4);
    EXPECT_EQ(p.DecoderChanner, -5);
    // Writing what was read gives the same file.
    const std::string again = dir.file("again.xml");
    ASSERT_EQ(back.Save(again.c_str()), 0);
    // Saving what was loaded must give byte-identical output, so the save order is fully
    // determined by the data.
    EXPECT_EQ(ReadFile(again), ReadFile(path));

    if (RequireTool("xmllint")) {
        // With --noout xmllint prints nothing for a well-formed file and exits 0; any output is
        // shown on failure.
        const auto lint = RunCommand({"xmllint", "--noout", path});
        EXPECT_EQ(lint.exitCode, 0) << lint.output;
    }
    if (!RequireTool("python3"))
        return;
    // The script prints each element with its attributes in document order, indented two spaces
    // per level, so the expected text pins element nesting and attribute order together.
    const auto py = RunCommand({"python3", "-c",
                                "import sys, xml.dom.minidom as m\n"
                                "d = m.parse(sys.argv[1])\n"
                                "def walk(e, depth):\n"
                                "  a = e.attributes\n"
                                "  print('  ' * depth + e.tagName + ' ' + ' '.join(a.item(i).name + '=' + a.item(i).value for i in range(a.length)))\n"
                                "  for c in e.childNodes:\n"
                                "    if c.nodeType == c.ELEMENT_NODE: walk(c, depth + 1)\n"
                                "walk(d.documentElement, 0)\n",
                                path});
    ASSERT_EQ(py.exitCode, 0) << py.output;
    // DevID and Decoder are written unsigned: -1 becomes 4294967295, -2 becomes 4294967294 and -4
    // becomes 4294967292, while Channel and DecoderChanner stay signed (-3, -5); the new action
    // carries the defaults 10 and 60, and source 7 has no child elements.
    EXPECT_EQ(py.output,
              "AlarmLink \n"
              "  AlarmDevice DevID=4294967295 Channel=5 ChannelType=0\n"
              "    MotionDetecet AlarmRecord=0 TimeBefore=10 TimeAfter=60 Emap=0 Capture=0 Sound=0\n"
              "      Policy DevID=4294967294 Channel=-3 window=1 Prepoint=0 stayTime=30 Decoder=4294967292 DecoderChanner=-5\n"
              "  AlarmDevice DevID=10 Channel=1 ChannelType=1\n"
              "    AlarmSensor AlarmRecord=1 TimeBefore=15 TimeAfter=120 Emap=1 Capture=1 Sound=1\n"
              "      Policy DevID=2 Channel=0 window=8 Prepoint=3 stayTime=43200 Decoder=0 DecoderChanner=-1\n"
              "  AlarmDevice DevID=2 Channel=0 ChannelType=0\n"
              "    MotionDetecet AlarmRecord=1 TimeBefore=5 TimeAfter=30 Emap=1 Capture=0 Sound=1\n"
              "      Policy DevID=2 Channel=1 window=0 Prepoint=0 stayTime=20 Decoder=0 DecoderChanner=-1\n"
              "      Policy DevID=10 Channel=3 window=4 Prepoint=7 stayTime=600 Decoder=12 DecoderChanner=2\n"
              "    VideoLost AlarmRecord=0 TimeBefore=10 TimeAfter=60 Emap=0 Capture=1 Sound=0\n"
              "    VideoShelter AlarmRecord=0 TimeBefore=10 TimeAfter=60 Emap=0 Capture=0 Sound=1\n"
              "  AlarmDevice DevID=7 Channel=2 ChannelType=1\n");
}

// Each case first loads the fixture into a fresh config and then loads the case file over it, so
// the check sees what a failed or partial load leaves of the earlier contents.
TEST(AlarmLinkFile, LoadCodesAndWhatStays)
{
    struct Case {
        const char* name;
        const char* text;  // nullptr: no file at all
        int code;
        std::function<void(CAlarmLinkConfig&)> check;
    };
    // Three keys means the fixture's sources survived the failed load untouched.
    const auto unchanged = [](CAlarmLinkConfig& c) { EXPECT_EQ(Keys(c).size(), 3u) << "store must be unchanged"; };
    // Codes as these cases show them: -102 when the file is missing or not parseable XML, with the
    // store untouched; -201 when the root is wrong, leaving it empty; -401 when a required
    // attribute is missing, keeping what was read before the bad element and nothing after it; 0
    // when the file loads, duplicates included.
    const std::vector<Case> cases = {
        {"missing file", nullptr, -102, unchanged},
        {"truncated", "<AlarmLink><AlarmDevice DevID=\"1\" Channel=\"0\" ChannelType=\"0\">", -102, unchanged},
        {"not xml", "alarm rules", -102, unchanged},
        {"empty file", "", -102, unchanged},
        {"no root", "<AlarmRules><AlarmDevice DevID=\"1\" Channel=\"0\" ChannelType=\"0\"/></AlarmRules>", -201,
         [](CAlarmLinkConfig& c) { EXPECT_EQ(Keys(c).size(), 0u); }},
        {"source without ChannelType",
         "<AlarmLink><AlarmDevice DevID=\"1\" Channel=\"0\" ChannelType=\"0\"/>"
         "<AlarmDevice DevID=\"3\" Channel=\"0\"/><AlarmDevice DevID=\"4\" Channel=\"0\" ChannelType=\"0\"/></AlarmLink>",
         -401, [](CAlarmLinkConfig& c) { EXPECT_EQ(Keys(c), std::vector<std::string>{"1:0:0"}); }},
        {"action without Sound",
         "<AlarmLink><AlarmDevice DevID=\"1\" Channel=\"0\" ChannelType=\"0\">"
         "<MotionDetecet AlarmRecord=\"1\" TimeBefore=\"2\" TimeAfter=\"3\" Emap=\"1\" Capture=\"1\"/>"
         "<VideoLost AlarmRecord=\"1\" TimeBefore=\"2\" TimeAfter=\"3\" Emap=\"1\" Capture=\"1\" Sound=\"1\"/>"
         "</AlarmDevice></AlarmLink>",
         -401,
         [](CAlarmLinkConfig& c) {
             // The motion action is kept with the attributes read before the missing Sound, while
             // the VideoLost after it is never read: loading stops at the first bad element.
             CAlarmLinkSource* s = c.FindSource(1, 0, 0);
             ASSERT_NE(s, nullptr);
             const CAlarmLinkAction* a = s->GetAction(ALARM_LINK_MOTION);
             ASSERT_NE(a, nullptr);
             EXPECT_EQ(a->Capture, 1);
             EXPECT_EQ(a->TimeAfter, 3);
             EXPECT_EQ(a->Sound, 0);  // default: never read
             EXPECT_EQ(s->GetAction(ALARM_LINK_VIDEO_LOST), nullptr);
         }},
        {"policy without DecoderChanner",
         "<AlarmLink><AlarmDevice DevID=\"1\" Channel=\"0\" ChannelType=\"0\">"
         "<VideoLost AlarmRecord=\"1\" TimeBefore=\"2\" TimeAfter=\"3\" Emap=\"1\" Capture=\"1\" Sound=\"1\">"
         "<Policy DevID=\"5\" Channel=\"1\" window=\"0\" stayTime=\"10\" Prepoint=\"0\" Decoder=\"0\" DecoderChanner=\"-1\"/>"
         "<Policy DevID=\"6\" Channel=\"1\" window=\"1\" stayTime=\"10\" Prepoint=\"0\" Decoder=\"0\"/>"
         "</VideoLost></AlarmDevice></AlarmLink>",
         -401,
         [](CAlarmLinkConfig& c) {
             const CAlarmLinkAction* a = c.FindSource(1, 0, 0)->GetAction(ALARM_LINK_VIDEO_LOST);
             // Only the complete first policy is kept; the second one, lacking DecoderChanner, is
             // dropped.
             ASSERT_EQ(a->Policies().size(), 1u);
             EXPECT_EQ(a->Policies()[0].DevID, 5);
         }},
        {"duplicate source: the later wins",
         "<AlarmLink><AlarmDevice DevID=\"1\" Channel=\"0\" ChannelType=\"0\">"
         "<VideoLost AlarmRecord=\"1\" TimeBefore=\"2\" TimeAfter=\"3\" Emap=\"1\" Capture=\"1\" Sound=\"1\"/></AlarmDevice>"
         "<AlarmDevice DevID=\"1\" Channel=\"0\" ChannelType=\"0\">"
         "<AlarmSensor AlarmRecord=\"0\" TimeBefore=\"9\" TimeAfter=\"9\" Emap=\"0\" Capture=\"0\" Sound=\"0\"/></AlarmDevice>"
         "</AlarmLink>",
         0,
         [](CAlarmLinkConfig& c) {
             // One key remains, and its actions come only from the later element, so a duplicate
             // source replaces the earlier one as a whole.
             ASSERT_EQ(Keys(c), std::vector<std::string>{"1:0:0"});
             EXPECT_EQ(c.FindSource(1, 0, 0)->GetAction(ALARM_LINK_VIDEO_LOST), nullptr);
             EXPECT_EQ(c.FindSource(1, 0, 0)->GetAction(ALARM_LINK_SENSOR)->TimeBefore, 9);
         }},
        {"second VideoLost ignored",
         "<AlarmLink><AlarmDevice DevID=\"1\" Channel=\"0\" ChannelType=\"0\">"
         "<VideoLost AlarmRecord=\"1\" TimeBefore=\"2\" TimeAfter=\"3\" Emap=\"1\" Capture=\"1\" Sound=\"1\"/>"
         "<VideoLost AlarmRecord=\"0\" TimeBefore=\"8\" TimeAfter=\"8\" Emap=\"0\" Capture=\"0\" Sound=\"0\">"
         "<Policy DevID=\"5\" Channel=\"1\" window=\"0\" stayTime=\"10\" Prepoint=\"0\" Decoder=\"0\" DecoderChanner=\"-1\"/>"
         "</VideoLost></AlarmDevice></AlarmLink>",
         0,
         [](CAlarmLinkConfig& c) {
             const CAlarmLinkAction* a = c.FindSource(1, 0, 0)->GetAction(ALARM_LINK_VIDEO_LOST);
             // The first VideoLost keeps its values (TimeBefore 2); the second one and its policy
             // are skipped.
             EXPECT_EQ(a->TimeBefore, 2);
             EXPECT_TRUE(a->HasNoPolicy());
         }},
        {"odd numbers are stored as read",
         "<AlarmLink><AlarmDevice DevID=\"4294967295\" Channel=\"65537\" ChannelType=\"0\">"
         "<MotionDetecet AlarmRecord=\"7\" TimeBefore=\"-3\" TimeAfter=\"70000\" Emap=\"x\" Capture=\"12abc\" Sound=\" 1\">"
         "<Policy DevID=\"99999999999999\" Channel=\"-40\" window=\"200\" stayTime=\"-7\" Prepoint=\"300\" "
         "Decoder=\"-1\" DecoderChanner=\"99\"/>"
         "</MotionDetecet></AlarmDevice></AlarmLink>",
         0,
         [](CAlarmLinkConfig& c) {
             CAlarmLinkSource* s = c.FindSource(-1, 1, 0);  // 65537 keeps its low 16 bits
             // DevID 4294967295 is found as -1, the same 32 bits read as signed.
             ASSERT_NE(s, nullptr);
             const CAlarmLinkAction* a = s->GetAction(ALARM_LINK_MOTION);
             EXPECT_EQ(a->AlarmRecord, 7);
             EXPECT_EQ(a->TimeBefore, -3);
             // TimeAfter keeps only its low 16 bits: 70000 - 65536 = 4464.
             EXPECT_EQ(a->TimeAfter, 70000 - 65536);
             // As these expectations show, "x" reads as 0, "12abc" as 12 and " 1" as 1: leading
             // blanks are skipped and digits are read up to the first non-digit.
             EXPECT_EQ(a->Emap, 0);
             EXPECT_EQ(a->Capture, 12);
             EXPECT_EQ(a->Sound, 1);
             const ALARM_LINK_POLICY& p = a->Policies().at(0);
             EXPECT_EQ(p.DevID, -1);  // beyond 32 bits: clamped, not overflowed
             EXPECT_EQ(p.Channel, -40);
             EXPECT_EQ(p.window, 200);
             EXPECT_EQ(p.stayTime, -7);
             EXPECT_EQ(p.Prepoint, 300);
             EXPECT_EQ(p.Decoder, -1);
             EXPECT_EQ(p.DecoderChanner, 99);  // out of 0..31: the users check it
         }},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAlarmLinkConfig config;
        ASSERT_EQ(config.Load(Fixture().c_str()), 0);
        const std::string path = dir.file("case.xml");
        // The file is removed first so the missing-file case really has none and no case sees the
        // previous case's text.
        std::filesystem::remove(path);
        if (c.text)
            WriteFile(path, c.text);
        EXPECT_EQ(config.Load(path.c_str()), c.code);
        c.check(config);
    }
    CAlarmLinkConfig config;
    // A null path gives -101 for both Load and Save; a path inside a folder that does not exist
    // gives -102 on save.
    EXPECT_EQ(config.Load(nullptr), -101);
    EXPECT_EQ(config.Save(nullptr), -101);
    EXPECT_EQ(config.Save(dir.file("no/such/folder/alarmlink.xml").c_str()), -102);
}

TEST(AlarmLinkRules, PoliciesOfAnAction)
{
    // A new action starts with TimeBefore 10 and TimeAfter 60, the same defaults the save test
    // writes for its new motion action.
    CAlarmLinkAction action(ALARM_LINK_MOTION);
    EXPECT_EQ(action.TimeBefore, 10);
    EXPECT_EQ(action.TimeAfter, 60);
    ALARM_LINK_POLICY out{};
    // On an empty list both cursor calls fail with -1.
    EXPECT_EQ(action.GetFirstPolicy(&out), -1);
    EXPECT_EQ(action.GetNextPolicy(&out), -1);
    action.AddPolicy(Policy(1, 0, 0, 9, 2));
    action.AddPolicy(Policy(1, 1, 3));
    action.AddPolicy(Policy(2, 0, 5));

    // A camera's own pane and decoder output do not count as taken.
    EXPECT_FALSE(action.IsWindowUsed(1, 0, 0));
    // Window 3 belongs to policy 1:1, so it counts as taken when asked for source 1:0; policy
    // 1:0's own window 0 does not, and window 7 belongs to nobody.
    EXPECT_TRUE(action.IsWindowUsed(1, 0, 3));
    EXPECT_FALSE(action.IsWindowUsed(1, 0, 7));
    // Decoder 9 channel 2 belongs to policy 1:0, so it is free when asked as 1:0 and taken when
    // asked as 2:0; channel 3 on that decoder is free.
    EXPECT_FALSE(action.IsDecoderChannelUsed(1, 0, 9, 2));
    EXPECT_TRUE(action.IsDecoderChannelUsed(2, 0, 9, 2));
    EXPECT_FALSE(action.IsDecoderChannelUsed(2, 0, 9, 3));

    ALARM_LINK_POLICY changed = Policy(1, 1, 6);
    changed.Prepoint = 4;
    // UpdatePolicy finds the policy by DevID and Channel and replaces it; 8:8 matches nothing, so
    // -1.
    EXPECT_EQ(action.UpdatePolicy(changed), 0);
    EXPECT_EQ(action.UpdatePolicy(Policy(8, 8, 0)), -1);
    ASSERT_EQ(action.FindPolicy(1, 1, &out), 0);
    EXPECT_EQ(out.window, 6);
    EXPECT_EQ(out.Prepoint, 4);
    // The second removal finds nothing and returns -1.
    EXPECT_EQ(action.RemovePolicy(1, 0), 0);
    EXPECT_EQ(action.RemovePolicy(1, 0), -1);
    EXPECT_FALSE(action.IsLinked(1, 0));

    std::vector<int> walked;
    for (int r = action.GetFirstPolicy(&out); r == 0; r = action.GetNextPolicy(&out))
        walked.push_back(out.DevID * 10 + out.Channel);
    EXPECT_EQ(walked, (std::vector<int>{11, 20}));
    // Once past the end, further GetNextPolicy calls keep returning -1.
    EXPECT_EQ(action.GetNextPolicy(&out), -1);
}

TEST(AlarmLinkRules, CopiesAreDeep)
{
    CAlarmLinkConfig config;
    EXPECT_EQ(config.GetFirstSource(), nullptr);
    CAlarmLinkAction* action = config.CreateSource(3, 1, 0)->AddAction(ALARM_LINK_VIDEO_LOST);
    action->Sound = 1;
    action->AddPolicy(Policy(4, 0, 2));

    CAlarmLinkConfig copy;
    copy.CreateSource(99, 0, 0);
    // CopyFrom replaces the target's content: source 99 is gone afterwards.
    ASSERT_EQ(copy.CopyFrom(&config), 0);
    // A null source gives -1 and leaves the copy as it was, as the Keys check shows.
    EXPECT_EQ(copy.CopyFrom(nullptr), -1);
    EXPECT_EQ(Keys(copy), std::vector<std::string>{"3:1:0"});
    CAlarmLinkAction* copied = copy.FindSource(3, 1, 0)->GetAction(ALARM_LINK_VIDEO_LOST);
    // The copy owns separate action objects, so the changes below leave the original's Sound and
    // policy untouched.
    ASSERT_NE(copied, action);
    copied->Sound = 0;
    copied->ClearPolicies();
    EXPECT_EQ(action->Sound, 1);
    EXPECT_EQ(action->Policies().size(), 1u);

    // Clone returns a new object, held here by unique_ptr, with the same type and policies.
    std::unique_ptr<CAlarmLinkAction> clone(action->Clone());
    EXPECT_EQ(clone->GetType(), ALARM_LINK_VIDEO_LOST);
    EXPECT_EQ(clone->Policies().size(), 1u);

    // Copying between sources keeps the target's own channel type.
    CAlarmLinkSource target(0, 0, 1);
    // The device and channel come from the source; the channel type stays 1 although the source's
    // is 0.
    ASSERT_EQ(target.CopyFrom(config.FindSource(3, 1, 0)), 0);
    EXPECT_EQ(target.GetDevID(), 3);
    EXPECT_EQ(target.GetChannel(), 1);
    EXPECT_EQ(target.GetChannelType(), 1);
    EXPECT_NE(target.GetAction(ALARM_LINK_VIDEO_LOST), nullptr);

    // A walk goes on past a source removed under it; AddSource replaces.
    config.CreateSource(1, 0, 0);
    config.CreateSource(2, 0, 0);
    // Sources walk as 1:0:0, 2:0:0, 3:1:0, and the cursor now stands on the first.
    ASSERT_NE(config.GetFirstSource(), nullptr);  // "1:0:0"
    EXPECT_EQ(config.RemoveSource(2, 0, 0), 0);
    EXPECT_EQ(config.RemoveSource(2, 0, 0), -1);
    CAlarmLinkSource* next = config.GetNextSource();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->GetDevID(), 3);
    EXPECT_EQ(config.GetNextSource(), nullptr);
    // The new empty source takes the place of the existing 3:1:0 one, dropping its VideoLost
    // action.
    config.AddSource(new CAlarmLinkSource(3, 1, 0));
    EXPECT_TRUE(config.FindSource(3, 1, 0)->Actions().empty());
}

// The data store loads alarmlink.xml with the user's files, answers the source
// test, and forgets the rules when another user logs in.
TEST(AlarmLinkStore, LoadedWithTheUsersFilesAndSaved)
{
    // The program folder "bin" sits beside a copy of the fixture User tree, so the store finds the
    // users' files there.
    TempDir dir;
    std::filesystem::create_directories(dir.file("bin"));
    std::filesystem::copy(SourceDir() + "/halvex3/tests/data/fixtures/User", dir.file("User"),
                          std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(dir.file("User/bob"));
    // The program folder setting is process-wide; it is cleared at the end so later tests do not
    // see this TempDir.
    halvex3::SetProgramDir(QString::fromStdString(dir.file("bin")));
    {
        CDataManage store;
        store.SetUserName("Admin");
        store.SetUserFolder(QString::fromStdString(dir.file("User/admin")));
        store.LoadUserData();
        // The full key including channel type must match: 10:1:1 exists, 10:1:0 does not.
        EXPECT_TRUE(store.IsAlarmSourceExist(10, 1, 1));
        EXPECT_FALSE(store.IsAlarmSourceExist(10, 1, 0));

        // The config is changed through the pointer only while the lock is held.
        store.LockAlarmLink();
        store.GetAlarmLinkConfig()->RemoveSource(7, 2, 1);
        // The lock is recursive: saving while holding it does not deadlock.
        EXPECT_EQ(store.SaveAlarmLink(), 0);
        store.UnlockAlarmLink();
        CAlarmLinkConfig saved;
        // A separate config reads the saved file back to show the removal reached disk.
        ASSERT_EQ(saved.Load(dir.file("User/admin/alarmlink.xml").c_str()), 0);
        EXPECT_EQ(Keys(saved), (std::vector<std::string>{"10:1:1", "2:0:0"}));

        // Clearing before the user switch drops the rules; bob's folder has no alarmlink.xml, so
        // nothing replaces them.
        store.ClearUserData();
        store.SetUserName("bob");
        store.SetUserFolder(QString::fromStdString(dir.file("User/bob")));
        store.LoadUserData();  // bob has no alarmlink.xml
        EXPECT_FALSE(store.IsAlarmSourceExist(10, 1, 1));
    }
    halvex3::SetProgramDir({});
}
