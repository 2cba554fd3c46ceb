// Start-up and shutdown of the process, the system-derived defaults of a context,
// and the two teardown routines the engine uses.
#pragma once
#include <cstdint>

#include "engine/context.h"
#include "engine/process_state.h"

// The process's entry with the C argument vector; returns the exit status:
// 0 after a normal end or a quiet stop, 1 when the script stopped on an error,
// 2 when the start-up script or archive could not be found or loaded.
int process_entry_argv(int argc, char** argv);
// Start-up on a Windows-style command-line tail; argv gives the words for the script.
int process_main(intptr_t instance, intptr_t prev_instance, const char* command_line, int32_t show, int argc,
                 char** argv);

void system_defaults_init(script_context* ctx);
void script_reset(script_context* ctx, bool full);
void script_release_display(script_context* ctx);

// The words of the process's command line, program name first (set at start-up).
struct command_line_words {
    int count;
    char** words;
};
extern command_line_words process_arguments;
