// The "when" triggers: the time the input intake takes to test one pointer event
// against 1,000 enabled triggers (button triggers with rectangles, a tenth of them
// hit), from the event handed to the intake until its triggers are queued; median
// and 99th percentile over 10,000 events. Headless: no window thread in between.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "engine/clock.h"
#include "engine/instance.h"
#include "engine/object_table.h"
#include "engine/subsystems.h"
#include "present/input_intake.h"
#include "present/present_state.h"
#include "present/triggers/trigger_queue.h"
#include "present/triggers/when_object.h"
#include "present/window.h"

namespace {

void BM_WhenEventAgainst1000Triggers(benchmark::State& state) {
    static bool registered = (subsystems_register(), true);
    (void)registered;
    clock_init();
    obj_table_init();
    script_context* ctx = script_context_new(0, 0, 0, 10);
    g_context = ctx;
    window_open_main(ctx);
    std::vector<value_cell> held;
    for (int i = 0; i < 1000; i++) {
        value_cell c = when_new(ctx);
        when_object* w = when_of_cell(c);
        w->mousedown = 1;
        w->inside = 1;
        int16_t x = static_cast<int16_t>((i % 10) * 60), y = static_cast<int16_t>((i / 10 % 10) * 40);
        w->inside_rect = {x, y, static_cast<int16_t>(x + 50), static_cast<int16_t>(y + 30)};
        held.push_back(c);
    }
    std::vector<double> us;
    us.reserve(10000);
    for (auto _ : state) {
        for (int i = 0; i < 10000; i++) {
            auto t0 = std::chrono::steady_clock::now();
            input_post_event(ctx, 2, 10 + i % 2, 10, 0);
            auto t1 = std::chrono::steady_clock::now();
            us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            when_queue_reset(ctx);
            event_flush_clicks(ctx);
        }
    }
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
    for (value_cell c : held) cell_release(c);
    script_context_release(&ctx);
    obj_table_free_all();
}
BENCHMARK(BM_WhenEventAgainst1000Triggers)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
