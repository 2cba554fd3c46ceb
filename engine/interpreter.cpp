#include "engine/interpreter.h"

#include <array>
#include <cstring>
#include <utility>

#include "engine/array.h"
#include "engine/array_keywords.h"
#include "engine/clock.h"
#include "engine/code_decoder.h"
#include "engine/control_words.h"
#include "engine/invariant.h"
#include "engine/math_keywords.h"
#include "engine/opcodes.h"
#include "engine/operators.h"
#include "engine/variables.h"
#include "engine/yield.h"

// Code words and value cells share their tags: an instruction word is a reference
// cell's high word, an integer literal an integer cell's low word.
static_assert(WORD_TAG_MASK == CELL_TAG_MASK && WORD_TAG_INSTRUCTION == CELL_TAG_REF &&
              WORD_TAG_NEGATIVE == CELL_TAG_NEG && word_is_end(END_WORD));

namespace {

// ---- pieces the words and the decoded records share ----

// Pushes an instruction's operand: a 23-bit immediate, a name reference, or nothing.
[[gnu::always_inline]] inline bool push_operand(script_context* ctx, uint32_t operand) {
    if (operand_is_immediate(operand)) {
        vm_push(ctx, cell_from_int32(operand_immediate(operand)));
    } else if (operand != 0) {
        value_cell ref = cell_ref_index(operand);
        cell_addref(ref);
        vm_push(ctx, ref);
    }
    return ctx->stop_code == 0;
}

// The marker at the context's marker depth sits `above` cells below the top.
inline bool frame_marker_at(const script_context* ctx, int32_t above) {
    return ctx->marker_depth == vm_depth(ctx) - above && ctx->stack_top + above < ctx->stack_base &&
           cell_is_marker(ctx->stack_top[above]);
}

// Takes the innermost frame marker out of the marker chain; the caller then
// overwrites its cell or pops it.
inline void frame_close(script_context* ctx, const value_cell* marker) {
    LM_ASSERT(cell_is_marker(*marker) && ctx->marker_depth == static_cast<int32_t>(ctx->stack_base - marker));
    ctx->marker_depth = static_cast<int32_t>(marker->lo);
}

// An integer operator on two integers: the common ones inline, the rest through
// operator_int.
[[gnu::always_inline]] inline int64_t fold_int(uint32_t op, int64_t l, int64_t r) {
    // The commonest three before the table of the others.
    if (op == OP_ADD) return static_cast<int64_t>(static_cast<uint64_t>(l) + static_cast<uint64_t>(r));
    if (op == OP_LESSTHAN) return l < r;
    if (op == OP_SUBTRACT) return static_cast<int64_t>(static_cast<uint64_t>(l) - static_cast<uint64_t>(r));
    switch (op) {
    case OP_ADD: return static_cast<int64_t>(static_cast<uint64_t>(l) + static_cast<uint64_t>(r));
    case OP_SUBTRACT: return static_cast<int64_t>(static_cast<uint64_t>(l) - static_cast<uint64_t>(r));
    case OP_EQUAL: return l == r;
    case OP_NOTEQUAL: return l != r;
    case OP_LESSTHAN: return l < r;
    case OP_GREATERTHAN: return l > r;
    case OP_EQUALLESSTHAN: return l <= r;
    case OP_EQUALGREATERTHAN: return l >= r;
    default: return operator_int(static_cast<int32_t>(op), l, r);
    }
}

// The operator a decoded record folds with, picked when it is decoded: the
// commonest ones each have their own instances of the record's routine.
enum fold_kind : int { FOLD_ANY = 0, FOLD_ADD, FOLD_SUBTRACT, FOLD_LESSTHAN, FOLD_KINDS };
constexpr int fold_kind_of(uint32_t op) {
    return op == OP_ADD ? FOLD_ADD : op == OP_SUBTRACT ? FOLD_SUBTRACT : op == OP_LESSTHAN ? FOLD_LESSTHAN : FOLD_ANY;
}
// The cell of l op r for a record whose operator is of kind FK (op itself for FOLD_ANY).
template <int FK>
[[gnu::always_inline]] inline value_cell fold_cell(uint32_t op, int64_t l, int64_t r) {
    if constexpr (FK == FOLD_ADD)
        return cell_from_int64(static_cast<int64_t>(static_cast<uint64_t>(l) + static_cast<uint64_t>(r)));
    else if constexpr (FK == FOLD_SUBTRACT)
        return cell_from_int64(static_cast<int64_t>(static_cast<uint64_t>(l) - static_cast<uint64_t>(r)));
    else if constexpr (FK == FOLD_LESSTHAN)
        return cell_from_int32(l < r ? 1 : 0);
    else
        return cell_from_int64(fold_int(op, l, r));
}

// ---- the words: each tries its short way, then goes the general way ----
//
// A short way leaves the stack, the references and the variables exactly as the
// general way would; anything unusual (a missing frame, an object to expand, a name
// that is not a plain variable or label, an error to raise) goes the general way.

// A name push. The source file name followed by its line word, the file unchanged:
// the name would be pushed and popped again at once, so the line word is run with
// it. The line word still counts as a step, so only when its yield has nothing to do.
inline void word_name(script_context* ctx, uint32_t operand) {
    value_cell ref = cell_ref_index(operand);
    if (line_file_current(ctx, ref) && static_cast<uint32_t>(ctx->pc) < static_cast<uint32_t>(ctx->code_count)) {
        code_word next = ctx->code[ctx->pc];
        if (word_is_line(next) && word_has_immediate(next) && window_yield_skippable()) {
            ctx->pc++;
            ctx->step_count++;
            line_enter(ctx, word_immediate(next), opcode_line_tails(word_opcode(next)));
            return;
        }
    }
    cell_addref(ref);
    vm_push(ctx, ref);
}

// _label NAME: pushes its name and pops it again, so nothing changes.
inline bool word_label(script_context* ctx, uint32_t operand) {
    if (operand_is_name(operand) && ctx->stack_top > ctx->stack_limit) return true;
    if (!push_operand(ctx, operand)) return false;
    ctl_label(ctx);
    return true;
}

// _line, _line _tail, _line _tail _tail with the source file name on top. The short
// way: an immediate line and the current file.
inline bool word_line(script_context* ctx, uint32_t op, uint32_t operand) {
    int tails = opcode_line_tails(op);
    value_cell* top = ctx->stack_top;
    if (operand_is_immediate(operand) && top < ctx->stack_base && line_file_current(ctx, top[0])) {
        ctx->stack_top = top + 1;
        cell_release(top[0]);
        line_enter(ctx, operand_immediate(operand), tails);
        return true;
    }
    if (!push_operand(ctx, operand)) return false;
    ctl_line(ctx);
    for (int i = 0; i < tails; i++) vm_push_marker(ctx);
    return true;
}

// _if / _ifnot NAME. The short way: an integer condition and a script label.
inline bool word_if(script_context* ctx, uint32_t op, uint32_t operand) {
    value_cell* top = ctx->stack_top;
    if (operand_is_name(operand) && top < ctx->stack_base && cell_is_int(top[0])) {
        if (uint32_t target = name_script_label(operand)) {
            ctx->stack_top = top + 1;
            if (condition_jumps(cell_int64(top[0]), op == OP_IF)) ctx->pc = static_cast<int32_t>(target);
            return true;
        }
    }
    if (!push_operand(ctx, operand)) return false;
    ctl_if(ctx, op == OP_IF, false);
    return true;
}

// at_call NAME or slot number, its frame marker on top. The short way reads one
// variable without pushing the name: a numbered slot, or a name's variable where its
// slot remembers it (the general way's lookup remembers it there for next time).
inline bool word_at(script_context* ctx, uint32_t operand) {
    if (operand != 0 && frame_marker_at(ctx, 0)) {
        value_cell* p = nullptr;
        int32_t level;
        if (operand_is_immediate(operand))
            p = at_slot_variable(ctx, operand_immediate(operand));
        else if (object_slot* s = obj_live_slot(operand))
            p = variable_find_cached(ctx, s, &level);
        if (p && at_value_as_is(*p)) {
            value_cell v = *p;
            cell_addref(v);
            frame_close(ctx, ctx->stack_top);
            ctx->stack_top[0] = v;
            return true;
        }
    }
    if (!push_operand(ctx, operand)) return false;
    kw_at(ctx);
    return true;
}

// The variable set / local / global (opcode op) of a plain name stores into, when it
// exists where the keyword would store it; null when only the general way can tell.
// With remembered_only, only where the name's slot remembers it.
[[gnu::always_inline]] inline value_cell* store_variable(script_context* ctx, uint32_t op, uint32_t name,
                                                       bool remembered_only) {
    object_slot* s = obj_live_slot(name);
    if (!s || s->kind != OBJ_STRING || (s->flags & SLOT_KEYWORD)) return nullptr;
    int32_t level;
    value_cell* p = remembered_only ? variable_find_cached(ctx, s, &level)
                                    : variable_lookup(ctx, cell_ref_index(name), &level);
    if (!p || (op == OP_LOCAL && level != ctx->scope_level) || (op == OP_GLOBAL && level != 0)) return nullptr;
    return p;
}

// set / local / global NAME on a frame of one value. The short way: the name's
// variable, remembered in its slot, exists where the value is stored.
inline bool word_store(script_context* ctx, uint32_t op, uint32_t operand) {
    if (operand_is_name(operand) && frame_marker_at(ctx, 1)) {
        if (value_cell* p = store_variable(ctx, op, operand, true)) {
            value_cell* top = ctx->stack_top;
            value_cell old = *p;
            *p = top[0];  // the stack's reference moves into the variable
            frame_close(ctx, top + 1);
            ctx->stack_top = top + 2;
            ctx->vars_changed = 1;
            cell_release(old);
            return true;
        }
    }
    if (!push_operand(ctx, operand)) return false;
    if (op == OP_SET)
        kw_set(ctx);
    else if (op == OP_LOCAL)
        kw_local(ctx);
    else
        kw_global(ctx);
    return true;
}

// A comparison of the text alone on its frame with the text the word names (a
// literal): the order operator_step gives two texts, without pushing the name. The
// name's reference is counted and released as its push and the fold would.
inline bool compare_text_with_name(script_context* ctx, uint32_t op, uint32_t operand) {
    value_cell* top = ctx->stack_top;
    object_slot* ls = obj_live_of_kind(top[0], OBJ_STRING);
    object_slot* rs = obj_live_slot(operand);
    if (!ls || !rs || rs->kind != OBJ_STRING || top <= ctx->stack_limit || ctx->stop_code != 0) return false;
    int32_t common = ls->length < rs->length ? ls->length : rs->length;
    int order = common > 0 ? std::memcmp(ls->data, rs->data, static_cast<size_t>(common)) : 0;
    if (order == 0 && ls->length != rs->length) order = ls->length < rs->length ? 1 : -1;
    value_cell l = top[0];
    frame_close(ctx, top + 1);
    top[1] = cell_from_int64(fold_int(op, order, 0));
    ctx->stack_top = top + 1;
    rs->references++;
    cell_release(cell_ref_index(operand));
    cell_release(l);
    return true;
}

// An operator word. The short way: a frame of two integers, or of one and the
// immediate, folded in place over the marker; a comparison of a text with a literal.
inline bool word_operator(script_context* ctx, uint32_t op, uint32_t operand) {
    value_cell* top = ctx->stack_top;
    if (operand_is_immediate(operand)) {
        if (frame_marker_at(ctx, 1) && cell_is_int(top[0])) {
            frame_close(ctx, top + 1);
            top[1] = cell_from_int64(fold_int(op, cell_int64(top[0]), operand_immediate(operand)));
            ctx->stack_top = top + 1;
            return true;
        }
    } else if (operand == 0 && frame_marker_at(ctx, 2) && cell_is_int(top[0]) && cell_is_int(top[1])) {
        frame_close(ctx, top + 2);
        top[2] = cell_from_int64(fold_int(op, cell_int64(top[1]), cell_int64(top[0])));
        ctx->stack_top = top + 2;
        return true;
    } else if (op >= OP_EQUAL && op <= OP_EQUALGREATERTHAN && operand_is_name(operand) && frame_marker_at(ctx, 1) &&
               compare_text_with_name(ctx, op, operand)) {
        return true;
    }
    if (!push_operand(ctx, operand)) return false;
    vm_operator(ctx, static_cast<int32_t>(op));
    return true;
}

// The opcodes without a short way, after their operand is pushed.
void word_general(script_context* ctx, uint32_t op) {
    switch (op) {
    case OP_CALL: ctl_call(ctx); break;
    case OP_POP: ctl_pop(ctx); break;
    case OP_CALL_POP:
        // A call that replaced the program (scriptlink) emptied the stack: there
        // is no frame left to pop.
        ctx->program_replaced = 0;
        ctl_call(ctx);
        if (ctx->stop_code == 0 && !ctx->program_replaced) ctl_pop(ctx);
        break;
    case OP_GOTO: ctl_goto(ctx); break;
    case OP_RETURN: ctl_return(ctx); break;
    case OP_IDLEGOTO: ctl_idlegoto(ctx); break;
    case OP_IDLEIF: ctl_if(ctx, true, true); break;
    case OP_IDLEIFNOT: ctl_if(ctx, false, true); break;
    case OP_NULL: vm_push(ctx, NIL_CELL); break;
    case OP_ARRAY: kw_array(ctx); break;
    case OP_STRCAT: kw_strcat(ctx); break;
    case OP_NOT: kw_not(ctx); break;
    case OP_LOGNOT: kw_lognot(ctx); break;
    case OP_NEGATE: kw_negate(ctx); break;
    case OP_POSITIVE: kw_positive(ctx); break;
    default: error_raise(ctx, ERR_BADCOMMANDTOKEN); break;
    }
}

// Runs the one word at the program counter; false when the run ends here (END, the
// end of the code, or a stop raised while pushing the operand).
bool vm_step_word(script_context* ctx) {
    if (static_cast<uint32_t>(ctx->pc) >= static_cast<uint32_t>(ctx->code_count)) return false;  // ran past the code
    code_word w = ctx->code[ctx->pc++];
    ctx->step_count++;
    if (!word_is_instruction(w)) {
        vm_push(ctx, word_is_int_literal(w) ? cell_from_int32(word_int_literal(w)) : cell_from_word(ctx, w));
        return true;
    }
    uint32_t op = word_opcode(w);
    uint32_t operand = word_operand(w);
    switch (op) {
    case OP_END:
        if (operand == 0) return false;
        word_name(ctx, operand);
        return true;
    case OP_PUSH3: vm_push(ctx, cell_from_int32(operand_byte(operand, 2))); [[fallthrough]];
    case OP_PUSH2:
        vm_push(ctx, cell_from_int32(operand_byte(operand, 1)));
        vm_push(ctx, cell_from_int32(operand_byte(operand, 0)));
        return true;
    case OP_LABEL: return word_label(ctx, operand);
    case OP_LINE:
    case OP_LINE_TAIL:
    case OP_LINE_TAIL_TAIL: return word_line(ctx, op, operand);
    case OP_TAIL:
    case OP_TAIL_TAIL:
        if (operand != 0 && !push_operand(ctx, operand)) return false;
        vm_push_marker(ctx);
        if (op == OP_TAIL_TAIL) vm_push_marker(ctx);
        return true;
    case OP_IF:
    case OP_IFNOT: return word_if(ctx, op, operand);
    case OP_AT: return word_at(ctx, operand);
    case OP_SET:
    case OP_LOCAL:
    case OP_GLOBAL: return word_store(ctx, op, operand);
    default:
        if (opcode_is_operator(op)) return word_operator(ctx, op, operand);
        if (!push_operand(ctx, operand)) return false;
        word_general(ctx, op);
        return true;
    }
}

// ---- decoded records ----

// The most words the record loop runs between two looks at the attention flag.
constexpr int32_t LOOK_WORDS = 256;

// The record loop's countdown of the words left before the pump: at most LOOK_WORDS
// of them, the rest left over as the excess.
[[gnu::always_inline]] inline void loop_countdown(int64_t words, int32_t* counter, int32_t* excess) {
    *counter = static_cast<int32_t>(words);
    *excess = 0;
    if (words > LOOK_WORDS) [[unlikely]] {
        *counter = LOOK_WORDS;
        *excess = static_cast<int32_t>(words - LOOK_WORDS);
    }
}

// Cells a decoded record may need on the stack at its peak.
constexpr int32_t RUN_ROOM = 8;

inline bool run_room(const script_context* ctx) { return ctx->stack_top - ctx->stack_limit >= RUN_ROOM; }

// Whether `_call` of the name runs the handler: no label or library function hides it.
inline bool name_calls_handler(uint32_t name, keyword_handler handler) {
    object_slot* s = obj_live_slot(name);
    return s && s->kind == OBJ_STRING && !((s->flags & SLOT_LABEL) && s->label_or_common_hi != 0) &&
           (s->flags & SLOT_HANDLER) && s->handler == handler;
}

// Whether the keywords a record calls by name (`at` for its reads, set, local or
// global for its store) are still those keywords, and the label its name is bound
// to; read again only after a binding of some name changed.
[[gnu::noinline]] bool record_bindings_recheck(vm_op& o) {
    if (o.shape.at_name && !name_calls_handler(o.shape.at_name, kw_at)) return false;
    if (o.shape.kw_name) {
        uint8_t op = o.shape.sink_arg;
        if (!name_calls_handler(o.shape.kw_name, op == OP_SET ? kw_set : op == OP_LOCAL ? kw_local : kw_global))
            return false;
    }
    o.cache.label_target = name_script_label(o.shape.name);
    o.cache.bound_checked = g_binding_epoch;
    return true;
}
[[gnu::always_inline]] inline bool record_bound(vm_op& o) {
    if (o.cache.bound_checked != g_binding_epoch && !record_bindings_recheck(o)) return false;
    LM_ASSERT(o.cache.label_target == name_script_label(o.shape.name));
    return true;
}

// The variable a simple operand reads: a variable's name or a slot number.
template <int SRC>
inline value_cell* source_variable(script_context* ctx, int32_t v) {
    if constexpr (SRC == VMSRC_VAR)
        return at_variable(ctx, cell_ref_index(static_cast<uint32_t>(v)));
    else
        return at_slot_variable(ctx, v);
}

// The variable of a simple operand, found again and remembered in the record's cache.
template <int SRC>
[[gnu::noinline]] value_cell* source_lookup(script_context* ctx, vm_var_cache& cache, int32_t v) {
    value_cell* p = source_variable<SRC>(ctx, v);
    if (p) cache = {g_array_epoch, p};
    return p;
}

// The value of a simple operand, or false when only the general way can tell (a
// missing variable, an array or timer that `at` would expand). The record has
// checked that the `at` it calls is the keyword.
// INT_ONLY: only an integer will do (an operand of a fold), which `at` pushes as it is.
template <int SRC, bool INT_ONLY = false>
[[gnu::always_inline]] inline bool source_value(script_context* ctx, vm_var_cache& cache, int32_t v,
                                                value_cell* out) {
    if constexpr (SRC == VMSRC_INT) {
        *out = cell_from_int32(v);
        return true;
    } else {
        value_cell* p = nullptr;
        // A numbered slot of the current call record is read there, whatever the
        // epoch: calls and returns move it on at every step.
        if constexpr (SRC == VMSRC_ARG) {
            if (int32_t count = ctx->call_record_count) {
                call_record* r = &ctx->call_records[count - 1];
                if (r->level == ctx->scope_level && static_cast<uint32_t>(v) <= static_cast<uint32_t>(r->n))
                    p = &r->slots[v];
            }
        }
        if (p) {
            LM_ASSERT(p == source_variable<SRC>(ctx, v));
        } else if (cache.epoch == g_array_epoch) {
            p = cache.cell;
            LM_ASSERT(p == source_variable<SRC>(ctx, v));
        } else {
            p = source_lookup<SRC>(ctx, cache, v);
        }
        if (!p) return false;
        if constexpr (INT_ONLY) {
            if (!cell_is_int(*p)) return false;
        } else {
            if (!at_value_as_is(*p)) return false;
        }
        *out = *p;
        return true;
    }
}

// The variable of a record's store, found again and remembered in its cache.
[[gnu::noinline]] value_cell* record_store_lookup(script_context* ctx, vm_op& o) {
    value_cell* p = store_variable(ctx, o.shape.sink_arg, o.shape.name, false);
    if (p) o.cache.sink = {g_array_epoch, p};
    return p;
}

// The variable a record's store goes to, remembered while no array changes shape.
[[gnu::always_inline]] inline value_cell* record_store(script_context* ctx, vm_op& o) {
    if (o.cache.sink.epoch != g_array_epoch) return record_store_lookup(ctx, o);
    LM_ASSERT(o.cache.sink.cell == store_variable(ctx, o.shape.sink_arg, o.shape.name, false));
    return o.cache.sink.cell;
}

// _return as ctl_return does it, the usual case inline: a call record to leave.
[[gnu::always_inline]] inline void record_return(script_context* ctx) {
    if (!return_from_record(ctx)) ctl_return(ctx);
}

// A run of a label word and / or a source line, without an expression; perhaps
// followed by _return.
int run_line(script_context* ctx, vm_op& o) {
    if (!run_room(ctx)) return false;
    if (o.shape.has_line) {
        if (!line_file_current(ctx, cell_ref_index(o.shape.file))) return false;
        line_enter<true>(ctx, o.shape.line, o.shape.tails);
    }
    if (o.shape.then_return) record_return(ctx);
    return true;
}

// The value of a record's expression: operand A, or A folded with operand B (two
// integers); false when only the general way can tell.
template <int SA, int SB, int FK = FOLD_ANY>
[[gnu::always_inline]] inline bool expr_value(script_context* ctx, vm_op& o, value_cell* out) {
    value_cell r;
    constexpr bool fold = SB != VMSRC_NONE;
    if (!source_value<SA, fold>(ctx, o.cache.a, o.shape.a, &r)) return false;
    if constexpr (fold) {
        value_cell b;
        if (!source_value<SB, true>(ctx, o.cache.b, o.shape.b, &b)) return false;
        r = fold_cell<FK>(o.shape.op, cell_int64(r), cell_int64(b));
    }
    *out = r;
    return true;
}

// A run with an expression: operand A, optionally operator and operand B, then the
// sink; with or without a leading source line; TOP when the expression's frame is
// the marker on top (its own operator frame, or the frame of a store); SHARED when
// that marker is the one the line word pushes.
template <int SA, int SB, int SINK, bool TOP, bool SHARED, bool LINE, int FK = FOLD_ANY>
int run_expr(script_context* ctx, vm_op& o) {
    if (!run_room(ctx)) return false;
    if constexpr (LINE)
        if (!line_file_current(ctx, cell_ref_index(o.shape.file))) return false;
    if constexpr (TOP && !SHARED)
        if (!frame_marker_at(ctx, 0)) return false;
    if (!record_bound(o)) return false;
    if constexpr (SINK == VMSINK_PUSH)
        if (o.shape.ret_file && !line_file_current(ctx, cell_ref_index(o.shape.ret_file))) return false;
    value_cell r;
    if (!expr_value<SA, SB, FK>(ctx, o, &r)) return false;
    [[maybe_unused]] value_cell* store = nullptr;
    [[maybe_unused]] uint32_t target = 0;
    if constexpr (SINK == VMSINK_IF) {
        target = o.cache.label_target;
        if (target == 0 || !cell_is_int(r)) return false;
    } else if constexpr (SINK == VMSINK_STORE) {
        store = record_store(ctx, o);
        if (!store) return false;
    }
    // Nothing can fail from here on.
    // A SHARED frame marker would be pushed by the line word and taken by the
    // expression at once: neither happens.
    if constexpr (LINE) line_enter<true>(ctx, o.shape.line, o.shape.tails);
    value_cell* top = ctx->stack_top;
    if constexpr (SINK == VMSINK_PUSH) {
        if (SB == VMSRC_NONE && cell_is_ref(r)) cell_addref(r);  // a fold gives an integer
        if constexpr (TOP && !SHARED) {
            frame_close(ctx, top);
            top[0] = r;
        } else {
            ctx->stack_top = top - 1;
            top[-1] = r;
        }
        if (o.shape.then_return) {
            if (o.shape.ret_file) ctx->line = o.shape.ret_line;
            record_return(ctx);
        }
    } else if constexpr (SINK == VMSINK_IF) {
        if constexpr (TOP && !SHARED) {
            frame_close(ctx, top);
            ctx->stack_top = top + 1;
        }
        if (condition_jumps(cell_int64(r), o.shape.sink_arg != 0)) ctx->pc = static_cast<int32_t>(target);
    } else {
        if (SB == VMSRC_NONE && cell_is_ref(r)) cell_addref(r);
        value_cell old = *store;
        *store = r;
        if constexpr (TOP && !SHARED) {
            frame_close(ctx, top);
            ctx->stack_top = top + 1;
        }
        ctx->vars_changed = 1;
        if (cell_is_ref(old)) cell_release(old);
    }
    return true;
}

// Whether the cell is the reference of the name `index`, as one 64-bit compare.
[[gnu::always_inline]] inline bool cell_is_name(const value_cell& c, uint32_t index) {
    uint64_t bits;
    std::memcpy(&bits, &c, sizeof bits);
    return bits == static_cast<uint64_t>(CELL_TAG_REF | index) << 32;
}

// The integer a simple operand reads where its record has found it before (the
// numbered slot of the current call record, or the variable its cache remembers at
// this epoch); false when it is no integer or only a lookup can tell.
template <int SRC>
[[gnu::always_inline]] inline bool cached_int(script_context* ctx, const vm_var_cache& cache, int32_t v,
                                              uint64_t epoch, int64_t* out) {
    if constexpr (SRC == VMSRC_INT) {
        *out = v;
        return true;
    } else {
        const value_cell* p = nullptr;
        if constexpr (SRC == VMSRC_ARG) {
            if (int32_t count = ctx->call_record_count) {
                const call_record* r = &ctx->call_records[count - 1];
                if (r->level == ctx->scope_level && static_cast<uint32_t>(v) <= static_cast<uint32_t>(r->n))
                    p = &r->slots[v];
            }
        }
        if (!p) {
            if (cache.epoch != epoch) return false;
            p = cache.cell;
            LM_ASSERT(p && p == source_variable<SRC>(ctx, v));
        }
        value_cell c = *p;
        if (!cell_is_int(c)) return false;
        *out = cell_int64(c);
        return true;
    }
}

// The ends of a statement's short way that call out, kept out of it so that it
// needs no registers of its own: the release of a variable's old object, a return.
[[gnu::noinline]] int release_and_continue(value_cell old) {
    cell_release(old);
    return true;
}
[[gnu::noinline]] int return_and_continue(script_context* ctx) {
    if (return_from_record(ctx)) return VMRAN_QUIET;
    ctl_return(ctx);
    return VMRAN_LOOK;
}

// A source line and a statement folding two simple operands (a line of its own,
// its expression in frames of its own), at its shortest: every name it uses found
// before and still where it was, the source file the current one. Anything else
// goes to run_expr, which finds them again or leaves the words to the general way.
// MARKS: the line pushes markers that stay on the stack (o.shape.tails), which
// with a pushed value are all that need room there.
template <int SA, int SB, int SINK, int FK, bool MARKS>
int run_stmt(script_context* ctx, vm_op& o) {
    constexpr vm_run_fn full = &run_expr<SA, SB, SINK, false, false, true, FK>;
    LM_ASSERT(MARKS == (o.shape.tails != 0));
    if (((SINK == VMSINK_PUSH || MARKS) && ctx->stack_top - ctx->stack_limit < RUN_ROOM) ||
        !cell_is_name(ctx->source_file, o.shape.file) || o.cache.bound_checked != g_binding_epoch)
        return full(ctx, o);
    if constexpr (SINK == VMSINK_PUSH)
        if (o.shape.ret_file) return full(ctx, o);
    uint64_t epoch = g_array_epoch;
    int64_t l, r;
    if (!cached_int<SA>(ctx, o.cache.a, o.shape.a, epoch, &l) || !cached_int<SB>(ctx, o.cache.b, o.shape.b, epoch, &r))
        return full(ctx, o);
    value_cell v = fold_cell<FK>(o.shape.op, l, r);
    if constexpr (SINK == VMSINK_IF) {
        uint32_t target = o.cache.label_target;
        if (target == 0) return full(ctx, o);
        line_enter<true>(ctx, o.shape.line, MARKS ? o.shape.tails : 0);
        if (condition_jumps(cell_int64(v), o.shape.sink_arg != 0)) ctx->pc = static_cast<int32_t>(target);
        return VMRAN_QUIET;
    } else if constexpr (SINK == VMSINK_STORE) {
        if (o.cache.sink.epoch != epoch) return full(ctx, o);
        value_cell* store = o.cache.sink.cell;
        LM_ASSERT(store && store == store_variable(ctx, o.shape.sink_arg, o.shape.name, false));
        line_enter<true>(ctx, o.shape.line, MARKS ? o.shape.tails : 0);
        value_cell old = *store;
        *store = v;
        ctx->vars_changed = 1;
        if (cell_is_ref(old)) return release_and_continue(old);
        return VMRAN_QUIET;
    } else {
        line_enter<true>(ctx, o.shape.line, MARKS ? o.shape.tails : 0);
        ctx->stack_top[-1] = v;
        ctx->stack_top--;
        if (o.shape.then_return) return return_and_continue(ctx);
        return VMRAN_QUIET;
    }
}

// A source line and one simple operand pushed (perhaps then a source line and
// _return), at its shortest as run_stmt: an integer from a name found before.
template <int SA>
int run_push_short(script_context* ctx, vm_op& o) {
    constexpr vm_run_fn full = &run_expr<SA, VMSRC_NONE, VMSINK_PUSH, false, false, true>;
    int64_t v;
    if (ctx->stack_top - ctx->stack_limit < RUN_ROOM || !cell_is_name(ctx->source_file, o.shape.file) ||
        o.cache.bound_checked != g_binding_epoch ||
        (o.shape.ret_file && !cell_is_name(ctx->source_file, o.shape.ret_file)) ||
        !cached_int<SA>(ctx, o.cache.a, o.shape.a, g_array_epoch, &v))
        return full(ctx, o);
    line_enter<true>(ctx, o.shape.line, o.shape.tails);
    ctx->stack_top[-1] = cell_from_int64(v);
    ctx->stack_top--;
    if (!o.shape.then_return) return VMRAN_QUIET;
    if (o.shape.ret_file) ctx->line = o.shape.ret_line;
    return return_and_continue(ctx);
}

// `_call` of a script label: as `_call` does after pushing and popping the name.
int run_call(script_context* ctx, vm_op& o) {
    if (ctx->stack_top <= ctx->stack_limit) return false;
    if (!record_bound(o) || o.cache.label_target == 0) return false;
    uint32_t target = o.cache.label_target;
    ctl_enter_routine(ctx, static_cast<int32_t>(target));
    return true;
}

int run_markers(script_context* ctx, vm_op& o) {
    if (!run_room(ctx)) return false;
    vm_push_markers_in_room(ctx, o.shape.tails);
    return VMRAN_QUIET;
}

// A call of a script label with one argument computed by a simple expression: as
// _tail, the expression and _call do, without the dispatch in between.
template <int SA, int SB, int FK>
int run_call1(script_context* ctx, vm_op& o) {
    if (!run_room(ctx)) return false;
    if (o.shape.has_line && !line_file_current(ctx, cell_ref_index(o.shape.file))) return false;
    if (!record_bound(o)) return false;
    uint32_t target = o.cache.label_target;
    if (target == 0) return false;
    value_cell r;
    if (!expr_value<SA, SB, FK>(ctx, o, &r)) return false;
    // The source line and the markers before the call.
    if (o.shape.has_line) ctx->line = o.shape.line;
    vm_push_markers_in_room(ctx, o.shape.tails);
    if (SB == VMSRC_NONE && cell_is_ref(r)) cell_addref(r);
    // The usual case without the frame: the record takes the argument, and the
    // return depth is the depth below the frame.
    if (call_record_push_one(ctx, r, g_name_retpc, ctx->pc, g_name_retsp, vm_depth(ctx))) {
        ctx->pc = static_cast<int32_t>(target);
        return true;
    }
    vm_push_marker_in_room(ctx);
    ctx->stack_top[-1] = r;
    ctx->stack_top--;
    ctl_enter_routine(ctx, static_cast<int32_t>(target));
    return true;
}

// An operator word on the frame on top: two integers, or one and the immediate
// (IMM), folded in place over the marker as the word does; then the source line
// and the _return that follow it, if the record has them.
template <bool IMM, int FK>
int run_fold(script_context* ctx, vm_op& o) {
    constexpr int32_t below = IMM ? 1 : 2;
    value_cell* top = ctx->stack_top;
    if (!frame_marker_at(ctx, below) || !cell_is_int(top[0])) return false;
    if constexpr (!IMM)
        if (!cell_is_int(top[1])) return false;
    if (o.shape.has_line && (!run_room(ctx) || !line_file_current(ctx, cell_ref_index(o.shape.file)))) return false;
    int64_t l = cell_int64(top[below - 1]);
    int64_t r = IMM ? int64_t{o.shape.b} : cell_int64(top[0]);
    frame_close(ctx, top + below);
    top[below] = fold_cell<FK>(o.shape.op, l, r);
    ctx->stack_top = top + below;
    if (o.shape.has_line) line_enter<true>(ctx, o.shape.line, o.shape.tails);
    if (o.shape.then_return) return return_and_continue(ctx);
    return VMRAN_QUIET;
}

// The end of a call's short way where no call record can stand for its scope yet:
// the argument in a frame of its own, entered as `_call` enters a routine.
[[gnu::noinline]] int enter_with_argument(script_context* ctx, value_cell arg, uint32_t target) {
    vm_push_marker_in_room(ctx);
    ctx->stack_top[-1] = arg;
    ctx->stack_top--;
    ctl_enter_routine(ctx, static_cast<int32_t>(target));
    return true;
}

// A call of a script label with one argument folded from two simple operands, at
// its shortest (as run_stmt): anything else goes to run_call1. LINE: the record
// has a source line (o.shape.has_line).
template <int SA, int SB, int FK, bool LINE>
int run_call1_short(script_context* ctx, vm_op& o) {
    constexpr vm_run_fn full = &run_call1<SA, SB, FK>;
    LM_ASSERT(LINE == (o.shape.has_line != 0));
    if (ctx->stack_top - ctx->stack_limit < RUN_ROOM || o.cache.bound_checked != g_binding_epoch ||
        (LINE && !cell_is_name(ctx->source_file, o.shape.file)))
        return full(ctx, o);
    uint32_t target = o.cache.label_target;
    uint64_t epoch = g_array_epoch;
    int64_t l, r;
    if (target == 0 || !cached_int<SA>(ctx, o.cache.a, o.shape.a, epoch, &l) ||
        !cached_int<SB>(ctx, o.cache.b, o.shape.b, epoch, &r))
        return full(ctx, o);
    value_cell v = fold_cell<FK>(o.shape.op, l, r);
    if constexpr (LINE) ctx->line = o.shape.line;
    vm_push_markers_in_room(ctx, o.shape.tails);
    if (call_record_push_one(ctx, v, g_name_retpc, ctx->pc, g_name_retsp, vm_depth(ctx))) {
        ctx->pc = static_cast<int32_t>(target);
        return VMRAN_QUIET;
    }
    return enter_with_argument(ctx, v, target);
}

template <int I>
constexpr vm_run_fn call1_instance() {
    constexpr int line = I % 2, fk = I / 2 % FOLD_KINDS, sb = (I / 2 / FOLD_KINDS) % 4, sa = I / 2 / FOLD_KINDS / 4;
    if constexpr (sa == VMSRC_NONE || sa > VMSRC_INT || (sb == VMSRC_NONE && fk != FOLD_ANY))
        return nullptr;
    else if constexpr (sb == VMSRC_NONE)
        return &run_call1<sa, sb, fk>;
    else
        return &run_call1_short<sa, sb, fk, line != 0>;
}
template <int... I>
constexpr auto call1_table(std::integer_sequence<int, I...>) {
    return std::array<vm_run_fn, sizeof...(I)>{call1_instance<I>()...};
}
constexpr auto call1_handlers = call1_table(std::make_integer_sequence<int, 16 * FOLD_KINDS * 2>{});
template <int... K>
constexpr auto fold_table(std::integer_sequence<int, K...>) {
    return std::array<vm_run_fn, 2 * sizeof...(K)>{&run_fold<false, K>..., &run_fold<true, K>...};
}
constexpr auto fold_handlers = fold_table(std::make_integer_sequence<int, FOLD_KINDS>{});

int run_return(script_context* ctx, vm_op&) { return return_and_continue(ctx); }

// The table of run_expr instances, indexed by the record's shape.
constexpr int expr_index(int sa, int sb, int sink, bool top, bool shared, bool line) {
    return ((((sa * 4 + sb) * 3 + sink) * 2 + (top ? 1 : 0)) * 2 + (shared ? 1 : 0)) * 2 + (line ? 1 : 0);
}
constexpr int EXPR_SHAPES = expr_index(3, 3, 2, true, true, true) + 1;

template <int I>
constexpr vm_run_fn expr_instance() {
    constexpr int line = I % 2, shared = (I / 2) % 2, top = (I / 4) % 2, sink = (I / 8) % 3;
    constexpr int sb = (I / 24) % 4, sa = I / 96;
    if constexpr (sa == VMSRC_NONE || sa > VMSRC_INT)
        return nullptr;
    else
        return &run_expr<sa, sb, sink, top != 0, shared != 0, line != 0>;
}

template <int... I>
constexpr auto expr_table(std::integer_sequence<int, I...>) {
    return std::array<vm_run_fn, sizeof...(I)>{expr_instance<I>()...};
}
constexpr auto expr_handlers = expr_table(std::make_integer_sequence<int, EXPR_SHAPES>{});

// The statements of a line of their own (a source line, an expression in frames of
// its own) that fold with one of the common operators: instances of their own.
template <int I>
constexpr vm_run_fn expr_fold_instance() {
    constexpr int marks = I % 2, fk = I / 2 % (FOLD_KINDS - 1) + 1, sink = (I / 2 / (FOLD_KINDS - 1)) % 3;
    constexpr int sb = (I / 2 / (FOLD_KINDS - 1) / 3) % 3 + 1, sa = I / 2 / (FOLD_KINDS - 1) / 9 + 1;
    return &run_stmt<sa, sb, sink, fk, marks != 0>;
}
template <int... I>
constexpr auto expr_fold_table(std::integer_sequence<int, I...>) {
    return std::array<vm_run_fn, sizeof...(I)>{expr_fold_instance<I>()...};
}
constexpr auto expr_fold_handlers = expr_fold_table(std::make_integer_sequence<int, 3 * 3 * 3 * (FOLD_KINDS - 1) * 2>{});
static_assert(VMSRC_VAR == 1 && VMSRC_INT == 3 && VMSINK_STORE == 2);

}  // namespace

