/*
 * Fills rectangles on an image, builds box outlines from such fills, and passes dirty areas and
 * refreshes to the painting hooks. An outline is drawn ring by ring, each ring as up to four bars
 * that go through draw_bar to draw_fill_rect, where the final cut to the clip rectangle and the
 * image happens. Rectangles here have inclusive corners, while the surface functions take an
 * exclusive right and bottom edge, so one is added on the way to them.
 */
#include "graphics/draw_fill.h"

#include <algorithm>
#include <climits>

#include "graphics/image_object.h"
#include "platform/raster/shapes.h"

namespace {

// The rectangle cut to the clip rectangle and the image; false when nothing is left.
bool cut_to_image(const image_object* im, int32_t& l, int32_t& t, int32_t& r, int32_t& b) {
    const rect16& c = im->text.clip_rect;
    // With a clip rectangle of 10..200 on an image 100 wide, the span -5..150 becomes 10..99. A
    // span wholly outside ends up with l above r, which is the false result.
    l = std::max({l, static_cast<int32_t>(c.left), 0});
    t = std::max({t, static_cast<int32_t>(c.top), 0});
    r = std::min({r, static_cast<int32_t>(c.right), image_header_width(im) - 1});
    b = std::min({b, static_cast<int32_t>(c.bottom), image_header_height(im) - 1});
    return l <= r && t <= b;
}

}  // namespace

void paint_dirty_rect_hook(script_context* ctx, int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool clip) {
    const image_hooks& h = image_hooks_get();
    // The hook may be unset, and drawing on an image other than the screen reports nothing.
    if (h.dirty_rect && image_current_is_screen(ctx)) h.dirty_rect(ctx, x1, y1, x2, y2, clip);
}

void paint_refresh_hook(script_context* ctx) {
    if (image_hooks_get().refresh) image_hooks_get().refresh(ctx);
}

void draw_fill_rect(image_object* im, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour) {
    if (!im || !im->dc) return;
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    if (!cut_to_image(im, x1, y1, x2, y2)) return;
    plat::Surface* s = im->dc;
    // Writing straight into the rows needs pixel memory at 24 or 32 bits per pixel; other surfaces
    // take the slower call at the end.
    if (im->pixels && im->bitmap && (s->bits == 24 || s->bits == 32)) {
        int32_t n = x2 - x1 + 1;
        // The run is as wide as the stride only when the rectangle spans the full row, so no bytes
        // between rows are overwritten.
        if (s->bits == 32 && n * 4 == s->stride) {
            // Whole rows: one run from the bottom row of the rectangle upwards.
            uint32_t* p = reinterpret_cast<uint32_t*>(plat::surface_row(s, y2));
            size_t count = static_cast<size_t>(n) * static_cast<size_t>(y2 - y1 + 1);
            std::fill(p, p + count, colour);
            return;
        }
        for (int32_t y = y2; y >= y1; y--) {
            uint8_t* row = plat::surface_row(s, y);
            if (s->bits == 32) {
                uint32_t* p = reinterpret_cast<uint32_t*>(row) + x1;
                std::fill(p, p + n, colour);
            } else {
                for (int32_t x = x1; x <= x2; x++) {
                    // The low byte of the colour comes first in memory: 0x112233 is stored as
                    // 0x33, 0x22, 0x11.
                    row[3 * x] = static_cast<uint8_t>(colour);
                    row[3 * x + 1] = static_cast<uint8_t>(colour >> 8);
                    row[3 * x + 2] = static_cast<uint8_t>(colour >> 16);
                }
            }
        }
        return;
    }
    plat::surface_fill_rect(s, plat::RasterRect{x1, y1, x2 + 1, y2 + 1}, colour);
}

void draw_fill_rect_refresh(script_context* ctx, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour) {
    // The area is reported before the fill and shown after it, so the refresh finds both the new
    // pixels and the dirty mark.
    paint_dirty_rect_hook(ctx, x1, y1, x2, y2, true);
    draw_fill_rect(image_get_current(ctx), x1, y1, x2, y2, colour);
    paint_refresh_hook(ctx);
}

void draw_bar(script_context* ctx, image_object* im, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour,
              bool clip_mode, bool mark_dirty) {
    if (!im) return;
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    const rect16& c = im->text.clip_rect;
    int32_t w = image_header_width(im), h = image_header_height(im);
    bool meets = clip_mode ? (x2 >= c.left && x1 <= c.right && y2 >= c.top && y1 <= c.bottom)
                           : (x2 >= 0 && x1 < w && y2 >= 0 && y1 < h);
    // A bar that misses the area is neither marked nor filled.
    if (!meets) return;
    if (mark_dirty) {
        int32_t l = x1, t = y1, r = x2, b = y2;
        if (clip_mode) {
            l = std::max(l, 0), t = std::max(t, 0), r = std::min(r, w - 1), b = std::min(b, h - 1);
        } else {
            l = std::max<int32_t>(l, c.left), t = std::max<int32_t>(t, c.top);
            r = std::min<int32_t>(r, c.right), b = std::min<int32_t>(b, c.bottom);
        }
        paint_dirty_rect_hook(ctx, l, t, r, b, false);
    }
    draw_fill_rect(im, x1, y1, x2, y2, colour);
}

