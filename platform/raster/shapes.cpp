/*
 * Draws one-pixel outlines, solid and patterned fills, lines, polygons and flood fills straight
 * into a surface's pixels. Each drawing call first cuts its work to the surface's clip bounds, and
 * a colour given as RGB passes through raw_of to become the value stored at the surface's depth.
 * Solid runs end in fill_span, which does no clipping of its own, so the cut has to come before
 * it. Rectangles are built from surface_fill_raw, and polygons from fill_span for the interior and
 * surface_line for the edges. Where a shape has both brush and pen, the outline keeps its pixels
 * because it is drawn after the fill or chosen ahead of it.
 */
#include "platform/raster/shapes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace plat {

namespace {

// Sets pixels x0 .. x1 - 1 of row y to a raw value. The caller must have cut the span to the
// surface and keep x0 <= x1, since the length goes to memset as an unsigned size.
void fill_span(Surface* s, int32_t y, int32_t x0, int32_t x1, uint32_t raw) {
    uint8_t* row = surface_row(s, y);
    switch (s->bits) {
    case 8: std::memset(row + x0, static_cast<int>(raw & 255), static_cast<size_t>(x1 - x0)); break;
    case 32: {
        uint32_t* p = reinterpret_cast<uint32_t*>(row);
        for (int32_t x = x0; x < x1; x++) p[x] = raw;
        break;
    }
    case 24:
        for (int32_t x = x0; x < x1; x++) {
            // Three bytes a pixel, low byte of raw first.
            row[3 * x] = static_cast<uint8_t>(raw);
            row[3 * x + 1] = static_cast<uint8_t>(raw >> 8);
            row[3 * x + 2] = static_cast<uint8_t>(raw >> 16);
        }
        break;
    case 1:
    case 4: {
        // The pixels before the first whole byte and after the last one one at a time,
        // the whole bytes between at once.
        const int32_t per = 8 / s->bits;
        // a is x0 rounded up to a byte boundary and b is x1 rounded down, both held within the
        // span. At 1 bit with x0 = 3 and x1 = 21, a = 8 and b = 16: pixels 3 to 7 and 16 to 20 go
        // singly and one byte is filled whole. A span inside one byte, 3 to 6, gives a = b = 6, so
        // the first loop does it all.
        int32_t a = std::min(x1, (x0 + per - 1) / per * per), b = std::max(a, x1 / per * per);
        for (int32_t x = x0; x < a; x++) surface_set_raw(s, x, y, raw);
        // The pixel value repeated across the byte: at 4 bits, 0xA becomes 0xAA.
        uint8_t fill = s->bits == 1 ? ((raw & 1) ? 0xFF : 0x00) : static_cast<uint8_t>((raw & 15) * 0x11);
        if (b > a) std::memset(row + a / per, fill, static_cast<size_t>((b - a) / per));
        for (int32_t x = b; x < x1; x++) surface_set_raw(s, x, y, raw);
        break;
    }
    default:
        for (int32_t x = x0; x < x1; x++) surface_set_raw(s, x, y, raw);
        break;
    }
}

// A pixel through the clip region.
void plot(Surface* s, const RasterRect& clip, int32_t x, int32_t y, uint32_t raw) {
    if (x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom) surface_set_raw(s, x, y, raw);
}

// The raw value for a colour, with the top byte cleared at 32 bits, so pixels drawn from RGB
// colours store zero there.
uint32_t raw_of(const Surface* s, uint32_t rgb) {
    uint32_t raw = surface_raw_from_rgb(s, rgb);
    return s->bits == 32 ? raw & 0xFFFFFF : raw;
}

}  // namespace

void surface_fill_raw(Surface* s, RasterRect r, uint32_t raw) {
    if (!s || !s->pixels) return;
    r = raster_rect_intersect(r, surface_clip_bounds(s));
    if (raster_rect_empty(r)) return;
    for (int32_t y = r.top; y < r.bottom; y++) fill_span(s, y, r.left, r.right, raw);
}

void surface_fill_rect(Surface* s, RasterRect r, uint32_t rgb) {
    if (!s) return;
    // surface_fill_raw does the clipping and the test for missing pixels; only s itself must be
    // checked before raw_of reads its depth.
    surface_fill_raw(s, r, raw_of(s, rgb));
}

