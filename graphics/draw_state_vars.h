// The system variables of the current draw image's drawing state: draw modes,
// resolution, filter, clip rectangle, offset, tint and the colours.
#pragma once

struct script_context;

void kw_var_drawand(script_context* ctx);
void kw_var_drawor(script_context* ctx);
void kw_var_drawxor(script_context* ctx);
void kw_var_drawdensityx(script_context* ctx);
void kw_var_drawdensityy(script_context* ctx);
void kw_var_drawfilter(script_context* ctx);
void kw_var_drawminx(script_context* ctx);
void kw_var_drawminy(script_context* ctx);
void kw_var_drawmaxx(script_context* ctx);
void kw_var_drawmaxy(script_context* ctx);
void kw_var_drawoffx(script_context* ctx);
void kw_var_drawoffy(script_context* ctx);
void kw_var_drawtint(script_context* ctx);
void kw_var_colorback(script_context* ctx);
void kw_var_colormax(script_context* ctx);
void kw_var_colortran(script_context* ctx);
