/*
 * Keeps fired triggers in a fixed ring in the presentation record and runs them one at a time.
 * when_queue_trigger adds at the write index; vm_dispatch_trigger asks when_next_due for a 1-based
 * position, takes that entry out or moves its due time on, then gosubs or jumps to the label. The
 * indices, the count and the triggers' pending counts have to agree, so the functions here that
 * change them hold trigger_lock. A removal keeps the order but rewrites the ring from slot 0, so
 * an entry pointer obtained earlier must not be used after it.
 */
#include "present/triggers/trigger_queue.h"

#include "engine/array_record.h"
#include "engine/clock.h"
#include "engine/control_words.h"
#include "engine/heap.h"
#include "engine/sysvars.h"
#include "engine/yield.h"
#include "present/present_state.h"

namespace {

// Guards the queue's entries, indices and count and every trigger's pending count.
lazy_lock trigger_lock;

// With the start index at 2046, position 4 is (2046 + 3) % 2048, which is slot 1.
int32_t slot_of(const present_state* p, int32_t position) {
    return (p->trigger_start + position - 1) % TRIGGER_QUEUE_SIZE;
}

}  // namespace

// A call record is first reduced to the label it holds. A goto needs a script label; a gosub also
// accepts a name label or a string slot with a handler set.
bool when_label_runnable(value_cell label, bool go_to) {
    if (array_object* a = array_of(label)) label = a->label;
    object_slot* s = obj_live_of_kind(label, OBJ_STRING);
    if (!s) return false;
    if (name_script_label(cell_index(label)) != 0) return true;
    if (go_to) return false;
    return name_label(label) != 0 || ((s->flags & SLOT_HANDLER) && s->handler);
}

bool when_queue_trigger(script_context* ctx, when_object* w, int32_t x, int32_t y) {
    present_state* p = ctx->present;
    if (!p || !w) return false;
    lock_hold hold(trigger_lock);
    // In a full ring the write index stands on the oldest entry, so writing without this test
    // would overwrite it.
    if (p->trigger_count.load() >= TRIGGER_QUEUE_SIZE) return false;
    when_trigger& e = p->trigger_queue[p->trigger_write];
    e.trigger = w;
    e.x = x;
    e.y = y;
    e.due = clock_now() + w->period;
    p->trigger_write = (p->trigger_write + 1) % TRIGGER_QUEUE_SIZE;
    p->trigger_count.store(p->trigger_count.load() + 1);
    w->pending++;
    window_request_attention();
    return true;
}

bool when_queue_remove(script_context* ctx, int32_t position, bool clear_states) {
    present_state* p = ctx->present;
    lock_hold hold(trigger_lock);
    int32_t count = p->trigger_count.load();
    if (position < 1 || position > count) return false;
    if (when_object* w = p->trigger_queue[slot_of(p, position)].trigger) {
        w->pending--;
        if (clear_states) w->inside_state = w->outside_state = 0;
    }
    // Rewritten in order from slot 0 without the entry. Entries move towards the
    // front only, so copying upwards in place is safe once the start is 0; otherwise
    // the ring is unrolled through a copy.
    if (p->trigger_start == 0) {
        // With four entries and position 2, slots 2 and 3 move to 1 and 2, and the write index
        // becomes 3.
        for (int32_t i = position; i < count; i++) p->trigger_queue[i - 1] = p->trigger_queue[i];
    } else {
        static thread_local when_trigger copy[TRIGGER_QUEUE_SIZE];
        int32_t n = 0;
        for (int32_t i = 1; i <= count; i++)
            if (i != position) copy[n++] = p->trigger_queue[slot_of(p, i)];
        for (int32_t i = 0; i < n; i++) p->trigger_queue[i] = copy[i];
    }
    p->trigger_start = 0;
    p->trigger_write = count - 1;
    p->trigger_count.store(count - 1);
    return true;
}

void when_queue_remove_from(script_context* ctx, when_object* w, int32_t first) {
    present_state* p = ctx->present;
    lock_hold hold(trigger_lock);
    for (int32_t i = first; i <= p->trigger_count.load();) {
        if (p->trigger_queue[slot_of(p, i)].trigger == w) {
            when_queue_remove(ctx, i, true);
            // The later entries have moved down one position, so stepping on would miss the one
            // now standing at i.
            i = first;
        } else {
            i++;
        }
    }
}

