/*
 * Reads the system's monotonic and wall clocks and sleeps, with nanoseconds as the unit of the
 * counter.
 */
#include "platform/clock.h"

#include <sched.h>
#include <time.h>

namespace plat {

uint64_t perf_frequency() { return 1000000000ull; }

uint64_t perf_counter() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

LocalTime local_time() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm parts{};
    time_t secs = ts.tv_sec;
    localtime_r(&secs, &parts);
    return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                     parts.tm_min, parts.tm_sec, static_cast<int>(ts.tv_nsec / 1000000), parts.tm_wday};
}

void sleep_ms(uint32_t ms) {
    if (ms == 0) {
        sched_yield();
        return;
    }
    // 1500 ms becomes 1 s and 500000000 ns, as tv_nsec must stay below one second.
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // When a signal cuts the sleep short, nanosleep leaves the remaining time in ts, so the next
    // pass waits only for that.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

}  // namespace plat
