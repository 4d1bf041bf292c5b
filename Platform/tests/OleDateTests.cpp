/*
 * Checks COleDateTime and COleDateTimeSpan, which hold a date as a DATE: a double counting days
 * from 1899-12-30 midnight, whose fraction is the time of day. Values are built from parts, from a
 * DATE or from a SYSTEMTIME, and checked against the calendar range of years 100 to 9999. They are
 * then broken back into parts, compared, shifted by spans and formatted with strftime-style
 * patterns. An object that fails its checks has the invalid status, and the tests check that
 * getters, conversions and arithmetic on it report failure instead of a value.
 */
#include <Platform/OleDate.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

using namespace Platform;

namespace
{

// One date given as parts, with its DATE value and its day of the week.
struct CPartsCase
{
    int year, month, day, hour, minute, second;
    DATE date;
    int dayOfWeek; // 1 Sunday .. 7 Saturday
};

// Dates from parts, both sides of 1899-12-30 and at both ends of the calendar.
const CPartsCase kPartsCases[] = {
    {1899, 12, 30, 0, 0, 0, 0.0, 7},       {1900, 1, 1, 0, 0, 0, 2.0, 2},
    {2000, 1, 1, 0, 0, 0, 36526.0, 7},     {2000, 1, 1, 12, 0, 0, 36526.5, 7},
    {2000, 2, 29, 0, 0, 0, 36585.0, 3},    {2000, 3, 1, 18, 0, 0, 36586.75, 4},
    {1899, 12, 29, 6, 0, 0, -1.25, 6},     {100, 1, 1, 0, 0, 0, -657434.0, 6},
    {9999, 12, 31, 0, 0, 0, 2958465.0, 6}, {2068, 1, 19, 0, 0, 0, 61381.0, 5},
};

TEST(OleDateTimeTest, PartsToDateAndBack)
{
    for (const CPartsCase& c : kPartsCases)
    {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day << " " << c.hour);
        const COleDateTime t(c.year, c.month, c.day, c.hour, c.minute, c.second);
        ASSERT_EQ(t.GetStatus(), COleDateTime::valid);
        // Worked examples from the table: 2000-01-01 12:00 is 36526 days plus half a day, so
        // 36526.5. 1899-12-29 06:00 is -1.25: the whole part -1 is the day, and the fraction 0.25
        // still counts forward from that day's midnight.
        EXPECT_DOUBLE_EQ(t.m_dt, c.date);
        const COleDateTime back(c.date);
        EXPECT_EQ(back.GetYear(), c.year);
        EXPECT_EQ(back.GetMonth(), c.month);
        EXPECT_EQ(back.GetDay(), c.day);
        EXPECT_EQ(back.GetHour(), c.hour);
        EXPECT_EQ(back.GetMinute(), c.minute);
        EXPECT_EQ(back.GetSecond(), c.second);
        // GetDayOfWeek counts from 1 for Sunday, while the SYSTEMTIME field counts from 0, so the
        // check below subtracts one.
        EXPECT_EQ(back.GetDayOfWeek(), c.dayOfWeek);
        SYSTEMTIME st;
        ASSERT_TRUE(back.GetAsSystemTime(st));
        EXPECT_EQ(st.wDayOfWeek, c.dayOfWeek - 1);
        EXPECT_EQ(st.wYear, c.year);
    }
}

TEST(OleDateTimeTest, RefusedPartsMakeAnInvalidDate)
{
    const int cases[][6] = {
        {2000, 13, 1, 0, 0, 0}, {2000, 0, 1, 0, 0, 0},  {2001, 2, 29, 0, 0, 0}, {2000, 2, 30, 0, 0, 0},
        {1900, 2, 29, 0, 0, 0}, {2000, 4, 31, 0, 0, 0}, {2000, 1, 0, 0, 0, 0},  {99, 12, 31, 0, 0, 0},
        {10000, 1, 1, 0, 0, 0}, {2000, 1, 1, 24, 0, 0}, {2000, 1, 1, 0, 60, 0}, {2000, 1, 1, 0, 0, 60},
        {2000, 1, 1, -1, 0, 0},
    };
    for (const auto& c : cases)
    {
        COleDateTime t;
        // SetDateTime returns 1 when it refuses the parts. The rows cover months 13 and 0,
        // February 29 in 2001 and 1900 (neither a leap year), February 30, April 31, day 0, years
        // 99 and 10000, and hour 24, minute 60, second 60 and hour -1.
        EXPECT_EQ(t.SetDateTime(c[0], c[1], c[2], c[3], c[4], c[5]), 1) << c[0] << "-" << c[1] << "-" << c[2];
        EXPECT_EQ(t.GetStatus(), COleDateTime::invalid);
        EXPECT_EQ(t.GetYear(), -1);
        SYSTEMTIME st;
        st.wYear = 1234;
        EXPECT_FALSE(t.GetAsSystemTime(st));
        // A refused conversion leaves the structure untouched, as the 1234 placed in it beforehand
        // shows.
        EXPECT_EQ(st.wYear, 1234);
        EXPECT_EQ(t.Format("%Y"), "");
    }
    // A leap day that exists.
    EXPECT_EQ(COleDateTime(2024, 2, 29, 23, 59, 59).GetStatus(), COleDateTime::valid);
}

