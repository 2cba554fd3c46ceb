/*
 * Treats texts as lines ended by CR, LF or CR LF, to pick, clear, remove, count, join and wrap
 * them. break_finder walks from break to break, string_line_span uses it to find the byte range of
 * the wanted lines, and line_keyword copies that range or what surrounds it. Joining and wrapping
 * first measure the result and then write it under the same rules, so a change to one pass must be
 * made in the other or the buffer size will not fit.
 */
#include "data/string_lines.h"

#include <cstring>

#include "data/string_common.h"
#include "engine/context.h"
#include "engine/keyword_protocol.h"
#include "engine/object_table.h"

namespace {

constexpr uint8_t CR = 13, LF = 10;

inline bool is_break(uint8_t b) { return b == CR || b == LF; }

// Finds the next CR or LF. The next CR and the next LF are each remembered until
// the walk passes them, so a text with only one kind of break is still read once.
struct break_finder {
    const uint8_t* bytes;
    int64_t length;
    int64_t cr = -1, lf = -1;  // -1: not searched yet from the current place

    static int64_t find(const uint8_t* bytes, int64_t from, int64_t length, uint8_t b) {
        // from must not be greater than length, since the difference becomes an unsigned size.
        const void* hit = std::memchr(bytes + from, b, static_cast<size_t>(length - from));
        return hit ? static_cast<const uint8_t*>(hit) - bytes : length;
    }
    // The first CR or LF at or after p, or the length.
    int64_t next(int64_t p) {
        // A remembered place at or after p is still the next of its kind, so no new search is
        // needed; length stands for none left. Callers may only move p forward, or breaks before
        // the remembered places would be missed.
        if (cr < p) cr = find(bytes, p, length, CR);
        if (lf < p) lf = find(bytes, p, length, LF);
        return cr < lf ? cr : lf;
    }
};

enum line_op { LINE_PICK, LINE_CLEAR, LINE_REMOVE };

void line_keyword(script_context* ctx, line_op op) {
    int32_t n = arg_unframe(ctx);
    if (n == 0) return arg_drop_push_zero(ctx, 0);
    value_cell* top = ctx->stack_top;
    text_view t = arg_text(ctx, &top[0]);
    int64_t line = n >= 2 ? arg_int32(ctx, top[1]) : 1;
    int64_t count = n >= 3 ? arg_int32(ctx, top[2]) : 1;
    if (line < 1) line = 1;
    if (count < 1) count = 1;
    value_cell result;
    if (op == LINE_PICK) {
        line_span s = string_line_span(t.bytes, t.length, line, count, false);
        result = t.nil ? NIL_CELL : normalized_cell(ctx, t.bytes + s.start, s.end - s.start);
    } else {
        line_span s = string_line_span(t.bytes, t.length, line, count, op == LINE_REMOVE);
        int64_t added = op == LINE_CLEAR ? 2 * count : 0;
        int64_t rest = t.length - s.end;
        uint8_t* out = nullptr;
        value_cell text = text_new(ctx, s.start + added + rest, &out);
        if (out) {
            std::memcpy(out, t.bytes, static_cast<size_t>(s.start));
            for (int64_t i = 0; i < added; i += 2) {
                out[s.start + i] = CR;
                out[s.start + i + 1] = LF;
            }
            std::memcpy(out + s.start + added, t.bytes + s.end, static_cast<size_t>(rest));
        }
        result = text_finish(ctx, text, false);
    }
    arg_drop(ctx, n);
    vm_push(ctx, result);
}

// Wraps a text at the width; writes into out when given, and returns the length of
// the wrapped form either way (the walk never depends on what was written).
int64_t wrap_text(const uint8_t* bytes, int64_t length, int64_t width, uint8_t* out) {
    // r is the place being read and remaining is kept equal to length - r. breakpoint is the
    // source place where the current line may be cut, or -1 while there is none.
    int64_t written = 0, column = 0, breakpoint = -1, remaining = length, r = 0;
    auto append = [&](uint8_t b) {
        if (out) out[written] = b;
        written++;
    };
    while (remaining > 0) {
        if (column < width) {
            uint8_t b = bytes[r];
            // A blank can be cut before itself and is dropped at the cut; a comma stays on its
            // line, so the cut lies after it.
            if (b == ' ' || b == '\t')
                breakpoint = r;
            else if (b == ',')
                breakpoint = r + 1;
            append(b);
            r++;
            remaining--;
            // A break already ahead restarts the column, so a line that just fills the width does
            // not get a second break.
            if (r < length && is_break(bytes[r])) {
                column = 0;
                breakpoint = -1;
            } else {
                column++;
            }
        } else {
            // Without a breakpoint the line is cut right at the width, as in a word longer than
            // that.
            if (breakpoint >= 0) {
                // Since the breakpoint, bytes were copied one for one, so output and input go back
                // by the same amount. "ab cd" at width 4 reads "ab c", goes back from 4 to 2,
                // skips the blank and continues with "cd" on a new line.
                written -= r - breakpoint;
                remaining += r - breakpoint;
                r = breakpoint;
                while (remaining > 0 && (bytes[r] == ' ' || bytes[r] == '\t')) {
                    r++;
                    remaining--;
                }
            }
            append(CR);
            append(LF);
            column = 0;
            breakpoint = -1;
        }
    }
    if (column > 0) {
        append(CR);
        append(LF);
    }
    return written;
}

}  // namespace

