/*
 * Drives the system variable keywords through their handlers, which set a variable when arguments
 * lie above the stack marker and read it when none do. The fixture's set and read build that stack
 * layout and check that the handler leaves the right depth and no stop code. Tests then compare
 * what a read returns with what is stored, in ctx->sysvars for ordinary variables and in
 * process_state for flags. process_state outlives a single context, so it is reset before each
 * test. The command line test runs this same program again as a child and compares the line it
 * prints.
 */
#include "engine/sysvars.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "engine/process_state.h"
#include "tests/unit/engine_fixture.h"

namespace {

// The length comes from strlen, so a text made here ends at its first NUL.
value_cell str(const char* text) {
    return cell_ref(string_intern(text, static_cast<int32_t>(std::strlen(text)), OBJ_STRING));
}

// The kind is checked before the bytes are touched, and a wrong kind gives a text that shows up
// plainly in a failed comparison. The result is a copy and outlives the cell.
std::string text_of(value_cell c) {
    if (!obj_live_of_kind(c, OBJ_STRING)) return "<not a string>";
    int32_t length = 0;
    const uint8_t* bytes = obj_bytes(c, &length);
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
}

class SysvarTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        process_state = process_state_record{};
    }

    // Calls the handler with the arguments, first argument first; none pushes nothing.
    void set(keyword_handler h, std::initializer_list<value_cell> args) {
        // The depth is taken before the marker goes on, so the check after the call also shows
        // that the handler took everything pushed for it.
        int32_t depth = vm_depth(ctx);
        vm_push_marker(ctx);
        // Pushed from last to first, which leaves the first argument on top: {a, b} goes on as b,
        // then a.
        for (auto it = args.end(); it != args.begin();) vm_push(ctx, *--it);
        h(ctx);
        EXPECT_EQ(vm_depth(ctx), depth);
        EXPECT_EQ(ctx->stop_code, 0);
    }
    // Calls the handler without an argument and takes the one cell it pushes.
    value_cell read(keyword_handler h) {
        int32_t depth = vm_depth(ctx);
        vm_push_marker(ctx);
        h(ctx);
        EXPECT_EQ(vm_depth(ctx), depth + 1);
        EXPECT_EQ(ctx->stop_code, 0);
        // EXPECT_EQ does not leave the function, so a handler that pushed nothing must be caught
        // here before the stack top is read.
        if (vm_depth(ctx) != depth + 1) return NIL_CELL;
        value_cell c = *ctx->stack_top;
        return c;  // left on the stack, which holds its reference until teardown
    }
    std::string read_text(keyword_handler h) { return text_of(read(h)); }
    int64_t read_int(keyword_handler h) {
        value_cell c = read(h);
        EXPECT_TRUE(cell_is_int(c));
        return cell_int64(c);
    }
};

TEST_F(SysvarTest, CrReadsCarriageReturnStoresTextAndComesBackAfterNil) {
    value_cell c = read(kw_var_cr);
    ASSERT_TRUE(obj_live_of_kind(c, OBJ_STRING));
    EXPECT_EQ(text_of(c), "\r");

    set(kw_var_cr, {cell_from_int32(5)});
    // The number is turned into text when it is set, not when it is read.
    EXPECT_TRUE(obj_live_of_kind(ctx->sysvars[SV_cr], OBJ_STRING));
    EXPECT_EQ(read_text(kw_var_cr), "5");

    set(kw_var_cr, {NIL_CELL});
    // Setting nil leaves the cell nil; the default is supplied by the next read.
    EXPECT_TRUE(cell_is_nil(ctx->sysvars[SV_cr]));
    EXPECT_EQ(read_text(kw_var_cr), "\r");
}

TEST_F(SysvarTest, StringSetMovesFirstArgumentAndDropsTheRest) {
    // The text is unusual on purpose: a string that something else also held would have more than
    // one reference and break the count below.
    value_cell abc = str("sysvar move test");
    set(kw_var_quote, {abc, str("second"), cell_from_int32(7)});
    ASSERT_TRUE(cells_equal(ctx->sysvars[SV_quote], abc));
    EXPECT_EQ(obj_live_cell(abc)->references, 1);  // the cell's own, moved from the stack

    // Replacing it releases the old value.
    set(kw_var_quote, {str("next")});
    // The slot of a released string may be in use again, so a live string there is no failure by
    // itself. Only the old text still being there is.
    EXPECT_FALSE(obj_live_of_kind(abc, OBJ_STRING) && text_of(abc) == "sysvar move test");
    EXPECT_EQ(read_text(kw_var_quote), "next");
}

TEST_F(SysvarTest, FloatroundTakesArgumentsAsIntegers) {
    set(kw_var_floatround, {cell_from_double(nullptr, 2.7)});
    // 2.7 is cut to 2, not rounded to 3.
    EXPECT_TRUE(cells_equal(ctx->sysvars[SV_floatround], cell_from_int32(2)));
    set(kw_var_floatround, {str("3")});
    EXPECT_EQ(read_int(kw_var_floatround), 3);
}

