#include "engine/membuf.h"
#include "engine/object_kinds.h"

#include "engine/context.h"
#include "engine/script_addresses.h"

value_cell membuf_new() {
    uint32_t h = obj_new(nullptr, sizeof(membuf_object), OBJ_MEMBUF);
    membuf_object* b = obj_record_handle<membuf_object>(h, OBJ_MEMBUF);
    if (!b) return NIL_CELL;
    b->self = h;
    b->storage = NIL_HANDLE;
    b->dim_count = 1;
    return cell_ref(h);
}

bool membuf_resize(value_cell cell, int64_t size) {
    membuf_object* b = membuf_record(cell);
    if (!b || size < 0 || size > MEMBUF_MAX_SIZE) return false;
    int32_t n = static_cast<int32_t>(size);
    if (n == b->size && b->data) return true;
    if (n > 0) {
        uint32_t storage = b->data ? obj_resize(b->storage, n) : obj_new(nullptr, n, OBJ_MEMDATA);
        object_slot* s = obj_live_of_kind(cell_ref(storage), OBJ_MEMDATA);
        if (!s) return false;  // out of memory: the old storage, if any, is untouched
        // The storage may have moved: its script address follows it. Without a
        // free address range the buffer cannot be used and is emptied.
        if (b->address) script_address_remove(b->address);
        b->address = script_address_add(s->data, static_cast<uint32_t>(n));
        b->storage = storage;
        b->data = s->data;
        if (b->address == 0) {
            membuf_destroy(b->self);
            return false;
        }
    } else if (b->data) {
        uint32_t storage = b->storage;
        script_address_remove(b->address);
        b->address = 0;
        b->data = nullptr;
        b->storage = NIL_HANDLE;
        cell_release(cell_ref(storage));
    }
    b->size = n;
    // The first dimension follows from the size and the other dimensions; a
    // product of 0 or less counts as 1. Magnitudes past 2^32 cannot divide any
    // size, so the product saturates there.
    int64_t magnitude = 1;
    bool negative = false;
    for (int32_t i = 1; i < b->dim_count && i < MEMBUF_MAX_DIMS; i++) {
        int64_t d = b->dims[i];
        if (d == 0) {
            magnitude = 0;
            break;
        }
        if (d < 0) negative = !negative;
        magnitude *= d < 0 ? -d : d;
        if (magnitude > (INT64_C(1) << 32)) magnitude = INT64_C(1) << 32;
    }
    int64_t product = (magnitude == 0 || negative) ? 1 : magnitude;
    b->dims[0] = static_cast<int32_t>(n / product);
    return true;
}

void membuf_destroy(uint32_t handle) {
    membuf_object* b = obj_record_handle<membuf_object>(handle, OBJ_MEMBUF);
    if (!b || !b->data) return;
    uint32_t storage = b->storage;
    script_address_remove(b->address);
    b->address = 0;
    b->data = nullptr;
    b->storage = NIL_HANDLE;
    b->size = 0;
    cell_release(cell_ref(storage));
}

void membuf_register() {
    obj_kind_register(OBJ_MEMBUF, "MEMBUF", membuf_destroy);
    obj_kind_register(OBJ_MEMDATA, "MEMDATA", nullptr);
}
