/*
 * Implements the script's system variables as handlers that both read and assign: called without
 * an argument a handler pushes the value, called with arguments it stores the first. The values
 * sit in the context's sysvars cells, where nil means not set yet and gives way to a default on
 * the first read, except for the flags, which are bytes of process_state and so shared by the
 * whole process. Handlers for derived texts, such as the program's path, fill a nil cell first and
 * then hand over to sysvar_string.
 */
#include "engine/sysvars.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "engine/clock.h"
#include "engine/context.h"
#include "engine/heap.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/object_table.h"
#include "engine/process_state.h"
#include "engine/version.h"
#include "platform/program_info.h"

process_state_record process_state;
// Empty until process_entry_argv stores the vector here. It keeps the caller's pointer, so the
// vector has to outlive its users.
command_line_words process_arguments = {0, nullptr};

namespace {

// Pushes a copy of the cell; the stack holds a reference of its own.
void push_copy(script_context* ctx, value_cell c) {
    cell_addref(c);
    vm_push(ctx, c);
}

// Whether the handler was called without an argument.
bool called_to_read(const script_context* ctx) { return vm_depth(ctx) == ctx->marker_depth; }

// Stores an interned STRING of the text; the cell holds its reference.
void store_text(script_context* ctx, value_cell* cell, const char* text, int32_t length) {
    cell_store(cell, text_cell(ctx, text, length));
}

// The program file's full path, read once and kept. Linux paths fit in 4095 bytes.
struct program_path_record {
    char text[4096];
    int32_t length;
    int32_t name_start;  // just past the last '/'
    bool read;
};
program_path_record program_path;

const program_path_record& program_path_get() {
    // The path is read once even if that fails: a negative n becomes length 0, and the empty path
    // is kept for later calls.
    if (!program_path.read) {
        int32_t n = plat::program_file_path(program_path.text, sizeof program_path.text);
        int32_t limit = static_cast<int32_t>(sizeof program_path.text) - 1;
        program_path.length = n < 0 ? 0 : (n > limit ? limit : n);
        program_path.text[program_path.length] = 0;
        const char* slash = std::strrchr(program_path.text, '/');
        // For /opt/x/prog the last slash is at 6, so name_start is 7: the first 7 bytes are the
        // directory with its slash, the other 4 the name. With no slash the directory is empty.
        program_path.name_start = slash ? static_cast<int32_t>(slash - program_path.text) + 1 : 0;
        program_path.read = true;
    }
    return program_path;
}

}  // namespace

// Without an argument, a nil cell takes the default before the push, so later reads find it there
// and def no longer counts. With arguments, the first is converted and stored, and arg_drop clears
// all n.
void sysvar_int(script_context* ctx, value_cell* cell, int32_t def) {
    int32_t n = arg_unframe(ctx);
    if (n == 0) {
        if (cell_is_nil(*cell)) *cell = cell_from_int32(def);
        push_copy(ctx, *cell);
        return;
    }
    value_cell arg = ctx->stack_top[0];
    int64_t v = cell_is_int(arg) ? cell_int64(arg) : cell_to_int(ctx, arg);
    // Wider integers keep their low 32 bits: 4294967297 is stored as 1, and 2147483648 as
    // -2147483648.
    cell_store(cell, cell_from_int32(static_cast<int32_t>(static_cast<uint32_t>(v))));
    arg_drop(ctx, n);
}

// Follows the same steps as sysvar_int, but the argument is converted to a double and stored in a
// new cell.
void sysvar_float(script_context* ctx, value_cell* cell, double def) {
    int32_t n = arg_unframe(ctx);
    if (n == 0) {
        if (cell_is_nil(*cell)) *cell = cell_from_double(ctx, def);
        push_copy(ctx, *cell);
        return;
    }
    double x = cell_to_double(ctx, ctx->stack_top[0]);
    cell_store(cell, cell_from_double(ctx, x));
    arg_drop(ctx, n);
}

// A STRING argument is moved into the cell and other values are converted first. Nil is stored as
// it is, so assigning nil brings the default back at the next read.
void sysvar_string(script_context* ctx, value_cell* cell, const char* def) {
    int32_t n = arg_unframe(ctx);
    if (n == 0) {
        if (cell_is_nil(*cell)) *cell = cell_ref(string_intern_literal(def));
        push_copy(ctx, *cell);
        return;
    }
    // Move the first argument into the cell; the drop below then skips it.
    value_cell v = ctx->stack_top[0];
    ctx->stack_top[0] = NIL_CELL;
    if (!cell_is_nil(v) && !obj_live_of_kind(v, OBJ_STRING)) {
        value_cell text = cell_to_string(ctx, v);
        // Released after the conversion, which still reads it. The stack slot is nil by now, so
        // arg_drop won't release it again.
        cell_release(v);
        v = text;
    }
    cell_store(cell, v);
    arg_drop(ctx, n);
}

