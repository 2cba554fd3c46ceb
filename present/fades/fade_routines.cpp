#include "present/fades/fade_routines.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "engine/clock.h"
#include "engine/heap.h"
#include "engine/object_table.h"
#include "graphics/image_object.h"
#include "platform/raster/blit.h"
#include "platform/raster/mix_rows.h"
#include "present/paint.h"

const char* const fade_transition_words[FADE_TRANSITIONS] = {
    nullptr,          "leftright",      "rightleft",      "vwipein",          "vwipeout",
    "hfingersin",     "hfingersrightleft", "splitrightleft", "splitrightright", "updown",
    "downup",         "hwipeoutin",     "hwipeinout",     "vfingers",         "louvers",
    "splitupdown",    "quarters",       "fingers",        "fingerssparkle",   "slideupdown",
    "sparkle",        "diagonal",       "apertureinout",  "apertureoutin",    "clock",
    "doublediagonal", "boxin",          "boxout",         "hbarupdown",       "hbardownup",
    "barleftright",   "barrightleft",   "anticlock",      "slidedownup",      "slideleftright",
    "sliderightleft", "blend"};

namespace {

fade_clock g_fade_clock = nullptr;  // a test's clock; null: the program's

enum : int32_t {
    T_LEFTRIGHT = 1, T_RIGHTLEFT, T_VWIPEIN, T_VWIPEOUT, T_HFINGERSIN, T_HFINGERSRIGHTLEFT, T_SPLITRIGHTLEFT,
    T_SPLITRIGHTRIGHT, T_UPDOWN, T_DOWNUP, T_HWIPEOUTIN, T_HWIPEINOUT, T_VFINGERS, T_LOUVERS, T_SPLITUPDOWN,
    T_QUARTERS, T_FINGERS, T_FINGERSSPARKLE, T_SLIDEUPDOWN, T_SPARKLE, T_DIAGONAL, T_APERTUREINOUT,
    T_APERTUREOUTIN, T_CLOCK, T_DOUBLEDIAGONAL, T_BOXIN, T_BOXOUT, T_HBARUPDOWN, T_HBARDOWNUP, T_BARLEFTRIGHT,
    T_BARRIGHTLEFT, T_ANTICLOCK, T_SLIDEDOWNUP, T_SLIDELEFTRIGHT, T_SLIDERIGHTLEFT
};

// ---- reveal primitives: cells marked dirty, cut to the grid and the new image ----

struct grid {
    script_context* ctx;
    const fade_object* f;
    int32_t C, R;

    // Cells c1..c2 x r1..r2 (ordered) as one dirty rectangle.
    void cells(int32_t c1, int32_t r1, int32_t c2, int32_t r2) const {
        if (c1 > c2) std::swap(c1, c2);
        if (r1 > r2) std::swap(r1, r2);
        c1 = std::max(c1, 0), r1 = std::max(r1, 0);
        c2 = std::min(c2, C), r2 = std::min(r2, R);
        if (c1 > c2 || r1 > r2) return;
        int64_t cw = f->cell_width, ch = f->cell_height;
        int64_t left = f->x + c1 * cw, top = f->y + r1 * ch;
        int64_t right = std::min<int64_t>(f->x + (c2 + 1) * cw, int64_t{f->x} + f->image_width) - 1;
        int64_t bottom = std::min<int64_t>(f->y + (r2 + 1) * ch, int64_t{f->y} + f->image_height) - 1;
        auto k = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -40000, 80000)); };
        if (left > right || top > bottom || right < 0 || bottom < 0) return;
        paint_dirty_rect(ctx, k(left), k(top), k(right), k(bottom), true);
    }
    void row(int32_t c1, int32_t r, int32_t c2) const { cells(c1, r, c2, r); }
    void column(int32_t c, int32_t r1, int32_t r2) const { cells(c, r1, c, r2); }
    void row_alternate(int32_t c1, int32_t r, int32_t c2) const {
        if (r < 0 || r > R) return;
        for (int32_t c = c1; c <= std::min(c2, C); c += 2) cells(c, r, c, r);
    }
    void column_alternate(int32_t c, int32_t r1, int32_t r2) const {
        if (c < 0 || c > C) return;
        for (int32_t r = r1; r <= std::min(r2, R); r += 2) cells(c, r, c, r);
    }
    // A row or column span when the ends share one, else the cells of a line along
    // the longer axis, ending with (c2, r2).
    void line(int32_t c1, int32_t r1, int32_t c2, int32_t r2) const {
        if (r1 == r2) return row(c1, r1, c2);
        if (c1 == c2) return column(c1, r1, r2);
        int32_t dc = std::abs(c2 - c1), dr = std::abs(r2 - r1);
        int32_t sc = c2 > c1 ? 1 : -1, sr = r2 > r1 ? 1 : -1;
        int32_t c = c1, r = r1, error = 0;
        // The cells of a line come in runs along its longer axis: one rectangle a run.
        if (dc >= dr) {
            int32_t run = c;
            for (int32_t i = 0; i <= dc; i++) {
                bool last = i == dc;
                int32_t next_r = r;
                error += dr;
                if (error >= dc) error -= dc, next_r += sr;
                if (last || next_r != r) {
                    cells(run, r, c, r);
                    run = c + sc;
                }
                c += sc;
                r = next_r;
            }
        } else {
            int32_t run = r;
            for (int32_t i = 0; i <= dr; i++) {
                bool last = i == dr;
                int32_t next_c = c;
                error += dc;
                if (error >= dr) error -= dr, next_c += sc;
                if (last || next_c != c) {
                    cells(c, run, c, r);
                    run = r + sr;
                }
                r += sr;
                c = next_c;
            }
        }
    }
    void ring(int32_t dx, int32_t dy) const {
        row(dx, dy, C - dx);
        row(dx, R - dy, C - dx);
        column(dx, dy, R - dy);
        column(C - dx, dy, R - dy);
    }
};

// The border cell that the clock's step k reaches, clockwise (or anticlockwise)
// from the top of the centre column.
void clock_target(int32_t C, int32_t R, int32_t cx, int32_t k, bool clockwise, int32_t* c, int32_t* r) {
    if (clockwise) {
        int32_t top = C - cx + 1;
        if (k < top) return (void)(*c = cx + k, *r = 0);
        k -= top;
        if (k < R + 1) return (void)(*c = C, *r = k);
        k -= R + 1;
        if (k < C + 1) return (void)(*c = C - k, *r = R);
        k -= C + 1;
        if (k < R + 1) return (void)(*c = 0, *r = R - k);
        k -= R + 1;
        *c = k, *r = 0;
        return;
    }
    int32_t top = cx + 1;
    if (k < top) return (void)(*c = cx - k, *r = 0);
    k -= top;
    if (k < R + 1) return (void)(*c = 0, *r = k);
    k -= R + 1;
    if (k < C + 1) return (void)(*c = k, *r = R);
    k -= C + 1;
    if (k < R + 1) return (void)(*c = C, *r = R - k);
    k -= R + 1;
    *c = C - k, *r = 0;
}

