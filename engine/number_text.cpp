/*
 * Converts script values to text and back, and changes the letter case of strings. Parsing is
 * lenient and stops at the first character that does not fit, while the literal check turns text
 * into a number only when a code word holds it without loss. Nested values are written by
 * format_cell and its helpers, which call each other with a rising depth and share one bounded
 * buffer whose cut flag ends the work. The plain number writers do not check space, so their
 * callers must bring a large enough buffer.
 */
#include "engine/number_text.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "engine/array_record.h"
#include "engine/clock.h"
#include "engine/context.h"
#include "engine/measure_record.h"
#include "engine/membuf.h"
#include "engine/object_table.h"

namespace {

// 10^n for n in 0..22: every one of them is an exact double.
constexpr double POW10_EXACT[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// 10^n for n in -16..16, as the nearest doubles (the float writer's thresholds).
constexpr double POW10_NEAR[33] = {
    1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9, 1e-8, 1e-7, 1e-6,
    1e-5,  1e-4,  1e-3,  1e-2,  1e-1,  1e0,   1e1,   1e2,  1e3,  1e4,  1e5,
    1e6,   1e7,   1e8,   1e9,   1e10,  1e11,  1e12,  1e13, 1e14, 1e15, 1e16,
};
// Needs n from -16 to 16, as the offset of 16 makes it an index: -15 picks entry 1, which is
// 1e-15.
double pow10_near(int32_t n) { return POW10_NEAR[n + 16]; }

// Needs n of 0 or more. Above 308 std::pow gives infinity, so a multiplication overflows and a
// division gives 0.
double pow10_positive(int32_t n) {
    return n <= 22 ? POW10_EXACT[n] : std::pow(10.0, static_cast<double>(n));
}

// Exponents are accumulated only this far: beyond it every double over- or underflows.
constexpr int32_t EXPONENT_CAP = 100000;
// Fixed decimal counts are honoured up to this many: a float text holds a sign,
// 14 integral digits, the separator and these decimals in 63 characters.
constexpr int32_t MAX_DECIMALS = 47;
// Nesting of arrays and array references that the text form follows.
constexpr int32_t FORMAT_DEPTH_LIMIT = 64;
// The text form buffer of cell_to_text_string.
constexpr int32_t TEXT_FORM_SIZE = 512;
// 2^53: integral parts from here on are written by exact big-number digits.
constexpr double TWO_POW_53 = 9007199254740992.0;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// At least one character must follow the prefix. A bare "0x" is therefore parsed as decimal: the 0
// is taken and the x ends the number.
bool starts_hex(const char* p, int32_t remaining) {
    return remaining > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
}

// Decimal digits of an integral double of 2^53 or more, exactly, most significant
// first; returns how many were written (at most 309).
int32_t write_big_integral(char* out, double value) {
    // The value is split into a 53-bit integer and a count of doublings, and the doublings are
    // then done in decimal limbs, so no digit is rounded.
    int exponent = 0;
    double f = std::frexp(value, &exponent);  // value = f * 2^exponent, f in [0.5, 1)
    uint64_t mantissa = static_cast<uint64_t>(std::ldexp(f, 53));
    // At least 1 for the callers' values: 2^53 is 0.5 x 2^54, which gives one doubling. The
    // largest double needs 971.
    int32_t shifts = exponent - 53;
    // Little-endian limbs of nine decimal digits.
    uint32_t limbs[40];
    // The mantissa fills at most two limbs at first. 309 digits need 35 limbs, so the 40 are
    // enough.
    int32_t count = 0;
    while (mantissa) {
        limbs[count++] = static_cast<uint32_t>(mantissa % 1000000000u);
        mantissa /= 1000000000u;
    }
    for (int32_t s = 0; s < shifts; s++) {
        uint32_t carry = 0;
        for (int32_t i = 0; i < count; i++) {
            // A limb stays below 10^9, so twice the limb plus a carry fits 32 bits and the carry
            // is at most 1. For example, 600000000 doubles to 1200000000, leaving 200000000 and a
            // carry.
            uint32_t v = limbs[i] * 2 + carry;
            carry = v >= 1000000000u ? 1 : 0;
            limbs[i] = carry ? v - 1000000000u : v;
        }
        if (carry && count < 40) limbs[count++] = carry;
    }
    int32_t n = 0;
    char top[10];
    int32_t t = 0;
    // The top limb is written without leading zeros. Its digits come out lowest first and are
    // turned round through top.
    for (uint32_t v = limbs[count - 1]; v; v /= 10) top[t++] = static_cast<char>('0' + v % 10);
    while (t) out[n++] = top[--t];
    // Lower limbs always take nine places, because their leading zeros count: a limb of 42 is
    // written as 000000042.
    for (int32_t i = count - 2; i >= 0; i--) {
        uint32_t v = limbs[i];
        for (int32_t d = 8; d >= 0; d--) {
            out[n + d] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
        n += 9;
    }
    return n;
}

// Bounded text output: never past size - 1 bytes; once cut, nothing more is written.
struct text_out {
    char* buffer;
    int32_t size;
    // Bytes written so far, with no terminator counted.
    int32_t length;
    // Stays set once raised, so a later short piece cannot slip in after a gap.
    bool cut;
};

void out_bytes(text_out* o, const void* bytes, int32_t n) {
    if (o->cut || n <= 0) return;
    // One byte is held back for the terminator that cell_format adds. A piece that does not fit is
    // written in part: with size 8 and length 5, "abcd" adds "ab" and sets cut.
    int32_t room = o->size - 1 - o->length;
    if (n > room) {
        n = room;
        o->cut = true;
    }
    if (n > 0) std::memcpy(o->buffer + o->length, bytes, static_cast<size_t>(n));
    o->length += n;
}
void out_char(text_out* o, char c) { out_bytes(o, &c, 1); }
void out_text(text_out* o, const char* text) { out_bytes(o, text, static_cast<int32_t>(std::strlen(text))); }

// The number a live object reads as: a memory buffer's script address, a library's
// module handle (the first, pointer-wide field of its record), or else the
// address of the object's record.
int64_t object_number(const object_slot* s) {
    if (s->kind == OBJ_MEMBUF) {
        // A record too short for the field reads as 0 instead of being read past its end.
        if (s->length < static_cast<int32_t>(sizeof(membuf_object))) return 0;
        const auto* m = reinterpret_cast<const membuf_object*>(s->data);
        return static_cast<int64_t>(m->address);
    }
    if (s->kind == OBJ_DLL) {
        if (s->length < static_cast<int32_t>(sizeof(uint64_t))) return 0;
        uint64_t first = 0;
        // Copied as bytes, since the record is raw storage and not a uint64_t object.
        std::memcpy(&first, s->data, sizeof first);
        return static_cast<int64_t>(first);
    }
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(s->data));
}

bool is_string_cell(value_cell c) { return obj_live_of_kind(c, OBJ_STRING) != nullptr; }

// A live STRING's bytes and length, else null.
const char* string_bytes(value_cell c, int32_t* length) {
    // The bytes belong to the string object, so the pointer must not be used after the cell's
    // reference is given up. Use the length, not a terminator, to find the end.
    object_slot* s = obj_live_of_kind(c, OBJ_STRING);
    if (!s) {
        *length = 0;
        return nullptr;
    }
    *length = s->length;
    return reinterpret_cast<const char*>(s->data);
}

uint32_t intern_text(const char* text, int32_t length) { return string_intern(text, length, OBJ_STRING); }

// Writes a measure's parts: absolute whenever present, inches and percentage
// when present and not 0, each signed against what came before.
void format_measure(text_out* o, const measure_object* m) {
    // The count -2 with no context gives a whole number no decimals and any other number exactly
    // two, cut and not rounded. Absolute 10 with 0.5 inches therefore reads "10.+0.50in".
    char number[400];
    bool written = false;
    if (m->has_absolute) {
        out_bytes(o, number, number_to_text(nullptr, m->absolute, number, -2));
        written = true;
    }
    if (m->has_inches && m->inches != 0) {
        // Only a positive part needs a joining sign, as a negative one brings its own minus. The
        // first part written gets no plus.
        if (written && m->inches > 0) out_char(o, '+');
        out_bytes(o, number, number_to_text(nullptr, m->inches, number, -2));
        out_text(o, "in");
        written = true;
    }
    if (m->has_fraction && m->fraction != 0) {
        double pct = m->fraction * 100;
        if (written && pct > 0) out_char(o, '+');
        out_bytes(o, number, number_to_text(nullptr, pct, number, -2));
        out_text(o, "pct");
    }
}

void format_cell(script_context* ctx, text_out* o, value_cell c, int32_t depth);

void format_array(script_context* ctx, text_out* o, const object_slot* s, int32_t depth) {
    const auto* a = reinterpret_cast<const array_object*>(s->data);
    constexpr int32_t head = static_cast<int32_t>(offsetof(array_object, entries));
    if (s->length < head) return;
    int32_t room = (s->length - head) / static_cast<int32_t>(sizeof(array_entry));
    // The stored count is limited to the entries that fit in the record, so a count that is too
    // large cannot lead the loop past the block.
    int32_t count = a->count < 0 ? 0 : (a->count > room ? room : a->count);
    int32_t label_len = 0;
    // A label is written only when it is a live STRING: label x with the values 1 and 2 gives
    // "x:(1,2)". An empty array without a label gives "()".
    const char* label = string_bytes(a->label, &label_len);
    if (label) {
        out_bytes(o, label, label_len);
        out_char(o, ':');
    }
    out_char(o, '(');
    for (int32_t i = 0; i < count && !o->cut; i++) {
        if (i) out_char(o, ',');
        format_cell(ctx, o, a->entries[i].value, depth + 1);
    }
    out_char(o, ')');
}

void format_arrayref(script_context* ctx, text_out* o, const object_slot* s, int32_t depth) {
    if (s->length < static_cast<int32_t>(sizeof(arrayref_object))) return;
    const auto* r = reinterpret_cast<const arrayref_object*>(s->data);
    format_cell(ctx, o, r->base, depth + 1);
    // The index count is held between 0 and 16 before it drives the loop. A base string a with the
    // indexes 1 and 2 reads "a[1][2]".
    int32_t n = r->index_count < 0 ? 0 : (r->index_count > 16 ? 16 : r->index_count);
    for (int32_t i = 0; i < n && !o->cut; i++) {
        out_char(o, '[');
        format_cell(ctx, o, r->indexes[i], depth + 1);
        out_char(o, ']');
    }
}

void format_int(text_out* o, int64_t v) {
    char number[24];
    out_bytes(o, number, number_int_to_text(number, v));
}

void format_cell(script_context* ctx, text_out* o, value_cell c, int32_t depth) {
    if (o->cut) return;
    // Depths 0 to 64 are written and 65 raises the error.
    if (depth > FORMAT_DEPTH_LIMIT) {
        // An array that holds itself would nest without end: cut the text here.
        error_raise(ctx, ERR_STACKOVERFLOW);
        // The flag also stops the loops of all enclosing arrays and references, and keeps their
        // closing brackets out of the text.
        o->cut = true;
        return;
    }
    if (cell_is_int(c)) return format_int(o, cell_int64(c));
    if (cell_is_marker(c)) return out_text(o, "_TAIL");
    if (cell_is_double(c)) {
        char number[400];
        // The count 14 has no effect when a context is given, because number_to_text then takes it
        // from the floatdigits setting.
        int32_t n = number_to_text(ctx, cell_unpack_double(c), number, 14);
        return out_bytes(o, number, n);
    }
    if (cell_is_nil(c)) return out_text(o, "NULLT");
    object_slot* s = obj_live_cell(c);
    if (!s) return;  // free or missing slot: empty
    switch (s->kind) {
    case OBJ_STRING: return out_bytes(o, s->data, s->length);
    case OBJ_TIMER: return format_int(o, timer_ms_from_elapsed(timer_elapsed_of_cell(c)));
    case OBJ_ARRAYREF: return format_arrayref(ctx, o, s, depth);
    case OBJ_ARRAY: return format_array(ctx, o, s, depth);
    case OBJ_MEASURE:
        if (s->length >= static_cast<int32_t>(sizeof(measure_object)))
            format_measure(o, reinterpret_cast<const measure_object*>(s->data));
        return;
    default: return format_int(o, object_number(s));
    }
}

// The 256-entry Windows-1252 case tables.
struct case_tables {
    uint8_t lower[256];
    uint8_t upper[256];
};

constexpr case_tables make_case_tables() {
    case_tables t{};
    // Every byte first maps to itself, so digits, signs and letters without a partner pass through
    // unchanged.
    for (int i = 0; i < 256; i++) t.lower[i] = t.upper[i] = static_cast<uint8_t>(i);
    auto pair = [&t](int up, int low) {
        t.lower[up] = static_cast<uint8_t>(low);
        t.upper[low] = static_cast<uint8_t>(up);
    };
    for (int c = 'A'; c <= 'Z'; c++) pair(c, c + 0x20);
    // The accented capitals lie 0x20 below their small forms, as in ASCII: 0xC9 pairs with 0xE9.
    // 0xD7 and 0xF7 are the multiplication and division signs and must not be paired.
    for (int c = 0xC0; c <= 0xDE; c++)
        if (c != 0xD7) pair(c, c + 0x20);
    // These four pairs do not follow the 0x20 distance, so each is named.
    pair(0x8A, 0x9A);
    pair(0x8C, 0x9C);
    pair(0x8E, 0x9E);
    pair(0x9F, 0xFF);
    return t;
}
constexpr case_tables CASE = make_case_tables();

void string_case_in_cell(script_context* ctx, value_cell* c, const uint8_t* table) {
    // A value that is no STRING becomes its text first, so that only string bytes
    // are ever copied and changed (a copy of another object's record would carry
    // references it does not own).
    if (!is_string_cell(*c)) {
        value_cell text = cell_to_string(ctx, *c);
        cell_store(c, text);
        // Nil converts to nil and leaves here unchanged, without an error.
        if (!is_string_cell(*c)) return;
    }
    // Strings are interned, so one object may serve many cells. The cell needs its own copy before
    // any byte changes, or other holders of the text would change too.
    string_unshare(c);
    object_slot* s = obj_live_of_kind(*c, OBJ_STRING);
    if (!s) return error_out_of_memory(ctx);
    for (int32_t i = 0; i < s->length; i++) s->data[i] = table[s->data[i]];
    // The changed bytes go back into the intern table, so equal texts share one object again. A
    // nil cell afterwards means that this failed.
    string_reintern(c);
    if (cell_is_nil(*c)) error_out_of_memory(ctx);
}

}  // namespace

// Past leading blanks and one '-', which sets *negative.
static const char* skip_blanks_and_sign(const char* p, const char* end, bool* negative) {
    while (p < end && is_blank(*p)) p++;
    *negative = p < end && *p == '-';
    // A plus sign is not skipped, nor are blanks after the minus, so "+5" and "- 5" both parse as
    // 0.
    return *negative ? p + 1 : p;
}

// Reads the leading number and ignores the rest: "12abc" gives 12 and "-0x10" gives -16. Text
// without a leading digit gives 0.
int64_t number_parse_int(const char* text, int32_t length) {
    if (!text || length <= 0) return 0;
    const char* end = text + length;
    bool negative = false;
    const char* p = skip_blanks_and_sign(text, end, &negative);
    // Kept unsigned so that too many digits wrap modulo 2^64, which is defined, where signed
    // overflow would not be.
    uint64_t value = 0;
    if (starts_hex(p, static_cast<int32_t>(end - p))) {
        for (p += 2; p < end; p++) {
            int d = hex_digit(*p);
            if (d < 0) break;
            value = value * 16 + static_cast<uint64_t>(d);
        }
    } else {
        for (; p < end && is_digit(*p); p++) value = value * 10 + static_cast<uint64_t>(*p - '0');
    }
    // Negating in unsigned form also covers 2^63, whose negative fits the signed result while its
    // positive does not.
    if (negative) value = 0 - value;
    return static_cast<int64_t>(value);
}

double number_parse_double(const char* text, int32_t length) {
    if (!text || length <= 0) return 0.0;
    const char* end = text + length;
    bool negative = false;
    const char* p = skip_blanks_and_sign(text, end, &negative);
    if (starts_hex(p, static_cast<int32_t>(end - p))) {
        // The parse starts after the sign, so the sign is applied once, here. Hexadecimal digits
        // wrap at 64 bits as they do for integers.
        double v = static_cast<double>(number_parse_int(p, static_cast<int32_t>(end - p)));
        return negative ? -v : v;
    }
    double d = 0.0;
    for (; p < end && is_digit(*p); p++) d = d * 10 + (*p - '0');
    if (p < end && *p == '.') {
        p++;
        double scale = 1.0;
        for (; p < end && is_digit(*p); p++) {
            // The decimals are summed with a scale that shrinks by 0.1 each time. The last bits of
            // the result come from these steps, and number_from_text_exact compares against that
            // result.
            scale = scale * 0.1;
            d = d + (*p - '0') * scale;
        }
        // An exponent counts only after a decimal point: "1.e5" gives 100000, while "1e5" stops at
        // the e and gives 1.
        if (p < end && (*p == 'e' || *p == 'E')) {
            p++;
            bool exp_negative = false;
            if (p < end && *p == '-') {
                exp_negative = true;
                p++;
            }
            int32_t n = 0;
            // All exponent digits are consumed, but n stops growing once it reaches the cap, so it
            // stays below 1000000 and cannot overflow. A zero mantissa skips the scaling below, as
            // 0 times infinity would be NaN.
            for (; p < end && is_digit(*p); p++)
                if (n < EXPONENT_CAP) n = n * 10 + (*p - '0');
            // A negative power is applied as a division by the exact positive one,
            // which is the correctly rounded product.
            if (n != 0 && d != 0) d = exp_negative ? d / pow10_positive(n) : d * pow10_positive(n);
        }
    }
    return negative ? -d : d;
}

int32_t number_int_to_text(char* buffer, int64_t v) {
    // 20 digits and a sign at most: the 24-byte buffer always has room.
    char* end = std::to_chars(buffer, buffer + 23, v).ptr;
    *end = 0;
    return static_cast<int32_t>(end - buffer);
}

// Writes a number of at most 359 bytes: sign, 309 integral digits, separator, 47 decimals and
// terminator. A context replaces the decimals argument with the floatdigits setting. A count of 0
// or more is fixed, and a negative one lets the digits end early, up to 14.
int32_t number_to_text(const script_context* ctx, double x, char* buffer, int32_t decimals) {
    int32_t len = 0;
    if (ctx) decimals = sysvar_int_value(ctx, SV_floatdigits, -1);
    if (std::isnan(x)) {
        std::memcpy(buffer, "nan", 4);
        return 3;
    }
    // Negative zero is not below 0, so it is written without a sign.
    if (x < 0) {
        buffer[len++] = '-';
        x = -x;
    }
    if (std::isinf(x)) {
        std::memcpy(buffer + len, "inf", 4);
        return len + 3;
    }
    double integral = 0;
    double fraction = std::modf(x, &integral);
    // A fraction this close to 1 moves up into the integral part, so 2.99999999999 is written as 3
    // and not as a row of nines.
    if (fraction > 0.9999999999) {
        integral = integral + 1;
        fraction = 0;
    }
    // e counts the integral digits (1 for 0); the rounding and the decimal
    // cut-off treat it as at most 14.
    int32_t digits = 1;
    while (digits < 16 && integral >= POW10_EXACT[digits]) digits++;
    // The limit of 14 also keeps every index into the power table in range: the highest power
    // asked for is 14 - 16 + 14 = 12.
    int32_t e = digits < 14 ? digits : 14;
    // Without a context a negative count means that many fixed decimals, but only when there is a
    // fraction: with -2, 2.5 gives "2.50" and 3 gives "3.". INT32_MIN has no positive counterpart
    // and is handled apart.
    if (!ctx && decimals < 0 && fraction != 0) decimals = decimals == INT32_MIN ? INT32_MAX : -decimals;
    // A small addend lets digits such as 4.9999999 come out as 5 although they are cut, not
    // rounded. It grows with the integral part, which leaves fewer exact digits for the fraction:
    // 1e-15 for one digit, 1e-13 for three.
    fraction = fraction + pow10_near(e - 16);

    if (integral >= TWO_POW_53) {
        len += write_big_integral(buffer + len, integral);
    } else {
        double rest = integral;
        for (int32_t i = digits - 1; i >= 0; i--) {
            // Digits are taken from the right: 123 gives 3, then 12 gives 2. Adding 0.1 before the
            // cut makes up for a rest that the multiplication by 0.1 left just under a whole
            // number.
            double digit = std::trunc(std::fmod(rest, 10.0) + 0.1);
            buffer[len + i] = static_cast<char>('0' + static_cast<int>(digit));
            rest = (rest - digit) * 0.1;
        }
        len += digits;
    }
    bool european = ctx && sysvar_int_value(ctx, SV_floateuropean, 0) != 0;
    // The separator is written even when no decimals follow. With a point, "5." still passes
    // string_looks_float, so the text keeps showing that it came from a float.
    buffer[len++] = european ? ',' : '.';

    int32_t count = decimals >= 0 ? (decimals < MAX_DECIMALS ? decimals : MAX_DECIMALS) : 14;
    for (int32_t i = 1; i <= count; i++) {
        // The threshold is ten times the addend as scaled so far, so the loop ends when little but
        // the addend is left. For 2.5 the first step writes 5, then about 1e-14 remains against a
        // threshold of 1e-13 and the text is "2.5".
        if (decimals < 0 && !(pow10_near(e - 16 + i) < fraction)) break;
        double scaled = fraction * 10;
        int digit = static_cast<int>(std::trunc(scaled));
        // The rounding addend can lift the fraction to 1 or more: a decimal is never above 9.
        if (digit > 9) digit = 9;
        if (digit < 0) digit = 0;
        buffer[len++] = static_cast<char>('0' + digit);
        fraction = scaled - digit;
    }
    buffer[len] = 0;
    return len;
}

// As in the other string_from functions, the result is an interned handle, nil when it could not
// be made, and the caller must test it.
uint32_t string_from_int(int64_t v) {
    char text[24];
    return intern_text(text, number_int_to_text(text, v));
}

uint32_t string_from_int_hex(uint64_t v) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    char digits[16];
    int32_t n = 0;
    // Digits come out lowest first. The loop runs at least once, so 0 still yields a digit.
    do {
        digits[n++] = HEX[v & 15];
        v >>= 4;
    } while (v);
    char text[20] = {'0', 'x'};
    int32_t len = 2;
    // Short values are padded to eight digits and longer ones keep all of theirs: 255 gives
    // 0x000000FF, and a full 64-bit value takes sixteen digits.
    for (int32_t pad = n; pad < 8; pad++) text[len++] = '0';
    while (n) text[len++] = digits[--n];
    return intern_text(text, len);
}

