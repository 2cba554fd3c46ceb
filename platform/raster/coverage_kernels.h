// Row kernels of anti-aliased drawing: reducing eight rows of one-bit samples (one
// byte of eight samples per pixel and row) to a coverage of 0 to 255, and blending a
// 32-bit source with its fourth byte as opacity onto 32-bit pixels.
#pragma once
#include <cstdint>

namespace plat {

// out[i] = (samples set in band[r * stride + i], r = 0..7) * 255 >> 6. The band rows
// must hold n rounded up to a multiple of 8 bytes.
void row_coverage_reduce(uint8_t* out, const uint8_t* band, int32_t stride, int32_t n);
// For each of n pixels (bytes blue, green, red, fourth): a = the source's fourth byte,
// with a filter f (0 to 254) a = a * (255 - f) >> 8; the three colour bytes become
// (t * (256 - a) + s * a) >> 8, a fully opaque source (a 255, no filter) is copied.
// The target's fourth byte stays.
void row_blend_alpha32(uint8_t* dst, const uint8_t* src, int32_t n, int32_t filter);

// For each of n pixels of 3 or 4 bytes (`step`): the blend of row_blend_alpha32 with a
// source of one colour (0xRRGGBB) whose fourth byte is cov[i]; the fourth byte of a
// target stays.
void row_blend_colour(uint8_t* dst, int32_t step, const uint8_t* cov, int32_t n, uint32_t colour, int32_t filter);

// The same kernels, as a table, so that a build of them without vectorisation can
// stand in for comparison.
struct CoverageKernels {
    void (*reduce)(uint8_t* out, const uint8_t* band, int32_t stride, int32_t n);
    void (*blend)(uint8_t* dst, const uint8_t* src, int32_t n, int32_t filter);
    void (*blend_colour)(uint8_t* dst, int32_t step, const uint8_t* cov, int32_t n, uint32_t colour, int32_t filter);
};
const CoverageKernels& coverage_kernels();

}  // namespace plat
