#include "engine/code_decoder.h"

#include <cstring>

#include "engine/object_table.h"
#include "platform/memory.h"

namespace {

struct code_view {
    const code_word* w;
    int32_t n;
};

inline bool is_instr(code_view c, int32_t p, uint32_t op) {
    if (p < 0 || p >= c.n) return false;
    code_word w = c.w[p];
    return (w & CELL_TAG_MASK) == CELL_TAG_REF && ((w >> 24) & 0x3F) == op;
}
inline uint32_t operand_of(code_view c, int32_t p) { return c.w[p] & 0xFFFFFFu; }
inline bool has_immediate(code_view c, int32_t p) { return (c.w[p] & 0x800000u) != 0; }
inline int32_t immediate_of(code_view c, int32_t p) { return static_cast<int32_t>(c.w[p] << 9) >> 9; }
// An instruction with a name operand (an object index).
inline bool is_named(code_view c, int32_t p, uint32_t op) {
    return is_instr(c, p, op) && !has_immediate(c, p) && operand_of(c, p) != 0;
}
inline bool is_plain(code_view c, int32_t p, uint32_t op) { return is_instr(c, p, op) && operand_of(c, p) == 0; }

// An integer literal word.
bool int_literal(code_view c, int32_t p, int32_t* v) {
    if (p < 0 || p >= c.n) return false;
    code_word w = c.w[p];
    uint32_t tag = w & CELL_TAG_MASK;
    if (tag != 0 && tag != CELL_TAG_NEG) return false;
    *v = static_cast<int32_t>(w);
    return true;
}

bool names_at(uint32_t index) {
    object_slot* s = obj_live_slot(index);
    return s && s->kind == OBJ_STRING && s->length == 2 && std::memcmp(s->data, "at", 2) == 0;
}

struct source {
    uint8_t kind;
    int32_t value;
    int32_t words;
    uint32_t at_name;
};

// A simple operand: a variable read, a numbered-slot read or an integer literal.
bool parse_source(code_view c, int32_t p, bool literal_ok, source* s) {
    if (is_plain(c, p, 5)) {
        if (is_named(c, p + 1, 18)) {
            *s = {VMSRC_VAR, static_cast<int32_t>(operand_of(c, p + 1)), 2, 0};
            return true;
        }
        int32_t k;
        if (int_literal(c, p + 1, &k) && is_named(c, p + 2, 3) && names_at(operand_of(c, p + 2))) {
            *s = {VMSRC_ARG, k, 3, operand_of(c, p + 2)};
            return true;
        }
        return false;
    }
    int32_t k;
    if (literal_ok && int_literal(c, p, &k)) {
        *s = {VMSRC_INT, k, 1, 0};
        return true;
    }
    return false;
}

// A variable or numbered-slot read whose frame marker is already pushed: at_call
// NAME, or integer k, _call at.
bool parse_source_in_frame(code_view c, int32_t p, source* s) {
    if (is_named(c, p, 18)) {
        *s = {VMSRC_VAR, static_cast<int32_t>(operand_of(c, p)), 1, 0};
        return true;
    }
    int32_t k;
    if (int_literal(c, p, &k) && is_named(c, p + 1, 3) && names_at(operand_of(c, p + 1))) {
        *s = {VMSRC_ARG, k, 2, operand_of(c, p + 1)};
        return true;
    }
    return false;
}

// An operator on one or two simple operands whose frame marker is already pushed:
// operand, operator with an immediate; or operand, operand, operator.
bool parse_fold(code_view c, int32_t p, vm_op* o) {
    source a;
    if (!parse_source(c, p, true, &a)) return false;
    int32_t q = p + a.words;
    if (is_instr(c, q, 0) || q >= c.n) return false;
    uint32_t op = (c.w[q] >> 24) & 0x3F;
    bool is_op = (c.w[q] & CELL_TAG_MASK) == CELL_TAG_REF && op >= 28 && op <= 45;
    if (is_op && has_immediate(c, q)) {
        o->src_a = a.kind;
        o->a = a.value;
        if (a.kind == VMSRC_ARG) o->at_name = a.at_name;
        o->src_b = VMSRC_INT;
        o->b = immediate_of(c, q);
        o->op = static_cast<uint8_t>(op);
        o->words = static_cast<uint8_t>(a.words + 1);
        return true;
    }
    source b;
    if (!parse_source(c, q, true, &b)) return false;
    int32_t r = q + b.words;
    if (r >= c.n || (c.w[r] & CELL_TAG_MASK) != CELL_TAG_REF || operand_of(c, r) != 0) return false;
    op = (c.w[r] >> 24) & 0x3F;
    if (op < 28 || op > 45) return false;
    o->src_a = a.kind;
    o->a = a.value;
    if (a.kind == VMSRC_ARG) o->at_name = a.at_name;
    o->src_b = b.kind;
    o->b = b.value;
    if (b.kind == VMSRC_ARG) o->at_name = b.at_name;
    o->op = static_cast<uint8_t>(op);
    o->words = static_cast<uint8_t>(a.words + b.words + 1);
    return true;
}

// An expression of one operand; its word count.
int32_t single_operand(vm_op* e, const source& s) {
    e->src_a = s.kind;
    e->a = s.value;
    e->at_name = s.at_name;
    e->op = 0;
    return s.words;
}

// An expression at p with whatever takes its value right after it.
bool parse_expr(code_view c, int32_t p, vm_op* e) {
    source s;
    int32_t words;
    if (is_plain(c, p, 5) && parse_fold(c, p + 1, e)) {
        e->frame = VMFRAME_OWN;
        words = e->words + 1;
    } else if (parse_fold(c, p, e)) {
        e->frame = VMFRAME_TOP;
        words = e->words;
    } else if (parse_source(c, p, false, &s)) {
        e->frame = VMFRAME_OWN;
        words = single_operand(e, s);
    } else if (parse_source_in_frame(c, p, &s)) {
        e->frame = VMFRAME_TOP;
        words = single_operand(e, s);
    } else {
        return false;
    }
    int32_t q = p + words;
    e->sink = VMSINK_PUSH;
    if (is_named(c, q, 8) || is_named(c, q, 9)) {
        e->sink = VMSINK_IF;
        e->sink_arg = is_instr(c, q, 8) ? 1 : 0;
        e->name = operand_of(c, q);
        words++;
    } else if (e->frame == VMFRAME_OWN && (is_named(c, q, 20) || is_named(c, q, 21) || is_named(c, q, 22))) {
        e->sink = VMSINK_STORE;
        e->sink_arg = static_cast<uint8_t>((c.w[q] >> 24) & 0x3F);
        e->name = operand_of(c, q);
        words++;
    }
    e->expr = 1;
    e->words = static_cast<uint8_t>(words);
    return true;
}

void decode_at(code_view c, int32_t p, vm_op* o) {
    *o = vm_op{};
    o->kind = VMOP_WORD;
    o->words = 1;
    if (is_plain(c, p, 10)) {
        o->kind = VMOP_RETURN;
        return;
    }
    if (is_named(c, p, 3)) {
        o->kind = VMOP_CALL;
        o->name = operand_of(c, p);
        return;
    }
    // _tail, one simple argument, _call NAME: a call with one argument.
    if (is_plain(c, p, 5)) {
        vm_op e{};
        if (parse_expr(c, p + 1, &e) && e.frame == VMFRAME_OWN && e.sink == VMSINK_PUSH &&
            is_named(c, p + 1 + e.words, 3)) {
            e.kind = VMOP_CALL1;
            e.name = operand_of(c, p + 1 + e.words);
            e.words = static_cast<uint8_t>(e.words + 2);
            *o = e;
            return;
        }
    }
    // A run: an optional label word, an optional source line, an optional expression.
    int32_t q = p;
    vm_op r{};
    if (is_named(c, q, 1)) q++;  // a label word does nothing when run
    if (is_named(c, q, 0) && q + 1 < c.n) {
        code_word next = c.w[q + 1];
        uint32_t next_op = (next >> 24) & 0x3F;
        if ((next & CELL_TAG_MASK) == CELL_TAG_REF && (next & 0x800000u) &&
            (next_op == 2 || next_op == 12 || next_op == 13)) {
            r.has_line = 1;
            r.file = operand_of(c, q);
            r.line = immediate_of(c, q + 1);
            r.tails = static_cast<uint8_t>(next_op == 2 ? 0 : (next_op == 12 ? 1 : 2));
            q += 2;
        }
    }
    vm_op e{};
    if (parse_expr(c, q, &e)) {
        r.expr = 1;
        r.op = e.op;
        r.src_a = e.src_a;
        r.src_b = e.src_b;
        r.a = e.a;
        r.b = e.b;
        r.at_name = e.at_name;
        r.frame = e.frame;
        r.sink = e.sink;
        r.sink_arg = e.sink_arg;
        r.name = e.name;
        q += e.words;
        // The line word's last marker is the frame the expression takes from the top.
        if (r.tails > 0 && (r.frame == VMFRAME_TOP || r.sink == VMSINK_STORE)) {
            r.shared = 1;
            r.tails--;
        }
    }
    // A source line followed by _return.
    if (!r.expr && r.has_line && is_plain(c, q, 10)) {
        r.then_return = 1;
        q++;
    }
    if (q == p) {
        uint32_t op = (c.w[p] >> 24) & 0x3F;
        if (is_plain(c, p, 5) || is_plain(c, p, 11)) {
            o->kind = VMOP_MARKERS;
            o->tails = is_instr(c, p, 5) ? 1 : 2;
        } else if ((c.w[p] & CELL_TAG_MASK) == CELL_TAG_REF && op >= 28 && op <= 45 &&
                   (has_immediate(c, p) || operand_of(c, p) == 0)) {
            o->kind = VMOP_OPERATOR;
            o->op = static_cast<uint8_t>(op);
            if (has_immediate(c, p)) {
                o->src_b = VMSRC_INT;
                o->b = immediate_of(c, p);
            }
        }
        return;
    }
    r.kind = VMOP_RUN;
    r.words = static_cast<uint8_t>(q - p);
    *o = r;
}

}  // namespace

vm_op* vm_ops_current(script_context* ctx) {
    if (ctx->ops && ctx->ops_serial == ctx->code_serial) return ctx->ops;
    vm_ops_release(ctx);
    if (!ctx->code || ctx->code_count <= 0) return nullptr;
    // Outside the program heap: the decoded form is the interpreter's own, not the script's.
    auto* ops = static_cast<vm_op*>(plat::mem_alloc(sizeof(vm_op) * static_cast<size_t>(ctx->code_count)));
    if (!ops) return nullptr;
    code_view c{ctx->code, ctx->code_count};
    for (int32_t p = 0; p < c.n; p++) {
        decode_at(c, p, &ops[p]);
        ops[p].run = vm_run_handler(ops[p]);
    }
    ctx->ops = ops;
    ctx->ops_serial = ctx->code_serial;
    return ops;
}

void vm_ops_release(script_context* ctx) {
    plat::mem_free(ctx->ops);
    ctx->ops = nullptr;
}
