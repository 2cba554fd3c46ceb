#include "engine/operators.h"

#include <cmath>
#include <cstring>

#include "engine/context.h"
#include "engine/keyword_protocol.h"
#include "engine/measure.h"
#include "engine/number_text.h"
#include "engine/object_table.h"

namespace {

inline bool is_comparison(int32_t opcode) { return opcode >= OP_EQUAL && opcode <= OP_EQUALGREATERTHAN; }

// Whether a comparison holds, given the sign of "left compared with right".
inline bool comparison_holds(int32_t opcode, int order) {
    switch (opcode) {
        case OP_EQUAL: return order == 0;
        case OP_NOTEQUAL: return order != 0;
        case OP_LESSTHAN: return order < 0;
        case OP_GREATERTHAN: return order > 0;
        case OP_EQUALLESSTHAN: return order <= 0;
        default: return order >= 0;
    }
}

// The count is the low 8 bits; 64 and more shift every bit out.
inline int64_t shift_left(int64_t v, int64_t count) {
    uint32_t c = static_cast<uint32_t>(count) & 0xFF;
    return c >= 64 ? 0 : static_cast<int64_t>(static_cast<uint64_t>(v) << c);
}
inline int64_t shift_right(int64_t v, int64_t count) {
    uint32_t c = static_cast<uint32_t>(count) & 0xFF;
    if (c >= 64) return v < 0 ? -1 : 0;
    return v >> c;
}

// A double truncated toward zero; NaN and values outside the 64-bit range give
// the most negative value, as the integer conversion does.
inline int64_t truncate_to_int64(double x) {
    if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) return INT64_MIN;
    return static_cast<int64_t>(x);
}

inline bool is_string(value_cell c) { return obj_live_of_kind(c, OBJ_STRING) != nullptr; }

// Orders two values as texts: bytes compared unsigned over the shorter length;
// when one text is a prefix of the other, the shorter one is the greater.
int text_order(script_context* ctx, value_cell l, value_cell r) {
    value_cell lt = is_string(l) ? l : cell_to_string(ctx, l);
    value_cell rt = is_string(r) ? r : cell_to_string(ctx, r);
    int32_t ln = 0, rn = 0;
    const uint8_t* lb = obj_bytes(lt, &ln);
    const uint8_t* rb = obj_bytes(rt, &rn);
    int32_t common = ln < rn ? ln : rn;
    int order = common > 0 ? std::memcmp(lb, rb, static_cast<size_t>(common)) : 0;
    if (order == 0 && ln != rn) order = ln < rn ? 1 : -1;
    if (!cells_equal(lt, l)) cell_release(lt);
    if (!cells_equal(rt, r)) cell_release(rt);
    return order;
}

inline int64_t operand_int(script_context* ctx, value_cell c) {
    return cell_is_int(c) ? cell_int64(c) : cell_to_int(ctx, c);
}

}  // namespace

int64_t operator_int(int32_t opcode, int64_t l, int64_t r) {
    uint64_t ul = static_cast<uint64_t>(l), ur = static_cast<uint64_t>(r);
    switch (opcode) {
        case OP_ADD: return static_cast<int64_t>(ul + ur);
        case OP_SUBTRACT: return static_cast<int64_t>(ul - ur);
        case OP_MULTIPLY: return static_cast<int64_t>(ul * ur);
        case OP_DIVIDE:
            if (l == 0 || r == 0) return 0;
            if (r == -1) return static_cast<int64_t>(0 - ul);  // no trap for the most negative value
            return l / r;
        case OP_MODULUS:
            if (r == 0 || r == -1) return 0;
            return l % r;
        case OP_EQUAL: return l == r;
        case OP_NOTEQUAL: return l != r;
        case OP_LESSTHAN: return l < r;
        case OP_GREATERTHAN: return l > r;
        case OP_EQUALLESSTHAN: return l <= r;
        case OP_EQUALGREATERTHAN: return l >= r;
        case OP_AND: return l & r;
        case OP_OR: return l | r;
        case OP_XOR: return l ^ r;
        case OP_LOGAND: return l != 0 && r != 0;
        case OP_LOGOR: return l != 0 || r != 0;
        case OP_SHIFTLEFT: return shift_left(l, r);
        case OP_SHIFTRIGHT: return shift_right(l, r);
        default: return 0;
    }
}

