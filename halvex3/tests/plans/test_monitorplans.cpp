// The monitor task list and the monitor plan editor in the business
// container, offscreen: tasks from a hand-written MonitorScheme.xml, channels
// dropped from the editor's real device tree, saves checked in the file and
// in the operation notices they post.
#include "plans_fixture.h"

#include "business/busmanagepage.h"
#include "business/monitorplantable.h"
#include "business/monitorplanwidget.h"
#include "business/monitortaskitem.h"
#include "business/monitortasklist.h"
#include "business/planpagetools.h"
#include "data/monitorscheme.h"
#include "base/widgets/elasticwnd.h"
#include "base/widgets/myctrltable.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMimeData>
#include <QSpinBox>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <memory>

using namespace plantest;

namespace {

const char* const kScheme =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<MonitorScheme>\n"
    "  <Tasks idCreator=\"3\">\n"
    "    <Task id=\"1\" name=\"Front\" windows=\"4\">\n"
    "      <Window wndNO=\"1\">\n"
    "        <Channel id=\"1\" no=\"0\" subStream=\"1\" timeSpan=\"5\" presetPos=\"0\"/>\n"
    "        <Channel id=\"99\" no=\"1\" subStream=\"1\" timeSpan=\"5\" presetPos=\"0\"/>\n"
    "        <Channel id=\"4\" no=\"1\" subStream=\"2\" timeSpan=\"8\" presetPos=\"0\"/>\n"
    "      </Window>\n"
    "      <Window wndNO=\"2\"><Channel id=\"2\" no=\"7\" subStream=\"2\" timeSpan=\"30\" presetPos=\"0\"/></Window>\n"
    "      <Window wndNO=\"3\"/>\n"
    "      <Window wndNO=\"4\"/>\n"
    "    </Task>\n"
    "    <Task id=\"2\" name=\"Back\" windows=\"1\">\n"
    "      <Window wndNO=\"1\"><Channel id=\"2\" no=\"0\" subStream=\"1\" timeSpan=\"10\" presetPos=\"0\"/></Window>\n"
    "    </Task>\n"
    "    <Task id=\"3\" name=\"Yard &amp; gate\" windows=\"1\">\n"
    "      <Window wndNO=\"1\"/>\n"
    "    </Task>\n"
    "  </Tasks>\n"
    "</MonitorScheme>\n";

// "id:name:windows[dev/no/sub/span,...|...]" of every stored task, in order.
QStringList Stored()
{
    QStringList out;
    XMLMonitorScheme* scheme = CDataManage::GetInstance()->GetMonitorScheme();
    for (XMLTask* t = scheme->GetFirstTask(); t; t = scheme->GetNextTask()) {
        QStringList windows;
        for (int w = 0; w < t->GetWindowCount() && w < XMLTask::kMaxWindows; ++w) {
            QStringList cams;
            if (const XMLWindow* window = t->GetWindow(w))
                for (const auto& c : window->Channels())
                    cams << QStringLiteral("%1/%2/%3/%4").arg(c->id).arg(c->no).arg(c->subStream).arg(c->timeSpan);
            windows << cams.join(',');
        }
        out << QStringLiteral("%1:%2:%3[%4]")
                   .arg(t->GetID())
                   .arg(QString::fromUtf8(t->GetName()))
                   .arg(t->GetWindowCount())
                   .arg(windows.join('|'));
    }
    return out;
}

// The stored tasks as a fresh read of the file gives them.
QStringList OnDisk(const std::string& path)
{
    XMLMonitorScheme s;
    EXPECT_EQ(s.LoadFile(path.c_str()), 0);
    QStringList out;
    for (XMLTask* t = s.GetFirstTask(); t; t = s.GetNextTask())
        out << QStringLiteral("%1:%2:%3").arg(t->GetID()).arg(QString::fromUtf8(t->GetName())).arg(t->GetWindowCount());
    return out;
}

// The cells of a window table's rows, one "serial,name,channel,stay,stream"
// per row.
QStringList Rows(CMyCtrlTable* table)
{
    QStringList out;
    for (CMyTableItem* row : table->items())
        out << row->texts().mid(0, 5).join(',');
    return out;
}

} // namespace

