#include "present/window_yield.h"

#include "platform/clock.h"
#include "platform/event_pump.h"

int32_t window_yield_counter = 0;

int window_pump_messages() { return plat::pump_thread_messages(32); }

int window_pump_or_sleep() {
    int n = window_pump_messages();
    if (n == 0) plat::sleep_ms(1);
    return n;
}

void window_yield_work(script_context* ctx, bool show, bool pump) {
    (void)show;
    if (pump) window_pump_messages();
    (void)ctx;  // the layer redraw ring and the debugger hook come with their subsystems
}
