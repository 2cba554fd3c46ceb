// The process's standard output.
#pragma once
#include <cstddef>

namespace plat {
// Stands in for WriteFile on the standard output handle: writes the bytes as they
// are; the result is not reported.
void stdout_write(const void* bytes, size_t length);
}  // namespace plat
