// The script thread's yield between instructions and its message pumping.
#pragma once
#include <atomic>
#include <cstdint>

#include "engine/context.h"

// Steps left before the next message pump (the script thread's only).
extern int32_t window_yield_counter;

// Set when something needs the interpreter's attention between two instructions
// sooner than the next message pump: a stop code, layers to redraw, the debugger, an
// active input field, queued triggers. Whoever causes one of these calls
// window_request_attention(); the interpreter clears the flag once none holds.
extern std::atomic<int32_t> window_attention;
inline void window_request_attention() { window_attention.store(1); }
// Whether the interpreter may skip the yield work for this step: no attention wanted
// and no pump due. It then counts the step down as window_yield would.
inline bool window_yield_skippable() {
    if (window_yield_counter == 0 || window_attention.load(std::memory_order_relaxed) != 0) return false;
    window_yield_counter--;
    return true;
}
// Clears the attention flag unless the context still needs it.
void window_attention_refresh(script_context* ctx);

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
