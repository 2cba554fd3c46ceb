/*
 * Sorts characters into input classes and turns mask templates into one code per field position. A
 * class number reaches field_validate_char either from field_class_of_word or, position by
 * position, from a mask byte passed through field_mask_class. Accepted characters may come back in
 * another case, so callers must use the value written back. The word list, the placeholder table
 * and the switch in field_mask_class all depend on the class numbering and have to change
 * together.
 */
#include "present/fields/field_classes.h"

#include <cstring>

#include "engine/context.h"
#include "engine/number_text.h"

namespace {

// The order is the numbering: a word's index plus one is its class, so "text" at index 13 gives
// 14, FIELD_TEXT.
const char* const CLASS_WORDS[FIELD_CLASS_COUNT] = {
    "address", "filename", "float", "integer", "letters",
    "longfilename", "lowercase", "name", "path", "phone", "signedfloat", "signedinteger", "sletters", "text",
    "uppercase"};

bool is_digit(int32_t c) { return c >= '0' && c <= '9'; }
// strchr also finds the terminating zero, so code 0 is ruled out first.
bool one_of(int32_t c, const char* set) { return c != 0 && std::strchr(set, c) != nullptr; }

// Placeholder letters and the codes they are stored as (10 and 13 are never used, so
// that a placeholder is never taken for a line break).
struct placeholder {
    char letter;
    uint8_t code;
};
constexpr placeholder PLACEHOLDERS[] = {{'A', 1}, {'F', 2},  {'#', 3},  {'%', 4},  {'L', 5},  {'f', 6},  {'l', 7},
                                        {'N', 8}, {'P', 9},  {'p', 11}, {'S', 15}, {'T', 16}, {'U', 17}};

}  // namespace

int32_t field_class_of_word(const uint8_t* text, int32_t length) {
    if (!text) return 0;
    // Comparing lengths first keeps memcmp inside both texts and stops a mere prefix from
    // matching. Case counts.
    for (int32_t i = 0; i < FIELD_CLASS_COUNT; i++)
        if (static_cast<int32_t>(std::strlen(CLASS_WORDS[i])) == length && std::memcmp(CLASS_WORDS[i], text, length) == 0)
            return i + 1;
    return 0;
}

bool field_is_letter(int32_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    switch (c) {
    case 162: case 163: case 165: case 171: case 186: case 187: case 255: return true;
    default: return (c >= 191 && c <= 221) || (c >= 223 && c <= 253);
    }
}

int32_t field_decimal_sign(script_context* ctx) {
    return ctx && sysvar_int_value(ctx, SV_floateuropean, 0) != 0 ? ',' : '.';
}

bool field_validate_char(script_context* ctx, int32_t* c, int32_t cls, int32_t position) {
    int32_t ch = *c;
    // A line feed passes before the class is looked at, so even class 0 takes it.
    if (ch == 10) return true;
    if (ch < 32 || ch > 255) return false;
    bool letter = field_is_letter(ch), digit = is_digit(ch);
    bool ok = false;
    switch (cls) {
    case FIELD_ADDRESS: ok = letter || digit || one_of(ch, ",. '-"); break;
    case FIELD_FILENAME: ok = letter || digit || one_of(ch, "._"); break;
    case FIELD_FLOAT: ok = digit || ch == field_decimal_sign(ctx); break;
    case FIELD_INTEGER: ok = digit; break;
    case FIELD_LETTERS: ok = letter; break;
    case FIELD_LONGFILENAME: ok = letter || digit || one_of(ch, "_ .\\:"); break;
    case FIELD_LOWERCASE: ok = letter; break;
    case FIELD_NAME: ok = letter || one_of(ch, ",. '-"); break;
    case FIELD_PATH: ok = letter || digit || one_of(ch, "._:\\"); break;
    case FIELD_PHONE: ok = digit || one_of(ch, "+-.() "); break;
    case FIELD_SIGNEDFLOAT: ok = digit || ch == field_decimal_sign(ctx) || (ch == '-' && position == 0); break;
    case FIELD_SIGNEDINTEGER: ok = digit || (ch == '-' && position == 0); break;
    case FIELD_SLETTERS: ok = letter || ch == ' '; break;
    case FIELD_TEXT: ok = true; break;
    case FIELD_UPPERCASE: ok = letter; break;
    default: ok = false;
    }
    if (!ok) return false;
    // The case changes only after acceptance; a refused character leaves *c as it was.
    if (cls == FIELD_FILENAME || cls == FIELD_PATH || cls == FIELD_UPPERCASE)
        *c = char_upper_cp(static_cast<uint8_t>(ch));
    else if (cls == FIELD_LOWERCASE)
        *c = char_lower_cp(static_cast<uint8_t>(ch));
    return true;
}

int32_t field_mask_encode(const uint8_t* templ, int32_t length, int32_t escape, uint8_t* out) {
    int32_t n = 0;
    for (int32_t i = 0; i < length; i++) {
        uint8_t c = templ[i];
        // The escape is tested before the placeholders: with '\' as escape, the template \AA
        // encodes to 65, 1.
        if (c == escape) {
            if (++i >= length) break;
            out[n++] = templ[i];
            continue;
        }
        uint8_t code = c;
        for (const placeholder& p : PLACEHOLDERS)
            if (p.letter == static_cast<char>(c)) code = p.code;
        out[n++] = code;
    }
    return n;
}

int32_t field_mask_class(uint8_t code) {
    // Up to 9 the code equals the class. Skipping 10 and 13 shifts the rest, so 11 means class 10
    // and 15 means class 13.
    if (code >= 1 && code <= 9) return code;
    switch (code) {
    case 11: return FIELD_PHONE;
    case 12: return FIELD_SIGNEDFLOAT;
    case 14: return FIELD_SIGNEDINTEGER;
    case 15: return FIELD_SLETTERS;
    case 16: return FIELD_TEXT;
    case 17: return FIELD_UPPERCASE;
    default: return FIELD_NO_CLASS;
    }
}
