/*
 * Tones, inverts, tints or sharpens an image in place. Both keywords pop their arguments from the
 * top of the stack, first argument first, and hold a reference to the image until the work is
 * done. The kernels want 32-bit rows or three-byte planes, so surfaces of other depths are
 * converted on the way in and mapped back on the way out. If the image is the screen image, its
 * whole area is then marked dirty.
 */
#include "graphics/image_process.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/context.h"
#include "engine/heap.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/object_table.h"
#include "graphics/coord_args.h"
#include "graphics/image_object.h"
#include "graphics/pixel_kernels.h"
#include "platform/parallel_rows.h"
#include "platform/raster/blit.h"

namespace {

// The position of a word is the mode handed to process_image; position 0 has no word.
const char* const MODE_WORDS[] = {nullptr, "greyscale", "invert", "tint"};
option_table mode_words = {0, MODE_WORDS, 0};

// A block of the program heap, freed when it goes out of scope.
struct heap_bytes {
    uint8_t* p;
    explicit heap_bytes(size_t n) : p(static_cast<uint8_t*>(heap_alloc(n))) {}
    ~heap_bytes() { heap_free(p); }
    // A copy would free the same block a second time.
    heap_bytes(const heap_bytes&) = delete;
    heap_bytes& operator=(const heap_bytes&) = delete;
};

struct surface_holder {
    plat::Surface* s;
    ~surface_holder() { plat::surface_destroy(s); }
};

void mark_screen(script_context* ctx, image_object* im) {
    const image_hooks& hooks = image_hooks_get();
    // The corners are inclusive: a 640 x 480 surface gives 0, 0 to 639, 479.
    if (hooks.dirty_rect && image_screen(ctx) == im && im->dc)
        hooks.dirty_rect(ctx, 0, 0, im->dc->width - 1, im->dc->height - 1, false);
}

void process_image(image_object* im, int32_t mode, int32_t percent, uint32_t colour) {
    plat::Surface* S = im->dc;
    if (!S || !S->pixels || S->width <= 0 || S->height <= 0) return;
    // A full inversion with the default colour works on the raw bytes at any depth, row padding
    // included. Another percentage or colour takes the general way below.
    if (mode == PROCESS_INVERT && percent == 100 && colour == 0xFFFFFFFFu) {
        invert_bytes(S->pixels, static_cast<size_t>(S->stride) * static_cast<size_t>(S->height));
        return;
    }
    if (mode == PROCESS_NONE) return;
    // The colour is 0x00RRGGBB: 0xFF8000 splits into 255, 128 and 0.
    process_params p{mode, percent, (colour >> 16) & 255, (colour >> 8) & 255, colour & 255};
    if (S->bits == 32) {
        process_pixels_32(S->pixels, S->stride, S->width, S->height, p);
        return;
    }
    // Other depths are processed in a 32-bit copy, and the second blit brings the result back into
    // the surface's own format. Without memory for the copy the image stays unchanged.
    surface_holder copy{plat::surface_create(S->width, S->height, 32, nullptr, 0)};
    if (!copy.s) return;
    plat::surface_blit(copy.s, 0, 0, S->width, S->height, S, 0, 0, plat::RasterOp::copy);
    process_pixels_32(copy.s->pixels, copy.s->stride, S->width, S->height, p);
    plat::surface_blit(S, 0, 0, S->width, S->height, copy.s, 0, 0, plat::RasterOp::copy);
}

// Pixels of images that are not 24- or 32-bit go through GetPixel and SetPixel, and
// their blur takes the image's own format: each pass's result is mapped to the
// nearest colour that format holds.
void quantize(const plat::Surface* S, const rgb_plane& q) {
    // Runs of one colour are converted once. The start value has bits above the 24 of a colour, so
    // the first pixel cannot match it.
    uint32_t last_in = 0xFFFFFFFFu, last_out = 0;
    size_t count = static_cast<size_t>(q.width) * static_cast<size_t>(q.height);
    for (size_t i = 0; i < count; i++) {
        uint8_t* b = q.bytes + 3 * i;
        uint32_t c = uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0];
        if (c != last_in) {
            last_in = c;
            last_out = plat::surface_rgb_from_raw(S, plat::surface_raw_from_rgb(S, c));
        }
        b[0] = last_out & 255, b[1] = (last_out >> 8) & 255, b[2] = (last_out >> 16) & 255;
    }
}

// Converting a double outside the 32-bit range is undefined in C++, so the ends are cut first and
// a NaN becomes 0. The rest is cut toward zero: 2.5 gives 7.5, then 7.
int64_t threshold_t3(double threshold) {
    double t = threshold * 3.0;
    if (!(t == t)) return 0;
    if (t >= 2147483647.0) return INT32_MAX;
    if (t <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(t);
}

}  // namespace

