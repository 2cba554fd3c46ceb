#include "engine/yield.h"


#include "engine/registry_table.h"
#include "platform/clock.h"
#include "platform/event_pump.h"

int32_t window_yield_counter = 0;
int32_t window_quiet_work_count = 0;
std::atomic<int32_t> window_attention{1};

namespace {

registry_table<yield_hooks, 8> hooks;
// The hooks' non-null functions, each kind in a list of its own, so that the loops
// between instructions visit only what is there.
registry_table<void (*)(script_context*, bool), 8> work_hooks;
// The work hooks that have something to do even while no attention is wanted, in
// the same order: all that a quiet pump runs.
registry_table<void (*)(script_context*, bool), 8> quiet_work_hooks;
registry_table<bool (*)(const script_context*), 8> attention_hooks;
registry_table<bool (*)(script_context*), 8> step_hooks;

// The engine's own reasons: a stop code, the debugger.
bool engine_wants_attention(const script_context* ctx) { return ctx->stop_code.load() != 0 || ctx->debug_mode != 0; }

bool attention_needed(const script_context* ctx) {
    if (engine_wants_attention(ctx)) return true;
    for (auto wants : attention_hooks)
        if (wants(ctx)) return true;
    return false;
}

}  // namespace

void yield_hooks_add(const yield_hooks& h) {
    int before = hooks.count;
    hooks.add(h);
    if (hooks.count == before) return;
    if (h.work) work_hooks.add(h.work);
    if (h.work && !h.work_needs_attention) quiet_work_hooks.add(h.work);
    window_quiet_work_count = quiet_work_hooks.count;
    if (h.wants_attention) attention_hooks.add(h.wants_attention);
    if (h.between_steps) step_hooks.add(h.between_steps);
}

void window_attention_recheck(script_context* ctx) {
    // The flag is cleared first and the conditions read after that, so that a request
    // another thread makes meanwhile is never lost.
    window_attention.store(0);
    if (attention_needed(ctx)) window_attention.store(1);
}

int window_pump_or_sleep() {
    int n = window_pump_messages();
    if (n == 0) plat::sleep_ms(1);
    return n;
}

void window_yield_work(script_context* ctx, bool show, bool pump) {
    // One flat walk of the work hooks: this runs at every pump.
    if (pump) window_pump_messages();
    const auto& hooks = window_attention_wanted() ? work_hooks : quiet_work_hooks;
    int n = hooks.count;
    if (n == 1) return hooks.entries[0](ctx, show);
    for (int i = 0; i < n; i++) hooks.entries[i](ctx, show);
}

bool window_between_steps_work(script_context* ctx) {
    for (auto step : step_hooks)
        if (step(ctx)) return true;
    return false;
}

bool stop_code_set(script_context* ctx, int32_t code) {
    if (!ctx) return false;
    int32_t expected = 0;
    bool set = ctx->stop_code.compare_exchange(expected, code);
    window_request_attention();
    return set;
}
