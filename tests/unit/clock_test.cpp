/*
 * Checks calendar arithmetic, the running clock and the timers that count by it. Dates and times
 * are decimal numbers such as 20000101 and 123456, and conversions are compared with fixed values
 * and with their inverses. The clock adds a settable base to the time that passes, so the timer
 * test moves the base instead of sleeping. That base is shared state, so a test that depends on it
 * calls clock_init first.
 */
#include "engine/clock.h"

#include <gtest/gtest.h>

#include "tests/unit/engine_fixture.h"

namespace {

TEST(Clock, DateNumbersToDays) {
    EXPECT_EQ(time_date_to_days(20000101), 730484);
    EXPECT_EQ(time_days_to_date(730484), 20000101);
    // 2000 has a February 29, while in 1900 March 1 follows February 28 directly.
    EXPECT_EQ(time_date_to_days(20000301) - time_date_to_days(20000229), 1);
    EXPECT_EQ(time_date_to_days(19000301) - time_date_to_days(19000228), 1);
    EXPECT_EQ(time_date_to_days(20231399), 739249);               // clamped to 2023-12-31
    EXPECT_EQ(time_date_to_days(20230431), time_date_to_days(20230430));
    EXPECT_EQ(time_date_to_days(20230000), time_date_to_days(20230101));
    // Year 0 and year 1 share 365, which reads back as the first day of year 1.
    EXPECT_EQ(time_date_to_days(1231), 365);
    EXPECT_EQ(time_date_to_days(10101), 365);
    EXPECT_EQ(time_days_to_date(365), 10101);
    EXPECT_EQ(time_days_to_date(364), 1230);
    EXPECT_EQ(time_days_to_date(366), 10102);
    EXPECT_EQ(time_days_to_date(0), 101);
    // Relative to 2000: the clock's day count.
    EXPECT_EQ(time_date_to_days(261221), 9850);
}

TEST(Clock, DaysRoundTripFromYearOneOn) {
    // Starts at 365 because the last day of year 0 has that number too and would not come back as
    // itself.
    for (uint32_t k = 365; k < 800000; k += 37) {
        int32_t d = time_days_to_date(k);
        ASSERT_EQ(time_date_to_days(static_cast<uint32_t>(d)), static_cast<int32_t>(k)) << d;
    }
}

TEST(Clock, HmsNumbers) {
    // Hours do not wrap at 24: 90061 seconds are 25 hours, 1 minute and 1 second. A negative time
    // carries its sign on the whole number, so -61 gives -101.
    EXPECT_EQ(time_seconds_to_hms(90061), 250101);
    EXPECT_EQ(time_hms_to_seconds(250101), 90061);
    EXPECT_EQ(time_hms_to_seconds(123456), 12 * 3600 + 34 * 60 + 56);
    EXPECT_EQ(time_seconds_to_hms(-61), -101);
}

TEST(Clock, RunsForwardFromTheBase) {
    clock_init();
    uint64_t a = clock_now();
    uint64_t b = clock_now();
    EXPECT_LE(a, b);
    clock_set_base_time(0);
    EXPECT_LT(clock_now(), CLOCK_ONE_SECOND * 60);
    clock_init();
    // The upper 32 bits count whole seconds, here compared with 9000 days.
    EXPECT_GT(clock_now() >> 32, 9000ull * 86400);  // after 2024
}

TEST(Timer, MillisecondArithmetic) {
    EXPECT_EQ(timer_ms_from_elapsed(static_cast<int64_t>(CLOCK_ONE_SECOND)), 1000);
    // The cast comes before the minus sign, so the negation is done on a signed value.
    EXPECT_EQ(timer_ms_from_elapsed(-static_cast<int64_t>(CLOCK_ONE_SECOND / 2)), -500);
    EXPECT_EQ(clock_from_ms(1000), CLOCK_ONE_SECOND);
}

class TimerStates : public EngineFixture {};

TEST_F(TimerStates, SetPauseResume) {
    clock_init();
    timer_object t{};
    // Drive the clock by its base time so the test does not sleep.
    uint64_t base = clock_get_base_time();
    timer_set(&t, 1000);
    EXPECT_NEAR(static_cast<double>(timer_ms_from_elapsed(timer_elapsed(&t))), 1000, 5);
    EXPECT_EQ(t.set, 1);
    // Two seconds on top of the 1000 ms make 3000 at the pause. The five seconds added while
    // paused do not count, and resuming goes on from 3000. The tolerance of 5 ms takes up the real
    // time the test needs.
    clock_set_base_time(base + 2 * CLOCK_ONE_SECOND);
    timer_pause(&t);
    clock_set_base_time(base + 7 * CLOCK_ONE_SECOND);
    EXPECT_NEAR(static_cast<double>(timer_ms_from_elapsed(timer_elapsed(&t))), 3000, 5);
    timer_resume(&t);
    EXPECT_NEAR(static_cast<double>(timer_ms_from_elapsed(timer_elapsed(&t))), 3000, 5);
    // A negative time counts up towards 0, which it reaches when the base moves on by half a
    // second.
    timer_set(&t, -500);
    EXPECT_NEAR(static_cast<double>(timer_ms_from_elapsed(timer_elapsed(&t))), -500, 5);
    clock_set_base_time(base + 7 * CLOCK_ONE_SECOND + CLOCK_ONE_SECOND / 2);
    EXPECT_NEAR(static_cast<double>(timer_ms_from_elapsed(timer_elapsed(&t))), 0, 5);
    // Null timers are accepted, and a cell that is no timer reads as 0 elapsed.
    timer_pause(nullptr);
    timer_resume(nullptr);
    EXPECT_EQ(timer_elapsed_of_cell(cell_from_int32(5)), 0);
    EXPECT_TRUE(cell_is_timer(ctx->sysvars[SV_timer]));
    EXPECT_FALSE(cell_is_timer(NIL_CELL));
}

}  // namespace
