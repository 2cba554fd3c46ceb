// Row kernels of translucent image drawing on 32-bit pixels (bytes blue, green, red,
// fourth): a source drawn through a filter, and a source whose fourth byte is its
// opacity. Both keep the target's fourth byte, and both can skip the pixels that a
// one-bit mask row marks (bit 1, most significant bit first: the key colour).
#pragma once
#include <cstdint>

namespace plat {

// A mask row for the kernels: its bits and the bit of the first pixel; none when
// `bits` is null.
struct MaskRow {
    const uint8_t* bits;
    int32_t first;
};

// Filter f (1 to 254): each colour byte becomes (s * (255 - f) + t * (f + 1)) >> 8.
void row_blend_filter32(uint8_t* dst, const uint8_t* src, int32_t n, int32_t filter, MaskRow mask);
// Opacity a = the source's fourth byte, with a filter f (0 to 254) a = a * (255 - f) >> 8;
// a 0 leaves the pixel, a 255 without filter copies the colour, otherwise each colour
// byte becomes (t * (256 - a) + s * a) >> 8.
void row_blend_opacity32(uint8_t* dst, const uint8_t* src, int32_t n, int32_t filter, MaskRow mask);

// For each of n pixels, the blend of row_blend_opacity32 with a source of one colour
// (0xRRGGBB) whose fourth byte is cov[i], without a mask.
void row_blend_colour32(uint8_t* dst, const uint8_t* cov, int32_t n, uint32_t colour, int32_t filter);
// The form of row_blend_colour32 for this processor, chosen once for many rows.
using ColourRow32 = void (*)(uint8_t* dst, const uint8_t* cov, int32_t n, uint32_t colour, int32_t filter);
ColourRow32 row_blend_colour32_routine();
// The blend of n fully covered pixels without a filter: the colour bytes become the
// colour's and the fourth bytes stay.
void row_fill_colour32(uint8_t* dst, int32_t n, uint32_t colour);

// Whether the raster kernels (these and the coverage rows of shapes) may use AVX2 where
// the processor has it (so that tests reach the other forms too); on by default.
void blend_rows_allow_avx2(bool allow);
// Whether they use it.
bool raster_avx2();

}  // namespace plat