TEST(OleDateTimeTest, DateOutsideTheCalendarIsInvalid)
{
    EXPECT_EQ(COleDateTime(std::nan("")).GetStatus(), COleDateTime::invalid);
    EXPECT_EQ(COleDateTime(INFINITY).GetStatus(), COleDateTime::invalid);
    EXPECT_EQ(COleDateTime(1e10).GetStatus(), COleDateTime::invalid);
    EXPECT_EQ(COleDateTime(-657435.0).GetStatus(), COleDateTime::invalid);
    EXPECT_EQ(COleDateTime(2958466.0).GetStatus(), COleDateTime::invalid);
    // Valid DATEs run from -657434 (100-01-01) up to but not including 2958466, the day after
    // 9999-12-31. NaN, infinity and values far outside fail.
    EXPECT_EQ(COleDateTime(2958465.99).GetStatus(), COleDateTime::valid);
    EXPECT_EQ(COleDateTime(-657434.0).GetStatus(), COleDateTime::valid);
}

TEST(OleDateTimeTest, BreakDownRoundsToTheMillisecondThenTruncates)
{
    struct
    {
        double secondsAfterEpoch;
        int day, hour, minute, second, millisecond;
    } const cases[] = {
        // 1.235 s is not exact as a date: rounding to the millisecond keeps it 235, not 234.
        {1.235, 1, 0, 0, 1, 235},
        // The time of day truncates: 1.9 s is second 1.
        {1.9, 1, 0, 0, 1, 900},
        // Within half a millisecond of the next second: the next second.
        {1.9996, 1, 0, 0, 2, 0},
        {86399.9996, 2, 0, 0, 0, 0},
        {86399.999, 1, 23, 59, 59, 999},
        {3723.004, 1, 1, 2, 3, 4},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.secondsAfterEpoch);
        // 36526 is 2000-01-01, so each case is a number of seconds into that day. For example,
        // 86399.9996 s rounds to 86400.000 and rolls over to midnight of day 2.
        const COleDateTime t(36526.0 + c.secondsAfterEpoch / 86400.0);
        EXPECT_EQ(t.GetDay(), c.day);
        EXPECT_EQ(t.GetHour(), c.hour);
        EXPECT_EQ(t.GetMinute(), c.minute);
        EXPECT_EQ(t.GetSecond(), c.second);
        EXPECT_EQ(t.GetMillisecond(), c.millisecond);
    }
}

TEST(OleDateTimeTest, SystemTimeRoundTripKeepsMilliseconds)
{
    SYSTEMTIME in;
    in.wYear = 2003;
    in.wMonth = 11;
    in.wDay = 29;
    in.wHour = 21;
    in.wMinute = 33;
    in.wSecond = 9;
    in.wMilliseconds = 987;
    in.wDayOfWeek = 0; // ignored
    const COleDateTime t(in);
    ASSERT_EQ(t.GetStatus(), COleDateTime::valid);
    SYSTEMTIME out;
    ASSERT_TRUE(t.GetAsSystemTime(out));
    EXPECT_EQ(out.wYear, 2003);
    EXPECT_EQ(out.wMonth, 11);
    EXPECT_EQ(out.wDay, 29);
    // 2003-11-29 is a Saturday, so the day of the week (6) comes from the date and not from the
    // input field set to 0.
    EXPECT_EQ(out.wDayOfWeek, 6);
    EXPECT_EQ(out.wHour, 21);
    EXPECT_EQ(out.wMinute, 33);
    EXPECT_EQ(out.wSecond, 9);
    EXPECT_EQ(out.wMilliseconds, 987);

    in.wMonth = 13;
    EXPECT_EQ(COleDateTime(in).GetStatus(), COleDateTime::invalid);
    in.wMonth = 2;
    in.wDay = 30;
    EXPECT_EQ(COleDateTime(in).GetStatus(), COleDateTime::invalid);
    in.wDay = 1;
    in.wMilliseconds = 1000;
    // Milliseconds must be below 1000, just as seconds must be below 60.
    EXPECT_EQ(COleDateTime(in).GetStatus(), COleDateTime::invalid);
}

