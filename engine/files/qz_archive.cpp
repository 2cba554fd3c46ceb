/*
 * Serves the members of mounted archives as files. Mounting opens the archive, reads its directory
 * into an array of lower-case name to offset, and stores both in a QZ object kept in one
 * program-wide mount list. The open callback and the name listing walk that list, and a member
 * becomes a file object over the archive's own file with a shifted base. Unmounting drops the
 * list, and the destructor then closes the file and frees the directory.
 */
#include "engine/files/qz_archive.h"
#include "engine/object_kinds.h"

#include <cstring>

#include "engine/array.h"
#include "engine/files/file_device.h"
#include "engine/files/qz_directory.h"
#include "engine/heap.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/sysvars.h"
#include "engine/variables.h"
#include "platform/text_case.h"

// Maps each archive name, as it was given, to its QZ object; nil while nothing is mounted. Every
// script context shares it.
value_cell qz_mount_list = NIL_CELL;

namespace {

// The read callback for the directory walk. A seek that lands elsewhere counts as 0 bytes, so the
// walk never takes bytes from a wrong place for directory data.
uint32_t read_archive(void* source, uint64_t offset, uint8_t* buffer, uint32_t n) {
    value_cell file = *static_cast<value_cell*>(source);
    if (file_seek(file, static_cast<int64_t>(offset), 0) != static_cast<int64_t>(offset)) return 0;
    return file_read(file, buffer, n);
}

// The directory being read, and whether a member was lost for want of memory.
struct directory_reading {
    value_cell* directory;
    bool lost;
};

void add_member(void* user, const uint8_t* name, int32_t length, uint32_t member_offset) {
    auto* reading = static_cast<directory_reading*>(user);
    char small[FILE_NAME_MAX];
    // Names of up to 1,024 bytes are lowered on the stack, longer ones in a heap block. If that
    // block cannot be had, the key stays nil and the member is marked lost below.
    char* lower = length <= FILE_NAME_MAX ? small : static_cast<char*>(heap_alloc(static_cast<size_t>(length)));
    uint32_t key = NIL_HANDLE;
    if (lower) {
        std::memcpy(lower, name, static_cast<size_t>(length));
        plat::text_lower(lower, static_cast<size_t>(length));
        key = string_intern(lower, length, OBJ_STRING);
        if (lower != small) heap_free(lower);
    }
    if (key == NIL_HANDLE || !array_set(reading->directory, cell_ref(key), cell_from_int64(member_offset)))
        reading->lost = true;
    cell_release(cell_ref(key));
}

}  // namespace

// Saves the file's position and puts it back after the walk. False means a null directory or a
// member lost for want of memory; what the walk itself came across is not reported.
bool qz_read_directory(script_context*, value_cell file, value_cell* directory, uint32_t offset) {
    if (!directory) return false;
    int64_t was = file_seek(file, 0, 1);
    value_cell source = file;
    directory_reading reading{directory, false};
    qz_walk_directory(read_archive, &source, offset, add_member, &reading);
    file_seek(file, was, 0);
    return !reading.lost;
}

bool qz_mount(script_context* ctx, const char* name) {
    if (!name) return false;
    value_cell file = file_open_read(ctx, name);
    if (handle_is_null(file)) return false;
    uint32_t key = string_intern(name, static_cast<int32_t>(std::strlen(name)), OBJ_STRING);
    value_cell directory = array_new();
    // An archive whose directory could not be read whole for want of memory is not
    // mounted with members missing.
    bool whole = qz_read_directory(ctx, file, &directory, 0);
    uint32_t h = obj_new(nullptr, sizeof(qz_archive_object), OBJ_QZ);
    auto* qz = obj_record_handle<qz_archive_object>(h, OBJ_QZ);
    // The record does not own the file or the directory yet, so the failure path releases each of
    // them separately.
    if (!qz || key == NIL_HANDLE || !whole) {
        cell_release(cell_ref(h));
        cell_release(cell_ref(key));
        cell_release(directory);
        file_close(file);
        return false;
    }
    qz->directory = directory;  // the references move in
    qz->file = file;
    // From here the mount list keeps the archive alive, and the local references can go.
    bool listed = array_set(&qz_mount_list, cell_ref(key), cell_ref(h));
    cell_release(cell_ref(key));
    cell_release(cell_ref(h));
    return listed;
}

