#include "engine/interpreter.h"

#include <array>
#include <utility>

#include "engine/array.h"
#include "engine/array_keywords.h"
#include "engine/clock.h"
#include "engine/code_decoder.h"
#include "engine/control_words.h"
#include "engine/math_keywords.h"
#include "engine/operators.h"
#include "engine/variables.h"
#include "engine/yield.h"

namespace {

// Pushes an instruction's operand: a 23-bit immediate, a name reference, or nothing.
inline bool push_operand(script_context* ctx, uint32_t operand) {
    if (operand & 0x800000u) {
        int32_t imm = static_cast<int32_t>(operand << 9) >> 9;
        vm_push(ctx, cell_from_int32(imm));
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

// A bound script label's target, or 0 when the general path must decide.
inline uint32_t plain_label_target(uint32_t name) {
    object_slot* s = obj_live_slot(name);
    if (!s || s->kind != OBJ_STRING || !(s->flags & SLOT_LABEL)) return 0;
    uint32_t target = s->label_or_common_hi;
    if ((target & CELL_TAG_MASK) == CELL_TAG_REF) return 0;
    return target;
}

// The common cases of the busiest opcodes, done without pushing the operand. Each
// leaves the stack, the references and the variables exactly as the general path
// would; anything unusual (a missing frame, an object to expand, a name that is not
// a plain variable or label, an error to raise) returns false for the general path.
inline bool vm_fast_step(script_context* ctx, uint32_t op, uint32_t operand) {
    value_cell* top = ctx->stack_top;
    bool immediate = (operand & 0x800000u) != 0;
    switch (op) {
    case 1:
        // A label word pushes its name and pops it again: nothing changes.
        if (immediate || operand == 0 || top <= ctx->stack_limit) return false;
        return true;
    case 5:
        if (operand != 0) return false;
        vm_push_marker(ctx);
        return true;
    case 11:
        if (operand != 0) return false;
        vm_push_marker(ctx);
        vm_push_marker(ctx);
        return true;
    case 2:
    case 12:
    case 13:
        // _line with an unchanged source file.
        if (!immediate || top >= ctx->stack_base || !cells_equal(top[0], ctx->source_file)) return false;
        ctx->line = static_cast<int32_t>(operand << 9) >> 9;
        ctx->stack_top = top + 1;
        cell_release(top[0]);
        if (op >= 12) vm_push_marker(ctx);
        if (op == 13) vm_push_marker(ctx);
        return true;
    case 8:
    case 9: {
        // _if / _ifnot on an integer condition and a bound label.
        if (immediate || operand == 0 || top >= ctx->stack_base || !cell_is_int(top[0])) return false;
        uint32_t target = plain_label_target(operand);
        if (target == 0) return false;
        bool jump = (cell_int64(top[0]) != 0) == (op == 8);
        ctx->stack_top = top + 1;
        if (jump) ctx->pc = static_cast<int32_t>(target);
        return true;
    }
    case 18: {
        // at of one plain variable or numbered argument holding no array or timer.
        if (operand == 0 || !frame_marker_at(ctx, 0)) return false;
        value_cell* p;
        if (immediate) {
            p = variable_find(ctx, cell_from_int32(static_cast<int32_t>(operand << 9) >> 9));
        } else {
            object_slot* s = obj_live_slot(operand);
            int32_t level;
            p = s ? variable_find_cached(ctx, s, &level) : nullptr;
        }
        if (!p) return false;
        value_cell v = *p;
        if (object_slot* vs = obj_live_cell(v)) {
            if (vs->kind == OBJ_ARRAY || vs->kind == OBJ_TIMER) return false;
            vs->references++;
        }
        ctx->marker_depth = static_cast<int32_t>(top[0].lo);
        top[0] = v;
        return true;
    }
    case 20:
    case 21:
    case 22: {
        // set / local / global of one plain variable that exists where it is stored.
        if (immediate || operand == 0 || !frame_marker_at(ctx, 1)) return false;
        object_slot* s = obj_live_slot(operand);
        if (!s || (s->flags & SLOT_KEYWORD)) return false;
        int32_t level;
        value_cell* p = variable_find_cached(ctx, s, &level);
        if (!p || (op == 21 && level != ctx->scope_level) || (op == 22 && level != 0)) return false;
        value_cell old = *p;
        *p = top[0];  // the stack's reference moves into the variable
        ctx->marker_depth = static_cast<int32_t>(top[1].lo);
        ctx->stack_top = top + 2;
        ctx->vars_changed = 1;
        cell_release(old);
        return true;
    }
    default:
        break;
    }
    if (op >= 28 && op <= 45) {
        // An operator on two integers.
        if (immediate) {
            if (!frame_marker_at(ctx, 1) || !cell_is_int(top[0])) return false;
            int64_t r = operator_int(static_cast<int32_t>(op), cell_int64(top[0]),
                                     static_cast<int32_t>(operand << 9) >> 9);
            ctx->marker_depth = static_cast<int32_t>(top[1].lo);
            top[1] = cell_from_int64(r);
            ctx->stack_top = top + 1;
            return true;
        }
        if (operand != 0 || !frame_marker_at(ctx, 2) || !cell_is_int(top[0]) || !cell_is_int(top[1])) return false;
        int64_t r = operator_int(static_cast<int32_t>(op), cell_int64(top[1]), cell_int64(top[0]));
        ctx->marker_depth = static_cast<int32_t>(top[2].lo);
        top[2] = cell_from_int64(r);
        ctx->stack_top = top + 2;
        return true;
    }
    return false;
}

// ---- decoded runs ----

// The variable cell of a plain name as `at` finds it, remembered in the run's cache
// until some array changes shape (making a name common counts as one).
[[gnu::noinline]] value_cell* lookup_variable(script_context* ctx, vm_var_cache& cache, uint32_t name) {
    int32_t level;
    value_cell* p = variable_lookup(ctx, cell_ref_index(name), &level);
    if (p) cache = {g_array_epoch, p};
    return p;
}

// The numbered slot k as `_call at` finds it, when `at` is the keyword (checked again
// only after a binding of some name changed).
[[gnu::noinline]] value_cell* lookup_slot_number(script_context* ctx, vm_op& o, vm_var_cache& cache, int32_t k) {
    if (o.at_checked != g_binding_epoch) {
        object_slot* at = obj_live_slot(o.at_name);
        if (!at || at->kind != OBJ_STRING || ((at->flags & SLOT_LABEL) && at->label_or_common_hi != 0) ||
            !(at->flags & SLOT_HANDLER) || at->handler != kw_at)
            return nullptr;
        o.at_checked = g_binding_epoch;
    }
    value_cell* p = variable_find_number(ctx, k);
    if (p) cache = {g_array_epoch, p};
    return p;
}

// The variable a store goes to: a plain variable that exists where set / local /
// global would store it.
[[gnu::noinline]] value_cell* lookup_store(script_context* ctx, vm_op& o) {
    object_slot* s = obj_live_slot(o.name);
    if (!s || s->kind != OBJ_STRING || (s->flags & SLOT_KEYWORD)) return nullptr;
    int32_t level;
    value_cell* p = variable_lookup(ctx, cell_ref_index(o.name), &level);
    if (!p || (o.sink_arg == 21 && level != ctx->scope_level) || (o.sink_arg == 22 && level != 0)) return nullptr;
    o.cache_sink = {g_array_epoch, p};
    return p;
}

// The value of a simple operand, or false when only the general path can tell (a
// missing variable, an array or timer that `at` would expand, an `at` that is not
// the keyword).
template <int SRC>
[[gnu::always_inline]] inline bool source_value(script_context* ctx, vm_op& o, vm_var_cache& cache, int32_t v,
                                                value_cell* out) {
    if constexpr (SRC == VMSRC_INT) {
        *out = cell_from_int32(v);
        return true;
    } else {
        value_cell* p;
        if (cache.epoch == g_array_epoch && (SRC == VMSRC_VAR || o.at_checked == g_binding_epoch))
            p = cache.cell;
        else if constexpr (SRC == VMSRC_VAR)
            p = lookup_variable(ctx, cache, static_cast<uint32_t>(v));
        else
            p = lookup_slot_number(ctx, o, cache, v);
        if (!p) return false;
        value_cell c = *p;
        if (cell_is_ref(c)) {
            object_slot* vs = obj_live_cell(c);
            if (vs && (vs->kind == OBJ_ARRAY || vs->kind == OBJ_TIMER)) return false;
        }
        *out = c;
        return true;
    }
}

// The label a run's name is bound to, read again only after a binding changed.
inline uint32_t op_label_target(vm_op& o) {
    if (o.label_checked != g_binding_epoch) {
        o.label_target = plain_label_target(o.name);
        o.label_checked = g_binding_epoch;
    }
    return o.label_target;
}

// The integer operators the runs fold inline; the rest go through operator_int.
[[gnu::always_inline]] inline int64_t fold_int(uint32_t op, int64_t l, int64_t r) {
    switch (op) {
    case 28: return static_cast<int64_t>(static_cast<uint64_t>(l) + static_cast<uint64_t>(r));
    case 29: return static_cast<int64_t>(static_cast<uint64_t>(l) - static_cast<uint64_t>(r));
    case 33: return l == r;
    case 34: return l != r;
    case 35: return l < r;
    case 36: return l > r;
    case 37: return l <= r;
    case 38: return l >= r;
    default: return operator_int(static_cast<int32_t>(op), l, r);
    }
}

inline void push_marker_inline(script_context* ctx) {
    value_cell* top = ctx->stack_top - 1;
    *top = value_cell{static_cast<uint32_t>(ctx->marker_depth), CELL_MARKER_HI};
    ctx->stack_top = top;
    ctx->marker_depth = static_cast<int32_t>(ctx->stack_base - top);
}

// Cells a decoded run may need on the stack at its peak.
constexpr int32_t RUN_ROOM = 8;

inline bool run_room(const script_context* ctx) { return ctx->stack_top - ctx->stack_limit >= RUN_ROOM; }

// The source line part of a run: whether its file is the current one, and its effect.
inline bool line_matches(const script_context* ctx, const vm_op& o) {
    return cells_equal(cell_ref_index(o.file), ctx->source_file);
}
inline void line_apply(script_context* ctx, const vm_op& o) {
    ctx->line = o.line;
    for (int i = 0; i < o.tails; i++) push_marker_inline(ctx);
}

// A run of a label word and / or a source line, without an expression; perhaps
// followed by _return.
bool run_line(script_context* ctx, vm_op& o) {
    if (!run_room(ctx)) return false;
    if (o.has_line) {
        if (!line_matches(ctx, o)) return false;
        line_apply(ctx, o);
    }
    if (o.then_return) ctl_return(ctx);
    return true;
}

// An operator word on a frame of two integers, or of one with the immediate.
bool run_operator(script_context* ctx, vm_op& o) {
    value_cell* top = ctx->stack_top;
    if (top <= ctx->stack_limit) return false;
    if (o.src_b == VMSRC_INT) {
        if (!frame_marker_at(ctx, 1) || !cell_is_int(top[0])) return false;
        ctx->marker_depth = static_cast<int32_t>(top[1].lo);
        top[1] = cell_from_int64(fold_int(o.op, cell_int64(top[0]), o.b));
        ctx->stack_top = top + 1;
        return true;
    }
    if (!frame_marker_at(ctx, 2) || !cell_is_int(top[0]) || !cell_is_int(top[1])) return false;
    ctx->marker_depth = static_cast<int32_t>(top[2].lo);
    top[2] = cell_from_int64(fold_int(o.op, cell_int64(top[1]), cell_int64(top[0])));
    ctx->stack_top = top + 2;
    return true;
}

// The value of a record's expression: operand A, or A folded with operand B (two
// integers); false when only the general path can tell.
template <int SA, int SB>
[[gnu::always_inline]] inline bool expr_value(script_context* ctx, vm_op& o, value_cell* out) {
    value_cell r;
    if (!source_value<SA>(ctx, o, o.cache_a, o.a, &r)) return false;
    if constexpr (SB != VMSRC_NONE) {
        value_cell b;
        if (!cell_is_int(r) || !source_value<SB>(ctx, o, o.cache_b, o.b, &b) || !cell_is_int(b)) return false;
        r = cell_from_int64(fold_int(o.op, cell_int64(r), cell_int64(b)));
    }
    *out = r;
    return true;
}

// A run with an expression: operand A, optionally operator and operand B, then the
// sink; with or without a leading source line; TOP when the expression's frame is
// the marker on top (its own operator frame, or the frame of a store); SHARED when
// that marker is the one the line word pushes.
template <int SA, int SB, int SINK, bool TOP, bool SHARED, bool LINE>
bool run_expr(script_context* ctx, vm_op& o) {
    if (!run_room(ctx)) return false;
    if constexpr (LINE)
        if (!line_matches(ctx, o)) return false;
    if constexpr (TOP && !SHARED)
        if (!frame_marker_at(ctx, 0)) return false;
    value_cell r;
    if (!expr_value<SA, SB>(ctx, o, &r)) return false;
    [[maybe_unused]] value_cell* store = nullptr;
    [[maybe_unused]] uint32_t target = 0;
    if constexpr (SINK == VMSINK_IF) {
        target = op_label_target(o);
        if (target == 0 || !cell_is_int(r)) return false;
    } else if constexpr (SINK == VMSINK_STORE) {
        store = o.cache_sink.epoch == g_array_epoch ? o.cache_sink.cell : lookup_store(ctx, o);
        if (!store) return false;
    }
    // Nothing can fail from here on.
    if constexpr (LINE) line_apply(ctx, o);
    value_cell* top = ctx->stack_top;
    if constexpr (SINK == VMSINK_PUSH) {
        if (cell_is_ref(r)) cell_addref(r);
        if constexpr (TOP && !SHARED) {
            ctx->marker_depth = static_cast<int32_t>(top[0].lo);
            top[0] = r;
        } else {
            ctx->stack_top = top - 1;
            top[-1] = r;
        }
    } else if constexpr (SINK == VMSINK_IF) {
        if constexpr (TOP && !SHARED) {
            ctx->marker_depth = static_cast<int32_t>(top[0].lo);
            ctx->stack_top = top + 1;
        }
        if ((cell_int64(r) != 0) == (o.sink_arg != 0)) ctx->pc = static_cast<int32_t>(target);
    } else {
        if (cell_is_ref(r)) cell_addref(r);
        value_cell old = *store;
        *store = r;
        if constexpr (TOP && !SHARED) {
            ctx->marker_depth = static_cast<int32_t>(top[0].lo);
            ctx->stack_top = top + 1;
        }
        ctx->vars_changed = 1;
        if (cell_is_ref(old)) cell_release(old);
    }
    return true;
}

// `_call` of a script label: as `_call` does after pushing and popping the name.
bool run_call(script_context* ctx, vm_op& o) {
    if (ctx->stack_top <= ctx->stack_limit) return false;
    uint32_t target = op_label_target(o);
    if (target == 0) return false;
    ctl_enter_routine(ctx, static_cast<int32_t>(target));
    return true;
}

bool run_markers(script_context* ctx, vm_op& o) {
    if (!run_room(ctx)) return false;
    for (int i = 0; i < o.tails; i++) push_marker_inline(ctx);
    return true;
}

// A call of a script label with one argument computed by a simple expression: as
// _tail, the expression and _call do, without the dispatch in between.
template <int SA, int SB>
bool run_call1(script_context* ctx, vm_op& o) {
    if (!run_room(ctx)) return false;
    uint32_t target = op_label_target(o);
    if (target == 0) return false;
    value_cell r;
    if (!expr_value<SA, SB>(ctx, o, &r)) return false;
    if (cell_is_ref(r)) cell_addref(r);
    push_marker_inline(ctx);
    ctx->stack_top[-1] = r;
    ctx->stack_top--;
    ctl_enter_routine(ctx, static_cast<int32_t>(target));
    return true;
}

template <int I>
constexpr vm_run_fn call1_instance() {
    constexpr int sa = I / 4, sb = I % 4;
    if constexpr (sa == VMSRC_NONE || sa > VMSRC_INT)
        return nullptr;
    else
        return &run_call1<sa, sb>;
}
template <int... I>
constexpr auto call1_table(std::integer_sequence<int, I...>) {
    return std::array<vm_run_fn, sizeof...(I)>{call1_instance<I>()...};
}
constexpr auto call1_handlers = call1_table(std::make_integer_sequence<int, 16>{});

bool run_return(script_context* ctx, vm_op&) {
    ctl_return(ctx);
    return true;
}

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

// Runs the one word at the program counter; false when the run ends here (END, the
// end of the code, or a stop raised while pushing the operand).
bool vm_step_word(script_context* ctx) {
    if (static_cast<uint32_t>(ctx->pc) >= static_cast<uint32_t>(ctx->code_count)) return false;  // ran past the code
    code_word w = ctx->code[ctx->pc++];
    ctx->step_count++;
    uint32_t tag = w & CELL_TAG_MASK;
    if (tag != CELL_TAG_REF) {
        if (tag == 0)
            vm_push(ctx, value_cell{w, 0});
        else if (tag == CELL_TAG_NEG)
            vm_push(ctx, value_cell{w, 0xFFFFFFFFu});
        else
            vm_push(ctx, cell_from_word(ctx, w));
        return true;
    }
    uint32_t op = (w >> 24) & 0x3F;
    uint32_t operand = w & 0xFFFFFFu;
    if (op - 1 >= 61) {  // opcodes 0, 62 and 63
        if (op == 0) {
            if (operand == 0) return false;
            value_cell ref = cell_ref_index(operand);
            // The source file name followed by its line word, the file unchanged: the
            // name would be pushed and popped again at once. The line word still
            // counts as a step of its own.
            if (cells_equal(ref, ctx->source_file) && static_cast<uint32_t>(ctx->pc) < static_cast<uint32_t>(ctx->code_count)) {
                code_word next = ctx->code[ctx->pc];
                uint32_t next_op = (next >> 24) & 0x3F;
                if ((next & CELL_TAG_MASK) == CELL_TAG_REF && (next & 0x800000u) &&
                    (next_op == 2 || next_op == 12 || next_op == 13) && window_yield_skippable()) {
                    ctx->pc++;
                    ctx->step_count++;
                    ctx->line = static_cast<int32_t>(next << 9) >> 9;
                    if (next_op >= 12) vm_push_marker(ctx);
                    if (next_op == 13) vm_push_marker(ctx);
                    return true;
                }
            }
            cell_addref(ref);
            vm_push(ctx, ref);
        } else if (op == 63) {
            vm_push(ctx, cell_from_int32(static_cast<int32_t>((operand >> 16) & 0xFF)));
            vm_push(ctx, cell_from_int32(static_cast<int32_t>((operand >> 8) & 0xFF)));
            vm_push(ctx, cell_from_int32(static_cast<int32_t>(operand & 0xFF)));
        } else {
            vm_push(ctx, cell_from_int32(static_cast<int32_t>((operand >> 8) & 0xFF)));
            vm_push(ctx, cell_from_int32(static_cast<int32_t>(operand & 0xFF)));
        }
        return true;
    }
    if (vm_fast_step(ctx, op, operand)) return true;
    if (!push_operand(ctx, operand)) return false;
    switch (op) {
    case 1: ctl_label(ctx); break;
    case 2: ctl_line(ctx); break;
    case 3: ctl_call(ctx); break;
    case 4: ctl_pop(ctx); break;
    case 5: vm_push_marker(ctx); break;
    case 6:
        // A call that replaced the program (scriptlink) emptied the stack: there
        // is no frame left to pop.
        ctx->program_replaced = 0;
        ctl_call(ctx);
        if (ctx->stop_code == 0 && !ctx->program_replaced) ctl_pop(ctx);
        break;
    case 7: ctl_goto(ctx); break;
    case 8: ctl_if(ctx, true, false); break;
    case 9: ctl_if(ctx, false, false); break;
    case 10: ctl_return(ctx); break;
    case 11: vm_push_marker(ctx); vm_push_marker(ctx); break;
    case 12: ctl_line(ctx); vm_push_marker(ctx); break;
    case 13: ctl_line(ctx); vm_push_marker(ctx); vm_push_marker(ctx); break;
    case 14: ctl_idlegoto(ctx); break;
    case 15: ctl_if(ctx, true, true); break;
    case 16: ctl_if(ctx, false, true); break;
    case 17: vm_push(ctx, NIL_CELL); break;
    case 18: kw_at(ctx); break;
    case 19: kw_array(ctx); break;
    case 20: kw_set(ctx); break;
    case 21: kw_local(ctx); break;
    case 22: kw_global(ctx); break;
    case 23: kw_strcat(ctx); break;
    case 24: kw_not(ctx); break;
    case 25: kw_lognot(ctx); break;
    case 26: kw_negate(ctx); break;
    case 27: kw_positive(ctx); break;
    default:
        if (op >= 28 && op <= 45)
            vm_operator(ctx, static_cast<int>(op));
        else
            error_raise(ctx, ERR_BADCOMMANDTOKEN);
        break;
    }
    return true;
}

}  // namespace

vm_run_fn vm_run_handler(const vm_op& o) {
    switch (o.kind) {
    case VMOP_RUN:
        if (!o.expr) return &run_line;
        return expr_handlers[expr_index(o.src_a, o.src_b, o.sink, o.frame == VMFRAME_TOP || o.sink == VMSINK_STORE,
                                        o.shared != 0, o.has_line != 0)];
    case VMOP_CALL: return &run_call;
    case VMOP_RETURN: return &run_return;
    case VMOP_MARKERS: return &run_markers;
    case VMOP_OPERATOR: return &run_operator;
    case VMOP_CALL1: return call1_handlers[o.src_a * 4 + o.src_b];
    default: return nullptr;
    }
}

void vm_run(script_context* ctx) {
    g_context = ctx;
    vm_op* ops = vm_ops_current(ctx);
    for (;;) {
        // Between two instructions: yield, service the input field, dispatch triggers.
        // Nothing of that is due on most steps: only when the pump countdown runs out
        // or something asked for attention (see window_yield_skippable).
        bool due = window_yield_counter == 0 || window_attention.load(std::memory_order_relaxed) != 0;
        if (due) {
            if (window_yield(ctx, true)) return;  // also the stop-code test
            bool dispatched = window_between_steps(ctx);
            window_attention_refresh(ctx);
            if (dispatched) continue;
        }
        // A decoded run goes the short way while nothing wants attention. It counts
        // as its words; a message pump falling due inside it is done right after it.
        uint32_t pc = static_cast<uint32_t>(ctx->pc);
        if (pc < static_cast<uint32_t>(ctx->code_count) && ops) {
            vm_op& o = ops[pc];
            if (o.run && window_attention.load(std::memory_order_relaxed) == 0) {
                int32_t words = o.words;
                ctx->pc = static_cast<int32_t>(pc) + words;
                if (o.run(ctx, o)) {
                    int32_t counted = words - (due ? 1 : 0);  // the yield above counted one
                    window_yield_counter = window_yield_counter > counted ? window_yield_counter - counted : 0;
                    ctx->step_count += static_cast<uint64_t>(words);
                    continue;
                }
                ctx->pc = static_cast<int32_t>(pc);
            }
        }
        if (!due) window_yield_counter--;
        if (!vm_step_word(ctx)) return;
        if (ctx->ops_serial != ctx->code_serial) ops = vm_ops_current(ctx);
    }
}
