// Facts about the running program: its command line and its file.
#pragma once
#include <cstdint>

namespace plat {
// Both functions write at most size - 1 bytes of Windows-1252 text and a NUL
// (nothing when size is 0 or buffer is null) and return the text's full length,
// so a caller can ask with size 0 first.

// Stands in for GetCommandLineA: the whole command line, program name included,
// words joined by blanks; words that are empty or hold blanks are quoted.
int32_t program_command_line(char* buffer, int32_t size);
// Stands in for GetModuleFileNameA (no module): the program file's full path;
// empty when it cannot be read.
int32_t program_file_path(char* buffer, int32_t size);
}  // namespace plat
