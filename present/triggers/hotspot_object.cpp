/*
 * Makes, finds, clears and destroys the records behind hotspots, and takes down what they show.
 * hotspot_resolve turns an argument into the cell holding a hotspot, calling hotspot_new for a
 * fresh one or clear_definition to empty an existing one, and hotspot_destroy goes through the
 * same clearing. Layers are freed by running the layer keyword on the script stack through
 * hotspot_call_keyword. Releasing a cell or running a keyword can lead back into these records, so
 * flags and fields are reset before such calls and records are often looked up again by handle.
 * Hot cursor showings are counted both per hotspot and in the context.
 */
#include "present/triggers/hotspot_object.h"

#include <cstdio>
#include <cstring>

#include "engine/array_record.h"
#include "engine/number_text.h"
#include "engine/object_kinds.h"
#include "engine/variables.h"
#include "present/cursors.h"
#include "present/layers/layer_keywords.h"
#include "present/present_state.h"
#include "present/triggers/trigger_queue.h"
#include "present/triggers/when_object.h"

namespace {

// For an array this says nothing about its elements; hotspot_resolve checks the chosen element
// itself.
bool holds_hotspots(value_cell c) {
    return obj_live_of_kind(c, OBJ_HOTSPOT) || obj_live_of_kind(c, OBJ_ARRAY);
}

// Whether the context can still run layer keywords and show cursors: it has its
// stack and its presentation part (not so while it is being torn down).
bool context_usable(const script_context* ctx) { return ctx && ctx->present && ctx->stack_base; }

// The field is nil before the release, so code run by the release can't meet the old reference
// there and release it twice.
void release_cell(value_cell* c) {
    value_cell old = *c;
    *c = NIL_CELL;
    cell_release(old);
}

// Everything a definition gave the hotspot: what it shows is taken down, its layer
// variables removed, its triggers, actions and images released; flags, counts and
// positions start again from zero. Name, layer names, self and owner stay.
void clear_definition(script_context* ctx, hotspot_object* h, uint32_t handle) {
    // Layers go first, while their variables and roll_count are still in place:
    // hotspot_free_roll_layers takes its number of layers from roll_count, which is zeroed only at
    // the end. Without a usable context this whole step is skipped and just the references are
    // released.
    if (context_usable(ctx)) {
        hotspot_restore_cursor(ctx, h);
        hotspot_free_roll_layers(ctx, h);
        hotspot_free_hot_layer(ctx, h);
        if (obj_live_cell(h->hot_layer_name)) variable_remove(ctx, h->hot_layer_name);
        for (int32_t i = 0; i < HOTSPOT_ROLL_MAX; i++) {
            h = hotspot_of(handle);
            if (h && obj_live_cell(h->roll_layer_names[i])) variable_remove(ctx, h->roll_layer_names[i]);
        }
    }
    // Releasing may run other destructors; the record is looked up again each time.
    auto each_when = [&](uint32_t hotspot_object::*field) {
        // The field comes as a member pointer, so its address is worked out from the record just
        // looked up and not from one that an earlier release may have made stale.
        if (hotspot_object* r = hotspot_of(handle)) hotspot_release_when(r, &(r->*field));
    };
    auto each_action = [&](hotspot_action hotspot_object::*field) {
        if (hotspot_object* r = hotspot_of(handle)) hotspot_action_release(&(r->*field));
    };
    each_when(&hotspot_object::rollin_when);
    each_action(&hotspot_object::rollin);
    for (int32_t i = 0; i < HOTSPOT_ROLL_MAX; i++)
        if (hotspot_object* r = hotspot_of(handle)) release_cell(&r->roll_images[i]);
    each_when(&hotspot_object::rollout_when);
    each_action(&hotspot_object::rollout);
    each_when(&hotspot_object::curin_when);
    each_action(&hotspot_object::curin);
    each_when(&hotspot_object::curout_when);
    each_action(&hotspot_object::curout);
    each_when(&hotspot_object::clickdown_when);
    each_action(&hotspot_object::clickdown);
    if (hotspot_object* r = hotspot_of(handle)) release_cell(&r->down_image);
    each_when(&hotspot_object::click_when);
    each_action(&hotspot_object::click);
    each_when(&hotspot_object::clickout_when);
    each_action(&hotspot_object::clickout);
    each_when(&hotspot_object::keydown_when);
    each_when(&hotspot_object::keyup_when);
    h = hotspot_of(handle);
    if (!h) return;
    h->cursor_count = 0;
    h->inside = h->roll_shown = h->pressed = h->hot_shown = 0;
    h->roll_count = 0;
    // Minus one is also the starting position hotspot_new gives.
    for (int32_t i = 0; i < HOTSPOT_ROLL_MAX; i++) h->roll_x[i] = h->roll_y[i] = -1;
}

// The 16 spare bytes hold the suffix and the closing zero: "_rolllayer" has 10 characters, which
// leaves room for a 5-digit index. The name part must already be cut to HOTSPOT_NAME_PART, because
// the length returned by snprintf is used as the text's length.
value_cell layer_name(script_context* ctx, const uint8_t* name, int32_t length, const char* suffix) {
    char text[HOTSPOT_NAME_PART + 16];
    int32_t n = std::snprintf(text, sizeof text, "%.*s%s", static_cast<int>(length), reinterpret_cast<const char*>(name),
                              suffix);
    return text_cell(ctx, text, n);
}

}  // namespace

