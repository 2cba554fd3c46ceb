// Start-up and shutdown of the process.
#pragma once

// The process's entry with the C argument vector; returns the exit status.
int process_entry_argv(int argc, char** argv);
