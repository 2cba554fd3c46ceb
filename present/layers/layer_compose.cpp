#include "present/layers/layer_compose.h"

#include <algorithm>
#include <cstring>

#include "engine/array_record.h"
#include "engine/heap.h"
#include "engine/object_table.h"
#include "graphics/draw_fill.h"
#include "graphics/image_object.h"
#include "platform/raster/box_scan.h"
#include "present/present_state.h"
#include "present/text/text_layout.h"

// The index: the boxes as columns (plat::BoxColumns), and the layers' handles, in
// list order. A layer whose box is empty or wholly off the picture has a box that
// meets no rectangle.
struct layer_index {
    plat::BoxColumns boxes;
    uint32_t* handles;
    int32_t capacity;  // entries of each column
    bool stale;
};

namespace {

layer_index* index_of(script_context* ctx) {
    present_state* p = ctx->present;
    if (!p->index) {
        p->index = static_cast<layer_index*>(heap_alloc(sizeof(layer_index)));
        if (p->index) p->index->stale = true;
    }
    return p->index;
}

void index_put(layer_index* idx, int32_t i, const rect16& b) {
    bool none = rect_is_empty(b) || b.right < b.left || b.bottom < b.top;
    idx->boxes.left[i] = none ? plat::BOX_NONE_NEAR : b.left;
    idx->boxes.top[i] = none ? plat::BOX_NONE_NEAR : b.top;
    idx->boxes.right[i] = none ? plat::BOX_NONE_FAR : b.right;
    idx->boxes.bottom[i] = none ? plat::BOX_NONE_FAR : b.bottom;
}

// Makes the index again from the layer list; false when memory could not be had.
bool index_rebuild(script_context* ctx, layer_index* idx) {
    array_object* list = obj_record<array_object>(ctx->present->layer_list, OBJ_ARRAY);
    int32_t n = list ? list->count : 0;
    int32_t need = (n + 15) / 8 * 8;
    if (need > idx->capacity) {
        int32_t cap = std::max(need, idx->capacity * 2);
        size_t column = sizeof(int16_t) * static_cast<size_t>(cap);
        auto* block = static_cast<uint8_t*>(heap_alloc(4 * column + sizeof(uint32_t) * static_cast<size_t>(cap)));
        if (!block) return false;
        heap_free(idx->boxes.left);
        idx->boxes.left = reinterpret_cast<int16_t*>(block);
        idx->boxes.top = reinterpret_cast<int16_t*>(block + column);
        idx->boxes.right = reinterpret_cast<int16_t*>(block + 2 * column);
        idx->boxes.bottom = reinterpret_cast<int16_t*>(block + 3 * column);
        idx->handles = reinterpret_cast<uint32_t*>(block + 4 * column);
        idx->capacity = cap;
    }
    int32_t m = 0;
    for (int32_t i = 0; i < n; i++) {
        uint32_t h = obj_handle(static_cast<uint32_t>(cell_int64(list->entries[i].value)));
        layer_object* l = layer_of(h);
        if (!l) continue;
        l->index_pos = m;
        idx->handles[m] = h;
        index_put(idx, m++, l->box);
    }
    for (int32_t i = m; i < idx->capacity; i++) index_put(idx, i, RECT16_EMPTY);
    idx->boxes.count = m;
    idx->stale = false;
    return true;
}

// The list walk of the index could not be had: by the list itself.
void draw_list_walk(script_context* ctx, image_object* target, const rect16& r, bool put) {
    present_state* p = ctx->present;
    array_object* list = obj_record<array_object>(p->layer_list, OBJ_ARRAY);
    if (!list) return;
    uint32_t list_handle = p->layer_list.hi;
    for (int32_t i = 0; i < list->count; i++) {
        layer_object* l = layer_of(obj_handle(static_cast<uint32_t>(cell_int64(list->entries[i].value))));
        if (!l || (l->put != 0) != put || !rect_overlap_test(l->box, r)) continue;
        layer_draw(ctx, l, target, r);
        list = obj_record_handle<array_object>(list_handle, OBJ_ARRAY);
        if (!list) break;
    }
}

bool same_geometry(const image_object* a, const image_object* b) {
    return a && b && a->bitmap && b->bitmap && a->bitmap->width == b->bitmap->width &&
           a->bitmap->height == b->bitmap->height && a->bitmap->bits == b->bitmap->bits;
}

}  // namespace

