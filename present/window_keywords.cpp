/*
 * Carries out the script keywords that open, place, size, style, title, close and find the window.
 * Each handler takes its argument count from arg_unframe and reads the arguments from stack_top
 * before they are dropped. Settings go into the system variables first, take_settings copies the
 * sizes from there into the main record, and window_apply_placement or another display request
 * makes them visible. Because the variables come first, a size, style or title given before the
 * window exists is picked up when window_open_main creates it.
 */
#include "graphics/coord_args.h"
#include "present/window_keywords.h"

#include <algorithm>
#include <string>

#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/object_table.h"
#include "engine/process_state.h"
#include "engine/sysvars.h"
#include "engine/yield.h"
#include "graphics/graphics_record.h"
#include "graphics/image_object.h"
#include "platform/message_box.h"
#include "present/paint.h"
#include "present/present_hooks.h"
#include "present/present_state.h"
#include "present/window.h"

namespace {

int32_t arg_int32(script_context* ctx, value_cell c) {
    // Keeps the low 32 bits: 0x80000000 given as a positive number becomes the negative int32 with
    // the same bits, so a style's top bit survives the cast back in kw_windowstyle.
    int64_t v = cell_is_int(c) ? cell_int64(c) : cell_to_int(ctx, c);
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

void set_int(script_context* ctx, int id, int32_t v) { cell_store(&ctx->sysvars[id], cell_from_int32(v)); }

// The text of a cell, converted to a string.
std::string cell_text(script_context* ctx, value_cell c) {
    // The conversion returns a reference this function owns, so the bytes are copied out before it
    // is released.
    value_cell s = cell_to_string(ctx, c);
    int32_t n = 0;
    const uint8_t* bytes = obj_bytes(s, &n);
    std::string text = bytes ? std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n)) : "";
    cell_release(s);
    return text;
}

// Whether an on/off argument says off: "off", 0, or not a number.
bool says_off(script_context* ctx, value_cell c) {
    int32_t v = cell_to_onoff(ctx, c);
    return v == 0 || v == -1;
}

void pump_three_times() {
    for (int i = 0; i < 3; i++) window_pump_messages();
}

// The record takes the settings: scaled flag, picture size, shown size.
void take_settings(script_context* ctx) {
    // Updates just the record; the display learns of it when window_apply_placement runs, so a
    // caller that wants the change on screen has to call that too.
    window_record* w = window_main(ctx);
    w->scaled = sysvar_int_value(ctx, SV_windowscaled, 0) != 0;
    // Sizes set straight into the variables get the same fallback as the keyword's.
    int32_t bits = 0;
    image_screen_geometry(ctx, &w->image_width, &w->image_height, &bits);
    w->window_width = sysvar_int_value(ctx, SV_windowscaledx, w->image_width);
    w->window_height = sysvar_int_value(ctx, SV_windowscaledy, w->image_height);
    if (!window_shown_size_fits(w->window_width, w->window_height)) {
        w->window_width = w->image_width;
        w->window_height = w->image_height;
    }
}

void position_window(script_context* ctx) {
    window_record* w = window_main(ctx);
    if (window_main_alive(ctx)) pump_three_times();
    take_settings(ctx);
    if (!window_main_alive(ctx)) return;
    // A centred window is placed anew for its current size: 800 by 600 on a 1024 by 768 desktop
    // gives 112 and 84.
    if (w->centred) {
        int32_t dw = sysvar_int_value(ctx, SV_desktopsizex, 1024), dh = sysvar_int_value(ctx, SV_desktopsizey, 768);
        set_int(ctx, SV_windowposx, (dw - w->frame_width - w->window_width) / 2);
        set_int(ctx, SV_windowposy, (dh - (w->frame_height + w->window_height)) / 2);
    }
    window_apply_placement(ctx);
    if (sysvar_int_value(ctx, SV_windowupdate, 1) != 0) {
        paint_dirty_screen(ctx);
        paint_refresh(ctx);
    }
}

}  // namespace

void kw_windowbackground(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    window_record* b = window_back(ctx);
    window_record* m = window_main(ctx);
    b->has_back_brush = 0;
    uint32_t rgb = 0;
    if (n > 0) {
        rgb = color_pop_arg(ctx, &n) & 0xFFFFFFu;  // a name, a number, or r g b
        b->has_back_brush = 1;
        b->back_brush = rgb;
    }
    // A colour opens the background or, if it is already open, recolours it; no colour closes it.
    // With no main window the stored brush is enough, because window_open_main opens the
    // background itself.
    if (window_main_alive(ctx)) {
        if (b->has_back_brush && !b->alive.load()) {
            window_open_background(ctx);
        } else if (b->has_back_brush) {
            plat::window_set_backdrop(m->hwnd, true, rgb);
            window_wait_request(ctx, m->hwnd, plat::DisplayRequest::backdrop);
        } else if (b->alive.load()) {
            window_destroy(ctx, b);
        }
    }
    arg_drop(ctx, n);
}