// The box transitions' insets at step k: the longer half grows by one cell a step,
// the shorter in proportion (8.8 fixed point).
void box_insets(int32_t C, int32_t R, int32_t k, int32_t* dx, int32_t* dy) {
    int32_t hc = (C + 2) / 2, hr = (R + 2) / 2;
    int32_t ix = 256, iy = 256;
    if (hc > hr) iy = hr * 256 / hc;
    else if (hr > hc) ix = hc * 256 / hr;
    *dx = static_cast<int32_t>(int64_t{ix} * k / 256);
    *dy = static_cast<int32_t>(int64_t{iy} * k / 256);
}

// One step k of a cell transition.
void cell_step(const grid& g, int32_t t, int32_t k, int32_t steps, int32_t gap) {
    const int32_t C = g.C, R = g.R;
    switch (t) {
    case T_LEFTRIGHT: g.column(k, 0, R); break;
    case T_RIGHTLEFT: g.column(C - k, 0, R); break;
    case T_VWIPEIN:
        g.column(k, 0, R);
        g.column(C - k, 0, R);
        break;
    case T_VWIPEOUT: {
        int32_t h = C / 2;
        g.column(h - k, 0, R);
        g.column(C - (h - k), 0, R);
        break;
    }
    case T_HFINGERSIN:
        g.column_alternate(k, 0, R);
        g.column_alternate(C - k, 1, R);
        break;
    case T_HFINGERSRIGHTLEFT:
        if (k <= C) g.column_alternate(k, 0, R);
        else g.column_alternate(C - (k - C - 1), 1, R);
        break;
    case T_SPLITRIGHTLEFT: {
        int32_t m = (R + 1) / 2;
        if (k <= C) g.column(k, 0, m);
        else g.column(C - (k - C - 1), m + 1, R);
        break;
    }
    case T_SPLITRIGHTRIGHT: {
        int32_t h = (C + 2) / 2;
        g.column(k, 0, R);
        g.column(h + k, 0, R);
        break;
    }
    case T_UPDOWN: g.row(0, R - k, C); break;
    case T_DOWNUP: g.row(0, k, C); break;
    case T_HWIPEOUTIN:
        g.row(0, k, C);
        g.row(0, R - k, C);
        break;
    case T_HWIPEINOUT: {
        int32_t h = R / 2;
        g.row(0, h - k, C);
        g.row(0, R - (h - k), C);
        break;
    }
    case T_VFINGERS: {
        int32_t o = (R + 1) % 2;
        if (o + 2 * k <= R) g.row(0, o + 2 * k, C);
        g.row(0, R - 2 * k, C);
        break;
    }
    case T_LOUVERS: {
        int32_t h = (R + 2) / 2;
        g.row(0, R - k, C);
        g.row(0, R - h - k, C);
        break;
    }
    case T_SPLITUPDOWN: {
        int32_t w = (C + 1) / 2;
        if (k <= R) g.row(0, R - k, w - 1);
        else g.row(w, k - R - 1, C);
        break;
    }
    case T_QUARTERS: {
        int32_t w = (C + 1) / 2, h = (R + 1) / 2;
        int32_t a = R - h + 1;  // rows h .. R
        if (k < a) g.row(0, R - k, w - 1);
        else if ((k -= a) < h) g.row(w, h - 1 - k, C);
        else if ((k -= h) < h) g.row(0, k, w - 1);
        else g.row(w, h + (k - h), C);
        break;
    }
    case T_FINGERS:
        if (k <= R) g.row_alternate(0, R - k, C);
        else g.row_alternate(1, k - R - 1, C);
        break;
    case T_FINGERSSPARKLE: {
        int32_t p1 = R / 2 + 1, p2 = (R + 1) / 2, p3 = (R + 1) / 2;
        if (k < p1) g.row_alternate(0, R - 2 * k, C);
        else if ((k -= p1) < p2) g.row_alternate(1, 1 + 2 * k, C);
        else if ((k -= p2) < p3) g.row_alternate(0, R - 1 - 2 * k, C);
        else g.row_alternate(1, 2 * (k - p3), C);
        break;
    }
    case T_DIAGONAL: {
        int32_t lo = std::min(C, R), hi = std::max(C, R);
        // 0 .. lo, lo .. hi, hi .. C + R: the two boundary diagonals come twice.
        int32_t d = k <= lo ? k : k <= hi + 1 ? lo + (k - lo - 1) : hi + (k - hi - 2);
        int32_t c1 = std::max(0, d - R), c2 = std::min(C, d);
        g.line(c1, d - c1, c2, d - c2);
        break;
    }
    case T_APERTUREINOUT: {
        int32_t m = std::min(C / 2, R / 2);
        g.ring(m - k, m - k);
        break;
    }
    case T_APERTUREOUTIN: g.ring(k, k); break;
    case T_CLOCK:
    case T_ANTICLOCK: {
        int32_t cx = (C + 1) / 2, cy = (R + 1) / 2, c = 0, r = 0;
        clock_target(C, R, cx, k, t == T_CLOCK, &c, &r);
        g.line(cx, cy, c, r);
        break;
    }
    case T_DOUBLEDIAGONAL:
        g.line(0, 0, C - k, R);
        g.line(C, R, k, 0);
        break;
    case T_BOXIN:
    case T_BOXOUT: {
        int32_t dx = 0, dy = 0;
        box_insets(C, R, t == T_BOXIN ? k : steps - 1 - k, &dx, &dy);
        g.ring(dx, dy);
        break;
    }
    case T_HBARUPDOWN:
        for (int64_t s = 0; s <= R + 1; s += gap) g.row(0, static_cast<int32_t>(R - s - k), C);
        break;
    case T_HBARDOWNUP:
        for (int64_t s = 0; s <= R + 1; s += gap) g.row(0, static_cast<int32_t>(s + k), C);
        break;
    case T_BARLEFTRIGHT:
        for (int64_t s = 0; s <= C + 1; s += gap) g.column(static_cast<int32_t>(s + k), 0, R);
        break;
    case T_BARRIGHTLEFT:
        for (int64_t s = 0; s <= C + 1; s += gap) g.column(static_cast<int32_t>(C - s - k), 0, R);
        break;
    default: break;
    }
}

// ---- the images the routines work on ----

image_object* current(script_context* ctx) { return image_get_current(ctx); }

// The mask's and the blend's passes walk their rows from the last: surfaces keep rows
// bottom-up, so that walks their memory upward, as the prefetchers follow it best.
uint32_t* pixel_row(image_object* im, int32_t y) {
    return reinterpret_cast<uint32_t*>(plat::surface_row(im->bitmap, y));
}


// Where a picture row lands in the window's front buffer: the part of columns
// [x, x + n) of image row y that rows holds, or null.
uint32_t* front_row(const plat::FrontRows& rows, int32_t x, int32_t y, int32_t n, int32_t* from, int32_t* count) {
    if (!rows.first || y < rows.r.top || y >= rows.r.bottom) return nullptr;
    const int32_t a = std::max(x, rows.r.left), e = std::min(x + n, rows.r.right);
    if (a >= e) return nullptr;
    *from = a - x;
    *count = e - a;
    return rows.first + static_cast<ptrdiff_t>(y - rows.r.top) * rows.stride + (a - rows.r.left);
}

