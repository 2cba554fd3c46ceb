/*
 * Carries out the mouse keywords on arguments the interpreter left on the stack. A kw_ function
 * gets the argument count from arg_unframe, reads what it needs from ctx->stack_top[0] upwards and
 * gives the same count to arg_drop. Cursor shapes are kept as integer handles in the SV_x_cursor
 * cells, 0 meaning none, while buttons and positions come from ctx->present->input.
 */
#include "present/mouse_keywords.h"

#include "engine/context.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/variables.h"
#include "platform/clock.h"
#include "platform/cursors.h"
#include "present/cursors.h"
#include "present/input_intake.h"
#include "present/present_state.h"
#include "present/window.h"

namespace {

// The result is cut to 32 bits, so 4294967297 comes back as 1.
int32_t arg_int(script_context* ctx, value_cell c) {
    return static_cast<int32_t>(cell_is_int(c) ? cell_int64(c) : cell_to_int(ctx, c));
}

void store_int(script_context* ctx, value_cell name, int64_t v) {
    if (value_cell* cell = variable_find_or_create(ctx, name)) cell_store(cell, cell_from_int64(v));
}

}  // namespace

void mouse_display_set(script_context* ctx, bool show) {
    if (!ctx->present) return;
    for (window_record* w : {window_main(ctx), window_back(ctx)}) {
        if (show) {
            window_request_show_cursor(w);
        } else {
            window_request_hide_cursor(w);
        }
    }
}

// The old shapes go even when there is no argument or the name yields 0, and then no new one is
// set. The cell keeps a copy, while cursor_set gets the handle itself.
void kw_mousecursor(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    cursor_destroy_all(ctx);
    if (n > 0) {
        if (int32_t c = cursor_by_name(ctx->stack_top[0])) {
            cursor_cell_set(ctx, SV_x_cursor, plat::cursor_copy(c));
            cursor_set(ctx, c, false);
        }
    }
    arg_drop(ctx, n);
}

// Without arguments the current shape stays, unlike in kw_mousecursor. An image that yields 0
// leaves the cell unwritten, but cursor_set still runs with that 0.
void kw_mousecustom(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n > 0) {
        cursor_destroy_all(ctx);
        int32_t c = cursor_from_image(ctx, n);
        if (c != 0) cursor_cell_set(ctx, SV_x_cursor_custom, plat::cursor_copy(c));
        cursor_set(ctx, c, true);
    }
    arg_drop(ctx, n);
}

void kw_mousecursorhot(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n > 0) {
        // The old handle is read from the cell, so it has to be destroyed before the cell is
        // overwritten.
        if (int32_t old = cursor_cell(ctx, SV_x_cursor_hotspot)) plat::cursor_destroy(old);
        cursor_cell_set(ctx, SV_x_cursor_hotspot, cursor_by_name(ctx->stack_top[0]));
    }
    arg_drop(ctx, n);
}

void kw_mousecustomhot(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n > 0) {
        if (int32_t old = cursor_cell(ctx, SV_x_cursor_hotspot_custom)) plat::cursor_destroy(old);
        cursor_cell_set(ctx, SV_x_cursor_hotspot_custom, cursor_from_image(ctx, n));
    }
    arg_drop(ctx, n);
}

void kw_mousedisplay(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    // Worked out before arg_drop, while the argument is still on the stack; no argument means
    // show.
    bool show = n == 0 || cell_to_onoff(ctx, ctx->stack_top[0]) != 0;
    arg_drop(ctx, n);
    mouse_display_set(ctx, show);
}

void kw_mouseflushclicks(script_context* ctx) {
    arg_drop(ctx, arg_unframe(ctx));
    event_flush_clicks(ctx);
}

void kw_mouseget(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n > 0 && ctx->present) {
        const input_state& s = ctx->present->input;
        int32_t which = n >= 4 ? arg_int(ctx, ctx->stack_top[3]) : -1;
        int64_t buttons = 0;
        if (which == -1 || which == 0) {
            // Each button has its own bit: buttons 1 and 3 down give 1 + 4 = 5.
            buttons = (s.mousedown1.load() != 0) + 2 * (s.mousedown2.load() != 0) + 4 * (s.mousedown3.load() != 0);
        } else if (which == 1) {
            buttons = (s.mouseup1.load() != 0) + 2 * (s.mouseup2.load() != 0) + 4 * (s.mouseup3.load() != 0);
        }
        store_int(ctx, ctx->stack_top[0], buttons);
        if (n >= 3) {
            // A single load holds both coordinates, so x and y belong to the same moment. A
            // selector other than -1, 0 or 1 reports 0 for the buttons and uses a zero point.
            uint64_t at = which == -1 ? s.pointer.load() : which == 0 ? s.down_at.load()
                        : which == 1  ? s.up_at.load()
                                      : 0;
            store_int(ctx, ctx->stack_top[1], input_point_x(at));
            store_int(ctx, ctx->stack_top[2], input_point_y(at));
        }
    }
    arg_drop(ctx, n);
}

void kw_mouseposition(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    plat::DisplayWindow* w = ctx->present ? window_main(ctx)->hwnd : nullptr;
    // An unpaired last argument is ignored: with n = 5 the pairs at 0 and 2 are used and index 4
    // is not.
    for (int32_t i = 0; i + 1 < n && w; i += 2) {
        plat::window_warp_pointer(w, arg_int(ctx, ctx->stack_top[i]), arg_int(ctx, ctx->stack_top[i + 1]));
        window_wait_request(ctx, w, plat::DisplayRequest::warp);
    }
    arg_drop(ctx, n);
}
