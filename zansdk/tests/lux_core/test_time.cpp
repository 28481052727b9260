/*
 * Checks LUX time handling: a LUX_TIME counts microseconds from 1970-01-01 UTC, as the join of
 * 1970-01-01 00:00:01 plus 5 µs into 1000005 shows. It covers splitting into LUX_TIME_EXP fields
 * in UTC and local time, joining back, strftime-style formatting, ctime text, interval conversions
 * and the timestamp and calendar classes. Reference answers come from python3 run through
 * RunCommand, with TZ set only in the child's environment, while SetZone changes this process's
 * zone; a local-time test must pass the same zone to both. Fields prints a split in the same order
 * the Python snippets do, so a whole split compares as one string.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "lux_time.h"
#include "testsupport.h"

using halvex::test::RunCommand;

namespace {

// Microseconds per second.
constexpr int64_t kUs = 1000000;

// Runs a python3 snippet under the given time zone and returns its output lines.
std::vector<std::string> Python(const std::string& tz, const std::string& code)
{
    // env sets TZ for the python3 child only; this process's zone comes from SetZone.
    auto r = RunCommand({"env", "TZ=" + tz, "python3", "-c", code});
    // EXPECT rather than ASSERT, because this function returns a value.
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::string> lines;
    std::istringstream in(r.output);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

std::string Fields(const LUX_TIME_EXP& e)
{
    std::ostringstream o;
    // Years are offset from 1900 and months count from 0, as in struct tm, so 1900 and 1 are added
    // back to match Python's calendar values.
    o << e.tm_year + 1900 << ' ' << e.tm_mon + 1 << ' ' << e.tm_mday << ' ' << e.tm_hour << ' ' << e.tm_min
      << ' ' << e.tm_sec << ' ' << e.tm_usec << ' ' << e.tm_wday << ' ' << e.tm_yday << ' ' << e.tm_isdst << ' '
      << e.tm_gmtoff;
    return o.str();
}

// LUX times (µs) spread over leap and non-leap years, centuries and the
// seconds before 1970.
const std::vector<int64_t> kTimes = {
    0,
    1,
    -1,
    951782400LL * kUs,            // 2000-02-29
    1709251200LL * kUs + 1,       // 2024-03-01, leap year
    4107542400LL * kUs + 999999,  // 2100-03-01, not a leap year
    1719792000LL * kUs + 123456,  // 2024-07-01 summer
    1735689599LL * kUs,           // 2024-12-31 23:59:59 (day 365)
    -86400LL * 365 * kUs - 7,
    253402300799LL * kUs,         // 9999-12-31 23:59:59
};

// The trailing comma is valid in a Python list literal.
std::string PythonList()
{
    std::string s = "[";
    for (int64_t t : kTimes)
        s += std::to_string(t) + ",";
    return s + "]";
}

void SetZone(const char* tz)
{
    setenv("TZ", tz, 1);
    // tzset re-reads TZ, so later local conversions in this process use the new zone.
    tzset();
}

} // namespace

TEST(LuxTime, UtcSplitMatchesPythonDatetime)
{
    // isoweekday() % 7 maps Monday 1 … Sunday 7 onto Sunday 0; tm_yday - 1 gives a 0-based day;
    // the last two fields are 0 because UTC has no daylight time and no offset.
    const auto lines = Python("UTC", R"(
import datetime
for t in )" + PythonList() + R"(:
    d = datetime.datetime(1970, 1, 1) + datetime.timedelta(microseconds=t)
    print(d.year, d.month, d.day, d.hour, d.minute, d.second, d.microsecond,
          d.isoweekday() % 7, d.timetuple().tm_yday - 1, 0, 0)
)");
    // One output line per time, in kTimes order.
    ASSERT_EQ(lines.size(), kTimes.size());
    for (size_t i = 0; i < kTimes.size(); ++i) {
        LUX_TIME_EXP e{};
        ASSERT_EQ(LUX_TimeToExpUTC(kTimes[i], &e), 0);
        EXPECT_EQ(Fields(e), lines[i]) << "t=" << kTimes[i];
    }
}

TEST(LuxTime, UtcSplitDayOfYearAndJoin)
{
    LUX_TIME_EXP e{};
    ASSERT_EQ(LUX_TimeToExpUTC(0, &e), 0);
    // 1970-01-01 was a Thursday, so tm_wday is 4.
    EXPECT_EQ(Fields(e), "1970 1 1 0 0 0 0 4 0 0 0");
    ASSERT_EQ(LUX_TimeToExpUTC(1709251200LL * kUs + 1, &e), 0);
    // A leap year has 31 + 29 = 60 days before 1 March, so the 0-based tm_yday is 60.
    EXPECT_EQ(e.tm_yday, 60);
    ASSERT_EQ(LUX_TimeToExpUTC(4107542400LL * kUs, &e), 0);
    // 2100 is not a leap year: 31 + 28 = 59.
    EXPECT_EQ(e.tm_yday, 59);

    LUX_TIME t = 0;
    // The initialiser order runs from microseconds and seconds up to year, as the next case shows;
    // this one is 1969-12-31 23:59:59, and the join refuses it even though the split accepts
    // negative times.
    LUX_TIME_EXP before{0, 59, 59, 23, 31, 11, 69, 0, 0, 0, 0};
    EXPECT_EQ(LUX_TimeFromExpUTC(&before, &t), -1);
    // 1970-01-01 00:00:01 plus 5 µs gives 1000005.
    LUX_TIME_EXP first{5, 1, 0, 0, 1, 0, 70, 0, 0, 0, 0};
    ASSERT_EQ(LUX_TimeFromExpUTC(&first, &t), 0);
    EXPECT_EQ(t, 1000005);
    LUX_TIME_EXP badMonth = first;
    // Months must lie in 0..11.
    badMonth.tm_mon = 12;
    EXPECT_EQ(LUX_TimeFromExpUTC(&badMonth, &t), -1);
    EXPECT_EQ(LUX_TimeFromExpUTC(nullptr, &t), -1);
    EXPECT_EQ(LUX_TimeFromExpUTC(&first, nullptr), -1);
    EXPECT_EQ(LUX_TimeToExpUTC(0, nullptr), -1);

    // Split and join are inverse over four centuries of days.
    for (int64_t day = 0; day < 146097 * 2; day += 37) {
        // Each sample adds a day-dependent seconds and microseconds part; for example, day 37
        // gives 37 days + 37 s + 37 µs. day % 86400 never reaches a full day, so the fields stay
        // in range.
        const LUX_TIME in = day * 86400 * kUs + (day % 86400) * kUs + day % kUs;
        ASSERT_EQ(LUX_TimeToExpUTC(in, &e), 0);
        ASSERT_EQ(LUX_TimeFromExpUTC(&e, &t), 0);
        ASSERT_EQ(t, in);
    }
}

TEST(LuxTime, LocalSplitCarriesDaylightFlagAndOffset)
{
    // The process zone and the Python zone must match, or the fields will differ.
    SetZone("Europe/Berlin");
    // Floor division keeps the microsecond remainder non-negative, so t = -1 splits into second -1
    // and 999999 µs; (tm_wday + 1) % 7 turns Python's Monday 0 into Sunday 0.
    const auto lines = Python("Europe/Berlin", R"(
import time
for t in )" + PythonList() + R"(:
    s = t // 1000000
    l = time.localtime(s)
    print(l.tm_year, l.tm_mon, l.tm_mday, l.tm_hour, l.tm_min, l.tm_sec, t - s * 1000000,
          (l.tm_wday + 1) % 7, l.tm_yday - 1, l.tm_isdst, l.tm_gmtoff)
)");
    ASSERT_EQ(lines.size(), kTimes.size());
    for (size_t i = 0; i < kTimes.size(); ++i) {
        LUX_TIME_EXP e{};
        ASSERT_EQ(LUX_TimeToExpLocal(kTimes[i], &e), 0);
        EXPECT_EQ(Fields(e), lines[i]) << "t=" << kTimes[i];
        LUX_TIME back = 0;
        // The round trip is checked only for times at or after the epoch.
        if (kTimes[i] >= 0) {
            ASSERT_EQ(LUX_TimeFromExpLocal(&e, &back), 0);
            EXPECT_EQ(back, kTimes[i]);
        }
    }
    LUX_TIME_EXP summer{};
    ASSERT_EQ(LUX_TimeToExpLocal(1719792000LL * kUs, &summer), 0);
    // 2024-07-01 falls in Berlin summer time, so the offset is 7200 s, or UTC+2.
    EXPECT_EQ(summer.tm_isdst, 1);
    EXPECT_EQ(summer.tm_gmtoff, 7200);
}

TEST(LuxTime, StrFmtTimeMatchesPythonStrftime)
{
    // The list mixes directives, escaped percent signs, a lone trailing '%' and text with no
    // directives at all.
    const std::vector<std::string> formats = {
        "%D %T", "%C", "[%e]", "%R", "%r", "%Y-%m-%d %H:%M:%S", "%j %a %b %A %B %y", "%%C %%e", "100%", "plain",
    };
    const std::vector<int64_t> seconds = {1935817689LL /* 2031-05-06 07:08:09 */, 946684800LL, 4102444799LL,
                                          1709251200LL + 13 * 3600};
    std::string pyFormats = "[", pySeconds = "[";
    for (auto& f : formats)
        pyFormats += "'" + f + "',";
    for (auto s : seconds)
        pySeconds += std::to_string(s) + ",";
    // Seconds form the outer loop and formats the inner one, matching the C++ loops below, so line
    // k lines up with the same pair.
    const auto lines = Python("UTC", "import time\nfor s in " + pySeconds + "]:\n    for f in " + pyFormats +
                                         "]:\n        print(time.strftime(f, time.gmtime(s)))\n");
    ASSERT_EQ(lines.size(), formats.size() * seconds.size());
    size_t k = 0;
    for (auto s : seconds) {
        LUX_TIME_EXP e{};
        ASSERT_EQ(LUX_TimeToExpUTC(s * kUs, &e), 0);
        for (auto& f : formats) {
            char out[128];
            // n starts at 999 so the check below shows that it is overwritten with the output
            // length.
            size_t n = 999;
            ASSERT_EQ(LUX_StrFmtTime(out, &n, sizeof out, f.c_str(), &e), 0);
            EXPECT_EQ(std::string(out), lines[k]) << f << " at " << s;
            EXPECT_EQ(n, lines[k].size());
            ++k;
        }
    }

    LUX_TIME_EXP e{};
    ASSERT_EQ(LUX_TimeToExpUTC(1935817689LL * kUs, &e), 0);
    char out[32];
    size_t n = 0;
    ASSERT_EQ(LUX_StrFmtTime(out, &n, sizeof out, "%D %T", &e), 0);
    // %D is month/day/two-digit year and %T is hour:minute:second.
    EXPECT_STREQ(out, "05/06/31 07:08:09");
}

