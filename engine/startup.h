// Start-up and shutdown of the process, the system-derived defaults of a context,
// and the two teardown routines the engine uses.
#pragma once
#include <cstdint>

#include "engine/context.h"
#include "engine/process_state.h"
#include "engine/script_format.h"

// The process's entry with the C argument vector; returns the exit status:
// 0 after a normal end or a quiet stop, 1 when the script stopped on an error,
// 2 when the start-up script or archive could not be found or loaded.
int process_entry_argv(int argc, char** argv);
// Start-up on a Windows-style command-line tail; argv gives the words for the script.
int process_main(intptr_t instance, intptr_t prev_instance, const char* command_line, int32_t show, int argc,
                 char** argv);

// Creates a context and runs the path: a compiled script, or an archive's startup script.
script_context* script_run_file(int32_t ctor_arg, const char* path, intptr_t instance, intptr_t prev_instance,
                                int32_t show, bool report, script_load_result* why = nullptr);

