// The screen saver's input watch: which input ends the run once `screensaver` has
// armed it, after its grace time. Called from the window's events (any thread).
#pragma once
#include <cstdint>

struct script_context;

// The kinds of input the watch looks at, while it is armed.
inline constexpr int SAVER_KEY = 1, SAVER_CLICK = 2, SAVER_MOVE = 3;
// Whether the watch is armed and takes input of that kind: such input then goes no
// further, whether or not it ends the run.
bool saver_watches(int kind);
// Ends the run (a quiet stop) unless an ending is being decided or done, or the grace
// time of 1.5 seconds since arming has not passed. There is no password check: the
// desktop's own lock screen guards the session.
void saver_end_on_input(script_context* ctx);
// Hundredths of a second between two clock times, with the sign of now - then.
int64_t saver_hundredths(uint64_t now, uint64_t then);
