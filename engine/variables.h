// Variables and scopes. A scope is an ARRAY of name -> value; the context's frames
// ARRAY maps each level (0 global, 1 the main program, one more per script call) to
// its scope. A name means the innermost variable of that name from the current level
// down to 0 (dynamic scoping); a common name holds its value in its own object slot
// and is found before any scope. Integer names are the numbered slots of a scope
// (key 0 the argument count or a dialog's answer, 1..n the call arguments); an
// ARRAYREF names an element by a path from its base variable through nested ARRAYs.
//
// Value-cell pointers handed out here point into an ARRAY's block or a name's slot:
// they stay valid only until the next change to that array (an insertion, a
// removal, or a release that may run restore code). Use them at once.
#pragma once
#include <cstdint>

#include "engine/array.h"
#include "engine/context.h"
#include "engine/value_cell.h"

// ---- scopes ----

// The scope cell of a level inside the frames ARRAY, or null when the level has none.
value_cell* scope_cell(script_context* ctx, int32_t level);
// The same, creating the frames ARRAY and the level's entry (nil) when missing. The
// scope ARRAY itself is made by the first variable stored in it.
value_cell* scope_cell_make(script_context* ctx, int32_t level);

// Enters a script call's level, for the interpreter's `_call` of a label:
//  1. raises the scope level by one and stores it as the call level mark;
//  2. gives the level a new scope (a stale one left at that level is dropped);
//  3. moves the cells above the innermost frame marker into keys 1, 2, ... (key 1
//     the cell that was on top) and stores their count under key 0;
//  4. pops the frame marker, restoring the marker depth.
// Returns false after raising STACKCORRUPT when the top is then not the marker at the
// marker depth. The caller stores "_retpc" and "_retsp" in scope_cell(ctx, level)
// (array_set) and sets the program counter.
bool scope_enter(script_context* ctx);
// The current level's scope ARRAY, or null when the level has none (remembered in the
// context while no array changes shape).
array_object* scope_current_find(script_context* ctx);
inline array_object* scope_current(script_context* ctx) {
    if (ctx->level_scope_epoch == g_array_epoch && ctx->level_scope_level == ctx->scope_level) return ctx->level_scope;
    return scope_current_find(ctx);
}
// The variable of a name in the current level's scope only, or null.
value_cell* scope_current_variable(script_context* ctx, value_cell name);

// ---- call records ----
//
// While the code runs decoded, a script call's scope starts as a call record on the
// context's side stack rather than as an ARRAY: its count (key 0), arguments (1..n)
// and the two call names' values, and nothing else. Nothing can tell the two apart:
// the records, which are always the topmost levels, are made into their ARRAYs, in
// call order, the moment anything could see the difference: another object made or
// destroyed (so slot numbers come out as if the scopes had been made at their
// calls), any look at the frames or a scope through scope_cell, a general lookup of a
// name a record holds, an insertion. A call that returns before any of that never
// makes its scope at all.
constexpr int32_t CALL_RECORD_ARGS = 6;
struct call_record {
    int32_t level;
    int32_t n;
    uint32_t name1, name2;                   // the call names (return counter, return depth)
    value_cell slots[CALL_RECORD_ARGS + 1];  // key 0, then the arguments under 1..n
    value_cell value1, value2;               // the call names' values
};
// The context whose call records are not yet ARRAYs, or null.
extern script_context* g_records_owner;
// The most records a context keeps; a deeper call makes them all ARRAYs.
constexpr int32_t CALL_RECORDS_MAX = 4096;

