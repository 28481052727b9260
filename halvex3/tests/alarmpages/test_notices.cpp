// The information dialog, its log search and the notice bar, offscreen, on
// the real record pool and a real ProcessInfo.db checked with sqlite3.
#include "alarmpages_fixture.h"

#include "alarm/alarmnoticebar.h"
#include "alarm/alarmnoticewidget.h"
#include "alarm/noticering.h"
#include "base/widgets/rollingsubtitles.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QSet>
#include <QLabel>
#include <QPropertyAnimation>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimerEvent>
#include <QToolButton>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

using namespace alarmtest;

namespace {

QStringList Column(QTableWidget* t, int column)
{
    QStringList out;
    for (int r = 0; r < t->rowCount(); ++r)
        out << (t->item(r, column) ? t->item(r, column)->text() : QString());
    return out;
}

void ClickCell(QTableWidget* t, int row)
{
    const QRect rect = t->visualItemRect(t->item(row, 1));
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, rect.center());
}

bool IsRed(QTableWidget* t, int row)
{
    return t->item(row, 0)->foreground().color() == QColor(Qt::red) &&
           t->item(row, 1)->foreground().color() == QColor(Qt::red);
}

} // namespace

class NoticeDialogTest : public AlarmPagesTest {
protected:
    void SetUp() override
    {
        AlarmPagesTest::SetUp();
        Login();
        dialog = std::make_unique<CAlarmNoticeWidget>();
        dialog->resize(660, 350);
    }
    void TearDown() override
    {
        dialog.reset();
        AlarmPagesTest::TearDown();
    }
    void ShowPage(int page) { QTest::mouseClick(dialog->pageButton(page), Qt::LeftButton); }

    std::unique_ptr<CAlarmNoticeWidget> dialog;
};

// Each class lands on its page with its words; class 8 is logged and shown
// nowhere; every alarm and message is logged.
TEST_F(NoticeDialogTest, ClassesGoToTheirPagesAndEveryNoticeIsLogged)
{
    const int64_t t = now.toSecsSinceEpoch();
    for (int cls : {0, 1, 2, 3, 4, 5, 6, 7, 8})
        dialog->slot_InsertOneAlarmToTalbe(NewRecord(cls, 1, 2, t + cls));
    dialog->slot_InsertOneSysInfo(NewRecord(10, 0, 0, t + 20), QStringLiteral("[velum]Tip.Login System"));

    struct Case {
        int page;
        QStringList descriptions;  // newest on top
    } cases[] = {
        {0, {"Alarm.Device[Gate].Alarm.Channel[3].Alarm.Motion"}},
        {1, {"Alarm.Device[Gate].Alarm.Channel[3].Alarm.AlarmSensor"}},
        {2, {"Alarm.Device[Gate].Alarm.Channel[3].Alarm.Lost"}},
        {3,
         {"Alarm.Device[Gate].Alarm.Disconnect", "Alarm.Device[Gate].Alarm.SoundDetect",
          "Alarm.Device[Gate].Alarm.DiskError", "Alarm.Device[Gate].Alarm.DiskFul",
          "Alarm.Device[Gate].Alarm.Channel[3].Alarm.Shelter"}},
        {4, {"[velum]Tip.Login System"}},
    };
    for (const Case& c : cases) {
        ShowPage(c.page);
        EXPECT_EQ(dialog->currentPage(), c.page);
        EXPECT_EQ(Column(dialog->table(), 1), c.descriptions) << "page " << c.page;
        EXPECT_EQ(dialog->table()->item(0, 0)->text(), QStringLiteral("10:00:") + (c.page == 4 ? "20" : "0" + QString::number(c.page == 0 ? 1 : c.page == 1 ? 0 : c.page == 2 ? 3 : 7)));
        EXPECT_TRUE(IsRed(dialog->table(), 0));
    }
    ShowPage(5);
    EXPECT_EQ(dialog->table()->rowCount(), 0);
    EXPECT_TRUE(dialog->searchPanel()->isVisibleTo(dialog.get()));

    if (!NeedTool("sqlite3"))
        return;
    EXPECT_EQ(Sqlite(Db(), "SELECT devID,channelNo,alarmType,receiveTime FROM velumalarm ORDER BY id;"),
              "1|2|0|2026-12-14 10:00:00\n1|2|1|2026-12-14 10:00:01\n1|2|2|2026-12-14 10:00:02\n"
              "1|2|3|2026-12-14 10:00:03\n1|2|4|2026-12-14 10:00:04\n1|2|5|2026-12-14 10:00:05\n"
              "1|2|6|2026-12-14 10:00:06\n1|2|7|2026-12-14 10:00:07\n1|2|8|2026-12-14 10:00:08\n");
    EXPECT_EQ(Sqlite(Db(), "SELECT receiveTime,description FROM velumoperater;"),
              "2026-12-14 10:00:20|[velum]Tip.Login System\n");
}

