/*
 * Carries out the plain drawing keywords and the tests for points and rectangles. A keyword takes
 * its argument count from arg_unframe, pops its values in order while that count goes down, and
 * drops what remains, so the stack stays balanced even with too few or too many arguments. Drawing
 * works on the current draw image: the touched area is marked dirty, the pixels change, and
 * draw_refresh shows the result. Shapes and flood fills run with the image's clip region selected
 * around the call, while lines and single pixels go through draw_plot_pixel.
 */
#include "graphics/draw_keywords.h"

#include <algorithm>
#include <vector>

#include "engine/context.h"
#include "engine/keyword_protocol.h"
#include "engine/object_table.h"
#include "graphics/coord_args.h"
#include "graphics/draw_fill.h"
#include "graphics/image_object.h"
#include "platform/raster/shape_spans.h"
#include "platform/raster/shapes.h"

namespace {

constexpr int32_t POLYGON_MAX_POINTS = 20000;

// Returns 0 without touching the stack when no argument is left. Callers that want another default
// test the count first.
int32_t pop_plain(script_context* ctx, int32_t* n) {
    if (*n <= 0) return 0;
    int32_t v = arg_plain_int(ctx, ctx->stack_top[0]);
    vm_pop(ctx);
    --*n;
    return v;
}

int32_t clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Takes 64-bit edges because centre plus radius can leave the 32-bit range; they are clamped
// rather than wrapped.
void mark(script_context* ctx, int64_t l, int64_t t, int64_t r, int64_t b) {
    paint_dirty_rect_hook(ctx, clamp32(l), clamp32(t), clamp32(r), clamp32(b), false);
}

// A shape through the image's clip region, in the draw colour.
void draw_shape(image_object* im, const plat::ShapeSpec& s) {
    if (!im || !im->dc) return;
    // The region is taken away again right after the shape, so the surface is left without one
    // whatever was selected before.
    image_select_clip_region(im);
    plat::surface_shape(im->dc, s, im->text.colour);
    image_release_clip_region(im);
}

plat::ShapeSpec box_spec(plat::ShapeKind kind, bool fill, int64_t l, int64_t t, int64_t r, int64_t b, int64_t pen) {
    plat::ShapeSpec s{};
    s.kind = kind;
    s.fill = fill;
    s.left = l, s.top = t, s.right = r, s.bottom = b;
    // A pen of zero or less draws as one pixel.
    s.pen = std::max<int64_t>(pen, 1);
    return s;
}

void circle(script_context* ctx, bool filled) {
    int32_t n = arg_unframe(ctx);
    if (n >= 3) {
        image_object* im = image_get_current(ctx);
        int64_t cx = coord_pop_x(ctx, &n), cy = coord_pop_y(ctx, &n), rx = coord_pop_x(ctx, &n);
        // A missing second radius copies the first: centre 100, 80 with radius 30 spans 70, 50 to
        // 130, 110. A thickness given for a filled circle is left in the count and dropped at the
        // end.
        int64_t ry = n > 0 ? coord_pop_y(ctx, &n) : rx;
        int64_t pen = (!filled && n > 0) ? pop_plain(ctx, &n) : 1;
        mark(ctx, cx - rx, cy - ry, cx + rx, cy + ry);
        draw_shape(im, box_spec(plat::ShapeKind::ellipse, filled, cx - rx, cy - ry, cx + rx, cy + ry, pen));
        draw_refresh(ctx);
    }
    arg_drop(ctx, n);
}

// Points x y, at most the polygon limit; pairs beyond it are dropped unread.
std::vector<int64_t> pop_points(script_context* ctx, int32_t* n, int64_t* l, int64_t* t, int64_t* r, int64_t* b) {
    std::vector<int64_t> xy;
    *l = *t = INT64_MAX;
    *r = *b = INT64_MIN;
    // A single leftover argument stays on the stack for the caller, which reads it as the pen
    // width. Without a pair the bounds keep their extreme start values, so callers make sure that
    // there is one.
    while (*n >= 2) {
        if (xy.size() / 2 >= static_cast<size_t>(POLYGON_MAX_POINTS)) {
            arg_drop(ctx, 2);
            *n -= 2;
            continue;
        }
        int64_t x = coord_pop_x(ctx, n), y = coord_pop_y(ctx, n);
        xy.push_back(x);
        xy.push_back(y);
        *l = std::min(*l, x), *r = std::max(*r, x), *t = std::min(*t, y), *b = std::max(*b, y);
    }
    return xy;
}

void polygon(script_context* ctx, bool filled) {
    int32_t n = arg_unframe(ctx);
    if (n >= 4) {
        image_object* im = image_get_current(ctx);
        int64_t l, t, r, b;
        std::vector<int64_t> xy = pop_points(ctx, &n, &l, &t, &r, &b);
        int64_t pen = 1;
        // Seven arguments are three points and a pen width; a filled polygon leaves the seventh to
        // arg_drop.
        if (!filled && n > 0) pen = std::max(pop_plain(ctx, &n), 1);
        // Half of a thick pen lies outside the points, so the dirty area grows by that much: 2
        // pixels on each side for a pen of 5.
        int64_t g = filled ? 0 : pen / 2;
        mark(ctx, l - g, t - g, r + g, b + g);
        if (im && im->dc) {
            int32_t count = static_cast<int32_t>(xy.size() / 2);
            if (!filled && pen <= 1) {
                // A one-pixel pen draws the outline as lines.
                std::vector<int32_t> p32(xy.size());
                for (size_t i = 0; i < xy.size(); i++) p32[i] = clamp32(xy[i]);
                image_select_clip_region(im);
                plat::surface_polygon(im->dc, p32.data(), count, plat::ShapePaint{true, im->text.colour, false, 0});
                image_release_clip_region(im);
            } else {
                plat::ShapeSpec s{};
                s.kind = plat::ShapeKind::polygon;
                s.fill = filled;
                s.pen = pen;
                // The shape only points into xy, which has to live until draw_shape returns.
                s.points = xy.data();
                s.count = count;
                draw_shape(im, s);
            }
        }
        draw_refresh(ctx);
    }
    arg_drop(ctx, n);
}

// Floor of a * b / c for a, b >= 0 and c > 0.
int64_t mul_div(int64_t a, int64_t b, int64_t c) {
    // The product needs 128 bits: a step and a side can both come close to 2^32, and their product
    // would overflow 64.
    return static_cast<int64_t>(static_cast<__int128>(a) * b / c);
}

// One segment of the Bresenham walk without its end point, limited to the steps
// whose pixels lie in the image: step i is at (x0 + sx i, y0 + sy floor(i dy / dx))
// along x (and the same with the axes exchanged), so the visible steps are found
// directly and a segment far outside costs nothing.
void line_segment(script_context* ctx, image_object* im, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                  uint32_t colour) {
    int64_t dx = x1 > x0 ? x1 - x0 : x0 - x1, dy = y1 > y0 ? y1 - y0 : y0 - y1;
    int64_t sx = x1 < x0 ? -1 : 1, sy = y1 < y0 ? -1 : 1;
    // The longer side is the major axis and moves one pixel per step; the shorter one follows.
    // With dx 10 and dy 4, step 5 has a minor offset of floor(20 / 10) = 2.
    bool along_x = dy < dx;
    int64_t major = along_x ? dx : dy, minor = along_x ? dy : dx;
    // A segment between equal points has no steps, and this return also keeps the division by
    // major valid.
    if (major == 0) return;
    int64_t w = image_header_width(im), h = image_header_height(im);
    int64_t m0 = along_x ? x0 : y0, n0 = along_x ? y0 : x0, ms = along_x ? sx : sy, ns = along_x ? sy : sx;
    int64_t mlim = along_x ? w : h, nlim = along_x ? h : w;
    // Steps with the major coordinate inside [0, mlim).
    int64_t lo = 0, hi = major - 1;
    // Solves 0 <= m0 + ms i < mlim for i. Starting at -5 on a width of 100 and going right for 200
    // steps, the visible steps are 5 to 104.
    if (ms > 0) {
        lo = std::max(lo, -m0);
        hi = std::min(hi, mlim - 1 - m0);
    } else {
        lo = std::max(lo, m0 - (mlim - 1));
        hi = std::min(hi, m0);
    }
    if (lo > hi) return;
    // The minor offset floor(i minor / major) grows with i: keep the steps where the
    // minor coordinate is inside [0, nlim).
    auto minor_at = [&](int64_t i) { return n0 + ns * mul_div(i, minor, major); };
    auto inside = [&](int64_t i) {
        int64_t v = minor_at(i);
        return v >= 0 && v < nlim;
    };
    auto before = [&](int64_t i) {  // the walk has not reached the image yet at step i
        int64_t v = minor_at(i);
        return ns > 0 ? v < 0 : v >= nlim;
    };
    int64_t a = lo, b = hi;
    // A binary search works because the minor coordinate moves in one direction only, so before is
    // true up to some step and false from there on.
    while (a < b) {  // first step not before the image
        int64_t m = a + (b - a) / 2;
        if (before(m)) a = m + 1;
        else b = m;
    }
    lo = a;
    // The step found may already lie beyond the far edge, or the walk may end before reaching the
    // image; inside catches both.
    if (lo > hi || !inside(lo)) return;
    a = lo, b = hi;
    while (a < b) {  // last step inside
        // The middle is rounded up here because a is set to m: rounded down, a range of two steps
        // would never shrink.
        int64_t m = a + (b - a + 1) / 2;
        if (inside(m)) a = m;
        else b = m - 1;
    }
    hi = a;
    for (int64_t i = lo; i <= hi; i++) {
        int64_t mv = m0 + ms * i, nv = minor_at(i);
        draw_plot_pixel(ctx, im, static_cast<int32_t>(along_x ? mv : nv), static_cast<int32_t>(along_x ? nv : mv),
                        colour);
    }
}

bool overlap_range(int32_t a1, int32_t a2, int32_t b1, int32_t b2) {
    return (a1 < b1 && b1 <= a2) || (b1 <= a1 && a1 <= b2);
}

}  // namespace

