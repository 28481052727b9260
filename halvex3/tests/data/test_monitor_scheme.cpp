// MonitorScheme.xml: the hand-written file read and written back byte for
// byte, checked by xmllint and python's minidom; a table of irregular and
// hostile files; the store's task, project and tour operations.
#include "data/monitorscheme.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>

using halvex::test::HasProgram;
using halvex::test::ReadFile;
using halvex::test::RunCommand;
using halvex::test::SourceDir;
using halvex::test::TempDir;
using halvex::test::WriteFile;

namespace {

// Builds the path of the hand-written fixture from the source tree, so the test reads the
// checked-in file and never a copy in the build folder.
std::string Fixture()
{
    return SourceDir() + "/halvex3/tests/data/fixtures/User/admin/MonitorScheme.xml";
}

// The store in one line: id creator; per task id, name, count and the panes
// with cameras (id,no,subStream,timeSpan,presetPos); per project its items
// (task@begin/end).
std::string Describe(XMLMonitorScheme& s)
{
    // Renders the whole store as one comparable string. It walks tasks and projects with the
    // store's own first/next cursors, so calling it moves those cursors.
    std::string out = "idc=" + std::to_string(s.GetIdCreator());
    for (XMLTask* t = s.GetFirstTask(); t; t = s.GetNextTask()) {
        out += " T" + std::to_string(t->GetID()) + "'" + t->GetName() + "'" + std::to_string(t->GetWindowCount()) + "[";
        // Visits every slot up to kMaxWindows rather than the task's window count. A task whose
        // count is larger than its panes, such as 1000, therefore prints as "1000[]".
        for (int i = 0; i < XMLTask::kMaxWindows; ++i) {
            XMLWindow* w = t->GetWindow(i);
            if (!w)
                continue;
            // The number printed is the pane's stored number, which is zero-based. File windows
            // wndNO="1".."64" appear as "0:".."63:".
            out += std::to_string(w->GetWndNo()) + ":";
            for (XMLChannel* c = w->GetFirstChannel(); c; c = w->GetNextChannel())
                out += "(" + std::to_string(c->id) + "," + std::to_string(c->no) + "," + std::to_string(c->subStream)
                    + "," + std::to_string(c->timeSpan) + "," + std::to_string(c->presetPos) + ")";
            // An empty pane still prints its number, for example "1:;", so panes without cameras
            // stay visible in the expected strings.
            out += ";";
        }
        out += "]";
    }
    for (XMLProject* p = s.GetFirstProject(); p; p = s.GetNextProject()) {
        out += " P'" + std::string(p->GetName()) + "'";
        for (XMLItemTask* i = p->GetFirstItemTask(); i; i = p->GetNextItemTask())
            out += std::to_string(i->taskId) + "@" + std::to_string(i->beginTime) + "/" + std::to_string(i->endTime)
                + ",";
    }
    return out;
}

// Prefixed to most table cases so that they match the declaration that saved files begin with.
const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Reports whether a peer tool is installed. Under CI a missing tool is recorded as a failure
// instead of silently skipping the outside checks; elsewhere the caller just skips them.
bool PeerPresent(const char* tool)
{
    if (HasProgram(tool))
        return true;
    if (halvex::test::UnderCi())
        ADD_FAILURE() << tool << " is missing";
    return false;
}

} // namespace