hotspot_object* hotspot_of(uint32_t handle) { return obj_record_handle<hotspot_object>(handle, OBJ_HOTSPOT); }

bool hotspot_is_handle(value_cell c) { return obj_live_of_kind(c, OBJ_HOTSPOT) != nullptr; }

value_cell hotspot_new(script_context* ctx, value_cell name) {
    uint32_t handle = obj_new(nullptr, sizeof(hotspot_object), OBJ_HOTSPOT);
    hotspot_object* h = hotspot_of(handle);
    if (!h) return NIL_CELL;
    // No reference is added for self, so it doesn't keep the hotspot alive; the one reference from
    // obj_new goes to the caller.
    h->self = cell_ref(handle);
    h->name = h->hot_layer_name = h->down_image = NIL_CELL;
    for (int32_t i = 0; i < HOTSPOT_ROLL_MAX; i++) {
        h->roll_layer_names[i] = h->roll_images[i] = NIL_CELL;
        h->roll_x[i] = h->roll_y[i] = -1;
    }
    owner_attach(ctx, &h->owner);
    if (cell_is_nil(name)) return cell_ref(handle);
    value_cell text = obj_live_of_kind(name, OBJ_STRING) ? name : cell_to_string(ctx, name);
    // The record will own one reference to its name. When the text is the very cell passed in,
    // that reference still belongs to the caller, so another is taken.
    if (text.hi == name.hi && text.lo == name.lo) cell_addref(text);
    int32_t length = 0;
    const uint8_t* bytes = obj_bytes(text, &length);
    if (bytes && length > 0) {
        // Only the layer names use the shortened text, while the name itself stays whole. Two
        // names that agree in this first part therefore get equal layer names.
        if (length > HOTSPOT_NAME_PART) length = HOTSPOT_NAME_PART;
        // Interning may move the name's bytes: each name is built from a copy.
        uint8_t part[HOTSPOT_NAME_PART];
        std::memcpy(part, bytes, static_cast<size_t>(length));
        value_cell names[HOTSPOT_ROLL_MAX + 1];
        // A hotspot named "door" gets "door_rolllayer0", "door_rolllayer1" and so on, then
        // "door_hotlayer".
        for (int32_t i = 0; i < HOTSPOT_ROLL_MAX; i++) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, "_rolllayer%d", static_cast<int>(i));
            names[i] = layer_name(ctx, part, length, suffix);
        }
        names[HOTSPOT_ROLL_MAX] = layer_name(ctx, part, length, "_hotlayer");
        h = hotspot_of(handle);
        for (int32_t i = 0; i < HOTSPOT_ROLL_MAX; i++) h->roll_layer_names[i] = names[i];
        h->hot_layer_name = names[HOTSPOT_ROLL_MAX];
    }
    hotspot_of(handle)->name = text;  // the reference moves in
    return cell_ref(handle);
}

