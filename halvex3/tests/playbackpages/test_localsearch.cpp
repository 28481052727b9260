// The local-record page against a real recording index on a temporary
// StoryageInfo.db written and checked with sqlite3: the overlap rule, rows
// of missing files deleted, quotes in addresses and paths, the page's
// messages, play and open, and the position timer.
#include "pbpages_fixture.h"

#include "data/storyageinfodb.h"
#include "playback/localrecordsearchwidget.h"
#include "playback/searchresultframe.h"

#include <QCheckBox>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>
#include <QTreeWidget>

namespace {

using namespace pbt;
using halvex::test::RunCommand;

class LocalSearchTest : public PagesTest {
protected:
    // The index is opened on StoryageInfo.db in the temporary folder, the same file that Sql hands
    // to sqlite3. The services get only a raw pointer, and the fixture keeps ownership.
    void customise(PLAYBACK_SERVICES& s) override
    {
        dbPath = tmp.file("StoryageInfo.db");
        index = std::make_unique<CStoryageInfoDB>(QString::fromStdString(dbPath));
        s.index = index.get();
    }
    // The page goes first, then the frame whose table the page was given, then the index the
    // services point at, so nothing is destroyed while something still refers to it. The base
    // teardown runs last.
    void TearDown() override
    {
        page.reset();
        frame.reset();
        index.reset();
        PagesTest::TearDown();
    }

    // Runs one statement through the sqlite3 command line on the same file and returns what it
    // prints, so a count query yields text such as "6\n". A failing statement fails the test but
    // still returns its output.
    std::string Sql(const std::string& statement)
    {
        const auto r = RunCommand({"sqlite3", dbPath, statement});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return r.output;
    }
    // A file on disk (or only its name) and its index row.
    std::string Row(const char* table, const std::string& ip, int channel, int type, int64_t start, int64_t end,
                    const std::string& name, bool onDisk = true, int size = 1234)
    {
        // The file exists only when onDisk is set. With onDisk false, the row points at a path the
        // page will find missing.
        const std::string path = tmp.file(name);
        if (onDisk)
            halvex::test::WriteFile(path, "data");
        std::string quoted = path;
        // Each quote is doubled for the SQL literal, and the search resumes two places on so the
        // inserted quote is not found again: "o'brien.dav" becomes "o''brien.dav".
        for (size_t p = quoted.find('\''); p != std::string::npos; p = quoted.find('\'', p + 2))
            quoted.insert(p, "'");
        std::string ipq = ip;
        for (size_t p = ipq.find('\''); p != std::string::npos; p = ipq.find('\'', p + 2))
            ipq.insert(p, "'");
        // Every row gets devID 1 and fileDriver '/'. ManualRecord and Picture are filled in tests
        // that never create them, while TimeRecord needs CreateTimeRecord first.
        Sql("INSERT INTO " + std::string(table) +
            " (devID,ip,channelNo,startTime,endTime,recordType,filesize,fileDriver,filePath) VALUES (1,'" + ipq +
            "'," + std::to_string(channel) + "," + std::to_string(start) + "," + std::to_string(end) + "," +
            std::to_string(type) + "," + std::to_string(size) + ",'/','" + quoted + "');");
        // The unescaped path is returned so a test can look its row up or compare it with what the
        // page shows.
        return path;
    }
    void CreateTimeRecord()
    {
        // The columns match Row's insert list, and sqlite assigns id.
        Sql("CREATE TABLE TimeRecord (id INTEGER PRIMARY KEY AUTOINCREMENT,devID INTEGER NOT NULL, ip VARCHAR(256) "
            "NOT NULL,channelNo INTEGER NOT NULL, startTime INTEGER NOT NULL, endTime INTEGER NOT NULL, recordType "
            "INTEGER NOT NULL, filesize INTEGER NOT NULL, fileDriver VARCHAR(256) NOT NULL,filePath VARCHAR(256) NOT "
            "NULL);");
    }
    void Build()
    {
        // Tests add their devices and rows before this. The page writes its results into the
        // frame's table, which Rows reads back.
        frame = std::make_unique<CSearchResultFrame>();
        page = std::make_unique<CLocalRecordSearchWidget>();
        page->SetResultTable(frame->GetTable());
    }
    void Choose(int32_t devId, int channel)
    {
        QTreeWidget* tree = page->form().m_deviceTree;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* dev = tree->topLevelItem(i);
            // Devices are matched by the id stored under UserRole + 1, not by position. The loop
            // does not stop at a match, so every item with that id gets its channel checked.
            if (dev->data(0, Qt::UserRole + 1).toInt() != devId)
                continue;
            // The channel number is the child's index under its device.
            QTreeWidgetItem* ch = dev->child(channel);
            ch->setCheckState(0, Qt::Checked);
            // The page learns of the choice through the tree's click signal, as it would from a
            // real click; checking the box alone does not tell it.
            emit tree->itemClicked(ch, 0);
        }
    }
    void Span(QTime from, QTime to)
    {
        page->form().m_timeBeg->setTime(from);
        page->form().m_timeEnd->setTime(to);
    }
    void Search() { QTest::mouseClick(page->form().m_btnSearch, Qt::LeftButton); }
    QStringList Rows() const
    {
        QStringList rows;
        QTableWidget* t = frame->GetTable();
        // Column 0 holds the row number and column 1 the span with the file size, giving entries
        // such as "1 07:30:00---08:10:00(12345678)".
        for (int r = 0; r < t->rowCount(); ++r)
            rows << t->item(r, 0)->text() + " " + t->item(r, 1)->text();
        return rows;
    }
    // Seconds since the epoch for that local time on 2024-01-31, the day all rows use.
    int64_t At(int h, int m, int s) const { return Local(2024, 1, 31, h, m, s); }