// The topmost call record, or null.
inline call_record* record_top(script_context* ctx) {
    return ctx->call_record_count > 0 ? &ctx->call_records[ctx->call_record_count - 1] : nullptr;
}
// The current level's call record, or null when the level's scope is no record.
inline call_record* record_current(script_context* ctx) {
    call_record* r = record_top(ctx);
    return r && r->level == ctx->scope_level ? r : nullptr;
}
// Whether any cell of a call record holds an object.
[[gnu::always_inline]] inline bool record_holds_objects(const call_record* r) {
    if (cell_is_ref(r->value1) || cell_is_ref(r->value2) || cell_is_ref(r->slots[0])) return true;
    for (int32_t i = 1; i <= r->n; i++)
        if (cell_is_ref(r->slots[i])) return true;
    return false;
}
// Puts the next call record on the side stack, where the caller has made room, and
// enters its level: args[0..n) move in, the names get the two integers.
[[gnu::always_inline]] inline void record_enter(script_context* ctx, const value_cell* args, int32_t n, uint32_t name1, int32_t value1,
                         uint32_t name2, int32_t value2) {
    call_record& r = ctx->call_records[ctx->call_record_count];
    r.level = ctx->scope_level + 1;
    r.n = n;
    r.name1 = name1;
    r.name2 = name2;
    r.slots[0] = cell_from_int32(n);
    for (int32_t i = 0; i < n; i++) r.slots[i + 1] = args[i];
    r.value1 = cell_from_int32(value1);
    r.value2 = cell_from_int32(value2);
    ctx->call_record_count++;
    array_scope_changed();
    ctx->scope_level++;
    ctx->call_level_mark = ctx->scope_level;
    ctx->vars_changed = 1;
}
// Takes the topmost call record off the side stack and leaves its level, its cells
// already released or moved out.
[[gnu::always_inline]] inline void record_leave(script_context* ctx) {
    if (--ctx->call_record_count == 0) {
        g_records_owner = nullptr;
        g_obj_settle = nullptr;
    }
    array_scope_changed();
    ctx->scope_level--;
    ctx->vars_changed = 1;
}

// Enters the next level with a call record when one can stand for its scope (as
// scope_push does; scope_push_ready holds): args[0..n) move in, the names get the
// two integers. False, with nothing changed, when the scope must be an ARRAY.
bool call_record_push(script_context* ctx, const value_cell* args, int32_t n, uint32_t name1, int32_t value1,
                      uint32_t name2, int32_t value2);
// call_record_push of one argument in the usual case, inline: the context already
// keeps records and the next one has room without any check of the heap's (those
// come every 64 records). False, with nothing changed, when call_record_push must
// decide.
inline bool call_record_push_one(script_context* ctx, value_cell arg, uint32_t name1, int32_t value1, uint32_t name2,
                                 int32_t value2) {
    // Every 64th record (the first, and the most a context keeps, among them) is
    // left to call_record_push, so the count never passes CALL_RECORDS_MAX here.
    static_assert(CALL_RECORDS_MAX % 64 == 0);
    int32_t count = ctx->call_record_count;
    if ((count & 63) == 0 || count >= ctx->call_record_capacity || g_records_owner != ctx) return false;
    record_enter(ctx, &arg, 1, name1, value1, name2, value2);
    return true;
}
// Leaves the current level when its scope is a call record that holds no object and
// holds the integer *pc under the call name `name`, as scope_leave would; false, with
// nothing changed, otherwise (cells that hold objects leave in their ARRAY's order:
// scope_leave).
[[gnu::always_inline]] inline bool call_record_return(script_context* ctx, uint32_t name, int64_t* pc) {
    call_record* r = record_current(ctx);
    if (!r) return false;
    value_cell v = name == r->name1 ? r->value1 : name == r->name2 ? r->value2 : NIL_CELL;
    if (!cell_is_int(v)) return false;
    // The usual call of one argument without a loop; v is no object.
    if (r->n == 1 && name == r->name1) {
        if (cell_is_ref(r->value2) || cell_is_ref(r->slots[0]) || cell_is_ref(r->slots[1])) return false;
    } else if (record_holds_objects(r)) {
        return false;
    }
    *pc = cell_int64(v);
    record_leave(ctx);
    return true;
}
// Makes every call record of the context into its ARRAY in the frames, in call order.
void call_records_settle(script_context* ctx);
// Frees the context's side stack; its records are settled first.
void call_records_release(script_context* ctx);

