/*
 * Tests CProcessInfoDB, the per-user alarm and operation log kept in an SQLite file in the User
 * folder beside the folder set as the program directory. The fixture points the program directory
 * at a temporary folder, installs a clock the test controls, a short purge check interval and the
 * user "admin", then opens the database and creates that user's tables. Each test writes through
 * the class and checks the result through its query methods, and where sqlite3 is installed,
 * through that tool reading the file directly. The tests cover search filters and limits, text
 * that does not fit its field, user names used as table names, the daily purge, inserts from two
 * threads, and a missing User folder.
 */
#include "data/datapaths.h"
#include "data/processinfodb.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

using halvex::test::HasProgram;
using halvex::test::RunCommand;
using halvex::test::TempDir;
using halvex::test::WaitUntil;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Builds a zero-initialised record with the flag set to 1; the operation tests also pass it to
// InsertOperation, where the time is the field they check afterwards.
ALARM_RECORD Alarm(int dev, int channel, int type, int64_t t)
{
    ALARM_RECORD r{};
    r.lDevId = dev;
    r.byChannel = uint8_t(channel);
    r.byAlarmType = uint8_t(type);
    r.byAlarmFlag = 1;
    r.tTime = t;
    return r;
}

// A fixed local noon, far from any daylight-saving change.
const int64_t kBase = QDateTime(QDate(2024, 3, 1), QTime(12, 0, 0)).toSecsSinceEpoch();

// Each test gets a fresh temporary folder and database, so rows from one test never reach another.
class ProcessLog : public ::testing::Test {
protected:
    // The clock and purge interval are installed before Open, which starts the purge thread (see
    // DailyPurge); while now is 0 that thread does not purge.
    void SetUp() override
    {
        std::filesystem::create_directories(dir.file("bin"));
        // The User folder must exist before Open, which fails without it (see the last test in
        // this file).
        std::filesystem::create_directories(dir.file("User"));
        halvex3::SetProgramDir(Q(dir.file("bin")));
        db.SetClock([this] { return now.load(); });
        db.SetPurgeCheckInterval(std::chrono::milliseconds(20));
        db.SetUserName("admin");
        ASSERT_TRUE(db.Open());
        db.CreateTables();
    }
    // Clears the program directory so that a later test never resolves paths into this test's
    // deleted folder.
    void TearDown() override { halvex3::SetProgramDir({}); }

    // Runs the sqlite3 tool on the same file and strips only the trailing newlines, so a multi-row
    // answer keeps the newlines between its rows.
    std::string Sql(const std::string& sql)
    {
        auto r = RunCommand({"sqlite3", path, sql});
        EXPECT_EQ(r.exitCode, 0) << sql << ": " << r.output;
        while (!r.output.empty() && r.output.back() == '\n')
            r.output.pop_back();
        return r.output;
    }

    TempDir dir;
    // Members are initialised in declaration order, so dir exists before path is computed from it.
    std::string path = dir.file("User/ProcessInfo.db");
    // Atomic because the clock lambda reads it on the purge thread while the test thread writes
    // it.
    std::atomic<int64_t> now{0};  // the purge waits until a test sets a time
    // Declared last, so it is destroyed first, before now and the temporary folder it uses.
    CProcessInfoDB db;
};

} // namespace