uint32_t string_from_double(const script_context* ctx, double x) {
    // Large enough for the longest text that number_to_text writes.
    char text[400];
    return intern_text(text, number_to_text(ctx, x, text, 14));
}

double string_to_double(value_cell c) {
    int32_t len = 0;
    const char* text = string_bytes(c, &len);
    return text ? number_parse_double(text, len) : 0.0;
}

int64_t cell_to_int(script_context*, value_cell c) {
    if (cell_is_int(c)) return cell_int64(c);
    if (cell_is_double(c)) {
        double x = cell_unpack_double(c);
        // Outside the signed 64-bit range (and for NaN) the result is -2^63.
        if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) return INT64_MIN;
        // The cast drops the fraction towards zero: -2.7 gives -2. It is reached only for values
        // in range, because casting any other is undefined.
        return static_cast<int64_t>(x);
    }
    object_slot* s = obj_live_cell(c);
    // Nil and references to freed objects read as 0.
    if (!s) return 0;
    switch (s->kind) {
    case OBJ_STRING: return number_parse_int(reinterpret_cast<const char*>(s->data), s->length);
    case OBJ_TIMER: return timer_ms_from_elapsed(timer_elapsed_of_cell(c));
    default: return object_number(s);
    }
}

double cell_to_double(script_context*, value_cell c) {
    if (cell_is_int(c)) return static_cast<double>(cell_int64(c));
    if (cell_is_double(c)) return cell_unpack_double(c);
    // Of the objects only a STRING gives a number here. Others read as 0.0, even kinds for which
    // cell_to_int returns an address or a time.
    return string_to_double(c);
}

