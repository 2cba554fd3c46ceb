#include "engine/context.h"

#include "engine/heap.h"
#include "engine/invariant.h"
#include "engine/registry_table.h"

script_context* g_context = nullptr;

namespace {
registry_table<context_hooks, 16> hooks;
}  // namespace

void context_hooks_add(const context_hooks& h) { hooks.add(h); }

void context_hooks_make(script_context* ctx) {
    for (const context_hooks& h : hooks)
        if (h.make) h.make(ctx);
}

void context_hooks_reset(script_context* ctx, bool full) {
    for (const context_hooks& h : hooks)
        if (h.reset) h.reset(ctx, full);
}

void context_hooks_release(script_context* ctx) {
    for (int i = hooks.count - 1; i >= 0; i--)
        if (hooks.entries[i].release) hooks.entries[i].release(ctx);
}

void owner_attach(script_context* ctx, owner_link* link) {
    if (!ctx || !link || link->owner) return;
    int32_t count = ctx->registry_count + 1;
    int32_t entry;
    if (!ctx->registry) {
        ctx->registry = static_cast<owner_entry*>(heap_alloc(sizeof(owner_entry) * OWNER_REGISTRY_STEP));
        if (!ctx->registry) return;
        ctx->registry_capacity = OWNER_REGISTRY_STEP;
        entry = count;
    } else {
        int32_t head = ctx->registry[0].next_free;
        if (head == 0 || ctx->registry[head].link) {
            entry = count;
        } else {
            entry = head;
            ctx->registry[0].next_free = ctx->registry[head].next_free;
        }
    }
    if (entry >= ctx->registry_capacity) {
        int32_t cap = ctx->registry_capacity + OWNER_REGISTRY_STEP;
        auto* grown = static_cast<owner_entry*>(heap_realloc(ctx->registry, sizeof(owner_entry) * cap));
        if (!grown) return;
        ctx->registry = grown;
        ctx->registry_capacity = cap;
    }
    ctx->registry_count = count;
    ctx->registry[entry].link = link;
    ctx->registry[entry].next_free = 0;
    link->entry = entry;
    link->owner = ctx;
}

void owner_detach(owner_link* link) {
    if (!link || !link->owner) return;
    script_context* ctx = link->owner;
    link->owner = nullptr;
    int32_t e = link->entry;
    link->entry = 0;
    if (!ctx->registry || e <= 0 || e >= ctx->registry_capacity) return;
    LM_ASSERT(ctx->registry[e].link == link);  // an entry belongs to the link that holds its number
    ctx->registry[e].next_free = ctx->registry[0].next_free;
    ctx->registry[0].next_free = e;
    ctx->registry[e].link = nullptr;
    ctx->registry_count--;
}

