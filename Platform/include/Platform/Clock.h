// The performance counter and the UTC wall clock.
#pragma once

#include <cstdint>

namespace Platform
{

// CLOCK_MONOTONIC in nanoseconds; frequency 1e9 counts per second.
bool QueryPerformanceCounter(int64_t& count);
bool QueryPerformanceFrequency(int64_t& frequency);

// Wall-clock time in UTC as seconds and nanoseconds since 1970-01-01.
struct CUtcNow
{
    int64_t seconds = 0;
    int32_t nanoseconds = 0;
};
CUtcNow GetUtcNow();

// Milliseconds of the monotonic clock, for bounded waits and intervals.
uint64_t GetTickCount64();

} // namespace Platform
