/*
 * Tests CStoryageInfoDB, the index of recording and picture files kept in an SQLite file. The
 * fixture creates a recording folder, reads its drive through GetPathDriver and opens the index on
 * a temporary file, and each test checks the rows with the sqlite3 tool. Searches filter by
 * address, channel, time overlap and type, are bounded by both the query's limit and the caller's
 * room, and drop rows whose files have vanished. Cleanup runs in the background: it deletes the
 * oldest manual recordings of the drive of a folder supplied through SetCleanupTarget, pass after
 * pass, until the injected free-space reader reports room. Tests skip when sqlite3 is missing, and
 * fail when CI is "true".
 */
#include "data/storyageinfodb.h"
#include "base/globalfunc.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

using halvex::test::HasProgram;
using halvex::test::RunCommand;
using halvex::test::TempDir;
using halvex::test::WriteFile;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Returns false when the tool is missing, so the caller skips; under CI a non-fatal failure is
// recorded first, so the skip still reports the gap.
bool RequireTool(const char* tool)
{
    if (HasProgram(tool))
        return true;
    if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")
        ADD_FAILURE() << tool << " is missing";
    return false;
}

// The device id goes into the record's channel field and the address into its reserved bytes,
// where the store reads them, as the search test below confirms.
RECORD_FILE_INFO Row(int dev, const char* address, int channel, int start, int end, int type, uint32_t kb,
                     const std::string& path, bool picture = false)
{
    RECORD_FILE_INFO r{};
    r.channel = dev;
    r.otherKind = picture ? 1 : 0;
    r.recordType = static_cast<uint8_t>(type);
    r.deviceChannel = static_cast<uint8_t>(channel);
    r.startTime = start;
    r.endTime = end;
    // Copying at most size - 1 bytes keeps the last byte zero from r{}, so the path always ends in
    // a terminator.
    std::strncpy(r.fileName, path.c_str(), sizeof r.fileName - 1);
    r.size = kb;
    std::strncpy(reinterpret_cast<char*>(r.reserved), address, sizeof r.reserved - 1);
    return r;
}

RECORD_QUERY_PARAM Search(const char* address, int channel, int start, int end, int type, int limit, bool picture = false)
{
    RECORD_QUERY_PARAM q{};
    q.hostData[0] = picture ? 1 : 0;
    q.queryChannel = channel;
    q.startTime = start;
    q.endTime = end;
    q.recordKind = type;
    q.maxItems = limit;
    // The address starts at byte 40 of the query; copying at most sizeof q - 41 bytes stops one
    // byte short of the end, so the zeroed last byte stays a terminator.
    std::strncpy(reinterpret_cast<char*>(&q) + 40, address, sizeof q - 41);
    return q;
}

class RecordingIndex : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!RequireTool("sqlite3"))
            GTEST_SKIP() << "sqlite3 missing";
        std::filesystem::create_directories(dir.file("rec"));
        // Cleanup only deletes rows whose fileDriver equals this value.
        drive = GetPathDriver(Q(dir.file("rec")));
        ASSERT_FALSE(drive.isEmpty());
        index = std::make_unique<CStoryageInfoDB>(Q(db));
        ASSERT_TRUE(index->IsOpen());
    }

    // Unlike the process-log helper, the trailing newline is kept, so the expected strings end in
    // "\n".
    std::string Sql(const std::string& statement)
    {
        const auto r = RunCommand({"sqlite3", db, statement});
        EXPECT_EQ(r.exitCode, 0) << statement << "\n" << r.output;
        return r.output;
    }

    // `count` manual recordings of growing start time, files made, written
    // straight into the table as another client would have left them.
    void PrefillManual(int count, const std::string& driveText)
    {
        // Row i starts at 1000 + i, so a lower number means an older row; every row has a one-byte
        // file in rec.
        std::string sql;
        for (int i = 0; i < count; ++i) {
            const std::string path = dir.file("rec/" + std::to_string(i) + ".h264");
            WriteFile(path, "x");
            sql += "INSERT INTO ManualRecord (devID,ip,channelNo,startTime,endTime,recordType,filesize,fileDriver,"
                   "filePath) VALUES (1,'10.0.0.1',0," + std::to_string(1000 + i) + "," + std::to_string(1100 + i)
                 + ",4,100,'" + driveText + "','" + path + "');";
        }
        Sql(sql);
    }

    int Rows(const char* where = "1")
    {
        return std::stoi(Sql(std::string("SELECT count(*) FROM ManualRecord WHERE ") + where));
    }

    TempDir dir;
    std::string db = dir.file("StoryageInfo.db");
    QString drive;
    std::unique_ptr<CStoryageInfoDB> index;
};

} // namespace