TEST_F(SysvarTest, IntegerKeepsLowWordSignExtended) {
    // Only the low 32 bits survive, read as a signed number: 3000000000 - 4294967296 =
    // -1294967296, and 1 << 40 has nothing left in them.
    struct {
        int64_t given, stored;
    } cases[] = {
        {int64_t{1} << 40, 0},
        {3000000000, -1294967296},
        {(int64_t{1} << 32) + 5, 5},
        {int64_t{1} << 31, INT32_MIN},
        {-1, -1},
        {-(int64_t{1} << 40) - 2, -2},
    };
    for (const auto& c : cases) {
        set(kw_var_errorline, {cell_from_int64(c.given), cell_from_int32(99)});
        // The stored cell and the value read are both checked, so a handler that narrowed only on
        // reading would fail. The 99 is a surplus argument and must have no effect.
        EXPECT_TRUE(cells_equal(ctx->sysvars[SV_errorline], cell_from_int32(static_cast<int32_t>(c.stored))))
            << c.given;
        EXPECT_EQ(read_int(kw_var_errorline), c.stored) << c.given;
    }
}

TEST_F(SysvarTest, UnsetIntegerCellTakesHandlersDefaultOnRead) {
    struct {
        keyword_handler handler;
        int id;
        int32_t def;
    } cases[] = {
        {kw_var_errormessage, SV_errormessage, 1},
        {kw_var_floatdigits, SV_floatdigits, -1},
        {kw_var_animabort, SV_animabort, 0},
        {kw_var_stack, SV_stack, 1},
    };
    for (const auto& c : cases) {
        // Nil is written straight into the cell, so no setter has a chance to convert it.
        ctx->sysvars[c.id] = NIL_CELL;
        EXPECT_EQ(read_int(c.handler), c.def) << c.id;
        // The read also writes the default back, so code that looks at the cell directly
        // afterwards finds an integer.
        EXPECT_TRUE(cells_equal(ctx->sysvars[c.id], cell_from_int32(c.def))) << c.id;
    }
}

TEST_F(SysvarTest, IntegerVariableHoldingStringPushesItsOwnReference) {
    value_cell before = ctx->sysvars[SV_errorscript];
    ASSERT_TRUE(obj_live_of_kind(before, OBJ_STRING));
    int32_t refs = obj_live_cell(before)->references;
    // Each pop gives up one reference. A read that pushed the string without adding its own would
    // lower the count every round and could free a string the variable still holds.
    for (int i = 0; i < 3; i++) {
        read(kw_var_errorscript);
        vm_pop(ctx);
    }
    ASSERT_TRUE(obj_live_of_kind(ctx->sysvars[SV_errorscript], OBJ_STRING));
    EXPECT_EQ(obj_live_cell(before)->references, refs);
    EXPECT_EQ(text_of(ctx->sysvars[SV_errorscript]), "");
}

TEST_F(SysvarTest, FlagStoresZeroOnlyForOffAndZero) {
    struct {
        const char* name;
        value_cell given;
        uint8_t stored;
    } cases[] = {
        {"on", cell_ref(string_intern_literal("on")), 1},
        {"off", cell_ref(string_intern_literal("off")), 0},
        {"2.5", cell_from_double(nullptr, 2.5), 1},
        {"0", cell_from_int32(0), 0},
        {"7", cell_from_int32(7), 1},
        {"other text", str("sometimes"), 1},
    };
    for (const auto& c : cases) {
        // The flag starts as the opposite of what is expected, so a handler that stored nothing
        // would be noticed.
        process_state.small = static_cast<uint8_t>(1 - c.stored);
        set(kw_var_scrsmall, {c.given});
        EXPECT_EQ(process_state.small, c.stored) << c.name;
        value_cell r = read(kw_var_scrsmall);
        // A read gives 0 or 1 and not the value that was set: 2.5 comes back as 1.
        EXPECT_TRUE(cells_equal(r, cell_from_int32(c.stored))) << c.name;
    }
}

TEST_F(SysvarTest, ScrabortRecordsClockTimeOnReadAndSet) {
    process_state.saver_armed_time = 0;
    // The recorded time must fall between two clock readings taken around the call. Reading this
    // variable therefore has a side effect: it renews the time.
    uint64_t start = clock_now();
    EXPECT_EQ(read_int(kw_var_scrabort), 0);
    uint64_t first = process_state.saver_armed_time;
    EXPECT_GE(first, start);
    EXPECT_LE(first, clock_now());

    set(kw_var_scrabort, {cell_ref(string_intern_literal("on"))});
    EXPECT_EQ(process_state.saver_armed, 1);
    // Equal times are accepted, since the clock may not have moved between the two calls.
    EXPECT_GE(process_state.saver_armed_time, first);
    EXPECT_EQ(read_int(kw_var_scrabort), 1);
}