void draw_refresh(script_context* ctx) {
    paint_refresh_hook(ctx);
}

// Sets one pixel, mixed with the old one when the image has a filter. Only the image bounds limit
// it; the clip rectangle is not looked at.
void draw_plot_pixel(script_context* ctx, image_object* im, int32_t x, int32_t y, uint32_t colour) {
    paint_dirty_rect_hook(ctx, x, y, x, y, false);
    if (!im || !im->dc) return;
    bool inside = x >= 0 && y >= 0 && x < image_header_width(im) && y < image_header_height(im);
    bool direct = im->pixels && im->bitmap && (im->dc->bits == 24 || im->dc->bits == 32);
    int32_t f = im->text.filter;
    // A filter of 0 writes the colour as it is. Otherwise the old value moves towards the new one
    // by (256 - f) / 256: old 200, new 100 and filter 128 give 200 - (100 * 128 >> 8) = 150. A
    // larger filter in 1..255 keeps more of the old pixel.
    if (f != 0) {
        uint32_t old = 0xFFFFFFFF;
        if (inside) {
            if (direct) {
                const uint8_t* p = plat::surface_row(im->dc, y) + static_cast<ptrdiff_t>(x) * (im->dc->bits / 8);
                old = uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
            } else {
                old = plat::surface_get_pixel(im->dc, x, y);
            }
        }
        uint32_t mixed = 0;
        for (int sh = 0; sh < 24; sh += 8) {
            int32_t o = static_cast<int32_t>((old >> sh) & 255), c = static_cast<int32_t>((colour >> sh) & 255);
            // 32-bit arithmetic as it wraps: a filter far outside 0..255 overflows.
            auto product = static_cast<int32_t>(static_cast<uint32_t>(o - c) * (256u - static_cast<uint32_t>(f)));
            int32_t v = static_cast<int32_t>(static_cast<uint32_t>(o) - static_cast<uint32_t>(product >> 8));
            mixed |= (static_cast<uint32_t>(v) & 255) << sh;
        }
        colour = mixed;
    }
    if (!inside) return;
    if (direct) {
        uint8_t* p = plat::surface_row(im->dc, y) + static_cast<ptrdiff_t>(x) * (im->dc->bits / 8);
        p[0] = static_cast<uint8_t>(colour), p[1] = static_cast<uint8_t>(colour >> 8);
        p[2] = static_cast<uint8_t>(colour >> 16);
    } else {
        // A clip region on the surface could swallow the pixel, so it is lifted for the write and
        // put back as it was.
        plat::RasterRect saved = im->dc->clip;
        bool had = im->dc->has_clip;
        plat::surface_select_clip(im->dc, nullptr);
        plat::surface_set_pixel(im->dc, x, y, colour & 0xFFFFFF);
        if (had) plat::surface_select_clip(im->dc, &saved);
    }
}

