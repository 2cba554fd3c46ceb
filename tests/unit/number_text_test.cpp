/*
 * Checks how text becomes a number and how numbers and cells become text. Parsing comes first,
 * then the decimal text of doubles under the settings in ctx->sysvars, then conversions that
 * choose by a cell's kind, and last the calls that replace a cell in place by a number or interned
 * text. The fixture's helpers build cells and read them back; a cell they build carries a
 * reference that the test owns. A setting stays in force until it is written again, so the order
 * of expectations inside one test matters.
 */
#include "engine/number_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>

#include "engine/array.h"
#include "engine/clock.h"
#include "engine/context.h"
#include "engine/measure.h"
#include "engine/membuf.h"
#include "engine/object_table.h"
#include "tests/unit/engine_fixture.h"

namespace {

class NumberText : public EngineFixture {
protected:
    // The text goes in by length, so it may hold NULs. Interning equal text twice gives one object
    // with one more reference, so each call needs its own release.
    value_cell S(const std::string& text) {
        return cell_ref(string_intern(text.data(), static_cast<int32_t>(text.size()), OBJ_STRING));
    }
    value_cell D(double x) { return cell_from_double(ctx, x); }
    void set_sysvar(int id, int64_t v) { cell_store(&ctx->sysvars[id], cell_from_int64(v)); }

    // The size becomes cell_format's limit and must not exceed the 1024 bytes of the buffer.
    // Comparing the result with strlen checks on each call that the text is NUL-terminated and
    // that the returned length leaves the NUL out.
    std::string format(value_cell c, int32_t size = 512) {
        char buffer[1024];
        int32_t n = cell_format(ctx, buffer, c, size);
        EXPECT_EQ(n, static_cast<int32_t>(std::strlen(buffer)));
        return std::string(buffer, static_cast<size_t>(n));
    }
    std::string text_of(value_cell c) {
        int32_t len = 0;
        const uint8_t* bytes = obj_bytes(c, &len);
        return bytes ? std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(len)) : "<none>";
    }
    // The text is copied out before the release, because that release may drop the last reference
    // and free the bytes.
    std::string float_text(double x) {
        value_cell s = cell_ref(string_from_double(ctx, x));
        std::string t = text_of(s);
        cell_release(s);
        return t;
    }
    // An ARRAY record built directly: the values' references move into it under
    // the keys 0, 1, 2 ...
    value_cell make_array(std::initializer_list<value_cell> values, value_cell label = NIL_CELL) {
        int32_t n = static_cast<int32_t>(values.size());
        // Grows in steps of 8 until capacity is above n + 2. Five values stay at 8, since 7 < 8;
        // six values give 8 <= 8 and move on to 16.
        int32_t capacity = 8;
        while (capacity <= n + 2) capacity += 8;
        // Room for capacity - 2 entries, which the loop above makes more than n: five values get
        // six entries, so the writes below stay inside the record.
        int32_t length = static_cast<int32_t>(offsetof(array_object, entries) +
                                              sizeof(array_entry) * static_cast<size_t>(capacity - 2));
        // A null source gives a zero-filled record, so count starts at 0 and the loop below can
        // use it as its index.
        uint32_t h = obj_new(nullptr, length, OBJ_ARRAY);
        array_object* a = obj_record_handle<array_object>(h, OBJ_ARRAY);
        a->self = h;
        a->capacity = capacity;
        a->label = label;
        for (value_cell v : values) {
            a->entries[a->count] = {v, cell_from_int64(a->count)};
            a->count++;
        }
        return cell_ref(h);
    }
};

