/*
 * Defines hotspots from script arguments and carries out what happens when the pointer, a button
 * or a key acts on them. A definition is first parsed into a temporary record, then turned into
 * areas, actions and images on the hotspot, and last into "when" triggers whose labels are the
 * command names entered here. A trigger that fires calls its command with the hotspot as the one
 * argument; the command shows or removes images, keeps the hotspot's inside and pressed flags, and
 * runs the script's action. Actions and keyword calls can redefine or free the hotspot, so the
 * code holds a reference and looks the hotspot up again by its handle between steps. HTML links
 * use the same path through a hotspot keyword call built in code.
 */
#include "present/triggers/hotspot_keywords.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/array_record.h"
#include "engine/control_words.h"
#include "engine/heap.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/object_kinds.h"
#include "engine/sysvars.h"
#include "engine/variables.h"
#include "graphics/image_object.h"
#include "present/cursors.h"
#include "present/input_keys.h"
#include "present/input_lock.h"
#include "present/layers/layer_keywords.h"
#include "present/paint.h"
#include "present/present_state.h"
#include "present/triggers/hotspot_object.h"
#include "present/triggers/trigger_queue.h"
#include "present/triggers/when_object.h"

namespace {

// ---- the arguments, args[0 .. n) with the first on top of the stack ----

bool arg_is_given(const value_cell* args, int32_t i, int32_t n) {
    // Nil and the empty string both count as an argument left out; the number 0 counts as given.
    if (i >= n || cell_is_nil(args[i])) return false;
    if (obj_live_of_kind(args[i], OBJ_STRING)) {
        int32_t length = 0;
        obj_bytes(args[i], &length);
        return length > 0;
    }
    return true;
}

// Integers and texts that read as integers; floats do not count.
bool arg_is_number(const value_cell* args, int32_t i, int32_t n) {
    return arg_is_given(args, i, n) && cell_is_integer(args[i]);
}

// Does not check i against the argument count, so callers test arg_is_number first. Values beyond
// 32 bits stop at the limit instead of wrapping: 5000000000 becomes 2147483647.
int32_t arg_int(script_context* ctx, const value_cell* args, int32_t i) {
    int64_t v = cell_to_int(ctx, args[i]);
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The image an argument names (loading a file name once), or null.
image_object* arg_image(script_context* ctx, value_cell* args, int32_t i, int32_t n, value_cell* image) {
    *image = NIL_CELL;
    if (!arg_is_given(args, i, n)) return nullptr;
    value_cell* c = image_resolve_arg(ctx, &args[i], NIL_CELL, 0);
    image_object* im = c ? image_of_cell(*c) : nullptr;
    // The cell handed out carries no reference of its own; a caller that keeps the image adds one
    // with take_image.
    if (im) *image = *c;
    return im;
}

// Whether an argument already is an image (or a variable holding one), without
// loading any file: what may follow a mask image as the pressed image.
bool arg_holds_image(script_context* ctx, const value_cell* args, int32_t i, int32_t n) {
    if (!arg_is_given(args, i, n)) return false;
    if (image_of_cell(args[i])) return true;
    if (!obj_live_of_kind(args[i], OBJ_STRING)) return false;
    // A text that names no variable holding an image, such as a label or a file name, gives false,
    // so the argument is left for the next option.
    value_cell* v = variable_find(ctx, args[i]);
    return v && image_of_cell(*v);
}

// Only the argument's letters A to Z are lowered, so the word compared with must itself be written
// in lower case.
bool same_word(const uint8_t* bytes, int32_t length, const char* word) {
    if (static_cast<size_t>(length) != std::strlen(word)) return false;
    for (int32_t k = 0; k < length; k++) {
        uint8_t c = bytes[k];
        if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c + 32);
        if (c != static_cast<uint8_t>(word[k])) return false;
    }
    return true;
}

// The 1-based option word the argument is, letter case aside, or 0.
int32_t option_word(const value_cell* args, int32_t i, int32_t n) {
    // The order must match the OPT_ values below, since the position in this list plus one is the
    // option: "position" is at 1 and gives OPT_POSITION, 2.
    static const char* const words[] = {"label", "position", "mask", "image", "rollimage",
                                        "key", "rollin", "rollout", "clickdown", "clickout"};
    if (i >= n || !obj_live_of_kind(args[i], OBJ_STRING)) return 0;
    int32_t length = 0;
    const uint8_t* bytes = obj_bytes(args[i], &length);
    for (int32_t k = 0; k < 10; k++) {
        if (same_word(bytes, length, words[k])) return k + 1;
    }
    return 0;
}

enum { OPT_LABEL = 1, OPT_POSITION, OPT_MASK, OPT_IMAGE, OPT_ROLLIMAGE, OPT_KEY, OPT_ROLLIN, OPT_ROLLOUT,
       OPT_CLICKDOWN, OPT_CLICKOUT };

// ---- actions ----

uint32_t word_handle(const char* word) { return string_intern_literal(word); }

// Reads the action at args[*i] into a (cleared first); *i moves past what it used.
// An argument that is not given or is an integer is skipped without an action.
void parse_action(script_context* ctx, hotspot_action* a, value_cell* args, int32_t* i, int32_t n) {
    // Done even when the argument turns out not to be given, so a repeated option with an empty
    // argument takes back the action an earlier one set.
    hotspot_action_release(a);
    if (!arg_is_given(args, *i, n) || cell_is_integer(args[*i])) {
        (*i)++;
        return;
    }
    a->defined = 1;
    // The action needs its own reference because the arguments are dropped from the stack at the
    // end of the keyword.
    a->command = args[*i];
    cell_addref(a->command);
    (*i)++;
    bool is_string = obj_live_of_kind(a->command, OBJ_STRING) != nullptr;
    a->is_goto = is_string && a->command.hi == word_handle("goto");
    a->is_scriptlink = is_string && a->command.hi == word_handle("scriptlink");
    // The null entry keeps index 0 free of any word, and only a result above 0 is taken as one of
    // the four.
    static const char* const action_words[] = {nullptr, "gosub", "goto", "scriptcall", "scriptlink"};
    static option_table table{0, action_words, 0};
    // Only after one of the action words is the next argument taken as the target. "gosub", *over
    // uses two arguments; a bare *over uses one and leaves what follows to the next option.
    if (arg_is_given(args, *i, n) && !cell_is_integer(args[*i]) && arg_option_index(&table, 5, a->command) > 0) {
        a->target = args[*i];
        cell_addref(a->target);
        a->has_target = 1;
        (*i)++;
    }
    // These two are nothing without a place to go, so the lack is reported at definition and not
    // when the hotspot is clicked.
    if ((a->is_goto || a->is_scriptlink) && !a->has_target) error_raise(ctx, ERR_INVALIDLABEL);
}

void set_main_argument(script_context* ctx, value_cell name) {
    // A goto or a script link gets the hotspot's name this way, under key 1 of the scope's array,
    // and not as an argument on the stack.
    if (value_cell* scope = scope_cell_make(ctx, 1)) {
        if (!array_set(scope, cell_from_int32(1), name)) error_out_of_memory(ctx);
    }
}

// The copy on the stack gets a reference of its own, so run_action can still release the ones it
// took.
void push_copy(script_context* ctx, value_cell c) {
    cell_addref(c);
    vm_push(ctx, c);
}

// Runs a hotspot's action: a jump, or a call of its command (with its target first)
// with the hotspot's name and, when with_area, the area's left, top, right and bottom.
// A label that names nothing to run any more runs nothing.
void run_action(script_context* ctx, hotspot_object* h, const hotspot_action* action, bool with_area) {
    // An undefined action is normal here: the commands pass on whatever the hotspot has, and
    // nothing runs once the script is stopping.
    if (!action->defined || ctx->stop_code.load() != 0) return;
    // Copies: the call may redefine or free the hotspot.
    hotspot_action a = *action;
    value_cell name = h->name;
    cell_addref(name);
    // These references pair with the three releases at the end, which every branch below must
    // reach; a return in between would leak them.
    cell_addref(a.command);
    cell_addref(a.target);
    // The kind is checked as well as the handle, so that only a live string can count as the word
    // "gosub".
    bool gosub = a.has_target && a.command.hi == word_handle("gosub") && obj_live_of_kind(a.command, OBJ_STRING);
    if (a.is_goto) {
        // The goto branch pushes no marker and no area: the name is stored first, then the target
        // is pushed for the jump.
        if (when_label_runnable(a.target, true)) {
            set_main_argument(ctx, name);
            push_copy(ctx, a.target);
            scope_with_pop(ctx);
            if (ctx->stop_code.load() == 0) ctl_goto(ctx);
        }
    } else if (when_label_runnable(gosub ? a.target : a.command, false)) {
        // The marker goes below all the arguments of the call, so it has to be pushed before them.
        vm_push_marker(ctx);
        if (a.is_scriptlink) {
            set_main_argument(ctx, name);
        } else {
            if (with_area) {
                // Pushed last to first, because the first argument is the one on top. For a label
                // and the area 10, 20, 50, 60 the stack reads from the top: label, name, 10, 20,
                // 50, 60.
                vm_push_int(ctx, a.area.bottom);
                vm_push_int(ctx, a.area.right);
                vm_push_int(ctx, a.area.top);
                vm_push_int(ctx, a.area.left);
            }
            push_copy(ctx, name);
        }
        // "gosub" and a label call the label as a plain label action does.
        if (gosub) {
            push_copy(ctx, a.target);
        } else {
            if (a.has_target) push_copy(ctx, a.target);
            push_copy(ctx, a.command);
        }
        // The pushes may have set the stop code, so it is asked again before the call.
        if (ctx->stop_code.load() == 0) ctl_call(ctx);
    }
    cell_release(a.command);
    cell_release(a.target);
    cell_release(name);
}

// ---- showing images in layers ----

int32_t image_width(const image_object* im) { return image_header_width(im); }
// The header's height can be negative; only its size counts here, so -40 gives 40.
int32_t image_height(const image_object* im) { return std::abs(image_header_height(im)); }

// Sets the place, then the picture, then shows the changes. The cells are passed on without added
// references, so the caller must hold the layer name and the image until this returns.
void show_in_layer(script_context* ctx, value_cell layer, int32_t x, int32_t y, value_cell image) {
    value_cell position[3] = {layer, cell_from_int32(x), cell_from_int32(y)};
    hotspot_call_keyword(ctx, kw_layerposition, position, 3);
    value_cell picture[2] = {layer, image};
    hotspot_call_keyword(ctx, kw_layerimage, picture, 2);
    hotspot_call_keyword(ctx, kw_layershowchanges, &layer, 1);
}

// ---- the commands ----

enum command_kind { CMD_ROLLIN, CMD_ROLLOUT, CMD_CURIN, CMD_CUROUT, CMD_HOTDOWN, CMD_HOTUP, CMD_HOTOUT };

// Takes away what an entry or a press put on the screen: the cursor, the pressed image, then the
// roll images. The handle is looked up before each step because the step before may have led to
// the hotspot being freed.
void leave(script_context* ctx, uint32_t handle) {
    if (hotspot_object* h = hotspot_of(handle)) hotspot_restore_cursor(ctx, h);
    if (hotspot_object* h = hotspot_of(handle)) hotspot_free_hot_layer(ctx, h);
    if (hotspot_object* h = hotspot_of(handle)) hotspot_free_roll_layers(ctx, h);
}

// The common body of all seven cmd_ handlers. Its first argument is the hotspot that
// call_record_of put into the trigger's record; with no argument, or one that is no hotspot, it
// only clears the stack.
void command(script_context* ctx, command_kind kind) {
    int32_t n = arg_unframe(ctx);
    value_cell* cell = n > 0 ? hotspot_resolve(ctx, &ctx->stack_top[0], 0, false, false) : nullptr;
    hotspot_object* h = cell ? hotspot_of_cell(*cell) : nullptr;
    if (!h || !ctx->present) {
        arg_drop(ctx, n);
        return;
    }
    // Held until the command is done, whatever its action frees.
    uint32_t handle = h->self.hi;
    value_cell keep = h->self;
    cell_addref(keep);
    arg_drop(ctx, n);
    switch (kind) {
    case CMD_ROLLIN:
    case CMD_CURIN:
        hotspot_cursor_enter(ctx, h);
        // Set before the action runs, so that an action which leads to a leave finds the entry
        // already noted.
        h->inside = 1;
        if (kind == CMD_ROLLIN) {
            for (int32_t i = 0; i < h->roll_count && i < HOTSPOT_ROLL_MAX; i++) {
                h = hotspot_of(handle);
                image_object* im = image_of_cell(h->roll_images[i]);
                if (!im) continue;
                h->roll_shown = 1;
                int32_t x = h->roll_x[i], y = h->roll_y[i];
                // An x of -1 means no place was given with the image. The roll area already
                // includes the image's offset, so it is taken off again: a hit area at 100 with
                // offset 5 gives an area at 105, and the layer goes to 100.
                if (x == -1) {
                    x = h->rollin.area.left - im->text.offset_x;
                    y = h->rollin.area.top - im->text.offset_y;
                }
                value_cell image = h->roll_images[i], layer = h->roll_layer_names[i];
                // The keyword calls may redefine the hotspot, which would drop its own references
                // to this image and layer name.
                cell_addref(image);
                cell_addref(layer);
                show_in_layer(ctx, layer, x, y, image);
                cell_release(image);
                cell_release(layer);
            }
        }
        if ((h = hotspot_of(handle))) run_action(ctx, h, kind == CMD_ROLLIN ? &h->rollin : &h->curin, true);
        break;
    case CMD_ROLLOUT:
    case CMD_CUROUT:
        leave(ctx, handle);
        // Leaving runs the roll-out action only after an entry.
        if ((h = hotspot_of(handle)) && h->inside) {
            // Cleared before the action, so a second leave, even one the action itself causes,
            // does not run it again.
            h->inside = 0;
            run_action(ctx, h, kind == CMD_ROLLOUT ? &h->rollout : &h->curout, false);
        }
        break;
    case CMD_HOTDOWN:
        // Marks that the press began on this hotspot; the release commands look for it.
        h->pressed = 1;
        if (image_object* im = image_of_cell(h->down_image)) {
            h->hot_shown = 1;
            value_cell image = h->down_image, layer = h->hot_layer_name;
            cell_addref(image);
            cell_addref(layer);
            // As with the roll images, the offset that form_areas added is taken off for the
            // layer's position.
            show_in_layer(ctx, layer, h->clickdown.area.left - im->text.offset_x,
                          h->clickdown.area.top - im->text.offset_y, image);
            cell_release(image);
            cell_release(layer);
        }
        if ((h = hotspot_of(handle))) run_action(ctx, h, &h->clickdown, true);
        break;
    case CMD_HOTUP:
    case CMD_HOTOUT:
        // The flag inside is left alone on a release, so leaving the hotspot later still runs its
        // roll-out action.
        if (kind == CMD_HOTUP) {
            if ((h = hotspot_of(handle))) hotspot_restore_cursor(ctx, h);
            if ((h = hotspot_of(handle))) hotspot_free_roll_layers(ctx, h);
            if ((h = hotspot_of(handle))) hotspot_free_hot_layer(ctx, h);
        } else {
            leave(ctx, handle);
        }
        // A button pressed elsewhere and let go over the hotspot arrives here with pressed at 0
        // and runs no click.
        if ((h = hotspot_of(handle)) && h->pressed) {
            h->pressed = 0;
            if (kind == CMD_HOTUP)
                run_action(ctx, h, &h->click, true);
            else
                run_action(ctx, h, &h->clickout, false);
        }
        break;
    }
    // Last of all, since this may be the reference that kept the hotspot in being.
    cell_release(keep);
}

struct command_entry {
    const char* name;
    keyword_handler handler;
};
// The names must be the same as those install passes to arm, as a trigger finds its command
// through the name alone.
const command_entry commands[] = {
    {"cmd_rollin", cmd_rollin}, {"cmd_rollout", cmd_rollout}, {"cmd_curin", cmd_curin}, {"cmd_curout", cmd_curout},
    {"cmd_hotdown", cmd_hotdown}, {"cmd_hotup", cmd_hotup}, {"cmd_hotout", cmd_hotout},
};

// Enters the command names as handlers, once per object table: a common value a name
// had is dropped, and the name holds one more reference for its handler.
void enter_commands() {
    // The first name stands for all seven, which are entered together. In a new object table its
    // slot has no handler yet, so they are entered again.
    object_slot* first = obj_live_slot(word_handle(commands[0].name) & CELL_INDEX_MASK);
    if (first && (first->flags & SLOT_HANDLER) && first->handler == commands[0].handler) return;
    name_bindings_changed();
    for (const command_entry& c : commands) {
        object_slot* s = obj_live_slot(word_handle(c.name) & CELL_INDEX_MASK);
        if (!s) continue;
        name_clear_common(s);
        name_clear_handler(s);
        s->references++;
        s->flags |= SLOT_HANDLER;
        s->handler = c.handler;
    }
}

// ---- definition ----

struct definition {
    // 7 stands for any button; button_option treats whatever is not 1, 2 or 4 that way.
    int32_t button = 7;
    // -1 marks a coordinate that was not given, and form_areas works those out from the images.
    int32_t x1 = -1, y1 = -1, x2 = -1, y2 = -1;
    bool circle = false;  // three position numbers: x, y and a radius
    value_cell mask = NIL_CELL;  // each image cell holds a reference
    uint32_t mask_value = 1;
    value_cell pressed = NIL_CELL;
    int32_t roll_count = 0;
    value_cell roll[HOTSPOT_ROLL_MAX] = {};
    int32_t roll_x[HOTSPOT_ROLL_MAX] = {}, roll_y[HOTSPOT_ROLL_MAX] = {};
    int32_t key = 0;
    bool key_given = false;
    hotspot_action actions[7] = {};  // click, rollin, rollout, clickdown, clickout
};
enum { ACT_CLICK, ACT_ROLLIN, ACT_ROLLOUT, ACT_CLICKDOWN, ACT_CLICKOUT };

// The reference is added before the store, so an image put over itself is not lost if the store
// gives up the old value.
void take_image(value_cell* into, value_cell image) {
    cell_addref(image);
    cell_store(into, image);
}

// Reads the options args[i .. n): each step counts the option on by one, or jumps to
// the option an option word names; an option that finds nothing it can use leaves
// the argument to the next.
void parse_options(script_context* ctx, definition* d, value_cell* args, int32_t i, int32_t n) {
    // Without words the options are taken in order: *go, 10, 20, 110, 60 gives the label at option
    // 1 and four coordinates at option 2. A word resets the count, so "label" after "position" is
    // followed by option 2 again. An integer in the label's place is used up there and does not
    // become a coordinate.
    int32_t option = 0;
    while (i < n && ctx->stop_code.load() == 0) {
        option++;
        bool by_word = false;
        if (int32_t word = option_word(args, i, n)) {
            option = word;
            by_word = true;
            i++;
        }
        // Past the last option each argument is dropped singly until an option word turns up. This
        // also ends the loop, as an option may leave i where it was.
        if (option > OPT_CLICKOUT) {
            i++;  // fits no option
            continue;
        }
        value_cell image;
        switch (option) {
        case OPT_LABEL: parse_action(ctx, &d->actions[ACT_CLICK], args, &i, n); break;
        case OPT_POSITION:
            // Two numbers give a corner, whose size then comes from an image; three give a circle,
            // with the radius kept in x2; four give both corners. A single number is not taken.
            if (arg_is_number(args, i, n) && arg_is_number(args, i + 1, n)) {
                d->x1 = arg_int(ctx, args, i);
                d->y1 = arg_int(ctx, args, i + 1);
                i += 2;
                if (arg_is_number(args, i, n)) {
                    d->x2 = arg_int(ctx, args, i++);
                    if (arg_is_number(args, i, n)) {
                        d->y2 = arg_int(ctx, args, i++);
                    } else {
                        d->circle = true;
                    }
                }
            }
            break;
        case OPT_MASK:
            // "mask" [value] image; without its word the option takes nothing.
            if (!by_word) break;
            // A number counts as the mask value only when another argument follows it: "mask", 3,
            // picture gives the value 3.
            if (arg_is_number(args, i, n) && i + 1 < n) d->mask_value = static_cast<uint32_t>(arg_int(ctx, args, i++));
            if (i < n) {
                if (arg_image(ctx, args, i, n, &image)) take_image(&d->mask, image);
                i++;
            }
            break;
        case OPT_IMAGE:
            if (image_object* im = arg_image(ctx, args, i, n, &image)) {
                i++;
                // A 1-bit image becomes the mask if there is none yet, and an image right after it
                // is the pressed one. With a mask already set, a 1-bit image is the pressed image
                // like any other.
                if (image_header_bits(im) == 1 && cell_is_nil(d->mask)) {
                    take_image(&d->mask, image);
                    d->mask_value = 1;
                    // Asked first without loading, so that a label text in this place is not tried
                    // as a file name.
                    if (arg_holds_image(ctx, args, i, n) && arg_image(ctx, args, i, n, &image)) {
                        take_image(&d->pressed, image);
                        i++;
                    }
                } else {
                    take_image(&d->pressed, image);
                }
            } else {
                i++;
            }
            break;
        case OPT_ROLLIMAGE: {
            int32_t x = -1, y = -1;
            if (arg_is_number(args, i, n) && arg_is_number(args, i + 1, n)) {
                x = arg_int(ctx, args, i);
                y = arg_int(ctx, args, i + 1);
                i += 2;
            }
            // One image is taken per use of the option, so each further one needs the word
            // "rollimage" again. Beyond HOTSPOT_ROLL_MAX an image is still resolved and its
            // argument used up, but it is not kept.
            if (arg_image(ctx, args, i, n, &image) && d->roll_count < HOTSPOT_ROLL_MAX) {
                take_image(&d->roll[d->roll_count], image);
                d->roll_x[d->roll_count] = x;
                d->roll_y[d->roll_count] = y;
                d->roll_count++;
            }
            i++;
            break;
        }
        case OPT_KEY:
            if (arg_is_given(args, i, n) && obj_live_of_kind(args[i], OBJ_STRING) && !cell_is_integer(args[i])) {
                int32_t length = 0;
                const uint8_t* bytes = obj_bytes(args[i], &length);
                char name[64];
                // Leaves room for the closing zero, so names up to 63 bytes are looked up and
                // longer ones are ignored.
                if (length < static_cast<int32_t>(sizeof name)) {
                    std::memcpy(name, bytes, static_cast<size_t>(length));
                    name[length] = 0;
                    d->key = input_key_from_name(name);
                    // An unknown name gives 0, and then install makes no key triggers.
                    d->key_given = d->key != 0;
                }
            }
            i++;
            break;
        case OPT_ROLLIN: parse_action(ctx, &d->actions[ACT_ROLLIN], args, &i, n); break;
        case OPT_ROLLOUT: parse_action(ctx, &d->actions[ACT_ROLLOUT], args, &i, n); break;
        case OPT_CLICKDOWN: parse_action(ctx, &d->actions[ACT_CLICKDOWN], args, &i, n); break;
        case OPT_CLICKOUT: parse_action(ctx, &d->actions[ACT_CLICKOUT], args, &i, n); break;
        }
    }
}

// Areas are worked out in 64 bits and cut to the 16 a rect16 side holds only here: 40000 becomes
// 32767.
int16_t side(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }
rect16 make_rect(int64_t l, int64_t t, int64_t r, int64_t b) { return {side(l), side(t), side(r), side(b)}; }

struct areas {
    rect16 hit, image, roll;
};

// The hit rectangle, the rectangle the pressed image shows in and the one the roll
// images show in; false when no hit rectangle can be formed.
bool form_areas(const definition& d, areas* out) {
    // The missing coordinates come from the pressed image if there is one, else from the first
    // roll image. Right and bottom are the last pixels inside, hence the "- 1" in the sums.
    const image_object* p = image_of_cell(d.pressed);
    const image_object* r = d.roll_count > 0 ? image_of_cell(d.roll[0]) : nullptr;
    int64_t x1 = d.x1, y1 = d.y1, x2 = d.x2, y2 = d.y2;
    bool p_used = false, r_used = false;
    if (d.circle) {
        // x, y and a radius: the square around the point.
        int64_t cx = x1, cy = y1, radius = x2;
        // A centre at 100 with radius 20 gives 80 to 119, a side of 40 pixels.
        x1 = cx - radius;
        y1 = cy - radius;
        x2 = cx + radius - 1;
        y2 = cy + radius - 1;
    }
    // With no position, the image's own offset is the position. The flags p_used and r_used note
    // this, so that the offset is not added a second time below.
    if (x1 == -1) {
        if (p) {
            x1 = p->text.offset_x;
            y1 = p->text.offset_y;
            p_used = true;
        } else if (r) {
            if (d.roll_x[0] != -1) {
                x1 = d.roll_x[0];
                y1 = d.roll_y[0];
            } else {
                x1 = r->text.offset_x;
                y1 = r->text.offset_y;
                r_used = true;
            }
        }
    }
    if (x2 == -1) {
        const image_object* sized = p ? p : r;
        // Neither a size nor an image to take one from: the hotspot then gets no triggers.
        if (!sized) return false;
        x2 = x1 + image_width(sized) - 1;
        y2 = y1 + image_height(sized) - 1;
    }
    if (y2 == -1) y2 = y1;
    // Corners may be given in either order; 110 and 10 become 10 and 110.
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    out->hit = make_rect(x1, y1, x2, y2);
    out->image = out->hit;
    if (p) {
        // The shown area is at least the hit area and grows to the image's size, then shifts by
        // its offset. A hit from 10 to 49 with an image 100 wide and offset 5 gives 15 to 114.
        int64_t l = x1, t = y1, rr = std::max<int64_t>(x2, x1 + image_width(p) - 1),
                b = std::max<int64_t>(y2, y1 + image_height(p) - 1);
        if (!p_used) {
            l += p->text.offset_x, rr += p->text.offset_x;
            t += p->text.offset_y, b += p->text.offset_y;
        }
        out->image = make_rect(l, t, rr, b);
    }
    out->roll = out->hit;
    if (r) {
        // When the position came from the pressed image, a roll image's own offset is a place in
        // the same picture and not a shift. With offsets 100 and 120, the roll area starts at 120,
        // not at 220.
        if (p_used && (r->text.offset_x != 0 || r->text.offset_y != 0)) {
            out->roll = make_rect(r->text.offset_x, r->text.offset_y, int64_t{r->text.offset_x} + image_width(r) - 1,
                                  int64_t{r->text.offset_y} + image_height(r) - 1);
        } else {
            int64_t l = x1, t = y1, rr = std::max<int64_t>(x2, x1 + image_width(r) - 1),
                    b = std::max<int64_t>(y2, y1 + image_height(r) - 1);
            if (!r_used) {
                l += r->text.offset_x, rr += r->text.offset_x;
                t += r->text.offset_y, b += r->text.offset_y;
            }
            out->roll = make_rect(l, t, rr, b);
        }
    }
    return true;
}

// The call record a trigger runs: the command's name as its label, the hotspot as its
// one value. The value holds no reference of its own (the hotspot owns the trigger);
// it gives one back when the record goes, which hotspot_release_when makes up for.
value_cell call_record_of(hotspot_object* h, const char* name) {
    value_cell rec = array_new_room(1);
    array_object* a = array_of(rec);
    if (!a) return NIL_CELL;
    a->label = cell_ref(word_handle(name));
    a->entries[0].key = cell_from_int32(0);
    // A counted reference would close a ring, hotspot to trigger to record to hotspot, and the
    // hotspot's count could never reach zero.
    a->entries[0].value = h->self;
    a->count = 1;
    return rec;
}

enum trigger_event { EV_INSIDE, EV_OUTSIDE, EV_KEY };

// A new trigger of the hotspot that calls the command: "unique", with the area or the
// key, the event options and, for the pointer and button triggers, the mask.
uint32_t arm(script_context* ctx, hotspot_object* h, const char* name, trigger_event event, const rect16& hit,
             const definition& d, void (*options)(when_object*, int32_t button), uint64_t period) {
    // Gives back the new trigger's handle, or 0 when the record or the trigger could not be made.
    value_cell rec = call_record_of(h, name);
    if (cell_is_nil(rec)) return 0;
    value_cell wc = when_new(ctx);
    when_object* w = when_of_cell(wc);
    if (!w) {
        // The record's value gives the hotspot a reference back as it goes.
        cell_addref(h->self);
        cell_release(rec);
        return 0;
    }
    {
        // The input intake tests triggers under this lock, possibly on another thread. Filling in
        // all the fields under one hold keeps it from testing a trigger that has its area but not
        // yet its button or mask.
        lock_hold hold(input_intake_lock());
        w = when_of_cell(wc);
        w->label = rec;
        w->unique = 1;
        if (event == EV_KEY) {
            w->key_code = d.key;
            // Only the key-up trigger passes a period; a period of 0 leaves it without a delay.
            if (period) {
                w->after = 1;
                w->period = period;
            }
        } else {
            if (event == EV_INSIDE) {
                w->inside = 1;
                w->inside_rect = hit;
            } else {
                w->outside = 1;
                w->outside_rect = hit;
            }
            w->area_x = hit.left;
            w->area_y = hit.top;
            if (options) options(w, d.button);
            // Roll and cursor triggers come without an option function and get on_entry; the
            // button triggers get 0.
            w->on_entry = options ? 0 : 1;
            if (image_of_cell(d.mask)) {
                w->mask = 1;
                // Each trigger holds its own reference to the mask, since the definition gives up
                // its one at the end of the keyword.
                cell_addref(d.mask);
                w->mask_image = d.mask;
                w->mask_value = d.mask_value;
            }
        }
    }
    return wc.hi;
}

// The press or release option of the hotspot's button (1, 2 or 4; else any button).
uint8_t* button_option(when_object* w, int32_t button, bool down) {
    switch (button) {
    case 1: return down ? &w->mousedown1 : &w->mouseup1;
    case 2: return down ? &w->mousedown2 : &w->mouseup2;
    case 4: return down ? &w->mousedown3 : &w->mouseup3;
    default: return down ? &w->mousedown : &w->mouseup;
    }
}
void mousedown_of(when_object* w, int32_t button) { *button_option(w, button, true) = 1; }
void mouseup_of(when_object* w, int32_t button) { *button_option(w, button, false) = 1; }
// The release inside takes any button, whichever the hotspot was defined for. The pressed flag,
// set only through the hotspot's own button or key, decides whether it is a click.
void mouseup_any(when_object* w, int32_t) { w->mouseup = 1; }

// Hands over the references without touching their counts. The source is left empty with nil
// cells, so release_definition later has nothing of it to release.
void move_action(hotspot_action* into, hotspot_action* from) {
    hotspot_action_release(into);
    *into = *from;
    std::memset(from, 0, sizeof *from);
    from->command = from->target = NIL_CELL;
}

// Puts a parsed definition into the (cleared) hotspot: its actions with their areas,
// its images, and its triggers when an area could be formed.
void install(script_context* ctx, uint32_t handle, definition* d) {
    hotspot_object* h = hotspot_of(handle);
    areas a{};
    bool armed = form_areas(*d, &a);
    // The areas are stored even for actions that are not defined, because command reads the place
    // of the roll and pressed images from them. This must come before the moves, which carry the
    // area along and clear the source.
    d->actions[ACT_ROLLIN].area = a.roll;
    d->actions[ACT_CLICKDOWN].area = a.image;
    d->actions[ACT_CLICK].area = a.hit;
    bool rolls = d->roll_count > 0;
    move_action(&h->click, &d->actions[ACT_CLICK]);
    move_action(&h->clickdown, &d->actions[ACT_CLICKDOWN]);
    move_action(&h->clickout, &d->actions[ACT_CLICKOUT]);
    // Read before the two moves below, which clear these flags in the definition.
    bool roll_actions = d->actions[ACT_ROLLIN].defined || d->actions[ACT_ROLLOUT].defined;
    // Without roll images the roll actions are the cursor commands' actions.
    move_action(rolls ? &h->rollin : &h->curin, &d->actions[ACT_ROLLIN]);
    move_action(rolls ? &h->rollout : &h->curout, &d->actions[ACT_ROLLOUT]);
    // The hotspot adds references of its own here; those of the definition go in
    // release_definition.
    take_image(&h->down_image, d->pressed);
    h->roll_count = d->roll_count;
    for (int32_t i = 0; i < d->roll_count; i++) {
        take_image(&h->roll_images[i], d->roll[i]);
        h->roll_x[i] = d->roll_x[i];
        h->roll_y[i] = d->roll_y[i];
    }
    // Without an area the hotspot keeps its actions and images but gets no triggers, not even
    // those for a key.
    if (!armed) return;
    bool hot_cursor = cursor_cell(ctx, SV_x_cursor_hotspot) != 0 || cursor_cell(ctx, SV_x_cursor_hotspot_custom) != 0;
    // Stores through a fresh lookup, so a hotspot that went away while its trigger was made is not
    // written to.
    auto set = [&](uint32_t hotspot_object::*slot, uint32_t when) {
        if (hotspot_object* r = hotspot_of(handle)) r->*slot = when;
    };
    auto now = [&] { return hotspot_of(handle); };
    // The pointer triggers are made only when something depends on them: roll images, a hotspot
    // cursor, or a roll action. The three button triggers that follow are made in any case.
    if (rolls) {
        set(&hotspot_object::rollin_when, arm(ctx, now(), "cmd_rollin", EV_INSIDE, a.hit, *d, nullptr, 0));
        set(&hotspot_object::rollout_when, arm(ctx, now(), "cmd_rollout", EV_OUTSIDE, a.hit, *d, nullptr, 0));
    } else if (hot_cursor || roll_actions) {
        set(&hotspot_object::curin_when, arm(ctx, now(), "cmd_curin", EV_INSIDE, a.hit, *d, nullptr, 0));
        set(&hotspot_object::curout_when, arm(ctx, now(), "cmd_curout", EV_OUTSIDE, a.hit, *d, nullptr, 0));
    }
    set(&hotspot_object::clickdown_when, arm(ctx, now(), "cmd_hotdown", EV_INSIDE, a.hit, *d, mousedown_of, 0));
    set(&hotspot_object::click_when, arm(ctx, now(), "cmd_hotup", EV_INSIDE, a.hit, *d, mouseup_any, 0));
    set(&hotspot_object::clickout_when, arm(ctx, now(), "cmd_hotout", EV_OUTSIDE, a.hit, *d, mouseup_of, 0));
    // A key goes through the same commands as a button: down shows the press at once, and the
    // second trigger, after its delay, ends it as a click.
    if (d->key_given) {
        int64_t delay = std::max(0, sysvar_int_value(ctx, SV_keyhotdelay, 10));
        // Scales the setting so that 100 gives exactly 2 to the 32nd; the default 10 gives 1677721
        // shifted up by 8, or 429496576. The cast to 64 bits comes first because the shift could
        // overflow an int.
        uint64_t period = ((static_cast<uint64_t>(delay) << 24) / 100) << 8;
        set(&hotspot_object::keydown_when, arm(ctx, now(), "cmd_hotdown", EV_KEY, a.hit, *d, nullptr, 0));
        set(&hotspot_object::keyup_when, arm(ctx, now(), "cmd_hotup", EV_KEY, a.hit, *d, nullptr, period));
    }
}

// Also right after install: the moved actions are empty by then, and the images were given
// references of their own.
void release_definition(definition* d) {
    cell_release(d->mask);
    cell_release(d->pressed);
    for (int32_t i = 0; i < d->roll_count; i++) cell_release(d->roll[i]);
    for (hotspot_action& a : d->actions) hotspot_action_release(&a);
}

void set_enabled_args(script_context* ctx, bool on) {
    int32_t n = arg_unframe(ctx);
    // Expanding can change the number of arguments and the stack, so the stack top is read anew
    // for each argument below.
    arg_expand_wildcards(ctx, ctx->stack_top, OBJ_HOTSPOT, &n);
    for (int32_t i = 0; i < n; i++) {
        // One argument can stand for several hotspots, so the index runs up until it finds none.
        for (int32_t index = 0;; index++) {
            value_cell* cell = hotspot_resolve(ctx, &ctx->stack_top[i], index, false, false);
            hotspot_object* h = cell ? hotspot_of_cell(*cell) : nullptr;
            if (!h) break;
            hotspot_set_enabled(ctx, h, on);
        }
    }
    arg_drop(ctx, n);
}

// Owner "page" and number 3 give "page_htmlhot3". An overlong name is cut to the buffer, so making
// and freeing must use the same size to arrive at the same name.
void link_name(char* text, size_t size, const char* owner, int32_t number) {
    std::snprintf(text, size, "%s_htmlhot%d", owner ? owner : "", static_cast<int>(number));
}

}  // namespace