void kw_drawbox(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    image_object* im = n >= 4 ? image_get_current(ctx) : nullptr;
    while (n >= 4) {
        int32_t x1 = coord_pop_x(ctx, &n), y1 = coord_pop_y(ctx, &n), x2 = coord_pop_x(ctx, &n),
                y2 = coord_pop_y(ctx, &n);
        // Only a single argument left after the corners counts as the thickness. Five arguments
        // are a box and its thickness, eight are two boxes of thickness 1, nine give the thickness
        // to the second box alone.
        int32_t thickness = n == 1 ? pop_plain(ctx, &n) : 1;
        if (im) draw_box_outline(ctx, im, x1, y1, x2, y2, thickness, im->text.colour, true, true);
        draw_refresh(ctx);
    }
    arg_drop(ctx, n);
}

void kw_drawboxround(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n >= 4) {
        image_object* im = image_get_current(ctx);
        int64_t x1 = coord_pop_x(ctx, &n), y1 = coord_pop_y(ctx, &n), x2 = coord_pop_x(ctx, &n),
                y2 = coord_pop_y(ctx, &n);
        // The corners are put in order first, so the shape and the dirty area get left before
        // right and top before bottom.
        if (x1 > x2) std::swap(x1, x2);
        if (y1 > y2) std::swap(y1, y2);
        int64_t pen = n > 0 ? std::max(pop_plain(ctx, &n), 1) : 1;
        // Without a corner width it is 16, and a missing height copies the width.
        int64_t cw = n > 0 ? pop_plain(ctx, &n) : 16;
        int64_t ch = n > 0 ? pop_plain(ctx, &n) : cw;
        plat::ShapeSpec s = box_spec(plat::ShapeKind::round_rect, false, x1, y1, x2, y2, pen);
        s.corner_w = std::max<int64_t>(cw, 0);
        s.corner_h = std::max<int64_t>(ch, 0);
        mark(ctx, x1, y1, x2, y2);
        draw_shape(im, s);
        draw_refresh(ctx);
    }
    arg_drop(ctx, n);
}

