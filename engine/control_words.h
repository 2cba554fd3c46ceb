// The control words: calls, jumps, conditions, returns, frames and source lines,
// and the `pop` keyword that leaves several script routines at once.
#pragma once
#include "engine/context.h"

void ctl_call(script_context* ctx);
void ctl_pop(script_context* ctx);
void ctl_goto(script_context* ctx);
void ctl_if(script_context* ctx, bool jump_when_true, bool idle);
void ctl_idlegoto(script_context* ctx);
void ctl_return(script_context* ctx);
void ctl_line(script_context* ctx);
void ctl_label(script_context* ctx);

// The label value of a name cell: the code index it names, a bound DLLFUNC's handle
// word, or 0.
uint32_t name_label(value_cell name);

// Keyword handlers of the control words.
void kw_call(script_context* ctx);
void kw_pop_frame(script_context* ctx);
void kw_goto(script_context* ctx);
void kw_if(script_context* ctx);
void kw_ifnot(script_context* ctx);
void kw_idlegoto(script_context* ctx);
void kw_idleif(script_context* ctx);
void kw_idleifnot(script_context* ctx);
void kw_return(script_context* ctx);
void kw_line(script_context* ctx);
void kw_label(script_context* ctx);
void kw_tail(script_context* ctx);
// `pop`: leaves script routines without returning to them.
void kw_pop(script_context* ctx);

// Interned once and kept: the names of a routine's return counter and stack depth.
extern uint32_t g_name_retpc;
extern uint32_t g_name_retsp;
void control_names_init();
// Enters the script routine at `target` with the arguments of the current frame, as
// `_call` does once it has popped a name that is a script label.
void ctl_enter_routine(script_context* ctx, int32_t target);
