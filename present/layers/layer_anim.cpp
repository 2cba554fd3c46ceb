#include "present/layers/layer_anim.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "engine/clock.h"
#include "engine/heap.h"
#include "engine/yield.h"
#include "platform/clock.h"
#include "platform/lock.h"
#include "present/present_state.h"

struct redraw_entry {
    uint32_t layer;   // handle word
    uint32_t serial;  // the layer's serial when it was queued
};

// Both rings of a context. The animation ring, the thread's state and the layers'
// animation fields are under `lock`, which the script thread takes only in the
// layer keywords. The redraw ring has one writer (the thread, under the lock) and one
// reader (the script thread, without it): its indices are atomics.
struct anim_state {
    plat::SpinLock lock;
    layer_object* slots[ANIM_RING_SLOTS - 1];
    int32_t count;
    std::thread thread;
    bool running;  // the thread has been started and not yet ended its loop
    std::atomic<bool> stop{false};
    bool manual;   // no thread: the tests drive the passes
    // The thread sleeps until the next layer falls due (at most 100 ms); the script
    // thread wakes it when it changes or schedules a layer, or asks it to end.
    std::mutex wake_lock;
    std::condition_variable wake;
    bool woken;
    redraw_entry redraw[REDRAW_RING_SLOTS];
    std::atomic<uint32_t> redraw_write{0}, redraw_read{0};
    bool draining;
    script_context* ctx;
};

namespace {

anim_state* state_of(script_context* ctx) { return ctx && ctx->present ? ctx->present->anim : nullptr; }
anim_state* state_of(const layer_object* l) { return l ? state_of(l->owner.owner) : nullptr; }

// The thread queues a changed layer for the script thread; false when the ring is
// full (the layer keeps its pending flags and is queued at a later pass).
bool queue_redraw(anim_state* a, layer_object* l) {
    if (l->in_redraw_ring.load()) return true;
    uint32_t w = a->redraw_write.load(std::memory_order_relaxed), r = a->redraw_read.load(std::memory_order_acquire);
    if (w - r >= REDRAW_RING_SLOTS - 1) return false;
    a->redraw[w % REDRAW_RING_SLOTS] = redraw_entry{l->self.hi, l->serial};
    l->in_redraw_ring.store(1);
    // Counted before it is published, so that the script thread, which lowers the
    // count as it takes the entry, never sees the count below zero.
    a->ctx->present->redraw_ring_count.fetch_add(1);
    a->redraw_write.store(w + 1, std::memory_order_release);
    window_request_attention();
    return true;
}

void remove_slot(anim_state* a, layer_object* l) {
    int32_t i = l->anim_slot;
    if (i < 0 || i >= a->count || a->slots[i] != l) return;
    a->slots[i] = a->slots[--a->count];
    a->slots[i]->anim_slot = i;
    a->slots[a->count] = nullptr;
    l->anim_slot = -1;
    l->in_anim_ring = 0;
}

void wake_thread(anim_state* a) {
    {
        std::lock_guard<std::mutex> g(a->wake_lock);
        a->woken = true;
    }
    a->wake.notify_one();
}

void thread_loop(anim_state* a) {
    for (;;) {
        uint64_t now, due;
        {
            std::lock_guard<plat::SpinLock> g(a->lock);
            if (a->stop.load() || a->count == 0) {
                a->running = false;
                return;
            }
            now = clock_now();
            due = anim_pass(a->ctx, now);
        }
        // A pass every millisecond while something is due that soon; otherwise a
        // sleep until it is (the steps are reckoned from the clock, so the passes in
        // between would change nothing), woken early by the script thread.
        int64_t ms = due > now ? anim_clock_to_ms(static_cast<int64_t>(due - now)) : 0;
        ms = ms < 1 ? 1 : ms > 100 ? 100 : ms;
        std::unique_lock<std::mutex> w(a->wake_lock);
        a->wake.wait_for(w, std::chrono::milliseconds(ms), [a] { return a->woken || a->stop.load(); });
        a->woken = false;
    }
}

// Ends the thread without holding the lock it needs to see the request.
void stop_thread(anim_state* a) {
    a->stop.store(true);
    wake_thread(a);
    if (a->thread.joinable()) a->thread.join();
    a->stop.store(false);
}

// When a layer's next change falls due: its expiry, its next frame, its next path
// step; `now` when it waits for room in the redraw ring; UINT64_MAX for never.
uint64_t next_due(const layer_object* l, uint64_t now) {
    if (l->path_pending.load() || l->frame_pending.load() || l->expired.load()) {
        if (!l->in_redraw_ring.load()) return now;
    }
    uint64_t due = UINT64_MAX;
    if (l->expiry != 0) due = std::min(due, l->expiry);
    if (l->frame_due != 0) due = std::min(due, l->frame_due);
    if (l->path_step_ms > 0) {
        // The first clock difference whose milliseconds reach the next step.
        int64_t m = (int64_t{l->path_step.load()} + 1) * l->path_step_ms;
        if (m <= 0) return now;
        if (m < (int64_t{1} << 36)) {
            uint64_t d = ((static_cast<uint64_t>(m) << 24) + 999) / 1000 << 8;
            due = std::min(due, l->path_start + d);
        }
    } else if (l->path_step_ms < 0) {
        return now;
    }
    return due;
}

int32_t div_or_zero(int32_t a, int32_t b) { return b != 0 ? a / b : 0; }
int32_t mod_or_zero(int32_t a, int32_t b) { return b != 0 ? a % b : 0; }

}  // namespace

