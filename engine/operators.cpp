#include "engine/operators.h"

#include <cmath>
#include <cstring>

#include "engine/context.h"
#include "engine/heap.h"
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

constexpr int32_t JOIN_SHORT_ARGS = 8;     // values a join takes the short way
constexpr int32_t JOIN_SHORT_BYTES = 256;  // and the longest text it builds so

// The short way of strcat on a frame of at most JOIN_SHORT_ARGS integers and interned
// texts whose join fits JOIN_SHORT_BYTES: the texts are joined on the stack and the
// result is interned once. The general way makes a text object for each integer whose
// text is not interned yet and a private object for the joined bytes, and destroys
// them before it pushes the result; here their slots are held and given back at the
// same points instead, so the slot numbers and the free list come out as they would.
// False, with nothing changed, when only the general way can do it (another kind of
// value, two integers of one text, a long text, little memory left).
bool strcat_short(script_context* ctx, int32_t n) {
    if (n < 1 || n > JOIN_SHORT_ARGS || !g_objects.pages[0] ||
        g_objects.highest >= static_cast<int32_t>(OBJ_MAX_INDEX) - JOIN_SHORT_ARGS - 1)
        return false;
    struct piece {
        const char* bytes;
        int32_t length;
        bool number;
        char digits[24];
    };
    piece p[JOIN_SHORT_ARGS];
    value_cell* top = ctx->stack_top;
    int64_t total = 0, number_bytes = 0;
    for (int32_t i = 0; i < n; i++) {
        value_cell c = top[i];
        if (cell_is_int(c)) {
            // Their texts would be one object, made by the first and found by the second.
            for (int32_t k = 0; k < i; k++)
                if (p[k].number && cells_equal(top[k], c)) return false;
            p[i].number = true;
            p[i].length = number_int_to_text(p[i].digits, cell_int64(c));
            p[i].bytes = p[i].digits;
            number_bytes += p[i].length + 4;
        } else {
            object_slot* s = obj_live_of_kind(c, OBJ_STRING);
            if (!s || s->bucket_pos <= 0) return false;
            p[i].number = false;
            p[i].bytes = reinterpret_cast<const char*>(s->data);
            p[i].length = s->length;
        }
        total += p[i].length;
    }
    if (total > JOIN_SHORT_BYTES) return false;
    // Where the general way could run out of memory (the objects, a grown intern index,
    // new slot pages), it goes: a refusal has to come where it would.
    int64_t need = number_bytes + 2 * (total + 4) + static_cast<int64_t>(g_objects.intern_capacity) * 16 +
                   static_cast<int64_t>(sizeof(object_slot) * OBJ_PAGE_SLOTS) * (n + 1);
    if (heap_in_use() + need > heap_limit()) return false;

    // The integers' texts: found where they are interned (counted as the general way
    // counts them), else a slot held for each.
    uint32_t found[JOIN_SHORT_ARGS] = {}, held[JOIN_SHORT_ARGS] = {};
    bool slots = true;
    for (int32_t i = 0; i < n; i++) {
        if (!p[i].number) continue;
        found[i] = string_lookup(p[i].bytes, p[i].length, OBJ_STRING);
        if (!found[i] && !(held[i] = obj_slot_hold(true))) slots = false;
    }
    uint32_t joined = slots ? obj_slot_hold(false) : 0;
    char text[JOIN_SHORT_BYTES];
    int32_t at = 0;
    for (int32_t i = n - 1; i >= 0; i--) {
        if (p[i].length > 0) std::memcpy(text + at, p[i].bytes, static_cast<size_t>(p[i].length));
        at += p[i].length;
    }
    // The frame goes as arg_drop takes it, the top first.
    for (int32_t i = 0; i < n; i++) {
        value_cell c = *ctx->stack_top++;
        if (held[i])
            obj_slot_release_held(held[i]);
        else if (found[i])
            cell_release(cell_ref(found[i]));
        else
            cell_release(c);
    }
    if (!joined) {
        // No slot for an object the general way makes: the script stops as it would.
        error_out_of_memory(ctx);
        return true;
    }
    value_cell result = cell_from_word(ctx, string_or_number(ctx, text, at));
    obj_slot_release_held(joined);
    if (!cell_is_nil(result)) vm_push(ctx, result);  // nil: no memory to intern it, the script stops
    return true;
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
    if (strcat_short(ctx, n)) return;
    // The cell nearest the marker is the deepest one: top[n-1] first, top[0] last.
    int64_t total = 0;
    for (int32_t i = 0; i < n; i++) {
        // An interned STRING is its own text form: converting it would only find it again.
        object_slot* t = obj_live_of_kind(ctx->stack_top[i], OBJ_STRING);
        if (!t || t->bucket_pos <= 0) {
            cell_store(&ctx->stack_top[i], cell_to_string(ctx, ctx->stack_top[i]));
            t = obj_live_cell(ctx->stack_top[i]);
        }
        if (t) total += t->length;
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