// The file is an ordinary SQLite database that sqlite3 reads: user "admin"'s
// tables with their columns, times as "yyyy-MM-dd hh:mm:ss", values bound.
TEST_F(ProcessLog, TablesAndRowsAsSqliteSeesThem)
{
    if (!HasProgram("sqlite3"))
        HALVEX_PEER_MISSING("sqlite3 missing");
    ASSERT_TRUE(db.InsertAlarm(Alarm(7, 2, 1, kBase)));
    const ALARM_RECORD op = Alarm(0, 0, 10, kBase + 61);
    char text[256] = {};
    // Quotes, a statement terminator and a comment marker in the text; the row must come back byte
    // for byte, which only happens when the text is bound as a value.
    std::strcpy(text, "Oper.Device[O'Brien's cam\"); DROP TABLE adminalarm;--]");
    ASSERT_TRUE(db.InsertOperation(&op, text));
    db.CreateTables();  // again: harmless, the rows stay

    // Table names are the user name followed by "alarm" or "operater"; the spacing is sqlite3's
    // column layout.
    EXPECT_EQ(Sql(".tables"), "adminalarm     adminoperater");
    const std::string schema = Sql(".schema adminalarm");
    EXPECT_NE(schema.find("devID INTEGER NOT NULL, channelNo INTEGER NOT NULL, alarmType INTEGER NOT NULL, "
                          "receiveTime datetime"), std::string::npos) << schema;
    // kBase is local noon, so the stored text is the local time: kBase reads as 12:00:00, and
    // kBase + 61 reads as 12:01:01 two lines below.
    EXPECT_EQ(Sql("SELECT devID,channelNo,alarmType,receiveTime FROM adminalarm"), "7|2|1|2024-03-01 12:00:00");
    EXPECT_EQ(Sql("SELECT receiveTime, description FROM adminoperater"),
              "2024-03-01 12:01:01|Oper.Device[O'Brien's cam\"); DROP TABLE adminalarm;--]");
    // A count of 0 means that every stored time matches the fixed "yyyy-MM-dd hh:mm:ss" pattern.
    EXPECT_EQ(Sql("SELECT count(*) FROM adminoperater WHERE receiveTime NOT GLOB "
                  "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'"), "0");
    EXPECT_EQ(Sql("PRAGMA integrity_check"), "ok");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only the owner may read and write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ProcessLog, AlarmSearches)
{
    // device, channel, type, seconds after kBase
    const int rows[][4] = {{5, 0, 1, 0}, {5, 1, 1, 10}, {5, 1, 1, 20}, {6, 0, 1, 30}, {5, 0, 2, 40}, {5, 0, 1, 100}};
    for (const auto& r : rows)
        ASSERT_TRUE(db.InsertAlarm(Alarm(r[0], r[1], r[2], kBase + r[3])));

    struct Case {
        const char* what;
        int dev, channel, type;
        int64_t begin, end;
        int limit;
        int expected;
    };
    // Worked case: device 0, type 1, [kBase, kBase+100) matches the rows at 0, 10, 20 and 30; the
    // type-2 row at 40 and the row at exactly 100 are left out, giving 4.
    const Case cases[] = {
        {"device 0 ignores the channel", 0, 1, 1, 0, 100, 200, 4},
        {"one device, every channel", 5, -1, 1, 0, 100, 200, 3},
        {"one channel", 5, 1, 1, 0, 100, 200, 2},
        {"begin included, end excluded", 5, -1, 1, 10, 100, 200, 2},
        {"end second excluded", 5, -1, 1, 0, 10, 200, 1},
        {"limit", 0, -1, 1, 0, 1000, 2, 2},
        {"other type", 0, -1, 2, 0, 1000, 200, 1},
        {"nothing matches", 9, -1, 1, 0, 1000, 200, 0},
        {"negative device", -1, -1, 1, 0, 1000, 200, -1},
        {"no room", 0, -1, 1, 0, 1000, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The 4242 sentinel shows whether the query writes the record identifier.
        std::vector<ALARM_RECORD> out(8);
        for (auto& r : out)
            r.nId = 4242;
        ALARM_LOG_QUERY q;
        q.lDevID = c.dev;
        q.nChannel = c.channel;
        q.nAlarmType = c.type;
        q.tBegin = kBase + c.begin;
        q.tEnd = kBase + c.end;
        q.nLimit = c.limit;
        q.pResult = out.data();
        const int n = db.QueryAlarms(q);
        EXPECT_EQ(n, c.expected);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(out[i].nId, 4242u);  // the record's own identifier is left alone
            EXPECT_GE(out[i].tTime, q.tBegin);
            EXPECT_LT(out[i].tTime, q.tEnd);
            // A device of 0 means any device, so only a positive device is checked against each
            // row.
            if (c.dev > 0) {
                EXPECT_EQ(out[i].lDevId, c.dev);
            }
        }
    }
    // A null result buffer with room for 10 is rejected with -1 rather than returning 0.
    ALARM_LOG_QUERY q;
    q.pResult = nullptr;
    q.nLimit = 10;
    EXPECT_EQ(db.QueryAlarms(q), -1);

    // Deleting a device's alarms removes them whatever their time; operations stay.
    const ALARM_RECORD op = Alarm(0, 0, 10, kBase);
    ASSERT_TRUE(db.InsertOperation(&op, "kept"));
    // After device 5's rows go, device 6's row at kBase+30 is the only type-1 alarm left.
    ASSERT_TRUE(db.DeleteDeviceAlarms(5));
    std::vector<ALARM_RECORD> out(8);
    ALARM_LOG_QUERY all;
    all.nAlarmType = 1;
    all.tEnd = kBase + 1000;
    all.nLimit = 8;
    all.pResult = out.data();
    EXPECT_EQ(db.QueryAlarms(all), 1);
    EXPECT_EQ(out[0].lDevId, 6);
    std::vector<OPERATION_LOG_ITEM> items(4);
    OPERATION_LOG_QUERY oq;
    oq.tEnd = kBase + 1000;
    oq.nLimit = 4;
    oq.pResult = items.data();
    // The operation stored just before the delete is still there.
    EXPECT_EQ(db.QueryOperations(oq), 1);
}