TEST_F(RecordingIndex, InsertsBoundValuesThatSqliteReads)
{
    EXPECT_EQ(Sql(".tables"), "ManualRecord  Picture     \n");
    // Quotes in the address and the path are values, not SQL.
    const std::string path = dir.file("rec/00_it's_1_20260101_120000.h264");
    ASSERT_TRUE(index->InsertRecordFile(Row(7, "cam'1.example", 2, 1700000000, 1700000600, 4, 250, path)));
    // otherKind 1 sends this row to the Picture table.
    ASSERT_TRUE(index->InsertRecordFile(Row(7, "cam'1.example", 2, 1700000700, 1700000700, 14, 30,
                                            dir.file("rec/[RealCapture][x_3]20260101_120000.jpg"), true)));
    // Type 1 needs a TimeRecord table, which this file does not have, so the insert fails.
    EXPECT_FALSE(index->InsertRecordFile(Row(7, "a", 2, 1, 2, 1, 1, path)));  // no TimeRecord table
    // fileDriver is filled in by the index from the path, and matches the drive the fixture
    // computed.
    EXPECT_EQ(Sql("SELECT devID,ip,channelNo,startTime,endTime,recordType,filesize,fileDriver,filePath FROM ManualRecord"),
              "7|cam'1.example|2|1700000000|1700000600|4|250|" + drive.toStdString() + "|" + path + "\n");
    EXPECT_EQ(Sql("SELECT recordType,startTime,endTime FROM Picture"), "14|1700000700|1700000700\n");
    EXPECT_EQ(Sql("PRAGMA integrity_check"), "ok\n");

    // A second index on the same file keeps the rows.
    index.reset();
    index = std::make_unique<CStoryageInfoDB>(Q(db));
    // Reopening finds the one manual row; the picture row is in the other table.
    EXPECT_EQ(Rows(), 1);
}

