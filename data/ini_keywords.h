// The INI file keywords: iniget, iniset, inirefresh and var_iniinternal, on the
// profile functions of platform/ini_file.h.
#pragma once

struct script_context;

void kw_iniget(script_context* ctx);
void kw_iniset(script_context* ctx);
void kw_inirefresh(script_context* ctx);
void kw_var_iniinternal(script_context* ctx);
