/*
 * Runs the arithmetic, rounding, sign, random and vector-angle keywords on argument frames and
 * checks the cells they leave behind. The fixture's call puts the first listed argument on top of
 * the stack and returns how many values are left, so top(0) belongs to the first argument. Results
 * stay on the stack until clear drops them. The random generator is shared state that random_seed
 * and kw_randomize both restart, which makes the drawn values predictable. Some tests skip the
 * stack and call the generator or coord_vector_angle directly.
 */
#include "engine/math_keywords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <set>
#include <vector>

#include "engine/context.h"
#include "engine/object_table.h"
#include "tests/unit/engine_fixture.h"

namespace {

constexpr double PI = 3.141592653589793;

class MathKeywords : public EngineFixture {
protected:
    // Index 0 is the newest cell and higher indexes go deeper, so values pushed by one call read
    // back newest first.
    value_cell top(int i = 0) { return ctx->stack_top[i]; }
    // Drops the whole stack, including a frame marker that a keyword such as kw_null left in
    // place.
    void clear() { arg_drop(ctx, vm_depth(ctx)); }
    // The switch holds for later calls in the same test, so radian checks have to come before
    // degrees(1).
    void degrees(int on) { ctx->sysvars[SV_floatdegrees] = I(on); }
};

TEST_F(MathKeywords, ElementWiseResultsReplaceTheArgumentsInPlace) {
    // ASSERT ends the test on a wrong count, since the reads below could otherwise touch cells
    // that were not pushed.
    ASSERT_EQ(call(kw_abs, {I(-3), D(-2.5), S("-7")}), 3);
    expect_int(top(0), 3);
    expect_float(top(1), 2.5);
    expect_int(top(2), 7);  // the text reads as the integer -7
    EXPECT_EQ(ctx->marker_depth, 0);
    clear();
    // An empty frame leaves no result and is not an error.
    EXPECT_EQ(call(kw_sqrt, {}), 0);
    EXPECT_EQ(ctx->stop_code, 0);
}

TEST_F(MathKeywords, AnglesInDegreesAndRadians) {
    call(kw_acos, {I(0)});
    expect_float(top(), 1.5707963267948966);
    clear();
    // From here kw_sin takes degrees, and kw_asin and kw_acos return them: sin 90 is 1.0 and asin
    // 1 is 90.0.
    degrees(1);
    call(kw_sin, {I(90)});
    expect_float(top(), 1.0);
    clear();
    call(kw_asin, {I(1)});
    expect_float(top(), 90.0);
    clear();
    call(kw_acos, {I(0)});
    expect_float(top(), 90.0);
    clear();
    call(kw_sqrt, {I(16)});  // no angle conversion
    expect_float(top(), 4.0);
}

TEST_F(MathKeywords, RoundingGivesFloats) {
    // Halves round away from zero: 2.5 gives 3.0 and -2.5 gives -3.0.
    call(kw_round, {D(2.5), D(-2.5), D(3.7)});
    expect_float(top(0), 3.0);
    expect_float(top(1), -3.0);
    expect_float(top(2), 4.0);
    clear();
    call(kw_floor, {D(-0.5)});
    expect_float(top(), -1.0);
    clear();
    call(kw_ceil, {I(3)});
    expect_float(top(), 3.0);
}

TEST_F(MathKeywords, SignNegationAndLogic) {
    // The sign keeps the type of its argument: integer 0 gives integer 0, and 0.0 gives 0.0.
    call(kw_sgn, {I(0), D(0.0), I(-9), D(2.5)});
    expect_int(top(0), 0);
    expect_float(top(1), 0.0);
    expect_int(top(2), -1);
    expect_float(top(3), 1.0);
    clear();
    // Zero counts as positive in this variant.
    call(kw_sgnnozero, {I(0), D(-0.5)});
    expect_int(top(0), 1);
    expect_float(top(1), -1.0);
    clear();
    call(kw_negate, {I(5), D(2.5), S("1.5")});
    expect_int(top(0), -5);
    expect_float(top(1), -2.5);
    expect_float(top(2), -1.5);
    clear();
    // The operation is bitwise on integers: 5.9 loses its fraction first, and ~5 is -6.
    call(kw_not, {I(0), D(5.9)});
    expect_int(top(0), -1);
    expect_int(top(1), ~int64_t{5});
    clear();
    call(kw_lognot, {D(0.5), I(3)});
    expect_int(top(0), 1);  // 0.5 reads as the integer 0
    expect_int(top(1), 0);
}

TEST_F(MathKeywords, PositiveTurnsTextsIntoNumbers) {
    value_cell keep = D(2.5);
    // Text that is no number becomes the integer 0, while number and nil cells pass through
    // unchanged.
    call(kw_positive, {S("12"), S("1.5"), S("abc"), keep, NIL_CELL});
    expect_int(top(0), 12);
    expect_float(top(1), 1.5);
    expect_int(top(2), 0);
    EXPECT_TRUE(cells_equal(top(3), keep));
    EXPECT_TRUE(cell_is_nil(top(4)));
}

TEST_F(MathKeywords, MaxAndMin) {
    // The winning argument keeps its own type: 7.5 comes back as a float, and 2 in the next case
    // as an integer.
    ASSERT_EQ(call(kw_max, {I(3), D(7.5), I(5)}), 1);
    expect_float(top(), 7.5);
    clear();
    // The low half of 2^32 + 1 is 1, so 2 wins although the full value is far larger.
    call(kw_max, {I((int64_t{1} << 32) + 1), I(2)});  // compared by the low 32 bits
    expect_int(top(), 2);
    clear();
    call(kw_min, {I(4), I(-1), I(9)});
    expect_int(top(), -1);
    clear();
    call(kw_min, {I(4), S("0.5")});
    expect_float(top(), 0.5);
    clear();
    EXPECT_EQ(call(kw_max, {}), 0);
}

TEST_F(MathKeywords, ModAndPow) {
    // The remainder takes the sign of the dividend: -7.5 is -3 times 2 with -1.5 left over.
    call(kw_mod, {D(-7.5), I(2)});
    expect_float(top(), -1.5);
    clear();
    call(kw_pow, {I(2), I(10), I(99)});  // further arguments are dropped
    ASSERT_EQ(vm_depth(ctx), 1);
    expect_float(top(), 1024.0);
    clear();
    call(kw_mod, {I(5)});
    expect_float(top(), 0.0);
    clear();
    ASSERT_EQ(call(kw_mod, {I(5), I(0)}), 1);  // packed whatever the remainder is
    EXPECT_EQ(ctx->stop_code, 0);
}

TEST_F(MathKeywords, SubtractThenSign) {
    // The top argument is subtracted from the one below it.
    ASSERT_EQ(call(kw_subtractsgn, {I(10), I(3)}), 1);
    expect_int(top(), -1);  // sgn(3 - 10)
    clear();
    // Three arguments leave two results because the first pair shrinks to one, and a float operand
    // makes that sign a float.
    ASSERT_EQ(call(kw_subtractsgn, {D(1.5), I(3), I(-4)}), 2);
    expect_float(top(0), 1.0);  // sgn(3 - 1.5)
    expect_int(top(1), -1);     // the further argument gets its own sign
    clear();
    call(kw_subtractsgnnozero, {I(3), I(3)});
    expect_int(top(), 1);
    clear();
    // Fewer than two arguments never take the frame marker: an outer frame stays intact.
    vm_push_marker(ctx);
    int32_t outer = ctx->marker_depth;
    ASSERT_EQ(call(kw_subtractsgn, {I(-5)}), 1);
    expect_int(top(), -1);
    vm_pop(ctx);
    EXPECT_EQ(call(kw_subtractsgnnozero, {}), 0);
    EXPECT_EQ(ctx->marker_depth, outer);
    EXPECT_TRUE(cell_is_marker(top()));
    EXPECT_EQ(ctx->stop_code, 0);
}

TEST_F(MathKeywords, GeneratorSequence) {
    random_seed(1);
    const uint32_t want[] = {41, 18467, 6334, 26500, 19169, 15724};
    for (uint32_t w : want) EXPECT_EQ(random_draw(), w);
    random_seed(1);
    // Two draws make one value, the first as the high 32 bits: 41 * 2^32 + 18467 = 176093677603,
    // the number the seed tests build on.
    EXPECT_EQ(random_bits(), (uint64_t{41} << 32) + 18467);
    random_seed(1);
    EXPECT_DOUBLE_EQ(random_fraction(), 176093677603.0 * 1e-13);
}

TEST_F(MathKeywords, RandomValuesFromTheSeed) {
    call(kw_randomize, {I(1)});
    expect_int(top(), 0);
    clear();
    call(kw_random, {I(10)});
    // One argument n gives 0 to n - 1; here the remainder is 3.
    expect_int(top(), 176093677603 % 10);
    clear();
    call(kw_randomize, {I(1)});
    // The 0 from kw_randomize is still on the stack underneath, where top() does not reach it.
    call(kw_random, {I(1), I(6)});
    // The range 1 to 6 holds six values: remainder 1 plus the low bound 1 gives 2.
    expect_int(top(), 176093677603 % 6 + 1);
    clear();
    call(kw_randomize, {I(1)});
    call(kw_random, {D(0.5)});
    expect_float(top(), 176093677603.0 * 1e-13 * 0.5);
    clear();
    // The same seed repeats the same values.
    call(kw_randomize, {I(77)});
    call(kw_random, {I(1000), I(-1000), I(20)});
    std::vector<int64_t> first;
    for (int i = 0; i < 20; i++) first.push_back(cell_int64(top(i)));
    clear();
    call(kw_randomize, {I(77)});
    // The bounds are swapped compared with the first run, so equal lists also show that their
    // order does not matter.
    call(kw_random, {I(-1000), I(1000), I(20)});
    std::vector<int64_t> again;
    for (int i = 0; i < 20; i++) again.push_back(cell_int64(top(i)));
    EXPECT_EQ(first, again);
}

TEST_F(MathKeywords, RandomRanges) {
    random_seed(5);
    bool seen_lo = false, seen_hi = false;
    // The fixed seed makes the 400 passes repeatable. Both ends of 1 to 6 must turn up, whereas a
    // lone 10 and the float bound 2.5 are limits that must not be reached.
    for (int k = 0; k < 400; k++) {
        call(kw_random, {I(1), I(6)});
        int64_t v = cell_int64(top());
        ASSERT_TRUE(v >= 1 && v <= 6) << v;
        seen_lo |= v == 1;
        seen_hi |= v == 6;
        clear();
        call(kw_random, {I(10)});
        v = cell_int64(top());
        ASSERT_TRUE(v >= 0 && v <= 9) << v;
        clear();
        call(kw_random, {D(2.5), I(-1)});
        double x = cell_unpack_double(top());
        ASSERT_TRUE(x >= -1.0 && x < 2.5) << x;
        clear();
    }
    EXPECT_TRUE(seen_lo && seen_hi);
}

TEST_F(MathKeywords, RandomEdgeArguments) {
    // Each case: the arguments and how many values are left.
    EXPECT_EQ(call(kw_random, {}), 1);  // the integer 0
    expect_int(top(), 0);
    clear();
    EXPECT_EQ(call(kw_random, {I(1), I(2), I(3), I(4)}), 1);  // too many: the integer 0
    expect_int(top(), 0);
    clear();
    EXPECT_EQ(call(kw_random, {I(0)}), 1);  // a range of 0
    expect_int(top(), 0);
    clear();
    EXPECT_EQ(call(kw_random, {S("0x100000000")}), 1);  // low 32 bits are 0
    clear();
    // A count of zero or less leaves nothing on the stack, so no clear is needed before the next
    // call.
    EXPECT_EQ(call(kw_random, {I(1), I(5), I(0)}), 0);
    EXPECT_EQ(call(kw_random, {I(1), I(5), I(-3)}), 0);
    EXPECT_EQ(call(kw_random, {D(0.5), D(1.5), I(3)}), 3);
    clear();
    EXPECT_EQ(call(kw_random, {I(7), I(7), I(3)}), 3);  // a range of one value, three batches
    for (int i = 0; i < 3; i++) expect_int(top(i), 7);
    EXPECT_EQ(ctx->stop_code, 0);
}

TEST_F(MathKeywords, DistinctDraws) {
    random_seed(9);
    // Asking for as many values as the range holds must give each of them exactly once, in
    // whatever order.
    ASSERT_EQ(call(kw_random, {I(1), I(5), I(5)}), 5);
    std::set<int64_t> all;
    for (int i = 0; i < 5; i++) all.insert(cell_int64(top(i)));
    EXPECT_EQ(all, (std::set<int64_t>{1, 2, 3, 4, 5}));
    clear();

    // Seven from a range of five: five distinct, then two distinct from a new batch.
    ASSERT_EQ(call(kw_random, {I(5), I(1), I(7)}), 7);
    std::set<int64_t> batch1, batch2;
    for (int i = 2; i < 7; i++) batch1.insert(cell_int64(top(i)));  // pushed first, deeper
    for (int i = 0; i < 2; i++) batch2.insert(cell_int64(top(i)));
    EXPECT_EQ(batch1, (std::set<int64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(batch2.size(), 2u);
    clear();

    // A huge range keeps its values distinct without a bit per value.
    int64_t lo = -(int64_t{1} << 61), hi = int64_t{1} << 61;
    ASSERT_EQ(call(kw_random, {I(lo), I(hi), I(3000)}), 3000);
    std::set<int64_t> wide;
    for (int i = 0; i < 3000; i++) {
        int64_t v = cell_int64(top(i));
        EXPECT_TRUE(v >= lo && v <= hi);
        wide.insert(v);
    }
    EXPECT_EQ(wide.size(), 3000u);
    clear();

    // The count is capped below the stack's capacity.
    int32_t made = call(kw_random, {I(0), I(1000000000), I(1000000)});
    // The cap leaves 100 cells of the stack free, and reaching it does not stop the script.
    EXPECT_EQ(made, ctx->stack_cells - 100);
    EXPECT_EQ(ctx->stop_code, 0);
}

TEST_F(MathKeywords, VectorAngle) {
    // Angles run clockwise from straight up, with y growing downward: (0, -10) is 0, (10, 0) is PI
    // / 2 and (0, 10) is PI. Going left gives a negative angle, and two equal points give 0.
    struct {
        int x1, y1, x2, y2;
        double angle, length;
    } cases[] = {
        {0, 0, 10, 0, PI / 2, 10},
        {0, 0, 0, -10, 0, 10},
        {0, 0, 0, 10, PI, 10},
        {0, 0, -10, 0, -PI / 2, 10},
        {0, 0, 0, 0, 0, 0},
        {5, 5, 5, 5, 0, 0},
    };
    for (auto& c : cases) {
        // No case expects -1, so a call that did not write the length would show up, even for
        // equal points.
        double len = -1;
        EXPECT_DOUBLE_EQ(coord_vector_angle(c.x1, c.y1, c.x2, c.y2, &len), c.angle);
        EXPECT_DOUBLE_EQ(len, c.length);
    }
    call(kw_vecangle, {I(0), I(0), I(10), I(0), I(123)});
    ASSERT_EQ(vm_depth(ctx), 1);
    expect_float(top(), PI / 2);
    clear();
    degrees(1);
    call(kw_vecangle, {I(0), I(0), I(10)});  // a missing y2 is 0
    expect_float(top(), 90.0);
}

TEST_F(MathKeywords, ExitAndNull) {
    call(kw_null, {I(4)});
    EXPECT_TRUE(cell_is_nil(top()));
    EXPECT_EQ(vm_depth(ctx), 3);  // the frame is not read
    clear();
    // kw_null left its marker on the stack, so the depth is reset by hand before the next frame is
    // built.
    ctx->marker_depth = 0;
    call(kw_exit, {I(1)});
    EXPECT_EQ(ctx->stop_code, STOP_QUIET);
    EXPECT_EQ(vm_depth(ctx), 2);  // left for the caller's pop
}

}  // namespace
