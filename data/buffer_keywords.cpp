#include "data/buffer_keywords.h"

#include <cstring>

#include "engine/context.h"
#include "engine/files/file_device.h"
#include "engine/files/mem_device.h"
#include "engine/files/whole_file.h"
#include "engine/keyword_protocol.h"
#include "engine/membuf.h"
#include "engine/number_text.h"
#include "engine/object_table.h"
#include "engine/variables.h"

namespace {

constexpr int64_t SIZE_CAP = 0x7FFFFFFF;

// A dimension given by a script: the low 32 bits, raised to 1 when below 1.
int32_t dimension_of(script_context* ctx, value_cell c) {
    auto d = static_cast<int32_t>(cell_to_int(ctx, c));
    return d < 1 ? 1 : d;
}

// The product of the first count dimensions, capped at 2^31 - 1.
int64_t capped_size(const membuf_object* b) {
    int64_t size = 1;
    for (int32_t i = 0; i < b->dim_count && i < MEMBUF_MAX_DIMS; i++) {
        size *= b->dims[i] < 1 ? 1 : b->dims[i];
        if (size > SIZE_CAP) return SIZE_CAP;
    }
    return size;
}

// Sizes the buffer; storage that cannot be had leaves it empty.
void size_buffer(value_cell buffer, int64_t size) {
    if (!membuf_resize(buffer, size)) membuf_resize(buffer, 0);
}

// Stores a new reference to the value in the variable of that name in the current scope.
void store_local(script_context* ctx, value_cell name, value_cell value) {
    if (value_cell* v = variable_local(ctx, name)) {
        cell_addref(value);
        cell_store(v, value);
    }
}

// The name of the variable memload and memsave use: the second argument when there
// are two or more and it does not count as an integer, else the file name. Sets
// *second when it is the second.
value_cell buffer_variable_name(script_context* ctx, int32_t n, bool* second) {
    *second = n >= 2 && !cell_is_integer(ctx->stack_top[1]);
    return variable_name_from_path(ctx, ctx->stack_top[*second ? 1 : 0]);
}

}  // namespace

void kw_memnew(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n == 0) return;
    value_cell* a = ctx->stack_top;
    bool named = n > 1 && !cell_is_integer(a[0]);
    value_cell buffer = membuf_new();
    membuf_object* b = membuf_record(buffer);
    if (b) {
        b->dim_count = 0;
        for (int32_t i = named ? 1 : 0; i < n && b->dim_count < MEMBUF_MAX_DIMS; i++)
            b->dims[b->dim_count++] = dimension_of(ctx, a[i]);
        size_buffer(buffer, capped_size(b));
    }
    if (named) store_local(ctx, a[0], buffer);
    arg_drop(ctx, n);
    if (named)
        cell_release(buffer);
    else
        vm_push(ctx, buffer);
}

void kw_memresize(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n == 0) return;
    value_cell* a = ctx->stack_top;
    membuf_object* b = membuf_of(ctx, a[0]);
    if (!b) {
        vm_pop(ctx);  // the other arguments stay as the call's values
        return;
    }
    int32_t given = 0;
    for (int32_t i = 1; i < n && given < MEMBUF_MAX_DIMS; i++) b->dims[given++] = dimension_of(ctx, a[i]);
    if (given > b->dim_count) b->dim_count = given;
    size_buffer(cell_ref(b->self), capped_size(b));
    arg_drop(ctx, n);
}

void kw_memclear(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n == 0) return;
    value_cell* a = ctx->stack_top;
    membuf_object* b = membuf_of(ctx, a[0]);
    if (!b) {
        vm_pop(ctx);
        return;
    }
    // The byte count: the first dimension argument in full (else dimension 1), times
    // each further argument (else that dimension) up to the dimension count. The
    // product saturates well past the cap.
    constexpr int64_t LIMIT = INT64_C(1) << 40;
    int32_t used = 0;
    int64_t count = n > 1 ? cell_to_int(ctx, a[1]) : b->dims[0];
    if (n > 1) used = 1;
    if (count > LIMIT) count = LIMIT;
    if (count < -LIMIT) count = -LIMIT;
    for (int32_t j = 2; j <= b->dim_count && j <= MEMBUF_MAX_DIMS; j++) {
        int64_t factor;
        if (1 + used < n) {
            factor = static_cast<int32_t>(cell_to_int(ctx, a[1 + used]));
            used++;
        } else {
            factor = b->dims[j - 1];
        }
        // At most 2^40 times 2^31: the product is taken in 128 bits, then saturated.
        const __int128 product = static_cast<__int128>(count) * factor;
        count = product > LIMIT ? LIMIT : product < -LIMIT ? -LIMIT : static_cast<int64_t>(product);
    }
    if (count > SIZE_CAP) count = SIZE_CAP;
    if (count > b->size) count = b->size;
    if (count > 0 && b->data) std::memset(b->data, 0, static_cast<size_t>(count));
    arg_drop(ctx, 1 + used);  // arguments past the dimension count stay
}

void kw_memfree(script_context* ctx) { variable_free_args(ctx, OBJ_MEMBUF); }

void kw_memload(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n == 0) return;
    value_cell* a = ctx->stack_top;
    // A name with a NUL byte or past the limit names no file (it would name another).
    char name[FILE_NAME_MAX];
    value_cell file = file_name_from_cell(ctx, a[0], name) ? file_open_read(ctx, name) : NULL_HANDLE;
    if (handle_is_null(file)) {
        arg_drop(ctx, n);
        return;
    }
    bool second = false;
    value_cell variable = buffer_variable_name(ctx, n, &second);
    value_cell buffer = membuf_new();
    if (membuf_object* b = membuf_record(buffer)) {
        b->dim_count = 1;
        for (int32_t i = second ? 2 : 1; i < n && b->dim_count < MEMBUF_MAX_DIMS; i++)
            b->dims[b->dim_count++] = dimension_of(ctx, a[i]);
        int64_t size = file_seek(file, 0, 2);
        file_seek(file, 0, 0);
        if (size > SIZE_CAP) size = SIZE_CAP;
        if (size < 0) size = 0;
        size_buffer(buffer, size);
        b = membuf_record(buffer);
        uint32_t done = 0;
        while (b && b->data && done < static_cast<uint32_t>(b->size)) {
            uint32_t got = file_read(file, b->data + done, static_cast<uint32_t>(b->size) - done);
            if (got == 0) break;
            done += got;
        }
    }
    file_close(file);
    store_local(ctx, variable, buffer);
    cell_release(buffer);
    cell_release(variable);
    arg_drop(ctx, n);
}

void kw_memsave(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n == 0) return;
    value_cell* a = ctx->stack_top;
    // A name with a NUL byte or past the limit names no file (it would name another).
    // The new file replaces an old one only when it was written whole.
    char name[FILE_NAME_MAX];
    whole_file file;
    if (!file_name_from_cell(ctx, a[0], name) || !whole_file_create(ctx, name, &file)) {
        arg_drop(ctx, n);
        return;
    }
    bool second = false;
    value_cell variable = buffer_variable_name(ctx, n, &second);
    if (value_cell* v = variable_find(ctx, variable)) {
        if (const membuf_object* b = membuf_record(*v)) {
            if (b->data && b->size > 0) whole_file_write(&file, b->data, static_cast<uint32_t>(b->size));
        }
    }
    whole_file_finish(&file);
    cell_release(variable);
    arg_drop(ctx, second ? 2 : 1);  // arguments after the name stay
}