    std::string dbPath;
    std::unique_ptr<CStoryageInfoDB> index;
    std::unique_ptr<CSearchResultFrame> frame;
    std::unique_ptr<CLocalRecordSearchWidget> page;
};

TEST_F(LocalSearchTest, FindsOverlappingFilesAndDropsRowsOfMissingOnes)
{
    // The test is skipped when sqlite3 cannot be run.
    REQUIRE_PROGRAM("sqlite3");
    const int32_t gate = AddDevice("Gate", "10.0.0.5");
    CreateTimeRecord();
    // Of these seven rows, only a and b qualify. c starts one second after the span's end. The
    // other-channel, alarm-type (type 1 against kind 3) and other-device rows each differ in one
    // key. gone.dav overlaps but has no file.
    Row("TimeRecord", "10.0.0.5", 1, 3, At(7, 30, 0), At(8, 10, 0), "a.dav", true, 12345678);
    Row("TimeRecord", "10.0.0.5", 1, 3, At(8, 55, 0), At(9, 20, 0), "b.dav");
    Row("TimeRecord", "10.0.0.5", 1, 3, At(9, 0, 1), At(9, 30, 0), "c.dav");
    Row("TimeRecord", "10.0.0.5", 2, 3, At(8, 10, 0), At(8, 20, 0), "other-channel.dav");
    Row("TimeRecord", "10.0.0.5", 1, 1, At(8, 10, 0), At(8, 20, 0), "alarm-type.dav");
    Row("TimeRecord", "10.0.0.9", 1, 3, At(8, 10, 0), At(8, 20, 0), "other-device.dav");
    const std::string gone = Row("TimeRecord", "10.0.0.5", 1, 3, At(8, 20, 0), At(8, 30, 0), "gone.dav", false);
    Build();
    QSignalSpy searched(page.get(), &CLocalRecordSearchWidget::sig_Searched);
    Choose(gate, 1);
    Span(QTime(8, 0, 0), QTime(9, 0, 0));
    Search();

    // Overlap counts rather than containment: a begins before 08:00 and b ends after 09:00, yet
    // both are listed, a with the size from its row.
    EXPECT_EQ(Rows(), (QStringList{"1 07:30:00---08:10:00(12345678)", "2 08:55:00---09:20:00(1234)"}));
    EXPECT_TRUE(warnings.empty());
    ASSERT_EQ(searched.count(), 1);
    EXPECT_EQ(searched[0][0].toLongLong(), gate);
    EXPECT_EQ(searched[0][1].toInt(), 1);
    EXPECT_EQ(searched[0][2].toString(), "2024-01-31 08:00:00-2024-01-31 09:00:00");
    const RECORD_QUERY_PARAM& q = page->LastQuery();
    EXPECT_EQ(pbrec::Owner(q), 1);
    EXPECT_EQ(pbrec::Address(q), "10.0.0.5");
    EXPECT_EQ(q.recordKind, 3);
    EXPECT_EQ(q.maxItems, 100);
    // The missing file's row is deleted from the index itself: seven rows were written and six
    // remain.
    EXPECT_EQ(Sql("SELECT count(*) FROM TimeRecord WHERE filePath='" + gone + "';"), "0\n");
    EXPECT_EQ(Sql("SELECT count(*) FROM TimeRecord;"), "6\n");
    // The device of each item is the searched one, whatever the index says.
    ASSERT_EQ(page->ShownItems().size(), 2u);
    EXPECT_EQ(page->ShownItems()[0].channel, gate);
}

