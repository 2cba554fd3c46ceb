/*
 * Takes mouse and key input from the windows, keeps the live button, key and modifier state, and
 * queues events for the script to read. input_key_message turns key messages into codes and hands
 * them to input_post_event, which updates the state, may end a saver, stores the event in a ring
 * of fixed size and lets the triggers test it. The event functions search and remove by position,
 * counted from 1 at the oldest, under the same intake lock that posting takes. The keywords at the
 * end give scripts the queued keys and the state fields as variables.
 */
#include "present/input_intake.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "engine/clock.h"
#include "engine/heap.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/process_state.h"
#include "engine/sysvars.h"
#include "engine/variables.h"
#include "platform/display.h"
#include "present/input_keys.h"
#include "present/present_state.h"
#include "present/saver_watch.h"
#include "present/triggers/when_object.h"

namespace {

// The last position a move posted, shared by the windows' events.
constexpr uint64_t NO_MOVE = static_cast<uint32_t>(-9999) | (uint64_t{static_cast<uint32_t>(-9999)} << 32);
// Starts at (-9999, -9999), so that the first real move is not taken for a repeat.
std::atomic<uint64_t> last_move{NO_MOVE};

input_state& state(script_context* ctx) { return ctx->present->input; }

// Position 1 is the oldest event: with input_start 3 it is slot 3, and later positions wrap round
// the end of the array. The caller holds the intake lock and keeps the position between 1 and
// input_count.
input_event& slot_at(present_state* p, int32_t position) {
    return p->input_events[(p->input_start + position - 1) % INPUT_QUEUE_SIZE];
}

// Window coordinates to screen-image coordinates in a scaled window. Every point is
// scaled, the picture's first row and column and the points a drag reaches outside it
// included; (-1, -1), the mark of a point over the backdrop, stays as it is.
void scale_to_image(script_context* ctx, int32_t& x, int32_t& y) {
    if (x == -1 && y == -1) return;
    // Read atomically, since the window handle may be changed by another thread meanwhile.
    plat::DisplayWindow* w = std::atomic_ref<plat::DisplayWindow*>(ctx->present->windows[0].hwnd).load();
    if (!w) return;
    plat::WindowPlacement p = plat::window_placement(w);
    // The product is formed in 64 bits so that it cannot overflow. An image 640 wide shown at 1280
    // turns x 100 into 50.
    if (p.width > 0 && p.width != p.image_width) x = static_cast<int32_t>(int64_t{p.image_width} * x / p.width);
    if (p.height > 0 && p.height != p.image_height) y = static_cast<int32_t>(int64_t{p.image_height} * y / p.height);
}

// All the fields come from one reading of the buttons, not from the event's type, so they agree
// with each other. Bits 1, 2 and 4 are the three buttons: a reading of 5 sets mousedown1 and
// mousedown3, clears mousedown2 and sets mouseup2 alone among the up flags.
void set_buttons(input_state& s) {
    uint32_t b = plat::input_buttons_down() & 7;
    s.mousepressed.store(static_cast<int32_t>(b));
    s.mousedown.store(static_cast<int32_t>(b));
    s.mousedown1.store(b & 1 ? 1 : 0);
    s.mousedown2.store(b & 2 ? 1 : 0);
    s.mousedown3.store(b & 4 ? 1 : 0);
    s.mouseup.store(b == 0 ? 1 : 0);
    s.mouseup1.store(b & 1 ? 0 : 1);
    s.mouseup2.store(b & 2 ? 0 : 1);
    s.mouseup3.store(b & 4 ? 0 : 1);
    int64_t keys = s.keypressed.load();
    // A pressed button counts as 1 only while no key has been counted; otherwise mousekey follows
    // the key count.
    s.mousekey.store(b != 0 && keys == 0 ? 1 : keys);
}

// The value fills the low 16 bits, the buttons bits 16 to 18, then Ctrl, Alt and Shift bits 19 to
// 21. Code 65 with the first button and Shift held gives 0x210041. Readers of the key code must
// mask off the upper half.
uint32_t event_key_bits(int32_t value) {
    uint32_t b = plat::input_buttons_down() & 7, m = plat::input_modifiers();
    return (static_cast<uint32_t>(value) & 0xFFFF) | (b << 16) | ((m & plat::KEYMOD_CTRL) ? 1u << 19 : 0) |
           ((m & plat::KEYMOD_ALT) ? 1u << 20 : 0) | ((m & plat::KEYMOD_SHIFT) ? 1u << 21 : 0);
}

}  // namespace