double operator_float(int32_t opcode, double l, double r) {
    switch (opcode) {
        case OP_ADD: return l + r;
        case OP_SUBTRACT: return l - r;
        case OP_MULTIPLY: return l * r;
        case OP_DIVIDE: return (l == 0.0 || r == 0.0) ? 0.0 : l / r;
        case OP_MODULUS: return r == 0.0 ? 0.0 : std::fmod(l, r);
        case OP_EQUAL: return l == r ? 1.0 : 0.0;
        case OP_NOTEQUAL: return l != r ? 1.0 : 0.0;
        case OP_LESSTHAN: return l < r ? 1.0 : 0.0;
        case OP_GREATERTHAN: return l > r ? 1.0 : 0.0;
        case OP_EQUALLESSTHAN: return l <= r ? 1.0 : 0.0;
        case OP_EQUALGREATERTHAN: return l >= r ? 1.0 : 0.0;
        case OP_LOGAND: return (l != 0.0 && r != 0.0) ? 1.0 : 0.0;
        case OP_LOGOR: return (l != 0.0 || r != 0.0) ? 1.0 : 0.0;
        case OP_AND:
        case OP_OR:
        case OP_XOR:
        case OP_SHIFTLEFT:
        case OP_SHIFTRIGHT:
            return static_cast<double>(operator_int(opcode, truncate_to_int64(l), truncate_to_int64(r)));
        default: return 0.0;
    }
}

void operator_step(script_context* ctx, int32_t opcode) {
    if (vm_depth(ctx) < 2) {
        error_raise(ctx, ERR_STACKUNDERFLOW);
        return;
    }
    value_cell* top = ctx->stack_top;
    value_cell r = top[0], l = top[1];
    bool comparison = is_comparison(opcode);
    value_cell result;
    if ((cell_is_int(l) || cell_is_double(l)) && (cell_is_int(r) || cell_is_double(r))) {
        // Plain numbers own no references and need no conversion.
        if (cell_is_int(l) && cell_is_int(r)) {
            result = cell_from_int64(operator_int(opcode, cell_int64(l), cell_int64(r)));
        } else if (comparison && cells_equal(l, r)) {
            result = cell_from_int64(comparison_holds(opcode, 0));
        } else {
            double lv = cell_is_int(l) ? static_cast<double>(cell_int64(l)) : cell_unpack_double(l);
            double rv = cell_is_int(r) ? static_cast<double>(cell_int64(r)) : cell_unpack_double(r);
            result = cell_from_double(ctx, operator_float(opcode, lv, rv));
        }
        top[1] = result;
        ctx->stack_top = top + 1;
        return;
    }
    if (comparison && cells_equal(l, r)) {
        // The very same cell compares equal, whatever it holds.
        result = cell_from_int64(comparison_holds(opcode, 0));
    } else if (obj_live_of_kind(l, OBJ_MEASURE) || obj_live_of_kind(r, OBJ_MEASURE)) {
        measure_operate(ctx, opcode);
        return;
    } else if (comparison && (is_string(l) || is_string(r))) {
        result = cell_from_int64(comparison_holds(opcode, text_order(ctx, l, r)));
    } else if (cell_is_float(l) || cell_is_float(r)) {
        double v = operator_float(opcode, cell_to_double(ctx, l), cell_to_double(ctx, r));
        result = cell_from_double(ctx, v);
    } else {
        result = cell_from_int64(operator_int(opcode, operand_int(ctx, l), operand_int(ctx, r)));
    }
    top[1] = result;
    ctx->stack_top = top + 1;
    cell_release(r);
    cell_release(l);
}

