/*
 * Checks strsort, which sorts the lines of named variables in place and returns nothing on the
 * stack, and the comparison function behind its options. Each test stores text in variables,
 * passes their names mixed with option words, and reads the variables back. By default the order
 * is ascending and ignores case; "-" reverses it, "C" respects case and "#" compares numbers. The
 * lines are joined again with CR LF, whatever breaks they came with, and a last line without a
 * break stays without one.
 */
#include "data/string_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/variables.h"
#include "tests/unit/string_test_support.h"

namespace {

class StringSort : public StringFixture {
protected:
    // The caller's reference is given up after the assignment, so a cell passed in must not be
    // used afterwards.
    void set(const char* name, value_cell value) {
        variable_assign(ctx, S(name), value);
        cell_release(value);
    }
    // A variable that does not exist reads as "missing", which keeps it apart from one that holds
    // nil.
    std::string get(const char* name) {
        value_cell* p = variable_find(ctx, S(name));
        return p ? describe(*p) : "missing";
    }
    // Sorts with the arguments and returns the variable v's text.
    std::string sorted(const std::string& text, std::initializer_list<value_cell> args) {
        set("v", B(text));
        EXPECT_EQ(results(kw_strsort, args), strings{});
        return get("v");
    }
};

TEST_F(StringSort, Options) {
    std::string bac = "b\r\na\r\nC";
    EXPECT_EQ(sorted(bac, {S("v")}), "\"a\\x0D\\x0Ab\\x0D\\x0AC\"");
    // With case respected, capitals come first because their byte values are lower. The option
    // word itself may be written in either case.
    EXPECT_EQ(sorted(bac, {S("C"), S("v")}), "\"C\\x0D\\x0Aa\\x0D\\x0Ab\"");
    EXPECT_EQ(sorted(bac, {S("c"), S("v")}), "\"C\\x0D\\x0Aa\\x0D\\x0Ab\"");
    EXPECT_EQ(sorted(bac, {S("-"), S("v")}), "\"C\\x0D\\x0Ab\\x0D\\x0Aa\"");
    EXPECT_EQ(sorted(bac, {S("-"), S("C"), S("v")}), "\"b\\x0D\\x0Aa\\x0D\\x0AC\"");
    EXPECT_EQ(sorted("10\n9\n100\n", {S("#"), S("v")}), "\"9\\x0D\\x0A10\\x0D\\x0A100\\x0D\\x0A\"");
    // Compared as text, "100" comes before "9", since only the first differing byte decides.
    EXPECT_EQ(sorted("10\n9\n100\n", {S("v")}), "\"10\\x0D\\x0A100\\x0D\\x0A9\\x0D\\x0A\"");
    // A line that is no number counts as 0, which puts x between 2.5 and -1 in descending order.
    EXPECT_EQ(sorted("2.5\rx\r-1\r", {S("#"), S("-"), S("v")}), "\"2.5\\x0D\\x0Ax\\x0D\\x0A-1\\x0D\\x0A\"");
    EXPECT_EQ(sorted("_\nA\nab\na", {S("C"), S("v")}), "\"A\\x0D\\x0A_\\x0D\\x0Aa\\x0D\\x0Aab\"");
    // This shows that folding goes to small letters: '_' is 95 and lies below 'a' at 97, but above
    // 'A' at 65.
    EXPECT_EQ(sorted("b\n_\na", {S("v")}), "\"_\\x0D\\x0Aa\\x0D\\x0Ab\"");  // '_' before the folded letters
    EXPECT_EQ(sorted("b\n\n\na", {S("v")}), "\"\\x0D\\x0A\\x0D\\x0Aa\\x0D\\x0Ab\"");  // empty lines kept
    // Zero bytes are kept and sort below every other byte.
    EXPECT_EQ(sorted(std::string("b\na\0z\na", 7), {S("v")}), "\"a\\x0D\\x0Aa\\x00z\\x0D\\x0Ab\"");
}

TEST_F(StringSort, OptionsApplyToTheVariablesAfterThem) {
    set("v", S("a\nb"));
    set("w", S("b\na"));
    // Arguments are handled from left to right: v is sorted while "-" is in force, then "+"
    // switches back before w.
    results(kw_strsort, {S("-"), S("v"), S("+"), S("w")});
    EXPECT_EQ(get("v"), "\"b\\x0D\\x0Aa\"");
    EXPECT_EQ(get("w"), "\"a\\x0D\\x0Ab\"");
    set("w", S("b\na"));
    // The option comes after the name, so w has already been sorted in ascending order.
    results(kw_strsort, {S("w"), S("-")});
    EXPECT_EQ(get("w"), "\"a\\x0D\\x0Ab\"");
    // Options never carry from one call to the next.
    results(kw_strsort, {S("-")});
    results(kw_strsort, {S("w")});
    EXPECT_EQ(get("w"), "\"a\\x0D\\x0Ab\"");
}

TEST_F(StringSort, ValuesAndMissingVariables) {
    EXPECT_EQ(sorted("", {S("v")}), "\"\"");
    set("n", I(42));
    // A number is sorted by its text and stored back as a string, even though it has just one
    // line. Nil is left as nil and raises no error.
    results(kw_strsort, {S("n")});
    EXPECT_EQ(get("n"), "\"42\"");
    set("z", NIL_CELL);
    results(kw_strsort, {S("z")});
    EXPECT_EQ(get("z"), "nil");
    EXPECT_EQ(ctx->stop_code, 0);
    set("w", S("b\na"));
    // The unknown name sets the stop code but does not end the loop over the arguments.
    EXPECT_EQ(results(kw_strsort, {S("nosuch"), S("w")}), strings{});
    EXPECT_EQ(ctx->stop_code, ERR_UNDEFINEDVARIABLE);
    EXPECT_EQ(get("w"), "\"a\\x0D\\x0Ab\"");  // the arguments after it are still handled
    EXPECT_EQ(sorted("b\na", {S("--"), S("v")}), "\"a\\x0D\\x0Ab\"");  // "--" is a name, not an option
}

TEST_F(StringSort, CompareMatchesTheOptions) {
    // Only the sign of the result is compared, as its size is not fixed. The option fields are, in
    // order, descending, case-sensitive and numeric.
    auto cmp = [](strsort_options o, const char* a, const char* b) {
        int r = string_sort_compare(o, reinterpret_cast<const uint8_t*>(a), static_cast<int32_t>(strlen(a)),
                                    reinterpret_cast<const uint8_t*>(b), static_cast<int32_t>(strlen(b)));
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    };
    EXPECT_EQ(cmp({}, "a", "A"), 0);
    EXPECT_EQ(cmp({}, "ab", "a"), 1);
    EXPECT_EQ(cmp({false, true, false}, "a", "A"), 1);
    // 0xE9 is 233 and so above 'z' at 122; as a signed byte it would be -23 and come first.
    EXPECT_EQ(cmp({false, true, false}, "\xE9", "z"), 1);  // unsigned bytes
    // As text "10" would come before "9", so a positive result shows that the numeric option
    // overrules the case option.
    EXPECT_EQ(cmp({false, true, true}, "10", "9"), 1);    // numeric wins
    EXPECT_EQ(cmp({true, false, true}, "10", "9"), -1);
    EXPECT_EQ(cmp({false, false, true}, "x", "0"), 0);
}

TEST_F(StringSort, MillionLines) {
    std::vector<std::string> lines;
    std::string text;
    // A fixed start value gives the same million lines on every run; the unsigned arithmetic wraps
    // by definition.
    uint32_t x = 12345;
    for (int i = 0; i < 1000000; i++) {
        x = x * 1103515245u + 12345u;
        lines.push_back(std::to_string(x % 1000003));
        text += lines.back() + "\n";
    }
    // The lines hold digits only, so plain byte order agrees with the default order that ignores
    // case, and the library sort can supply the expected text.
    std::sort(lines.begin(), lines.end());
    std::string want;
    for (auto& l : lines) want += l + "\r\n";
    set("v", B(text));
    results(kw_strsort, {S("v")});
    int32_t length = 0;
    const uint8_t* bytes = obj_bytes(*variable_find(ctx, S("v")), &length);
    // Must stop the test on a mismatch, because the next line reads want.size() bytes from the
    // stored text.
    ASSERT_EQ(static_cast<size_t>(length), want.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), want.size()), want);
}

}  // namespace

