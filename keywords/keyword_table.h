// The keyword table: every keyword name bound to its native
// handler, in table order. `script_register_keywords` registers the entries
// from index 0 (position 1) to the last; a name that occurred twice would keep
// the later handler.
#pragma once
#include <string_view>

#include "engine/keyword_protocol.h"

inline constexpr int keyword_count = 973;

extern const keyword_entry keyword_table[keyword_count];

// The 0-based table index of a keyword name, or -1 when it is not a keyword.
// For tests and tooling; the interpreter finds handlers through the object table.
int keyword_position(std::string_view name);
// Interns every keyword name and binds its handler, in table order.
void script_register_keywords();
