// A time base for tests: the two entry points of the run-time contract, answering with values
// that the test sets.
#include <Sorbane/SorbaneRuntime.h>

#include <atomic>

namespace
{
std::atomic<double> g_milliSecs{0.0};
std::atomic<double> g_date{45123.5};
std::atomic<double> g_lastConverted{0.0};
} // namespace

extern "C"
{
    double Sorbane_GetPCMilliSecs()
    {
        return g_milliSecs.load();
    }

    double Sorbane_ConvertPCMilliSecsToDATE(double milliSecs)
    {
        g_lastConverted = milliSecs;
        return g_date.load();
    }

    void FakeSorbane_Set(double milliSecs, double date)
    {
        g_milliSecs = milliSecs;
        g_date = date;
    }

    double FakeSorbane_LastConverted()
    {
        return g_lastConverted.load();
    }
}
