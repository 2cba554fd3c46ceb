/*
 * Turns a running script's state into text lines and hands them to registered window callbacks and
 * a log. The yield runs debug_hook, which polls the windows, then refreshes whichever view has its
 * flag set (redraw_flag or vars_changed). Script variables and window buttons meet in the same
 * context fields: debug_mode is 0 for off, positive for running with the view updated, and
 * negative for stepping. Commands just change those fields; the window_sync path later opens or
 * closes windows to match. A refresh in step mode blocks inside debug_refresh until a step credit
 * arrives or the wait is called off.
 */
#include "engine/debugger.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/array.h"
#include "engine/array_record.h"
#include "engine/context.h"
#include "engine/errors.h"
#include "engine/heap.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/object_table.h"
#include "engine/opcodes.h"
#include "engine/sysvars.h"
#include "engine/variables.h"
#include "engine/yield.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/event_pump.h"

namespace {

// Written once at start-up.
debug_window_ops g_ops{};
// Indexed by object kind; a null entry makes shown() fall back to the kind word and the plain
// value. The size must agree with the kind < 64 checks in shown() and debug_describe_register.
debug_describe_fn g_describe[64]{};

constexpr int32_t STACK_SHOWN = 17, LISTING_LINES = 14, LINE_CHARS = 255, VALUE_CHARS = 256;
const char* const DASHES = "----------------      ----------------------------------------";

// Null when the context or its debugger part is absent; the sync, refresh and log functions then
// return without doing anything.
debugger_state* state_of(script_context* ctx) { return ctx ? ctx->debugger : nullptr; }

// Tests just the stored pointer. window_alive also asks the presentation, so a window can exist
// here while no longer being alive.
bool window_exists(script_context* ctx, int32_t which) {
    debugger_state* s = state_of(ctx);
    return s && s->window[which];
}
bool window_alive(script_context* ctx, int32_t which) {
    return window_exists(ctx, which) && g_ops.alive && g_ops.alive(ctx, which);
}
bool any_window(script_context* ctx) { return window_exists(ctx, DEBUG_WINDOW) || window_exists(ctx, VARIABLES_WINDOW); }

// The slot is cleared even when no close callback is registered, so window_exists turns false
// either way.
void window_close(script_context* ctx, int32_t which) {
    if (window_exists(ctx, which) && g_ops.close) g_ops.close(ctx, which);
    if (debugger_state* s = state_of(ctx)) s->window[which] = nullptr;
}

// Opens or closes one window to match its variable (not re-entered).
void window_sync(script_context* ctx, int32_t which, bool wanted) {
    debugger_state* s = state_of(ctx);
    if (!s || s->in_sync[which]) return;
    // Guards the callbacks below: a nested sync of the same window while one is being opened or
    // closed returns at once.
    s->in_sync[which] = 1;
    if (!wanted) {
        window_close(ctx, which);
    } else if (!s->window[which] && !s->open_failed[which]) {
        // A window that cannot be made is not tried again at every instruction.
        if (!g_ops.open || !g_ops.open(ctx, which)) {
            // On success the open callback itself must have filled window[which]; nothing is
            // stored here, and a slot left null would make the next sync open the window again.
            s->window[which] = nullptr;
            s->open_failed[which] = 1;
        }
    }
    s->in_sync[which] = 0;
}

// The log: LUMORA_DEBUG_LOG's file, else standard error while windows live in memory.
std::FILE* log_of(script_context* ctx) {
    debugger_state* s = state_of(ctx);
    if (!s) return nullptr;
    // The choice of log is made once per context, so a later change of the environment has no
    // effect. If the named file cannot be opened the log stays null; there is no fall back to
    // standard error.
    if (!s->log_checked) {
        s->log_checked = 1;
        const char* name = std::getenv("LUMORA_DEBUG_LOG");
        if (name && *name) {
            s->log = std::fopen(name, "w");
            // debug_release closes the log on the strength of this flag, which keeps it from
            // closing stderr.
            s->log_owned = s->log != nullptr;
        } else if (plat::display_headless()) {
            s->log = stderr;
        }
    }
    return s->log;
}

// When heads is given it must have an entry for each part; a null entry means that part has no
// heading.
void log_block(std::FILE* f, const char* title, std::initializer_list<const std::vector<std::string>*> parts,
               const char* const* heads) {
    std::fputs(title, f);
    std::fputc('\n', f);
    int i = 0;
    for (auto* lines : parts) {
        if (heads && heads[i]) {
            std::fputs(heads[i], f);
            std::fputc('\n', f);
        }
        // Control bytes are written as \xHH, so that each line stays one line and no
        // text of the script's can drive a terminal.
        std::vector<char> b;
        for (auto& l : *lines) {
            // A byte grows to at most the four characters of \xHH, and one more place is kept for
            // a terminator: a 10-byte line gets 41 bytes.
            b.resize(l.size() * 4 + 1);
            size_t n = error_text_escape(l.data(), l.size(), b.data(), b.size());
            std::fwrite(b.data(), 1, n, f);
            std::fputc('\n', f);
        }
        i++;
    }
    std::fputc('\n', f);
    // Flushed after each block, so the log is up to date while the script sits in a step wait or
    // if the process ends abruptly.
    std::fflush(f);
}

// Three is a minimum width, not a limit: 7 gives "  7" and 1234 gives "1234".
std::string number3(int64_t v) {
    char b[32];
    std::snprintf(b, sizeof b, "%3lld", static_cast<long long>(v));
    return b;
}

std::string value_text(script_context* ctx, value_cell c) {
    char b[VALUE_CHARS];
    int32_t n = cell_format(ctx, b, c, sizeof b);
    // A negative length from cell_format counts as empty text, as the cast to size_t would
    // otherwise ask for a huge string.
    return std::string(b, static_cast<size_t>(n < 0 ? 0 : n));
}

// The kind words of the Variables list, by kind.
const char* kind_word(int32_t kind) {
    switch (kind) {
    case OBJ_INVALID: return "INVALID ";
    case OBJ_LABEL: return "LABEL ";
    case OBJ_INSTANCE: return "INSTANCE ";
    case OBJ_PROGRAM: return "PROGRAM ";
    case OBJ_STACK: return "STACK ";
    case OBJ_TIMER: return "TIMER ";
    case OBJ_DLL: return "DLL ";
    case OBJ_DLLFUNC: return "DLLFUNC ";
    case OBJ_MEMBUF: return "MEMBUF ";
    case OBJ_MEMDATA: return "MEMDATA ";
    case OBJ_FILE: return "FILE ";
    case OBJ_FILEDATA: return "FILEDATA ";
    case OBJ_QZ: return "QZ ";
    case OBJ_AREA: return "AREA ";
    case OBJ_BITMASK: return "BITMASK ";
    case OBJ_WHEN: return "WHEN ";
    default: return nullptr;
    }
}

// A value as the Variables list shows it.
std::string shown(script_context* ctx, value_cell c) {
    if (const object_slot* slot = obj_live_cell(c)) {
        int32_t kind = slot->kind;
        // A registered describer has the first say and its text is used as it stands, without the
        // prefix from kind_word. The returned length is clamped to the buffer: -1 becomes 0 and
        // 300 becomes 255.
        if (kind >= 0 && kind < 64 && g_describe[kind]) {
            char b[VALUE_CHARS];
            int32_t n = g_describe[kind](ctx, c, b, sizeof b);
            return std::string(b, static_cast<size_t>(std::clamp(n, 0, VALUE_CHARS - 1)));
        }
        if (const char* word = kind_word(kind)) return word + value_text(ctx, c);
    }
    return value_text(ctx, c);
}

// Works depth first: an entry whose value is an array gives a line with its key, then its own
// entries one level deeper. A cell that is no array gives one line and a blank one.
void list_array(script_context* ctx, value_cell cell, int32_t depth, std::vector<std::string>* out,
                std::vector<uint32_t>* path) {
    array_object* a = array_of(cell);
    if (!a) {
        out->push_back(debug_format_variable(ctx, cell, nullptr, depth));
        out->emplace_back();
        return;
    }
    // An array that holds itself (or an array around it) is listed once on the path.
    uint32_t self = cell.hi;
    for (uint32_t p : *path)
        if (p == self) return;
    // The path holds the arrays being listed right now, not those already finished, so an array
    // reached through two separate entries is listed twice while a cycle is cut. With A holding B
    // under x and B holding A under y, listing A gives x, then y below it, and stops.
    path->push_back(self);
    static const std::string retpc = "_retpc", retsp = "_retsp";
    for (int32_t i = 0; i < a->count; i++) {
        // Each entry is read again: showing a value runs no script, but stays safe.
        a = array_of(cell);
        if (!a || i >= a->count) break;
        value_cell key = a->entries[i].key, value = a->entries[i].value;
        if (array_of(value)) {
            out->push_back(debug_format_variable(ctx, key, nullptr, depth));
            list_array(ctx, value, depth + 1, out, path);
            continue;
        }
        // The call bookkeeping entries are left out of the list. A key is compared by its text, so
        // a variable of either name is hidden in whatever array it appears.
        if (obj_live_of_kind(key, OBJ_STRING)) {
            std::string k = value_text(ctx, key);
            if (k == retpc || k == retsp) continue;
        }
        out->push_back(debug_format_variable(ctx, key, &value, depth));
    }
    // Must pair with the push above; the early break in the loop also comes through here.
    path->pop_back();
}

// What the yield runs: the debugger's hook while anything of it is on.
void debug_yield_work(script_context* ctx, bool) {
    if (ctx->debug_mode != 0 || ctx->redraw_flag || ctx->vars_window != 0 || any_window(ctx)) debug_hook(ctx);
}
// debug_mode is not tested by itself: the places here that change it also raise redraw_flag, and
// an open window keeps the answer true after that.
bool debug_wants_attention(const script_context* ctx) {
    return ctx->redraw_flag || ctx->vars_window != 0 ||
           (ctx->debugger && (ctx->debugger->window[0] || ctx->debugger->window[1]));
}

// No field is set here, while the rest of the code takes null windows and zero flags as the
// starting state, so heap_alloc has to supply zeroed memory.
void debug_make(script_context* ctx) {
    ctx->debugger = static_cast<debugger_state*>(heap_alloc(sizeof(debugger_state)));
}
void debug_release(script_context* ctx) {
    debugger_state* s = ctx->debugger;
    if (!s) return;
    // The windows go first, since window_close finds them through ctx->debugger, which is freed
    // last.
    window_close(ctx, DEBUG_WINDOW);
    window_close(ctx, VARIABLES_WINDOW);
    if (s->log_owned) std::fclose(s->log);
    heap_free_and_clear(&ctx->debugger);
}

}  // namespace

