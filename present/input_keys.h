// Key codes and key names. A key code is a character (1 to 255, control keys
// included: 8 Backspace, 9 Tab, 13 Return, 27 Esc, 1 to 26 Ctrl+A to Ctrl+Z), 256 + a
// PC keyboard scan code for an extended key (F1 315, Left 331, Shift+F1 340), or
// such a code with the modifier bits 0x200 Shift, 0x400 Ctrl, 0x800 Alt where the
// combination has no code of its own. Names are "f1", "left", "a" and so on, with the
// prefixes "shift-", "ctrl-" and "alt-".
#pragma once
#include <cstdint>

inline constexpr int32_t KEY_SHIFT_BIT = 0x200, KEY_CTRL_BIT = 0x400, KEY_ALT_BIT = 0x800;

// 1-based index of the text among table[1..count] (exact, case-sensitive), 0 when
// absent; slot 0 of the table is unused.
int32_t name_table_find(const char* const* table, int32_t count, const char* text);

// The key code of a key going down (virtual-key numbering), or 0 when the key
// arrives as a character instead.
int32_t input_key_from_virtual(int32_t vk, bool alt, bool ctrl, bool shift);
// The character of a numeric-keypad key, or 0.
int32_t input_key_numpad(int32_t vk);
// The character of an OEM punctuation key, or 0.
int32_t input_key_oem(int32_t vk);

// Writes the code's name (modifiers first) into buffer, which holds at least 32
// bytes, zero-terminated; returns its length. Code 0 gives the empty text.
int32_t input_key_to_name(int32_t code, char* buffer);
// The code of a name (prefixes in any order and letter case; the rest exact), 0 for
// an unknown name.
int32_t input_key_from_name(const char* name);
// The code of the code's own name: the one form every combination is reported in.
int32_t input_key_canonical(int32_t code);
