/*
 * Gives scripts their directory operations and file listings. The changing, creating, deleting and
 * testing keywords differ just in the action they hand to one shared loop over the path arguments
 * and in which way round the success flag is pushed. Listings read a whole directory, filter it by
 * wildcard and attributes and join the names into one text, or go to the mounted archives when the
 * pattern or the flags ask for that.
 */
#include "system/directories.h"

#include <cstring>
#include <string>
#include <vector>

#include "data/file_paths.h"
#include "engine/files/file_device.h"
#include "engine/files/qz_archive.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/variables.h"
#include "platform/file_ops.h"

namespace {

constexpr uint32_t LIST_ARCHIVES = 0x8000000;
constexpr int32_t PATH_BUFFER = 1024;

// Applies the action to every path argument; true when one succeeded.
bool for_each_path(script_context* ctx, int32_t n, bool (*action)(script_context*, const char*)) {
    bool any = false;
    char path[FILE_NAME_MAX];
    // The loop goes on after a success, so later paths are acted on too. An argument that yields
    // no file name is passed over.
    for (int32_t i = 0; i < n; i++)
        if (arg_file_name(ctx, &ctx->stack_top[i], path) && action(ctx, path)) any = true;
    return any;
}

// With push_flag the result is 1 when at least one path succeeded; without it, 0 means that and 1
// means none did, also when there were no arguments.
void path_keyword(script_context* ctx, bool (*action)(script_context*, const char*), bool push_flag) {
    int32_t n = arg_unframe(ctx);
    bool any = for_each_path(ctx, n, action);
    arg_drop(ctx, n);
    vm_push_int(ctx, push_flag ? (any ? 1 : 0) : (any ? 0 : 1));
}

// An empty directory goes; a file of that name is deleted as a file.
bool delete_dir_or_file(script_context* ctx, const char* path) {
    return plat::dir_exists(path) ? plat::dir_remove(path) : file_delete(ctx, path);
}

}  // namespace

value_cell dir_list_files(script_context* ctx, const char* pattern, uint32_t flags) {
    char dir[PATH_BUFFER], name[PATH_BUFFER];
    if (!dir_split_path(pattern, dir, name, PATH_BUFFER)) return NIL_CELL;
    std::vector<plat::DirEntry> entries;
    if (!plat::dir_read(dir, &entries)) return NIL_CELL;
    uint32_t want_dir = flags & plat::ATTR_DIRECTORY;
    int32_t plen = static_cast<int32_t>(std::strlen(name));
    std::string text;
    for (const plat::DirEntry& e : entries) {
        if (!string_wildcard_match(reinterpret_cast<const uint8_t*>(name), plen,
                                   reinterpret_cast<const uint8_t*>(e.name.data()), static_cast<int32_t>(e.name.size()),
                                   false))
            continue;
        // Directories and files are never mixed: the flag picks one kind or the other.
        if ((e.attributes & plat::ATTR_DIRECTORY) != want_dir) continue;
        // An entry must pass all three tests: flags of 2 admit a hidden file, but not one that is
        // hidden and read-only.
        if ((e.attributes & plat::ATTR_READONLY) && !(flags & plat::ATTR_READONLY)) continue;
        if ((e.attributes & plat::ATTR_HIDDEN) && !(flags & plat::ATTR_HIDDEN)) continue;
        if ((e.attributes & plat::ATTR_SYSTEM) && !(flags & plat::ATTR_SYSTEM)) continue;
        text += e.name;
        text += "\r\n";
    }
    // No match gives nil rather than an empty string, as does a text whose length would not fit in
    // 32 signed bits.
    if (text.empty() || text.size() > INT32_MAX) return NIL_CELL;
    return text_cell(ctx, text.data(), static_cast<int64_t>(text.size()));
}

void kw_dirchange(script_context* ctx) { path_keyword(ctx, dir_set_current, false); }
void kw_dircreate(script_context* ctx) { path_keyword(ctx, dir_create, false); }
void kw_dirdelete(script_context* ctx) { path_keyword(ctx, delete_dir_or_file, false); }
void kw_direxists(script_context* ctx) { path_keyword(ctx, dir_exists, true); }

void kw_dirgetcurrent(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    arg_drop(ctx, n);
    std::vector<char> buffer(8192);
    // The last byte of the buffer is held back for the terminator. An overlong path becomes the
    // empty string, which also keeps the index of the write below in range.
    uint32_t got = dir_get_current(ctx, buffer.data(), 8191);
    if (got >= 8191) got = 0;  // did not fit
    buffer[got] = 0;
    vm_push(ctx, text_cell(ctx, buffer.data(), got));
}

void kw_drivefilelist(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    uint32_t flags = 0;
    std::string pattern = "*";
    if (n >= 1) flags = static_cast<uint32_t>(cell_to_int(ctx, ctx->stack_top[0]));
    if (n >= 2) {
        value_cell* c = &ctx->stack_top[1];
        cell_store(c, cell_to_string(ctx, *c));
        int32_t len = 0;
        const uint8_t* b = obj_bytes(*c, &len);
        pattern.assign(b ? reinterpret_cast<const char*>(b) : "", b ? static_cast<size_t>(len) : 0);
        // Without a NUL, find gives the largest size_t, so the minimum falls to 1023 and caps the
        // pattern's length.
        pattern = pattern.substr(0, std::min<size_t>(pattern.find('\0'), 1023));
    }
    const char* p = pattern.c_str();
    // The order matters: this prefix replaces the caller's flags, and a disk prefix right after it
    // takes the archive bit away again, which leaves flags at 0 and lists plain files.
    if (device_has_qz_prefix(p)) {
        flags = LIST_ARCHIVES;
        p += 3;
    }
    if (device_has_disk_prefix(p)) {
        p += 5;
        flags &= ~LIST_ARCHIVES;
    }
    // The archive bit must stand alone. A script can pass it as the flags itself, but together
    // with other bits it leads to a directory listing.
    value_cell result = flags == LIST_ARCHIVES ? qz_list_names(ctx, p) : dir_list_files(ctx, p, flags);
    arg_drop(ctx, n);
    vm_push(ctx, result);
}
