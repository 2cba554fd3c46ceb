/*
 * Converts dates and times for scripts, and runs stopwatch timers kept in variables beside one
 * system timer held in a system variable. Apart from the freeing keyword, a handler first unframes
 * its arguments, which gives their count, and then finds them from stack_top[0] upwards. The
 * converters overwrite the arguments with results, while the others drop them. The system-variable
 * handlers serve both directions: no argument means a read that pushes a value, and an argument
 * means an assignment.
 */
#include "data/dates.h"

#include "engine/clock.h"
#include "engine/context.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/object_table.h"
#include "engine/variables.h"

namespace {

// Keeps the low 32 bits, so -1 arrives as 4294967295 and turns back into -1 where a caller casts
// it to int32_t.
uint32_t arg_u32(script_context* ctx, value_cell c) {
    return static_cast<uint32_t>(cell_is_int(c) ? cell_int64(c) : cell_to_int(ctx, c));
}

// Each argument replaced in place by the conversion of its low 32 bits.
void convert_each(script_context* ctx, int32_t (*convert)(uint32_t)) {
    int32_t n = arg_unframe(ctx);
    // Nothing is dropped afterwards: the n arguments stay on the stack as the n results.
    for (int32_t i = 0; i < n; i++) {
        value_cell* arg = &ctx->stack_top[i];
        cell_store(arg, cell_from_int32(convert(arg_u32(ctx, *arg))));
    }
}

int32_t to_seconds(uint32_t v) { return time_hms_to_seconds(static_cast<int32_t>(v)); }
int32_t from_seconds(uint32_t v) { return time_seconds_to_hms(static_cast<int32_t>(v)); }

timer_object* system_timer(script_context* ctx) {
    return obj_record<timer_object>(ctx->sysvars[SV_timer], OBJ_TIMER);
}

// Milliseconds a timer reads, as a signed 32-bit value.
int32_t timer_ms(const timer_object* t) { return static_cast<int32_t>(timer_ms_from_elapsed(timer_elapsed(t))); }

// A new timer in the variable, replacing its value; null when none could be made.
timer_object* new_timer_in(value_cell* variable) {
    uint32_t h = timer_new();
    cell_store(variable, cell_ref(h));
    return obj_record_handle<timer_object>(h, OBJ_TIMER);
}

}  // namespace

void kw_timedatetodays(script_context* ctx) { convert_each(ctx, time_date_to_days); }
void kw_timedaystodate(script_context* ctx) { convert_each(ctx, time_days_to_date); }
void kw_timetoseconds(script_context* ctx) { convert_each(ctx, to_seconds); }
void kw_timefromseconds(script_context* ctx) { convert_each(ctx, from_seconds); }

void kw_timedifference(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    // A missing time counts as midnight.
    int32_t t1 = n > 0 ? static_cast<int32_t>(arg_u32(ctx, ctx->stack_top[0])) : 0;
    int32_t t2 = n > 1 ? static_cast<int32_t>(arg_u32(ctx, ctx->stack_top[1])) : 0;
    // Widened before subtracting, so the difference cannot overflow 32 bits.
    int64_t d = static_cast<int64_t>(time_hms_to_seconds(t2)) - time_hms_to_seconds(t1);
    // Takes the shorter way round midnight: from 84600 s to 1800 s gives -82800, which becomes
    // 3600. Exactly half a day, either way, keeps its sign.
    if (d < -43200) d += 86400;
    if (d > 43200) d -= 86400;
    arg_drop(ctx, n);
    vm_push_int(ctx, static_cast<int32_t>(d));
}

void kw_timerinit(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n != 1) {
        arg_drop(ctx, n);
        return;
    }
    int64_t start = 0;
    timer_object* sys = system_timer(ctx);
    // The system timer's reading is handed over once: with the flag cleared, a further call starts
    // its timer at 0 until the flag is set again.
    if (sys && sys->set) {
        start = timer_ms(sys);
        sys->set = 0;
    }
    if (value_cell* v = variable_find_or_create(ctx, ctx->stack_top[0])) {
        if (timer_object* t = new_timer_in(v)) timer_set(t, start);
    }
    arg_drop(ctx, 1);
}

void kw_timerset(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n == 0) {
        timer_set(system_timer(ctx), 0);
        return;
    }
    value_cell* v = variable_find_or_create(ctx, ctx->stack_top[0]);
    // A variable that holds a "when" trigger keeps it, and nothing happens.
    if (v && !obj_live_of_kind(*v, OBJ_WHEN)) {
        // Null when the variable holds anything other than a timer; that value is then replaced by
        // a new timer.
        timer_object* t = obj_record<timer_object>(*v, OBJ_TIMER);
        bool created = false;
        if (!t) {
            t = new_timer_in(v);
            created = true;
        }
        if (n < 2) {
            timer_set(t, 0);
        } else if (cell_is_integer(ctx->stack_top[1])) {
            // An integer is the new reading in milliseconds; any other value is taken as an on/off
            // switch below.
            timer_set(t, static_cast<int32_t>(arg_u32(ctx, ctx->stack_top[1])));
        } else {
            // A timer made just now starts from 0 before the switch applies, while an existing one
            // keeps its reading.
            if (created) timer_set(t, 0);
            if (cell_to_onoff(ctx, ctx->stack_top[1]) == 0)
                timer_pause(t);
            else
                timer_resume(t);
        }
    }
    arg_drop(ctx, n);
}

void kw_timerfree(script_context* ctx) { variable_free_args(ctx, OBJ_TIMER); }

void kw_var_timer(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n == 0) {
        vm_push_int(ctx, timer_ms(system_timer(ctx)));
        return;
    }
    timer_set(system_timer(ctx), static_cast<int32_t>(arg_u32(ctx, ctx->stack_top[0])));
    arg_drop(ctx, n);
}

void kw_var_timeraw(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n == 0) {
        vm_push_int(ctx, static_cast<int64_t>(clock_now()));
        return;
    }
    // The clock's base time becomes -v; every later reading, and every running
    // timer, moves with it.
    int64_t v = cell_to_int(ctx, ctx->stack_top[0]);
    // Negating in unsigned arithmetic wraps instead of overflowing, so every v is accepted.
    clock_set_base_time(0 - static_cast<uint64_t>(v));
    arg_drop(ctx, n);
}

void kw_var_time(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    // Read-only: an assigned value is dropped without effect.
    if (n == 0)
        vm_push_int(ctx, time_now_hms());
    else
        arg_drop(ctx, n);
}

void kw_var_date(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n == 0)
        vm_push_int(ctx, time_today());
    else
        arg_drop(ctx, n);
}
