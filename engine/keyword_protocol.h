// Keyword handlers and the helpers they share for reading their arguments.
#pragma once
#include <cstdint>

struct script_context;

// Every keyword is a native handler called with the running context; it finds its
// arguments above the innermost frame marker and pushes at most its results.
using keyword_handler = void (*)(script_context* ctx);

// Accepted keywords that do nothing: drop the frame and arguments, push 0.
void keyword_noop(script_context* ctx);
// Same, but push nothing.
void keyword_noop_void(script_context* ctx);
// Keywords whose implementation does not exist yet: stop with UNKNOWNCOMMAND,
// naming the keyword, so that no script silently gets a wrong answer.
void keyword_unbuilt(script_context* ctx);

// Removes the innermost frame marker and returns the number of arguments above it;
// the first argument is then at top[0]. STACKCORRUPT and 0 when there is no frame.
int32_t arg_unframe(script_context* ctx);
// Pops n cells, releasing references.
void arg_drop(script_context* ctx, int32_t n);
void arg_drop_push_zero(script_context* ctx, int32_t n);
void arg_discard_push_zero(script_context* ctx);

// Interns every keyword name and binds its handler, in table order.
void script_register_keywords();
