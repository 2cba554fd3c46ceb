// Keyword handlers and the helpers they share for reading their arguments.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "engine/object_table.h"
#include "engine/value_cell.h"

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

// A keyword name and its handler, as the keyword table lists them.
struct keyword_entry {
    const char* name;  // lower-case letters, digits and underscores
    keyword_handler handler;
};
// Interns every name of a table and binds its handler, in table order; a name that
// occurs twice keeps the later handler.
void keyword_register_table(const keyword_entry* table, int count);

// A table of option words for one keyword argument: slot 0 caches the lookup array
// (a handle word, 0 until built), slots 1..n-1 hold the words.
struct option_table {
    uint32_t cache;
    const char* const* words;  // words[0] is unused
    uint32_t generation;       // the object table the cache was built in
};
// The 1-based position of the key among the table's words (exact, case-sensitive:
// the very same interned STRING), else 0. n counts slot 0.
int32_t arg_option_index(option_table* table, int32_t n, value_cell key);
int32_t arg_option_index_text(option_table* table, int32_t n, const char* text);

// 1 for the STRING "on", 0 for "off", -1 for a value that is not an integer,
// otherwise the integer value.
int32_t cell_to_onoff(script_context* ctx, value_cell c);

// Calls a keyword handler from native code with the arguments given first to last, as
// a statement would (their references move onto the stack), and drops whatever it
// leaves.
void keyword_call(script_context* ctx, keyword_handler h, std::initializer_list<value_cell> args);

// Copies the top cell (one reference added) into key 0 of the current scope.
void scope_store_result(script_context* ctx);
