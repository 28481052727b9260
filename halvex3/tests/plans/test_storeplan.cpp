// The storage-plan page offscreen: the stored plan from hand-written
// backup.xml and backupPeriod.xml, cameras added by double clicks on the real
// device tree, week cells chosen by mouse drags, Save writing both files
// (xmllint with RELAX NG schemas), the restart question and the notice.
#include "plans_fixture.h"

#include "business/busmanagepage.h"
#include "business/planpagetools.h"
#include "business/storeplancameraitem.h"
#include "business/storeplanpage.h"
#include "business/storeplantable.h"
#include "data/backupplan.h"
#include "data/textfield.h"
#include "base/widgets/elasticwnd.h"
#include "base/widgets/myfiltertreeview.h"

#include <QComboBox>
#include <QImage>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include <memory>

using namespace plantest;

namespace {

const char kBackup[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<BackupManager>\n"
    "  <Maininfo Name=\"Gate &amp; &lt;yard&gt; &quot;east&quot; it&apos;s \xE5\x8C\x97\xE9\x97\xA8\" "
    "PacketTime=\"20\" Cover=\"1\" Reservetime=\"7\" Linkpackettime=\"12\">\n"
    "    <Disk Diskid=\"2\"/>\n"
    "  </Maininfo>\n"
    "  <ChannelS>\n"
    "    <Channel DevID=\"1\" ChannelNo=\"0\" Name=\"Channel0\" channeltype=\"2\"/>\n"
    "    <Channel DevID=\"99\" ChannelNo=\"1\" Name=\"Channel1\" channeltype=\"2\"/>\n"
    "    <Channel DevID=\"2\" ChannelNo=\"1\" Name=\"Port1\" channeltype=\"3\"/>\n"
    "  </ChannelS>\n"
    "</BackupManager>\n";

const char kPeriods[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<BackupManager><Weeks>\n"
    "  <Week WeekNo=\"0\"><Period Status=\"2\" StartTime=\"0\" EndTime=\"86400\"/></Week>\n"
    "  <Week WeekNo=\"1\"><Period Status=\"2\" StartTime=\"3600\" EndTime=\"7200\"/>"
    "<Period Status=\"1\" StartTime=\"9000\" EndTime=\"10800\"/></Week>\n"
    "  <Week WeekNo=\"2\"><Period Status=\"2\" StartTime=\"5400\" EndTime=\"5400\"/></Week>\n"
    "  <Week WeekNo=\"3\"><Period Status=\"2\" StartTime=\"0\" EndTime=\"1800\"/></Week>\n"
    "</Weeks></BackupManager>\n";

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
    if (!NeedTool("xmllint"))
        return;
    const std::string rng = halvex::test::SourceDir() + "/halvex3/tests/backupplan/" + schema;
    const auto r = halvex::test::RunCommand({"xmllint", "--noout", "--relaxng", rng, path});
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

// The selected columns of each weekday, e.g. "1:2,3,5".
QStringList SelectedCells(QTableWidget* grid)
{
    QStringList out;
    for (int r = 0; r < CStorePlanTable::kDays; ++r) {
        QStringList cols;
        for (int c = 0; c < CStorePlanTable::kColumns; ++c)
            if (grid->item(r, c)->isSelected())
                cols << QString::number(c);
        if (!cols.isEmpty())
            out << QStringLiteral("%1:%2").arg(r).arg(cols.size() == 48 ? QStringLiteral("all") : cols.join(','));
    }
    return out;
}

// The stored periods, e.g. "1:3600-7200,9000-10800", for every week.
QStringList StoredPeriods()
{
    QStringList out;
    for (const auto& week : CDataManage::GetInstance()->GetBackupPeriodManager()->Weeks()) {
        QStringList spans;
        for (const auto& p : week->Periods())
            spans << QStringLiteral("%1-%2").arg(p->StartTime).arg(p->EndTime);
        out << QStringLiteral("%1:%2").arg(week->WeekNo).arg(spans.join(','));
    }
    return out;
}

QStringList StoredChannels()
{
    QStringList out;
    CXmlBackUpManager* backup = CDataManage::GetInstance()->GetBackupManager();
    for (CXmlBackupChannel* c = backup->GetFirstChannel(); c; c = backup->GetNextChannel())
        out << QStringLiteral("%1/%2/%3/%4").arg(c->DevID).arg(c->ChannelNo).arg(QString::fromUtf8(c->Name)).arg(c->channeltype);
    return out;
}

} // namespace

class StorePlanTest : public PlanPagesTest {
protected:
    void TearDown() override
    {
        page.reset();
        PlanPagesTest::TearDown();
    }
    void Open()
    {
        Login();
        page = std::make_unique<CStorePlanPage>();
        page->resize(900, 600);
        page->show();
        QApplication::processEvents();
        grid = page->table()->grid();
        tree = page->form()->m_TreeDevice;
        tree->expandAll();
    }
    // The chips' names, sorted: the list sorts its rows, which carry no
    // text of their own, so their order is not the order of adding.
    QStringList Names() const
    {
        QStringList out;
        for (CCameraItem* chip : page->chips())
            out << (chip ? chip->name() : QStringLiteral("?"));
        out.sort();
        return out;
    }
    CCameraItem* Chip(const QString& name) const
    {
        for (CCameraItem* chip : page->chips())
            if (chip && chip->name() == name)
                return chip;
        return nullptr;
    }
    QPoint Cell(int row, int column) const { return grid->visualRect(grid->model()->index(row, column)).center(); }
    // A press on one cell, a move over the row to another, a release.
    void DragCells(int row, int from, int to)
    {
        QWidget* port = grid->viewport();
        QTest::mousePress(port, Qt::LeftButton, {}, Cell(row, from));
        const int step = from <= to ? 1 : -1;
        for (int c = from; c != to + step; c += step) {
            QMouseEvent move(QEvent::MouseMove, Cell(row, c), port->mapToGlobal(Cell(row, c)), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(port, &move);
        }
        QTest::mouseRelease(port, Qt::LeftButton, {}, Cell(row, to));
    }
    void DoubleClick(int level, int dev, int channel)
    {
        tree->expandAll();  // a double click on a device folds it
        const QModelIndex index = ViewEntry(tree, level, dev, channel);
        ASSERT_TRUE(index.isValid());
        tree->scrollTo(index);
        const QPoint at = tree->visualRect(index).center();
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
        QApplication::processEvents();
    }

    std::unique_ptr<CStorePlanPage> page;
    QTableWidget* grid = nullptr;
    CMyFilterTreeView* tree = nullptr;
};

// The stored plan as the page shows it, and Save writing it back: the hidden
// settings carried over (a PacketTime of 20 becomes 30), cameras of unknown
// devices dropped, ports kept, and each stored period as its cells.
TEST_F(StorePlanTest, StoredPlanShownAndWrittenBack)
{
    files = {{"backup.xml", kBackup}, {"backupPeriod.xml", kPeriods}};
    Open();
    EXPECT_TRUE(page->table()->hasBackground());
    EXPECT_EQ(page->form()->m_cmbPlanPackettime->currentText(), "30");
    EXPECT_EQ(page->form()->m_EditAlarmPacketTime->text(), "12");
    EXPECT_TRUE(page->form()->m_ckbOverWrite->isChecked());
    EXPECT_FALSE(page->form()->m_taskName->isVisible());
    EXPECT_EQ(Names(), QStringList({"Gate_1", "Yard_2"}));
    EXPECT_EQ(SelectedCells(grid), QStringList({"0:all", "1:2,3,5", "3:0"}));

    page->slot_SaveStoragePlan();
    EXPECT_EQ(StoredChannels(), QStringList({"1/0/Channel0/2", "2/1/Port1/3"}));
    EXPECT_EQ(StoredPeriods(), QStringList({"0:0-86400", "1:3600-7200,9000-10800", "2:", "3:0-1800", "4:", "5:",
                                            "6:"}));
    CXmlBackUpManager reread;
    ASSERT_EQ(reread.LoadFile((folder + "/backup.xml").c_str()), 0);
    EXPECT_STREQ(reread.GetName(), "Gate & <yard> \"east\" it's \xE5\x8C\x97\xE9\x97\xA8");
    EXPECT_EQ(reread.GetPacketTime(), 30);
    EXPECT_EQ(reread.GetLinkPacketTime(), 12);
    EXPECT_EQ(reread.GetCover(), 1);
    EXPECT_EQ(reread.GetReserveTime(), 7);
    ASSERT_EQ(reread.Disks().size(), 1u);
    CheckSchema(folder + "/backup.xml", "backup.rng");
    CheckSchema(folder + "/backupPeriod.xml", "backupperiod.rng");
    if (NeedTool("xmllint")) {
        const auto weeks = halvex::test::RunCommand(
            {"xmllint", "--xpath", "count(//Week)", folder + "/backupPeriod.xml"});
        EXPECT_EQ(QString::fromStdString(weeks.output).trimmed(), "7");
        const auto tuesday = halvex::test::RunCommand(
            {"xmllint", "--xpath", "string(//Week[@WeekNo='1']/Period[2]/@StartTime)", folder + "/backupPeriod.xml"});
        EXPECT_EQ(QString::fromStdString(tuesday.output).trimmed(), "9000");
    }
}

// The stored PacketTime picks its combo item by PacketTime / 16; a value no
// item matches is kept by the next save instead of becoming 0.
TEST_F(StorePlanTest, CameraNameKeepsPercentSignsOfTheDeviceName)
{
    devicesXml = DeviceXml(1, "Gate %1", 4) + DeviceXml(2, "Yard", 8);
    files = {{"backup.xml", kBackup}, {"backupPeriod.xml", kPeriods}};
    Open();
    EXPECT_EQ(Names(), QStringList({"Gate %1_1", "Yard_2"}));
}

TEST_F(StorePlanTest, PacketTimeThroughTheCombo)
{
    const struct {
        int stored;
        const char* shown;
        int saved;
    } cases[] = {{15, "15", 15}, {20, "30", 30}, {60, "60", 60}, {64, "", 64}, {1000, "", 1000}};
    for (const auto& c : cases) {
        files = {{"backup.xml", "<BackupManager><Maininfo Name=\"p\" PacketTime=\"" + std::to_string(c.stored)
                                    + "\" Cover=\"0\" Reservetime=\"5\" Linkpackettime=\"1\"/></BackupManager>"}};
        Open();
        EXPECT_EQ(page->form()->m_cmbPlanPackettime->currentText(), c.shown) << c.stored;
        page->slot_SaveStoragePlan();
        CXmlBackUpManager reread;
        ASSERT_EQ(reread.LoadFile((folder + "/backup.xml").c_str()), 0);
        EXPECT_EQ(reread.GetPacketTime(), c.saved) << c.stored;
        page.reset();
        CMyDeviceListModel::ReleaseInstance();
        CDataManage::ReleaseInstance();
    }
}

// Week cells by the mouse: a drag selects a run, a click toggles one cell;
// each run of a day becomes one period.
TEST_F(StorePlanTest, WeekCellsByMouseDrags)
{
    Open();
    EXPECT_TRUE(SelectedCells(grid).isEmpty());
    DragCells(1, 2, 3);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, Cell(1, 5));
    DragCells(0, 0, 47);
    DragCells(6, 47, 44);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, Cell(6, 45));  // toggled off again
    EXPECT_EQ(SelectedCells(grid), QStringList({"0:all", "1:2,3,5", "6:44,46,47"}));
    page->slot_SaveStoragePlan();
    EXPECT_EQ(StoredPeriods(), QStringList({"0:0-86400", "1:3600-7200,9000-10800", "2:", "3:", "4:", "5:",
                                            "6:79200-81000,82800-86400"}));
    // Cancel shows the stored plan again, unsaved clicks gone.
    DragCells(2, 10, 12);
    page->slot_CancelStoragePlan();
    EXPECT_EQ(SelectedCells(grid), QStringList({"0:all", "1:2,3,5", "6:44,46,47"}));
}

// Cameras by double clicks on the tree: a channel, the one channel of a
// one-camera device, a repeat refused; a chip's close button takes its
// camera out; a renamed device renames its chips.
TEST_F(StorePlanTest, CamerasByDoubleClick)
{
    Open();
    DoubleClick(2, 2, 2);
    DoubleClick(1, 5, 0);   // device type 2: its channel 0
    DoubleClick(1, 1, 0);   // an ordinary device: nothing
    DoubleClick(2, 4, 1);
    EXPECT_EQ(Names(), QStringList({"Solo_1", "Twin_2", "Yard_3"}));
    EXPECT_TRUE(warnings.isEmpty());
    DoubleClick(2, 2, 2);
    EXPECT_EQ(warnings, QStringList({"Prompt|Tip.This channel has been added!"}));
    EXPECT_EQ(page->channels().size(), 3);

    // The tree's records go after the click: the page kept the entry's values.
    tree->expandAll();
    const QModelIndex gate = ViewEntry(tree, 2, 1, 3);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(gate).center());
    CMyDeviceListModel::ReleaseInstance();
    QApplication::processEvents();
    QTest::mouseClick(page->form()->addCamera, Qt::LeftButton);
    EXPECT_EQ(Names(), QStringList({"Gate_4", "Solo_1", "Twin_2", "Yard_3"}));

