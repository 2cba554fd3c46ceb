// The window keywords: placing, sizing, scaling, styling, titling, showing and
// closing the main and the background window, the update switch, finding windows.
#pragma once

struct script_context;

void kw_windowbackground(script_context* ctx);
void kw_windowclose(script_context* ctx);
void kw_windowfloattop(script_context* ctx);
void kw_windowforcetop(script_context* ctx);
void kw_windowmaximize(script_context* ctx);
void kw_windowminimize(script_context* ctx);
void kw_windowposition(script_context* ctx);
void kw_windowscaled(script_context* ctx);
void kw_windowshowstyle(script_context* ctx);
void kw_windowsize(script_context* ctx);
void kw_windowstyle(script_context* ctx);
void kw_windowtitle(script_context* ctx);
// windowupdate and var_windowupdate.
void kw_windowupdate(script_context* ctx);
void kw_winfindbyclass(script_context* ctx);
void kw_winfindbytitle(script_context* ctx);