void surface_fill_pattern(Surface* s, RasterRect r, const Surface* pattern, int32_t org_x, int32_t org_y) {
    if (!s || !s->pixels || !pattern || !pattern->pixels) return;
    r = raster_rect_intersect(r, surface_clip_bounds(s));
    if (raster_rect_empty(r)) return;
    int32_t pw = pattern->width, ph = pattern->height;
    for (int32_t y = r.top; y < r.bottom; y++) {
        // The second remainder brings negative offsets into range, so the pattern repeats unbroken
        // on both sides of its origin: with ph = 8, y - org_y = -3 gives row 5.
        int32_t py = ((y - org_y) % ph + ph) % ph;
        for (int32_t x = r.left; x < r.right; x++) {
            int32_t px = ((x - org_x) % pw + pw) % pw;
            surface_set_raw(s, x, y, raw_of(s, surface_get_pixel(pattern, px, py)));
        }
    }
}

void surface_rectangle(Surface* s, int32_t left, int32_t top, int32_t right, int32_t bottom, const ShapePaint& paint) {
    if (!s || !s->pixels) return;
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    if (paint.pen) {
        // The interior stops one pixel short of the frame on each side: with left = 2 and right =
        // 10 it covers columns 3 to 8, and the pen takes 2 and 9.
        if (paint.brush) surface_fill_rect(s, RasterRect{left + 1, top + 1, right - 1, bottom - 1}, paint.brush_rgb);
        uint32_t raw = raw_of(s, paint.pen_rgb);
        // The min and max keep each side within the box when it is only one pixel thick or empty;
        // with top = bottom all four strips have no rows.
        surface_fill_raw(s, RasterRect{left, top, right, std::min(top + 1, bottom)}, raw);
        surface_fill_raw(s, RasterRect{left, std::max(bottom - 1, top), right, bottom}, raw);
        surface_fill_raw(s, RasterRect{left, top, std::min(left + 1, right), bottom}, raw);
        surface_fill_raw(s, RasterRect{std::max(right - 1, left), top, right, bottom}, raw);
    } else if (paint.brush) {
        surface_fill_rect(s, RasterRect{left, top, right, bottom}, paint.brush_rgb);
    }
}

void surface_ellipse(Surface* s, int32_t left, int32_t top, int32_t right, int32_t bottom, const ShapePaint& paint) {
    if (!s || !s->pixels) return;
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    int64_t w = int64_t{right} - left, h = int64_t{bottom} - top;
    if (w <= 0 || h <= 0) return;
    // With doubled coordinates the centre is (left + right - 1, top + bottom - 1) and
    // a pixel centre 2x + 1 - 1 = 2x; inside when dx^2 h^2 + dy^2 w^2 <= w^2 h^2.
    auto inside = [&](int64_t x, int64_t y) {
        // The box is tested unclipped, so a pixel at the clip edge does not count as outline
        // merely because its neighbour is cut off.
        if (x < left || x >= right || y < top || y >= bottom) return false;
        int64_t dx = 2 * x - (int64_t{left} + right - 1), dy = 2 * y - (int64_t{top} + bottom - 1);
        // In a 4 x 4 box, pixel (0, 0) has dx = dy = -3, giving 144 + 144 = 288 > 256, outside;
        // (1, 0) gives 16 + 144 = 160, inside. Only the four corners are lost.
        return dx * dx * h * h + dy * dy * w * w <= w * w * h * h;
    };
    RasterRect clip = raster_rect_intersect(surface_clip_bounds(s), RasterRect{left, top, right, bottom});
    uint32_t pen = paint.pen ? raw_of(s, paint.pen_rgb) : 0, brush = paint.brush ? raw_of(s, paint.brush_rgb) : 0;
    for (int32_t y = clip.top; y < clip.bottom; y++) {
        for (int32_t x = clip.left; x < clip.right; x++) {
            if (!inside(x, y)) continue;
            // An outline pixel is an inside pixel with at least one of its four direct neighbours
            // outside. Without a pen it is filled by the brush like the rest.
            bool edge = !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
            if (edge && paint.pen) surface_set_raw(s, x, y, pen);
            else if (paint.brush) surface_set_raw(s, x, y, brush);
        }
    }
}

