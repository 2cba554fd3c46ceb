// The "mem:" device: a memory buffer held in a script variable, opened as a file
// by "mem:" followed by the variable's name.
#pragma once
#include "engine/value_cell.h"

struct script_context;

// Whether a non-null name begins with "mem:" in any letter case.
bool device_has_mem_prefix(const char* name);
// The file over the buffer held by the variable the name gives (looked up in
// lower case among the names that exist), or the null handle.
value_cell device_open_mem(script_context* ctx, const char* name, bool readable, bool writable);

struct membuf_object;
// The buffer the cell refers to, else the one held by the variable the cell
// names, else null.
membuf_object* membuf_of(script_context* ctx, value_cell cell);

// Registers the "mem:" device with the name search.
void mem_device_register();
