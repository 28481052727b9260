/*
 * Tests the logging module, using the process-wide instance and standalone ones whose outputs are
 * swapped for capturing sinks. Each test enables one or more outputs, writes lines, then calls
 * Close or DisableOutput and inspects what arrived. Those checks run after the shutdown call
 * because, as the tests show, it delivers every queued line first. ParseLine checks each captured
 * line against the fixed time-stamp layout and splits it into local time, level and message. Every
 * run's first delivered chunk is the version header.
 */
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log/LogModule.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using halvex::test::ReadFile;
using halvex::test::TempDir;

namespace {

// Collects what an output receives, one entry per line.
class Collector {
public:
    // The returned lambda captures this, so the Collector must outlive every delivery. The lock is
    // there because the module may call the sink from its own thread while the test reads Lines.
    LogModule::Sink Sink()
    {
        return [this](const char* text, size_t len) {
            std::lock_guard<std::mutex> g(lock_);
            lines_.emplace_back(text, len);
        };
    }
    // Returns a copy taken under the lock, so the caller can iterate without racing further
    // deliveries.
    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return lines_;
    }

private:
    // Mutable so the const Lines can still lock it.
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

// A parsed line "[YYYY-MM-DD hh:mm:ss.mmm][LVL] message\r\n".
struct ParsedLine {
    tm local{};
    int ms = 0;
    std::string level;
    std::string message;
};

// Reads exactly n decimal digits starting at pos, so "0930" gives 930. It fails on a short string
// or any non-digit, and then leaves *value untouched.
bool Digits(const std::string& s, size_t pos, size_t n, int* value)
{
    if (pos + n > s.size())
        return false;
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + (s[i] - '0');
    }
    *value = v;
    return true;
}

// Field positions: year 1–4, month 6–7, day 9–10, hour 12–13, minute 15–16, second 18–19,
// milliseconds 21–23. The level starts at 26. For a three-letter level, "] " sits at 29, so the
// message starts at 31, the 31-byte head the other tests rely on.
bool ParseLine(const std::string& line, ParsedLine* out)
{
    // Separators at their fixed places in the time stamp.
    const std::pair<size_t, char> seps[] = {{0, '['}, {5, '-'}, {8, '-'}, {11, ' '}, {14, ':'},
                                            {17, ':'}, {20, '.'}, {24, ']'}, {25, '['}};
    // Thirty characters is enough for every fixed index below, up to 26, to be in range before
    // line[pos] is read.
    if (line.size() < 30)
        return false;
    for (const auto& [pos, ch] : seps)
        if (line[pos] != ch)
            return false;
    int year, month;
    tm& t = out->local;
    if (!Digits(line, 1, 4, &year) || !Digits(line, 6, 2, &month) || !Digits(line, 9, 2, &t.tm_mday) ||
        !Digits(line, 12, 2, &t.tm_hour) || !Digits(line, 15, 2, &t.tm_min) || !Digits(line, 18, 2, &t.tm_sec) ||
        !Digits(line, 21, 3, &out->ms))
        return false;
    // These follow the tm conventions: years since 1900, months from 0, and tm_isdst -1 so mktime
    // works out daylight saving itself.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_isdst = -1;
    const size_t close = line.find("] ", 26);
    if (close == std::string::npos)
        return false;
    out->level = line.substr(26, close - 26);
    if (out->level != "ERR" && out->level != "DBG" && out->level != "INF" && out->level != "DISABLE")
        return false;
    // There must be room for CR LF after "] ", and the line must end with it. The message is the
    // text between the head and that CR LF.
    if (line.size() < close + 4 || line.compare(line.size() - 2, 2, "\r\n") != 0)
        return false;
    out->message = line.substr(close + 2, line.size() - close - 4);
    // A CR or LF inside the message is rejected, so each captured chunk must be exactly one line.
    return out->message.find_first_of("\r\n") == std::string::npos;
}

// Wall-clock milliseconds since the epoch, the same base as mktime's result times 1000.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

