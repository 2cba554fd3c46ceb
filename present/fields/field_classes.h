// Input classes and masks of input fields: which characters each class takes (with
// the case change some make), and masks that give each position of a field a class
// or a literal character.
#pragma once
#include <cstdint>

struct script_context;

// The classes, numbered as the class words are listed.
enum field_class : int32_t {
    FIELD_NO_CLASS = 0,
    FIELD_ADDRESS = 1,
    FIELD_FILENAME,
    FIELD_FLOAT,
    FIELD_INTEGER,
    FIELD_LETTERS,
    FIELD_LONGFILENAME,
    FIELD_LOWERCASE,
    FIELD_NAME,
    FIELD_PATH,
    FIELD_PHONE,
    FIELD_SIGNEDFLOAT,
    FIELD_SIGNEDINTEGER,
    FIELD_SLETTERS,
    FIELD_TEXT,
    FIELD_UPPERCASE,
};
inline constexpr int32_t FIELD_CLASS_COUNT = 15;

// The class a word names ("address" to "uppercase"), 0 for any other text.
int32_t field_class_of_word(const uint8_t* text, int32_t length);
// Letters: the ASCII letters and the accented letters of the code page.
bool field_is_letter(int32_t c);
// The decimal sign: ',' with var_floateuropean set, else '.'.
int32_t field_decimal_sign(script_context* ctx);
// Whether a class takes the character at the position, changing its case where the
// class does: a line feed always passes, other codes below 32 and above 255 never.
bool field_validate_char(script_context* ctx, int32_t* c, int32_t cls, int32_t position);

// Encodes a mask template into out (at most length bytes): placeholder letters become
// their class codes, the escape character makes the next one a literal (an escape at
// the end ends the template), every other character is a literal. Returns the length.
int32_t field_mask_encode(const uint8_t* templ, int32_t length, int32_t escape, uint8_t* out);
// The class of a mask code, 0 for a literal or a code that names none.
int32_t field_mask_class(uint8_t code);
// Literal positions of a mask: codes from 32 up.
inline bool field_mask_literal(uint8_t code) { return code >= 32; }