// Uses no cell and no default: the value is the byte itself, written as 0 or 1. Relaxed order is
// enough for a lone flag but orders no other data around it.
void sysvar_flag(script_context* ctx, uint8_t* byte) {
    // The window threads read these bytes without a lock.
    std::atomic_ref<uint8_t> flag(*byte);
    int32_t n = arg_unframe(ctx);
    if (n == 0) {
        vm_push_int(ctx, flag.load(std::memory_order_relaxed) ? 1 : 0);
        return;
    }
    flag.store(cell_to_onoff(ctx, ctx->stack_top[0]) != 0 ? 1 : 0, std::memory_order_relaxed);
    arg_drop(ctx, n);
}

// Prints the low half of version_ms with at least four digits and the two halves of version_ls
// with at least two each, so 0x0003000F ends the text with 0315. Three halves of 65535 give 15
// digits, which with the terminator just fill the 16 bytes the buffer must have.
int32_t sysvar_version_date(char* buffer, uint32_t version_ms, uint32_t version_ls) {
    int written = std::snprintf(buffer, 16, "%04u%02u%02u", static_cast<unsigned>(version_ms & 0xFFFF),
                                static_cast<unsigned>(version_ls >> 16), static_cast<unsigned>(version_ls & 0xFFFF));
    return written < 0 ? 0 : written;
}

void kw_var_lumora(script_context* ctx) {
    value_cell* cell = &ctx->sysvars[SV_lumora];
    // The text is worked out just for a read of an unset cell. This has to come before
    // sysvar_string, which takes the argument frame down and would put "" into a nil cell.
    if (cell_is_nil(*cell) && called_to_read(ctx)) {
        char text[16];
        int32_t length = sysvar_version_date(text, FILE_VERSION_MS, FILE_VERSION_LS);
        store_text(ctx, cell, text, length);
    }
    sysvar_string(ctx, cell, "");
}

void kw_var_commandline(script_context* ctx) {
    value_cell* cell = &ctx->sysvars[SV_commandline];
    if (cell_is_nil(*cell) && called_to_read(ctx)) {
        // The first call asks for the length; the second fills a buffer one byte larger, for the
        // terminator.
        int32_t length = plat::program_command_line(nullptr, 0);
        // INT32_MAX is ruled out because length + 1 would overflow.
        if (length < 0 || length == INT32_MAX) length = 0;
        auto* text = static_cast<char*>(heap_alloc(static_cast<size_t>(length) + 1));
        if (text) {
            int32_t got = plat::program_command_line(text, length + 1);
            store_text(ctx, cell, text, got < length ? got : length);
            heap_free(text);
        } else {
            error_out_of_memory(ctx);
        }
    }
    sysvar_string(ctx, cell, "");
}

void kw_var_palordirectory(script_context* ctx) {
    value_cell* cell = &ctx->sysvars[SV_palordirectory];
    if (cell_is_nil(*cell) && called_to_read(ctx)) {
        const program_path_record& path = program_path_get();
        store_text(ctx, cell, path.text, path.name_start);
    }
    sysvar_string(ctx, cell, "");
}

void kw_var_palorname(script_context* ctx) {
    value_cell* cell = &ctx->sysvars[SV_palorname];
    if (cell_is_nil(*cell) && called_to_read(ctx)) {
        const program_path_record& path = program_path_get();
        store_text(ctx, cell, path.text + path.name_start, path.length - path.name_start);
    }
    sysvar_string(ctx, cell, "");
}

void kw_var_palorpath(script_context* ctx) {
    value_cell* cell = &ctx->sysvars[SV_palorpath];
    if (cell_is_nil(*cell) && called_to_read(ctx)) {
        const program_path_record& path = program_path_get();
        store_text(ctx, cell, path.text, path.length);
    }
    sysvar_string(ctx, cell, "");
}

void kw_var_scrabort(script_context* ctx) {
    // Reading or setting arms the screen saver's input check from now on.
    std::atomic_ref<uint64_t>(process_state.saver_armed_time).store(clock_now(), std::memory_order_relaxed);
    // A read leaves the flag as it is, though the time above has already moved.
    sysvar_flag(ctx, &process_state.saver_armed);
}

