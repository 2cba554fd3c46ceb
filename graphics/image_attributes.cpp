/*
 * Selects the draw image, resizes images, tiles one over the clip rectangle and switches
 * transparency, taking arguments from the stack top and resolving them to images. kw_imagesize
 * works out a pixel size for each image and calls image_resize, which normally builds a new image
 * and stores it in the resolved cell. Code that holds an image beyond its argument or cell takes
 * its own reference and must release it.
 */
#include "graphics/image_attributes.h"

#include <cmath>

#include "engine/context.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/object_table.h"
#include "engine/variables.h"
#include "graphics/codec_io.h"
#include "graphics/codec_metafile.h"
#include "graphics/coord_args.h"
#include "graphics/draw_fill.h"
#include "graphics/graphics_record.h"
#include "graphics/image_object.h"
#include "graphics/image_scale.h"

namespace {

// A size argument: a number or a measure, never a text (a text is a name).
bool is_size_arg(value_cell c) {
    return cell_is_int(c) || cell_is_double(c) || obj_live_of_kind(c, OBJ_MEASURE) != nullptr;
}

// A computed size as a pixel count, or -1 when it is no usable number.
int32_t size_from(double v) {
    // Written as a negated test so that NaN is refused too; v < 0 would let it through.
    if (!(v >= 0)) return -1;
    return v >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(v);
}

// The new size of an image of iw x ih for the requested w x h (negative: a factor of
// the image's own size; 0: keeps the aspect ratio, or the size when both are 0).
// False when the result is no size (an aspect kept against a side of 0).
bool resized(double w, double h, int32_t iw, int32_t ih, int32_t* nw, int32_t* nh) {
    // A factor of -0.5 on a width of 200 gives 100.
    double fw = w < 0 ? -w * iw : w, fh = h < 0 ? -h * ih : h;
    fw = std::trunc(fw);
    fh = std::trunc(fh);
    if (w == 0 && h == 0) {
        fw = iw;
        fh = ih;
    } else if (w == 0) {
        if (ih == 0) return false;
        // With height 50 asked of a 200 x 100 image, the width becomes 50 / 100 * 200 = 100.
        fw = std::trunc(fh / ih * iw);
    } else if (h == 0) {
        if (iw == 0) return false;
        fh = std::trunc(fw / iw * ih);
    }
    *nw = size_from(fw);
    *nh = size_from(fh);
    return *nw >= 0 && *nh >= 0;
}

}  // namespace

// Returns 0 on every path, so the result does not tell success from failure. After a successful
// rebuild the cell holds a different image, and pointers taken from it earlier must be looked up
// again.
int32_t image_resize(script_context* ctx, value_cell* cell, int32_t width, int32_t height, int32_t bits) {
    image_object* im = cell ? image_of_cell(*cell) : nullptr;
    if (!im) return 0;
    if (image_header_size_image(im) != 0) {
        // Inline data (a kept-compressed picture) is drawn at its recorded size.
        im->text.box_width = width;
        im->text.box_height = height;
        // Only the recorded width and height change here; the data is untouched and the cell keeps
        // the same image.
        put_le32(im->header + 4, static_cast<uint32_t>(width));
        put_le32(im->header + 8, static_cast<uint32_t>(height));
        return 0;
    }
    uint32_t old = im->handle;
    // A depth of 0 keeps the image's own depth and palette; a given depth starts without passing
    // the old palette.
    uint32_t h = bits != 0 ? image_create(ctx, width, height, bits, 0, nullptr, nullptr, nullptr, im)
                           : image_create(ctx, width, height, image_header_bits(im), im->palette_count, im->palette,
                                          nullptr, nullptr, im);
    image_object* fresh = image_of(h);
    im = image_of(old);
    if (!fresh || !im) {
        // The new image is given up and the cell keeps the old one.
        cell_release(cell_ref(h));
        return 0;
    }
    int32_t bytes_length = 0;
    const uint8_t* bytes = obj_bytes(cell_ref(fresh->metafile), &bytes_length);
    // A metafile is played again at the new size instead of stretching its pixels. The transparent
    // colour is laid down first because the picture need not paint every pixel.
    if (fresh->metafile != NIL_HANDLE && bytes) {
        draw_fill_rect(fresh, 0, 0, width - 1, height - 1, fresh->text.transparent_colour);
        metafile_play_into(bytes, static_cast<size_t>(bytes_length), fresh);
    } else if (width > 0 && height > 0) {
        image_blit_scaled(ctx, fresh, 0, 0, width, height, im, 0, 0, image_header_width(im), image_header_height(im),
                          plat::RasterOp::copy);
    }
    cell_store(cell, cell_ref(h));
    return 0;
}

