// The input intake: the time from an event handed to the desktop's event queue (an
// SDL event pushed from this thread) until the entry is in the context's input queue,
// where the script thread reads it; median and 99th percentile over 10,000 events.
// Run on a display (bench/run_input.sh starts Xvfb); headless, the posted event goes
// straight through the same translation on this thread. With XTest, the same for key
// presses made by the X server itself, as a keyboard's reach the program.
#include <benchmark/benchmark.h>

#include <SDL_keycode.h>

#include <algorithm>
#include <chrono>
#include <vector>

#ifdef LUMORA_BENCH_XTEST
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#endif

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

// A context with its window shown and its first frames drawn, so that the numbers are
// those of a window in use.
struct Session {
    script_context* ctx;
    plat::DisplayWindow* w;
    Session() {
        static bool registered = (subsystems_register(), true);
        (void)registered;
        clock_init();
        obj_table_init();
        ctx = script_context_new(0, 0, 0, 10);
        g_context = ctx;
        window_open_main(ctx);
        w = window_main(ctx)->hwnd;
        window_update(ctx);
        plat::sleep_ms(300);
    }
    ~Session() {
        script_context_release(&ctx);
        obj_table_free_all();
    }
};

void report(benchmark::State& state, std::vector<double>& us) {
    std::sort(us.begin(), us.end());
    if (!us.empty()) {
        state.counters["median_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[us.size() * 99 / 100];
        state.counters["max_us"] = us.back();
    }
    state.counters["display"] = plat::display_headless() ? 0 : 1;
}

constexpr int events = 10000;

void BM_InputEventLatency(benchmark::State& state) {
    Session s;
    script_context* ctx = s.ctx;
    plat::DisplayWindow* w = s.w;
    // Some events go through first.
    for (int i = 0; i < 500 && w; i++) post_and_wait(ctx, w, i != 0);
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
    report(state, us);
}
BENCHMARK(BM_InputEventLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

#ifdef LUMORA_BENCH_XTEST
// Key presses the X server makes (XTest) on a connection of this thread's own, with the
// pointer over the window so that the keys go to it.
void BM_InputXKeyLatency(benchmark::State& state) {
    Session s;
    ::Display* x = XOpenDisplay(nullptr);
    if (!x || plat::display_headless() || !s.w) {
        if (x) XCloseDisplay(x);
        state.SkipWithError("needs an X display");
        return;
    }
    plat::WindowPlacement p = plat::window_placement(s.w);
    XWarpPointer(x, None, DefaultRootWindow(x), 0, 0, 0, 0, p.x + p.width / 2, p.y + p.height / 2);
    XSync(x, False);
    plat::sleep_ms(100);
    KeyCode f1 = XKeysymToKeycode(x, XK_F1);
    std::vector<double> us;
    us.reserve(events);
    for (auto _ : state) {
        for (int i = 0; i < events + 500; i++) {
            auto t0 = std::chrono::steady_clock::now();
            XTestFakeKeyEvent(x, f1, True, CurrentTime);
            XFlush(x);
            for (int spin = 0; event_count(s.ctx) == 0 && spin < 50000000; spin++) {
            }
            auto t1 = std::chrono::steady_clock::now();
            XTestFakeKeyEvent(x, f1, False, CurrentTime);
            XFlush(x);
            event_flush_keys(s.ctx);
            if (i >= 500) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        }
    }
    XCloseDisplay(x);
    report(state, us);
}
BENCHMARK(BM_InputXKeyLatency)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