// The passes below write rows they do not read again (the pictures, the front buffer,
// the current image's area) past the caches: a step's rows outgrow them.
void copy_to_front(const plat::FrontRows& rows, const uint32_t* src, int32_t x, int32_t y, int32_t n) {
    int32_t from = 0, count = 0;
    if (uint32_t* d = front_row(rows, x, y, n, &from, &count)) plat::row_copy_streaming(d, src + from, count);
}

// dst takes n pixels of src, and the front buffer the part of them it holds (x, y:
// where dst lies in the current image), in one pass where it holds them all.
void copy_and_show(uint32_t* dst, const plat::FrontRows& rows, const uint32_t* src, int32_t x, int32_t y, int32_t n) {
    int32_t from = 0, count = 0;
    uint32_t* shown = front_row(rows, x, y, n, &from, &count);
    if (shown && count == n) return plat::row_copy_streaming2(dst, shown, src, n);
    plat::row_copy_streaming(dst, src, n);
    if (shown) plat::row_copy_streaming(shown, src + from, count);
}

// The current image's clip rectangle cut to its bounds.
bool clip_box(const image_object* im, int32_t* l, int32_t* t, int32_t* r, int32_t* b) {
    int32_t w = image_header_width(im), h = image_header_height(im);
    rect16 c = im->text.clip_rect;
    if (rect_is_empty(c)) c = rect16{0, 0, static_cast<int16_t>(w - 1), static_cast<int16_t>(h - 1)};
    *l = std::max<int32_t>(*l, std::max<int32_t>(c.left, 0));
    *t = std::max<int32_t>(*t, std::max<int32_t>(c.top, 0));
    *r = std::min<int32_t>(*r, std::min<int32_t>(c.right, w - 1));
    *b = std::min<int32_t>(*b, std::min<int32_t>(c.bottom, h - 1));
    return *l <= *r && *t <= *b;
}

// ---- the slides ----

// The screen rectangle of bands t1..t2 (rows, or columns when `columns`), cut to the
// new image's area and the current image's clip; false when nothing is left.
bool band_rect(const fade_object* f, const image_object* cur, int32_t t1, int32_t t2, bool columns, int32_t* l,
               int32_t* t, int32_t* r, int32_t* b) {
    int64_t cw = f->cell_width, ch = f->cell_height;
    int64_t l64 = f->x, t64 = f->y, r64 = int64_t{f->x} + f->image_width - 1, b64 = int64_t{f->y} + f->image_height - 1;
    if (columns) l64 = f->x + t1 * cw, r64 = std::min<int64_t>(r64, f->x + (t2 + 1) * cw - 1);
    else t64 = f->y + t1 * ch, b64 = std::min<int64_t>(b64, f->y + (t2 + 1) * ch - 1);
    if (l64 > r64 || t64 > b64 || l64 > 32767 || t64 > 32767 || r64 < 0 || b64 < 0) return false;
    *l = static_cast<int32_t>(std::max<int64_t>(l64, -1)), *t = static_cast<int32_t>(std::max<int64_t>(t64, -1));
    *r = static_cast<int32_t>(std::min<int64_t>(r64, 32767)), *b = static_cast<int32_t>(std::min<int64_t>(b64, 32767));
    return clip_box(cur, l, t, r, b);
}

// Copies band `s` of the new image (a row band, or a column band when `columns`) into
// band `t` of the screen area, cut to the new image, the area and the clip. With a
// snapshot the band is drawn as the image is put (its transparency, alpha and filter
// honoured), over the old picture the snapshot put back.
void slide_band(script_context* ctx, fade_object* f, image_object* im, image_object* cur, int32_t s, int32_t t,
                bool columns) {
    int32_t l, tp, r, b;
    if (!band_rect(f, cur, t, t, columns, &l, &tp, &r, &b)) return;
    int64_t cw = f->cell_width, ch = f->cell_height;
    // The source band, cut to the image: a band narrower than a cell leaves the rest
    // of its target as it was.
    int64_t sx = columns ? s * cw + (l - (f->x + t * cw)) : l - f->x;
    int64_t sy = columns ? tp - f->y : s * ch + (tp - (f->y + t * ch));
    int64_t w = r - l + 1, h = b - tp + 1;
    if (columns) w = std::min<int64_t>(w, (s + 1) * cw - sx), w = std::min<int64_t>(w, f->image_width - sx);
    else h = std::min<int64_t>(h, (s + 1) * ch - sy), h = std::min<int64_t>(h, f->image_height - sy);
    if (w <= 0 || h <= 0 || sx < 0 || sy < 0) return;
    plat::RasterOp rop = f->snapshot ? image_choose_rop(im, cur) : plat::RasterOp::copy;
    image_blit(ctx, cur, l, tp, static_cast<int32_t>(w), static_cast<int32_t>(h), im, static_cast<int32_t>(sx),
               static_cast<int32_t>(sy), rop);
}

// Whether a slide may copy rows of pixels itself: both images plain 32-bit pixels,
// and nothing a blit would do differently from a copy. An image slid into itself
// takes the bands' blits, which read each band's block whole before writing it, in
// the order the slide makes them.
bool slide_direct(const fade_object* f, const image_object* im, const image_object* cur) {
    auto plain = [](const image_object* i) {
        return i->bitmap && i->dc == i->bitmap && i->bitmap->bits == 32 && image_header_size_image(i) == 0 &&
               i->text.filter == 0 && !i->text.alpha && !i->text.flip_x && !i->text.flip_y;
    };
    return !f->snapshot && im->bitmap != cur->bitmap && plain(im) && plain(cur) && !im->mask_bitmap &&
           im->bitmap->width == f->image_width &&
           im->bitmap->height == f->image_height;
}

// Bands t1..t2 all take band s, drawn straight into the rows of block (l, tp)-(r, b)
// and each row into the front buffer after it: row bands row by row; column bands as
// a pattern of one band's pixels repeated across each row (band s a whole cell wide).
struct slide_rows {
    const fade_object* f;
    image_object *im, *cur;
    int32_t s, l, tp, r, b;
    bool columns;
};

void draw_slide_rows(void* user, const plat::FrontRows& rows) {
    const auto* d = static_cast<const slide_rows*>(user);
    const fade_object* f = d->f;
    const int32_t cw = f->cell_width, ch = f->cell_height, l = d->l, width = d->r - d->l + 1;
    if (d->columns) {
        const int32_t phase = static_cast<int32_t>((int64_t{l} - f->x) % cw);
        for (int32_t y = d->tp; y <= d->b; y++) {
            const uint32_t* src = pixel_row(d->im, y - f->y) + static_cast<ptrdiff_t>(d->s) * cw;
            uint32_t* dst = pixel_row(d->cur, y) + l;
            int32_t first = std::min(width, cw);
            for (int32_t j = 0; j < first; j++) dst[j] = src[(phase + j) % cw];
            // Doubling copies of whole periods, so the phase holds.
            for (int32_t done = first; done < width;) {
                int32_t n = std::min(done, width - done);
                std::memcpy(dst + done, dst, static_cast<size_t>(n) * 4);
                done += n;
            }
            copy_to_front(rows, dst, l, y, width);
        }
        plat::stream_fence();
        return;
    }
    for (int32_t y = d->tp; y <= d->b; y++) {
        int32_t t = (y - f->y) / ch;
        int32_t sy = d->s * ch + (y - f->y - t * ch);
        uint32_t* dst = pixel_row(d->cur, y) + l;
        const uint32_t* src = sy < f->image_height ? pixel_row(d->im, sy) + (l - f->x) : dst;
        if (src != dst) copy_and_show(dst, rows, src, l, y, width);
        else copy_to_front(rows, src, l, y, width);
    }
    plat::stream_fence();
}

