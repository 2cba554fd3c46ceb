// The mouse and cursor keywords: the pointer's shape by name or from an image, the
// shapes over hotspots, showing and hiding the pointer, the mouse state, moving the
// pointer and dropping queued clicks.
#pragma once

struct script_context;

// Shows or hides the pointer over both windows.
void mouse_display_set(script_context* ctx, bool show);

void kw_mousecursor(script_context* ctx);
void kw_mousecursorhot(script_context* ctx);
void kw_mousecustom(script_context* ctx);
void kw_mousecustomhot(script_context* ctx);
void kw_mousedisplay(script_context* ctx);
void kw_mouseflushclicks(script_context* ctx);
void kw_mouseget(script_context* ctx);
void kw_mouseposition(script_context* ctx);
