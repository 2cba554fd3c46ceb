// The input field editor's parts that need no drawing: the input classes, masks, and
// what each key does to a text and its cursor.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>

#include "engine/sysvars.h"
#include "present/fields/field_classes.h"
#include "present/fields/field_editor.h"
#include "present/fields/field_object.h"
#include "tests/unit/engine_fixture.h"

namespace {

// Builds bare field objects, feeds them key codes one at a time and compares the resulting text,
// cursor or end reason with one expected string. The lower-level tests call the character check
// and the mask encoder directly; the later ones go through edit(), where classes, masks and keys
// act together. Insert mode and the decimal sign are read from system variables in the shared
// context, so a value written with set() stays in force for the following checks of the same test.
// Masked fields borrow their code bytes from the fixture and must not outlive it.
class FieldEditor : public EngineFixture {
protected:
    void set(int id, int32_t v) { cell_store(&ctx->sysvars[id], cell_from_int32(v)); }
    // The field's class or mask (encoded with "~" as escape) and whether it is one line.
    field_object field(int32_t cls, const char* mask = nullptr, bool single = false) {
        field_object f{};
        // Holds only for a field without a mask; a mask puts the class back to 0 below, so the
        // class passed along with one has no effect.
        f.input_class = cls;
        f.single_line = single ? 1 : 0;
        if (mask) {
            // The template's length is room enough: a character gives at most one code byte, and
            // an escape pair gives one for two.
            std::basic_string<uint8_t>& bytes = masks.emplace_back(std::strlen(mask), 0);
            f.mask_length = field_mask_encode(reinterpret_cast<const uint8_t*>(mask), static_cast<int32_t>(std::strlen(mask)),
                                              '~', bytes.data());
            // The field keeps a bare pointer into the stored string, so that string must neither
            // move nor be resized afterwards.
            f.mask = bytes.data();
            f.input_class = 0;
        }
        return f;
    }
    // The text and cursor after the keys, as "text|p", or the end reason as "#r".
    std::string edit(const field_object& f, std::string text, int32_t p, std::initializer_list<int32_t> keys) {
        for (int32_t k : keys) {
            // The text and cursor are updated in place, so each key starts from what the previous
            // one left.
            int32_t r = field_key_edit(ctx, &f, k, text, p);
            // The first non-zero result ends the run: later keys are not sent, and the text and
            // cursor reached so far are not reported.
            if (r != 0) return "#" + std::to_string(r);
        }
        return text + "|" + std::to_string(p);
    }
    // A deque leaves existing elements where they are when one is added at the end. A vector could
    // move its strings on growth, and short ones hold their bytes inside the object, which would
    // leave earlier mask pointers dangling.
    std::deque<std::basic_string<uint8_t>> masks;
};

TEST_F(FieldEditor, ClassesTakeTheirCharactersAndChangeCase) {
    struct {
        int32_t cls;
        const char* accepted;
        const char* refused;
    } cases[] = {
        {FIELD_ADDRESS, "aZ09,. '-", "_;\\"},
        {FIELD_FILENAME, "a9._", " -:"},
        {FIELD_FLOAT, "09.", "-,a"},
        {FIELD_INTEGER, "0123456789", ".-a "},
        {FIELD_LETTERS, "aZ\xE9\xC0\xFF\xA2", "1 \xDE\xFE\xA1_"},
        {FIELD_LONGFILENAME, "a_ .\\:", "/;"},
        {FIELD_NAME, "a,. '-", "1_"},
        {FIELD_PATH, "a._:\\", " /"},
        {FIELD_PHONE, "0+-.() ", "a,"},
        {FIELD_SLETTERS, "a ", "1-"},
        {FIELD_TEXT, " ~\x7F\x80\xFF", ""},
        {FIELD_UPPERCASE, "a", "1"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.cls);
        // The walk stops at the terminating zero, so code 0 cannot be listed in the table and is
        // checked separately below.
        for (const char* p = c.accepted; *p; p++) {
            // Going through uint8_t keeps bytes such as \xE9 at 233; where char is signed they
            // would otherwise arrive as negative codes.
            int32_t ch = static_cast<uint8_t>(*p);
            EXPECT_TRUE(field_validate_char(ctx, &ch, c.cls, 3)) << *p;
        }
        for (const char* p = c.refused; *p; p++) {
            int32_t ch = static_cast<uint8_t>(*p);
            EXPECT_FALSE(field_validate_char(ctx, &ch, c.cls, 3)) << *p;
        }
    }
    // A line feed passes every class, other control codes and codes past 255 none.
    for (int32_t cls = 1; cls <= FIELD_CLASS_COUNT; cls++) {
        int32_t lf = 10, tab = 9, wide = 300, zero = 0;
        EXPECT_TRUE(field_validate_char(ctx, &lf, cls, 0));
        EXPECT_FALSE(field_validate_char(ctx, &tab, cls, 0));
        EXPECT_FALSE(field_validate_char(ctx, &wide, cls, 0));
        EXPECT_FALSE(field_validate_char(ctx, &zero, cls, 0));
    }
    // Case changes, the accented letters included.
    struct {
        int32_t cls, in, out;
    } cased[] = {{FIELD_FILENAME, 'a', 'A'}, {FIELD_PATH, 0xE9, 0xC9}, {FIELD_UPPERCASE, 0xFF, 0x9F},
                 {FIELD_LOWERCASE, 'Q', 'q'}, {FIELD_LOWERCASE, 0xC0, 0xE0}, {FIELD_LETTERS, 'a', 'a'}};
    for (auto& c : cased) {
        // The check rewrites the character through its pointer, so it works on a copy and the
        // table keeps its input for comparison.
        int32_t ch = c.in;
        EXPECT_TRUE(field_validate_char(ctx, &ch, c.cls, 0));
        // 0xFF is the irregular case: it becomes 0x9F, not the 0xDF that the usual step of 0x20
        // would give.
        EXPECT_EQ(ch, c.out) << c.cls;
    }
    // The minus sign of the signed classes only at position 0; the decimal sign follows
    // var_floateuropean.
    for (int32_t cls : {FIELD_SIGNEDINTEGER, FIELD_SIGNEDFLOAT}) {
        int32_t m = '-';
        EXPECT_TRUE(field_validate_char(ctx, &m, cls, 0));
        EXPECT_FALSE(field_validate_char(ctx, &m, cls, 1));
    }
    int32_t dot = '.', comma = ',';
    EXPECT_FALSE(field_validate_char(ctx, &dot, FIELD_SIGNEDINTEGER, 1));
    set(SV_floateuropean, 1);
    EXPECT_FALSE(field_validate_char(ctx, &dot, FIELD_FLOAT, 1));
    EXPECT_TRUE(field_validate_char(ctx, &comma, FIELD_FLOAT, 1));
}

TEST_F(FieldEditor, MasksEncodePlaceholdersLiteralsAndEscapes) {
    struct {
        const char* templ;
        std::basic_string<uint8_t> code;
    } cases[] = {
        {"AF#%LflNPpSTU", {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 15, 16, 17}},
        {"###-##", {3, 3, 3, '-', 3, 3}},
        {"(~#)~~x", {'(', '#', ')', '~', 'x'}},
        {"ab~", {'a', 'b'}},  // an escape at the end ends the template
        {"", {}},
    };
    for (auto& c : cases) {
        uint8_t out[32];
        int32_t n = field_mask_encode(reinterpret_cast<const uint8_t*>(c.templ), static_cast<int32_t>(std::strlen(c.templ)),
                                      '~', out);
        // The returned count alone bounds the comparison; for the empty template it is 0 and the
        // buffer is never read.
        EXPECT_EQ(std::basic_string<uint8_t>(out, static_cast<size_t>(n)), c.code) << c.templ;
    }
    // Decoding: the stored codes skip 10 and 13.
    const int32_t classes[18] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 10, 11, 0, 12, 13, 14, 15};
    // The two skipped codes yield class 0 and shift what follows: code 9 is class 9, code 11 is
    // class 10 and code 14 is class 12.
    for (int32_t code = 0; code < 18; code++) EXPECT_EQ(field_mask_class(static_cast<uint8_t>(code)), classes[code]);
    // The character itself is a literal, which is what lets an escaped # stand in a mask without
    // becoming a placeholder.
    EXPECT_EQ(field_mask_class('#'), 0);
}

