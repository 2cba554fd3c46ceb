// Ending this process, starting other programs and waiting for them.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {
// Stands in for ExitProcess: ends the process at once with the given status.
[[noreturn]] void process_exit(int status);

// Splits a Windows command line into its words as Windows programs do: blanks and
// tabs separate words; quotes group; 2n backslashes before a quote give n and the
// quote groups, 2n+1 give n and a literal quote; "" inside quotes is a literal
// quote; other backslashes stay. The first word (the program) ends at the next
// blank, or, when it starts with a quote, at the next quote, with no escapes.
std::vector<std::string> command_line_split(std::string_view line);

// A write to a pipe or socket whose reader has gone (a display connection killed, the
// output piped into a program that ended) fails with an error instead of ending the
// process, as such writes do on Windows. Programs started later get the default back.
void process_ignore_broken_pipes();

// Starts a program: argv[0] is looked up on PATH when it has no slash. The child
// has this program's environment and current directory, and inherits no
// descriptor but 0, 1 and 2; it never goes through a shell. Returns its process id,
// or 0 with *error set to the Windows error code (2: not found, 5: not allowed,
// 8: out of memory, 193: not a program).
int64_t process_start(const std::vector<std::string>& argv, uint32_t* error);

// Waits until the process ends (true, *exit_code set when not null) or `stop`
// answers true (false; the process keeps running and is collected later).
bool process_wait(int64_t pid, const std::function<bool()>& stop, int* exit_code);

// True when the path names a regular file this program may run.
bool process_is_program(const std::string& path);
// The full path of a program name looked up on PATH (a name with a slash is taken
// as it is), or the empty text.
std::string process_find_program(const std::string& name);
}  // namespace plat
