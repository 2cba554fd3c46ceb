/*
 * Makes, finds, resets and destroys triggers, and decides which of them an input event fires.
 * when_new puts a trigger in the context's list, which when_test_event walks in order for each
 * event, updating the area states and passing the triggers that fire to the trigger queue. The
 * list and the fields the intake reads are guarded by the input lock. Where both locks are needed,
 * the input lock is taken before the queue's. The list and the queue hold plain pointers, so
 * when_destroy has to take a trigger out of both before its record is cleared.
 */
#include "present/triggers/when_object.h"

#include <cstring>

#include "engine/array_record.h"
#include "engine/heap.h"
#include "engine/object_kinds.h"
#include "engine/variables.h"
#include "engine/yield.h"
#include "graphics/image_object.h"
#include "present/input_lock.h"
#include "present/present_state.h"
#include "present/triggers/trigger_queue.h"

namespace {

// The array grows to 16, then doubles. The old array stays in use until the larger one exists, so
// a failed growth loses no trigger already listed.
void list_append(present_state* p, when_object* w) {
    when_list& l = p->whens;
    if (l.count == l.capacity) {
        int32_t grown = l.capacity < 16 ? 16 : l.capacity * 2;
        auto* items = static_cast<when_object**>(heap_realloc(l.items, sizeof(when_object*) * grown));
        if (!items) return;  // the trigger stays out of the list: it never fires
        l.items = items;
        l.capacity = grown;
    }
    w->list_key = l.count;
    l.items[l.count++] = w;
}

void list_remove(present_state* p, when_object* w) {
    when_list& l = p->whens;
    int32_t k = w->list_key;
    // A trigger that was not listed has key -1, and the item comparison catches a key that belongs
    // to another trigger.
    if (k < 0 || k >= l.count || l.items[k] != w) return;
    std::memmove(l.items + k, l.items + k + 1, sizeof(when_object*) * (l.count - k - 1));
    l.count--;
    // Order is kept by moving the tail down, so the keys behind the gap must follow: removing key
    // 1 of four turns keys 2 and 3 into 1 and 2.
    for (int32_t i = k; i < l.count; i++) l.items[i]->list_key = i;
    w->list_key = -1;
}

// The fields of a trigger as at creation, apart from self, owner and list key.
void start_over(script_context* ctx, when_object* w) {
    value_cell label = w->label, mask = w->mask_image;
    value_cell self = w->self;
    owner_link owner = w->owner;
    // The pending count survives too, as it describes the queue and not the options.
    int32_t key = w->list_key, pending = w->pending;
    std::memset(w, 0, sizeof(*w));
    w->self = self;
    w->owner = owner;
    w->list_key = key;
    w->pending = pending;
    w->enabled = 1;
    // A redefined trigger belongs to the level it is redefined at, which when_next_due compares
    // with the mark.
    w->level = ctx->scope_level;
    w->label = NIL_CELL;
    w->mask_image = NIL_CELL;
    w->inside_rect = RECT16_EMPTY;
    w->outside_rect = RECT16_EMPTY;
    // Released last, when the record no longer refers to either cell.
    cell_release(label);
    cell_release(mask);
}

// Even types are presses and odd ones releases, as the flags show; "anything" answers to presses
// but not to releases.
bool button_fires(const when_object* w, uint32_t type) {
    switch (type) {
    case 2: return w->mousedown1 || w->mousedown || w->anything;
    case 4: return w->mousedown2 || w->mousedown || w->anything;
    case 6: return w->mousedown3 || w->mousedown || w->anything;
    case 3: return w->mouseup1 || w->mouseup;
    case 5: return w->mouseup2 || w->mouseup;
    case 7: return w->mouseup3 || w->mouseup;
    default: return false;
    }
}

// An array counts even when it holds no trigger, so when_resolve does not replace a variable's
// array with a new trigger.
bool holds_triggers(value_cell c) {
    return obj_live_of_kind(c, OBJ_WHEN) || obj_live_of_kind(c, OBJ_ARRAY);
}

}  // namespace

when_object* when_of(uint32_t handle) { return obj_record_handle<when_object>(handle, OBJ_WHEN); }

