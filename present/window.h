// The main and the background window of a context: their records, opening and
// tearing down, the requests the script thread makes of the display thread, and
// showing the windows.
#pragma once
#include <atomic>
#include <cstdint>

#include "engine/context.h"
#include "engine/shared_field.h"
#include "platform/display.h"
#include "present/window_record.h"

inline constexpr int WINDOW_MAIN = 0, WINDOW_BACK = 1;

// Process-wide: the pending topmost request (-1 none, 0 not topmost, 1 topmost).
extern std::atomic<int32_t> window_topmost_request;

window_record* window_main(script_context* ctx);
window_record* window_back(script_context* ctx);
bool window_main_alive(script_context* ctx);

// Whether a window can be shown at this client size: 1 up to what the display can
// show (its desktop; 32,767 without a display).
bool window_shown_size_fits(int32_t width, int32_t height);

// Opens the main window on first need (nothing when it exists); makes the screen image
// of the window's size.
void window_open_main(script_context* ctx);
// Opens the background window when its colour is set and it is not open.
void window_open_background(script_context* ctx);
void window_record_init(script_context* ctx, window_record* w);
// What the window's frame adds around the client area (nothing: the desktop's window
// manager draws its frame outside the client area).
void window_frame_size(script_context* ctx, window_record* w);
// Shows the windows and redraws the main window; window_show_first does so only
// while the main window was never shown.
void window_update(script_context* ctx);
void window_show_first(script_context* ctx);
// Tears a window down and waits until it has gone; the stop code is kept.
void window_destroy(script_context* ctx, window_record* w);
// The record's placement handed to the display: position, shown size, picture size;
// false, the window unchanged, when no memory is left for its buffer.
bool window_apply_placement(script_context* ctx);
// Cursor requests.
void window_clear_cursor(window_record* w);
void window_request_cursor(window_record* w);
void window_request_hide_cursor(window_record* w);
void window_request_show_cursor(window_record* w);
// Waits, 1 ms at a time, until the byte is set or the stop code is.
void window_wait_flag(script_context* ctx, const shared_field<uint8_t>* flag);
// Waits, pumping, until a request of the window was served or the stop code is set.
void window_wait_request(script_context* ctx, plat::DisplayWindow* w, plat::DisplayRequest r);
// The show command of a show word; anything else gives 1.
int32_t window_show_style_code(script_context* ctx, value_cell word);
// The window title cell as text (Windows-1252); the cell keeps a converted STRING.
int32_t window_title_text(script_context* ctx, char* buffer, int32_t size);
// Shows the window's title as it is now.
void window_apply_title(script_context* ctx);

struct image_object;
// The composite image when it is live, else the screen image, else null: what the
// window shows.
image_object* paint_display_image(script_context* ctx);
// Copies the whole picture to the window.
void paint_redraw_window(script_context* ctx);

void kw_paloraboutbox(script_context* ctx);
