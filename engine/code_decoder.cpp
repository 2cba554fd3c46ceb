#include "engine/code_decoder.h"

#include <cstdlib>
#include <cstring>

#include "engine/control_words.h"
#include "engine/object_table.h"
#include "engine/opcodes.h"
#include "platform/memory.h"

namespace {

struct code_view {
    const code_word* w;
    int32_t n;
};

inline bool is_instr(code_view c, int32_t p, uint32_t op) { return p >= 0 && p < c.n && word_is_op(c.w[p], op); }
inline uint32_t operand_of(code_view c, int32_t p) { return word_operand(c.w[p]); }
// An instruction with a name operand (an object index).
inline bool is_named(code_view c, int32_t p, uint32_t op) { return p >= 0 && p < c.n && word_is_named(c.w[p], op); }
inline bool is_plain(code_view c, int32_t p, uint32_t op) { return p >= 0 && p < c.n && word_is_plain(c.w[p], op); }

// An integer literal word.
bool int_literal(code_view c, int32_t p, int32_t* v) {
    if (p < 0 || p >= c.n || !word_is_int_literal(c.w[p])) return false;
    *v = word_int_literal(c.w[p]);
    return true;
}

bool names_text(uint32_t index, const char* text, uint32_t length) {
    object_slot* s = obj_live_slot(index);
    return s && s->kind == OBJ_STRING && s->length == static_cast<int32_t>(length) && std::memcmp(s->data, text, length) == 0;
}
bool names_at(uint32_t index) { return names_text(index, "at", 2); }

// The push of a name: a reference word.
inline bool is_name_push(code_view c, int32_t p) { return is_named(c, p, OP_END); }

// An instruction on a name: the opcode with the name as its operand, or the name's
// push followed by the opcode without an operand (the same words unfolded). The words
// it takes, or 0; *name is the name.
int32_t named_op(code_view c, int32_t p, uint32_t op, uint32_t* name) {
    if (is_named(c, p, op)) {
        *name = operand_of(c, p);
        return 1;
    }
    if (is_name_push(c, p) && is_plain(c, p + 1, op)) {
        *name = operand_of(c, p);
        return 2;
    }
    return 0;
}

// A call of the keyword `at` by its name, in either form; the words it takes or 0.
int32_t at_call(code_view c, int32_t p, uint32_t* at_name) {
    int32_t n = named_op(c, p, OP_CALL, at_name);
    return n && names_at(*at_name) ? n : 0;
}

struct source {
    uint8_t kind;
    int32_t value;
    int32_t words;
    uint32_t at_name;  // the name `at` the read calls as a keyword; 0 for the at opcode
};

// A variable or numbered-slot read whose frame marker is already pushed: at_call
// with a name or a slot number; or the name or integer k, then _call at.
bool parse_source_in_frame(code_view c, int32_t p, source* s) {
    uint32_t name, at_name;
    int32_t n, k;
    if ((n = named_op(c, p, OP_AT, &name))) {
        *s = {VMSRC_VAR, static_cast<int32_t>(name), n, 0};
        return true;
    }
    if (is_instr(c, p, OP_AT) && operand_is_immediate(operand_of(c, p))) {
        *s = {VMSRC_ARG, operand_immediate(operand_of(c, p)), 1, 0};
        return true;
    }
    if (is_name_push(c, p) && (n = at_call(c, p + 1, &at_name))) {
        *s = {VMSRC_VAR, static_cast<int32_t>(operand_of(c, p)), n + 1, at_name};
        return true;
    }
    if (int_literal(c, p, &k) && (n = at_call(c, p + 1, &at_name))) {
        *s = {VMSRC_ARG, k, n + 1, at_name};
        return true;
    }
    return false;
}

// A simple operand: a variable read, a numbered-slot read or an integer literal.
bool parse_source(code_view c, int32_t p, bool literal_ok, source* s) {
    if (is_plain(c, p, OP_TAIL)) {
        if (!parse_source_in_frame(c, p + 1, s)) return false;
        s->words++;
        return true;
    }
    int32_t k;
    if (literal_ok && int_literal(c, p, &k)) {
        *s = {VMSRC_INT, k, 1, 0};
        return true;
    }
    return false;
}

void set_source_a(vm_shape* e, const source& a) {
    e->src_a = a.kind;
    e->a = a.value;
    if (a.at_name) e->at_name = a.at_name;
}

// An operator on one or two simple operands whose frame marker is already pushed:
// operand, operator with an immediate; or operand, operand, operator.
bool parse_fold(code_view c, int32_t p, vm_shape* e) {
    source a;
    if (!parse_source(c, p, true, &a)) return false;
    int32_t q = p + a.words;
    if (q >= c.n || is_instr(c, q, OP_END)) return false;
    if (word_is_operator(c.w[q]) && word_has_immediate(c.w[q])) {
        set_source_a(e, a);
        e->src_b = VMSRC_INT;
        e->b = word_immediate(c.w[q]);
        e->op = static_cast<uint8_t>(word_opcode(c.w[q]));
        e->words = static_cast<uint8_t>(a.words + 1);
        return true;
    }
    source b;
    if (!parse_source(c, q, true, &b)) return false;
    int32_t r = q + b.words;
    if (r >= c.n || !word_is_operator(c.w[r]) || operand_of(c, r) != 0) return false;
    set_source_a(e, a);
    e->src_b = b.kind;
    e->b = b.value;
    if (b.at_name) e->at_name = b.at_name;
    e->op = static_cast<uint8_t>(word_opcode(c.w[r]));
    e->words = static_cast<uint8_t>(a.words + b.words + 1);
    return true;
}

// An expression of one operand; its word count.
int32_t single_operand(vm_shape* e, const source& s) {
    e->src_a = s.kind;
    e->a = s.value;
    e->at_name = s.at_name;
    e->src_b = VMSRC_NONE;
    e->op = 0;
    return s.words;
}

// An expression at p with whatever takes its value right after it.
bool parse_expr(code_view c, int32_t p, vm_shape* e) {
    source s;
    int32_t words;
    if (is_plain(c, p, OP_TAIL) && parse_fold(c, p + 1, e)) {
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
    uint32_t name;
    int32_t n;
    if ((n = named_op(c, q, OP_IF, &name)) || (n = named_op(c, q, OP_IFNOT, &name))) {
        e->sink = VMSINK_IF;
        e->sink_arg = is_instr(c, q + n - 1, OP_IF) ? 1 : 0;
        e->name = name;
        words += n;
    } else if (e->frame == VMFRAME_OWN) {
        for (uint32_t op : {OP_SET, OP_LOCAL, OP_GLOBAL}) {
            if ((n = named_op(c, q, op, &name))) {
                e->sink = VMSINK_STORE;
                e->sink_arg = static_cast<uint8_t>(op);
                e->name = name;
                words += n;
                break;
            }
        }
    }
    e->expr = 1;
    e->words = static_cast<uint8_t>(words);
    return true;
}

// The store opcode a keyword name stands for: set, local or global; else 0.
uint8_t store_keyword(uint32_t name) {
    if (names_text(name, "set", 3)) return OP_SET;
    if (names_text(name, "local", 5)) return OP_LOCAL;
    if (names_text(name, "global", 6)) return OP_GLOBAL;
    return 0;
}

// set / local / global called as a keyword on one name and one value: markers, the
// value (in a frame of its own or a literal), the name, then _call of the keyword and
// perhaps _pop; `tails` markers are pushed before p by the line word. The frames
// must be the statement's own: as many markers pushed as the call and the pop take.
// The words from p, or 0.
int32_t parse_keyword_store(code_view c, int32_t p, int32_t tails, vm_shape* e) {
    for (int32_t marks = 0, q = p; marks <= 2; q++) {
        vm_shape v{};
        source lit;
        int32_t words = 0;
        if (parse_expr(c, q, &v) && v.frame == VMFRAME_OWN && v.sink == VMSINK_PUSH) {
            words = v.words;
        } else if (parse_source(c, q, true, &lit) && lit.kind == VMSRC_INT) {
            words = single_operand(&v, lit);
        }
        int32_t r = q + words;
        uint32_t keyword;
        int32_t n;
        if (words && is_name_push(c, r)) {
            int32_t pops = 0;
            if ((n = named_op(c, r + 1, OP_CALL_POP, &keyword))) {
                pops = 1;
            } else if ((n = named_op(c, r + 1, OP_CALL, &keyword)) && is_plain(c, r + 1 + n, OP_POP)) {
                pops = 1;
                n++;
            }
            uint8_t op = n ? store_keyword(keyword) : 0;
            if (op && tails + marks == 1 + pops) {
                *e = v;
                e->frame = VMFRAME_OWN;
                e->sink = VMSINK_STORE;
                e->sink_arg = op;
                e->name = operand_of(c, r);
                e->kw_name = keyword;
                return r + 1 + n - p;
            }
        }
        if (is_plain(c, q, OP_TAIL))
            marks++;
        else if (is_plain(c, q, OP_TAIL_TAIL))
            marks += 2;
        else
            break;
    }
    return 0;
}

// A run takes over the expression a parse found: its operands, operator, frame and sink.
void take_expression(vm_shape* r, const vm_shape& e) {
    r->expr = 1;
    r->op = e.op;
    r->src_a = e.src_a;
    r->src_b = e.src_b;
    r->a = e.a;
    r->b = e.b;
    r->at_name = e.at_name;
    r->frame = e.frame;
    r->sink = e.sink;
    r->sink_arg = e.sink_arg;
    r->name = e.name;
}

// The source file name and a line word with an immediate line at p: the line's
// fields of the shape (has_line, file, line, tails).
bool source_line(code_view c, int32_t p, vm_shape* o) {
    if (!is_named(c, p, OP_END) || p + 1 >= c.n || !word_is_line(c.w[p + 1]) || !word_has_immediate(c.w[p + 1]))
        return false;
    o->has_line = 1;
    o->file = operand_of(c, p);
    o->line = word_immediate(c.w[p + 1]);
    o->tails = static_cast<uint8_t>(opcode_line_tails(word_opcode(c.w[p + 1])));
    return true;
}

vm_shape decode_at(code_view c, int32_t p) {
    vm_shape o{};
    o.kind = VMOP_WORD;
    o.words = 1;
    if (is_plain(c, p, OP_RETURN)) {
        o.kind = VMOP_RETURN;
        return o;
    }
    if (is_named(c, p, OP_CALL)) {
        o.kind = VMOP_CALL;
        o.name = operand_of(c, p);
        return o;
    }
    // _tail, one simple argument, _call NAME: a call with one argument. A source line
    // and frame markers before it go with it when NAME is a script label (a call of a
    // keyword goes the general way, and the line would go with it).
    {
        int32_t q = p;
        vm_shape line{};
        if (source_line(c, q, &line)) q += 2;
        for (;;) {
            vm_shape e{};
            if (is_plain(c, q, OP_TAIL) && parse_expr(c, q + 1, &e) && e.frame == VMFRAME_OWN &&
                e.sink == VMSINK_PUSH && is_named(c, q + 1 + e.words, OP_CALL)) {
                uint32_t name = operand_of(c, q + 1 + e.words);
                if (q == p || name_script_label(name)) {
                    e.kind = VMOP_CALL1;
                    e.name = name;
                    e.has_line = line.has_line;
                    e.file = line.file;
                    e.line = line.line;
                    e.tails = line.tails;
                    e.words = static_cast<uint8_t>(q - p + e.words + 2);
                    return e;
                }
                break;
            }
            if (line.tails >= 4) break;
            if (is_plain(c, q, OP_TAIL))
                line.tails++;
            else if (is_plain(c, q, OP_TAIL_TAIL))
                line.tails += 2;
            else
                break;
            q++;
        }
    }
    // An operator on the frame on top, then perhaps a source line and _return.
    if (p < c.n && word_is_operator(c.w[p]) && (operand_of(c, p) == 0 || word_has_immediate(c.w[p]))) {
        o.kind = VMOP_FOLD;
        o.op = static_cast<uint8_t>(word_opcode(c.w[p]));
        if (word_has_immediate(c.w[p])) {
            o.src_b = VMSRC_INT;
            o.b = word_immediate(c.w[p]);
        }
        int32_t q = p + 1;
        if (source_line(c, q, &o)) q += 2;
        if (is_plain(c, q, OP_RETURN)) {
            o.then_return = 1;
            q++;
        }
        o.words = static_cast<uint8_t>(q - p);
        return o;
    }
    // A run: an optional label word, an optional source line, an optional expression.
    int32_t q = p;
    vm_shape r{};
    if (is_named(c, q, OP_LABEL)) q++;  // a label word does nothing when run
    if (source_line(c, q, &r)) q += 2;
    vm_shape e{};
    if (int32_t n = parse_keyword_store(c, q, r.has_line ? r.tails : 0, &e)) {
        // Every marker the words push is taken by the keyword and the pop.
        take_expression(&r, e);
        r.kw_name = e.kw_name;
        r.shared = 1;
        r.tails = 0;
        q += n;
    } else if (parse_expr(c, q, &e)) {
        take_expression(&r, e);
        q += e.words;
        // The line word's last marker is the frame the expression takes from the top.
        if (r.tails > 0 && (r.frame == VMFRAME_TOP || r.sink == VMSINK_STORE)) {
            r.shared = 1;
            r.tails--;
        }
    }
    // A source line followed by _return.
    if (!r.expr && r.has_line && is_plain(c, q, OP_RETURN)) {
        r.then_return = 1;
        q++;
    }
    // A pushed expression followed by _return, perhaps with a source line between.
    if (r.expr && r.sink == VMSINK_PUSH) {
        vm_shape ret{};
        int32_t n = source_line(c, q, &ret) && ret.tails == 0 ? 2 : 0;
        if (is_plain(c, q + n, OP_RETURN)) {
            r.then_return = 1;
            r.ret_file = n ? ret.file : 0;
            r.ret_line = ret.line;
            q += n + 1;
        }
    }
    if (q == p) {
        if (is_plain(c, p, OP_TAIL) || is_plain(c, p, OP_TAIL_TAIL)) {
            o.kind = VMOP_MARKERS;
            o.tails = is_instr(c, p, OP_TAIL) ? 1 : 2;
        }
        return o;
    }
    r.kind = VMOP_RUN;
    r.words = static_cast<uint8_t>(q - p);
    return r;
}

// Whether the decoded form is wanted: LUMORA_DECODE=0 runs every word the general way.
bool decoding_wanted() {
    const char* v = std::getenv("LUMORA_DECODE");
    return !(v && std::strcmp(v, "0") == 0);
}

}  // namespace

vm_op* vm_ops_current(script_context* ctx) {
    // Built once for each change of the code, whether or not a form came of it.
    if (ctx->ops_serial == ctx->code_serial) return ctx->ops;
    vm_ops_release(ctx);
    ctx->ops_serial = ctx->code_serial;
    if (!ctx->code || ctx->code_count <= 0 || !decoding_wanted()) return nullptr;
    // Outside the program heap: the decoded form is the interpreter's own, not the script's.
    auto* ops = static_cast<vm_op*>(plat::mem_alloc(sizeof(vm_op) * static_cast<size_t>(ctx->code_count)));
    if (!ops) return nullptr;
    code_view c{ctx->code, ctx->code_count};
    for (int32_t p = 0; p < c.n; p++) {
        ops[p].shape = decode_at(c, p);
        ops[p].cache = vm_cache{};
        ops[p].run = vm_run_handler(ops[p].shape);
    }
    ctx->ops = ops;
    return ops;
}

void vm_ops_release(script_context* ctx) {
    plat::mem_free(ctx->ops);
    ctx->ops = nullptr;
}