vm_run_fn vm_run_handler(const vm_shape& s) {
    switch (s.kind) {
    case VMOP_RUN:
        if (!s.expr) return &run_line;
        if (bool top = s.frame == VMFRAME_TOP || s.sink == VMSINK_STORE;
            !(top && !s.shared) && s.has_line && s.src_a != VMSRC_NONE && s.src_b != VMSRC_NONE) {
            // A shared frame runs as no frame of its own does (run_expr tests TOP && !SHARED).
            if (int fk = fold_kind_of(s.op); fk != FOLD_ANY)
                return expr_fold_handlers[((((s.src_a - 1) * 3 + (s.src_b - 1)) * 3 + s.sink) * (FOLD_KINDS - 1) + fk - 1) * 2 +
                                          (s.tails != 0)];
        }
        if (bool top = s.frame == VMFRAME_TOP; !(top && !s.shared) && s.has_line && s.sink == VMSINK_PUSH &&
                                                s.src_b == VMSRC_NONE) {
            if (s.src_a == VMSRC_VAR) return &run_push_short<VMSRC_VAR>;
            if (s.src_a == VMSRC_ARG) return &run_push_short<VMSRC_ARG>;
        }
        return expr_handlers[expr_index(s.src_a, s.src_b, s.sink, s.frame == VMFRAME_TOP || s.sink == VMSINK_STORE,
                                        s.shared != 0, s.has_line != 0)];
    case VMOP_CALL: return &run_call;
    case VMOP_RETURN: return &run_return;
    case VMOP_MARKERS: return &run_markers;
    case VMOP_CALL1: {
        int fk = s.src_b == VMSRC_NONE ? FOLD_ANY : fold_kind_of(s.op);
        return call1_handlers[((s.src_a * 4 + s.src_b) * FOLD_KINDS + fk) * 2 + (s.has_line != 0)];
    }
    case VMOP_FOLD: return fold_handlers[(s.src_b == VMSRC_INT ? FOLD_KINDS : 0) + fold_kind_of(s.op)];
    default: return nullptr;
    }
}

