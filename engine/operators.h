// The eighteen operators: one routine folds every operand of a frame into one
// result, choosing per step between measures, byte strings (comparisons only),
// floating point and 62-bit integers. The operator keywords (add, subtract, ...)
// are the same routine under keyword names.
#pragma once
#include <cstdint>

#include "engine/opcodes.h"  // the operator numbers are their opcodes, OP_ADD .. OP_SHIFTRIGHT

struct script_context;

// What the interpreter does for opcodes 28 to 45: push the instruction's operand
// as for any other opcode (immediate integer, name reference, or nothing for
// operand 0), then, unless the stop code is set, call vm_operator(ctx, opcode).
//
// Before: ... M a1 a2 ... an, with M the innermost frame marker (the one at the
// context's marker depth) and an on top; the operands are in source order, so
// a1 is the deepest. After: ... r, with M gone, the marker depth restored to
// M's saved depth, and r = a1 op (a2 op (... op an)). One operand is left as it
// is; with none nothing is pushed. Without a valid frame: STACKCORRUPT, nothing
// folded. Division and modulus by zero give 0. Integer and float operands never
// allocate; a frame of exactly two integers is folded in place over the marker.
// Opcodes 24 to 27 are not operators: they call kw_not, kw_lognot, kw_negate and
// kw_positive (math_keywords.h) directly.
void vm_operator(script_context* ctx, int32_t opcode);

// One fold step: replaces the two top cells (left operand below, right operand
// on top) by left op right. No frame is involved.
void operator_step(script_context* ctx, int32_t opcode);

// Integer and float results of one step, as the integer and float modes compute
// them (64-bit two's complement, wrapping; the caller normalises into a cell).
int64_t operator_int(int32_t opcode, int64_t l, int64_t r);
double operator_float(int32_t opcode, double l, double r);

// Keyword handlers: the operator on the keyword's frame as it stands. The first
// argument is on top, so they fold from the last argument towards the first:
// subtract 10, 3 gives 3 - 10.
void kw_add(script_context* ctx);
void kw_subtract(script_context* ctx);
void kw_multiply(script_context* ctx);
void kw_divide(script_context* ctx);
void kw_modulus(script_context* ctx);
void kw_equal(script_context* ctx);
void kw_notequal(script_context* ctx);
void kw_lessthan(script_context* ctx);
void kw_greaterthan(script_context* ctx);
void kw_equallessthan(script_context* ctx);
void kw_equalgreaterthan(script_context* ctx);
void kw_and(script_context* ctx);
void kw_or(script_context* ctx);
void kw_xor(script_context* ctx);
void kw_logand(script_context* ctx);
void kw_logor(script_context* ctx);
void kw_shiftleft(script_context* ctx);
void kw_shiftright(script_context* ctx);

// `strcat` (opcode 23): joins the frame's values as texts, first to last.
void kw_strcat(script_context* ctx);
