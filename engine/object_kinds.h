// What the object table does per kind of object: destructors, and the names
// registered when the table is made.
#pragma once
#include <cstdint>

// Runs the destructor of an object's kind before its block is freed.
void obj_run_destructor(uint32_t handle, int32_t kind);
// Interns and binds the names that exist from start-up: keywords, colour names.
void obj_register_startup_names();
// Process state reset after the table is freed (the printer, for one).
void obj_after_free_all();
// The debugger's word for a kind, or null.
const char* obj_kind_name(int32_t kind);