TEST(MonitorSchemeFile, HandWrittenFileReadsAndWritesBackUnchanged)
{
    // Loads the fixture in place. The expected string shows file wndNO 1 and 4 landing in panes 0
    // and 3, with panes 1 and 2 empty but present because the task's count is 4.
    XMLMonitorScheme s;
    ASSERT_EQ(s.LoadFile(Fixture().c_str()), 0);
    EXPECT_EQ(Describe(s),
              "idc=7 T3'Gate & yard'4[0:(1,0,1,5,-1)(2,3,2,8,0);1:;2:;3:(4,15,1,30,7);]"
              " T7'夜间巡视'1[0:(1,1,2,60,0);] P'Weekdays'3@480/0,7@1320/0, P'Weekend'");
    EXPECT_STREQ(s.GetTaskById(7)->GetName(), "夜间巡视");
    EXPECT_TRUE(s.IsTaskExist("夜间巡视"));
    // Name lookup compares bytes exactly, so a difference only in letter case is a different name.
    EXPECT_FALSE(s.IsTaskExist("gate & yard"));  // case counts

    // Saved where it was loaded from.
    TempDir dir;
    const std::string path = dir.file("MonitorScheme.xml");
    // The fixture is copied so that the save below writes into the temporary folder and never over
    // the checked-in file.
    WriteFile(path, ReadFile(Fixture()));
    XMLMonitorScheme out;
    ASSERT_EQ(out.LoadFile(path.c_str()), 0);
    // The file is clobbered after loading. Byte equality after SaveFile then proves both that the
    // object saves to the path it loaded from and that its output reproduces the hand-written
    // layout exactly.
    WriteFile(path, "overwritten");
    ASSERT_EQ(out.SaveFile(), 0);
    EXPECT_EQ(ReadFile(path), ReadFile(Fixture()));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The saved file must be readable and writable by the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    if (PeerPresent("xmllint")) {
        const auto lint = RunCommand({"xmllint", "--noout", path});
        EXPECT_EQ(lint.exitCode, 0) << lint.output;
    }
    // Without python3 the attribute-order check cannot run, so the test ends here.
    if (!PeerPresent("python3"))
        return;
    const auto py = RunCommand({"python3", "-c",
                                "import sys, xml.dom.minidom as m\n"
                                "d = m.parse(sys.argv[1])\n"
                                "def walk(e):\n"
                                "  a = e.attributes\n"
                                "  print(e.tagName + ' ' + ' '.join(a.item(i).name for i in range(a.length)))\n"
                                "  for c in e.childNodes:\n"
                                "    if c.nodeType == c.ELEMENT_NODE: walk(c)\n"
                                "walk(d.documentElement)\n",
                                path});
    ASSERT_EQ(py.exitCode, 0) << py.output;
    // Each printed line is an element name followed by its attribute names in the order parsed.
    // The trailing space after "Projects" shows that element carries no attributes.
    EXPECT_NE(py.output.find("Tasks idCreator\nTask id name windows\nWindow wndNO\n"
                             "Channel id no subStream timeSpan presetPos\n"),
              std::string::npos)
        << py.output;
    EXPECT_NE(py.output.find("Projects \nProject name\nITask id beginTime endTime\n"), std::string::npos) << py.output;
}

