// The debugger: the Debug window (the data stack, the line, the program counter, the
// object count and the code around the program counter, with stepping) and the
// Variables window (every scope with its variables), kept up to date from the
// per-instruction yield.
//
// This unit makes the windows' lines and runs the stepping; the windows themselves
// belong to the presentation, which registers them (debug_windows_register). The
// lines also go to a log each time the windows would refresh: the file named by
// LUMORA_DEBUG_LOG, or standard error when the windows live in memory and no file is
// named.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/value_cell.h"

struct script_context;

enum debug_window_which : int32_t { DEBUG_WINDOW = 0, VARIABLES_WINDOW = 1 };

// Control ids of the two windows.
inline constexpr int32_t DEBUG_ID_STEP = 1000, DEBUG_ID_RESUME = 1012, DEBUG_ID_CLOSE = 8, DEBUG_ID_VARIABLES = 9,
                         DEBUG_ID_STACK = 1001, DEBUG_ID_LISTING = 1005, DEBUG_ID_DEPTH = 1007,
                         DEBUG_ID_LINE = 1008, DEBUG_ID_PC = 1009, DEBUG_ID_OBJECTS = 1011;
inline constexpr int32_t VARS_ID_REFRESH = 9, VARS_ID_LIST = 1015;

// What the Debug window shows.
struct debug_view {
    std::string depth, line, pc, objects;  // "%3d" each
    std::vector<std::string> stack;         // deepest shown first
    std::vector<std::string> listing;
};

// The windows, as the presentation makes them. Every call is on the script thread.
struct debug_window_ops {
    // Makes and shows the window at its place; false when it cannot be made.
    bool (*open)(script_context* ctx, int32_t which);
    void (*close)(script_context* ctx, int32_t which);
    bool (*alive)(script_context* ctx, int32_t which);
    void (*show_debug)(script_context* ctx, const debug_view& view);
    void (*show_variables)(script_context* ctx, const std::vector<std::string>& lines);
    // Takes the windows' events, answering through debug_command, debug_window_closed
    // and debug_character. With `waiting`, the script waits for a step: windows in
    // memory with no input left answer as the default button would.
    void (*poll)(script_context* ctx, bool waiting);
};
void debug_windows_register(const debug_window_ops& ops);

// Describes an object of a kind for the Variables list (after its kind word);
// registered by the unit that owns the kind. Returns the length written.
using debug_describe_fn = int32_t (*)(script_context* ctx, value_cell c, char* out, int32_t size);
void debug_describe_register(int32_t kind, debug_describe_fn fn);

// The debugger's part of a context.
struct debugger_state {
    void* window[2];       // the presentation's windows (debug_window_which)
    uint8_t open_failed[2];  // a window could not be made: it is not tried again
    uint8_t in_sync[2], in_refresh[2];
    uint8_t log_checked;
    std::FILE* log;
    uint8_t log_owned;       // the log is a file of its own (not standard error)
};

// The handlers of var_debug and var_variables, and of the plain debugger variables.
void kw_var_debug(script_context* ctx);
void kw_var_variables(script_context* ctx);
void kw_var_debugexit(script_context* ctx);
void kw_var_debugmp3(script_context* ctx);
void kw_var_debugnet(script_context* ctx);
void kw_var_debugprofile(script_context* ctx);
void kw_var_debugsystemlist(script_context* ctx);
void kw_var_debugtrack(script_context* ctx);
void kw_var_debugwav(script_context* ctx);

// Once per instruction, before it runs (from the yield).
void debug_hook(script_context* ctx);
// Refreshes the Debug window (and, in step mode, waits for a step).
void debug_refresh(script_context* ctx);
void debug_vars_refresh(script_context* ctx);
// Open or close the windows to match var_debug and var_variables.
void debug_window_sync(script_context* ctx);
void debug_vars_window_sync(script_context* ctx);

// What the windows' controls do.
void debug_command(script_context* ctx, int32_t which, int32_t id);
// The window manager closed a window.
void debug_window_closed(script_context* ctx, int32_t which);
// A character typed into a window: var_sysesc's stops the script.
void debug_character(script_context* ctx, int32_t code);

// The lines.
const char* debug_opcode_name(uint32_t opcode);
void debug_stack_lines(script_context* ctx, std::vector<std::string>* out);
void debug_listing_lines(script_context* ctx, std::vector<std::string>* out);
std::string debug_format_variable(script_context* ctx, value_cell cell, const value_cell* value, int32_t depth);
void debug_list_array(script_context* ctx, value_cell cell, int32_t depth, std::vector<std::string>* out);
void debug_list_scopes(script_context* ctx, std::vector<std::string>* out);

void debugger_register();
