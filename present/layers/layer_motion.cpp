/*
 * Applies on the script thread what the animation thread has advanced. The drain takes layers from
 * the redraw ring one at a time, moves each along its line, curve or buffer path, draws the frames
 * that are due, and last of all drops the variable of an expired layer. The step functions turn
 * the current step number into a position and hand it to one helper that stores it and marks the
 * layer. Drawing or removing can end a layer's life, so its record is looked up again by handle
 * between stages.
 */
#include "present/layers/layer_motion.h"

#include <cmath>
#include <cstring>

#include "engine/array.h"
#include "engine/membuf.h"
#include "engine/variables.h"
#include "present/layers/layer_anim.h"
#include "present/layers/layer_object.h"
#include "present/paint.h"
#include "present/present_state.h"

namespace {

// Coordinates beyond 32 bits wrap around instead of saturating. The layer must exist, since the
// record is used unchecked; marking it afterwards dirties both the box it leaves and the one it
// enters.
void place(uint32_t layer, int64_t x, int64_t y) {
    layer_object* l = layer_of(layer);
    l->x = static_cast<int32_t>(static_cast<uint32_t>(x));
    l->y = static_cast<int32_t>(static_cast<uint32_t>(y));
    layer_mark_redraw(layer);
}

// The variable that holds this layer under its name: the innermost one, else the
// global one; null when neither holds it.
value_cell* variable_holding(script_context* ctx, uint32_t layer, value_cell name, bool* global) {
    value_cell* v = variable_find(ctx, name);
    *global = false;
    // An inner variable of the same name that holds something else does not end the search; the
    // global one is still tried.
    if (v && cells_equal(*v, cell_ref(layer))) return v;
    value_cell* g = array_find(scope_cell(ctx, 0), name);
    *global = true;
    return g && cells_equal(*g, cell_ref(layer)) ? g : nullptr;
}

void expire(script_context* ctx, uint32_t layer) {
    layer_object* l = layer_of(layer);
    value_cell name = l->name;
    if (!obj_live_of_kind(name, OBJ_STRING)) return;
    // Removing the variable may destroy the layer and with it the layer's own reference to the
    // name, so the name is held until the removal is done.
    cell_addref(name);
    bool global = false;
    if (variable_holding(ctx, layer, name, &global)) {
        if (global) array_remove(ctx, scope_cell(ctx, 0), name);
        else variable_remove(ctx, name);
    }
    cell_release(name);
}

void draw_frames(script_context* ctx, uint32_t layer) {
    layer_object* l = layer_of(layer);
    int32_t count = l->frame_count;
    // An index of -1, before any frame is due, gives a negative remainder and draws nothing.
    int32_t target = count > 0 ? l->frame_index.load() % count : 0;
    if (target < 0) return;
    // Every frame after the last one drawn, up to the current one, in order: frames
    // that build on each other accumulate, skipped ones included.
    for (int32_t guard = 0; l->frame_shown != target && guard <= count; guard++) {
        // With 4 frames, 3 shown last and 1 due, the loop wraps and draws frames 0 and 1. The
        // guard ends it after count + 1 passes if the target is never met.
        l->frame_shown = count > 0 ? (l->frame_shown + 1) % count : 0;
        array_object* list = obj_record<array_object>(l->frames, OBJ_ARRAY);
        image_object* canvas = image_of_cell(l->image);
        image_object* frame =
            list && l->frame_shown < list->count ? image_of_cell(list->entries[l->frame_shown].value) : nullptr;
        if (canvas && frame && canvas != frame) image_put_onto(ctx, frame, canvas, 0, 0, nullptr);
        l = layer_of(layer);
        if (!l) return;
    }
    layer_mark_redraw(layer);
}

}  // namespace

void layer_step_line(script_context*, uint32_t layer) {
    layer_object* l = layer_of(layer);
    if (!l) return;
    int64_t n = l->path_steps, k = l->path_step.load();
    int64_t x0 = l->path_from.x, y0 = l->path_from.y, x1 = l->path_to.x, y1 = l->path_to.y;
    // Step 0 is the start and step n - 1 the end: from 10 to 50 in 5 steps, step 1 gives (10 * 3 +
    // 50 * 1) / 4 = 20. The other branch lands exactly on the end and keeps n = 1 from dividing by
    // zero.
    if (k < n - 1 && n > 1) {
        // 32-bit products, as the step's arithmetic is defined.
        auto at = [&](int64_t a, int64_t b) {
            int32_t p = static_cast<int32_t>(static_cast<uint32_t>(a * (n - 1 - k) + b * k));
            return static_cast<int64_t>(p / static_cast<int32_t>(n - 1));
        };
        place(layer, at(x0, x1), at(y0, y1));
    } else {
        place(layer, x1, y1);
    }
}

