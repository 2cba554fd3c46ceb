#include "system/element_properties.h"

#include <cstdlib>

#include "engine/array.h"
#include "engine/array_record.h"
#include "engine/keyword_protocol.h"
#include "engine/membuf.h"
#include "engine/script_addresses.h"
#include "engine/variables.h"
#include "graphics/image_object.h"
#include "present/fonts/font_object.h"
#include "present/layers/layer_anim.h"
#include "present/layers/layer_record.h"
#include "system/sound/sounds.h"

namespace {

// The value of the variable a cell names, or nil when there is none.
value_cell named_value(script_context* ctx, value_cell name) {
    value_cell* v = variable_find(ctx, name);
    return v ? *v : NIL_CELL;
}

// Replaces the top cell (a variable name, no frame) by an image property.
void image_property_unframed(script_context* ctx, int32_t (*read)(const image_object*)) {
    if (ctx->stack_top >= ctx->stack_base) {
        vm_push_int(ctx, 0);
        return;
    }
    image_object* im = image_of_cell(named_value(ctx, ctx->stack_top[0]));
    int32_t result = im ? read(im) : 0;
    cell_store(&ctx->stack_top[0], cell_from_int32(result));
}

// Handler protocol with exactly one argument, a variable name; the value it names
// gives the result, replacing the argument.
void one_named(script_context* ctx, int64_t (*read)(script_context*, value_cell)) {
    int32_t n = arg_unframe(ctx);
    if (n != 1) {
        arg_drop_push_zero(ctx, n);
        return;
    }
    value_cell* v = variable_find(ctx, ctx->stack_top[0]);
    int64_t result = v ? read(ctx, *v) : 0;
    cell_store(&ctx->stack_top[0], cell_from_int64(result));
}

// Every argument, the object or a name of one, replaced by its own result.
void each_argument(script_context* ctx, int32_t (*read)(value_cell)) {
    int32_t n = arg_unframe(ctx);
    for (int32_t i = 0; i < n; i++) {
        value_cell c = ctx->stack_top[i];
        if (!array_of(c) && !membuf_record(c)) c = named_value(ctx, c);
        cell_store(&ctx->stack_top[i], cell_from_int32(read(c)));
    }
}

int32_t array_count_of(value_cell c) {
    array_object* a = array_of(c);
    return a ? a->count : -1;
}

template <int D>
int32_t dimension(value_cell c) {
    int32_t count = array_count_of(c);
    if (count >= 0) return count;
    membuf_object* m = membuf_record(c);
    if (!m) return 0;
    return D <= m->dim_count ? m->dims[D - 1] : 0;
}

// Hundredths of a second of a 32.32 delay, cut toward zero.
int64_t delay_hundredths(uint64_t delay) {
    int64_t d = static_cast<int64_t>(delay);
    uint64_t magnitude = d < 0 ? 0 - delay : delay;
    int64_t h = static_cast<int64_t>((((magnitude >> 8) * 100) >> 24));
    return d < 0 ? -h : h;
}

// The owner size an image's text state records: the image's own.
int32_t image_width(const image_object* im) { return image_header_width(im); }
int32_t image_height(const image_object* im) { return std::abs(image_header_height(im)); }

// ele_sizex and ele_sizey: an image's size, a font's cell, a layer's box (-1 until
// the box is first computed); 0 for anything else.
int64_t size_of(value_cell v, bool x) {
    if (image_object* im = image_of_cell(v)) return x ? image_width(im) : image_height(im);
    if (font_object* f = font_of_cell(v)) return x ? f->cell_width : f->cell_height;
    if (layer_object* l = layer_of_cell(v)) return x ? l->box_width : l->box_height;
    return 0;
}

}  // namespace

void kw_ele_adr(script_context* ctx) {
    image_property_unframed(ctx, [](const image_object* im) {
        return static_cast<int32_t>(im->pixels ? script_address_of(im->pixels) : 0);
    });
}
void kw_ele_bits(script_context* ctx) { image_property_unframed(ctx, image_header_bits); }
void kw_ele_imagedensityx(script_context* ctx) {
    image_property_unframed(ctx, [](const image_object* im) { return im->text.resolution_x; });
}
void kw_ele_imagedensityy(script_context* ctx) {
    image_property_unframed(ctx, [](const image_object* im) { return im->text.resolution_y; });
}
// The surfaces have no handles of their own here: both give the image's handle
// while it has its surface (0 otherwise), never a memory address.
void kw_ele_imagehbitmap(script_context* ctx) {
    image_property_unframed(ctx, [](const image_object* im) { return static_cast<int32_t>(im->bitmap ? im->handle : 0); });
}
void kw_ele_imagehdc(script_context* ctx) {
    image_property_unframed(ctx, [](const image_object* im) { return static_cast<int32_t>(im->dc ? im->handle : 0); });
}

void kw_ele_delay(script_context* ctx) {
    one_named(ctx, [](script_context*, value_cell v) -> int64_t {
        image_object* im = image_of_cell(v);
        return im ? delay_hundredths(im->frame_delay) : 0;
    });
}
// The animation thread clears the flag when an animation ends: read under its lock.
void kw_ele_layerbusy(script_context* ctx) {
    one_named(ctx, [](script_context* c, value_cell v) -> int64_t {
        layer_object* l = layer_of_cell(v);
        if (!l) return 0;
        anim_guard g(c);
        return l->in_anim_ring ? 1 : 0;
    });
}
void kw_ele_soundbusy(script_context* ctx) {
    one_named(ctx, [](script_context*, value_cell v) -> int64_t {
        sound_object* s = sound_of(v);
        return s && sound_is_playing(s) ? 1 : 0;
    });
}
void kw_ele_offx(script_context* ctx) {
    one_named(ctx, [](script_context*, value_cell v) -> int64_t {
        image_object* im = image_of_cell(v);
        return im ? im->text.offset_x : 0;
    });
}
void kw_ele_offy(script_context* ctx) {
    one_named(ctx, [](script_context*, value_cell v) -> int64_t {
        image_object* im = image_of_cell(v);
        return im ? im->text.offset_y : 0;
    });
}
void kw_ele_size(script_context* ctx) {
    one_named(ctx, [](script_context*, value_cell v) -> int64_t {
        int32_t count = array_count_of(v);
        return count >= 0 ? count : 1;
    });
}
void kw_ele_sizex(script_context* ctx) {
    one_named(ctx, [](script_context*, value_cell v) { return size_of(v, true); });
}
void kw_ele_sizey(script_context* ctx) {
    one_named(ctx, [](script_context*, value_cell v) { return size_of(v, false); });
}

void kw_ele_dim1(script_context* ctx) { each_argument(ctx, dimension<1>); }
void kw_ele_dim2(script_context* ctx) { each_argument(ctx, dimension<2>); }
void kw_ele_dim3(script_context* ctx) { each_argument(ctx, dimension<3>); }
void kw_ele_dim4(script_context* ctx) { each_argument(ctx, dimension<4>); }
void kw_ele_len(script_context* ctx) {
    each_argument(ctx, [](value_cell c) -> int32_t {
        membuf_object* m = membuf_record(c);
        return m ? m->size : 0;
    });
}
