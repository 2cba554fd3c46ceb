/*
 * Implements number, random and vector-angle keywords on the script stack. The element-wise ones
 * unframe their arguments and overwrite each in place, so n arguments give n results; the reducing
 * ones read their arguments, drop them and push one value. Random numbers come from one shared
 * 32-bit state: each random_draw advances it, and random_bits, random_fraction and the distinct
 * draws build on that, so the order of draws decides the results. kw_random copies its limits out
 * before it drops the cells they sit in.
 */
#include "engine/math_keywords.h"

#include <cmath>

#include "engine/context.h"
#include "engine/heap.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/object_table.h"
#include "engine/operators.h"
#include "platform/clock.h"

namespace {

constexpr double DEG_TO_RAD = 0.017453292519943295;
constexpr double RAD_TO_DEG = 57.29577951308232;
constexpr double PI = 3.141592653589793;

// The generator's state (script thread only).
uint32_t random_state = 0;

bool degrees_mode(script_context* ctx) { return cell_to_int(ctx, ctx->sysvars[SV_floatdegrees]) != 0; }

void store_float(script_context* ctx, value_cell* c, double y) { cell_store(c, cell_from_double(ctx, y)); }
void store_int(value_cell* c, int64_t v) { cell_store(c, cell_from_int64(v)); }

// Element-wise family: each argument replaced in place by its result.
using element_fn = void (*)(script_context* ctx, value_cell* arg, bool degrees);

void elementwise(script_context* ctx, element_fn fn) {
    int32_t n = arg_unframe(ctx);
    // Also taken after a failed arg_unframe, which returns 0: no cell is touched and nothing is
    // pushed.
    if (n == 0) return;
    bool degrees = degrees_mode(ctx);
    for (int32_t i = 0; i < n; i++) fn(ctx, &ctx->stack_top[i], degrees);
}

double f_sin(double x) { return std::sin(x); }
double f_cos(double x) { return std::cos(x); }
double f_tan(double x) { return std::tan(x); }
double f_asin(double x) { return std::asin(x); }
double f_acos(double x) { return std::acos(x); }
double f_atan(double x) { return std::atan(x); }
double f_sqrt(double x) { return std::sqrt(x); }
double f_exp(double x) { return std::exp(x); }
double f_log(double x) { return std::log(x); }
double f_log10(double x) { return std::log10(x); }
double f_ceil(double x) { return std::ceil(x); }
double f_floor(double x) { return std::floor(x); }
// Halves go away from zero: 2.5 gives floor(3.0) = 3, and -2.5 takes the other branch, -floor(3.0)
// = -3.
double f_round(double x) { return x >= 0 ? std::floor(x + 0.5) : -std::floor(0.5 - x); }

// An angle taken in degrees when the mode is on.
template <double (*F)(double)>
void angle_argument(script_context* ctx, value_cell* c, bool degrees) {
    double x = cell_to_double(ctx, *c);
    if (degrees) x = x * DEG_TO_RAD;
    store_float(ctx, c, F(x));
}
// An angle given back in degrees when the mode is on.
template <double (*F)(double)>
void angle_result(script_context* ctx, value_cell* c, bool degrees) {
    double y = F(cell_to_double(ctx, *c));
    if (degrees) y = y * RAD_TO_DEG;
    store_float(ctx, c, y);
}
template <double (*F)(double)>
void plain_float(script_context* ctx, value_cell* c, bool) {
    store_float(ctx, c, F(cell_to_double(ctx, *c)));
}

void e_abs(script_context* ctx, value_cell* c, bool) {
    if (cell_is_float(*c)) return store_float(ctx, c, std::fabs(cell_to_double(ctx, *c)));
    int64_t v = cell_to_int(ctx, *c);
    // Negating through uint64_t avoids signed overflow for the lowest 64-bit value, which wraps
    // round to itself and stays negative.
    store_int(c, v < 0 ? static_cast<int64_t>(0 - static_cast<uint64_t>(v)) : v);
}
void e_negate(script_context* ctx, value_cell* c, bool) {
    if (cell_is_float(*c)) return store_float(ctx, c, -cell_to_double(ctx, *c));
    store_int(c, static_cast<int64_t>(0 - static_cast<uint64_t>(cell_to_int(ctx, *c))));
}
void e_sgn(script_context* ctx, value_cell* c, bool) {
    if (cell_is_float(*c)) {
        double x = cell_to_double(ctx, *c);
        // A float argument gets a float sign. NaN fails both tests and gives 0.0.
        return store_float(ctx, c, x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0));
    }
    int64_t v = cell_to_int(ctx, *c);
    store_int(c, v > 0 ? 1 : (v < 0 ? -1 : 0));
}
void e_sgnnozero(script_context* ctx, value_cell* c, bool) {
    if (cell_is_float(*c)) return store_float(ctx, c, cell_to_double(ctx, *c) < 0 ? -1.0 : 1.0);
    store_int(c, cell_to_int(ctx, *c) < 0 ? -1 : 1);
}
void e_not(script_context* ctx, value_cell* c, bool) { store_int(c, ~cell_to_int(ctx, *c)); }
void e_lognot(script_context* ctx, value_cell* c, bool) { store_int(c, cell_to_int(ctx, *c) == 0); }
void e_positive(script_context* ctx, value_cell* c, bool) {
    if (!obj_live_of_kind(*c, OBJ_STRING)) return;
    if (string_looks_float(*c)) cell_force_double(ctx, c);
    else cell_force_int(ctx, c);
}