// With no button down the up flags have to read 1, which zeroed fields would not give.
void input_state_init(script_context* ctx) {
    input_state& s = state(ctx);
    s.mouseup.store(1);
    s.mouseup1.store(1);
    s.mouseup2.store(1);
    s.mouseup3.store(1);
}

// After this the next move is posted even if the pointer has not left its place.
void input_reset_last_move() { last_move.store(NO_MOVE); }

// Returns true when the event was queued, or for a move that went on to the triggers. It returns
// false for a repeated move, for input that ended a saver, and for an event a full queue could not
// take. Pointer and button state are updated before the saver and queue checks, so they stay
// current in those cases too.
bool input_post_event(script_context* ctx, int32_t type, int32_t x, int32_t y, int32_t value) {
    if (process_state.small || !ctx || !ctx->present) return false;
    present_state* p = ctx->present;
    input_state& s = p->input;
    scale_to_image(ctx, x, y);
    uint64_t point = input_pack_point(x, y);
    if (type >= 2 && type <= 7) {
        // Even types are presses and odd ones releases, each remembered at its own point.
        if (type % 2 == 0) {
            s.down_at.store(point);
        } else {
            s.up_at.store(point);
        }
        s.pointer.store(point);
        set_buttons(s);
    } else if (type == INPUT_MOVE) {
        // Comparing and replacing in a single exchange keeps two windows' threads from both
        // passing the same point.
        if (last_move.exchange(point) == point) return false;
        s.pointer.store(point);
    }
    // Input that ends a saver goes no further: it is neither queued nor shown to the triggers.
    // Type 2 is not among the types that end it.
    if ((type == INPUT_MOVE && saver_watches(SAVER_MOVE)) || (type >= 3 && type <= 7 && saver_watches(SAVER_CLICK))) {
        saver_end_on_input(ctx);
        return false;
    }
    // Held from the count check through the trigger test, so that no other thread can fill or
    // empty the queue between the check and the write.
    lock_hold hold(input_intake_lock());
    // A full queue drops the event's entry, but the triggers still see it: a
    // presentation that never reads its clicks keeps its hotspots working.
    bool full = p->input_count.load() >= INPUT_QUEUE_SIZE;
    if (full) s.dropped.store(s.dropped.load() + 1);
    input_event e{};
    e.key = event_key_bits(value);
    e.type = static_cast<uint32_t>(type);
    // Each coordinate is cut to 16 bits here, so -1 is stored as 0xFFFF; the triggers get the full
    // x and y as separate arguments.
    e.position = (static_cast<uint32_t>(x) & 0xFFFF) | (static_cast<uint32_t>(y) << 16);
    e.time = clock_now();
    // Moves are never queued; they reach the script only through the pointer state and the
    // triggers.
    if (type != INPUT_MOVE && !full) {
        p->input_events[p->input_write] = e;
        p->input_write = (p->input_write + 1) % INPUT_QUEUE_SIZE;
        p->input_count.fetch_add(1);
    }
    when_test_event(ctx, e, x, y);
    return !full || type == INPUT_MOVE;
}

// Key-down messages (0x100, 0x104) supply the keys named by a virtual code, and character messages
// (0x102, 0x106) supply typed text. Any other message, such as a key release, gives no code and
// only refreshes the modifier fields. While a saver watches keys, the message ends it and changes
// nothing else.
void input_key_message(script_context* ctx, int32_t message, int32_t code, int32_t flags) {
    if (process_state.small || !ctx || !ctx->present) return;
    if (saver_watches(SAVER_KEY)) {
        saver_end_on_input(ctx);
        return;
    }
    bool alt = (flags & 2) != 0, shift = (flags & 4) != 0, ctrl = (flags & 8) != 0;
    int32_t key = 0;
    if (message == 0x100 || message == 0x104) {
        // The Alt key alone gives nothing.
        if (code != 18) key = input_key_from_virtual(code, alt, ctrl, shift);
        if (key != 0) key += (shift ? KEY_SHIFT_BIT : 0) + (alt ? KEY_ALT_BIT : 0) + (ctrl ? KEY_CTRL_BIT : 0);
    } else if (message == 0x102 || message == 0x106) {
        // Control characters come with their key down.
        key = alt ? 0 : code;
        if (key == 8 || key == 9 || key == 10 || key == 13 || key == 27 || key == 127) key = 0;
    }
    key = input_key_canonical(key);
    input_state& s = state(ctx);
    if (key != 0) {
        // A sysesc of 0 switches the stop key off. A key that matches sets the stop code and is
        // still counted and posted like the others.
        int32_t esc = ctx->present->sysesc.load(std::memory_order_relaxed);
        if (esc != 0 && esc == key) stop_code_set(ctx, 1);
        // Counted before posting, so a key that a full queue drops still shows in keypressed and
        // mousekey.
        int64_t count = s.keypressed.fetch_add(1) + 1;
        s.mousekey.store(count);
        input_post_event(ctx, INPUT_KEY, 0, 0, key);
    }
    // Every key message, those that give no code included, tells the modifiers.
    s.keydownalt.store(alt ? 1 : 0);
    s.keyupalt.store(alt ? 0 : 1);
    s.keydownshift.store(shift ? 1 : 0);
    s.keyupshift.store(shift ? 0 : 1);
    s.keydownctrl.store(ctrl ? 1 : 0);
    s.keyupctrl.store(ctrl ? 0 : 1);
}