TEST(LuxTime, StrFmtTimeRefusesAndTruncatesSafely)
{
    LUX_TIME_EXP e{};
    ASSERT_EQ(LUX_TimeToExpUTC(0, &e), 0);
    char out[16];
    size_t n = 77;
    // The expanded format ("%m/%d/%y", 8 bytes) reaches the size.
    memset(out, 'x', sizeof out);
    // A size of 8 leaves no room for the 8-byte expansion plus its terminator, so the call returns
    // 0 with an empty string and n 0 rather than failing.
    ASSERT_EQ(LUX_StrFmtTime(out, &n, 8, "%D", &e), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(n, 0u);
    // The result does not fit.
    ASSERT_EQ(LUX_StrFmtTime(out, &n, 9, "%Y-%m-%d", &e), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(n, 0u);
    // A long format is not copied past the work buffer.
    const std::string longFormat(100000, 'r');
    // A 100000-byte plain format cannot fit in 16 bytes; the output is empty and n is 0.
    ASSERT_EQ(LUX_StrFmtTime(out, &n, sizeof out, longFormat.c_str(), &e), 0);
    EXPECT_EQ(n, 0u);
    // The 10000-byte format expands to far more than its own length.
    const std::string manyR = [] {
        std::string s;
        for (int i = 0; i < 5000; ++i)
            s += "%r";
        return s;
    }();
    ASSERT_EQ(LUX_StrFmtTime(out, &n, sizeof out, manyR.c_str(), &e), 0);
    EXPECT_EQ(n, 0u);

    EXPECT_EQ(LUX_StrFmtTime(nullptr, &n, 16, "%D", &e), -1);
    EXPECT_EQ(LUX_StrFmtTime(out, &n, 16, nullptr, &e), -1);
    EXPECT_EQ(LUX_StrFmtTime(out, &n, 16, "%D", nullptr), -1);
    // A zero size is refused outright, while a size that is merely too small yields an empty
    // result.
    EXPECT_EQ(LUX_StrFmtTime(out, &n, 0, "%D", &e), -1);
    LUX_TIME_EXP bad = e;
    // A month of 40 has no name for %b to look up, so the call fails.
    bad.tm_mon = 40;
    EXPECT_EQ(LUX_StrFmtTime(out, &n, 16, "%b", &bad), -1);
}

TEST(LuxTime, CTimeMatchesPython)
{
    SetZone("America/New_York");
    const std::vector<int64_t> seconds = {0, 1935817689LL, 1709251200LL};
    std::string list = "[";
    for (auto s : seconds)
        list += std::to_string(s) + ",";
    // This layout is ctime's without the newline; Python's %d pads with zero, so day 6 must read
    // "06", not " 6".
    const auto lines = Python("America/New_York", "import time\nfor s in " + list +
                                                      "]:\n    print(time.strftime('%a %b %d %H:%M:%S %Y', time.localtime(s)))\n");
    ASSERT_EQ(lines.size(), seconds.size());
    for (size_t i = 0; i < seconds.size(); ++i) {
        char text[LUX_CTIME_LEN];
        ASSERT_EQ(LUX_CTime(text, seconds[i] * kUs), 0);
        EXPECT_EQ(std::string(text), lines[i]);
        // For example, time 0 in New York is "Wed Dec 31 19:00:00 1969", which is 24 characters.
        EXPECT_EQ(strlen(text), 24u);
    }
    EXPECT_EQ(LUX_CTime(nullptr, 0), -1);
}

TEST(LuxTime, IntervalConversions)
{
    // Microseconds are rounded half up: 1499 gives 1 ms and 1500 gives 2.
    EXPECT_EQ(LUX_UsToMs(1499), 1);
    EXPECT_EQ(LUX_UsToMs(1500), 2);
    EXPECT_EQ(LUX_UsToSec(1499999), 1);
    EXPECT_EQ(LUX_UsToSec(1500000), 2);
    EXPECT_EQ(LUX_TimeFromSeconds(3), 3000000);
    // TimeToSeconds truncates instead: 3999999 µs gives 3 s.
    EXPECT_EQ(LUX_TimeToSeconds(3999999), 3);

    // The timeval cases show rounding of microseconds into milliseconds (499 is dropped, 500 adds
    // 1 ms), a result beyond the 32-bit range, and -1 for a negative seconds or microseconds
    // field.
    struct {
        LUX_TIMEVAL tv;
        int64_t ms, us;
    } cases[] = {
        {{1, 499}, 1000, 1000499},
        {{1, 500}, 1001, 1000500},
        {{0, 999999}, 1000, 999999},
        {{3000000, 0}, 3000000000LL, 3000000000000LL}, // beyond 32-bit milliseconds
        {{-1, 0}, -1, -1},
        {{5, -1}, -1, -1},
    };
    for (auto& c : cases) {
        EXPECT_EQ(LUX_TimevalToMs(&c.tv), c.ms) << c.tv.tv_sec << "/" << c.tv.tv_usec;
        EXPECT_EQ(LUX_TimevalToUs(&c.tv), c.us) << c.tv.tv_sec << "/" << c.tv.tv_usec;
    }
    EXPECT_EQ(LUX_TimevalToMs(nullptr), -1);
    EXPECT_EQ(LUX_TimevalToUs(nullptr), -1);

    LUX_TIMEVAL tv{};
    // Both to-timeval calls return the pointer they were given, or null if it was null.
    EXPECT_EQ(LUX_MsToTimeval(1234, &tv), &tv);
    EXPECT_EQ(tv.tv_sec, 1);
    EXPECT_EQ(tv.tv_usec, 234000);
    EXPECT_EQ(LUX_UsToTimeval(2000001, &tv), &tv);
    EXPECT_EQ(tv.tv_sec, 2);
    EXPECT_EQ(tv.tv_usec, 1);
    EXPECT_EQ(LUX_MsToTimeval(5, nullptr), nullptr);
}

TEST(LuxTime, ClocksAndTimeClasses)
{
    timespec rt{};
    clock_gettime(CLOCK_REALTIME, &rt);
    const int64_t now = LUX_TimeNow();
    // LUX_TimeNow is wall-clock microseconds; it must lie within 5 s of CLOCK_REALTIME.
    EXPECT_LT(std::llabs(now - (int64_t(rt.tv_sec) * kUs + rt.tv_nsec / 1000)), 5 * kUs);

    CLuxTimeStamp a;
    CLuxTimeStamp b;
    // b is taken after a, so b must not be earlier.
    EXPECT_FALSE(b < a) << "monotonic";
    CLuxTimeStamp d(b);
    // The difference of two timestamps is non-negative.
    d -= a;
    EXPECT_GE(d.Get(), 0);
    d += CLuxTimeStamp(10);
    EXPECT_TRUE(CLuxTimeStamp(0) < d);

    // The zone is set to UTC so the calendar fields below are the UTC date.
    SetZone("UTC");
    CLuxCalendarTime c(static_cast<time_t>(1709251200)); // 2024-03-01 00:00:00
    EXPECT_EQ(c.GetYear(), 2024);
    // Months count from 0, so March is 2; the day of the month counts from 1; Friday is 5 with
    // Sunday as 0; the day of the year is 0-based, as in tm_yday.
    EXPECT_EQ(c.GetMonth(), 2);
    EXPECT_EQ(c.GetDay(), 1);
    EXPECT_EQ(c.GetDayOfWeek(), 5);
    EXPECT_EQ(c.GetDayOfYear(), 60);
    // Subtracting one day gives 2024-02-29, so the month is 1.
    c -= 86400;
    EXPECT_EQ(c.GetMonth(), 1);
    EXPECT_EQ(c.GetDay(), 29);
    CLuxCalendarTime early(static_cast<time_t>(100));
    // 100 - 1000 would be -900; the value is held at 0 instead, which is 1970.
    early -= 1000;
    EXPECT_EQ(early.GetTime(), 0) << "held at 0";
    EXPECT_EQ(early.GetYear(), 1970);
    EXPECT_TRUE(early < c);
    EXPECT_TRUE(early != c);
}
