// Fuzz target: the compiled-script check over arbitrary bytes. Whatever it accepts
// must meet everything the loader then relies on when it links the script.
#include <cstddef>
#include <cstdint>

#include "engine/script_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (script_check(data, static_cast<int64_t>(size)) != SCRIPT_LOADED) return 0;
    const int64_t n = script_read_u32(data + 12), k = script_read_u32(data + 16);
    const int64_t names_at = SCRIPT_HEADER_BYTES + 4 * n + 2 * k;
    if (names_at > static_cast<int64_t>(size)) __builtin_trap();
    int64_t sum = 0;
    for (int64_t i = 0; i < k; i++) sum += script_read_u16(data + SCRIPT_HEADER_BYTES + 4 * n + 2 * i);
    if (names_at + sum != static_cast<int64_t>(size)) __builtin_trap();
    bool before_end = true;
    for (int64_t i = 0; i < n; i++) {
        uint32_t w = script_read_u32(data + SCRIPT_HEADER_BYTES + 4 * i);
        if (word_has_name(w) && word_operand(w) > k) __builtin_trap();
        if (word_is_end(w)) before_end = false;
        if (before_end && word_is_line(w)) {
            if (i == 0) __builtin_trap();
            uint32_t prev = script_read_u32(data + SCRIPT_HEADER_BYTES + 4 * (i - 1));
            if (!word_has_name(prev)) __builtin_trap();
        }
    }
    return 0;
}