int64_t cell_force_int(script_context* ctx, value_cell* c) {
    // The cell itself changes type, so later reads need no conversion. The old value is converted
    // before cell_store replaces it.
    if (!cell_is_int(*c)) cell_store(c, cell_from_int64(cell_to_int(ctx, *c)));
    return cell_int64(*c);
}

double cell_force_double(script_context* ctx, value_cell* c) {
    if (!cell_is_double(*c)) cell_store(c, cell_from_double(ctx, cell_to_double(ctx, *c)));
    // Read back from the cell, so the caller gets exactly the value that the cell now holds.
    return cell_unpack_double(*c);
}

namespace {

// The text form of a value that is neither nil nor a number, interned; nil when
// memory runs out.
value_cell text_form_string(script_context* ctx, value_cell c) {
    object_slot* s = obj_live_cell(c);
    // A reference whose object is gone converts to the text "0", while cell_format writes nothing
    // for it.
    if (cell_is_ref(c) && !s) return cell_ref(intern_text("0", 1));
    if (s) {
        switch (s->kind) {
        case OBJ_STRING:
            // The STRING of the same bytes, whole: a text is never cut by conversion.
            return cell_ref(intern_text(reinterpret_cast<const char*>(s->data), s->length));
        case OBJ_ARRAYREF:
        case OBJ_TIMER:
        case OBJ_MEASURE: break;
        // Arrays come here too and convert to the number of their record's address, whereas
        // cell_format writes out their elements.
        default: return cell_ref(string_from_int(object_number(s)));
        }
    }
    // This path is limited to 511 bytes, so a long array reference is cut.
    char text[TEXT_FORM_SIZE];
    int32_t len = cell_format(ctx, text, c, TEXT_FORM_SIZE);
    return cell_ref(intern_text(text, len));
}

}  // namespace

