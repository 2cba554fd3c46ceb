// Fades at 1920 x 1080 on one core: every transition run from its first step to its
// last, three times (LUMORA_FADE_RUNS sets another count), each step (the routine and
// the refresh into the window) timed on its own; a step's time is the least of its
// runs, the figure the slowest step (the counters: "mean_ms" the average, "first_ms"
// the first step, "later_worst_ms" the slowest of the others). Beside them the blend's
// row kernel over one full picture against its peer, a plain per-byte alpha-blend row
// kernel over the same pixels.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "engine/clock.h"
#include "engine/instance.h"
#include "engine/object_table.h"
#include "engine/subsystems.h"
#include "engine/variables.h"
#include "graphics/image_object.h"
#include "present/fades/fade_keywords.h"
#include "present/fades/fade_object.h"
#include "present/fades/fade_routines.h"
#include "present/paint.h"
#include "present/window.h"

namespace {

constexpr int W = 1920, H = 1080;

struct fade_scene {
    script_context* ctx = nullptr;
    uint32_t new_image = 0, mask = 0;
};

uint32_t random_image(script_context* ctx, int w, int h, int bits, std::mt19937& rng) {
    uint32_t im = image_create(ctx, w, h, bits, 0, nullptr, nullptr, nullptr, nullptr);
    image_object* r = image_of(im);
    for (int y = 0; y < h; y++) {
        uint8_t* row = plat::surface_row(r->bitmap, y);
        for (int x = 0; x < w * bits / 8; x++) row[x] = static_cast<uint8_t>(rng());
    }
    return im;
}

fade_scene make_scene() {
    static bool registered = false;
    if (!registered) {
        subsystems_register();
        registered = true;
    }
    clock_init();
    obj_table_init();
    fade_scene s;
    s.ctx = script_context_new(0, 0, 0, 10);
    g_context = s.ctx;
    cell_store(&s.ctx->sysvars[SV_windowsizex], cell_from_int32(W));
    cell_store(&s.ctx->sysvars[SV_windowsizey], cell_from_int32(H));
    window_open_main(s.ctx);
    std::mt19937 rng(3);
    image_object* screen = image_get_current(s.ctx);
    for (int y = 0; y < H; y++) {
        auto* row = reinterpret_cast<uint32_t*>(plat::surface_row(screen->bitmap, y));
        for (int x = 0; x < W; x++) row[x] = rng() & 0xFFFFFF;
    }
    paint_dirty_screen(s.ctx);
    paint_refresh(s.ctx);
    s.new_image = random_image(s.ctx, W, H, 32, rng);
    s.mask = random_image(s.ctx, 256, 256, 8, rng);  // levels 0..255, tiled
    return s;
}

void free_scene(fade_scene& s) {
    cell_release(cell_ref(s.new_image));
    cell_release(cell_ref(s.mask));
    script_context_release(&s.ctx);
    obj_table_free_all();
}

value_cell text(const char* t) { return cell_ref(string_intern(t, static_cast<int32_t>(std::strlen(t)), OBJ_STRING)); }
value_cell held(uint32_t h) {
    cell_addref(cell_ref(h));
    return cell_ref(h);
}

// One whole fade (its duration in hundredths of a second), each step timed: the times
// of step i in `best` (the least of the runs so far, since other load only ever adds
// time).
void run_fade(fade_scene& s, int32_t t, std::vector<double>& best, int32_t duration = 0) {
    vm_push_marker(s.ctx);
    vm_push(s.ctx, cell_from_int32(duration));
    vm_push(s.ctx, held(s.new_image));
    vm_push(s.ctx, t == 0 ? held(s.mask) : cell_from_int32(t));
    vm_push(s.ctx, text("f"));
    kw_imagefadebegin(s.ctx);
    value_cell* v = variable_find(s.ctx, text("f"));
    uint32_t fade = v ? v->hi : 0;
    for (size_t i = 0;; i++) {
        auto t0 = std::chrono::steady_clock::now();
        int32_t running = fade_step(fade);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (!running) break;
        if (i >= best.size()) best.push_back(ms);
        else best[i] = std::min(best[i], ms);
    }
    vm_push_marker(s.ctx);
    vm_push(s.ctx, text("f"));
    kw_imagefadefree(s.ctx);
}

// Runs of each fade: 3, or LUMORA_FADE_RUNS (more where the machine is busy).
int runs() {
    const char* v = std::getenv("LUMORA_FADE_RUNS");
    int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : 3;
}

// The figures of one fade's steps.
void report_steps(benchmark::State& state, const std::vector<double>& best) {
    double worst = 0, sum = 0, later = 0;
    for (double ms : best) worst = std::max(worst, ms), sum += ms;
    for (size_t i = 1; i < best.size(); i++) later = std::max(later, best[i]);
    state.SetIterationTime(worst / 1000);
    state.counters["worst_ms"] = worst;
    // The first step takes the pictures of the mask and the blend.
    state.counters["first_ms"] = best.empty() ? 0 : best[0];
    state.counters["later_worst_ms"] = later;
    state.counters["mean_ms"] = best.empty() ? 0 : sum / static_cast<double>(best.size());
    state.counters["steps"] = static_cast<double>(best.size());
}

void BM_fade_transition(benchmark::State& state) {
    const int32_t t = static_cast<int32_t>(state.range(0));
    fade_scene s = make_scene();
    std::vector<double> best;
    for (auto _ : state) {
        best.clear();
        for (int run = 0; run < runs(); run++) run_fade(s, t, best);
        report_steps(state, best);
    }
    state.SetLabel(t == 0 ? "mask" : fade_transition_words[t]);
    free_scene(s);
}
BENCHMARK(BM_fade_transition)->DenseRange(0, 36)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A blend with a duration: its first step takes the pictures in the pass it times,
// which shows the old picture in the window. The fade's clock moves on 10 s at every
// reading, so every step is due at once and the timed pass gives the fewest steps.
uint64_t fast_clock_now = 0;
uint64_t fast_clock() { return fast_clock_now += uint64_t{10} << 32; }

void BM_fade_blend_timed(benchmark::State& state) {
    fade_scene s = make_scene();
    fade_set_clock(fast_clock);
    std::vector<double> best;
    for (auto _ : state) {
        best.clear();
        for (int run = 0; run < runs(); run++) run_fade(s, 36, best, 200);
        report_steps(state, best);
    }
    fade_set_clock(nullptr);
    state.SetLabel("blend over 2 s");
    free_scene(s);
}
BENCHMARK(BM_fade_blend_timed)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

struct blend_pixels {
    std::vector<uint32_t> a, b, out;
    blend_pixels() : a(W * H), b(W * H), out(W * H) {
        std::mt19937 rng(1);
        for (auto& v : a) v = rng();
        for (auto& v : b) v = rng();
    }
};

// The blend's own kernel: two byte channels at a time in 32-bit lanes.
void BM_blend_row_ours(benchmark::State& state) {
    blend_pixels p;
    uint32_t k = 97;
    for (auto _ : state) {
        for (int y = 0; y < H; y++)
            fade_blend_row(p.out.data() + y * W, p.a.data() + y * W, p.b.data() + y * W, W, k, 8);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t{W} * H * 4);
}
BENCHMARK(BM_blend_row_ours)->Unit(benchmark::kMillisecond);

// The peer: a plain alpha-blend row kernel, each byte on its own.
__attribute__((noinline)) void plain_blend_row(uint8_t* out, const uint8_t* a, const uint8_t* b, int n, uint32_t k) {
    for (int i = 0; i < n; i++) out[i] = static_cast<uint8_t>((a[i] * (256 - k) + b[i] * k) >> 8);
}
void BM_blend_row_plain_peer(benchmark::State& state) {
    blend_pixels p;
    uint32_t k = 97;
    for (auto _ : state) {
        for (int y = 0; y < H; y++)
            plain_blend_row(reinterpret_cast<uint8_t*>(p.out.data() + y * W),
                            reinterpret_cast<const uint8_t*>(p.a.data() + y * W),
                            reinterpret_cast<const uint8_t*>(p.b.data() + y * W), W * 4, k);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t{W} * H * 4);
}
BENCHMARK(BM_blend_row_plain_peer)->Unit(benchmark::kMillisecond);

}  // namespace
