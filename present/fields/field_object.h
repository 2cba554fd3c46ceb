// Input field objects (kind INPUTFIELD): an editable text drawn into the current
// image at the text cursor with the script's font and colours, the background saved
// under each character, a blinking cursor in a layer, and the ring of fields that the
// interpreter moves through when a field ends.
#pragma once
#include <cstdint>

#include "engine/context.h"
#include "graphics/text_state.h"

// End reasons; 0 while editing.
enum field_end : int32_t {
    FIELD_EDITING = 0,
    FIELD_END_ABORT = 1,
    FIELD_END_BACKWARD,
    FIELD_END_DOWN,
    FIELD_END_RETURN,
    FIELD_END_FORWARD,
    FIELD_END_FULL,
    FIELD_END_TIMEOUT,
    FIELD_END_UP,
    FIELD_END_WHEN,
};

// One character of the laid-out text: its code, where it is drawn (for the entry after
// the last character, the position after it) and the image saved from under it.
struct field_char {
    int32_t code;
    int32_t x, y;
    value_cell saved;
};

struct field_object {
    value_cell self;
    text_state ts;  // font, colours, clip rectangle; the cursor is the first character's place
    int32_t end_reason;
    uint8_t* text;  // program heap, NUL-ended; line breaks are CR LF
    int32_t length;
    uint8_t* mask;  // program heap or null: literals (32 up) and class codes
    int32_t mask_length;
    int32_t input_class;
    int32_t max_length;
    int32_t room_width, room_height;
    int32_t cursor;
    value_cell text_variable;
    field_char* chars;  // program heap: length + 1 entries
    int32_t char_capacity;
    int32_t char_count;  // characters laid out and drawn
    value_cell timeout_timer, blink_timer;
    uint8_t wrap, single_line;
    value_cell cursor_layer_name;
    value_cell field_variable;
    owner_link owner;
    uint32_t next, prev;  // the ring of fields, handle words (no references); 0 unlinked
};

field_object* field_of(uint32_t handle);
field_object* field_of_cell(value_cell c);
// The field a variable name holds, or null.
field_object* field_named(script_context* ctx, value_cell name);

// A new field held by nobody yet (the caller stores its reference), with its owner,
// cursor layer name and variable name set; NIL_CELL without memory.
value_cell field_new(script_context* ctx, value_cell name);
// The INPUTFIELD kind's destructor.
void field_destroy(uint32_t handle);

// Replaces the text (the cursor and layout are left to the caller); false without memory.
bool field_set_text(field_object* f, const uint8_t* text, int32_t length);
// The height of one line of the field's font, with its line gap.
int32_t field_line_step(script_context* ctx, field_object* f);
// Lays the text out from position p and draws it; erases the characters from p.
void field_layout(script_context* ctx, field_object* f, int32_t p);
void field_erase(script_context* ctx, field_object* f, int32_t p);
// Holding screen updates while a field redraws, and releasing them with a refresh.
void field_hold_updates(script_context* ctx);
void field_release_updates(script_context* ctx);
// Publishes var_inputstring to the field: redraws from the first changed character
// and places the cursor.
void field_apply_text(script_context* ctx, field_object* f);
// Clamps the cursor onto an editable place, publishes it and the text, and shows it.
void field_place_cursor(script_context* ctx, field_object* f);
// Shows the cursor at the cursor's character and restarts the blink timer.
void field_show_cursor(script_context* ctx, field_object* f);
// Makes the field (or none) the active one, linking it into the ring.
void field_activate(script_context* ctx, field_object* f);
// The active field, or null.
field_object* field_active(script_context* ctx);
// The word inputend gives for an end reason.
const char* field_end_word(int32_t reason);
