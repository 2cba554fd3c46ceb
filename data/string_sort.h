// Sorting, in place, the lines of texts held in named variables.
#pragma once
#include <cstdint>

struct script_context;

// How lines compare: set by the option words of one `strsort` call.
struct strsort_options {
    bool reverse;
    bool case_sensitive;
    bool numeric;  // takes precedence over case_sensitive
};

// Negative, 0 or positive as line a sorts before, with or after line b.
int string_sort_compare(const strsort_options& options, const uint8_t* a, int32_t a_length, const uint8_t* b,
                        int32_t b_length);

void kw_strsort(script_context* ctx);