void kw_windowclose(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    arg_drop(ctx, n);
    paint_refresh(ctx);
    script_release_display(ctx);
    // With nil positions the next window_open_main computes a centred position instead of reusing
    // this window's.
    cell_store(&ctx->sysvars[SV_windowposx], NIL_CELL);
    cell_store(&ctx->sysvars[SV_windowposy], NIL_CELL);
}

void kw_windowfloattop(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    int32_t top = 1;
    if (n > 0) {
        value_cell c = ctx->stack_top[0];
        int32_t v = cell_to_onoff(ctx, c);
        if (v == 0) top = 0;
    }
    window_topmost_request.store(top);
    // Served at once rather than at the window's next message.
    window_record* m = window_main(ctx);
    // Without a window, or with process_state.small set, the request stays pending; otherwise it
    // is carried out here and reset to -1, so that it does not remain to be served again.
    if (m->hwnd && !process_state.small) {
        plat::window_set_topmost(m->hwnd, top != 0);
        window_topmost_request.store(-1);
    }
    arg_drop(ctx, n);
}

void kw_windowforcetop(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    bool off = n > 0 && says_off(ctx, ctx->stack_top[0]);
    window_record* m = window_main(ctx);
    if (m->hwnd) {
        if (off) {
            plat::window_set_topmost(m->hwnd, false);
            plat::window_show(m->hwnd, 5);
        } else {
            // Code 9 restores, so a minimized window is visible before it is raised and made
            // topmost.
            plat::window_show(m->hwnd, 9);
            window_pump_messages();
            plat::window_raise(m->hwnd);
            window_pump_messages();
            plat::window_set_topmost(m->hwnd, true);
            window_pump_messages();
        }
        window_wait_request(ctx, m->hwnd, plat::DisplayRequest::topmost);
    }
    arg_drop(ctx, n);
}

void kw_windowmaximize(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    arg_drop(ctx, n);
    window_open_main(ctx);
    window_record* m = window_main(ctx);
    // window_open_main can fail and leave hwnd null.
    if (m->hwnd) {
        plat::window_show(m->hwnd, 9);
        window_wait_request(ctx, m->hwnd, plat::DisplayRequest::show);
    }
}

void kw_windowminimize(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    arg_drop(ctx, n);
    window_open_main(ctx);
    window_record* m = window_main(ctx);
    if (m->hwnd) {
        plat::window_show(m->hwnd, 6);
        window_wait_request(ctx, m->hwnd, plat::DisplayRequest::show);
    }
}

void kw_windowposition(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n >= 2) {
        set_int(ctx, SV_windowposx, arg_int32(ctx, ctx->stack_top[0]));
        set_int(ctx, SV_windowposy, arg_int32(ctx, ctx->stack_top[1]));
        // An explicit position ends the centring in position_window. Fewer than two arguments keep
        // the old position and mode, but the settings are still applied below.
        window_main(ctx)->centred = 0;
    }
    arg_drop(ctx, n);
    position_window(ctx);
}

void kw_windowscaled(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n >= 2) {
        int32_t w = arg_int32(ctx, ctx->stack_top[0]), h = arg_int32(ctx, ctx->stack_top[1]);
        // A size the display cannot show is refused: the window keeps its own.
        if (window_shown_size_fits(w, h)) {
            set_int(ctx, SV_windowscaledx, w);
            set_int(ctx, SV_windowscaledy, h);
            set_int(ctx, SV_windowscaled, 1);
        }
    } else {
        // Fewer than two arguments turn scaling off, and the shown size goes back to the
        // picture's.
        set_int(ctx, SV_windowscaledx, sysvar_int_value(ctx, SV_windowsizex, 640));
        set_int(ctx, SV_windowscaledy, sysvar_int_value(ctx, SV_windowsizey, 480));
        set_int(ctx, SV_windowscaled, 0);
    }
    arg_drop(ctx, n);
    take_settings(ctx);
    // With updating off the record has the new size, but the window keeps its old one until a
    // later placement.
    if (window_main_alive(ctx) && sysvar_int_value(ctx, SV_windowupdate, 1) != 0) position_window(ctx);
}

void kw_windowshowstyle(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n > 0) {
        int32_t code = window_show_style_code(ctx, ctx->stack_top[0]);
        window_record* m = window_main(ctx);
        if (m->hwnd) {
            // Acts once on the window and is not stored: window_update goes on using the record's
            // show_style.
            plat::window_show(m->hwnd, code);
            window_wait_request(ctx, m->hwnd, plat::DisplayRequest::show);
        }
    }
    arg_drop(ctx, n);
}

