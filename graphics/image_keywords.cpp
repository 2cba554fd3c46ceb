/*
 * Carries out the script keywords that create, copy, load, convert, mask, draw and flood images. A
 * handler typically takes its argument count n from arg_unframe and works from the stack top down,
 * lowering n with each pop so that the final arg_drop removes exactly what is left. A cell needed
 * after its pop is first given a reference, which is released at the end. Results go to a named
 * variable or back on the stack. Image pointers are fetched again from a cell or handle after
 * calls that could invalidate them.
 */
#include "graphics/image_keywords.h"

#include <algorithm>
#include <cstdlib>

#include "engine/clock.h"
#include "engine/context.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/object_table.h"
#include "engine/sysvars.h"
#include "engine/variables.h"
#include "graphics/coord_args.h"
#include "graphics/draw_fill.h"
#include "graphics/flood_region.h"
#include "graphics/graphics_record.h"
#include "graphics/image_object.h"
#include "graphics/image_scale.h"
#include "platform/clock.h"

namespace {

bool is_string(value_cell c) { return obj_live_of_kind(c, OBJ_STRING) != nullptr; }

// Walks the image arguments on top: each argument frame by frame (index 0, 1, ...),
// then removes it. fn(cell, image, last) gets the cell the frame lies in; `last` is
// set for the last frame of the argument.
template <typename F>
void each_image(script_context* ctx, int32_t* n, F fn) {
    // The argument stays on the stack until all its frames are done, so fn must leave the stack as
    // it found it. The caller's count reaches 0 here, and nothing remains to be dropped
    // afterwards.
    while (*n > 0) {
        for (int32_t pos = 0;; pos++) {
            value_cell* r = image_resolve_arg(ctx, &ctx->stack_top[0], NIL_CELL, pos);
            if (!r || !image_of_cell(*r)) break;
            bool last = true;
            // Looks one frame ahead: with images at 0, 1 and 2 and none at 3, only the call for
            // index 2 gets `last` set.
            if (value_cell* more = image_resolve_arg(ctx, &ctx->stack_top[0], NIL_CELL, pos + 1))
                last = image_of_cell(*more) == nullptr;
            // The lookup of the next frame may have moved the list's cells.
            r = image_resolve_arg(ctx, &ctx->stack_top[0], NIL_CELL, pos);
            if (!r || !image_of_cell(*r)) break;
            fn(r, image_of_cell(*r), last);
        }
        vm_pop(ctx);
        --*n;
    }
}

// A copy of the image at `bits`, with its palette and drawing state; NIL on failure.
uint32_t copy_image(script_context* ctx, image_object* im, int32_t bits) {
    uint32_t h = image_create(ctx, image_header_width(im), image_header_height(im), bits, im->palette_count,
                              im->palette, nullptr, nullptr, im);
    image_object* c = image_of(h);
    im = image_of(im->handle);
    // The handle is returned even when there are no pixels to copy, so callers test it with
    // image_of, which tells only whether an image exists.
    if (c && c->dc && im && im->dc)
        plat::surface_blit(c->dc, 0, 0, image_header_width(im), image_header_height(im), im->dc, 0, 0,
                           plat::RasterOp::copy);
    return h;
}

// The image's own bit count, -32 for an alpha image.
int32_t bits_of(const image_object* im) {
    // The sign keeps the two 32-bit kinds apart when the value is passed on as the depth of a new
    // image; a 24-bit image simply gives 24.
    int32_t b = image_header_bits(im);
    return b == 32 && im->four_channels ? -32 : b;
}

}  // namespace