// Gives a STRING cell for anything but nil, which stays nil without an error. Numbers are written
// directly and the rest goes through cell_to_text_string.
value_cell cell_to_string(script_context* ctx, value_cell c) {
    value_cell text;
    if (cell_is_int(c))
        text = cell_ref(string_from_int(cell_int64(c)));
    else if (cell_is_double(c))
        text = cell_ref(string_from_double(ctx, cell_unpack_double(c)));
    else
        return cell_to_text_string(ctx, c);
    if (cell_is_nil(text)) error_out_of_memory(ctx);
    return text;
}

value_cell cell_to_text_string(script_context* ctx, value_cell c) {
    // Nil is answered first so that a nil result further down can only mean a failed allocation.
    if (cell_is_nil(c)) return NIL_CELL;
    value_cell text = text_form_string(ctx, c);
    if (cell_is_nil(text)) error_out_of_memory(ctx);
    return text;
}

// Returns the length actually written, at most size - 1, and terminates the text. With no buffer
// or a size of 0 or less nothing is touched.
int32_t cell_format(script_context* ctx, char* buffer, value_cell c, int32_t size) {
    if (!buffer || size <= 0) return 0;
    text_out o{buffer, size, 0, false};
    format_cell(ctx, &o, c, 0);
    buffer[o.length] = 0;
    return o.length;
}

