#include "present/trigger_queue.h"

#include "present/present_state.h"

bool vm_dispatch_trigger(script_context* ctx) {
    if (!ctx->present || ctx->present->trigger_count == 0) return false;
    ctx->call_level_mark = ctx->scope_level;
    return when_dispatch_next(ctx);
}

// No "when" objects can be made yet, so nothing is ever queued: a queue count of 0
// means no trigger is due.
bool when_dispatch_next(script_context* ctx) {
    (void)ctx;
    return false;
}

// No "when" objects can be made yet: no event fires anything.
void when_test_event(script_context* ctx, const input_event& event, int32_t x, int32_t y) {
    (void)ctx;
    (void)event;
    (void)x;
    (void)y;
}

void when_queue_reset(script_context* ctx) {
    present_state* p = ctx->present;
    if (!p) return;
    p->trigger_write = p->trigger_start = 0;
    p->trigger_count = 0;
}
