/*
 * Copies, deletes and renames files for scripts. The keywords turn arguments into names and modes;
 * the matching functions split a path into directory and name, list the directory when the name
 * holds a wildcard, and count the files that succeeded. The list is complete before the first file
 * is touched, so copies and deletions cannot disturb the walk. file_copy_one applies the modes and
 * moves the data through the device layer, so that neither end has to be a disk file.
 */
#include "data/file_copy.h"

#include <cstring>
#include <vector>

#include "data/file_paths.h"
#include "engine/files/file_device.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/variables.h"
#include "platform/file_ops.h"

namespace {

constexpr int32_t PATH_BUFFER = 1024;
constexpr uint32_t COPY_CHUNK = 262144;

// Slot 0 holds no word, so a match gives 1 to 4, the cases of the switch in kw_filecopy. The order
// here and there must agree, and the 5 passed there is the length of this array.
const char* const copy_mode_names[] = {nullptr, "ifnewer", "noreplace", "onlyreplace", "replaceall"};
option_table copy_mode_words = {0, copy_mode_names, 0};

bool has_wildcard(const char* name) { return std::strpbrk(name, "*?") != nullptr; }

// dir + name into a full path that the device layer can take; false when it does not fit.
bool join(char* out, const char* dir, const char* name) {
    size_t a = std::strlen(dir), b = std::strlen(name);
    // The 1 is for the closing zero, which the second memcpy takes along: 3 and 5 characters need
    // 9 bytes. No separator is added, so dir must already end in one.
    if (a + b + 1 > static_cast<size_t>(FILE_NAME_MAX)) return false;
    std::memcpy(out, dir, a);
    std::memcpy(out + a, name, b + 1);
    return true;
}

// Names that do not stand for a disk path; the same-file test below is made only when neither name
// is one of these.
bool is_device_name(const char* name) {
    return file_network_for_name(name) || device_name_has_prefix(name, "mem:") || device_has_qz_prefix(name) ||
           device_has_resource_prefix(name);
}

// Steps over the five characters of the prefix within the same string, so the result lives only as
// long as name.
const char* disk_name(const char* name) { return device_has_disk_prefix(name) ? name + 5 : name; }

// The plain files of a directory whose names match the pattern: no directories,
// no hidden or system files, and no symbolic links, so a walk never leaves the
// directory it was given.
std::vector<std::string> matching_files(const char* dir, const char* pattern) {
    std::vector<std::string> names;
    std::vector<plat::DirEntry> entries;
    if (!plat::dir_read(disk_name(dir), &entries)) return names;
    const uint32_t skip = plat::ATTR_DIRECTORY | plat::ATTR_HIDDEN | plat::ATTR_SYSTEM | plat::ATTR_REPARSE;
    int32_t plen = static_cast<int32_t>(std::strlen(pattern));
    for (const plat::DirEntry& e : entries) {
        if (e.attributes & skip) continue;
        if (!string_wildcard_match(reinterpret_cast<const uint8_t*>(pattern), plen,
                                   reinterpret_cast<const uint8_t*>(e.name.data()), static_cast<int32_t>(e.name.size()),
                                   false))
            continue;
        names.push_back(e.name);
    }
    return names;
}

bool later(uint64_t a, uint64_t b) { return a > b; }  // date in the high word, so one comparison

}  // namespace

bool file_copy_one(script_context* ctx, const char* source_dir, const char* source_name, const char* dest_dir,
                   const char* dest_name, copy_modes modes) {
    char source[FILE_NAME_MAX], dest[FILE_NAME_MAX];
    if (!join(source, source_dir, source_name) || !join(dest, dest_dir, *dest_name ? dest_name : source_name))
        return false;
    // Stays 0 unless a mode asked for the destination and it exists; with 0 the ifnewer test is
    // left out and the file is copied.
    uint64_t dest_time = 0;
    if (modes.noreplace || modes.onlyreplace || modes.ifnewer) {
        if (file_exists(ctx, dest)) {
            // With noreplace and onlyreplace together nothing is copied: an existing file stops
            // here, a missing one at the next test.
            if (modes.noreplace) return false;
            dest_time = file_get_date_time(ctx, dest);
        } else if (modes.onlyreplace) {
            return false;
        }
    }
    // A file copied onto itself would be emptied by the create below.
    if (!is_device_name(source) && !is_device_name(dest) && plat::file_same(disk_name(source), disk_name(dest)))
        return false;
    // The source is opened before the destination is touched, so a source that does not open
    // leaves the destination as it was.
    value_cell in = file_open_read(ctx, source);
    if (handle_is_null(in)) return false;
    // Equal dates do not count as newer, so repeating the same copy may be skipped.
    if (modes.ifnewer && dest_time != 0 && !later(file_get_date_time(ctx, source), dest_time)) {
        file_close(in);
        return false;
    }
    // The result is not needed: the create below decides whether the copy goes on.
    if (modes.replaceall) file_delete(ctx, disk_name(dest));
    value_cell out = file_create(ctx, dest);
    if (handle_is_null(out)) {
        file_close(in);
        return false;
    }
    std::vector<uint8_t> buffer(COPY_CHUNK);
    bool whole = true;
    for (;;) {
        uint32_t got = file_read(in, buffer.data(), COPY_CHUNK);
        if (got > 0 && file_write(out, buffer.data(), got) < got) {
            whole = false;
            break;
        }
        // A short read means the end. 600000 bytes come as 262144, 262144 and 75712; a file of
        // exactly one chunk takes a second read, of 0 bytes.
        if (got < COPY_CHUNK) break;
    }
    file_close(out);
    file_close(in);
    return whole;
}