void kw_imageconvert(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    int32_t bits = 0;
    if (n > 0 && cell_is_integer(ctx->stack_top[0])) {
        bits = static_cast<int32_t>(cell_to_int(ctx, ctx->stack_top[0]));
        vm_pop(ctx);
        n--;
    }
    // With no depth given, or one such as 0 or 40, the current image's depth is used, and 32 when
    // there is no current image. The alpha form -32 counts as out of range here.
    if (bits < 1 || bits > 32) {
        image_object* cur = image_get_current(ctx);
        bits = cur ? image_header_bits(cur) : 32;
    }
    arg_expand_wildcards(ctx, ctx->stack_top, OBJ_IMAGE, &n);
    each_image(ctx, &n, [&](value_cell* cell, image_object* im, bool) {
        uint32_t h = copy_image(ctx, im, bits);
        // The new image takes the place of the old one in the cell it was found in, so a frame
        // list keeps its order. If the copy fails, the old image stays.
        if (image_of(h)) cell_store(cell, cell_ref(h));
    });
}

void kw_imagecopy(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    value_cell name = NIL_CELL;
    if (n > 0 && is_string(ctx->stack_top[0])) {
        name = ctx->stack_top[0];
        // The name is used long after its argument is popped, so it needs a reference of its own
        // until the release at the end.
        cell_addref(name);
        vm_pop(ctx);
        n--;
    }
    arg_expand_wildcards(ctx, ctx->stack_top, OBJ_IMAGE, &n);
    each_image(ctx, &n, [&](value_cell*, image_object* im, bool) {
        uint32_t h = copy_image(ctx, im, bits_of(im));
        // The variable is looked up anew for every frame and receives each copy in turn, so after
        // several images it holds the last one.
        value_cell* v = cell_is_nil(name) ? nullptr : variable_global(ctx, name);
        if (v && image_of(h)) cell_store(v, cell_ref(h));
        else cell_release(cell_ref(h));
    });
    cell_release(name);
}

void kw_imagecalcset(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    arg_expand_wildcards(ctx, ctx->stack_top, OBJ_IMAGE, &n);
    each_image(ctx, &n, [&](value_cell* cell, image_object* im, bool last) {
        // The calc flags are put on 24-bit images only. Another depth is converted first and
        // replaces the original in its cell, and a frame that cannot be converted is passed over
        // without flags.
        if (image_header_bits(im) != 24) {
            uint32_t h = copy_image(ctx, im, 24);
            if (!image_of(h)) return;
            cell_store(cell, cell_ref(h));
            im = image_of(h);
        }
        // Every frame gets calc_flag but only the final one calc_last. kw_imageput tests the pair:
        // of three frames the first two are put without a refresh, and the third shows the result.
        im->calc_flag = 1;
        if (last) im->calc_last = 1;
    });
}

void kw_imagecalcsource(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n <= 0) return;
    value_cell* r = image_resolve_arg(ctx, &ctx->stack_top[0], NIL_CELL, 0);
    value_cell source = r && image_of_cell(*r) ? *r : NIL_CELL;
    // The source is popped before the targets are walked, so this reference keeps it alive while
    // it is handed to each of them.
    cell_addref(source);
    vm_pop(ctx);
    n--;
    arg_expand_wildcards(ctx, ctx->stack_top, OBJ_IMAGE, &n);
    if (cell_is_nil(source)) {
        arg_drop(ctx, n);
        return;
    }
    each_image(ctx, &n, [&](value_cell* cell, image_object*, bool) {
        if (!image_set_calc_source(*cell, source)) error_out_of_memory(ctx);
    });
    cell_release(source);
}

void kw_imagedelay(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    uint64_t delay = 0;
    // The first argument counts as a delay only when another follows it. A lone argument is taken
    // as an image, and its delay is set to 0.
    if (n >= 2) {
        int64_t d = static_cast<int32_t>(cell_to_int(ctx, ctx->stack_top[0]));
        vm_pop(ctx);
        n--;
        // Turns hundredths into clock counts: 100 gives 2^32 and 50 gives 2^31. Even the largest
        // 32-bit input stays below 2^56 after the first shift, so nothing overflows before the
        // division.
        uint64_t v = ((static_cast<uint64_t>(std::llabs(d)) << 24) / 100) << 8;
        // A negative delay is stored in two's complement. kw_imageput reads it back as signed and
        // does not wait for it.
        delay = d < 0 ? ~v + 1 : v;
    }
    each_image(ctx, &n, [&](value_cell*, image_object* im, bool) { im->frame_delay = delay; });
}

