/*
 * Turns the arguments of the when keywords into trigger records and switches triggers on and off.
 * For a new trigger the arguments are a name, the options, a goto or gosub word and a label, with
 * the name on top of the stack. kw_whennew finds or makes each trigger through when_resolve, and
 * define parses into a private copy that replaces the record in one step under the input lock, so
 * the intake does not see a half-read trigger. Arguments stay on the stack until the handler drops
 * them, as several triggers of an array may be defined from the same ones.
 */
#include "present/triggers/when_keywords.h"

#include <algorithm>
#include <cstring>

#include "engine/heap.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/object_kinds.h"
#include "engine/sysvars.h"
#include "engine/variables.h"
#include "graphics/coord_args.h"
#include "graphics/image_object.h"
#include "present/input_lock.h"
#include "present/input_keys.h"
#include "present/triggers/trigger_queue.h"
#include "present/triggers/when_object.h"

namespace {

// The values index the words table in read_options, so both must keep the same order: OPT_MASK is
// 8 and words[8] is "mask".
enum option_word {
    OPT_AFTER = 1, OPT_ALWAYS, OPT_ANYTHING, OPT_GOTO, OPT_GOSUB, OPT_INSIDE, OPT_KEY, OPT_MASK, OPT_MOUSEDOWN,
    OPT_MOUSEDOWN1, OPT_MOUSEDOWN2, OPT_MOUSEDOWN3, OPT_MOUSEMOVE, OPT_MOUSEUP, OPT_MOUSEUP1, OPT_MOUSEUP2,
    OPT_MOUSEUP3, OPT_OUTSIDE, OPT_SOUND, OPT_UNIQUE, OPT_COUNT
};

// Saturates where a plain cast would wrap: 40000 becomes 32767, not -25536.
int16_t clamp16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

// The rectangle of "inside" or "outside" at argument j: four coordinates when they all
// stand before the end of the options and the first is an integer (j then moves past
// them), else the current image's clip rectangle.
rect16 area_arg(script_context* ctx, value_cell* args, int32_t* j, int32_t end) {
    // With j at 1 and end at 6, the coordinates are args[2] to args[5] and j moves to 6. With end
    // at 5 the fourth one is missing and the clip rectangle is used.
    if (*j + 4 < end && cell_is_int(args[*j + 1])) {
        int32_t x1 = coord_cell_to_x(ctx, args[*j + 1]), y1 = coord_cell_to_y(ctx, args[*j + 2]);
        int32_t x2 = coord_cell_to_x(ctx, args[*j + 3]), y2 = coord_cell_to_y(ctx, args[*j + 4]);
        *j += 5;
        // The corners may come in either order; the smaller value becomes left or top.
        return {clamp16(std::min(x1, x2)), clamp16(std::min(y1, y2)), clamp16(std::max(x1, x2)),
                clamp16(std::max(y1, y2))};
    }
    *j += 1;
    image_object* im = image_current_if_any(ctx);
    return im ? im->text.clip_rect : RECT16_EMPTY;
}

// Options that read_options handles in a case of their own have no entry here and give null. A new
// plain flag word needs its case here too, since the default branch there writes through the
// result untested.
uint8_t* flag_of(when_object* w, int32_t option) {
    switch (option) {
    case OPT_ALWAYS: return &w->always;
    case OPT_ANYTHING: return &w->anything;
    case OPT_KEY: return &w->key;
    case OPT_MOUSEDOWN: return &w->mousedown;
    case OPT_MOUSEDOWN1: return &w->mousedown1;
    case OPT_MOUSEDOWN2: return &w->mousedown2;
    case OPT_MOUSEDOWN3: return &w->mousedown3;
    case OPT_MOUSEMOVE: return &w->mousemove;
    case OPT_MOUSEUP: return &w->mouseup;
    case OPT_MOUSEUP1: return &w->mouseup1;
    case OPT_MOUSEUP2: return &w->mouseup2;
    case OPT_MOUSEUP3: return &w->mouseup3;
    case OPT_SOUND: return &w->sound;
    case OPT_UNIQUE: return &w->unique;
    default: return nullptr;
    }
}

// Gives 0 for an empty name or one over 63 bytes, the most that fits the buffer with its
// terminator. when_test_event takes a key code of 0 as no key.
int32_t key_code_of(value_cell word) {
    int32_t length = 0;
    const uint8_t* bytes = obj_bytes(word, &length);
    if (!bytes || length <= 0 || length > 63) return 0;
    char name[64];
    std::memcpy(name, bytes, static_cast<size_t>(length));
    name[length] = 0;
    return input_key_from_name(name);
}

// Reads the options args[1 .. end) into d (a trigger as at creation). Arguments looked
// at as words become STRINGs in place.
void read_options(script_context* ctx, when_object* d, value_cell* args, int32_t end) {
    static const char* const words[] = {nullptr,      "after",      "always",     "anything",   "goto",
                                        "gosub",      "inside",     "key",        "mask",       "mousedown",
                                        "mousedown1", "mousedown2", "mousedown3", "mousemove",  "mouseup",
                                        "mouseup1",   "mouseup2",   "mouseup3",   "outside",    "sound",
                                        "unique"};
    static option_table table{0, words, 0};
    bool event = false;
    for (int32_t j = 1; j < end && ctx->stop_code.load() == 0;) {
        cell_store(&args[j], cell_to_string(ctx, args[j]));
        int32_t option = arg_option_index(&table, OPT_COUNT, args[j]);
        switch (option) {
        case OPT_AFTER: {
            int64_t ms = j + 1 < end ? cell_to_int(ctx, args[j + 1]) : 0;
            d->after = 1;
            // Milliseconds become 32.32 seconds: 500 gives 2147483648, half of 2^32. The 128-bit
            // step keeps the shift from overflowing for large values.
            d->period = static_cast<uint64_t>(static_cast<int64_t>((static_cast<__int128>(ms) << 32) / 1000));
            j += 2;
            break;
        }
        case OPT_INSIDE:
            d->inside = 1;
            d->inside_rect = area_arg(ctx, args, &j, end);
            // The corner of the area is also the origin that when_mask_hit places the mask image
            // at.
            d->area_x = d->inside_rect.left;
            d->area_y = d->inside_rect.top;
            break;
        case OPT_OUTSIDE:
            d->outside = 1;
            d->outside_rect = area_arg(ctx, args, &j, end);
            d->area_x = d->outside_rect.left;
            d->area_y = d->outside_rect.top;
            break;
        case OPT_MASK: {
            d->mask = 1;
            // A value counts only when an argument follows it to be the image: with j at 1 and end
            // at 4, args[2] is the value and args[3] the image. Otherwise the next argument is the
            // image and the value comes from its pixel depth.
            bool value_given = j + 2 < end && cell_is_int(args[j + 1]);
            if (value_given) d->mask_value = static_cast<uint32_t>(cell_int64(args[j + 1]));
            j += value_given ? 2 : 1;
            if (j < end) {
                value_cell* image = image_resolve_arg(ctx, &args[j], NIL_CELL, 0);
                value_cell found = image && obj_live_of_kind(*image, OBJ_IMAGE) ? *image : NIL_CELL;
                // The trigger keeps a reference of its own, as the argument's goes when the stack
                // is dropped.
                cell_addref(found);
                cell_store(&d->mask_image, found);
                if (!value_given) d->mask_value = when_full_mask_value(found);
            }
            j++;
            break;
        }
        case OPT_GOTO:
        case OPT_GOSUB: j = end; break;
        case 0:
            // A word outside the table is taken as a key name. There is one key_code field, so the
            // last such word wins.
            d->key_code = key_code_of(args[j]);
            j++;
            break;
        default:
            *flag_of(d, option) = 1;
            // "unique" names no event, so "inside unique" still fires on entry, while "inside
            // mousedown" waits for the press.
            event |= option != OPT_UNIQUE;
            j++;
            break;
        }
    }
    if (d->inside || d->outside || d->mask) d->on_entry = event ? 0 : 1;
    // 0x418900 in 32.32 seconds is about one millisecond. Without it the due time of an "always"
    // entry would not move on at each dispatch.
    if (d->always && d->period == 0) d->period = 0x418900;
}

// Defines one trigger from the arguments (n of them, the first on top).
void define(script_context* ctx, when_object* w, int32_t n) {
    value_cell* args = ctx->stack_top;
    // Parsed into a copy, then put in place under the input lock that the intake
    // tests the triggers under.
    when_object d = *w;
    value_cell old_label = d.label;
    // The new label gets its reference here; the old one is released only after the record no
    // longer holds it.
    d.label = args[n - 1];
    cell_addref(d.label);
    uint32_t go_to = string_intern_literal("goto");
    d.go_to = cell_is_ref(args[n - 2]) && args[n - 2].hi == go_to ? 1 : 0;
    read_options(ctx, &d, args, n - 2);
    {
        lock_hold hold(input_intake_lock());
        // The intake may have queued entries since the copy was taken, so the count is read again
        // under the lock that keeps it out.
        d.pending = w->pending;
        *w = d;
    }
    cell_release(old_label);
    // One entry is enough, because the dispatcher leaves an "always" entry in the queue and only
    // moves its due time.
    if (w->always) when_queue_trigger(ctx, w, 0, 0);
}

void set_enabled_args(script_context* ctx, bool on) {
    int32_t n = arg_unframe(ctx);
    arg_expand_wildcards(ctx, ctx->stack_top, OBJ_WHEN, &n);
    for (int32_t i = 0; i < n; i++) {
        // An array is walked until the first index without a trigger; a single trigger answers to
        // index 0 only.
        for (int32_t index = 0;; index++) {
            value_cell* cell = when_resolve(ctx, &ctx->stack_top[i], index, false, false);
            when_object* w = cell ? when_of_cell(*cell) : nullptr;
            if (!w) break;
            // The flag changes before the purge; the other way round, the intake could queue an
            // entry in between.
            when_set_enabled(ctx, w, on);
            // A disabled trigger's waiting entries go with it: an "always" entry would
            // otherwise run once more.
            if (!on) when_queue_purge(ctx, w);
        }
    }
    arg_drop(ctx, n);
}

}  // namespace

