/*
 * Creates layers, finds them by name, tracks the images and frame lists they show, and takes them
 * apart again. Nearly every change ends in layer_mark_redraw, which works out the screen box a
 * layer covers and reports the old and new boxes as dirty. The context's layer list and each
 * image's user list hold plain index numbers, not references, so they do not keep a layer alive
 * and must be cleared when it goes. Calls that release or draw may disturb records, so code here
 * looks a layer up again by handle after them.
 */
#include "present/layers/layer_object.h"

#include <algorithm>
#include <cstring>

#include "engine/array.h"
#include "engine/array_record.h"
#include "engine/heap.h"
#include "engine/number_text.h"
#include "engine/object_kinds.h"
#include "engine/object_table.h"
#include "engine/variables.h"
#include "graphics/image_object.h"
#include "present/layers/layer_anim.h"
#include "present/layers/layer_compose.h"
#include "present/paint.h"
#include "present/present_state.h"
#include "present/text/text_layout.h"

namespace {

// Only the index part of the handle is kept; obj_handle turns it back into a full handle when a
// list is read.
value_cell handle_key(uint32_t layer) { return cell_from_int64(static_cast<int64_t>(layer & CELL_INDEX_MASK)); }

// Enters or removes a layer in an image's list of user layers; image lists and frame
// lists are found by walking the layer list instead.
void image_user_add(value_cell image, uint32_t layer) {
    // Layer and key are the same number, so entering a layer twice leaves one entry. A list of
    // images is no image and is not entered anywhere.
    if (image_object* im = image_of_cell(image)) array_set(&im->layer_users, handle_key(layer), cell_from_int64(layer & CELL_INDEX_MASK));
}
void image_user_remove(script_context* ctx, value_cell image, uint32_t layer) {
    if (image_object* im = image_of_cell(image))
        if (array_of(im->layer_users)) array_remove(ctx, &im->layer_users, handle_key(layer));
}

// Saturates rather than wraps: 40000 becomes 32767, so a far edge cannot jump to the opposite
// side.
int16_t clamp16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

void unite(rect16* box, int64_t l, int64_t t, int64_t r, int64_t b) {
    rect16 part{clamp16(l), clamp16(t), clamp16(r), clamp16(b)};
    // Edges are inclusive. An empty box is replaced, not joined, so its own placeholder corners
    // never stretch the result.
    if (rect_is_empty(*box)) *box = part;
    else rect_union(box, part);
}

// The box a shape part covers, relative to the origin: an outline of negative
// thickness reaches outside its rectangle.
void unite_part(rect16* box, const shape_part& p, bool outline) {
    if (!p.enabled) return;
    // Corners may be given in either order, so they are sorted first.
    int64_t l = std::min(p.rect.left, p.rect.right), r = std::max(p.rect.left, p.rect.right);
    int64_t t = std::min(p.rect.top, p.rect.bottom), b = std::max(p.rect.top, p.rect.bottom);
    if (outline && p.thickness < 0) {
        // A thickness of -3 widens 10..20 to 7..23. Negating in 64 bits avoids overflow for the
        // lowest 32-bit value, and the cap already exceeds what 16-bit edges can hold.
        int64_t g = std::min<int64_t>(-int64_t{p.thickness}, 65536);
        l -= g, t -= g, r += g, b += g;
    }
    unite(box, l, t, r, b);
}

}  // namespace

bool layer_is_handle(uint32_t handle) { return layer_of(handle) != nullptr; }

