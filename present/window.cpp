/*
 * Opens, shows, places and tears down a context's two windows, and keeps their records in step
 * with a display that runs on its own thread. Opening reads the system variables into the main
 * record, creates the display window, waits for it and then makes the screen image; the background
 * has no window of its own and borrows the main one's hwnd. Later calls hand the display a request
 * and poll, asleep 1 ms at a time, until it was served. In the other direction the display's
 * callbacks set atomic flags and the stop code or post input.
 */
#include "present/window.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/process_state.h"
#include "engine/sysvars.h"
#include "graphics/graphics_record.h"
#include "graphics/image_object.h"
#include "platform/clock.h"
#include "platform/cursors.h"
#include "platform/message_box.h"
#include "present/input_intake.h"
#include "present/present_state.h"

std::atomic<int32_t> window_topmost_request{-1};

namespace {

// window_update is not re-entrant (process-wide).
std::atomic<bool> updating{false};
// Window numbers handed to scripts (var_winhandle): even, never 0.
std::atomic<int32_t> next_handle{0x10010};

constexpr uint32_t STYLE_POPUP = 0x80000000, STYLE_CHILD = 0x40000000;

int32_t valid_size(int32_t v, int32_t fallback) { return (v < 32 || v > 32767) ? fallback : v; }

// The display thread's side of the main window: close, loss, keys and the mouse.
void on_close(void* user) {
    auto* ctx = static_cast<script_context*>(user);
    // In saver mode a close is ignored, with no stop code and no flag, unless process_state.small
    // is set as well.
    if (process_state.saver_mode && !process_state.small) return;
    window_record* w = window_main(ctx);
    stop_code_set(ctx, 1);
    // hwnd stays set, so window_open_main keeps returning early until window_destroy has cleared
    // it; code that draws must test alive, not hwnd.
    w->alive.store(0);
    w->closed.store(1);
}

void on_destroyed(void* user) {
    auto* ctx = static_cast<script_context*>(user);
    if (process_state.saver_mode && !process_state.small) return;
    window_record* w = window_main(ctx);
    stop_code_set(ctx, 1);
    w->alive.store(0);
    w->destroyed.store(1);
}

void on_key(void* user, int32_t message, int32_t code, int32_t flags) {
    input_key_message(static_cast<script_context*>(user), message, code, flags);
}

void on_mouse(void* user, int32_t type, int32_t x, int32_t y) {
    auto* ctx = static_cast<script_context*>(user);
    // With process_state.small set, events of type 8 still reach the input queue and the rest are
    // dropped.
    if (type != 8 && process_state.small) return;
    input_post_event(ctx, type, x, y, 0);
}

// Makes the screen image of the window's size and depth. A screen image that drawing
// made before the window opened is kept as it is: the keyword that opens the window
// may be drawing on it.
void make_screen_image(script_context* ctx, int32_t width, int32_t height, int32_t bits) {
    graphics_state* g = ctx->graphics;
    if (!g || image_of(g->screen_image)) return;
    uint32_t made = image_create_like_current(ctx, width, height, bits, 0, nullptr);
    if (!image_of(made)) return;
    g->screen_image = made;
    // A live draw image stays the drawing target. Otherwise both fields name the new image, so it
    // needs a second reference, and the old handle is released after the field has changed.
    if (!image_of(g->draw_image)) {
        uint32_t old_draw = g->draw_image;
        cell_addref(cell_ref(made));
        g->draw_image = made;
        cell_release(cell_ref(old_draw));
    }
}

}  // namespace

bool window_shown_size_fits(int32_t width, int32_t height) {
    int32_t max_w, max_h;
    plat::display_window_limit(&max_w, &max_h);
    return width >= 1 && width <= max_w && height >= 1 && height <= max_h;
}

window_record* window_main(script_context* ctx) { return &ctx->present->windows[WINDOW_MAIN]; }
window_record* window_back(script_context* ctx) { return &ctx->present->windows[WINDOW_BACK]; }
bool window_main_alive(script_context* ctx) { return ctx && ctx->present && window_main(ctx)->alive.load() != 0; }

