/*
 * Makes cursor handles from words and images and puts them on the main and the background window.
 * cursor_set is where a new cursor reaches both window records. The functions for hotspots and for
 * the kept cursor give it a copy of a handle from the context's cells, so the cell's own handle
 * outlives the one on a window. A handle of 0 means no cursor throughout.
 */
#include "present/cursors.h"

#include <vector>

#include "engine/context.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "graphics/image_object.h"
#include "platform/cursors.h"
#include "present/present_state.h"
#include "present/window.h"

namespace {

int32_t arg_int(script_context* ctx, value_cell c) {
    return static_cast<int32_t>(cell_is_int(c) ? cell_int64(c) : cell_to_int(ctx, c));
}

}  // namespace

int32_t cursor_cell(const script_context* ctx, int id) { return sysvar_int_value(ctx, id, 0); }
void cursor_cell_set(script_context* ctx, int id, int32_t c) { cell_store(&ctx->sysvars[id], cell_from_int32(c)); }

// The null entry makes the words count from 1, so a word's index is also its stock number: "arrow"
// is 2 and "wait" 16. The order of the table must therefore match the platform's numbering, and a
// word that isn't found gives 0.
int32_t cursor_by_name(value_cell word) {
    static const char* const words[] = {nullptr,  "appstarting", "arrow",    "cross",    "hand",   "help",
                                        "ibeam",  "icon",        "no",       "size",     "sizeall", "sizenesw",
                                        "sizens", "sizenwse",    "sizewe",   "uparrow",  "wait"};
    static option_table table{0, words, 0};
    int32_t i = arg_option_index(&table, 17, word);
    return i > 0 ? plat::cursor_load_stock(i) : 0;
}

int32_t cursor_from_image(script_context* ctx, int32_t n) {
    if (n < 1) return 0;
    value_cell* r = image_resolve_arg(ctx, &ctx->stack_top[0], NIL_CELL, 0);
    image_object* im = r ? image_of_cell(*r) : nullptr;
    if (!im || !im->bitmap) return 0;
    const plat::Surface* colour = im->bitmap;
    int32_t w = colour->width, h = colour->height;
    if (w < 1 || h < 1 || w > plat::CURSOR_MAX_SIDE || h > plat::CURSOR_MAX_SIDE) return 0;
    int32_t hot_x = im->text.offset_x, hot_y = im->text.offset_y;
    // The image counts as the first argument; with exactly two, the second isn't read and the text
    // offset stays the hot spot.
    if (n > 2) {
        hot_x = arg_int(ctx, ctx->stack_top[1]);
        hot_y = arg_int(ctx, ctx->stack_top[2]);
    }
    // The colour part is the image; its transparency mask (1 = transparent) clears
    // the pixels it covers, and without one every pixel shows.
    const plat::Surface* mask = im->mask_bitmap;
    std::vector<uint32_t> argb(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w; x++) {
            // The mask may be smaller than the image; pixels beyond its edge count as visible.
            bool clear = mask && x < mask->width && y < mask->height && plat::surface_get_raw(mask, x, y) != 0;
            uint32_t rgb = plat::surface_get_pixel(colour, x, y) & 0xFFFFFF;
            // A covered pixel loses its colour as well as its alpha, any other becomes fully
            // opaque: 0x102030 is stored as 0xFF102030.
            argb[static_cast<size_t>(y) * w + x] = clear ? 0 : (0xFF000000u | rgb);
        }
    }
    return plat::cursor_create(std::move(argb), w, h, hot_x, hot_y);
}

// With `owned` the handle is given away: it ends up on the background window or is destroyed here,
// so the caller must not use it afterwards.
void cursor_set(script_context* ctx, int32_t cursor, bool owned) {
    if (!ctx->present) return;
    window_record* m = window_main(ctx);
    window_record* b = window_back(ctx);
    // Cleared before new values go in, since cursor_owned still describes the old handle.
    window_clear_cursor(m);
    window_clear_cursor(b);
    if (cursor != 0) {
        // The main window's copy is always its own, so that it goes when replaced.
        if (m->hwnd) {
            // Copied before the background window's turn, because the handle itself may be
            // destroyed there.
            m->cursor = plat::cursor_copy(cursor);
            m->cursor_owned = 1;
            m->request_cursor = 1;
        }
        if (b->hwnd) {
            b->cursor = cursor;
            b->cursor_owned = owned ? 1 : 0;
            b->request_cursor = 1;
        } else if (owned) {
            // No open background window takes the handle, and the main window has only its copy.
            plat::cursor_destroy(cursor);
        }
    }
    window_request_cursor(m);
    window_request_cursor(b);
}

void cursor_destroy_all(script_context* ctx) {
    if (ctx->present) {
        // The windows let go first, as the background window may be showing a kept handle that it
        // doesn't own.
        window_clear_cursor(window_main(ctx));
        window_clear_cursor(window_back(ctx));
    }
    for (int id : {SV_x_cursor, SV_x_cursor_custom}) {
        if (int32_t c = cursor_cell(ctx, id)) plat::cursor_destroy(c);
        // Zeroed so that the destroyed handle can't be shown or destroyed again.
        cursor_cell_set(ctx, id, 0);
    }
}

bool cursor_show_hot(script_context* ctx) {
    // When both are set the stock cursor wins; when neither is, the windows keep what they show.
    int32_t stock = cursor_cell(ctx, SV_x_cursor_hotspot), custom = cursor_cell(ctx, SV_x_cursor_hotspot_custom);
    if (stock == 0 && custom == 0) return false;
    cursor_set(ctx, plat::cursor_copy(stock != 0 ? stock : custom), true);
    return true;
}

void cursor_show_kept(script_context* ctx) {
    int32_t normal = cursor_cell(ctx, SV_x_cursor), custom = cursor_cell(ctx, SV_x_cursor_custom);
    if (normal != 0 || custom != 0) {
        cursor_set(ctx, plat::cursor_copy(normal != 0 ? normal : custom), true);
    } else {
        // Number 2 is "arrow" in the word table; the stock handle is passed as not owned, so the
        // background window won't claim it.
        cursor_set(ctx, plat::cursor_load_stock(2), false);
    }
}
