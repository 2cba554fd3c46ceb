// The "when" trigger record (object kind WHEN) and the entries of the trigger queue:
// plain data, so that the queue sits in the zeroed presentation record.
#pragma once
#include <cstdint>

#include "engine/context.h"
#include "graphics/rect16.h"

inline constexpr int32_t TRIGGER_QUEUE_SIZE = 2048;

struct when_object {
    value_cell self;
    owner_link owner;
    int32_t list_key;  // index in the context's when list
    uint8_t enabled;
    value_cell label;  // a label name, or a call record (ARRAY)
    uint8_t go_to;     // 1 jump, 0 gosub
    int32_t level;     // the call level at creation
    int32_t area_x, area_y;
    // The option words, in table order.
    uint8_t after, always, anything, inside, key, mask, mousedown, mousedown1, mousedown2, mousedown3, mousemove,
        mouseup, mouseup1, mouseup2, mouseup3, outside, sound, unique;
    value_cell mask_image;
    uint32_t mask_value;
    uint8_t mask_state;
    uint64_t period;  // 32.32 seconds
    int32_t key_code;
    rect16 inside_rect;
    uint8_t inside_state;
    rect16 outside_rect;
    uint8_t outside_state;
    uint8_t on_entry;
    int32_t pending;  // entries in the queue (under the trigger-queue lock)
    uint8_t no_pop;   // the dispatcher leaves the call's frame (hotspot commands)
};

struct when_trigger {
    when_object* trigger;
    int32_t x, y;
    uint64_t due;
};

// The context's triggers, in the order they were made (the intake tests them in
// this order). The list refers to the triggers without owning them.
struct when_list {
    when_object** items;  // program heap
    int32_t count, capacity;
};
