// Ending the process.
#pragma once

namespace plat {
// Stands in for ExitProcess: ends the process at once with the given status.
[[noreturn]] void process_exit(int status);
}  // namespace plat
