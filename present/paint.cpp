#include "present/paint.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "engine/heap.h"

#include "engine/yield.h"
#include "graphics/graphics_record.h"
#include "graphics/image_object.h"
#include "present/layers/layer_compose.h"
#include "present/present_state.h"
#include "present/window.h"

namespace {

int64_t area(const rect16& r) { return int64_t{r.right - r.left + 1} * (r.bottom - r.top + 1); }

rect16 union_of(const rect16& a, const rect16& b) {
    return rect16{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                  std::max(a.bottom, b.bottom)};
}

// The image's clip rectangle, or its bounds when it has none.
rect16 clip_of(const image_object* im, int32_t w, int32_t h) {
    rect16 c = im->text.clip_rect;
    if (rect_is_empty(c)) c = rect16{0, 0, static_cast<int16_t>(w - 1), static_cast<int16_t>(h - 1)};
    return c;
}

int16_t clamp16(int32_t v, int32_t lo, int32_t hi) { return static_cast<int16_t>(std::clamp(v, lo, std::max(lo, hi))); }

}  // namespace

// Merging looks for the first entry that contains, is contained by, or extends along
// a shared row or column span the new rectangle; every one of those overlaps it. The
// index lists, for each tile of the picture, the entries that reach into it, so that
// only the entries near the new rectangle are tested, still in list order. Entries
// only ever grow until the list is emptied, so a tile's list only gains members; the
// index follows the list while its count matches and is rebuilt otherwise.
struct dirty_index {
    static constexpr int32_t TILE_SHIFT = 5;  // 32 x 32 pixel tiles
    int32_t width = -1, height = -1, cols = 0, rows = 0;
    int32_t count = -1;  // entries indexed; -1: not built
    std::vector<std::vector<int32_t>> tiles;
    std::vector<uint32_t> seen;  // per entry: the stamp of the last search that met it
    uint32_t stamp = 0;
    std::vector<int32_t> near;  // the last search's entries, in list order
};

