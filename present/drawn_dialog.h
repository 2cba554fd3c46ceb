// Dialogs the program draws itself: a small window of its own (platform/display.h)
// showing a picture drawn with the program's text code, with plain controls drawn the
// same way: captions, buttons, lists and one-line text fields.
//
// The display thread never waits for a dialog: the window's events only go into the
// dialog's queue. The owner (the script thread) takes them with drawn_dialog_poll,
// which moves the focus, scrolls and selects in lists, edits text fields and presses
// buttons, and hands back only what the owner must act on. Changes to the controls are
// drawn and shown at the next drawn_dialog_paint (poll paints too).
//
// Keys: Tab and Shift+Tab move the focus; Return presses the default button (or, in a
// list, reports the list's id); Space presses the focused button; the arrows, Page Up,
// Page Down, Home and End move a list's selection or a text field's cursor; Escape
// and the window manager's close button report dialog_event::cancel and ::close.
// Mouse: a button is pressed when the left button goes up over it after going down
// over it; a click in a list selects the row under it; a click in a text field
// focuses it.
//
// Without a display the dialog lives in memory: tests read its pixels through
// drawn_dialog_window() and the platform's window_client_pixel, and inject events
// either into that window or, before the dialog exists, as a line of key words for
// whichever dialog polls next (drawn_dialog_inject_keys; LUMORA_DIALOG_KEYS is read
// once when no test injected any).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/display.h"

struct drawn_dialog;
struct script_context;

struct dialog_rect {
    int32_t x, y, width, height;
};

struct dialog_event {
    enum kind_t { none, command, cancel, close, character, key } kind;
    int32_t id;    // command: the button's (or list's) id
    int32_t code;  // character: the code (Windows-1252); key: the virtual key
};

// Colours of the drawn controls (0x00RRGGBB).
inline constexpr uint32_t DIALOG_FACE = 0xD4D0C8, DIALOG_TEXT = 0x000000, DIALOG_FIELD = 0xFFFFFF,
                          DIALOG_SHADOW = 0x808080, DIALOG_SELECTED = 0x0A246A, DIALOG_SELECTED_TEXT = 0xFFFFFF;

// A hidden dialog of the client size at (x, y), titled (Windows-1252); shown by
// drawn_dialog_show. Null when the window could not be made.
drawn_dialog* drawn_dialog_create(std::string_view title, int32_t x, int32_t y, int32_t width, int32_t height);
// Closes the window and frees the dialog (null is allowed).
void drawn_dialog_destroy(drawn_dialog* d);
// Whether the window still exists (the display may have lost it).
bool drawn_dialog_alive(const drawn_dialog* d);
void drawn_dialog_show(drawn_dialog* d);
void drawn_dialog_move(drawn_dialog* d, int32_t x, int32_t y);
// The window, for reading its pixels and placement and for injecting events.
plat::DisplayWindow* drawn_dialog_window(drawn_dialog* d);

// The height of one line of the dialog's text, and a text's width.
int32_t drawn_dialog_line_height();
int32_t drawn_dialog_text_width(std::string_view text);

// Controls, each with an id of the owner's choice (unique in the dialog).
void drawn_dialog_add_caption(drawn_dialog* d, int32_t id, dialog_rect r, std::string_view text);
void drawn_dialog_add_button(drawn_dialog* d, int32_t id, dialog_rect r, std::string_view text, bool is_default);
void drawn_dialog_add_list(drawn_dialog* d, int32_t id, dialog_rect r);
// A one-line text field keeping at most max_length characters; a password field
// shows '*' for each.
void drawn_dialog_add_field(drawn_dialog* d, int32_t id, dialog_rect r, std::string_view text, int32_t max_length,
                            bool password);

// The text of a caption, button or field.
void drawn_dialog_set_text(drawn_dialog* d, int32_t id, std::string_view text);
std::string drawn_dialog_text(drawn_dialog* d, int32_t id);
// A list's lines: replaced whole; the selection stays where it was when it still
// exists, the first shown line is kept inside the list.
void drawn_dialog_set_lines(drawn_dialog* d, int32_t id, std::vector<std::string> lines);
const std::vector<std::string>* drawn_dialog_lines(drawn_dialog* d, int32_t id);
// The selected row (-1: none) and the first row shown.
int32_t drawn_dialog_selection(drawn_dialog* d, int32_t id);
void drawn_dialog_select(drawn_dialog* d, int32_t id, int32_t row);
int32_t drawn_dialog_top_row(drawn_dialog* d, int32_t id);
void drawn_dialog_set_top_row(drawn_dialog* d, int32_t id, int32_t row);
void drawn_dialog_focus(drawn_dialog* d, int32_t id);

// Draws the picture again when anything changed and shows it.
void drawn_dialog_paint(drawn_dialog* d);
// Takes the queued events (and, in memory, the next injected key word), handling what
// the controls handle; true with the first event the owner must act on.
bool drawn_dialog_poll(drawn_dialog* d, dialog_event* out);
// Polls, pumping the thread's messages and sleeping a millisecond between polls,
// until an event comes or the context's stop code is set (false then). A dialog in
// memory whose injected input has run out answers with its default button (cancel
// without one), as message boxes do.
bool drawn_dialog_wait(drawn_dialog* d, script_context* ctx, dialog_event* out);

// Key words for dialogs in memory, separated by blanks, each one event: "return",
// "escape", "tab", "space", "up", "down", "pageup", "pagedown", "home", "end",
// "backspace", "close", "click:ID" (a press of the control with that id), "char:C" (a
// character) and "text:WORD" (its characters). Replaces what was left.
void drawn_dialog_inject_keys(std::string_view words);
// Whether injected key words are left.
bool drawn_dialog_keys_pending();
