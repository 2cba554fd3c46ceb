/*
 * Checks a compiled script's bytes before anything is linked, going from the lengths to the
 * contents, so that each read stays inside the buffer.
 */
#include "engine/script_format.h"

#include <cstring>

script_load_result script_check(const uint8_t* bytes, int64_t length) {
    if (length < SCRIPT_HEADER_BYTES || std::memcmp(bytes, "LMSCRIPT", 8) != 0) return SCRIPT_NOT_COMPILED;
    int64_t total = script_read_u32(bytes + 8);
    int64_t n = script_read_u32(bytes + 12);
    int64_t k = script_read_u32(bytes + 16);
    if (total != length) return SCRIPT_MALFORMED;
    // The 64-bit sum cannot wrap. With 3 code words and 2 names of 3 and 5 bytes, names_at is 20 +
    // 12 + 4 = 36 and the total must be 44.
    int64_t names_at = SCRIPT_HEADER_BYTES + 4 * n + 2 * k;
    if (names_at > total) return SCRIPT_MALFORMED;
    if (k > SCRIPT_NAMES_MAX) return SCRIPT_TOO_MANY_NAMES;
    int64_t sum = 0;
    for (int64_t i = 0; i < k; i++) sum += script_read_u16(bytes + SCRIPT_HEADER_BYTES + 4 * n + 2 * i);
    if (names_at + sum != total) return SCRIPT_MALFORMED;
    bool labels_pass = true;  // the label pass stops at the first END
    for (int64_t i = 0; i < n; i++) {
        uint32_t w = script_read_u32(bytes + SCRIPT_HEADER_BYTES + 4 * i);
        if (word_has_name(w) && static_cast<int64_t>(word_operand(w)) > k) return SCRIPT_MALFORMED;
        if (word_is_end(w)) labels_pass = false;
        // The loader's label pass takes the word before a line word as the source file's name, so
        // there must be one.
        if (labels_pass && word_is_line(w)) {
            if (i == 0) return SCRIPT_MALFORMED;
            uint32_t before = script_read_u32(bytes + SCRIPT_HEADER_BYTES + 4 * (i - 1));
            if (!word_has_name(before) || static_cast<int64_t>(word_operand(before)) > k) return SCRIPT_MALFORMED;
        }
    }
    return SCRIPT_LOADED;
}
