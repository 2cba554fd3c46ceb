// The layer record: what a layer shows, where, and its animation fields, with the
// few lookups every layer unit shares.
#pragma once
#include <cstdint>

#include "engine/array_record.h"
#include "engine/context.h"
#include "engine/object_table.h"
#include "engine/shared_field.h"
#include "engine/value_cell.h"
#include "graphics/image_object.h"
#include "graphics/rect16.h"
#include "graphics/text_state.h"

struct shape_part {
    uint8_t enabled;
    uint32_t colour;  // 0xRRGGBB
    int32_t filter;
    int32_t tint;
    rect16 rect;        // relative to the layer's origin
    int32_t thickness;  // outlines only
};

struct layer_point {
    int32_t x, y;
};

struct layer_object {
    value_cell self;
    owner_link owner;
    int32_t list_key;
    value_cell name;
    uint8_t visible;
    int32_t x, y;
    int32_t box_width, box_height;
    rect16 box;
    value_cell image;
    uint8_t canvas_owned;
    shape_part fill_part, rounded_fill_part, box_part, rounded_box_part;
    value_cell frames;
    value_cell path_buffer;
    layer_point path_from, path_via, path_to;
    uint8_t last_anim_is_path;
    uint8_t put;
    uint8_t changed;
    uint32_t serial;  // tells a redraw-ring entry from a later layer in the same slot
    int32_t index_pos;  // the layer's place in the compositor's box index

    // The animation: written by the keywords and read by the animation thread, both
    // under the ring lock (present/layers/layer_anim).
    uint64_t expiry;
    uint64_t frame_due;
    int32_t frame_count, frame_first, frame_repeats;
    uint64_t* frame_delays;  // copied from the frames when the animation is set (heap)
    uint64_t path_start;
    int32_t path_steps, path_step_ms, path_repeats;
    uint8_t in_anim_ring;
    int32_t anim_slot;
    // Written by the animation thread and taken by the script thread's drain.
    shared_field<int32_t> frame_index;
    shared_field<int32_t> path_step;
    shared_field<uint8_t> frame_pending, path_pending, expired, in_redraw_ring;
    // The script thread's own: the frame last drawn onto the canvas.
    int32_t frame_shown;

    text_state layer_text;
};

inline constexpr uint64_t LAYER_FRAME_DELAY = 0x0872B000u;

inline layer_object* layer_of(uint32_t handle) { return obj_record_handle<layer_object>(handle, OBJ_LAYER); }
inline layer_object* layer_of_cell(value_cell c) { return obj_record<layer_object>(c, OBJ_LAYER); }

// The image a layer shows first (its image, or the first of its image list).
inline image_object* layer_first_image(const layer_object* l) {
    if (!l) return nullptr;
    if (image_object* im = image_of_cell(l->image)) return im;
    array_object* a = obj_record<array_object>(l->image, OBJ_ARRAY);
    return a && a->count > 0 ? image_of_cell(a->entries[0].value) : nullptr;
}
