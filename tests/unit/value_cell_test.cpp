/*
 * Pins the bit layout of value cells: how 32-bit code words, integers and doubles become a lo/hi
 * pair and come back. The top two bits of the high word tell the kinds apart, 00 and 11 for
 * integers and 10 for doubles. Most cases pass a null context, which leaves doubles unrounded; the
 * last test needs a real one, because the rounding setting lives in its system variables.
 */
#include "engine/value_cell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/context.h"
#include "tests/unit/engine_fixture.h"

namespace {

TEST(ValueCell, LiteralWordsExpandToCells) {
    struct {
        code_word w;
        uint32_t lo, hi;
    } cases[] = {
        {0x3FFFFFFF, 0x3FFFFFFF, 0},               // 1,073,741,823
        {0xC0000000, 0xC0000000, 0xFFFFFFFF},      // -1,073,741,824
        {0x00000005, 5, 0},
        {0x40000007, 0, 0x40000007},               // reference to index 7
    };
    for (auto& c : cases) {
        value_cell v = cell_from_word(nullptr, c.w);
        EXPECT_EQ(v.lo, c.lo) << std::hex << c.w;
        EXPECT_EQ(v.hi, c.hi) << std::hex << c.w;
    }
    EXPECT_EQ(cell_int64(cell_from_word(nullptr, 0xC0000000)), -1073741824);
}

// Bits 62 and 63 must repeat bit 61, so 2^62 wraps to 0 and -2^62 - 1 to -1.
TEST(ValueCell, IntegersRenormaliseIntoSixtyTwoBits) {
    EXPECT_EQ(cell_int64(cell_from_int64(int64_t{1} << 62)), 0);
    EXPECT_EQ(cell_int64(cell_from_int64(-(int64_t{1} << 62) - 1)), -1);
    EXPECT_EQ(cell_int64(cell_from_int64(-5)), -5);
    // Unnormalised, INT64_MAX would begin with bits 01 and INT64_MIN with 10, the tag of a double.
    EXPECT_TRUE(cell_is_int(cell_from_int64(INT64_MAX)));
    EXPECT_TRUE(cell_is_int(cell_from_int64(INT64_MIN)));
    value_cell m = cell_from_int32(-7);
    EXPECT_EQ(m.hi, 0xFFFFFFFFu);
    EXPECT_EQ(m.lo, static_cast<uint32_t>(-7));
}

// The exponent shrinks to nine bits by subtracting 768: 1.0 goes from 1023 to 255, giving
// 0x8FF00000. 2^-254 gets 1, the smallest normal exponent, and 2^-255 becomes zero.
TEST(ValueCell, PackedDoublesAreBitExact) {
    struct {
        double x;
        uint32_t hi, lo;
    } cases[] = {
        {1.0, 0x8FF00000, 0},
        {0.1, 0x8FB99999, 0x9999999A},
        {-0.0, 0xA0000000, 0},
        {std::ldexp(1.0, -254), 0x80100000, 0},
        {std::ldexp(1.0, -255), 0x80000000, 0},
    };
    for (auto& c : cases) {
        value_cell v = cell_from_double(nullptr, c.x);
        EXPECT_EQ(v.hi, c.hi) << c.x;
        EXPECT_EQ(v.lo, c.lo) << c.x;
    }
    // -0.0 compares equal to 0.0, so only signbit shows that the sign survived.
    double nz = cell_unpack_double(cell_from_double(nullptr, -0.0));
    EXPECT_TRUE(nz == 0.0 && std::signbit(nz));
    for (double x : {1.0, 0.1, -12345.678, std::ldexp(1.0, 256) * 1.5, std::ldexp(1.0, -254)})
        EXPECT_EQ(cell_unpack_double(cell_from_double(nullptr, x)), x);
}

TEST(ValueCell, PackingNeverGivesAFrameMarker) {
    // Doubles whose packed high word would be the marker's: exponent field 0xF,
    // mantissa top bits all ones.
    for (uint32_t lo : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        // 783 - 768 = 15, so plain packing would give the high word 0x80FFFFFF whatever the low
        // word is.
        uint64_t bits = (uint64_t{783} << 52) | (uint64_t{0xFFFFF} << 32) | lo;
        double x;
        std::memcpy(&x, &bits, sizeof x);
        value_cell v = cell_from_double(nullptr, x);
        EXPECT_FALSE(cell_is_marker(v));
        EXPECT_TRUE(cell_is_double(v));
        double back = cell_unpack_double(v);
        // The marker pattern spans 2^32 doubles: the nearest allowed one is within 2^31 units.
        EXPECT_LE(std::fabs(back - x), std::ldexp(x, -20)) << lo;
    }
    // None of these fits the nine-bit exponent; only the kind is checked, not the value.
    for (double x : {double(INFINITY), -double(INFINITY), double(NAN), 1e300}) {
        value_cell v = cell_from_double(nullptr, x);
        EXPECT_TRUE(cell_is_double(v));
    }
}

// A compact float keeps all 23 mantissa bits but has a six-bit exponent, the float's less 96: for
// 1.0f, 127 becomes 31.
TEST(ValueCell, CompactFloatWords) {
    EXPECT_EQ(cell_word_from_float(1.0f), 0x8F800000u);
    EXPECT_EQ(cell_word_from_float(0.5f), 0x8F000000u);
    EXPECT_EQ(cell_word_from_float(-2.5f), 0xB0200000u);
    EXPECT_EQ(cell_word_to_float(0x8F800000u), 1.0f);
    EXPECT_EQ(cell_word_to_float(0xB0200000u), -2.5f);
    value_cell v = cell_from_word(nullptr, 0x8F000000u);
    EXPECT_EQ(cell_unpack_double(v), 0.5);
}

class ValueCellRounding : public EngineFixture {};

// Positive digits count decimals, negative ones tens, and 0 turns rounding off. Halves go away
// from zero: -0.25 gives -0.3, 1235 gives 1240.
TEST_F(ValueCellRounding, FloatRoundAppliesWhenAContextIsGiven) {
    struct {
        int32_t digits;
        double in, out;
    } cases[] = {
        {1, 0.25, 0.3}, {1, -0.25, -0.3}, {-1, 1234, 1230.0}, {-1, 1235, 1240.0}, {0, 0.123456, 0.123456},
    };
    for (auto& c : cases) {
        ctx->sysvars[SV_floatround] = cell_from_int32(c.digits);
        EXPECT_EQ(cell_unpack_double(cell_from_double(ctx, c.in)), c.out) << c.digits << " " << c.in;
        // The setting is still in force here, yet a null context must return the input exactly.
        EXPECT_EQ(cell_unpack_double(cell_from_double(nullptr, c.in)), c.in);
    }
}

}  // namespace