// The global is cleared before the release, so destructors run by it already see an empty list.
void qz_unmount_all() {
    value_cell list = qz_mount_list;
    qz_mount_list = NIL_CELL;
    cell_release(list);
}

value_cell qz_open_member(script_context* ctx, const char* name, bool readable, bool writable) {
    if (!name) return NULL_HANDLE;
    if (device_has_qz_prefix(name)) name += 3;
    array_object* list = array_of(qz_mount_list);
    if (!list) return NULL_HANDLE;
    // A name that is not interned is in no directory.
    uint32_t key = string_lookup(name, static_cast<int32_t>(std::strlen(name)), OBJ_STRING);
    if (!key) return NULL_HANDLE;
    qz_archive_object* found = nullptr;
    int64_t offset = 0;
    // The first archive in list order that holds the name wins. An entry that is not an integer
    // offset is passed over and the search goes on.
    for (int32_t i = 0; i < list->count && !found; i++) {
        auto* qz = obj_record<qz_archive_object>(list->entries[i].value, OBJ_QZ);
        if (!qz) continue;
        value_cell* at = array_find(&qz->directory, cell_ref(key));
        if (!at || !cell_is_int(*at)) continue;
        found = qz;
        offset = cell_int64(*at);
    }
    cell_release(cell_ref(key));
    if (!found) return NULL_HANDLE;
    value_cell archive_file = found->file;
    value_cell member = file_object_new(ctx, archive_file, readable, writable, false, false);
    file_object* f = file_object_of(member);
    if (!f) {
        file_close(member);
        return NULL_HANDLE;
    }
    // A member starts with its length in four bytes, lowest first, and its data follows. At offset
    // 100 the bytes 16, 2, 0, 0 give size 16 + 2 * 256 = 528 and base 104. If the seek fails the
    // length stays 0 and the member opens empty.
    uint8_t length[4] = {0, 0, 0, 0};
    if (file_seek(archive_file, offset, 0) == offset) file_read(archive_file, length, 4);
    f->base = static_cast<uint64_t>(offset) + 4;
    f->size = static_cast<int64_t>(static_cast<uint32_t>(length[0]) | static_cast<uint32_t>(length[1]) << 8 |
                                   static_cast<uint32_t>(length[2]) << 16 | static_cast<uint32_t>(length[3]) << 24);
    return member;
}