// The blur is two one-dimensional passes, rows into tmp and columns into blur, and the result is
// then combined with the original pixels. The surface is written in that last step alone, so a
// return before it leaves the image as it was.
void image_unsharp(image_object* im, double amount, double radius, double threshold) {
    plat::Surface* S = im ? im->dc : nullptr;
    if (!S || !S->pixels || S->width <= 0 || S->height <= 0) return;
    // A radius of 0 sharpens nothing; a radius past any image, or one that is no
    // number, is refused rather than building a kernel of millions of taps.
    if (radius == 0.0 || !std::isfinite(radius) || std::fabs(radius) > 1.0e5 || !std::isfinite(amount)) return;
    const int32_t n = unsharp_kernel_length(radius);
    const int32_t w = S->width, h = S->height;
    const size_t plane = static_cast<size_t>(w) * static_cast<size_t>(h) * 3;
    if (plane > static_cast<size_t>(INT32_MAX)) return;  // more than the heap can give
    heap_bytes taps_block(static_cast<size_t>(n) * sizeof(double));
    heap_bytes src(plane), tmp(plane), blur(plane);
    if (!taps_block.p || !src.p || !tmp.p || !blur.p) return;
    auto* taps = reinterpret_cast<double*>(taps_block.p);
    unsharp_kernel(radius, taps, n);

    const bool direct = S->bits == 24 || S->bits == 32;
    // Used for direct surfaces alone, where it is 3 or 4; a fourth byte is not copied into the
    // plane.
    const int32_t step = S->bits / 8;
    for (int32_t y = 0; y < h; y++) {
        uint8_t* out = src.p + static_cast<size_t>(y) * static_cast<size_t>(w) * 3;
        if (direct) {
            const uint8_t* row = plat::surface_row(S, y);
            for (int32_t x = 0; x < w; x++, row += step, out += 3) out[0] = row[0], out[1] = row[1], out[2] = row[2];
        } else {
            for (int32_t x = 0; x < w; x++, out += 3) {
                uint32_t c = plat::surface_get_pixel(S, x, y);
                out[0] = c & 255, out[1] = (c >> 8) & 255, out[2] = (c >> 16) & 255;
            }
        }
    }
    const rgb_plane src_plane{src.p, w, h}, tmp_plane{tmp.p, w, h}, blur_plane{blur.p, w, h};
    // Without memory for the blur's work buffers the image stays as it was.
    if (!blur_rows(src_plane, tmp_plane, taps, n)) return;
    if (!direct) quantize(S, tmp_plane);
    if (!blur_columns(tmp_plane, blur_plane, taps, n)) return;
    if (!direct) quantize(S, blur_plane);

    const int64_t t3 = threshold_t3(threshold);
    const size_t row_bytes = static_cast<size_t>(w) * 3;
    if (direct) {
        // Rows do not depend on one another here. A width of 640 gives 102 as the second argument,
        // and a width above 65536 still gives 1.
        plat::parallel_rows(h, std::max<int32_t>(1, 65536 / w), [&](int32_t y0, int32_t y1) {
            for (int32_t y = y0; y < y1; y++)
                unsharp_combine_row(plat::surface_row(S, y), step, blur.p + row_bytes * static_cast<size_t>(y), w,
                                    amount, t3);
        });
        return;
    }
    for (int32_t y = 0; y < h; y++) {
        // The plane still holds the original pixels, so they are combined there before the surface
        // is set.
        uint8_t* px = src.p + row_bytes * static_cast<size_t>(y);
        unsharp_combine_row(px, 3, blur.p + row_bytes * static_cast<size_t>(y), w, amount, t3);
        // Only pixels that change are set, so that one of two equal palette colours
        // is never traded for the other.
        for (int32_t x = 0; x < w; x++, px += 3) {
            uint32_t c = uint32_t{px[2]} << 16 | uint32_t{px[1]} << 8 | px[0];
            if (c != plat::surface_get_pixel(S, x, y)) plat::surface_set_pixel(S, x, y, c);
        }
    }
}

void kw_imageprocess(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n < 2) return;  // a lone argument stays as the result
    // When no image was named the other arguments are still popped, and image_of then skips the
    // work.
    uint32_t handle = image_arg_take(ctx);
    n--;
    int32_t mode = arg_option_index(&mode_words, 4, ctx->stack_top[0]);
    vm_pop(ctx);
    n--;
    int32_t percent = 100;
    uint32_t colour = 0xFFFFFFFFu;
    // The percentage may be left out: a value here that is not an integer is read as the colour.
    if (n > 0 && cell_is_integer(ctx->stack_top[0])) {
        percent = static_cast<int32_t>(cell_to_int(ctx, ctx->stack_top[0]));
        vm_pop(ctx);
        n--;
    }
    // color_pop_arg gets n by address to keep the count right; arg_drop removes what is left.
    if (n > 0) colour = color_pop_arg(ctx, &n);
    arg_drop(ctx, n);
    if (image_object* im = image_of(handle)) {
        process_image(im, mode, percent, colour);
        mark_screen(ctx, im);
    }
    cell_release(cell_ref(handle));
}

void kw_imageunsharp(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n <= 0) return;
    uint32_t handle = image_arg_take(ctx);
    n--;
    // A lone image is enough here: amount 50 percent, radius 5 and threshold 0 stand in for
    // arguments left out at the end.
    double args[3] = {50.0, 5.0, 0.0};
    for (double& a : args) {
        if (n <= 0) break;
        a = cell_to_double(ctx, ctx->stack_top[0]);
        vm_pop(ctx);
        n--;
    }
    arg_drop(ctx, n);
    if (image_object* im = image_of(handle)) {
        image_unsharp(im, args[0] * 0.01, args[1], args[2]);
        mark_screen(ctx, im);
    }
    cell_release(cell_ref(handle));
}