void kw_windowsize(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n >= 2) {
        int32_t w = arg_int32(ctx, ctx->stack_top[0]), h = arg_int32(ctx, ctx->stack_top[1]);
        // Sizes the screen image cannot have (below 32 or past 32767) fall back to the
        // default size, as when the window opens.
        set_int(ctx, SV_windowsizex, (w < 32 || w > 32767) ? 640 : w);
        // Each side falls back by itself: 20 by 600 becomes 640 by 600.
        set_int(ctx, SV_windowsizey, (h < 32 || h > 32767) ? 480 : h);
        if (n >= 3) set_int(ctx, SV_windowbitdepth, arg_int32(ctx, ctx->stack_top[2]));
        // So does a depth no image has.
        int32_t unused_w, unused_h, bits;
        image_screen_geometry(ctx, &unused_w, &unused_h, &bits);
        set_int(ctx, SV_windowbitdepth, bits);
    }
    arg_drop(ctx, n);
    if (sysvar_int_value(ctx, SV_windowscaled, 0) == 0) {
        set_int(ctx, SV_windowscaledx, sysvar_int_value(ctx, SV_windowsizex, 640));
        set_int(ctx, SV_windowscaledy, sysvar_int_value(ctx, SV_windowsizey, 480));
    }
    window_record* m = window_main(ctx);
    // Copied before take_settings overwrites the sizes, for keep_old to restore from.
    const window_record before = *m;
    take_settings(ctx);
    // Before the first show the new sizes are just stored; no image is replaced.
    if (!window_main_alive(ctx) || m->show_count == 0 || !ctx->graphics) return;
    int32_t width = m->image_width, height = m->image_height;
    int32_t unused_w, unused_h, bits;
    image_screen_geometry(ctx, &unused_w, &unused_h, &bits);
    graphics_state* g = ctx->graphics;
    image_object* old = image_of(g->screen_image);
    uint32_t made = image_create(ctx, width, height, bits, 0, nullptr, nullptr, nullptr, old);
    image_object* im = image_of(made);
    // Puts back the sizes and the scaled flag, so the record goes on describing the picture that
    // is still displayed.
    auto keep_old = [&] {
        m->image_width = before.image_width;
        m->image_height = before.image_height;
        m->window_width = before.window_width;
        m->window_height = before.window_height;
        m->scaled = before.scaled;
    };
    if (!im) {
        keep_old();
        return;
    }
    // The window's buffer of the new picture size first: without memory for it the
    // window keeps the picture it has.
    if (!window_apply_placement(ctx)) {
        keep_old();
        cell_release(cell_ref(made));
        return;
    }
    // Keeps the top left part common to both sizes: from 640 by 480 to 800 by 600 the whole old
    // picture is copied, while in the other direction its right and bottom parts are cut.
    if (old && old->dc && im->dc)
        plat::surface_blit(im->dc, 0, 0, std::min(width, old->dc->width), std::min(height, old->dc->height), old->dc, 0,
                           0, plat::RasterOp::copy);
    present_state* p = ctx->present;
    uint32_t composite = p->composite_image;
    // paint_display_image prefers the composite, so a leftover one would go on being shown at the
    // old size.
    p->composite_image = NIL_HANDLE;
    cell_release(cell_ref(composite));
    uint32_t old_screen = g->screen_image, old_draw = g->draw_image;
    g->screen_image = made;
    // Two fields now hold the new image: its creation reference goes to screen_image and this one
    // to draw_image. The old handles are released last, when neither field names them.
    cell_addref(cell_ref(made));
    g->draw_image = made;
    cell_release(cell_ref(old_draw));
    cell_release(cell_ref(old_screen));
    // The edges are inclusive, 639 and 479 for 640 by 480; sizes up to 32767 keep them within 16
    // bits.
    im->text.clip_rect = rect16{0, 0, static_cast<int16_t>(width - 1), static_cast<int16_t>(height - 1)};
    paint_dirty_screen(ctx);
    paint_refresh(ctx);
}

