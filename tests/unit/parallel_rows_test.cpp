/*
 * Counts work inside the callback and checks the totals once plat::parallel_rows has returned: the
 * first test tallies visits per row, the second adds up the sizes of the inner ranges. The tallies
 * are atomic so that ranges running at the same time can add to them.
 */
#include "platform/parallel_rows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

// Every row is visited exactly once, whatever the count and chunk size, and calls
// made one after another (or nested) all complete.
TEST(ParallelRows, CoversEveryRowOnce) {
    for (int32_t count : {0, 1, 7, 64, 1000, 4097}) {
        for (int32_t chunk : {1, 3, 16, 5000}) {
            std::vector<std::atomic<int32_t>> seen(static_cast<size_t>(count));
            plat::parallel_rows(count, chunk, [&](int32_t b, int32_t e) {
                ASSERT_LE(0, b);
                ASSERT_LE(b, e);
                ASSERT_LE(e, count);
                for (int32_t i = b; i < e; i++) seen[static_cast<size_t>(i)]++;
            });
            for (int32_t i = 0; i < count; i++) ASSERT_EQ(1, seen[static_cast<size_t>(i)].load()) << count << " " << chunk;
        }
    }
}

TEST(ParallelRows, NestedAndRepeatedCallsFinish) {
    std::atomic<int64_t> sum{0};
    for (int round = 0; round < 200; round++) {
        plat::parallel_rows(64, 1, [&](int32_t b, int32_t e) {
            for (int32_t i = b; i < e; i++)
                plat::parallel_rows(8, 1, [&](int32_t b2, int32_t e2) { sum += e2 - b2; });
        });
    }
    // 200 rounds of 64 outer rows with 8 inner rows each make 102400, so a dropped or repeated
    // range shows here.
    EXPECT_EQ(200 * 64 * 8, sum.load());
}
