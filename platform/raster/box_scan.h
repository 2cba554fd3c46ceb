// Finding the boxes that meet a rectangle among many, eight boxes at a time: the walk
// of a dirty rectangle over the layers' boxes.
#pragma once
#include <cstdint>

namespace plat {

// Boxes as four columns of inclusive sides. Each column holds at least `count` + 8
// entries, rounded up to a multiple of 8; the entries past `count` are BOX_NONE.
struct BoxColumns {
    int16_t* left;
    int16_t* top;
    int16_t* right;
    int16_t* bottom;
    int32_t count;
};

// A box that meets no rectangle: its far sides before its near ones.
inline constexpr int16_t BOX_NONE_NEAR = INT16_MAX, BOX_NONE_FAR = INT16_MIN;

// The first box at or after `from` that meets the rectangle (inclusive sides, the near
// ones at most the far ones), or `count` when none does.
int32_t boxes_next_meeting(const BoxColumns& b, int32_t from, int16_t l, int16_t t, int16_t r, int16_t bottom);

}  // namespace plat