class MonitorPlansTest : public PlanPagesTest {
protected:
    void TearDown() override
    {
        bus.reset();
        BusPageFactories() = {};
        PlanPagesTest::TearDown();
    }

    // Logs in, opens the container's tour-plan option; the first task is
    // current.
    void Open()
    {
        Login();
        InstallPlanPages();
        bus = std::make_unique<CBusManagePage>();
        bus->resize(1200, 700);
        bus->show();
        bus->toolBox()->setCurrentItem(1);
        list = qobject_cast<CMonitorTaskList*>(bus->taskList());
        editor = qobject_cast<CMonitorPlanWidget*>(bus->tourPlanPage());
        ASSERT_NE(list, nullptr);
        ASSERT_NE(editor, nullptr);
        QApplication::processEvents();
    }

    void Choose(int row)
    {
        list->setCurrentIndex(row);
        QApplication::processEvents();
    }
    void AddTask()
    {
        QTest::mouseClick(list->addButton(), Qt::LeftButton);
        QApplication::processEvents();
    }
    void Tab(int index)
    {
        editor->tabBar()->setCurrentIndex(index);
        QApplication::processEvents();
    }
    CMonitorPlanTable* Window(int number) { return editor->windowTables().at(number - 1); }

    // Drags channels (device, channel) of the editor's tree onto a window.
    void Drop(CMonitorPlanTable* table, std::initializer_list<std::pair<int, int>> channels)
    {
        QTreeView* tree = editor->treeView();
        QModelIndexList indexes;
        for (const auto& [dev, ch] : channels) {
            indexes << ViewEntry(tree, 2, dev, ch);
            ASSERT_TRUE(indexes.back().isValid()) << dev << ":" << ch;
        }
        std::unique_ptr<QMimeData> mime(tree->model()->mimeData(indexes));
        ASSERT_TRUE(table->dropRows(mime.get(), tree));
        QApplication::processEvents();
    }
    void SetStay(int h, int m, int s)
    {
        editor->form()->hourSpin->setValue(h);
        editor->form()->minSpin->setValue(m);
        editor->onHourMinSpanEdited();
        editor->form()->secSpin->setValue(s);
    }
    bool Save()
    {
        return editor->saveCurrentTask();
    }
    std::string SchemePath() const { return folder + "/MonitorScheme.xml"; }

    std::unique_ptr<CBusManagePage> bus;
    CMonitorTaskList* list = nullptr;
    CMonitorPlanWidget* editor = nullptr;
};

// The list holds a copy of every stored task in file order; choosing one
// shows it (unknown devices left out, serials from 1); the add button gives
// a new task with one window.
TEST_F(MonitorPlansTest, TasksFromTheSchemeAndNewTasks)
{
    files = {{"MonitorScheme.xml", kScheme}};
    Open();
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(0)->itemText(), "Front");
    EXPECT_EQ(list->item(2)->itemText(), "Yard & gate");
    XMLTask* front = CMonitorTaskItem::TaskOf(list->item(0));
    ASSERT_NE(front, nullptr);
    EXPECT_NE(front, CDataManage::GetInstance()->GetMonitorScheme()->GetTaskById(1));  // the list's own copy

    EXPECT_TRUE(editor->isEnabled());
    EXPECT_EQ(editor->task(), front);
    EXPECT_EQ(editor->form()->TaskNameEdit->text(), "Front");
    EXPECT_FALSE(editor->form()->TaskNameEdit->isEnabled());
    EXPECT_EQ(editor->form()->WndNumComboBox->currentText(), "4");
    EXPECT_EQ(editor->tabBar()->count(), 5);
    EXPECT_EQ(Rows(Window(1)), QStringList({"1,Gate,1,5,1", "2,Twin,2,8,2"}));
    EXPECT_EQ(Rows(Window(2)), QStringList({"1,Yard,8,30,2"}));
    const QStringList details = Window(1)->items().first()->texts().mid(5);
    EXPECT_EQ(details.mid(1), QStringList({"10.0.0.1", "30001"}));

    Choose(1);
    EXPECT_EQ(editor->tabBar()->count(), 2);
    EXPECT_EQ(Rows(Window(1)), QStringList({"1,Yard,1,10,1"}));

    AddTask();
    ASSERT_EQ(list->count(), 4);
    EXPECT_EQ(list->currentIndex(), 3);
    EXPECT_EQ(list->item(3)->itemText(), "List.new Item");
    XMLTask* fresh = CMonitorTaskItem::TaskOf(list->item(3));
    EXPECT_EQ(fresh->GetID(), -1);
    EXPECT_STREQ(fresh->GetName(), "Monitor.New Task");
    EXPECT_EQ(fresh->GetWindowCount(), 1);
    EXPECT_NE(fresh->GetWindow(0), nullptr);
    EXPECT_TRUE(editor->isNewTask());
    EXPECT_EQ(editor->form()->TaskNameEdit->text(), "New MonitorTask");
    EXPECT_TRUE(editor->form()->TaskNameEdit->isEnabled());
    EXPECT_TRUE(Rows(Window(1)).isEmpty());
    EXPECT_TRUE(NoticeTexts().isEmpty());

    // The tables of windows the new task gains hold nothing of the task
    // shown before, so a read-back takes nothing of it over.
    editor->form()->WndNumComboBox->setCurrentText(QStringLiteral("4"));
    Drop(Window(1), {{1, 1}});
    EXPECT_EQ(fresh->GetWindowCount(), 4);
    EXPECT_EQ(fresh->GetWindow(0)->ChannelCount(), 1u);
    EXPECT_EQ(fresh->GetWindow(1)->ChannelCount(), 0u);
}