uint32_t layer_new(script_context* ctx, const char* name, int32_t name_length) {
    if (!ctx || !ctx->present) return NIL_HANDLE;
    uint32_t handle = obj_new(nullptr, sizeof(layer_object), OBJ_LAYER);
    layer_object* l = layer_of(handle);
    if (!l) return NIL_HANDLE;
    present_state* p = ctx->present;
    l->self = cell_ref(handle);
    owner_attach(ctx, &l->owner);
    l->name = l->image = l->frames = l->path_buffer = NIL_CELL;
    // Here -1 means not sized yet; the first redraw that finds a non-empty box fills both in.
    l->box_width = l->box_height = -1;
    l->box = RECT16_EMPTY;
    l->visible = 1;
    l->frame_index = -1;
    // Starting at -1 makes frame 0 the first one drawn, as drawing advances by one before it
    // draws.
    l->frame_shown = -1;
    l->path_step = -1;
    l->anim_slot = -1;
    l->serial = ++p->layer_serial;
    char owner[256] = {0};
    // At most 255 bytes are copied into the zeroed buffer, so the name stays terminated.
    if (name && name_length > 0) std::memcpy(owner, name, static_cast<size_t>(std::min(name_length, 255)));
    text_state_init(ctx, &l->layer_text, owner);
    l->layer_text.text_cell = NIL_CELL;
    l->layer_text.box_width = l->layer_text.box_height = -1;
    l->layer_text.first_line = 1;
    l->layer_text.clip_rect = RECT16_EMPTY;
    if (name) l->name = cell_ref(string_intern(name, name_length, OBJ_STRING));
    // A new layer takes over the text drawing modes of the current image, if there is one.
    if (image_object* cur = image_current_if_any(ctx)) {
        l->layer_text.mode_and = cur->text.mode_and;
        l->layer_text.mode_or = cur->text.mode_or;
        l->layer_text.mode_xor = cur->text.mode_xor;
    }
    value_cell key = array_append(&p->layer_list, cell_from_int64(handle & CELL_INDEX_MASK));
    layer_index_stale(ctx);
    l = layer_of(handle);
    // The key is remembered so that layer_retire can find this entry again without walking the
    // list.
    l->list_key = cell_is_int(key) ? static_cast<int32_t>(cell_int64(key)) : 0;
    return handle;
}

// The argument may be a layer, an array of layers, or the name of a variable holding either. A
// number other than 0 that matches none of these is turned into text and used as a name, and that
// text replaces the caller's argument cell.
value_cell* layer_resolve(script_context* ctx, value_cell* arg, int32_t index) {
    if (!arg || cell_is_nil(*arg) || (arg->lo == 0 && arg->hi == 0)) return nullptr;
    value_cell* holder = nullptr;
    if (obj_live_of_kind(*arg, OBJ_LAYER) || obj_live_of_kind(*arg, OBJ_ARRAY)) {
        holder = arg;
    } else {
        value_cell* v = variable_find(ctx, *arg);
        if (v && (obj_live_of_kind(*v, OBJ_LAYER) || obj_live_of_kind(*v, OBJ_ARRAY))) holder = v;
    }
    if (!holder) {
        if (cell_is_int(*arg) && cell_int64(*arg) == 0) return nullptr;  // 0 names no layer
        if (!obj_live_of_kind(*arg, OBJ_STRING)) {
            value_cell s = cell_to_string(ctx, *arg);
            if (!obj_live_of_kind(s, OBJ_STRING)) {
                cell_release(s);
                return nullptr;
            }
            cell_store(arg, s);
        }
        value_cell* g = variable_global(ctx, *arg);
        if (!g) return nullptr;
        int32_t n = 0;
        const uint8_t* text = obj_bytes(*arg, &n);
        // The name is copied out first, so that emptying the global and making the layer cannot
        // pull the bytes away. Whatever other value the global held is dropped in favour of the
        // new layer.
        std::string name(reinterpret_cast<const char*>(text), static_cast<size_t>(n));
        cell_store(g, NIL_CELL);
        uint32_t layer = layer_new(ctx, name.data(), static_cast<int32_t>(name.size()));
        if (layer == NIL_HANDLE) return nullptr;
        // The layer list may have grown the globals: find the variable again.
        g = variable_global(ctx, *arg);
        if (!g) {
            cell_release(cell_ref(layer));
            return nullptr;
        }
        cell_store(g, cell_ref(layer));
        holder = g;
    }
    // An array is searched by the index as its key and may yield null. A single layer answers to
    // index 0 or below, and to no higher one.
    if (obj_live_of_kind(*holder, OBJ_ARRAY)) return array_find(holder, cell_from_int64(index));
    return index <= 0 ? holder : nullptr;
}

uint32_t layer_handle_at(script_context* ctx, value_cell* arg, int32_t index) {
    value_cell* c = layer_resolve(ctx, arg, index);
    // An array element that is not a layer gives 0 as well.
    return c && layer_of_cell(*c) ? c->hi : 0;
}