void vm_operator(script_context* ctx, int32_t opcode) {
    // The common case: a frame of two integers, folded in place over the marker.
    value_cell* top = ctx->stack_top;
    int32_t depth = ctx->marker_depth;
    if (depth > 0 && vm_depth(ctx) - depth == 2 && cell_is_marker(top[2]) && cell_is_int(top[0]) &&
        cell_is_int(top[1])) {
        ctx->marker_depth = static_cast<int32_t>(top[2].lo);
        top[2] = cell_from_int64(operator_int(opcode, cell_int64(top[1]), cell_int64(top[0])));
        ctx->stack_top = top + 2;
        return;
    }
    int32_t n = arg_unframe(ctx);
    for (; n > 1; n--) operator_step(ctx, opcode);
}

void kw_add(script_context* ctx) { vm_operator(ctx, OP_ADD); }
void kw_subtract(script_context* ctx) { vm_operator(ctx, OP_SUBTRACT); }
void kw_multiply(script_context* ctx) { vm_operator(ctx, OP_MULTIPLY); }
void kw_divide(script_context* ctx) { vm_operator(ctx, OP_DIVIDE); }
void kw_modulus(script_context* ctx) { vm_operator(ctx, OP_MODULUS); }
void kw_equal(script_context* ctx) { vm_operator(ctx, OP_EQUAL); }
void kw_notequal(script_context* ctx) { vm_operator(ctx, OP_NOTEQUAL); }
void kw_lessthan(script_context* ctx) { vm_operator(ctx, OP_LESSTHAN); }
void kw_greaterthan(script_context* ctx) { vm_operator(ctx, OP_GREATERTHAN); }
void kw_equallessthan(script_context* ctx) { vm_operator(ctx, OP_EQUALLESSTHAN); }
void kw_equalgreaterthan(script_context* ctx) { vm_operator(ctx, OP_EQUALGREATERTHAN); }
void kw_and(script_context* ctx) { vm_operator(ctx, OP_AND); }
void kw_or(script_context* ctx) { vm_operator(ctx, OP_OR); }
void kw_xor(script_context* ctx) { vm_operator(ctx, OP_XOR); }
void kw_logand(script_context* ctx) { vm_operator(ctx, OP_LOGAND); }
void kw_logor(script_context* ctx) { vm_operator(ctx, OP_LOGOR); }
void kw_shiftleft(script_context* ctx) { vm_operator(ctx, OP_SHIFTLEFT); }
void kw_shiftright(script_context* ctx) { vm_operator(ctx, OP_SHIFTRIGHT); }

void kw_strcat(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n > vm_depth(ctx)) n = vm_depth(ctx);
    // The cell nearest the marker is the deepest one: top[n-1] first, top[0] last.
    int64_t total = 0;
    for (int32_t i = 0; i < n; i++) {
        value_cell s = cell_to_string(ctx, ctx->stack_top[i]);
        cell_store(&ctx->stack_top[i], s);
        int32_t len = 0;
        obj_bytes(s, &len);
        total += len;
    }
    if (total > 0x7FFFFFF0) total = 0x7FFFFFF0;
    uint32_t joined = obj_new(nullptr, static_cast<int32_t>(total), OBJ_STRING);
    object_slot* js = obj_live_slot(joined & CELL_INDEX_MASK);
    if (!js) {
        // No memory for the joined text: the script stops rather than go on without it.
        arg_drop(ctx, n);
        error_out_of_memory(ctx);
        return;
    }
    int64_t at = 0;
    for (int32_t i = n - 1; i >= 0; i--) {
        int32_t len = 0;
        const uint8_t* b = obj_bytes(ctx->stack_top[i], &len);
        if (!b || len <= 0) continue;
        if (at + len > total) len = static_cast<int32_t>(total - at);
        std::memcpy(js->data + at, b, static_cast<size_t>(len));
        at += len;
    }
    arg_drop(ctx, n);
    value_cell result = cell_ref(joined);
    cell_normalize_text(ctx, &result);
    if (cell_is_nil(result)) return;  // no memory to intern the joined text: the script stops
    vm_push(ctx, result);
}