// Drops add rows numbered from the table's counter (0, 1, 2), a reshow
// numbers them from 1; the task follows every change, each channel stored
// with its own device although two devices share a name; drops that do not
// come from the editor's tree, or name no record of it, add nothing.
TEST_F(MonitorPlansTest, DroppedChannelsKeepTheirDevices)
{
    Open();
    AddTask();
    Tab(1);
    EXPECT_EQ(editor->currentTable(), Window(1));
    SetStay(0, 1, 5);
    editor->form()->StreamTypeComboBox->setCurrentIndex(1);
    Drop(Window(1), {{1, 0}, {4, 1}});
    SetStay(0, 0, 10);
    editor->form()->StreamTypeComboBox->setCurrentIndex(0);
    Drop(Window(1), {{3, 1}});
    EXPECT_EQ(Rows(Window(1)), QStringList({"0,Gate,1,65,2", "1,Twin,2,65,2", "2,Twin,2,10,1"}));
    XMLTask* task = editor->task();
    EXPECT_EQ(QStringList(Stored()).size(), 0);  // nothing stored before a save
    QStringList cams;
    for (const auto& c : task->GetWindow(0)->Channels())
        cams << QStringLiteral("%1/%2/%3/%4").arg(c->id).arg(c->no).arg(c->subStream).arg(c->timeSpan);
    EXPECT_EQ(cams, QStringList({"1/0/2/65", "4/1/2/65", "3/1/1/10"}));

    Tab(0);
    Tab(1);
    EXPECT_EQ(Rows(Window(1)), QStringList({"1,Gate,1,65,2", "2,Twin,2,65,2", "3,Twin,2,10,1"}));

    // The delete button of the middle row.
    CMyTableItem* middle = Window(1)->items().values().at(1);
    QTest::mouseRelease(middle->closeButton(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(task->GetWindow(0)->ChannelCount(), 2u);
    EXPECT_EQ(task->GetWindow(0)->Channels().back()->id, 3);

    // The same drag data from another program (no source) or another view,
    // a value that is no record of the tree, and the all-windows table.
    QTreeView* tree = editor->treeView();
    std::unique_ptr<QMimeData> mime(tree->model()->mimeData({ViewEntry(tree, 2, 2, 0)}));
    EXPECT_FALSE(Window(1)->dropRows(mime.get(), nullptr));
    EXPECT_FALSE(Window(1)->dropRows(mime.get(), editor->allWindowsTable()));
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        QMap<int, QVariant> roles{{Qt::UserRole + 1, QVariant::fromValue<qlonglong>(0x12345678)}};
        out << 0 << 0 << roles;
    }
    QMimeData forged;
    forged.setData(QStringLiteral("application/x-qabstractitemmodeldatalist"), bytes);
    EXPECT_TRUE(Window(1)->dropRows(&forged, tree));
    EXPECT_FALSE(editor->allWindowsTable()->acceptDrops());
    EXPECT_EQ(Window(1)->rowCount(), 2);
    EXPECT_EQ(task->GetWindow(0)->ChannelCount(), 2u);
}

// Names: 1 to 63 characters that fit 63 bytes; a new task takes no stored
// name. A save lands in the file, then posts one notice; a second save of
// the same task overwrites it by id.
TEST_F(MonitorPlansTest, SavingChecksTheNameAndLogsAfterTheWrite)
{
    files = {{"MonitorScheme.xml", kScheme}};
    Open();
    AddTask();
    QLineEdit* name = editor->form()->TaskNameEdit;
    const QString cjk = QString::fromUtf8("\xE5\x8C\x97").repeated(22);  // 22 characters, 66 bytes
    const struct {
        QString name;
        const char* warning;
    } refused[] = {
        {QString(), "System.Prompt|Tip.Task name is empty or longer than 64!"},
        {QString(64, QLatin1Char('n')), "System.Prompt|Tip.Task name is empty or longer than 64!"},
        {cjk, "System.Prompt|Tip.Task name is empty or longer than 64!"},
        {QStringLiteral("Back"), "System.Prompt|Tip.This task has exits!"},
    };
    for (const auto& c : refused) {
        warnings.clear();
        name->setText(c.name);
        EXPECT_FALSE(Save()) << c.name.toStdString();
        EXPECT_EQ(warnings, QStringList({c.warning})) << c.name.toStdString();
    }
    EXPECT_EQ(OnDisk(SchemePath()).size(), 3);
    EXPECT_TRUE(Notices().empty());

    const QString longest(63, QLatin1Char('n'));
    name->setText(longest);
    editor->form()->WndNumComboBox->setCurrentText(QStringLiteral("4"));
    ASSERT_TRUE(Save());
    EXPECT_EQ(list->item(3)->itemText(), longest);
    EXPECT_EQ(editor->task()->GetID(), 4);
    EXPECT_EQ(OnDisk(SchemePath()).last(), QStringLiteral("4:%1:4").arg(longest));
    const std::vector<NOTICE> added = Notices();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].cls, 10);
    EXPECT_EQ(added[0].time, uint32_t(now.toSecsSinceEpoch()));
    EXPECT_EQ(added[0].text, "Tip.Add new monitor task[" + longest + "]");

    // Still editable until another task is chosen: saved again by id.
    name->setText(QStringLiteral("Gate tour"));
    ASSERT_TRUE(Save());
    EXPECT_EQ(OnDisk(SchemePath()),
              QStringList({"1:Front:4", "2:Back:1", "3:Yard & gate:1", "4:Gate tour:4"}));
    EXPECT_EQ(NoticeTexts(), QStringList({"Tip.Edit monitor task[Gate tour]"}));
    // ... but not under the name of another task.
    name->setText(QStringLiteral("Front"));
    warnings.clear();
    EXPECT_FALSE(Save());
    EXPECT_EQ(warnings, QStringList({"System.Prompt|Tip.This task has exits!"}));

    // A stored task: 4 windows to 9 and back to 4 drops windows 5 to 9.
    Choose(0);
    editor->form()->WndNumComboBox->setCurrentText(QStringLiteral("9"));
    EXPECT_EQ(editor->tabBar()->count(), 10);
    ASSERT_TRUE(Save());
    // The unknown device's camera is still in the task: no read-back yet.
    EXPECT_EQ(Stored().first(), "1:Front:9[1/0/1/5,99/1/1/5,4/1/2/8|2/7/2/30|||||||]");
    Drop(Window(9), {{2, 3}});
    EXPECT_EQ(editor->task()->GetWindow(8)->ChannelCount(), 1u);
    editor->form()->WndNumComboBox->setCurrentText(QStringLiteral("4"));
    ASSERT_TRUE(Save());
    EXPECT_EQ(Stored().first(), "1:Front:4[1/0/1/5,4/1/2/8|2/7/2/30||]");
    EXPECT_EQ(OnDisk(SchemePath()).first(), "1:Front:4");
}

