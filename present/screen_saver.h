// Screen-saver mode: `screensaver` makes the window cover the desktop on top of
// everything, hides the pointer and, in a bound presentation, arms the input watch
// (present/saver_watch.h); the settings in "control.ini" and the desktop's own screen
// saver.
#pragma once

struct script_context;

void kw_screensaver(script_context* ctx);
void kw_screnable(script_context* ctx);
void kw_scrvalueget(script_context* ctx);
void kw_scrvalueset(script_context* ctx);