value_cell when_new(script_context* ctx) {
    uint32_t h = obj_new(nullptr, sizeof(when_object), OBJ_WHEN);
    when_object* w = when_of(h);
    if (!w) return NIL_CELL;
    w->self = cell_ref(h);
    // Set before the append, so that a trigger the list had no room for is still recognised as
    // unlisted.
    w->list_key = -1;
    w->enabled = 1;
    w->level = ctx->scope_level;
    w->label = NIL_CELL;
    w->mask_image = NIL_CELL;
    w->inside_rect = RECT16_EMPTY;
    w->outside_rect = RECT16_EMPTY;
    owner_attach(ctx, &w->owner);
    if (ctx->present) {
        lock_hold hold(input_intake_lock());
        list_append(ctx->present, w);
    }
    return cell_ref(h);
}

value_cell* when_resolve(script_context* ctx, value_cell* arg, int32_t index, bool create, bool reset) {
    if (!arg || cell_is_nil(*arg) || (arg->hi == 0 && arg->lo == 0)) return nullptr;
    value_cell* holder = nullptr;
    if (holds_triggers(*arg)) {
        holder = arg;
    } else if (obj_live_of_kind(*arg, OBJ_STRING)) {
        value_cell* v = variable_find(ctx, *arg);
        if (v && holds_triggers(*v)) holder = v;
    }
    if (!holder) {
        if (!create || !obj_live_of_kind(*arg, OBJ_STRING)) return nullptr;
        value_cell w = when_new(ctx);
        if (cell_is_nil(w)) return nullptr;
        value_cell* v = variable_global(ctx, *arg);
        if (!v) {
            // No variable can hold the new trigger, so its only reference is given back here.
            cell_release(w);
            return nullptr;
        }
        cell_store(v, w);  // the variable takes the new trigger's reference
        return index == 0 ? v : nullptr;
    }
    value_cell* found = nullptr;
    if (array_of(*holder)) {
        found = array_find(holder, cell_from_int32(index));
        // An element that is no trigger reads as not found, which ends the loops of callers that
        // walk an array by index.
        if (found && !when_of_cell(*found)) found = nullptr;
    } else if (index == 0) {
        found = holder;
    }
    if (found && reset) {
        when_object* w = when_of_cell(*found);
        if (w) {
            // Entries queued under the old definition would otherwise run the new label. The purge
            // finishes before the input lock is taken, so the queue lock is not held while waiting
            // for it.
            when_queue_purge(ctx, w);
            lock_hold hold(input_intake_lock());
            start_over(ctx, w);
        }
    }
    return found;
}

void when_set_enabled(script_context* ctx, when_object* w, bool on) {
    (void)ctx;
    lock_hold hold(input_intake_lock());
    w->enabled = on ? 1 : 0;
}

uint32_t when_full_mask_value(value_cell image) {
    const image_object* im = obj_record<image_object>(image, OBJ_IMAGE);
    if (!im) return 0;
    int32_t bits = image_header_bits(im);
    // An 8-bit image gives 255 and a 1-bit image 1; a 32-bit one gives 0xFFFFFF, leaving the top
    // byte out.
    if (bits > 24) return 0xFFFFFF;
    return bits <= 0 ? 0 : static_cast<uint32_t>((uint64_t{1} << bits) - 1);
}

bool when_mask_hit(const when_object* w, int32_t x, int32_t y) {
    if (!w->mask) return false;
    const image_object* im = obj_record<image_object>(w->mask_image, OBJ_IMAGE);
    if (!im || !im->pixels) return false;
    int32_t width = image_header_width(im), height = image_header_height(im);
    if (height < 0) height = -height;
    // The image's top left corner lies at the trigger's area origin; without an area that is 0, 0.
    // The 64-bit difference cannot overflow.
    int64_t column = int64_t{x} - w->area_x, row = int64_t{y} - w->area_y;
    if (column < 0 || row < 0 || column >= width || row >= height) return false;
    const uint8_t* line = im->pixels + (height - 1 - row) * int64_t{im->stride};
    uint32_t value = 0;
    switch (image_header_bits(im)) {
    // The leftmost pixel is the highest bit: column 10 is in byte 1, shifted right by 5.
    case 1: value = (line[column / 8] >> (7 - column % 8)) & 1; break;
    case 8: value = line[column]; break;
    case 16: value = line[column * 2] | (uint32_t{line[column * 2 + 1]} << 8); break;
    case 24:
        value = line[column * 3] | (uint32_t{line[column * 3 + 1]} << 8) | (uint32_t{line[column * 3 + 2]} << 16);
        break;
    // All four bytes take part in the comparison, so a mask value of 0xFFFFFF matches only pixels
    // whose top byte is 0.
    case 32: std::memcpy(&value, line + column * 4, 4); break;
    default: value = 0; break;
    }
    return value == w->mask_value;
}

