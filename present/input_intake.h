// The keyboard and mouse intake: the window hands its key and mouse messages here
// (on the display thread, or headless where the event is injected). The intake keeps
// the mouse and key variables, fills the context's input queue of 2,048 events and
// tests every event against the "when" triggers. The script thread reads the queue
// through the operations below, each under the input-queue lock.
#pragma once
#include <cstdint>

#include "engine/context.h"
#include "present/input_lock.h"
#include "present/input_record.h"

// A key message (0x100 down, 0x101 up, 0x102 character) with its virtual key or
// character and the flags of plat::WindowEvents::key.
void input_key_message(script_context* ctx, int32_t message, int32_t code, int32_t flags);
// One event: type 1 key (value the key code, x and y 0), 2 to 7 the buttons, 8 a move,
// at window coordinates of the main picture (-1, -1 outside it). True when it was
// queued or tested; false when dropped (small mode, a repeated move, input the
// screen saver's watch took) or left out of a full queue (the triggers are tested
// with it all the same).
bool input_post_event(script_context* ctx, int32_t type, int32_t x, int32_t y, int32_t value);
// The state's defaults in a new context.
void input_state_init(script_context* ctx);
// Forgets the last move position (a new window or test starts afresh).
void input_reset_last_move();

// Queue positions are 1 (the oldest) to the count.
int32_t event_count(script_context* ctx);
// The event at a position; false when there is none.
bool event_at(script_context* ctx, int32_t position, input_event* out);
// Position of the oldest / newest event of the type, 0 when none.
int32_t event_find_type(script_context* ctx, int32_t type);
int32_t event_find_last_type(script_context* ctx, int32_t type);
// Removes n events from the position on, keeping the others in order.
void event_remove(script_context* ctx, int32_t position, int32_t n);
// Removes every event of the type; whether any were removed.
bool event_remove_type(script_context* ctx, int32_t type);
void event_flush_keys(script_context* ctx);
// The button events, downs then ups.
void event_flush_clicks(script_context* ctx);


void kw_keyflush(script_context* ctx);
void kw_keyget(script_context* ctx);
void kw_var_keyabortdelay(script_context* ctx);
void kw_var_keyclear(script_context* ctx);
void kw_var_keydownalt(script_context* ctx);
void kw_var_keydownctrl(script_context* ctx);
void kw_var_keydownshift(script_context* ctx);
void kw_var_keyhotdelay(script_context* ctx);
void kw_var_keypressed(script_context* ctx);
void kw_var_keyupalt(script_context* ctx);
void kw_var_keyupctrl(script_context* ctx);
void kw_var_keyupshift(script_context* ctx);
void kw_var_mouse(script_context* ctx);
void kw_var_mousealways(script_context* ctx);
void kw_var_mousedown(script_context* ctx);
void kw_var_mousedown1(script_context* ctx);
void kw_var_mousedown2(script_context* ctx);
void kw_var_mousedown3(script_context* ctx);
void kw_var_mousekey(script_context* ctx);
void kw_var_mousemoved(script_context* ctx);
void kw_var_mousepressed(script_context* ctx);
void kw_var_mouseup(script_context* ctx);
void kw_var_mouseup1(script_context* ctx);
void kw_var_mouseup2(script_context* ctx);
void kw_var_mouseup3(script_context* ctx);
