/*
 * Turns the running script's window into a screen saver and reads or writes the saver's settings.
 * The main keyword takes option words and then numbers from the stack, sets the window up by
 * calling other window keywords, and last hands over to the input watch through bytes in
 * process_state. The settings pair shares one section name built from the window class, so both
 * look in the same place of the same file. Each keyword drops its arguments from the stack before
 * it pushes a result.
 */
#include "present/screen_saver.h"

#include <atomic>
#include <cstring>
#include <initializer_list>
#include <string>

#include "engine/clock.h"
#include "engine/context.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/process_state.h"
#include "platform/display.h"
#include "platform/file_ops.h"
#include "platform/ini_file.h"
#include "platform/program_info.h"
#include "present/input_intake.h"
#include "present/mouse_keywords.h"
#include "present/present_state.h"
#include "present/window.h"
#include "present/window_keywords.h"

namespace {

value_cell word(const char* text) {
    return cell_ref(string_intern(text, static_cast<int32_t>(std::strlen(text)), OBJ_STRING));
}

void set_byte(uint8_t& b, uint8_t v) { std::atomic_ref<uint8_t>(b).store(v); }

bool is_number(value_cell c) { return cell_is_int(c) || cell_is_double(c); }

int32_t arg_int(script_context* ctx, value_cell c) {
    return static_cast<int32_t>(cell_is_int(c) ? cell_int64(c) : cell_to_int(ctx, c));
}

// The program file's folder becomes the current directory.
void enter_program_folder() {
    char path[4096];
    int32_t n = plat::program_file_path(path, sizeof path);
    if (n <= 0 || n >= static_cast<int32_t>(sizeof path)) return;
    path[n] = 0;
    if (char* slash = std::strrchr(path, '/')) {
        // "/opt/show/run" becomes "/opt/show", while "/run" keeps its slash and becomes "/", as an
        // empty path would name no folder.
        slash[slash == path ? 1 : 0] = 0;
        plat::dir_set_current(path);
    }
}

std::string cell_text(script_context* ctx, value_cell c) {
    value_cell s = cell_to_string(ctx, c);
    int32_t n = 0;
    const uint8_t* bytes = obj_bytes(s, &n);
    // The bytes belong to the string cell, so they are copied before the cell is released.
    std::string text = bytes ? std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n)) : "";
    cell_release(s);
    return text;
}

// The section of the saver's settings: "Screen Saver." and the window class name.
std::string settings_section(script_context* ctx) {
    value_cell c = ctx->sysvars[SV_winclassname];
    return "Screen Saver." + (cell_is_nil(c) ? std::string() : cell_text(ctx, c));
}

}  // namespace