void kw_windowstyle(script_context* ctx) {
    static const char* const words[] = {
        nullptr,       "overlapped",    "popup",        "child",         "minimize",    "visible",
        "disabled",    "clipsiblings",  "clipchildren", "maximize",      "border",      "dlgframe",
        "vscroll",     "hscroll",       "sysmenu",      "thickframe",    "group",       "tabstop",
        "minimizebox", "maximizebox",   "dlgmodalframe", "noparentnotify", "topmost",   "acceptfiles",
        "transparent", "mdichild",      "toolwindow",   "windowedge",    "clientedge",  "contexthelp",
        "right",       "left",          "rtlreading",   "ltrreading",    "leftscrollbar", "rightscrollbar",
        "controlparent", "staticedge",  "appwindow"};
    static const uint32_t values[] = {
        0,        0x0,      0x80000000, 0x40000000, 0x20000000, 0x10000000, 0x8000000, 0x4000000, 0x2000000,
        0x1000000, 0x800000, 0x400000,  0x200000,   0x100000,   0x80000,    0x40000,   0x20000,   0x10000,
        0x20000,  0x10000,  0x1,        0x4,        0x8,        0x10,       0x20,      0x40,      0x80,
        0x100,    0x200,    0x400,      0x1000,     0x0,        0x2000,     0x0,       0x4000,    0x0,
        0x10000,  0x20000,  0x40000};
    static option_table table{0, words, 0};
    int32_t n = arg_unframe(ctx);
    uint32_t style = static_cast<uint32_t>(sysvar_int_value(ctx, SV_x_window_style, 0x02CF0000));
    int32_t i = 0;
    while (i < n) {
        value_cell a = ctx->stack_top[i];
        int32_t word = arg_option_index(&table, 39, a);
        uint32_t v = word > 0 ? values[word] : static_cast<uint32_t>(arg_int32(ctx, a));
        i++;
        if (v == 0) continue;
        if (v == 0x40000000 || v == 0x80000000) {
            // Child and popup both replace the whole style with popup plus clipchildren, so
            // anything set by earlier arguments is lost and later ones build on this value.
            style = 0x82000000;
            continue;
        }
        // An off right after a style is consumed and clears its bits: "border" then "off" turns
        // 0x02CF0000 into 0x024F0000. Otherwise the argument stays for the next turn of the loop.
        if (i < n && cell_to_onoff(ctx, ctx->stack_top[i]) == 0) {
            i++;
            style &= ~v;
        } else {
            style |= v;
        }
    }
    arg_drop(ctx, n);
    // Stored even with no window open; window_open_main reads this variable when it creates one.
    set_int(ctx, SV_x_window_style, static_cast<int32_t>(style));
    window_record* m = window_main(ctx);
    if (window_main_alive(ctx)) {
        window_frame_size(ctx, m);
        plat::window_set_style(m->hwnd, style);
        window_wait_request(ctx, m->hwnd, plat::DisplayRequest::style);
    }
}

void kw_windowtitle(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n > 0) {
        value_cell a = ctx->stack_top[0];
        // The variable takes over a reference and arg_drop gives up the stack's, so the cell needs
        // one more. A title that is not a string is converted later, when the window's title is
        // applied.
        cell_addref(a);
        cell_store(&ctx->sysvars[SV_x_window_title], a);
    }
    arg_drop(ctx, n);
    window_apply_title(ctx);
}

void kw_windowupdate(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n > 0) {
        set_int(ctx, SV_windowupdate, cell_to_onoff(ctx, ctx->stack_top[0]));
        arg_drop(ctx, n);
        paint_refresh(ctx);
        return;
    }
    // A full repaint: shown even while updating is off.
    paint_dirty_screen(ctx);
    // The window is tested after the yield, since it can be closed in the meantime.
    if (!window_yield(ctx, false) && window_main_alive(ctx)) paint_show_changes(ctx, true);
}

namespace {
// Finds a window of this program by class and title (either may be absent).
int64_t find_window(script_context* ctx, const std::string* class_name, const std::string* title) {
    // Returns the handle number of the main window, or 0 when it is not open or a given name
    // differs. The comparison is exact, case included, and a null pointer leaves that name out.
    window_record* m = window_main(ctx);
    if (!m->alive.load()) return 0;
    if (class_name && *class_name != m->class_name) return 0;
    if (title) {
        std::string own;
        value_cell t = ctx->sysvars[SV_x_window_title];
        if (!cell_is_nil(t)) own = cell_text(ctx, t);
        if (*title != own) return 0;
    }
    return m->handle;
}

// The first argument is the class or the title according to class_first, and an optional second
// one narrows the search by the other. By title, "A" and "B" look for title A and class B; with
// one argument the class pointer stays null. No arguments, or no match, gives 0.
void find_by(script_context* ctx, bool class_first) {
    int32_t n = arg_unframe(ctx);
    if (n == 0) {
        vm_push_int(ctx, 0);
        return;
    }
    std::string first = cell_text(ctx, ctx->stack_top[0]);
    std::string second = n >= 2 ? cell_text(ctx, ctx->stack_top[1]) : std::string();
    const std::string* cls = class_first ? &first : (n >= 2 ? &second : nullptr);
    const std::string* title = class_first ? (n >= 2 ? &second : nullptr) : &first;
    int64_t h = find_window(ctx, cls, title);
    arg_drop(ctx, n);
    vm_push_int(ctx, h);
}
}  // namespace

void kw_winfindbyclass(script_context* ctx) { find_by(ctx, true); }
void kw_winfindbytitle(script_context* ctx) { find_by(ctx, false); }
