/*
 * Implements the script keywords that look for one text in another, byte for byte or by wildcard
 * pattern, and the one that replaces. Each keyword takes its argument count from arg_unframe,
 * reads the arguments from the stack top, works out its answer, and only then drops them and
 * pushes one result. Offsets are 0-based inside and -1 means no match; adding 1 on the way out
 * gives scripts 1-based positions, with 0 for not found. The literal keywords use the full stored
 * length, while the wildcard ones see a text only up to its first zero byte.
 */
#include "data/string_search.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>

#include "data/string_common.h"
#include "engine/context.h"
#include "engine/keyword_protocol.h"
#include "engine/object_table.h"
#include "engine/variables.h"

namespace {

// The first occurrence of the needle at or after `from`, or -1. The text is searched
// in windows that double in size, so that finding a near occurrence costs only the
// bytes up to it, also where the checked builds look at every byte memmem is given.
int64_t find_forward(const text_view& hay, const text_view& needle, int64_t from) {
    int64_t window = 256;
    while (from + needle.length <= hay.length) {
        // The window counts starting positions, so needle.length - 1 extra bytes are included to
        // let a match begin at the last of them. With a 3-byte needle and from = 0, bytes 0 to 257
        // are searched and the next round starts at 256, so a match across the boundary is not
        // lost.
        int64_t end = from + window + needle.length - 1;
        if (end > hay.length) end = hay.length;
        const void* hit = memmem(hay.bytes + from, static_cast<size_t>(end - from), needle.bytes,
                                 static_cast<size_t>(needle.length));
        if (hit) return static_cast<const uint8_t*>(hit) - hay.bytes;
        from = end - needle.length + 1;
        if (window < (int64_t{1} << 40)) window *= 2;
    }
    return -1;
}

// The last occurrence of a non-empty needle that begins at or before `from`, or -1.
int64_t find_backward(const text_view& hay, const text_view& needle, int64_t from) {
    // The caller must ensure that from + needle.length does not exceed the text, as nothing here
    // clamps it.
    int64_t end = from + needle.length;  // the searched bytes are [0, end)
    if (needle.length == 1) {
        const void* hit = memrchr(hay.bytes, needle.bytes[0], static_cast<size_t>(end));
        return hit ? static_cast<const uint8_t*>(hit) - hay.bytes : -1;
    }
    // Boyer-Moore over the reversed bytes finds the last occurrence in linear time.
    using rev = std::reverse_iterator<const uint8_t*>;
    rev first(hay.bytes + end), last(hay.bytes);
    std::boyer_moore_searcher searcher(rev(needle.bytes + needle.length), rev(needle.bytes));
    auto [hit, hit_end] = searcher(first, last);
    if (hit == last) return -1;
    // In reversed order the end of the match is its first byte in the text. For "ab" in "abcab"
    // with from = 3, the match ends 2 steps back from offset 5, which gives 3.
    return hit_end.base() - hay.bytes;
}

// A text for the wildcard matcher: up to its first zero byte.
text_view to_first_zero(text_view t) {
    const void* zero = std::memchr(t.bytes, 0, static_cast<size_t>(t.length));
    if (zero) t.length = static_cast<int32_t>(static_cast<const uint8_t*>(zero) - t.bytes);
    return t;
}

bool wild_at(const text_view& pattern, const text_view& text, int64_t at) {
    return string_wildcard_match(pattern.bytes, pattern.length, text.bytes + at, static_cast<int32_t>(text.length - at),
                                 true);
}

// The position is already a plain number here, so dropping the arguments first cannot disturb it.
void push_result(script_context* ctx, int32_t n, int64_t position) {
    arg_drop(ctx, n);
    vm_push_int(ctx, position);
}

}  // namespace

void kw_strsearch(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n < 2) return arg_drop_push_zero(ctx, n);
    value_cell* top = ctx->stack_top;
    text_view text = arg_text(ctx, &top[0]);
    text_view needle = arg_text(ctx, &top[1]);
    // Widening before the subtraction keeps the smallest 32-bit start from overflowing.
    int64_t i = n >= 3 ? static_cast<int64_t>(arg_int32(ctx, top[2])) - 1 : 0;
    if (i < 0) i = 0;
    // An empty needle is found at the start itself, up to just past the last byte: in a 5-byte
    // text start 6 gives 6, and start 7 gives 0.
    int64_t at = needle.length == 0 ? (i <= text.length ? i : -1) : find_forward(text, needle, i);
    push_result(ctx, n, at + 1);
}