int32_t file_copy_matching(script_context* ctx, const char* source, const char* destination, copy_modes modes) {
    char sdir[PATH_BUFFER], sname[PATH_BUFFER], ddir[PATH_BUFFER], dname[PATH_BUFFER];
    if (!dir_split_path(source, sdir, sname, PATH_BUFFER)) return 0;
    // A source path that ends in its directory stands for all the plain files in it.
    if (!sname[0]) std::strcpy(sname, "*");
    bool wildcard = has_wildcard(sname);
    // With a wildcard the destination is taken as a directory without asking, since several files
    // may go there.
    if (wildcard || dir_is_disk_directory(ctx, destination)) {
        if (std::strlen(destination) + 1 > static_cast<size_t>(PATH_BUFFER)) return 0;
        std::strcpy(ddir, destination);
        // The empty name makes file_copy_one use each source's own name.
        dname[0] = 0;
    } else if (!dir_split_path(destination, ddir, dname, PATH_BUFFER)) {
        return 0;
    }
    // Needed because join puts the two parts together without a separator.
    if (!dir_append_backslash(sdir, PATH_BUFFER) || !dir_append_backslash(ddir, PATH_BUFFER)) return 0;
    if (!wildcard) return file_copy_one(ctx, sdir, sname, ddir, dname, modes) ? 1 : 0;
    int32_t copied = 0;
    for (const std::string& name : matching_files(sdir, sname))
        if (file_copy_one(ctx, sdir, name.c_str(), ddir, "", modes)) copied++;
    return copied;
}

int32_t file_delete_matching(script_context* ctx, const char* name) {
    char dir[PATH_BUFFER], file[PATH_BUFFER], path[FILE_NAME_MAX];
    if (!dir_split_path(name, dir, file, PATH_BUFFER)) return 0;
    if (!file[0]) std::strcpy(file, "*");
    if (!dir_append_backslash(dir, PATH_BUFFER)) return 0;
    // A single name goes straight to the delete, without the attribute filter that matching_files
    // applies to a wildcard.
    if (!has_wildcard(file)) return join(path, dir, file) && file_delete(ctx, disk_name(path)) ? 1 : 0;
    int32_t deleted = 0;
    for (const std::string& entry : matching_files(dir, file))
        if (join(path, dir, entry.c_str()) && file_delete(ctx, disk_name(path))) deleted++;
    return deleted;
}

void kw_filecopy(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    int32_t copied = 0;
    char source[FILE_NAME_MAX], dest[FILE_NAME_MAX];
    if (n >= 2 && arg_file_name(ctx, &ctx->stack_top[0], source) && arg_file_name(ctx, &ctx->stack_top[1], dest)) {
        // Modes add up over the arguments, and a value that is none of the words changes nothing.
        copy_modes modes = {};
        for (int32_t i = 2; i < n; i++) {
            switch (arg_option_index(&copy_mode_words, 5, ctx->stack_top[i])) {
            case 1: modes.ifnewer = true; break;
            case 2: modes.noreplace = true; break;
            case 3: modes.onlyreplace = true; break;
            case 4: modes.replaceall = true; break;
            default: break;
            }
        }
        copied = file_copy_matching(ctx, source, dest, modes);
    }
    arg_drop(ctx, n);
    vm_push_int(ctx, copied);
}

void kw_filedelete(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    int64_t deleted = 0;
    char name[FILE_NAME_MAX];
    for (int32_t i = 0; i < n; i++)
        if (arg_file_name(ctx, &ctx->stack_top[i], name)) deleted += file_delete_matching(ctx, name);
    arg_drop(ctx, n);
    // One name: 1 when it deleted anything; several: how many were deleted.
    vm_push_int(ctx, n == 1 ? (deleted > 0 ? 1 : 0) : deleted);
}

void kw_filerename(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    bool any = false;
    char from[FILE_NAME_MAX], to[FILE_NAME_MAX];
    // Names are taken in pairs, old and new; a last argument without a partner is left out, as the
    // fifth of five.
    for (int32_t i = 0; i + 1 < n; i += 2) {
        bool a = arg_file_name(ctx, &ctx->stack_top[i], from);
        bool b = arg_file_name(ctx, &ctx->stack_top[i + 1], to);
        if (a && b && file_move(ctx, from, to)) any = true;
    }
    arg_drop(ctx, n);
    // 0 means success here: at least one pair was moved. 1 means that none was.
    vm_push_int(ctx, any ? 0 : 1);
}