void kw_imagedensity(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    int32_t x = 96, y = 96;
    if (n > 0 && coord_is_numeric(ctx->stack_top[0])) {
        // One number serves both directions, and a second one replaces y: 300 gives 300 by 300,
        // while 300 and 150 give 300 by 150. Without numbers both are 96.
        x = y = arg_plain_int(ctx, ctx->stack_top[0]);
        vm_pop(ctx);
        n--;
        if (n > 0 && coord_is_numeric(ctx->stack_top[0])) {
            y = arg_plain_int(ctx, ctx->stack_top[0]);
            vm_pop(ctx);
            n--;
        }
    }
    each_image(ctx, &n, [&](value_cell*, image_object* im, bool) {
        im->text.resolution_x = x;
        im->text.resolution_y = y;
    });
}

void kw_imagefree(script_context* ctx) {
    variable_free_args(ctx, OBJ_IMAGE);
    // Comes after the variables are freed, so the hook runs with the images already gone from
    // them.
    paint_refresh_hook(ctx);
}

void kw_imageget(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    value_cell* var = nullptr;
    value_cell name = NIL_CELL;
    if (n > 0 && is_string(ctx->stack_top[0])) {
        name = ctx->stack_top[0];
        cell_addref(name);
        vm_pop(ctx);
        n--;
    }
    image_object* cur = image_get_current(ctx);
    // The default area is the whole current image with inclusive corners. Without a current image
    // the corners mean nothing, as no grab is made below.
    int32_t x1 = 0, y1 = 0, x2 = cur ? image_header_width(cur) - 1 : -1, y2 = cur ? image_header_height(cur) - 1 : -1;
    // Two values are a size measured from the top left corner: 100 and 50 give the corners 0,0 and
    // 99,49. Four or more give both corners, and one or three leave the whole image selected.
    if (n == 2) {
        // A size of the smallest integer has no last pixel to count back to.
        x2 = static_cast<int32_t>(std::max<int64_t>(int64_t{coord_cell_to_x(ctx, ctx->stack_top[0])} - 1, INT32_MIN));
        y2 = static_cast<int32_t>(std::max<int64_t>(int64_t{coord_cell_to_y(ctx, ctx->stack_top[1])} - 1, INT32_MIN));
        arg_drop(ctx, 2);
        n = 0;
    } else if (n >= 4) {
        x1 = coord_pop_x(ctx, &n);
        y1 = coord_pop_y(ctx, &n);
        x2 = coord_pop_x(ctx, &n);
        y2 = coord_pop_y(ctx, &n);
    }
    arg_drop(ctx, n);
    uint32_t h = cur ? image_grab_area(ctx, x1, y1, x2, y2, 0, true) : NIL_HANDLE;
    value_cell result = image_of(h) ? cell_ref(h) : NIL_CELL;
    if (!cell_is_nil(name)) {
        // The result is stored even when it is NIL, so a failed grab does not leave an earlier
        // picture in the variable. Without a name the result is pushed, NIL included, and the
        // stack gets one value either way.
        var = variable_find_or_create(ctx, name);
        if (var) cell_store(var, result);
        else cell_release(result);
        cell_release(name);
        return;
    }
    vm_push(ctx, result);
}

void kw_imageload(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    // Exactly two arguments mean one lookup with the second passed along as a qualifier. Any other
    // count is a row of separate images, each looked up for the sake of loading it.
    if (n == 2) {
        image_resolve_arg(ctx, &ctx->stack_top[0], ctx->stack_top[1], 0);
        arg_drop(ctx, 2);
        return;
    }
    while (n > 0) {
        // A stop ends the loading between two images; the arguments not reached are dropped after
        // the loop.
        if (ctx->stop_code.load(std::memory_order_relaxed) != 0) break;
        image_resolve_arg(ctx, &ctx->stack_top[0], NIL_CELL, 0);
        vm_pop(ctx);
        n--;
    }
    arg_drop(ctx, n);
}

