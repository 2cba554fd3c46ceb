// Opening a system library on first use and taking its functions by name (stands in
// for loading a DLL and reading its exports).
#pragma once

namespace plat {

// Opens a library by its file name (a soname), resolving every symbol now and keeping
// them to this program's own lookups; null when it cannot be opened.
void* library_open(const char* soname);
// The address of a library's symbol, or null.
void* library_symbol(void* library, const char* name);

// Takes a library's function `name` into *out; false when the library has none.
template <class F>
bool library_take(void* library, const char* name, F* out) {
    *out = reinterpret_cast<F>(library_symbol(library, name));
    return *out != nullptr;
}

}  // namespace plat
