// Math and comparison keywords: element-wise functions, reducers, float
// functions, sign composites, the random generator, the vector angle and the
// trivial exit and null keywords. The operator keywords are in operators.h.
#pragma once
#include <cstdint>

struct script_context;

// The random generator: a linear congruential generator on 32 bits of state.
// Start-up seeds it with the low 32 bits of the performance counter.
void random_seed(uint32_t seed);
// One draw: 0 to 32767.
uint32_t random_draw();
// Two draws combined: first x 2^32 + second.
uint64_t random_bits();
// A double in [0, 1) made from random_bits.
double random_fraction();

// The angle of the vector from (x1, y1) to (x2, y2) in radians, from straight up
// on the screen (towards smaller y), clockwise positive, -pi to pi; 0 for a
// vector shorter than 1. The length goes to *length when given (0 when short).
double coord_vector_angle(double x1, double y1, double x2, double y2, double* length);

// Element-wise keywords: every argument is replaced in place by its result, the
// first argument's result on top; with no arguments nothing is left.
// not, lognot, negate and positive are also what opcodes 24 to 27 call directly.
void kw_sin(script_context* ctx);
void kw_cos(script_context* ctx);
void kw_tan(script_context* ctx);
void kw_asin(script_context* ctx);
void kw_acos(script_context* ctx);
void kw_atan(script_context* ctx);
void kw_sqrt(script_context* ctx);
void kw_exp(script_context* ctx);
void kw_log(script_context* ctx);
void kw_log10(script_context* ctx);
void kw_ceil(script_context* ctx);
void kw_floor(script_context* ctx);
void kw_round(script_context* ctx);
void kw_abs(script_context* ctx);
void kw_negate(script_context* ctx);
void kw_sgn(script_context* ctx);
void kw_sgnnozero(script_context* ctx);
void kw_not(script_context* ctx);
void kw_lognot(script_context* ctx);
void kw_positive(script_context* ctx);

// One result from all arguments (nothing with none).
void kw_max(script_context* ctx);
void kw_min(script_context* ctx);
// Float remainder and power of the first two arguments; 0.0 with fewer.
void kw_mod(script_context* ctx);
void kw_pow(script_context* ctx);
// sgn (sgnnozero) of subtract on the first two arguments, and of any further
// argument; with fewer than two arguments, sgn (sgnnozero) of the arguments.
void kw_subtractsgn(script_context* ctx);
void kw_subtractsgnnozero(script_context* ctx);

// [limit] or lo, hi [, count]: random numbers; several integers are distinct
// draws made in batches.
void kw_random(script_context* ctx);
// [seed]: sets the generator's state; pushes 0.
void kw_randomize(script_context* ctx);
// x1, y1, x2, y2: the float angle of the vector (degrees with var_floatdegrees).
void kw_vecangle(script_context* ctx);
// exit and exitnow: the quiet stop; the frame is left for the caller's pop.
void kw_exit(script_context* ctx);
// Pushes nil; the frame is not read.
void kw_null(script_context* ctx);