TEST_F(RecordingIndex, SearchFindsOverlapsAndForgetsVanishedFiles)
{
    const std::string a = dir.file("rec/a.jpg"), b = dir.file("rec/b.jpg"), gone = dir.file("rec/gone.jpg");
    for (const auto& f : {a, b})
        WriteFile(f, "jpg");
    ASSERT_TRUE(index->InsertRecordFile(Row(3, "10.1.1.1", 1, 100, 100, 14, 1, a, true)));
    ASSERT_TRUE(index->InsertRecordFile(Row(3, "10.1.1.1", 1, 150, 150, 14, 1, gone, true)));
    ASSERT_TRUE(index->InsertRecordFile(Row(3, "10.1.1.1", 1, 200, 200, 14, 2, b, true)));
    // Same file under another address; the search below does not return it.
    ASSERT_TRUE(index->InsertRecordFile(Row(3, "10.1.1.2", 1, 200, 200, 14, 2, b, true)));

    RECORD_FILE_INFO out[4];
    // The 0x5A fill shows which fields the query writes; unused0 must come back zeroed.
    std::memset(out, 0x5A, sizeof out);
    ASSERT_EQ(index->QueryRecordFiles(Search("10.1.1.1", 1, 0, 1000, 14, 100, true), out, 4), 2);
    EXPECT_EQ(out[0].channel, 3);
    EXPECT_EQ(out[0].deviceChannel, 1);
    EXPECT_EQ(out[0].otherKind, 1);
    EXPECT_EQ(out[0].recordType, 14);
    EXPECT_EQ(out[0].startTime, 100);
    EXPECT_STREQ(out[0].fileName, a.c_str());
    EXPECT_EQ(out[0].unused0, 0);
    EXPECT_EQ(out[1].size, 2u);
    EXPECT_STREQ(out[1].fileName, b.c_str());
    // The search also removed the row of the file that was never created.
    EXPECT_EQ(Sql("SELECT count(*) FROM Picture WHERE filePath LIKE '%gone%'"), "0\n");

    struct Case {
        int start, end, limit, capacity, expected;
    };
    for (const Case& c : {Case{200, 300, 100, 4, 1},   // touches the file's end at one second
                          Case{201, 300, 100, 4, 0},
                          Case{0, 99, 100, 4, 0},
                          Case{0, 1000, 1, 4, 1},     // the search's limit
                          Case{0, 1000, 100, 1, 1},   // the caller's room
                          Case{0, 1000, -1, 4, 0}}) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end << " limit " << c.limit);
        EXPECT_EQ(index->QueryRecordFiles(Search("10.1.1.1", 1, c.start, c.end, 14, c.limit, true), out, c.capacity),
                  c.expected);
    }
    // Quotes in the address are matched as plain text, so nothing is found.
    EXPECT_EQ(index->QueryRecordFiles(Search("x' OR '1'='1", 1, 0, 1000, 14, 100, true), out, 4), 0);
    // A non-picture type 1 search needs TimeRecord and fails with -1.
    EXPECT_EQ(index->QueryRecordFiles(Search("10.1.1.1", 1, 0, 1000, 1, 100), out, 4), -1);  // no TimeRecord
}