// Irregular and hostile files: the result code and what the store then holds.
// A failed read keeps what came before the failure and never crashes.
TEST(MonitorSchemeFile, IrregularAndHostileFiles)
{
    // A complete, valid channel element reused by several cases as the entry that must survive.
    const std::string ch = "<Channel id=\"1\" no=\"0\" subStream=\"1\" timeSpan=\"5\" presetPos=\"-1\"/>";
    std::string sixtyFour;
    // Windows numbered 1 to 64 fill every pane slot; the expected text lists panes 0 to 63, each
    // empty.
    for (int i = 1; i <= 64; ++i)
        sixtyFour += "<Window wndNO=\"" + std::to_string(i) + "\"/>";
    std::string sixtyFourExpected;
    for (int i = 0; i < 64; ++i)
        sixtyFourExpected += std::to_string(i) + ":;";
    const std::string longName(70, 'x');
    // The two CJK characters take 3 bytes each, so the string is 68 bytes. A 63-byte cut would
    // fall inside the first of them (bytes 63 to 65), so the expected name keeps only the 62 ASCII
    // bytes.
    const std::string longUtf8 = std::string(62, 'a') + "界界";  // 62 + 3 + 3 bytes
    // Each case holds a label for failure messages, the file content, the code LoadFile must
    // return, and the Describe text the store must hold afterwards.
    struct Case {
        const char* what;
        std::string xml;
        int code;
        std::string held;
    };
    // Codes as the cases use them: -201 for a wrong root, -102 for an unreadable or unparsable
    // file, -202 for a required attribute missing. A -202 stops at the bad element, and everything
    // read before it is kept. In the duplicate-id case, ids 2, 2 and 9 with counter 4 give the
    // second task 10, one above the largest stored id, and raise the counter to 10.
    const Case cases[] = {
        {"no root", kHead + "<Other/>", -201, "idc=0"},
        {"truncated", kHead + "<MonitorScheme><Tasks idCreator=\"1\"><Task id=\"1\" na", -102, "idc=0"},
        {"empty file", "", -102, "idc=0"},
        {"not xml", "\x7f" "ELF\x01\x02", -102, "idc=0"},
        {"empty root", kHead + "<MonitorScheme/>", 0, "idc=0"},
        {"no idCreator", kHead + "<MonitorScheme><Tasks><Task id=\"1\" name=\"a\" windows=\"1\"/></Tasks></MonitorScheme>",
         -202, "idc=0"},
        {"task without name",
         kHead + "<MonitorScheme><Tasks idCreator=\"2\"><Task id=\"1\" name=\"a\" windows=\"1\"/>"
                 "<Task id=\"2\" windows=\"1\"/><Task id=\"3\" name=\"c\" windows=\"1\"/></Tasks></MonitorScheme>",
         -202, "idc=2 T1'a'1[0:;]"},
        {"task without windows", kHead + "<MonitorScheme><Tasks idCreator=\"2\"><Task id=\"1\" name=\"a\" windows=\"1\"/>"
                 "<Task id=\"2\" name=\"b\"/></Tasks></MonitorScheme>",
         -202, "idc=2 T1'a'1[0:;]"},
        {"window without number",
         kHead + "<MonitorScheme><Tasks idCreator=\"1\"><Task id=\"1\" name=\"a\" windows=\"2\"><Window wndNO=\"1\">" + ch
             + "</Window><Window/></Task></Tasks></MonitorScheme>",
         -202, "idc=1 T1'a'2[0:(1,0,1,5,-1);1:;]"},
        {"channel without presetPos",
         kHead + "<MonitorScheme><Tasks idCreator=\"1\"><Task id=\"1\" name=\"a\" windows=\"1\"><Window wndNO=\"1\">" + ch
             + "<Channel id=\"2\" no=\"0\" subStream=\"1\" timeSpan=\"5\"/></Window></Task></Tasks></MonitorScheme>",
         -202, "idc=1 T1'a'1[0:(1,0,1,5,-1);]"},
        {"project without name",
         kHead + "<MonitorScheme><Projects><Project name=\"p\"/><Project/></Projects></MonitorScheme>", -202, "idc=0 P'p'"},
        {"item without beginTime",
         kHead + "<MonitorScheme><Projects><Project name=\"p\"><ITask id=\"1\" beginTime=\"5\" endTime=\"9\"/>"
                 "<ITask id=\"2\"/></Project></Projects></MonitorScheme>",
         -202, "idc=0 P'p'1@5/0,"},
        {"window numbers 0, beyond the count and 65 skipped",
         kHead + "<MonitorScheme><Tasks idCreator=\"1\"><Task id=\"1\" name=\"a\" windows=\"2\"><Window wndNO=\"0\">" + ch
             + "</Window><Window wndNO=\"3\">" + ch + "</Window><Window wndNO=\"65\">" + ch
             + "</Window><Window wndNO=\"-2147483648\"/><Window wndNO=\"2\">" + ch + "</Window><Window wndNO=\"2\">" + ch
             + "</Window></Task></Tasks></MonitorScheme>",
         0, "idc=1 T1'a'2[0:;1:(1,0,1,5,-1)(1,0,1,5,-1);]"},
        {"64 windows", kHead + "<MonitorScheme><Tasks idCreator=\"1\"><Task id=\"1\" name=\"a\" windows=\"64\">" + sixtyFour
                           + "</Task></Tasks></MonitorScheme>",
         0, "idc=1 T1'a'64[" + sixtyFourExpected + "]"},
        {"more than 64 windows keep the count and no pane",
         kHead + "<MonitorScheme><Tasks idCreator=\"1\"><Task id=\"1\" name=\"a\" windows=\"1000\">" + sixtyFour
             + "</Task></Tasks></MonitorScheme>",
         0, "idc=1 T1'a'1000[]"},
        {"negative window count", kHead + "<MonitorScheme><Tasks idCreator=\"1\"><Task id=\"1\" name=\"a\" windows=\"-5\">"
                                      "<Window wndNO=\"1\"/></Task></Tasks></MonitorScheme>",
         0, "idc=1 T1'a'-5[]"},
        {"duplicate ids: the later task gets a fresh id",
         kHead + "<MonitorScheme><Tasks idCreator=\"4\"><Task id=\"2\" name=\"a\" windows=\"0\"/>"
                 "<Task id=\"2\" name=\"b\" windows=\"0\"/><Task id=\"9\" name=\"c\" windows=\"0\"/></Tasks></MonitorScheme>",
         0, "idc=10 T2'a'0[] T10'b'0[] T9'c'0[]"},
        {"long names cut at a character boundary",
         kHead + "<MonitorScheme><Tasks idCreator=\"1\"><Task id=\"1\" name=\"" + longName + "\" windows=\"0\"/><Task id=\"2\" name=\""
             + longUtf8 + "\" windows=\"0\"/></Tasks><Projects><Project name=\"" + longName + "\"/></Projects></MonitorScheme>",
         0, "idc=1 T1'" + std::string(63, 'x') + "'0[] T2'" + std::string(62, 'a') + "'0[] P'" + std::string(63, 'x') + "'"},
        {"out-of-range and non-numeric values",
         kHead + "<MonitorScheme><Tasks idCreator=\"abc\"><Task id=\"99999999999\" name=\"a\" windows=\"1\"><Window wndNO=\"1\">"
                 "<Channel id=\"-99999999999\" no=\"x\" subStream=\"2z\" timeSpan=\"\" presetPos=\"+3\"/></Window></Task></Tasks>"
                 "<Projects><Project name=\"p\"><ITask id=\"1\" beginTime=\"4294967295\" endTime=\"7\"/></Project></Projects>"
                 "</MonitorScheme>",
         0, "idc=0 T-1'a'1[0:(-2147483648,0,2,0,3);] P'p'1@4294967295/0,"},
        {"other elements ignored",
         kHead + "<!-- c --><MonitorScheme><Extra/><Tasks idCreator=\"1\"><Junk/><Task id=\"1\" name=\"a\" windows=\"1\">"
                 "<Window wndNO=\"1\"><Camera/></Window></Task></Tasks></MonitorScheme>",
         0, "idc=1 T1'a'1[0:;]"},
    };
    TempDir dir;
    // Every case reuses one path, so each case overwrites the previous file before loading.
    for (const Case& c : cases) {
        const std::string path = dir.file("MonitorScheme.xml");
        WriteFile(path, c.xml);
        XMLMonitorScheme s;
        EXPECT_EQ(s.LoadFile(path.c_str()), c.code) << c.what;
        EXPECT_EQ(Describe(s), c.held) << c.what;
        // Whatever was read is written back as a well-formed file that reads
        // the same again.
        ASSERT_EQ(s.SaveFile(), 0) << c.what;
        XMLMonitorScheme again;
        EXPECT_EQ(again.LoadFile(path.c_str()), 0) << c.what;
        EXPECT_EQ(Describe(again), c.held) << c.what;
    }
    XMLMonitorScheme s;
    // A null path is rejected with -101, and a store that never had a path cannot save.
    EXPECT_EQ(s.LoadFile(nullptr), -101);
    EXPECT_EQ(s.SaveFile(), -101);
    // A failed load still records the path. The save that follows targets that path and fails with
    // -102 because its folder does not exist.
    EXPECT_EQ(s.LoadFile(dir.file("missing/MonitorScheme.xml").c_str()), -102);
    EXPECT_EQ(s.SaveFile(), -102);  // the folder does not exist
}