void kw_imagemaskget(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n < 2 || !is_string(ctx->stack_top[1])) {
        arg_drop(ctx, n);
        return;
    }
    value_cell* r = image_resolve_arg(ctx, &ctx->stack_top[0], NIL_CELL, 0);
    image_object* im = r ? image_of_cell(*r) : nullptr;
    if (im) {
        image_create_mask(im, nullptr);
        int32_t w = image_header_width(im), h = image_header_height(im);
        uint32_t mh = image_create_like_current(ctx, w, h, 1, 0, nullptr);
        image_object* m = image_of(mh);
        im = image_of_cell(*r);
        // Without a mask or a bitmap to write to, the copy is skipped, but the new one-bit image
        // still goes to the variable.
        if (m && m->bitmap && im && im->mask_bitmap) {
            // Copies packed rows instead of single bits. The smaller stride limits the count, so
            // neither row is overrun when the two surfaces pad differently.
            for (int32_t y = 0; y < h; y++)
                std::copy_n(plat::surface_row(im->mask_bitmap, y), std::min(m->bitmap->stride, im->mask_bitmap->stride),
                            plat::surface_row(m->bitmap, y));
        }
        // The name is still on the stack at this point, as both arguments are dropped only at the
        // end, so it needs no reference of its own.
        value_cell* var = image_of(mh) ? variable_find_or_create(ctx, ctx->stack_top[1]) : nullptr;
        if (var) cell_store(var, cell_ref(mh));
        else cell_release(cell_ref(mh));
    }
    arg_drop(ctx, n);
}

void kw_imagemaskset(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    value_cell* r = n > 0 ? image_resolve_arg(ctx, &ctx->stack_top[0], NIL_CELL, 0) : nullptr;
    image_object* im = r ? image_of_cell(*r) : nullptr;
    if (!im) {
        arg_drop(ctx, n);
        return;
    }
    value_cell held = *r;
    // Looking up the second argument can run further loading, so the target is held here and its
    // pointer is fetched again from `held` afterwards.
    cell_addref(held);
    // An image alone loses its mask. With a second argument, that image's pixels are written into
    // the mask.
    if (n == 1) {
        image_free_mask(im);
    } else {
        image_create_mask(im, nullptr);
        value_cell* mr = image_resolve_arg(ctx, &ctx->stack_top[1], NIL_CELL, 0);
        image_object* src = mr ? image_of_cell(*mr) : nullptr;
        im = image_of_cell(held);
        if (src && src->dc && src->dc->pixels && im && im->mask_bitmap) {
            plat::Surface* m = im->mask_bitmap;
            // Only the area common to both is written: a 60 x 40 source on a 100 x 100 mask sets
            // the top left 60 x 40 bits and leaves the others as they were.
            int32_t w = std::min(m->width, src->dc->width), h = std::min(m->height, src->dc->height);
            bool one_bit = image_header_bits(src) == 1;
            for (int32_t y = 0; y < h; y++)
                for (int32_t x = 0; x < w; x++) {
                    // A one-bit source gives its stored bits unchanged. At other depths only pure
                    // white sets a bit, so 0xFFFFFF becomes 1 and 0xFFFFFE becomes 0.
                    uint32_t bit = one_bit ? plat::surface_get_raw(src->dc, x, y)
                                           : plat::surface_get_pixel(src->dc, x, y) == 0xFFFFFF;
                    plat::surface_set_raw(m, x, y, bit ? 1 : 0);
                }
        }
    }
    cell_release(held);
    arg_drop(ctx, n);
}

