// The performance counter and the local wall-clock time.
#pragma once
#include <cstdint>

namespace plat {
// Stands in for QueryPerformanceFrequency: counts per second (1 GHz).
uint64_t perf_frequency();
// Stands in for QueryPerformanceCounter: a monotonic count.
uint64_t perf_counter();

struct LocalTime {
    int year, month, day;        // month 1-12, day 1-31
    int hour, minute, second;    // 0-23, 0-59, 0-60
    int milliseconds;            // 0-999
    int weekday;                 // 0 = Sunday
};
// Stands in for GetLocalTime.
LocalTime local_time();
// Stands in for Sleep: gives up the processor for at least `ms` milliseconds (0 yields).
void sleep_ms(uint32_t ms);
}  // namespace plat
