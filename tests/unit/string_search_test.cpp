/*
 * Covers plain search in both directions, replacement, and matching with the wildcards * and ?.
 * Positions start at 1 and 0 means not found. Plain search compares bytes exactly, including zero
 * bytes, whereas the wildcard keywords ignore letter case. The optional third argument of a search
 * is the position to start from, and searching backward it is the last position where a match may
 * begin.
 */
#include "data/string_search.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/unit/string_test_support.h"

namespace {

class StringSearch : public StringFixture {};

TEST_F(StringSearch, Forward) {
    EXPECT_EQ(result(kw_strsearch, {S("abcabc"), S("bc")}), "#2");
    EXPECT_EQ(result(kw_strsearch, {S("abcabc"), S("bc"), I(3)}), "#5");
    // A match has to start at or after the position and fit in the text; from 6 only "c" is left.
    EXPECT_EQ(result(kw_strsearch, {S("abcabc"), S("bc"), I(6)}), "#0");
    EXPECT_EQ(result(kw_strsearch, {S("abcabc"), S("bc"), I(-5)}), "#2");
    EXPECT_EQ(result(kw_strsearch, {S("abcabc"), S("bc"), I(2147483647)}), "#0");
    EXPECT_EQ(result(kw_strsearch, {S("abc"), S("B")}), "#0");
    EXPECT_EQ(result(kw_strsearch, {S("abc"), S("")}), "#1");
    // An empty search text matches wherever the search starts, up to the place just behind the
    // last character: 4 for "abc", but not 5.
    EXPECT_EQ(result(kw_strsearch, {S("abc"), S(""), I(4)}), "#4");
    EXPECT_EQ(result(kw_strsearch, {S("abc"), S(""), I(5)}), "#0");
    EXPECT_EQ(result(kw_strsearch, {B(std::string("a\0b\0c", 5)), B(std::string("\0c", 2))}), "#4");
    // Both numbers are searched as text, so 34 is found inside 12345.
    EXPECT_EQ(result(kw_strsearch, {I(12345), I(34)}), "#3");
    EXPECT_EQ(result(kw_strsearch, {S("abc")}), "#0");
}

TEST_F(StringSearch, Backward) {
    EXPECT_EQ(result(kw_strsearchreverse, {S("abcabc"), S("abc")}), "#4");
    EXPECT_EQ(result(kw_strsearchreverse, {S("abcabc"), S("abc"), I(4)}), "#4");
    // The match at 4 begins after the limit of 3, so the earlier one is returned.
    EXPECT_EQ(result(kw_strsearchreverse, {S("abcabc"), S("abc"), I(3)}), "#1");
    // At position 6 there is room for one byte and the search text has three. The result is 0, and
    // the search does not move back to the match at 4.
    EXPECT_EQ(result(kw_strsearchreverse, {S("abcabc"), S("abc"), I(6)}), "#0");
    EXPECT_EQ(result(kw_strsearchreverse, {S("abcabc"), S("c"), I(5)}), "#3");
    EXPECT_EQ(result(kw_strsearchreverse, {S("abcabc"), S("abc"), I(-3)}), "#1");
    EXPECT_EQ(result(kw_strsearchreverse, {S("abc"), S("")}), "#4");
    EXPECT_EQ(result(kw_strsearchreverse, {S("ab"), S("abc")}), "#0");
    // Overlapping places count: the last "aa" in "aaaa" begins at 3.
    EXPECT_EQ(result(kw_strsearchreverse, {S("aaaa"), S("aa")}), "#3");
    EXPECT_EQ(result(kw_strsearchreverse, {B(std::string("x\0y\0y", 5)), B(std::string("\0y", 2))}), "#4");
    EXPECT_EQ(result(kw_strsearchreverse, {S("abc")}), "#0");
}

TEST_F(StringSearch, Replacing) {
    EXPECT_EQ(result(kw_strreplace, {S("aaaa"), S("aa"), S("b")}), "\"bb\"");
    // Matches are taken from the left and do not overlap: the first two letters become b and the
    // third is left over.
    EXPECT_EQ(result(kw_strreplace, {S("aaa"), S("aa"), S("b")}), "\"ba\"");
    EXPECT_EQ(result(kw_strreplace, {S("a.b.c"), S("."), S("--")}), "\"a--b--c\"");
    // The result is normalised, so the remaining "1" becomes an integer.
    EXPECT_EQ(result(kw_strreplace, {S("x1"), S("x"), S("")}), "#1");
    EXPECT_EQ(result(kw_strreplace, {S("abc"), S("abcd"), S("z")}), "\"abc\"");
    EXPECT_EQ(result(kw_strreplace, {S("abc"), S(""), S("z")}), "\"abc\"");  // an empty search text replaces nothing
    EXPECT_EQ(result(kw_strreplace, {S("abc"), NIL_CELL, S("z")}), "\"abc\"");
    EXPECT_EQ(result(kw_strreplace, {B(std::string("a\0a", 3)), B(std::string("\0", 1)), S("-")}), "\"a-a\"");
    // Replacement needs exactly three arguments; with two or four the result is nil.
    EXPECT_EQ(result(kw_strreplace, {S("abc"), S("b")}), "nil");
    EXPECT_EQ(result(kw_strreplace, {S("abc"), S("b"), S("x"), S("y")}), "nil");
}

TEST_F(StringSearch, WildcardCompare) {
    // The result is the number of the first pattern that matches, counted from 1, or 0 if none
    // does.
    EXPECT_EQ(result(kw_strwildcompare, {S("photo.JPG"), S("*.gif"), S("*.jpg")}), "#2");
    EXPECT_EQ(result(kw_strwildcompare, {S("abc"), S("a?c")}), "#1");
    // Here the pattern must cover the whole text, unlike in strwildsearch, where it may stop
    // early.
    EXPECT_EQ(result(kw_strwildcompare, {S("abc"), S("a?")}), "#0");
    EXPECT_EQ(result(kw_strwildcompare, {S("abc"), S("*"), S("abc")}), "#1");
    EXPECT_EQ(result(kw_strwildcompare, {S("abc")}), "#0");
    EXPECT_EQ(result(kw_strwildcompare, {B(std::string("ab\0zz", 5)), S("ab")}), "#1");  // ends at the zero byte
    EXPECT_EQ(result(kw_strwildcompare, {S(""), S("")}), "#1");
}

TEST_F(StringSearch, WildcardSearch) {
    // The pattern only has to match from some position onward; the "ld" left behind it does not
    // matter.
    EXPECT_EQ(result(kw_strwildsearch, {S("hello world"), S("wor")}), "#7");
    EXPECT_EQ(result(kw_strwildsearch, {S("hello world"), S("WOR")}), "#7");
    EXPECT_EQ(result(kw_strwildsearch, {S("hello world"), S("o"), I(6)}), "#8");
    EXPECT_EQ(result(kw_strwildsearch, {S("hello world"), S("*d")}), "#1");
    // The star can take in any characters, so the match begins right at the start position, 3, and
    // not near the d.
    EXPECT_EQ(result(kw_strwildsearch, {S("hello world"), S("*d"), I(3)}), "#3");
    EXPECT_EQ(result(kw_strwildsearch, {S("hello world"), S("*x")}), "#0");
    EXPECT_EQ(result(kw_strwildsearch, {S("hello world"), S("x*")}), "#0");
    EXPECT_EQ(result(kw_strwildsearch, {S("hello world"), S("l?o")}), "#3");
    EXPECT_EQ(result(kw_strwildsearch, {S("hello"), S("h"), I(99)}), "#0");
    // Forward, an empty text has no position to try, so even a star finds nothing. The backward
    // search below also tries the place behind the end and gives 1.
    EXPECT_EQ(result(kw_strwildsearch, {S(""), S("*")}), "#0");
    EXPECT_EQ(result(kw_strwildsearch, {NIL_CELL, S("*")}), "#0");
    EXPECT_EQ(result(kw_strwildsearch, {S("abc")}), "#0");
    EXPECT_EQ(result(kw_strwildsearchreverse, {S("hello world"), S("o")}), "#8");
    // The o at 8 lies beyond the start position, so the one at 5 is found.
    EXPECT_EQ(result(kw_strwildsearchreverse, {S("hello world"), S("o"), I(7)}), "#5");
    // The backward search begins behind the last character, where the star matches nothing at all:
    // position 4 of a three-letter text.
    EXPECT_EQ(result(kw_strwildsearchreverse, {S("abc"), S("*")}), "#4");
    EXPECT_EQ(result(kw_strwildsearchreverse, {S(""), S("*")}), "#1");
    EXPECT_EQ(result(kw_strwildsearchreverse, {NIL_CELL, S("*")}), "#0");
    EXPECT_EQ(result(kw_strwildsearchreverse, {S("abc"), S("a"), I(0)}), "#0");
    EXPECT_EQ(result(kw_strwildsearchreverse, {S("abc"), S("a"), I(1)}), "#1");
    EXPECT_EQ(result(kw_strwildsearchreverse, {S("abc")}), "#0");
}

TEST_F(StringSearch, LongTexts) {
    std::string text(20000000, 'a');
    text += "needle";
    EXPECT_EQ(result(kw_strsearch, {B(text), S("needle")}), "#20000001");
    // The needle begins at 20000001 and two more letters in front belong to the match, hence
    // 19999999.
    EXPECT_EQ(result(kw_strsearchreverse, {B(text), S("aaneedle")}), "#19999999");
    // In a long run of a, this text and the next fail at opposite ends, so neither comparing from
    // the front nor from the back finds the mismatch at once everywhere.
    EXPECT_EQ(result(kw_strsearchreverse, {B(text), S("aab")}), "#0");
    EXPECT_EQ(result(kw_strsearchreverse, {B(text), S("baa")}), "#0");
    // The result is checked by length alone, without writing it out as text: 20000000 letters
    // double to 40000000, and the 6 bytes of "needle" contain no a.
    call(kw_strreplace, {B(text), S("a"), S("bc")});
    int32_t length = 0;
    obj_bytes(ctx->stack_top[0], &length);
    EXPECT_EQ(length, 40000006);
    arg_drop(ctx, 1);
}

}  // namespace
