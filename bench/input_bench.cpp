// The input intake: the time from an event handed to the desktop's event queue (an
// SDL event pushed from this thread) until the entry is in the context's input queue,
// where the script thread reads it; median and 99th percentile over 10,000 events.
// Run on a display (bench/run_input.sh starts Xvfb); headless, the posted event goes
// straight through the same translation on this thread.
#include <benchmark/benchmark.h>

#include <SDL_keycode.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "engine/clock.h"
#include "engine/instance.h"
#include "engine/object_table.h"
#include "engine/subsystems.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "present/input_intake.h"
#include "present/present_state.h"
#include "present/window.h"

namespace {

// Posts a key and waits until it is queued (seconds at most: a lost event shows as a
// long time, not a hang), then empties the queue.
void post_and_wait(script_context* ctx, plat::DisplayWindow* w, bool repeat) {
    plat::window_post_native_key(w, true, SDLK_F1, 0, repeat);
    for (int spin = 0; event_count(ctx) == 0 && spin < 50000000; spin++) {
    }
    event_flush_keys(ctx);
}

void BM_InputEventLatency(benchmark::State& state) {
    static bool registered = (subsystems_register(), true);
    (void)registered;
    clock_init();
    obj_table_init();
    script_context* ctx = script_context_new(0, 0, 0, 10);
    g_context = ctx;
    window_open_main(ctx);
    plat::DisplayWindow* w = window_main(ctx)->hwnd;
    // The window's first frames are drawn before measuring, and some events go through
    // first, so that the numbers are those of a window in use.
    window_update(ctx);
    plat::sleep_ms(300);
    for (int i = 0; i < 500 && w; i++) post_and_wait(ctx, w, i != 0);
    constexpr int events = 10000;
    std::vector<double> us;
    us.reserve(events);
    for (auto _ : state) {
        us.clear();
        for (int i = 0; i < events && w; i++) {
            auto t0 = std::chrono::steady_clock::now();
            post_and_wait(ctx, w, true);
            auto t1 = std::chrono::steady_clock::now();
            us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        }
    }
    plat::window_post_native_key(w, false, SDLK_F1, 0, false);
    std::sort(us.begin(), us.end());
    if (!us.empty()) {
        state.counters["median_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[us.size() * 99 / 100];
        state.counters["max_us"] = us.back();
    }
    state.counters["display"] = plat::display_headless() ? 0 : 1;
    script_context_release(&ctx);
    obj_table_free_all();
}
BENCHMARK(BM_InputEventLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
