/*
 * Fills a region outward from a seed pixel, one rectangle at a time. draw_flood_begin sets up the
 * state and checks the seed, then draw_flood_region takes seeds from a list, grows each into a
 * rectangle, marks it and queues new seeds along its four edges. The marks in the result image are
 * both the output and the record of visited pixels, so pixels already set in a reused result are
 * not entered again.
 */
#include "graphics/flood_region.h"

#include <algorithm>
#include <vector>

#include "graphics/draw_fill.h"
#include "graphics/image_object.h"

namespace {

// The area growth may cover: the clip rectangle cut to the image.
struct area {
    // All sides are inclusive; r < l or b < t is an empty area where nothing is fillable.
    int32_t l, t, r, b;
};

area flood_area(const image_object* im) {
    const rect16& c = im->text.clip_rect;
    return area{std::max<int32_t>(c.left, 0), std::max<int32_t>(c.top, 0),
                std::min<int32_t>(c.right, image_header_width(im) - 1),
                std::min<int32_t>(c.bottom, image_header_height(im) - 1)};
}

struct grower {
    flood_state* st;
    area a;
    int32_t ox, oy;  // the clip corner: result pixel 0, 0
    plat::Surface* res;

    // Counting pixels beyond the result as marked stops growth there, which also keeps the later
    // marking writes inside the result.
    bool marked(int32_t x, int32_t y) const {
        int32_t rx = x - ox, ry = y - oy;
        if (rx < 0 || ry < 0 || rx >= res->width || ry >= res->height) return true;  // no room to note it
        return plat::surface_get_raw(res, rx, ry) != 0;
    }
    // Compares squared colour distance, so no root is needed: channel differences of 3, 4 and 0
    // give 25, a match when tolerance_sq is 25 or more.
    bool matches(int32_t x, int32_t y) const {
        uint32_t p = flood_read_pixel(st->source, x, y);
        if (st->tolerance_sq == 0) return p == st->reference;
        int32_t d = 0;
        for (int c = 0; c < 24; c += 8) {
            int32_t v = static_cast<int32_t>((p >> c) & 255) - static_cast<int32_t>((st->reference >> c) & 255);
            d += v * v;
        }
        return d <= st->tolerance_sq;
    }
    // A marked pixel is never fillable. The fill ends because of this: every rectangle marks at
    // least its own seed.
    bool fillable(int32_t x, int32_t y) const {
        if (x < a.l || x > a.r || y < a.t || y > a.b || marked(x, y)) return false;
        return st->border_mode ? !matches(x, y) : matches(x, y);
    }
    bool column_fillable(int32_t x, int32_t t, int32_t b) const {
        for (int32_t y = t; y <= b; y++)
            if (!fillable(x, y)) return false;
        return true;
    }
    bool row_fillable(int32_t y, int32_t l, int32_t r) const {
        for (int32_t x = l; x <= r; x++)
            if (!fillable(x, y)) return false;
        return true;
    }
};

}  // namespace

uint32_t flood_read_pixel(const image_object* im, int32_t x, int32_t y) {
    if (!im || !im->dc || x < 0 || y < 0 || x >= im->dc->width || y >= im->dc->height) return 0xFFFFFFFF;
    if (im->pixels && im->bitmap && im->dc->bits >= 24) {
        const uint8_t* p = plat::surface_row(im->dc, y) + static_cast<ptrdiff_t>(x) * (im->dc->bits / 8);
        return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    }
    // Swaps the outer two bytes so both read paths agree: 0x112233 becomes 0x332211.
    uint32_t rgb = plat::surface_get_pixel(im->dc, x, y);
    return (rgb & 255) << 16 | (rgb & 0xFF00) | ((rgb >> 16) & 255);
}

void draw_flood_region(flood_state* st, rect16 seed) {
    if (!st || !st->source || !st->result || !st->result->dc) return;
    grower g{st, flood_area(st->source), 0, 0, st->result->dc};
    const rect16& c = st->source->text.clip_rect;
    // The origin is the clip corner before it is cut to the image: with a clip left of -5, image
    // column 0 is result column 5.
    g.ox = c.left;
    g.oy = c.top;
    // A work list of seeds in place of recursion, so that no region can exhaust the
    // stack; the filled set is the same.
    std::vector<std::pair<int32_t, int32_t>> work{{seed.left, seed.top}};
    while (!work.empty()) {
        auto [sx, sy] = work.back();
        work.pop_back();
        // A rectangle grown since this seed was queued may have covered it.
        if (!g.fillable(sx, sy)) continue;
        // Each side grows against the span won so far, so the order left, top, right, bottom
        // shapes the rectangle. Whatever it misses is reached from the edge seeds.
        int32_t l = sx, t = sy, r = sx, b = sy;
        while (g.column_fillable(l - 1, t, b)) l--;
        while (g.row_fillable(t - 1, l, r)) t--;
        while (g.column_fillable(r + 1, t, b)) r++;
        while (g.row_fillable(b + 1, l, r)) b++;
        rect16 found{static_cast<int16_t>(l), static_cast<int16_t>(t), static_cast<int16_t>(r), static_cast<int16_t>(b)};
        rect_union(&st->bounds, found);
        for (int32_t y = t; y <= b; y++)
            for (int32_t x = l; x <= r; x++) plat::surface_set_raw(g.res, x - g.ox, y - g.oy, 1);
        // Queues one seed per run: fillable columns 3 to 5 and 8 to 9 give seeds at 3 and 8.
        auto seed_row = [&](int32_t y) {
            bool run = false;
            for (int32_t x = l; x <= r; x++) {
                bool f = g.fillable(x, y);
                if (f && !run) work.emplace_back(x, y);
                run = f;
            }
        };
        auto seed_column = [&](int32_t x) {
            bool run = false;
            for (int32_t y = t; y <= b; y++) {
                bool f = g.fillable(x, y);
                if (f && !run) work.emplace_back(x, y);
                run = f;
            }
        };
        // Corners are not tested, so areas touching only diagonally stay separate.
        seed_row(t - 1);
        seed_row(b + 1);
        seed_column(l - 1);
        seed_column(r + 1);
    }
}

void draw_flood_begin(script_context* ctx, flood_state* st, image_object* source, int32_t x, int32_t y,
                      int32_t width, int32_t height, uint8_t border_mode, uint32_t colour, double percent) {
    if (!st || !source) return;
    st->ctx = ctx;
    st->source = source;
    st->border_mode = border_mode;
    // The high byte is dropped because pixels read inside the image have only 24 bits, and an
    // exact comparison would otherwise fail.
    st->reference = border_mode ? (colour & 0xFFFFFF) : flood_read_pixel(source, x, y);
    if (width <= 0 && height <= 0) {
        width = image_header_width(source);
        height = image_header_height(source);
    }
    // A result already present is kept, and width and height then have no effect.
    if (!st->result) st->result = image_of(image_create_filled(ctx, width, height, 1, 0));
    double t = percent * 0.01 * 765.0;
    double sq = t * t;
    // Limited before the cast, since converting an oversized double is undefined. 10 percent gives
    // 76.5 squared, stored as 5852.
    st->tolerance_sq = sq >= 2147483647.0 ? INT32_MAX : sq <= 0 ? 0 : static_cast<int32_t>(sq);
    st->bounds = rect16{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(x), static_cast<int16_t>(y)};
    // A seed outside the clip rectangle or the image grows nothing.
    area a = flood_area(source);
    if (x < a.l || x > a.r || y < a.t || y > a.b) return;
    draw_flood_region(st, st->bounds);
}