void slide_routine(script_context* ctx, fade_object* f) {
    const int32_t C = f->last_column, R = f->last_row;
    int32_t t = f->transition;
    bool columns = t == T_SLIDELEFTRIGHT || t == T_SLIDERIGHTLEFT;
    const int32_t last = columns ? C : R;
    if (f->first_call) fade_set_steps(f, last + 1);
    int32_t k = f->step;
    image_object* im = image_of(f->new_image);
    image_object* cur = current(ctx);
    if (!im || !cur || !cur->dc) return;
    // This step's source band and the bands it goes into, in the order they are
    // copied; they are adjacent, so one rectangle marks them all.
    bool down = t == T_SLIDEUPDOWN || t == T_SLIDELEFTRIGHT;
    int32_t s = down ? k : last - k;
    int32_t t1 = down ? k : 0, t2 = down ? last : last - k;
    int32_t l, tp, r, b;
    const bool any = band_rect(f, cur, t1, t2, columns, &l, &tp, &r, &b);
    if (slide_direct(f, im, cur) && (!columns || int64_t{s + 1} * f->cell_width <= f->image_width)) {
        slide_rows rows{f, im, cur, s, l, tp, r, b, columns};
        if (any) paint_draw_shown(ctx, l, tp, r, b, draw_slide_rows, &rows);
        return;
    }
    if (down)
        for (int32_t target = t2; target >= t1; target--) slide_band(ctx, f, im, cur, s, target, columns);
    else
        for (int32_t target = t1; target <= t2; target++) slide_band(ctx, f, im, cur, s, target, columns);
    if (any) paint_dirty_rect(ctx, l, tp, r, b, true);
}

// ---- sparkle ----

void sparkle_routine(script_context* ctx, fade_object* f) {
    const int32_t C = f->last_column, R = f->last_row;
    const int64_t cols = int64_t{C} + 1, rows = int64_t{R} + 1, total = cols * rows;
    if (f->first_call) {
        // One bit more than writing the cell count takes (1 for 0 and 1).
        int32_t width = std::max<int32_t>(1, std::bit_width(static_cast<uint64_t>(total))) + 1;
        width = std::min(width, 32);
        f->sparkle_taps = static_cast<int32_t>(fade_sparkle_taps(width));
        f->sparkle_mask = static_cast<int32_t>(width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1);
        f->sparkle_total = static_cast<int32_t>(total);
        f->sparkle_per_step = static_cast<int32_t>(std::min(cols, rows));
        f->position = 1;
        fade_set_steps(f, static_cast<int32_t>(std::max(cols, rows)));
    }
    grid g{ctx, f, C, R};
    uint32_t reg = static_cast<uint32_t>(f->position);
    const uint32_t taps = static_cast<uint32_t>(f->sparkle_taps), mask = static_cast<uint32_t>(f->sparkle_mask);
    for (int32_t i = 0; i < f->sparkle_per_step; i++) {
        uint32_t v = 0;
        // The register visits every value of its width once; the bound only guards
        // against a register that fell to 0.
        for (uint64_t guard = 0; guard <= mask; guard++) {
            v = (reg - 1) & mask;
            reg = (reg & 1) ? (reg >> 1) ^ taps : reg >> 1;
            if (v < static_cast<uint32_t>(f->sparkle_total)) break;
        }
        if (v >= static_cast<uint32_t>(f->sparkle_total)) break;
        int32_t c = static_cast<int32_t>(v / rows), r = static_cast<int32_t>(v % rows);
        g.cells(c, r, c, r);
    }
    f->position = static_cast<int32_t>(reg);
}

// ---- the cell transitions ----

void cell_routine(script_context* ctx, fade_object* f) {
    const int32_t C = f->last_column, R = f->last_row;
    if (f->first_call) {
        int32_t bar_size = sysvar_int_value(ctx, SV_imagefadebarsize, 10);
        bool rows = f->transition == T_HBARUPDOWN || f->transition == T_HBARDOWNUP;
        f->bar_gap = fade_bar_gap(rows ? R + 1 : C + 1, bar_size);
        fade_set_steps(f, fade_cell_steps(f->transition, C, R, f->bar_gap));
    }
    grid g{ctx, f, C, R};
    cell_step(g, f->transition, f->step, f->step_count, std::max(f->bar_gap, 1));
}

// ---- the mask image and the blend: pictures of the screen area ----

// The old picture (the area under the new image), the new image put there, and the
// new picture; false when the area lies outside the current image or its clip.
bool grab_pictures(script_context* ctx, fade_object* f, bool work) {
    int64_t r = int64_t{f->x} + f->image_width - 1, b = int64_t{f->y} + f->image_height - 1;
    if (f->image_width <= 0 || f->image_height <= 0 || r < 0 || b < 0 || f->x > 32767 || f->y > 32767) return false;
    int32_t r32 = static_cast<int32_t>(std::min<int64_t>(r, 32767)), b32 = static_cast<int32_t>(std::min<int64_t>(b, 32767));
    f->old_picture = image_grab_area(ctx, f->x, f->y, r32, b32, 32, true);
    image_object* old_pic = image_of(f->old_picture);
    if (!old_pic || !old_pic->bitmap) return false;
    f->picture_x = old_pic->text.offset_x;
    f->picture_y = old_pic->text.offset_y;
    image_put(ctx, f->new_image, f->x, f->y, true);
    f->new_picture = image_grab_area(ctx, f->x, f->y, r32, b32, 32, true);
    image_object* new_pic = image_of(f->new_picture);
    if (!new_pic || !new_pic->bitmap) return false;
    if (work) {
        f->work_picture = image_create(nullptr, old_pic->bitmap->width, old_pic->bitmap->height, 32, 0, nullptr,
                                       nullptr, nullptr, nullptr);
        if (!image_of(f->work_picture)) return false;
    }
    return true;
}

// The area the pictures cover, cut as a grab of the current image cuts it: the new
// image's area inside the clip rectangle and the image (inclusive corners).
bool picture_area(script_context* ctx, const fade_object* f, int32_t* l, int32_t* t, int32_t* r, int32_t* b) {
    int64_t r64 = int64_t{f->x} + f->image_width - 1, b64 = int64_t{f->y} + f->image_height - 1;
    if (f->image_width <= 0 || f->image_height <= 0 || r64 < 0 || b64 < 0 || f->x > 32767 || f->y > 32767) return false;
    *l = f->x, *t = f->y;
    *r = static_cast<int32_t>(std::min<int64_t>(r64, 32767)), *b = static_cast<int32_t>(std::min<int64_t>(b64, 32767));
    return image_grab_bounds(image_current_if_any(ctx), l, t, r, b, true);
}

