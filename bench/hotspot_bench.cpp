// Hotspots: the time from a click handed to the input intake (the button going down
// and up over one of 200 hotspots, with 1,000 further enabled "when" triggers that
// the intake tests too) until the first instruction of the hotspot's click label
// runs in the interpreter; median and 99th percentile over 2,000 clicks. Headless:
// no window thread in between.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/clock.h"
#include "engine/control_words.h"
#include "engine/instance.h"
#include "engine/interpreter.h"
#include "engine/keyword_protocol.h"
#include "engine/object_table.h"
#include "engine/script_loader.h"
#include "engine/subsystems.h"
#include "present/input_intake.h"
#include "present/present_state.h"
#include "present/triggers/hotspot_keywords.h"
#include "present/triggers/when_object.h"
#include "present/window.h"
#include "tools/lmasm/lmasm.h"

namespace {

using steady = std::chrono::steady_clock;

constexpr int HOTSPOTS = 200, TRIGGERS = 1000, CLICKS = 2000;

steady::time_point g_clicked;
std::vector<double> g_us;

// b_click: a click in the middle of the next hotspot of the grid (20 x 10, 40 pixels apart).
void b_click(script_context* ctx) {
    arg_drop(ctx, arg_unframe(ctx));
    int k = static_cast<int>(g_us.size()) % HOTSPOTS;
    int x = (k % 20) * 40 + 15, y = (k / 20) * 40 + 15;
    event_flush_clicks(ctx);
    g_clicked = steady::now();
    input_post_event(ctx, 2, x, y, 0);
    input_post_event(ctx, 3, x, y, 0);
}

// b_stamp: the first instruction of the click label; ends the run after the last click.
void b_stamp(script_context* ctx) {
    arg_drop(ctx, arg_unframe(ctx));
    g_us.push_back(std::chrono::duration<double, std::micro>(steady::now() - g_clicked).count());
    if (static_cast<int>(g_us.size()) >= CLICKS) stop_code_set(ctx, 1);
}

void call(script_context* ctx, keyword_handler h, std::initializer_list<value_cell> args) {
    vm_push_marker(ctx);
    for (auto it = std::rbegin(args); it != std::rend(args); ++it) {
        cell_addref(*it);
        vm_push(ctx, *it);
    }
    h(ctx);
    arg_drop(ctx, vm_depth(ctx));
}

value_cell text(const std::string& s) {
    return cell_ref(string_intern(s.data(), static_cast<int32_t>(s.size()), OBJ_STRING));
}

void BM_HotspotClickToLabel(benchmark::State& state) {
    static bool registered = (subsystems_register(), true);
    (void)registered;
    clock_init();
    obj_table_init();
    control_names_init();
    static const keyword_entry marks[] = {{"b_click", b_click}, {"b_stamp", b_stamp}};
    keyword_register_table(marks, 2);
    script_context* ctx = script_context_new(0, 0, 0, 10);
    g_context = ctx;
    window_open_main(ctx);

    lmasm::assembly a = lmasm::assemble("loop:\nb_click\ngoto loop\nact:\nb_stamp\nreturn\n", "bench.lms");
    if (!a.ok) {
        state.SkipWithError("cannot assemble the script");
        return;
    }
    std::string path = (std::filesystem::temp_directory_path() / "lumora_hotspot_bench.lmc").string();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(a.bytes.data(), 1, a.bytes.size(), f);
        std::fclose(f);
    }
    script_load_result why;
    if (!script_load(ctx, ctx, path.c_str(), false, &why)) {
        state.SkipWithError("cannot load the script");
        return;
    }
    // Enabled button triggers away from the hotspots, tested by every event.
    std::vector<value_cell> held;
    for (int i = 0; i < TRIGGERS; i++) {
        value_cell c = when_new(ctx);
        when_object* w = when_of_cell(c);
        w->mousedown = 1;
        w->inside = 1;
        int16_t x = static_cast<int16_t>((i % 10) * 60), y = static_cast<int16_t>(500 + (i / 10 % 10) * 40);
        w->inside_rect = {x, y, static_cast<int16_t>(x + 50), static_cast<int16_t>(y + 30)};
        held.push_back(c);
    }
    value_cell act = text("act"), position = text("position");
    for (int k = 0; k < HOTSPOTS; k++) {
        int x = (k % 20) * 40, y = (k / 20) * 40;
        value_cell name = text("h" + std::to_string(k));
        call(ctx, kw_hotspot, {name, act, position, cell_from_int32(x), cell_from_int32(y), cell_from_int32(x + 29),
                               cell_from_int32(y + 29)});
        cell_release(name);
    }
    g_us.clear();
    g_us.reserve(CLICKS);
    for (auto _ : state) vm_run(ctx);
    std::sort(g_us.begin(), g_us.end());
    if (!g_us.empty()) {
        state.counters["median_us"] = g_us[g_us.size() / 2];
        state.counters["p99_us"] = g_us[g_us.size() * 99 / 100];
    }
    state.counters["clicks"] = static_cast<double>(g_us.size());
    cell_release(act);
    cell_release(position);
    for (value_cell c : held) cell_release(c);
    script_context_release(&ctx);
    obj_table_free_all();
    std::remove(path.c_str());
}
BENCHMARK(BM_HotspotClickToLabel)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