// Draws from the first point up to, but not including, the second, so joined segments do not need
// to share a pixel and a segment of length zero draws nothing.
void surface_line(Surface* s, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t rgb) {
    if (!s || !s->pixels) return;
    RasterRect clip = surface_clip_bounds(s);
    if (raster_rect_empty(clip)) return;
    uint32_t raw = raw_of(s, rgb);
    // The walk with an error term (x steps while 2 err >= dy, y while 2 err <= dx)
    // puts step i of the longer axis at the shorter axis' offset
    // floor((2 minor i + major) / (2 major)). The steps whose pixels lie in the clip
    // region are found from that directly, so a segment far outside costs nothing.
    int64_t dx = std::llabs(int64_t{x2} - x1), dy = std::llabs(int64_t{y2} - y1);
    bool along_x = dx >= dy;
    int64_t major = along_x ? dx : dy, minor = along_x ? dy : dx;
    if (major == 0) return;
    int64_t m0 = along_x ? x1 : y1, n0 = along_x ? y1 : x1;
    // With minor = 0 the offset stays 0 for every step, so the -1 that ns then gets has no effect.
    int64_t ms = (along_x ? x1 < x2 : y1 < y2) ? 1 : -1, ns = (along_x ? y1 < y2 : x1 < x2) ? 1 : -1;
    int64_t mlo = along_x ? clip.left : clip.top, mhi = (along_x ? clip.right : clip.bottom) - 1;
    int64_t nlo = along_x ? clip.top : clip.left, nhi = (along_x ? clip.bottom : clip.right) - 1;
    // Steps whose longer-axis coordinate is inside.
    int64_t lo = 0, hi = major - 1;
    // Solves mlo <= m0 + ms * i <= mhi for i. Going from x = 10 to 0 with clip columns 0 to 4, lo
    // = 10 - 4 = 6 and hi stays 9, which draws x = 4 down to 1.
    if (ms > 0) {
        lo = std::max(lo, mlo - m0);
        hi = std::min(hi, mhi - m0);
    } else {
        lo = std::max(lo, m0 - mhi);
        hi = std::min(hi, m0 - mlo);
    }
    if (lo > hi) return;
    // The shorter-axis offset never falls as i grows: the steps where it is inside
    // form one run.
    auto minor_at = [&](int64_t i) {
        // Both factors can reach about 2^32, so the product needs 128 bits. For major = 4 and
        // minor = 2, steps 0 to 3 give offsets 0, 1, 1, 2.
        return n0 + ns * static_cast<int64_t>((static_cast<__int128>(2 * minor) * i + major) / (2 * major));
    };
    auto before = [&](int64_t i) {
        int64_t v = minor_at(i);
        return ns > 0 ? v < nlo : v > nhi;
    };
    auto inside = [&](int64_t i) {
        int64_t v = minor_at(i);
        return v >= nlo && v <= nhi;
    };
    int64_t a = lo, b = hi;
    while (a < b) {  // the first step that has reached the region
        int64_t m = a + (b - a) / 2;
        if (before(m)) a = m + 1;
        else b = m;
    }
    // The search also ends on a step that is not inside when the line never reaches the region or
    // is already past it; nothing is drawn then.
    if (!inside(a)) return;
    lo = a;
    b = hi;
    while (a < b) {  // the last step still inside
        // The middle is rounded up because a = m must make progress: rounded down, b = a + 1 would
        // give m = a for ever. Step a is inside throughout.
        int64_t m = a + (b - a + 1) / 2;
        if (inside(m)) a = m;
        else b = m - 1;
    }
    for (int64_t i = lo; i <= a; i++) {
        int64_t mv = m0 + ms * i, nv = minor_at(i);
        plot(s, clip, static_cast<int32_t>(along_x ? mv : nv), static_cast<int32_t>(along_x ? nv : mv), raw);
    }
}

