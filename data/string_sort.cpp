#include "data/string_sort.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "data/string_common.h"
#include "engine/context.h"
#include "engine/errors.h"
#include "engine/heap.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/object_table.h"
#include "engine/variables.h"

namespace {

constexpr uint8_t CR = 13, LF = 10;

struct line_entry {
    int64_t start;  // in the text, and in its folded copy
    int32_t length;
    double number;  // the line read as a number, for numeric sorting
};

int order_bytes(const uint8_t* a, int32_t a_length, const uint8_t* b, int32_t b_length) {
    int32_t common = a_length < b_length ? a_length : b_length;
    int order = common > 0 ? std::memcmp(a, b, static_cast<size_t>(common)) : 0;
    if (order != 0) return order;
    return a_length < b_length ? -1 : (a_length > b_length ? 1 : 0);
}

int order_numbers(double a, double b) {
    double d = a - b;
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

// A RAII block of the program heap.
struct heap_block {
    void* p = nullptr;
    explicit heap_block(size_t size) : p(heap_alloc(size)) {}
    ~heap_block() { heap_free(p); }
    heap_block(const heap_block&) = delete;
    heap_block& operator=(const heap_block&) = delete;
};

// Sorts the lines of the text in *variable and stores the joined result there.
void sort_variable(script_context* ctx, value_cell name, const strsort_options& options) {
    value_cell* variable = variable_find(ctx, name);
    if (!variable) return error_raise(ctx, ERR_UNDEFINEDVARIABLE);
    if (cell_is_nil(*variable)) return;
    if (!obj_live_of_kind(*variable, OBJ_STRING)) cell_store(variable, cell_to_string(ctx, *variable));
    int32_t stored = 0;
    const uint8_t* bytes = obj_bytes(*variable, &stored);
    if (!bytes) return;
    // The whole text, zero bytes included: cutting at the first one would lose the rest.
    int64_t length = stored;

    // Split into lines; a break at the very end makes no empty line after it.
    int64_t count = 0;
    for (int64_t p = 0; p < length; p++)
        if (bytes[p] == LF || (bytes[p] == CR && !(p + 1 < length && bytes[p + 1] == LF))) count++;
    count++;
    heap_block table(sizeof(line_entry) * static_cast<size_t>(count));
    auto* lines = static_cast<line_entry*>(table.p);
    if (!lines) return;
    int64_t lines_used = 0;
    bool ends_with_break = false;
    for (int64_t p = 0; p < length;) {
        int64_t start = p;
        while (p < length && bytes[p] != CR && bytes[p] != LF) p++;
        lines[lines_used++] = {start, static_cast<int32_t>(p - start), 0.0};
        ends_with_break = p < length;
        if (p < length) p += (bytes[p] == CR && p + 1 < length && bytes[p + 1] == LF) ? 2 : 1;
    }

    // Case-insensitive sorting compares an ASCII-folded copy of the text.
    const uint8_t* keys = bytes;
    heap_block folded(options.numeric || options.case_sensitive ? 0 : static_cast<size_t>(length) + 1);
    if (!options.numeric && !options.case_sensitive) {
        auto* f = static_cast<uint8_t*>(folded.p);
        if (!f) return;
        for (int64_t i = 0; i < length; i++) f[i] = text_fold(bytes[i]);
        keys = f;
    }
    // A line that reads as NaN sorts as 0: NaN compares with nothing, and a comparison
    // that is not a strict order lets the sort run past its table.
    if (options.numeric)
        for (int64_t i = 0; i < lines_used; i++) {
            double x = number_parse_double(reinterpret_cast<const char*>(bytes + lines[i].start), lines[i].length);
            lines[i].number = std::isnan(x) ? 0 : x;
        }
    int sign = options.reverse ? -1 : 1;
    std::sort(lines, lines + lines_used, [&](const line_entry& a, const line_entry& b) {
        int order = options.numeric ? order_numbers(a.number, b.number)
                                    : order_bytes(keys + a.start, a.length, keys + b.start, b.length);
        return sign * order < 0;
    });

    int64_t total = 0;
    for (int64_t i = 0; i < lines_used; i++) total += lines[i].length + 2;
    if (lines_used > 0 && !ends_with_break) total -= 2;
    // A sorted text that cannot be made stops the script rather than leave the
    // variable as it was.
    uint32_t handle = total <= TEXT_LENGTH_MAX ? obj_new(nullptr, static_cast<int32_t>(total), OBJ_STRING) : NIL_HANDLE;
    object_slot* s = obj_live_slot(handle & CELL_INDEX_MASK);
    if (!s) return error_out_of_memory(ctx);
    uint8_t* out = s->data;
    for (int64_t i = 0; i < lines_used; i++) {
        std::memcpy(out, bytes + lines[i].start, static_cast<size_t>(lines[i].length));
        out += lines[i].length;
        if (i + 1 < lines_used || ends_with_break) {
            *out++ = CR;
            *out++ = LF;
        }
    }
    // The lookup again: making the text may not move the variable, but nothing is assumed.
    variable = variable_find(ctx, name);
    if (variable)
        cell_store(variable, cell_ref(handle));
    else
        cell_release(cell_ref(handle));
}

bool is_word(const text_view& t, char c) { return t.length == 1 && t.bytes[0] == static_cast<uint8_t>(c); }

}  // namespace

int string_sort_compare(const strsort_options& options, const uint8_t* a, int32_t a_length, const uint8_t* b,
                        int32_t b_length) {
    int order;
    if (options.numeric) {
        order = order_numbers(number_parse_double(reinterpret_cast<const char*>(a), a_length),
                              number_parse_double(reinterpret_cast<const char*>(b), b_length));
    } else if (options.case_sensitive) {
        order = order_bytes(a, a_length, b, b_length);
    } else {
        int32_t common = a_length < b_length ? a_length : b_length;
        order = 0;
        for (int32_t i = 0; i < common && order == 0; i++) order = text_fold(a[i]) - text_fold(b[i]);
        if (order == 0) order = a_length < b_length ? -1 : (a_length > b_length ? 1 : 0);
    }
    return options.reverse ? -order : order;
}

void kw_strsort(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    strsort_options options{};
    for (int32_t i = 0; i < n; i++) {
        value_cell* arg = &ctx->stack_top[i];
        if (cell_is_nil(*arg)) {
            error_raise(ctx, ERR_UNDEFINEDVARIABLE);
            continue;
        }
        text_view t = arg_text(ctx, arg);
        if (is_word(t, '-'))
            options.reverse = true;
        else if (is_word(t, '+'))
            options.reverse = false;
        else if (is_word(t, '#'))
            options.numeric = true;
        else if (is_word(t, 'C') || is_word(t, 'c'))
            options.case_sensitive = true;
        else
            sort_variable(ctx, *arg, options);
    }
    arg_drop(ctx, n);
}
