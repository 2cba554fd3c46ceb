#include "present/paint.h"

#include <algorithm>
#include <utility>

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
    if (p->dirty_count < DIRTY_MAX) p->dirty_rects[p->dirty_count++] = r;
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
    for (int32_t i = 0; i < p->dirty_count; i++) {
        rect16& e = p->dirty_rects[i];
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
    p->dirty_rects[best] = union_of(p->dirty_rects[best], n);
    return true;
}

void paint_refresh(script_context* ctx) {
    if (!ctx) return;
    if (window_yield(ctx, false)) return;
    if (!window_main_alive(ctx)) return;
    paint_show_changes(ctx);
}

void paint_show_changes(script_context* ctx, bool force) {
    if (!ctx || !ctx->present) return;
    present_state* p = ctx->present;
    if (p->dirty_count > 0 && (force || sysvar_int_value(ctx, SV_windowupdate, 1) != 0)) {
        image_object* im = paint_display_image(ctx);
        if (im) {
            // With layers the window shows the composite: each rectangle is composed
            // from the screen image and the layers before it goes out.
            if (image_of(p->composite_image)) layer_make_composite(ctx);
            image_object* composite = image_of(p->composite_image);
            image_object* screen = image_screen(ctx);
            if (composite && screen) im = composite;
            while (p->dirty_count > 0) {
                p->dirty_count--;
                const rect16 r = p->dirty_rects[p->dirty_count];
                if (composite && screen) layer_compose_rect(ctx, composite, screen, r);
                if (window_main_alive(ctx)) paint_blit_rect(ctx, r, im, false);
            }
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
