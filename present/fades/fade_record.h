// The fade record (kind FADE) and the few operations that the step routines and
// the driver share: the step count and the step clock.
#pragma once
#include <algorithm>
#include <cstdint>

#include "engine/context.h"
#include "engine/value_cell.h"

inline constexpr int32_t FADE_TRANSITIONS = 37;
inline constexpr int32_t FADE_MASK = 0, FADE_BLEND = 36;

struct fade_object {
    value_cell self;
    uint32_t mask_image;   // IMAGE handle word, counted (transition 0)
    int32_t mask_low, mask_high;
    uint32_t new_image;    // IMAGE handle word, counted
    uint8_t mask_made;     // the new image's transparency mask was made here
    uint32_t snapshot;     // IMAGE handle word: the screen under a transparent slide
    int32_t last_column, last_row;
    int32_t x, y;
    int32_t image_width, image_height;  // the new image's size
    int32_t cell_width, cell_height;
    int32_t step_count;
    int32_t step;
    uint64_t duration;     // 32.32 seconds
    uint64_t start_time;   // 32.32 clock
    int32_t transition;
    value_cell name;
    owner_link owner;
    uint8_t first_call;
    int32_t phase;
    int32_t position;      // the sparkle's shift register
    int32_t sparkle_taps, sparkle_mask, sparkle_total, sparkle_per_step;
    int32_t bar_gap;       // the bar transitions' distance between bars
    uint32_t old_picture, new_picture, work_picture;  // IMAGE handle words, 32-bit
    int32_t picture_x, picture_y;
    int32_t blend_bits;
    int32_t* mask_boxes;   // program heap: per level, the box of its pixels (l, t, r, b)
    uint32_t* mask_order;  // program heap: the mask's pixels (y << 16 | x) grouped by level
    int32_t mask_tile_w, mask_tile_h;  // the mask's size, by which it tiles the picture
    int32_t* mask_start;   // program heap: 257 entries, where each level's group begins
    int32_t mask_merged;   // the levels below it have their pixels in the old picture
    // What the levels above were made from: the picture's size and the mask's rows as
    // they were (program heap), so that levels made when the fade began serve its first
    // step only while both are the same.
    int32_t mask_picture_w, mask_picture_h;
    int32_t mask_bits, mask_stride;
    uint8_t* mask_bytes;
};

// Sets the step count and starts again at step 0 (the routines' first call).
inline void fade_set_steps(fade_object* f, int32_t n) {
    f->step_count = std::max(n, 0);
    f->step = 0;
}

// The clock the step times are read from (tests inject their own; null restores the
// program's clock).
using fade_clock = uint64_t (*)();
void fade_set_clock(fade_clock clock);
uint64_t fade_now();
