/*
 * Keeps one process clock: Start records the wall-clock start as milliseconds since 2000-01-01
 * with the counter reading and frequency, and each _GetPCMilliSecs scales the ticks since that
 * count and adds the start offset. Most static methods forward to the never-destroyed instance
 * from Instance. Conversions to OLE dates and SYSTEMTIME are measured from m_oEpoch; the Adjusted
 * forms add the atomic adjustment offset going out and subtract it coming in. The time format and
 * the time source each have their own mutex, and two C functions export the runtime contract.
 */
#include <Sorbane/CSorbane.h>

#include <Platform/Clock.h>
#include <Platform/Text.h>
#include <Platform/Trace.h>

#include <cmath>

using Platform::COleDateTime;
using Platform::COleDateTimeSpan;
using Platform::SYSTEMTIME;

namespace
{

constexpr double kMsPerDay = 86400000.0;

// Whole seconds of a span (the sub-second part dropped), in 64 bits.
double WholeSeconds(const COleDateTimeSpan& span)
{
    return static_cast<double>(span.GetTotalSeconds());
}

// The process-wide time source, outside the instance; never destroyed.
struct CTimeSource
{
    std::mutex lock;
    std::string text{"PC  "};
};

CTimeSource& TimeSource()
{
    // Allocated once and never deleted, so a call during process exit still finds it.
    static CTimeSource* source = new CTimeSource;
    return *source;
}

// Build the clock when the library loads, as before any other library calls in.
[[maybe_unused]] const bool g_bLoaded = (CSorbane::GetPCMilliSecs(), TimeSource(), true);

} // namespace

// Epoch and default format are set before Start reads the wall clock and the counter.
CSorbane::CSorbane() : m_oEpoch(2000, 1, 1, 0, 0, 0), m_sTimeFormat("%H:%M:%S %d %B %Y")
{
    SYSTEMTIME now;
    Platform::GetSystemTime(now);
    Start(now);
}

CSorbane::~CSorbane() = default;

CSorbane& CSorbane::Instance()
{
    // Never destroyed: a call from another library's thread or static destructor during process
    // exit must still find the clock.
    static CSorbane* instance = new CSorbane;
    return *instance;
}

void CSorbane::Start(const SYSTEMTIME& start)
{
    // Example: a start at 2000-01-01 12:00:00.250 gives 43200 whole seconds, so m_dStartOffset =
    // 43200000 + 250 = 43200250 ms.
    m_oStartTime.SetDateTime(start.wYear, start.wMonth, start.wDay, start.wHour, start.wMinute,
                             start.wSecond);
    // The milliseconds count too: without them every stamp of the run would be early by the
    // same 0 to 999 ms.
    m_dStartOffset = WholeSeconds(m_oStartTime - m_oEpoch) * 1000.0 + start.wMilliseconds;
    int64_t frequency = 0;
    int64_t count = 0;
    // Hooks from SetCounterSource replace the platform calls; the count read here is what every
    // later reading subtracts.
    if (m_pFrequency != nullptr)
        m_pFrequency(frequency);
    else
        Platform::QueryPerformanceFrequency(frequency);
    if (m_pCounter != nullptr)
        m_pCounter(count);
    else
        Platform::QueryPerformanceCounter(count);
    m_nFrequency = frequency;
    m_nStartCount = count;
    m_nLastCount.store(count, std::memory_order_relaxed);
}

void CSorbane::SetCounterSource(CounterFunction counter, CounterFunction frequency, const SYSTEMTIME* start)
{
    CSorbane& self = Instance();
    // The hooks are stored before Start, so the restart already reads through them.
    self.m_pCounter = counter;
    self.m_pFrequency = frequency;
    SYSTEMTIME now;
    if (start != nullptr)
        now = *start;
    else
        Platform::GetSystemTime(now);
    self.Start(now);
}

// ---------------------------------------------------------------------------------------------
// Static operations

double CSorbane::GetPCMilliSecs()
{
    return Instance()._GetPCMilliSecs();
}

COleDateTime CSorbane::GetPCOleDateTime()
{
    return ConvertPCMilliSecsToOleDateTime(GetPCMilliSecs());
}