void debug_windows_register(const debug_window_ops& ops) { g_ops = ops; }

// A kind outside 0 to 63 is ignored, and a second registration for a kind replaces the first.
void debug_describe_register(int32_t kind, debug_describe_fn fn) {
    if (kind >= 0 && kind < 64) g_describe[kind] = fn;
}

const char* debug_opcode_name(uint32_t opcode) {
    // An entry's position is its opcode, so the empty strings hold places: 28 is "ADD _CALL" and
    // 62 is "PUSH2BYTES". An entry added or removed in the middle would shift the names after it.
    static const char* const names[64] = {
        "",
        "_LABEL",
        "_LINE",
        "_CALL",
        "_POP",
        "_TAIL",
        "_CALL _POP",
        "_GOTO",
        "_IF",
        "_IFNOT",
        "_RETURN",
        "_TAIL _TAIL",
        "_LINE _TAIL",
        "_LINE _TAIL _TAIL",
        "_IDLEGOTO",
        "",
        "",
        "NULL _CALL",
        "AT _CALL",
        "ARRAY _CALL",
        "SET _CALL",
        "LOCAL _CALL",
        "GLOBAL _CALL",
        "STRCAT _CALL",
        "NOT _CALL",
        "LOGNOT _CALL",
        "NEGATE _CALL",
        "POSITIVE _CALL",
        "ADD _CALL",
        "SUBTRACT _CALL",
        "MULTIPLY _CALL",
        "DIVIDE _CALL",
        "MODULUS _CALL",
        "EQUAL _CALL",
        "NOTEQUAL _CALL",
        "LESSTHAN _CALL",
        "GREATERTHAN _CALL",
        "EQUALLESSTHAN _CALL",
        "EQUALGREATERTHAN _CALL",
        "AND _CALL",
        "OR _CALL",
        "XOR _CALL",
        "LOGAND _CALL",
        "LOGOR _CALL",
        "SHIFTLEFT _CALL",
        "SHIFTRIGHT _CALL",
        "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
        "PUSH2BYTES",
        "PUSH3BYTES",
    };
    return opcode < 64 ? names[opcode] : "";
}