bool cell_is_integer(value_cell c) {
    if (cell_is_int(c)) return true;
    // A memory buffer counts as an integer because it reads as its script address.
    if (obj_live_of_kind(c, OBJ_MEMBUF)) return true;
    return string_looks_int(c);
}

bool cell_is_float(value_cell c) { return cell_is_double(c) || string_looks_float(c); }

namespace {

// Skips less than is_blank does: text that starts with a line break fails the two tests below
// although the parsers would read a number from it.
const char* skip_blanks(const char* p, const char* end) {
    while (p < end && (*p == ' ' || *p == '\t')) p++;
    return p;
}

}  // namespace

// Asks whether the text starts like an integer, not whether all of it is one: "12 abc" passes and
// "12abc" fails, since only a letter straight after the digits rules it out.
bool string_looks_int(value_cell c) {
    int32_t len = 0;
    const char* text = string_bytes(c, &len);
    if (!text) return false;
    const char* end = text + len;
    const char* p = skip_blanks(text, end);
    if (p < end && *p == '-') p++;
    bool hex = false;
    if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        hex = true;
        p += 2;
    }
    // Marks the start of the digits, so that "-" or "0x" with nothing after it is refused.
    const char* run = p;
    while (p < end && (is_digit(*p) || (hex && is_ascii_letter(*p)))) p++;
    if (p == run) return false;
    return p == end || !is_ascii_letter(*p);
}