// Builds one string of the matching member names, each ended by CR LF. A name held by two archives
// appears twice. Nil means no match, nothing mounted or a null pattern.
value_cell qz_list_names(script_context* ctx, const char* pattern) {
    constexpr int32_t STEP = 8192;
    array_object* list = array_of(qz_mount_list);
    if (!list || !pattern) return NIL_CELL;
    int32_t plen = static_cast<int32_t>(std::strlen(pattern));
    uint32_t out = NIL_HANDLE;
    int32_t length = 0, capacity = 0;
    for (int32_t i = 0; i < list->count; i++) {
        auto* qz = obj_record<qz_archive_object>(list->entries[i].value, OBJ_QZ);
        array_object* dir = qz ? array_of(qz->directory) : nullptr;
        for (int32_t j = 0; dir && j < dir->count; j++) {
            int32_t nlen = 0;
            const uint8_t* name = obj_bytes(dir->entries[j].key, &nlen);
            if (!name || !string_wildcard_match(reinterpret_cast<const uint8_t*>(pattern), plen, name, nlen, false))
                continue;
            // Leaves out a name that would bring the total near the 32-bit limit, so that neither
            // the sum below nor its rounding up to a step can overflow.
            if (nlen > INT32_MAX - 2 * STEP - length) continue;
            if (length + nlen + 2 > capacity) {
                // Capacity grows in whole steps: with 8,192 bytes held, 8,190 used and a name of
                // 10, the need is 8,202 and the new capacity 16,384.
                int32_t grow = capacity + STEP;
                while (grow < length + nlen + 2) grow += STEP;
                uint32_t grown = out == NIL_HANDLE ? obj_new(nullptr, grow, OBJ_STRING) : obj_resize(out, grow);
                if (grown == NIL_HANDLE) {
                    // A list cut short for want of memory would hide names: the script stops.
                    cell_release(cell_ref(out));
                    error_out_of_memory(ctx);
                    return NIL_CELL;
                }
                out = grown;
                capacity = grow;
            }
            // Fetched anew for each name, because growing may have replaced the object.
            uint8_t* data = obj_live_slot(out & CELL_INDEX_MASK)->data;
            std::memcpy(data + length, name, static_cast<size_t>(nlen));
            data[length + nlen] = '\r';
            data[length + nlen + 1] = '\n';
            length += nlen + 2;
        }
    }
    if (out == NIL_HANDLE) return NIL_CELL;
    if (length == 0) {
        cell_release(cell_ref(out));
        return NIL_CELL;
    }
    uint32_t cut = obj_resize(out, length);
    return cell_ref(cut != NIL_HANDLE ? cut : out);
}

void qz_archive_destroy(uint32_t handle) {
    auto* qz = obj_record_handle<qz_archive_object>(handle, OBJ_QZ);
    if (!qz) return;
    value_cell file = qz->file;
    value_cell directory = qz->directory;
    // The fields are emptied before the references go, so nothing reached from the releases finds
    // them still set.
    qz->file = NULL_HANDLE;
    qz->directory = NIL_CELL;
    file_close(file);
    cell_release(directory);
}

// Runs once the object table has freed everything: the handle is stale by then, so it is forgotten
// and not released.
void qz_after_free_all() { qz_mount_list = NIL_CELL; }

// Pushes how many names were mounted: three names with one missing give 2. The arguments are read
// above the lowered stack top, so they are dropped only after the loop.
void kw_qzopen(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    int64_t mounted = 0;
    for (int32_t i = 0; i < n; i++) {
        // A name with a NUL byte or past the limit mounts nothing.
        char name[FILE_NAME_MAX];
        if (file_name_from_cell(ctx, ctx->stack_top[i], name) && qz_mount(ctx, name)) mounted++;
    }
    arg_drop(ctx, n);
    vm_push_int(ctx, mounted);
}

void kw_qzclose(script_context* ctx) {
    arg_drop(ctx, arg_unframe(ctx));
    qz_unmount_all();
}

// Leaves the resource archive as the only one mounted, or none if it cannot be mounted, since that
// result is not checked.
void kw_qzreset(script_context* ctx) {
    arg_drop(ctx, arg_unframe(ctx));
    qz_unmount_all();
    qz_mount(ctx, "resource:");
}

void kw_var_qzhandle(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_qzhandle], 0); }
void kw_var_qzmergereverse(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_qzmergereverse], 1); }
void kw_var_qzname(script_context* ctx) { sysvar_string(ctx, &ctx->sysvars[SV_qzname], ""); }
// An integer variable whose value in a new context is the empty string.
void kw_var_qznameprev(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_qznameprev], 0); }

// The device has no DEVICE_CREATE role, so creating a file never tries an archive.
void qz_register() {
    obj_kind_register(OBJ_QZ, "QZ", qz_archive_destroy);
    // The mounted archives are asked about every name, after "mem:" and before "resource:".
    file_device_register_entry({nullptr, 30, DEVICE_READ | DEVICE_READWRITE | DEVICE_EXISTS, qz_open_member, nullptr,
                                nullptr, nullptr, nullptr});
    obj_table_on_free(qz_after_free_all);
}