void debug_stack_lines(script_context* ctx, std::vector<std::string>* out) {
    out->clear();
    int32_t depth = vm_depth(ctx);
    // The top of the stack is stack_top[0] and deeper cells follow it. With a depth of 20, cells
    // 16 down to 0 are listed, so the top comes last and the three deepest are left out.
    int32_t n = depth < STACK_SHOWN ? depth : STACK_SHOWN;
    for (int32_t i = n - 1; i >= 0; i--) {
        value_cell c = ctx->stack_top[i];
        char head[48];
        std::snprintf(head, sizeof head, "%2d  %08X%08X : ", i, c.hi, c.lo);
        std::string line = head + value_text(ctx, c);
        if (line.size() > LINE_CHARS) line.resize(LINE_CHARS);
        out->push_back(std::move(line));
    }
}

void debug_listing_lines(script_context* ctx, std::vector<std::string>* out) {
    out->clear();
    const int32_t count = ctx->code ? ctx->code_count : 0, pc = ctx->pc;
    // Normally the window of 14 words starts two before the program counter: pc 50 of 100 words
    // shows 48 to 61. Near the end it is pinned to the last 14: at pc 95, 100 < 106 holds and the
    // start is 86. The sum is 64-bit so a large pc cannot overflow it, and code shorter than 14
    // words starts at 0.
    int32_t start = pc - 2;
    if (int64_t{count} < int64_t{pc} + 11) start = count - LISTING_LINES;
    if (start < 0) start = 0;
    for (int32_t i = start; i < count && i < start + LISTING_LINES; i++) {
        uint32_t w = ctx->code[i];
        char head[24];
        std::snprintf(head, sizeof head, "%08X      ", w);
        std::string line = head;
        auto add_value = [&](value_cell c) {
            std::string t = value_text(ctx, c);
            // An empty text would leave no trace in the line, so a pair of quotes stands for it.
            line += t.empty() ? "\"\"" : t;
            line += ' ';
        };
        if (word_is_instruction(w)) {
            uint32_t op = word_opcode(w), operand = word_operand(w);
            // The byte pushes' operands are bytes, not objects.
            if (op != OP_PUSH2 && op != OP_PUSH3) {
                // The operand is written before the opcode name, so an immediate 5 with opcode 28
                // reads "5 ADD _CALL". A zero operand that is not immediate means there is none.
                if (operand_is_immediate(operand)) {
                    line += std::to_string(operand_immediate(operand));
                    line += ' ';
                } else if (operand != 0) {
                    // The operand lacks the tag bits of an object reference, so they are put back
                    // first. A reference to an object that is no longer live is left out of the
                    // line.
                    value_cell ref = cell_ref(WORD_TAG_INSTRUCTION | operand);
                    if (obj_live_cell(ref)) add_value(ref);
                }
            }
            if (op != 0) {
                line += debug_opcode_name(op);
                line += ' ';
            }
        } else {
            add_value(cell_from_word(ctx, w));
        }
        // The rules go directly above and below the current word; they come on top of the 14
        // listing lines.
        if (i == pc) out->push_back(DASHES);
        out->push_back(std::move(line));
        if (i == pc) out->push_back(DASHES);
        // The end word itself is shown, and nothing after it.
        if (word_is_end(w)) break;
    }
}

