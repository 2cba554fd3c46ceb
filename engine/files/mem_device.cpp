/*
 * Serves memory buffers held in script variables as files. The open callback registered with the
 * name search takes the text after the prefix as a variable name and wraps the buffer found there
 * in a file object. A second lookup gives the buffer record itself, from a cell or from the
 * variable it names.
 */
#include "engine/files/mem_device.h"

#include <cstring>

#include "engine/files/file_device.h"
#include "engine/membuf.h"
#include "engine/variables.h"
#include "platform/text_case.h"

bool device_has_mem_prefix(const char* name) { return device_name_has_prefix(name, "mem:"); }

value_cell device_open_mem(script_context* ctx, const char* name, bool readable, bool writable) {
    if (!ctx || !device_has_mem_prefix(name)) return NULL_HANDLE;
    char rest[FILE_NAME_MAX];
    size_t len = strnlen(name + 4, FILE_NAME_MAX - 1);
    std::memcpy(rest, name + 4, len);
    plat::text_lower(rest, len);
    // Only names that exist can name a variable; none is made here.
    uint32_t key = string_lookup(rest, static_cast<int32_t>(len), OBJ_STRING);
    if (!key) return NULL_HANDLE;
    value_cell* value = variable_find(ctx, cell_ref(key));
    cell_release(cell_ref(key));
    membuf_object* b = value ? membuf_record(*value) : nullptr;
    if (!b) return NULL_HANDLE;
    value_cell buffer = *value;
    value_cell file = file_object_new(ctx, buffer, readable, writable, false, false);
    // A new file object has size -1, so the buffer's present size is filled in here.
    if (file_object* f = file_object_of(file)) f->size = b->size;
    return file;
}

membuf_object* membuf_of(script_context* ctx, value_cell cell) {
    if (membuf_object* b = membuf_record(cell)) return b;
    if (!ctx) return nullptr;
    value_cell* v = variable_find(ctx, cell);
    return v ? membuf_record(*v) : nullptr;
}

void mem_device_register() {
    // Order 20 puts this ahead of the archives at 30.
    file_device_register_entry({"mem:", 20, DEVICE_READ | DEVICE_CREATE | DEVICE_READWRITE | DEVICE_EXISTS |
                                               DEVICE_READWRITE_PASSES,
                                device_open_mem, nullptr, nullptr, nullptr, nullptr});
}
