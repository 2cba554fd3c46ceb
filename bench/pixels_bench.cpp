// The pixel keywords' kernels in-process: the unsharp mask (radius 5, 50 %) of a
// 4000 x 3000 24-bit image, and paletteoptimize of a 1024 x 768 photo-like image to
// 256 colours. bench/run_pixels.sh times the whole commands beside vips.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/context.h"
#include "engine/instance.h"
#include "engine/keyword_protocol.h"
#include "engine/object_table.h"
#include "bench/bench_engine.h"
#include "engine/subsystems.h"
#include "engine/variables.h"
#include "graphics/image_object.h"
#include "graphics/image_process.h"
#include "graphics/palette_optimize.h"
#include "platform/raster/surface.h"

namespace {

using engine = bench_engine;

// Smooth colour fields with edges and a little noise, as a photograph has: a few
// hundred thousand colours, most of them near others.
void photo_like(plat::Surface* s) {
    // A fixed seed gives the same picture on every run, so timings can be compared.
    uint32_t seed = 12345;
    for (int32_t y = 0; y < s->height; y++) {
        uint8_t* row = plat::surface_row(s, y);
        for (int32_t x = 0; x < s->width; x++) {
            seed = seed * 1664525u + 1013904223u;
            // Coordinates are scaled to 0 up to 1, so both image sizes show the same scene.
            double u = x / static_cast<double>(s->width), v = y / static_cast<double>(s->height);
            double r = 120 + 90 * std::sin(3.1 * u + 1.7 * v) + 20 * std::sin(17 * u * v);
            // The conditional 40 puts a hard edge into green: at 4000 x 3000 it applies where x >
            // 2400 and y < 1200.
            double g = 110 + 80 * std::sin(2.3 * v - 1.1 * u + 0.5) + (u > 0.6 && v < 0.4 ? 40 : 0);
            double b = 100 + 70 * std::cos(4.2 * u * v + 2.0 * v) + 25 * std::sin(9 * v);
            // Three separate 3-bit fields of the seed, each giving noise from -3 to 4. The lowest
            // bits are left out because they repeat quickly in this kind of generator.
            int32_t n[3] = {static_cast<int32_t>(seed >> 8 & 7) - 3, static_cast<int32_t>(seed >> 14 & 7) - 3,
                            static_cast<int32_t>(seed >> 20 & 7) - 3};
            // Blue first, to match the byte order of a 24-bit row. Red peaks at 120 + 90 + 20 + 4
            // = 234, so the clamp is only a guard.
            double c[3] = {b, g, r};
            for (int32_t k = 0; k < 3; k++)
                row[3 * x + k] = static_cast<uint8_t>(std::clamp(static_cast<int32_t>(c[k]) + n[k], 0, 255));
        }
    }
}

void BM_Unsharp4000x3000(benchmark::State& state) {
    engine e;
    uint32_t h = image_create(e.ctx, 4000, 3000, 24, 0, nullptr, nullptr, nullptr, nullptr);
    photo_like(image_of(h)->dc);
    for (auto _ : state) {
        // The image is not refilled between iterations, so each pass starts from what the last one
        // left.
        image_unsharp(image_of(h), 0.5, 5, 0);
        benchmark::ClobberMemory();
    }
    cell_release(cell_ref(h));
}
// Wall-clock time decides the iteration count and is what rates are based on, so work done on
// other threads would be counted as elapsed time.
BENCHMARK(BM_Unsharp4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PaletteOptimize1024x768(benchmark::State& state) {
    engine e;
    uint32_t source = image_create(e.ctx, 1024, 768, 24, 0, nullptr, nullptr, nullptr, nullptr);
    photo_like(image_of(source)->dc);
    value_cell name = cell_ref(string_intern("photo", 5, OBJ_STRING));
    for (auto _ : state) {
        // The keyword works on the image held by a variable, so each iteration gets a new
        // unprocessed copy, made with the timer stopped.
        state.PauseTiming();
        uint32_t h = image_create(e.ctx, 1024, 768, 24, 0, nullptr, nullptr, nullptr, nullptr);
        plat::Surface* from = image_of(source)->dc;
        // One block copy is enough because both images have the same size and depth. Using the
        // stride takes in any row padding.
        std::memcpy(image_of(h)->dc->pixels, from->pixels, static_cast<size_t>(from->stride) * from->height);
        cell_store(variable_global(e.ctx, name), cell_ref(h));
        state.ResumeTiming();
        // Follows the keyword calling convention: a marker, then the arguments with the last one
        // first, so 256 is the first argument and the name the second.
        vm_push_marker(e.ctx);
        // The push uses up a reference, and the name is needed again in the next iteration.
        cell_addref(name);
        vm_push(e.ctx, name);
        vm_push(e.ctx, cell_from_int32(256));
        kw_paletteoptimize(e.ctx);
        // Clears whatever is left on the stack, so that it does not grow from one iteration to the
        // next.
        arg_drop(e.ctx, vm_depth(e.ctx));
    }
    cell_release(name);
    cell_release(cell_ref(source));
}
BENCHMARK(BM_PaletteOptimize1024x768)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
