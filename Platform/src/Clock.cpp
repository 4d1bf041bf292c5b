/*
 * Reads the monotonic clock as a nanosecond counter and as milliseconds, and reads the wall clock
 * as seconds plus nanoseconds since the epoch.
 */
#include <Platform/Clock.h>

#include <time.h>

namespace Platform
{

bool QueryPerformanceCounter(int64_t& count)
{
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return false;
    count = static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    return true;
}

bool QueryPerformanceFrequency(int64_t& frequency)
{
    // The counter counts nanoseconds, so its rate is fixed at 10^9 per second.
    frequency = 1000000000LL;
    return true;
}

CUtcNow GetUtcNow()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return CUtcNow{static_cast<int64_t>(ts.tv_sec), static_cast<int32_t>(ts.tv_nsec)};
}

uint64_t GetTickCount64()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // For example, 5 s and 2,500,000 ns give 5002 ms.
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

} // namespace Platform
