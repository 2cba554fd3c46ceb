/*
 * Exercises the keywords that treat a string as a list of lines: picking, clearing, removing,
 * counting, joining and wrapping. CR LF, a lone LF and a lone CR all end a line, but a lone CR as
 * the very last byte does not. Line numbers start at 1, and a number beyond the last line selects
 * the whole text. Breaks that a keyword adds are CR LF, while breaks already in the text are
 * mostly kept as they were.
 */
#include "data/string_lines.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/unit/string_test_support.h"

namespace {

class StringLines : public StringFixture {};

TEST_F(StringLines, PickingLines) {
    value_cell abc = S("a\r\nb\r\nc");
    for (int i = 0; i < 6; i++) cell_addref(abc);
    EXPECT_EQ(result(kw_strline, {abc, I(2)}), "\"b\"");
    EXPECT_EQ(result(kw_strline, {abc, I(2), I(2)}), "\"b\\x0D\\x0Ac\"");
    EXPECT_EQ(result(kw_strline, {abc, I(0)}), "\"a\"");
    EXPECT_EQ(result(kw_strline, {abc}), "\"a\"");
    // The count may run past the end and is cut to the lines there are; first line plus count must
    // not wrap.
    EXPECT_EQ(result(kw_strline, {abc, I(3), I(2147483647)}), "\"c\"");
    EXPECT_EQ(result(kw_strline, {abc, I(2147483647), I(2147483647)}), "\"a\\x0D\\x0Ab\\x0D\\x0Ac\"");
    EXPECT_EQ(result(kw_strline, {S("a\nb"), I(2)}), "\"b\"");
    EXPECT_EQ(result(kw_strline, {S("a\rb\r\n\nc"), I(3)}), "\"\"");  // lone CR, CR LF, lone LF
    EXPECT_EQ(result(kw_strline, {S("a\rb\r\n\nc"), I(4)}), "\"c\"");
    EXPECT_EQ(result(kw_strline, {S("a\r\nb"), I(5)}), "\"a\\x0D\\x0Ab\"");
    // The break at the end is followed by an empty second line that can be picked, although
    // strlinecount counts this text as one line.
    EXPECT_EQ(result(kw_strline, {S("a\r\n"), I(2)}), "\"\"");
    EXPECT_EQ(result(kw_strline, {S("a\r"), I(2)}), "\"a\\x0D\"");  // a CR at the end stops the scan
    EXPECT_EQ(result(kw_strline, {S("1\r\n2"), I(2)}), "#2");
    EXPECT_EQ(result(kw_strline, {NIL_CELL, I(2)}), "nil");
    EXPECT_EQ(result(kw_strline, {}), "#0");
    EXPECT_EQ(result(kw_strline, {B(std::string("x\0y\nz", 5))}), "\"x\\x00y\"");
}

TEST_F(StringLines, ClearingAndRemovingLines) {
    value_cell abc = S("a\r\nb\r\nc");
    for (int i = 0; i < 6; i++) cell_addref(abc);
    EXPECT_EQ(result(kw_strlineclear, {abc, I(2)}), "\"a\\x0D\\x0A\\x0D\\x0A\\x0D\\x0Ac\"");
    EXPECT_EQ(result(kw_strlineclear, {abc, I(9), I(2)}), "\"\\x0D\\x0A\\x0D\\x0A\"");
    EXPECT_EQ(result(kw_strlineremove, {abc, I(2)}), "\"a\\x0D\\x0Ac\"");
    // A removed line takes its own break with it. The last line has none, so the break before it
    // stays.
    EXPECT_EQ(result(kw_strlineremove, {abc, I(3)}), "\"a\\x0D\\x0Ab\\x0D\\x0A\"");
    EXPECT_EQ(result(kw_strlineremove, {abc, I(1), I(5)}), "\"\"");
    EXPECT_EQ(result(kw_strlineremove, {abc, I(9)}), "\"\"");
    EXPECT_EQ(result(kw_strlineremove, {S("1\n2\n3"), I(2)}), "\"1\\x0A3\"");  // a text, not normalised
    EXPECT_EQ(result(kw_strlineclear, {S("x"), I(1), I(2147483647)}), "nil");  // too long to make
    EXPECT_EQ(result(kw_strlineclear, {}), "#0");
    EXPECT_EQ(result(kw_strlineremove, {}), "#0");
}

TEST_F(StringLines, CountingLines) {
    struct {
        const char* text;
        int count;
    } cases[] = {{"", 0}, {"x", 1}, {"x\r", 1}, {"x\ry", 2}, {"\r\n\r\n", 2}, {"a\r\n", 1}, {"a\r\nb", 2}, {"a\n\nb", 3},
                 {"a\n\rb", 3}};
    for (auto& c : cases) EXPECT_EQ(result(kw_strlinecount, {S(c.text)}), "#" + std::to_string(c.count)) << c.text;
    EXPECT_EQ(result(kw_strlinecount, {NIL_CELL}), "#0");
    EXPECT_EQ(result(kw_strlinecount, {S("a"), S("b")}), "#0");
    EXPECT_EQ(results(kw_strlinenumber, {S("a")}), strings{});
    EXPECT_EQ(result(kw_strlinenumber, {S("a"), S("b")}), "#0");
}

TEST_F(StringLines, Lists) {
    // A break is added only to items that do not end in one: "b" keeps its own, and the empty item
    // becomes a bare break. A lone CR at the end also counts, as the last case shows.
    EXPECT_EQ(result(kw_strlist, {S("a"), S("b\r\n"), S("")}), "\"a\\x0D\\x0Ab\\x0D\\x0A\\x0D\\x0A\"");
    EXPECT_EQ(result(kw_strlist, {}), "\"\"");
    EXPECT_EQ(result(kw_strlist, {I(5)}), "\"5\\x0D\\x0A\"");
    EXPECT_EQ(result(kw_strlist, {NIL_CELL, S("x\r")}), "\"\\x0D\\x0Ax\\x0D\"");
}

TEST_F(StringLines, Wrapping) {
    // The line is broken at the last blank that fits: "the quick" takes 9 of the 10 columns. A
    // word longer than the width is cut, as in the next case.
    EXPECT_EQ(result(kw_strwrap, {I(10), S("the quick brown fox")}), "\"the quick\\x0D\\x0Abrown fox\\x0D\\x0A\"");
    EXPECT_EQ(result(kw_strwrap, {I(4), S("abcdefghij")}), "\"abcd\\x0D\\x0Aefgh\\x0D\\x0Aij\\x0D\\x0A\"");
    // A line may also break after a comma, which stays on its line and counts towards the width of
    // 6.
    EXPECT_EQ(result(kw_strwrap, {I(6), S("aa,bb,cc")}), "\"aa,bb,\\x0D\\x0Acc\\x0D\\x0A\"");
    // The closing break is added even if the text already ends in one.
    EXPECT_EQ(result(kw_strwrap, {I(10), S("abc\r\n")}), "\"abc\\x0D\\x0A\\x0D\\x0A\"");
    EXPECT_EQ(result(kw_strwrap, {I(3), S("ab  cd")}), "\"ab\\x0D\\x0Acd\\x0D\\x0A\"");  // blanks at the break go
    // A width of 0 or less leaves the arguments unwrapped, adds no closing break and keeps numbers
    // as numbers.
    EXPECT_EQ(result(kw_strwrap, {I(0), S("abc")}), "\"abc\"");
    EXPECT_EQ(results(kw_strwrap, {I(-1), S("abc"), I(5)}), (strings{"\"abc\"", "#5"}));
    EXPECT_EQ(results(kw_strwrap, {I(10)}), strings{});
    EXPECT_EQ(results(kw_strwrap, {}), strings{});
    // The width is removed and each remaining argument is wrapped in its place, so the result
    // count is one less than the argument count.
    EXPECT_EQ(results(kw_strwrap, {I(2), NIL_CELL, I(123)}), (strings{"\"\"", "\"12\\x0D\\x0A3\\x0D\\x0A\""}));
}

TEST_F(StringLines, LongTextsStayLinear) {
    // Ten million lines: a quadratic walk would not finish here.
    std::string text;
    for (int i = 0; i < 10000000; i++) text += "x\n";
    EXPECT_EQ(result(kw_strlinecount, {B(text)}), "#10000000");
    EXPECT_EQ(result(kw_strline, {B(text), I(9999999), I(5)}), "\"x\\x0Ax\\x0A\"");  // to the end
}

}  // namespace
