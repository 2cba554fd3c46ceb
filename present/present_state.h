// The presentation's part of a context: the display images, the layer list, the
// transition cells, the trigger and input queues and the active input field.
#pragma once
#include <cstdint>

#include "engine/context.h"
#include "graphics/rect16.h"
#include "present/input_record.h"
#include "present/triggers/when_record.h"
#include "present/window_record.h"

inline constexpr int32_t DIRTY_MAX = 8191;

struct present_state {
    // Windows: the main window and the background window.
    window_record windows[2];
    shared_field<int32_t> sysesc;  // var_sysesc, for the display thread

    // Dirty rectangles of the screen image, shown by the next refresh.
    uint8_t dirty_merge;
    int32_t dirty_count;
    rect16 dirty_rects[DIRTY_MAX];
    struct dirty_index* dirty_tiles;  // the entries by the tiles they cover (present/paint)
    uint8_t dirty_drawn;  // a rectangle went to the window as it was drawn (paint_draw_shown)

    // Display
    uint32_t composite_image;
    value_cell layer_list;
    shared_field<int32_t> redraw_ring_count;  // layers waiting in the redraw ring
    int32_t put_layer_count;
    uint32_t layer_serial;        // the last serial a layer was given
    struct anim_state* anim;      // the animation and redraw rings (present/layers/layer_anim)
    struct layer_index* index;    // the layers' boxes in drawing order (present/layers/layer_compose)

    // Transitions
    uint8_t transition_cell_w[37];
    uint8_t transition_cell_h[37];

    // Triggers: the when list and the queue (filled by the window threads under the
    // trigger-queue lock; the count is read without it)
    when_list whens;
    when_trigger trigger_queue[TRIGGER_QUEUE_SIZE];
    int32_t trigger_write, trigger_start;
    shared_field<int32_t> trigger_count;

    // Input queue (a ring; written under the input-queue lock), the mouse and key
    // state, and the active field
    input_event input_events[INPUT_QUEUE_SIZE];
    int32_t input_write, input_start;
    shared_field<int32_t> input_count;
    input_state input;
    int64_t hot_cursor_count;     // hotspots under the pointer that show the hot cursor
    uint32_t active_field;        // INPUTFIELD handle word, nil when none
    uint64_t field_service_time;  // clock time of the last input-field service
    int32_t paste_offset;         // bytes of the waiting paste text already fed
};