// A live row arrives only on its own page, and at the top; a click marks the
// record read, which every later refresh keeps; ids the pool dropped are
// ignored; a deleted device leaves the description empty.
TEST_F(NoticeDialogTest, LiveRowsReadMarksAndVanishedRecords)
{
    const int64_t t = now.toSecsSinceEpoch();
    ShowPage(1);
    const long motion = NewRecord(1, 2, 0, t);
    dialog->slot_InsertOneAlarmToTalbe(motion);
    EXPECT_EQ(dialog->table()->rowCount(), 0);
    ShowPage(0);
    dialog->slot_InsertOneAlarmToTalbe(NewRecord(1, 1, 1, t + 1));
    ASSERT_EQ(dialog->table()->rowCount(), 2);
    EXPECT_EQ(Column(dialog->table(), 1),
              QStringList({"Alarm.Device[Gate].Alarm.Channel[2].Alarm.Motion",
                           "Alarm.Device[Yard].Alarm.Channel[1].Alarm.Motion"}));

    ClickCell(dialog->table(), 1);
    EXPECT_FALSE(IsRed(dialog->table(), 1));
    EXPECT_TRUE(IsRed(dialog->table(), 0));
    ShowPage(3);
    ShowPage(0);
    dialog->hide();
    dialog->show();
    EXPECT_FALSE(IsRed(dialog->table(), 1));
    EXPECT_TRUE(IsRed(dialog->table(), 0));

    // A record the pool no longer holds is ignored by inserts and clicks.
    const long gone = NewRecord(1, 1, 0, t + 2);
    CRuntimeRegistry::GetInstance()->FreeAlarmRecord(int(gone));
    dialog->slot_InsertOneAlarmToTalbe(gone);
    dialog->slot_InsertOneSysInfo(gone, QStringLiteral("x"));
    EXPECT_EQ(dialog->alarmCount(), 2);
    EXPECT_EQ(dialog->operateCount(), 0);
    CRuntimeRegistry::GetInstance()->FreeAlarmRecord(int(motion));
    ShowPage(0);
    EXPECT_EQ(dialog->table()->rowCount(), 1);

    CDataManage::GetInstance()->RemoveDevice(1);
    ShowPage(0);
    ASSERT_EQ(dialog->table()->rowCount(), 1);
    EXPECT_EQ(dialog->table()->item(0, 1)->text(), QString());
    EXPECT_EQ(dialog->table()->item(0, 0)->text(), QStringLiteral("10:00:01"));
}

