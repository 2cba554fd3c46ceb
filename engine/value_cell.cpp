#include "engine/value_cell.h"

#include <bit>
#include <cmath>


namespace {

// x rounded to n decimals, halves away from zero (a negative n rounds to tens...).
double round_to_decimals(double x, int32_t n) {
    double p = std::pow(10.0, static_cast<double>(n));
    double y = x * p;
    if (y < 0)
        y = std::ceil(y - 0.5);
    else
        y = std::floor(y + 0.5);
    return y / p;
}

uint64_t pack_bits(double x) {
    uint64_t d = std::bit_cast<uint64_t>(x);
    uint64_t sign = d >> 63;
    uint64_t e = (d >> 52) & 0x7FF;
    uint64_t mant = d & 0x000FFFFFFFFFFFFFull;
    uint64_t field;
    if (e > 768) {
        field = e - 768;
        if (field > 0x1FF) {
            // Too large (2^257 and up, infinities, NaN): saturate to the largest
            // packed magnitude, keeping NaN distinguishable by its mantissa.
            field = 0x1FF;
            if (e != 0x7FF || mant == 0) mant = 0x000FFFFFFFFFFFFFull;
        }
    } else {
        field = 0;
    }
    uint64_t packed = (2ull << 62) | (sign << 61) | (field << 52) | mant;
    if (static_cast<uint32_t>(packed >> 32) == CELL_MARKER_HI) {
        // That high word is reserved for frame markers: store the nearest double
        // whose high word differs, just above or just below the marker's range.
        uint64_t lo = packed & 0xFFFFFFFFull;
        if ((1ull << 32) - lo < lo + 1)
            packed = (packed | 0xFFFFFFFFull) + 1;
        else
            packed = (packed & ~0xFFFFFFFFull) - 1;
    }
    return packed;
}

}  // namespace

value_cell cell_pack_double(double x, int32_t round_decimals) {
    if (round_decimals != 0) x = round_to_decimals(x, round_decimals);
    uint64_t p = pack_bits(x);
    return {static_cast<uint32_t>(p), static_cast<uint32_t>(p >> 32)};
}

double cell_unpack_double(value_cell c) {
    uint64_t sign = (c.hi >> 29) & 1;
    uint64_t field = (c.hi >> 20) & 0x1FF;
    uint64_t mant = (static_cast<uint64_t>(c.hi & 0xFFFFF) << 32) | c.lo;
    uint64_t e = field ? field + 768 : 0;
    return std::bit_cast<double>((sign << 63) | (e << 52) | mant);
}

float cell_word_to_float(code_word w) {
    uint32_t sign = (w >> 29) & 1;
    uint32_t f = (w >> 23) & 0x3F;
    uint32_t m = w & 0x7FFFFF;
    return std::bit_cast<float>((sign << 31) | ((f + 96) << 23) | m);
}

code_word cell_word_from_float(float x) {
    uint32_t b = std::bit_cast<uint32_t>(x);
    uint32_t sign = b >> 31;
    uint32_t e = (b >> 23) & 0xFF;
    uint32_t m = b & 0x7FFFFF;
    return 0x80000000u | (sign << 29) | (((e - 96) & 0x3F) << 23) | m;
}
