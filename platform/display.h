// The program's windows on the desktop, or in memory without a display.
//
// One display thread owns every SDL call and serves every window. The script thread
// asks for work by setting a request byte of the window and waking the display
// thread; it then waits until the byte clears. Pictures reach a window through its
// front buffer (32-bit B, G, R, X rows of the window's image size), copied under the
// window's lock; the display thread uploads the damaged area and presents at most
// once per turn of its loop. Without a display (LUMORA_VIDEO=headless, or neither
// DISPLAY nor WAYLAND_DISPLAY) the same calls are served at once and the pixels stay
// in memory, where tests read them and inject events.
#pragma once
#include <cstdint>
#include <string_view>

#include "platform/raster/surface.h"

namespace plat {

struct DisplayWindow;

// What the window reports from the display thread (or, headless, from the thread
// that injects the event). The handlers must only touch atomics and queues.
struct WindowEvents {
    void* user;
    // The user or the window manager asks the window to close (WM_CLOSE).
    void (*close)(void* user);
    // The window went away without being asked to (WM_DESTROY).
    void (*destroyed)(void* user);
    // A key message: message 0x100 key down, 0x101 key up, 0x102 character; the key
    // code (virtual-key numbering) or the character in the program's code page;
    // flags: bit 0 a repeat, bit 1 Alt held, bit 2 Shift down, bit 3 Ctrl down. A
    // character typed with Ctrl (Ctrl+A gives 1) comes as a character message after
    // its key down, as the text events carry none.
    void (*key)(void* user, int32_t message, int32_t code, int32_t flags);
    // A mouse message: type 8 move, 2/3 left down/up, 4/5 right, 6/7 middle, at client
    // coordinates of the main picture; outside it (over the backdrop) x and y are -1.
    void (*mouse)(void* user, int32_t type, int32_t x, int32_t y);
};

// Placement of a window: the position on the desktop, the client size shown and the
// size of the picture it shows (the picture is stretched to the client size).
struct WindowPlacement {
    int32_t x, y;
    int32_t width, height;
    int32_t image_width, image_height;
};

enum class DisplayRequest : int {
    destroy, show, place, style, title, cursor, hide_cursor, show_cursor, topmost, backdrop, raise, warp, count
};

// Bits of input_modifiers() and of the native key events.
inline constexpr uint32_t KEYMOD_SHIFT = 1, KEYMOD_CTRL = 2, KEYMOD_ALT = 4;
// Stands in for GetAsyncKeyState of the mouse buttons: bit 0 left, bit 1 right, bit 2
// middle, as the backend last saw them.
uint32_t input_buttons_down();
// Stands in for GetKeyState of the Shift, Ctrl and Alt keys (either of a pair):
// KEYMOD_ bits, as the backend last saw them.
uint32_t input_modifiers();

// Whether windows live in memory only (the backend chosen at the first call).
bool display_headless();
// Runs work on the display thread, which owns every SDL and X call of the program,
// and waits until it has run. False, the work perhaps not run, without a display
// thread (in memory) or once the display is lost.
bool display_call(void (*work)(void* user), void* user);
// Work the display thread does on every turn of its loop (at least every
// millisecond), such as answering other programs; null for none.
void display_set_turn_work(void (*work)());
// The desktop's size in pixels (the display's when there is one).
void display_desktop_size(int32_t* width, int32_t* height);
// The largest client size a window can be given: the desktop's on a display (a
// window past it cannot be seen whole, and its buffers outgrow what the display
// libraries take), 32,767 each way in memory.
void display_window_limit(int32_t* width, int32_t* height);

// Stands in for registering a class and creating a window on its own thread: the
// window is made hidden, with the placement, the title (Windows-1252) and the style
// bits; window_ready() tells when creation has finished, window_alive() whether it
// succeeded. Null only when no memory was left (for the front buffer too).
DisplayWindow* window_create(const WindowPlacement& placement, std::string_view title, uint32_t style,
                             const WindowEvents& events);
bool window_ready(const DisplayWindow* w);
bool window_alive(const DisplayWindow* w);
// Stands in for DestroyWindow on the window's thread: waits until the window is gone
// and frees the record.
void window_destroy(DisplayWindow* w);

// Requests, each served on the display thread: the byte stays set until then.
// Stands in for SetWindowPos (position and client size) and the stretch of the picture.
// False, the window unchanged, when no memory is left for a front buffer of the new
// picture size.
bool window_set_placement(DisplayWindow* w, const WindowPlacement& placement);
// Stands in for SetWindowTextA (Windows-1252, shown as UTF-8).
void window_set_title(DisplayWindow* w, std::string_view title);
// Stands in for SetWindowLongA(GWL_STYLE): without a caption the window has no frame.
void window_set_style(DisplayWindow* w, uint32_t style);
// Stands in for ShowWindow with a show command (SW_ numbering).
void window_show(DisplayWindow* w, int32_t show_command);
// Stands in for SetWindowPos(HWND_TOPMOST or HWND_NOTOPMOST).
void window_set_topmost(DisplayWindow* w, bool topmost);
// Stands in for SetForegroundWindow and SetFocus.
void window_raise(DisplayWindow* w);
// Stands in for the background window: on, the window becomes borderless at desktop
// size, filled with the colour, with the picture at the placement's position.
void window_set_backdrop(DisplayWindow* w, bool on, uint32_t rgb);
// Stands in for SetCursor with a cursor handle (platform/cursors.h; 0: the arrow)
// and ShowCursor. The window keeps the cursor's picture while it shows it.
void window_set_cursor(DisplayWindow* w, int32_t cursor);
void window_show_cursor(DisplayWindow* w, bool show);
// Stands in for ClientToScreen and SetCursorPos: moves the pointer to a point of the
// main picture's client area (unscaled window pixels); the move is reported as any
// other.
void window_warp_pointer(DisplayWindow* w, int32_t x, int32_t y);
// Stands in for SystemParametersInfo(SPI_SETSCREENSAVEACTIVE): whether the desktop's
// screen saver may start while the program runs (it may, until told otherwise).
void display_allow_screensaver(bool allow);
bool display_screensaver_allowed();
// Whether a request is still waiting to be served.
bool window_request_pending(const DisplayWindow* w, DisplayRequest r);

// Copies a rectangle of the picture (image coordinates, right and bottom exclusive,
// cut to both sizes) into the front buffer and wakes the display thread.
void window_present(DisplayWindow* w, const Surface* image, RasterRect r);
// The same for several rectangles at once: one copy each, one wake for all of them.
void window_present_rects(DisplayWindow* w, const Surface* image, const RasterRect* rects, int32_t count);
// The part of a rectangle of the picture that the front buffer holds, lent to a caller
// that draws those pixels into the picture and the front buffer in one pass.
struct FrontRows {
    uint32_t* first;  // the buffer's pixel (r.left, r.top); null when r is empty
    int32_t stride;   // pixels from one row to the next
    RasterRect r;     // image coordinates, right and bottom exclusive
};
// Calls draw(user, rows) under the window's lock with the rectangle (image
// coordinates, right and bottom exclusive) cut to the front buffer; what it drew there
// is then presented as window_present_rects presents (one wake). draw must touch no
// window.
void window_present_drawn(DisplayWindow* w, RasterRect r, void (*draw)(void* user, const FrontRows& rows), void* user);
// Presents the whole front buffer again (a repaint).
void window_redraw(DisplayWindow* w);

// What tests read and inject, headless or not.
// The colour 0x00RRGGBB the client area shows at (x, y), or 0xFFFFFFFF outside.
uint32_t window_client_pixel(DisplayWindow* w, int32_t x, int32_t y);
// The current placement and state, as last served.
WindowPlacement window_placement(DisplayWindow* w);
bool window_visible(DisplayWindow* w);
bool window_topmost(DisplayWindow* w);
bool window_has_backdrop(DisplayWindow* w, uint32_t* rgb);
uint32_t window_style(DisplayWindow* w);
int32_t window_show_command(DisplayWindow* w);
// The title as UTF-8.
int32_t window_title(DisplayWindow* w, char* buffer, int32_t size);
// The cursor handle the window shows (0: the arrow) and whether the pointer shows.
int32_t window_cursor(DisplayWindow* w);
bool window_cursor_shown(DisplayWindow* w);
// Events as the backend receives them from the desktop, in its own numbering (SDL key
// codes, SDL buttons 1 left, 2 middle, 3 right; window coordinates; KEYMOD_ bits): on a
// display they go through its event queue, headless straight into the same
// translation into key and mouse messages.
void window_post_native_key(DisplayWindow* w, bool down, int32_t keycode, uint32_t modifiers, bool repeat);
void window_post_native_text(DisplayWindow* w, std::string_view utf8);
void window_post_native_button(DisplayWindow* w, int32_t button, bool down, int32_t x, int32_t y);
void window_post_native_motion(DisplayWindow* w, int32_t x, int32_t y);
// Events as the backend would deliver them.
void window_inject_close(DisplayWindow* w);
void window_inject_key(DisplayWindow* w, int32_t message, int32_t code, int32_t flags);
void window_inject_mouse(DisplayWindow* w, int32_t type, int32_t x, int32_t y);
// Frames presented so far (the SDL backend counts its presents, headless its copies).
uint64_t window_present_count(DisplayWindow* w);

}  // namespace plat