// A 32-bit picture of the area, its pixels not taken yet.
uint32_t picture_new(int32_t l, int32_t t, int32_t r, int32_t b) {
    uint32_t h = image_create_like_current(nullptr, r - l + 1, b - t + 1, 32, 0, nullptr);
    if (image_object* im = image_of(h)) im->text.offset_x = l, im->text.offset_y = t;
    return h;
}

bool picture_fits(uint32_t h, int32_t l, int32_t t, int32_t r, int32_t b) {
    image_object* im = image_of(h);
    return im && im->bitmap && im->bitmap->width == r - l + 1 && im->bitmap->height == b - t + 1 &&
           im->text.offset_x == l && im->text.offset_y == t;
}

void release_image(uint32_t* h) {
    uint32_t old = *h;
    *h = NIL_HANDLE;
    if (old) cell_release(cell_ref(old));
}

// The old and new pictures of the area: the ones made when the fade began while the
// area is still the same, new ones otherwise.
bool take_pictures(fade_object* f, int32_t l, int32_t t, int32_t r, int32_t b) {
    if (!picture_fits(f->old_picture, l, t, r, b) || !picture_fits(f->new_picture, l, t, r, b)) {
        release_image(&f->old_picture);
        release_image(&f->new_picture);
        f->old_picture = picture_new(l, t, r, b);
        f->new_picture = picture_new(l, t, r, b);
    }
    f->picture_x = l;
    f->picture_y = t;
    return picture_fits(f->old_picture, l, t, r, b) && picture_fits(f->new_picture, l, t, r, b);
}

// Plain 32-bit pixels that a copy moves as they are.
bool plain_pixels(const image_object* im) {
    return im->bitmap && im->dc == im->bitmap && im->bitmap->bits == 32 && !im->bitmap->has_clip &&
           image_header_size_image(im) == 0 && !im->calc_flag && im->text.filter == 0 && !im->text.mode_and &&
           !im->text.mode_or && !im->text.mode_xor;
}

// Whether putting the new image into the current image copies its pixels as they are
// over exactly the pictures' area (no transparency, alpha, filter, flip or raster
// mode), so that the pictures can be taken row by row in the pass of the first step.
bool put_is_copy(const fade_object* f, const image_object* im, const image_object* cur) {
    // An image put into itself moves a block inside one surface: its rows are read
    // before they are written only as a put orders them, so the pass does not take it.
    return im && cur && im->bitmap != cur->bitmap && plain_pixels(im) && plain_pixels(cur) && !im->text.alpha &&
           !im->text.transparent &&
           !cur->text.transparent && !im->mask_bitmap && !im->text.flip_x && !im->text.flip_y &&
           im->bitmap->width == f->image_width && im->bitmap->height == f->image_height &&
           im->text.box_width == f->image_width && im->text.box_height == f->image_height;
}

// Copying rows of a 32-bit picture into the current image moves them as they are.
bool copy_direct(const image_object* cur) { return cur && plain_pixels(cur); }

// Rows of a picture copied into the current image (and the front buffer) at the
// picture's place.
struct picture_rows {
    image_object* cur;
    image_object* pic;
    int32_t px, py;     // the picture's place in the current image
    int32_t l, t, w, h;  // the block, in picture coordinates
};

void draw_picture_rows(void* user, const plat::FrontRows& rows) {
    const auto* d = static_cast<const picture_rows*>(user);
    for (int32_t y = d->t + d->h; y-- > d->t;) {
        copy_and_show(pixel_row(d->cur, d->py + y) + d->px + d->l, rows, pixel_row(d->pic, y) + d->l, d->px + d->l,
                      d->py + y, d->w);
    }
    plat::stream_fence();
}

// The levels of the mask's row y: its pixel values, deeper pixels cut to their top
// 8 bits, so that a mask takes at most 256 steps.
void mask_row_levels(const plat::Surface* s, int32_t y, uint8_t* out) {
    const uint8_t* row = plat::surface_row(s, y);
    const int32_t w = s->width;
    switch (s->bits) {
    case 32:
    case 24: {
        const int32_t step = s->bits / 8;
        for (int32_t x = 0; x < w; x++) out[x] = row[static_cast<ptrdiff_t>(x) * step + 2];  // the top byte of the low 24 bits
        return;
    }
    case 16:
        for (int32_t x = 0; x < w; x++) out[x] = row[static_cast<ptrdiff_t>(x) * 2 + 1];
        return;
    case 8: std::memcpy(out, row, static_cast<size_t>(w)); return;
    default:
        for (int32_t x = 0; x < w; x++) out[x] = static_cast<uint8_t>(plat::surface_get_raw(s, x, y));
    }
}

// The first step of a mask fade whose put is a copy, in one pass over the area's
// rows: each row of the current image (the old picture) and of the new image goes
// into the two pictures, and the current image ends as the put followed by the
// step's copy of the old picture's level-0 box leaves it (the old picture inside the
// box with the level-0 pixels new, the new image outside); the window shows the box.
// The old picture takes its level-0 pixels at the next step, with that step's own
// (nothing reads it before): so every row goes out in streaming stores straight from
// the rows it is read from, and only the current image's few level-0 pixels are
// written one by one, into lines the pass has just read.
struct mask_first_pass {
    fade_object* f;
    image_object *cur, *im, *old_pic, *new_pic;
    const int32_t* row_first;  // per mask row, where its level-0 pixels begin in mask_order
    bool has_box;              // level 0 has pixels
};

void draw_mask_first(void* user, const plat::FrontRows& rows) {
    const auto* d = static_cast<const mask_first_pass*>(user);
    const fade_object* f = d->f;
    const int32_t pw = d->old_pic->bitmap->width, ph = d->old_pic->bitmap->height;
    const int32_t px = f->picture_x, py = f->picture_y, mw = f->mask_tile_w, mh = f->mask_tile_h;
    const int32_t tw = std::min(mw, pw);  // the tile's columns inside the picture
    const int32_t* box = f->mask_boxes;
    const int32_t bl = box[0], bt = box[1], br = box[2], bb = box[3];
    for (int32_t y = ph; y-- > 0;) {
        uint32_t* c = pixel_row(d->cur, py + y) + px;
        const uint32_t* n = pixel_row(d->im, py + y - f->y) + (px - f->x);
        uint32_t* o = pixel_row(d->old_pic, y);
        plat::row_copy_streaming(pixel_row(d->new_pic, y), n, pw);
        const int32_t my = y % mh;
        const int32_t first = d->row_first[my], end = d->row_first[my + 1];
        const bool in_box = d->has_box && y >= bt && y <= bb;
        if (end - first == tw) {
            // Every pixel of the row comes now.
            plat::row_copy_streaming2(o, c, n, pw);
            if (in_box) copy_to_front(rows, n + bl, px + bl, py + y, br - bl + 1);
            continue;
        }
        plat::row_copy_streaming(o, c, pw);
        // The current image's row, just read, is written by ordinary stores into the
        // lines the read left in the cache.
        if (!in_box) {
            // No level-0 pixels in this row: the put's.
            std::memcpy(c, n, static_cast<size_t>(pw) * 4);
            continue;
        }
        for (int32_t i = first; i < end; i++)
            for (int32_t x = static_cast<int32_t>(f->mask_order[i] & 0xFFFF); x < pw; x += mw) c[x] = n[x];
        copy_to_front(rows, c + bl, px + bl, py + y, br - bl + 1);
        if (bl > 0) std::memcpy(c, n, static_cast<size_t>(bl) * 4);
        if (br < pw - 1) std::memcpy(c + br + 1, n + br + 1, static_cast<size_t>(pw - 1 - br) * 4);
    }
    plat::stream_fence();
}