TEST_F(ProcessLog, OperationSearchAndLongTexts)
{
    const ALARM_RECORD op = Alarm(0, 0, 10, kBase);
    ASSERT_TRUE(db.InsertOperation(&op, "Login: 'admin' \u767b\u5f55"));
    // A null record is refused.
    ASSERT_FALSE(db.InsertOperation(nullptr, "x"));
    // A row written by another program, longer than the 256-byte field, with
    // a three-byte character across the cut.
    if (HasProgram("sqlite3")) {
        // 254 one-byte characters plus two three-byte characters make 260 bytes; the first
        // multibyte character would take bytes 254 to 256 and leave no room for a terminator, so
        // only the 254 'a's fit.
        const std::string longText = std::string(254, 'a') + "\u4e2d\u6587";
        Sql("INSERT INTO adminoperater(receiveTime, description) VALUES('2024-03-01 12:00:05', '" + longText + "')");
    }
    ALARM_RECORD times[4] = {};
    OPERATION_LOG_ITEM items[4] = {};
    for (int i = 0; i < 4; ++i) {
        // Each item's time is written into the record it points at.
        items[i].pRecord = &times[i];
        // Filling with 'Z' shows that the query writes a terminator rather than relying on zeroed
        // memory.
        std::memset(items[i].szText, 'Z', sizeof items[i].szText);
    }
    OPERATION_LOG_QUERY q;
    q.tBegin = kBase;
    q.tEnd = kBase + 60;
    q.nLimit = 4;
    q.pResult = items;
    const int n = db.QueryOperations(q);
    // The second row exists only when sqlite3 could insert it above.
    ASSERT_EQ(n, HasProgram("sqlite3") ? 2 : 1);
    EXPECT_STREQ(items[0].szText, "Login: 'admin' \u767b\u5f55");
    EXPECT_EQ(times[0].tTime, kBase);
    if (n == 2) {
        EXPECT_EQ(std::strlen(items[1].szText), 254u);  // cut before the character that would not fit
        EXPECT_EQ(times[1].tTime, kBase + 5);
    }
    q.pResult = nullptr;
    EXPECT_EQ(db.QueryOperations(q), -1);
}