// A minus sign is accepted and a plus is not, so "+5" gives 0. Sign and hex prefix combine:
// "-0x1F" is -(1 * 16 + 15) = -31. Sixteen hex f's fill 64 bits and read as -1.
TEST_F(NumberText, ParseIntTable) {
    struct {
        const char* text;
        int64_t want;
    } cases[] = {
        {"  -0x1F", -31}, {"12abc", 12},   {"0x", 0},         {"+5", 0},
        {"\t\r\n42", 42}, {"0X1f", 31},    {"0x1", 1},        {"", 0},
        {"-", 0},         {"--5", 0},      {"0xffffffffffffffff", -1},
        {"18446744073709551617", 1},  // 2^64 + 1 wraps
        {"-9223372036854775808", INT64_MIN},
        {"0xG", 0},
    };
    for (auto& c : cases)
        EXPECT_EQ(number_parse_int(c.text, static_cast<int32_t>(std::strlen(c.text))), c.want) << c.text;
    // The length bounds the text, and nothing is read past it.
    EXPECT_EQ(number_parse_int("12345", 2), 12);
    EXPECT_EQ(number_parse_int("0x1F", 2), 0);  // "0x" alone is not hexadecimal
    EXPECT_EQ(number_parse_int(nullptr, 5), 0);
}

// An exponent counts only after a decimal point: "1.e2" is 100, while "1e3" stops at the e and
// gives 1. Its sign may be a minus but not a plus, so "1.5e+3" stays 1.5. "0.0e400" must give 0,
// although 10^400 overflows to infinity and 0 times infinity would be NaN.
TEST_F(NumberText, ParseDoubleTable) {
    struct {
        const char* text;
        double want;
    } cases[] = {
        {"1.5e3", 1500},  {"1.e2", 100},   {"1.5e-1", 0.15}, {"1e3", 1},
        {"1.5e+3", 1.5},  {".5", 0.5},     {"0x10", 16},     {"-0x10", -16},
        {"-", 0},         {"", 0},         {"  \t-2.5kg", -2.5}, {"1.5e", 1.5},
        {"3.", 3},        {"0.0e400", 0},  {"2.5E2", 250},   {"1.5e-", 1.5},
    };
    for (auto& c : cases)
        EXPECT_EQ(number_parse_double(c.text, static_cast<int32_t>(std::strlen(c.text))), c.want) << c.text;
    EXPECT_EQ(number_parse_double("1.25", 3), 1.2);
}

TEST_F(NumberText, NumbersOfAnyLength) {
    std::string digits(5000, '9');
    double big = number_parse_double(digits.data(), static_cast<int32_t>(digits.size()));
    EXPECT_GT(big, 1e300);
    // Wraps modulo 2^64 without trouble.
    (void)number_parse_int(digits.data(), static_cast<int32_t>(digits.size()));
    // The last digit is worth 10^-5001, far below what a double can add to 1, so the result is
    // exactly 1.0.
    std::string tiny = "1." + std::string(5000, '0') + "1";
    EXPECT_EQ(number_parse_double(tiny.data(), static_cast<int32_t>(tiny.size())), 1.0);
    // The exponent's own digits overflow any integer type, and a wrapped exponent could come out
    // small or negative. Above DBL_MAX leaves just infinity.
    std::string huge_exp = "1.5e" + std::string(3000, '9');
    EXPECT_GT(number_parse_double(huge_exp.data(), static_cast<int32_t>(huge_exp.size())), DBL_MAX);
    std::string small_exp = "1.5e-" + std::string(3000, '9');
    EXPECT_EQ(number_parse_double(small_exp.data(), static_cast<int32_t>(small_exp.size())), 0.0);

    // A long numeric STRING converts without trouble and stays a string when interned.
    value_cell s = S(digits);
    EXPECT_TRUE(cell_is_integer(s));
    EXPECT_FALSE(cell_is_float(s));
    EXPECT_GT(cell_to_double(ctx, s), 1e300);
    EXPECT_EQ(string_or_number(ctx, digits.data(), static_cast<int32_t>(digits.size())), s.hi);
    // string_or_number interned the same text and so added a reference to the one from S; both
    // have to go.
    cell_release(s);
    cell_release(s);
}