void kw_imagenew(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    value_cell name = NIL_CELL;
    if (n > 0 && is_string(ctx->stack_top[0])) {
        name = ctx->stack_top[0];
        cell_addref(name);
        vm_pop(ctx);
        n--;
    }
    image_object* cur = image_get_current(ctx);
    int32_t w = cur ? image_header_width(cur) : 0, h = cur ? image_header_height(cur) : 0;
    int32_t bits = cur ? bits_of(cur) : 32;
    // Values are taken by position: two or more begin with width and height, then comes the depth,
    // then the colour. A single value is therefore a depth, and the size comes from the current
    // image.
    if (n > 1) {
        w = static_cast<int32_t>(cell_to_int(ctx, ctx->stack_top[0]));
        h = static_cast<int32_t>(cell_to_int(ctx, ctx->stack_top[1]));
        arg_drop(ctx, 2);
        n -= 2;
    }
    if (n >= 1) {
        bits = static_cast<int32_t>(cell_to_int(ctx, ctx->stack_top[0]));
        vm_pop(ctx);
        n--;
    }
    // -32 is let through because it asks for a 32-bit image with alpha; other values outside 1 to
    // 32 become 32.
    if ((bits < 1 || bits > 32) && bits != -32) bits = 32;
    uint32_t colour = color_pop_arg(ctx, &n);
    arg_drop(ctx, n);
    uint32_t handle = image_create_filled(ctx, w, h, bits, colour);
    // On failure nothing is pushed and the named variable is left alone.
    if (!image_of(handle)) {
        cell_release(name);
        return;
    }
    if (!cell_is_nil(name)) {
        value_cell* v = variable_global(ctx, name);
        if (v) cell_store(v, cell_ref(handle));
        else cell_release(cell_ref(handle));
        cell_release(name);
        return;
    }
    vm_push(ctx, cell_ref(handle));
}

void kw_imageposition(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    int32_t x = 0, y = 0;
    // An offset needs at least one image after it. With one or two arguments all of them are
    // images, and their offsets go back to 0,0.
    if (n >= 3) {
        x = static_cast<int32_t>(cell_to_int(ctx, ctx->stack_top[0]));
        y = static_cast<int32_t>(cell_to_int(ctx, ctx->stack_top[1]));
        arg_drop(ctx, 2);
        n -= 2;
    }
    while (n > 0) {
        for (int32_t pos = 0;; pos++) {
            value_cell* r = image_resolve_arg(ctx, &ctx->stack_top[0], NIL_CELL, pos);
            image_object* im = r ? image_of_cell(*r) : nullptr;
            if (!im) break;
            im->text.offset_x = x;
            im->text.offset_y = y;
            image_redraw_users(ctx, *r);
        }
        // The loop above redraws the users of single frames. If the cell at index -1 is not an
        // image itself, it stands for the list as a whole, and its users are redrawn too.
        if (value_cell* list = image_resolve_arg(ctx, &ctx->stack_top[0], NIL_CELL, -1);
            list && !image_of_cell(*list))
            image_redraw_users(ctx, *list);
        vm_pop(ctx);
        n--;
    }
}

