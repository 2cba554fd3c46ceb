// The INSTANCE object: making a script context with its defaults, and its teardown.
#pragma once
#include <cstdint>

#include "engine/context.h"

script_context* script_context_new(int32_t ctor_arg, intptr_t instance, intptr_t prev_instance, int32_t show);
void script_context_release(script_context** ctx);
// The INSTANCE destructor, run by the object table.
void script_context_teardown(uint32_t handle);
// The system-derived defaults of a context: window title and class, the desktop,
// the Windows version, and the command-line words in the main level's scope.
void system_defaults_init(script_context* ctx);
// Registers the INSTANCE and STACK kinds.
void instance_register();