// Resets the record to its defaults except for three fields. The brush has to survive because
// kw_windowbackground may set it before any window is open, and opening passes through this reset.
// The class name is lost, so callers write it afterwards.
void window_record_init(script_context* ctx, window_record* w) {
    uint8_t has_brush = w->has_back_brush;
    uint32_t brush = w->back_brush;
    uint8_t served = w->served.load();
    *w = window_record{};
    w->has_back_brush = has_brush;
    w->back_brush = brush;
    w->served.store(served);
    w->show_style = sysvar_int_value(ctx, SV_winshowstyle, 10);
}

void window_frame_size(script_context*, window_record* w) {
    w->frame_left = w->frame_top = w->frame_right = w->frame_bottom = 0;
    w->frame_width = w->frame_height = 0;
}

// Returns the full length of the title even when the buffer holds less, so a caller can detect a
// cut. A title of 11 bytes with size 8 copies 7, puts the terminator at index 7 and returns 11;
// with size 0 nothing is written.
int32_t window_title_text(script_context* ctx, char* buffer, int32_t size) {
    value_cell* cell = &ctx->sysvars[SV_x_window_title];
    if (cell_is_nil(*cell)) {
        if (size > 0) buffer[0] = 0;
        return 0;
    }
    if (!obj_live_of_kind(*cell, OBJ_STRING)) cell_store(cell, cell_to_string(ctx, *cell));
    int32_t n = 0;
    const uint8_t* bytes = obj_bytes(*cell, &n);
    int32_t copy = std::min(n, size - 1);
    if (copy > 0) std::memcpy(buffer, bytes, static_cast<size_t>(copy));
    if (size > 0) buffer[std::max(copy, 0)] = 0;
    return n;
}

namespace {
std::string title_string(script_context* ctx) {
    value_cell* cell = &ctx->sysvars[SV_x_window_title];
    if (cell_is_nil(*cell)) return {};
    if (!obj_live_of_kind(*cell, OBJ_STRING)) cell_store(cell, cell_to_string(ctx, *cell));
    int32_t n = 0;
    const uint8_t* bytes = obj_bytes(*cell, &n);
    return bytes ? std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n)) : std::string();
}
}  // namespace

void window_apply_title(script_context* ctx) {
    window_record* w = window_main(ctx);
    if (!w->alive.load()) return;
    plat::window_set_title(w->hwnd, title_string(ctx));
}

void window_open_background(script_context* ctx) {
    window_record* b = window_back(ctx);
    if (b->alive.load() || process_state.small || !b->has_back_brush) return;
    window_record_init(ctx, b);
    // The background window is drawn inside the main window's own: borderless at
    // desktop size behind the picture. It is up once the main window is.
    std::string name(reinterpret_cast<const char*>(window_main(ctx)->class_name));
    // At most 123 characters of the main name plus the 4 of the suffix make 127, the limit
    // window_open_main also sets for the main name.
    std::snprintf(b->class_name, sizeof b->class_name, "%.123sBack", name.c_str());
    b->ready.store(1);
    b->alive.store(1);
    b->closed.store(0);
    window_record* m = window_main(ctx);
    if (m->hwnd) {
        // The handle is borrowed, so closing the background must not destroy it; window_destroy
        // turns the backdrop off instead.
        b->hwnd = m->hwnd;
        plat::window_set_backdrop(m->hwnd, true, b->back_brush);
        window_wait_request(ctx, m->hwnd, plat::DisplayRequest::backdrop);
    }
}

