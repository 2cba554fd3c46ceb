#include "engine/yield.h"


#include "engine/registry_table.h"
#include "platform/clock.h"
#include "platform/event_pump.h"

int32_t window_yield_counter = 0;
std::atomic<int32_t> window_attention{1};

namespace {

registry_table<yield_hooks, 8> hooks;

bool attention_needed(const script_context* ctx) {
    if (ctx->stop_code.load() != 0 || ctx->debug_mode != 0) return true;
    for (const yield_hooks& h : hooks)
        if (h.wants_attention && h.wants_attention(ctx)) return true;
    return false;
}

}  // namespace

void yield_hooks_add(const yield_hooks& h) { hooks.add(h); }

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
    if (pump) window_pump_messages();
    for (const yield_hooks& h : hooks)
        if (h.work) h.work(ctx, show);
}

bool window_between_steps(script_context* ctx) {
    for (const yield_hooks& h : hooks)
        if (h.between_steps && h.between_steps(ctx)) return true;
    return false;
}

bool stop_code_set(script_context* ctx, int32_t code) {
    if (!ctx) return false;
    int32_t expected = 0;
    bool set = ctx->stop_code.compare_exchange(expected, code);
    window_request_attention();
    return set;
}