namespace {

int32_t tile_col(const dirty_index* d, int32_t x) { return std::clamp(x >> dirty_index::TILE_SHIFT, 0, d->cols - 1); }
int32_t tile_row(const dirty_index* d, int32_t y) { return std::clamp(y >> dirty_index::TILE_SHIFT, 0, d->rows - 1); }

// Entry i now covers `now` (it covered `was` before, or nothing when `was` is null):
// it joins the tiles it newly reaches.
void index_cover(dirty_index* d, int32_t i, const rect16& now, const rect16* was) {
    int32_t c1 = tile_col(d, now.left), c2 = tile_col(d, now.right), r1 = tile_row(d, now.top), r2 = tile_row(d, now.bottom);
    int32_t oc1 = 1, oc2 = 0, or1 = 1, or2 = 0;
    if (was) oc1 = tile_col(d, was->left), oc2 = tile_col(d, was->right), or1 = tile_row(d, was->top), or2 = tile_row(d, was->bottom);
    for (int32_t r = r1; r <= r2; r++)
        for (int32_t c = c1; c <= c2; c++)
            if (c < oc1 || c > oc2 || r < or1 || r > or2) d->tiles[static_cast<size_t>(r) * d->cols + c].push_back(i);
}

// The index of the list, made to match it (and the picture's size w x h) when it
// does not; null when it cannot be made.
dirty_index* index_sync(present_state* p, int32_t w, int32_t h) {
    if (!p->dirty_tiles) {
        void* block = heap_alloc(sizeof(dirty_index));
        if (!block) return nullptr;
        p->dirty_tiles = new (block) dirty_index;
    }
    dirty_index* d = p->dirty_tiles;
    if (d->count == p->dirty_count && d->width == w && d->height == h) return d;
    if (d->width != w || d->height != h) {
        d->width = w, d->height = h;
        d->cols = std::max(1, (w + (1 << dirty_index::TILE_SHIFT) - 1) >> dirty_index::TILE_SHIFT);
        d->rows = std::max(1, (h + (1 << dirty_index::TILE_SHIFT) - 1) >> dirty_index::TILE_SHIFT);
        d->tiles.assign(static_cast<size_t>(d->cols) * d->rows, {});
    } else {
        for (auto& t : d->tiles) t.clear();
    }
    d->seen.assign(DIRTY_MAX, 0);
    d->stamp = 0;
    d->count = std::max(0, p->dirty_count);
    for (int32_t i = 0; i < d->count; i++) index_cover(d, i, p->dirty_rects[i], nullptr);
    return d;
}

// The entries whose tiles the rectangle reaches, in list order, into d->near.
void index_near(dirty_index* d, const rect16& n) {
    if (++d->stamp == 0) std::fill(d->seen.begin(), d->seen.end(), 0), d->stamp = 1;
    d->near.clear();
    int32_t c1 = tile_col(d, n.left), c2 = tile_col(d, n.right), r1 = tile_row(d, n.top), r2 = tile_row(d, n.bottom);
    for (int32_t r = r1; r <= r2; r++)
        for (int32_t c = c1; c <= c2; c++)
            for (int32_t i : d->tiles[static_cast<size_t>(r) * d->cols + c])
                if (i < d->count && d->seen[i] != d->stamp) d->seen[i] = d->stamp, d->near.push_back(i);
    std::sort(d->near.begin(), d->near.end());
}

// Whether entry e absorbs n (e changes where it grows); the cases in their order.
bool merge_into(rect16& e, const rect16& n) {
    if (n.left <= e.left && n.right >= e.right && n.top <= e.top && n.bottom >= e.bottom) {
        e = n;
        return true;
    }
    if (e.left <= n.left && e.right >= n.right && e.top <= n.top && e.bottom >= n.bottom) return true;
    if (n.top == e.top && n.bottom == e.bottom) {
        bool changed = false;
        if (n.left < e.left && e.left <= n.right) e.left = n.left, changed = true;
        if (n.left <= e.right && e.right < n.right) e.right = n.right, changed = true;
        if (changed) return true;
    }
    if (n.left == e.left && n.right == e.right) {
        bool changed = false;
        if (n.top < e.top && e.top <= n.bottom) e.top = n.top, changed = true;
        if (n.top <= e.bottom && e.bottom < n.bottom) e.bottom = n.bottom, changed = true;
        if (changed) return true;
    }
    return false;
}

// The index after entry i changed from `was`, when it still matches the list.
void index_grew(present_state* p, int32_t i, const rect16& was) {
    dirty_index* d = p->dirty_tiles;
    if (d && d->count == p->dirty_count && i < d->count) index_cover(d, i, p->dirty_rects[i], &was);
}

}  // namespace

void paint_dirty_rect(script_context* ctx, int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool clip) {
    if (!ctx || !ctx->present) return;
    // The first drawing on the screen opens the window (graphics makes the screen
    // image on first use; the window then takes it over).
    if (!image_current_if_any(ctx) || (image_current_is_screen(ctx) && !window_main(ctx)->hwnd))
        window_open_main(ctx);
    if (window_main_alive(ctx) && image_current_is_screen(ctx)) paint_add_dirty_rect(ctx, x1, y1, x2, y2, clip);
}

void paint_add_dirty_rect(script_context* ctx, int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool clip) {
    if (!ctx || !ctx->present) return;
    if (!image_current_if_any(ctx)) window_open_main(ctx);
    image_object* im = paint_display_image(ctx);
    if (!im || !im->bitmap) return;
    present_state* p = ctx->present;
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    int32_t w = im->bitmap->width, h = im->bitmap->height;
    rect16 c = clip_of(im, w, h);
    rect16 r;
    if (clip) {
        if (x2 < 0 || x1 > w - 1 || y2 < 0 || y1 > h - 1) return;
        r = rect16{clamp16(x1, c.left, c.right), clamp16(y1, c.top, c.bottom), clamp16(x2, c.left, c.right),
                   clamp16(y2, c.top, c.bottom)};
    } else {
        if (x2 < c.left || x1 > c.right || y2 < c.top || y1 > c.bottom) return;
        r = rect16{clamp16(x1, 0, w - 1), clamp16(y1, 0, h - 1), clamp16(x2, 0, w - 1), clamp16(y2, 0, h - 1)};
    }
    if (p->dirty_count > 0 && p->dirty_merge && paint_merge_rect(ctx, r)) return;
    if (((p->dirty_count > 0 && !p->dirty_merge) || p->dirty_count >= DIRTY_MAX) && paint_grow_cheapest(ctx, r))
        return;
    if (p->dirty_count < DIRTY_MAX) {
        dirty_index* d = p->dirty_tiles;
        bool indexed = d && d->count == p->dirty_count && d->width == w && d->height == h;
        p->dirty_rects[p->dirty_count++] = r;
        if (indexed) index_cover(d, d->count++, r, nullptr);
    }
}