void window_open_main(script_context* ctx) {
    if (!ctx || !ctx->present) return;
    window_record* w = window_main(ctx);
    // Tests hwnd rather than alive: a window that was closed but not yet torn down still counts as
    // existing.
    if (w->hwnd) return;
    bool small = process_state.small != 0;
    if (small) cell_store(&ctx->sysvars[SV_x_window_style], cell_from_int32(static_cast<int32_t>(STYLE_CHILD)));
    if (cell_is_nil(ctx->sysvars[SV_windowupdate])) ctx->sysvars[SV_windowupdate] = cell_from_int32(1);
    window_record_init(ctx, w);
    value_cell class_cell = ctx->sysvars[SV_winclassname];
    int32_t class_length = 0;
    const uint8_t* class_bytes = obj_bytes(class_cell, &class_length);
    // Cuts the name at 127 bytes and writes no terminator, so it relies on the reset by
    // window_record_init just above.
    if (class_bytes && obj_live_of_kind(class_cell, OBJ_STRING))
        std::memcpy(w->class_name, class_bytes, static_cast<size_t>(std::min(class_length, 127)));
    // The windows have no menu bar: the desktop's window manager gives the frame.
    w->has_menu = 0;
    window_frame_size(ctx, w);

    // Sizes and depths the screen image cannot have take the defaults; a screen image
    // that drawing already made gives its own.
    int32_t width, height, bits;
    image_screen_geometry(ctx, &width, &height, &bits);
    if (image_object* made = image_screen(ctx)) {
        width = image_header_width(made);
        height = image_header_height(made);
        bits = image_header_colour_space(made) == 2 ? -32 : image_header_bits(made);
    }
    cell_store(&ctx->sysvars[SV_windowsizex], cell_from_int32(width));
    cell_store(&ctx->sysvars[SV_windowsizey], cell_from_int32(height));
    cell_store(&ctx->sysvars[SV_windowbitdepth], cell_from_int32(bits));
    bool scaled = sysvar_int_value(ctx, SV_windowscaled, 0) != 0;
    if (!scaled) {
        cell_store(&ctx->sysvars[SV_windowscaledx], cell_from_int32(width));
        cell_store(&ctx->sysvars[SV_windowscaledy], cell_from_int32(height));
    }
    w->scaled = scaled ? 1 : 0;
    w->image_width = width;
    w->image_height = height;
    // A shown size the display cannot show is the picture's.
    w->window_width = valid_size(sysvar_int_value(ctx, SV_windowscaledx, width), width);
    w->window_height = valid_size(sysvar_int_value(ctx, SV_windowscaledy, height), height);
    // Both sides are replaced together. With a picture of 640 by 480 and a display limit of 1920
    // by 1080, a scaled size of 3000 by 700 passes valid_size, fails here on its width and becomes
    // 640 by 480.
    if (!window_shown_size_fits(w->window_width, w->window_height)) {
        w->window_width = width;
        w->window_height = height;
    }

    uint32_t style = static_cast<uint32_t>(sysvar_int_value(ctx, SV_x_window_style, 0x02CF0000));
    if (small) style = STYLE_POPUP;
    plat::WindowPlacement p{0, 0, w->window_width, w->window_height, width, height};
    plat::WindowEvents events{ctx, on_close, on_destroyed, on_key, on_mouse};
    // Cleared while the window is being made and set again on success and on failure, so a wait on
    // it does not hang when creation fails.
    w->ready.store(0);
    w->hwnd = plat::window_create(p, title_string(ctx), style, events);
    while (w->hwnd && !plat::window_ready(w->hwnd) && ctx->stop_code.load() == 0) plat::sleep_ms(1);
    // Covers a failed creation and a window that went away during the wait. Clearing hwnd lets a
    // later call try again.
    if (!plat::window_alive(w->hwnd)) {
        plat::window_destroy(w->hwnd);
        w->hwnd = nullptr;
        w->ready.store(1);
        return;
    }
    w->ready.store(1);
    w->alive.store(1);
    w->closed.store(0);

    int32_t desk_w = sysvar_int_value(ctx, SV_desktopsizex, 1024), desk_h = sysvar_int_value(ctx, SV_desktopsizey, 768);
    // A shown size of 640 by 480 on a 1024 by 768 desktop gives x = 192 and y = 144. A window
    // wider than the desktop gives a negative x, which becomes 0 below. A position already set as
    // an integer wins over both.
    int32_t x = (desk_w - (w->frame_width + w->window_width)) / 2;
    int32_t y = (desk_h - (w->frame_height + w->window_height)) / 2;
    w->centred = 1;
    if (!cell_is_int(ctx->sysvars[SV_windowposx])) ctx->sysvars[SV_windowposx] = cell_from_int32(std::max(x, 0));
    if (!cell_is_int(ctx->sysvars[SV_windowposy])) ctx->sysvars[SV_windowposy] = cell_from_int32(std::max(y, 0));
    window_apply_placement(ctx);
    plat::window_show(w->hwnd, 5);
    window_wait_request(ctx, w->hwnd, plat::DisplayRequest::show);

    make_screen_image(ctx, width, height, bits);
    // Scripts get this number instead of hwnd; each opening in the process takes the next one,
    // 0x10010, then 0x10012.
    w->handle = next_handle.fetch_add(2);
    cell_store(&ctx->sysvars[SV_winhandle], cell_from_int32(w->handle));
    // The background window, when its colour was set before the main window opened.
    window_open_background(ctx);
}