void draw_box_outline(script_context* ctx, image_object* im, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                      int32_t thickness, uint32_t colour, bool clip_mode, bool mark_dirty) {
    // INT32_MIN has no positive counterpart, so negating it below would overflow.
    if (thickness == 0 || thickness == INT32_MIN || !im) return;
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    // Edges are kept in 64 bits because a huge thickness can move them past the 32-bit range; bar
    // clamps them again before they are passed on.
    int64_t left = x1, top = y1, right = x2, bottom = y2;
    int32_t s = 1, rings = thickness;
    if (thickness < 0) {
        // An outward outline starts one pixel outside: a box 10..20 with thickness -2 gets rings
        // at 9..21 and 8..22, while thickness 2 gives 10..20 and 11..19.
        left--, top--, right++, bottom++;
        s = -1;
        rings = -thickness;
    }
    int64_t w = image_header_width(im), h = image_header_height(im);
    auto bar = [&](int64_t a, int64_t b, int64_t c, int64_t d) {
        auto k = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2)); };
        draw_bar(ctx, im, k(a), k(b), k(c), k(d), colour, clip_mode, mark_dirty);
    };
    for (int64_t i = 0; i < rings; i++) {
        if (s < 0) {
            // Rings that cannot reach the image yet are skipped at once.
            int64_t k = std::max({int64_t{0}, left - (w - 1), top - (h - 1), -right, -bottom});
            // With an image 100 wide and left at 300, k is 201: left lands on 99, the last column,
            // and 201 rings are counted as done without a loop.
            if (k > 0) {
                left -= k, top -= k, right += k, bottom += k;
                i += k;
                if (i >= rings) break;
            }
        }
        // Outward rings that surround the whole image draw nothing any more.
        if (s < 0 && left < 0 && top < 0 && right >= w && bottom >= h) break;
        if (s > 0) {
            // Inward rings shrink: once one misses the image, so do all after it.
            if (left > w - 1 || right < 0 || top > h - 1 || bottom < 0) break;
            // Rings around the whole image draw nothing until an edge reaches it.
            int64_t k = std::min({-left, right - (w - 1), -top, bottom - (h - 1), (right - left - 2) / 2,
                                  (bottom - top - 2) / 2, int64_t{rings} - 1 - i});
            // For a box -50..149 both ways on a 100 by 100 image with thickness 60, k is 50, so
            // the next ring is 0..99. The other limits keep at least one ring to draw and stop the
            // sides from crossing.
            if (k > 0) {
                left += k, top += k, right -= k, bottom -= k;
                i += k;
            }
        }
        bar(left, top, left, bottom);
        bar(right, top, right, bottom);
        bool across = false, down = false;
        // The vertical bars already hold the corners, so the horizontal ones run from left + 1 to
        // right - 1. At a width of one or two pixels the verticals cover everything.
        if (right - left > 1) {
            bar(left + 1, top, right - 1, top);
            bar(left + 1, bottom, right - 1, bottom);
            left += s;
            right -= s;
            across = true;
        }
        if (bottom - top > 1) {
            top += s;
            bottom -= s;
            down = true;
        }
        // Once an inward ring stops shrinking along either side, every ring after
        // it covers only pixels it covered.
        if (!across || !down) break;
    }
}

void image_select_clip_region(image_object* im) {
    if (!im || !im->dc) return;
    // An earlier region is dropped first, and clip_region records whether one is selected, so the
    // two functions must be used as a pair around the drawing.
    image_release_clip_region(im);
    const rect16& c = im->text.clip_rect;
    plat::RasterRect r{c.left, c.top, c.right + 1, c.bottom + 1};
    plat::surface_select_clip(im->dc, &r);
    im->text.clip_region = 1;
}

void image_release_clip_region(image_object* im) {
    if (!im || !im->dc) return;
    plat::surface_select_clip(im->dc, nullptr);
    im->text.clip_region = 0;
}

uint32_t image_create_filled(script_context* ctx, int32_t width, int32_t height, int32_t bits, uint32_t colour) {
    uint32_t h = image_create_like_current(ctx, width, height, bits, 0, nullptr);
    if (image_object* im = image_of(h)) {
        // The size is read back from the image itself, and the handle is returned even when no
        // image stands behind it, so callers have to look it up and check.
        int32_t w = image_header_width(im), hh = image_header_height(im);
        draw_fill_rect(im, 0, 0, w - 1, hh - 1, colour);
    }
    return h;
}
