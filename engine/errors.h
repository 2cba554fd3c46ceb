// Error codes of the engine and the stop code they set.
#pragma once
#include <cstddef>
#include <cstdint>

struct script_context;

enum error_code : int32_t {
    ERR_STACKUNDERFLOW = -1,
    ERR_UNKNOWNCOMMAND = -2,
    ERR_BADCOMMANDTOKEN = -3,
    ERR_INVALIDLABEL = -4,
    ERR_LABELNOTFOUND = -5,
    ERR_UNDEFINEDVARIABLE = -6,
    ERR_RETURNWITHOUTGOSUB = -7,
    ERR_STACKCORRUPT = -8,
    ERR_STACKOVERFLOW = -9,
    ERR_THREADBUSYCORRUPT = -10,
    ERR_DUPLICATELABEL = -11,
    ERR_SYNTAXERROR = -12,
    ERR_MISSINGFILE = -13,
};

inline constexpr int32_t STOP_QUIET = 1;

// Sets the stop code when none is set yet; the first one wins, also against
// other threads. Returns whether this call set it.
bool stop_code_set(script_context* ctx, int32_t code);
// The error's name for -1 to -13, else null.
const char* error_name(int32_t code);
// Sets the stop code when none is set, then tells the user (unless switched off)
// and the editor window. The detail text is appended to the name directly.
void error_report(script_context* ctx, int32_t code, const char* detail);
// Copies n bytes of text into out (room bytes, NUL-terminated), control bytes and
// DEL written as \xHH, so that a name from a script cannot drive the terminal an
// error report goes to. Cut to fit; returns the length written.
size_t error_text_escape(const void* text, size_t n, char* out, size_t room);
// What error_report runs before it tells the user of an error (the debugger's
// refresh, so that its windows show where the script stopped); null for nothing.
void error_report_refresh_set(void (*refresh)(script_context* ctx));
// error_report without detail: the first error counts and stops the script.
void error_raise(script_context* ctx, int32_t code);
// Stops the script because memory it needs could not be had: a call's scope, a
// variable, a text, an array entry. STACKOVERFLOW with the detail " (out of memory)".
// Nothing for a null context.
void error_out_of_memory(script_context* ctx);