TEST(LogModule, WithEveryOutputOffNothingIsFormattedOrStarted)
{
    // The process-wide module, as the SDK uses it: off until switched on.
    LogModule& log = GetLogModule();
    EXPECT_EQ(WriteLog(LOG_LEVEL_ERR, __FILE__, __LINE__, "device %d lost", 3), LOG_ERR_NO_OUTPUT);
    // Levels 4 and -1 are both refused with LOG_ERR_LEVEL even with no output on, so the level
    // check comes before the output check.
    EXPECT_EQ(WriteLog(4, __FILE__, __LINE__, "too verbose"), LOG_ERR_LEVEL);
    EXPECT_EQ(WriteLog(-1, __FILE__, __LINE__, "no such level"), LOG_ERR_LEVEL);
    EXPECT_EQ(SDK_LOG(LOG_LEVEL_INF, "via the macro"), LOG_ERR_NO_OUTPUT);
    EXPECT_FALSE(log.IsStarted());

    // Checks that come before the output test.
    const char* noFormat = nullptr;
    // A null file name or format is a parameter error, reported ahead of the missing-output error.
    EXPECT_EQ(log.Write(LOG_LEVEL_ERR, nullptr, 1, "x"), LOG_ERR_PARAM);
    EXPECT_EQ(log.Write(LOG_LEVEL_ERR, "f.cpp", 1, noFormat), LOG_ERR_PARAM);
    EXPECT_EQ(EnableLogOutput(3, nullptr, 0, 1), LOG_ERR_PARAM);
    EXPECT_EQ(DisableLogOutput(-1), LOG_ERR_PARAM);

    // A level with no name stays refused even under a raised threshold.
    SetLogLevel(9);
    EXPECT_EQ(WriteLog(5, __FILE__, __LINE__, "x"), LOG_ERR_LEVEL);
    // Puts the threshold back so the raised value does not stay on the shared module for later
    // tests.
    SetLogLevel(LOG_LEVEL_INF);
    EXPECT_FALSE(log.IsStarted());
}

TEST(LogModule, LinesCarryTheLocalTimeAndLevelAfterTheVersionHeader)
{
    // A zone 5:30 east of UTC, so a stamp in UTC would be caught.
    setenv("TZ", "XYZ-05:30", 1);
    // tzset applies the new TZ before mktime converts the parsed stamps back.
    tzset();

    Collector debug;
    LogModule log;
    log.SetSink(LOG_OUTPUT_DEBUGGER, debug.Sink());
    ASSERT_EQ(log.EnableOutput(LOG_OUTPUT_DEBUGGER, nullptr, 0, 1), LOG_OK);

    // before and after bracket the three writes. A stamp written in UTC would convert 5 h 30 min
    // off and fall outside this window.
    const int64_t before = NowMs();
    ASSERT_EQ(log.Write(LOG_LEVEL_ERR, "link.cpp", 120, "connect %s:%d failed", "10.0.0.7", 8000), LOG_OK);
    ASSERT_EQ(log.Write(LOG_LEVEL_DBG, "link.cpp", 121, "%s", "second"), LOG_OK);
    ASSERT_EQ(log.Write(LOG_LEVEL_INF, "link.cpp", 122, "third"), LOG_OK);
    const int64_t after = NowMs();
    log.Close();

    const auto lines = debug.Lines();
    // The header plus the three written lines.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "SDK V4.2.1.2\n");

    const char* levels[] = {"ERR", "DBG", "INF"};
    const char* messages[] = {"connect 10.0.0.7:8000 failed", "second", "third"};
    for (int i = 0; i < 3; ++i) {
        ParsedLine p;
        ASSERT_TRUE(ParseLine(lines[i + 1], &p)) << lines[i + 1];
        EXPECT_EQ(p.level, levels[i]);
        EXPECT_EQ(p.message, messages[i]);  // no source file or line in the text
        // Widened to 64 bits before multiplying by 1000.
        const int64_t stampMs = int64_t{mktime(&p.local)} * 1000 + p.ms;
        EXPECT_GE(stampMs, before) << lines[i + 1];
        EXPECT_LE(stampMs, after) << lines[i + 1];
    }
}

