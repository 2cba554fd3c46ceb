// The program's clock (64-bit 32.32 fixed-point seconds since 2000-01-01 local
// time, driven by the performance counter), stopwatch timers, and the date and
// time number conversions.
#pragma once
#include <cstdint>

#include "engine/value_cell.h"

struct clock_base_state {
    uint32_t frequency;    // low 32 bits of the counter frequency
    uint64_t base_count;   // counter value at start
    uint64_t base_time;    // clock value at base_count; read and written atomically
};
extern clock_base_state clock_base;

inline constexpr uint64_t CLOCK_ONE_SECOND = 1ull << 32;
// n milliseconds in clock units.
inline constexpr uint64_t clock_from_ms(uint64_t ms) { return (ms << 32) / 1000; }

void clock_init();
uint64_t clock_now();
// Replaces the base time (the var_timeraw setter).
void clock_set_base_time(uint64_t base_time);
uint64_t clock_get_base_time();

// Date numbers (YYYYMMDD) and day numbers (0001-01-01 is day 365), both read as
// unsigned 32-bit values; month and day are clamped into range first. From day 365
// on, time_days_to_date is the exact inverse; below it, the dates of year 0.
int32_t time_date_to_days(uint32_t date_number);
int32_t time_days_to_date(uint32_t days);
int32_t time_seconds_to_hms(int32_t seconds);
int32_t time_hms_to_seconds(int32_t hms);
int32_t time_today();
int32_t time_now_hms();

struct timer_object {
    uint64_t start;
    uint64_t pause_moment;
    uint64_t paused_total;
    uint8_t running;
    uint8_t set;
};

// A new TIMER object, started at 0 ms and running with its set flag clear.
uint32_t timer_new();
void timer_set(timer_object* t, int64_t ms);
void timer_pause(timer_object* t);
void timer_resume(timer_object* t);
int64_t timer_elapsed(const timer_object* t);
bool cell_is_timer(value_cell c);
int64_t timer_elapsed_of_cell(value_cell c);
// Elapsed clock units as milliseconds, with the sign of the elapsed value.
int64_t timer_ms_from_elapsed(int64_t elapsed);

// Registers the TIMER kind.
void clock_register();
