// LUX time (microseconds since 1970-01-01 00:00:00 UTC), its broken-down
// form, time text and monotonic time stamps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "lux_types.h"

LUX_TIME LUX_TimeNow();
LUX_TIME LUX_TimeFromSeconds(int64_t seconds);
int64_t LUX_TimeToSeconds(LUX_TIME t);

// Split into calendar fields; 0, or -1 for a null record or a time the
// system calendar cannot represent.
int LUX_TimeToExpUTC(LUX_TIME t, LUX_TIME_EXP* out);
int LUX_TimeToExpLocal(LUX_TIME t, LUX_TIME_EXP* out);
// Join calendar fields; -1 for a record before 1970-01-01 00:00:00 UTC or a
// month outside 0-11. The local form takes the record's offset off.
int LUX_TimeFromExpUTC(const LUX_TIME_EXP* exp, LUX_TIME* out);
int LUX_TimeFromExpLocal(const LUX_TIME_EXP* exp, LUX_TIME* out);

#define LUX_CTIME_LEN 25
// "Www Mmm dd hh:mm:ss yyyy" in local time into a buffer of LUX_CTIME_LEN bytes.
int LUX_CTime(char* out, LUX_TIME t);
// strftime after the runtime's own expansion of %C, %D, %e, %R, %r and %T.
// The text is empty (length 0) when the expanded format or the result does
// not fit into maxSize bytes.
int LUX_StrFmtTime(char* out, size_t* written, size_t maxSize, const char* format,
                   const LUX_TIME_EXP* exp);

// -1 for a null pair or a field of -1.
int64_t LUX_TimevalToMs(const LUX_TIMEVAL* tv);
int64_t LUX_TimevalToUs(const LUX_TIMEVAL* tv);
// Fill the pair (a null pair is allowed) and return it.
LUX_TIMEVAL* LUX_MsToTimeval(int64_t milliseconds, LUX_TIMEVAL* tv);
LUX_TIMEVAL* LUX_UsToTimeval(int64_t microseconds, LUX_TIMEVAL* tv);
int64_t LUX_UsToMs(int64_t microseconds); // rounded
int64_t LUX_UsToSec(int64_t microseconds); // rounded

// Monotonic microseconds.
int64_t LUX_GetHighResTime();

// A monotonic time stamp in microseconds.
class CLuxTimeStamp {
public:
    CLuxTimeStamp() : m_us(LUX_GetHighResTime()) {}
    explicit CLuxTimeStamp(int64_t us) : m_us(us) {}
    CLuxTimeStamp(const CLuxTimeStamp&) = default;
    CLuxTimeStamp& operator=(const CLuxTimeStamp&) = default;
    ~CLuxTimeStamp() { m_us = 0; }

    void Update() { m_us = LUX_GetHighResTime(); }
    int64_t Get() const { return m_us; }
    CLuxTimeStamp& operator+=(const CLuxTimeStamp& o) { m_us += o.m_us; return *this; }
    CLuxTimeStamp& operator-=(const CLuxTimeStamp& o) { m_us -= o.m_us; return *this; }
    bool operator==(const CLuxTimeStamp& o) const { return m_us == o.m_us; }
    bool operator>(const CLuxTimeStamp& o) const { return m_us > o.m_us; }
    bool operator<(const CLuxTimeStamp& o) const { return m_us < o.m_us; }

private:
    int64_t m_us;
};

// Wall-clock seconds with the matching local calendar fields.
class CLuxCalendarTime {
public:
    CLuxCalendarTime();
    explicit CLuxCalendarTime(time_t t);
    CLuxCalendarTime(const CLuxCalendarTime&) = default;
    CLuxCalendarTime& operator=(const CLuxCalendarTime&) = default;

    void Update();
    CLuxCalendarTime& operator=(time_t t);
    CLuxCalendarTime& operator+=(time_t seconds);
    CLuxCalendarTime& operator-=(time_t seconds); // held at 0

    time_t GetTime() const { return m_time; }
    int GetYear() const { return m_tm.tm_year + 1900; }
    int GetMonth() const { return m_tm.tm_mon; }
    int GetDay() const { return m_tm.tm_mday; }
    int GetHour() const { return m_tm.tm_hour; }
    int GetMinute() const { return m_tm.tm_min; }
    int GetSecond() const { return m_tm.tm_sec; }
    int GetDayOfWeek() const { return m_tm.tm_wday; }
    int GetDayOfYear() const { return m_tm.tm_yday; }

    bool operator==(const CLuxCalendarTime& o) const { return m_time == o.m_time; }
    bool operator!=(const CLuxCalendarTime& o) const { return m_time != o.m_time; }
    bool operator>(const CLuxCalendarTime& o) const { return m_time > o.m_time; }
    bool operator<(const CLuxCalendarTime& o) const { return m_time < o.m_time; }

private:
    void Split();
    time_t m_time = 0;
    struct tm m_tm {};
};
