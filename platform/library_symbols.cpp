#include "platform/library_symbols.h"

#include <dlfcn.h>

#include <cstring>

#include "platform/files.h"
#include "platform/text_codepage.h"

namespace plat {

void* library_open(const char* soname) { return dlopen(soname, RTLD_NOW | RTLD_LOCAL); }

void* library_symbol(void* library, const char* name) { return library ? dlsym(library, name) : nullptr; }

void* library_open_named(const char* name, const std::string& folder) {
    if (!name || !*name) return nullptr;
    bool has_folder = std::strchr(name, '/') || std::strchr(name, '\\') || (name[0] && name[1] == ':');
    if (has_folder) {
        // A path without a slash left ("c:x.so") would be searched for as a bare name.
        std::string path = path_from_windows(name);
        return path.find('/') == std::string::npos ? nullptr : library_open(path.c_str());
    }
    // dlopen takes a name without a slash from the system's library folders only.
    if (void* lib = library_open(cp1252_to_utf8(name).c_str())) return lib;
    if (folder.empty()) return nullptr;
    std::string path = path_in_native_dir(folder, name);
    return path.find('/') == std::string::npos ? nullptr : library_open(path.c_str());
}

void library_close(void* library) {
    if (library) dlclose(library);
}

}  // namespace plat