TEST_F(FieldEditor, KeysMoveAndEdit) {
    field_object text = field(FIELD_TEXT), line = field(FIELD_TEXT, nullptr, true);
    // Offsets for the rows below: the lines start at 0, 4 and 8, the breaks take 2-3 and 6-7, and
    // the length is 10. A break is crossed or removed as one unit, so the cursor goes from 4 to 2.
    const std::string three = "ab\r\ncd\r\nef";  // three lines
    struct {
        const char* name;
        const field_object* f;
        std::string text;
        int32_t p;
        // The key lists live as long as the table only because the struct is a plain aggregate; a
        // constructor taking the list would leave this member pointing at a dead array.
        std::initializer_list<int32_t> keys;
        std::string want;
    } cases[] = {
        {"insert", &text, "ac", 1, {'b'}, "abc|2"},
        {"insert at the end", &text, "ab", 2, {'c'}, "abc|3"},
        {"backspace at 0", &text, "ab", 0, {FKEY_BACKSPACE}, "ab|0"},
        {"backspace", &text, "abc", 2, {FKEY_BACKSPACE}, "ac|1"},
        {"backspace over a line break", &text, three, 4, {FKEY_BACKSPACE}, "abcd\r\nef|2"},
        {"delete", &text, "abc", 1, {FKEY_DELETE}, "ac|1"},
        {"delete at the end", &text, "abc", 3, {FKEY_DELETE}, "abc|3"},
        {"delete a line break", &text, three, 2, {FKEY_DELETE}, "abcd\r\nef|2"},
        {"home, end", &text, "abc", 1, {FKEY_HOME}, "abc|0"},
        {"end", &text, "abc", 1, {FKEY_END}, "abc|3"},
        {"left, right", &text, "abc", 1, {FKEY_LEFT, FKEY_LEFT, FKEY_RIGHT}, "abc|1"},
        {"left over a line break", &text, three, 4, {FKEY_LEFT}, "ab\r\ncd\r\nef|2"},
        {"right over a line break", &text, three, 2, {FKEY_RIGHT}, "ab\r\ncd\r\nef|4"},
        {"right at the end", &text, "ab", 2, {FKEY_RIGHT}, "ab|2"},
        {"a cursor past the text is clamped", &text, "ab", 9, {'c'}, "abc|3"},
        {"down from the second line's start", &text, three, 4, {FKEY_DOWN}, "ab\r\ncd\r\nef|8"},
        {"down on the last line", &text, three, 9, {FKEY_DOWN}, "ab\r\ncd\r\nef|9"},
        {"up from the second line", &text, three, 5, {FKEY_UP}, "ab\r\ncd\r\nef|2"},
        {"up on the first line", &text, three, 1, {FKEY_UP}, "ab\r\ncd\r\nef|1"},
        {"word left from the end", &text, "abc def", 7, {FKEY_WORD_LEFT}, "abc def|3"},
        {"word left inside the first word", &text, "abc", 3, {FKEY_WORD_LEFT}, "abc|0"},
        {"word right", &text, "abc  def", 1, {FKEY_WORD_RIGHT}, "abc  def|5"},
        {"word right to the end", &text, "abc", 1, {FKEY_WORD_RIGHT}, "abc|3"},
        {"return in a block inserts a line break", &text, "ab", 1, {FKEY_RETURN}, "a\r\nb|3"},
        {"return ends a line", &line, "ab", 1, {FKEY_RETURN}, "#4"},
        {"tab", &text, "ab", 1, {FKEY_TAB}, "#5"},
        {"shift-tab", &text, "ab", 1, {FKEY_SHIFT_TAB}, "#2"},
        {"esc", &text, "ab", 1, {FKEY_ESC}, "#1"},
        {"up ends a line", &line, "ab", 1, {FKEY_UP}, "#8"},
        {"down ends a line", &line, "ab", 1, {FKEY_DOWN}, "#3"},
        {"unknown keys are refused characters", &text, "ab", 1, {315, 0}, "ab|1"},
    };
    // These rows count on insert mode being on, so they must run before it is switched off below.
    for (auto& c : cases) EXPECT_EQ(edit(*c.f, c.text, c.p, c.keys), c.want) << c.name;
    // Overwriting, and the Insert key toggling it.
    set(SV_inputinsert, 0);
    EXPECT_EQ(edit(text, "abc", 1, {'X'}), "aXc|2");
    EXPECT_EQ(edit(text, "abc", 3, {'X'}), "abcX|4");
    // Return does not split the text while overwriting: the break goes after "abc" and the cursor
    // lands behind it, at 5.
    EXPECT_EQ(edit(text, "abc", 1, {FKEY_RETURN}), "abc\r\n|5");
    EXPECT_EQ(edit(text, "abc", 1, {FKEY_INSERT, 'X'}), "aXbc|2");
    // The toggle is kept in the system variable, not in the field, so it outlasts the call.
    EXPECT_EQ(sysvar_int_value(ctx, SV_inputinsert, -1), 1);
}