std::string debug_format_variable(script_context* ctx, value_cell cell, const value_cell* value, int32_t depth) {
    // Eight spaces for each level: depth 2 indents by 16. A negative depth counts as 0, and a null
    // value gives the name alone.
    std::string line(static_cast<size_t>(8 * (depth > 0 ? depth : 0)), ' ');
    line += shown(ctx, cell);
    if (value) {
        line += " = ";
        line += shown(ctx, *value);
    }
    return line;
}

void debug_list_array(script_context* ctx, value_cell cell, int32_t depth, std::vector<std::string>* out) {
    std::vector<uint32_t> path;
    list_array(ctx, cell, depth, out, &path);
}

void debug_list_scopes(script_context* ctx, std::vector<std::string>* out) {
    out->clear();
    // Calls may still be held as call records, so these are settled before ctx->frames is read.
    if (ctx->call_record_count) call_records_settle(ctx);
    array_object* f = array_of(ctx->frames);
    if (!f) return;
    for (int32_t i = f->count - 1; i >= 0; i--) {
        // Fetched again on each pass, because the listing of the previous scope came in between;
        // the loop ends if the array is gone or has become shorter.
        f = array_of(ctx->frames);
        if (!f || i >= f->count) break;
        value_cell key = f->entries[i].key, scope = f->entries[i].value;
        if (!cell_is_int(key)) continue;
        int64_t level = cell_int64(key);
        // Entries for levels above the current one do not belong to an active scope and are
        // skipped.
        if (level > ctx->scope_level || level < 0) continue;
        // Level 0 is tested first, so at scope level 0 the one scope is called GLOBAL and not
        // LOCAL. At scope level 3 the titles are LOCAL for 3, LOCAL1 for 2, LOCAL2 for 1 and
        // GLOBAL for 0.
        if (level == 0) out->push_back("GLOBAL");
        else if (level == ctx->scope_level) out->push_back("LOCAL");
        else out->push_back("LOCAL" + std::to_string(ctx->scope_level - level));
        debug_list_array(ctx, scope, 1, out);
    }
}

