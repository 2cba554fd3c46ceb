/*
 * Converts, measures, cuts, pads, repeats, recases, trims and hex-encodes texts held in argument
 * cells. Keywords built on in_place turn each argument into its own result, while the others
 * combine arguments and finish through reduce or left_reduce. New texts are filled between
 * text_new and text_finish; cuts and trims go through normalized_cell, so a piece that reads as a
 * number can become one. A result is built before its arguments are dropped or overwritten, since
 * text views point into those cells.
 */
#include "data/string_keywords.h"

#include <cstring>

#include "data/string_common.h"
#include "engine/context.h"
#include "engine/files/file_device.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/object_table.h"

namespace {

// Applies fn to each argument cell in place; the first argument stays on top.
template <class F>
void in_place(script_context* ctx, F fn) {
    // Nothing is pushed or dropped afterwards: n arguments leave n results in the same places.
    int32_t n = arg_unframe(ctx);
    for (int32_t i = 0; i < n; i++) fn(&ctx->stack_top[i]);
}

// Removes n arguments and pushes the result (its reference moves onto the stack).
void reduce(script_context* ctx, int32_t n, value_cell result) {
    arg_drop(ctx, n);
    vm_push(ctx, result);
}

// The result of a left-reducing keyword replaces the second argument; the first goes.
void left_reduce(script_context* ctx, value_cell result) {
    // Index 0 is the top, so the pop uncovers the result. With three arguments, the third stays on
    // the stack beneath it.
    cell_store(&ctx->stack_top[1], result);
    vm_pop(ctx);
}

// The cut of a text, as a normalised text; nil for a nil text.
value_cell cut(script_context* ctx, const text_view& t, int64_t start, int64_t count) {
    // Without this test a nil text would come out as an empty text.
    if (t.nil) return NIL_CELL;
    return normalized_cell(ctx, t.bytes + start, count);
}

// Holds a count to the range 0 to length: for length 5, -3 gives 0 and 9 gives 5.
int64_t clamp_count(int64_t count, int64_t length) {
    if (count > length) count = length;
    return count < 0 ? 0 : count;
}

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

enum trim_side { TRIM_BOTH, TRIM_LEFT, TRIM_RIGHT };

void trim(script_context* ctx, trim_side side) {
    in_place(ctx, [&](value_cell* c) {
        text_view t = arg_text(ctx, c);
        if (t.nil) return;
        int32_t start = 0, end = t.length;
        if (side != TRIM_LEFT)
            while (end > 0 && text_is_blank(t.bytes[end - 1])) end--;
        // The left walk stops at the end found above, so a text of blanks only becomes empty and
        // start never passes end.
        if (side != TRIM_RIGHT)
            while (start < end && text_is_blank(t.bytes[start])) start++;
        // The new cell is made before the store gives up the string that t.bytes points into.
        cell_store(c, normalized_cell(ctx, t.bytes + start, end - start));
    });
}

void change_case(script_context* ctx, bool upper) {
    in_place(ctx, [&](value_cell* c) {
        text_view t = arg_text(ctx, c);
        if (t.nil || t.length == 0) return;
        if (upper)
            string_upper_in_cell(ctx, c);
        else
            string_lower_in_cell(ctx, c);
        // arg_text has turned a number argument such as 12 into a text; normalising makes it a
        // number again.
        cell_normalize_text(ctx, c);
    });
}

}  // namespace

void kw_str(script_context* ctx) {
    // The conversion inside arg_text is the whole job. Nothing is normalised afterwards, so 12
    // stays the text "12", and nil stays nil.
    in_place(ctx, [&](value_cell* c) { arg_text(ctx, c); });
}

void kw_strlen(script_context* ctx) {
    in_place(ctx, [&](value_cell* c) {
        int32_t length = arg_text(ctx, c).length;
        cell_store(c, cell_from_int32(length));
    });
}

void kw_strasc(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n != 1) return arg_drop_push_zero(ctx, n);
    text_view t = arg_text(ctx, &ctx->stack_top[0]);
    // The byte is taken as signed: "A" gives 65, but a first byte of 200 gives -56. An empty or
    // nil text gives 0.
    int32_t first = t.length > 0 ? static_cast<int8_t>(t.bytes[0]) : 0;
    reduce(ctx, n, cell_from_int32(first));
}

void kw_strchr(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    uint8_t* out = nullptr;
    value_cell text = text_new(ctx, n, &out);
    // Only the low eight bits of each number are kept, so 321 gives the same byte as 65. The loop
    // is skipped when text_new left out null.
    for (int32_t i = 0; i < n && out; i++) out[i] = static_cast<uint8_t>(arg_int32(ctx, ctx->stack_top[i]));
    reduce(ctx, n, text_finish(ctx, text, false));
}

