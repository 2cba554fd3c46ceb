// The input field keywords and the input-state variables.
#pragma once
#include "engine/context.h"

void kw_inputactive(script_context* ctx);
void kw_inputbegin(script_context* ctx);
// Pushes 0 when its argument names no field.
void kw_inputcheck(script_context* ctx);
void kw_inputend(script_context* ctx);
// Writes no text back to the scripts' variables, unlike kw_inputend.
void kw_inputfree(script_context* ctx);
void kw_inputlinebegin(script_context* ctx);
// Stays nil when read while nil, as kw_var_inputstring does: nil tells the field code that the
// script has set nothing.
void kw_var_inputabort(script_context* ctx);
void kw_var_inputbegin(script_context* ctx);
void kw_var_inputchange(script_context* ctx);
void kw_var_inputfullexit(script_context* ctx);
void kw_var_inputinsert(script_context* ctx);
void kw_var_inputpassword(script_context* ctx);
void kw_var_inputposition(script_context* ctx);
void kw_var_inputrestore(script_context* ctx);
void kw_var_inputstring(script_context* ctx);
void kw_var_inputtimeout(script_context* ctx);
void kw_var_inputwrap(script_context* ctx);

// Registers the INPUTFIELD kind.
void fields_register();