void kw_hotspot(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    // Must come before any trigger is armed, since the triggers' labels are these names.
    enter_commands();
    value_cell* args = ctx->stack_top;
    definition d;
    int32_t i = 0;
    // A leading number is the button only if more arguments follow. 2 stays 2, while 3 becomes 7,
    // any button.
    if (arg_is_number(args, 0, n) && n > 1) {
        int32_t b = arg_int(ctx, args, 0);
        d.button = b == 1 || b == 2 || b == 4 ? b : 7;
        i = 1;
    }
    value_cell* cell = i < n ? hotspot_resolve(ctx, &args[i], 0, true, true) : nullptr;
    hotspot_object* h = cell ? hotspot_of_cell(*cell) : nullptr;
    // Nothing has been parsed yet, so the definition holds no references and only the arguments
    // need clearing.
    if (!h || ctx->stop_code.load() != 0) {
        arg_drop(ctx, n);
        return;
    }
    uint32_t handle = h->self.hi;
    value_cell keep = h->self;
    cell_addref(keep);
    parse_options(ctx, &d, args, i + 1, n);
    // Loading images while parsing can stop the script or lose the hotspot; the definition is then
    // thrown away whole.
    if (ctx->stop_code.load() == 0 && hotspot_of(handle)) install(ctx, handle, &d);
    release_definition(&d);
    arg_drop(ctx, n);
    cell_release(keep);
}