TEST_F(RecordingIndex, CleanupFreesTheDriveOldestFirst)
{
    struct Case {
        const char* name;
        int roomAfterPasses;  // free space rises above the limit after this many passes; -1 never, -2 unreadable
        int rowsLeft;
        std::vector<int> remainingSeen;  // manual rows of the drive when the space was read
    };
    const std::vector<Case> cases = {
        {"room already", 0, 25, {25}},
        {"room after one pass", 1, 15, {25, 15}},
        {"never room", -1, 0, {25, 15, 5, 0}},
        {"space unreadable", -2, 25, {25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sql("DELETE FROM ManualRecord");
        PrefillManual(25, drive.toStdString());
        Sql("INSERT INTO ManualRecord (devID,ip,channelNo,startTime,endTime,recordType,filesize,fileDriver,filePath)"
            " VALUES (1,'10.0.0.1',0,1,2,4,100,'/another-drive','/another-drive/old.h264')");
        std::vector<int> seen;
        int passes = 0;
        index->SetCleanupTarget([&] { return CStoryageInfoDB::CleanupTarget{Q(dir.file("rec")), 0}; });
        // Counts the files in rec at each read, which equals the drive's manual rows left.
        index->SetFreeSpaceReader([&](const QString& folder) -> int64_t {
            EXPECT_EQ(folder, Q(dir.file("rec")));
            seen.push_back(static_cast<int>(std::distance(std::filesystem::directory_iterator(dir.file("rec")),
                                                          std::filesystem::directory_iterator())));
            if (c.roomAfterPasses == -2)
                return -1;
            // Worked case "room after one pass": the first read sees passes 0 and reports 1024, so
            // ten rows and files go; the second sees 1 and reports 1025, and cleanup stops with
            // seen {25, 15}.
            const bool room = c.roomAfterPasses >= 0 && passes++ >= c.roomAfterPasses;
            return room ? 1025 : 1024;  // the limit 0 reads as 1024 MB; room means above it
        });
        index->StartCleanup(true, false);
        ASSERT_TRUE(index->WaitForCleanup(10000));
        EXPECT_EQ(seen, c.remainingSeen);
        EXPECT_EQ(Rows(("fileDriver='" + drive.toStdString() + "'").c_str()), c.rowsLeft);
        EXPECT_EQ(Rows("fileDriver='/another-drive'"), 1);  // another file system is left alone
        if (c.rowsLeft == 15) {
            // The ten oldest went; the files of the others are still there.
            EXPECT_EQ(Sql("SELECT min(startTime) FROM ManualRecord WHERE fileDriver<>'/another-drive'"), "1010\n");
            // Rows 0 to 9 and their files are gone; row 10 and its file remain.
            EXPECT_TRUE(std::filesystem::exists(dir.file("rec/10.h264")));
            EXPECT_FALSE(std::filesystem::exists(dir.file("rec/9.h264")));
        }
    }
}

TEST_F(RecordingIndex, CleanupStopsWhenNothingCanBeRemoved)
{
    // Entries that cannot be removed (non-empty folders in place of files).
    for (int i = 0; i < 3; ++i) {
        std::filesystem::create_directories(dir.file("rec/locked" + std::to_string(i)));
        WriteFile(dir.file("rec/locked" + std::to_string(i) + "/inside"), "x");
    }
    std::string sql;
    for (int i = 0; i < 3; ++i)
        sql += "INSERT INTO ManualRecord (devID,ip,channelNo,startTime,endTime,recordType,filesize,fileDriver,filePath)"
               " VALUES (1,'a',0,1,2,4,1,'" + drive.toStdString() + "','" + dir.file("rec/locked" + std::to_string(i)) + "');";
    Sql(sql);
    std::atomic<int> reads{0};
    index->SetCleanupTarget([&] { return CStoryageInfoDB::CleanupTarget{Q(dir.file("rec")), 100}; });
    index->SetFreeSpaceReader([&](const QString&) -> int64_t { ++reads; return 100; });  // never above the limit
    index->StartCleanup(true, false);
    ASSERT_TRUE(index->WaitForCleanup(10000));
    // A pass that removes nothing ends the cleanup after a single read instead of looping.
    EXPECT_EQ(reads.load(), 1);
    EXPECT_EQ(Rows(), 3);
}

TEST_F(RecordingIndex, CleanupNeverMakesTheGuiThreadWait)
{
    PrefillManual(3, drive.toStdString());
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> reads{0};
    index->SetCleanupTarget([&] { return CStoryageInfoDB::CleanupTarget{Q(dir.file("rec")), 100}; });
    index->SetFreeSpaceReader([&](const QString&) -> int64_t {
        ++reads;
        std::unique_lock lock(m);
        // Holds the cleanup thread inside its first space read until the test sets release.
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
        return 5000;  // room
    });
    index->StartCleanup(true, true);  // on the GUI thread: returns at once
    // Waits until the cleanup is inside the blocked reader, so the checks below see it busy.
    EXPECT_TRUE(halvex::test::WaitUntil([&] { return reads.load() == 1; }, std::chrono::milliseconds(5000)));
    EXPECT_TRUE(index->IsCleanupRunning());
    index->StartCleanup(true, false);  // asked again while the first run is busy: not lost
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    // Another thread that asks to wait does wait.
    bool idleAfterWait = false;
    std::thread worker([&] {
        // Off the GUI thread, a request to wait returns only after every cleanup has finished.
        index->StartCleanup(true, true);
        idleAfterWait = !index->IsCleanupRunning();
    });
    worker.join();
    EXPECT_TRUE(idleAfterWait);
    // The requests made while the first run was busy led to at least one more read.
    EXPECT_GE(reads.load(), 2);
    EXPECT_EQ(Rows(), 3);  // there was room: nothing deleted
}

TEST(RecordingIndexFile, MissingUserFolderLeavesTheIndexClosed)
{
    // An empty path leaves the index closed; every call then fails, and a cleanup request still
    // finishes.
    CStoryageInfoDB index{QString()};
    EXPECT_FALSE(index.IsOpen());
    RECORD_FILE_INFO out[1];
    EXPECT_FALSE(index.InsertRecordFile(Row(1, "a", 0, 1, 2, 4, 1, "/x")));
    EXPECT_EQ(index.QueryRecordFiles(Search("a", 0, 0, 9, 4, 1), out, 1), -1);
    index.StartCleanup(true, false);
    EXPECT_TRUE(index.WaitForCleanup(5000));
}
