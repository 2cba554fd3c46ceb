/*
 * Builds MEASURE objects from plain numbers and combines two of them part by part. The unit
 * keywords share one loop that converts each argument to inches or to a fraction, while the
 * operator step first turns both operands into measures and then fills a third one. Operand
 * records are only read, so a measure that other cells also refer to keeps its value. The parts
 * stay apart until measure_pixels is given a resolution and a size.
 */
#include "engine/measure.h"

#include "engine/context.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/object_table.h"
#include "engine/opcodes.h"

namespace {

// Centimetres are counted through this many inches per metre.
constexpr double INCHES_PER_METRE = 39.370118124291764;

// Makes sure the cell references a MEASURE: any other value becomes one whose
// only part is the absolute part, its value read as a double.
void measure_coerce(script_context* ctx, value_cell* c) {
    if (obj_live_of_kind(*c, OBJ_MEASURE)) return;
    // The number is read before cell_store below replaces the cell's old value.
    double v = cell_to_double(ctx, *c);
    uint32_t h = measure_new();
    if (h == NIL_HANDLE) error_out_of_memory(ctx);
    if (auto* m = obj_record_handle<measure_object>(h, OBJ_MEASURE)) {
        m->has_absolute = 1;
        m->absolute = v;
    }
    cell_store(c, cell_ref(h));
}

enum class unit_part { inches, fraction };

// The body of the unit keywords: every argument replaced in place, the first on top.
void unit_keyword(script_context* ctx, unit_part part, double (*convert)(double)) {
    // Once unframed, argument i sits at stack_top[i], so storing each result in its own cell keeps
    // the argument order and count.
    int32_t n = arg_unframe(ctx);
    for (int32_t i = 0; i < n; i++) {
        value_cell* arg = &ctx->stack_top[i];
        double v = convert(cell_to_double(ctx, *arg));
        uint32_t h = measure_new();
        if (h == NIL_HANDLE) error_out_of_memory(ctx);
        if (auto* m = obj_record_handle<measure_object>(h, OBJ_MEASURE)) {
            if (part == unit_part::inches) {
                m->has_inches = 1;
                m->inches = v;
            } else {
                m->has_fraction = 1;
                m->fraction = v;
            }
        }
        cell_store(arg, cell_ref(h));
    }
}

// The factor 0.01 turns centimetres into metres first: 100 gives about 39.37 inches.
double centimetres_to_inches(double v) { return v * INCHES_PER_METRE * 0.01; }
double millimetres_to_inches(double v) { return v * INCHES_PER_METRE * 0.001; }
double same(double v) { return v; }
// The doubles nearest to 1/6 and 1/72, multiplied (not divided) as the unit table does.
double picas_to_inches(double v) { return v * 0.16666666666666666; }
// A value of 36 gives 0.5 inches.
double points_to_inches(double v) { return v * 0.013888888888888888; }
double percent_to_fraction(double v) { return v * 0.01; }

}  // namespace

uint32_t measure_new() {
    uint32_t h = obj_new(nullptr, static_cast<int32_t>(sizeof(measure_object)), OBJ_MEASURE);
    if (auto* m = obj_record_handle<measure_object>(h, OBJ_MEASURE)) m->own_handle = h;
    return h;
}

double measure_pixels(const measure_object* m, double pixels_per_inch, double size) {
    // With 10 absolute, 0.5 inches and a fraction of 0.25, at 96 pixels per inch and a size of
    // 200, the result is 10 + 48 + 50 = 108.
    return m->absolute + pixels_per_inch * m->inches + size * m->fraction;
}

void measure_operate(script_context* ctx, int32_t opcode) {
    if (vm_depth(ctx) < 2) {
        error_raise(ctx, ERR_STACKUNDERFLOW);
        return;
    }
    value_cell* top = ctx->stack_top;
    // Both cells are coerced before any record pointer is taken, because coercion can put a
    // different object in the cell.
    measure_coerce(ctx, &top[0]);
    measure_coerce(ctx, &top[1]);
    // Stands in for an operand whose record cannot be read, which then adds nothing.
    measure_object zero{};
    const measure_object* r = obj_record<measure_object>(top[0], OBJ_MEASURE);
    const measure_object* l = obj_record<measure_object>(top[1], OBJ_MEASURE);
    if (!r) r = &zero;
    if (!l) l = &zero;

    uint32_t h = measure_new();
    if (h == NIL_HANDLE) error_out_of_memory(ctx);
    if (auto* m = obj_record_handle<measure_object>(h, OBJ_MEASURE)) {
        if (opcode == OP_ADD || opcode == OP_SUBTRACT) {
            bool add = opcode == OP_ADD;
            // 5 minus a measure of 2 inches gives absolute 5 and inches -2, with both parts
            // present.
            m->absolute = add ? l->absolute + r->absolute : l->absolute - r->absolute;
            m->inches = add ? l->inches + r->inches : l->inches - r->inches;
            m->fraction = add ? l->fraction + r->fraction : l->fraction - r->fraction;
            // The flags are joined, not worked out from the sums: 3 inches minus 3 inches still
            // has its inches part, holding 0.
            m->has_absolute = l->has_absolute | r->has_absolute;
            m->has_inches = l->has_inches | r->has_inches;
            m->has_fraction = l->has_fraction | r->has_fraction;
        }
    }
    // Pop both operands and push the result in the left operand's place.
    value_cell left = top[1], right = top[0];
    // The left cell is overwritten without a release because its old value was copied out just
    // above. The stack is already in its final state when the two operands are released.
    top[1] = cell_ref(h);
    ctx->stack_top = top + 1;
    cell_release(right);
    cell_release(left);
}

void kw_tocentimeters(script_context* ctx) { unit_keyword(ctx, unit_part::inches, centimetres_to_inches); }
void kw_tomillimeters(script_context* ctx) { unit_keyword(ctx, unit_part::inches, millimetres_to_inches); }
void kw_toinches(script_context* ctx) { unit_keyword(ctx, unit_part::inches, same); }
void kw_topicas(script_context* ctx) { unit_keyword(ctx, unit_part::inches, picas_to_inches); }
void kw_topoints(script_context* ctx) { unit_keyword(ctx, unit_part::inches, points_to_inches); }
void kw_topercentage(script_context* ctx) { unit_keyword(ctx, unit_part::fraction, percent_to_fraction); }
