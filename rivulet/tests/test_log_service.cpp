// The runtime log service: results, the record format, file naming and
// rotation, the closing flag through the runtime's switch, and a stress run
// that shows no queued record is overwritten in the ring.
// Each test case runs in a process of its own (the service is process-wide).
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LogService.h"
#include "lux_init.h"
#include "testsupport.h"

using namespace rivulet;
using halvex::test::ReadFile;
using halvex::test::TempDir;
using halvex::test::WaitUntil;
using halvex::test::WriteFile;

namespace {

// Collects what the standard-output switch delivers.
struct Capture {
    Capture()
    {
        LogService::Instance().SetSink(0, [this](const char* text, uint32_t length) {
            std::lock_guard<std::mutex> g(lock);
            records.emplace_back(text, length);
        });
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> g(lock);
        return records;
    }
    std::mutex lock;
    std::vector<std::string> records;
};

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

void Drain() { ASSERT_TRUE(WaitUntil([] { return LogService::Instance().Queued() == 0; })); }

}  // namespace

TEST(RivuletLogService, ResultsAndRecordFormat)
{
    LogService& service = LogService::Instance();
    EXPECT_EQ(WriteLog(3, "a.cpp", 1, "x"), LOGSVC_ERR_NO_OUTPUT);
    EXPECT_FALSE(service.started());
    EXPECT_EQ(LogOpenOutput(3, nullptr, 0, 0), LOGSVC_ERR_PARAM);
    EXPECT_EQ(LogCloseOutput(-1), LOGSVC_ERR_PARAM);

    Capture capture;
    ASSERT_EQ(LogOpenOutput(0, nullptr, 0, 0), 0);
    EXPECT_EQ(WriteLog(3, nullptr, 1, "x"), LOGSVC_ERR_PARAM);
    EXPECT_EQ(WriteLog(3, "a.cpp", 1, nullptr), LOGSVC_ERR_PARAM);
    LogSetLevel(2);
    EXPECT_EQ(WriteLog(3, "a.cpp", 1, "x"), LOGSVC_ERR_LEVEL);
    EXPECT_FALSE(service.started());
    EXPECT_EQ(WriteLog(1, "/src/deep\\win/glue.cpp", 12, "hello %d", 42), 0);
    EXPECT_TRUE(service.started());
    EXPECT_EQ(WriteLog(0, "b.cpp", 7, "%s", "quiet"), 0);
    Drain();  // outputs switched off meanwhile no longer get queued records
    // Header, text, CR, LF and the terminator must fit 2048 bytes.
    const std::string longText(2048, 'x');
    EXPECT_EQ(WriteLog(2, "c.cpp", 1, "%s", longText.c_str()), LOGSVC_ERR_FORMAT);
    ASSERT_EQ(LogCloseOutput(0), 0);  // the last output off: stops after the queue is written
    EXPECT_FALSE(service.started());

    const auto records = capture.Take();
    ASSERT_EQ(records.size(), 2u);
    const std::regex header(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\]\[(\w+)\]\[FILE:([^\]]*)\]\[LINE:(\d+)\] (.*)\r\n)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(records[0], m, header)) << records[0];
    EXPECT_EQ(m[1], "ERR");
    EXPECT_EQ(m[2], "glue.cpp");
    EXPECT_EQ(m[3], "12");
    EXPECT_EQ(m[4], "hello 42");
    ASSERT_TRUE(std::regex_match(records[1], m, header)) << records[1];
    EXPECT_EQ(m[1], "DISABLE");
    EXPECT_EQ(m[4], "quiet");
}

TEST(RivuletLogService, RuntimeSwitchOffMarksItClosing)
{
    // A test program may also hold the device library's log module, whose
    // own registration can come later than the library's.
    RegisterLogBackend();
    TempDir dir;
    Capture capture;
    // The runtime's switch reaches the service: the file output goes on.
    ASSERT_EQ(LUX_SetLogOutput(2, dir.file("lux").c_str()), 0);
    EXPECT_TRUE(LogService::Instance().output(2));
    ASSERT_EQ(LUX_SetLogOutput(0, nullptr), 0);
    EXPECT_TRUE(LogService::Instance().closing());
    EXPECT_FALSE(LogService::Instance().output(2));

    ASSERT_EQ(LogOpenOutput(0, nullptr, 0, 0), 0);
    EXPECT_EQ(WriteLog(3, "a.cpp", 1, "x"), LOGSVC_ERR_CLOSED);
    LogResume();
    EXPECT_EQ(WriteLog(3, "a.cpp", 1, "x"), 0);
    Drain();
    LogShutdown(0);
    EXPECT_EQ(capture.Take().size(), 1u);
}

