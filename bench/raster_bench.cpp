// The raster core's kernels on a 1920 x 1080 picture: the 32-bit copy blit against
// memcpy of the same bytes, and the 24-to-32 and 32-to-8 conversions.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/raster/blit.h"
#include "platform/raster/surface.h"

namespace {

// Times whole-picture copies between two surfaces that a Pair creates and fills before the loop
// starts. The memcpy run is the baseline for the 32-bit blit and reports bytes per second in the
// same way; the two conversions report pixels instead, since their source and destination differ
// in bytes per pixel. Only the destination is written, so every iteration does the same work.
constexpr int W = 1920, H = 1080;

// Owns both surfaces and destroys them at the end of the benchmark function.
struct Pair {
    plat::Surface* src;
    plat::Surface* dst;
    Pair(int sbits, int dbits) {
        std::vector<uint32_t> pal(256);
        // The low byte is i itself, so all 256 colours differ; entry 2, for example, is 0x922E02.
        for (int i = 0; i < 256; i++) pal[static_cast<size_t>(i)] = static_cast<uint32_t>((i * 73) % 256 << 16 | (i * 151) % 256 << 8 | i);
        src = plat::surface_create(W, H, sbits, pal.data(), 256);
        dst = plat::surface_create(W, H, dbits, pal.data(), 256);
        // A photograph-like source: smooth gradients with a little noise.
        uint32_t seed = 1;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                seed = seed * 1103515245u + 12345u;
                // Noise from 0 to 7, taken from higher bits because the low ones repeat quickly.
                uint32_t n = (seed >> 16) & 7;
                // No channel wraps at this size: red reaches at most 239 + 7 = 246, green 215 + 7
                // = 222 and blue 249. The colour is converted to the source's own pixel format, so
                // one loop serves every depth.
                plat::surface_set_raw(src, x, y, plat::surface_raw_from_rgb(src, static_cast<uint32_t>(((x / 8 + n) & 255) << 16 | ((y / 5 + n) & 255) << 8 | ((x + y) / 12 & 255))));
            }
    }
    ~Pair() {
        plat::surface_destroy(src);
        plat::surface_destroy(dst);
    }
};

void BM_Memcpy_1920x1080x32(benchmark::State& state) {
    Pair p(32, 32);
    // Counts whole rows with any padding; both surfaces have the same size and depth, so one
    // length fits both.
    size_t bytes = static_cast<size_t>(p.src->stride) * H;
    for (auto _ : state) {
        std::memcpy(p.dst->pixels, p.src->pixels, bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Memcpy_1920x1080x32);

void BM_Blit_Copy_1920x1080x32(benchmark::State& state) {
    Pair p(32, 32);
    size_t bytes = static_cast<size_t>(p.src->stride) * H;
    for (auto _ : state) {
        plat::surface_blit(p.dst, 0, 0, W, H, p.src, 0, 0, plat::RasterOp::copy);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Blit_Copy_1920x1080x32);

void BM_Blit_24to32_1920x1080(benchmark::State& state) {
    Pair p(24, 32);
    for (auto _ : state) {
        plat::surface_blit(p.dst, 0, 0, W, H, p.src, 0, 0, plat::RasterOp::copy);
        benchmark::ClobberMemory();
    }
    // Counts 2,073,600 pixels per iteration.
    state.SetItemsProcessed(state.iterations() * W * H);
}
BENCHMARK(BM_Blit_24to32_1920x1080);

void BM_Blit_32to8_1920x1080(benchmark::State& state) {
    // The destination has a palette, so each 32-bit pixel must be turned into an index, not just
    // repacked.
    Pair p(32, 8);
    for (auto _ : state) {
        plat::surface_blit(p.dst, 0, 0, W, H, p.src, 0, 0, plat::RasterOp::copy);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * W * H);
}
BENCHMARK(BM_Blit_32to8_1920x1080);

}  // namespace
