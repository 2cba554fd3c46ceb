// The script thread's yield between instructions, its message pumping, and the
// attention flag through which anything asks the interpreter to look up between two
// steps. The subsystems hook their own work in (yield_hooks_add): the engine knows
// only that there is work, not what it is.
#pragma once
#include <atomic>
#include <cstdint>

#include "engine/context.h"
#include "platform/event_pump.h"

// What a subsystem does in the yield and between two instructions.
struct yield_hooks {
    // Beside the message pump, when the pump is due or attention is wanted (the layer
    // redraw ring, for one). Null for none.
    void (*work)(script_context* ctx, bool show);
    // Whether the subsystem still needs attention (an active field, queued triggers).
    // Read while the attention flag is set: whoever makes a reason true first calls
    // window_request_attention().
    bool (*wants_attention)(const script_context* ctx);
    // Between two instructions while attention is wanted; true when it moved the
    // program counter (a trigger dispatched as a gosub or goto).
    bool (*between_steps)(script_context* ctx);
    // Whether `work` can have anything to do only while wants_attention holds (every
    // reason for it comes with an attention request): it then runs at a message pump
    // only while attention is wanted, and a quiet pump skips it.
    bool work_needs_attention = false;
    bool operator==(const yield_hooks&) const = default;
};
// Adds a subsystem's hooks; each is added once, and they run in the order added.
void yield_hooks_add(const yield_hooks& hooks);

// Steps left before the next message pump (the script thread's only).
extern int32_t window_yield_counter;

// Set when something needs the interpreter's attention between two instructions
// sooner than the next message pump: a stop code, the debugger, or a subsystem's
// wants_attention. Whoever causes one of these calls window_request_attention(); the
// interpreter clears the flag once none holds. Any thread may set it.
extern std::atomic<int32_t> window_attention;
inline void window_request_attention() { window_attention.store(1, std::memory_order_release); }
inline bool window_attention_wanted() { return window_attention.load(std::memory_order_relaxed) != 0; }
// Whether the interpreter may skip the yield work for this step: no attention wanted
// and no pump due. It then counts the step down as window_yield would.
inline bool window_yield_skippable() {
    if (window_yield_counter == 0 || window_attention_wanted()) return false;
    window_yield_counter--;
    return true;
}
// Clears the attention flag unless the context still needs it. A clear flag needs
// nothing: every reason for attention (the engine's and the subsystems') comes with
// a request when it becomes true.
void window_attention_recheck(script_context* ctx);
inline void window_attention_refresh(script_context* ctx) {
    if (window_attention_wanted()) window_attention_recheck(ctx);
}

inline int window_pump_messages() { return plat::pump_thread_messages(32); }
int window_pump_or_sleep();
// How many work hooks a pump runs while no attention is wanted; with none, such a
// pump is only the messages.
extern int32_t window_quiet_work_count;
// The pump and the subsystems' yield work, apart from the counter test.
void window_yield_work(script_context* ctx, bool show, bool pump);
// The subsystems' work between two instructions, while attention is wanted (their
// reasons keep the flag set); true when one moved the program counter.
bool window_between_steps_work(script_context* ctx);
inline bool window_between_steps(script_context* ctx) {
    return window_attention_wanted() && window_between_steps_work(ctx);
}

// The per-instruction yield; true once the script has stopped.
inline bool window_yield(script_context* ctx, bool show) {
    bool pump = window_yield_counter == 0;
    if (pump) {
        int32_t skip = sysvar_int_value(ctx, SV_sysmessageskip, 20);
        window_yield_counter = skip > 0 ? skip : 0;
    } else {
        window_yield_counter--;
    }
    if (window_attention_wanted() || (pump && window_quiet_work_count != 0))
        window_yield_work(ctx, show, pump);
    else if (pump)
        window_pump_messages();
    return ctx->stop_code.load(std::memory_order_relaxed) != 0;
}
