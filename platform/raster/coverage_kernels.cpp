/*
 * Binds the row kernels of coverage drawing to the routines that do the work and offers them as
 * one table. The 32-bit blends go to the blend_rows routines, while the reduction and the 3-byte
 * blend run kernels of the included .inc.
 */
#include "platform/raster/coverage_kernels.h"

#include "platform/raster/blend_rows.h"

#define COVERAGE_KERNEL_NS plat::shipped
#include "platform/raster/coverage_kernels.inc"

namespace plat {

void row_coverage_reduce(uint8_t* out, const uint8_t* band, int32_t stride, int32_t n) {
    shipped::kernel_coverage_reduce(out, band, stride, n);
}

void row_blend_alpha32(uint8_t* dst, const uint8_t* src, int32_t n, int32_t filter) {
    row_blend_opacity32(dst, src, n, filter, MaskRow{nullptr, 0});
}

namespace {
// Built twice; the AVX2 or the plain body is picked for the processor.
__attribute__((target_clones("avx2", "default"))) void blend_colour_24(uint8_t* dst, const uint8_t* cov, int32_t n,
                                                                        uint32_t colour, int32_t filter) {
    shipped::kernel_blend_colour(dst, 3, cov, n, colour, filter);
}
}  // namespace

void row_blend_colour(uint8_t* dst, int32_t step, const uint8_t* cov, int32_t n, uint32_t colour, int32_t filter) {
    // Any step other than 4 is taken as 3.
    if (step == 4) row_blend_colour32(dst, cov, n, colour, filter);
    else blend_colour_24(dst, cov, n, colour, filter);
}

const CoverageKernels& coverage_kernels() {
    static const CoverageKernels k = {row_coverage_reduce, row_blend_alpha32, row_blend_colour};
    return k;
}

}  // namespace plat