void mask_levels_free(fade_object* f) {
    heap_free_and_clear(&f->mask_boxes);
    heap_free_and_clear(&f->mask_order);
    heap_free_and_clear(&f->mask_start);
    heap_free_and_clear(&f->mask_bytes);
}

// The mask's rows: all of them count for the highest level, the tile's for the levels.
const plat::Surface* mask_surface(const fade_object* f) {
    image_object* mask = image_of(f->mask_image);
    const plat::Surface* ms = mask ? mask->bitmap : nullptr;
    return ms && ms->width > 0 && ms->height > 0 && ms->pixels ? ms : nullptr;
}

// Whether the levels made for a picture of pw x ph still hold: the same size, and the
// mask's rows as they were.
bool mask_levels_current(const fade_object* f, int32_t pw, int32_t ph) {
    if (!f->mask_boxes || !f->mask_order || !f->mask_start || f->mask_picture_w != pw || f->mask_picture_h != ph)
        return false;
    const plat::Surface* ms = mask_surface(f);
    if (!ms) return !f->mask_bytes && f->mask_tile_w == 1 && f->mask_tile_h == 1;
    return f->mask_bytes && ms->width == f->mask_tile_w && ms->height == f->mask_tile_h && ms->bits == f->mask_bits &&
           ms->stride == f->mask_stride &&
           std::memcmp(ms->pixels, f->mask_bytes, static_cast<size_t>(ms->stride) * ms->height) == 0;
}

// The mask's levels for a picture of pw x ph: each level's pixels grouped (the part of
// the mask inside the picture) and the box they reach as the mask tiles the picture.
bool mask_levels_make(fade_object* f, int32_t pw, int32_t ph) {
    mask_levels_free(f);
    // Without a mask, or with one of no pixels, a single pixel of level 0 tiles the
    // whole picture: it comes at once.
    const plat::Surface* ms = mask_surface(f);
    const int32_t mw = ms ? ms->width : 1, mh = ms ? ms->height : 1;
    // Only the part of the mask inside the picture is kept.
    const int32_t tw = std::min(mw, pw), th = std::min(mh, ph);
    const size_t tile_size = static_cast<size_t>(tw) * th;
    std::vector<uint8_t> tile(tile_size, 0), levels(static_cast<size_t>(mw));
    f->mask_boxes = static_cast<int32_t*>(heap_alloc(sizeof(int32_t) * 4 * 256));
    f->mask_order = static_cast<uint32_t*>(heap_alloc(sizeof(uint32_t) * tile_size));
    f->mask_start = static_cast<int32_t*>(heap_alloc(sizeof(int32_t) * 257));
    if (ms) f->mask_bytes = static_cast<uint8_t*>(heap_alloc(static_cast<size_t>(ms->stride) * ms->height));
    if (!f->mask_boxes || !f->mask_order || !f->mask_start || (ms && !f->mask_bytes)) {
        mask_levels_free(f);
        return false;
    }
    uint8_t high = 0;
    for (int32_t y = 0; ms && y < mh; y++) {
        mask_row_levels(ms, y, levels.data());
        for (uint8_t v : levels) high = std::max(high, v);  // also values the area does not tile
        if (y < th) std::memcpy(tile.data() + static_cast<size_t>(y) * tw, levels.data(), static_cast<size_t>(tw));
    }
    for (int32_t i = 0; i < 256; i++) {
        int32_t* box = f->mask_boxes + 4 * i;
        box[0] = pw, box[1] = ph, box[2] = -1, box[3] = -1;
    }
    // The mask's pixels that land in the picture, grouped by level (a counting sort,
    // each level's pixels in row order), and each level's box: a pixel at (mx, my)
    // lands first at (mx, my) and last at its furthest repeat that still fits.
    int32_t* start = f->mask_start;
    for (uint8_t v : tile) start[v + 1]++;
    for (int32_t v = 0; v < 256; v++) start[v + 1] += start[v];
    int32_t next[256];
    std::memcpy(next, start, sizeof next);
    for (int32_t my = 0; my < th; my++) {
        const uint8_t* row = tile.data() + static_cast<size_t>(my) * tw;
        for (int32_t mx = 0; mx < tw; mx++)
            f->mask_order[next[row[mx]]++] = static_cast<uint32_t>(my) << 16 | static_cast<uint32_t>(mx);
    }
    std::vector<int32_t> last_x(static_cast<size_t>(tw)), last_y(static_cast<size_t>(th));
    for (int32_t mx = 0; mx < tw; mx++) last_x[mx] = mx + (pw - 1 - mx) / mw * mw;
    for (int32_t my = 0; my < th; my++) last_y[my] = my + (ph - 1 - my) / mh * mh;
    for (int32_t v = 0; v < 256; v++) {
        if (start[v] == start[v + 1]) continue;
        int32_t* box = f->mask_boxes + 4 * v;
        // In row order the first pixel has the level's top row.
        box[1] = static_cast<int32_t>(f->mask_order[start[v]] >> 16);
        for (int32_t i = start[v]; i < start[v + 1]; i++) {
            const int32_t mx = static_cast<int32_t>(f->mask_order[i] & 0xFFFF);
            const int32_t my = static_cast<int32_t>(f->mask_order[i] >> 16);
            box[0] = std::min(box[0], mx);
            box[2] = std::max(box[2], last_x[mx]);
            box[3] = std::max(box[3], last_y[my]);
        }
    }
    f->mask_tile_w = mw;
    f->mask_tile_h = mh;
    f->mask_low = 0;
    f->mask_high = high;
    f->mask_picture_w = pw;
    f->mask_picture_h = ph;
    if (ms) {
        std::memcpy(f->mask_bytes, ms->pixels, static_cast<size_t>(ms->stride) * ms->height);
        f->mask_bits = ms->bits;
        f->mask_stride = ms->stride;
    }
    return true;
}