// The task the runner plays: drops, row removals, the save and the deletion
// are refused before the task or the scheme change; Clear still empties the
// editor's copy.
TEST_F(MonitorPlansTest, TheRunningTaskIsProtected)
{
    files = {{"MonitorScheme.xml", kScheme}};
    Open();
    SetRunning(QStringLiteral("Front"));
    Choose(1);
    Choose(0);
    EXPECT_FALSE(editor->editable());
    EXPECT_FALSE(Window(1)->editable());
    const QStringList before = Stored();
    const std::string file = File("MonitorScheme.xml");

    Drop(Window(1), {{2, 0}});
    EXPECT_EQ(Window(1)->rowCount(), 2);
    QTest::mouseRelease(Window(1)->items().first()->closeButton(), Qt::LeftButton);
    EXPECT_EQ(Window(1)->rowCount(), 2);
    EXPECT_EQ(warnings, QStringList({"System.Prompt|Tip.Please first stop the task!",
                                     "System.Prompt|Tip.Please first stop the task!"}));

    warnings.clear();
    editor->on_clearBtn_clicked();
    EXPECT_EQ(Window(1)->rowCount(), 0);
    EXPECT_EQ(editor->task()->GetWindow(0)->ChannelCount(), 0u);
    EXPECT_FALSE(Save());
    EXPECT_EQ(warnings, QStringList({"System.Prompt|Tip.Please first stop the task!"}));
    EXPECT_EQ(Stored(), before);
    EXPECT_EQ(File("MonitorScheme.xml"), file);

    warnings.clear();
    list->removeItem(list->item(0));
    EXPECT_EQ(list->count(), 3);
    EXPECT_EQ(warnings, QStringList({"System.Prompt|Tip.Please first stop the task!"}));
    EXPECT_EQ(Stored(), before);
    EXPECT_TRUE(Notices().empty());

    // Another task is free.
    Choose(1);
    EXPECT_TRUE(editor->editable());
    Drop(Window(1), {{2, 1}});
    EXPECT_EQ(Window(1)->rowCount(), 2);
}