COleDateTime CSorbane::GetAdjustedPCOleDateTime()
{
    return AdjustOleDateTime(GetPCOleDateTime());
}

COleDateTime CSorbane::AdjustOleDateTime(const COleDateTime& time)
{
    return Instance()._AdjustOleDateTime(time);
}

COleDateTime CSorbane::AdjustedPCMilliSecsToOleDateTime(double ms)
{
    return Instance()._AdjustedPCMilliSecsToOleDateTime(ms);
}

COleDateTime CSorbane::ConvertPCMilliSecsToOleDateTime(double ms)
{
    return Instance()._ConvertPCMilliSecsToOleDateTime(ms);
}

double CSorbane::ConvertOleDateTimeToPCMilliSecs(COleDateTime time)
{
    return Instance()._ConvertOleDateTimeToPCMilliSecs(time);
}

bool CSorbane::ConvertPCMilliSecsToSYSTEMTIME(double ms, SYSTEMTIME& time)
{
    return Instance()._ConvertPCMilliSecsToSYSTEMTIME(ms, time);
}

bool CSorbane::AdjustedPCMilliSecsToSYSTEMTIME(double ms, SYSTEMTIME& time)
{
    return Instance()._AdjustedPCMilliSecsToSYSTEMTIME(ms, time);
}

bool CSorbane::ConvertPCMilliSecsToUTCDate(double ms, double& date)
{
    return Instance()._ConvertPCMilliSecsToUTCDate(ms, date);
}

bool CSorbane::AdjustedPCMilliSecsToUTCDate(double ms, double& date)
{
    return Instance()._AdjustedPCMilliSecsToUTCDate(ms, date);
}

double CSorbane::ConvertPCMilliSecsToDATE(double ms)
{
    return Instance()._ConvertPCMilliSecsToDATE(ms);
}

bool CSorbane::ConvertUTCDateToPCMilliSecs(double date, double& ms)
{
    return Instance()._ConvertUTCDateToPCMilliSecs(date, ms);
}

bool CSorbane::UTCDateToAdjustedPCMilliSecs(double date, double& ms)
{
    return Instance()._UTCDateToAdjustedPCMilliSecs(date, ms);
}

double CSorbane::ConvertDATEToPCMilliSecs(double date)
{
    return Instance()._ConvertDATEToPCMilliSecs(date);
}

bool CSorbane::SYSTEMTIMEToAdjustedPCMilliSecs(const SYSTEMTIME& time, double& ms)
{
    return Instance()._SYSTEMTIMEToAdjustedPCMilliSecs(time, ms);
}

std::string CSorbane::GetAdjustedTimeString(double ms)
{
    return Instance()._GetAdjustedTimeString(ms);
}

void CSorbane::SetTimeFormat(const std::string& format)
{
    Instance()._SetTimeFormat(format);
}

int CSorbane::SetAdjustmentOffset(double ms)
{
    return Instance()._SetAdjustmentOffset(ms);
}

int CSorbane::SetAdjustmentOffset(COleDateTime time, double ms)
{
    return Instance()._SetAdjustmentOffset(time, ms);
}

std::string CSorbane::GetTimeSource()
{
    // The time source lives in its own never-destroyed object with its own lock, apart from the
    // clock instance.
    CTimeSource& source = TimeSource();
    std::lock_guard lock(source.lock);
    return source.text;
}

void CSorbane::SetTimeSource(const std::string& text)
{
    CTimeSource& source = TimeSource();
    std::lock_guard lock(source.lock);
    if (source.text != text)
        source.text = text;
}

// ---------------------------------------------------------------------------------------------
// Workers

double CSorbane::_GetPCMilliSecs()
{
    int64_t count = 0;
    const bool ok = m_pCounter != nullptr ? m_pCounter(count) : Platform::QueryPerformanceCounter(count);
    // A failed read, or a zero frequency that would divide by zero, reports the clock unavailable.
    if (!ok || m_nFrequency == 0)
        return -1.0;
    m_nLastCount.store(count, std::memory_order_relaxed);
    // Example: at 10,000,000 ticks per second, 25,000,000 ticks since the start count give 2500
    // ms, plus the start offset.
    return static_cast<double>(count - m_nStartCount) * 1000.0 / static_cast<double>(m_nFrequency) +
           m_dStartOffset;
}