void kw_strsearchreverse(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n < 2) return arg_drop_push_zero(ctx, n);
    value_cell* top = ctx->stack_top;
    text_view text = arg_text(ctx, &top[0]);
    text_view needle = arg_text(ctx, &top[1]);
    // The last offset where the needle still fits; it is negative when the needle is longer than
    // the text, and the result is then 0.
    int64_t last = static_cast<int64_t>(text.length) - needle.length;
    int64_t i = n >= 3 ? static_cast<int64_t>(arg_int32(ctx, top[2])) - 1 : last;
    if (i < 0) i = 0;
    int64_t at = -1;
    // A start beyond the last fitting offset gives 0 and is not pulled back. This test also keeps
    // find_backward inside the text.
    if (i <= last) at = needle.length == 0 ? i : find_backward(text, needle, i);
    push_result(ctx, n, at + 1);
}

void kw_strreplace(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n != 3) {
        arg_drop(ctx, n);
        return vm_push(ctx, NIL_CELL);
    }
    value_cell* top = ctx->stack_top;
    text_view text = arg_text(ctx, &top[0]);
    text_view needle = arg_text(ctx, &top[1]);
    text_view with = arg_text(ctx, &top[2]);
    value_cell result;
    if (needle.length == 0 || needle.length > text.length) {
        // Nothing to replace (an empty search text would never advance).
        result = normalized_cell(ctx, text.bytes, text.length);
    } else {
        int64_t hits = 0;
        // Counting steps over whole matches exactly as the copying loop does, so the size computed
        // from the hits fits what is written. Replacing "aa" by "b" in "aaaa" has 2 hits and needs
        // 4 + 2 * (1 - 2) = 2 bytes.
        for (int64_t i = find_forward(text, needle, 0); i >= 0; i = find_forward(text, needle, i + needle.length))
            hits++;
        uint8_t* out = nullptr;
        value_cell joined = text_new(ctx, text.length + hits * (static_cast<int64_t>(with.length) - needle.length), &out);
        if (out) {
            int64_t from = 0;
            for (int64_t i = find_forward(text, needle, 0); i >= 0; i = find_forward(text, needle, from)) {
                std::memcpy(out, text.bytes + from, static_cast<size_t>(i - from));
                out += i - from;
                std::memcpy(out, with.bytes, static_cast<size_t>(with.length));
                out += with.length;
                from = i + needle.length;
            }
            // The tail after the last match, or the whole text when there was none.
            std::memcpy(out, text.bytes + from, static_cast<size_t>(text.length - from));
        }
        result = text_finish(ctx, joined, true);
    }
    arg_drop(ctx, n);
    vm_push(ctx, result);
}

void kw_strwildcompare(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    value_cell* top = ctx->stack_top;
    int64_t found = 0;
    if (n >= 2) {
        text_view text = to_first_zero(arg_text(ctx, &top[0]));
        // The text is argument 0, so the argument index is also the 1-based number of the pattern;
        // the first match ends the loop.
        for (int32_t i = 1; i < n && !found; i++) {
            text_view pattern = to_first_zero(arg_text(ctx, &top[i]));
            if (string_wildcard_match(pattern.bytes, pattern.length, text.bytes, text.length, false)) found = i;
        }
    }
    push_result(ctx, n, found);
}

void kw_strwildsearch(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n < 2) return arg_drop_push_zero(ctx, n);
    value_cell* top = ctx->stack_top;
    text_view text = to_first_zero(arg_text(ctx, &top[0]));
    text_view pattern = to_first_zero(arg_text(ctx, &top[1]));
    int64_t i = n >= 3 ? static_cast<int64_t>(arg_int32(ctx, top[2])) - 1 : 0;
    if (i < 0) i = 0;
    if (i > text.length) i = text.length;
    int64_t found = 0;
    // The empty tail at text.length is not tried, so an empty text or a start past the end gives
    // 0.
    for (; i < text.length; i++) {
        if (wild_at(pattern, text, i)) {
            found = i + 1;
            break;
        }
        // A pattern that begins with '*' was tried against every later position too.
        if (pattern.length > 0 && pattern.bytes[0] == '*') break;
    }
    push_result(ctx, n, found);
}

void kw_strwildsearchreverse(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n < 2) return arg_drop_push_zero(ctx, n);
    value_cell* top = ctx->stack_top;
    text_view text = to_first_zero(arg_text(ctx, &top[0]));
    text_view pattern = to_first_zero(arg_text(ctx, &top[1]));
    int64_t i = n >= 3 ? static_cast<int64_t>(arg_int32(ctx, top[2])) - 1 : 1000000000;
    // Here the empty tail is the first position tried, so a pattern that accepts an empty text
    // yields length + 1. A start below 1 leaves i negative and gives 0, whereas strsearchreverse
    // raises it to the first byte.
    if (i > text.length) i = text.length;
    int64_t found = 0;
    // A nil text never matches, while an empty one that is not nil is still tried at offset 0.
    if (!text.nil)
        for (; i >= 0; i--)
            if (wild_at(pattern, text, i)) {
                found = i + 1;
                break;
            }
    push_result(ctx, n, found);
}
