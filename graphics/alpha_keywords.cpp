/*
 * Writes the alpha bytes of 32-bit images, from a shape's coverage or a source image's grey
 * levels, and copies alpha bytes back out as grey. alpha_set_from_args pops the arguments into a
 * shape_args, finds or makes the target, places it on the current image's pixel grid, and has
 * write_alpha fill the fourth byte of its pixels. A shape named without a target can instead go
 * through blend_shape straight onto the current image. Shape geometry is kept in eighths of a
 * pixel, image positions and sizes in whole pixels. References taken while parsing are given back
 * in one place, the lambda finish.
 */
#include "graphics/alpha_keywords.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/context.h"
#include "engine/keyword_protocol.h"
#include "engine/object_table.h"
#include "engine/sysvars.h"
#include "engine/variables.h"
#include "graphics/coord_args.h"
#include "graphics/draw_fill.h"
#include "graphics/image_object.h"
#include "platform/raster/blend_rows.h"
#include "platform/raster/shape_spans.h"

namespace {

// Also bounds the memory reserved for points, whatever the argument count.
constexpr int32_t POLYGON_MAX_POINTS = 20000;

// The values are indexes into SHAPE_WORDS, so the two lists must keep the same order and length.
enum shape_word : int32_t { NONE, BOX, BOXROUND, CIRCLE, CIRCLEFILLED, LINE, POLYGON, POLYGONFILLED, RECT, RECTROUND };

const char* const SHAPE_WORDS[] = {nullptr, "box", "boxround", "circle", "circlefilled", "line",
                                   "polygon", "polygonfilled", "rect", "rectround"};
option_table shape_words = {0, SHAPE_WORDS, 0};

// The 10 counts the null entry at index 0 too; a new word has to raise it. Callers take 0 (NONE)
// as "not a shape word".
int32_t shape_index(value_cell c) { return arg_option_index(&shape_words, 10, c); }

// LINE belongs here because it has a pen width to read and is never filled.
bool is_outline(int32_t s) { return s == BOX || s == BOXROUND || s == CIRCLE || s == LINE || s == POLYGON; }
bool is_polygon(int32_t s) { return s == POLYGON || s == POLYGONFILLED; }

// A coordinate in eighths of a pixel.
int64_t eighths(double v) {
    // Rounds to the nearest eighth: 1.3 becomes 10.4, then 10.9, then 10. The clamp keeps huge
    // values and infinities inside the range where the conversion to int64_t is defined.
    double r = std::trunc(v * 8 + 0.5);
    return static_cast<int64_t>(std::clamp(r, -4.0e15, 4.0e15));
}

struct shape_args {
    int32_t word = NONE;
    bool placed = false;  // coordinates or points were read
    std::vector<int64_t> xy;  // eighths, current image's grid
    // Pen width in eighths, so the default is one pixel.
    int64_t w8 = 8;
    // Whole pixels, unlike the fields above; spec_of multiplies them by 8.
    int64_t corner_w = 16, corner_h = 16;
};

// Takes one argument off the stack and out of the caller's count together. The two must stay in
// step, because the remaining count decides how many arguments are dropped at the end.
int64_t pop_x8(script_context* ctx, int32_t* n) {
    int64_t v = eighths(coord_cell_to_x_double(ctx, ctx->stack_top[0]));
    vm_pop(ctx);
    --*n;
    return v;
}
int64_t pop_y8(script_context* ctx, int32_t* n) {
    int64_t v = eighths(coord_cell_to_y_double(ctx, ctx->stack_top[0]));
    vm_pop(ctx);
    --*n;
    return v;
}

// Needs at least four arguments, which the callers check. The pops are separate declarators
// because those run left to right; as arguments of one call their order would be unspecified.
void read_corners(script_context* ctx, int32_t* n, shape_args* a) {
    a->xy.clear();
    int64_t x1 = pop_x8(ctx, n), y1 = pop_y8(ctx, n), x2 = pop_x8(ctx, n), y2 = pop_y8(ctx, n);
    a->xy = {x1, y1, x2, y2};
    a->placed = true;
}

// The result borrows the points of xy instead of copying them, so xy must outlive it and stay
// unchanged.
plat::ShapeSpec spec_of(const shape_args& a, const std::vector<int64_t>& xy) {
    plat::ShapeSpec s{};
    // A zero or negative width still gives a pen of one eighth.
    s.pen = std::max<int64_t>(a.w8, 1);
    s.fill = !is_outline(a.word);
    switch (a.word) {
    case BOX: case RECT: s.kind = plat::ShapeKind::rect; break;
    case BOXROUND: case RECTROUND: s.kind = plat::ShapeKind::round_rect; break;
    case CIRCLE: case CIRCLEFILLED: s.kind = plat::ShapeKind::ellipse; break;
    case LINE: s.kind = plat::ShapeKind::polyline; break;
    default: s.kind = plat::ShapeKind::polygon; break;
    }
    if (s.kind == plat::ShapeKind::polyline || s.kind == plat::ShapeKind::polygon) {
        s.points = xy.data();
        s.count = static_cast<int32_t>(xy.size() / 2);
    } else if (xy.size() >= 4) {
        s.left = xy[0], s.top = xy[1], s.right = xy[2], s.bottom = xy[3];
    }
    s.corner_w = std::max<int64_t>(a.corner_w, 0) * 8;
    s.corner_h = std::max<int64_t>(a.corner_h, 0) * 8;
    return s;
}

// The weights add up to 32768, which the shift by 15 divides out, so white stays 255 and pure
// green gives 182.
uint32_t grey_of(uint32_t r, uint32_t g, uint32_t b) { return (6969 * r + 23434 * g + 2365 * b) >> 15; }

// Writes the target's alpha bytes from the coverage (when given) or the source image.
void write_alpha(image_object* target, const std::vector<uint8_t>* coverage, image_object* source) {
    plat::Surface* T = target->dc;
    // A target that is not 32 bits deep has no alpha byte, and is left as it is.
    if (!T || T->bits != 32 || !T->pixels) return;
    int32_t w = T->width, h = T->height;
    for (int32_t y = 0; y < h; y++) {
        uint8_t* row = plat::surface_row(T, y);
        if (coverage) {
            // Coverage rows are packed, w bytes each with no padding, so the buffer must hold the
            // surface's width times its height.
            const uint8_t* c = coverage->data() + static_cast<size_t>(y) * static_cast<size_t>(w);
            for (int32_t x = 0; x < w; x++) row[4 * x + 3] = c[x];
            continue;
        }
        // With neither coverage nor a source image the alpha bytes become 0 throughout.
        const plat::Surface* S = source ? source->dc : nullptr;
        for (int32_t x = 0; x < w; x++) {
            uint8_t a = 0;
            if (S) {
                // The source's own offset places it on the target: with offset_x 5, target column
                // 5 reads source column 0.
                int32_t sx = x - source->text.offset_x, sy = y - source->text.offset_y;
                bool in = sx >= 0 && sy >= 0 && sx < S->width && sy < S->height;
                // An 8-bit source gives its raw pixel values as alpha; its palette is not
                // consulted.
                if (S->bits == 8) {
                    a = in ? static_cast<uint8_t>(plat::surface_get_raw(S, sx, sy)) : 0;
                } else if (S->bits >= 24 && S->pixels) {
                    if (in) {
                        // Blue is stored first, hence the reversed indexes in the grey call.
                        const uint8_t* p = plat::surface_row(S, sy) + static_cast<ptrdiff_t>(sx) * (S->bits / 8);
                        a = static_cast<uint8_t>(grey_of(p[2], p[1], p[0]));
                    }
                } else {
                    // Outside a source of this kind white is assumed, which makes the alpha 255;
                    // the two cases above give 0 there.
                    uint32_t c = in ? plat::surface_get_pixel(S, sx, sy) : 0xFFFFFF;
                    a = static_cast<uint8_t>(grey_of((c >> 16) & 255, (c >> 8) & 255, c & 255));
                }
            }
            row[4 * x + 3] = a;
        }
    }
}

// A 32-bit copy of an image, or 0.
uint32_t copy_to_32(script_context* ctx, image_object* im) {
    int32_t w = image_header_width(im), h = image_header_height(im);
    uint32_t c = image_create(ctx, w, h, 32, 0, nullptr, nullptr, nullptr, im);
    image_object* copy = image_of(c);
    if (copy && copy->dc && im->dc) plat::surface_blit(copy->dc, 0, 0, w, h, im->dc, 0, 0, plat::RasterOp::copy);
    return c;
}

}  // namespace

