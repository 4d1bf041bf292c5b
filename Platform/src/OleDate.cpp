/*
 * Converts between OLE dates and calendar parts. An OLE date is a double counting days from
 * 1899-12-30, and a negative value keeps its time of day as a positive fraction. Each date is
 * first mapped to a linear day count, rounded to whole milliseconds and checked against years 100
 * to 9999. It is then split with the days-from-civil algorithms, and building a date runs the same
 * steps backwards. COleDateTimeSpan holds a plain day difference. COleDateTime carries a status
 * that bad input and arithmetic on invalid operands spread, and its getters then return -1.
 */
#include <Platform/Clock.h>
#include <Platform/OleDate.h>

#include <clocale>
#include <cmath>
#include <ctime>
#include <limits>
#include <locale.h>
#include <vector>

namespace Platform
{

// Days since 1970-01-01 in the proleptic Gregorian calendar, counted in 400-year eras of 146097
// days. Years start in March, so a leap day is the last day of its year. Example: 1970-03-01 gives
// era 4, yoe 370, doy 0, doe 135139, and 584388 + 135139 - 719468 = 59, which is January plus
// February.
int64_t DaysFromCivil(int64_t y, int m, int64_t d)
{
    y -= m <= 2 ? 1 : 0;
    // Floor division, so negative years fall into the era before year 0.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // The day within the March-based year. Month 3 starts at 0, and month 1 starts at (153*10+2)/5
    // = 306.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01, era*146097 + doe is exactly 719468, so that date comes out as day 0.
    return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil. Example: z = 59 gives doy 0, mp 0, and so 1970-03-01.
void CivilFromDays(int64_t z, int64_t& year, int& month, int& day)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Removes the leap days at the 4-, 100- and 400-year marks before dividing by 365, which
    // leaves yoe in 0..399.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // An mp of 0..9 means March to December, and 10 or 11 means January or February.
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

namespace
{

constexpr int64_t kMsPerDay = 86400000;
// Day numbers of 100-01-01 and 10000-01-01 as OLE days.
constexpr int64_t kFirstDay = -657434;
constexpr int64_t kEndDay = 2958466;
// 1970-01-01 as an OLE day.
constexpr int64_t kUnixEpochDay = 25569;

// Rounds toward negative infinity. FloorDiv(-1, 86400000) is -1, where plain division would give
// 0.
int64_t FloorDiv(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

bool IsLeap(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be 1..12. PartsValid tests the month range before it calls here, so the table
    // index stays in bounds.
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

bool PartsValid(int year, int month, int day, int hour, int minute, int second)
{
    return year >= 100 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= DaysInMonth(year, month) && hour >= 0 && hour < 24 && minute >= 0 && minute < 60 &&
           second >= 0 && second < 60;
}

// The date as whole milliseconds since 1899-12-30 (rounded to the nearest); false outside the
// supported calendar.
bool ToMilliseconds(DATE date, int64_t& ms)
{
    if (!std::isfinite(date))
        return false;
    const double linear = OleDateToLinearDays(date);
    // A day of slack on each side keeps the multiplication below far inside the int64 range. The
    // exact bounds are tested in milliseconds afterwards.
    if (linear < static_cast<double>(kFirstDay) - 1.0 || linear > static_cast<double>(kEndDay) + 1.0)
        return false;
    // Half a millisecond is added before flooring, so the result rounds to the nearest
    // millisecond.
    ms = static_cast<int64_t>(std::floor(linear * static_cast<double>(kMsPerDay) + 0.5));
    // The upper bound is exclusive, so 10000-01-01 00:00 itself is rejected.
    return ms >= kFirstDay * kMsPerDay && ms < kEndDay * kMsPerDay;
}

struct CParts
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    int dayOfWeek = 0; // 0 Sunday
    int dayOfYear = 0; // 1..366
};

// Example: date 2.5 gives ms 216000000, oleDay 2 and rest 43200000. That makes unixDay -25567,
// which is 1900-01-01, at hour 12, with dayOfWeek ((-25563 % 7) + 7) % 7 = 1, a Monday.
bool BreakDown(DATE date, CParts& parts)
{
    int64_t ms = 0;
    if (!ToMilliseconds(date, ms))
        return false;
    // Flooring keeps rest within 0..kMsPerDay-1 even for dates before 1899-12-30.
    const int64_t oleDay = FloorDiv(ms, kMsPerDay);
    int64_t rest = ms - oleDay * kMsPerDay;
    const int64_t unixDay = oleDay - kUnixEpochDay;
    int64_t year = 0;
    CivilFromDays(unixDay, year, parts.month, parts.day);
    parts.year = static_cast<int>(year);
    parts.hour = static_cast<int>(rest / 3600000);
    rest %= 3600000;
    parts.minute = static_cast<int>(rest / 60000);
    rest %= 60000;
    parts.second = static_cast<int>(rest / 1000);
    parts.millisecond = static_cast<int>(rest % 1000);
    // 1970-01-01 was a Thursday.
    parts.dayOfWeek = static_cast<int>(((unixDay + 4) % 7 + 7) % 7);
    parts.dayOfYear = static_cast<int>(unixDay - DaysFromCivil(parts.year, 1, 1)) + 1;
    return true;
}

// Does no validation; both callers check the parts first. The date is built on the linear scale
// and then mapped back to OLE form.
DATE FromParts(int year, int month, int day, int hour, int minute, int second, int millisecond)
{
    const int64_t oleDay = DaysFromCivil(year, month, day) + kUnixEpochDay;
    // The 1000LL widens the sum to 64 bits before the milliseconds are added.
    const int64_t msOfDay = ((hour * 60 + minute) * 60 + second) * 1000LL + millisecond;
    return LinearDaysToOleDate(static_cast<double>(oleDay) +
                               static_cast<double>(msOfDay) / static_cast<double>(kMsPerDay));
}

// Formatting uses the C locale, so month and day names never follow the process locale.
locale_t CLocale()
{
    // Never freed: formatting may happen during process exit.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

} // namespace

// Negative dates turn into a linear scale. Example: -1.25 means day -1 plus a quarter day forward,
// so trunc gives -1 and the result is -1 + 0.25 = -0.75. Non-negative values pass through
// unchanged.
double OleDateToLinearDays(DATE date)
{
    if (date >= 0.0)
        return date;
    const double day = std::trunc(date);
    return day + (day - date);
}

// The inverse of OleDateToLinearDays. Example: -0.75 floors to -1 with fraction 0.25, giving
// -1.25. Whole negative days come back unchanged.
DATE LinearDaysToOleDate(double days)
{
    if (days >= 0.0)
        return days;
    const double day = std::floor(days);
    const double fraction = days - day;
    return fraction == 0.0 ? day : day - fraction;
}

void GetSystemTime(SYSTEMTIME& time)
{
    const CUtcNow now = GetUtcNow();
    // Floor division keeps times of day correct if the clock reads before 1970.
    const int64_t unixDay = FloorDiv(now.seconds, 86400);
    const int64_t second = now.seconds - unixDay * 86400;
    int64_t year = 0;
    int month = 0, day = 0;
    CivilFromDays(unixDay, year, month, day);
    time.wYear = static_cast<WORD>(year);
    time.wMonth = static_cast<WORD>(month);
    time.wDay = static_cast<WORD>(day);
    time.wDayOfWeek = static_cast<WORD>(((unixDay + 4) % 7 + 7) % 7);
    time.wHour = static_cast<WORD>(second / 3600);
    time.wMinute = static_cast<WORD>(second / 60 % 60);
    time.wSecond = static_cast<WORD>(second % 60);
    // Milliseconds are truncated from the nanoseconds, not rounded.
    time.wMilliseconds = static_cast<WORD>(now.nanoseconds / 1000000);
}

// ---------------------------------------------------------------------------------------------
// COleDateTimeSpan

COleDateTimeSpan::COleDateTimeSpan(double days)
    : m_span(days), m_status(std::isfinite(days) ? valid : invalid)
{
}

COleDateTimeSpan::COleDateTimeSpan(int64_t days, int hours, int minutes, int seconds)
{
    SetDateTimeSpan(days, hours, minutes, seconds);
}

void COleDateTimeSpan::SetDateTimeSpan(int64_t days, int hours, int minutes, int seconds)
{
    // The parts may carry any sign or exceed their usual range. Example: 1 day and 36 hours gives
    // 2.5. The status is always set to valid.
    m_span = static_cast<double>(days) + hours / 24.0 + minutes / 1440.0 + seconds / 86400.0;
    m_status = valid;
}

int64_t COleDateTimeSpan::GetTotalSeconds() const
{
    // The constant is half a second in days: a tiny epsilon against representation error,
    // not rounding; the sub-second part is dropped. It is added away from zero, so that a
    // negative whole number of seconds does not lose a second to the truncation.
    const double raw = m_span * 86400.0;
    const double seconds = raw + std::copysign(5.787037037037037e-06, raw);
    // Values that are not finite or are out of the int64 range give 0.
    if (!std::isfinite(seconds) || std::fabs(seconds) >= 9.2e18)
        return 0;
    return static_cast<int64_t>(std::trunc(seconds));
}

// Truncation goes toward zero, so every part of a negative span is negative. Example: -1.5 days is
// -129600 seconds, which gives days -1 and hours -36 % 24 = -12.
int64_t COleDateTimeSpan::GetDays() const
{
    return GetTotalSeconds() / 86400;
}

int COleDateTimeSpan::GetHours() const
{
    return static_cast<int>(GetTotalSeconds() / 3600 % 24);
}

int COleDateTimeSpan::GetMinutes() const
{
    return static_cast<int>(GetTotalSeconds() / 60 % 60);
}

int COleDateTimeSpan::GetSeconds() const
{
    return static_cast<int>(GetTotalSeconds() % 60);
}

COleDateTimeSpan COleDateTimeSpan::operator+(const COleDateTimeSpan& other) const
{
    // The sum goes through the double constructor, which marks a non-finite result invalid. An
    // invalid operand then overrides the status.
    COleDateTimeSpan result(m_span + other.m_span);
    if (m_status != valid || other.m_status != valid)
        result.m_status = invalid;
    return result;
}

COleDateTimeSpan COleDateTimeSpan::operator-(const COleDateTimeSpan& other) const
{
    return *this + (-other);
}

COleDateTimeSpan COleDateTimeSpan::operator-() const
{
    COleDateTimeSpan result(-m_span);
    // The status is copied because the double constructor would mark any finite value valid.
    result.m_status = m_status;
    return result;
}

COleDateTimeSpan& COleDateTimeSpan::operator+=(const COleDateTimeSpan& other)
{
    return *this = *this + other;
}

COleDateTimeSpan& COleDateTimeSpan::operator-=(const COleDateTimeSpan& other)
{
    return *this = *this - other;
}

// ---------------------------------------------------------------------------------------------
// COleDateTime

COleDateTime::COleDateTime(DATE date)
{
    *this = date;
}

COleDateTime::COleDateTime(int year, int month, int day, int hour, int minute, int second)
{
    SetDateTime(year, month, day, hour, minute, second);
}

COleDateTime::COleDateTime(const SYSTEMTIME& time)
{
    *this = time;
}

// Returns 0 on success. On bad parts it returns 1 and leaves a zero date marked invalid.
int COleDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second)
{
    if (!PartsValid(year, month, day, hour, minute, second))
    {
        m_dt = 0.0;
        m_status = invalid;
        return 1;
    }
    m_dt = FromParts(year, month, day, hour, minute, second, 0);
    m_status = valid;
    return 0;
}

// The raw value is kept even when invalid. The milliseconds are only used as the range test.
COleDateTime& COleDateTime::operator=(DATE date)
{
    int64_t ms = 0;
    m_dt = date;
    m_status = ToMilliseconds(date, ms) ? valid : invalid;
    return *this;
}

COleDateTime& COleDateTime::operator=(const SYSTEMTIME& time)
{
    // The SYSTEMTIME fields are unsigned, so only the upper bounds and the year 100 limit can fail
    // here.
    if (!PartsValid(time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond) ||
        time.wMilliseconds > 999)
    {
        m_dt = 0.0;
        m_status = invalid;
        return *this;
    }
    m_dt = FromParts(time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond,
                     time.wMilliseconds);
    m_status = valid;
    return *this;
}

// Each getter breaks down the whole date again and returns -1 if the date is invalid or out of
// range.
#define BRV_OLE_PART(name, field)                                                                            \
    int COleDateTime::name() const                                                                           \
    {                                                                                                        \
        CParts parts;                                                                                        \
        return m_status == valid && BreakDown(m_dt, parts) ? parts.field : -1;                               \
    }

BRV_OLE_PART(GetYear, year)
BRV_OLE_PART(GetMonth, month)
BRV_OLE_PART(GetDay, day)
BRV_OLE_PART(GetHour, hour)
BRV_OLE_PART(GetMinute, minute)
BRV_OLE_PART(GetSecond, second)
BRV_OLE_PART(GetMillisecond, millisecond)
BRV_OLE_PART(GetDayOfYear, dayOfYear)

#undef BRV_OLE_PART

int COleDateTime::GetDayOfWeek() const
{
    CParts parts;
    // Adds one, so Sunday is 1 here, while GetAsSystemTime stores the 0-based value.
    return m_status == valid && BreakDown(m_dt, parts) ? parts.dayOfWeek + 1 : -1;
}

bool COleDateTime::GetAsSystemTime(SYSTEMTIME& time) const
{
    CParts parts;
    if (m_status != valid || !BreakDown(m_dt, parts))
        return false;
    time.wYear = static_cast<WORD>(parts.year);
    time.wMonth = static_cast<WORD>(parts.month);
    time.wDayOfWeek = static_cast<WORD>(parts.dayOfWeek);
    time.wDay = static_cast<WORD>(parts.day);
    time.wHour = static_cast<WORD>(parts.hour);
    time.wMinute = static_cast<WORD>(parts.minute);
    time.wSecond = static_cast<WORD>(parts.second);
    time.wMilliseconds = static_cast<WORD>(parts.millisecond);
    return true;
}

std::string COleDateTime::Format(const char* format) const
{
    CParts parts;
    if (format == nullptr || *format == '\0' || m_status != valid || !BreakDown(m_dt, parts))
        return {};
    std::tm tm{};
    tm.tm_year = parts.year - 1900;
    tm.tm_mon = parts.month - 1;
    tm.tm_mday = parts.day;
    tm.tm_hour = parts.hour;
    tm.tm_min = parts.minute;
    tm.tm_sec = parts.second;
    tm.tm_wday = parts.dayOfWeek;
    tm.tm_yday = parts.dayOfYear - 1;
    tm.tm_isdst = 0;
    // tm_gmtoff and tm_zone are outside ISO C. They are set so that %z and %Z describe UTC.
    tm.tm_gmtoff = 0;
    tm.tm_zone = "UTC";
    // A marker at the end tells an empty result from a buffer that is too small.
    const std::string marked = std::string(format) + "|";
    std::vector<char> buffer(256);
    for (;;)
    {
        const size_t n = strftime_l(buffer.data(), buffer.size(), marked.c_str(), &tm, CLocale());
        if (n > 0)
            return std::string(buffer.data(), n - 1);
        // The buffer doubles from 256 bytes up to 1 MiB, which is 13 tries at most. After that an
        // empty string is returned. The final n - 1 drops the marker.
        if (buffer.size() >= (1u << 20))
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

COleDateTime COleDateTime::operator+(const COleDateTimeSpan& span) const
{
    if (m_status != valid || span.m_status != COleDateTimeSpan::valid)
    {
        COleDateTime result;
        result.m_status = invalid;
        return result;
    }
    // The addition happens on the linear scale, so crossing day 0 works: -1.25 (linear -0.75) plus
    // one day gives 0.25. The constructor then checks the range again.
    return COleDateTime(LinearDaysToOleDate(OleDateToLinearDays(m_dt) + span.m_span));
}

COleDateTime COleDateTime::operator-(const COleDateTimeSpan& span) const
{
    return *this + (-span);
}

COleDateTime& COleDateTime::operator+=(const COleDateTimeSpan& span)
{
    return *this = *this + span;
}

COleDateTime& COleDateTime::operator-=(const COleDateTimeSpan& span)
{
    return *this = *this - span;
}

COleDateTimeSpan COleDateTime::operator-(const COleDateTime& other) const
{
    // Subtracts on the linear scale. Example: 0.25 minus -1.25 gives 1.0 days, not 1.5.
    COleDateTimeSpan result(OleDateToLinearDays(m_dt) - OleDateToLinearDays(other.m_dt));
    if (m_status != valid || other.m_status != valid)
        result.m_status = COleDateTimeSpan::invalid;
    return result;
}

bool COleDateTime::operator==(const COleDateTime& other) const
{
    // Two invalid dates holding the same value compare equal.
    return m_status == other.m_status && OleDateToLinearDays(m_dt) == OleDateToLinearDays(other.m_dt);
}

bool COleDateTime::operator<(const COleDateTime& other) const
{
    // The status is ignored; only the linear values are compared.
    return OleDateToLinearDays(m_dt) < OleDateToLinearDays(other.m_dt);
}

} // namespace Platform