void kw_drawcircle(script_context* ctx) { circle(ctx, false); }
void kw_drawcirclefilled(script_context* ctx) { circle(ctx, true); }

void kw_drawclear(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    image_object* im = image_get_current(ctx);
    uint32_t c = n > 0 ? color_pop_arg(ctx, &n) : (im ? im->text.colour : 0);
    arg_drop(ctx, n);
    if (!im) return;
    // The colour also becomes the image's background colour, even when it came from the draw
    // colour for lack of an argument.
    im->text.back_colour = c;
    int32_t w = image_header_width(im), h = image_header_height(im);
    paint_dirty_rect_hook(ctx, 0, 0, w - 1, h - 1, false);
    draw_fill_rect(im, 0, 0, w - 1, h - 1, c);
    draw_refresh(ctx);
}

void kw_drawdensity(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    image_object* im = image_get_current(ctx);
    int32_t x = n > 0 ? pop_plain(ctx, &n) : 96;
    // One value serves both directions, and none gives 96 by 96.
    int32_t y = n > 0 ? pop_plain(ctx, &n) : x;
    arg_drop(ctx, n);
    if (im) im->text.resolution_x = x, im->text.resolution_y = y;
}

void kw_drawfilter(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    int32_t f = n > 0 ? pop_plain(ctx, &n) : 0;
    // With nothing after the filter it is set on the current image; otherwise on each image the
    // remaining arguments name, and an argument that gives no image is passed over.
    if (n == 0) {
        if (image_object* im = image_get_current(ctx)) im->text.filter = f;
        return;
    }
    while (n > 0) {
        value_cell* r = image_resolve_arg(ctx, &ctx->stack_top[0], NIL_CELL, 0);
        if (image_object* im = r ? image_of_cell(*r) : nullptr) im->text.filter = f;
        vm_pop(ctx);
        n--;
    }
}

void kw_drawflood(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n >= 2) {
        image_object* im = image_get_current(ctx);
        int32_t x = coord_pop_x(ctx, &n), y = coord_pop_y(ctx, &n);
        int32_t mode = n > 0 ? pop_plain(ctx, &n) : 0;
        bool given = n > 0;
        uint32_t c = given ? color_pop_arg(ctx, &n) : 0;
        if (im && im->dc) {
            // Without a colour argument the pixel under the starting point supplies it, which must
            // be read before the fill changes it.
            if (!given) c = plat::surface_get_pixel(im->dc, x, y);
            // How far the fill will spread is not known beforehand, so the whole image is marked.
            paint_dirty_rect_hook(ctx, 0, 0, image_header_width(im) - 1, image_header_height(im) - 1, false);
            image_select_clip_region(im);
            plat::surface_flood_fill(im->dc, x, y, c & 0xFFFFFF, mode != 0, im->text.colour);
            image_release_clip_region(im);
            draw_refresh(ctx);
        }
    }
    arg_drop(ctx, n);
}

