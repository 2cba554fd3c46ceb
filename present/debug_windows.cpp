/*
 * Builds the debugger's two dialogs, fills them with its data and turns their events into calls
 * back into the debugger. The debugger reaches this code through the functions handed over in
 * debug_windows_present_register, which has to run first. An open dialog is kept as a pointer in
 * ctx->debugger->window, set by open_window and cleared by close_window; the showing and polling
 * functions look it up through dialog_of and do nothing when it is null. Three further functions
 * describe image, font and layer values as one line of text.
 */
#include "present/debug_windows.h"

#include <algorithm>
#include <cstdio>

#include "engine/context.h"
#include "engine/debugger.h"
#include "graphics/image_object.h"
#include "present/drawn_dialog.h"
#include "present/fonts/font_object.h"
#include "present/layers/layer_record.h"
#include "platform/display.h"

namespace {

constexpr int32_t GAP = 8, BUTTON_W = 96, BUTTON_H = 26;
constexpr int32_t DEBUG_LIST_W = 360, STACK_ROWS = 17, LISTING_ROWS = 16, VARS_W = 420, VARS_ROWS = 16;

struct debug_layout {
    int32_t width, height;
};

// Adds up what make_debug places, so the two must change together. With a line height of 16 the
// lists are 17 * 16 + 4 = 276 high and the window is 744 by 32 + 32 + 276 + 26 = 366; the four
// gaps lie above the fields, the lists and the buttons, and below the buttons.
debug_layout debug_size() {
    int32_t lh = drawn_dialog_line_height();
    int32_t lists = std::max(STACK_ROWS, LISTING_ROWS) * lh + 4;
    return {GAP * 3 + DEBUG_LIST_W * 2, GAP * 4 + lh * 2 + lists + BUTTON_H};
}
// The same for make_vars: a line height of 16 gives 24 + 256 + 4 + 26 = 310.
debug_layout vars_size() {
    int32_t lh = drawn_dialog_line_height();
    return {VARS_W, GAP * 3 + VARS_ROWS * lh + 4 + BUTTON_H};
}

// The captions and their values, two to a row above the lists.
void add_fields(drawn_dialog* d) {
    static const struct {
        const char* caption;
        int32_t id;
    } fields[] = {{"Line Number", DEBUG_ID_LINE},
                  {"Program Counter", DEBUG_ID_PC},
                  {"Data Stack Depth", DEBUG_ID_DEPTH},
                  {"Item Dictionary Size", DEBUG_ID_OBJECTS}};
    // Runs parallel to `fields`: entry i is the id of the caption, while fields[i].id is that of
    // its value.
    static const int32_t caption_ids[] = {1004, 1006, 1003, 1010};
    int32_t lh = drawn_dialog_line_height();
    int32_t caption_w = 0;
    // The widest caption sets the width for all, so the values line up within each column.
    for (auto& f : fields) caption_w = std::max(caption_w, drawn_dialog_text_width(f.caption));
    for (int i = 0; i < 4; i++) {
        // Even entries go left and odd ones right, with a new row after two: entry 3 lands at x =
        // 8 + 368 = 376, one line below the first row.
        int32_t x = GAP + (i % 2) * (DEBUG_LIST_W + GAP), y = GAP + (i / 2) * lh;
        drawn_dialog_add_caption(d, caption_ids[i], {x, y, caption_w, lh}, fields[i].caption);
        // Starts out empty; show_debug finds the field by its id and fills it in.
        drawn_dialog_add_caption(d, fields[i].id, {x + caption_w + GAP, y, DEBUG_LIST_W - caption_w - GAP, lh}, "");
    }
}

drawn_dialog* make_debug(script_context* ctx) {
    debug_layout s = debug_size();
    int32_t desk_w = sysvar_int_value(ctx, SV_desktopsizex, 1024);
    // Placed against the top right corner: on a desktop 1024 wide, a window of 744 starts at x =
    // 280.
    drawn_dialog* d = drawn_dialog_create("Lumora Debug", desk_w - s.width, 0, s.width, s.height);
    if (!d) return nullptr;
    int32_t lh = drawn_dialog_line_height();
    add_fields(d);
    int32_t top = GAP * 2 + lh * 2, lists = std::max(STACK_ROWS, LISTING_ROWS) * lh + 4;
    // The buttons first, so that the focus starts on Step.
    int32_t by = top + lists + GAP;
    drawn_dialog_add_button(d, DEBUG_ID_STEP, {GAP, by, BUTTON_W, BUTTON_H}, "Step", true);
    drawn_dialog_add_button(d, DEBUG_ID_RESUME, {GAP * 2 + BUTTON_W, by, BUTTON_W, BUTTON_H}, "Resume", false);
    drawn_dialog_add_button(d, DEBUG_ID_VARIABLES, {GAP * 3 + BUTTON_W * 2, by, BUTTON_W, BUTTON_H}, "Variables",
                            false);
    drawn_dialog_add_button(d, DEBUG_ID_CLOSE, {s.width - GAP - BUTTON_W, by, BUTTON_W, BUTTON_H}, "Close", false);
    drawn_dialog_add_list(d, DEBUG_ID_LISTING, {GAP, top, DEBUG_LIST_W, lists});
    // Begins at 8 * 2 + 360 = 376, the same x as the right column of fields above it.
    drawn_dialog_add_list(d, DEBUG_ID_STACK, {GAP * 2 + DEBUG_LIST_W, top, DEBUG_LIST_W, lists});
    return d;
}

drawn_dialog* make_vars(script_context* ctx) {
    debug_layout s = vars_size();
    int32_t desk_w = sysvar_int_value(ctx, SV_desktopsizex, 1024), desk_h = sysvar_int_value(ctx, SV_desktopsizey, 768);
    // Placed in the bottom right corner, below the debug window when the desktop is high enough:
    // with a line height of 16 and a desktop height of 768 it starts at y = 458, and the other
    // ends at 366.
    drawn_dialog* d = drawn_dialog_create("Variables", desk_w - s.width, desk_h - s.height, s.width, s.height);
    if (!d) return nullptr;
    int32_t lh = drawn_dialog_line_height();
    int32_t list_h = VARS_ROWS * lh + 4;
    // The button sits under the list although it is added first: for a list 260 high its y is 16 +
    // 260 = 276, which leaves one gap below it.
    drawn_dialog_add_button(d, VARS_ID_REFRESH, {GAP, GAP * 2 + list_h, BUTTON_W, BUTTON_H}, "Refresh", true);
    drawn_dialog_add_list(d, VARS_ID_LIST, {GAP, GAP, s.width - 2 * GAP, list_h});
    return d;
}

// Null without a context, without a debugger or while the window is closed. `which` is used as an
// index unchecked, so it must be one of the two window numbers.
drawn_dialog* dialog_of(script_context* ctx, int32_t which) {
    return ctx && ctx->debugger ? static_cast<drawn_dialog*>(ctx->debugger->window[which]) : nullptr;
}

bool open_window(script_context* ctx, int32_t which) {
    // Any number other than DEBUG_WINDOW makes the variables window. When creation fails, the
    // stored pointer is left as it was.
    drawn_dialog* d = which == DEBUG_WINDOW ? make_debug(ctx) : make_vars(ctx);
    if (!d) return false;
    ctx->debugger->window[which] = d;
    drawn_dialog_show(d);
    return true;
}

void close_window(script_context* ctx, int32_t which) {
    drawn_dialog_destroy(dialog_of(ctx, which));
    // Cleared so that later lookups find no window instead of a destroyed dialog.
    ctx->debugger->window[which] = nullptr;
}

bool window_alive(script_context* ctx, int32_t which) { return drawn_dialog_alive(dialog_of(ctx, which)); }

void show_debug(script_context* ctx, const debug_view& v) {
    drawn_dialog* d = dialog_of(ctx, DEBUG_WINDOW);
    if (!d) return;
    drawn_dialog_set_text(d, DEBUG_ID_DEPTH, v.depth);
    drawn_dialog_set_text(d, DEBUG_ID_LINE, v.line);
    drawn_dialog_set_text(d, DEBUG_ID_PC, v.pc);
    drawn_dialog_set_text(d, DEBUG_ID_OBJECTS, v.objects);
    drawn_dialog_set_lines(d, DEBUG_ID_STACK, v.stack);
    drawn_dialog_set_lines(d, DEBUG_ID_LISTING, v.listing);
    // Painted once, after all fields and lists have their new contents.
    drawn_dialog_paint(d);
}

void show_variables(script_context* ctx, const std::vector<std::string>& lines) {
    drawn_dialog* d = dialog_of(ctx, VARIABLES_WINDOW);
    if (!d) return;
    // The list keeps the rows it showed.
    int32_t top = drawn_dialog_top_row(d, VARS_ID_LIST);
    drawn_dialog_set_lines(d, VARS_ID_LIST, lines);
    drawn_dialog_set_top_row(d, VARS_ID_LIST, top);
    drawn_dialog_paint(d);
}

// Returns whether the window had an event.
bool poll_one(script_context* ctx, int32_t which) {
    drawn_dialog* d = dialog_of(ctx, which);
    if (!d) return false;
    bool any = false;
    dialog_event e;
    while (drawn_dialog_poll(d, &e)) {
        any = true;
        switch (e.kind) {
        case dialog_event::command: debug_command(ctx, which, e.id); break;
        case dialog_event::close: debug_window_closed(ctx, which); break;
        // Cancelling reaches the debugger as the Escape character, on the same path as typed keys.
        case dialog_event::cancel: debug_character(ctx, 0x1B); break;
        case dialog_event::character: debug_character(ctx, e.code); break;
        default: break;
        }
        // A command may have told the script to stop; the events still waiting are then left
        // alone.
        if (ctx->stop_code.load() != 0) break;
    }
    return any;
}

// With `waiting` set, a headless run takes one step whenever neither window had an event and no
// keys are pending, so a script in the debugger doesn't hang there. Without `waiting`, events are
// handled but no step is made up.
void poll_windows(script_context* ctx, bool waiting) {
    bool any = poll_one(ctx, DEBUG_WINDOW);
    // The call stands before `|| any` so that this window is polled even when the first one had
    // events.
    any = poll_one(ctx, VARIABLES_WINDOW) || any;
    // A window in memory that nobody answers answers with its default button, as a
    // message box does.
    if (waiting && !any && plat::display_headless() && !drawn_dialog_keys_pending())
        debug_command(ctx, DEBUG_WINDOW, DEBUG_ID_STEP);
}

// Returns 0 when the cell holds no image. Otherwise the result is snprintf's count, which is the
// full length of the text without its closing zero, even when `size` cut it short.
int32_t describe_image(script_context*, value_cell c, char* out, int32_t size) {
    image_object* im = image_of_cell(c);
    if (!im) return 0;
    return std::snprintf(out, static_cast<size_t>(size), "IMAGE XS:%d YS:%d", image_header_width(im),
                         image_header_height(im));
}

// Gives the size of the font's character cell, with the same results as describe_image.
int32_t describe_font(script_context*, value_cell c, char* out, int32_t size) {
    font_object* f = font_of_cell(c);
    if (!f) return 0;
    return std::snprintf(out, static_cast<size_t>(size), "FONT XS:%d YS:%d", f->cell_width, f->cell_height);
}

// Gathers the parts in a string, since several depend on the layer's state, and cuts only the
// whole to `size`. A layer with eight frames may read "LAYER X:10 Y:20 XS:64 YS:32 FRAME:2
// FRAMES:8".
int32_t describe_layer(script_context*, value_cell c, char* out, int32_t size) {
    layer_object* l = layer_of_cell(c);
    if (!l) return 0;
    std::string s;
    char b[96];
    std::snprintf(b, sizeof b, "LAYER X:%d Y:%d XS:%d YS:%d", l->x, l->y, l->box_width, l->box_height);
    s = b;
    if (l->frame_count > 0) {
        std::snprintf(b, sizeof b, " FRAME:%d FRAMES:%d", l->frame_index.load(), l->frame_count);
        s += b;
    }
    // A path counts its steps under the same FRAME and FRAMES labels, so a layer with both frames
    // and a path shows the pair twice, the path's last.
    if (l->path_steps > 0) {
        // The end point is given only when the last animation was not a path.
        if (!l->last_anim_is_path) {
            std::snprintf(b, sizeof b, " XE:%d YE:%d", l->path_to.x, l->path_to.y);
            s += b;
        }
        std::snprintf(b, sizeof b, " FRAME:%d FRAMES:%d", l->path_step.load(), l->path_steps);
        s += b;
    }
    if (l->in_redraw_ring.load()) s += " ACTIVE";
    if (l->in_anim_ring) s += " BUSY";
    return std::snprintf(out, static_cast<size_t>(size), "%s", s.c_str());
}

}  // namespace

drawn_dialog* debug_window_dialog(script_context* ctx, int which) {
    // Checks the number before dialog_of uses it as an index; any other number gives null.
    return which == DEBUG_WINDOW || which == VARIABLES_WINDOW ? dialog_of(ctx, which) : nullptr;
}

void debug_windows_present_register() {
    // The functions are matched by position, so their order must follow the members of the
    // structure they fill.
    debug_windows_register({open_window, close_window, window_alive, show_debug, show_variables, poll_windows});
    debug_describe_register(OBJ_IMAGE, describe_image);
    debug_describe_register(OBJ_FONT, describe_font);
    debug_describe_register(OBJ_LAYER, describe_layer);
}
