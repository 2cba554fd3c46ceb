// The compositor: the window shows the composite image, the screen image with every
// layer drawn over it, brought up to date one dirty rectangle at a time.
#pragma once
#include <cstdint>

#include "engine/context.h"
#include "graphics/rect16.h"
#include "present/layers/layer_record.h"

// Makes the composite image, a copy of the screen image (again when the screen image
// changed its size or depth).
void layer_make_composite(script_context* ctx);
// Whether two inclusive rectangles overlap; an all -1 box meets none, and neither does
// one whose far side is before its near one (a box wholly off the picture).
inline bool rect_overlap_test(const rect16& a, const rect16& b) {
    if (rect_is_empty(a) || rect_is_empty(b)) return false;
    if (a.right < a.left || a.bottom < a.top || b.right < b.left || b.bottom < b.top) return false;
    auto axis = [](int32_t al, int32_t ar, int32_t bl, int32_t br) { return al < bl ? bl <= ar : al <= br; };
    return axis(a.left, a.right, b.left, b.right) && axis(a.top, a.bottom, b.top, b.bottom);
}
// The layers' boxes in drawing order, kept beside the layer list, so that the walk of
// a dirty rectangle reads one small array instead of every layer record. Made again
// after the list changes; a layer's box is written into it as it is marked.
void layer_index_stale(script_context* ctx);
void layer_index_set_box(script_context* ctx, uint32_t layer);
void layer_index_release(script_context* ctx);

// Draws, in list order, every layer whose put byte equals the flag and whose box meets
// the rectangle, clipped to it.
void layer_draw_list(script_context* ctx, image_object* target, const rect16& r, bool put);
// Draws one layer onto the target, clipped to the rectangle.
void layer_draw(script_context* ctx, layer_object* l, image_object* target, const rect16& r);
// Brings one rectangle of the composite up to date: put layers stamped into the
// screen image, the screen image copied, the other layers drawn over it.
void layer_compose_rect(script_context* ctx, image_object* composite, image_object* screen, const rect16& r);
// Copies the rectangle's rows from one image to another of the same size and depth.
void layer_copy_rows(image_object* dst, const image_object* src, const rect16& r);

// The text a layer shows, drawn onto the target within the clip; the seam where the
// text layout draws (nothing until it provides its drawing entry).
void layer_draw_text(script_context* ctx, layer_object* l, image_object* target, const rect16& clip);