TEST(OleDateTimeSpanTest, TotalSecondsTruncatesAfterATinyEpsilon)
{
    struct
    {
        double days;
        int64_t seconds;
    } const cases[] = {
        {0.0, 0},
        {1.0, 86400},
        {0.5 / 86400.0, 0},           // half a second is dropped, not rounded
        {0.999 / 86400.0, 0},         // so is 999 ms
        {(1.0 - 1e-10) / 86400.0, 1}, // representation error below a whole second is absorbed
        {-1.5 / 86400.0, -1},         // truncation toward zero
        {-0.4 / 86400.0, 0},
        {3e9 / 86400.0, 3000000000}, // beyond 32 bits
        {std::nan(""), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(COleDateTimeSpan(c.days).GetTotalSeconds(), c.seconds) << c.days;

    const COleDateTimeSpan span(1, 2, 3, 4);
    EXPECT_EQ(span.GetDays(), 1);
    EXPECT_EQ(span.GetHours(), 2);
    EXPECT_EQ(span.GetMinutes(), 3);
    EXPECT_EQ(span.GetSeconds(), 4);
    // 1 day, 2 h, 3 min and 4 s make 86400 + 7200 + 180 + 4 = 93784 seconds.
    EXPECT_EQ(span.GetTotalSeconds(), 93784);
    EXPECT_EQ((-span).GetHours(), -2);
}

TEST(OleDateTimeTest, ArithmeticWithSpans)
{
    const COleDateTime epoch(2000, 1, 1, 0, 0, 0);
    EXPECT_DOUBLE_EQ((epoch + COleDateTimeSpan(1.5)).m_dt, 36527.5);
    EXPECT_DOUBLE_EQ((epoch - COleDateTimeSpan(36526.0)).m_dt, 0.0);
    EXPECT_EQ((COleDateTime(2000, 1, 2, 0, 0, 1) - epoch).GetTotalSeconds(), 86401);
    EXPECT_EQ((epoch - COleDateTime(2000, 1, 2, 0, 0, 1)).GetTotalSeconds(), -86401);

    // Across 1899-12-30, where the OLE fraction counts forwards from midnight.
    const COleDateTime morning(1899, 12, 30, 6, 0, 0);
    // morning is DATE 0.25, and half a day earlier is 1899-12-29 18:00, which encodes as -1.75
    // (day -1, fraction 0.75). The plain difference 0.25 - 0.5 = -0.25 is not expected, so the
    // subtraction has to work in linear time.
    const COleDateTime evening = morning - COleDateTimeSpan(0.5);
    EXPECT_DOUBLE_EQ(evening.m_dt, -1.75);
    EXPECT_EQ(evening.GetDay(), 29);
    EXPECT_EQ(evening.GetHour(), 18);
    EXPECT_EQ((morning - evening).GetTotalSeconds(), 43200);
    EXPECT_TRUE(evening < morning);

    COleDateTime t = epoch;
    // 90 seconds carry into the minutes, giving 00:01:30.
    t += COleDateTimeSpan(0, 0, 0, 90);
    EXPECT_EQ(t.GetMinute(), 1);
    EXPECT_EQ(t.GetSecond(), 30);

    COleDateTime invalid;
    invalid.SetStatus(COleDateTime::invalid);
    // An invalid operand makes the result invalid. So does a sum that passes 9999-12-31.
    EXPECT_EQ((invalid + COleDateTimeSpan(1.0)).GetStatus(), COleDateTime::invalid);
    EXPECT_EQ((invalid - epoch).GetStatus(), COleDateTimeSpan::invalid);
    EXPECT_EQ((COleDateTime(9999, 12, 31, 0, 0, 0) + COleDateTimeSpan(1.0)).GetStatus(),
              COleDateTime::invalid);
}

TEST(OleDateTimeTest, FormatUsesTheCLocaleWhateverTheProcessLocale)
{
    const COleDateTime t(2003, 11, 29, 21, 33, 9);
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : {"C", "de_DE.UTF-8", "fr_FR.UTF-8"})
    {
        // Locales the system lacks are skipped, and the process locale is put back after the loop.
        if (std::setlocale(LC_ALL, locale) == nullptr)
            continue;
        EXPECT_EQ(COleDateTime(36526.0).Format("%H:%M:%S %d %B %Y"), "00:00:00 01 January 2000");
        EXPECT_EQ(t.Format("%a %A %b %j %m %y %p %I"), "Sat Saturday Nov 333 11 03 PM 09");
    }
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(t.Format(""), "");
    EXPECT_EQ(t.Format(nullptr), "");
    // Output longer than any first guess of the buffer.
    std::string longFormat;
    for (int i = 0; i < 200; ++i)
        longFormat += "%B ";
    const std::string text = t.Format(longFormat.c_str());
    // Each "November " is 9 characters, so 200 of them make 1800.
    EXPECT_EQ(text.size(), 200u * 9u);
    EXPECT_EQ(text.substr(0, 9), "November ");
}

TEST(OleDateTimeTest, SystemTimeIsAValidUtcDate)
{
    SYSTEMTIME now;
    GetSystemTime(now);
    const COleDateTime t(now);
    ASSERT_EQ(t.GetStatus(), COleDateTime::valid);
    EXPECT_GE(now.wYear, 2020);
    // GetDayOfWeek counts from 1 and the SYSTEMTIME field from 0, so the two differ by one for the
    // same day.
    EXPECT_EQ(t.GetDayOfWeek() - 1, now.wDayOfWeek);
}

} // namespace