COleDateTime CSorbane::_AdjustOleDateTime(const COleDateTime& time) const
{
    // The offset is in milliseconds and OLE dates in days, hence the division; an invalid input
    // stays invalid.
    COleDateTime result(AdjustmentOffset() / kMsPerDay + time.m_dt);
    if (time.GetStatus() != COleDateTime::valid)
        result.SetStatus(COleDateTime::invalid);
    return result;
}

COleDateTime CSorbane::_AdjustedPCMilliSecsToOleDateTime(double ms) const
{
    return _AdjustOleDateTime(_ConvertPCMilliSecsToOleDateTime(ms));
}

COleDateTime CSorbane::_ConvertPCMilliSecsToOleDateTime(double ms) const
{
    // No status check: 43200000 ms is 0.5 day, giving 36526.5.
    return COleDateTime(ms / kMsPerDay + m_oEpoch.m_dt);
}

double CSorbane::_ConvertOleDateTimeToPCMilliSecs(const COleDateTime& time) const
{
    if (time.GetStatus() != COleDateTime::valid)
        return -1.0;
    // Only whole seconds count: 1.5 s after the epoch gives 1000.
    return WholeSeconds(time - m_oEpoch) * 1000.0;
}

bool CSorbane::_ConvertPCMilliSecsToSYSTEMTIME(double ms, SYSTEMTIME& time) const
{
    // NaN and infinity are refused before any cast.
    if (!std::isfinite(ms))
        return false;
    // floor, not truncation, so that a time before the epoch gives the day before, not a
    // negative millisecond count.
    double days = std::floor(ms / kMsPerDay);
    // Example: -1 ms gives days = -1 and rest = 86399999, which becomes 1999-12-31 23:59:59.999.
    double rest = ms - days * kMsPerDay;
    // Floating rounding in the division can leave rest a whole day too large or slightly negative;
    // these steps bring it into 0 to 86399999.
    if (rest >= kMsPerDay)
    {
        days += 1.0;
        rest -= kMsPerDay;
    }
    if (rest < 0.0)
        rest = 0.0;
    SYSTEMTIME date;
    // A date the calendar cannot express returns false and leaves time untouched.
    if (!(m_oEpoch + COleDateTimeSpan(days)).GetAsSystemTime(date))
        return false;
    // Example: rest 45296789.6 splits into 12 h, 34 min, 56 s and 789 ms; the final cast drops the
    // 0.6.
    const double hours = std::floor(rest / 3600000.0);
    rest -= hours * 3600000.0;
    const double minutes = std::floor(rest / 60000.0);
    rest -= minutes * 60000.0;
    const double seconds = std::floor(rest / 1000.0);
    rest -= seconds * 1000.0;
    date.wHour = static_cast<Platform::WORD>(hours);
    date.wMinute = static_cast<Platform::WORD>(minutes);
    date.wSecond = static_cast<Platform::WORD>(seconds);
    date.wMilliseconds = static_cast<Platform::WORD>(rest);
    time = date;
    return true;
}

bool CSorbane::_AdjustedPCMilliSecsToSYSTEMTIME(double ms, SYSTEMTIME& time) const
{
    return _ConvertPCMilliSecsToSYSTEMTIME(ms + AdjustmentOffset(), time);
}

bool CSorbane::_ConvertPCMilliSecsToUTCDate(double ms, double& date) const
{
    // Round to the millisecond, then add whole seconds and the millisecond rest separately, so
    // that the seconds are exact. Held in doubles: integers stay exact far beyond 2068.
    const double t = std::floor(ms + 0.5);
    const double s = std::floor(t / 1000.0);
    const double r = t - 1000.0 * s;
    date = (m_oEpoch + COleDateTimeSpan(s / 86400.0)).m_dt + r / kMsPerDay;
    return true;
}