void kw_imageput(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    arg_expand_wildcards(ctx, ctx->stack_top, OBJ_IMAGE, &n);
    value_cell c1x = cell_from_int32(0), c1y = cell_from_int32(0), c2x = cell_from_int32(0), c2y = cell_from_int32(0);
    bool stretched = false;
    // A leading pair is the first corner, which otherwise is 0,0. Both cells have to pass the
    // test, so a lone number is not taken for a position.
    if (n >= 2 && coord_is_x_arg(ctx, ctx->stack_top[0]) && coord_is_y_arg(ctx, ctx->stack_top[1])) {
        c1x = ctx->stack_top[0];
        c1y = ctx->stack_top[1];
        cell_addref(c1x);
        cell_addref(c1y);
        arg_drop(ctx, 2);
        n -= 2;
    }
    int32_t images = n;
    // A trailing pair is the opposite corner and turns on stretching. For x, y, two images, x2, y2
    // the count is 6, then 4 here, which leaves 2 images to draw.
    if (n >= 2 && coord_is_x_arg(ctx, ctx->stack_top[n - 2]) && coord_is_y_arg(ctx, ctx->stack_top[n - 1])) {
        c2x = ctx->stack_top[n - 2];
        c2y = ctx->stack_top[n - 1];
        cell_addref(c2x);
        cell_addref(c2y);
        stretched = true;
        images = n - 2;
    }
    const image_hooks& hooks = image_hooks_get();
    for (int32_t k = 0; k < images; k++) {
        for (int32_t pos = 0;; pos++) {
            value_cell* r = image_resolve_arg(ctx, &ctx->stack_top[0], NIL_CELL, pos);
            image_object* im = r ? image_of_cell(*r) : nullptr;
            if (!im) break;
            uint32_t handle = im->handle;
            // The clock is read before drawing, so the time spent on drawing counts towards the
            // frame's delay.
            uint64_t delay = im->frame_delay, t0 = delay != 0 ? clock_now() : 0;
            int32_t w = image_header_width(im), h = image_header_height(im);
            int32_t kx = 0, ky = 0;
            // Coordinates are worked out for each frame, since a placement can depend on that
            // frame's width and height. The sums use 64 bits and are clamped only when passed on,
            // so a large position does not wrap.
            int64_t x1 = coord_cell_to_x_placed(ctx, c1x, w, &kx), y1 = coord_cell_to_y_placed(ctx, c1y, h, &ky);
            int64_t x2, y2;
            if (stretched) {
                x2 = coord_cell_to_x_placed(ctx, c2x, w, nullptr);
                y2 = coord_cell_to_y_placed(ctx, c2y, h, nullptr);
            } else {
                // Corners are inclusive: a frame 10 wide at x 5 ends at 14.
                x2 = x1 + w - 1;
                y2 = y1 + h - 1;
            }
            // Converting the coordinates may have freed the image, so it is fetched again by its
            // handle; if it is gone, the rest of this argument is skipped.
            im = image_of(handle);
            if (!im) break;
            // The image's own offset moves it only on an axis where the conversion left the
            // placement value at 0. Both corners move together, so the size is kept.
            if (kx == 0) x1 += im->text.offset_x, x2 += im->text.offset_x;
            if (ky == 0) y1 += im->text.offset_y, y2 += im->text.offset_y;
            auto clamp32 = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
            // A calc frame that is not the last of its set is put without a dirty area, refresh or
            // delay; the last one brings all three.
            bool shows = !(im->calc_flag && !im->calc_last);
            if (shows && hooks.dirty_rect) hooks.dirty_rect(ctx, clamp32(x1), clamp32(y1), clamp32(x2), clamp32(y2), true);
            if (stretched) image_put_scaled(ctx, handle, clamp32(x1), clamp32(y1), clamp32(x2), clamp32(y2), true);
            else image_put(ctx, handle, clamp32(x1), clamp32(y1), true);
            if (shows && hooks.refresh) hooks.refresh(ctx);
            if (shows && static_cast<int64_t>(delay) > 0) {
                // The frame's time, slept a millisecond at a time (the last part yielded)
                // rather than spun, ended early by a stop.
                for (;;) {
                    uint64_t spent = clock_now() - t0;
                    if (spent >= delay || ctx->stop_code.load(std::memory_order_relaxed) != 0) break;
                    plat::sleep_ms(delay - spent > clock_from_ms(1) ? 1 : 0);
                }
            }
        }
        vm_pop(ctx);
    }
    // What is left now is the trailing corner pair, if there was one.
    arg_drop(ctx, n - images);
    for (value_cell c : {c1x, c1y, c2x, c2y}) cell_release(c);
}

