// Calendar types: OLE automation dates, date spans and a broken-down time, always in UTC.
//
// A DATE counts days since 1899-12-30 00:00:00; the fraction is the time of day. For dates
// before 1899-12-30 the fraction still counts forwards from midnight (-1.25 is 1899-12-29
// 06:00), as OLE dates always have. No local time zone ever enters a conversion.
#pragma once

#include <cstdint>
#include <string>

namespace Platform
{

using DATE = double;
using WORD = uint16_t;

// Broken-down UTC time. wDayOfWeek: 0 Sunday .. 6 Saturday.
struct SYSTEMTIME
{
    WORD wYear = 0;
    WORD wMonth = 0;
    WORD wDayOfWeek = 0;
    WORD wDay = 0;
    WORD wHour = 0;
    WORD wMinute = 0;
    WORD wSecond = 0;
    WORD wMilliseconds = 0;
};

// The UTC wall clock now, broken down, milliseconds included.
void GetSystemTime(SYSTEMTIME& time);

// A span of time in days (fraction = part of a day).
class COleDateTimeSpan
{
public:
    enum DateTimeSpanStatus
    {
        valid = 0,
        invalid = 1,
    };

    COleDateTimeSpan() = default;
    COleDateTimeSpan(double days); // NOLINT: implicit, like the date type's DATE
    COleDateTimeSpan(int64_t days, int hours, int minutes, int seconds);

    void SetDateTimeSpan(int64_t days, int hours, int minutes, int seconds);

    DateTimeSpanStatus GetStatus() const { return m_status; }
    void SetStatus(DateTimeSpanStatus status) { m_status = status; }

    double GetTotalDays() const { return m_span; }
    double GetTotalHours() const { return m_span * 24.0; }
    double GetTotalMinutes() const { return m_span * 1440.0; }
    // Whole seconds: trunc(days * 86400 +- 5.787037037037037e-06) (the epsilon taken away from
    // zero), the sub-second part dropped.
    // 64-bit, so that spans beyond 2^31 seconds stay exact; a non-finite span gives 0.
    int64_t GetTotalSeconds() const;

    // Parts of GetTotalSeconds(): whole days, then hours, minutes and seconds of the rest
    // (all with the sign of the span).
    int64_t GetDays() const;
    int GetHours() const;
    int GetMinutes() const;
    int GetSeconds() const;

    COleDateTimeSpan operator+(const COleDateTimeSpan& other) const;
    COleDateTimeSpan operator-(const COleDateTimeSpan& other) const;
    COleDateTimeSpan operator-() const;
    COleDateTimeSpan& operator+=(const COleDateTimeSpan& other);
    COleDateTimeSpan& operator-=(const COleDateTimeSpan& other);
    bool operator==(const COleDateTimeSpan& other) const { return m_span == other.m_span; }
    bool operator<(const COleDateTimeSpan& other) const { return m_span < other.m_span; }
    bool operator>(const COleDateTimeSpan& other) const { return m_span > other.m_span; }
    bool operator<=(const COleDateTimeSpan& other) const { return m_span <= other.m_span; }
    bool operator>=(const COleDateTimeSpan& other) const { return m_span >= other.m_span; }

    double m_span = 0.0;
    DateTimeSpanStatus m_status = valid;
};

// A date and time as an OLE date, valid from 100-01-01 to 9999-12-31 23:59:59.999.
class COleDateTime
{
public:
    enum DateTimeStatus
    {
        valid = 0,
        invalid = 1,
    };

    // 1899-12-30 00:00:00, valid.
    COleDateTime() = default;
    // Valid when the date lies in the supported range (and is a number).
    COleDateTime(DATE date); // NOLINT: implicit, as dates are passed around as DATE
    // Invalid when a part is out of range (year 100..9999, month 1..12, day in the month,
    // hour < 24, minute < 60, second < 60).
    COleDateTime(int year, int month, int day, int hour, int minute, int second);
    // As above; wMilliseconds is kept, wDayOfWeek ignored.
    COleDateTime(const SYSTEMTIME& time);

    // Return 0 on success, 1 when refused (the date then becomes invalid).
    int SetDateTime(int year, int month, int day, int hour, int minute, int second);
    int SetDate(int year, int month, int day) { return SetDateTime(year, month, day, 0, 0, 0); }
    COleDateTime& operator=(DATE date);
    COleDateTime& operator=(const SYSTEMTIME& time);

    DateTimeStatus GetStatus() const { return m_status; }
    void SetStatus(DateTimeStatus status) { m_status = status; }
    operator DATE() const { return m_dt; } // NOLINT: implicit by design

    // Parts of the date, broken down to the nearest millisecond; the time of day is then
    // truncated (23:59:59.9996 is 00:00:00 of the next day, 12:00:00.9 is second 0).
    // -1 when the date is invalid.
    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;
    int GetMillisecond() const;
    // 1 Sunday .. 7 Saturday.
    int GetDayOfWeek() const;
    // 1 .. 366.
    int GetDayOfYear() const;
    // False (and time untouched) when the date is invalid.
    bool GetAsSystemTime(SYSTEMTIME& time) const;

    // strftime-style format in the "C" locale ("%B" is "January"), on whole seconds.
    // An invalid date or an empty format gives an empty text.
    std::string Format(const char* format) const;

    COleDateTime operator+(const COleDateTimeSpan& span) const;
    COleDateTime operator-(const COleDateTimeSpan& span) const;
    COleDateTime& operator+=(const COleDateTimeSpan& span);
    COleDateTime& operator-=(const COleDateTimeSpan& span);
    // The span between two dates (invalid when either is).
    COleDateTimeSpan operator-(const COleDateTime& other) const;

    bool operator==(const COleDateTime& other) const;
    bool operator!=(const COleDateTime& other) const { return !(*this == other); }
    bool operator<(const COleDateTime& other) const;
    bool operator>(const COleDateTime& other) const { return other < *this; }
    bool operator<=(const COleDateTime& other) const { return !(other < *this); }
    bool operator>=(const COleDateTime& other) const { return !(*this < other); }

    DATE m_dt = 0.0;
    DateTimeStatus m_status = valid;
};

// Days since 1970-01-01 of a proleptic Gregorian date (the day may run past the month's end), and
// back; 64-bit, so no year limit of its own.
int64_t DaysFromCivil(int64_t year, int month, int64_t day);
void CivilFromDays(int64_t days, int64_t& year, int& month, int& day);

// OLE date <-> continuous day count (the two agree from 1899-12-30 on).
double OleDateToLinearDays(DATE date);
DATE LinearDaysToOleDate(double days);

} // namespace Platform