void layer_mark_redraw(uint32_t handle) {
    layer_object* l = layer_of(handle);
    if (!l || !l->owner.owner) return;
    script_context* ctx = l->owner.owner;
    present_state* p = ctx->present;
    if (!p) return;
    // Set before the screen is looked for, so the change is noted even when there is nothing to
    // draw on yet.
    ctx->vars_changed = 1;
    image_object* screen = image_screen(ctx);
    if (!screen || !screen->bitmap) return;
    // The composite image has to exist before text is measured, because its size limits a text box
    // that has no size of its own.
    if (!image_of(p->composite_image)) layer_make_composite(ctx);
    l = layer_of(handle);
    bool has_text = l->visible && !cell_is_nil(l->layer_text.text_cell);
    // A max_first_line below 1 asks for a new layout, even when there is no text to show.
    if (has_text || l->layer_text.max_first_line < 1) layer_text_measure(ctx, l);
    rect16 box = RECT16_EMPTY;
    if (has_text && l->layer_text.box_width > 0 && l->layer_text.box_height > 0)
        unite(&box, 0, 0, int64_t{l->layer_text.box_width} - 1, int64_t{l->layer_text.box_height} - 1);
    if (image_object* im = layer_first_image(l); im && l->visible) {
        int64_t ox = im->text.offset_x, oy = im->text.offset_y;
        int32_t w = image_header_width(im), h = image_header_height(im);
        if (w > 0 && h > 0) unite(&box, ox, oy, ox + w - 1, oy + h - 1);
    }
    // Shapes count by their own enabled flag, whereas text and image count only while the layer is
    // visible.
    unite_part(&box, l->fill_part, false);
    unite_part(&box, l->rounded_fill_part, false);
    unite_part(&box, l->box_part, true);
    unite_part(&box, l->rounded_box_part, true);
    if (!rect_is_empty(box)) {
        // The size is taken once, before clipping, so a layer partly off the screen still records
        // its full extent.
        if (l->box_width == -1) {
            l->box_width = box.right - box.left + 1;
            l->box_height = box.bottom - box.top + 1;
        }
        int64_t sw = screen->bitmap->width, sh = screen->bitmap->height;
        // Moves the box to screen coordinates and clips it: 100 pixels starting at x = 600 on a
        // screen 640 wide become 600..639. At x = -200 the right edge is -101, left of the clipped
        // left edge 0, which the test below catches.
        int64_t bl = std::max<int64_t>(int64_t{box.left} + l->x, 0), bt = std::max<int64_t>(int64_t{box.top} + l->y, 0);
        int64_t br = std::min<int64_t>(int64_t{box.right} + l->x, sw - 1),
                bb = std::min<int64_t>(int64_t{box.bottom} + l->y, sh - 1);
        // A box wholly off the picture is kept with its far side before its near one,
        // which the dirty list drops and no rectangle meets.
        box = rect16{clamp16(bl), clamp16(bt), clamp16(br), clamp16(bb)};
        if (bl > br || bt > bb) box = rect16{1, 1, 0, 0};
    }
    // The old box is saved before it is overwritten: repainting it erases the layer from where it
    // was, and the new box draws it where it is now.
    rect16 old = l->box;
    l->box = box;
    layer_index_set_box(ctx, handle);
    l->layer_text.clip_rect = box;
    l->changed = 1;
    if (!rect_is_empty(old) && old.left <= old.right && old.top <= old.bottom)
        paint_add_dirty_rect(ctx, old.left, old.top, old.right, old.bottom, false);
    if (!rect_is_empty(box) && box.left <= box.right && box.top <= box.bottom)
        paint_add_dirty_rect(ctx, box.left, box.top, box.right, box.bottom, false);
}

void layer_attach_image(uint32_t handle, value_cell image) {
    // The old image is released before the new one is referenced, so a caller passing the image
    // already shown must hold a reference of its own. A value that is neither an image nor an
    // array leaves the layer without an image.
    layer_detach_image(handle);
    layer_object* l = layer_of(handle);
    if (!l || !(image_of_cell(image) || array_of(image))) return;
    image_user_add(image, handle);
    l = layer_of(handle);
    cell_addref(image);
    l->image = image;
    layer_mark_redraw(handle);
}

void layer_detach_image(uint32_t handle) {
    layer_object* l = layer_of(handle);
    if (!l || cell_is_nil(l->image)) return;
    value_cell old = l->image;
    // The field is emptied and the user entry removed before the reference is dropped, since the
    // release may end the image and the entry is stored in the image's record.
    l->image = NIL_CELL;
    image_user_remove(l->owner.owner, old, handle);
    cell_release(old);
    layer_mark_redraw(handle);
}