value_cell* hotspot_resolve(script_context* ctx, value_cell* arg, int32_t index, bool create, bool reset) {
    if (!arg || cell_is_nil(*arg) || (arg->hi == 0 && arg->lo == 0)) return nullptr;
    value_cell* holder = nullptr;
    // The argument's own value comes first; it is tried as a variable name only when it is neither
    // a live hotspot nor a live array.
    if (holds_hotspots(*arg)) {
        holder = arg;
    } else if (value_cell* v = variable_find(ctx, *arg); v && holds_hotspots(*v)) {
        holder = v;
    }
    if (!holder) {
        if (!create) return nullptr;
        // A new hotspot is already empty, so reset plays no part on this path. It is stored in the
        // variable whatever the index, but the cell is returned for index 0 only.
        value_cell h = hotspot_new(ctx, *arg);
        if (cell_is_nil(h)) return nullptr;
        hotspot_object* r = hotspot_of_cell(h);
        value_cell* v = obj_live_cell(r->name) ? variable_global(ctx, r->name) : nullptr;
        if (!v) {
            cell_release(h);
            return nullptr;
        }
        cell_store(v, h);  // the variable takes the new hotspot's reference
        return index == 0 ? v : nullptr;
    }
    value_cell* found = nullptr;
    // An array is searched by the index as key, and an element that is no hotspot counts as not
    // found. A lone hotspot answers to index 0 only.
    if (array_of(*holder)) {
        found = array_find(holder, cell_from_int32(index));
        if (found && !hotspot_of_cell(*found)) found = nullptr;
    } else if (index == 0) {
        found = holder;
    }
    if (found && reset) {
        if (hotspot_object* h = hotspot_of_cell(*found)) {
            uint32_t handle = found->hi;
            // Clearing may change the array the cell lies in: the hotspot is held
            // meanwhile and the cell found again afterwards.
            cell_addref(h->self);
            clear_definition(ctx, h, handle);
            value_cell keep = cell_ref(handle);
            // With create and reset both false this second search neither makes nor clears
            // anything, so it can't recurse further. It gives null if the clearing took the
            // hotspot out of its place.
            found = hotspot_resolve(ctx, arg, index, false, false);
            cell_release(keep);
        }
    }
    return found;
}

void hotspot_set_enabled(script_context* ctx, hotspot_object* h, bool on) {
    // The list copies the handles before the loop starts, so the record isn't read again while
    // triggers are being changed.
    for (uint32_t w : {h->rollin_when, h->rollout_when, h->curin_when, h->curout_when, h->clickdown_when,
                       h->click_when, h->clickout_when, h->keydown_when, h->keyup_when})
        if (when_object* t = when_of(w)) {
            when_set_enabled(ctx, t, on);
            // A disabled hotspot's waiting entries go with it.
            if (!on) when_queue_purge(ctx, t);
        }
}

void hotspot_cursor_enter(script_context* ctx, hotspot_object* h) {
    // Both counts rise only if the hot cursor was really shown, which keeps each later restore
    // matched to one showing.
    if (!ctx->present || !cursor_show_hot(ctx)) return;
    h->cursor_count++;
    ctx->present->hot_cursor_count++;
}

void hotspot_restore_cursor(script_context* ctx, hotspot_object* h) {
    if (h->cursor_count == 0 || !ctx->present) return;
    h->cursor_count--;
    int64_t& count = ctx->present->hot_cursor_count;
    // With two hotspots showing it once each, the first restore takes the count from 2 to 1 and
    // leaves the cursor alone; the second reaches 0 and brings back the script's own. The count is
    // held at zero or above.
    if (--count <= 0) {
        count = 0;
        cursor_show_kept(ctx);
    }
}