// Sends the record's sizes as they stand, so callers update them first. kw_windowsize relies on
// the false result to back out before it swaps images.
bool window_apply_placement(script_context* ctx) {
    window_record* w = window_main(ctx);
    if (!w->hwnd) return false;
    plat::WindowPlacement p{sysvar_int_value(ctx, SV_windowposx, 0), sysvar_int_value(ctx, SV_windowposy, 0),
                            w->window_width, w->window_height, w->image_width, w->image_height};
    if (!plat::window_set_placement(w->hwnd, p)) return false;
    window_wait_request(ctx, w->hwnd, plat::DisplayRequest::place);
    return true;
}

void window_wait_flag(script_context* ctx, const shared_field<uint8_t>* flag) {
    while (flag->load() == 0 && ctx->stop_code.load() == 0) plat::sleep_ms(1);
}

void window_wait_request(script_context* ctx, plat::DisplayWindow* w, plat::DisplayRequest r) {
    while (plat::window_request_pending(w, r) && ctx->stop_code.load() == 0) plat::sleep_ms(1);
}

void window_update(script_context* ctx) {
    // A nested or concurrent call returns without doing anything. Nothing after this line returns
    // early, so the flag is cleared again at the end.
    if (updating.exchange(true)) return;
    window_record* m = window_main(ctx);
    window_record* b = window_back(ctx);
    if (b->alive.load() && b->hwnd) b->show_count = std::min(b->show_count + 1, 256);
    if (m->alive.load() && m->hwnd) {
        // A show that is still pending is not repeated, nor its style replaced, but the picture is
        // redrawn in either case.
        if (!plat::window_request_pending(m->hwnd, plat::DisplayRequest::show)) {
            m->show_count = std::min(m->show_count + 1, 256);
            m->served.store(0);
            // 10 is what window_record_init falls back to when no style was set; it is shown with
            // 5, the code of the word "show".
            int32_t style = m->show_style == 10 ? 5 : m->show_style;
            plat::window_show(m->hwnd, style);
            window_wait_request(ctx, m->hwnd, plat::DisplayRequest::show);
            m->served.store(1);
        }
        paint_redraw_window(ctx);
    }
    updating.store(false);
}

void window_show_first(script_context* ctx) {
    if (window_main(ctx)->show_count < 1) window_update(ctx);
}