TEST(RivuletLogService, FilesAreNumberedAndRotated)
{
    TempDir dir;
    const std::string logs = dir.file("logs") + "/";
    ASSERT_EQ(::mkdir(logs.c_str(), 0755), 0);
    WriteFile(logs + "lux_log_1.log", "old finished file");
    WriteFile(logs + "lux_log_1_w.log", "old file still being written");

    // Backslashes become slashes and one closing slash is added.
    ASSERT_EQ(LogOpenOutput(2, (dir.file("logs")).append("\\").c_str(), 0, 1), 0);
    EXPECT_EQ(LogService::Instance().directory(), logs);
    LogCloseOutput(2);
    std::string windowsStyle = dir.path() + "\\logs";
    ASSERT_EQ(LogOpenOutput(2, windowsStyle.c_str(), 0, 1), 0);
    EXPECT_EQ(LogService::Instance().directory(), logs);

    // Limit the files to 150 bytes; a short record is about 60.
    ASSERT_EQ(LogOpenOutput(2, logs.c_str(), 150, 1), 0);
    ASSERT_EQ(WriteLog(3, "f.cpp", 1, "first"), 0);
    Drain();
    EXPECT_FALSE(Exists(logs + "lux_log_1.log"));
    std::string first = ReadFile(logs + "lux_log_1_w.log");
    EXPECT_NE(first.find("] first\r\n"), std::string::npos) << first;
    EXPECT_EQ(first.find("old"), std::string::npos);

    ASSERT_EQ(WriteLog(3, "f.cpp", 2, "second"), 0);
    ASSERT_EQ(WriteLog(3, "f.cpp", 3, "third"), 0);  // would pass 150 bytes
    const std::string big(300, 'B');
    ASSERT_EQ(WriteLog(3, "f.cpp", 4, "%s", big.c_str()), 0);
    ASSERT_EQ(WriteLog(3, "f.cpp", 5, "after"), 0);
    Drain();
    const std::string one = ReadFile(logs + "lux_log_1.log");
    EXPECT_NE(one.find("] first\r\n"), std::string::npos);
    EXPECT_NE(one.find("] second\r\n"), std::string::npos);
    EXPECT_EQ(one.find("third"), std::string::npos);
    EXPECT_NE(ReadFile(logs + "lux_log_2.log").find("] third\r\n"), std::string::npos);
    const std::string three = ReadFile(logs + "lux_log_3.log");  // the long record, alone and whole
    EXPECT_NE(three.find(big + "\r\n"), std::string::npos);
    EXPECT_EQ(three.find("third"), std::string::npos);
    EXPECT_NE(ReadFile(logs + "lux_log_4_w.log").find("] after\r\n"), std::string::npos);

    // A directory of 257 characters leaves the file output off.
    LogCloseOutput(2);
    const std::string tooLong(257, 'd');
    EXPECT_EQ(LogOpenOutput(2, tooLong.c_str(), 0, 1), 0);
    EXPECT_FALSE(LogService::Instance().output(2));
}

TEST(RivuletLogService, FileNumbersWrapAfter100OnlyWhenAsked)
{
    for (int wrap : {1, 0}) {
        SCOPED_TRACE(wrap);
        TempDir dir;
        const std::string logs = dir.path() + "/";
        ASSERT_EQ(LogOpenOutput(2, logs.c_str(), 16, wrap), 0);
        // Every record exceeds 16 bytes, so each ends up in a file of its own.
        for (int i = 1; i <= 101; ++i) {
            ASSERT_EQ(WriteLog(3, "w.cpp", i, "record %d", i), 0);
            Drain();
        }
        EXPECT_NE(ReadFile(logs + "lux_log_100.log").find("record 100\r\n"), std::string::npos);
        if (wrap) {
            EXPECT_NE(ReadFile(logs + "lux_log_1_w.log").find("record 101\r\n"), std::string::npos);
            EXPECT_FALSE(Exists(logs + "lux_log_101_w.log"));
        } else {
            EXPECT_NE(ReadFile(logs + "lux_log_101_w.log").find("record 101\r\n"), std::string::npos);
            EXPECT_NE(ReadFile(logs + "lux_log_1.log").find("record 1\r\n"), std::string::npos);
        }
        LogCloseOutput(2);
    }
}

TEST(RivuletLogService, StressNeverOverwritesQueuedRecords)
{
    Capture capture;
    ASSERT_EQ(LogOpenOutput(0, nullptr, 0, 0), 0);
    constexpr int kThreads = 4, kRecords = 4000;
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &refused] {
            for (int i = 0; i < kRecords; ++i) {
                // Varying lengths make the ring wrap at many different points.
                const std::string fill(size_t(200 + (i * 37 + t * 101) % 1700), char('a' + (i + t) % 26));
                // A full ring refuses the record; retry a bounded number of
                // times so that the ring wraps many times over.
                int rc = LOGSVC_ERR_RING_FULL;
                for (int attempt = 0; attempt < 2000 && rc == LOGSVC_ERR_RING_FULL; ++attempt) {
                    rc = WriteLog(3, "s.cpp", t, "%d %d %s", t, i, fill.c_str());
                    if (rc == LOGSVC_ERR_RING_FULL)
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
                if (rc == LOGSVC_ERR_RING_FULL)
                    ++refused;
                else
                    ASSERT_EQ(rc, 0);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    Drain();
    ASSERT_EQ(LogCloseOutput(0), 0);
    const auto records = capture.Take();
    EXPECT_EQ(int(records.size()) + refused.load(), kThreads * kRecords);
    std::vector<int> last(kThreads, -1);
    const std::regex body(R"(.*\] (\d+) (\d+) ([a-z]+)\r\n)");
    for (const std::string& r : records) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(r, m, body)) << r.substr(0, 120);
        const int t = std::stoi(m[1]), i = std::stoi(m[2]);
        const std::string fill = m[3];
        ASSERT_EQ(fill, std::string(size_t(200 + (i * 37 + t * 101) % 1700), char('a' + (i + t) % 26)));
        ASSERT_GT(i, last[size_t(t)]);  // each thread's records in order
        last[size_t(t)] = i;
    }
    std::printf("%zu records delivered, %d refused with a full ring\n", records.size(), refused.load());
}