// The next task id lies above the counter and above every stored id, so a
// counter lower than a stored id never hands that id out again.
TEST(MonitorSchemeFile, NewTaskIdsNeverRepeatAStoredId)
{
    TempDir dir;
    const std::string path = dir.file("MonitorScheme.xml");
    struct Case {
        const char* idCreator;
        int expectedNew;
    };
    // With stored ids 5 and 2, the new id is one above the larger of the counter and the largest
    // stored id: counter 1 gives 6, counter 20 gives 21. A counter at INT_MAX starts over at 1
    // instead of overflowing.
    const Case cases[] = {{"1", 6}, {"5", 6}, {"6", 7}, {"20", 21}, {"-3", 6}, {"2147483647", 1}};
    for (const Case& c : cases) {
        WriteFile(path, kHead + "<MonitorScheme><Tasks idCreator=\"" + c.idCreator
                            + "\"><Task id=\"5\" name=\"a\" windows=\"0\"/><Task id=\"2\" name=\"b\" windows=\"0\"/>"
                              "</Tasks></MonitorScheme>");
        XMLMonitorScheme s;
        ASSERT_EQ(s.LoadFile(path.c_str()), 0);
        // The id 77 passed in is ignored and the store assigns its own. The test hands the pointer
        // over and never frees it.
        ASSERT_EQ(s.AddTask(new XMLTask(77, "new", 0)), 0);
        XMLTask* added = s.GetTaskById(c.expectedNew);
        ASSERT_NE(added, nullptr) << c.idCreator;
        EXPECT_STREQ(added->GetName(), "new") << c.idCreator;
        EXPECT_EQ(s.GetTaskById(5)->GetName(), std::string("a")) << c.idCreator;
    }
    // A file without tasks starts over at 1.
    WriteFile(path, kHead + "<MonitorScheme><Projects/></MonitorScheme>");
    XMLMonitorScheme s;
    ASSERT_EQ(s.LoadFile(path.c_str()), 0);
    ASSERT_EQ(s.AddTask(new XMLTask(0, "x", 0)), 0);
    EXPECT_NE(s.GetTaskById(1), nullptr);
    // A null task is refused with -1.
    EXPECT_EQ(s.AddTask(nullptr), -1);
}

