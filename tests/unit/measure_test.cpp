/*
 * Checks values that hold up to three optional parts, absolute, inches and fraction, each with its
 * own presence flag. Operands are built directly or by the unit keywords, go through the
 * interpreter's stack, and are then read back as records, pixel counts or text. Results stay on
 * that stack while a test looks at their record, so the pop comes after the last read. Depth
 * checks between steps show that each operation consumed its operands, since a leftover would
 * shift the cells the next step reads.
 */
#include "engine/measure.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>

#include "engine/context.h"
#include "engine/number_text.h"
#include "engine/object_table.h"
#include "engine/operators.h"
#include "tests/unit/engine_fixture.h"

namespace {

class Measure : public EngineFixture {
protected:
    // Calls a keyword with its arguments given first to last (the first ends on top).
    void call(keyword_handler h, std::initializer_list<value_cell> args) {
        // The marker goes below the arguments so the keyword can tell how many it was given; an
        // empty list pushes the marker alone.
        vm_push_marker(ctx);
        for (auto it = std::rbegin(args); it != std::rend(args); ++it) vm_push(ctx, *it);
        h(ctx);
    }
    const measure_object* rec(value_cell c) { return obj_record<measure_object>(c, OBJ_MEASURE); }
    // Flags and values are set independently, so a part can hold a number while marked absent. The
    // returned cell carries the reference from measure_new, which the caller must release or hand
    // to the stack.
    value_cell make(int abs_on, double abs, int in_on, double in, int fr_on, double fr) {
        uint32_t h = measure_new();
        auto* m = obj_record_handle<measure_object>(h, OBJ_MEASURE);
        m->has_absolute = static_cast<uint8_t>(abs_on);
        m->absolute = abs;
        m->has_inches = static_cast<uint8_t>(in_on);
        m->inches = in;
        m->has_fraction = static_cast<uint8_t>(fr_on);
        m->fraction = fr;
        return cell_ref(h);
    }
    std::string text(value_cell c) {
        char buffer[512];
        // The returned length, not a terminator, sets where the string ends, so an empty result
        // gives an empty string.
        return std::string(buffer, static_cast<size_t>(cell_format(ctx, buffer, c, sizeof buffer)));
    }
    // Runs one operator over two operands pushed in source order.
    value_cell operate(int32_t op, value_cell l, value_cell r) {
        // The right operand ends on top, an order that matters for subtraction. The result is left
        // on the stack for the caller to pop.
        vm_push(ctx, l);
        vm_push(ctx, r);
        measure_operate(ctx, op);
        return ctx->stack_top[0];
    }
};

TEST_F(Measure, NewIsZeroFilledWithOwnHandle) {
    uint32_t h = measure_new();
    const measure_object* m = rec(cell_ref(h));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->own_handle, h);
    EXPECT_FALSE(m->has_absolute || m->has_inches || m->has_fraction);
    EXPECT_EQ(m->absolute + m->inches + m->fraction, 0.0);
    EXPECT_TRUE(obj_live_cell(cell_ref(h))->flags & SLOT_PRIVATE);
    cell_release(cell_ref(h));
}

TEST_F(Measure, UnitKeywordsReplaceEachArgument) {
    struct {
        keyword_handler kw;
        double value;
        bool fraction;
        double want;
    } cases[] = {
        {kw_toinches, 1.5, false, 1.5},
        {kw_tocentimeters, 2.54, false, 2.54 * 39.370118124291764 * 0.01},
        {kw_tomillimeters, 25.4, false, 25.4 * 39.370118124291764 * 0.001},
        {kw_topicas, 12, false, 2.0},
        {kw_topoints, 36, false, 0.5},
        {kw_topercentage, 25, true, 0.25},
    };
    // Wanted values compare exactly, so the metric rows repeat the conversion factors: 2.54
    // centimeters come out near 1.000001 inches, not 1. Picas divide by 6 and points by 72; a
    // percentage is stored as a fraction of 1.
    for (auto& c : cases) {
        call(c.kw, {cell_from_double(ctx, c.value)});
        ASSERT_EQ(vm_depth(ctx), 1);
        const measure_object* m = rec(ctx->stack_top[0]);
        ASSERT_NE(m, nullptr);
        EXPECT_FALSE(m->has_absolute);
        EXPECT_EQ(m->has_inches != 0, !c.fraction);
        EXPECT_EQ(m->has_fraction != 0, c.fraction);
        EXPECT_EQ(c.fraction ? m->fraction : m->inches, c.want);
        vm_pop(ctx);
    }

    // Several arguments, of any kind, each become a measure; the first stays on top.
    value_cell text = cell_ref(string_intern("50", 2, OBJ_STRING));
    // The number 10 gives 0.1, the text "50" is parsed to 0.5, and nil counts as 0 yet still marks
    // the fraction present. The call hands over the only reference to the text, so afterwards its
    // cell serves only for the liveness check.
    call(kw_topercentage, {cell_from_int64(10), text, NIL_CELL});
    ASSERT_EQ(vm_depth(ctx), 3);
    EXPECT_EQ(rec(ctx->stack_top[0])->fraction, 0.1);
    EXPECT_EQ(rec(ctx->stack_top[1])->fraction, 0.5);
    EXPECT_EQ(rec(ctx->stack_top[2])->fraction, 0.0);
    EXPECT_TRUE(rec(ctx->stack_top[2])->has_fraction);
    EXPECT_EQ(ctx->marker_depth, 0);
    arg_drop(ctx, 3);
    EXPECT_EQ(obj_live_cell(text), nullptr);  // the argument's text was released

    // No arguments: nothing is returned.
    call(kw_toinches, {});
    EXPECT_EQ(vm_depth(ctx), 0);
    EXPECT_EQ(ctx->stop_code, 0);
}