void kw_drawinside(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    int32_t found = 0;
    if (n >= 4) {
        int32_t x1 = coord_pop_x(ctx, &n), y1 = coord_pop_y(ctx, &n), x2 = coord_pop_x(ctx, &n),
                y2 = coord_pop_y(ctx, &n);
        // Tests the points one by one against the rectangle, edges included, and stops at the
        // first hit; the untested ones are dropped. The answer, 1 or 0, is pushed even when there
        // are too few arguments, so a script gets a result in every case.
        while (n >= 2 && !found) {
            int32_t x = pop_plain(ctx, &n), y = pop_plain(ctx, &n);
            found = (x1 <= x && x <= x2 && y1 <= y && y <= y2) ? 1 : 0;
        }
    }
    arg_drop(ctx, n);
    vm_push_int(ctx, found);
}

void kw_drawline(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n < 4) {
        arg_drop(ctx, n);
        return;
    }
    image_object* im = image_get_current(ctx);
    int64_t x0 = coord_pop_x(ctx, &n), y0 = coord_pop_y(ctx, &n);
    // The end of each segment is the start of the next. As line_segment leaves out its end point,
    // joints are plotted once, which matters when a filter mixes colours, and the very last point
    // is not plotted.
    while (n >= 2) {
        int64_t x1 = coord_pop_x(ctx, &n), y1 = coord_pop_y(ctx, &n);
        if (im && im->dc) line_segment(ctx, im, x0, y0, x1, y1, im->text.colour);
        x0 = x1, y0 = y1;
    }
    draw_refresh(ctx);
    arg_drop(ctx, n);
}

void draw_move_area(script_context* ctx, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x, int32_t y) {
    // The area is copied to a temporary image first, so source and target may overlap without the
    // copy reading pixels it has just written.
    uint32_t h = image_grab_area(ctx, x1, y1, x2, y2, 0, false);
    if (image_object* tmp = image_of(h)) {
        image_put(ctx, h, x, y, false);
        image_destroy_temp(&tmp);
    }
}

void kw_drawmove(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    // Each group of six is one move: two source corners, then the target position. Groups run in
    // order, so a later one sees the result of the earlier ones.
    while (n >= 6) {
        int32_t v[6];
        for (int32_t& e : v) e = pop_plain(ctx, &n);
        draw_move_area(ctx, v[0], v[1], v[2], v[3], v[4], v[5]);
    }
    arg_drop(ctx, n);
}

void kw_drawoverlap(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    int32_t found = 0;
    if (n >= 4) {
        int32_t ax1 = coord_pop_x(ctx, &n), ay1 = coord_pop_y(ctx, &n), ax2 = coord_pop_x(ctx, &n),
                ay2 = coord_pop_y(ctx, &n);
        while (n >= 4 && !found) {
            int32_t bx1 = pop_plain(ctx, &n), by1 = pop_plain(ctx, &n), bx2 = pop_plain(ctx, &n),
                    by2 = pop_plain(ctx, &n);
            // Rectangles are given by their corners here, with the far edge included, so they must
            // meet on both axes to count.
            found = overlap_range(ax1, ax2, bx1, bx2) && overlap_range(ay1, ay2, by1, by2) ? 1 : 0;
        }
    }
    arg_drop(ctx, n);
    vm_push_int(ctx, found);
}

// Every rectangle as x, y, width and height; two overlap when they share a pixel.
void kw_drawoverlaps(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    int32_t found = 0;
    if (n >= 4) {
        int64_t x = coord_pop_x(ctx, &n), y = coord_pop_y(ctx, &n), w = coord_pop_x(ctx, &n),
                h = coord_pop_y(ctx, &n);
        while (n >= 4 && !found) {
            int64_t bx = pop_plain(ctx, &n), by = pop_plain(ctx, &n), bw = pop_plain(ctx, &n),
                    bh = pop_plain(ctx, &n);
            // The far edges are exclusive: x 0 with width 10 covers 0..9 and does not meet a
            // rectangle starting at 10. A width or height of zero or less never overlaps. The sums
            // are formed in 64 bits and cannot overflow.
            found = w > 0 && h > 0 && bw > 0 && bh > 0 && x < bx + bw && bx < x + w && y < by + bh && by < y + h;
        }
    }
    arg_drop(ctx, n);
    vm_push_int(ctx, found);
}