// Fills by the even-odd rule, then draws the closed outline. Two points give no interior, only the
// line there and back.
void surface_polygon(Surface* s, const int32_t* xy, int32_t points, const ShapePaint& paint) {
    if (!s || !s->pixels || !xy || points < 2) return;
    RasterRect clip = surface_clip_bounds(s);
    if (paint.brush && points >= 3) {
        uint32_t raw = raw_of(s, paint.brush_rgb);
        int32_t ymin = INT32_MAX, ymax = INT32_MIN;
        for (int32_t i = 0; i < points; i++) {
            ymin = std::min(ymin, xy[2 * i + 1]);
            ymax = std::max(ymax, xy[2 * i + 1]);
        }
        ymin = std::max(ymin, clip.top);
        ymax = std::min(ymax, clip.bottom - 1);
        std::vector<double> xs;
        for (int32_t y = ymin; y <= ymax; y++) {
            double cy = y + 0.5;
            xs.clear();
            for (int32_t i = 0; i < points; i++) {
                int32_t j = (i + 1) % points;
                double ax = xy[2 * i], ay = xy[2 * i + 1], bx = xy[2 * j], by = xy[2 * j + 1];
                // Keeps only edges whose ends lie on different sides of the row centre, which also
                // rules out a zero divisor below. Vertices are whole numbers and cy ends in .5, so
                // no vertex lies on cy and a closed path crosses it an even number of times.
                if ((ay <= cy) == (by <= cy)) continue;
                xs.push_back(ax + (cy - ay) * (bx - ax) / (by - ay));
            }
            std::sort(xs.begin(), xs.end());
            // Even-odd: pixel centres from one crossing up to, not including, the next.
            for (size_t k = 0; k + 1 < xs.size(); k += 2) {
                double from = xs[k] - 0.5, to = xs[k + 1] - 0.5;
                // Crossings at 2.5 and 6.5 give from = 2 and to = 6, so pixels 2 to 5 are filled.
                // Pixel 6, whose centre is on the right crossing, is left to a shape that starts
                // there.
                int64_t x0 = static_cast<int64_t>(std::ceil(from)), x1 = static_cast<int64_t>(std::ceil(to)) - 1;
                // Clipping comes before the narrowing to 32 bits and meets fill_span's need for a
                // span within the surface.
                x0 = std::max<int64_t>(x0, clip.left);
                x1 = std::min<int64_t>(x1, clip.right - 1);
                if (x0 <= x1) fill_span(s, y, static_cast<int32_t>(x0), static_cast<int32_t>(x1) + 1, raw);
            }
        }
    }
    if (paint.pen) {
        for (int32_t i = 0; i < points; i++) {
            int32_t j = (i + 1) % points;
            // Each edge leaves out its last pixel, which the next edge draws as its first; the
            // modulo closes the path from the last point to the first.
            surface_line(s, xy[2 * i], xy[2 * i + 1], xy[2 * j], xy[2 * j + 1], paint.pen_rgb);
        }
    }
}

// Fills the area connected to (x, y) within the clip bounds. With border set, it spreads over
// every colour except rgb; otherwise only over rgb itself. Returns false, with nothing drawn, when
// the start is outside the bounds or may not be filled.
bool surface_flood_fill(Surface* s, int32_t x, int32_t y, uint32_t rgb, bool border, uint32_t fill_rgb) {
    if (!s || !s->pixels) return false;
    RasterRect clip = surface_clip_bounds(s);
    if (x < clip.left || y < clip.top || x >= clip.right || y >= clip.bottom) return false;
    int32_t w = clip.right - clip.left, h = clip.bottom - clip.top;
    rgb &= 0xFFFFFF;
    auto fillable = [&](int32_t px, int32_t py) {
        bool match = surface_get_pixel(s, px, py) == rgb;
        return border ? !match : match;
    };
    if (!fillable(x, y)) return false;
    // Spans are found on the colours as they were; a visited map keeps a fill colour
    // that itself counts as fillable from running forever.
    std::vector<uint8_t> seen(static_cast<size_t>(w) * static_cast<size_t>(h));
    auto at = [&](int32_t px, int32_t py) -> uint8_t& {
        // Indexed from the clip corner, so coordinates must be tested against the clip bounds
        // before they come here.
        return seen[static_cast<size_t>(py - clip.top) * static_cast<size_t>(w) + static_cast<size_t>(px - clip.left)];
    };
    uint32_t raw = raw_of(s, fill_rgb);
    std::vector<std::pair<int32_t, int32_t>> work{{x, y}};
    while (!work.empty()) {
        auto [px, py] = work.back();
        work.pop_back();
        // A seed may have been covered by another span since it was pushed, so it is tested again
        // when taken.
        if (at(px, py) || !fillable(px, py)) continue;
        int32_t l = px, r = px;
        while (l > clip.left && !at(l - 1, py) && fillable(l - 1, py)) l--;
        while (r + 1 < clip.right && !at(r + 1, py) && fillable(r + 1, py)) r++;
        for (int32_t i = l; i <= r; i++) at(i, py) = 1;
        // The neighbouring rows are searched only between l and r, so the fill does not leak
        // through diagonal gaps.
        for (int32_t ny : {py - 1, py + 1}) {
            if (ny < clip.top || ny >= clip.bottom) continue;
            bool in_run = false;
            for (int32_t i = l; i <= r; i++) {
                bool f = !at(i, ny) && fillable(i, ny);
                // One seed for each run is enough, since taking it widens the span both ways, even
                // beyond l and r.
                if (f && !in_run) work.emplace_back(i, ny);
                in_run = f;
            }
        }
    }
    // Pixels are written only once the search is over, because fillable reads the surface itself
    // and would otherwise see the new colour.
    for (int32_t py = clip.top; py < clip.bottom; py++)
        for (int32_t px = clip.left; px < clip.right; px++)
            if (at(px, py)) surface_set_raw(s, px, py, raw);
    return true;
}

}  // namespace plat