void debug_window_sync(script_context* ctx) { window_sync(ctx, DEBUG_WINDOW, ctx->debug_mode != 0); }
void debug_vars_window_sync(script_context* ctx) { window_sync(ctx, VARIABLES_WINDOW, ctx->vars_window != 0); }

void debug_vars_refresh(script_context* ctx) {
    debugger_state* s = state_of(ctx);
    if (!s || s->in_refresh[VARIABLES_WINDOW]) return;
    s->in_refresh[VARIABLES_WINDOW] = 1;
    // Syncing comes before the liveness test, so a window opened by this very call is filled at
    // once.
    debug_vars_window_sync(ctx);
    if (ctx->vars_window != 0) {
        bool alive = window_alive(ctx, VARIABLES_WINDOW);
        std::FILE* log = log_of(ctx);
        // Building the lines walks every listed scope, so it is skipped when there is neither a
        // live window nor a log to take them.
        if (alive || log) {
            std::vector<std::string> lines;
            debug_list_scopes(ctx, &lines);
            if (alive && g_ops.show_variables) g_ops.show_variables(ctx, lines);
            if (log) log_block(log, "Variables", {&lines}, nullptr);
        }
    }
    // Cleared even when nothing was shown; otherwise the hook would come back here at each
    // instruction.
    ctx->vars_changed = 0;
    s->in_refresh[VARIABLES_WINDOW] = 0;
}