TEST(MonitorSchemeStore, TasksProjectsAndCursors)
{
    XMLMonitorScheme s;
    // Tasks get ids 1, 2 and 3 in order, leaving the counter at 3.
    for (const char* name : {"a", "b", "c"})
        ASSERT_EQ(s.AddTask(new XMLTask(0, name, 0)), 0);
    XMLProject* p = s.AddProject("p");
    p->AddItemTask(2, 60, 0);
    p->AddItemTask(1, 70, 0);
    p->AddItemTask(2, 80, 0);
    XMLProject* q = s.AddProject("q");
    q->AddItemTask(2, 90, 0);

    // Deleting a task drops the items that start it and keeps the others.
    EXPECT_EQ(s.DeleteTaskById(9), -1);
    // Deleting task 2 removes both of its items from p and the only item from q. Item 1@70 in p is
    // kept, and the counter stays at 3.
    EXPECT_EQ(s.DeleteTaskById(2), 0);
    EXPECT_EQ(Describe(s), "idc=3 T1'a'0[] T3'c'0[] P'p'1@70/0, P'q'");

    // A walk that reached its end stays there when a task is added; one that
    // stands on a deleted task ends.
    EXPECT_NE(s.GetFirstTask(), nullptr);
    EXPECT_NE(s.GetNextTask(), nullptr);
    EXPECT_EQ(s.GetNextTask(), nullptr);
    s.AddTask(new XMLTask(0, "d", 0));
    // Task 4 is added after the walk ended, yet the cursor stays at its end rather than resuming
    // at the new task.
    EXPECT_EQ(s.GetNextTask(), nullptr);
    ASSERT_EQ(s.GetFirstTask()->GetID(), 1);
    EXPECT_EQ(s.DeleteTaskById(1), 0);
    // The cursor stood on task 1, which was just deleted, so the walk ends instead of moving to
    // task 3.
    EXPECT_EQ(s.GetNextTask(), nullptr);

    // Clearing tasks also resets the id counter to 0, so the next task will start over at id 1.
    s.ClearTasks();
    EXPECT_EQ(s.GetIdCreator(), 0);
    EXPECT_EQ(s.GetFirstTask(), nullptr);
    s.ClearProjects();
    EXPECT_EQ(Describe(s), "idc=0");
}

