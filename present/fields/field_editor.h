// The input field editor: one turn of a field checks its time-out, blinks the cursor,
// applies what the script wrote into var_inputstring and var_inputposition, and then
// handles at most one key. A key edits only that pair; the next turn applies it to the
// field when the new text fits, so the script can edit, replace or veto the text.
#pragma once
#include <cstdint>
#include <string>

#include "engine/context.h"
#include "present/fields/field_object.h"

// Key codes the editor acts on; every other code is a character to insert.
enum field_key : int32_t {
    FKEY_COPY = 3,
    FKEY_BACKSPACE = 8,
    FKEY_TAB = 9,
    FKEY_LINEFEED = 10,
    FKEY_RETURN = 13,
    FKEY_PASTE = 22,
    FKEY_ESC = 27,
    FKEY_SHIFT_TAB = 271,
    FKEY_HOME = 327,
    FKEY_UP = 328,
    FKEY_LEFT = 331,
    FKEY_RIGHT = 333,
    FKEY_END = 335,
    FKEY_DOWN = 336,
    FKEY_INSERT = 338,
    FKEY_DELETE = 339,
    FKEY_WORD_LEFT = 371,
    FKEY_WORD_RIGHT = 372,
    FKEY_CTRL_INSERT = 402,
    FKEY_SHIFT_INSERT = 850,
};

// One turn of the field with the key event at the queue position (0 for none): 1
// while the field goes on editing, else 0.
int32_t field_service(script_context* ctx, field_object* f, int32_t key_position);
// What one key does to a text and cursor: the end reason it gives, or 0.
int32_t field_key_edit(script_context* ctx, const field_object* f, int32_t key, std::string& text, int32_t& p);
// Whether a text would fit the field: its width, its height, its length.
bool field_text_fits(script_context* ctx, field_object* f, const uint8_t* text, int32_t length);
