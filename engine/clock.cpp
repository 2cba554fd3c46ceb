#include "engine/clock.h"
#include "engine/object_kinds.h"

#include <atomic>

#include "engine/object_table.h"
#include "platform/clock.h"

clock_base_state clock_base;

namespace {

const int month_lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool is_leap(int32_t year) { return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0); }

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
    uint64_t secs = static_cast<uint64_t>(time_date_to_days(date - 20000000)) * 86400u +
                    static_cast<uint64_t>(time_hms_to_seconds(hms));
    uint64_t base = (secs << 32) + (static_cast<uint64_t>(t.milliseconds) << 32) / 1000;
    clock_set_base_time(base);
}

uint64_t clock_now() {
    uint64_t f = clock_base.frequency ? clock_base.frequency : 1;
    uint64_t d = plat::perf_counter() - clock_base.base_count;
    uint64_t q = d / f;
    uint64_t r = d % f;
    return clock_get_base_time() + (q << 32) + (r << 32) / f;
}

void clock_set_base_time(uint64_t base_time) {
    std::atomic_ref<uint64_t>(clock_base.base_time).store(base_time, std::memory_order_relaxed);
}

uint64_t clock_get_base_time() {
    return std::atomic_ref<uint64_t>(clock_base.base_time).load(std::memory_order_relaxed);
}

int32_t time_date_to_days(int32_t n) {
    int32_t year = n / 10000;
    int32_t month = (n / 100) % 100;
    int32_t day = n % 100;
    if (month <= 0) month = 1;
    if (month > 12) month = 12;
    if (day <= 0) day = 1;
    int32_t len = month_length(year, month);
    if (day > len) day = len;
    int32_t y = year > 0 ? year - 1 : 0;
    int32_t before = 0;
    for (int32_t m = 1; m < month; m++) before += month_length(year, m);
    return day + 365 * year + y / 400 + y / 4 - y / 100 + before - 1;
}

int32_t time_days_to_date(int32_t k) {
    if (k < 366) {
        if (k < 0) k = 0;
        int32_t month = 1;
        int32_t rest = k;
        while (month < 12 && rest >= month_length(0, month)) {
            rest -= month_length(0, month);
            month++;
        }
        return month * 100 + rest + 1;
    }
    // Estimate the year, then correct it against the forward conversion.
    int32_t year = static_cast<int32_t>(static_cast<int64_t>(k) * 400 / 146097);
    if (year < 1) year = 1;
    while (year > 1 && time_date_to_days(year * 10000 + 101) > k) year--;
    while (time_date_to_days((year + 1) * 10000 + 101) <= k) year++;
    int32_t rest = k - time_date_to_days(year * 10000 + 101);
    int32_t month = 1;
    while (month < 12 && rest >= month_length(year, month)) {
        rest -= month_length(year, month);
        month++;
    }
    return year * 10000 + month * 100 + rest + 1;
}

int32_t time_seconds_to_hms(int32_t s) { return (s / 3600) * 10000 + ((s / 60) % 60) * 100 + s % 60; }

int32_t time_hms_to_seconds(int32_t n) { return (n / 10000) * 3600 + ((n / 100) % 100) * 60 + n % 100; }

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
    uint64_t mag = ms < 0 ? 0 - static_cast<uint64_t>(ms) : static_cast<uint64_t>(ms);
    uint64_t offset = ((mag << 24) / 1000) << 8;
    if (ms < 0) offset = 0 - offset;
    t->start = clock_now() - offset;
    t->pause_moment = 0;
    t->paused_total = 0;
    t->running = 1;
    t->set = 1;
}

void timer_pause(timer_object* t) {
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
    return static_cast<int64_t>(now - t->start - t->paused_total);
}

bool cell_is_timer(value_cell c) { return obj_live_of_kind(c, OBJ_TIMER) != nullptr; }

int64_t timer_elapsed_of_cell(value_cell c) {
    return timer_elapsed(obj_record<timer_object>(c, OBJ_TIMER));
}

int64_t timer_ms_from_elapsed(int64_t elapsed) {
    uint64_t mag = elapsed < 0 ? 0 - static_cast<uint64_t>(elapsed) : static_cast<uint64_t>(elapsed);
    int64_t ms = static_cast<int64_t>(((mag >> 8) * 1000) >> 24);
    return elapsed < 0 ? -ms : ms;
}

void clock_register() { obj_kind_register(OBJ_TIMER, "TIMER", nullptr); }
