#include "present/window_yield.h"

#include "platform/clock.h"
#include "platform/event_pump.h"

int32_t window_yield_counter = 0;
std::atomic<int32_t> window_attention{1};

void window_attention_refresh(script_context* ctx) {
    // Cleared first and then set again when needed, so that a request made by another
    // thread meanwhile is never lost.
    window_attention.store(0);
    if (std::atomic_ref<int32_t>(ctx->stop_code).load() != 0 || ctx->redraw_ring_count != 0 ||
        ctx->debug_mode != 0 || ctx->active_field != NIL_HANDLE || ctx->trigger_count != 0)
        window_attention.store(1);
}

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
