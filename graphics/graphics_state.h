// The images subsystem's part of a context: the image that drawing goes to.
#pragma once
#include <cstdint>

#include "engine/context.h"

struct graphics_state {
    uint32_t draw_image;  // IMAGE handle word, nil when none
};

// Registers the images subsystem's context record and defaults.
void graphics_register();