void paint_release_index(script_context* ctx) {
    if (!ctx || !ctx->present || !ctx->present->dirty_tiles) return;
    ctx->present->dirty_tiles->~dirty_index();
    heap_free_and_clear(&ctx->present->dirty_tiles);
}

void paint_dirty_screen(script_context* ctx) {
    if (!ctx || !ctx->present) return;
    ctx->present->dirty_merge = 0;
    ctx->present->dirty_count = 0;
    // Without a picture yet the corners are cut to the one the window makes.
    image_object* im = paint_display_image(ctx);
    int32_t w = im && im->bitmap ? im->bitmap->width : 32767, h = im && im->bitmap ? im->bitmap->height : 32767;
    paint_dirty_rect(ctx, 0, 0, w - 1, h - 1, false);
}

void paint_set_merge(script_context* ctx) {
    if (ctx && ctx->present) ctx->present->dirty_merge = 1;
}

bool paint_merge_rect(script_context* ctx, const rect16& n) {
    if (!window_main_alive(ctx)) return false;
    present_state* p = ctx->present;
    image_object* im = paint_display_image(ctx);
    dirty_index* d = im && im->bitmap ? index_sync(p, im->bitmap->width, im->bitmap->height) : nullptr;
    if (!d) {
        for (int32_t i = 0; i < p->dirty_count; i++)
            if (merge_into(p->dirty_rects[i], n)) return true;
        return false;
    }
    index_near(d, n);
    for (int32_t i : d->near) {
        const rect16 was = p->dirty_rects[i];
        if (merge_into(p->dirty_rects[i], n)) {
            index_cover(d, i, p->dirty_rects[i], &was);
            return true;
        }
    }
    return false;
}

bool paint_grow_cheapest(script_context* ctx, const rect16& n) {
    if (!window_main_alive(ctx)) return false;
    present_state* p = ctx->present;
    if (p->dirty_count <= 0) return false;
    int32_t best = 0;
    if (p->dirty_count > 1) {
        int64_t least = 0x40000000;
        for (int32_t i = 0; i < p->dirty_count; i++) {
            const rect16& e = p->dirty_rects[i];
            int64_t growth = area(union_of(e, n)) - area(e);
            if (growth < least) {
                least = growth;
                best = i;
            }
        }
    }
    const rect16 was = p->dirty_rects[best];
    p->dirty_rects[best] = union_of(was, n);
    index_grew(p, best, was);
    return true;
}

void paint_refresh(script_context* ctx) {
    if (!ctx) return;
    if (window_yield(ctx, false)) return;
    if (!window_main_alive(ctx)) return;
    paint_show_changes(ctx);
}