void kw_strleft(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n < 2) return arg_drop_push_zero(ctx, n);
    text_view t = arg_text(ctx, &ctx->stack_top[0]);
    int64_t count = clamp_count(arg_int32(ctx, ctx->stack_top[1]), t.length);
    left_reduce(ctx, cut(ctx, t, 0, count));
}

void kw_strright(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n != 2) return arg_drop_push_zero(ctx, n);
    text_view t = arg_text(ctx, &ctx->stack_top[0]);
    int64_t count = clamp_count(arg_int32(ctx, ctx->stack_top[1]), t.length);
    // The last 2 bytes of "abcdef" start at 6 - 2 = 4, giving "ef".
    reduce(ctx, n, cut(ctx, t, t.length - count, count));
}

void kw_strmid(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n != 3) return arg_drop_push_zero(ctx, n);
    text_view t = arg_text(ctx, &ctx->stack_top[0]);
    // Positions count from 1, and the subtraction is done in 64 bits so the lowest 32-bit number
    // does not wrap. Clamping start to 0..length keeps the limit for count from going negative.
    // For "abcdef", 3, 2 start is 2 and the cut is "cd"; position -1 starts at 0 and gives "ab".
    int64_t start = static_cast<int64_t>(arg_int32(ctx, ctx->stack_top[1])) - 1;
    if (start > t.length) start = t.length;
    if (start < 0) start = 0;
    int64_t count = clamp_count(arg_int32(ctx, ctx->stack_top[2]), t.length - start);
    reduce(ctx, n, cut(ctx, t, start, count));
}

void kw_strleftright(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n < 2) return arg_drop_push_zero(ctx, n);
    text_view t = arg_text(ctx, &ctx->stack_top[0]);
    int64_t position = arg_int32(ctx, ctx->stack_top[1]);
    // A position past the end falls on the last byte, so "abc" from 9 gives "c", where kw_strmid
    // would give an empty text.
    if (position > t.length) position = t.length;
    if (position < 1) position = 1;
    int64_t start = t.length == 0 ? 0 : position - 1;
    left_reduce(ctx, cut(ctx, t, start, t.length - start));
}

void kw_strpad(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    // The width is the last argument. A width alone gives that many spaces.
    int64_t width = n > 0 ? arg_int32(ctx, ctx->stack_top[n - 1]) : 0;
    int32_t texts = n > 0 ? n - 1 : 0;
    int64_t total = 0;
    // This pass leaves each text in its cell, so the copying pass below meets the same lengths
    // that the total was made from.
    for (int32_t i = 0; i < texts; i++) total += arg_text(ctx, &ctx->stack_top[i]).length;
    // Padding goes in front and nothing is shortened: "ab", "c", 5 gives two spaces and "abc",
    // while width 2 gives just "abc".
    int64_t pad = width > total ? width - total : 0;
    uint8_t* out = nullptr;
    value_cell text = text_new(ctx, total + pad, &out);
    if (out) {
        std::memset(out, ' ', static_cast<size_t>(pad));
        out += pad;
        for (int32_t i = 0; i < texts; i++) {
            text_view t = arg_text(ctx, &ctx->stack_top[i]);
            std::memcpy(out, t.bytes, static_cast<size_t>(t.length));
            out += t.length;
        }
    }
    reduce(ctx, n, text_finish(ctx, text, false));
}

void kw_strpad0(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    // Unlike in kw_strpad, a single argument is a value and not a width.
    int64_t width = n >= 2 ? arg_int32(ctx, ctx->stack_top[n - 1]) : 0;
    int32_t values = n >= 2 ? n - 1 : n;
    int64_t total = 0;
    char digits[24];
    // cell_force_int changes the cell itself, which lets the second pass read it with cell_int64
    // and print the same digits. 7 with width 3 gives pad 2 and "007".
    for (int32_t i = 0; i < values; i++) total += number_int_to_text(digits, cell_force_int(ctx, &ctx->stack_top[i]));
    int64_t pad = width > total ? width - total : 0;
    uint8_t* out = nullptr;
    value_cell text = text_new(ctx, total + pad, &out);
    if (out) {
        std::memset(out, '0', static_cast<size_t>(pad));
        out += pad;
        for (int32_t i = 0; i < values; i++) {
            int32_t length = number_int_to_text(digits, cell_int64(ctx->stack_top[i]));
            std::memcpy(out, digits, static_cast<size_t>(length));
            out += length;
        }
    }
    reduce(ctx, n, text_finish(ctx, text, false));
}

