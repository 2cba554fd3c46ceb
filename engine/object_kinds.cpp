/*
 * Looks up a kind's name and destructor by using its number as an array index, and keeps three
 * hook lists that the object table runs when it is made, before its sweep and after it is freed.
 */
#include "engine/object_kinds.h"

#include <array>

#include "engine/registry_table.h"

namespace {

// Kinds are small numbers; the table has room for all of them.
constexpr int32_t KIND_LIMIT = 64;

struct kind_entry {
    const char* name;
    obj_destructor destroy;
};
// Zeroed at start, so an unregistered kind has a null destructor and destroying its object just
// frees the block.
std::array<kind_entry, KIND_LIMIT> kinds{};

registry_table<obj_table_hook, 16> init_hooks, free_hooks, sweep_hooks;

}  // namespace

void obj_kind_register(int32_t kind, const char* name, obj_destructor destroy) {
    // Kinds 1 to 63 fit; 0 or 64 is dropped silently.
    if (kind <= 0 || kind >= KIND_LIMIT) return;
    kinds[kind] = {name, destroy};
}

void obj_run_destructor(uint32_t handle, int32_t kind) {
    if (kind <= 0 || kind >= KIND_LIMIT) return;
    // obj_destroy has set SLOT_DESTROYING but not yet freed the data, so the destructor can still
    // read the block, and a nested destroy of the same handle returns at once.
    if (obj_destructor d = kinds[kind].destroy) d(handle);
}

const char* obj_kind_name(int32_t kind) {
    if (kind <= 0 || kind >= KIND_LIMIT) return nullptr;
    return kinds[kind].name;
}

void obj_table_on_init(obj_table_hook hook) { init_hooks.add(hook); }
void obj_table_on_free(obj_table_hook hook) { free_hooks.add(hook); }
void obj_table_on_sweep(obj_table_hook hook) { sweep_hooks.add(hook); }
void obj_table_run_init_hooks() {
    for (obj_table_hook h : init_hooks) h();
}
// By now the slot pages are freed and the record is cleared, so a hook must not touch old slots.
void obj_table_run_free_hooks() {
    for (obj_table_hook h : free_hooks) h();
}
void obj_table_run_sweep_hooks() {
    for (obj_table_hook h : sweep_hooks) h();
}
