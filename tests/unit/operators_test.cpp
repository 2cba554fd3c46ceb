#include "engine/operators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/heap.h"
#include "engine/measure.h"
#include "engine/object_table.h"
#include "tests/unit/engine_fixture.h"

namespace {

constexpr int64_t P62 = int64_t{1} << 62;

class Operators : public EngineFixture {
protected:

    // Runs an operator opcode on operands pushed in source order, as the
    // interpreter does, and checks that exactly the frame was replaced by one result.
    value_cell run(int32_t op, std::initializer_list<value_cell> operands) {
        int32_t depth = vm_depth(ctx);
        int32_t outer = ctx->marker_depth;
        vm_push_marker(ctx);
        for (value_cell c : operands) vm_push(ctx, c);
        vm_operator(ctx, op);
        EXPECT_EQ(vm_depth(ctx), depth + (operands.size() ? 1 : 0));
        EXPECT_EQ(ctx->marker_depth, outer);
        return operands.size() ? ctx->stack_top[0] : NIL_CELL;
    }
    // A keyword handler with its arguments given first to last (the first ends on top).
    value_cell call_top(keyword_handler h, std::initializer_list<value_cell> args) {
        call(h, args);
        return ctx->stack_top[0];
    }
};

TEST_F(Operators, IntegerModeTable) {
    struct {
        int32_t op;
        int64_t l, r, want;
    } cases[] = {
        {OP_ADD, 2, 3, 5},
        {OP_ADD, P62 - 1, 1, 0},  // wraps into 62 bits, keeps the sign of the 64-bit result
        {OP_SUBTRACT, -P62, 1, -1},
        {OP_MULTIPLY, int64_t{1} << 60, 4, 0},
        {OP_MULTIPLY, int64_t{1} << 61, 4, -P62},  // 2^63 is negative in 64 bits
        {OP_MULTIPLY, -3, 7, -21},
        {OP_DIVIDE, 7, 2, 3},
        {OP_DIVIDE, -7, 2, -3},
        {OP_DIVIDE, 5, 0, 0},
        {OP_DIVIDE, 0, 5, 0},
        {OP_DIVIDE, -P62, -1, 0},  // 2^62 wraps to 0
        {OP_MODULUS, 7, -2, 1},
        {OP_MODULUS, -7, 2, -1},
        {OP_MODULUS, 5, 0, 0},
        {OP_MODULUS, -P62, -1, 0},
        {OP_EQUAL, 4, 4, 1},
        {OP_NOTEQUAL, 4, 4, 0},
        {OP_LESSTHAN, -5, 3, 1},
        {OP_GREATERTHAN, -5, 3, 0},
        {OP_EQUALLESSTHAN, 3, 3, 1},
        {OP_EQUALGREATERTHAN, 2, 3, 0},
        {OP_AND, 12, 10, 8},
        {OP_OR, 12, 10, 14},
        {OP_XOR, 12, 10, 6},
        {OP_XOR, -1, 0, -1},
        {OP_LOGAND, 2, 0, 0},
        {OP_LOGAND, 2, -3, 1},
        {OP_LOGOR, 0, 0, 0},
        {OP_LOGOR, 0, 9, 1},
        {OP_SHIFTLEFT, 1, 62, 0},  // the bit lands in bit 62, which normalisation clears
        {OP_SHIFTLEFT, 1, 61, int64_t{1} << 61},
        {OP_SHIFTLEFT, 1, 70, 0},
        {OP_SHIFTLEFT, 3, 256, 3},  // the count is the low 8 bits
        {OP_SHIFTLEFT, 1, -1, 0},   // count 255
        {OP_SHIFTRIGHT, -8, 1, -4},
        {OP_SHIFTRIGHT, -8, 64, -1},
        {OP_SHIFTRIGHT, 8, 200, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.op << ": " << c.l << ", " << c.r);
        expect_int(run(c.op, {I(c.l), I(c.r)}), c.want);
        vm_pop(ctx);
        EXPECT_EQ(ctx->stop_code, 0);
    }
}

TEST_F(Operators, MostNegativeDividedByMinusOneDoesNotTrap) {
    EXPECT_EQ(operator_int(OP_DIVIDE, INT64_MIN, -1), INT64_MIN);
    EXPECT_EQ(operator_int(OP_MODULUS, INT64_MIN, -1), 0);
    EXPECT_EQ(operator_int(OP_MODULUS, INT64_MIN, 0), 0);
    EXPECT_EQ(operator_float(OP_AND, NAN, 1e300), static_cast<double>(INT64_MIN));  // out of range: no UB
    // The text reads as the full 64-bit minimum; the result is stored re-normalised.
    value_cell r = run(OP_DIVIDE, {S("-9223372036854775808"), I(-1)});
    expect_int(r, cell_int64(cell_from_int64(INT64_MIN)));
}

TEST_F(Operators, FoldsFromTheRightAndKeepsALoneOperand) {
    expect_int(run(OP_SUBTRACT, {I(10), I(3), I(2)}), 9);
    vm_pop(ctx);
    expect_int(run(OP_SUBTRACT, {I(1), I(2), I(3), I(4)}), -2);
    vm_pop(ctx);
    value_cell s = S("alone");
    EXPECT_TRUE(cells_equal(run(OP_MULTIPLY, {s}), s));
    vm_pop(ctx);
    run(OP_ADD, {});  // nothing pushed, frame removed (checked in run)
    EXPECT_EQ(ctx->stop_code, 0);
}

TEST_F(Operators, FloatMode) {
    struct {
        int32_t op;
        value_cell l, r;
        double want;
    } cases[] = {
        {OP_DIVIDE, D(7.0), I(2), 3.5},
        {OP_DIVIDE, D(2.5), D(0.0), 0.0},
        {OP_DIVIDE, D(0.0), D(2.5), 0.0},
        {OP_MODULUS, D(-7.5), I(2), -1.5},
        {OP_MODULUS, D(7.5), D(0.0), 0.0},
        {OP_SUBTRACT, I(1), D(0.25), 0.75},
        // Comparisons and logic give 1.0 and 0.0.
        {OP_EQUAL, D(2.0), I(2), 1.0},
        {OP_GREATERTHAN, D(2.0), I(2), 0.0},
        {OP_LOGAND, D(0.5), I(3), 1.0},
        {OP_LOGOR, D(0.0), I(0), 0.0},
        // Bitwise operators and shifts on the truncated values, given back as floats.
        {OP_AND, D(6.9), D(3.2), 2.0},
        {OP_SHIFTLEFT, D(1.5), D(2.7), 4.0},
        {OP_SHIFTRIGHT, D(-8.5), I(1), -4.0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.op << " want " << c.want);
        expect_float(run(c.op, {c.l, c.r}), c.want);
        vm_pop(ctx);
    }
}

TEST_F(Operators, TheVerySameCellComparesEqualAsAnInteger) {
    value_cell x = D(1.5);
    expect_int(run(OP_EQUAL, {x, x}), 1);
    vm_pop(ctx);
    expect_int(run(OP_EQUALGREATERTHAN, {x, x}), 1);
    vm_pop(ctx);
    expect_int(run(OP_LESSTHAN, {x, x}), 0);
    vm_pop(ctx);
    // Equal values in different cells go through float mode: +0.0 and -0.0.
    expect_float(run(OP_EQUAL, {D(0.0), D(-0.0)}), 1.0);
    vm_pop(ctx);
}

TEST_F(Operators, FloatResultsFollowFloatRound) {
    ctx->sysvars[SV_floatround] = I(1);
    expect_float(run(OP_ADD, {D(0.2), D(0.05)}), 0.3);
    vm_pop(ctx);
    expect_int(run(OP_ADD, {I(2), I(3)}), 5);
    vm_pop(ctx);
}

TEST_F(Operators, StringComparisons) {
    struct {
        const char* l;
        int32_t op;
        const char* r;
        int64_t want;
    } cases[] = {
        {"abc", OP_GREATERTHAN, "abcd", 1},  // a prefix is greater than the longer text
        {"", OP_GREATERTHAN, "a", 1},
        {"b", OP_GREATERTHAN, "abc", 1},
        {"abc", OP_LESSTHAN, "abd", 1},
        {"\xff", OP_GREATERTHAN, "a", 1},  // bytes compare unsigned
        {"abc", OP_NOTEQUAL, "abd", 1},
        {"Abc", OP_EQUAL, "abc", 0},
        {"xyz", OP_EQUALLESSTHAN, "xyz", 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.l << " " << c.op << " " << c.r);
        expect_int(run(c.op, {S(c.l), S(c.r)}), c.want);
        vm_pop(ctx);
    }
    // A number against a text compares the texts: 10 is less than 9.
    expect_int(run(OP_LESSTHAN, {I(10), S("9")}), 1);
    vm_pop(ctx);
    expect_int(run(OP_EQUAL, {D(1.5), S("1.5")}), 1);
    vm_pop(ctx);
    // nil reads as the empty text.
    expect_int(run(OP_GREATERTHAN, {NIL_CELL, S("a")}), 1);
    vm_pop(ctx);
}

TEST_F(Operators, ArithmeticOnTextsReadsTheirNumbers) {
    expect_int(run(OP_ADD, {S("2"), S("3")}), 5);
    vm_pop(ctx);
    expect_float(run(OP_ADD, {S("2.5"), S("1")}), 3.5);
    vm_pop(ctx);
}

TEST_F(Operators, OperandsAreReleased) {
    uint32_t h = obj_new("7", 1, OBJ_STRING);  // a private text, one reference held here
    object_slot* s = obj_live_slot(h & CELL_INDEX_MASK);
    ASSERT_NE(s, nullptr);
    s->references++;  // the stack's reference
    run(OP_ADD, {cell_ref(h), I(1)});
    expect_int(ctx->stack_top[0], 8);
    EXPECT_EQ(s->references, 1);
    s->references++;
    run(OP_LESSTHAN, {I(10), cell_ref(h)});
    EXPECT_EQ(s->references, 1);
    cell_release(cell_ref(h));
}

TEST_F(Operators, WithoutAFrameNothingIsFolded) {
    vm_push(ctx, I(1));
    vm_push(ctx, I(2));
    vm_operator(ctx, OP_ADD);
    EXPECT_EQ(ctx->stop_code, ERR_STACKCORRUPT);
    EXPECT_EQ(vm_depth(ctx), 2);
    expect_int(ctx->stack_top[0], 2);
}

TEST_F(Operators, KeywordsFoldFromTheLastArgument) {
    expect_int(call_top(kw_subtract, {I(10), I(3)}), -7);
    vm_pop(ctx);
    expect_int(call_top(kw_lessthan, {I(1), I(2)}), 0);
    vm_pop(ctx);
    expect_int(call_top(kw_subtract, {I(1), I(2), I(10)}), 9);  // 10 - (2 - 1)
    vm_pop(ctx);
    expect_int(call_top(kw_shiftleft, {I(4), I(1)}), 16);
    vm_pop(ctx);
    EXPECT_EQ(vm_depth(ctx), 0);
    EXPECT_EQ(ctx->marker_depth, 0);
}

TEST_F(Operators, MeasuresCombinePartByPart) {
    uint32_t pct = measure_new();
    auto* m = obj_record_handle<measure_object>(pct, OBJ_MEASURE);
    ASSERT_NE(m, nullptr);
    m->has_fraction = 1;
    m->fraction = 0.25;

    value_cell r = run(OP_ADD, {I(10), cell_ref(pct)});
    auto* sum = obj_record<measure_object>(r, OBJ_MEASURE);
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(sum->own_handle, r.hi);
    EXPECT_TRUE(sum->has_absolute && sum->has_fraction && !sum->has_inches);
    EXPECT_DOUBLE_EQ(sum->absolute, 10.0);
    EXPECT_DOUBLE_EQ(sum->fraction, 0.25);
    EXPECT_EQ(obj_live_slot(pct & CELL_INDEX_MASK), nullptr);  // the operand was released
    vm_pop(ctx);

    uint32_t in = measure_new();
    auto* inch = obj_record_handle<measure_object>(in, OBJ_MEASURE);
    inch->has_inches = 1;
    inch->inches = 1.0;
    auto* diff = obj_record<measure_object>(run(OP_SUBTRACT, {cell_ref(in), I(5)}), OBJ_MEASURE);
    ASSERT_NE(diff, nullptr);
    EXPECT_DOUBLE_EQ(diff->inches, 1.0);
    EXPECT_DOUBLE_EQ(diff->absolute, -5.0);
    vm_pop(ctx);

    // Any other operator leaves no part present.
    auto* prod = obj_record<measure_object>(run(OP_MULTIPLY, {cell_ref(measure_new()), I(2)}), OBJ_MEASURE);
    ASSERT_NE(prod, nullptr);
    EXPECT_FALSE(prod->has_absolute || prod->has_inches || prod->has_fraction);
    vm_pop(ctx);
}

// strcat on integers and interned texts takes a short way that makes no object for an
// integer's text or for the joined bytes. With the memory ceiling just above what is
// in use it goes the general way instead; both must leave the same result, slots,
// references, free list and bytes in use, whatever the free list was before.
TEST_F(Operators, ShortJoinLeavesTheTableAsTheGeneralWay) {
    struct arg {
        char kind;  // 'i' integer, 's' interned text, 'd' float
        int64_t v;
        const char* text;
    };
    struct join_case {
        const char* kept;  // a text interned beforehand and kept, or null
        std::vector<arg> args;
    } cases[] = {
        {nullptr, {{'s', 0, "item"}, {'i', 5, nullptr}}},
        {nullptr, {{'i', -12, nullptr}, {'s', 0, "x"}}},
        {nullptr, {{'i', 7, nullptr}, {'i', 7, nullptr}}},  // one text for both integers
        {nullptr, {{'s', 0, ""}, {'i', 3, nullptr}}},        // the join is a number
        {nullptr, {{'s', 0, "a"}, {'s', 0, "b"}}},
        {nullptr, {{'s', 0, ""}, {'s', 0, ""}}},
        {"item5", {{'s', 0, "item"}, {'i', 5, nullptr}}},    // the join is interned already
        {"42", {{'s', 0, "n"}, {'i', 42, nullptr}}},          // so is the integer's text
        {"x", {{'s', 0, "x"}, {'i', 0, nullptr}}},            // the text outlives the frame
        {nullptr, {{'s', 0, "a"}, {'i', 1, nullptr}, {'s', 0, "b"}, {'i', -2, nullptr}, {'i', 30, nullptr}}},
        {nullptr, {{'s', 0, "f"}, {'d', 0, nullptr}}},
    };
    // Free lists before the join: none, one slot, three out of order, the top ones.
    const std::vector<int> freed[] = {{}, {3}, {2, 4, 1}, {5, 4}};
    // full: the intern index one entry short of growing, so that the first new text grows it.
    auto run_join = [&](const join_case& c, const std::vector<int>& free_first, bool full, bool general) {
        TearDown();
        SetUp();
        uint32_t made[6];
        for (uint32_t& h : made) h = obj_new("o", 1, OBJ_STRING);
        for (int k : free_first) cell_release(cell_ref(made[k]));
        uint32_t kept = c.kept ? string_intern(c.kept, static_cast<int32_t>(std::strlen(c.kept)), OBJ_STRING) : 0;
        for (int k = 0; full && (g_objects.intern_count + 1) * 2 <= g_objects.intern_capacity; k++) {
            std::string fill = "fill" + std::to_string(k);
            string_intern(fill.data(), static_cast<int32_t>(fill.size()), OBJ_STRING);
        }
        int64_t base = heap_in_use();
        vm_push_marker(ctx);  // the values in source order, the first deepest, as strcat_call has them
        for (const arg& a : c.args) vm_push(ctx, a.kind == 'i' ? I(a.v) : a.kind == 'd' ? D(1.25) : S(a.text));
        // Room for the general way's objects and a grown intern index, not for the short way's margin.
        if (general) heap_limit_set(heap_in_use() + static_cast<int64_t>(g_objects.intern_capacity) * 16 + 4096);
        kw_strcat(ctx);
        heap_limit_set(0);
        std::ostringstream out;
        value_cell r = ctx->stack_top[0];
        if (object_slot* s = obj_live_cell(r))
            out << "#" << cell_index(r) << " '" << std::string(reinterpret_cast<char*>(s->data), s->length) << "' refs "
                << s->references;
        else
            out << r.hi << ":" << r.lo;
        out << " depth " << vm_depth(ctx) << " stop " << ctx->stop_code << " | free";
        for (int32_t f = g_objects.free_head; f; f = obj_slot_at(static_cast<uint32_t>(f))->length) out << " " << f;
        out << " | highest " << g_objects.highest << " live " << g_objects.live_count << " bytes "
            << heap_in_use() - base << " index " << g_objects.intern_capacity;
        if (kept) out << " kept refs " << obj_live_slot(kept & CELL_INDEX_MASK)->references;
        return out.str();
    };
    for (const auto& c : cases) {
        for (const auto& f : freed) {
            SCOPED_TRACE(testing::Message() << (&c - cases) << " freed " << f.size());
            EXPECT_EQ(run_join(c, f, false, false), run_join(c, f, false, true));
        }
        SCOPED_TRACE(testing::Message() << (&c - cases) << " with a full intern index");
        EXPECT_EQ(run_join(c, {}, true, false), run_join(c, {}, true, true));
    }
}

}  // namespace
