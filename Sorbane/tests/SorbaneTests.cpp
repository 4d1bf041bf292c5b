/*
 * Tests CSorbane's conversions between PC milliseconds (counted from kEpoch, the date of 1 January
 * 2000) and dates, SYSTEMTIMEs and time text, and its clock run from an injected counter. It also
 * tests the adjustment offset, the time format and the time source. These settings are static and
 * shared by all tests, so the fixture's TearDown restores the zero offset, the default format, the
 * real counter and an empty trace sink after each test. The counter tests drive the clock through
 * the atomics that FakeCounter and FakeFrequency read, and they set these before calling
 * SetCounterSource.
 */
#include <Sorbane/CSorbane.h>

#include <Platform/Trace.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

using Platform::COleDateTime;
using Platform::SYSTEMTIME;

namespace
{

// The DATE of PC time 0: the table's first case maps 0 ms to 2000-01-01 00:00:00.
constexpr double kEpoch = 36526.0;
constexpr double kMsPerDay = 86400000.0;

// Reaches the protected form that has no public one.
class CSorbaneProbe : public CSorbane
{
public:
    using CSorbane::SYSTEMTIMEToAdjustedPCMilliSecs;
};

// The date of a time after the epoch, built from parts so that it is exact to the millisecond.
double DateOf(double seconds, double milliseconds)
{
    // Seconds and milliseconds are divided separately, so a fraction of a millisecond is not lost
    // in a single big sum; e.g. DateOf(1, 235) is the date of 1235 ms.
    return kEpoch + seconds / 86400.0 + milliseconds / kMsPerDay;
}

// One row pairs two expectations: the SYSTEMTIME truncates toward earlier time, while the date
// rounds to the nearest millisecond.
struct CConversionCase
{
    double ms;
    // Expected SYSTEMTIME, truncated.
    int year, month, dayOfWeek, day, hour, minute, second, millisecond;
    // Expected milliseconds of the rounded date, read back from the date.
    double roundedMs;
};

const CConversionCase kConversionCases[] = {
    {0.0, 2000, 1, 6, 1, 0, 0, 0, 0, 0.0},
    {1234.5, 2000, 1, 6, 1, 0, 0, 1, 234, 1235.0},
    {1234.9, 2000, 1, 6, 1, 0, 0, 1, 234, 1235.0},
    {1234.4, 2000, 1, 6, 1, 0, 0, 1, 234, 1234.0},
    {86399999.0, 2000, 1, 6, 1, 23, 59, 59, 999, 86399999.0},
    {366.0 * kMsPerDay, 2001, 1, 1, 1, 0, 0, 0, 0, 366.0 * kMsPerDay},
    {123456789.0 * 1000.0 + 1.0, 2003, 11, 6, 29, 21, 33, 9, 1, 123456789001.0},
    // The last second that fits in 32 bits, and one far beyond it.
    {2147483647.0 * 1000.0 + 999.0, 2068, 1, 4, 19, 3, 14, 7, 999, 2147483647999.0},
    {4294967296.0 * 1000.0, 2136, 2, 2, 7, 6, 28, 16, 0, 4294967296000.0},
    // Before the epoch (-1.0 is also the "unavailable" value): the day before, not a
    // negative millisecond count.
    {-1.0, 1999, 12, 5, 31, 23, 59, 59, 999, -1.0},
    {-0.25, 1999, 12, 5, 31, 23, 59, 59, 999, 0.0},
    {-kMsPerDay - 1.0, 1999, 12, 4, 30, 23, 59, 59, 999, -kMsPerDay - 1.0},
};

class SorbaneTest : public testing::Test
{
protected:
    // Undoes every static setting a test may change, so the order in which tests run does not
    // matter.
    void TearDown() override
    {
        CSorbane::SetAdjustmentOffset(0.0);
        CSorbane::SetTimeFormat("%H:%M:%S %d %B %Y");
        CSorbane::SetCounterSource(nullptr, nullptr, nullptr);
        Platform::SetTraceSink({});
    }
};

TEST_F(SorbaneTest, ConversionTable)
{
    for (const CConversionCase& c : kConversionCases)
    {
        SCOPED_TRACE(testing::Message() << "ms " << std::fixed << c.ms);
        SYSTEMTIME st;
        ASSERT_TRUE(CSorbane::ConvertPCMilliSecsToSYSTEMTIME(c.ms, st));
        EXPECT_EQ(st.wYear, c.year);
        EXPECT_EQ(st.wMonth, c.month);
        EXPECT_EQ(st.wDayOfWeek, c.dayOfWeek);
        EXPECT_EQ(st.wDay, c.day);
        EXPECT_EQ(st.wHour, c.hour);
        EXPECT_EQ(st.wMinute, c.minute);
        EXPECT_EQ(st.wSecond, c.second);
        EXPECT_EQ(st.wMilliseconds, c.millisecond);

        double date = 0.0;
        ASSERT_TRUE(CSorbane::ConvertPCMilliSecsToUTCDate(c.ms, date));
        // The value-returning DATE form must give the same date as the form that reports success.
        EXPECT_EQ(CSorbane::ConvertPCMilliSecsToDATE(c.ms), date);
        double back = 0.0;
        ASSERT_TRUE(CSorbane::ConvertUTCDateToPCMilliSecs(date, back));
        // Reading the date back yields the rounded milliseconds, not the input: 1234.4 gives 1234
        // and 1234.5 gives 1235.
        EXPECT_EQ(back, c.roundedMs);
        EXPECT_EQ(CSorbane::ConvertDATEToPCMilliSecs(date), c.roundedMs);
    }
}

TEST_F(SorbaneTest, EpochAndRoundingToTheMillisecond)
{
    EXPECT_EQ(CSorbane::ConvertPCMilliSecsToDATE(0.0), kEpoch);
    // Half a millisecond rounds up: the date of 00:00:01.235.
    const double date = CSorbane::ConvertPCMilliSecsToDATE(1234.5);
    EXPECT_EQ(date, DateOf(1.0, 235.0));
    const COleDateTime t(date);
    EXPECT_EQ(t.GetSecond(), 1);
    EXPECT_EQ(t.GetMillisecond(), 235);

    double ms = 0.0;
    ASSERT_TRUE(CSorbane::ConvertUTCDateToPCMilliSecs(DateOf(1.0, 235.0), ms));
    EXPECT_EQ(ms, 1235.0);
    // The date-object form keeps whole seconds only.
    EXPECT_EQ(CSorbane::ConvertOleDateTimeToPCMilliSecs(COleDateTime(DateOf(1.0, 235.0))), 1000.0);
    // No rounding here either: the date carries 1234.5 ms as an exact fraction of a day.
    EXPECT_EQ(CSorbane::ConvertPCMilliSecsToOleDateTime(1234.5).m_dt, kEpoch + 1234.5 / kMsPerDay);
}

TEST_F(SorbaneTest, DateInTheLastHalfMillisecondOfASecondLandsOnTheNextSecond)
{
    struct
    {
        double seconds, ms, expected;
    } const cases[] = {
        {1.0, 999.6, 2000.0}, // 0.4 ms before a whole second
        {1.0, 999.5, 2000.0},        {1.0, 999.4, 1999.0}, {59.0, 999.9, 60000.0},
        {86399.0, 999.7, kMsPerDay}, {1.0, 0.4, 1000.0},
    };
    // Each date is rounded to the nearest millisecond before whole seconds are taken, so 1 s plus
    // 999.6 ms gives 2000 ms, and 86399 s plus 999.7 ms gives exactly one day.
    for (const auto& c : cases)
    {
        double ms = 0.0;
        ASSERT_TRUE(CSorbane::ConvertUTCDateToPCMilliSecs(DateOf(c.seconds, c.ms), ms));
        EXPECT_EQ(ms, c.expected) << c.seconds << " s " << c.ms << " ms";
    }
}

TEST_F(SorbaneTest, WholeMillisecondsRoundTripOverTheWholeRange)
{
    // A spread of whole-millisecond times up to and past 2^31 seconds.
    uint64_t state = 12345;
    for (int i = 0; i < 20000; ++i)
    {
        // A linear congruential step with fixed seed 12345, so every run checks the same 20000
        // times.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The top 42 bits scaled into [0, 1) and then by 2.2e12 ms reach about 2.2e12 ms, past
        // 2^31 seconds (about 2.147e12 ms).
        const double ms = static_cast<double>(state >> 22) / static_cast<double>(1ULL << 42) * 2.2e12;
        const double whole = std::floor(ms);
        // The -5 start makes a reported success that never wrote the result fail the check below.
        double back = -5.0;
        ASSERT_TRUE(CSorbane::ConvertUTCDateToPCMilliSecs(CSorbane::ConvertPCMilliSecsToDATE(whole), back));
        ASSERT_EQ(back, whole);
    }
}

TEST_F(SorbaneTest, DateOutsideTheCalendarIsRefused)
{
    // NaN, infinity and dates a billion days from the epoch lie outside the calendar.
    for (double date : {std::nan(""), 1e9, -1e9, double(INFINITY)})
    {
        double ms = 42.0;
        EXPECT_FALSE(CSorbane::ConvertUTCDateToPCMilliSecs(date, ms));
        EXPECT_FALSE(CSorbane::UTCDateToAdjustedPCMilliSecs(date, ms));
        // A refused conversion leaves the output at its prior value, 42.
        EXPECT_EQ(ms, 42.0);
        // On refusal the value-returning form gives 0.
        EXPECT_EQ(CSorbane::ConvertDATEToPCMilliSecs(date), 0.0);
    }
    SYSTEMTIME st;
    st.wYear = 4321;
    EXPECT_FALSE(CSorbane::ConvertPCMilliSecsToSYSTEMTIME(std::nan(""), st));
    EXPECT_EQ(st.wYear, 4321);
}

TEST_F(SorbaneTest, RefusedSystemTimeLeavesTheResultAlone)
{
    SYSTEMTIME st;
    st.wYear = 2000;
    st.wMonth = 1;
    st.wDay = 1;
    st.wSecond = 1;
    st.wMilliseconds = 235;
    double ms = 0.0;
    // 00:00:01.235 on the epoch day is 1235 ms with the zero offset set by TearDown.
    ASSERT_TRUE(CSorbaneProbe::SYSTEMTIMEToAdjustedPCMilliSecs(st, ms));
    EXPECT_EQ(ms, 1235.0);

    // Month 13, 30 February and month 0 must all be refused.
    for (auto [month, day] : {std::pair{13, 1}, std::pair{2, 30}, std::pair{0, 1}})
    {
        st.wMonth = static_cast<Platform::WORD>(month);
        st.wDay = static_cast<Platform::WORD>(day);
        ms = 77.0;
        EXPECT_FALSE(CSorbaneProbe::SYSTEMTIMEToAdjustedPCMilliSecs(st, ms));
        EXPECT_EQ(ms, 77.0);
    }
}

// ---------------------------------------------------------------------------------------------
// The clock from an injected counter

std::atomic<int64_t> g_nCount{0};
// 1000 counts per second means one count per millisecond.
std::atomic<int64_t> g_nFrequency{1000};
std::atomic<bool> g_bCounterWorks{true};

bool FakeCounter(int64_t& count)
{
    count = g_nCount.load();
    return g_bCounterWorks.load();
}

bool FakeFrequency(int64_t& frequency)
{
    frequency = g_nFrequency.load();
    return true;
}

SYSTEMTIME StartTime()
{
    SYSTEMTIME st;
    st.wYear = 2000;
    st.wMonth = 1;
    st.wDay = 2;
    st.wHour = 0;
    st.wMinute = 0;
    st.wSecond = 10;
    // 2000-01-02 00:00:10.750 is one day plus 10750 ms after the epoch.
    st.wMilliseconds = 750; // the clock starts at the millisecond, not the whole second
    return st;
}

TEST_F(SorbaneTest, ClockRunsFromTheCounterAfterItsStartTime)
{
    g_bCounterWorks = true;
    // At 3000 counts per second, 4500 counts are 1500 ms and one count is 1/3 ms.
    g_nFrequency = 3000; // 3 counts per millisecond
    g_nCount = 5000000;
    const SYSTEMTIME start = StartTime();
    CSorbane::SetCounterSource(FakeCounter, FakeFrequency, &start);

    // The count at SetCounterSource maps to the start time, so the first reading is the start
    // exactly.
    EXPECT_EQ(CSorbane::GetPCMilliSecs(), kMsPerDay + 10750.0);
    g_nCount += 4500;
    EXPECT_EQ(CSorbane::GetPCMilliSecs(), kMsPerDay + 10750.0 + 1500.0);
    g_nCount += 1;
    // A third of a millisecond is not exact in binary, hence the near-equality check.
    EXPECT_DOUBLE_EQ(CSorbane::GetPCMilliSecs(), kMsPerDay + 12250.0 + 1.0 / 3.0);
    // The contract entry point reads the same clock.
    EXPECT_DOUBLE_EQ(Sorbane_GetPCMilliSecs(), kMsPerDay + 12250.0 + 1.0 / 3.0);

    const COleDateTime now = CSorbane::GetPCOleDateTime();
    EXPECT_EQ(now.GetDay(), 2);
    // 10.750 s plus 1500.33 ms is 12.25 s, so the second is 12.
    EXPECT_EQ(now.GetSecond(), 12);
}

TEST_F(SorbaneTest, UnavailableCounterGivesMinusOne)
{
    const SYSTEMTIME start = StartTime();
    g_nCount = 0;
    g_bCounterWorks = true;
    // A zero frequency makes the clock unavailable rather than dividing by zero.
    g_nFrequency = 0;
    CSorbane::SetCounterSource(FakeCounter, FakeFrequency, &start);
    EXPECT_EQ(CSorbane::GetPCMilliSecs(), -1.0);

    g_nFrequency = 1000;
    CSorbane::SetCounterSource(FakeCounter, FakeFrequency, &start);
    // A failing counter read gives -1; once it works again the clock resumes from the same start,
    // since the count has not moved.
    g_bCounterWorks = false;
    EXPECT_EQ(CSorbane::GetPCMilliSecs(), -1.0);
    g_bCounterWorks = true;
    EXPECT_EQ(CSorbane::GetPCMilliSecs(), kMsPerDay + 10750.0);
}

// The real clock reads the wall clock to the millisecond: a reading lies between the wall clock
// before and after it (a clock cut to the whole second would be up to 999 ms early).
TEST_F(SorbaneTest, RealClockStartsAtTheWallClock)
{
    SYSTEMTIME before;
    Platform::GetSystemTime(before);
    CSorbane::SetCounterSource(nullptr, nullptr, nullptr);
    const double clock = CSorbane::GetPCMilliSecs();
    SYSTEMTIME after;
    Platform::GetSystemTime(after);
    double wallBefore = 0.0;
    double wallAfter = 0.0;
    ASSERT_TRUE(CSorbaneProbe::SYSTEMTIMEToAdjustedPCMilliSecs(before, wallBefore));
    ASSERT_TRUE(CSorbaneProbe::SYSTEMTIMEToAdjustedPCMilliSecs(after, wallAfter));
    // The wall clock is read in whole milliseconds; the counter may differ from it by a little.
    EXPECT_GE(clock, wallBefore - 1.0);
    // Allows 1 ms early and 2 ms late, because the wall clock is read in whole milliseconds.
    EXPECT_LE(clock, wallAfter + 2.0);
}

// ---------------------------------------------------------------------------------------------
// Adjustment, format and source

TEST_F(SorbaneTest, OffsetFromAPairTracesOnlyWhenItChanges)
{
    std::vector<std::string> trace;
    Platform::SetTraceSink([&](std::string_view text) { trace.emplace_back(text); });
    // The plain form returns 1 even when the offset is unchanged, and it writes no trace.
    ASSERT_EQ(CSorbane::SetAdjustmentOffset(250.0), 1);
    EXPECT_EQ(CSorbane::SetAdjustmentOffset(250.0), 1);

    // The true time 00:01:00(.7, dropped) was read at PC time 1000 ms: offset 59000 ms.
    const COleDateTime truth(DateOf(60.0, 700.0));
    // From 250 to 59000 ms: the trace below reports old minus new, 250 - 59000 = -58750.
    EXPECT_EQ(CSorbane::SetAdjustmentOffset(truth, 1000.0), 1);
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0],
              "TRACE: Adjustment offset changed by -58750.000000ms in CSorbane::_SetAdjustmentOffset\n");
    // The same pair again gives 59000 once more, so 0 is returned and nothing is traced.
    EXPECT_EQ(CSorbane::SetAdjustmentOffset(truth, 1000.0), 0);
    EXPECT_EQ(trace.size(), 1u);

    // The adjusted forms add the offset; the plain ones do not.
    double adjusted = 0.0, plain = 0.0;
    // 1000 + 59000 = 60000, the same date as plain 60000 ms.
    CSorbane::AdjustedPCMilliSecsToUTCDate(1000.0, adjusted);
    CSorbane::ConvertPCMilliSecsToUTCDate(60000.0, plain);
    EXPECT_EQ(adjusted, plain);
    SYSTEMTIME st;
    CSorbane::AdjustedPCMilliSecsToSYSTEMTIME(1000.0, st);
    // 1000 ms adjusted is 00:01:00, while the plain form below gives 00:00:01.
    EXPECT_EQ(st.wMinute, 1);
    EXPECT_EQ(st.wSecond, 0);
    CSorbane::ConvertPCMilliSecsToSYSTEMTIME(1000.0, st);
    EXPECT_EQ(st.wSecond, 1);
    double ms = 0.0;
    // Going from a date to adjusted milliseconds subtracts the offset: 60000 - 59000 = 1000.
    ASSERT_TRUE(CSorbane::UTCDateToAdjustedPCMilliSecs(DateOf(60.0, 0.0), ms));
    EXPECT_EQ(ms, 1000.0);
    EXPECT_EQ(CSorbane::AdjustedPCMilliSecsToOleDateTime(1000.0).GetMinute(), 1);
    EXPECT_EQ(CSorbane::AdjustOleDateTime(COleDateTime(kEpoch)).GetMinute(), 0);
    // The epoch plus 59000 ms is 00:00:59.
    EXPECT_EQ(CSorbane::AdjustOleDateTime(COleDateTime(kEpoch)).GetSecond(), 59);
    SYSTEMTIME at;
    at.wYear = 2000;
    at.wMonth = 1;
    at.wDay = 1;
    at.wMinute = 1;
    ASSERT_TRUE(CSorbaneProbe::SYSTEMTIMEToAdjustedPCMilliSecs(at, ms));
    EXPECT_EQ(ms, 1000.0);

    // The time text ignores the offset.
    EXPECT_EQ(CSorbane::GetAdjustedTimeString(0.0), "00:00:00 01 January 2000");
}

TEST_F(SorbaneTest, TimeStringTruncatesToTheSecond)
{
    // 1999.4 ms shows 00:00:01: the text truncates to the second, and -1 falls on the previous
    // day.
    EXPECT_EQ(CSorbane::GetAdjustedTimeString(1999.4), "00:00:01 01 January 2000");
    EXPECT_EQ(CSorbane::GetAdjustedTimeString(-1.0), "23:59:59 31 December 1999");
    CSorbane::SetTimeFormat("%Y-%m-%d %H:%M:%S");
    EXPECT_EQ(CSorbane::GetAdjustedTimeString(123456789000.0), "2003-11-29 21:33:09");
}

TEST_F(SorbaneTest, TimeSource)
{
    // The default source text is "PC" followed by two spaces; SetTimeSource replaces it exactly,
    // and the test restores it at the end.
    EXPECT_EQ(CSorbane::GetTimeSource(), "PC  ");
    CSorbane::SetTimeSource("PC  ");
    EXPECT_EQ(CSorbane::GetTimeSource(), "PC  ");
    CSorbane::SetTimeSource("GPS");
    EXPECT_EQ(CSorbane::GetTimeSource(), "GPS");
    CSorbane::SetTimeSource("PC  ");
}

} // namespace
