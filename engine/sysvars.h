// System variables of the engine: the accessors every `var_` handler is made
// of, and the handlers of the engine's own variables.
//
// Called with no argument a handler pushes the variable's value; called with
// arguments it stores the first one and pushes nothing. A nil cell is unset:
// the first read stores the handler's default in it.
#pragma once
#include <cstdint>

#include "engine/value_cell.h"

struct script_context;

// A 32-bit integer variable: a stored value keeps the argument's low 32 bits,
// sign-extended.
void sysvar_int(script_context* ctx, value_cell* cell, int32_t def);
// A float variable: values are packed with cell_from_double, so var_floatround applies.
void sysvar_float(script_context* ctx, value_cell* cell, double def);
// A STRING variable; def must stay valid for the rest of the run (it becomes a
// static string). Storing nil makes the variable unset again.
void sysvar_string(script_context* ctx, value_cell* cell, const char* def);
// Defaults of a new context's variables, set by the engine and by the subsystems'
// make hooks. Each overwrites a cell that holds nothing yet.
struct sysvar_int_default {
    int id;
    int32_t value;
};
void sysvar_default_ints(script_context* ctx, const sysvar_int_default* table, int count);
template <int N>
void sysvar_default_ints(script_context* ctx, const sysvar_int_default (&table)[N]) {
    sysvar_default_ints(ctx, table, N);
}
// A static STRING (never freed while the table lives).
void sysvar_default_static(script_context* ctx, int id, const char* text);
// An interned STRING the cell holds one reference on.
void sysvar_default_string(script_context* ctx, int id, const char* text);

// A byte flag of process_state, read as 0 or 1.
void sysvar_flag(script_context* ctx, uint8_t* byte);

// The version date "%04d%02d%02d" of a file version given as its two double
// words (major.minor, build.revision): minor, build, revision. Returns its
// length; the buffer holds at least 16 bytes.
int32_t sysvar_version_date(char* buffer, uint32_t version_ms, uint32_t version_ls);

void kw_var_lumora(script_context* ctx);
void kw_var_animabort(script_context* ctx);
void kw_var_appuseshell32(script_context* ctx);
void kw_var_commandline(script_context* ctx);
void kw_var_cr(script_context* ctx);
void kw_var_crcr(script_context* ctx);
void kw_var_crlf(script_context* ctx);
void kw_var_errorcritical(script_context* ctx);
void kw_var_errorline(script_context* ctx);
void kw_var_errorload(script_context* ctx);
void kw_var_errormessage(script_context* ctx);
void kw_var_errornumber(script_context* ctx);
void kw_var_errorscript(script_context* ctx);
void kw_var_errorstack(script_context* ctx);
void kw_var_errortype(script_context* ctx);
void kw_var_false(script_context* ctx);
void kw_var_floatdegrees(script_context* ctx);
void kw_var_floatdigits(script_context* ctx);
void kw_var_floateuropean(script_context* ctx);
void kw_var_floatround(script_context* ctx);
void kw_var_palordirectory(script_context* ctx);
void kw_var_palorfocus(script_context* ctx);
void kw_var_palormultiple(script_context* ctx);
void kw_var_palorname(script_context* ctx);
void kw_var_palorpath(script_context* ctx);
void kw_var_palorplatform(script_context* ctx);
void kw_var_palorruntime(script_context* ctx);
void kw_var_paloruser(script_context* ctx);
void kw_var_palorversion(script_context* ctx);
void kw_var_palorwin32(script_context* ctx);
void kw_var_lf(script_context* ctx);
void kw_var_lflf(script_context* ctx);
void kw_var_loge(script_context* ctx);
void kw_var_loop(script_context* ctx);
void kw_var_null(script_context* ctx);
void kw_var_pi(script_context* ctx);
void kw_var_quote(script_context* ctx);
void kw_var_scrabort(script_context* ctx);
void kw_var_screnabled(script_context* ctx);
void kw_var_scriptbuffer(script_context* ctx);
void kw_var_scripterror(script_context* ctx);
void kw_var_scriptname(script_context* ctx);
void kw_var_scriptshutdown(script_context* ctx);
void kw_var_scriptsize(script_context* ctx);
void kw_var_scrpassword(script_context* ctx);
void kw_var_scrpreview(script_context* ctx);
void kw_var_scrsettings(script_context* ctx);
void kw_var_scrsmall(script_context* ctx);
void kw_var_stack(script_context* ctx);
void kw_var_true(script_context* ctx);
