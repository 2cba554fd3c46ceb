#include "platform/library_symbols.h"

#include <dlfcn.h>

namespace plat {

void* library_open(const char* soname) { return dlopen(soname, RTLD_NOW | RTLD_LOCAL); }

void* library_symbol(void* library, const char* name) { return library ? dlsym(library, name) : nullptr; }

}  // namespace plat
