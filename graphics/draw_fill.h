// Filling rectangles on images, box outlines made of bars, and the clip region that
// mirrors an image's clip rectangle.
#pragma once
#include <cstdint>

struct script_context;
struct image_object;

// Fills the inclusive rectangle (corners in any order), cut to the image's clip
// rectangle and bounds.
void draw_fill_rect(image_object* im, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour);
// Marks the rectangle dirty, fills it on the current draw image and shows the change.
void draw_fill_rect_refresh(script_context* ctx, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour);
// One bar of an outline.
void draw_bar(script_context* ctx, image_object* im, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour,
              bool clip_mode, bool mark_dirty);
// An outline: positive thickness grows inward from the edge, negative outward from one
// pixel outside, 0 draws nothing.
void draw_box_outline(script_context* ctx, image_object* im, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                      int32_t thickness, uint32_t colour, bool clip_mode, bool mark_dirty);
// Selects the clip rectangle into the image's surface as its clip region, and takes it
// away again.
void image_select_clip_region(image_object* im);
void image_release_clip_region(image_object* im);
// An image (like the current one, no palette) filled with a colour.
uint32_t image_create_filled(script_context* ctx, int32_t width, int32_t height, int32_t bits, uint32_t colour);
// Marks an area of the screen dirty when the context draws on the screen image.
void paint_dirty_rect_hook(script_context* ctx, int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool clip);
// Shows the dirty areas through the painting hook (nothing before one is set).
void paint_refresh_hook(script_context* ctx);