// max and min: floats when any argument is one, else the low 32 bits compared.
void reduce(script_context* ctx, bool want_max) {
    int32_t n = arg_unframe(ctx);
    if (n == 0) return;
    const value_cell* a = ctx->stack_top;
    bool any_float = false;
    // One float anywhere moves the whole comparison to doubles, so the kinds are scanned before
    // any value is compared: the maximum of 1, 2.5 and 2 is 2.5.
    for (int32_t i = 0; i < n && !any_float; i++) any_float = cell_is_float(a[i]);
    value_cell result;
    if (any_float) {
        double best = cell_to_double(ctx, a[0]);
        for (int32_t i = 1; i < n; i++) {
            double v = cell_to_double(ctx, a[i]);
            if (want_max ? v > best : v < best) best = v;
        }
        result = cell_from_double(ctx, best);
    } else {
        int32_t best = static_cast<int32_t>(cell_to_int(ctx, a[0]));
        for (int32_t i = 1; i < n; i++) {
            int32_t v = static_cast<int32_t>(cell_to_int(ctx, a[i]));
            if (want_max ? v > best : v < best) best = v;
        }
        result = cell_from_int32(best);
    }
    arg_drop(ctx, n);
    vm_push(ctx, result);
}

void float_pair(script_context* ctx, double (*f)(double, double)) {
    int32_t n = arg_unframe(ctx);
    double y = 0.0;
    // The first argument is the left operand: mod of -7 and 3 gives -1, as fmod keeps the sign of
    // the dividend. Fewer than two arguments give 0.0, and extra ones are dropped unread.
    if (n >= 2) y = f(cell_to_double(ctx, ctx->stack_top[0]), cell_to_double(ctx, ctx->stack_top[1]));
    arg_drop(ctx, n);
    vm_push(ctx, cell_from_double(ctx, y));
}
double f_fmod(double a, double b) { return std::fmod(a, b); }
double f_pow(double a, double b) { return std::pow(a, b); }

// The number of arguments above the innermost marker, or -1 without a valid frame.
int32_t frame_count(const script_context* ctx) {
    // The same checks as in arg_unframe, but without raising an error or moving a cell; the sign
    // keyword called afterwards unframes and reports a broken frame itself.
    int32_t depth = ctx->marker_depth;
    if (depth <= 0 || depth > vm_depth(ctx)) return -1;
    const value_cell* marker = ctx->stack_base - depth;
    if (!cell_is_marker(*marker)) return -1;
    return static_cast<int32_t>(marker - ctx->stack_top);
}

// subtract on the first two arguments in a frame of their own, then the sign
// keyword on the result and the remaining arguments. With fewer than two
// arguments the subtraction is skipped (it would leave the one operand as it is),
// so the frame marker is never taken as an operand.
void subtract_then_sign(script_context* ctx, keyword_handler sign) {
    if (frame_count(ctx) >= 2) {
        // Copied out first, because the marker pushed below lands in the slot b came from.
        // Arguments 5, 8, -2 become a subtraction frame of 5 and 8 over the rest; sign then sees
        // -3 and -2 and gives -1 for both.
        value_cell a = ctx->stack_top[0], b = ctx->stack_top[1];
        ctx->stack_top += 2;  // the references move with the cells
        vm_push_marker(ctx);
        vm_push(ctx, b);
        vm_push(ctx, a);
        vm_operator(ctx, OP_SUBTRACT);
    }
    sign(ctx);
}