void layer_attach_frames(uint32_t handle, value_cell frames) {
    // As with images, the caller needs its own reference if these frames might be the ones already
    // attached.
    layer_detach_frames(handle);
    layer_object* l = layer_of(handle);
    if (!l || !array_of(frames)) return;
    cell_addref(frames);
    l->frames = frames;
    layer_mark_redraw(handle);
}

void layer_detach_frames(uint32_t handle) {
    layer_object* l = layer_of(handle);
    if (!l || cell_is_nil(l->frames)) return;
    // A canvas marked as owned goes together with the frames drawn on it. The flag is cleared
    // first, and the record is looked up again after the image is gone.
    if (l->canvas_owned) {
        l->canvas_owned = 0;
        layer_detach_image(handle);
        l = layer_of(handle);
    }
    anim_clear_frames(l);
    value_cell old = l->frames;
    l->frames = NIL_CELL;
    cell_release(old);
    layer_mark_redraw(handle);
}

// Every live layer of the list whose image or frames are the value, by handle.
template <class F>
void for_each_user(script_context* ctx, value_cell value, F f) {
    if (!ctx || !ctx->present) return;
    array_object* list = array_of(ctx->present->layer_list);
    if (!list) return;
    int32_t n = list->count;
    // Handles are gathered before any callback runs, so the callback may change the layer list
    // without upsetting the walk. If the memory cannot be had, no callback is made.
    uint32_t* handles = static_cast<uint32_t*>(heap_alloc(sizeof(uint32_t) * static_cast<size_t>(std::max(n, 1))));
    if (!handles) return;
    int32_t m = 0;
    for (int32_t i = 0; i < n; i++) {
        uint32_t h = obj_handle(static_cast<uint32_t>(cell_int64(list->entries[i].value)));
        layer_object* l = layer_of(h);
        if (l && (cells_equal(l->image, value) || cells_equal(l->frames, value))) handles[m++] = h;
    }
    for (int32_t i = 0; i < m; i++) f(handles[i]);
    heap_free(handles);
}

void layer_redraw_image_users(script_context* ctx, value_cell value) {
    // An image knows its layers through its user list; a frame or image list does not, so for an
    // array the layer list is searched.
    if (image_object* im = image_of_cell(value)) {
        array_object* a = array_of(im->layer_users);
        if (!a) return;
        int32_t n = a->count;
        uint32_t* handles = static_cast<uint32_t*>(heap_alloc(sizeof(uint32_t) * static_cast<size_t>(std::max(n, 1))));
        if (!handles) return;
        for (int32_t i = 0; i < n; i++) handles[i] = obj_handle(static_cast<uint32_t>(cell_int64(a->entries[i].value)));
        for (int32_t i = 0; i < n; i++) layer_mark_redraw(handles[i]);
        heap_free(handles);
        return;
    }
    if (array_of(value)) for_each_user(ctx, value, [](uint32_t h) { layer_mark_redraw(h); });
}

void layer_detach_image_users(image_object* im) {
    if (!im) return;
    uint32_t self = im->handle;
    array_object* a = array_of(im->layer_users);
    int32_t n = a ? a->count : 0;
    for (int32_t i = 0; i < n; i++) {
        // Each pass takes entry 0, because the pass before removed it, and finds the image again,
        // because detaching may have released it. The count at the start limits the passes.
        im = image_of(self);
        a = im ? array_of(im->layer_users) : nullptr;
        if (!a || a->count == 0) break;
        uint32_t h = obj_handle(static_cast<uint32_t>(cell_int64(a->entries[0].value)));
        layer_object* l = layer_of(h);
        if (l && cells_equal(l->image, cell_ref(self))) {
            layer_detach_image(h);
        } else {
            // The entry's layer is gone or shows something else, so detaching would not remove it;
            // it is taken out directly to let the loop move on.
            array_remove(nullptr, &im->layer_users, a->entries[0].key);
        }
    }
}