void kw_imageset(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    graphics_state* g = ctx->graphics;
    if (!g) {
        arg_drop(ctx, n);
        return;
    }
    // Runs before any switch, while draw_image still names the image drawn so far.
    if (image_of(g->draw_image)) image_redraw_users(ctx, cell_ref(g->draw_image));
    if (n > 0) {
        value_cell* r = image_resolve_arg(ctx, &ctx->stack_top[0], NIL_CELL, 0);
        if (image_object* im = r ? image_of_cell(*r) : nullptr) {
            uint32_t previous = g->draw_image;
            // Taken before the old reference is released, so selecting the image already current
            // cannot drop its last reference in between.
            cell_addref(cell_ref(im->handle));
            g->draw_image = im->handle;
            cell_release(cell_ref(previous));
        }
        arg_drop(ctx, n);
        return;
    }
    // The previous image's reference passes to the pushed value.
    value_cell previous = cell_ref(g->draw_image);
    g->draw_image = g->screen_image;
    // The screen image is now held by two fields, and each needs its own reference.
    cell_addref(cell_ref(g->draw_image));
    vm_push(ctx, previous);
}

void kw_imagesize(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    double w = 0, h = 0;
    // Both leading arguments must be sizes; otherwise they are left for the steps below and the
    // clip rectangle supplies the size. With no current image either, 0 x 0 makes each image keep
    // its size.
    if (n >= 2 && is_size_arg(ctx->stack_top[0]) && is_size_arg(ctx->stack_top[1])) {
        w = coord_cell_to_x_double_placed(ctx, ctx->stack_top[0], 0, nullptr);
        h = coord_cell_to_y_double_placed(ctx, ctx->stack_top[1], 0, nullptr);
        arg_drop(ctx, 2);
        n -= 2;
    } else if (image_object* cur = image_get_current(ctx)) {
        const rect16& c = cur->text.clip_rect;
        // Clip sides are inclusive: 0 to 99 is 100 pixels.
        w = c.right - c.left + 1;
        h = c.bottom - c.top + 1;
    }
    int32_t bits = 0;
    // Only a plain number is taken as the depth; anything else is left to be resolved as an image.
    if (n > 0 && (cell_is_int(ctx->stack_top[0]) || cell_is_double(ctx->stack_top[0]))) {
        bits = static_cast<int32_t>(cell_to_int(ctx, ctx->stack_top[0]));
        vm_pop(ctx);
        n--;
    }
    arg_expand_wildcards(ctx, ctx->stack_top, OBJ_IMAGE, &n);
    while (n > 0) {
        // One argument may stand for several images, so pos advances until none is found. The size
        // is worked out afresh for each, since factors and aspect ratios depend on its own
        // dimensions.
        for (int32_t pos = 0;; pos++) {
            value_cell* r = image_resolve_arg(ctx, &ctx->stack_top[0], NIL_CELL, pos);
            image_object* im = r ? image_of_cell(*r) : nullptr;
            if (!im) break;
            int32_t nw = 0, nh = 0;
            if (resized(w, h, image_header_width(im), image_header_height(im), &nw, &nh))
                image_resize(ctx, r, nw, nh, bits);
        }
        vm_pop(ctx);
        n--;
    }
}