TEST(LogModule, FileOutputRotatesBySizeWithCrLfLinesAndNoZeros)
{
    TempDir tmp;
    LogModule log;
    // Sets a 1000-byte size limit.
    ASSERT_EQ(log.EnableOutput(LOG_OUTPUT_FILE, tmp.path().c_str(), 1000, 1), LOG_OK);
    // 31-byte head + 67-byte message + CR LF = 100 bytes a line; 25 lines.
    for (int i = 0; i < 25; ++i)
        ASSERT_EQ(log.Write(LOG_LEVEL_INF, "f.cpp", i, "line %02d %s", i, std::string(59, '.').c_str()), LOG_OK);
    log.Close();

    // Header (13 bytes) + 9 lines, then 10 lines (1000 is not above the
    // limit), then the last 6 in the working file.
    const std::string a1 = ReadFile(tmp.file("PrivateSdkLog_1.log"));
    const std::string a2 = ReadFile(tmp.file("PrivateSdkLog_2.log"));
    const std::string w3 = ReadFile(tmp.file("PrivateSdkLog_3_W.log"));
    EXPECT_EQ(a1.size(), 913u);
    EXPECT_EQ(a2.size(), 1000u);
    EXPECT_EQ(w3.size(), 600u);
    EXPECT_EQ(a1.rfind("SDK V4.2.1.2\n", 0), 0u);
    // Dropping the 13-byte header leaves 25 lines of exactly 100 bytes each, back to back.
    const std::string all = a1.substr(13) + a2 + w3;
    EXPECT_EQ(all.find('\0'), std::string::npos);
    for (int i = 0; i < 25; ++i) {
        const std::string line = all.substr(static_cast<size_t>(i) * 100, 100);
        ParsedLine p;
        ASSERT_TRUE(ParseLine(line, &p)) << line;
        EXPECT_EQ(p.message.substr(0, 8), "line " + std::string(i < 10 ? "0" : "") + std::to_string(i) + " ");
    }
    // Close switched the file output off; the module is idle.
    EXPECT_FALSE(log.IsOutputOn(LOG_OUTPUT_FILE));
    EXPECT_FALSE(log.IsStarted());
}

TEST(LogModule, OverlongLinesAreRefusedWholeNeverCutOrOverflowed)
{
    Collector debug;
    LogModule log(4096);
    log.SetSink(LOG_OUTPUT_DEBUGGER, debug.Sink());
    ASSERT_EQ(log.EnableOutput(LOG_OUTPUT_DEBUGGER, nullptr, 0, 1), LOG_OK);

    // The head takes 31 characters, CR LF two, the zero one.
    const size_t maxMessage = kLogMaxLine - 31 - 3;
    const std::string fits(maxMessage, 'm');
    const std::string tooLong(maxMessage + 1, 'm');
    // Longer than the line limit: refused by formatting.
    EXPECT_EQ(log.Write(LOG_LEVEL_INF, "f", 1, "%s", tooLong.c_str()), LOG_ERR_FORMAT);
    // One extra character from a second argument is refused just as a long single argument is.
    EXPECT_EQ(log.Write(LOG_LEVEL_INF, "f", 1, "%s%s", fits.c_str(), "!"), LOG_ERR_FORMAT);
    // Within the line limit but above the 4 KiB ring: refused by the ring.
    EXPECT_EQ(log.Write(LOG_LEVEL_INF, "f", 1, "%s", fits.c_str()), LOG_ERR_RING_FULL);
    EXPECT_EQ(log.Write(LOG_LEVEL_INF, "f", 1, "short"), LOG_OK);
    log.Close();

    const auto lines = debug.Lines();
    ASSERT_EQ(lines.size(), 2u);
    // lines[0] is the header; the refused writes left nothing.
    EXPECT_EQ(lines[1].substr(31), "short\r\n");

    // With the full ring the longest line passes whole.
    Collector debug2;
    LogModule big;
    big.SetSink(LOG_OUTPUT_DEBUGGER, debug2.Sink());
    ASSERT_EQ(big.EnableOutput(LOG_OUTPUT_DEBUGGER, nullptr, 0, 1), LOG_OK);
    ASSERT_EQ(big.Write(LOG_LEVEL_INF, "f", 1, "%s", fits.c_str()), LOG_OK);
    big.Close();
    const auto lines2 = debug2.Lines();
    ASSERT_EQ(lines2.size(), 2u);
    // The delivered text is the whole line without its zero.
    EXPECT_EQ(lines2[1].size(), kLogMaxLine - 1);
    EXPECT_EQ(lines2[1].substr(31), fits + "\r\n");
}