anim_guard::anim_guard(script_context* ctx) : a_(state_of(ctx)) {
    if (a_) a_->lock.lock();
}
anim_guard::~anim_guard() {
    if (!a_) return;
    bool running = a_->running;
    a_->lock.unlock();
    // The keyword may have made something fall due sooner than the thread sleeps.
    if (running) wake_thread(a_);
}

int64_t anim_clock_to_ms(int64_t d) {
    uint64_t m = d < 0 ? static_cast<uint64_t>(-d) : static_cast<uint64_t>(d);
    int64_t ms = static_cast<int64_t>(((m >> 8) * 1000) >> 24);
    return d < 0 ? -ms : ms;
}

void anim_make_state(script_context* ctx) {
    void* block = heap_alloc(sizeof(anim_state));
    if (!block) return;
    auto* a = new (block) anim_state();
    a->ctx = ctx;
    ctx->present->anim = a;
}

void anim_release_state(script_context* ctx) {
    anim_state* a = state_of(ctx);
    if (!a) return;
    anim_stop_all(ctx);
    a->~anim_state();
    heap_free(a);
    ctx->present->anim = nullptr;
}

void anim_schedule(script_context* ctx, layer_object* l) {
    anim_state* a = ctx ? state_of(ctx) : state_of(l);
    if (!a || !l) return;
    bool start = false;
    {
        std::lock_guard<plat::SpinLock> g(a->lock);
        if (!l->in_anim_ring) {
            if (a->count >= ANIM_RING_SLOTS - 1) return;
            l->in_anim_ring = 1;
            l->anim_slot = a->count;
            a->slots[a->count++] = l;
        }
        if (!a->running && !a->manual) {
            a->running = true;
            start = true;
        }
    }
    if (!start) return wake_thread(a);
    // A thread that ended its loop by itself is joined before the next one starts.
    if (a->thread.joinable()) a->thread.join();
    try {
        a->thread = std::thread(thread_loop, a);
    } catch (...) {
        std::lock_guard<plat::SpinLock> g(a->lock);
        a->running = false;  // the next schedule tries again
    }
}

void anim_unschedule(layer_object* l) {
    anim_state* a = state_of(l);
    if (!a || !l) return;
    bool stop = false;
    {
        std::lock_guard<plat::SpinLock> g(a->lock);
        remove_slot(a, l);
        l->expiry = 0;
        l->frame_due = 0;
        l->path_step_ms = 0;
        stop = a->count == 0 && a->running;
    }
    // A queued redraw is dropped: the drain skips a layer that is no longer queued.
    l->in_redraw_ring.store(0);
    l->path_pending.store(0);
    l->frame_pending.store(0);
    l->expired.store(0);
    if (stop) stop_thread(a);
}

void anim_clear_frames(layer_object* l) {
    anim_state* a = state_of(l);
    auto clear = [&] {
        l->frame_due = 0;
        heap_free(l->frame_delays);
        l->frame_delays = nullptr;
        l->frame_count = 0;
    };
    if (!a) return clear();
    std::lock_guard<plat::SpinLock> g(a->lock);
    clear();
}

void anim_start_frames(layer_object* l, uint64_t now) {
    array_object* list = obj_record<array_object>(l->frames, OBJ_ARRAY);
    int32_t n = list ? list->count : 0;
    auto* delays = static_cast<uint64_t*>(heap_alloc(sizeof(uint64_t) * static_cast<size_t>(n > 0 ? n : 1)));
    for (int32_t i = 0; delays && i < n; i++) {
        image_object* im = image_of_cell(list->entries[i].value);
        delays[i] = im && im->frame_delay ? im->frame_delay : LAYER_FRAME_DELAY;
    }
    anim_state* a = state_of(l);
    if (a) a->lock.lock();
    heap_free(l->frame_delays);
    l->frame_delays = delays;
    l->frame_count = n;
    l->frame_first = 0;
    l->frame_repeats = 0;
    l->frame_index.store(-1);
    l->frame_shown = -1;
    l->frame_due = n > 0 ? now : 0;
    l->last_anim_is_path = 0;
    if (a) a->lock.unlock();
}