void layer_step_curve(script_context*, uint32_t layer) {
    layer_object* l = layer_of(layer);
    if (!l) return;
    int64_t n = l->path_steps, k = l->path_step.load();
    double x0 = l->path_from.x, y0 = l->path_from.y, cx = l->path_via.x, cy = l->path_via.y, x1 = l->path_to.x,
           y1 = l->path_to.y;
    if (k >= n - 1 || n <= 1) return place(layer, l->path_to.x, l->path_to.y);
    // The curve is a sum of sine and cosine over a quarter turn. L and M are chosen so that it
    // passes through the via point at half the turn: with 5 steps, step 2 lies on it.
    double s = std::sin(0.7853981635);
    double a = (cx - x0) - s * (x1 - x0), L = a + 2 * a * s;
    double b = (cy - y0) - s * (y1 - y0), M = b + 2 * b * s;
    double t = static_cast<double>(k) * 1.570796327 / static_cast<double>(n - 1);
    double dx = std::trunc((L + (x1 - x0)) * std::sin(t) + (std::cos(t) - 1.0) * L);
    double dy = std::trunc((M + (y1 - y0)) * std::sin(t) + (std::cos(t) - 1.0) * M);
    // Clamping comes before the conversion because a double outside the integer's range has no
    // defined result.
    auto to_int = [](double v) { return static_cast<int64_t>(std::fmax(std::fmin(v, 2147483647.0), -2147483648.0)); };
    place(layer, l->path_from.x + to_int(dx), l->path_from.y + to_int(dy));
}

void layer_step_path(script_context* ctx, uint32_t layer) {
    layer_object* l = layer_of(layer);
    if (!l) return;
    value_cell* v = variable_find(ctx, l->path_buffer);
    membuf_object* m = v ? membuf_record(*v) : nullptr;
    l = layer_of(layer);
    int64_t points = m ? m->size / 4 : 0;
    if (!m || points < 2 || l->path_steps < 1) return layer_mark_redraw(layer);
    // Each point takes 4 bytes, so a 40-byte buffer has 10 points and the index is held between 0
    // and 8.
    int64_t i = l->path_step.load() % l->path_steps;
    if (i < 0) i = 0;
    if (i > points - 2) i = points - 2;
    const uint8_t* d = m->data + 4 * i;
    // Offsets are signed, low byte first: the bytes 0x10 0xFF mean -240. They are added to the
    // path's start.
    int16_t px = static_cast<int16_t>(d[0] | d[1] << 8), py = static_cast<int16_t>(d[2] | d[3] << 8);
    place(layer, int64_t{l->path_from.x} + px, int64_t{l->path_from.y} + py);
}

void anim_drain_redraws(script_context* ctx, bool show) {
    if (!anim_begin_drain(ctx)) return;
    uint32_t layer = 0, serial = 0;
    while (anim_take_redraw(ctx, &layer, &serial)) {
        layer_object* l = layer_of(layer);
        // A differing serial means the slot now belongs to a later layer, so the entry is dropped.
        if (!l || l->serial != serial || !l->in_redraw_ring.load()) continue;
        // Cleared before the pending flags are taken; in the opposite order, a mark set in between
        // would be wiped.
        l->in_redraw_ring.store(0);
        if (l->path_pending.exchange(0)) {
            if (obj_live_cell(l->path_buffer)) layer_step_path(ctx, layer);
            else if (l->path_via.x == l->path_from.x && l->path_via.y == l->path_from.y) layer_step_line(ctx, layer);
            else layer_step_curve(ctx, layer);
        }
        l = layer_of(layer);
        if (l && l->frame_pending.exchange(0)) draw_frames(ctx, layer);
        l = layer_of(layer);
        // Expiry comes last because it may destroy the layer that the earlier stages still need.
        if (l && l->expired.exchange(0)) expire(ctx, layer);
    }
    anim_end_drain(ctx);
    if (show) paint_show_changes(ctx);
}