void mask_routine(script_context* ctx, fade_object* f) {
    bool fused = false;
    if (f->first_call) {
        fade_set_steps(f, 1);
        f->mask_merged = 0;
        int32_t l = 0, t = 0, r = -1, b = -1;
        fused = picture_area(ctx, f, &l, &t, &r, &b) && put_is_copy(f, image_of(f->new_image), current(ctx));
        if (fused) {
            if (!take_pictures(f, l, t, r, b)) return;
        } else {
            release_image(&f->old_picture);
            release_image(&f->new_picture);
            if (!grab_pictures(ctx, f, false)) return;
        }
        image_object* pic = image_of(f->old_picture);
        const int32_t pw = pic->bitmap->width, ph = pic->bitmap->height;
        if (!mask_levels_current(f, pw, ph) && !mask_levels_make(f, pw, ph)) return;
        fade_set_steps(f, f->mask_high + 1);
    }
    image_object* old_pic = image_of(f->old_picture);
    image_object* new_pic = image_of(f->new_picture);
    if (!old_pic || !new_pic || !f->mask_order || !f->mask_start || !f->mask_boxes || f->step < 0 || f->step > 255)
        return;
    const int32_t pw = old_pic->bitmap->width, ph = old_pic->bitmap->height;
    const uint8_t level = static_cast<uint8_t>(f->step);
    const int32_t* box = f->mask_boxes + 4 * level;
    const int32_t bl = box[0], bt = box[1], br = box[2], bb = box[3];
    const int32_t mw = f->mask_tile_w, mh = f->mask_tile_h;
    image_object* cur = current(ctx);
    if (fused) {
        // Where each mask row's level-0 pixels begin (they come sorted by row).
        const int32_t th = std::min(mh, ph);
        std::vector<int32_t> row_first(static_cast<size_t>(th) + 1, f->mask_start[1]);
        for (int32_t i = f->mask_start[1]; i-- > f->mask_start[0];)
            row_first[f->mask_order[i] >> 16] = i;
        for (int32_t my = th; my-- > 0;)
            row_first[my] = std::min(row_first[my], row_first[my + 1]);
        mask_first_pass pass{f, cur, image_of(f->new_image), old_pic, new_pic, row_first.data(), br >= 0};
        if (br >= 0)
            paint_draw_shown(ctx, f->picture_x + bl, f->picture_y + bt, f->picture_x + br, f->picture_y + bb,
                             draw_mask_first, &pass);
        else
            draw_mask_first(&pass, plat::FrontRows{nullptr, 0, plat::RasterRect{0, 0, 0, 0}});
        return;
    }
    if (br < 0) return;
    // Each mask pixel of the levels the old picture does not hold yet, up to this
    // step's, at every place the tiling puts it.
    for (int32_t i = f->mask_start[std::clamp(f->mask_merged, 0, 256)], end = f->mask_start[level + 1]; i < end; i++) {
        const uint32_t at = f->mask_order[i];
        const int32_t mx = static_cast<int32_t>(at & 0xFFFF), my = static_cast<int32_t>(at >> 16);
        for (int32_t y = my; y < ph; y += mh) {
            uint32_t* o = pixel_row(old_pic, y);
            const uint32_t* n = pixel_row(new_pic, y);
            for (int32_t x = mx; x < pw; x += mw) o[x] = n[x];
        }
    }
    f->mask_merged = std::max(f->mask_merged, level + 1);
    if (!cur || !cur->dc) return;
    const int32_t px = f->picture_x, py = f->picture_y;
    if (copy_direct(cur) && px >= 0 && py >= 0 && px + pw <= cur->bitmap->width && py + ph <= cur->bitmap->height) {
        picture_rows rows{cur, old_pic, px, py, bl, bt, br - bl + 1, bb - bt + 1};
        paint_draw_shown(ctx, px + bl, py + bt, px + br, py + bb, draw_picture_rows, &rows);
        return;
    }
    plat::surface_blit(cur->dc, px + bl, py + bt, br - bl + 1, bb - bt + 1, old_pic->bitmap, bl, bt,
                       plat::RasterOp::copy);
    paint_dirty_rect(ctx, px + bl, py + bt, px + br, py + bb, true);
}

// Whether the blend may write straight into the current image's rows: 32 bits, and
// nothing that a put would do differently from a copy.
bool blend_direct(const image_object* cur) {
    return cur && cur->bitmap && cur->dc == cur->bitmap && cur->bitmap->bits == 32 && !cur->text.mode_and &&
           !cur->text.mode_or && !cur->text.mode_xor && cur->text.filter == 0 && image_header_size_image(cur) == 0;
}

// The blend's rows at weight k, each mixed once and written into the current image
// and, where the front buffer holds the whole row, into it in the same stores.
struct blend_rows {
    fade_object* f;
    image_object *cur, *old_pic, *new_pic;
    uint32_t k;
    uint32_t* mixed;  // one row
};

void draw_blend_rows(void* user, const plat::FrontRows& rows) {
    const auto* d = static_cast<const blend_rows*>(user);
    const int32_t pw = d->old_pic->bitmap->width, ph = d->old_pic->bitmap->height;
    const int32_t px = d->f->picture_x, py = d->f->picture_y, bits = d->f->blend_bits;
    for (int32_t y = ph; y-- > 0;) {
        const uint32_t *a = pixel_row(d->old_pic, y), *b = pixel_row(d->new_pic, y);
        uint32_t* c = pixel_row(d->cur, py + y) + px;
        int32_t from = 0, count = 0;
        uint32_t* shown = front_row(rows, px, py + y, pw, &from, &count);
        if (!shown || count == pw) {
            plat::row_mix32_streaming(c, shown, a, b, pw, d->k, bits, d->mixed);
            continue;
        }
        plat::row_mix32(d->mixed, a, b, pw, d->k, bits);
        plat::row_copy_streaming(c, d->mixed, pw);
        plat::row_copy_streaming(shown, d->mixed + from, count);
    }
    plat::stream_fence();
}

void blend_pass(script_context* ctx, fade_object* f, uint32_t k) {
    image_object* old_pic = image_of(f->old_picture);
    image_object* new_pic = image_of(f->new_picture);
    image_object* cur = current(ctx);
    if (!old_pic || !new_pic || !cur) return;
    const int32_t pw = old_pic->bitmap->width, ph = old_pic->bitmap->height;
    const int32_t px = f->picture_x, py = f->picture_y;
    if (blend_direct(cur) && px >= 0 && py >= 0 && px + pw <= cur->bitmap->width && py + ph <= cur->bitmap->height) {
        std::vector<uint32_t> mixed(static_cast<size_t>(pw));
        blend_rows rows{f, cur, old_pic, new_pic, k, mixed.data()};
        paint_draw_shown(ctx, px, py, px + pw - 1, py + ph - 1, draw_blend_rows, &rows);
        return;
    }
    if (!image_of(f->work_picture))
        f->work_picture = image_create(nullptr, pw, ph, 32, 0, nullptr, nullptr, nullptr, nullptr);
    image_object* work = image_of(f->work_picture);
    if (!work || !work->bitmap) return;
    for (int32_t y = 0; y < ph; y++)
        fade_blend_row(pixel_row(work, y), pixel_row(old_pic, y), pixel_row(new_pic, y), pw, k, f->blend_bits);
    rect16 clip = cur->text.clip_rect;
    image_put_onto(ctx, work, cur, px, py, &clip);
    paint_dirty_rect(ctx, px, py, px + pw - 1, py + ph - 1, true);
}

// The blend's first step when the put is a copy, in one pass over the area's rows:
// the current image's rows (the old picture) and the new image's go into the two
// pictures. Without a duration the current image then takes the new image, as the
// put leaves it. With one, this is the timed pass at weight 0: the current image
// keeps the old picture (what weight 0 gives) and the window shows it.
struct blend_first_pass {
    fade_object* f;
    image_object *cur, *im, *old_pic, *new_pic;
    bool timed;
};