// Several threads write through a small ring that wraps again and again; the
// writer must deliver every accepted line intact and each thread's lines in
// the order they were written.
TEST(LogModule, WriterDeliversEveryLineInOrderThroughAWrappingRing)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 400;
    Collector out;
    LogModule log(2048);
    log.SetSink(LOG_OUTPUT_STDOUT, out.Sink());
    ASSERT_EQ(log.EnableOutput(LOG_OUTPUT_STDOUT, nullptr, 0, 1), LOG_OK);

    std::atomic<int> failures{0};
    std::atomic<int> ringFull{0};
    auto writer = [&](int id) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int n = 0; n < kLines; ++n) {
            // Lines of varying length so they wrap at different places.
            const std::string pad(static_cast<size_t>((n * 37 + id * 11) % 150), static_cast<char>('a' + id));
            int rc;
            // Retries only on a full ring, until a 20-second deadline. Any other result, or a full
            // ring past the deadline, counts as a failure.
            while ((rc = log.Write(LOG_LEVEL_INF, "f", n, "t%d n%d %s", id, n, pad.c_str())) == LOG_ERR_RING_FULL &&
                   std::chrono::steady_clock::now() < deadline) {
                ++ringFull;
                std::this_thread::yield();
            }
            if (rc != LOG_OK)
                ++failures;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(writer, t);
    for (auto& t : threads)
        t.join();
    log.Close();
    ASSERT_EQ(failures.load(), 0);

    const auto lines = out.Lines();
    ASSERT_EQ(lines.size(), 1u + kThreads * kLines);
    EXPECT_EQ(lines[0], "SDK V4.2.1.2\n");
    // Each thread id starts at 0 by default, so every thread's lines must appear as 0, 1, 2 and so
    // on.
    std::map<int, int> next;
    for (size_t i = 1; i < lines.size(); ++i) {
        ParsedLine p;
        ASSERT_TRUE(ParseLine(lines[i], &p)) << lines[i];
        int id = -1, n = -1, used = 0;
        // %n stores the offset after "t%d n%d " without adding to the count, so success returns 2.
        ASSERT_EQ(std::sscanf(p.message.c_str(), "t%d n%d %n", &id, &n, &used), 2) << p.message;
        ASSERT_TRUE(id >= 0 && id < kThreads) << p.message;
        EXPECT_EQ(n, next[id]++) << "thread " << id;
        EXPECT_EQ(p.message.substr(static_cast<size_t>(used)),
                  std::string(static_cast<size_t>((n * 37 + id * 11) % 150), static_cast<char>('a' + id)));
    }
    // Reports how often the ring was full in the test's result output.
    RecordProperty("RingFullRetries", ringFull.load());
}