// The 500th alarm starts one pass: down to 250, read records released
// first, then the oldest unread; released ids never come back.
TEST_F(NoticeDialogTest, FiveHundredthAlarmReleasesReadOnesFirstDownTo250)
{
    CRuntimeRegistry* reg = CRuntimeRegistry::GetInstance();
    // The lists are under test, not the log: 500 synchronous inserts only
    // cost time.
    CDataManage::GetInstance()->GetProcessInfoDB().Close();
    const int64_t t = now.toSecsSinceEpoch();
    QList<long> ids;
    for (int i = 0; i < 499; ++i) {
        ids << NewRecord(1, 1, 0, t);
        dialog->slot_InsertOneAlarmToTalbe(ids.back());
    }
    // Read: every fourth of the newer half (62 of them).
    QSet<long> read;
    for (int i = 250; i < 499; i += 4) {
        ALARM_RECORD r{};
        ASSERT_TRUE(reg->ReadAlarmRecord(int(ids[i]), &r));
        r.byFree = 1;
        reg->WriteAlarmRecord(int(ids[i]), r);
        read.insert(ids[i]);
    }
    EXPECT_FALSE(dialog->ReleaseRunning());
    EXPECT_EQ(dialog->ReleasePasses(), 0);
    ids << NewRecord(1, 1, 0, t);
    dialog->slot_InsertOneAlarmToTalbe(ids.back());
    ASSERT_TRUE(dialog->WaitRelease(5000));
    EXPECT_EQ(dialog->ReleasePasses(), 1);
    EXPECT_EQ(dialog->alarmCount(), 250);

    const int unreadReleased = 250 - int(read.size());
    QList<uint32_t> expected;
    for (int i = 0; i < ids.size(); ++i)
        if (!read.contains(ids[i]) && i >= unreadReleased)
            expected << uint32_t(ids[i]);
    EXPECT_EQ(dialog->alarmIds(), expected);
    for (long id : read)
        EXPECT_EQ(reg->GetAlarmRecord(int(id)), nullptr);
    EXPECT_EQ(reg->GetAlarmRecord(int(ids[0])), nullptr);
    EXPECT_NE(reg->GetAlarmRecord(int(ids.back())), nullptr);

    // The released memory is reused under ids never seen before.
    const long fresh = NewRecord(1, 1, 0, t);
    EXPECT_GT(fresh, ids.back());
    EXPECT_EQ(reg->GetAlarmRecord(int(ids[0])), nullptr);
}

// A storm is logged in batches: rows wait in the log's queue (the file does
// not have them yet), a search writes them first and sees them all, a full
// queue is written at once, the event loop writes the rest within the flush
// delay and a close writes what is left; ids follow the arrival order across
// both tables.
TEST_F(NoticeDialogTest, StormIsLoggedInBatchesThatSearchesAndClosesFlush)
{
    if (!NeedTool("sqlite3"))
        return;
    CProcessInfoDB& log = CDataManage::GetInstance()->GetProcessInfoDB();
    const auto raw = [this](const std::string& sql) { return halvex::test::RunCommand({"sqlite3", Db(), sql}).output; };
    const int64_t t = now.toSecsSinceEpoch();
    dialog->slot_InsertOneAlarmToTalbe(NewRecord(1, 1, 0, t));
    dialog->slot_InsertOneSysInfo(NewRecord(10, 0, 0, t + 1), QStringLiteral("[velum]Tip.Login System"));
    dialog->slot_InsertOneAlarmToTalbe(NewRecord(0, 2, 1, t + 2));
    EXPECT_EQ(log.QueuedRows(), 3u);
    EXPECT_EQ(raw("SELECT count(*) FROM velumalarm;"), "0\n");

    ALARM_RECORD found[4] = {};
    ALARM_LOG_QUERY q;
    q.nAlarmType = 0;
    q.tBegin = t - 10;
    q.tEnd = t + 10;
    q.nLimit = 4;
    q.pResult = found;
    EXPECT_EQ(log.QueryAlarms(q), 1);  // the search wrote the queue first
    EXPECT_EQ(found[0].lDevId, 2);
    EXPECT_EQ(log.QueuedRows(), 0u);
    EXPECT_EQ(raw("SELECT id,devID FROM velumalarm ORDER BY id; SELECT id FROM velumoperater;"), "1|1\n2|2\n1\n");

    // The queue's bound: the last row of a full queue writes it at once.
    for (size_t i = 0; i + 1 < CProcessInfoDB::kMaxQueuedRows; ++i)
        dialog->slot_InsertOneAlarmToTalbe(NewRecord(1, 1, 0, t + 3));
    EXPECT_EQ(log.QueuedRows(), CProcessInfoDB::kMaxQueuedRows - 1);
    dialog->slot_InsertOneAlarmToTalbe(NewRecord(1, 1, 0, t + 4));
    EXPECT_EQ(log.QueuedRows(), 0u);
    EXPECT_EQ(raw("SELECT count(*), max(id), max(receiveTime) FROM velumalarm;"),
              std::to_string(2 + CProcessInfoDB::kMaxQueuedRows) + "|" +
                  std::to_string(2 + CProcessInfoDB::kMaxQueuedRows) + "|2026-12-14 10:00:04\n");

    // The event loop's turn (the helper waits on it), then a close.
    dialog->slot_InsertOneAlarmToTalbe(NewRecord(2, 1, 3, t + 5));
    EXPECT_EQ(Sqlite(Db(), "SELECT alarmType,channelNo FROM velumalarm ORDER BY id DESC LIMIT 1;"), "2|3\n");
    dialog->slot_InsertOneAlarmToTalbe(NewRecord(3, 1, 2, t + 6));
    dialog->slot_InsertOneSysInfo(NewRecord(10, 0, 0, t + 7), QStringLiteral("[velum]Tip.Logout"));
    log.Close();
    EXPECT_EQ(raw("SELECT alarmType FROM velumalarm ORDER BY id DESC LIMIT 1; SELECT description FROM velumoperater "
                  "ORDER BY id;"),
              "3\n[velum]Tip.Login System\n[velum]Tip.Logout\n");
    EXPECT_EQ(raw("PRAGMA integrity_check;"), "ok\n");
}

