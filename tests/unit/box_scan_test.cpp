/*
 * Random boxes go into four column arrays, and a stepping search over those columns is compared
 * with a plain pass of the pairwise overlap test over the same boxes. Fixed seeding makes a
 * failure repeatable, and the box counts sit around multiples of eight.
 */
#include "platform/raster/box_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "present/layers/layer_compose.h"

namespace {

// The scan finds, in order, exactly the boxes the overlap test says meet the
// rectangle; boxes that are empty or turned inside out meet none.
TEST(BoxScan, FindsWhatTheOverlapTestFinds) {
    std::mt19937 rng(31);
    for (int32_t n : {0, 1, 7, 8, 9, 100, 1000}) {
        // Rounds to a multiple of 8 with at least 8 spare places after the n boxes: n = 1 and n =
        // 8 both give 16, n = 9 gives 24. The spare places keep the sentinels.
        int32_t cap = (n + 15) / 8 * 8;
        std::vector<int16_t> l(cap, plat::BOX_NONE_NEAR), t(cap, plat::BOX_NONE_NEAR), r(cap, plat::BOX_NONE_FAR),
            b(cap, plat::BOX_NONE_FAR);
        std::vector<rect16> boxes;
        for (int32_t i = 0; i < n; i++) {
            auto v = [&] { return static_cast<int16_t>(static_cast<int32_t>(rng() % 1200) - 100); };
            rect16 box{v(), v(), v(), v()};
            // About one box in four keeps its corners as drawn, so some stay inverted.
            if (rng() % 4) {
                if (box.left > box.right) std::swap(box.left, box.right);
                if (box.top > box.bottom) std::swap(box.top, box.bottom);
            }
            if (rng() % 10 == 0) box = RECT16_EMPTY;
            boxes.push_back(box);
            bool none = rect_is_empty(box) || box.right < box.left || box.bottom < box.top;
            l[i] = none ? plat::BOX_NONE_NEAR : box.left, t[i] = none ? plat::BOX_NONE_NEAR : box.top;
            r[i] = none ? plat::BOX_NONE_FAR : box.right, b[i] = none ? plat::BOX_NONE_FAR : box.bottom;
        }
        plat::BoxColumns cols{l.data(), t.data(), r.data(), b.data(), n};
        for (int round = 0; round < 50; round++) {
            int16_t x0 = static_cast<int16_t>(rng() % 1000), y0 = static_cast<int16_t>(rng() % 1000);
            rect16 q{x0, y0, static_cast<int16_t>(x0 + rng() % 300), static_cast<int16_t>(y0 + rng() % 300)};
            std::vector<int32_t> want, got;
            for (int32_t i = 0; i < n; i++)
                if (rect_overlap_test(boxes[i], q)) want.push_back(i);
            // The search result replaces i, and the increment then steps past that hit; without it
            // the same box would be found forever.
            for (int32_t i = 0;; i++) {
                i = plat::boxes_next_meeting(cols, i, q.left, q.top, q.right, q.bottom);
                if (i >= n) break;
                got.push_back(i);
            }
            ASSERT_EQ(got, want) << n << " " << round;
        }
    }
}

}  // namespace