void draw_blend_first(void* user, const plat::FrontRows& rows) {
    const auto* d = static_cast<const blend_first_pass*>(user);
    const fade_object* f = d->f;
    const int32_t pw = d->old_pic->bitmap->width, ph = d->old_pic->bitmap->height;
    const int32_t px = f->picture_x, py = f->picture_y;
    for (int32_t y = ph; y-- > 0;) {
        uint32_t* c = pixel_row(d->cur, py + y) + px;
        const uint32_t* n = pixel_row(d->im, py + y - f->y) + (px - f->x);
        if (d->timed) {
            copy_and_show(pixel_row(d->old_pic, y), rows, c, px, py + y, pw);
            plat::row_copy_streaming(pixel_row(d->new_pic, y), n, pw);
        } else {
            // The current image's row, just read, takes the new one by ordinary
            // stores into the lines the read left in the cache.
            plat::row_copy_streaming(pixel_row(d->old_pic, y), c, pw);
            plat::row_copy_streaming(pixel_row(d->new_pic, y), n, pw);
            std::memcpy(c, n, static_cast<size_t>(pw) * 4);
        }
    }
    plat::stream_fence();
}

// The pace of the machine decides the number of steps: as many as one pass's time
// fits into the duration, 2 to 256.
void blend_set_bits(fade_object* f, uint64_t spent) {
    uint64_t n = spent == 0 ? 256 : f->duration / spent;
    n = std::clamp<uint64_t>(n, 2, 256);
    f->blend_bits = std::bit_width(n) - 1;
}

void blend_routine(script_context* ctx, fade_object* f) {
    if (f->first_call) {
        f->blend_bits = 6;
        fade_set_steps(f, 1);
        int32_t l = 0, t = 0, r = -1, b = -1;
        image_object* cur = current(ctx);
        if (picture_area(ctx, f, &l, &t, &r, &b) && put_is_copy(f, image_of(f->new_image), cur) && blend_direct(cur)) {
            if (!take_pictures(f, l, t, r, b)) return;
            blend_first_pass pass{f, cur, image_of(f->new_image), image_of(f->old_picture), image_of(f->new_picture),
                                  f->duration != 0};
            uint64_t t0 = fade_now();
            if (pass.timed) paint_draw_shown(ctx, l, t, r, b, draw_blend_first, &pass);
            else draw_blend_first(&pass, plat::FrontRows{nullptr, 0, plat::RasterRect{0, 0, 0, 0}});
            if (pass.timed) blend_set_bits(f, fade_now() - t0);
        } else {
            release_image(&f->old_picture);
            release_image(&f->new_picture);
            if (!grab_pictures(ctx, f, false)) return;
            if (f->duration != 0) {
                uint64_t t0 = fade_now();
                blend_pass(ctx, f, 0);
                blend_set_bits(f, fade_now() - t0);
            }
        }
        fade_set_steps(f, (1 << f->blend_bits) + 1);
        return;
    }
    if (f->step >= 1) blend_pass(ctx, f, static_cast<uint32_t>(f->step));
}

}  // namespace


void fade_set_clock(fade_clock clock) { g_fade_clock = clock; }
uint64_t fade_now() { return g_fade_clock ? g_fade_clock() : clock_now(); }

void fade_blend_row(uint32_t* out, const uint32_t* a, const uint32_t* b, int32_t n, uint32_t k, int32_t bits) {
    plat::row_mix32(out, a, b, n, k, bits);
}

uint32_t fade_sparkle_taps(int32_t width) {
    static const uint32_t taps[33] = {
        0,         0x1,       0x3,       0x6,       0xC,       0x14,      0x30,      0x60,      0xB8,
        0x110,     0x240,     0x500,     0xCA0,     0x1B00,    0x3500,    0x6000,    0xB400,    0x12000,
        0x20400,   0x72000,   0x90000,   0x140000,  0x300000,  0x420000,  0xD80000,  0x1200000, 0x3880000,
        0x7200000, 0x9000000, 0x14000000, 0x32800000, 0x48000000, 0xA3000000};
    return width >= 1 && width <= 32 ? taps[width] : 0;
}

int32_t fade_bar_gap(int32_t cells, int32_t bar_size) {
    // A bar size below 1 would divide by zero or give no bars: one bar a cell apart.
    if (bar_size < 1) return 1;
    return std::max(1, cells / bar_size);
}

bool fade_is_slide(int32_t t) {
    return t == T_SLIDEUPDOWN || t == T_SLIDEDOWNUP || t == T_SLIDELEFTRIGHT || t == T_SLIDERIGHTLEFT;
}

int32_t fade_cell_steps(int32_t t, int32_t C, int32_t R, int32_t gap) {
    switch (t) {
    case T_LEFTRIGHT:
    case T_RIGHTLEFT:
    case T_HFINGERSIN:
    case T_DOUBLEDIAGONAL: return C + 1;
    case T_VWIPEIN:
    case T_VWIPEOUT: return C / 2 + 1;
    case T_HFINGERSRIGHTLEFT:
    case T_SPLITRIGHTLEFT: return 2 * C + 2;
    case T_SPLITRIGHTRIGHT: return (C + 2) / 2;
    case T_UPDOWN:
    case T_DOWNUP: return R + 1;
    case T_HWIPEOUTIN:
    case T_HWIPEINOUT: return R / 2 + 1;
    case T_VFINGERS:
    case T_LOUVERS: return (R + 2) / 2;
    case T_SPLITUPDOWN:
    case T_QUARTERS:
    case T_FINGERS:
    case T_FINGERSSPARKLE: return 2 * R + 2;
    case T_DIAGONAL: return C + R + 3;
    case T_APERTUREINOUT:
    case T_APERTUREOUTIN: return std::min(C / 2, R / 2) + 1;
    case T_CLOCK:
    case T_ANTICLOCK: return 2 * (C + 1) + 2 * (R + 1);
    case T_BOXIN:
    case T_BOXOUT: return std::max((C + 2) / 2, (R + 2) / 2);
    case T_HBARUPDOWN:
    case T_HBARDOWNUP:
    case T_BARLEFTRIGHT:
    case T_BARRIGHTLEFT: return std::max(gap, 1) + 1;
    default: return 0;
    }
}

fade_routine fade_routine_of(int32_t t) {
    if (t == FADE_MASK) return mask_routine;
    if (t == FADE_BLEND) return blend_routine;
    if (t == T_SPARKLE) return sparkle_routine;
    if (fade_is_slide(t)) return slide_routine;
    if (t > 0 && t < FADE_TRANSITIONS) return cell_routine;
    return nullptr;
}

void fade_prepare_pictures(script_context* ctx, fade_object* f) {
    if (f->transition != FADE_MASK && f->transition != FADE_BLEND) return;
    int32_t l = 0, t = 0, r = -1, b = -1;
    if (!picture_area(ctx, f, &l, &t, &r, &b) || !take_pictures(f, l, t, r, b)) return;
    for (uint32_t h : {f->old_picture, f->new_picture})
        if (image_object* im = image_of(h)) plat::surface_commit(im->bitmap);
    // The mask's levels too; the first step makes them again if the mask has changed.
    if (f->transition == FADE_MASK) mask_levels_make(f, r - l + 1, b - t + 1);
}

void fade_release_pictures(fade_object* f) {
    release_image(&f->old_picture);
    release_image(&f->new_picture);
    release_image(&f->work_picture);
    mask_levels_free(f);
}
