// A fresh object table and script context for each test.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <iterator>

#include "engine/clock.h"
#include "engine/context.h"
#include "engine/instance.h"
#include "engine/keyword_protocol.h"
#include "engine/object_table.h"

// Checks that a cell is an integer / a packed double of the given value.
inline void expect_int(value_cell c, int64_t v) {
    ASSERT_TRUE(cell_is_int(c)) << std::hex << c.hi;
    EXPECT_EQ(cell_int64(c), v);
}
inline void expect_float(value_cell c, double v) {
    ASSERT_TRUE(cell_is_double(c)) << std::hex << c.hi;
    EXPECT_DOUBLE_EQ(cell_unpack_double(c), v);
}

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        clock_init();
        obj_table_init();
        ctx = script_context_new(0, 0, 0, 10);
        g_context = ctx;
    }
    void TearDown() override {
        script_context_release(&ctx);
        obj_table_free_all();
    }
    // Cells for arguments: an integer, a float packed for this context, an interned text.
    static value_cell I(int64_t v) { return cell_from_int64(v); }
    value_cell D(double x) { return cell_from_double(ctx, x); }
    static value_cell S(const char* text) {
        return cell_ref(string_intern(text, static_cast<int32_t>(std::strlen(text)), OBJ_STRING));
    }

    // Calls a keyword handler with its arguments first to last (the first ends on top),
    // as a compiled statement does; the argument references move onto the stack.
    // Returns the number of cells the handler left in place of its frame.
    int32_t call(keyword_handler h, std::initializer_list<value_cell> args) {
        int32_t depth = vm_depth(ctx);
        vm_push_marker(ctx);
        for (auto it = std::rbegin(args); it != std::rend(args); ++it) vm_push(ctx, *it);
        h(ctx);
        return vm_depth(ctx) - depth;
    }

    script_context* ctx = nullptr;
};
