// Compiled scripts ("LMSCRIPT" files): finding, checking, loading and linking them
// into a context, binding their labels, and running the start-up path.
#pragma once
#include <cstdint>

#include "engine/context.h"
#include "engine/script_format.h"

void script_normalize_name(char* path);
bool script_has_extension(const char* path, const char* extension);

// Loads the named script into `target`, reporting a missing file to `reporter` when
// `report` is set. The file is read and checked whole before the target is reset, so
// a failed load leaves the running program as it was.
bool script_load(script_context* reporter, script_context* target, const char* name, bool report,
                 script_load_result* why = nullptr);
void script_bind_labels(script_context* ctx, code_word* code, int32_t count);
void script_unbind_labels(code_word* code, int32_t count);
// The PROGRAM destructor.
void program_destroy(uint32_t handle);

// Resets the context's program: stack, levels, the subsystems' reset hooks, the
// program's names and code (full: also the main level's scope, as the context goes).
void script_reset(script_context* ctx, bool full);
// Registers the PROGRAM kind.
void loader_register();

void kw_scriptlink(script_context* ctx);