// Whether scope_push can take the next level's scope: the frames ARRAY exists, has
// room, and holds no entry at or above the next level.
bool scope_push_ready(const script_context* ctx);
// Enters the next level with a scope made ready (its one reference moves into the
// frames ARRAY): raises the level, sets the call level mark and the variables-
// changed flag.
void scope_push(script_context* ctx, value_cell scope, array_object* record);
// Leaves the current level, for `_return`, `pop` and the unloading of a program:
// restores the level's open save sets (`withpush`) while its variables are still
// found, removes the level's scope, and lowers the level by one. Sets the
// variables-changed flag. Does nothing at a level below 0.
void scope_leave(script_context* ctx);

// Restores the latest save set of the current scope: removes the last entry of its
// "_with" ARRAY (the save set assigns its values back when it is destroyed).
void scope_with_pop(script_context* ctx);

// ---- finding, creating, assigning, removing ----

value_cell* variable_find(script_context* ctx, value_cell name);
// variable_find of the integer name k (a numbered slot), looking at the current
// level's scope first.
value_cell* variable_find_number_general(script_context* ctx, int32_t k);
inline value_cell* variable_find_number(script_context* ctx, int32_t k) {
    if (int32_t count = ctx->call_record_count) {
        call_record* r = &ctx->call_records[count - 1];
        if (r->level == ctx->scope_level && static_cast<uint32_t>(k) <= static_cast<uint32_t>(r->n))
            return &r->slots[k];
    }
    return variable_find_number_general(ctx, k);
}
// The value cell where variable_find last found the variable of a plain name, while
// that is still where it lives (no name epoch has passed since, same context, the
// name not made common); null when only the full lookup can tell. *level is its level.
inline value_cell* variable_find_cached(const script_context* ctx, const object_slot* s, int32_t* level) {
    if (s->kind != OBJ_STRING || (s->flags & SLOT_COMMON) || s->var_epoch != g_name_epoch ||
        s->var_owner != ctx->own_handle)
        return nullptr;
    *level = s->var_level;
    return s->var_cell;
}
// As variable_find. *level is the level where the (base) name was found, or -1: for
// an element name whose base exists but whose path ends early, it tells where the
// element belongs.
value_cell* variable_lookup(script_context* ctx, value_cell name, int32_t* level);
// The variable's cell, created nil when missing: in the base's scope for an element
// of an existing variable (inside the common value for a common base), else in the
// current level's scope. Null only when memory runs out.
value_cell* variable_find_or_create(script_context* ctx, value_cell name);
// Finds or creates the name in the given scope cell: the base entry (nil), then for
// each index the entry in the ARRAY the previous entry holds (a value that is no ARRAY
// is replaced by a new empty one).
value_cell* variable_create_in(script_context* ctx, value_cell name, value_cell* scope);
// Find or create in the current level's scope / the global scope only.
value_cell* variable_local(script_context* ctx, value_cell name);
value_cell* variable_global(script_context* ctx, value_cell name);
// Assigns a value (a new reference is taken). A keyword name with a handler (a system
// variable) is set by calling its handler with the value; a keyword whose handler is
// gone is not assigned.
void variable_assign(script_context* ctx, value_cell name, value_cell value);
// Removes the innermost variable of that name (not a common value) and releases its
// value; true when one was removed.
bool variable_remove(script_context* ctx, value_cell name);
// The current value of a name as a new reference: a keyword with a handler is called
// with no argument and its first result taken; otherwise the variable's value, or the
// integer 0 when there is none.
value_cell variable_value_of(script_context* ctx, value_cell name);

// ---- wildcards and the free keywords ----

