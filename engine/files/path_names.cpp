/*
 * Splits a path in place, without copying: "a.b/c" gives the base name "c" and no extension, since
 * the dot search starts there.
 */
#include "engine/files/path_names.h"

#include <cstring>

const char* file_get_base_name(const char* path) {
    if (!path) return nullptr;
    const char* cut = std::strrchr(path, '/');
    if (!cut) cut = std::strrchr(path, '\\');
    if (!cut) cut = std::strrchr(path, ':');
    return cut ? cut + 1 : path;
}

const char* file_get_extension(const char* path) {
    const char* base = file_get_base_name(path);
    return base ? std::strrchr(base, '.') : nullptr;
}
