// The keywords that make and manage "when" triggers, and the when family's system
// variables.
#pragma once
#include "engine/context.h"

void kw_whennew(script_context* ctx);
void kw_whenenable(script_context* ctx);
void kw_whendisable(script_context* ctx);
void kw_whenfree(script_context* ctx);
void kw_var_whenbackground(script_context* ctx);
void kw_var_whenenabled(script_context* ctx);
void kw_var_whenfirstonly(script_context* ctx);
void kw_var_wheninsub(script_context* ctx);
void kw_var_whenlastfirst(script_context* ctx);
void kw_var_whenoffscreen(script_context* ctx);
