// The animation thread and the redraw ring under the thread sanitizer: the script
// thread schedules, unschedules, changes and drains layers while the thread advances
// them, over and over, with the thread starting and ending as the ring fills and
// empties. Built with only the animation unit and the clock (run_tsan.sh); the few
// engine services it calls are plain stand-ins here, so that every byte both threads
// touch is instrumented.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>

#include "engine/clock.h"
#include "engine/heap.h"
#include "engine/object_table.h"
#include "engine/yield.h"
#include "graphics/image_object.h"
#include "platform/clock.h"
#include "present/layers/layer_anim.h"
#include "present/present_state.h"

// Stand-ins for the engine: zeroed blocks, the monotonic clock in 32.32 seconds, an
// empty object table (so no handle names a live object) and the attention flag.
void* heap_alloc(size_t size) { return std::calloc(1, size ? size : 1); }
void heap_free(void* address) { std::free(address); }
uint64_t clock_now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (static_cast<uint64_t>(t.tv_sec) << 32) + ((static_cast<uint64_t>(t.tv_nsec) << 32) / 1000000000u);
}
image_object* image_of_cell(value_cell) { return nullptr; }
object_table g_objects;
std::atomic<int32_t> window_attention{0};

namespace {

constexpr int LAYERS = 64;
int failures = 0;

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "anim_rings_tsan: %s\n", what);
    failures++;
}

uint64_t ms(uint64_t m) { return (m << 32) / 1000; }

}  // namespace

int main() {
    auto* ctx = static_cast<script_context*>(heap_alloc(sizeof(script_context)));
    ctx->present = static_cast<present_state*>(heap_alloc(sizeof(present_state)));
    anim_make_state(ctx);
    auto* layers = static_cast<layer_object*>(heap_alloc(sizeof(layer_object) * LAYERS));
    for (int i = 0; i < LAYERS; i++) {
        layer_object* l = &layers[i];
        l->owner.owner = ctx;
        l->self = cell_ref(obj_handle(static_cast<uint32_t>(i + 1)));
        l->serial = static_cast<uint32_t>(i + 1);
        l->anim_slot = -1;
        l->frame_index.store(-1);
        l->path_step.store(-1);
    }
    std::mt19937 rng(99);
    uint64_t end = clock_now() + ms(1500);
    int drained = 0, rounds = 0;
    while (clock_now() < end) {
        rounds++;
        layer_object* l = &layers[rng() % LAYERS];
        uint64_t now = clock_now();
        switch (rng() % 8) {
        case 0: {  // a path of a few short steps
            {
                anim_guard g(ctx);
                l->path_start = now;
                l->path_step.store(-1);
                l->path_steps = 1 + static_cast<int32_t>(rng() % 20);
                l->path_step_ms = 1 + static_cast<int32_t>(rng() % 3);
                l->path_repeats = static_cast<int32_t>(rng() % 3) - 1;
            }
            anim_schedule(ctx, l);
            break;
        }
        case 1:  // an expiry soon
            {
                anim_guard g(ctx);
                l->expiry = now + ms(rng() % 5);
            }
            anim_schedule(ctx, l);
            break;
        case 2: {  // frames with delays of their own, which the thread reads
            auto* delays = static_cast<uint64_t*>(heap_alloc(sizeof(uint64_t) * 3));
            for (int k = 0; k < 3; k++) delays[k] = ms(1 + rng() % 2);
            anim_clear_frames(l);
            {
                anim_guard g(ctx);
                l->frame_delays = delays;
                l->frame_count = 3;
                l->frame_first = 0;
                l->frame_repeats = static_cast<int32_t>(rng() % 2);
                l->frame_index.store(-1);
                l->frame_due = now;
            }
            anim_schedule(ctx, l);
            break;
        }
        case 3:  // frames end while the thread may be reading their delays
            anim_clear_frames(l);
            break;
        case 4:
            anim_unschedule(l);
            break;
        case 5: {  // the drain's side of the ring
            uint32_t h = 0, serial = 0;
            while (anim_take_redraw(ctx, &h, &serial)) {
                int32_t i = static_cast<int32_t>(h & 0xFFFFFF) - 1;
                check(i >= 0 && i < LAYERS, "a redraw entry names no layer");
                if (i < 0 || i >= LAYERS) continue;
                layer_object* d = &layers[i];
                if (d->serial != serial || !d->in_redraw_ring.load()) continue;
                d->in_redraw_ring.store(0);
                int32_t step = d->path_step.load(), frame = d->frame_index.load();
                check(step >= -1 && frame >= -1, "a step or frame before the first");
                d->path_pending.exchange(0);
                d->frame_pending.exchange(0);
                d->expired.exchange(0);
                drained++;
            }
            check(ctx->present->redraw_ring_count.load() >= 0, "a redraw count below zero");
            break;
        }
        case 6:  // the tests' own passes, with the thread turned off and on again
            if (rng() % 16 == 0) {
                anim_set_manual(ctx, true);
                check(!anim_thread_running(ctx), "the thread runs while the passes are manual");
                {
                    anim_guard g(ctx);
                    anim_pass(ctx, now);
                }
                anim_set_manual(ctx, false);
            }
            break;
        default:
            if (rng() % 64 == 0) {
                anim_stop_all(ctx);
                check(anim_ring_count(ctx) == 0 && !anim_thread_running(ctx), "stopping leaves the ring or thread");
            }
            break;
        }
        check(anim_ring_count(ctx) <= ANIM_RING_SLOTS - 1, "the ring holds too many");
        if (rng() % 4 == 0) plat::sleep_ms(0);
    }
    anim_release_state(ctx);
    for (int i = 0; i < LAYERS; i++) heap_free(layers[i].frame_delays);
    heap_free(layers);
    heap_free(ctx->present);
    heap_free(ctx);
    check(drained > 0, "nothing came through the redraw ring");
    std::printf("anim_rings_tsan: %d rounds, %d redraws, %d failures\n", rounds, drained, failures);
    return failures == 0 ? 0 : 1;
}