// Needs a point and at least one digit: "5." and ".5" pass and "5" does not.
bool string_looks_float(value_cell c) {
    int32_t len = 0;
    const char* text = string_bytes(c, &len);
    if (!text) return false;
    const char* end = text + len;
    const char* p = skip_blanks(text, end);
    int32_t digits = 0;
    bool point = false;
    for (; p < end && (is_digit(*p) || *p == '.'); p++) {
        if (*p == '.') point = true;
        else digits++;
    }
    // After a point and a digit, an e must be followed by one to three digits: "1.5e10" passes,
    // "1.5e" and "1.5e1234" fail. In "1e5" the e is just a letter after the number, and the text
    // fails.
    if (p < end && (*p == 'e' || *p == 'E') && digits > 0 && point) {
        p++;
        if (p < end && *p == '-') p++;
        const char* run = p;
        while (p < end && is_digit(*p)) p++;
        int32_t n = static_cast<int32_t>(p - run);
        if (n < 1 || n > 3) return false;
        return p == end || !is_ascii_letter(*p);
    }
    if (p < end && is_ascii_letter(*p)) return false;
    return digits > 0 && point;
}

// Returns 1 for an integer literal, -1 for one with a point and 0 for anything else. Blanks,
// exponents and hexadecimal digits give 0, so this is much stricter than the parsers.
int number_literal_kind(const char* text, int32_t length) {
    if (!text || length < 1 || length > 20) return 0;
    const char* p = text;
    const char* end = text + length;
    if (*p == '-') p++;
    if (p == end) return 0;
    // A leading zero is accepted only as "0" or "0.", after an optional minus. "007" and "0.5"
    // give 0 and so remain text.
    if (*p == '0') {
        if (end - p == 1) return 1;
        if (end - p == 2 && p[1] == '.') return -1;
        return 0;
    }
    int points = 0;
    for (; p < end; p++) {
        if (*p == '.') {
            if (++points > 1) return 0;
        } else if (!is_digit(*p)) {
            return 0;
        }
    }
    return points ? -1 : 1;
}