// Save all matches rows with stored tasks by id: with two new rows, the later
// one saved first, each is stored once; a new row whose name another task
// holds is refused.
TEST_F(MonitorPlansTest, SaveAllStoresEachTaskOnceById)
{
    files = {{"MonitorScheme.xml", kScheme}};
    Open();
    AddTask();  // row 3: stays unsaved
    AddTask();  // row 4
    editor->form()->TaskNameEdit->setText(QStringLiteral("Dock"));
    Drop(Window(1), {{1, 2}});
    editor->on_saveAllBtn_clicked();
    EXPECT_EQ(OnDisk(SchemePath()), QStringList({"1:Front:4", "2:Back:1", "3:Yard & gate:1", "4:Dock:1",
                                                 "5:Monitor.New Task:1"}));
    EXPECT_EQ(CMonitorTaskItem::TaskOf(list->item(3))->GetID(), 5);
    EXPECT_EQ(CMonitorTaskItem::TaskOf(list->item(4))->GetID(), 4);
    EXPECT_EQ(Stored().at(3), "4:Dock:1[1/2/1/10]");
    EXPECT_EQ(NoticeTexts(), QStringList({"Tip.Add new monitor task[Dock]"}));  // save all posts none

    // Another unsaved row with the default name: refused, the rest saved.
    AddTask();
    Choose(1);
    Drop(Window(1), {{2, 4}});
    warnings.clear();
    editor->on_saveAllBtn_clicked();
    EXPECT_EQ(warnings, QStringList({"System.Prompt|Tip.This task has exits!"}));
    EXPECT_EQ(OnDisk(SchemePath()).size(), 5);
    EXPECT_EQ(CMonitorTaskItem::TaskOf(list->item(5))->GetID(), -1);
    EXPECT_EQ(Stored().at(1), "2:Back:1[2/0/1/10,2/4/1/10]");
}

