/*
 * Registers a context hook that gives the SV_iniinternal system variable its integer default of 0.
 */
#include "data/data_state.h"

#include "engine/context.h"
#include "engine/sysvars.h"

namespace {

void make_state(script_context* ctx) {
    static const sysvar_int_default ints[] = {{SV_iniinternal, 0}};
    sysvar_default_ints(ctx, ints);
}

}  // namespace

void data_register() { context_hooks_add({make_state, nullptr, nullptr}); }