void debug_refresh(script_context* ctx) {
    debugger_state* s = state_of(ctx);
    if (!s || s->in_refresh[DEBUG_WINDOW]) return;
    s->in_refresh[DEBUG_WINDOW] = 1;
    // With debug_mode at 0 this closes the window, and the branch below then has nothing left to
    // draw.
    debug_window_sync(ctx);
    if (ctx->debug_mode == 0) {
        ctx->redraw_flag = 0;
        s->in_refresh[DEBUG_WINDOW] = 0;
        return;
    }
    bool alive = window_alive(ctx, DEBUG_WINDOW);
    std::FILE* log = log_of(ctx);
    if (alive || log) {
        debug_view v;
        v.depth = number3(vm_depth(ctx));
        v.line = number3(ctx->line);
        v.pc = number3(ctx->pc);
        v.objects = number3(g_objects.highest);
        debug_stack_lines(ctx, &v.stack);
        debug_listing_lines(ctx, &v.listing);
        if (alive && g_ops.show_debug) g_ops.show_debug(ctx, v);
        if (log) {
            std::string fields[4] = {"Line Number " + v.line, "Program Counter " + v.pc,
                                     "Data Stack Depth " + v.depth, "Item Dictionary Size " + v.objects};
            std::vector<std::string> head(fields, fields + 4);
            static const char* const heads[] = {nullptr, "Data Stack", "Listing"};
            log_block(log, "Lumora Debug", {&head, &v.stack, &v.listing}, heads);
        }
    }
    // Cleared before the wait, not after it: a Close pressed during the wait sets debug_mode to 0
    // and raises this flag again, and the next hook needs the flag to come back here and close the
    // window.
    ctx->redraw_flag = 0;
    // Step mode: one instruction for each press of "Step". Stopping the script, closing
    // the window or leaving step mode ends the wait.
    while (ctx->stop_code.load() == 0 && ctx->debug_mode < 0 && window_alive(ctx, DEBUG_WINDOW)) {
        // Each credit lets one refresh through. Two presses of Step before the script gets here
        // leave two credits, so the following refresh passes without waiting.
        if (ctx->step_credit > 0) {
            ctx->step_credit--;
            break;
        }
        if (g_ops.poll) g_ops.poll(ctx, true);
        // The script is held in this loop and the hook does not run, so a Variables window asked
        // for or refreshed during the wait has to be served here.
        if (ctx->vars_changed && (ctx->vars_window != 0 || window_exists(ctx, VARIABLES_WINDOW)))
            debug_vars_refresh(ctx);
        // Goes straight back to spend the credit, without pumping or sleeping first.
        if (ctx->step_credit > 0) continue;
        // Sleeps when there was no message to handle, which keeps the wait from using a whole
        // processor.
        if (plat::pump_thread_messages(32) == 0) plat::sleep_ms(1);
    }
    s->in_refresh[DEBUG_WINDOW] = 0;
}

void debug_hook(script_context* ctx) {
    // Polled first, so that what a button changes takes effect in the same pass.
    if (any_window(ctx) && g_ops.poll) g_ops.poll(ctx, false);
    if (ctx->debug_mode != 0) ctx->redraw_flag = 1;
    if (ctx->vars_changed && (ctx->vars_window != 0 || window_exists(ctx, VARIABLES_WINDOW))) debug_vars_refresh(ctx);
    // Handles a Variables window switched off with no change pending: the line above then does
    // nothing, and this one closes it.
    if (ctx->vars_window == 0 && window_exists(ctx, VARIABLES_WINDOW)) debug_vars_window_sync(ctx);
    // Comes last because it may block in step mode; the Variables window is already up to date by
    // then.
    if (ctx->redraw_flag) debug_refresh(ctx);
}

