/*
 * Converts between LUX time (signed microseconds since 1970 UTC), broken-down records, text and
 * timeval pairs, and reads the wall and monotonic clocks. Splitting floors the seconds so that
 * times before 1970 keep a non-negative microsecond field, then calls gmtime_r or localtime_r.
 * Joining uses the DaysFromCivil arithmetic, so the UTC result does not depend on the local zone.
 * CLuxCalendarTime keeps a time_t and its local fields in step by calling Split after every
 * change.
 */
#include "lux_time.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int64_t kUsPerSec = 1000000;

// Floor division, so that times before 1970 split into a second and a
// non-negative microsecond part.
int64_t FloorDiv(int64_t a, int64_t b)
{
    // Division truncates toward zero, so q drops by one when there is a remainder and the signs
    // differ: -1 / 1000000 gives 0, corrected to -1, which leaves a microsecond part of 999999.
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

void FillExp(const struct tm& tm, int64_t usec, LUX_TIME_EXP* out)
{
    out->tm_usec = static_cast<int32_t>(usec);
    out->tm_sec = tm.tm_sec;
    out->tm_min = tm.tm_min;
    out->tm_hour = tm.tm_hour;
    out->tm_mday = tm.tm_mday;
    out->tm_mon = tm.tm_mon;
    out->tm_year = tm.tm_year;
    out->tm_wday = tm.tm_wday;
    out->tm_yday = tm.tm_yday;
}

// Days since 1970-01-01 of a proleptic Gregorian date; the year is counted
// from March so that February's length only matters at the end of a year.
int64_t DaysFromCivil(int64_t y, int64_t m /*1-12*/, int64_t d)
{
    // Check for 1970-01-01: y becomes 1969, era 4, yoe 369, doy (153*10+2)/5 = 306 because January
    // is month 10 of a March-based year, doe 135080, and 4*146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const int64_t era = FloorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

} // namespace

LUX_TIME LUX_TimeNow()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kUsPerSec + ts.tv_nsec / 1000;
}

LUX_TIME LUX_TimeFromSeconds(int64_t seconds)
{
    return seconds * kUsPerSec;
}

int64_t LUX_TimeToSeconds(LUX_TIME t)
{
    // Truncates toward zero, so -1 microsecond gives 0 seconds, unlike the floor used when
    // splitting into fields.
    return t / kUsPerSec;
}

int LUX_TimeToExpUTC(LUX_TIME t, LUX_TIME_EXP* out)
{
    if (!out)
        return LUX_ERROR;
    const int64_t secs = FloorDiv(t, kUsPerSec);
    const time_t tt = static_cast<time_t>(secs);
    struct tm tm {};
    // Fails when the seconds lie outside what the system calendar can hold.
    if (!gmtime_r(&tt, &tm))
        return LUX_ERROR;
    FillExp(tm, t - secs * kUsPerSec, out);
    out->tm_isdst = 0;
    out->tm_gmtoff = 0;
    return LUX_OK;
}

int LUX_TimeToExpLocal(LUX_TIME t, LUX_TIME_EXP* out)
{
    if (!out)
        return LUX_ERROR;
    const int64_t secs = FloorDiv(t, kUsPerSec);
    const time_t tt = static_cast<time_t>(secs);
    struct tm tm {};
    if (!localtime_r(&tt, &tm))
        return LUX_ERROR;
    FillExp(tm, t - secs * kUsPerSec, out);
    out->tm_isdst = tm.tm_isdst > 0 ? 1 : 0;
    out->tm_gmtoff = static_cast<int32_t>(tm.tm_gmtoff);
    return LUX_OK;
}

