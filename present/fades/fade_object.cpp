#include "present/fades/fade_object.h"

#include <algorithm>
#include <cstring>

#include "engine/array_record.h"
#include "engine/clock.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/object_kinds.h"
#include "engine/variables.h"
#include "engine/yield.h"
#include "graphics/draw_fill.h"
#include "graphics/image_files.h"
#include "graphics/image_object.h"
#include "platform/raster/blit.h"
#include "present/fades/fade_routines.h"
#include "present/paint.h"
#include "present/present_state.h"

namespace {

void release_handle(uint32_t* h) {
    uint32_t old = *h;
    *h = NIL_HANDLE;
    if (old) cell_release(cell_ref(old));
}

option_table g_transition_words{0, fade_transition_words, 0};

// The image an argument names without loading anything or reporting a missing file:
// an image or frame list, a variable holding one, or an image file found by the
// name. A handle with one reference for the caller, or 0.
uint32_t transition_image(script_context* ctx, value_cell* arg) {
    auto first_image = [](value_cell c) -> uint32_t {
        if (image_object* im = image_of_cell(c)) return im->handle;
        if (obj_live_of_kind(c, OBJ_ARRAY)) {
            value_cell list = c;
            if (value_cell* e = array_find(&list, cell_from_int32(0)); e && image_of_cell(*e)) return e->hi;
        }
        return 0;
    };
    uint32_t h = first_image(*arg);
    if (!h && obj_live_of_kind(*arg, OBJ_STRING)) {
        if (value_cell* v = variable_find(ctx, *arg)) h = first_image(*v);
        if (!h) {
            int32_t length = 0;
            const uint8_t* bytes = obj_bytes(*arg, &length);
            char name[1024];
            if (bytes && length > 0 && length < static_cast<int32_t>(sizeof name)) {
                std::memcpy(name, bytes, static_cast<size_t>(length));
                name[length] = 0;
                value_cell loaded = image_load_file(ctx, false, name);
                uint32_t found = first_image(loaded);
                if (found) cell_addref(cell_ref(found));
                cell_release(loaded);
                return found;
            }
        }
    }
    if (h) cell_addref(cell_ref(h));
    return h;
}

// The new image has something that a plain copy would not draw as a put does.
bool needs_snapshot(const image_object* im) {
    return im->text.alpha || im->text.filter != 0 || im->text.transparent || im->mask_bitmap;
}

// Puts the snapshot back over the area it was taken from.
void restore_snapshot(script_context* ctx, fade_object* f) {
    image_object* snap = image_of(f->snapshot);
    image_object* cur = image_get_current(ctx);
    if (!snap || !cur || !cur->dc || !snap->dc) return;
    plat::surface_blit(cur->dc, snap->text.offset_x, snap->text.offset_y, snap->dc->width, snap->dc->height, snap->dc,
                       0, 0, plat::RasterOp::copy);
}

// The new image put into the current image at the fade's origin, clipped.
void put_new_image(script_context* ctx, fade_object* f) { image_put(ctx, f->new_image, f->x, f->y, true); }

}  // namespace

fade_object* fade_of(uint32_t handle) { return obj_record_handle<fade_object>(handle, OBJ_FADE); }
fade_object* fade_of_cell(value_cell c) { return obj_record<fade_object>(c, OBJ_FADE); }


script_context* fade_context(const fade_object* f) {
    script_context* ctx = f ? f->owner.owner : nullptr;
    return ctx && ctx->stop_code.load() == 0 ? ctx : nullptr;
}

uint32_t fade_new(script_context* ctx, value_cell name) {
    uint32_t h = obj_new(nullptr, sizeof(fade_object), OBJ_FADE);
    fade_object* f = fade_of(h);
    if (!f) return NIL_HANDLE;
    f->self = cell_ref(h);
    f->name = name;
    cell_addref(name);
    f->first_call = 1;
    f->phase = 1;
    owner_attach(ctx, &f->owner);
    return h;
}