// Whether the text matches the pattern: '?' any one byte, '*' any run of bytes, ASCII
// letters without regard to case. A null pattern or text counts as empty. The whole
// text must be used unless prefix is set.
bool string_wildcard_match(const uint8_t* pattern, int32_t pattern_length, const uint8_t* text,
                           int32_t text_length, bool prefix);
// Replaces each STRING argument holding '*' or '?' by the names of all variables that
// match it and whose value is of the kind (-1 any, 0 no live object, else that object
// kind): every level from the current one down to 0, each scope in key order. The
// arguments are first[0 .. *count-1], which must lie at the top of the stack or below
// cells that are kept above them; *count is updated.
void arg_expand_wildcards(script_context* ctx, value_cell* first, int32_t kind, int32_t* count);
// Expands the n arguments on top with the kind, removes each named variable and pops it.
void variable_free_names(script_context* ctx, int32_t kind, int32_t n);
// The body of the free keywords: unframes, then variable_free_names.
void variable_free_args(script_context* ctx, int32_t kind);

// ---- at, inc and dec ----

// What `at` finds for one argument, as a new reference: the variable's value; else,
// for an argument that counts as an integer above 255, the NUL-terminated text at that
// address when it lies in the program's own objects (nil otherwise); for another
// STRING, the environment variable of that name (UNDEFINEDVARIABLE and nil when it
// is missing or empty); an ARRAY or TIMER itself; anything else nil.
value_cell at_value(script_context* ctx, value_cell arg);
// Replaces the n (unframed) arguments on top by their values pushed with
// at_push_value, the first argument's results on top.
void at_push_values(script_context* ctx, int32_t n, bool keys);
// The variable `at` reads for one name (variable_find; an integer name, a numbered
// slot, is looked for in the current level's scope first), or null.
inline value_cell* at_slot_variable(script_context* ctx, int32_t k) { return variable_find_number(ctx, k); }
inline value_cell* at_variable(script_context* ctx, value_cell name) {
    if (cell_is_int(name) && cell_int64(name) == static_cast<int32_t>(name.lo))
        return at_slot_variable(ctx, static_cast<int32_t>(name.lo));
    return variable_find(ctx, name);
}
// Whether `at` pushes a variable's value as it is: anything but an ARRAY or a TIMER,
// which it expands.
[[gnu::always_inline]] inline bool at_value_as_is(value_cell v) {
    if (!cell_is_ref(v)) return true;
    const object_slot* s = obj_live_slot(cell_index(v));
    return !s || (s->kind != OBJ_ARRAY && s->kind != OBJ_TIMER);
}
// The short way of `at` for one name: the variable's cell when `at` pushes its value
// as it is; null when only the general way (at_push_values) can tell.
inline value_cell* at_plain_variable(script_context* ctx, value_cell name) {
    value_cell* p = at_variable(ctx, name);
    return p && at_value_as_is(*p) ? p : nullptr;
}
// The body of `inc` (decrement false) and `dec`.
void variable_step(script_context* ctx, bool decrement);

// ---- keywords ----

void kw_set(script_context* ctx);
void kw_local(script_context* ctx);
void kw_global(script_context* ctx);
void kw_common(script_context* ctx);
void kw_declare(script_context* ctx);
void kw_at(script_context* ctx);
void kw_vardef(script_context* ctx);
void kw_varenvdef(script_context* ctx);
void kw_varmatch(script_context* ctx);
// `free`: patterns select any value.
void kw_free(script_context* ctx);
// The shared free handler of varfree, vargroupfree, animfree, dbfree, dbindexfree and
// videofree: patterns select values that are no objects.
void kw_varfree(script_context* ctx);
void kw_withpush(script_context* ctx);
void kw_withpop(script_context* ctx);
void kw_inc(script_context* ctx);
void kw_dec(script_context* ctx);

// Registers the variables as the place save sets restore their entries to.
void variables_register();