TEST_F(Measure, ArithmeticAndResolution) {
    // 10 plus 25 percent: 170 on a 640-pixel-wide image.
    value_cell pct = make(0, 0, 0, 0, 1, 0.25);
    // The plain number becomes the absolute part and the percentage stays apart until a width is
    // known: 10 + 0.25 * 640 = 170.
    const measure_object* sum = rec(operate(OP_ADD, cell_from_int64(10), pct));
    ASSERT_NE(sum, nullptr);
    EXPECT_TRUE(sum->has_absolute && sum->has_fraction && !sum->has_inches);
    EXPECT_EQ(measure_pixels(sum, 96, 640), 170.0);
    EXPECT_EQ(text(ctx->stack_top[0]), "10.+25.pct");
    vm_pop(ctx);

    // One inch minus 5: 91 at 96 pixels per inch.
    const measure_object* diff = rec(operate(OP_SUBTRACT, make(0, 0, 1, 1.0, 0, 0), cell_from_int64(5)));
    ASSERT_NE(diff, nullptr);
    EXPECT_EQ(diff->inches, 1.0);
    // Subtraction negates the right operand's part, so 0 - 5 is stored and the pixels are 1 * 96 -
    // 5 = 91.
    EXPECT_EQ(diff->absolute, -5.0);
    EXPECT_EQ(measure_pixels(diff, 96, 640), 91.0);
    vm_pop(ctx);

    // 50 percent plus 50 percent is the full width.
    const measure_object* full = rec(operate(OP_ADD, make(0, 0, 0, 0, 1, 0.5), make(0, 0, 0, 0, 1, 0.5)));
    // Parts of the same kind add up in one field, 0.5 + 0.5 = 1.
    EXPECT_EQ(full->fraction, 1.0);
    EXPECT_EQ(measure_pixels(full, 96, 640), 640.0);
    vm_pop(ctx);

    // Any other operator leaves no part: it resolves to 0.
    const measure_object* prod = rec(operate(OP_MULTIPLY, make(1, 7, 1, 2, 1, 0.5), cell_from_int64(2)));
    EXPECT_FALSE(prod->has_absolute || prod->has_inches || prod->has_fraction);
    EXPECT_EQ(measure_pixels(prod, 96, 640), 0.0);
    vm_pop(ctx);
    EXPECT_EQ(vm_depth(ctx), 0);
}

TEST_F(Measure, TextForms) {
    struct {
        int abs_on;
        double abs;
        int in_on;
        double in;
        int fr_on;
        double fr;
        const char* want;
    } cases[] = {
        {1, 10, 0, 0, 1, 0.25, "10.+25.pct"},
        {0, 0, 1, 1.5, 0, 0, "1.50in"},
        {1, -3.5, 1, -1, 0, 0, "-3.50-1.in"},
        {1, 0, 0, 0, 0, 0, "0."},               // a present absolute part shows even when 0
        {0, 0, 1, 2, 1, 0.5, "2.in+50.pct"},
        {0, 0, 1, 0, 1, 0, ""},                 // nothing written
        {0, 0, 0, 0, 0, 0, ""},
        {1, 4, 1, 0, 1, -0.125, "4.-12.50pct"},  // zero inches are left out
        {0, 9, 0, 9, 0, 9, ""},                  // absent parts never show
    };
    // Whole numbers end in a bare point and others show two decimals. A plus sign joins a later
    // positive part to earlier text, while a negative part brings its own sign: -3.5 with -1 inch
    // gives "-3.50-1.in".
    for (auto& c : cases) {
        value_cell m = make(c.abs_on, c.abs, c.in_on, c.in, c.fr_on, c.fr);
        EXPECT_EQ(text(m), c.want);
        // The string conversion must agree with cell_format. It leaves the measure alive, so both
        // cells are released in each round.
        value_cell s = cell_to_string(ctx, m);
        int32_t len = 0;
        const uint8_t* bytes = obj_bytes(s, &len);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(len)), c.want);
        cell_release(s);
        // As a plain number a measure reads as 0.
        EXPECT_EQ(cell_to_double(ctx, m), 0.0);
        cell_release(m);
    }
}

}  // namespace