void kw_imagetile(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    bool whole_area = n >= 2 && cell_to_int(ctx, ctx->stack_top[1]) != 0;
    uint32_t tile = NIL_HANDLE;
    if (n > 0) {
        int32_t first = 1;
        arg_expand_wildcards(ctx, ctx->stack_top, OBJ_IMAGE, &first);
        // Only the top argument is expanded, so the total changes by the difference: two arguments
        // whose first matches three images become four.
        n += first - 1;
        value_cell* r = first > 0 ? image_resolve_arg(ctx, &ctx->stack_top[0], NIL_CELL, 0) : nullptr;
        if (image_object* im = r ? image_of_cell(*r) : nullptr) {
            tile = im->handle;
            // Keeps the tile alive once its argument is dropped, until the release after drawing.
            cell_addref(cell_ref(tile));
        }
    }
    arg_drop(ctx, n);
    const image_hooks& hooks = image_hooks_get();
    if (hooks.dirty_screen) hooks.dirty_screen(ctx);
    image_object* target = image_get_current(ctx);
    image_object* im = image_of(tile);
    // A tile without pixels in either direction covers nothing.
    int64_t w = im ? image_header_width(im) : 0, h = im ? image_header_height(im) : 0;
    if (target && w > 0 && h > 0) {
        const rect16 c = target->text.clip_rect;
        int64_t cl = c.left, ct = c.top, cr = c.right, cb = c.bottom;
        int64_t x0 = 0, y0 = 0, x_end = cr + 1, y_end = cb + 1;
        if (!whole_area) {
            // Whole tiles only, centred: a clip of 0 to 99 with width 30 leaves 10 over, so tiles
            // start at 5, 35 and 65. The whole-area form starts at 0, 0 instead and lets the last
            // tiles run past the edge.
            x0 = cl + ((cr - cl + 1) % w) / 2;
            y0 = ct + ((cb - ct + 1) % h) / 2;
            x_end = cr - w + 2;
            y_end = cb - h + 2;
        }
        // The stop code is checked once per column of tiles, so a stopped script finishes the
        // current column first.
        for (int64_t x = x0; x < x_end && ctx->stop_code.load(std::memory_order_relaxed) == 0; x += w)
            for (int64_t y = y0; y < y_end; y += h) image_put(ctx, tile, static_cast<int32_t>(x), static_cast<int32_t>(y), true);
    }
    cell_release(cell_ref(tile));
    if (hooks.refresh) hooks.refresh(ctx);
}

void kw_imagetran(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    bool on = true;
    if (n > 0) {
        on = cell_to_onoff(ctx, ctx->stack_top[0]) != 0;
        vm_pop(ctx);
        n--;
    }
    bool has_colour = false;
    uint32_t colour = 0;
    // When switching on, the next argument is always taken as the colour; when switching off, all
    // the remaining ones are images.
    if (on && n > 0) {
        colour = color_pop_arg(ctx, &n);
        has_colour = true;
    }
    auto apply = [&](image_object* im, bool free_mask) {
        bool was = im->text.transparent != 0;
        im->text.transparent = on ? 1 : 0;
        if (has_colour) im->text.transparent_colour = colour;
        // The mask is freed only when a named image goes from on to off. The form without images
        // passes false and leaves the current image's mask in place.
        if (free_mask && !on && was) image_free_mask(im);
    };
    if (n == 0) {
        if (image_object* cur = image_get_current(ctx)) apply(cur, false);
        return;
    }
    while (n > 0) {
        value_cell* r = image_resolve_arg(ctx, &ctx->stack_top[0], NIL_CELL, 0);
        // An argument that resolves to no image is skipped but still popped, so the loop always
        // ends.
        if (image_object* im = r ? image_of_cell(*r) : nullptr) apply(im, true);
        vm_pop(ctx);
        n--;
    }
}