// A quote in the device's address or in a file's path is data: it neither
// breaks the statement nor widens it.
TEST_F(LocalSearchTest, QuotesInAddressAndPathAreData)
{
    REQUIRE_PROGRAM("sqlite3");
    // Pasted into a statement unescaped, this address would make the match true for every row,
    // elsewhere.dav included.
    const char* address = "10.0.0.6' OR '1'='1";
    const int32_t dev = AddDevice("Quote", address);
    Row("ManualRecord", address, 0, 4, At(8, 0, 0), At(8, 30, 0), "o'brien.dav");
    Row("ManualRecord", "10.0.0.7", 0, 4, At(8, 0, 0), At(8, 30, 0), "elsewhere.dav");
    // This row has the same span as the next one; only the row whose file is missing may be
    // removed.
    const std::string gone = Row("ManualRecord", address, 0, 4, At(8, 40, 0), At(8, 50, 0), "it's gone.dav", false);
    Row("ManualRecord", address, 0, 4, At(8, 40, 0), At(8, 50, 0), "it's here.dav");
    Build();
    Choose(dev, 0);
    // Manual recordings are kind 4, the kind these rows were written with.
    QTest::mouseClick(page->form().m_rbHandRecord, Qt::LeftButton);
    EXPECT_EQ(page->RecordType(), 4);
    Search();
    // There are two rows, not three: elsewhere.dav stays out, so the quote did not widen the
    // match, and the row for "it's gone.dav" was dropped.
    EXPECT_EQ(Rows(), (QStringList{"1 08:00:00---08:30:00(1234)", "2 08:40:00---08:50:00(1234)"}));
    EXPECT_EQ(pbrec::ItemName(page->ShownItems()[0]), QString::fromStdString(tmp.file("o'brien.dav")));
    EXPECT_EQ(Sql("SELECT count(*) FROM ManualRecord;"), "3\n");
    // The quote in the path is doubled by hand to look the deleted row up.
    EXPECT_EQ(Sql("SELECT count(*) FROM ManualRecord WHERE filePath='" + gone.substr(0, gone.find('\'')) + "''" +
                  gone.substr(gone.find('\'') + 1) + "';"),
              "0\n");
}

TEST_F(LocalSearchTest, MessagesAndKinds)
{
    REQUIRE_PROGRAM("sqlite3");
    const int32_t gate = AddDevice("Gate", "10.0.0.5");
    CreateTimeRecord();
    Build();
    QSignalSpy searched(page.get(), &CLocalRecordSearchWidget::sig_Searched);
    // Three stale rows let the test see that a refused search clears the table.
    frame->GetTable()->setRowCount(3);

    Search();  // no channel chosen
    Choose(gate, 0);
    Span(QTime(8, 0, 0), QTime(8, 0, 0));
    Search();  // start equals end
    EXPECT_EQ(frame->GetTable()->rowCount(), 0);
    // Neither refused search reports a span.
    EXPECT_EQ(searched.count(), 0);
    Span(QTime(8, 0, 0), QTime(9, 0, 0));
    Search();  // nothing found: the span is still reported
    EXPECT_EQ(searched.count(), 1);
    // Switching to pictures disables plain recordings, selects manual ones and makes the kind 14.
    QTest::mouseClick(page->form().m_radioPicture, Qt::LeftButton);
    EXPECT_FALSE(page->form().m_rbRecord->isEnabled());
    EXPECT_TRUE(page->form().m_rbHandRecord->isChecked());
    EXPECT_EQ(page->RecordType(), 14);
    Search();
    EXPECT_TRUE(pbrec::IsPicture(page->LastQuery()));
    QTest::mouseClick(page->form().m_radioRecord, Qt::LeftButton);
    EXPECT_EQ(page->RecordType(), 4);
    EXPECT_TRUE(page->form().m_rbRecord->isEnabled());
    // There is one warning per refused or empty search, in order: no channel, equal times, no
    // record, no picture.
    EXPECT_EQ(warnings, (std::vector<std::string>{"System.Prompt|Tip.Please select one channel to search!",
                                                  "System.Prompt|Tip.The set time is error!",
                                                  "System.Prompt|Tip.There is no record!",
                                                  "System.Prompt|Tip.There is no picture!"}));
}

// A chosen channel whose item goes with its device is no longer chosen.
TEST_F(LocalSearchTest, DeletedDeviceClearsTheChoice)
{
    // No sqlite3 is needed here: no rows are written, and the search stops at the missing channel.
    const int32_t gate = AddDevice("Gate", "10.0.0.5");
    Build();
    Choose(gate, 2);
    int32_t dev = 0;
    int channel = 0;
    ASSERT_TRUE(page->CurrentChannel(&dev, &channel));
    EXPECT_EQ(channel, 2);
    page->DeleteDevice(gate);
    EXPECT_FALSE(page->CurrentChannel(&dev, &channel));
    Search();
    EXPECT_EQ(warnings, (std::vector<std::string>{"System.Prompt|Tip.Please select one channel to search!"}));
}