// Read without the lock, so the count may be out of date as soon as it is returned.
int32_t event_count(script_context* ctx) { return ctx && ctx->present ? ctx->present->input_count.load() : 0; }

// Copies the event out under the lock; a position outside the queue returns false and leaves the
// output untouched.
bool event_at(script_context* ctx, int32_t position, input_event* out) {
    if (!ctx || !ctx->present) return false;
    lock_hold hold(input_intake_lock());
    present_state* p = ctx->present;
    if (position < 1 || position > p->input_count.load()) return false;
    *out = slot_at(p, position);
    return true;
}

// Returns the position of the oldest match, or 0. The position holds only until the queue changes,
// so a caller that goes on to use it must hold the lock around both steps, as take_oldest_key
// does.
int32_t event_find_type(script_context* ctx, int32_t type) {
    if (!ctx || !ctx->present || ctx->present->input_count.load() == 0) return 0;
    lock_hold hold(input_intake_lock());
    present_state* p = ctx->present;
    int32_t n = p->input_count.load();
    for (int32_t i = 1; i <= n; i++)
        if (slot_at(p, i).type == static_cast<uint32_t>(type)) return i;
    return 0;
}

int32_t event_find_last_type(script_context* ctx, int32_t type) {
    if (!ctx || !ctx->present || ctx->present->input_count.load() == 0) return 0;
    lock_hold hold(input_intake_lock());
    present_state* p = ctx->present;
    for (int32_t i = p->input_count.load(); i >= 1; i--)
        if (slot_at(p, i).type == static_cast<uint32_t>(type)) return i;
    return 0;
}

void event_remove(script_context* ctx, int32_t position, int32_t n) {
    if (!ctx || !ctx->present) return;
    lock_hold hold(input_intake_lock());
    present_state* p = ctx->present;
    int32_t count = p->input_count.load();
    if (position < 1 || position > count || n < 1) return;
    // A count running past the end is cut short: with 5 events, position 4 and n 10 remove 2.
    if (n > count - position + 1) n = count - position + 1;
    // The events kept move to the slots from 0 on, in their order.
    input_event kept[INPUT_QUEUE_SIZE];
    // The survivors are gathered in a separate array because the ring may wrap, and moving them in
    // place could overwrite events not yet read. Of 5 events, removing 2 from position 2 keeps the
    // first, fourth and fifth in slots 0 to 2, and the next write goes to slot 3.
    int32_t k = 0;
    for (int32_t i = 1; i <= count; i++)
        if (i < position || i >= position + n) kept[k++] = slot_at(p, i);
    std::memcpy(p->input_events, kept, static_cast<size_t>(k) * sizeof(input_event));
    p->input_start = 0;
    p->input_write = k % INPUT_QUEUE_SIZE;
    p->input_count.store(k);
}

bool event_remove_type(script_context* ctx, int32_t type) {
    if (!ctx || !ctx->present || ctx->present->input_count.load() == 0) return false;
    lock_hold hold(input_intake_lock());
    present_state* p = ctx->present;
    int32_t before = p->input_count.load();
    int32_t i = 1;
    // After a removal i stays put, because the event behind the run has moved to that position.
    // The count is read anew each turn as it shrinks.
    while (i <= p->input_count.load()) {
        if (slot_at(p, i).type != static_cast<uint32_t>(type)) {
            i++;
            continue;
        }
        int32_t run = 1;
        while (i + run <= p->input_count.load() && slot_at(p, i + run).type == static_cast<uint32_t>(type)) run++;
        // event_remove takes the intake lock again while it is held here, so the lock must allow
        // the same thread to enter twice.
        event_remove(ctx, i, run);
    }
    return p->input_count.load() != before;
}