void kw_imageflood(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    value_cell* r = n > 0 ? image_resolve_arg(ctx, &ctx->stack_top[0], NIL_CELL, 0) : nullptr;
    image_object* im = r ? image_of_cell(*r) : nullptr;
    if (!im) {
        arg_drop(ctx, n);
        // A NIL is pushed here too, so a script that expects a value finds one on the stack.
        vm_push(ctx, NIL_CELL);
        return;
    }
    value_cell held = *r;
    cell_addref(held);
    vm_pop(ctx);
    n--;
    value_cell* var = nullptr;
    image_object* reuse = nullptr;
    if (n > 0 && is_string(ctx->stack_top[0])) {
        value_cell name = ctx->stack_top[0];
        value_cell* v = variable_find(ctx, name);
        image_object* old = v ? image_of_cell(*v) : nullptr;
        // A variable that already holds a one-bit image of the same size is used again as the
        // target, which avoids making a new region. Otherwise it is emptied first and receives the
        // new image at the end.
        if (old && image_header_bits(old) == 1 && image_header_width(old) == image_header_width(im) &&
            image_header_height(old) == image_header_height(im)) {
            reuse = old;
            var = v;
        } else {
            if (v) cell_store(v, NIL_CELL);
            var = variable_global(ctx, name);
        }
        vm_pop(ctx);
        n--;
    }
    int32_t x = 0, y = 0;
    if (n > 1) {
        // Measures and placement words refer to the flood image.
        graphics_state* g = ctx->graphics;
        uint32_t saved = g ? g->draw_image : NIL_HANDLE;
        // The draw image is switched only for the two conversions and put back straight after
        // them, so the flood itself starts with the script's own draw image.
        if (g) g->draw_image = im->handle;
        x = coord_cell_to_x(ctx, ctx->stack_top[0]);
        y = coord_cell_to_y(ctx, ctx->stack_top[1]);
        if (g) g->draw_image = saved;
        arg_drop(ctx, 2);
        n -= 2;
    }
    double tolerance = 0;
    if (n > 0 && coord_is_numeric(ctx->stack_top[0])) {
        tolerance = cell_to_double(ctx, ctx->stack_top[0]);
        vm_pop(ctx);
        n--;
    }
    uint8_t border = 0;
    uint32_t colour = 0;
    if (n > 0) {
        uint32_t rgb = color_pop_arg(ctx, &n);
        // Swaps the outer two bytes to match the order of the pixel values: 0x112233 becomes
        // 0x332211.
        colour = (rgb & 0xFF) << 16 | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
        // The presence of a colour is what turns on border mode; without one the flood is started
        // with border 0 and colour 0.
        border = 1;
    }
    arg_drop(ctx, n);
    flood_state st{};
    st.result = reuse;
    im = image_of_cell(held);
    if (im) draw_flood_begin(ctx, &st, im, x, y, 0, 0, border, colour, tolerance);
    cell_release(held);
    // The region was drawn into the image the variable already holds, so there is nothing to store
    // or push.
    if (reuse) return;
    value_cell result = st.result ? cell_ref(st.result->handle) : NIL_CELL;
    if (var) {
        // The variable may have moved while the region was made.
        cell_store(var, result);
        return;
    }
    vm_push(ctx, result);
}

// The handlers from here on each tie one keyword to its own slot in ctx->sysvars. Arguments and
// results are left to sysvar_int, so only the slot and the last number differ; a slot paired with
// the wrong keyword would change another setting.
void kw_var_imagecompressed(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_imagecompressed], 0); }
void kw_var_imagedither(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_imagedither], 0); }
void kw_var_imageedgecolor(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_imageedgecolor], 255); }
void kw_var_imageedgeenabled(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_imageedgeenabled], 0); }
void kw_var_imagefadebarsize(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_imagefadebarsize], 10); }
void kw_var_imagefastscale(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_imagefastscale], 0); }
void kw_var_imagefloatlast(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_imagefloatlast], 0); }
void kw_var_imagepreload(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_imagepreload], 1); }
void kw_var_imagetranenabled(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_imagetranenabled], 0); }