// The cell becomes a number only when its text is an exact literal, but an integer is returned
// either way: "12abc" stays a string and returns 12, while "2.5" becomes 2.5 and returns 2.
int64_t cell_number_from_string(script_context* ctx, value_cell* c) {
    int32_t len = 0;
    const char* text = string_bytes(*c, &len);
    if (text) {
        code_word w = number_from_text_exact(ctx, text, len);
        if (w != NIL_HANDLE) cell_store(c, cell_from_word(ctx, w));
    }
    return cell_to_int(ctx, *c);
}

// Gives a code word only if decoding it returns the same number, and nil otherwise, so the caller
// can keep the text and lose nothing.
code_word number_from_text_exact(const script_context* ctx, const char* text, int32_t length) {
    int kind = number_literal_kind(text, length);
    if (kind < 0) {
        double x = number_parse_double(text, length);
        // Literals of at most 20 characters stay far inside the single-precision range.
        if (!(std::fabs(x) <= 3.0e38)) return NIL_HANDLE;
        code_word w = cell_word_from_float(static_cast<float>(x));
        // A code word has only single precision: 1.5 survives the round trip and becomes a number,
        // 1.1 does not and stays text.
        if (cell_unpack_double(cell_from_word(ctx, w)) == x) return w;
    } else if (kind > 0) {
        int64_t v = number_parse_int(text, length);
        code_word w = static_cast<uint32_t>(v);
        // The tag bits are forced to match the sign. If that or the cut to 32 bits changed the
        // value, the comparison below fails, as it does for 3000000000.
        w = v < 0 ? (w | CELL_TAG_NEG) : (w & ~CELL_TAG_MASK);
        if (static_cast<int64_t>(static_cast<int32_t>(w)) == v) return w;
    }
    return NIL_HANDLE;
}