TEST_F(SysvarTest, FloatDefaultsAndRounding) {
    // Packed when the context was made, before any rounding was set.
    set(kw_var_floatround, {cell_from_int32(2)});
    // Rounding happens when a float is packed, so a value packed earlier keeps all its digits
    // although two places are now set.
    EXPECT_TRUE(cells_equal(read(kw_var_pi), cell_from_double(nullptr, 3.14159265358979)));

    // An unset float packs its default now, so the rounding applies.
    ctx->sysvars[SV_loge] = NIL_CELL;
    EXPECT_TRUE(cells_equal(read(kw_var_loge), cell_from_double(nullptr, 2.72)));

    set(kw_var_pi, {cell_from_double(nullptr, 1.23456)});
    EXPECT_TRUE(cells_equal(ctx->sysvars[SV_pi], cell_from_double(nullptr, 1.23)));
    set(kw_var_pi, {str("10.5")});
    // 10.5 has an exact binary form and fits in two places, so plain equality holds here.
    EXPECT_EQ(cell_unpack_double(ctx->sysvars[SV_pi]), 10.5);
}

TEST_F(SysvarTest, LumoraReadsVersionDate) {
    EXPECT_EQ(read_text(kw_var_lumora), "20261227");

    char text[16];
    // The year is the low half of the first number; month and day are the high and low halves of
    // the second. Month 7 is padded to "07", and the high half of the first number does not
    // appear.
    EXPECT_EQ(sysvar_version_date(text, (1u << 16) | 2004u, (7u << 16) | 19u), 8);
    EXPECT_STREQ(text, "20040719");
    sysvar_version_date(text, 0x0001FFFFu, 0xFFFFFFFFu);
    // Large fields are written in full: three times five digits and the closing NUL fill the 16
    // bytes of text exactly.
    EXPECT_STREQ(text, "655356553565535");
}

TEST_F(SysvarTest, UnsetStringDefaults) {
    EXPECT_TRUE(cell_is_nil(ctx->sysvars[SV_lflf]));
    EXPECT_EQ(read_text(kw_var_lflf), "\n\n");
    EXPECT_EQ(read_text(kw_var_palorversion), "");
    EXPECT_EQ(read_text(kw_var_crlf), "\r\n");
}

TEST_F(SysvarTest, ProgramPathSplitsIntoDirectoryAndName) {
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string dir = read_text(kw_var_palordirectory);
    std::string name = read_text(kw_var_palorname);
    EXPECT_EQ(read_text(kw_var_palorpath), exe);
    // The directory keeps its final slash, so joining the two parts needs no separator.
    EXPECT_EQ(dir + name, exe);
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    std::string file_name = std::filesystem::path(exe).filename().string();
    EXPECT_EQ(name, file_name);

    // A computed default is a plain value once set, and comes back after nil.
    set(kw_var_palorname, {str("other")});
    EXPECT_EQ(read_text(kw_var_palorname), "other");
    set(kw_var_palorname, {NIL_CELL});
    EXPECT_EQ(read_text(kw_var_palorname), file_name);
}

// Runs this test binary again with chosen arguments; the child prints its
// var_commandline between markers.
TEST_F(SysvarTest, CommandLineJoinsWordsQuotingBlanks) {
    // This must stay equal to the test's own name, or the child's filter would select nothing and
    // print no markers.
    const char* test_name = "SysvarTest.CommandLineJoinsWordsQuotingBlanks";
    // The child takes this branch and returns before popen, which keeps it from starting a child
    // of its own.
    if (std::getenv("LUMORA_SYSVAR_CHILD")) {
        std::string line = read_text(kw_var_commandline);
        std::printf("<<%s>>\n", line.c_str());
        std::fflush(stdout);
        return;
    }
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    // The path goes into single quotes for the shell and is expected without quotes in the result,
    // so a blank or a quote in it would spoil the comparison.
    ASSERT_EQ(exe.find_first_of(" '"), std::string::npos);
    // The shell removes the single quotes, so the child receives "two words" as one word and '' as
    // an empty one.
    std::string command = "LUMORA_SYSVAR_CHILD=1 '" + exe + "' --gtest_filter=" + test_name + " 'two words' '' plain";
    FILE* child = popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string output;
    char chunk[512];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, child)) > 0) output.append(chunk, got);
    EXPECT_EQ(pclose(child), 0);

    size_t open = output.find("<<");
    // The markers pick the line out of GoogleTest's own output. If the first is missing, the
    // search from npos finds nothing either, and the assertions below stop the test.
    size_t close = output.find(">>", open);
    ASSERT_NE(open, std::string::npos) << output;
    ASSERT_NE(close, std::string::npos) << output;
    // Words with a blank and empty words come back in double quotes, others bare. The + 2 steps
    // over "<<".
    EXPECT_EQ(output.substr(open + 2, close - open - 2),
              exe + " --gtest_filter=" + test_name + " \"two words\" \"\" plain");
}

}  // namespace