// A set of 64-bit offsets on heap memory, open addressing with linear probing:
// keeps distinct draws distinct without one bit per value of a huge range.
struct offset_set {
    uint64_t* keys;
    uint8_t* used;
    uint64_t mask;
};

bool offset_set_init(offset_set* s, uint64_t count) {
    // A power of two, so the mask can replace a division, and at least twice count, so half the
    // slots stay free and probing ends at a free one. A count of 100 gives 256 slots.
    // offset_set_add reads the used bytes as they come, so they have to start as zero.
    uint64_t capacity = 16;
    while (capacity < count * 2) capacity <<= 1;
    s->keys = static_cast<uint64_t*>(heap_alloc(capacity * sizeof(uint64_t)));
    s->used = static_cast<uint8_t*>(heap_alloc(capacity));
    s->mask = capacity - 1;
    return s->keys && s->used;
}
void offset_set_free(offset_set* s) {
    heap_free_and_clear(&s->keys);
    heap_free_and_clear(&s->used);
}
// Adds the offset; false when it was already there.
bool offset_set_add(offset_set* s, uint64_t key) {
    uint64_t i = ((key * 0x9E3779B97F4A7C15ull) >> 32) & s->mask;
    // The used bytes are kept apart from the keys because 0 is a valid offset and cannot mark an
    // empty slot.
    while (s->used[i]) {
        if (s->keys[i] == key) return false;
        i = (i + 1) & s->mask;
    }
    s->used[i] = 1;
    s->keys[i] = key;
    return true;
}

// An offset in 0 .. range - 1; a range of 0 stands for the whole 64 bits.
uint64_t draw_offset(uint64_t range) {
    uint64_t b = random_bits();
    return range ? b % range : b;
}

// Added as unsigned, so the sum wraps instead of overflowing: lo = -5 with offset 7 gives 2.
void push_offset(script_context* ctx, int64_t lo, uint64_t offset) {
    vm_push(ctx, cell_from_int64(static_cast<int64_t>(static_cast<uint64_t>(lo) + offset)));
}

// count distinct values drawn again while already drawn (count is well below range).
bool distinct_by_set(script_context* ctx, int64_t lo, uint64_t range, uint64_t count) {
    offset_set set{};
    if (!offset_set_init(&set, count)) {
        offset_set_free(&set);
        return false;
    }
    for (uint64_t k = 0; k < count && ctx->stop_code == 0; k++) {
        // With fewer values than an eighth of the range a redraw is rarely
        // needed; the bound only guards against a generator that cannot reach
        // enough values.
        uint64_t r = draw_offset(range);
        int32_t tries = 0;
        while (!offset_set_add(&set, r) && ++tries < (1 << 20)) r = draw_offset(range);
        // Giving up leaves fewer values than asked for, yet the function still returns true, so
        // distinct_draws counts the batch as done.
        if (tries >= (1 << 20)) break;
        push_offset(ctx, lo, r);
    }
    offset_set_free(&set);
    return true;
}

// The first count values of lo .. lo + range - 1 shuffled by single draws.
bool distinct_by_shuffle(script_context* ctx, int64_t lo, uint64_t range, uint64_t count) {
    auto* list = static_cast<uint64_t*>(heap_alloc(range * sizeof(uint64_t)));
    if (!list) return false;
    // Swaps only reorder these offsets, so the values stay distinct whatever the draws are. The
    // range is never 0 here: distinct_draws then compares with a bound of 1 << 61, which no 32-bit
    // count reaches, and takes the set.
    for (uint64_t i = 0; i < range; i++) list[i] = i;
    for (uint64_t i = 0; i < range; i++) {
        uint64_t j = random_draw() % range;
        uint64_t t = list[i];
        list[i] = list[j];
        list[j] = t;
    }
    for (uint64_t k = 0; k < count && ctx->stop_code == 0; k++) push_offset(ctx, lo, list[k]);
    heap_free(list);
    return true;
}

