// The one clock of the process: PC milliseconds, a double counting milliseconds since
// 2000-01-01 00:00:00 UTC. It starts from the UTC wall clock to the millisecond and then runs
// from the performance counter alone; -1.0 means the clock is unavailable.
//
// Every operation is static and works on one process-wide instance that is built when the
// library loads and never destroyed, so a call from another library during process exit still
// finds it.
#pragma once

#include <Platform/OleDate.h>
#include <Sorbane/SorbaneRuntime.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class CSorbane
{
public:
    using COleDateTime = Platform::COleDateTime;
    using SYSTEMTIME = Platform::SYSTEMTIME;

    // 2000-01-01 00:00:00 as an OLE date.
    static constexpr double kEpochDate = 36526.0;

    virtual ~CSorbane();

    // The clock now, in PC milliseconds; -1.0 when unavailable.
    static double GetPCMilliSecs();
    static COleDateTime GetPCOleDateTime();
    static COleDateTime GetAdjustedPCOleDateTime();
    static COleDateTime AdjustOleDateTime(const COleDateTime& time);
    static COleDateTime AdjustedPCMilliSecsToOleDateTime(double ms);
    static COleDateTime ConvertPCMilliSecsToOleDateTime(double ms);
    // Whole seconds since the epoch times 1000 (the sub-second part is dropped).
    static double ConvertOleDateTimeToPCMilliSecs(COleDateTime time);
    // No rounding: the parts are truncated (1234.9 ms is second 1, millisecond 234).
    static bool ConvertPCMilliSecsToSYSTEMTIME(double ms, SYSTEMTIME& time);
    static bool AdjustedPCMilliSecsToSYSTEMTIME(double ms, SYSTEMTIME& time);
    // The OLE date, rounded to the millisecond.
    static bool ConvertPCMilliSecsToUTCDate(double ms, double& date);
    static bool AdjustedPCMilliSecsToUTCDate(double ms, double& date);
    static double ConvertPCMilliSecsToDATE(double ms);
    // The OLE date rounded to the millisecond; false (0.0 from the DATE form) for a date
    // outside the supported calendar.
    static bool ConvertUTCDateToPCMilliSecs(double date, double& ms);
    static bool UTCDateToAdjustedPCMilliSecs(double date, double& ms);
    static double ConvertDATEToPCMilliSecs(double date);
    // The given time (the offset is not added) in the time format.
    static std::string GetAdjustedTimeString(double ms);
    static void SetTimeFormat(const std::string& format);
    // Always 1.
    static int SetAdjustmentOffset(double ms);
    // The offset from a pair of readings (a true time and the PC milliseconds read with it):
    // 1 when it changed (and a trace line is written), 0 otherwise.
    static int SetAdjustmentOffset(COleDateTime time, double ms);
    static std::string GetTimeSource();
    static void SetTimeSource(const std::string& source);

    // Test hook: the counter source. Null functions (or a null start time) restore the real
    // counter and the wall clock; the clock then restarts from the given start time.
    using CounterFunction = bool (*)(int64_t&);
    static void SetCounterSource(CounterFunction counter, CounterFunction frequency, const SYSTEMTIME* start);

protected:
    CSorbane();
    CSorbane(const CSorbane&) = delete;
    CSorbane& operator=(const CSorbane&) = delete;

    // The one instance, never null and never destroyed.
    static CSorbane& Instance();
    // The static form of the worker below, for derived classes only.
    static bool SYSTEMTIMEToAdjustedPCMilliSecs(const SYSTEMTIME& time, double& ms);

    double _GetPCMilliSecs();
    COleDateTime _AdjustOleDateTime(const COleDateTime& time) const;
    COleDateTime _AdjustedPCMilliSecsToOleDateTime(double ms) const;
    COleDateTime _ConvertPCMilliSecsToOleDateTime(double ms) const;
    double _ConvertOleDateTimeToPCMilliSecs(const COleDateTime& time) const;
    bool _ConvertPCMilliSecsToSYSTEMTIME(double ms, SYSTEMTIME& time) const;
    bool _AdjustedPCMilliSecsToSYSTEMTIME(double ms, SYSTEMTIME& time) const;
    bool _ConvertPCMilliSecsToUTCDate(double ms, double& date) const;
    bool _AdjustedPCMilliSecsToUTCDate(double ms, double& date) const;
    double _ConvertPCMilliSecsToDATE(double ms) const;
    bool _ConvertUTCDateToPCMilliSecs(double date, double& ms) const;
    bool _UTCDateToAdjustedPCMilliSecs(double date, double& ms) const;
    double _ConvertDATEToPCMilliSecs(double date) const;
    // False, and ms untouched, for a time the calendar refuses.
    bool _SYSTEMTIMEToAdjustedPCMilliSecs(const SYSTEMTIME& time, double& ms) const;
    std::string _GetAdjustedTimeString(double ms) const;
    void _SetTimeFormat(const std::string& format);
    int _SetAdjustmentOffset(double ms);
    int _SetAdjustmentOffset(const COleDateTime& time, double ms);

private:
    void Start(const SYSTEMTIME& start);
    double AdjustmentOffset() const { return m_dAdjustmentOffset.load(std::memory_order_relaxed); }

    COleDateTime m_oStartTime;
    COleDateTime m_oEpoch;
    double m_dStartOffset = 0.0;
    int64_t m_nFrequency = 0;
    int64_t m_nStartCount = 0;
    // Written by every reader, read by none; atomic so that concurrent readers do not race.
    std::atomic<int64_t> m_nLastCount{0};
    mutable std::mutex m_formatLock;
    std::string m_sTimeFormat;
    std::atomic<double> m_dAdjustmentOffset{0.0};
    CounterFunction m_pCounter = nullptr;
    CounterFunction m_pFrequency = nullptr;
};

// The contract entry points (see SorbaneRuntime.h), exported under plain C names.
extern "C"
{
    double Sorbane_GetPCMilliSecs();
    double Sorbane_ConvertPCMilliSecsToDATE(double ms);
}