    ASSERT_NE(Chip("Yard_3"), nullptr);
    QTest::mouseClick(Chip("Yard_3")->closeButton(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(Names(), QStringList({"Gate_4", "Solo_1", "Twin_2"}));

    DEVICE_INFO renamed = *CDataManage::GetInstance()->GetDeviceInfo(4);
    halvex3::SetField(renamed.DevName, "North");
    ASSERT_EQ(CDataManage::GetInstance()->ModifyDevice(4, &renamed), 0);
    CDeviceTreeRelay::Instance()->sig_UpdateDevice(4);
    QApplication::processEvents();
    EXPECT_EQ(Names(), QStringList({"Gate_4", "North_2", "Solo_1"}));

    page->slot_SaveStoragePlan();
    EXPECT_EQ(StoredChannels(), QStringList({"5/0/Channel0/2", "4/1/Channel1/2", "1/3/Channel3/2"}));
}

// The restart question comes only while the backup process records by the
// plan (state 2), after both files are written; the notice follows every
// save that reached the files, and no failed one.
TEST_F(StorePlanTest, RestartQuestionAndNotice)
{
    Open();
    QSignalSpy restart(page.get(), &CStorePlanPage::sig_SendBackUpProgressInfo);
    const struct {
        int state;
        bool answer;
        int questions;
        int restarts;
    } cases[] = {{0, true, 0, 0}, {3, true, 0, 0}, {2, false, 1, 0}, {2, true, 1, 1}};
    std::string atQuestion;
    int round = 0;
    for (const auto& c : cases) {
        questions.clear();
        restart.clear();
        answer = c.answer;
        CRuntimeRegistry::GetInstance()->m_systemState.nBackupState = c.state;
        halvex3::BoxAnswers().ask = [&](QWidget*, const QString&, const QString& text) {
            questions << text;
            atQuestion = File("backupPeriod.xml");
            return answer;
        };
        DragCells(4, round, round);
        ++round;
        page->slot_SaveStoragePlan();
        EXPECT_EQ(questions.size(), c.questions) << c.state;
        if (c.questions) {
            EXPECT_EQ(questions.first(), "Tip.Restart the backup progress to use the configure?");
        }
        ASSERT_EQ(restart.size(), c.restarts) << c.state;
        if (c.restarts) {
            EXPECT_EQ(restart.first().first().toInt(), 4);
        }
        const std::vector<NOTICE> notices = Notices();
        ASSERT_EQ(notices.size(), 1u) << c.state;
        EXPECT_EQ(notices[0].text, "Tip.Edit backup configure!");
        EXPECT_EQ(notices[0].cls, 10);
    }
    EXPECT_EQ(atQuestion, File("backupPeriod.xml"));  // asked with the plan on disk
    EXPECT_EQ(StoredPeriods().at(4), "4:0-7200");

    // A plan that cannot be written: reported, no question, no notice.
    const std::string path = folder + "/backupPeriod.xml";
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    questions.clear();
    page->slot_SaveStoragePlan();
    EXPECT_EQ(warnings, QStringList({"System.Prompt|Tip.Save backup configure failed!"}));
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_TRUE(Notices().empty());
}

// The container builds the page from the factory the plan pages install.
TEST_F(StorePlanTest, ContainerShowsThePage)
{
    Login();
    InstallPlanPages();
    auto bus = std::make_unique<CBusManagePage>();
    bus->show();
    bus->toolBox()->setCurrentItem(0);
    EXPECT_NE(qobject_cast<CStorePlanPage*>(bus->currentPage()), nullptr);
    bus.reset();
    BusPageFactories() = {};
}

// The background's hour marks fall on the borders the grid's columns draw:
// every second column border is an hour, in the ruler above the cells.
TEST_F(StorePlanTest, HourMarksMatchTheColumns)
{
    Open();
    const QImage back(QStringLiteral(":/resources/images/storeplanback.png"));
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(back.size(), QSize(638, 265));
    const QColor mark(170, 176, 186);
    int x = grid->x();
    for (int c = 0; c <= CStorePlanTable::kColumns; ++c) {
        const QColor ruler = back.pixelColor(x, grid->y() - 4);
        if (c % 2 == 0) {
            EXPECT_EQ(ruler, mark) << "hour " << c / 2;
        }
        if (c == CStorePlanTable::kColumns)
            break;
        EXPECT_EQ(grid->columnViewportPosition(c) + grid->x(), x) << c;
        // No mark halfway into a column.
        EXPECT_NE(back.pixelColor(x + CStorePlanTable::kColumnWidths[c] / 2, grid->y() - 4), mark) << c;
        x += CStorePlanTable::kColumnWidths[c];
    }
    EXPECT_EQ(x, grid->x() + 601);
}
