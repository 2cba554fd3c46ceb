// The debugger's two windows as drawn dialogs: "Lumora Debug" at the desktop's top
// right (the stack, the listing, the line, program counter, stack depth and object
// count, and the Step, Resume, Variables and Close buttons) and "Variables" at its
// bottom right (the scopes' list and a Refresh button); and how the Variables list
// shows images, fonts and layers.
#pragma once

struct drawn_dialog;
struct script_context;

// The window of a context (engine/debugger.h's debug_window_which), or null.
drawn_dialog* debug_window_dialog(script_context* ctx, int which);

void debug_windows_present_register();