TEST_F(NumberText, IntegerAndHexTexts) {
    char buffer[24];
    struct {
        int64_t v;
        const char* want;
    } cases[] = {{0, "0"}, {-5, "-5"}, {1234567890123, "1234567890123"},
                 {INT64_MIN, "-9223372036854775808"}, {INT64_MAX, "9223372036854775807"}};
    for (auto& c : cases) {
        EXPECT_EQ(number_int_to_text(buffer, c.v), static_cast<int32_t>(std::strlen(c.want)));
        EXPECT_STREQ(buffer, c.want);
    }
    struct {
        uint64_t v;
        // Digits are upper case and padded with zeros to eight, with more when needed: 255 gives
        // 0x000000FF, while 0x123456789 shows its nine digits.
        const char* want;
    } hex[] = {{255, "0x000000FF"}, {0, "0x00000000"}, {~0ull, "0xFFFFFFFFFFFFFFFF"},
               {0x123456789ull, "0x123456789"}};
    for (auto& c : hex) {
        value_cell s = cell_ref(string_from_int_hex(c.v));
        EXPECT_EQ(text_of(s), c.want);
        cell_release(s);
    }
    // Interned: the same text is the same object.
    uint32_t a = string_from_int(42), b = string_from_int(42);
    EXPECT_EQ(a, b);
    EXPECT_EQ(text_of(cell_ref(a)), "42");
}

