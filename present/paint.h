// Painting: the dirty rectangles of the screen image and showing them in the main
// window.
#pragma once
#include <cstdint>

#include "engine/context.h"
#include "graphics/rect16.h"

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
// Copies one rectangle (inclusive corners, in image or window coordinates) of the
// image to the main window.
void paint_blit_rect(script_context* ctx, const rect16& r, image_object* image, bool in_window_coordinates);