void debug_command(script_context* ctx, int32_t which, int32_t id) {
    // The window has to be told apart before the id, since both use 9: Refresh here, Variables in
    // the Debug window.
    if (which == VARIABLES_WINDOW) {
        if (id == VARS_ID_REFRESH) ctx->vars_changed = 1;
        return;
    }
    switch (id) {
    case DEBUG_ID_CLOSE:
        debug_window_closed(ctx, DEBUG_WINDOW);
        break;
    case DEBUG_ID_VARIABLES:
        ctx->vars_window = 1;
        ctx->vars_changed = 1;
        break;
    case DEBUG_ID_STEP:
        // In step mode a press grants one instruction. While the script runs freely (a positive
        // mode) the first press just switches to step mode, with the credit at zero so that the
        // script halts at the next refresh instead of slipping past it.
        if (ctx->debug_mode <= 0) {
            ctx->step_credit++;
        } else {
            ctx->debug_mode = -1;
            ctx->redraw_flag = 1;
            ctx->step_credit = 0;
        }
        break;
    case DEBUG_ID_RESUME:
        // A positive mode fails the debug_mode < 0 test, which ends a wait in debug_refresh;
        // leftover credits are dropped so they cannot skip a later stop.
        ctx->debug_mode = 1;
        ctx->redraw_flag = 1;
        ctx->step_credit = 0;
        break;
    default:
        break;
    }
    window_request_attention();
}

void debug_window_closed(script_context* ctx, int32_t which) {
    if (which == VARIABLES_WINDOW) {
        ctx->vars_window = 0;
    } else {
        // The slot is not cleared here. The raised flag brings debug_refresh round, whose sync
        // sees mode 0 and closes the window; for the Variables window the hook does the same from
        // vars_window.
        ctx->debug_mode = 0;
        ctx->redraw_flag = 1;
        ctx->step_credit = 0;
    }
    window_request_attention();
}

void debug_character(script_context* ctx, int32_t code) {
    // The default is 27, the character code of Esc. A value of 0 turns the key off, even for a
    // character of code 0.
    int32_t esc = sysvar_int_value(ctx, SV_sysesc, 27);
    if (esc != 0 && code == esc) error_raise(ctx, STOP_QUIET);
}

namespace {
// var_debug and var_variables: read or set the field, then mark the window for a
// refresh and open or close it to match.
void window_variable(script_context* ctx, int32_t* field, uint8_t* refresh, void (*sync)(script_context*)) {
    // No argument means a read, which pushes the field. Otherwise the topmost argument is the new
    // value, and the n arguments are dropped before the window is synced.
    int32_t n = arg_unframe(ctx);
    if (n == 0) {
        vm_push_int(ctx, *field);
    } else {
        value_cell arg = ctx->stack_top[0];
        // The low 32 bits are kept: 4294967295 becomes -1, which for debug_mode means stepping.
        int64_t v = cell_is_int(arg) ? cell_int64(arg) : cell_to_int(ctx, arg);
        *field = static_cast<int32_t>(static_cast<uint32_t>(v));
        arg_drop(ctx, n);
    }
    *refresh = 1;
    window_request_attention();
    // Opens or closes the window right away instead of leaving it to the next hook.
    sync(ctx);
}
}  // namespace

void kw_var_debug(script_context* ctx) { window_variable(ctx, &ctx->debug_mode, &ctx->redraw_flag, debug_window_sync); }
void kw_var_variables(script_context* ctx) {
    window_variable(ctx, &ctx->vars_window, &ctx->vars_changed, debug_vars_window_sync);
}

// This handler and the ones below go through sysvar_int on a slot of ctx->sysvars; unlike the two
// above, they raise no refresh flag here and sync no window.
void kw_var_debugexit(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_debugexit], 0); }
void kw_var_debugmp3(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_debugmp3], 0); }
void kw_var_debugnet(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_debugnet], 0); }
void kw_var_debugprofile(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_debugprofile], 0); }
void kw_var_debugsystemlist(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_debugsystemlist], 0); }
void kw_var_debugtrack(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_debugtrack], 0); }
void kw_var_debugwav(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_debugwav], 0); }

void debugger_register() {
    context_hooks_add({debug_make, nullptr, debug_release});
    // Everything that turns the hook's work on asks for attention.
    yield_hooks_add({debug_yield_work, debug_wants_attention, nullptr, true});
    // Lets error reporting bring the Debug window up to date through the same function as the
    // hook; in step mode that call also waits for a step.
    error_report_refresh_set(debug_refresh);
}
