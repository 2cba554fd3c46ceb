// The script thread's yield between instructions and its message pumping.
#pragma once
#include <atomic>
#include <cstdint>

#include "engine/context.h"

// Steps left before the next message pump (the script thread's only).
extern int32_t window_yield_counter;

int window_pump_messages();
int window_pump_or_sleep();
// The pump, redraw drain and debugger hook of window_yield, apart from the counter test.
void window_yield_work(script_context* ctx, bool show, bool pump);

// The per-instruction yield; true once the script has stopped.
inline bool window_yield(script_context* ctx, bool show) {
    bool pump = window_yield_counter == 0;
    if (pump) {
        int32_t skip = sysvar_int_value(ctx, SV_sysmessageskip, 20);
        window_yield_counter = skip > 0 ? skip : 0;
    } else {
        window_yield_counter--;
    }
    if (pump || ctx->redraw_ring_count != 0 || ctx->debug_mode != 0) window_yield_work(ctx, show, pump);
    return std::atomic_ref<int32_t>(ctx->stop_code).load(std::memory_order_relaxed) != 0;
}