// Text that is not an exact number is interned as a string. A nil result for null text is passed
// back without an error, and for other text it means that memory ran out.
code_word string_or_number(script_context* ctx, const char* text, int32_t length) {
    code_word w = number_from_text_exact(ctx, text, length);
    if (w != NIL_HANDLE) return w;
    w = intern_text(text, length);
    if (w == NIL_HANDLE && text) error_out_of_memory(ctx);
    return w;
}

value_cell text_cell(script_context* ctx, const void* bytes, int64_t length) {
    static const uint8_t empty[1] = {0};
    // Null bytes or a length of 0 or less give the empty string, through a pointer that is never
    // null.
    if (!bytes || length <= 0) {
        bytes = empty;
        length = 0;
    }
    // The limit is tested before the length is narrowed to 32 bits. Text past the limit is
    // reported as out of memory.
    uint32_t h = length <= TEXT_LENGTH_MAX ? string_intern(bytes, static_cast<int32_t>(length), OBJ_STRING) : NIL_HANDLE;
    if (h == NIL_HANDLE) error_out_of_memory(ctx);
    return cell_ref(h);
}

// A string cell holding an exact number becomes that number, so "42" turns into 42 while "042"
// stays a string. Other cells are left alone.
void cell_normalize_text(script_context* ctx, value_cell* c) {
    int32_t len = 0;
    const char* text = string_bytes(*c, &len);
    if (!text) return;
    // The text belongs to the string in this cell, so the conversion must be complete before
    // cell_store replaces it.
    cell_store(c, cell_from_word(ctx, string_or_number(ctx, text, len)));
}

void string_lower_in_cell(script_context* ctx, value_cell* c) { string_case_in_cell(ctx, c, CASE.lower); }

void string_upper_in_cell(script_context* ctx, value_cell* c) { string_case_in_cell(ctx, c, CASE.upper); }

// The unsigned parameter matters: it reaches all 256 entries, whereas a signed char above 0x7F
// would give a negative index.
uint8_t char_lower_cp(uint8_t c) { return CASE.lower[c]; }
uint8_t char_upper_cp(uint8_t c) { return CASE.upper[c]; }