void kw_strrepeat(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    int64_t count = n > 0 ? arg_int32(ctx, ctx->stack_top[0]) : 0;
    if (count < 0) count = 0;
    static const uint8_t SPACE = ' ';
    text_view t = n >= 2 ? arg_text(ctx, &ctx->stack_top[1]) : text_view{&SPACE, n > 0 ? 1 : 0, false};
    // Dividing tests the size before multiplying, and the length test in front prevents a division
    // by zero. A size over the limit becomes TEXT_LENGTH_MAX + 1, which text_new refuses.
    int64_t total = t.length > 0 && count > TEXT_LENGTH_MAX / t.length ? TEXT_LENGTH_MAX + 1 : count * t.length;
    uint8_t* out = nullptr;
    value_cell text = text_new(ctx, total, &out);
    // A count of 0 gives total 0 with a non-empty text, and the first copy would then overrun the
    // result.
    if (out && total > 0) {
        // Doubling copies: the output holds k copies, then 2k.
        std::memcpy(out, t.bytes, static_cast<size_t>(t.length));
        int64_t done = t.length;
        while (done < total) {
            // The step never exceeds what is already written, so source and target do not overlap.
            // "ab" five times grows 2, 4, 8, then adds the last 2.
            int64_t step = done < total - done ? done : total - done;
            std::memcpy(out + done, out, static_cast<size_t>(step));
            done += step;
        }
    }
    reduce(ctx, n, text_finish(ctx, text, false));
}

void kw_strupper(script_context* ctx) { change_case(ctx, true); }
void kw_strlower(script_context* ctx) { change_case(ctx, false); }

void kw_strcapitals(script_context* ctx) {
    in_place(ctx, [&](value_cell* c) {
        text_view t = arg_text(ctx, c);
        if (t.nil || t.length == 0) return;
        // Other cells may share the string, so it is made private before its bytes change. The
        // loop then reads through s, because t may still point at the old string.
        string_unshare(c);
        object_slot* s = obj_live_of_kind(*c, OBJ_STRING);
        if (!s) return error_out_of_memory(ctx);
        uint8_t p1 = ' ', p2 = ' ';
        for (int32_t i = 0; i < s->length; i++) {
            uint8_t b = s->data[i];
            // A letter is raised unless it follows a letter, a digit, or an apostrophe that itself
            // follows a letter: "don't 'tis 3rd" becomes "Don't 'Tis 3rd".
            if (text_is_letter(b) && !text_is_letter(p1) && !text_is_digit(p1) && (p1 != '\'' || !text_is_letter(p2)))
                s->data[i] = static_cast<uint8_t>(b & ~0x20);
            p2 = p1;
            p1 = b;
        }
        cell_normalize_text(ctx, c);
    });
}

void kw_strtrim(script_context* ctx) { trim(ctx, TRIM_BOTH); }
void kw_strtrimleft(script_context* ctx) { trim(ctx, TRIM_LEFT); }
void kw_strtrimright(script_context* ctx) { trim(ctx, TRIM_RIGHT); }

void kw_hex(script_context* ctx) {
    in_place(ctx, [&](value_cell* c) {
        int64_t v = cell_is_int(*c) ? cell_int64(*c) : cell_to_int(ctx, *c);
        cell_store(c, cell_ref(string_from_int_hex(static_cast<uint64_t>(v))));
    });
}

void kw_strhex(script_context* ctx) {
    in_place(ctx, [&](value_cell* c) {
        text_view t = arg_text(ctx, c);
        uint8_t* out = nullptr;
        // Doubling in 64 bits lets text_new refuse a text that is too long, where 32 bits could
        // wrap.
        value_cell text = text_new(ctx, static_cast<int64_t>(t.length) * 2, &out);
        if (out) hex_encode(t.bytes, t.length, out, HEX_DIGITS);
        cell_store(c, text_finish(ctx, text, false));
    });
}

void kw_strunhex(script_context* ctx) {
    in_place(ctx, [&](value_cell* c) {
        text_view t = arg_text(ctx, c);
        uint8_t* out = nullptr;
        // Half the length is the most that can be decoded. Skipped bytes make it less, so the
        // written part becomes a text of its own and this working string is released.
        value_cell text = text_new(ctx, t.length / 2, &out);
        int64_t written = out ? hex_decode(t.bytes, t.length, out) : 0;
        value_cell result = text_cell(ctx, out, written);
        cell_release(text);
        cell_store(c, result);
    });
}

void kw_strvarname(script_context* ctx) {
    in_place(ctx, [&](value_cell* c) { cell_store(c, variable_name_from_path(ctx, *c)); });
}