// From here on each handler ties a variable to its cell or flag. None is read-only: a script that
// assigns to true, pi or cr reads its own value back afterwards in that context.
void kw_var_animabort(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_animabort], 0); }
void kw_var_appuseshell32(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_appuseshell32], 1); }
void kw_var_cr(script_context* ctx) { sysvar_string(ctx, &ctx->sysvars[SV_cr], "\r"); }
void kw_var_crcr(script_context* ctx) { sysvar_string(ctx, &ctx->sysvars[SV_crcr], "\r\r"); }
void kw_var_crlf(script_context* ctx) { sysvar_string(ctx, &ctx->sysvars[SV_crlf], "\r\n"); }
void kw_var_errorcritical(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_errorcritical], 0); }
void kw_var_errorline(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_errorline], 0); }
void kw_var_errorload(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_errorload], 1); }
void kw_var_errormessage(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_errormessage], 1); }
void kw_var_errornumber(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_errornumber], 0); }
void kw_var_errorscript(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_errorscript], 0); }
void kw_var_errorstack(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_errorstack], 0); }
void kw_var_errortype(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_errortype], 0); }
void kw_var_false(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_false], 0); }
void kw_var_floatdegrees(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_floatdegrees], 0); }
void kw_var_floatdigits(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_floatdigits], -1); }
void kw_var_floateuropean(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_floateuropean], 0); }
void kw_var_floatround(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_floatround], 0); }
void kw_var_palorfocus(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_palorfocus], 1); }
void kw_var_palormultiple(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_palormultiple], 1); }
void kw_var_palorplatform(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_palorplatform], 0); }
void kw_var_palorruntime(script_context* ctx) { sysvar_flag(ctx, &process_state.bound); }
void kw_var_paloruser(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_paloruser], 0); }
void kw_var_palorversion(script_context* ctx) { sysvar_string(ctx, &ctx->sysvars[SV_palorversion], ""); }
void kw_var_palorwin32(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_palorwin32], 1); }
void kw_var_lf(script_context* ctx) { sysvar_string(ctx, &ctx->sysvars[SV_lf], "\n"); }
void kw_var_lflf(script_context* ctx) { sysvar_string(ctx, &ctx->sysvars[SV_lflf], "\n\n"); }
void kw_var_loge(script_context* ctx) { sysvar_float(ctx, &ctx->sysvars[SV_loge], 2.718281828459); }
void kw_var_loop(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_loop], 0); }
void kw_var_null(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_null], 0); }
void kw_var_pi(script_context* ctx) { sysvar_float(ctx, &ctx->sysvars[SV_pi], 3.14159265358979); }
void kw_var_quote(script_context* ctx) { sysvar_string(ctx, &ctx->sysvars[SV_quote], "\""); }
void kw_var_screnabled(script_context* ctx) { sysvar_flag(ctx, &process_state.saver_enabled); }
void kw_var_scriptbuffer(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_scriptbuffer], 0); }
void kw_var_scripterror(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_scripterror], 0); }
void kw_var_scriptname(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_scriptname], 0); }
void kw_var_scriptshutdown(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_scriptshutdown], 0); }
void kw_var_scriptsize(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_scriptsize], 0); }
// This is the flag read_options sets for /a; scrsettings and scrsmall below use those for /c and
// /p.
void kw_var_scrpassword(script_context* ctx) { sysvar_flag(ctx, &process_state.password); }
void kw_var_scrpreview(script_context* ctx) { sysvar_flag(ctx, &process_state.preview); }
void kw_var_scrsettings(script_context* ctx) { sysvar_flag(ctx, &process_state.settings); }
void kw_var_scrsmall(script_context* ctx) { sysvar_flag(ctx, &process_state.small); }
void kw_var_stack(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_stack], 1); }
void kw_var_true(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_true], 1); }

// Overwrites the cells without releasing what they held, so they must hold no reference, as when
// nil. A value set here wins over the default in the handler, which applies to nil cells.
void sysvar_default_ints(script_context* ctx, const sysvar_int_default* table, int count) {
    for (int i = 0; i < count; i++) ctx->sysvars[table[i].id] = cell_from_int32(table[i].value);
}

void sysvar_default_static(script_context* ctx, int id, const char* text) {
    ctx->sysvars[id] = cell_ref(string_intern_literal(text));
}

// Measures the text with strlen, so it ends at the first zero byte. As with the other defaults,
// the old cell is not released.
void sysvar_default_string(script_context* ctx, int id, const char* text) {
    ctx->sysvars[id] = cell_ref(string_intern(text, static_cast<int32_t>(std::strlen(text)), OBJ_STRING));
}