void event_flush_keys(script_context* ctx) { event_remove_type(ctx, INPUT_KEY); }

void event_flush_clicks(script_context* ctx) {
    // Each type is a pass with its own hold of the lock, so unless the caller holds it, a click
    // posted between passes can remain.
    for (int32_t type : {2, 4, 6, 3, 5, 7}) event_remove_type(ctx, type);
}

// ---- keywords ----

namespace {

// The text a key event stands for: the code's low byte, and its second byte for
// codes from 256 on.
value_cell key_text(script_context* ctx, uint32_t code) {
    uint8_t bytes[2] = {static_cast<uint8_t>(code & 0xFF), static_cast<uint8_t>((code >> 8) & 0xFF)};
    return text_cell(ctx, bytes, code >= 256 ? 2 : 1);
}

// Takes the oldest key event off the queue: its code, or -1 when there is none.
int32_t take_oldest_key(script_context* ctx) {
    // One hold covers finding, reading and removing; otherwise another thread could shift the
    // queue and a different event would be removed.
    lock_hold hold(input_intake_lock());
    int32_t at = event_find_type(ctx, INPUT_KEY);
    if (at == 0) return -1;
    input_event e;
    event_at(ctx, at, &e);
    event_remove(ctx, at, 1);
    // Drops the button and modifier bits that event_key_bits put above the code.
    return static_cast<int32_t>(e.key & 0xFFFF);
}

}  // namespace

void kw_keyflush(script_context* ctx) {
    // The frame stays: the statement's drop of results removes it.
    event_flush_keys(ctx);
}

// Without arguments it pushes the text of every queued key. With arguments it takes one key into
// the named variable: as its text when the name stands alone, as the key's name when more
// arguments follow.
void kw_keyget(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n == 0) {
        // Every key event, the newest pushed first so that the oldest ends on top.
        std::vector<uint16_t> codes;
        {
            // Collecting and flushing share one hold, so a key posted meanwhile is neither lost
            // nor delivered twice. The pushes come after the lock is released.
            lock_hold hold(input_intake_lock());
            present_state* p = ctx->present;
            int32_t count = p ? p->input_count.load() : 0;
            for (int32_t i = 1; i <= count; i++)
                if (slot_at(p, i).type == INPUT_KEY) codes.push_back(static_cast<uint16_t>(slot_at(p, i).key));
            event_flush_keys(ctx);
        }
        for (size_t i = codes.size(); i-- > 0 && ctx->stop_code.load() == 0;) vm_push(ctx, key_text(ctx, codes[i]));
        return;
    }
    // The name is still needed further down, so the arguments stay on the stack until the end.
    value_cell name = ctx->stack_top[0];
    int32_t code = ctx->present ? take_oldest_key(ctx) : -1;
    value_cell v = NIL_CELL;
    // With no key waiting, the one-argument form stores an empty text and the longer form stores
    // nil.
    if (n == 1) {
        v = code < 0 ? text_cell(ctx, "", 0) : key_text(ctx, static_cast<uint32_t>(code));
    } else if (code >= 0) {
        char text[32];
        int32_t len = input_key_to_name(code, text);
        v = text_cell(ctx, text, len);
    }
    if (value_cell* cell = variable_find_or_create(ctx, name)) {
        cell_store(cell, v);
    } else {
        // No variable took the value over, so it is released here.
        cell_release(v);
    }
    arg_drop(ctx, n);
}

// ---- the variables ----