TEST(MonitorSchemeStore, PanesToursAndCopies)
{
    XMLTask t(4, "t", 0);
    // A task built with count 0 has no panes. Setting the count to 3 creates panes 0, 1 and 2.
    ASSERT_EQ(t.SetWindowCount(3), 0);
    t.GetWindow(0)->AddChannel(1, 0, 1, 5, -1);
    t.GetWindow(0)->AddChannel(2, 1, 1, 8, -1);
    t.GetWindow(2)->AddChannel(3, 2, 2, 9, 4);
    // Counts above 64 or below 0 are rejected and the old count of 3 is kept. Valid pane slots run
    // from 0 to 63, which is why indexes -1 and 64 return null.
    EXPECT_EQ(t.SetWindowCount(65), -1);
    EXPECT_EQ(t.SetWindowCount(-1), -1);
    EXPECT_EQ(t.CreateWindows(65), -1);
    EXPECT_EQ(t.GetWindowCount(), 3);
    EXPECT_EQ(t.GetWindow(-1), nullptr);
    EXPECT_EQ(t.GetWindow(64), nullptr);

    // The tour: first camera, then on, wrapping; a single camera every time.
    XMLWindow* w = t.GetWindow(0);
    // true advances along the pane's cameras and wraps: 1, 2, then 1 again. false returns the
    // current camera without moving, so it gives 1 again.
    EXPECT_EQ(w->GetTourChannel(true)->id, 1);
    EXPECT_EQ(w->GetTourChannel(true)->id, 2);
    EXPECT_EQ(w->GetTourChannel(true)->id, 1);
    EXPECT_EQ(w->GetTourChannel(false)->id, 1);
    EXPECT_EQ(t.GetWindow(2)->GetTourChannel(true)->id, 3);
    EXPECT_EQ(t.GetWindow(2)->GetTourChannel(true)->id, 3);
    // A pane without cameras has no tour camera.
    EXPECT_EQ(t.GetWindow(1)->GetTourChannel(true), nullptr);

    // A clone is deep: changing it leaves the original alone.
    std::unique_ptr<XMLTask> clone(t.Clone());
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->GetID(), 4);
    clone->GetWindow(0)->ClearChannels();
    clone->SetWindowCount(1);
    // The clone's pane 0 was emptied and its count cut to 1, yet the original keeps two cameras
    // and pane 2. This shows the panes and cameras were copied, not shared.
    EXPECT_EQ(w->ChannelCount(), 2u);
    EXPECT_NE(t.GetWindow(2), nullptr);
    EXPECT_EQ(clone->GetWindow(2), nullptr);
    EXPECT_EQ(clone->CopyFrom(nullptr), -1);
    // CopyFrom overwrites the clone with the original's panes, bringing pane 2 and its preset 4
    // back. A null source is refused with -1.
    ASSERT_EQ(clone->CopyFrom(&t), 0);
    EXPECT_EQ(clone->GetWindow(2)->GetFirstChannel()->presetPos, 4);

    // Shrinking drops the panes beyond; a pane set by number replaces one.
    ASSERT_EQ(t.SetWindowCount(1), 0);
    EXPECT_EQ(t.GetWindow(2), nullptr);
    // Pane number 5 is accepted although the count is now 1. Number 64 lies outside the slots and
    // is refused, and on that refusal the caller still owns the pane and deletes it.
    EXPECT_EQ(t.SetWindow(new XMLWindow(5)), 0);
    EXPECT_NE(t.GetWindow(5), nullptr);
    auto* bad = new XMLWindow(64);
    EXPECT_EQ(t.SetWindow(bad), -1);
    delete bad;
    t.ClearWindows();
    EXPECT_EQ(t.GetWindowCount(), 0);
    EXPECT_EQ(t.GetWindow(0), nullptr);

    // Growing fills only the slots from the old count on.
    XMLTask named(1, "n", 2);
    // The constructor's count of 2 creates no panes. Growing to 4 creates only slots 2 and 3, so
    // slots 0 and 1 stay null, and the new panes are numbered by their slot.
    ASSERT_EQ(named.SetWindowCount(4), 0);
    EXPECT_EQ(named.GetWindow(1), nullptr);
    EXPECT_NE(named.GetWindow(2), nullptr);
    EXPECT_EQ(named.GetWindow(3)->GetWndNo(), 3);
}