TEST_F(FieldEditor, ClassesAndMasksWhileTyping) {
    field_object integer = field(FIELD_INTEGER), filename = field(FIELD_FILENAME), number = field(FIELD_FLOAT),
                 signed_int = field(FIELD_SIGNEDINTEGER);
    EXPECT_EQ(edit(integer, "1", 1, {'x', '5'}), "15|2");
    EXPECT_EQ(edit(filename, "", 0, {'5', 'a'}), "5A|2");
    // The second minus arrives at position 1 and the last at position 2, so both are refused and
    // only the first stays.
    EXPECT_EQ(edit(signed_int, "", 0, {'-', '-', '1', '-'}), "-1|2");
    // One decimal sign: a second is refused; one typed before another cuts the rest.
    EXPECT_EQ(edit(number, "1.5", 3, {'.', '2'}), "1.52|4");
    // The sign goes in at 1, and the "2.5" behind it is dropped because it holds the older sign.
    EXPECT_EQ(edit(number, "12.5", 1, {'.'}), "1.|2");
    set(SV_inputinsert, 0);
    EXPECT_EQ(edit(number, "1.5", 1, {'.'}), "1.5|2");  // overwriting the sign itself
    set(SV_inputinsert, 1);
    set(SV_floateuropean, 1);
    EXPECT_EQ(edit(number, "1,5", 3, {'.', ','}), "1,5|3");

    // Masks type over their placeholders; literals take nothing.
    set(SV_inputinsert, 0);
    field_object date = field(FIELD_TEXT, "%%-%%"), literal_first = field(FIELD_TEXT, "(##)");
    // An unfilled placeholder is held in the text as its own mask code, so an empty date is the
    // mask's bytes themselves: 4, 4, '-', 4, 4.
    std::string blank(reinterpret_cast<const char*>(date.mask), static_cast<size_t>(date.mask_length));
    // The refused x leaves the cursor at 1 for the 2, which then moves it to 2, on the literal;
    // this level does not skip ahead.
    EXPECT_EQ(edit(date, blank, 0, {'1', 'x', '2'}), std::string("12-\x04\x04|2"));
    EXPECT_EQ(edit(date, "12-\x04\x04", 2, {'3'}), std::string("12-\x04\x04|2"));  // the literal takes nothing
    // Clearing puts the placeholder's code back and shifts nothing, so the text keeps the mask's
    // length. The literal is split in two because \x would otherwise take the 4 as another hex
    // digit.
    EXPECT_EQ(edit(date, "12-34", 4, {FKEY_BACKSPACE}), std::string("12-\x04" "4|3"));
    EXPECT_EQ(edit(date, "12-34", 3, {FKEY_BACKSPACE}), std::string("1\x04-34|1"));  // over the literal
    EXPECT_EQ(edit(date, "12-34", 0, {FKEY_DELETE}), std::string("\x04" "2-34|0"));
    EXPECT_EQ(edit(date, "12-34", 4, {FKEY_LEFT}), "12-34|3");
    EXPECT_EQ(edit(date, "12-34", 3, {FKEY_LEFT}), "12-34|1");  // back over the literal
    // Only the opening literal lies to the left, so there is nothing to clear and the cursor
    // stays.
    EXPECT_EQ(edit(literal_first, "(\x03\x03)", 1, {FKEY_BACKSPACE}), std::string("(\x03\x03)|1"));
    EXPECT_EQ(edit(date, "12-34", 3, {FKEY_INSERT}), "12-34|3");
    EXPECT_EQ(sysvar_int_value(ctx, SV_inputinsert, -1), 0);  // masks keep overwriting
}

}  // namespace