// Whether putting a shape's image (made with the image as its template) on the image
// would be the plain coverage blend and nothing else: pixels in memory of 24 or 32
// bits, no raster-operation mode and no transparent colour.
bool blends_plainly(const image_object* im) {
    return im && im->dc && im->pixels && im->bitmap && (im->dc->bits == 24 || im->dc->bits == 32) &&
           !im->text.mode_and && !im->text.mode_or && !im->text.mode_xor && !im->text.transparent;
}

// The shape's coverage over the box of tw x th pixels at (ox, oy), blended row by row in
// the image's colour onto the image, as putting its image would.
void blend_shape(image_object* im, const plat::ShapeSpec& s, int64_t ox, int64_t oy, int32_t tw, int32_t th,
                 bool fast) {
    const int32_t f = im->text.filter & 255;
    // At 255 nothing is drawn; at 0 full pixels take the colour itself.
    if (f == 255) return;
    const uint32_t colour = im->text.colour;
    const int32_t step = im->dc->bits / 8;
    const plat::CoverageKernels& k = plat::coverage_kernels();
    // Stays null for a 24-bit image, which then goes through the general kernel with a step of 3.
    const plat::ColourRow32 blend32 = step == 4 ? plat::row_blend_colour32_routine() : nullptr;
    const int32_t below = -im->dc->stride;  // rows are stored bottom-up
    const int32_t last = static_cast<int32_t>(oy) + th - 1;
    // Without a filter a 32-bit run's full pixels take the colour straight.
    const bool fill = blend32 && f == 0;
    plat::shape_coverage_runs(s, ox, oy, tw, th, fast, !fill, [&](int32_t j, const uint8_t* cov, const plat::CoverageRun& run) {
        const int32_t lo = run.lo, hi = run.hi;
        // The row pointer starts at the run's first column, while cov is indexed from the box's
        // left edge. Hence cov + lo beside plain row below.
        uint8_t* row = plat::surface_row(im->dc, static_cast<int32_t>(oy + j)) + (ox + lo) * step;
        // The pixels under the next rows' runs are asked for while this row blends: a
        // shape's runs move little from row to row.
        if (oy + j + 2 <= last)
            for (int32_t b = -64; b < (hi - lo) * step + 64; b += 64) __builtin_prefetch(row + 2 * below + b, 1);
        // Splits the run into a blended left edge, a solid middle and a blended right edge. With
        // lo 3, full_lo 5, full_hi 18 and hi 20 that is 2, 13 and 2 pixels. The coverage bytes of
        // the middle are not read.
        if (fill && run.full_lo < run.full_hi) {
            blend32(row, cov + lo, run.full_lo - lo, colour, f);
            plat::row_fill_colour32(row + (run.full_lo - lo) * 4, run.full_hi - run.full_lo, colour);
            blend32(row + (run.full_hi - lo) * 4, cov + run.full_hi, hi - run.full_hi, colour, f);
        } else if (blend32) {
            blend32(row, cov + lo, hi - lo, colour, f);
        } else {
            k.blend_colour(row, step, cov + lo, hi - lo, colour, f);
        }
    });
}