void layer_retire(uint32_t handle) {
    layer_object* l = layer_of(handle);
    if (!l) return;
    // Hidden first, so the redraws set off by the steps below leave out the image and text.
    l->visible = 0;
    // Decided before the shapes are switched off. Image and frames are not asked about, since
    // detaching them marks the layer by itself.
    bool redraw = l->fill_part.enabled || l->rounded_fill_part.enabled || l->box_part.enabled ||
                  l->rounded_box_part.enabled || !cell_is_nil(l->layer_text.text_cell);
    layer_detach_image(handle);
    layer_detach_frames(handle);
    l = layer_of(handle);
    l->fill_part.enabled = l->rounded_fill_part.enabled = l->box_part.enabled = l->rounded_box_part.enabled = 0;
    cell_store(&l->path_buffer, NIL_CELL);
    if (redraw) {
        value_cell text = l->layer_text.text_cell;
        // The text is taken off before the layer is marked and released only afterwards, so the
        // redraw works on a layer that no longer refers to it.
        l->layer_text.text_cell = NIL_CELL;
        layer_mark_redraw(handle);
        l = layer_of(handle);
        cell_release(text);
    }
    script_context* ctx = l->owner.owner;
    if (ctx && ctx->present) {
        anim_unschedule(l);
        // Clearing the flag keeps the count right when layer_destroy retires a layer that was
        // retired before.
        if (l->put) {
            l->put = 0;
            ctx->present->put_layer_count--;
        }
        value_cell* list = &ctx->present->layer_list;
        if (array_object* a = array_of(*list)) {
            int32_t i = array_search(a, cell_from_int64(l->list_key));
            // The entry is removed only if it still names this layer, as the key may be missing or
            // lead to another one.
            if (i >= 0 && cell_int64(a->entries[i].value) == static_cast<int64_t>(handle & CELL_INDEX_MASK))
                array_remove(ctx, list, cell_from_int64(l->list_key));
            layer_index_stale(ctx);
        }
    }
}

void layer_destroy(uint32_t handle) {
    layer_object* l = layer_of(handle);
    if (!l) return;
    // Retiring comes first because it needs the owner link, which is also read when the text state
    // is released. Only then is the link cut and the record zeroed.
    layer_retire(handle);
    l = layer_of(handle);
    if (!l) return;
    cell_store(&l->name, NIL_CELL);
    l = layer_of(handle);
    text_state_release(l->owner.owner, &l->layer_text);
    l = layer_of(handle);
    owner_detach(&l->owner);
    std::memset(static_cast<void*>(l), 0, sizeof *l);
}

void layer_text_measure(script_context* ctx, layer_object* l) {
    // The record of a layer stays where it is while its text is measured (object
    // records never move), so the state is used in place.
    text_state& ts = l->layer_text;
    const bool has_text = l->visible && !cell_is_nil(ts.text_cell);
    text_span text{nullptr, 0};
    if (has_text) text = text_cell_span(ctx, &ts.text_cell);
    // A text box not sized yet: the composite image's size, narrowed to the text.
    if (has_text && (ts.box_width == -1 || ts.box_height == -1)) {
        const image_object* comp = ctx->present ? image_of(ctx->present->composite_image) : nullptr;
        const int32_t cw = comp ? image_header_width(comp) : 0, chh = comp ? image_header_height(comp) : 0;
        // A width found here also resets the height, which depends on where lines break. Text 900
        // wide with a composite of 640 gets a width of 640, then its height is measured at that
        // width, up to the composite's height.
        if (ts.box_width == -1) {
            ts.box_width = std::min(cw, text_width(ctx, &ts, text, false));
            ts.box_height = -1;
        }
        if (ts.box_height == -1) ts.box_height = std::min(chh, text_height(ctx, &ts, text, ts.box_width, 0));
    }
    // A new layout always scrolls back to the first line, and without text both layout sizes stay
    // 0.
    if (ts.max_first_line < 1) {
        ts.first_line = 1;
        ts.max_first_line = 1;
        ts.layout_width = ts.layout_height = 0;
        if (has_text) {
            ts.layout_width = text_width(ctx, &ts, text, false);
            // The first line of the last page: from it on, the rest fits in the box.
            ts.max_first_line = std::max(1, text_height(ctx, &ts, text, ts.box_width, -std::max(1, ts.box_height)));
            ts.layout_height = text_height(ctx, &ts, text, ts.box_width, 0);
        }
    }
    // A layer without text ends with a box of 0 by 0 instead of -1, so later text is sized
    // automatically only if the fields are set back to -1.
    if (ts.box_width < 0) ts.box_width = 0;
    if (ts.box_height < 0) ts.box_height = 0;
}

void layer_objects_register() {
    // Makes layer_destroy the destructor of the LAYER kind and gives the image code a callback,
    // through which it can have the layers showing an image redrawn.
    obj_kind_register(OBJ_LAYER, "LAYER", layer_destroy);
    image_set_users_redraw(layer_redraw_image_users);
}