// The dialog waits for a running pass before its lists go (a pass left
// running would walk freed lists: AddressSanitizer reports it).
TEST_F(NoticeDialogTest, DestructionWaitsForTheReleasePass)
{
    std::atomic<bool> entered{false}, release{false}, done{false};
    dialog->SetReleaseHooks(
        [&] {
            entered = true;
            for (int i = 0; i < 5000 && !release; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        [&] { done = true; });
    CDataManage::GetInstance()->GetProcessInfoDB().Close();
    for (int i = 0; i < 500; ++i)
        dialog->slot_InsertOneAlarmToTalbe(NewRecord(1, 1, 0, 0));
    ASSERT_TRUE(halvex::test::WaitUntil([&] { return entered.load(); }));
    EXPECT_FALSE(done);
    std::thread opener([&] { release = true; });
    dialog.reset();
    EXPECT_TRUE(done);
    opener.join();
}

// Texts beyond 255 bytes are cut at a character boundary, in the list and
// in the log.
TEST_F(NoticeDialogTest, LongMessageCutAtCharacterBoundary)
{
    const QString text = QString(254, QLatin1Char('a')) + QString::fromUtf8("\xC3\xA9xyz");
    ShowPage(4);
    dialog->slot_InsertOneSysInfo(NewRecord(10, 0, 0, now.toSecsSinceEpoch()), text);
    ASSERT_EQ(dialog->table()->rowCount(), 1);
    EXPECT_EQ(dialog->table()->item(0, 1)->text(), QString(254, QLatin1Char('a')));
    if (!NeedTool("sqlite3"))
        return;
    EXPECT_EQ(Sqlite(Db(), "SELECT length(CAST(description AS BLOB)) FROM velumoperater;"), "254\n");
}

// ---- log search ------------------------------------------------------------------------

class LogSearchTest : public AlarmPagesTest {
protected:
    void Open(const QString& user = QStringLiteral("velum"))
    {
        Login(user);
        dialog = std::make_unique<CAlarmNoticeWidget>();
        QTest::mouseClick(dialog->pageButton(5), Qt::LeftButton);
    }
    void TearDown() override
    {
        dialog.reset();
        AlarmPagesTest::TearDown();
    }
    void Search() { QTest::mouseClick(dialog->m_btSearch, Qt::LeftButton); }
    // 250 motion alarms of Gate's channel 1 today, and rows that a search
    // for them must not list.
    void Fill(const std::string& user)
    {
        Sqlite(Db(), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<250) "
                     "INSERT INTO " + user + "alarm(devID,channelNo,alarmType,receiveTime) "
                     "SELECT 1, 0, 1, strftime('%Y-%m-%d %H:%M:%S','2026-12-14 08:00:00','+'||i||' seconds') "
                     "FROM n;"
                     "INSERT INTO " + user + "alarm(devID,channelNo,alarmType,receiveTime) VALUES"
                     "(2,0,1,'2026-12-14 09:00:00'),(1,0,0,'2026-12-14 09:00:00'),(1,0,1,'2026-12-13 23:59:59'),"
                     "(1,1,1,'2026-12-14 09:30:00'),(1,1,1,'2026-12-14 09:30:01'),(1,2,1,'2026-12-14 09:30:02');");
    }

    std::unique_ptr<CAlarmNoticeWidget> dialog;
};

// 250 matching alarms: the 200 oldest by id, newest on top, as sqlite3
// lists them; the channel narrows the search.
TEST_F(LogSearchTest, ListsTheTwoHundredOldestNewestOnTop)
{
    if (!NeedTool("sqlite3"))
        return;
    Open();
    Fill("velum");
    ASSERT_EQ(dialog->m_cmbDevice->currentText(), QStringLiteral("Gate"));
    QTest::keyClick(dialog->m_cmbAlarmType, Qt::Key_Down);  // Motion: Gate's four channels
    ASSERT_EQ(dialog->m_cmbAlarmType->currentData().toInt(), 1);
    ASSERT_EQ(dialog->m_cmbChannel->count(), 4);
    EXPECT_EQ(dialog->m_cmbChannel->currentData().toInt(), 0);
    Search();
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('|').toStdString();
    const QStringList expected =
        QString::fromStdString(Sqlite(Db(), "SELECT receiveTime FROM velumalarm WHERE devID=1 AND alarmType=1 AND channelNo=0 AND "
                                            "receiveTime>='2026-12-14 00:00:00' AND receiveTime<'2026-12-14 23:59:59' "
                                            "ORDER BY id DESC LIMIT 200 OFFSET 50;"))
            .split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(expected.size(), 200);
    QTableWidget* t = dialog->table();
    EXPECT_EQ(Column(t, 0), expected);
    EXPECT_EQ(t->item(0, 0)->text(), QStringLiteral("2026-12-14 08:03:20"));
    EXPECT_EQ(t->item(199, 1)->text(), QStringLiteral("Alarm.Device[Gate].Alarm.Channel[1].Alarm.Motion"));
    EXPECT_EQ(t->item(0, 0)->foreground().color(), QColor(Qt::red));
    // Search rows carry no record: a click changes nothing.
    ClickCell(t, 0);
    EXPECT_EQ(t->item(0, 0)->foreground().color(), QColor(Qt::red));

    dialog->m_cmbChannel->setCurrentIndex(1);
    Search();
    EXPECT_EQ(Column(t, 0), QStringList({"2026-12-14 09:30:01", "2026-12-14 09:30:00"}));
}

// Warnings come in their order; equal times are refused for both logs.
TEST_F(LogSearchTest, RefusesMissingDeviceAndEmptyRanges)
{
    devicesXml.clear();
    Open();
    dialog->m_timeEnd->setDateTime(dialog->m_timeBeg->dateTime());
    Search();
    dialog->m_cmbDevice->addItem(QStringLiteral("Gate"), 1);
    Search();
    QTest::mouseClick(dialog->m_radioOperate, Qt::LeftButton);
    EXPECT_FALSE(dialog->m_cmbDevice->isEnabled());
    Search();
    dialog->m_timeEnd->setDateTime(dialog->m_timeBeg->dateTime().addSecs(60));
    Search();
    EXPECT_EQ(warnings, QStringList({"Tip.Please select one device!", "Tip.Please make sure the search time is right!",
                                     "Tip.Please make sure the search time is right!", "Tip.No log info!"}));
}

// The administrator reads other users' logs; a listed name that is not
// letters and digits never becomes a table name; other users see only
// their own log and no user list.
TEST_F(LogSearchTest, UserListAndHostileUserNames)
{
    if (!NeedTool("sqlite3"))
        return;
    userListXml = "<Userinfo><GlobalID ID=\"5\"/><User UserID=\"1\" UserName=\"guard\"/>"
                  "<User UserID=\"2\" UserName=\"x';DROP TABLE velumalarm;--\"/></Userinfo>";
    Open();
    Fill("velum");
    Sqlite(Db(), "CREATE TABLE guardalarm AS SELECT * FROM velumalarm WHERE 0;"
                 "INSERT INTO guardalarm VALUES(1,1,0,1,'2026-12-14 11:00:00');");
    EXPECT_FALSE(dialog->m_cmbUser->isHidden());
    ASSERT_EQ(dialog->m_cmbUser->count(), 3);
    EXPECT_EQ(dialog->m_cmbUser->itemText(0), QStringLiteral("velum"));
    dialog->m_cmbAlarmType->setCurrentIndex(1);

    dialog->m_cmbUser->setCurrentIndex(1);
    Search();
    ASSERT_EQ(dialog->table()->rowCount(), 1);
    EXPECT_EQ(dialog->table()->item(0, 1)->text(), QStringLiteral("Alarm.Device[Gate].Alarm.Channel[1].Alarm.Motion"));

    dialog->m_cmbUser->setCurrentIndex(2);
    Search();
    EXPECT_EQ(dialog->table()->rowCount(), 0);
    EXPECT_EQ(warnings, QStringList({"Tip.No log info!"}));
    EXPECT_EQ(Sqlite(Db(), "SELECT count(*) FROM velumalarm;"), "256\n");

    dialog.reset();
    CDataManage::ReleaseInstance();
    Open(QStringLiteral("guard"));
    EXPECT_TRUE(dialog->m_cmbUser->isHidden());
    EXPECT_EQ(dialog->m_cmbUser->count(), 0);
    dialog->m_cmbAlarmType->setCurrentIndex(1);
    Search();
    EXPECT_EQ(dialog->table()->rowCount(), 1);
}

// Texts with quotes and comment marks are logged and found as they are.
TEST_F(LogSearchTest, OperationLogKeepsQuotesAndFindsThem)
{
    if (!NeedTool("sqlite3"))
        return;
    Open();
    const QString hostile = QStringLiteral("Tip.Edit monitor task[it's;-- DROP TABLE velumoperater]");
    dialog->slot_InsertOneSysInfo(NewRecord(10, 0, 0, now.toSecsSinceEpoch()), hostile);
    dialog->slot_InsertOneSysInfo(NewRecord(10, 0, 0, now.toSecsSinceEpoch() + 1), QStringLiteral("second"));
    EXPECT_EQ(Sqlite(Db(), "SELECT description FROM velumoperater ORDER BY id;"),
              hostile.toStdString() + "\nsecond\n");
    QTest::mouseClick(dialog->pageButton(5), Qt::LeftButton);
    QTest::mouseClick(dialog->m_radioOperate, Qt::LeftButton);
    Search();
    EXPECT_EQ(Column(dialog->table(), 1), QStringList({"second", hostile}));
    EXPECT_EQ(Column(dialog->table(), 0),
              QStringList({"2026-12-14 10:00:01", "2026-12-14 10:00:00"}));
}

// The channel list follows the alarm type only across the input/video
// divide; device signals keep the list in step; deleting a device deletes
// its rows even when it was not listed.
TEST_F(LogSearchTest, ChannelListAndDeviceSignals)
{
    Open();
    dialog->m_cmbDevice->activated(0);  // Gate: kind 0, its two inputs
    EXPECT_EQ(dialog->m_cmbChannel->count(), 2);
    dialog->m_cmbAlarmType->setCurrentIndex(1);  // Motion: four channels
    EXPECT_EQ(dialog->m_cmbChannel->count(), 4);
    dialog->m_cmbChannel->setCurrentIndex(2);
    dialog->m_cmbAlarmType->setCurrentIndex(3);  // Lost: unchanged
    EXPECT_EQ(dialog->m_cmbChannel->count(), 4);
    EXPECT_EQ(dialog->m_cmbChannel->currentIndex(), 2);
    dialog->m_cmbAlarmType->setCurrentIndex(0);
    EXPECT_EQ(dialog->m_cmbChannel->count(), 2);

    dialog->slot_delDevice(10, 0);
    EXPECT_EQ(dialog->m_cmbDevice->count(), 2);
    DEVICE_INFO info = *CDataManage::GetInstance()->GetDeviceInfo(2);
    std::strcpy(info.DevName, "Yard2");
    CDataManage::GetInstance()->ModifyDevice(2, &info);
    dialog->slot_UpDateDevice(2);
    EXPECT_EQ(dialog->m_cmbDevice->itemText(1), QStringLiteral("Yard2"));
    dialog->slot_addDevice(10);
    dialog->slot_addDevice(10);
    EXPECT_EQ(dialog->m_cmbDevice->count(), 3);

    if (!NeedTool("sqlite3"))
        return;
    for (int dev : {10, 10, 1})
        dialog->slot_InsertOneAlarmToTalbe(NewRecord(1, dev, 0, now.toSecsSinceEpoch()));
    dialog->slot_delDevice(10, 0);
    dialog->slot_delDevice(10, 0);
    EXPECT_EQ(Sqlite(Db(), "SELECT devID FROM velumalarm;"), "1\n");
}

// ---- notice ring and bar ---------------------------------------------------------------

namespace {

struct FakePool {
    std::map<uint32_t, ALARM_RECORD> records;
    int64_t now = 1000;
    CNoticeRing Ring()
    {
        return CNoticeRing(
            [this](uint32_t id, ALARM_RECORD* out) {
                auto it = records.find(id);
                if (it == records.end())
                    return false;
                *out = it->second;
                return true;
            },
            [this] { return now; });
    }
    void Add(CNoticeRing& ring, uint32_t id, int64_t time)
    {
        ALARM_RECORD r{};
        r.nId = id;
        r.tTime = time;
        records[id] = r;
        ring.Add(id, QByteArray::number(id));
    }
};

QString Shows(CNoticeRing& ring, int turns)
{
    QStringList out;
    for (int i = 0; i < turns; ++i) {
        const NOTICE_ITEM* n = ring.Next();
        out << (n ? QString::fromUtf8(n->text) : QStringLiteral("-"));
    }
    return out.join(' ');
}

} // namespace

TEST(NoticeRing, FillsFiveSlotsThenOverwritesBeforeTheCurrent)
{
    FakePool pool;
    CNoticeRing ring = pool.Ring();
    EXPECT_EQ(Shows(ring, 2), "- -");
    for (uint32_t id = 1; id <= 5; ++id)
        pool.Add(ring, id, 1000);
    EXPECT_EQ(ring.size(), 5);
    // The fifth took the empty slot made at construction.
    EXPECT_EQ(Shows(ring, 6), "5 4 3 2 1 5");
    // The turn is back at the first slot (4), which is active: the sixth
    // overwrites the slot before it, the oldest (5), and is shown next.
    pool.Add(ring, 6, 1000);
    EXPECT_EQ(Shows(ring, 5), "6 4 3 2 1");
    EXPECT_EQ(ring.size(), 5);
}

TEST(NoticeRing, ExpiredReadAndReleasedNoticesShowOnceMore)
{
    FakePool pool;
    CNoticeRing ring = pool.Ring();
    pool.Add(ring, 1, 1000 - 121);  // too old: shown once
    pool.Add(ring, 2, 1000 - 120);  // exactly 120 s: stays
    EXPECT_EQ(Shows(ring, 4), "2 1 2 2");
    pool.records[2].byFree = 1;  // read in the dialog
    pool.Add(ring, 3, 1000);
    EXPECT_EQ(Shows(ring, 3), "3 2 3");
    pool.records.erase(3);  // back in the pool
    EXPECT_EQ(Shows(ring, 2), "3 -");
    pool.now = 5000;
    pool.Add(ring, 4, 1000);
    EXPECT_EQ(Shows(ring, 2), "4 -");
}

class NoticeBarTest : public AlarmPagesTest {
protected:
    void SetUp() override
    {
        AlarmPagesTest::SetUp();
        Login();
        bar = std::make_unique<CAlarmNoticeBar>();
        bar->resize(500, 25);
        bar->show();
    }
    void TearDown() override
    {
        bar.reset();
        AlarmPagesTest::TearDown();
    }
    QString Label() const { return bar->rolling()->m_label->text(); }
    void Period()
    {
        QTimerEvent e(bar->rolling()->stepTimer());
        QCoreApplication::sendEvent(bar->rolling(), &e);
    }

    std::unique_ptr<CAlarmNoticeBar> bar;
};

TEST_F(NoticeBarTest, NoticeTexts)
{
    const int64_t t = now.toSecsSinceEpoch();
    struct Case {
        int cls, dev, channel;
        const char* text;
    } cases[] = {
        {1, 1, 2, "[Alarm.Motion] 10:00:00 Gate_Alarm.ChannelNo3"},
        {0, 1, 1, "[Alarm.AlarmSensor] 10:00:00 Gate_Alarm.Alarm Channel2"},
        {4, 1, 0, "[Alarm.DiskFul] 10:00:00 Gate"},
        {9, 1, 0, " 10:00:00 Gate"},
        {1, 77, 2, " 10:00:00 "},
    };
    for (const Case& c : cases) {
        ALARM_RECORD r{};
        r.byAlarmType = uint8_t(c.cls);
        r.lDevId = c.dev;
        r.byChannel = uint8_t(c.channel);
        r.tTime = t;
        EXPECT_EQ(CAlarmNoticeBar::BuildAlarmText(r), QString::fromUtf8(c.text));
    }
    // An operation notice keeps its text; an id the pool lost adds nothing.
    bar->slot_InsertOneOperatetoTalbe(NewRecord(10, 0, 0, t), QStringLiteral("Tip.Edit TVwall configure!"));
    const long gone = NewRecord(1, 1, 0, t);
    CRuntimeRegistry::GetInstance()->FreeAlarmRecord(int(gone));
    bar->slot_InsertOneAlarmToTalbe(gone);
    EXPECT_EQ(bar->ring().size(), 2);
    bar->slot_nextItem();
    EXPECT_EQ(Label(), QStringLiteral("Tip.Edit TVwall configure!"));
}

// Each period starts a pass that carries the label from the right edge past
// the left one, and asks for the next notice.
TEST_F(NoticeBarTest, ScrollsOneNoticePerPass)
{
    const int64_t t = now.toSecsSinceEpoch();
    bar->slot_InsertOneAlarmToTalbe(NewRecord(1, 1, 0, t));
    bar->slot_InsertOneAlarmToTalbe(NewRecord(3, 2, 5, t));
    CRollingSubtitles* rolling = bar->rolling();
    QSignalSpy next(rolling, &CRollingSubtitles::sig_nextItem);
    bar->StartRolling();
    ASSERT_NE(rolling->stepTimer(), 0);
    QPropertyAnimation* pass = rolling->animation();
    QStringList shown;
    for (int period = 0; period < 3; ++period) {
        Period();
        EXPECT_EQ(next.count(), period + 1);
        shown << Label();
        pass->setCurrentTime(0);
        EXPECT_EQ(rolling->m_label->x(), rolling->width());
        pass->setCurrentTime(pass->duration() / 2);
        EXPECT_LT(rolling->m_label->x(), rolling->width());
        pass->setCurrentTime(pass->duration());
        EXPECT_LE(rolling->m_label->geometry().right(), 0);
    }
    EXPECT_EQ(shown, QStringList({"[Alarm.Lost] 10:00:00 Yard_Alarm.ChannelNo6",
                                  "[Alarm.Motion] 10:00:00 Gate_Alarm.ChannelNo1",
                                  "[Alarm.Lost] 10:00:00 Yard_Alarm.ChannelNo6"}));
    now = now.addSecs(121);
    Period();
    Period();
    Period();
    EXPECT_EQ(Label(), QString());
}

// A left press on the caption or the text asks for the dialog and still
// reaches the widget; the picture and other buttons do not.
TEST_F(NoticeBarTest, PressOnCaptionOrTextOpensTheDialog)
{
    QSignalSpy press(bar.get(), &CAlarmNoticeBar::sig_mousePress);
    QSignalSpy rollingPress(bar->rolling(), &CRollingSubtitles::sig_mousePress);
    QTest::mouseClick(bar->icon(), Qt::LeftButton);
    EXPECT_EQ(press.count(), 0);
    QTest::mouseClick(bar->caption(), Qt::RightButton);
    EXPECT_EQ(press.count(), 0);
    QTest::mouseClick(bar->caption(), Qt::LeftButton);
    EXPECT_EQ(press.count(), 1);
    QTest::mouseClick(bar->rolling(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(press.count(), 2);
    EXPECT_EQ(rollingPress.count(), 1);
}