void layer_make_composite(script_context* ctx) {
    present_state* p = ctx ? ctx->present : nullptr;
    image_object* screen = p ? image_screen(ctx) : nullptr;
    if (!screen || !screen->bitmap) return;
    if (same_geometry(image_of(p->composite_image), screen)) return;
    uint32_t old = p->composite_image;
    p->composite_image = NIL_HANDLE;
    cell_release(cell_ref(old));
    screen = image_screen(ctx);
    uint32_t h = image_create(ctx, screen->bitmap->width, screen->bitmap->height, screen->bitmap->bits,
                              screen->palette_count, screen->palette, nullptr, nullptr, nullptr);
    image_object* c = image_of(h);
    if (!c || !c->bitmap) {
        cell_release(cell_ref(h));
        return;
    }
    screen = image_screen(ctx);
    layer_copy_rows(c, screen,
                    rect16{0, 0, static_cast<int16_t>(screen->bitmap->width - 1),
                           static_cast<int16_t>(screen->bitmap->height - 1)});
    p->composite_image = h;
}

void layer_copy_rows(image_object* dst, const image_object* src, const rect16& r) {
    if (!same_geometry(dst, src)) return;
    const plat::Surface* s = src->bitmap;
    plat::Surface* d = dst->bitmap;
    int32_t l = std::max<int32_t>(r.left, 0), t = std::max<int32_t>(r.top, 0);
    int32_t rr = std::min<int32_t>(r.right, s->width - 1), b = std::min<int32_t>(r.bottom, s->height - 1);
    if (l > rr || t > b) return;
    if (s->bits >= 8) {
        size_t bpp = static_cast<size_t>(s->bits / 8), off = static_cast<size_t>(l) * bpp;
        size_t n = static_cast<size_t>(rr - l + 1) * bpp;
        for (int32_t y = t; y <= b; y++) std::memcpy(plat::surface_row(d, y) + off, plat::surface_row(s, y) + off, n);
        return;
    }
    // Pixels narrower than a byte: bit by bit, so neighbours outside stay.
    int32_t bits = s->bits;
    uint32_t mask = (1u << bits) - 1;
    for (int32_t y = t; y <= b; y++) {
        const uint8_t* sr = plat::surface_row(s, y);
        uint8_t* dr = plat::surface_row(d, y);
        for (int32_t x = l; x <= rr; x++) {
            int32_t bit = x * bits, byte = bit >> 3, shift = 8 - bits - (bit & 7);
            uint8_t m = static_cast<uint8_t>(mask << shift);
            dr[byte] = static_cast<uint8_t>((dr[byte] & ~m) | (sr[byte] & m));
        }
    }
}

void layer_draw(script_context* ctx, layer_object* l, image_object* target, const rect16& r) {
    rect16 saved = target->text.clip_rect;
    rect16 clip = r;
    if (!rect_is_empty(saved)) {
        if (!rect_overlap_test(clip, saved)) return;
        rect_intersect(&clip, saved);
    }
    target->text.clip_rect = clip;
    int64_t x = l->x, y = l->y;
    auto k = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2)); };
    if (l->fill_part.enabled) {
        const rect16& f = l->fill_part.rect;
        draw_fill_rect(target, k(f.left + x), k(f.top + y), k(f.right + x), k(f.bottom + y), l->fill_part.colour);
    }
    if (l->box_part.enabled) {
        const rect16& f = l->box_part.rect;
        draw_box_outline(ctx, target, k(f.left + x), k(f.top + y), k(f.right + x), k(f.bottom + y),
                         l->box_part.thickness, l->box_part.colour, true, false);
    }
    // The image, or every image of an image list (up to the first that is none), with
    // the layer's filter and draw modes in place of the image's own.
    uint32_t layer = l->self.hi;
    auto put = [&](value_cell cell) {
        image_object* im = image_of_cell(cell);
        if (!im) return false;
        layer_object* lo = layer_of(layer);
        int32_t filter = im->text.filter;
        uint8_t a = im->text.mode_and, o = im->text.mode_or, xo = im->text.mode_xor;
        im->text.filter = lo->layer_text.filter;
        im->text.mode_and = lo->layer_text.mode_and;
        im->text.mode_or = lo->layer_text.mode_or;
        im->text.mode_xor = lo->layer_text.mode_xor;
        image_put_onto(ctx, im, target, k(im->text.offset_x + x), k(im->text.offset_y + y), &clip);
        im->text.filter = filter;
        im->text.mode_and = a, im->text.mode_or = o, im->text.mode_xor = xo;
        return true;
    };
    if (!put(l->image)) {
        if (array_object* list = obj_record<array_object>(l->image, OBJ_ARRAY)) {
            uint32_t list_handle = l->image.hi;
            for (int32_t i = 0;; i++) {
                list = obj_record_handle<array_object>(list_handle, OBJ_ARRAY);
                if (!list || i >= list->count || !put(list->entries[i].value)) break;
            }
        }
    }
    l = layer_of(layer);
    if (l && !cell_is_nil(l->layer_text.text_cell)) layer_draw_text(ctx, l, target, clip);
    target->text.clip_rect = saved;
}