bool fade_set_transition(script_context* ctx, value_cell* arg, fade_object* f) {
    f->transition = 0;
    if (int32_t word = arg_option_index(&g_transition_words, FADE_TRANSITIONS, *arg)) {
        f->transition = word;
        return true;
    }
    if (cell_is_integer(*arg)) {
        int64_t n = cell_to_int(ctx, *arg);
        f->transition = n < 1 || n >= FADE_TRANSITIONS ? 1 : static_cast<int32_t>(n);
        return true;
    }
    uint32_t mask = transition_image(ctx, arg);
    release_handle(&f->mask_image);
    f->mask_image = mask;
    return mask != 0;
}

void fade_begin(script_context* ctx, int32_t n, bool with_position) {
    if (n <= 0) return;
    value_cell name = ctx->stack_top[0];
    uint32_t h = fade_new(ctx, name);
    if (value_cell* v = fade_of(h) ? variable_global(ctx, name) : nullptr) {
        cell_addref(cell_ref(h));
        cell_store(v, cell_ref(h));  // an older fade held there ends now
    }
    vm_pop(ctx);
    n--;
    // The caller's reference goes at the end; the variable keeps the fade.
    fade_object* f = fade_of(h);
    if (f && n > 0) {
        fade_set_transition(ctx, &ctx->stack_top[0], f);
        vm_pop(ctx);
        n--;
    }
    int32_t x = 0, y = 0;
    if (with_position) {
        // Far beyond any image either way; the image's offset is added below.
        auto coordinate = [&] {
            int64_t v = std::clamp<int64_t>(cell_to_int(ctx, ctx->stack_top[0]), -(1 << 30), 1 << 30);
            vm_pop(ctx);
            n--;
            return static_cast<int32_t>(v);
        };
        if (n > 0) x = coordinate();
        if (n > 0) y = coordinate();
    }
    uint32_t image = NIL_HANDLE;
    if (n > 0) image = image_arg_take(ctx), n--;
    int64_t hundredths = 0;
    if (n > 0) hundredths = cell_to_int(ctx, ctx->stack_top[0]), vm_pop(ctx), n--;
    arg_drop(ctx, n);
    f = fade_of(h);
    image_object* cur = image_get_current(ctx);
    // Until it has an image, a fade has no cells: it ends at its first check.
    if (f) f->last_column = f->last_row = -1;
    if (!f || !cur || ctx->stop_code.load() != 0) {
        cell_release(cell_ref(image));
        cell_release(cell_ref(h));
        return;
    }
    if (!image_of(image)) {
        // No image: the current colour, as large as the clip rectangle.
        rect16 c = cur->text.clip_rect;
        int32_t w = rect_is_empty(c) ? image_header_width(cur) : c.right - c.left + 1;
        int32_t hgt = rect_is_empty(c) ? image_header_height(cur) : c.bottom - c.top + 1;
        image = image_create_filled(ctx, std::max(w, 0), std::max(hgt, 0), image_header_bits(cur), cur->text.colour);
        f = fade_of(h);
    }
    image_object* im = image_of(image);
    if (!f || !im) {
        cell_release(cell_ref(image));
        cell_release(cell_ref(h));
        return;
    }
    f->new_image = image;
    present_state* p = ctx->present;
    int32_t t = f->transition;
    int32_t cw = p ? static_cast<int8_t>(p->transition_cell_w[t]) : 0;
    int32_t ch = p ? static_cast<int8_t>(p->transition_cell_h[t]) : 0;
    f->cell_width = cw < 1 ? 2 : cw;
    f->cell_height = ch < 1 ? 2 : ch;
    f->x = x + im->text.offset_x;
    f->y = y + im->text.offset_y;
    f->image_width = std::max(image_header_width(im), 0);
    f->image_height = std::max(image_header_height(im), 0);
    f->last_column = (f->image_width + f->cell_width - 1) / f->cell_width - 1;
    f->last_row = (f->image_height + f->cell_height - 1) / f->cell_height - 1;
    // Hundredths of a second on the 32.32 clock; a negative duration is no wait at all.
    uint64_t d = static_cast<uint64_t>(std::max<int64_t>(hundredths, 0));
    f->duration = ((d << 24) / 100) << 8;
    f->start_time = fade_now();
    paint_refresh(ctx);
    f = fade_of(h);
    if (!f) return;
    f->mask_made = 0;
    if (t == FADE_MASK || t == FADE_BLEND) {
        // Their first step takes the pictures and puts the new image.
        fade_prepare_pictures(ctx, f);
        f = fade_of(h);
        if (!f) return;
    } else if (fade_is_slide(t)) {
        im = image_of(f->new_image);
        cur = image_get_current(ctx);
        if (im && cur && needs_snapshot(im)) {
            int64_t r = int64_t{f->x} + f->image_width - 1, b = int64_t{f->y} + f->image_height - 1;
            f->snapshot = image_grab_area(ctx, f->x, f->y, static_cast<int32_t>(std::min<int64_t>(r, 32767)),
                                          static_cast<int32_t>(std::min<int64_t>(b, 32767)), 0, false);
            f = fade_of(h);
            im = image_of(f->new_image);
            cur = image_get_current(ctx);
            if (f && im && cur) f->mask_made = image_make_tran_mask(im, &cur->text) ? 1 : 0;
        }
    } else {
        put_new_image(ctx, f);
    }
    cell_release(cell_ref(h));
}