// Accepts a shape word first, or a target followed by a shape word or a source image. Coordinates,
// pen width and corner sizes come after that, and the order of the pops below is the order of the
// script's arguments.
uint32_t alpha_set_from_args(script_context* ctx, int32_t n, const rect16* crop, bool* drawn) {
    if (n <= 0) return 0;
    shape_args a;
    uint32_t target = 0;       // holds a reference
    value_cell name = NIL_CELL;  // a global variable to receive a new target; holds a reference
    uint32_t source = 0;       // holds a reference
    // Once references may be held, leave through here. It drops the arguments not yet popped (n is
    // captured by reference) and releases what is held, except a target that is the result: its
    // reference passes to the caller.
    auto finish = [&](uint32_t result) {
        arg_drop(ctx, n);
        cell_release(name);
        cell_release(cell_ref(source));
        if (result != target) cell_release(cell_ref(target));
        return result;
    };

    a.word = shape_index(ctx->stack_top[0]);
    if (a.word != NONE) {
        vm_pop(ctx);
        n--;
        // Polygons read their points further down, in the block shared with the form that names a
        // target.
        if (!is_polygon(a.word)) {
            if (n < 4) return finish(0);
            read_corners(ctx, &n, &a);
        }
    } else {
        value_cell* r = image_resolve_arg(ctx, &ctx->stack_top[0], NIL_CELL, 0);
        image_object* im = r ? image_of_cell(*r) : nullptr;
        // A target of another depth is replaced, in the script's own cell, by a 32-bit copy. The
        // added reference goes with that cell; the one from creation stays with target.
        if (im && image_header_bits(im) != 32) {
            target = copy_to_32(ctx, im);
            if (target) {
                cell_addref(cell_ref(target));
                cell_store(r, cell_ref(target));
            }
        } else if (im) {
            target = im->handle;
            cell_addref(cell_ref(target));
        } else {
            // No image here: the cell is kept as the name of a variable for the new target. It
            // needs its own reference because the argument is popped next.
            name = ctx->stack_top[0];
            cell_addref(name);
        }
        vm_pop(ctx);
        n--;
        if (n > 0) {
            a.word = shape_index(ctx->stack_top[0]);
            if (a.word == NONE) {
                value_cell* s = image_resolve_arg(ctx, &ctx->stack_top[0], NIL_CELL, 0);
                if (image_object* si = s ? image_of_cell(*s) : nullptr) {
                    // Held before the pop below, which may drop the last other reference.
                    source = si->handle;
                    cell_addref(cell_ref(source));
                }
            }
            vm_pop(ctx);
            n--;
        }
        // With a target given, a line is the one shape here that reads corners. Boxes and ellipses
        // take none and later stretch over the whole target.
        if (a.word == LINE) {
            if (n < 4) return finish(target);
            read_corners(ctx, &n, &a);
        }
    }
    if (is_polygon(a.word) && !a.placed) {
        if (n < 2) return finish(target);
        a.xy.clear();
        a.xy.reserve(static_cast<size_t>(std::min(n / 2, POLYGON_MAX_POINTS)) * 2);
        // Stops at a lone last value: five values make two points, and for an outline the fifth is
        // then the pen width.
        while (n >= 2 && a.xy.size() / 2 < static_cast<size_t>(POLYGON_MAX_POINTS)) {
            int64_t x = pop_x8(ctx, &n), y = pop_y8(ctx, &n);
            a.xy.push_back(x);
            a.xy.push_back(y);
        }
        a.placed = true;
    }
    // The width is converted like an x coordinate, so it arrives in eighths.
    if (is_outline(a.word) && n > 0) a.w8 = pop_x8(ctx, &n);
    if (a.word == BOXROUND || a.word == RECTROUND) {
        if (n > 0) {
            a.corner_w = arg_plain_int(ctx, ctx->stack_top[0]);
            // One value serves both directions until a second one replaces the height.
            a.corner_h = a.corner_w;
            vm_pop(ctx);
            n--;
        }
        if (n > 0) {
            a.corner_h = arg_plain_int(ctx, ctx->stack_top[0]);
            vm_pop(ctx);
            n--;
        }
    }

    // Where the target lies on the current image's pixel grid.
    int64_t ox = 0, oy = 0;
    if (a.placed) {
        int64_t lx = INT64_MAX, ly = INT64_MAX, hx = INT64_MIN, hy = INT64_MIN;
        for (size_t i = 0; i + 1 < a.xy.size(); i += 2) {
            lx = std::min(lx, a.xy[i]), hx = std::max(hx, a.xy[i]);
            ly = std::min(ly, a.xy[i + 1]), hy = std::max(hy, a.xy[i + 1]);
        }
        // Turns the bounds into whole pixels with the end pixel included: a box from x 10 to 20
        // has lx 80 and hx 160, so left is 10 and width is 20 - 10 + 1 = 11.
        int64_t left = lx / 8, top = ly / 8;
        int64_t width = (hx + 7) / 8 - left + 1, height = (hy + 7) / 8 - top + 1;
        int64_t m = (a.w8 + 7) / 8;
        // Room on each side for strokes reaching past the points: a pen of 24 eighths is 3 pixels
        // and gives a margin of 2.
        int64_t margin = (a.word == LINE || is_polygon(a.word)) ? std::max<int64_t>(m - 1, 0) : 0;
        ox = left - margin, oy = top - margin;
        int64_t tw = width + 2 * margin, th = height + 2 * margin;
        if (!target) {
            image_object* cur = image_get_current(ctx);
            if (crop && cur) {
                // Only the part of the shape that can show on the current image.
                int64_t cl = std::max<int64_t>(crop->left, 0), ct = std::max<int64_t>(crop->top, 0);
                // The crop's right and bottom are inclusive, hence the - 1 on the image's sizes.
                int64_t cr = std::min<int64_t>(crop->right, image_header_width(cur) - 1);
                int64_t cb = std::min<int64_t>(crop->bottom, image_header_height(cur) - 1);
                int64_t l = std::max(ox, cl), t = std::max(oy, ct);
                int64_t r = std::min(ox + tw - 1, cr), b = std::min(oy + th - 1, cb);
                if (l > r || t > b) return finish(0);
                ox = l, oy = t, tw = r - l + 1, th = b - t + 1;
            }
            // Each side is tested before the product, so the multiplication cannot overflow.
            if (tw > INT32_MAX || th > INT32_MAX || tw * th > (int64_t{1} << 29)) return finish(0);
            // Direct drawing needs a crop: blend_shape writes to rows without bounds checks and
            // relies on the box having been cut to the image above.
            if (drawn && crop && cell_is_nil(name) && !source && blends_plainly(cur)) {
                paint_dirty_rect_hook(ctx, static_cast<int32_t>(ox), static_cast<int32_t>(oy),
                                      static_cast<int32_t>(ox + tw - 1), static_cast<int32_t>(oy + th - 1), true);
                blend_shape(cur, spec_of(a, a.xy), ox, oy, static_cast<int32_t>(tw), static_cast<int32_t>(th),
                            sysvar_int_value(ctx, SV_imagefastscale, 0) != 0);
                *drawn = true;
                return finish(0);
            }
            target = image_create_filled(ctx, static_cast<int32_t>(tw), static_cast<int32_t>(th), 32,
                                         cur ? cur->text.colour : 0);
            // Zeroing target first keeps finish from releasing a handle that names no image.
            if (!image_of(target)) return finish(target = 0);
            if (!cell_is_nil(name)) {
                if (value_cell* var = variable_global(ctx, name)) {
                    // One reference for the variable; target keeps its own for the caller.
                    cell_addref(cell_ref(target));
                    cell_store(var, cell_ref(target));
                }
            }
        }
        image_object* t = image_of(target);
        // An existing target is moved as well, so that its pixels line up with the coverage
        // computed from the same ox and oy.
        t->text.offset_x = static_cast<int32_t>(ox);
        t->text.offset_y = static_cast<int32_t>(oy);
    } else if (a.word != NONE) {
        if (!target) return finish(0);
        image_object* t = image_of(target);
        // Without coordinates the shape fills the target from its own corner: a 100 by 50 image
        // gives 800 by 400 eighths, and ox and oy stay 0.
        a.xy = {0, 0, int64_t{image_header_width(t)} * 8, int64_t{image_header_height(t)} * 8};
    }
    image_object* t = image_of(target);
    if (!t) return finish(0);
    if (a.word != NONE) {
        int32_t w = image_header_width(t), h = image_header_height(t);
        std::vector<uint8_t> cov(static_cast<size_t>(w) * static_cast<size_t>(h));
        plat::ShapeSpec s = spec_of(a, a.xy);
        plat::shape_coverage(s, ox, oy, w, h, cov.data(), w, sysvar_int_value(ctx, SV_imagefastscale, 0) != 0);
        write_alpha(t, &cov, nullptr);
    } else {
        write_alpha(t, nullptr, image_of(source));
    }
    // The new bytes come with the alpha flag switched on.
    t->text.alpha = 1;
    return finish(target);
}