void when_queue_purge(script_context* ctx, when_object* w) {
    if (!ctx || !ctx->present || !w) return;
    when_queue_remove_from(ctx, w, 1);
}

when_trigger* when_queue_at(script_context* ctx, int32_t position) {
    present_state* p = ctx->present;
    if (!p || position < 1 || position > p->trigger_count.load()) return nullptr;
    return &p->trigger_queue[slot_of(p, position)];
}

int32_t when_next_due(script_context* ctx) {
    present_state* p = ctx->present;
    if (!p) return 0;
    bool in_sub = sysvar_int_value(ctx, SV_wheninsub, 0) != 0;
    lock_hold hold(trigger_lock);
    uint64_t now = clock_now();
    int32_t count = p->trigger_count.load();
    // The first pass takes triggers without "after", whatever their due time; only when none
    // qualifies does the second look at the "after" ones.
    for (int pass = 0; pass < 2; pass++) {
        for (int32_t i = 1; i <= count; i++) {
            const when_trigger& e = p->trigger_queue[slot_of(p, i)];
            when_object* w = e.trigger;
            if (!w || (w->after != 0) != (pass == 1)) continue;
            // A trigger made at level 1 is passed over while the mark is 3, unless wheninsub is
            // nonzero. vm_dispatch_trigger renews the mark after this scan, so the scan sees the
            // earlier value.
            if (w->level < ctx->call_level_mark && !in_sub) continue;
            if (pass == 1 && static_cast<int64_t>(now - e.due) <= 0) continue;
            // Only entries behind i are dropped, so position i still names the picked entry
            // although its slot may change.
            if ((w->unique && w->pending > 1) || !w->enabled) when_queue_remove_from(ctx, w, i + 1);
            return i;
        }
    }
    return 0;
}

void when_queue_reset(script_context* ctx) {
    present_state* p = ctx->present;
    // An empty queue has both indices at 0 (every removal rewrites it from slot 0), so
    // there is nothing to do, and no lock to make when memory may have run out.
    if (!p || p->trigger_count.load() == 0) return;
    lock_hold hold(trigger_lock);
    for (int32_t i = 1; i <= p->trigger_count.load(); i++)
        if (when_object* w = p->trigger_queue[slot_of(p, i)].trigger) w->pending = 0;
    p->trigger_write = p->trigger_start = 0;
    p->trigger_count.store(0);
}

bool vm_dispatch_trigger(script_context* ctx) {
    present_state* p = ctx->present;
    if (!p || p->trigger_count.load() == 0) return false;
    int32_t position = when_next_due(ctx);
    ctx->call_level_mark = ctx->scope_level;
    if (position == 0) return false;
    when_trigger* e = when_queue_at(ctx, position);
    when_object* w = e ? e->trigger : nullptr;
    if (!w) return false;
    // Copied out now, because the removal below makes e stale and the label's code may change the
    // trigger.
    bool go_to = w->go_to != 0, no_pop = w->no_pop != 0;
    value_cell label = w->label;
    if (w->always) {
        // Counted from the old due time, not from now: an entry due at 10.0 s with a period of 0.5
        // s that runs at 10.1 s is next due at 10.5 s.
        e->due += w->period;
    } else {
        // The states are kept, so a pointer still resting inside the area does not count as a new
        // entry.
        when_queue_remove(ctx, position, false);
    }
    if (!when_label_runnable(label, go_to)) return false;
    if (!go_to) {
        vm_push_marker(ctx);
        vm_push_marker(ctx);
    }
    cell_addref(label);
    vm_push(ctx, label);
    if (ctx->stop_code.load() != 0) return true;
    if (go_to) {
        ctl_goto(ctx);
        return true;
    }
    // Cleared before the call so that the test after it tells whether this call replaced the
    // program; in that case there is no frame of ours to pop.
    ctx->program_replaced = 0;
    ctl_call(ctx);
    if (!no_pop && !ctx->program_replaced && ctx->stop_code.load() == 0) ctl_pop(ctx);
    return true;
}
