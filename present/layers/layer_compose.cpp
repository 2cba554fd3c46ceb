#include "present/layers/layer_compose.h"

#include <algorithm>
#include <cstring>

#include "engine/array_record.h"
#include "engine/object_table.h"
#include "graphics/draw_fill.h"
#include "graphics/image_object.h"
#include "present/present_state.h"

namespace {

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

void layer_draw_list(script_context* ctx, image_object* target, const rect16& r, bool put) {
    present_state* p = ctx->present;
    array_object* list = obj_record<array_object>(p->layer_list, OBJ_ARRAY);
    if (!list || !target) return;
    uint32_t list_handle = p->layer_list.hi;
    // Entries are walked by position and the list looked up again after each layer
    // drawn, so a list changed while drawing ends the walk early instead of reading
    // freed entries.
    for (int32_t i = 0; i < list->count; i++) {
        layer_object* l = layer_of(obj_handle(static_cast<uint32_t>(cell_int64(list->entries[i].value))));
        if (!l || (l->put != 0) != put || !rect_overlap_test(l->box, r)) continue;
        layer_draw(ctx, l, target, r);
        list = obj_record_handle<array_object>(list_handle, OBJ_ARRAY);
        if (!list) break;
    }
}

void layer_compose_rect(script_context* ctx, image_object* composite, image_object* screen, const rect16& r) {
    if (!ctx || !ctx->present || !composite || !screen) return;
    if (ctx->present->put_layer_count > 0) layer_draw_list(ctx, screen, r, true);
    layer_copy_rows(composite, screen, r);
    layer_draw_list(ctx, composite, r, false);
}

void layer_draw_text(script_context* ctx, layer_object* l, image_object* target, const rect16& clip) {
    // Text layers draw nothing until the text layout's drawing entry is on hand.
    (void)ctx, (void)l, (void)target, (void)clip;
}