TEST_F(LocalSearchTest, PlaysCheckedVideosAndOpensPictures)
{
    REQUIRE_PROGRAM("sqlite3");
    const int32_t gate = AddDevice("Gate", "10.0.0.5", 3);
    Row("ManualRecord", "10.0.0.5", 0, 4, At(8, 0, 0), At(8, 10, 0), "one.dav");
    Row("ManualRecord", "10.0.0.5", 0, 4, At(8, 10, 0), At(8, 20, 0), "two.dav");
    Row("ManualRecord", "10.0.0.5", 0, 4, At(8, 20, 0), At(8, 30, 0), "three.dav");
    // A picture row is one instant, with start equal to end, of kind 14.
    const std::string pic = Row("Picture", "10.0.0.5", 0, 14, At(8, 5, 0), At(8, 5, 0), "snap.jpg");
    PLAYBACK_SVAC_INFO svac{};
    svac.nShowType = 3;
    CPlayBackDataManage::GetInstance()->SetPlaybackSvacInfo(3, svac);
    Build();
    QSignalSpy mode(page.get(), &CLocalRecordSearchWidget::sig_PlayeMode);
    Choose(gate, 0);
    QTest::mouseClick(page->form().m_rbHandRecord, Qt::LeftButton);
    Search();
    ASSERT_EQ(frame->GetTable()->rowCount(), 3);
    // Nothing is checked yet, so this only warns "Please select one record!".
    page->slot_btnPlay(-1);  // nothing checked
    for (int r = 0; r < 3; ++r)
        frame->GetTable()->item(r, 0)->setCheckState(Qt::Checked);
    page->SetPlayWnd(3);
    // All three checked rows go to window 3 as one play request, starting at the first file.
    page->slot_btnPlay(-1);
    ASSERT_EQ(control.localFiles.size(), 1u);
    const PLAYBACK_FILE_INFO& played = control.localFiles[0];
    EXPECT_EQ(played.items.size(), 3u);
    EXPECT_EQ(played.nCurIndex, 0);
    EXPECT_EQ(played.nWindow, 3);
    EXPECT_EQ(played.nPartnerWindow, 0);
    EXPECT_EQ(played.nReserved, 3);  // the device's plug-in key
    EXPECT_EQ(pbrec::ItemName(played.items[0]), QString::fromStdString(tmp.file("one.dav")));
    // With multi-play under way, the next play is refused with a warning and nothing new is sent.
    control.sync = true;
    page->slot_btnPlay(0);
    EXPECT_EQ(control.localFiles.size(), 1u);
    EXPECT_EQ(mode.count(), 3);

    QTest::mouseClick(page->form().m_radioPicture, Qt::LeftButton);
    Search();
    ASSERT_EQ(frame->GetTable()->rowCount(), 1);
    QTableWidget* table = frame->GetTable();
    // Column 2 holds the operation cell. For a local picture it has no download link, and its play
    // link hands the file's URL to be opened rather than played.
    auto* cell = qobject_cast<COpratingCell*>(table->cellWidget(0, 2));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->downloadLink(), nullptr);
    QTest::mouseClick(cell->playLink(), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString(pic)));
    EXPECT_EQ(warnings, (std::vector<std::string>{"System.Prompt|Tip.Please select one record!",
                                                  "System.Prompt|Tip.Multi playing now,please first close multi play!"}));
}

TEST_F(LocalSearchTest, PositionOfALocalFileOncePerTick)
{
    Build();
    QSignalSpy pose(page.get(), &CLocalRecordSearchWidget::sig_setWndPose);
    page->SetPlayWnd(1);
    page->PositionTick();  // idle window: nothing
    SetWindow(1, 3);
    playPos = 0.4379f;
    // 0.4379 is reported as 437, so the fraction is scaled by 1000 and truncated, not rounded.
    page->PositionTick();
    SetWindow(2, 3);
    Pair(2, 1);  // window 1 shows the stream window 2 carries
    playPos = 0.5f;
    page->PositionTick();
    // Three ticks produce two signals, because the idle tick sends nothing.
    ASSERT_EQ(pose.count(), 2);
    EXPECT_EQ(pose[0][0].toInt(), 1);
    EXPECT_EQ(pose[0][1].toInt(), 437);
    EXPECT_EQ(pose[1][1].toInt(), 500);
    EXPECT_EQ(posPorts, (std::vector<int>{65, 66}));
}

} // namespace