void kw_drawpixel(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    image_object* im = image_get_current(ctx);
    // Points come in pairs, so an odd count means that a colour stands in front: five arguments
    // are a colour and two points, four are two points in the draw colour.
    uint32_t c = (n & 1) ? color_pop_arg(ctx, &n) : (im ? im->text.colour : 0);
    while (n >= 2) {
        int32_t x = coord_pop_x(ctx, &n), y = coord_pop_y(ctx, &n);
        draw_plot_pixel(ctx, im, x, y, c);
        draw_refresh(ctx);
    }
    arg_drop(ctx, n);
}

void kw_drawpolygon(script_context* ctx) { polygon(ctx, false); }
void kw_drawpolygonfilled(script_context* ctx) { polygon(ctx, true); }

void kw_drawrect(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    image_object* im = n >= 4 ? image_get_current(ctx) : nullptr;
    while (n >= 4) {
        int32_t x1 = coord_pop_x(ctx, &n), y1 = coord_pop_y(ctx, &n), x2 = coord_pop_x(ctx, &n),
                y2 = coord_pop_y(ctx, &n);
        // The four values are already popped at this point, so skipping a rectangle still moves on
        // to the next and the loop ends.
        if (!im) continue;
        if (x1 > x2) std::swap(x1, x2);
        if (y1 > y2) std::swap(y1, y2);
        const rect16& c = im->text.clip_rect;
        // A rectangle wholly outside the clip rectangle is neither marked nor shown.
        if (x2 < c.left || x1 > c.right || y2 < c.top || y1 > c.bottom) continue;
        x1 = std::max(x1, 0), y1 = std::max(y1, 0);
        x2 = std::min(x2, image_header_width(im) - 1), y2 = std::min(y2, image_header_height(im) - 1);
        paint_dirty_rect_hook(ctx, x1, y1, x2, y2, false);
        draw_fill_rect(im, x1, y1, x2, y2, im->text.colour);
        draw_refresh(ctx);
    }
    arg_drop(ctx, n);
}

void kw_drawrectround(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n >= 4) {
        image_object* im = image_get_current(ctx);
        int64_t x1 = coord_pop_x(ctx, &n), y1 = coord_pop_y(ctx, &n), x2 = coord_pop_x(ctx, &n),
                y2 = coord_pop_y(ctx, &n);
        int64_t cw = n > 0 ? coord_pop_x(ctx, &n) : 16;
        int64_t ch = n > 0 ? coord_pop_y(ctx, &n) : cw;
        // A filled shape has no outline, so the pen is fixed at 1 and the arguments after the
        // corners are the corner sizes.
        plat::ShapeSpec s = box_spec(plat::ShapeKind::round_rect, true, x1, y1, x2, y2, 1);
        s.corner_w = std::max<int64_t>(cw, 0);
        s.corner_h = std::max<int64_t>(ch, 0);
        mark(ctx, x1, y1, x2, y2);
        draw_shape(im, s);
        draw_refresh(ctx);
    }
    arg_drop(ctx, n);
}

void kw_drawregion(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    image_object* im = image_get_current(ctx);
    if (im) {
        // c refers to the image's own clip rectangle, so assigning to it changes the image. The
        // region first becomes the whole image and stays so unless four values follow.
        rect16& c = im->text.clip_rect;
        c = rect16{0, 0, static_cast<int16_t>(image_header_width(im) - 1),
                   static_cast<int16_t>(image_header_height(im) - 1)};
        if (n >= 4) {
            int32_t v[4];
            for (int i = 0; i < 4; i++) v[i] = i & 1 ? coord_pop_y(ctx, &n) : coord_pop_x(ctx, &n);
            // Keeps the low 16 bits, so values beyond the 16-bit range wrap: 40000 becomes -25536.
            auto k = [](int32_t x) { return static_cast<int16_t>(static_cast<uint16_t>(x)); };
            c = rect16{k(v[0]), k(v[1]), k(v[2]), k(v[3])};
        }
        // The text cursor moves to the region's top left corner, and the indent and line height
        // are reset so that text starts afresh there.
        im->text.cursor_x = c.left;
        im->text.cursor_y = c.top;
        im->text.indent_set = 0;
        im->text.parse_state.line_height_max = 0;
    }
    arg_drop(ctx, n);
}
