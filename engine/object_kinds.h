// What the object table does per kind of object. Each unit that owns a kind registers
// its debugger name and its destructor at start-up (subsystems_register), so the
// table itself knows no kind by name. Hooks registered here also run when a table
// is made (the names that exist from start-up) and after one is freed.
#pragma once
#include <cstdint>

// Runs before an object's block is freed; releases what the object holds.
using obj_destructor = void (*)(uint32_t handle);

// Registers a kind: its debugger word (null for kinds the debugger does not name)
// and its destructor (null when freeing the block is all). A later call for the same
// kind replaces the earlier one.
void obj_kind_register(int32_t kind, const char* name, obj_destructor destroy);
// Runs the destructor of an object's kind before its block is freed.
void obj_run_destructor(uint32_t handle, int32_t kind);
// The debugger's word for a kind, or null.
const char* obj_kind_name(int32_t kind);

// Work done right after a table is made (interning and binding the start-up names)
// and after a table is freed (resetting process state that named its objects). Each
// hook is registered once; the hooks run in the order they were registered.
using obj_table_hook = void (*)();
void obj_table_on_init(obj_table_hook hook);
void obj_table_on_free(obj_table_hook hook);
// Work done when a table is freed, before its first object goes: links between
// objects that hold no references on each other are undone, so that the sweep may
// destroy the objects in any order.
void obj_table_on_sweep(obj_table_hook hook);
void obj_table_run_init_hooks();
void obj_table_run_free_hooks();
void obj_table_run_sweep_hooks();