bool anim_step_layer(anim_state* a, layer_object* l, uint64_t now) {
    bool changed = false;
    if (l->expiry != 0 && now >= l->expiry) {
        l->expired.store(1);
        l->expiry = 0;
        changed = true;
    }
    if (l->path_step_ms != 0) {
        int64_t ms = anim_clock_to_ms(static_cast<int64_t>(now - l->path_start));
        int32_t prev = l->path_step.load();
        if (int64_t{prev} * l->path_step_ms <= ms) {
            int64_t s = ms / l->path_step_ms;
            int32_t step = static_cast<int32_t>(std::min<int64_t>(s, INT32_MAX));
            if (step >= l->path_steps) {
                int32_t cycles = div_or_zero(step, l->path_steps);
                if (l->path_repeats == -1 || cycles <= l->path_repeats) {
                    step = mod_or_zero(step, l->path_steps);
                } else {
                    l->path_step_ms = 0;
                    step = l->path_steps - 1;
                }
            }
            l->path_step.store(step);
            if (step != prev) {
                l->path_pending.store(1);
                changed = true;
            }
        }
    }
    if (l->frame_due != 0 && now >= l->frame_due) {
        int32_t prev = l->frame_index.load();
        int32_t idx = prev == -1 ? l->frame_first : prev + 1;
        if (l->frame_count <= 0) {
            l->frame_due = 0;
            idx = prev;
        } else if (idx >= l->frame_count) {
            int32_t cycles = idx / l->frame_count;
            if (l->frame_repeats == -1 || cycles <= l->frame_repeats) {
                idx %= l->frame_count;
            } else {
                l->frame_due = 0;
                idx = l->frame_count - 1;
            }
        }
        l->frame_index.store(idx);
        if (idx != prev) {
            uint64_t delay = l->frame_delays ? l->frame_delays[idx % l->frame_count] : LAYER_FRAME_DELAY;
            l->frame_due += delay;
            l->frame_pending.store(1);
            changed = true;
        }
    }
    bool pending = l->path_pending.load() || l->frame_pending.load() || l->expired.load();
    bool queued = !pending || queue_redraw(a, l);
    (void)changed;
    // Each animation runs to its own end; the layer leaves only once all are over and
    // its last change is handed on.
    return queued && l->path_step_ms == 0 && l->frame_due == 0 && l->expiry == 0;
}

uint64_t anim_pass(script_context* ctx, uint64_t now) {
    anim_state* a = state_of(ctx);
    if (!a) return UINT64_MAX;
    uint64_t due = UINT64_MAX;
    for (int32_t i = a->count - 1; i >= 0; i--) {
        layer_object* l = a->slots[i];
        if (!l) continue;
        if (anim_step_layer(a, l, now)) remove_slot(a, l);
        else due = std::min(due, next_due(l, now));
    }
    return due;
}

int32_t anim_ring_count(script_context* ctx) {
    anim_state* a = state_of(ctx);
    if (!a) return 0;
    std::lock_guard<plat::SpinLock> g(a->lock);
    return a->count;
}

bool anim_thread_running(script_context* ctx) {
    anim_state* a = state_of(ctx);
    if (!a) return false;
    std::lock_guard<plat::SpinLock> g(a->lock);
    return a->running;
}

void anim_set_manual(script_context* ctx, bool manual) {
    anim_state* a = state_of(ctx);
    if (!a) return;
    bool stop;
    {
        std::lock_guard<plat::SpinLock> g(a->lock);
        a->manual = manual;
        stop = manual && a->running;
    }
    if (stop) stop_thread(a);
}

bool anim_take_redraw(script_context* ctx, uint32_t* layer, uint32_t* serial) {
    anim_state* a = state_of(ctx);
    if (!a) return false;
    uint32_t r = a->redraw_read.load(std::memory_order_relaxed);
    if (r == a->redraw_write.load(std::memory_order_acquire)) return false;
    redraw_entry e = a->redraw[r % REDRAW_RING_SLOTS];
    a->redraw_read.store(r + 1, std::memory_order_release);
    ctx->present->redraw_ring_count.fetch_add(-1);
    *layer = e.layer;
    *serial = e.serial;
    return true;
}

bool anim_begin_drain(script_context* ctx) {
    anim_state* a = state_of(ctx);
    if (!a || a->draining) return false;
    a->draining = true;
    return true;
}
void anim_end_drain(script_context* ctx) {
    if (anim_state* a = state_of(ctx)) a->draining = false;
}

void anim_stop_all(script_context* ctx) {
    anim_state* a = state_of(ctx);
    if (!a) return;
    {
        std::lock_guard<plat::SpinLock> g(a->lock);
        for (int32_t i = 0; i < a->count; i++) {
            a->slots[i]->in_anim_ring = 0;
            a->slots[i]->anim_slot = -1;
            a->slots[i] = nullptr;
        }
        a->count = 0;
    }
    stop_thread(a);
    uint32_t layer, serial;
    while (anim_take_redraw(ctx, &layer, &serial)) {
        if (layer_object* l = layer_of(layer); l && l->serial == serial) l->in_redraw_ring.store(0);
    }
}