void vm_run(script_context* ctx) {
    g_context = ctx;
    vm_op* ops = vm_ops_current(ctx);
    for (;;) {
        // Between two instructions: yield, and the subsystems' work (the input field, triggers).
        // Nothing of that is due on most steps: only when the pump countdown runs out
        // or something asked for attention (see window_yield_skippable).
        bool due = window_yield_counter == 0 || window_attention_wanted();
        if (due) {
            if (window_yield(ctx, true)) return;  // also the stop-code test
            bool dispatched = window_between_steps(ctx);
            window_attention_refresh(ctx);
            if (dispatched) continue;
        }
        // Decoded runs go the short way, one after another, while nothing wants
        // attention. Each counts as its words; a message pump falling due inside one
        // is made right after it, as above, without leaving the loop.
        uint32_t first = static_cast<uint32_t>(ctx->pc);
        const uint32_t code_count = static_cast<uint32_t>(ctx->code_count);
        if (ops && first < code_count && ops[first].run && !window_attention_wanted()) {
            // Words left before the next pump (the yield above counted one step of the
            // first record's words): the loop counts down the first LOOK_WORDS of them
            // and leaves the excess, if any, for a look at the attention flag outside
            // it, so that other threads' requests wait no longer than that however
            // rare pumps are made.
            int32_t counter, excess;
            loop_countdown(window_yield_counter + int64_t{due ? 1 : 0}, &counter, &excess);
            // The words run since `counter` was last set are counted - counter.
            int32_t counted = counter;
            uint64_t steps = 0;
            // A yield was made here; it counted the coming step when no record has
            // run since (every record takes at least one word off the counter).
            bool pumped = false;
            bool dispatched = false;
            uint32_t pc = first;
            for (;;) {
                vm_op& o = ops[pc];
                vm_run_fn run = o.run;
                if (!run) break;
                int32_t words = o.shape.words;
                ctx->pc = static_cast<int32_t>(pc) + words;
                // Only a record that ran through code able to ask for attention
                // (an error, a release, the general `_return`) is followed by a look
                // at the flag; requests from other threads wait for the next pump or look.
                int ran = run(ctx, o);
                if (ran != VMRAN_QUIET) [[unlikely]] {
                    if (ran == VMRAN_NOT) {
                        ctx->pc = static_cast<int32_t>(pc);
                        break;
                    }
                    if (window_attention_wanted()) {
                        counter -= words;
                        break;
                    }
                }
                LM_ASSERT(ctx->stack_top >= ctx->stack_limit && ctx->stack_top <= ctx->stack_base);
                counter -= words;
                if (counter <= 0) [[unlikely]] {
                    if (excess > 0) break;  // the look, before the pump is due
                    steps += static_cast<uint64_t>(counted - counter);
                    counted = counter;
                    window_yield_counter = 0;
                    if (window_yield(ctx, true)) {
                        ctx->step_count += steps;
                        return;
                    }
                    pumped = true;
                    if (window_attention_wanted()) {
                        dispatched = window_between_steps(ctx);
                        window_attention_refresh(ctx);
                        if (dispatched || window_attention_wanted()) break;
                    }
                    loop_countdown(window_yield_counter + int64_t{1}, &counter, &excess);
                    counted = counter;
                }
                pc = static_cast<uint32_t>(ctx->pc);
                if (pc >= code_count) break;
            }
            bool yielded = pumped && counter == counted;
            int32_t left = counter + excess;
            steps += static_cast<uint64_t>(counted - counter);
            ctx->step_count += steps;
            if (dispatched) continue;
            if (yielded) {
                due = true;  // the next word goes the general way, its yield made
            } else if (steps != 0) {
                window_yield_counter = left > 0 ? left : 0;
                continue;
            }
        }
        if (!due) window_yield_counter--;
        if (!vm_step_word(ctx)) return;
        if (ctx->ops_serial != ctx->code_serial) ops = vm_ops_current(ctx);
    }
}