// A line whose digits overflow and whose exponent divides by an overflowed power reads
// as NaN; such lines sort as 0 among the numbers, and the sort stays inside its table.
TEST_F(StringSort, NumericLinesThatReadAsNanSortAsZero) {
    std::string nan_line = std::string(400, '9') + ".5e-999";
    std::string text;
    // Even steps give the numbers 100, 98 and so on down to -98, and odd steps give the long line,
    // so the two kinds alternate before the sort.
    for (int i = 0; i < 200; i++) text += (i % 2 ? nan_line : std::to_string(100 - i)) + "\r\n";
    set("v", B(text));
    EXPECT_EQ(results(kw_strsort, {S("#"), S("v")}), strings{});
    value_cell* p = variable_find(ctx, S("v"));
    ASSERT_NE(p, nullptr);
    int32_t len = 0;
    const uint8_t* bytes = obj_bytes(*p, &len);
    std::string out(reinterpret_cast<const char*>(bytes), static_cast<size_t>(len));
    // The 100 numbers run from -98 up to 100; every NaN line sits between -2 and 2.
    EXPECT_EQ(out.substr(0, 5), "-98\r\n");
    // The breaks on both sides are part of the search, so that 2 is not found inside -2, 12 or 20.
    size_t before = out.find("\r\n-2\r\n"), after = out.find("\r\n2\r\n");
    ASSERT_NE(before, std::string::npos);
    ASSERT_NE(after, std::string::npos);
    // With the first and last long line both between these marks, all hundred of them are, next to
    // the line that really is 0.
    size_t first_nan = out.find(nan_line), last_nan = out.rfind(nan_line);
    EXPECT_GT(first_nan, before);
    EXPECT_LT(last_nan, after);
}
