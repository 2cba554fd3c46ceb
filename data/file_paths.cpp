/*
 * Turns script arguments into bounded C strings, takes paths apart and passes names on to the
 * platform layer. Keywords call arg_file_name first to fill a buffer of their own, and the other
 * functions work on that plain text. The base name and extension helpers return pointers into the
 * caller's string, so the results last no longer than it does. Nothing is remembered between
 * calls.
 */
#include "data/file_paths.h"

#include <cstring>

#include "engine/files/file_device.h"
#include "engine/number_text.h"
#include "platform/file_ops.h"

bool arg_file_name(script_context* ctx, value_cell* cell, char* buffer) {
    buffer[0] = 0;
    if (cell_is_nil(*cell)) return false;
    cell_store(cell, cell_to_string(ctx, *cell));
    int32_t length = 0;
    const uint8_t* bytes = obj_bytes(*cell, &length);
    // The length test leaves room for the closing zero, so the longest name accepted is
    // FILE_NAME_MAX - 1 bytes.
    if (!bytes || length >= FILE_NAME_MAX || std::memchr(bytes, 0, static_cast<size_t>(length))) return false;
    std::memcpy(buffer, bytes, static_cast<size_t>(length));
    buffer[length] = 0;
    return true;
}

const char* file_get_base_name(const char* text) {
    if (!text) return nullptr;
    const char* cut = std::strrchr(text, '/');
    // A backslash counts only when there is no '/', so "a/b\c" gives "b\c".
    if (!cut) cut = std::strrchr(text, '\\');
    if (!cut) cut = std::strrchr(text, ':');
    return cut ? cut + 1 : text;
}

const char* file_get_extension(const char* text) {
    // Searching the name part alone keeps folder dots out: "v1.2/readme" has no extension,
    // "a.tar.gz" gives ".gz".
    const char* base = file_get_base_name(text);
    return base ? std::strrchr(base, '.') : nullptr;
}

bool dir_split_path(const char* path, char* directory, char* name, int32_t size) {
    directory[0] = 0;
    name[0] = 0;
    size_t length = path ? std::strlen(path) : 0;
    if (length + 1 > static_cast<size_t>(size)) return false;
    std::memcpy(directory, path ? path : "", length + 1);
    if (std::strcmp(directory, ".") == 0 || std::strcmp(directory, "..") == 0) return true;
    char* cut = std::strrchr(directory, '\\');
    if (!cut) cut = std::strrchr(directory, ':');
    const char* rest = cut ? cut + 1 : directory;
    // The name must be copied out before the cut below overwrites its first byte: "C:\a\b.txt"
    // becomes "C:\a\" and "b.txt".
    std::memmove(name, rest, std::strlen(rest) + 1);
    if (cut)
        cut[1] = 0;
    else
        directory[0] = 0;
    return true;
}

bool dir_append_backslash(char* path, int32_t size) {
    size_t length = std::strlen(path);
    if (length == 0 || path[length - 1] == '\\' || path[length - 1] == ':') return true;
    // The two extra bytes are the backslash and the closing zero.
    if (length + 2 > static_cast<size_t>(size)) return false;
    path[length] = '\\';
    path[length + 1] = 0;
    return true;
}

bool dir_is_disk_directory(script_context*, const char* path) {
    if (!path || device_name_has_prefix(path, "mem:") || device_has_qz_prefix(path)) return false;
    if (device_has_disk_prefix(path)) path += 5;
    plat::DirEntry entry;
    return plat::file_find_entry(path, &entry) && (entry.attributes & plat::ATTR_DIRECTORY);
}

uint64_t file_get_date_time(script_context*, const char* name) {
    plat::DirEntry entry;
    int32_t date = 0, time = 0;
    if (!plat::file_find_entry(name, &entry) || !plat::local_date_time(entry.write_time, &date, &time)) return 0;
    return static_cast<uint64_t>(static_cast<uint32_t>(date)) << 32 | static_cast<uint32_t>(time);
}

bool file_move(script_context*, const char* from, const char* to) { return plat::file_move(from, to); }
bool file_delete(script_context*, const char* name) { return plat::file_delete(name); }
bool dir_exists(script_context*, const char* path) { return plat::dir_exists(path); }
bool dir_set_current(script_context*, const char* path) { return plat::dir_set_current(path); }
uint32_t dir_get_current(script_context*, char* buffer, uint32_t size) { return plat::dir_get_current(buffer, size); }
bool dir_create(script_context*, const char* path) { return plat::dir_create(path); }
