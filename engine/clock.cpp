/*
 * Keeps a running clock by adding the performance counter's advance to a stored base time, and
 * builds the stopwatch timers on it. clock_init must run first, as it records the counter's
 * frequency and starting value along with the base. Timers store clock moments and derive their
 * elapsed time when asked, so nothing ticks in the background. The date and time conversions are
 * plain arithmetic on packed decimal numbers, and clock_init uses them to form the base.
 */
#include "engine/clock.h"
#include "engine/object_kinds.h"

#include <atomic>

#include "engine/object_table.h"
#include "platform/clock.h"

clock_base_state clock_base;

namespace {

const int month_lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool is_leap(int32_t year) { return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0); }

// The month must be 1 to 12, as it indexes the table unchecked; callers clamp or bound it.
int32_t month_length(int32_t year, int32_t month) {
    return month == 2 && is_leap(year) ? 29 : month_lengths[month - 1];
}

}  // namespace

void clock_init() {
    clock_base.frequency = static_cast<uint32_t>(plat::perf_frequency());
    clock_base.base_count = plat::perf_counter();
    plat::LocalTime t = plat::local_time();
    int32_t date = t.year * 10000 + t.month * 100 + t.day;
    int32_t hms = t.hour * 10000 + t.minute * 100 + t.second;
    // Subtracting 20000000 turns the year 2000 into year 0, so 2000-01-01 becomes 101, which is
    // day 0. Counting from year 1 instead would give more seconds than the upper 32 bits hold.
    uint64_t secs = static_cast<uint64_t>(time_date_to_days(static_cast<uint32_t>(date - 20000000))) * 86400u +
                    static_cast<uint64_t>(time_hms_to_seconds(hms));
    uint64_t base = (secs << 32) + (static_cast<uint64_t>(t.milliseconds) << 32) / 1000;
    clock_set_base_time(base);
}

uint64_t clock_now() {
    uint64_t f = clock_base.frequency ? clock_base.frequency : 1;
    uint64_t d = plat::perf_counter() - clock_base.base_count;
    // Whole seconds and remainder are scaled apart because shifting the full count by 32 could
    // overflow; the remainder is below a 32-bit frequency, so it fits. At frequency 1000, a count
    // of 2500 gives 2 seconds plus 500/1000, or 2.5.
    uint64_t q = d / f;
    uint64_t r = d % f;
    return clock_get_base_time() + (q << 32) + (r << 32) / f;
}

// Atomic access keeps a reader from seeing half of a new value; relaxed order suffices for a
// number that publishes no other data. Moving the base also shifts the elapsed time of running
// timers by the same amount.
void clock_set_base_time(uint64_t base_time) {
    std::atomic_ref<uint64_t>(clock_base.base_time).store(base_time, std::memory_order_relaxed);
}

uint64_t clock_get_base_time() {
    return std::atomic_ref<uint64_t>(clock_base.base_time).load(std::memory_order_relaxed);
}

namespace {

// Day number of a year's 1 January: 365 per year before it plus the leap days of
// the years 1 .. Y-1 (none for year 0).
int64_t days_before_year(int64_t year) {
    int64_t y = year > 0 ? year - 1 : 0;
    return 365 * year + y / 4 - y / 100 + y / 400;
}

}  // namespace

int32_t time_date_to_days(uint32_t n) {
    auto year = static_cast<int32_t>(n / 10000);
    auto month = static_cast<int32_t>((n / 100) % 100);
    auto day = static_cast<int32_t>(n % 100);
    if (month < 1) month = 1;
    if (month > 12) month = 12;
    if (day < 1) day = 1;
    int32_t len = month_length(year, month);
    // The day is limited after the month, whose length it depends on: 20230230 is taken as 28
    // February 2023.
    if (day > len) day = len;
    int64_t before = 0;
    for (int32_t m = 1; m < month; m++) before += month_length(year, m);
    return static_cast<int32_t>(days_before_year(year) + before + day - 1);
}