// User names become table names only when they are plain letters and digits;
// anything else fails cleanly and leaves every table alone.
TEST_F(ProcessLog, UserNamesAreCheckedBeforeUseAsTables)
{
    ASSERT_TRUE(db.InsertAlarm(Alarm(1, 0, 1, kBase)));
    // Names with a separator, a space, both quote kinds, punctuation and a non-ASCII letter.
    for (const char* name : {"x; DROP TABLE adminalarm", "a b", "admin\"", "adm'in", "ad-min", "\u00e4dmin"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(CProcessInfoDB::IsValidUserName(QString::fromUtf8(name)));
        ALARM_RECORD out[2];
        ALARM_LOG_QUERY q;
        q.strUser = QString::fromUtf8(name);
        q.nAlarmType = 1;
        q.tEnd = kBase + 10;
        q.nLimit = 2;
        q.pResult = out;
        EXPECT_EQ(db.QueryAlarms(q), -1);
        // Dropping by an invalid name must not touch admin's tables; the count of 1 below proves
        // this.
        db.DropUserTables(QString::fromUtf8(name));
    }
    ALARM_RECORD out[2];
    ALARM_LOG_QUERY q;
    q.strUser = "admin";
    q.nAlarmType = 1;
    q.tEnd = kBase + 10;
    q.nLimit = 2;
    q.pResult = out;
    EXPECT_EQ(db.QueryAlarms(q), 1);

    // Another user's tables, then dropping them.
    db.SetUserName("Night2");
    db.CreateTables();
    ASSERT_TRUE(db.InsertAlarm(Alarm(3, 0, 1, kBase)));
    q.strUser = "Night2";
    EXPECT_EQ(db.QueryAlarms(q), 1);
    db.DropUserTables("Night2");
    // Once the tables are dropped, a query on them fails with -1 instead of returning 0.
    EXPECT_EQ(db.QueryAlarms(q), -1);
    q.strUser = "admin";
    EXPECT_EQ(db.QueryAlarms(q), 1);
}

// The first purge runs as soon as the thread starts; a purge removes the rows
// of the keep time or older, to the second; no purge until a day has passed.
TEST_F(ProcessLog, DailyPurge)
{
    const int64_t purgeAt = kBase + 30 * 86400;
    // addDays works in local calendar days, so "ten days before" stays correct across a
    // daylight-saving change.
    auto at = [&](int days, int seconds) {
        return QDateTime::fromSecsSinceEpoch(purgeAt).addDays(-days).addSecs(seconds).toSecsSinceEpoch();
    };
    // The first value is the keep time for alarms and the second for operations: alarms are cut at
    // 10 days and operations at 3, as the counts below show.
    db.SetKeepDays([] { return std::pair{10, 3}; });
    // Alarms one second older than 10 days, exactly 10 days, one second younger, and at the purge
    // time; the first two go.
    for (int64_t t : {at(10, -1), at(10, 0), at(10, 1), at(0, 0)})
        ASSERT_TRUE(db.InsertAlarm(Alarm(1, 0, 1, t)));
    // Of these operations only the one 3 days minus one second old survives the 3-day cut.
    const ALARM_RECORD ops[] = {Alarm(0, 0, 10, at(3, 0)), Alarm(0, 0, 10, at(3, 1)), Alarm(0, 0, 10, at(20, 0))};
    for (const ALARM_RECORD& op : ops)
        ASSERT_TRUE(db.InsertOperation(&op, "op"));

    now = purgeAt;  // the purge thread, started by Open, now sees a time
    // LastPurgeTime takes the clock's value when a purge runs, so reaching purgeAt means the first
    // purge has finished.
    ASSERT_TRUE(WaitUntil([&] { return db.LastPurgeTime() == purgeAt; }, std::chrono::seconds(30)));
    std::vector<ALARM_RECORD> out(8);
    ALARM_LOG_QUERY q;
    q.nAlarmType = 1;
    // The end is exclusive, so purgeAt + 1 still includes the alarm stored at purgeAt.
    q.tEnd = purgeAt + 1;
    q.nLimit = 8;
    q.pResult = out.data();
    EXPECT_EQ(db.QueryAlarms(q), 2);  // 10 days minus one second, and today
    std::vector<OPERATION_LOG_ITEM> items(8);
    // Items without a time record are still counted.
    for (auto& item : items)
        item.pRecord = nullptr;
    OPERATION_LOG_QUERY oq;
    oq.tEnd = purgeAt + 1;
    oq.nLimit = 8;
    oq.pResult = items.data();
    EXPECT_EQ(db.QueryOperations(oq), 1);

    now = purgeAt + 86400;
    // A purge is due only when more than 86400 seconds have passed since the last one.
    EXPECT_FALSE(db.PurgeIfDue());  // exactly one day later: not yet
    now = purgeAt + 86401;
    EXPECT_TRUE(db.PurgeIfDue());
    // The new cut lies about 9 days before purgeAt, so the alarm at 10 days minus one second now
    // goes too, and only the alarm at purgeAt stays.
    EXPECT_EQ(db.QueryAlarms(q), 1);
}

// Another thread uses its own connection while this thread writes.
TEST_F(ProcessLog, ThreadsUseTheirOwnConnections)
{
    std::atomic<int> inserted{0};
    std::thread other([&] {
        for (int i = 0; i < 25; ++i)
            inserted += db.InsertAlarm(Alarm(2, 0, 1, kBase + i)) ? 1 : 0;
    });
    for (int i = 0; i < 25; ++i)
        ASSERT_TRUE(db.InsertAlarm(Alarm(1, 0, 1, kBase + i)));
    other.join();
    EXPECT_EQ(inserted.load(), 25);
    std::vector<ALARM_RECORD> out(300);
    ALARM_LOG_QUERY q;
    q.nAlarmType = 1;
    q.tEnd = kBase + 1000;
    q.nLimit = 300;
    q.pResult = out.data();
    // 25 rows from each thread; the buffer's 300 slots and limit keep the limit from capping the
    // count.
    EXPECT_EQ(db.QueryAlarms(q), 50);
}

// Without the User folder, Open fails, later calls fail without creating anything, and the folder
// is not made.
TEST(ProcessLogOpen, WithoutTheUserFolderNothingOpens)
{
    TempDir dir;
    std::filesystem::create_directories(dir.file("bin"));
    halvex3::SetProgramDir(Q(dir.file("bin")));
    CProcessInfoDB db;
    db.SetUserName("admin");
    EXPECT_FALSE(db.Open());
    db.CreateTables();
    EXPECT_FALSE(db.InsertAlarm(Alarm(1, 0, 1, kBase)));
    EXPECT_FALSE(std::filesystem::exists(dir.file("User")));
    // EXPECT failures do not return early, so this reset always runs.
    halvex3::SetProgramDir({});
}