bool CSorbane::_AdjustedPCMilliSecsToUTCDate(double ms, double& date) const
{
    return _ConvertPCMilliSecsToUTCDate(ms + AdjustmentOffset(), date);
}

double CSorbane::_ConvertPCMilliSecsToDATE(double ms) const
{
    double date = 0.0;
    _ConvertPCMilliSecsToUTCDate(ms, date);
    return date;
}

bool CSorbane::_ConvertUTCDateToPCMilliSecs(double date, double& ms) const
{
    if (COleDateTime(date).GetStatus() != COleDateTime::valid)
        return false;
    // Round once, to the millisecond: seconds and milliseconds both come from the rounded count,
    // so a date in the last half millisecond of a second lands on the next second.
    const double m = std::floor(Platform::OleDateToLinearDays(date) * kMsPerDay + 0.5);
    // The epoch, 36526 days, is 3155846400000 ms.
    ms = m - m_oEpoch.m_dt * kMsPerDay;
    return true;
}

bool CSorbane::_UTCDateToAdjustedPCMilliSecs(double date, double& ms) const
{
    double value = 0.0;
    if (!_ConvertUTCDateToPCMilliSecs(date, value))
        return false;
    // The offset the adjusted forward forms add is subtracted here.
    ms = value - AdjustmentOffset();
    return true;
}

double CSorbane::_ConvertDATEToPCMilliSecs(double date) const
{
    double ms = 0.0;
    // A refused date gives 0.0, also the epoch's own value, so only the bool form tells them
    // apart.
    return _ConvertUTCDateToPCMilliSecs(date, ms) ? ms : 0.0;
}

bool CSorbane::_SYSTEMTIMEToAdjustedPCMilliSecs(const SYSTEMTIME& time, double& ms) const
{
    const COleDateTime date(time);
    if (date.GetStatus() != COleDateTime::valid)
        return false;
    // The COleDateTime part is whole seconds, so the SYSTEMTIME's milliseconds are added
    // separately before the offset is taken off.
    ms = WholeSeconds(date - m_oEpoch) * 1000.0 + time.wMilliseconds - AdjustmentOffset();
    return true;
}

std::string CSorbane::_GetAdjustedTimeString(double ms) const
{
    // The format is copied under the lock and used outside it, so formatting does not hold the
    // lock.
    std::string format;
    {
        std::lock_guard lock(m_formatLock);
        format = m_sTimeFormat;
    }
    return COleDateTime(ms / kMsPerDay + m_oEpoch.m_dt).Format(format.c_str());
}

void CSorbane::_SetTimeFormat(const std::string& format)
{
    std::lock_guard lock(m_formatLock);
    m_sTimeFormat = format;
}

int CSorbane::_SetAdjustmentOffset(double ms)
{
    m_dAdjustmentOffset.store(ms, std::memory_order_relaxed);
    return 1;
}

int CSorbane::_SetAdjustmentOffset(const COleDateTime& time, double ms)
{
    // Example: a true time of 2000-01-01 00:00:10 read with PC milliseconds 9750 gives 10000 -
    // 9750 = 250.
    const double offset = WholeSeconds(time - m_oEpoch) * 1000.0 - ms;
    // exchange stores the new offset and returns the old in one step, so the comparison and trace
    // use the value actually replaced.
    const double stored = m_dAdjustmentOffset.exchange(offset, std::memory_order_relaxed);
    if (offset == stored)
        return 0;
    // The printed change is old minus new, so a growing offset prints a negative number.
    Platform::OutputDebugString(Platform::StrFormat(
        "TRACE: Adjustment offset changed by %fms in CSorbane::_SetAdjustmentOffset\n", stored - offset));
    return 1;
}

// ---------------------------------------------------------------------------------------------
// The run-time contract

extern "C" __attribute__((visibility("default"))) double Sorbane_GetPCMilliSecs()
{
    // Exported under a C name so the error log can look it up by the symbol name in
    // SorbaneRuntime.h.
    return CSorbane::GetPCMilliSecs();
}

extern "C" __attribute__((visibility("default"))) double Sorbane_ConvertPCMilliSecsToDATE(double ms)
{
    return CSorbane::ConvertPCMilliSecsToDATE(ms);
}