void kw_imagealpha(script_context* ctx) { image_set_flag_attribute(ctx, &text_state::alpha); }
void kw_imageflipx(script_context* ctx) { image_set_flag_attribute(ctx, &text_state::flip_x); }
void kw_imageflipy(script_context* ctx) { image_set_flag_attribute(ctx, &text_state::flip_y); }

// Takes an image, then the variable that receives a new 32-bit image with the alpha as grey. If
// the image is not 32 bits deep, the new one keeps the pixels it was created with.
void kw_imagealphaget(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n >= 2) {
        value_cell* r = image_resolve_arg(ctx, &ctx->stack_top[0], NIL_CELL, 0);
        image_object* im = r ? image_of_cell(*r) : nullptr;
        if (im) {
            int32_t w = image_header_width(im), h = image_header_height(im);
            uint32_t g = image_create(ctx, w, h, 32, 0, nullptr, nullptr, nullptr, nullptr);
            image_object* grey = image_of(g);
            if (grey && grey->dc && im->dc && im->dc->bits == 32 && im->dc->pixels) {
                for (int32_t y = 0; y < h; y++) {
                    const uint8_t* s = plat::surface_row(im->dc, y);
                    uint8_t* d = plat::surface_row(grey->dc, y);
                    for (int32_t x = 0; x < w; x++) d[4 * x] = d[4 * x + 1] = d[4 * x + 2] = s[4 * x + 3];
                }
            }
            // The store hands over the creation's reference, so without a variable it is released
            // here. Storing after the copy lets both arguments name the same variable.
            if (value_cell* var = variable_find_or_create(ctx, ctx->stack_top[1])) cell_store(var, cell_ref(g));
            else cell_release(cell_ref(g));
        }
    }
    arg_drop(ctx, n);
}

void kw_imagealphaset(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    // Without a crop or drawn the shape is never painted directly; the outcome is an image or 0.
    uint32_t h = alpha_set_from_args(ctx, n, nullptr);
    if (h) vm_push(ctx, cell_ref(h));
    else vm_push_int(ctx, 0);
}