void when_destroy(uint32_t handle) {
    when_object* w = when_of(handle);
    if (!w) return;
    // Without an owner there is no context whose queue or list could be reached.
    if (script_context* ctx = w->owner.owner) {
        when_queue_purge(ctx, w);
        if (ctx->present) {
            lock_hold hold(input_intake_lock());
            list_remove(ctx->present, w);
        }
    }
    owner_detach(&w->owner);
    value_cell label = w->label, mask = w->mask_image;
    std::memset(w, 0, sizeof(*w));
    cell_release(label);
    cell_release(mask);
}

void when_list_release(script_context* ctx) {
    present_state* p = ctx->present;
    if (!p) return;
    lock_hold hold(input_intake_lock());
    // Each surviving trigger is marked as unlisted before the array goes, so no key refers into
    // freed memory.
    for (int32_t i = 0; i < p->whens.count; i++) p->whens.items[i]->list_key = -1;
    heap_free_and_clear(&p->whens.items);
    p->whens.count = p->whens.capacity = 0;
}

void when_test_event(script_context* ctx, const input_event& event, int32_t x, int32_t y) {
    present_state* p = ctx->present;
    if (!p || p->whens.count == 0) return;
    uint32_t type = event.type;
    int32_t key = static_cast<int32_t>(event.key & 0xFFFF);
    // Queued with the event's point (0, 0 for keys); the areas are tested where the
    // pointer is.
    int32_t ax = x, ay = y;
    if (type == INPUT_KEY) {
        uint64_t at = p->input.pointer.load();
        ax = input_point_x(at);
        ay = input_point_y(at);
    }
    for (int32_t i = 0; i < p->whens.count; i++) {
        when_object* w = p->whens.items[i];
        if (!w->enabled) continue;
        bool fires;
        if (type == INPUT_KEY) {
            fires = w->key || w->anything || (w->key_code != 0 && w->key_code == key);
        } else if (type == INPUT_MOVE) {
            // The entry test reads the state left by the previous event, so it must come before
            // the update below. Moving in finds 0 and fires, further moves inside find 1 and do
            // not, and leaving sets 0 again.
            fires = w->mousemove ||
                    (w->on_entry && (w->inside    ? w->inside_state == 0
                                     : w->outside ? w->outside_state == 0
                                                  : w->mask && w->mask_state == 0));
        } else {
            fires = button_fires(w, type);
        }
        uint8_t* state = nullptr;
        // One area decides, with "inside" before "outside" before a mask alone. A mask narrows an
        // inside rectangle to its matching pixels, and for an outside one also counts the
        // non-matching pixels within the rectangle.
        if (w->inside) {
            w->inside_state = point_in_rect16(ax, ay, w->inside_rect) && (!w->mask || when_mask_hit(w, ax, ay));
            state = &w->inside_state;
        } else if (w->outside) {
            w->outside_state = !point_in_rect16(ax, ay, w->outside_rect) || (w->mask && !when_mask_hit(w, ax, ay));
            state = &w->outside_state;
        } else if (w->mask) {
            w->mask_state = when_mask_hit(w, ax, ay);
            state = &w->mask_state;
        }
        // Outside its area a trigger does not fire, even for a button or key it names. An "after"
        // trigger whose delay is still running is cancelled when the pointer is found to have
        // left.
        if (state && *state == 0) {
            fires = false;
            if (w->after && w->pending > 0) when_queue_purge(ctx, w);
        }
        if (fires) when_queue_trigger(ctx, w, x, y);
    }
}