int32_t fade_step(uint32_t handle) {
    fade_object* f = fade_of(handle);
    script_context* ctx = fade_context(f);
    if (!ctx) return 0;
    if (!f->first_call && f->step >= f->step_count) return 0;
    if (f->first_call && (f->last_column < 0 || f->last_row < 0)) {
        // A new image without pixels: nothing to bring in, the fade has ended.
        f->first_call = 0;
        fade_set_steps(f, 0);
        return 0;
    }
    if (f->step > 0 && f->duration != 0 && f->step_count > 0) {
        // Step k is due at k / steps of the duration (in 128 bits: no wrap for any
        // duration and step count).
        unsigned __int128 due = static_cast<unsigned __int128>(static_cast<uint32_t>(f->step)) * f->duration /
                                static_cast<uint32_t>(f->step_count);
        if (static_cast<unsigned __int128>(fade_now() - f->start_time) < due) {
            window_pump_or_sleep();
            return 1;
        }
    }
    fade_routine routine = fade_routine_of(f->transition);
    paint_set_merge(ctx);
    if (routine) routine(ctx, f);
    f = fade_of(handle);
    if (!f) return 0;
    bool first = f->first_call;
    f->first_call = 0;
    if (ctx->stop_code.load() != 0) return 0;
    if (first && f->step_count == 0) {
        // A grid that gives no steps ends at once.
        paint_refresh(ctx);
        return 0;
    }
    paint_refresh(ctx);
    f = fade_of(handle);
    if (!f) return 0;
    f->step++;
    if (image_of(f->snapshot)) {
        // The next slide step draws over the old picture again; after the last one
        // the current image gets the new picture as a put draws it.
        restore_snapshot(ctx, f);
        if (f->step >= f->step_count) {
            uint32_t snap = f->snapshot;
            f->snapshot = NIL_HANDLE;
            cell_release(cell_ref(snap));
            f = fade_of(handle);
            if (f) put_new_image(ctx, f);
        }
    }
    return 1;
}

void fade_destroy(uint32_t handle) {
    fade_object* f = fade_of(handle);
    if (!f) return;
    script_context* ctx = f->owner.owner;
    fade_release_pictures(f);
    release_handle(&f->mask_image);
    f = fade_of(handle);
    image_object* im = image_of(f->new_image);
    if (f->mask_made && im) image_free_mask(im);
    if (image_of(f->snapshot)) {
        // A slide that has not finished: the new image as a put draws it.
        release_handle(&f->snapshot);
        f = fade_of(handle);
        if (ctx && f) {
            put_new_image(ctx, f);
            int64_t r = int64_t{f->x} + f->image_width - 1, b = int64_t{f->y} + f->image_height - 1;
            paint_dirty_rect(ctx, f->x, f->y, static_cast<int32_t>(std::min<int64_t>(r, 80000)),
                             static_cast<int32_t>(std::min<int64_t>(b, 80000)), true);
        }
    }
    f = fade_of(handle);
    if (ctx && ctx->stop_code.load() == 0) paint_refresh(ctx);
    f = fade_of(handle);
    release_handle(&f->new_image);
    cell_store(&f->name, NIL_CELL);
    owner_detach(&f->owner);
}

void fades_register() { obj_kind_register(OBJ_FADE, nullptr, fade_destroy); }