namespace {

// Anything on the stack above the marker is a value being assigned; an equal depth means the
// variable is being read.
bool setting(const script_context* ctx) { return vm_depth(ctx) != ctx->marker_depth; }

// A variable the events write: read, it shows the state; set, the state takes it.
void state_var(script_context* ctx, int id, shared_field<int32_t>* f, int32_t def) {
    value_cell* cell = &ctx->sysvars[id];
    // Noted before sysvar_int runs, since that call works on the stack this test depends on. A
    // read copies the state into the cell beforehand, and an assignment copies the cell's value
    // into the state afterwards.
    bool set = setting(ctx);
    if (!set && f) *cell = cell_from_int32(f->load());
    sysvar_int(ctx, cell, def);
    if (set && f) f->store(sysvar_int_value(ctx, id, def));
}

void state_var64(script_context* ctx, int id, shared_field<int64_t>* f) {
    value_cell* cell = &ctx->sysvars[id];
    if (!setting(ctx)) {
        if (f) *cell = cell_from_int64(f->load());
        int32_t n = arg_unframe(ctx);
        arg_drop(ctx, n);
        // A read pushes the 64-bit cell itself, after dropping its empty frame.
        vm_push(ctx, *cell);
        return;
    }
    sysvar_int(ctx, cell, 0);
    if (f) f->store(sysvar_int_value(ctx, id, 0));
}

// Null without presentation state, in which case the variable works from its sysvars cell alone.
// The member's type picks between the two overloads.
shared_field<int32_t>* field(script_context* ctx, shared_field<int32_t> input_state::*member) {
    return ctx->present ? &(ctx->present->input.*member) : nullptr;
}
shared_field<int64_t>* field(script_context* ctx, shared_field<int64_t> input_state::*member) {
    return ctx->present ? &(ctx->present->input.*member) : nullptr;
}

}  // namespace

// This variable and the five after it live in sysvars only: the event code above neither reads nor
// writes them.
void kw_var_keyabortdelay(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_keyabortdelay], 1); }
void kw_var_keyclear(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_keyclear], 1); }
void kw_var_keyhotdelay(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_keyhotdelay], 10); }
void kw_var_mouse(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_mouse], 0); }
void kw_var_mousealways(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_mousealways], 0); }
void kw_var_mousemoved(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_mousemoved], 0); }
void kw_var_keydownalt(script_context* ctx) { state_var(ctx, SV_keydownalt, field(ctx, &input_state::keydownalt), 0); }
void kw_var_keydownctrl(script_context* ctx) { state_var(ctx, SV_keydownctrl, field(ctx, &input_state::keydownctrl), 0); }
void kw_var_keydownshift(script_context* ctx) {
    state_var(ctx, SV_keydownshift, field(ctx, &input_state::keydownshift), 0);
}
void kw_var_keyupalt(script_context* ctx) { state_var(ctx, SV_keyupalt, field(ctx, &input_state::keyupalt), 0); }
void kw_var_keyupctrl(script_context* ctx) { state_var(ctx, SV_keyupctrl, field(ctx, &input_state::keyupctrl), 0); }
void kw_var_keyupshift(script_context* ctx) { state_var(ctx, SV_keyupshift, field(ctx, &input_state::keyupshift), 0); }
void kw_var_mousedown(script_context* ctx) { state_var(ctx, SV_mousedown, field(ctx, &input_state::mousedown), 0); }
void kw_var_mousedown1(script_context* ctx) { state_var(ctx, SV_mousedown1, field(ctx, &input_state::mousedown1), 0); }
void kw_var_mousedown2(script_context* ctx) { state_var(ctx, SV_mousedown2, field(ctx, &input_state::mousedown2), 0); }
void kw_var_mousedown3(script_context* ctx) { state_var(ctx, SV_mousedown3, field(ctx, &input_state::mousedown3), 0); }
void kw_var_mousepressed(script_context* ctx) {
    state_var(ctx, SV_mousepressed, field(ctx, &input_state::mousepressed), 0);
}
// The up variables default to 1, matching what input_state_init stores.
void kw_var_mouseup(script_context* ctx) { state_var(ctx, SV_mouseup, field(ctx, &input_state::mouseup), 1); }
void kw_var_mouseup1(script_context* ctx) { state_var(ctx, SV_mouseup1, field(ctx, &input_state::mouseup1), 1); }
void kw_var_mouseup2(script_context* ctx) { state_var(ctx, SV_mouseup2, field(ctx, &input_state::mouseup2), 1); }
void kw_var_mouseup3(script_context* ctx) { state_var(ctx, SV_mouseup3, field(ctx, &input_state::mouseup3), 1); }
// The key counts are 64-bit fields and so go through state_var64.
void kw_var_keypressed(script_context* ctx) { state_var64(ctx, SV_keypressed, field(ctx, &input_state::keypressed)); }
void kw_var_mousekey(script_context* ctx) { state_var64(ctx, SV_mousekey, field(ctx, &input_state::mousekey)); }