// count distinct integers of lo .. lo + range - 1, in batches of at most range.
void distinct_draws(script_context* ctx, int64_t lo, uint64_t range, uint64_t count) {
    uint64_t remaining = count;
    while (remaining > 0 && ctx->stop_code == 0) {
        // Values are distinct within a batch only: six possible values and a count of 15 give
        // batches of 6, 6 and 3, and later batches repeat earlier values.
        uint64_t batch = (range != 0 && remaining > range) ? range : remaining;
        // For a range of 100 this is 12, so ten values are drawn through the set and twenty by
        // shuffling. Below a range of 8 it is 0 and the shuffle is always used.
        uint64_t eighth = range ? range / 8 : (uint64_t{1} << 61);
        bool done = batch < eighth ? distinct_by_set(ctx, lo, range, batch)
                                   : distinct_by_shuffle(ctx, lo, range, batch);
        if (!done) return;  // no memory: the values made so far stay
        remaining -= batch;
    }
}

}  // namespace

void random_seed(uint32_t seed) { random_state = seed; }

uint32_t random_draw() {
    // Unsigned arithmetic wraps at 32 bits. The result is bits 16 to 30 of the new state, 0 to
    // 32767; from a state of 0 the first draw is 38.
    random_state = random_state * 214013u + 2531011u;
    return (random_state >> 16) & 0x7FFF;
}

uint64_t random_bits() {
    // Separate statements fix which draw becomes the high half. Each draw has 15 bits, so only
    // bits 0 to 14 and 32 to 46 of the result can be set.
    uint64_t first = random_draw();
    uint64_t second = random_draw();
    return (first << 32) + second;
}

// The remainder has at most 13 decimal digits, so the result runs from 0 to about 0.9999999999999
// and stays below 1.
double random_fraction() { return static_cast<double>(random_bits() % 10000000000000ull) * 1e-13; }

double coord_vector_angle(double x1, double y1, double x2, double y2, double* length) {
    double dx = x2 - x1;
    // The sign is turned so that a smaller y counts as up. The angle is measured from straight up,
    // positive towards larger x: (0,0) to (10,0) gives PI / 2, and (0,0) to (0,5) gives PI.
    double dy = -(y2 - y1);
    double squared = dx * dx + dy * dy;
    double l = std::sqrt(squared);
    // Points less than one unit apart count as the same point, which also keeps the divisions
    // below away from zero.
    if (squared < 1 || l < 1) {
        if (length) *length = 0;
        return 0;
    }
    // Both terms give the same angle between the line and the vertical, 0 to PI / 2, and are
    // averaged. The lines below mirror it for a downward line and negate it for one to the left.
    double a = (std::acos(std::fabs(dy) / l) + std::asin(std::fabs(dx) / l)) / 2;
    if (dy < 0) a = PI - a;
    if (length) *length = l;
    return dx < 0 ? -a : a;
}

void kw_sin(script_context* ctx) { elementwise(ctx, angle_argument<f_sin>); }
void kw_cos(script_context* ctx) { elementwise(ctx, angle_argument<f_cos>); }
void kw_tan(script_context* ctx) { elementwise(ctx, angle_argument<f_tan>); }
void kw_asin(script_context* ctx) { elementwise(ctx, angle_result<f_asin>); }
void kw_acos(script_context* ctx) { elementwise(ctx, angle_result<f_acos>); }
void kw_atan(script_context* ctx) { elementwise(ctx, angle_result<f_atan>); }
void kw_sqrt(script_context* ctx) { elementwise(ctx, plain_float<f_sqrt>); }
void kw_exp(script_context* ctx) { elementwise(ctx, plain_float<f_exp>); }
void kw_log(script_context* ctx) { elementwise(ctx, plain_float<f_log>); }
void kw_log10(script_context* ctx) { elementwise(ctx, plain_float<f_log10>); }
void kw_ceil(script_context* ctx) { elementwise(ctx, plain_float<f_ceil>); }
void kw_floor(script_context* ctx) { elementwise(ctx, plain_float<f_floor>); }
void kw_round(script_context* ctx) { elementwise(ctx, plain_float<f_round>); }
void kw_abs(script_context* ctx) { elementwise(ctx, e_abs); }
void kw_negate(script_context* ctx) { elementwise(ctx, e_negate); }
void kw_sgn(script_context* ctx) { elementwise(ctx, e_sgn); }
void kw_sgnnozero(script_context* ctx) { elementwise(ctx, e_sgnnozero); }
void kw_not(script_context* ctx) { elementwise(ctx, e_not); }
void kw_lognot(script_context* ctx) { elementwise(ctx, e_lognot); }
void kw_positive(script_context* ctx) { elementwise(ctx, e_positive); }

