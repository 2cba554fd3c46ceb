// The images subsystem's part of a context: the image that drawing goes to and the
// screen image.
#pragma once
#include <cstdint>

struct graphics_state {
    uint32_t draw_image;    // IMAGE handle word, nil when none; holds a reference
    uint32_t screen_image;  // IMAGE handle word, nil until made; holds a reference
};