// Accepts either record. For the main window it destroys the display window; for the background it
// removes the backdrop and applies the placement again, as the hwnd belongs to the main window.
void window_destroy(script_context* ctx, window_record* w) {
    process_state.saver_mode = 0;
    window_record* m = window_main(ctx);
    w->alive.store(0);
    // Has to come before hwnd is cleared, because an owned cursor is first switched off through
    // the window.
    window_clear_cursor(w);
    if (w == m) {
        if (w->hwnd) plat::window_destroy(w->hwnd);
        window_record* b = window_back(ctx);
        // The background's borrowed handle would otherwise refer to a destroyed window.
        b->hwnd = nullptr;
    } else if (w->hwnd && m->hwnd) {
        plat::window_set_backdrop(m->hwnd, false, 0);
        window_wait_request(ctx, m->hwnd, plat::DisplayRequest::backdrop);
        window_apply_placement(ctx);
    }
    w->hwnd = nullptr;
    // For the background record this forgets the colour, so it is not reopened until
    // kw_windowbackground sets one again.
    w->has_back_brush = 0;
    w->back_brush = 0;
    w->class_name[0] = 0;
}

void window_clear_cursor(window_record* w) {
    int32_t old = w->cursor;
    bool owned = w->cursor_owned != 0;
    if (owned && w->hwnd) {
        // The window shows the arrow before the cursor goes.
        w->cursor = 0;
        w->request_cursor = 1;
        window_request_cursor(w);
    }
    if (owned && old != 0) plat::cursor_destroy(old);
    w->cursor = 0;
    w->cursor_owned = 0;
    w->request_cursor = 0;
}

namespace {
// Waits until the window has served the request (it serves one a turn of its loop, a
// millisecond at most), or has gone.
void wait_served(window_record* w, plat::DisplayRequest r) {
    // There is no context here and so no stop code to watch; the count bounds the wait instead, to
    // 2000 sleeps or about two seconds.
    for (int i = 0; i < 2000 && plat::window_alive(w->hwnd) && plat::window_request_pending(w->hwnd, r); i++)
        plat::sleep_ms(1);
}
}  // namespace

void window_request_cursor(window_record* w) {
    if (w->hwnd && w->request_cursor) {
        plat::window_set_cursor(w->hwnd, w->cursor);
        wait_served(w, plat::DisplayRequest::cursor);
    }
    w->request_cursor = 0;
}

void window_request_hide_cursor(window_record* w) {
    if (!w->hwnd) return;
    plat::window_show_cursor(w->hwnd, false);
    wait_served(w, plat::DisplayRequest::hide_cursor);
}

void window_request_show_cursor(window_record* w) {
    if (!w->hwnd) return;
    plat::window_show_cursor(w->hwnd, true);
    wait_served(w, plat::DisplayRequest::show_cursor);
}

// Looks the word up and uses its position in the parallel table of codes: "minimize" is entry 2
// and gives 6, "showna" is entry 8 and gives 8. Entry 0 belongs to no word and holds the result
// for anything unknown.
int32_t window_show_style_code(script_context*, value_cell word) {
    static const char* const words[] = {nullptr,         "hide",           "minimize",    "restore",
                                        "show",          "showmaximized",  "showminimized", "showminnoactive",
                                        "showna",        "shownoactivate", "shownormal"};
    static option_table table{0, words, 0};
    static const int32_t codes[] = {1, 0, 6, 9, 5, 3, 2, 7, 8, 4, 1};
    int32_t i = arg_option_index(&table, 11, word);
    return codes[i >= 0 && i <= 10 ? i : 0];
}

void kw_paloraboutbox(script_context* ctx) {
    plat::message_box("About Lumora", "Lumora V2004.07.19", plat::MB_BUTTONS_OK, 0);
    arg_discard_push_zero(ctx);
}

image_object* paint_display_image(script_context* ctx) {
    if (!ctx || !ctx->present) return nullptr;
    if (image_object* c = image_of(ctx->present->composite_image)) return c;
    return image_screen(ctx);
}

void paint_redraw_window(script_context* ctx) {
    if (!ctx || !ctx->present) return;
    window_record* w = window_main(ctx);
    image_object* im = paint_display_image(ctx);
    if (!w->alive.load() || !im || !im->dc) return;
    plat::window_present(w->hwnd, im->dc, plat::RasterRect{0, 0, im->dc->width, im->dc->height});
    plat::window_redraw(w->hwnd);
}
