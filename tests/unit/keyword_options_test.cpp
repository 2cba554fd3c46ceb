// Option words of keyword arguments: found through the cached lookup array, and
// found all the same when memory for that array cannot be had.
#include <gtest/gtest.h>

#include "engine/heap.h"
#include "engine/keyword_protocol.h"
#include "engine_fixture.h"

namespace {

class KeywordOptions : public EngineFixture {};

const char* const WORDS[] = {nullptr, "left", "right", "center"};

TEST_F(KeywordOptions, WordsAreFoundWithOrWithoutMemoryForTheLookup) {
    value_cell right = S("right"), other = S("Right");
    for (bool ceiling : {true, false}) {
        SCOPED_TRACE(ceiling);
        option_table table{0, WORDS, 0};
        if (ceiling) heap_limit_set(heap_in_use());
        EXPECT_EQ(arg_option_index(&table, 4, right), 2);
        EXPECT_EQ(arg_option_index(&table, 4, other), 0);  // exact, case-sensitive
        EXPECT_EQ(arg_option_index(&table, 4, I(2)), 0);
        EXPECT_EQ(arg_option_index_text(&table, 4, "center"), 3);
        EXPECT_EQ(arg_option_index_text(&table, 4, "middle"), 0);
        heap_limit_set(0);
        EXPECT_EQ(table.cache != 0, !ceiling);  // a lookup missing words is never kept
    }
    cell_release(right);
    cell_release(other);
}

}  // namespace
