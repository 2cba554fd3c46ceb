#include "present/trigger_queue.h"

#include <atomic>

// No "when" objects can be made yet, so nothing is ever queued: a queue count of 0
// means no trigger is due.
bool when_dispatch_next(script_context* ctx) {
    (void)ctx;
    return false;
}

void when_queue_reset(script_context* ctx) {
    ctx->trigger_write = ctx->trigger_start = 0;
    std::atomic_ref<int32_t>(ctx->trigger_count).store(0);
}