TEST(LogModule, CloseWritesEveryQueuedLineThenRefusesUntilReopened)
{
    std::mutex gateLock;
    std::condition_variable gateCond;
    bool gateOpen = false;
    std::atomic<int> delivered{0};
    std::vector<std::string> lines;
    LogModule log;
    // The output blocks until the gate opens, so lines pile up in the queue.
    log.SetSink(LOG_OUTPUT_DEBUGGER, [&](const char* text, size_t len) {
        std::unique_lock<std::mutex> g(gateLock);
        // Waits at most 10 seconds, so a writer stuck here cannot hang the test for ever.
        gateCond.wait_for(g, std::chrono::seconds(10), [&] { return gateOpen; });
        lines.emplace_back(text, len);
        ++delivered;
    });
    ASSERT_EQ(log.EnableOutput(LOG_OUTPUT_DEBUGGER, nullptr, 0, 1), LOG_OK);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(log.Write(LOG_LEVEL_DBG, "f", i, "queued %d", i), LOG_OK);
    // The writer may already be blocked inside the first delivery, so at most one line has
    // arrived.
    EXPECT_LE(delivered.load(), 1);

    // Close runs on its own thread because it waits for the blocked writer. Called here, it would
    // return only after each 10-second wait ran out.
    std::thread closer([&] { log.Close(); });
    {
        std::lock_guard<std::mutex> g(gateLock);
        gateOpen = true;
    }
    gateCond.notify_all();
    closer.join();

    ASSERT_EQ(lines.size(), 201u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(lines[static_cast<size_t>(i) + 1].substr(31), "queued " + std::to_string(i) + "\r\n");
    EXPECT_FALSE(log.IsStarted());

    // After Close, writes return LOG_ERR_CLOSED rather than the no-output error.
    EXPECT_EQ(log.Write(LOG_LEVEL_ERR, "f", 1, "after close"), LOG_ERR_CLOSED);
    EXPECT_FALSE(log.IsStarted());
    log.Reopen();
    // After Reopen, the debugger sink receives the new run without EnableOutput being called
    // again.
    EXPECT_EQ(log.Write(LOG_LEVEL_ERR, "f", 1, "after reopen"), LOG_OK);
    log.Close();
    ASSERT_EQ(lines.size(), 203u);  // a new run starts with its header
    EXPECT_EQ(lines[201], "SDK V4.2.1.2\n");
    EXPECT_EQ(lines[202].substr(31), "after reopen\r\n");
}

TEST(LogModule, SwitchingTheLastOutputOffFlushesItAndStopsTheWriter)
{
    TempDir tmp;
    Collector debug;
    LogModule log;
    log.SetSink(LOG_OUTPUT_DEBUGGER, debug.Sink());
    ASSERT_EQ(log.EnableOutput(LOG_OUTPUT_DEBUGGER, nullptr, 0, 1), LOG_OK);
    ASSERT_EQ(log.EnableOutput(LOG_OUTPUT_FILE, tmp.path().c_str(), 0, 0), LOG_OK);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(log.Write(LOG_LEVEL_ERR, "f", i, "event %d", i), LOG_OK);

    // The order of the SDK's release: debugger first, then the file.
    ASSERT_EQ(log.DisableOutput(LOG_OUTPUT_DEBUGGER), LOG_OK);
    // The writer keeps running while any output is still on.
    EXPECT_TRUE(log.IsStarted());
    ASSERT_EQ(log.DisableOutput(LOG_OUTPUT_FILE), LOG_OK);
    EXPECT_FALSE(log.IsStarted());

    const std::string text = ReadFile(tmp.file("PrivateSdkLog_1_W.log"));
    EXPECT_NE(text.find("event 0\r\n"), std::string::npos);
    EXPECT_NE(text.find("event 49\r\n"), std::string::npos);
    // The header plus 50 lines.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 51);

    // Off again: nothing is written anywhere.
    EXPECT_EQ(log.Write(LOG_LEVEL_ERR, "f", 1, "ignored"), LOG_ERR_NO_OUTPUT);
    EXPECT_EQ(ReadFile(tmp.file("PrivateSdkLog_1_W.log")), text);
    // Only the working file exists, so nothing rotated and nothing new was created.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
    EXPECT_FALSE(log.IsStarted());
}

TEST(LogModule, BadFileDirectoryLeavesTheFileOutputOff)
{
    LogModule log;
    const std::string tooLong(300, 'd');
    // A 300-character directory is refused as a parameter error and leaves the file output off.
    EXPECT_EQ(log.EnableOutput(LOG_OUTPUT_FILE, tooLong.c_str(), 0, 1), LOG_ERR_PARAM);
    EXPECT_FALSE(log.IsOutputOn(LOG_OUTPUT_FILE));
    EXPECT_EQ(log.Write(LOG_LEVEL_ERR, "f", 1, "x"), LOG_ERR_NO_OUTPUT);
}