int LUX_TimeFromExpUTC(const LUX_TIME_EXP* exp, LUX_TIME* out)
{
    if (!exp || !out)
        return LUX_ERROR;
    // Only the month is checked, since DaysFromCivil needs 1-12; the other fields roll over, so
    // tm_hour 25 adds one day and one hour.
    if (exp->tm_mon < 0 || exp->tm_mon > 11)
        return LUX_ERROR;
    const int64_t days = DaysFromCivil(static_cast<int64_t>(exp->tm_year) + 1900, exp->tm_mon + 1, exp->tm_mday);
    // 1970-01-02 00:00:00 gives days 1 and secs 86400; a negative total is a date before the
    // epoch.
    const int64_t secs = ((days * 24 + exp->tm_hour) * 60 + exp->tm_min) * 60 + exp->tm_sec;
    if (secs < 0)
        return LUX_ERROR;
    *out = secs * kUsPerSec + exp->tm_usec;
    return LUX_OK;
}

int LUX_TimeFromExpLocal(const LUX_TIME_EXP* exp, LUX_TIME* out)
{
    if (LUX_TimeFromExpUTC(exp, out) != LUX_OK)
        return LUX_ERROR;
    *out -= static_cast<int64_t>(exp->tm_gmtoff) * kUsPerSec;
    return LUX_OK;
}

int LUX_CTime(char* out, LUX_TIME t)
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (!out)
        return LUX_ERROR;
    LUX_TIME_EXP e{};
    if (LUX_TimeToExpLocal(t, &e) != LUX_OK)
        return LUX_ERROR;
    const int year = e.tm_year + 1900;
    if (year < 0 || year > 9999) { // would not fit the fixed 24 characters
        out[0] = '\0';
        return LUX_ERROR;
    }
    // The 24 characters plus the terminator fill LUX_CTIME_LEN; tm_wday and tm_mon index the name
    // tables directly and rely on the ranges localtime_r produces.
    std::snprintf(out, LUX_CTIME_LEN, "%s %s %02d %02d:%02d:%02d %04d", kDays[e.tm_wday], kMonths[e.tm_mon],
                  e.tm_mday, e.tm_hour, e.tm_min, e.tm_sec, year);
    return LUX_OK;
}

int LUX_StrFmtTime(char* out, size_t* written, size_t maxSize, const char* format, const LUX_TIME_EXP* exp)
{
    if (written)
        *written = 0;
    if (!out || !format || !exp || maxSize == 0)
        return LUX_ERROR;
    out[0] = '\0';
    // Fields strftime would use to index its name tables.
    if (exp->tm_mon < 0 || exp->tm_mon > 11 || exp->tm_wday < 0 || exp->tm_wday > 6)
        return LUX_ERROR;

    // Expand the runtime's own directives first; everything else is copied
    // pair by pair so that "%%C" stays a literal percent and a C.
    std::string work;
    char num[16];
    // Expansion stops at maxSize because strftime could not fit the result anyway; a lone trailing
    // '%' is copied as a literal.
    for (const char* p = format; *p && work.size() < maxSize; ++p) {
        if (*p != '%' || p[1] == '\0') {
            work += *p;
            continue;
        }
        const char d = *++p;
        switch (d) {
        case 'C':
            // Year 2024 (tm_year 124) gives "20"; %2d pads with a space, as %e does for day 5 ("
            // 5").
            std::snprintf(num, sizeof num, "%2d", (exp->tm_year + 1900) / 100);
            work += num;
            break;
        case 'e':
            std::snprintf(num, sizeof num, "%2d", exp->tm_mday);
            work += num;
            break;
        // strftime expands these longer directives in the same call.
        case 'D': work += "%m/%d/%y"; break;
        case 'R': work += "%H:%M"; break;
        case 'T': work += "%H:%M:%S"; break;
        case 'r': work += "%I:%M:%S %p"; break;
        default:
            work += '%';
            work += d;
            break;
        }
    }
    if (work.size() >= maxSize)
        return LUX_OK; // empty text, length 0

    struct tm tm {};
    tm.tm_sec = exp->tm_sec;
    tm.tm_min = exp->tm_min;
    tm.tm_hour = exp->tm_hour;
    tm.tm_mday = exp->tm_mday;
    tm.tm_mon = exp->tm_mon;
    tm.tm_year = exp->tm_year;
    tm.tm_wday = exp->tm_wday;
    tm.tm_yday = exp->tm_yday;
    tm.tm_isdst = exp->tm_isdst;
    tm.tm_gmtoff = exp->tm_gmtoff;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // strftime returns 0 when the text and its terminator do not fit, and the buffer is then
    // unspecified, hence the reset below; a result that is really empty also returns 0.
    const size_t n = strftime(out, maxSize, work.c_str(), &tm);
#pragma GCC diagnostic pop
    if (n == 0)
        out[0] = '\0';
    if (written)
        *written = n;
    return LUX_OK;
}

