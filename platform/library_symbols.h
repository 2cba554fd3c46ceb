// Opening a system library on first use and taking its functions by name (stands in
// for loading a DLL and reading its exports).
#pragma once
#include <string>

namespace plat {

// Opens a library by its file name (a soname), resolving every symbol now and keeping
// them to this program's own lookups; null when it cannot be opened.
void* library_open(const char* soname);
// The address of a library's symbol, or null.
void* library_symbol(void* library, const char* name);
// Stands in for LoadLibraryA with a library name a script gives: a name with a folder
// opens that file (named the Windows way, as files are); a bare name is looked up as
// the system looks libraries up, then in `folder` when that is not empty; never in the
// current directory. Null when nothing loads.
void* library_open_named(const char* name, const std::string& folder);
// Releases a library that library_open opened (null ignored).
void library_close(void* library);

// Takes a library's function `name` into *out; false when the library has none.
template <class F>
bool library_take(void* library, const char* name, F* out) {
    *out = reinterpret_cast<F>(library_symbol(library, name));
    return *out != nullptr;
}

}  // namespace plat