line_span string_line_span(const uint8_t* bytes, int64_t length, int64_t n, int64_t count, bool with_break) {
    line_span s{0, length};
    // j is the number of the line being walked and stop is the first line after the range. If the
    // text ends before stop is reached, the range runs to the end of the text.
    int64_t j = 1, p = 0, stop = n + count;
    break_finder breaks{bytes, length};
    while (p < length) {
        p = breaks.next(p);
        if (p >= length) break;
        uint8_t b = bytes[p];
        j++;
        // Tested before stepping over the break, so that the range ends in front of it.
        if (!with_break && j == stop) {
            s.end = p;
            return s;
        }
        p++;
        if (b == CR) {
            if (p >= length) return s;
            // CR LF is one break; leaving the LF behind would count it as another line.
            if (bytes[p] == LF) p++;
        }
        if (with_break && j == stop) {
            s.end = p;
            return s;
        }
        // The first line never gets here with j == n, because j is already 2 after the first
        // break; its start is the initial 0.
        if (j == n) s.start = p;
    }
    return s;
}

void kw_strline(script_context* ctx) { line_keyword(ctx, LINE_PICK); }
void kw_strlineclear(script_context* ctx) { line_keyword(ctx, LINE_CLEAR); }
void kw_strlineremove(script_context* ctx) { line_keyword(ctx, LINE_REMOVE); }

void kw_strlinecount(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n != 1) return arg_drop_push_zero(ctx, n);
    text_view t = arg_text(ctx, &ctx->stack_top[0]);
    int64_t lines = 0;
    break_finder breaks{t.bytes, t.length};
    for (int64_t p = 0; p < t.length;) {
        p = breaks.next(p);
        if (p >= t.length) break;
        lines++;
        p += (t.bytes[p] == CR && p + 1 < t.length && t.bytes[p + 1] == LF) ? 2 : 1;
    }
    // A last line without a break counts too: "a", LF, "b" gives 2, and so does the same text with
    // a closing LF. An empty text gives 0.
    if (t.length > 0 && !is_break(t.bytes[t.length - 1])) lines++;
    arg_drop(ctx, n);
    vm_push_int(ctx, lines);
}

void kw_strlinenumber(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n != 1) return arg_drop_push_zero(ctx, n);
    arg_text(ctx, &ctx->stack_top[0]);
    arg_drop(ctx, n);
}

void kw_strlist(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    value_cell* top = ctx->stack_top;
    int64_t total = 0;
    for (int32_t i = 0; i < n; i++) {
        text_view t = arg_text(ctx, &top[i]);
        // Two bytes are reserved for CR LF unless the text already ends in a break. An empty or
        // nil argument becomes an empty line.
        total += t.length + ((t.length > 0 && is_break(t.bytes[t.length - 1])) ? 0 : 2);
    }
    uint8_t* out = nullptr;
    value_cell text = text_new(ctx, total, &out);
    for (int32_t i = 0; i < n && out; i++) {
        text_view t = arg_text(ctx, &top[i]);
        std::memcpy(out, t.bytes, static_cast<size_t>(t.length));
        out += t.length;
        if (t.length == 0 || !is_break(t.bytes[t.length - 1])) {
            *out++ = CR;
            *out++ = LF;
        }
    }
    arg_drop(ctx, n);
    vm_push(ctx, text_finish(ctx, text, false));
}

void kw_strwrap(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n == 0) return;
    int64_t width = arg_int32(ctx, ctx->stack_top[0]);
    // The pop moves the texts down to index 0, which is why the loop runs to n - 1. A width of 0
    // or less leaves them as they are.
    vm_pop(ctx);
    if (width <= 0) return;
    for (int32_t i = 0; i < n - 1; i++) {
        value_cell* c = &ctx->stack_top[i];
        text_view t = arg_text(ctx, c);
        uint8_t* out = nullptr;
        // The call with a null output only measures, and the second call fills exactly that many
        // bytes.
        value_cell text = text_new(ctx, wrap_text(t.bytes, t.length, width, nullptr), &out);
        if (out) wrap_text(t.bytes, t.length, width, out);
        cell_store(c, text_finish(ctx, text, false));
    }
}