void kw_whennew(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    // The least is name, one option, goto or gosub, and label. With n at 4 the options end at
    // index 2, so only args[1] is read as one.
    if (n < 4) {
        arg_drop(ctx, n);
        return;
    }
    // A new name gets its trigger at index 0. At index 1 the variable already holds that trigger,
    // so nothing is found and the loop ends.
    for (int32_t index = 0; ctx->stop_code.load() == 0; index++) {
        value_cell* cell = when_resolve(ctx, &ctx->stack_top[0], index, true, true);
        when_object* w = cell ? when_of_cell(*cell) : nullptr;
        if (!w) break;
        define(ctx, w, n);
    }
    arg_drop(ctx, n);
}

void kw_whenenable(script_context* ctx) { set_enabled_args(ctx, true); }
void kw_whendisable(script_context* ctx) { set_enabled_args(ctx, false); }
void kw_whenfree(script_context* ctx) { variable_free_args(ctx, OBJ_WHEN); }

void kw_var_whenbackground(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_whenbackground], 0); }
void kw_var_whenenabled(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_whenenabled], 0); }
void kw_var_whenfirstonly(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_whenfirstonly], 0); }
// when_next_due reads this variable; a nonzero value lifts its call-level test.
void kw_var_wheninsub(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_wheninsub], 0); }
void kw_var_whenlastfirst(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_whenlastfirst], 0); }
void kw_var_whenoffscreen(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_whenoffscreen], 0); }
