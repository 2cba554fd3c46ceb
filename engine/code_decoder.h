// The decoded form of a program's code words, which the interpreter runs in place
// of the words where it can: one record per word, parallel to the code, so that a
// jump to any word finds its record. A record may stand for a run of words that the
// compiler emits together (a source line, a variable read, an operator on two
// simple operands, a condition and its jump, an assignment); the interpreter checks
// at run time that the run can go the short way and otherwise runs the single word.
//
// A record holds what the decoder found (its shape, fixed for the code it was made
// from) apart from what running it learns (its cache, valid only while the epochs
// it notes stay current).
#pragma once
#include <cstdint>

#include "engine/context.h"

enum vm_op_kind : uint8_t {
    VMOP_WORD = 0,  // the word on its own, the general way
    VMOP_RUN,       // [label word] [source file, line word] [expression and what takes it]
    VMOP_CALL,      // _call of a name, entering a script routine when it is a label
    VMOP_RETURN,    // _return
    VMOP_MARKERS,   // _tail or _tail _tail (tails = 1 or 2)
    VMOP_CALL1,     // perhaps a source line and markers (tails in all), then _tail, a one-operand
                    // or operator expression, _call NAME
    VMOP_FOLD,      // an operator word on the frame on top (op; src_b VMSRC_INT with b for an
                    // immediate), perhaps then a source line, perhaps then _return
};

// Operand sources of an expression.
enum vm_src_kind : uint8_t {
    VMSRC_NONE = 0,
    VMSRC_VAR,   // _tail, at_call NAME: the variable's value
    VMSRC_ARG,   // _tail, integer k, _call at: the numbered slot k
    VMSRC_INT,   // an integer literal or immediate operand
};

// Where an expression's operator finds its frame marker.
enum vm_expr_frame : uint8_t {
    VMFRAME_OWN = 0,  // the run pushes and consumes its own
    VMFRAME_TOP,      // the one on top of the stack (or the one the line word pushes)
};
// What takes the expression's value.
enum vm_expr_sink : uint8_t {
    VMSINK_PUSH = 0,  // nothing: it stays on the stack
    VMSINK_IF,        // _if / _ifnot NAME (sink_arg 1 for _if)
    VMSINK_STORE,     // set / local / global NAME (sink_arg its opcode), in the frame on top, or
                      // the keyword kw_name called on NAME and the value
};

// What the decoder found: the words a record stands for and what they name.
struct vm_shape {
    uint8_t kind;
    uint8_t words;     // code words the record stands for
    uint8_t has_line;  // has the source file name and a line word
    uint8_t tails;     // frame markers the line word pushes that stay on the stack
    uint8_t shared;    // the line word's last marker is the expression's frame
    uint8_t expr;      // has an expression
    uint8_t op;        // the expression's operator opcode, or 0 for a single operand
    uint8_t src_a, src_b, frame, sink, sink_arg;
    uint8_t then_return;  // then _return: after a line without expression, after a pushed
                          // expression (perhaps with the line ret_file, ret_line first), after a fold
    uint32_t file;     // source file name index
    int32_t line;
    int32_t a, b;      // source values: name index or integer
    uint32_t name;     // the sink's or the call's name index
    uint32_t at_name;  // the name `at` the run calls as a keyword, 0 when it reads by opcode only
    uint32_t kw_name;  // VMSINK_STORE by keyword: the keyword's name, else 0
    uint32_t ret_file; // the source line before a pushed expression's _return: file name
    int32_t ret_line;  // index (0 when there is none) and line
};

// Where a name's variable was found, valid while the array epoch stays the same.
struct vm_var_cache {
    uint64_t epoch;
    value_cell* cell;
};

// What running a record has learnt about the names it uses.
struct vm_cache {
    vm_var_cache a, b, sink;  // the variables of operands A and B and of the store
    uint64_t bound_checked;   // the binding epoch at which at_name and kw_name were last found
                              // to be those keywords and label_target was read
    uint32_t label_target;    // the label (sink or call name) names, 0 when not a plain label
};

struct vm_op;
// What running a record the short way came to.
enum vm_ran : int {
    VMRAN_NOT = 0,    // nothing changed: its words must run one by one instead
    VMRAN_LOOK = 1,   // ran, through code that may have asked for attention
    VMRAN_QUIET = 2,  // ran without asking for anything: the next record may follow
};
using vm_run_fn = int (*)(script_context* ctx, vm_op& o);

struct vm_op {
    vm_run_fn run;  // null: the word on its own, the general way
    vm_shape shape;
    vm_cache cache;
};

// The interpreter's handler for a record's shape (null for VMOP_WORD).
vm_run_fn vm_run_handler(const vm_shape& s);

// The decoded form of the context's current code, built once after each change of
// the code (vm_code_changed); null when there is no code or no memory, or when the
// environment variable LUMORA_DECODE was "0" as it was built, and then every word
// runs the general way.
vm_op* vm_ops_current(script_context* ctx);
// Frees the decoded form.
void vm_ops_release(script_context* ctx);