void kw_max(script_context* ctx) { reduce(ctx, true); }
void kw_min(script_context* ctx) { reduce(ctx, false); }
void kw_mod(script_context* ctx) { float_pair(ctx, f_fmod); }
void kw_pow(script_context* ctx) { float_pair(ctx, f_pow); }

void kw_subtractsgn(script_context* ctx) { subtract_then_sign(ctx, kw_sgn); }
void kw_subtractsgnnozero(script_context* ctx) { subtract_then_sign(ctx, kw_sgnnozero); }

void kw_random(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n < 1 || n > 3) {
        arg_drop_push_zero(ctx, n);
        return;
    }
    const value_cell* a = ctx->stack_top;
    bool floats;
    double flo = 0, fhi = 0;
    bool one_limit = n == 1;
    int64_t lo = 0;
    uint64_t range = 0;  // integers: the count of values; 0 for the whole 64 bits
    int64_t count = 1;
    // A single limit counts from 0 and is itself left out: an integer 10 gives 0 to 9. Two limits
    // may come in either order, and as integers both can be drawn.
    if (one_limit) {
        floats = cell_is_float(a[0]);
        if (floats) fhi = cell_to_double(ctx, a[0]);
        else range = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(cell_to_int(ctx, a[0]))));
    } else {
        floats = cell_is_float(a[0]) || cell_is_float(a[1]);
        if (floats) {
            double x = cell_to_double(ctx, a[0]), y = cell_to_double(ctx, a[1]);
            flo = x < y ? x : y;
            fhi = x < y ? y : x;
        } else {
            int64_t x = cell_to_int(ctx, a[0]), y = cell_to_int(ctx, a[1]);
            lo = x < y ? x : y;
            int64_t hi = x < y ? y : x;
            // Both ends count: 3 and 7 give 5. The full 64-bit span wraps to 0, which draw_offset
            // reads as the whole range.
            range = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) + 1;
        }
        if (n == 3) {
            int32_t c = static_cast<int32_t>(cell_to_int(ctx, a[2]));
            // Keeps the results at least 100 cells short of the stack's size; a negative count
            // becomes 0 and pushes nothing.
            int32_t cap = ctx->stack_cells - 100;
            count = c < 0 ? 0 : c;
            if (count > cap) count = cap < 0 ? 0 : cap;
        }
    }
    arg_drop(ctx, n);

    if (floats) {
        for (int64_t k = 0; k < count && ctx->stop_code == 0; k++) {
            double v = one_limit ? random_fraction() * fhi : flo + random_fraction() * (fhi - flo);
            vm_push(ctx, cell_from_double(ctx, v));
        }
    } else if (one_limit && range == 0) {
        vm_push_int(ctx, 0);  // a limit of 0 has no values to draw from
    } else if (count <= 1) {
        if (count == 1) push_offset(ctx, lo, draw_offset(range));
    } else {
        distinct_draws(ctx, lo, range, static_cast<uint64_t>(count));
    }
}

void kw_randomize(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    // Only the low 32 bits of the argument become the state, and the same seed repeats the same
    // sequence.
    if (n > 0) random_seed(static_cast<uint32_t>(cell_to_int(ctx, ctx->stack_top[0])));
    else random_seed(static_cast<uint32_t>(plat::perf_counter()));
    arg_drop_push_zero(ctx, n);
}

void kw_vecangle(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    int32_t v[4] = {0, 0, 0, 0};
    // Missing coordinates stay 0 and arguments past the fourth are ignored, though arg_drop still
    // removes all n.
    for (int32_t i = 0; i < n && i < 4; i++) v[i] = static_cast<int32_t>(cell_to_int(ctx, ctx->stack_top[i]));
    arg_drop(ctx, n);
    double angle = coord_vector_angle(v[0], v[1], v[2], v[3], nullptr);
    if (degrees_mode(ctx)) angle = angle * RAD_TO_DEG;
    vm_push(ctx, cell_from_double(ctx, angle));
}

void kw_exit(script_context* ctx) { error_raise(ctx, STOP_QUIET); }

// With no arg_unframe here, any marker already on the stack stays where it is, under the pushed
// nil.
void kw_null(script_context* ctx) { vm_push(ctx, NIL_CELL); }