void layer_index_stale(script_context* ctx) {
    if (ctx && ctx->present && ctx->present->index) ctx->present->index->stale = true;
}

void layer_index_set_box(script_context* ctx, uint32_t layer) {
    layer_index* idx = ctx && ctx->present ? ctx->present->index : nullptr;
    layer_object* l = layer_of(layer);
    if (!idx || idx->stale || !l) return;
    int32_t i = l->index_pos;
    if (i >= 0 && i < idx->boxes.count && idx->handles[i] == layer) index_put(idx, i, l->box);
    else idx->stale = true;
}

void layer_index_release(script_context* ctx) {
    if (!ctx || !ctx->present || !ctx->present->index) return;
    heap_free(ctx->present->index->boxes.left);
    heap_free_and_clear(&ctx->present->index);
}

void layer_draw_list(script_context* ctx, image_object* target, const rect16& r, bool put) {
    if (!target || r.right < r.left || r.bottom < r.top) return;
    if (!obj_record<array_object>(ctx->present->layer_list, OBJ_ARRAY)) return;
    layer_index* idx = index_of(ctx);
    if (!idx || (idx->stale && !index_rebuild(ctx, idx))) return draw_list_walk(ctx, target, r, put);
    // Entries are walked by position; a list changed while a layer draws makes the
    // index again, and the walk goes on at the next position of the new one.
    for (int32_t i = 0;; i++) {
        i = plat::boxes_next_meeting(idx->boxes, i, r.left, r.top, r.right, r.bottom);
        if (i >= idx->boxes.count) break;
        layer_object* l = layer_of(idx->handles[i]);
        if (!l || (l->put != 0) != put) continue;
        layer_draw(ctx, l, target, r);
        if (idx->stale && !index_rebuild(ctx, idx)) break;
    }
}

void layer_compose_rect(script_context* ctx, image_object* composite, image_object* screen, const rect16& r) {
    if (!ctx || !ctx->present || !composite || !screen) return;
    if (ctx->present->put_layer_count > 0) layer_draw_list(ctx, screen, r, true);
    layer_copy_rows(composite, screen, r);
    layer_draw_list(ctx, composite, r, false);
}

void layer_draw_text(script_context* ctx, layer_object* l, image_object* target, const rect16& clip) {
    // Object records never move, so the layer's text state is drawn with in place and
    // put back from its copy afterwards: drawing leaves the layer as it was.
    // A hidden layer's text takes no room in its box, so it is not drawn either.
    if (!l->visible) return;
    text_state& ts = l->layer_text;
    text_span text = text_cell_span(ctx, &ts.text_cell);
    if (!text.bytes || text.length <= 0 || ts.box_width <= 0) return;
    ts.parse_state = text_parse_state{};
    const int64_t left = int64_t{l->x} + ts.offset_x;
    ts.cursor_x = static_cast<int32_t>(std::clamp<int64_t>(left, INT32_MIN, INT32_MAX));
    ts.cursor_y = static_cast<int32_t>(std::clamp<int64_t>(int64_t{l->y} + ts.offset_y, INT32_MIN, INT32_MAX));
    text_state save;
    text_state_snapshot(&save, &ts);
    // Clipped to the rectangle being composed within the layer's box.
    rect16 saved_clip = target->text.clip_rect;
    rect16 c = clip;
    if (rect_overlap_test(c, ts.clip_rect)) rect_intersect(&c, ts.clip_rect);
    target->text.clip_rect = c;
    ts.html_bold = ts.html_italic = ts.html_underline = 0;
    // Lines are as wide as the text box, as they were measured, in every rectangle
    // composed and at every text offset (an offset moves the text, never rewraps it).
    const int64_t right = left + ts.box_width - 1;
    text_draw(ctx, &ts, target, text, std::max(0, ts.first_line - 1), true, ts.cursor_x,
              static_cast<int32_t>(std::clamp<int64_t>(right, INT32_MIN, INT32_MAX)));
    target->text.clip_rect = saved_clip;
    text_state_restore(target, &ts, &save);
}
