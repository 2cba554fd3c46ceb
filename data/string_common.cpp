/*
 * Turns argument cells into bytes or integers, and finished bytes into result cells. A conversion
 * is written back into the argument cell, which then owns the bytes handed out. Results of known
 * length take two steps: text_new gives a string to fill, and text_finish must follow to intern or
 * normalise it.
 */
#include "data/string_common.h"

#include "engine/context.h"
#include "engine/number_text.h"
#include "engine/object_table.h"

namespace {
// Gives empty texts a real address, so callers can offset it by 0 or copy 0 bytes without a null
// test.
const uint8_t EMPTY[1] = {0};
}

text_view arg_text(script_context* ctx, value_cell* cell) {
    if (cell_is_nil(*cell)) return {EMPTY, 0, true};
    if (!obj_live_of_kind(*cell, OBJ_STRING)) cell_store(cell, cell_to_string(ctx, *cell));
    int32_t length = 0;
    const uint8_t* bytes = obj_bytes(*cell, &length);
    if (!bytes) return {EMPTY, 0, cell_is_nil(*cell)};
    return {bytes, length, false};
}

int32_t arg_int32(script_context* ctx, value_cell cell) {
    if (cell_is_int(cell)) return static_cast<int32_t>(cell.lo);
    return static_cast<int32_t>(cell_to_int(ctx, cell));
}

value_cell normalized_cell(script_context* ctx, const void* bytes, int64_t length) {
    if (length < 0) return NIL_CELL;
    // Keeps the cast to int32_t below to lengths from 1 to TEXT_LENGTH_MAX.
    if (!bytes || length == 0 || length > TEXT_LENGTH_MAX) return text_cell(ctx, bytes, length);
    return cell_from_word(ctx, string_or_number(ctx, static_cast<const char*>(bytes), static_cast<int32_t>(length)));
}

value_cell text_new(script_context* ctx, int64_t length, uint8_t** data) {
    *data = nullptr;
    if (length < 0) return NIL_CELL;
    // Too long a length leaves nil, which fails the lookup below and so shares the error path of a
    // failed allocation.
    value_cell c = length <= TEXT_LENGTH_MAX ? cell_ref(obj_new(nullptr, static_cast<int32_t>(length), OBJ_STRING))
                                             : NIL_CELL;
    object_slot* s = obj_live_of_kind(c, OBJ_STRING);
    if (!s) {
        error_out_of_memory(ctx);
        return NIL_CELL;
    }
    *data = s->data;
    return c;
}

value_cell text_finish(script_context* ctx, value_cell text, bool normalize) {
    // A nil from text_new passes through here without a second out-of-memory report.
    if (!obj_live_of_kind(text, OBJ_STRING)) return text;
    if (normalize)
        cell_normalize_text(ctx, &text);
    else
        string_reintern(&text);
    if (cell_is_nil(text)) error_out_of_memory(ctx);
    return text;
}

void hex_encode(const uint8_t* bytes, int64_t n, uint8_t* out, const char* digits) {
    for (int64_t i = 0; i < n; i++) {
        out[2 * i] = static_cast<uint8_t>(digits[bytes[i] >> 4]);
        out[2 * i + 1] = static_cast<uint8_t>(digits[bytes[i] & 15]);
    }
}

int64_t hex_decode(const uint8_t* text, int64_t length, uint8_t* out) {
    int64_t written = 0;
    int value = 0, pending = 0;
    for (int64_t i = 0; i < length; i++) {
        uint8_t b = text[i];
        int digit = b >= '0' && b <= '9'   ? b - '0'
                    : b >= 'A' && b <= 'F' ? b - 'A' + 10
                    : b >= 'a' && b <= 'f' ? b - 'a' + 10
                                           : -1;
        if (digit < 0) {
            // "4 1F" gives the single byte 1F, because the space drops the lone 4.
            value = pending = 0;
            continue;
        }
        value = value * 16 + digit;
        if (++pending == 2) {
            out[written++] = static_cast<uint8_t>(value);
            value = pending = 0;
        }
    }
    return written;
}

const char* arg_c_text(script_context* ctx, int32_t n, int32_t i) {
    if (i >= n || cell_is_nil(ctx->stack_top[i])) return nullptr;
    value_cell* c = &ctx->stack_top[i];
    if (!obj_live_of_kind(*c, OBJ_STRING)) cell_store(c, cell_to_string(ctx, *c));
    int32_t length = 0;
    const uint8_t* bytes = obj_bytes(*c, &length);
    // Null is kept for a missing or nil argument; a cell without string bytes after conversion
    // gives the empty text.
    return bytes ? reinterpret_cast<const char*>(bytes) : "";
}
