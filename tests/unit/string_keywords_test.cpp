/*
 * Runs the string keywords on literal arguments and compares what they leave on the stack, written
 * as text: "#5" is an integer, a quoted form is a string and nil is the nil cell. A recurring
 * distinction is whether a keyword normalises its result, turning text such as "123" into the
 * integer 123, or leaves it as text. Other cases pin down missing and surplus arguments,
 * out-of-range positions and strings that contain zero bytes. Where a test inspects the stack
 * itself, it must drop the result and keep its own reference to any cell it still needs.
 */
#include "data/string_keywords.h"

#include <gtest/gtest.h>

#include "tests/unit/string_test_support.h"

namespace {

class StringKeywords : public StringFixture {};

TEST_F(StringKeywords, ConversionAndLengthInPlace) {
    // These two keywords replace each argument with its own result, so three arguments give three
    // results and none give none.
    EXPECT_EQ(results(kw_str, {I(5), D(2.5), NIL_CELL}), (strings{"\"5\"", "\"2.5\"", "nil"}));
    // A number is measured by its decimal text, so 12345 has length 5. The zero byte inside the
    // last string counts.
    EXPECT_EQ(results(kw_strlen, {S("abc"), S(""), I(12345), NIL_CELL, B(std::string("a\0b", 3))}),
              (strings{"#3", "#0", "#5", "#0", "#3"}));
    EXPECT_EQ(results(kw_str, {}), strings{});
    // A STRING stays the very same object.
    value_cell text = S("same");
    // The call uses up one reference, so a second one is needed for the comparison and the final
    // release.
    cell_addref(text);
    call(kw_str, {text});
    EXPECT_TRUE(cells_equal(ctx->stack_top[0], text));
    arg_drop(ctx, 1);
    cell_release(text);
}

TEST_F(StringKeywords, BytesAndCharacters) {
    EXPECT_EQ(result(kw_strasc, {S("A")}), "#65");
    // The byte is read as signed: 0xE9 is 233, and 233 - 256 = -23.
    EXPECT_EQ(result(kw_strasc, {B("\xE9x")}), "#-23");
    EXPECT_EQ(result(kw_strasc, {S("")}), "#0");
    EXPECT_EQ(result(kw_strasc, {NIL_CELL}), "#0");
    // The number is turned into the text "65" first, and its first character '6' has code 54.
    EXPECT_EQ(result(kw_strasc, {I(65)}), "#54");
    EXPECT_EQ(result(kw_strasc, {S("A"), S("B")}), "#0");
    EXPECT_EQ(result(kw_strchr, {I(72), I(105)}), "\"Hi\"");
    // Codes wrap to one byte: 321 - 256 = 65, which is 'A'.
    EXPECT_EQ(result(kw_strchr, {I(321)}), "\"A\"");
    // An argument is read as a number, and "A" reads as 0, so the result is one zero byte and not
    // an empty string.
    EXPECT_EQ(result(kw_strchr, {S("A")}), "\"\\x00\"");
    EXPECT_EQ(result(kw_strchr, {}), "\"\"");
    EXPECT_EQ(result(kw_strchr, {I(49), I(50)}), "\"12\"");  // a text, not normalised
}

TEST_F(StringKeywords, CutsClampPositionsAndCounts) {
    EXPECT_EQ(result(kw_strleft, {S("abcdef"), I(3)}), "\"abc\"");
    EXPECT_EQ(result(kw_strleft, {S("abcdef"), I(-2)}), "\"\"");
    EXPECT_EQ(result(kw_strleft, {S("abcdef"), I(99)}), "\"abcdef\"");
    // A cut is normalised, but only when the number would print back as the same text: "123"
    // becomes an integer, while "007" stays a string.
    EXPECT_EQ(result(kw_strleft, {S("123abc"), I(3)}), "#123");
    EXPECT_EQ(result(kw_strleft, {S("007x"), I(3)}), "\"007\"");
    // strleft works on the first two arguments and leaves a third in place as a result. strright
    // below rejects a third argument and gives 0.
    EXPECT_EQ(results(kw_strleft, {S("abc"), I(1), S("kept")}), (strings{"\"a\"", "\"kept\""}));
    EXPECT_EQ(result(kw_strleft, {S("abc")}), "#0");
    EXPECT_EQ(result(kw_strright, {S("abcdef"), I(2)}), "\"ef\"");
    EXPECT_EQ(result(kw_strright, {S("abcdef"), I(2), I(1)}), "#0");
    EXPECT_EQ(result(kw_strright, {S("abcdef"), I(2147483647)}), "\"abcdef\"");
    EXPECT_EQ(result(kw_strmid, {S("abcdef"), I(2), I(3)}), "\"bcd\"");
    EXPECT_EQ(result(kw_strmid, {S("abcdef"), I(0), I(2)}), "\"ab\"");
    // Positions below 1 are raised to 1, even the lowest 32-bit value, and the count is not
    // shortened by that.
    EXPECT_EQ(result(kw_strmid, {S("abcdef"), I(-2147483647 - 1), I(2)}), "\"ab\"");
    EXPECT_EQ(result(kw_strmid, {S("abcdef"), I(5), I(10)}), "\"ef\"");
    EXPECT_EQ(result(kw_strmid, {S("abcdef"), I(9), I(1)}), "\"\"");
    // The count is limited to what is left after the position, so start plus count must not
    // overflow.
    EXPECT_EQ(result(kw_strmid, {S("abcdef"), I(2), I(2147483647)}), "\"bcdef\"");
    EXPECT_EQ(result(kw_strmid, {B(std::string("a\0b\0", 4)), I(2), I(3)}), "\"\\x00b\\x00\"");
    EXPECT_EQ(result(kw_strmid, {S("abcdef"), I(2)}), "#0");
    // The number is the position of the first character kept, so 3 drops "ab". Past the end it is
    // pulled back to the last character, which is why 99 gives "f".
    EXPECT_EQ(result(kw_strleftright, {S("abcdef"), I(3)}), "\"cdef\"");
    EXPECT_EQ(result(kw_strleftright, {S("abcdef"), I(99)}), "\"f\"");
    EXPECT_EQ(result(kw_strleftright, {S("abcdef"), I(0)}), "\"abcdef\"");
    EXPECT_EQ(result(kw_strleftright, {S("ab12"), I(3)}), "#12");
    EXPECT_EQ(result(kw_strleftright, {S(""), I(3)}), "\"\"");
    for (keyword_handler h : {kw_strleft, kw_strright, kw_strleftright})
        EXPECT_EQ(result(h, {NIL_CELL, I(2)}), "nil");
    EXPECT_EQ(result(kw_strmid, {NIL_CELL, I(1), I(2)}), "nil");
    EXPECT_EQ(result(kw_strleft, {I(12345), I(2)}), "#12");  // a number's text
}

TEST_F(StringKeywords, PaddingAndRepeating) {
    // The last argument is the width and those before it are joined first: "abc" takes 3 of the 6
    // places, so three blanks go in front. Text already wider than the width is not cut.
    EXPECT_EQ(result(kw_strpad, {S("ab"), S("c"), I(6)}), "\"   abc\"");
    EXPECT_EQ(result(kw_strpad, {S("abcdef"), I(3)}), "\"abcdef\"");
    EXPECT_EQ(result(kw_strpad, {I(4)}), "\"    \"");
    EXPECT_EQ(result(kw_strpad, {}), "\"\"");
    EXPECT_EQ(result(kw_strpad, {I(1), I(2), I(4)}), "\"  12\"");  // a text, not normalised
    EXPECT_EQ(result(kw_strpad0, {I(42), I(5)}), "\"00042\"");
    // Unlike strpad, strpad0 reads its arguments as whole numbers: 3.9 becomes 3 and "x" becomes
    // 0.
    EXPECT_EQ(result(kw_strpad0, {D(3.9), I(4)}), "\"0003\"");
    EXPECT_EQ(result(kw_strpad0, {S("x"), I(3)}), "\"000\"");
    EXPECT_EQ(result(kw_strpad0, {I(7)}), "\"7\"");
    // The zeros go in front of the finished text, sign included.
    EXPECT_EQ(result(kw_strpad0, {I(-5), I(4)}), "\"00-5\"");
    EXPECT_EQ(result(kw_strpad0, {I(1), I(23), I(6)}), "\"000123\"");
    EXPECT_EQ(result(kw_strrepeat, {I(3), S("ab")}), "\"ababab\"");
    // With no text given, a single blank is repeated. A nil text counts as empty instead.
    EXPECT_EQ(result(kw_strrepeat, {I(3)}), "\"   \"");
    EXPECT_EQ(result(kw_strrepeat, {I(-1), S("ab")}), "\"\"");
    EXPECT_EQ(result(kw_strrepeat, {I(0), S("ab")}), "\"\"");
    EXPECT_EQ(result(kw_strrepeat, {I(3), NIL_CELL}), "\"\"");
    EXPECT_EQ(result(kw_strrepeat, {}), "\"\"");
    EXPECT_EQ(result(kw_strrepeat, {I(5), S("abc")}), "\"abcabcabcabcabc\"");
    EXPECT_EQ(ctx->stop_code, 0);
    // Results too long for any text cannot be made: no wrapped size, nil, and the
    // script stops for want of memory.
    EXPECT_EQ(result(kw_strrepeat, {I(2147483647), S("abcdef")}), "nil");
    EXPECT_EQ(ctx->stop_code, ERR_STACKOVERFLOW);
    // The code is cleared so that the next check shows strpad setting it by itself.
    ctx->stop_code = 0;
    EXPECT_EQ(result(kw_strpad, {S("a"), I(2147483647)}), "nil");
    EXPECT_EQ(ctx->stop_code, ERR_STACKOVERFLOW);
}

TEST_F(StringKeywords, LetterCase) {
    EXPECT_EQ(result(kw_strupper, {S("abc1")}), "\"ABC1\"");
    EXPECT_EQ(result(kw_strupper, {S("12")}), "#12");
    EXPECT_EQ(result(kw_strlower, {S("")}), "\"\"");
    EXPECT_EQ(result(kw_strlower, {NIL_CELL}), "nil");
    EXPECT_EQ(result(kw_strupper, {B("\xE9t\xE9 \xFF")}), "\"\\xC9T\\xC9 \\x9F\"");  // Windows-1252 letters
    EXPECT_EQ(result(kw_strlower, {B(std::string("\xC0X\0Y", 4))}), "\"\\xE0x\\x00y\"");  // the NUL byte is kept
}

TEST_F(StringKeywords, Capitals) {
    // Only the first letter of a word is raised; the others are not lowered.
    EXPECT_EQ(result(kw_strcapitals, {S("hello wORLD")}), "\"Hello WORLD\"");
    EXPECT_EQ(result(kw_strcapitals, {S("don't")}), "\"Don't\"");
    EXPECT_EQ(result(kw_strcapitals, {S("o'neil")}), "\"O'neil\"");
    // An apostrophe in front of a word is passed over, but one inside a word does not start a new
    // one, as in "Don't". A leading digit does start the word, so "3rd" keeps its small r.
    EXPECT_EQ(result(kw_strcapitals, {S("'tis")}), "\"'Tis\"");
    EXPECT_EQ(result(kw_strcapitals, {S("3rd x-ray")}), "\"3rd X-Ray\"");
    EXPECT_EQ(result(kw_strcapitals, {S("")}), "\"\"");
}

TEST_F(StringKeywords, Trimming) {
    EXPECT_EQ(result(kw_strtrim, {S(" \ta b \r\n")}), "\"a b\"");
    EXPECT_EQ(result(kw_strtrim, {S("   ")}), "\"\"");
    EXPECT_EQ(result(kw_strtrim, {S(" 42 ")}), "#42");
    EXPECT_EQ(result(kw_strtrimleft, {S(" \va ")}), "\"a \"");
    EXPECT_EQ(result(kw_strtrimright, {S(" a\f ")}), "\" a\"");
    EXPECT_EQ(result(kw_strtrim, {B("\xA0x\xA0")}), "\"\\xA0x\\xA0\"");  // byte 160 is no white space
    EXPECT_EQ(result(kw_strtrim, {NIL_CELL}), "nil");
}

TEST_F(StringKeywords, HexadecimalForms) {
    EXPECT_EQ(result(kw_hex, {I(255)}), "\"0x000000FF\"");
    EXPECT_EQ(result(kw_hex, {D(2.9)}), "\"0x00000002\"");
    EXPECT_EQ(result(kw_hex, {S("16")}), "\"0x00000010\"");
    // Eight digits is the minimum and not a limit: 2 to the power 32 needs nine, and negative
    // numbers show all 64 bits.
    EXPECT_EQ(result(kw_hex, {I(4294967296)}), "\"0x100000000\"");
    EXPECT_EQ(result(kw_hex, {I(-1)}), "\"0xFFFFFFFFFFFFFFFF\"");
    EXPECT_EQ(result(kw_hex, {NIL_CELL}), "\"0x00000000\"");
    EXPECT_EQ(result(kw_strhex, {S("AB")}), "\"4142\"");
    EXPECT_EQ(result(kw_strhex, {B(std::string("\0\xFF", 2))}), "\"00FF\"");
    EXPECT_EQ(result(kw_strhex, {NIL_CELL}), "\"\"");
    EXPECT_EQ(result(kw_strunhex, {S("4142")}), "\"AB\"");
    EXPECT_EQ(result(kw_strunhex, {S("41 42")}), "\"AB\"");
    // Digits count only as adjacent pairs. The 4 before the x loses its partner and is dropped,
    // leaving 41, and the odd last digit of "414" goes the same way.
    EXPECT_EQ(result(kw_strunhex, {S("4x41")}), "\"A\"");
    EXPECT_EQ(result(kw_strunhex, {S("414")}), "\"A\"");
    EXPECT_EQ(result(kw_strunhex, {S("3132")}), "\"12\"");  // a text, not normalised
    EXPECT_EQ(result(kw_strunhex, {S("00ff")}), "\"\\x00\\xFF\"");
    EXPECT_EQ(result(kw_strunhex, {NIL_CELL}), "\"\"");
    // strhex then strlower, as a script chains them.
    call(kw_strhex, {S("AB")});
    value_cell hex = ctx->stack_top[0];
    // Dropping the result would release the cell, so a reference is taken for the next call.
    // strhex left the text "4142", and strlower is what turns it into a number.
    cell_addref(hex);
    arg_drop(ctx, 1);
    EXPECT_EQ(result(kw_strlower, {hex}), "#4142");
}

TEST_F(StringKeywords, VariableNames) {
    // The folder and the extension are removed and the letters lowered. Other characters that do
    // not fit a name, such as blanks and '!', are dropped below.
    EXPECT_EQ(result(kw_strvarname, {S("C:\\Media\\Kitchen.JPG")}), "\"kitchen\"");
    // A name may not start with a digit, so an underscore goes in front.
    EXPECT_EQ(result(kw_strvarname, {S("12.png")}), "\"_12\"");
    // The digits at the end go because of the "+2" after the file name; without such a suffix they
    // stay, as in "photo1" below.
    EXPECT_EQ(result(kw_strvarname, {S("frame07.gif+2")}), "\"frame\"");
    EXPECT_EQ(result(kw_strvarname, {S("my file!.txt")}), "\"myfile\"");
    EXPECT_EQ(result(kw_strvarname, {S("-5.txt")}), "#-5");
    EXPECT_EQ(result(kw_strvarname, {S("Photo 1.JPG")}), "\"photo1\"");
    EXPECT_EQ(result(kw_strvarname, {I(7)}), "#7");
    value_cell text = S("kitchen");
    cell_addref(text);
    // Text that is already a valid name comes back as the same object, not as an equal copy.
    call(kw_strvarname, {text});
    EXPECT_TRUE(cells_equal(ctx->stack_top[0], text));
    arg_drop(ctx, 1);
    cell_release(text);
}

TEST_F(StringKeywords, NoFrameIsStackCorrupt) {
    // The handler is called directly, without the argument frame that call sets up.
    kw_strlen(ctx);
    EXPECT_EQ(ctx->stop_code, ERR_STACKCORRUPT);
}

}  // namespace
