/*
 * Draws boxes, rounded boxes, ellipses, rectangles, lines and polygons with blended edges on the
 * current draw image. A keyword either reads its arguments into numbers and passes them through
 * hand_on, or leaves them on the stack through own_arguments; both ways put a shape word on top
 * and end in put_shape. The values travel on the script stack, top first, so the order of pops and
 * pushes is what gives each number its meaning.
 */
#include "graphics/draw_anti.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "engine/context.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/object_table.h"
#include "graphics/alpha_keywords.h"
#include "graphics/coord_args.h"
#include "graphics/draw_fill.h"
#include "graphics/draw_keywords.h"
#include "graphics/image_object.h"

namespace {

// Makes the shape image from the arguments on top (the shape word first) and puts it
// on the current draw image at its offset, blended by its coverage.
void put_shape(script_context* ctx, int32_t n) {
    // Only with a current image does a clip rectangle go along. When drawn comes back true the
    // shape needs no separate image and just the refresh is left; otherwise h is put at its own
    // offset and its reference is released last, after the final use of shape.
    image_object* cur = image_get_current(ctx);
    rect16 clip = cur ? cur->text.clip_rect : RECT16_EMPTY;
    bool drawn = false;
    uint32_t h = alpha_set_from_args(ctx, n, cur ? &clip : nullptr, &drawn);
    if (drawn) {
        draw_refresh(ctx);
        return;
    }
    image_object* shape = image_of(h);
    if (!shape) return;
    int32_t x = shape->text.offset_x, y = shape->text.offset_y;
    paint_dirty_rect_hook(ctx, x, y, x + image_header_width(shape) - 1, y + image_header_height(shape) - 1, true);
    image_put(ctx, h, x, y, true);
    draw_refresh(ctx);
    cell_release(cell_ref(h));
}

// Hands the shape word and the values on, as packed floats.
void hand_on(script_context* ctx, const char* word, std::initializer_list<double> values) {
    // Pushed back to front so that the first value lies directly under the shape word. For a box
    // the thickness goes in first and the left edge last, and put_shape is told 6: five values and
    // the word.
    std::vector<double> v(values);
    for (auto it = v.rbegin(); it != v.rend(); ++it) vm_push(ctx, cell_from_double(ctx, *it));
    vm_push(ctx, cell_ref(string_intern_literal(word)));
    put_shape(ctx, static_cast<int32_t>(v.size()) + 1);
}

// With no argument left this returns the fallback and leaves the stack alone, which is how
// optional arguments get their defaults.
double pop_number(script_context* ctx, int32_t* n, double fallback) {
    if (*n <= 0) return fallback;
    double v = cell_to_double(ctx, ctx->stack_top[0]);
    vm_pop(ctx);
    --*n;
    return v;
}

// Does not test the count as pop_number does: the caller must know that an argument is there,
// which the lower bound given to frame_in ensures.
double pop_cx(script_context* ctx, int32_t* n) {
    double v = coord_cell_to_x_double(ctx, ctx->stack_top[0]);
    vm_pop(ctx);
    --*n;
    return v;
}
double pop_cy(script_context* ctx, int32_t* n) {
    double v = coord_cell_to_y_double(ctx, ctx->stack_top[0]);
    vm_pop(ctx);
    --*n;
    return v;
}

// The frame's arguments when their count is in lo..hi; otherwise they are dropped
// and -1 returned.
int32_t frame_in(script_context* ctx, int32_t lo, int32_t hi) {
    int32_t n = arg_unframe(ctx);
    if (n < lo || n > hi) {
        arg_drop(ctx, n);
        return -1;
    }
    return n;
}

void box_corners(script_context* ctx, int32_t* n, double* v) {
    v[0] = pop_cx(ctx, n), v[1] = pop_cy(ctx, n), v[2] = pop_cx(ctx, n), v[3] = pop_cy(ctx, n);
}

// Turns centre and radii into the corners of the surrounding box: centre 50, 40 with the single
// radius 20 gives 30, 20, 70, 60. A filled ellipse accepts a fifth argument as well, but arg_drop
// removes it unread.
void ellipse(script_context* ctx, bool filled) {
    int32_t n = frame_in(ctx, 3, 5);
    if (n < 0) return;
    double cx = pop_number(ctx, &n, 0), cy = pop_number(ctx, &n, 0), rx = pop_number(ctx, &n, 0);
    double ry = pop_number(ctx, &n, rx);
    double thickness = filled ? 1 : std::max(pop_number(ctx, &n, 1), 0.125);
    arg_drop(ctx, n);
    rx = std::max(rx, 0.0), ry = std::max(ry, 0.0);
    if (filled) hand_on(ctx, "circlefilled", {cx - rx, cy - ry, cx + rx, cy + ry});
    else hand_on(ctx, "circle", {cx - rx, cy - ry, cx + rx, cy + ry, thickness});
}

// The keyword's own arguments follow the shape word.
void own_arguments(script_context* ctx, const char* word) {
    int32_t n = arg_unframe(ctx);
    vm_push(ctx, cell_ref(string_intern_literal(word)));
    put_shape(ctx, n + 1);
}

}  // namespace

void kw_drawantibox(script_context* ctx) {
    int32_t n = frame_in(ctx, 4, 5);
    if (n < 0) return;
    double v[4];
    box_corners(ctx, &n, v);
    // A missing thickness is 1, and zero or negative values are raised to 0.125, one step of the 8
    // x 8 sample grid.
    double thickness = std::max(pop_number(ctx, &n, 1), 0.125);
    hand_on(ctx, "box", {v[0], v[1], v[2], v[3], thickness});
}

void kw_drawantiboxround(script_context* ctx) {
    int32_t n = frame_in(ctx, 4, 7);
    if (n < 0) return;
    double v[4];
    box_corners(ctx, &n, v);
    double thickness = std::max(pop_number(ctx, &n, 1), 0.125);
    double cw = std::max(pop_number(ctx, &n, 16), 0.0);
    // The corner height falls back on the corner width: a width of 8 alone gives 8 by 8, neither
    // gives 16 by 16.
    double ch = std::max(pop_number(ctx, &n, cw), 0.0);
    hand_on(ctx, "boxround", {v[0], v[1], v[2], v[3], thickness, cw, ch});
}

void kw_drawanticircle(script_context* ctx) { ellipse(ctx, false); }
void kw_drawanticirclefilled(script_context* ctx) { ellipse(ctx, true); }

void kw_drawantirect(script_context* ctx) {
    int32_t n = frame_in(ctx, 4, 4);
    if (n < 0) return;
    double v[4];
    box_corners(ctx, &n, v);
    hand_on(ctx, "rect", {v[0], v[1], v[2], v[3]});
}

void kw_drawantirectround(script_context* ctx) {
    int32_t n = frame_in(ctx, 4, 6);
    if (n < 0) return;
    double v[4];
    box_corners(ctx, &n, v);
    // There is no thickness for a filled shape, so the fifth argument is already the corner width.
    double cw = std::max(pop_number(ctx, &n, 16), 0.0);
    double ch = std::max(pop_number(ctx, &n, cw), 0.0);
    hand_on(ctx, "rectround", {v[0], v[1], v[2], v[3], cw, ch});
}

void kw_drawantiline(script_context* ctx) { own_arguments(ctx, "line"); }
void kw_drawantipolygon(script_context* ctx) { own_arguments(ctx, "polygon"); }
void kw_drawantipolygonfilled(script_context* ctx) { own_arguments(ctx, "polygonfilled"); }