int32_t time_days_to_date(uint32_t k) {
    int64_t year = 0;
    int64_t rest = k;
    if (k >= 365) {
        // Estimate the year from the mean Gregorian year, then correct it.
        year = static_cast<int64_t>(k) * 400 / 146097;
        // Day 365 estimates as 146000 / 146097 = 0 and is raised to 1. The loops then settle on
        // the year whose 1 January is the last one not after k.
        if (year < 1) year = 1;
        while (year > 1 && days_before_year(year) > k) year--;
        while (days_before_year(year + 1) <= k) year++;
        rest = k - days_before_year(year);
    }
    // Year 0 counts from 0000-01-01 as day 0, with a 29 February.
    auto y = static_cast<int32_t>(year);
    int32_t month = 1;
    while (month < 12 && rest >= month_length(y, month)) {
        rest -= month_length(y, month);
        month++;
    }
    // The remainder counts from 0 within the month, hence the 1 added for the day.
    return static_cast<int32_t>(year * 10000 + month * 100 + rest + 1);
}

// For example, 3661 seconds become 10101, and time_hms_to_seconds turns that back into 3661.
int32_t time_seconds_to_hms(int32_t s) { return (s / 3600) * 10000 + ((s / 60) % 60) * 100 + s % 60; }

int32_t time_hms_to_seconds(int32_t n) { return (n / 10000) * 3600 + ((n / 100) % 100) * 60 + n % 100; }

// Reads the system's local time directly, so a replaced base time does not affect it.
int32_t time_today() {
    plat::LocalTime t = plat::local_time();
    return t.year * 10000 + t.month * 100 + t.day;
}

int32_t time_now_hms() {
    plat::LocalTime t = plat::local_time();
    return t.hour * 10000 + t.minute * 100 + t.second;
}

uint32_t timer_new() {
    uint32_t h = obj_new(nullptr, sizeof(timer_object), OBJ_TIMER);
    auto* t = obj_record_handle<timer_object>(h, OBJ_TIMER);
    if (t) {
        t->start = clock_now();
        t->running = 1;
    }
    return h;
}

void timer_set(timer_object* t, int64_t ms) {
    if (!t) return;
    // Negating as unsigned keeps the lowest 64-bit value defined.
    uint64_t mag = ms < 0 ? 0 - static_cast<uint64_t>(ms) : static_cast<uint64_t>(ms);
    // Shifting by 24 before the division and 8 after leaves more headroom than a single shift by
    // 32. 1500 ms gives 1.5 * 2^32.
    uint64_t offset = ((mag << 24) / 1000) << 8;
    if (ms < 0) offset = 0 - offset;
    // Moving the start back makes the timer read ms at once; a negative ms puts the start in the
    // future.
    t->start = clock_now() - offset;
    t->pause_moment = 0;
    t->paused_total = 0;
    t->running = 1;
    t->set = 1;
}

void timer_pause(timer_object* t) {
    // A second pause is ignored, so the first pause moment stands.
    if (!t || !t->running) return;
    t->pause_moment = clock_now();
    t->running = 0;
}

void timer_resume(timer_object* t) {
    if (!t || t->running) return;
    t->paused_total += clock_now() - t->pause_moment;
    t->pause_moment = 0;
    t->running = 1;
}

int64_t timer_elapsed(const timer_object* t) {
    if (!t) return 0;
    uint64_t now = t->running ? clock_now() : t->pause_moment;
    // With start 10, a pause at 15 and a resume at 20, the time at 22 is 22 - 10 - 5 = 7. The
    // unsigned difference wraps and reads as negative when the start lies ahead.
    return static_cast<int64_t>(now - t->start - t->paused_total);
}

bool cell_is_timer(value_cell c) { return obj_live_of_kind(c, OBJ_TIMER) != nullptr; }

int64_t timer_elapsed_of_cell(value_cell c) {
    return timer_elapsed(obj_record<timer_object>(c, OBJ_TIMER));
}

int64_t timer_ms_from_elapsed(int64_t elapsed) {
    uint64_t mag = elapsed < 0 ? 0 - static_cast<uint64_t>(elapsed) : static_cast<uint64_t>(elapsed);
    // Working on the magnitude makes fractions of a millisecond drop toward zero for both signs.
    int64_t ms = static_cast<int64_t>(((mag >> 8) * 1000) >> 24);
    return elapsed < 0 ? -ms : ms;
}

void clock_register() { obj_kind_register(OBJ_TIMER, "TIMER", nullptr); }