// Deleting: an unsaved row goes without a trace; a stored task leaves the
// file and is logged once.
TEST_F(MonitorPlansTest, DeletingTasks)
{
    files = {{"MonitorScheme.xml", kScheme}};
    Open();
    AddTask();
    list->removeItem(list->item(3));
    EXPECT_EQ(list->count(), 3);
    EXPECT_TRUE(Notices().empty());
    EXPECT_EQ(OnDisk(SchemePath()).size(), 3);

    list->removeItem(list->item(1));
    EXPECT_EQ(list->count(), 2);
    EXPECT_EQ(OnDisk(SchemePath()), QStringList({"1:Front:4", "3:Yard & gate:1"}));
    EXPECT_EQ(NoticeTexts(), QStringList({"Tip.Del monitor task[Back]"}));
    EXPECT_EQ(list->currentIndex(), 1);
    EXPECT_EQ(editor->task(), CMonitorTaskItem::TaskOf(list->item(1)));

    list->removeItem(list->item(0));
    list->removeItem(list->item(0));
    EXPECT_EQ(list->count(), 0);
    EXPECT_EQ(editor->task(), nullptr);
    EXPECT_FALSE(editor->isEnabled());
}

// A save that cannot reach the file is reported, logs nothing and leaves the
// scheme as the file has it.
TEST_F(MonitorPlansTest, AFailedSaveIsReportedAndUndone)
{
    files = {{"MonitorScheme.xml", kScheme}};
    Open();
    // The file's place is taken by a folder: the rename into place fails.
    std::filesystem::remove(SchemePath());
    std::filesystem::create_directory(SchemePath());
    AddTask();
    editor->form()->TaskNameEdit->setText(QStringLiteral("Dock"));
    EXPECT_FALSE(Save());
    EXPECT_EQ(warnings, QStringList({"System.Prompt|Tip.Save monitor task failed!"}));
    EXPECT_TRUE(Notices().empty());
    EXPECT_EQ(editor->task()->GetID(), -1);
    EXPECT_EQ(Stored().size(), 3);

    warnings.clear();
    Choose(0);
    editor->form()->WndNumComboBox->setCurrentText(QStringLiteral("1"));
    EXPECT_FALSE(Save());
    EXPECT_EQ(Stored().first().section('[', 0, 0), "1:Front:4");
    EXPECT_TRUE(Notices().empty());
}

// The stay time: at least 10 s while hour and minute are 0.
TEST_F(MonitorPlansTest, StayTimeSecondsFloor)
{
    Open();
    AddTask();
    QSpinBox* sec = editor->form()->secSpin;
    sec->setValue(5);
    EXPECT_EQ(sec->value(), 10);
    SetStay(0, 1, 0);
    EXPECT_EQ(editor->stayTimeText(), "60");
    SetStay(0, 0, 0);
    EXPECT_EQ(sec->value(), 10);
    SetStay(23, 59, 59);
    EXPECT_EQ(editor->stayTimeText(), "86399");
}

