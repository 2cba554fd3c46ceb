#include "platform/process.h"

#include <cstdlib>

namespace plat {
void process_exit(int status) { std::_Exit(status); }
}  // namespace plat