// By default up to 14 decimals show, trailing zeros go and the point stays, so 5.0 is "5." and 1/3
// ends after fourteen 3s. A value very close to a round number becomes it: 0.99999999999 gives
// "1.", not eleven nines. Minus zero loses its sign.
TEST_F(NumberText, FloatTextsWithDefaults) {
    struct {
        double x;
        const char* want;
    } cases[] = {
        {5.0, "5."},
        {0.5, "0.5"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {1.0 / 3, "0.33333333333333"},
        {123456.789, "123456.789"},
        {0.99999999999, "1."},
        {1e-20, "0."},
        {0.1 + 0.2, "0.3"},
        {1.0 / 7, "0.14285714285714"},
        {-0.0, "0."},
        {0.0, "0."},
        {100.25, "100.25"},
        {12345678901234.5, "12345678901234.5"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(float_text(c.x), c.want) << c.x;
        EXPECT_EQ(format(D(c.x)), c.want) << c.x;
    }
}

TEST_F(NumberText, FloatTextSettings) {
    set_sysvar(SV_floatdigits, 2);
    EXPECT_EQ(float_text(2.675), "2.67");  // cut, not rounded
    EXPECT_EQ(float_text(5.0), "5.00");
    EXPECT_EQ(float_text(-0.5), "-0.50");
    set_sysvar(SV_floatdigits, 0);
    EXPECT_EQ(float_text(3.7), "3.");
    set_sysvar(SV_floatdigits, -1);
    set_sysvar(SV_floateuropean, 1);
    EXPECT_EQ(float_text(2.5), "2,5");
    EXPECT_EQ(format(D(2.5)), "2,5");
    set_sysvar(SV_floateuropean, 0);

    // Without a context: the caller's count, where a negative count means that
    // many decimals only when there is a fraction.
    char buffer[400];
    EXPECT_EQ(number_to_text(nullptr, 1.5, buffer, -2), 4);
    EXPECT_STREQ(buffer, "1.50");
    number_to_text(nullptr, 10.0, buffer, -2);
    EXPECT_STREQ(buffer, "10.");
    // Without a context the trailing zeros are kept, so 5.0 gets 14 of them here instead of the
    // bare point it has under the default settings.
    value_cell s = cell_ref(string_from_double(nullptr, 5.0));
    EXPECT_EQ(text_of(s), "5.00000000000000");
    cell_release(s);
    // With a context, its setting overrides the caller's count.
    set_sysvar(SV_floatdigits, 3);
    number_to_text(ctx, 1.5, buffer, 14);
    EXPECT_STREQ(buffer, "1.500");
}

TEST_F(NumberText, DecimalCountOfAnySize) {
    // These counts go far beyond the digits of a double, in both signs. 2^40 + 2 does not fit in
    // 32 bits, and its low half is 2, so even a truncated count would show 5.25.
    const int64_t counts[] = {1000000, INT32_MAX, (int64_t{1} << 40) | 2, -1000000, INT32_MIN};
    for (int64_t n : counts) {
        set_sysvar(SV_floatdigits, n);
        std::string t = float_text(5.25);
        EXPECT_LE(t.size(), 63u) << n;
        EXPECT_EQ(t.substr(0, 4), "5.25") << n;
    }
    char buffer[400];
    for (int32_t n : {INT32_MIN, INT32_MAX, -1000000}) {
        int32_t len = number_to_text(nullptr, -0.5, buffer, n);
        EXPECT_LE(len, 63) << n;
        EXPECT_EQ(std::string(buffer, 4), "-0.5") << n;
    }
}

TEST_F(NumberText, LargeMagnitudesKeepEveryIntegralDigit) {
    EXPECT_EQ(float_text(123456789012345.0), "123456789012345.");
    EXPECT_EQ(float_text(1e20), "100000000000000000000.");
    // 2^53 + 1 has no double of its own, so the literal is already ...992 before any formatting
    // starts.
    EXPECT_EQ(float_text(-9007199254740993.0), "-9007199254740992.");
    char buffer[400];
    int32_t n = number_to_text(nullptr, -DBL_MAX, buffer, 14);
    EXPECT_EQ(n, static_cast<int32_t>(std::strlen(buffer)));
    EXPECT_EQ(std::string(buffer, 8), "-1797693");
    // A sign, 309 digits before the point, the point and 14 decimals make 325 characters, which
    // fit the 400-byte buffer with their NUL.
    EXPECT_EQ(n, 1 + 309 + 1 + 14);
    // The rounding addend never produces a digit above 9.
    set_sysvar(SV_floatdigits, 2);
    // Doubles of this size lie 1/512 apart, so .995 is stored as 509/512, about .99414, and
    // cutting after two decimals gives .99.
    EXPECT_EQ(float_text(12345678901234.995), "12345678901234.99");
    // Values packed cells cannot hold still print as text.
    EXPECT_GT(number_to_text(nullptr, std::numeric_limits<double>::infinity(), buffer, 2), 0);
    EXPECT_GT(number_to_text(nullptr, std::numeric_limits<double>::quiet_NaN(), buffer, -1), 0);
}

TEST_F(NumberText, CellToIntByKind) {
    value_cell timer = cell_ref(timer_new());
    timer_object* t = obj_record<timer_object>(timer, OBJ_TIMER);
    timer_set(t, 1500);
    // Paused so that the count stands still at 1500 while the expectations below read it several
    // times.
    timer_pause(t);
    value_cell str = S("0x10");
    value_cell image = cell_ref(obj_new(nullptr, 16, OBJ_METAFILE));
    value_cell free_slot = cell_ref_index(999);

    EXPECT_EQ(cell_to_int(ctx, cell_from_int64(-7)), -7);
    EXPECT_EQ(cell_to_int(ctx, D(2.9)), 2);
    EXPECT_EQ(cell_to_int(ctx, D(-2.9)), -2);
    // Values outside the 64-bit range give INT64_MIN for either sign, so a huge positive number
    // turns negative.
    EXPECT_EQ(cell_to_int(ctx, D(1e30)), INT64_MIN);
    EXPECT_EQ(cell_to_int(ctx, D(-1e30)), INT64_MIN);
    EXPECT_EQ(cell_to_int(ctx, NIL_CELL), 0);
    EXPECT_EQ(cell_to_int(ctx, str), 16);
    EXPECT_EQ(cell_to_int(ctx, timer), 1500);
    EXPECT_EQ(cell_to_int(ctx, free_slot), 0);
    EXPECT_EQ(cell_to_int(ctx, image), reinterpret_cast<intptr_t>(obj_live_cell(image)->data));

    // A TIMER reads as milliseconds only as an integer or text.
    EXPECT_EQ(cell_to_double(ctx, timer), 0.0);
    EXPECT_EQ(format(timer), "1500");
    value_cell ts = cell_to_string(ctx, timer);
    EXPECT_EQ(text_of(ts), "1500");
    cell_release(ts);

    EXPECT_EQ(cell_to_double(ctx, cell_from_int64(3)), 3.0);
    EXPECT_EQ(cell_to_double(ctx, S("2.5")), 2.5);
    EXPECT_EQ(cell_to_double(ctx, NIL_CELL), 0.0);
    EXPECT_EQ(cell_to_double(ctx, image), 0.0);
    EXPECT_EQ(cell_to_double(ctx, free_slot), 0.0);
    cell_release(image);
    cell_release(timer);
}

TEST_F(NumberText, MemoryBufferReadsAsItsAddress) {
    value_cell buf = membuf_new();
    ASSERT_TRUE(membuf_resize(buf, 32));
    membuf_object* m = membuf_record(buf);
    EXPECT_EQ(cell_to_int(ctx, buf), static_cast<int64_t>(m->address));
    EXPECT_NE(m->address, 0u);
    EXPECT_TRUE(cell_is_integer(buf));
    EXPECT_FALSE(cell_is_float(buf));
    EXPECT_EQ(cell_to_double(ctx, buf), 0.0);
    cell_release(buf);
}

// These calls return the number and also write it back, so a cell that held a STRING holds a
// packed number afterwards.
TEST_F(NumberText, ForcedForms) {
    value_cell c = S("12");
    EXPECT_EQ(cell_force_int(ctx, &c), 12);
    EXPECT_TRUE(cell_is_int(c));
    c = D(2.5);
    EXPECT_EQ(cell_force_int(ctx, &c), 2);
    c = cell_from_int64(int64_t{1} << 61);
    EXPECT_EQ(cell_force_int(ctx, &c), int64_t{1} << 61);

    c = S("1.25");
    EXPECT_EQ(cell_force_double(ctx, &c), 1.25);
    EXPECT_TRUE(cell_is_double(c));
    c = cell_from_int64(3);
    EXPECT_EQ(cell_force_double(ctx, &c), 3.0);
    EXPECT_TRUE(cell_is_double(c));
    // The rounding setting applies to the packed result.
    set_sysvar(SV_floatround, 1);
    // With one decimal 0.25 rounds up to 0.3, so the call returns the rounded value of the cell,
    // not the parsed one.
    c = S("0.25");
    EXPECT_EQ(cell_force_double(ctx, &c), 0.3);
}

TEST_F(NumberText, CellToStringByKind) {
    value_cell i = cell_to_string(ctx, cell_from_int64(-42));
    EXPECT_EQ(text_of(i), "-42");
    value_cell f = cell_to_string(ctx, D(2.5));
    EXPECT_EQ(text_of(f), "2.5");
    EXPECT_TRUE(cell_is_nil(cell_to_string(ctx, NIL_CELL)));
    // A reference to a free slot becomes "0" as a string, while cell_format gives an empty text
    // for it.
    value_cell z = cell_to_string(ctx, cell_ref_index(999));
    EXPECT_EQ(text_of(z), "0");

    // A STRING gives itself; a private one the interned twin.
    value_cell s = S("abc");
    // The result carries its own reference even when it is the same object, so s and same are both
    // released below.
    value_cell same = cell_to_string(ctx, s);
    EXPECT_TRUE(cells_equal(same, s));
    value_cell priv = cell_ref(obj_new("abc", 3, OBJ_STRING));
    value_cell twin = cell_to_string(ctx, priv);
    EXPECT_TRUE(cells_equal(twin, s));

    // Texts are never cut, whatever their length.
    std::string long_text(2000, 'q');
    value_cell big = S(long_text);
    value_cell big_text = cell_to_string(ctx, big);
    EXPECT_EQ(text_of(big_text), long_text);
    // ... though the text form itself stays within its buffer.
    EXPECT_EQ(format(big).size(), 511u);

    value_cell image = cell_ref(obj_new(nullptr, 16, OBJ_METAFILE));
    value_cell addr = cell_to_string(ctx, image);
    EXPECT_EQ(text_of(addr), std::to_string(reinterpret_cast<intptr_t>(obj_live_cell(image)->data)));
    EXPECT_EQ(format(image), text_of(addr));
    for (value_cell c : {i, f, z, s, same, priv, twin, big, big_text, image, addr}) cell_release(c);
}

TEST_F(NumberText, TextForms) {
    EXPECT_EQ(format(NIL_CELL), "NULLT");
    EXPECT_EQ(format(value_cell{0, CELL_MARKER_HI}), "_TAIL");
    EXPECT_EQ(format(cell_ref_index(999)), "");
    EXPECT_EQ(format(cell_from_int64(-12)), "-12");

    value_cell labelled = make_array({cell_from_int64(1), S("x")}, S("p"));
    EXPECT_EQ(format(labelled), "p:(1,x)");
    value_cell plain = make_array({cell_from_int64(1), S("x")});
    EXPECT_EQ(format(plain), "(1,x)");
    value_cell nested = make_array({D(2.5), make_array({cell_from_int64(2), NIL_CELL}), make_array({})});
    EXPECT_EQ(format(nested), "(2.5,(2,NULLT),())");
    // A label that is no STRING is not shown.
    value_cell odd_label = make_array({cell_from_int64(7)}, cell_from_int64(3));
    EXPECT_EQ(format(odd_label), "(7)");

    uint32_t ref = obj_new(nullptr, sizeof(arrayref_object), OBJ_ARRAYREF);
    auto* r = obj_record_handle<arrayref_object>(ref, OBJ_ARRAYREF);
    r->base = S("grid");
    r->index_count = 2;
    r->indexes[0] = cell_from_int64(2);
    r->indexes[1] = S("five");
    EXPECT_EQ(format(cell_ref(ref)), "grid[2][five]");
    value_cell ref_text = cell_to_string(ctx, cell_ref(ref));
    EXPECT_EQ(text_of(ref_text), "grid[2][five]");
    // An ARRAY as a string is the number text of its record.
    value_cell arr_text = cell_to_string(ctx, plain);
    EXPECT_EQ(text_of(arr_text), std::to_string(reinterpret_cast<intptr_t>(obj_live_cell(plain)->data)));

    // Cut at the buffer's end, always NUL-terminated.
    value_cell s = S("abcdefgh");
    // The size includes the NUL, so 5 leaves room for four characters and 1 for none.
    EXPECT_EQ(format(s, 5), "abcd");
    EXPECT_EQ(format(labelled, 4), "p:(");
    EXPECT_EQ(format(s, 1), "");
    char untouched = 'z';
    // With no room at all not even the NUL is written, so the byte must keep its value.
    EXPECT_EQ(cell_format(ctx, &untouched, s, 0), 0);
    EXPECT_EQ(untouched, 'z');
    EXPECT_EQ(ctx->stop_code, 0);
    for (value_cell c : {labelled, plain, nested, odd_label, cell_ref(ref), ref_text, arr_text, s}) cell_release(c);
}

TEST_F(NumberText, ArrayHoldingItselfIsCut) {
    set_sysvar(SV_errormessage, 0);
    value_cell a = make_array({cell_from_int64(1), cell_from_int64(2)});
    array_object* rec = array_of(a);
    // The entry written below is a holder of its own, so the array needs a second reference.
    cell_addref(a);
    rec->entries[1].value = a;  // the array now holds itself
    std::string text = format(a, 512);
    EXPECT_EQ(ctx->stop_code, ERR_STACKOVERFLOW);
    EXPECT_EQ(text.substr(0, 8), "(1,(1,(1");
    EXPECT_LT(text.size(), 511u);
    // A big buffer is bounded by the depth, not by the recursion.
    char big[100000];
    // Each level opens with "(1,", three characters, so a text under 1000 shows that the nesting
    // stops within a few hundred levels whatever the buffer offers.
    EXPECT_LT(cell_format(ctx, big, a, sizeof big), 1000);
    // The cycle must be broken before the releases, or the array would keep itself alive. This
    // plain assignment releases nothing, so two references remain and two calls follow.
    rec->entries[1].value = cell_from_int64(2);
    cell_release(a);
    cell_release(a);
}

// The shape decides, not the value: "0xZZ" passes as an integer though it has no hex digit. A
// leading minus rules out a float, so "-1.5" passes just as an integer. Exponents like "e10" and
// "e-12" pass as floats, while a bare "e", "e1234" and a letter directly behind the number do not.
TEST_F(NumberText, LooksLikeNumbers) {
    struct {
        const char* text;
        bool as_int, as_float;
    } cases[] = {
        {"42", true, false},     {" -7 ", true, false},    {"12.5", true, true},
        {"0xZZ", true, false},   {"12abc", false, false},  {"-", false, false},
        {"0x", false, false},    {"", false, false},       {"1.5", true, true},
        {"5.", true, true},      {".5", false, true},      {"1.2.3", true, true},
        {"1.5e10", true, true},  {"2.5 kg", true, true},   {"1e3", false, false},
        {"1.5e", true, false},   {"1.5e1234", true, false}, {"1.5x", true, false},
        {"-1.5", true, false},   {".", false, false},      {"1.5e-12", true, true},
        {"1.5e-12x", true, false}, {"\t3", true, false},
    };
    for (auto& c : cases) {
        value_cell s = S(c.text);
        EXPECT_EQ(string_looks_int(s), c.as_int) << c.text;
        EXPECT_EQ(string_looks_float(s), c.as_float) << c.text;
        EXPECT_EQ(cell_is_integer(s), c.as_int) << c.text;
        EXPECT_EQ(cell_is_float(s), c.as_float) << c.text;
        cell_release(s);
    }
    // A NUL inside a STRING ends the run like its end does.
    value_cell nul = cell_ref(string_intern("12\0ab", 5, OBJ_STRING));
    EXPECT_TRUE(string_looks_int(nul));
    cell_release(nul);
    EXPECT_TRUE(cell_is_integer(cell_from_int64(5)));
    EXPECT_FALSE(cell_is_integer(D(5.0)));
    EXPECT_FALSE(cell_is_integer(NIL_CELL));
    EXPECT_TRUE(cell_is_float(D(5.0)));
    EXPECT_FALSE(cell_is_float(cell_from_int64(5)));
    EXPECT_FALSE(cell_is_float(value_cell{0, CELL_MARKER_HI}));
}

// 1 means an integer, -1 a float and 0 text that is neither. "0.5" gives 0 although ".5" gives -1.
// Length counts too: 20 digits are still an integer and 21 are not.
TEST_F(NumberText, LiteralKinds) {
    struct {
        const char* text;
        int want;
    } cases[] = {
        {"0", 1},     {"-0", 1},   {"0.", -1},   {"007", 0},   {"0.5", 0},  {"12", 1},
        {"-12", 1},   {"1.5", -1}, {"5.", -1},   {".5", -1},   {".", -1},   {"1.2.3", 0},
        {"-", 0},     {"", 0},     {"1e3", 0},   {" 1", 0},    {"12345678901234567890", 1},
        {"123456789012345678901", 0},
    };
    for (auto& c : cases)
        EXPECT_EQ(number_literal_kind(c.text, static_cast<int32_t>(std::strlen(c.text))), c.want) << c.text;
}

TEST_F(NumberText, ExactNumbersInTexts) {
    auto word = [&](const char* text) { return string_or_number(ctx, text, static_cast<int32_t>(std::strlen(text))); };
    EXPECT_EQ(word("12"), 12u);
    EXPECT_EQ(word("-5"), 0xFFFFFFFBu);
    EXPECT_EQ(word("1.5"), cell_word_from_float(1.5f));
    EXPECT_EQ(word("1.25"), cell_word_from_float(1.25f));
    // The limits of a packed integer are 2^30 - 1 and -2^30. The next value up, 0x40000000, would
    // have the form of an object handle, so "1073741824" stays text below.
    EXPECT_EQ(word("1073741823"), 0x3FFFFFFFu);
    EXPECT_EQ(word("-1073741824"), 0xC0000000u);
    for (const char* text : {"0.1", "3000000000", "abc", "1073741824", "0.", "007", "-0."}) {
        code_word w = word(text);
        value_cell c = cell_from_word(ctx, w);
        EXPECT_EQ(text_of(c), text) << text;
        cell_release(c);
    }
    // With rounding on, a value that rounds is no longer exact.
    set_sysvar(SV_floatround, 1);
    // 1.25 does not survive rounding to one decimal, so no exact number exists and NIL_HANDLE
    // comes back; 1.5 is unchanged by rounding.
    EXPECT_EQ(number_from_text_exact(ctx, "1.25", 4), NIL_HANDLE);
    EXPECT_EQ(number_from_text_exact(ctx, "1.5", 3), cell_word_from_float(1.5f));
}

TEST_F(NumberText, NumberFromStringCell) {
    value_cell c = S("5");
    EXPECT_EQ(cell_number_from_string(ctx, &c), 5);
    EXPECT_TRUE(cell_is_int(c));
    c = S("1.5");
    cell_number_from_string(ctx, &c);
    ASSERT_TRUE(cell_is_double(c));
    EXPECT_EQ(cell_unpack_double(c), 1.5);
    // These stay the same objects: 1.1 has no exact binary form, and the others are no number
    // literals (see LiteralKinds).
    for (const char* text : {"007", "0.5", "1.1", "1e3"}) {
        value_cell s = S(text);
        value_cell kept = s;
        cell_number_from_string(ctx, &s);
        EXPECT_TRUE(cells_equal(s, kept)) << text;
        cell_release(s);
    }
    // Only STRINGs change.
    value_cell image = cell_ref(obj_new(nullptr, 8, OBJ_METAFILE));
    value_cell same = image;
    cell_number_from_string(ctx, &same);
    EXPECT_TRUE(cells_equal(same, image));
    cell_release(image);

    value_cell joined = cell_ref(obj_new("12", 2, OBJ_STRING));
    // Noted before the call, because afterwards the cell holds the number and no longer names the
    // object.
    uint32_t index = cell_index(joined);
    cell_normalize_text(ctx, &joined);
    EXPECT_TRUE(cell_is_int(joined));
    EXPECT_EQ(cell_int64(joined), 12);
    EXPECT_EQ(obj_live_slot(index), nullptr);  // the old text was released
    value_cell word = cell_ref(obj_new("abc", 3, OBJ_STRING));
    cell_normalize_text(ctx, &word);
    value_cell abc = S("abc");
    EXPECT_TRUE(cells_equal(word, abc));  // now the interned text
    cell_release(abc);
    cell_release(word);
}

// Lowering and raising are not exact inverses: 0x9F and 0xFF both end as 0xFF when lowered, and
// 0xFF is raised to 0x9F, so the mixed text does not come back. 0xD7 and 0xDF stay as they are in
// both directions.
TEST_F(NumberText, CaseChangesInCells) {
    const std::string mixed = "HeLLo \xC0\xC9\xDE\xD7\xDF\x8A\x8C\x8E\x9F\xFF\x9A";
    value_cell c = S(mixed);
    value_cell original = c;
    cell_addref(original);
    string_lower_in_cell(ctx, &c);
    EXPECT_EQ(text_of(c), "hello \xE0\xE9\xFE\xD7\xDF\x9A\x9C\x9E\xFF\xFF\x9A");
    value_cell lowered = S("hello \xE0\xE9\xFE\xD7\xDF\x9A\x9C\x9E\xFF\xFF\x9A");
    EXPECT_TRUE(cells_equal(c, lowered));  // re-interned
    EXPECT_EQ(text_of(original), mixed);   // the shared original is unchanged
    string_upper_in_cell(ctx, &c);
    EXPECT_EQ(text_of(c), "HELLO \xC0\xC9\xDE\xD7\xDF\x8A\x8C\x8E\x9F\x9F\x8A");

    // Other values become their text first.
    value_cell n = D(2.5);
    string_upper_in_cell(ctx, &n);
    EXPECT_EQ(text_of(n), "2.5");
    value_cell nil = NIL_CELL;
    string_lower_in_cell(ctx, &nil);
    EXPECT_TRUE(cell_is_nil(nil));
    value_cell arr = make_array({S("AB")});
    value_cell held = arr;
    // The call overwrites arr with the text of its record's address; held keeps the array alive so
    // that the address and the unchanged "AB" can still be checked.
    cell_addref(held);
    string_lower_in_cell(ctx, &arr);
    EXPECT_EQ(text_of(arr), std::to_string(reinterpret_cast<intptr_t>(obj_live_cell(held)->data)));
    EXPECT_EQ(format(held), "(AB)");
    for (value_cell v : {c, original, lowered, n, arr, held}) cell_release(v);
}

}  // namespace