// What the editor writes keeps the file's format: a RELAX NG schema written
// from it, attributes in their order (python3's minidom), no standalone
// declaration, and names with markup characters and CJK read back as typed.
TEST_F(MonitorPlansTest, WrittenFileKeepsItsFormat)
{
    files = {{"MonitorScheme.xml", kScheme}};
    Open();
    AddTask();
    const QString name = QString::fromUtf8("Q & <A> \"b\" it's \xE5\x8C\x97\xE9\x97\xA8");
    editor->form()->TaskNameEdit->setText(name);
    Drop(Window(1), {{2, 5}});
    ASSERT_TRUE(Save());
    XMLMonitorScheme reread;
    ASSERT_EQ(reread.LoadFile(SchemePath().c_str()), 0);
    ASSERT_NE(reread.GetTaskById(4), nullptr);
    EXPECT_EQ(QString::fromUtf8(reread.GetTaskById(4)->GetName()), name);
    const std::string text = File("MonitorScheme.xml");
    EXPECT_EQ(text.find("standalone"), std::string::npos);
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << text.substr(0, 60);

    if (halvex::test::HasProgram("xmllint")) {
        const std::string rng = halvex::test::SourceDir() + "/halvex3/tests/plans/monitorscheme.rng";
        const auto r = halvex::test::RunCommand({"xmllint", "--noout", "--relaxng", rng, SchemePath()});
        EXPECT_EQ(r.exitCode, 0) << r.output;
    } else if (halvex::test::UnderCi()) {
        ADD_FAILURE() << "xmllint missing";
    }
    if (halvex::test::HasProgram("python3")) {
        const auto r = halvex::test::RunCommand(
            {"python3", "-c",
             "import sys, xml.dom.minidom as m\n"
             "d = m.parse(sys.argv[1])\n"
             "seen = []\n"
             "def walk(e):\n"
             "    if e.nodeType != e.ELEMENT_NODE: return\n"
             "    line = ' '.join([e.tagName] + [a.name for a in e.attributes.values()])\n"
             "    if line not in seen: seen.append(line)\n"
             "    for c in e.childNodes: walk(c)\n"
             "walk(d.documentElement)\n"
             "print('\\n'.join(seen))\n",
             SchemePath()});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output, "MonitorScheme\nTasks idCreator\nTask id name windows\nWindow wndNO\n"
                            "Channel id no subStream timeSpan presetPos\n");
    } else if (halvex::test::UnderCi()) {
        ADD_FAILURE() << "python3 missing";
    }
}

// Hand-written schemes the editor meets without harm: counts beyond 64 or
// beyond the int range, channel numbers and stream types out of range; a
// file of 50 MB is refused unread and the next save still lands.
TEST_F(MonitorPlansTest, OversizedAndHostileSchemes)
{
    const std::string big = "<MonitorScheme>" + std::string(50u << 20, ' ') + "</MonitorScheme>";
    files = {{"MonitorScheme.xml", big}};
    Login();
    XMLMonitorScheme* scheme = CDataManage::GetInstance()->GetMonitorScheme();
    EXPECT_EQ(scheme->LoadFile(SchemePath().c_str()), -102);
    EXPECT_EQ(scheme->TaskCount(), 0u);
    scheme->AddTask(new XMLTask(-1, "after", 1));
    EXPECT_EQ(scheme->SaveFile(), 0);
    EXPECT_EQ(OnDisk(SchemePath()), QStringList({"1:after:1"}));
    bus.reset();
    CMyDeviceListModel::ReleaseInstance();
    CDataManage::ReleaseInstance();

    files = {{"MonitorScheme.xml",
              "<MonitorScheme><Tasks idCreator=\"3\">"
              "<Task id=\"1\" name=\"many\" windows=\"65\"><Window wndNO=\"1\"/></Task>"
              "<Task id=\"2\" name=\"huge\" windows=\"2147483648\"/>"
              "<Task id=\"3\" name=\"odd\" windows=\"1\"><Window wndNO=\"1\">"
              "<Channel id=\"1\" no=\"-5\" subStream=\"7\" timeSpan=\"10\" presetPos=\"0\"/>"
              "<Channel id=\"2\" no=\"1000000000\" subStream=\"1\" timeSpan=\"10\" presetPos=\"0\"/>"
              "<Channel id=\"4\" no=\"2147483647\" subStream=\"2\" timeSpan=\"-3\" presetPos=\"0\"/>"
              "</Window></Task></Tasks></MonitorScheme>"}};
    Open();
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(editor->tabBar()->count(), 65);  // 64 windows at most
    Choose(1);
    EXPECT_EQ(editor->tabBar()->count(), 1);
    Choose(2);
    EXPECT_EQ(Rows(Window(1)), QStringList({"1,Gate,-4,10,7", "2,Yard,1000000001,10,1", "3,Twin,2147483648,-3,2"}));
    Drop(Window(1), {{1, 1}});
    EXPECT_EQ(editor->task()->GetWindow(0)->ChannelCount(), 4u);
    EXPECT_TRUE(Save());
    Choose(1);
    Drop(editor->windowTables().at(0), {{1, 1}});  // a window the task does not hold
    EXPECT_TRUE(Save());
    EXPECT_EQ(Stored().at(1), "2:huge:0[]");
}