void paint_draw_shown(script_context* ctx, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                      void (*draw)(void* user, const plat::FrontRows& rows), void* user) {
    const plat::FrontRows none{nullptr, 0, plat::RasterRect{0, 0, 0, 0}};
    if (!ctx || !ctx->present) return draw(user, none);
    present_state* p = ctx->present;
    image_object* screen = image_screen(ctx);
    window_record* w = window_main(ctx);
    // The front buffer takes the rows only where showing the rectangle would copy
    // exactly these pixels: the window shows the screen image itself (no layers), the
    // list is empty (nothing to merge with) and the rectangle lies inside the clip.
    bool direct = x1 <= x2 && y1 <= y2 && p->dirty_count == 0 && !image_of(p->composite_image) && screen &&
                  screen->bitmap && screen->dc == screen->bitmap && screen->bitmap->bits == 32 &&
                  image_current_is_screen(ctx) && window_main_alive(ctx) && w->hwnd &&
                  sysvar_int_value(ctx, SV_windowupdate, 1) != 0;
    if (direct) {
        const rect16 c = clip_of(screen, screen->bitmap->width, screen->bitmap->height);
        direct = x1 >= std::max<int32_t>(c.left, 0) && y1 >= std::max<int32_t>(c.top, 0) &&
                 x2 <= std::min<int32_t>(c.right, screen->bitmap->width - 1) &&
                 y2 <= std::min<int32_t>(c.bottom, screen->bitmap->height - 1);
    }
    if (!direct) {
        draw(user, none);
        paint_dirty_rect(ctx, x1, y1, x2, y2, true);
        return;
    }
    plat::window_present_drawn(w->hwnd, plat::RasterRect{x1, y1, x2 + 1, y2 + 1}, draw, user);
    p->dirty_drawn = 1;
}

void paint_show_changes(script_context* ctx, bool force) {
    if (!ctx || !ctx->present) return;
    present_state* p = ctx->present;
    if (p->dirty_drawn) {
        // Shown as it was drawn: the list leaves merge mode as a show of it would.
        p->dirty_drawn = 0;
        if (p->dirty_count == 0) p->dirty_merge = 0;
    }
    if (p->dirty_count > 0 && (force || sysvar_int_value(ctx, SV_windowupdate, 1) != 0)) {
        image_object* im = paint_display_image(ctx);
        if (im) {
            // With layers the window shows the composite: each rectangle is composed
            // from the screen image and the layers before it goes out.
            if (image_of(p->composite_image)) layer_make_composite(ctx);
            image_object* composite = image_of(p->composite_image);
            image_object* screen = image_screen(ctx);
            if (composite && screen) im = composite;
            // The rectangles go to the window together, in one present.
            std::vector<plat::RasterRect> out;
            out.reserve(static_cast<size_t>(p->dirty_count));
            while (p->dirty_count > 0) {
                p->dirty_count--;
                const rect16 r = p->dirty_rects[p->dirty_count];
                if (composite && screen) layer_compose_rect(ctx, composite, screen, r);
                out.push_back(plat::RasterRect{r.left, r.top, r.right + 1, r.bottom + 1});
            }
            window_record* w = window_main(ctx);
            if (window_main_alive(ctx) && im->dc) plat::window_present_rects(w->hwnd, im->dc, out.data(), static_cast<int32_t>(out.size()));
            p->dirty_count = 0;
            p->dirty_merge = 0;
        }
    }
    if (window_main_alive(ctx)) window_show_first(ctx);
}

void paint_blit_rect(script_context* ctx, const rect16& r, image_object* image, bool in_window_coordinates) {
    window_record* w = window_main(ctx);
    if (!w->alive.load() || !image || !image->dc) return;
    int32_t x1 = r.left, y1 = r.top, x2 = r.right, y2 = r.bottom;
    if (w->scaled && in_window_coordinates && w->window_width > 0 && w->window_height > 0) {
        // The display stretches the whole picture, so a rectangle only has to name the
        // picture's pixels it covers: every one the window rectangle touches.
        int64_t iw = w->image_width, ih = w->image_height, ww = w->window_width, wh = w->window_height;
        x1 = static_cast<int32_t>(iw * x1 / ww);
        y1 = static_cast<int32_t>(ih * y1 / wh);
        x2 = static_cast<int32_t>((iw * (int64_t{x2} + 1) + ww - 1) / ww) - 1;
        y2 = static_cast<int32_t>((ih * (int64_t{y2} + 1) + wh - 1) / wh) - 1;
    }
    plat::window_present(w->hwnd, image->dc, plat::RasterRect{x1, y1, x2 + 1, y2 + 1});
}
