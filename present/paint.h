// Painting: the dirty rectangles of the screen image and showing them in the main
// window.
#pragma once
#include <cstdint>

#include "engine/context.h"
#include "graphics/rect16.h"
#include "platform/display.h"

struct image_object;

// Where every drawing that may have changed the screen image reports the area: the
// first drawing on the screen opens the main window; while it is open the area is
// added to the list.
void paint_dirty_rect(script_context* ctx, int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool clip);
void paint_add_dirty_rect(script_context* ctx, int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool clip);
void paint_dirty_screen(script_context* ctx);
void paint_set_merge(script_context* ctx);
bool paint_merge_rect(script_context* ctx, const rect16& r);
bool paint_grow_cheapest(script_context* ctx, const rect16& r);
// Frees the tile index that merging keeps beside the list.
void paint_release_index(script_context* ctx);
// After a drawing: the yield, then the changes shown unless the script stopped.
void paint_refresh(script_context* ctx);
// Copies every dirty rectangle to the window and empties the list; held back while
// var_windowupdate is 0 unless forced (a full repaint the script asked for).
void paint_show_changes(script_context* ctx, bool force = false);
// Draws a rectangle of the screen image (inclusive corners) and shows it. Where the
// window shows the screen image as it is and nothing else waits to be shown,
// draw(user, rows) writes the rectangle's rows into the screen image and the same
// pixels into rows (the window's front buffer, in one pass while they are in the
// cache); otherwise rows.first is null and the rectangle is marked dirty afterwards,
// as paint_dirty_rect marks it.
void paint_draw_shown(script_context* ctx, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                      void (*draw)(void* user, const plat::FrontRows& rows), void* user);
// Copies one rectangle (inclusive corners, in image or window coordinates) of the
// image to the main window.
void paint_blit_rect(script_context* ctx, const rect16& r, image_object* image, bool in_window_coordinates);