void kw_hotenable(script_context* ctx) { set_enabled_args(ctx, true); }
void kw_hotdisable(script_context* ctx) { set_enabled_args(ctx, false); }

void kw_hotfree(script_context* ctx) {
    variable_free_args(ctx, OBJ_HOTSPOT);
    paint_refresh(ctx);
}

// One function per name, because a handler receives only the context and could not tell which
// command was meant.
void cmd_rollin(script_context* ctx) { command(ctx, CMD_ROLLIN); }
void cmd_rollout(script_context* ctx) { command(ctx, CMD_ROLLOUT); }
void cmd_curin(script_context* ctx) { command(ctx, CMD_CURIN); }
void cmd_curout(script_context* ctx) { command(ctx, CMD_CUROUT); }
void cmd_hotdown(script_context* ctx) { command(ctx, CMD_HOTDOWN); }
void cmd_hotup(script_context* ctx) { command(ctx, CMD_HOTUP); }
void cmd_hotout(script_context* ctx) { command(ctx, CMD_HOTOUT); }

void hotspot_link_make(script_context* ctx, const char* owner, int32_t number, rect16 area, const value_cell* action,
                       int32_t count) {
    char name[300];
    link_name(name, sizeof name, owner, number);
    // Seven fixed cells and up to 16 of the action; a longer action is cut at 16.
    value_cell args[8 + 16];
    if (count < 0) count = 0;
    if (count > 16) count = 16;
    args[0] = text_cell(ctx, name, static_cast<int64_t>(std::strlen(name)));
    // The words let the position come before the label, so the action's cells can be last and vary
    // in number. Owner "page", number 3 and one label *go give: "page_htmlhot3", "position", four
    // numbers, "label", *go.
    args[1] = cell_ref(word_handle("position"));
    args[2] = cell_from_int32(area.left);
    args[3] = cell_from_int32(area.top);
    args[4] = cell_from_int32(area.right);
    args[5] = cell_from_int32(area.bottom);
    args[6] = cell_ref(word_handle("label"));
    // Copied without adding references: the caller's cells need to last only for the keyword call.
    for (int32_t i = 0; i < count; i++) args[7 + i] = action[i];
    if (!cell_is_nil(args[0])) hotspot_call_keyword(ctx, kw_hotspot, args, 7 + count);
    cell_release(args[0]);
}

void hotspot_links_free(script_context* ctx, const char* owner, int32_t count) {
    // Link numbers start at 1, so a count of 0 frees nothing.
    for (int32_t k = count; k >= 1; k--) {
        char name[300];
        link_name(name, sizeof name, owner, k);
        uint32_t found = string_lookup(name, static_cast<int32_t>(std::strlen(name)), OBJ_STRING);
        if (!found) continue;
        value_cell cell = cell_ref(found);
        value_cell* v = variable_find(ctx, cell);
        // A variable that the script has since given another value is left alone.
        if (v && hotspot_is_handle(*v)) variable_remove(ctx, cell);
        cell_release(cell);
    }
}
