// The panorama renderer (a 1024 x 768 view of a 4096 x 2048 source, both loops; one
// frame an iteration, so items per second are frames per second) and the texture
// mapper (a 4000 x 3000 picture turned by 30 degrees onto a target that holds it).
// LUMORA_THREADS=1 runs them on one core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "graphics/panorama.h"
#include "graphics/warp.h"
#include "platform/raster/surface.h"

namespace {

void panorama(benchmark::State& state, bool smooth) {
    const int w = 4096, h = 2048, vw = 1024, vh = 768;
    std::vector<uint32_t> src(size_t(w) * h), view(size_t(vw) * vh);
    std::mt19937 rng(1);
    for (uint32_t& p : src) p = rng();
    panorama_build_tables(w, h);
    double pan = 0;
    for (auto _ : state) {
        panorama_render(src.data(), w, h, view.data(), vw, vh, panorama_view_matrix(70, pan, 10, vw), smooth);
        benchmark::DoNotOptimize(view.data());
        pan += 1.5;
    }
    state.SetItemsProcessed(state.iterations());
}
void BM_PanoramaSmooth(benchmark::State& state) { panorama(state, true); }
void BM_PanoramaNearest(benchmark::State& state) { panorama(state, false); }
BENCHMARK(BM_PanoramaSmooth)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PanoramaNearest)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Rotate30(benchmark::State& state) {
    const int w = 4000, h = 3000;
    plat::Surface* src = plat::surface_create(w, h, 24, nullptr, 0);
    std::mt19937 rng(2);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < src->stride; x++) plat::surface_row(src, y)[x] = static_cast<uint8_t>(rng());
    warp_point p[4] = {{0, 0}, {w - 1, 0}, {w - 1, h - 1}, {0, h - 1}};
    for (warp_point& c : p) warp_rotate_point(w / 2, h / 2, &c, 30 * 0.017453292519943295);
    int minx = std::min({p[0].x, p[1].x, p[2].x, p[3].x}), miny = std::min({p[0].y, p[1].y, p[2].y, p[3].y});
    int maxx = std::max({p[0].x, p[1].x, p[2].x, p[3].x}), maxy = std::max({p[0].y, p[1].y, p[2].y, p[3].y});
    for (warp_point& c : p) c.x -= minx, c.y -= miny;
    plat::Surface* dst = plat::surface_create(maxx - minx, maxy - miny, 24, nullptr, 0);
    for (auto _ : state) {
        warp_map_surface(dst, p, src, 0);
        benchmark::DoNotOptimize(dst->pixels);
    }
    plat::surface_destroy(src);
    plat::surface_destroy(dst);
}
BENCHMARK(BM_Rotate30)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