void kw_screensaver(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    // A run for the settings sets up no saver: the keyword ends it with the same stop code that
    // the input watch uses.
    if (process_state.settings) {
        arg_drop(ctx, n);
        stop_code_set(ctx, 1);
        return;
    }
    bool bound = process_state.bound != 0, small = process_state.small != 0;
    bool arm = false;
    if (bound) {
        cell_store(&ctx->sysvars[SV_sysesc], cell_from_int32(0));
        if (ctx->present) ctx->present->sysesc.store(0);
        // A small bound run still gets the steps below, but it is not armed, so input does not end
        // it through the watch.
        arm = !small;
        if (sysvar_int_value(ctx, SV_winnt, 1) != 0) set_byte(process_state.saver_mode, 1);
        enter_program_folder();
    }
    // The option number is the index in this list, so its order must match the cases below; entry
    // 0 is no word.
    static const char* const words[] = {nullptr, "interactive", "keypress", "mouseclick", "mousemove"};
    static option_table table{0, words, 0};
    set_byte(process_state.saver_end_on_key, 0);
    set_byte(process_state.saver_end_on_click, 0);
    set_byte(process_state.saver_end_on_move, 0);
    int32_t i = 0;
    for (; i < n && !is_number(ctx->stack_top[i]); i++) {
        switch (arg_option_index(&table, 5, ctx->stack_top[i])) {
        // "interactive" sets no flag, but it counts as a word, so the default of all three inputs
        // further down does not apply.
        case 1: break;
        case 2: set_byte(process_state.saver_end_on_key, 1); break;
        case 3: set_byte(process_state.saver_end_on_click, 1); break;
        case 4: set_byte(process_state.saver_end_on_move, 1); break;
        default:
            arg_drop(ctx, n);
            error_raise(ctx, ERR_SYNTAXERROR);
            return;
        }
    }
    if (i == 0) {
        set_byte(process_state.saver_end_on_key, 1);
        set_byte(process_state.saver_end_on_click, 1);
        set_byte(process_state.saver_end_on_move, 1);
    }
    int32_t desk_w = sysvar_int_value(ctx, SV_desktopsizex, 1024), desk_h = sysvar_int_value(ctx, SV_desktopsizey, 768);
    // Numbers follow the words: "keypress", 800, 600 gives n = 3 and i = 1, so two numbers set
    // width and height and the depth stays 32. A single number is the depth, and the size stays
    // that of the desktop.
    int32_t width = desk_w, height = desk_h, depth = 32, numbers = n - i;
    if (numbers >= 2) {
        width = arg_int(ctx, ctx->stack_top[i]);
        height = arg_int(ctx, ctx->stack_top[i + 1]);
        if (numbers >= 3) depth = arg_int(ctx, ctx->stack_top[i + 2]);
    } else if (numbers == 1) {
        depth = arg_int(ctx, ctx->stack_top[i]);
    }
    // The numbers have been copied out by now; the keyword calls below use the same stack.
    arg_drop(ctx, n);
    // Telling the system that a saver runs was only ever needed on the oldest Windows;
    // this platform reports an NT system, where it is not done.
    if (!small && ctx->present) {
        bool desktop_size = width == desk_w && height == desk_h;
        if (!window_back(ctx)->has_back_brush && !desktop_size) keyword_call(ctx, kw_windowbackground, {word("black")});
        if (desktop_size) keyword_call(ctx, kw_windowposition, {cell_from_int32(0), cell_from_int32(0)});
        keyword_call(ctx, kw_windowstyle, {word("popup")});
    }
    keyword_call(ctx, kw_windowsize, {cell_from_int32(width), cell_from_int32(height), cell_from_int32(depth)});
    if (!small && ctx->present) {
        mouse_display_set(ctx, !bound);
        // Clicks made before the saver started must not end it.
        event_flush_clicks(ctx);
        if (bound) keyword_call(ctx, kw_windowfloattop, {cell_from_int32(1)});
    }
    // The time is stored before the flag: an event thread that sees the watch armed must also see
    // this start time, or it would measure the grace time from an older one.
    std::atomic_ref<uint64_t>(process_state.saver_armed_time).store(clock_now());
    set_byte(process_state.saver_armed, arm ? 1 : 0);
}

void kw_screnable(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    // Without an argument the desktop's screen saver is allowed.
    bool allow = n == 0 || cell_to_onoff(ctx, ctx->stack_top[0]) != 0;
    arg_drop(ctx, n);
    plat::display_allow_screensaver(allow);
}

void kw_scrvalueget(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    std::string value;
    if (n > 0) {
        std::string key = cell_text(ctx, ctx->stack_top[0]);
        value = plat::profile_get(plat::profile_path("control.ini"), settings_section(ctx).c_str(), key.c_str(), 1024);
    }
    arg_drop(ctx, n);
    // A string is pushed in each case, an empty one when no key was given.
    vm_push(ctx, text_cell(ctx, value.data(), static_cast<int64_t>(value.size())));
}

void kw_scrvalueset(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n > 0) {
        std::string key = cell_text(ctx, ctx->stack_top[0]);
        // With a key alone the value goes on as a null pointer, not as an empty string, so the two
        // calls stay distinct.
        std::string value = n > 1 ? cell_text(ctx, ctx->stack_top[1]) : std::string();
        plat::profile_set(plat::profile_path("control.ini"), settings_section(ctx).c_str(), key.c_str(),
                          n > 1 ? value.c_str() : nullptr);
    }
    arg_drop(ctx, n);
    vm_push(ctx, text_cell(ctx, "", 0));
}