void hotspot_call_keyword(script_context* ctx, void (*handler)(script_context*), const value_cell* args, int32_t n) {
    if (ctx->stop_code.load() != 0) return;
    // Both depths are noted before the marker is pushed, so the cleanup removes the marker along
    // with any arguments or results left above it.
    int32_t depth = vm_depth(ctx), markers = ctx->marker_depth;
    vm_push_marker(ctx);
    // Pushing from last to first leaves args[0] on top. Each pushed cell gets its own reference,
    // so the caller's references remain the caller's to release.
    for (int32_t i = n - 1; i >= 0; i--) {
        cell_addref(args[i]);
        vm_push(ctx, args[i]);
    }
    // The stop code is tested again because pushing may have set it; the handler is then skipped,
    // but the stack is still unwound.
    if (ctx->stop_code.load() == 0) handler(ctx);
    while (vm_depth(ctx) > depth) vm_pop(ctx);
    ctx->marker_depth = markers;
}

void hotspot_free_hot_layer(script_context* ctx, hotspot_object* h) {
    if (!h->hot_shown) return;
    // Cleared before the keyword runs, so a nested call for the same hotspot returns at once. The
    // name is held by its own reference meanwhile, and the record isn't touched afterwards.
    h->hot_shown = 0;
    value_cell name = h->hot_layer_name;
    cell_addref(name);
    if (obj_live_cell(name)) hotspot_call_keyword(ctx, kw_layerfree, &name, 1);
    cell_release(name);
}

void hotspot_free_roll_layers(script_context* ctx, hotspot_object* h) {
    if (!h->roll_shown) return;
    h->roll_shown = 0;
    // The limit keeps the copy within the names array even if roll_count is larger.
    int32_t count = h->roll_count < HOTSPOT_ROLL_MAX ? h->roll_count : HOTSPOT_ROLL_MAX;
    value_cell names[HOTSPOT_ROLL_MAX];
    // All names are copied and held before the first keyword call, so the second loop no longer
    // depends on the record.
    for (int32_t i = 0; i < count; i++) {
        names[i] = h->roll_layer_names[i];
        cell_addref(names[i]);
    }
    for (int32_t i = 0; i < count; i++) {
        if (obj_live_cell(names[i])) hotspot_call_keyword(ctx, kw_layerfree, &names[i], 1);
        cell_release(names[i]);
    }
}

void hotspot_action_release(hotspot_action* a) {
    value_cell command = a->command, target = a->target;
    // The action is emptied before its cells are released, and the cells are then set to nil
    // explicitly, since a zeroed cell is not taken for nil.
    std::memset(a, 0, sizeof *a);
    a->command = a->target = NIL_CELL;
    cell_release(command);
    cell_release(target);
}

void hotspot_release_when(hotspot_object* h, uint32_t* when) {
    uint32_t w = *when;
    if (w == 0) return;
    // The trigger's call record refers to the hotspot without a reference of its own
    // and gives one back as it goes: the hotspot takes one first.
    cell_addref(h->self);
    *when = 0;
    // The field is already zero here, so code run by this release finds no trigger left to release
    // again.
    cell_release(cell_ref(w));
}

void hotspot_destroy(uint32_t handle) {
    hotspot_object* h = hotspot_of(handle);
    if (!h) return;
    // Read up front, because the owner link is detached and wiped further down.
    script_context* ctx = h->owner.owner;
    clear_definition(ctx, h, handle);
    h = hotspot_of(handle);
    if (!h) return;
    release_cell(&h->hot_layer_name);
    for (int32_t i = 0; i < HOTSPOT_ROLL_MAX; i++) {
        h = hotspot_of(handle);
        release_cell(&h->roll_layer_names[i]);
    }
    h = hotspot_of(handle);
    value_cell name = h->name;
    // Detaching needs the link fields intact, so it comes before the record is zeroed. The name
    // was copied out first and is released last, when nothing in the record refers to it.
    owner_detach(&h->owner);
    std::memset(h, 0, sizeof *h);
    cell_release(name);
}
