/*
 * Turns a "resource:" name into a readable file held in memory. resource_device_open splits the
 * text into module, name and type, resource_locate searches the directory at the end of the module
 * file, and open_from_module loads the bytes into a FILEDATA object that wrap_bytes puts a file
 * over. For the running program its own directory is asked first, and the placeholder archive
 * stands in only when that has no RCDATA "QZ".
 */
#include "engine/files/resource_device.h"

#include <cstring>

#include "engine/files/file_device.h"
#include "engine/files/resource_dir.h"
#include "engine/heap.h"
#include "engine/object_table.h"
#include "platform/text_case.h"

// One directory of two bytes (17: a single filler entry) and padding.
const uint8_t resource_placeholder_qz[RESOURCE_PLACEHOLDER_SIZE] = {17, 0};

namespace {

struct type_word {
    const char* word;
    uint32_t type;
};

// The written size must match the number of rows: a spare slot would hold a null word, which
// same_text_nocase would dereference.
const type_word resource_type_names[20] = {
    {"ACCELERATOR", 9}, {"ANICURSOR", 21}, {"ANIICON", 22},  {"BITMAP", 2},      {"CURSOR", 1},
    {"DIALOG", 5},      {"DLGINCLUDE", 17}, {"FONT", 8},      {"FONTDIR", 7},     {"GROUPCURSOR", 12},
    {"GROUPICON", 14},  {"HTML", 23},       {"ICON", 3},      {"MENU", 4},        {"MESSAGETABL", 11},
    {"PLUGPLAY", 19},   {"RCDATA", 10},     {"STRING", 6},    {"VERSION", 16},    {"VXD", 20},
};

// The loop stops at the end of the shorter text, and the last comparison is true only if both
// ended: "QZ" against "qzx" compares the terminator with 'x' and fails. The casts keep bytes above
// 127 from becoming negative.
bool same_text_nocase(const char* a, const char* b) {
    for (; *a && *b; a++, b++)
        if (plat::char_lower(static_cast<uint8_t>(*a)) != plat::char_lower(static_cast<uint8_t>(*b))) return false;
    return *a == *b;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The last ':' in text[0, end), unless it is a drive letter's colon; -1 when none.
int32_t separator_before(const char* text, int32_t end) {
    for (int32_t i = end - 1; i >= 0; i--) {
        if (text[i] != ':') continue;
        // In "C:\app.exe:LOGO" the first call returns 10; the second, ending there, meets the
        // drive colon and returns -1, leaving "C:\app.exe" as the module. A one-letter module name
        // therefore cannot be told from a drive.
        if (i == 1 && is_letter(text[0])) return -1;
        return i;
    }
    return -1;
}

// A file over a new FILEDATA holding the bytes.
value_cell wrap_bytes(script_context* ctx, uint32_t data, int64_t size) {
    value_cell file = file_object_new(ctx, cell_ref(data), true, false, false, false);
    // Drops the reference obtained from obj_new, so the file object must hold its own for the
    // bytes to last.
    cell_release(cell_ref(data));
    if (file_object* f = file_object_of(file)) f->size = size;
    return file;
}

// Reads the whole resource at once, so the module handle may be closed as soon as this returns.
value_cell open_from_module(script_context* ctx, plat::FileHandle module, uint32_t type, const char* name) {
    uint64_t offset = 0, size = 0;
    if (!resource_locate(module, type, name, &offset, &size)) return NULL_HANDLE;
    if (size > static_cast<uint64_t>(INT32_MAX) - 8) return NULL_HANDLE;  // an object's length is 32-bit
    // Created without source bytes and filled in place below. The lookup of the slot also detects
    // a failed allocation.
    uint32_t data = obj_new(nullptr, static_cast<int32_t>(size), OBJ_FILEDATA);
    object_slot* s = obj_live_of_kind(cell_ref(data), OBJ_FILEDATA);
    if (!s) return NULL_HANDLE;
    // A partial read gives no file: the new object is released and the null handle returned.
    if (plat::file_seek(module, static_cast<int64_t>(offset), 0) != static_cast<int64_t>(offset) ||
        plat::file_read(module, s->data, size) != size) {
        cell_release(cell_ref(data));
        return NULL_HANDLE;
    }
    return wrap_bytes(ctx, data, static_cast<int64_t>(size));
}

bool builtin_is(uint32_t type, const char* name) { return type == RESOURCE_TYPE_RCDATA && same_text_nocase(name, "QZ"); }

}  // namespace

uint32_t resource_type_number(const char* word) {
    if (!word) return 0;
    for (const type_word& t : resource_type_names)
        if (same_text_nocase(word, t.word)) return t.type;
    return 0;
}

// Returns the first matching entry in directory order. *offset and *size are written only on a
// match, and false covers an unreadable file and failed memory as well as a missing resource.
bool resource_locate(plat::FileHandle module, uint32_t type, const char* name, uint64_t* offset, uint64_t* size) {
    if (!name || !*name) return false;
    int64_t file_size = plat::file_size(module);
    // The signed comparison also catches a negative size from a failed query.
    if (file_size < static_cast<int64_t>(RESOURCE_TRAILER_SIZE)) return false;
    uint8_t tail[RESOURCE_TRAILER_SIZE];
    int64_t at = file_size - RESOURCE_TRAILER_SIZE;
    if (plat::file_seek(module, at, 0) != at || plat::file_read(module, tail, sizeof tail) != sizeof tail) return false;
    resource_trailer t;
    if (!resource_trailer_read(tail, static_cast<uint64_t>(file_size), &t) || t.count == 0) return false;
    size_t bytes = size_t{t.count} * RESOURCE_ENTRY_SIZE;
    auto* block = static_cast<uint8_t*>(heap_alloc(bytes));
    if (!block) return false;
    bool found = false;
    if (plat::file_seek(module, static_cast<int64_t>(t.entries_offset), 0) == static_cast<int64_t>(t.entries_offset) &&
        plat::file_read(module, block, bytes) == bytes) {
        for (uint32_t i = 0; i < t.count && !found; i++) {
            resource_entry e;
            // An entry that does not decode is passed over without ending the search.
            if (!resource_entry_read(block + size_t{i} * RESOURCE_ENTRY_SIZE, t, &e)) continue;
            if (!resource_entry_is(e, type, name)) continue;
            *offset = e.offset;
            *size = e.size;
            found = true;
        }
    }
    heap_free(block);
    return found;
}

// A bound entry takes precedence over the placeholder, so the placeholder's size is reported only
// when the lookup finds none.
int64_t resource_own_size(uint32_t type, const char* name) {
    plat::File self(plat::file_open_self());
    uint64_t offset = 0, size = 0;
    if (self.ok() && resource_locate(self.get(), type, name, &offset, &size)) return static_cast<int64_t>(size);
    return builtin_is(type, name) ? RESOURCE_PLACEHOLDER_SIZE : -1;
}

value_cell resource_device_open(script_context* ctx, const char* spec) {
    if (!spec) return NULL_HANDLE;
    char text[FILE_NAME_MAX];
    // Text longer than FILE_NAME_MAX - 1 bytes is cut. The copy is needed because the separators
    // are overwritten with terminators below.
    size_t len = strnlen(spec, FILE_NAME_MAX - 1);
    std::memcpy(text, spec, len);
    text[len] = 0;

    const char* name = "QZ";
    const char* type = "";
    // Splits from the right. "app.exe" leaves name "QZ" and no type; ":LOGO:BITMAP" gives an empty
    // module, name "LOGO" and type "BITMAP". With only one separator, the part after it is the
    // name.
    int32_t last = separator_before(text, static_cast<int32_t>(len));
    if (last >= 0) {
        text[last] = 0;
        name = text + last + 1;
        int32_t before = separator_before(text, last);
        if (before >= 0) {
            text[before] = 0;
            type = name;
            name = text + before + 1;
        }
        if (!*name && !*type) name = "QZ";
    }
    if (!*name) return NULL_HANDLE;  // an empty name with a type finds nothing
    uint32_t type_number = *type ? resource_type_number(type) : RESOURCE_TYPE_RCDATA;
    if (!type_number) return NULL_HANDLE;  // named types: the directory holds numbered types only

    const char* module = text;
    // A named module gets no fallback: if it lacks the resource, the result is the null handle
    // even for "QZ".
    if (*module) {
        plat::File file(plat::file_open_read(module));
        if (!file.ok()) return NULL_HANDLE;
        return open_from_module(ctx, file.get(), type_number, name);
    }
    plat::File self(plat::file_open_self());
    uint64_t offset = 0, size = 0;
    // Locating first separates "absent" from "failed to load": an entry that exists but cannot be
    // read gives the null handle and not the placeholder.
    if (self.ok() && resource_locate(self.get(), type_number, name, &offset, &size))
        return open_from_module(ctx, self.get(), type_number, name);
    if (!builtin_is(type_number, name)) return NULL_HANDLE;
    uint32_t data = obj_new(resource_placeholder_qz, RESOURCE_PLACEHOLDER_SIZE, OBJ_FILEDATA);
    if (!obj_live_of_kind(cell_ref(data), OBJ_FILEDATA)) return NULL_HANDLE;
    return wrap_bytes(ctx, data, RESOURCE_PLACEHOLDER_SIZE);
}

namespace {
// Ignores both flags, since wrap_bytes makes the same kind of file each time. The name must start
// with the registered prefix, because nine characters are skipped unchecked.
value_cell open_resource_name(script_context* ctx, const char* name, bool, bool) {
    return resource_device_open(ctx, name + 9);  // after "resource:"
}
}  // namespace

void resource_device_register() {
    // The prefix and the 9 in open_resource_name must change together.
    file_device_register_entry({"resource:", 40, DEVICE_READ, open_resource_name, nullptr, nullptr, nullptr, nullptr});
}