// Computed at 64-bit width: at 32 bits the millisecond form overflows after
// 24 days.
int64_t LUX_TimevalToMs(const LUX_TIMEVAL* tv)
{
    if (!tv || tv->tv_sec == -1 || tv->tv_usec == -1)
        return LUX_ERROR;
    // Microseconds round to the nearest millisecond: {2, 1500} gives 2000 + 2000/1000 = 2002.
    return static_cast<int64_t>(tv->tv_sec) * 1000 + (static_cast<int64_t>(tv->tv_usec) + 500) / 1000;
}

int64_t LUX_TimevalToUs(const LUX_TIMEVAL* tv)
{
    if (!tv || tv->tv_sec == -1 || tv->tv_usec == -1)
        return LUX_ERROR;
    return static_cast<int64_t>(tv->tv_sec) * kUsPerSec + tv->tv_usec;
}

LUX_TIMEVAL* LUX_MsToTimeval(int64_t milliseconds, LUX_TIMEVAL* tv)
{
    if (tv) {
        // Both fields truncate toward zero, so -1500 ms becomes {-1, -500000}.
        tv->tv_sec = static_cast<int32_t>(milliseconds / 1000);
        tv->tv_usec = static_cast<int32_t>((milliseconds % 1000) * 1000);
    }
    return tv;
}

LUX_TIMEVAL* LUX_UsToTimeval(int64_t microseconds, LUX_TIMEVAL* tv)
{
    if (tv) {
        tv->tv_sec = static_cast<int32_t>(microseconds / kUsPerSec);
        tv->tv_usec = static_cast<int32_t>(microseconds % kUsPerSec);
    }
    return tv;
}

int64_t LUX_UsToMs(int64_t microseconds)
{
    // Adding half the divisor rounds half up for non-negative input: 1499 gives 1 and 1500 gives
    // 2.
    return (microseconds + 500) / 1000;
}

int64_t LUX_UsToSec(int64_t microseconds)
{
    return (microseconds + 500000) / kUsPerSec;
}

int64_t LUX_GetHighResTime()
{
    timespec ts{};
    // The monotonic clock ignores wall-clock changes; only differences between readings mean
    // anything.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kUsPerSec + ts.tv_nsec / 1000;
}

// ---------------------------------------------------------------------------

CLuxCalendarTime::CLuxCalendarTime()
{
    Update();
}

CLuxCalendarTime::CLuxCalendarTime(time_t t) : m_time(t)
{
    Split();
}

void CLuxCalendarTime::Split()
{
    // On failure the fields are zeroed, so the getters report year 1900, month 0 and day 0 instead
    // of stale values.
    if (!localtime_r(&m_time, &m_tm))
        std::memset(&m_tm, 0, sizeof m_tm);
}

void CLuxCalendarTime::Update()
{
    m_time = time(nullptr);
    Split();
}

CLuxCalendarTime& CLuxCalendarTime::operator=(time_t t)
{
    m_time = t;
    Split();
    return *this;
}

CLuxCalendarTime& CLuxCalendarTime::operator+=(time_t seconds)
{
    m_time += seconds;
    Split();
    return *this;
}

CLuxCalendarTime& CLuxCalendarTime::operator-=(time_t seconds)
{
    // Clamped at the epoch: 10 minus 30 gives 0.
    m_time = m_time > seconds ? m_time - seconds : 0;
    Split();
    return *this;
}
