#include "present/window_yield.h"

#include "platform/clock.h"
#include "platform/event_pump.h"

int32_t window_yield_counter = 0;
std::atomic<int32_t> window_attention{1};

namespace {

bool attention_needed(script_context* ctx) {
    return std::atomic_ref<int32_t>(ctx->stop_code).load() != 0 || ctx->redraw_ring_count != 0 ||
           ctx->debug_mode != 0 || ctx->active_field != NIL_HANDLE || ctx->trigger_count != 0;
}

}  // namespace

void window_attention_refresh(script_context* ctx) {
    // A set flag is cleared first and the conditions read after that, so that a request
    // another thread makes meanwhile is never lost. A clear flag needs no clearing: a
    // request made after it was read leaves the flag set for the next step.
    if (window_attention.load() != 0) {
        window_attention.store(0);
        if (attention_needed(ctx)) window_attention.store(1);
    } else if (attention_needed(ctx)) {
        window_attention.store(1);
    }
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
