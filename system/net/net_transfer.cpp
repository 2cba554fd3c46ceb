/*
 * Moves bytes between the network and a local file or script variable. A caller opens a sink or
 * source, runs the matching loop on a transfer handle it opened itself, then closes the sink or
 * source; the open clears the struct first, so the close also works after a failed open. In both
 * structs the file handle decides the route: when it is null, the bytes go through the buffer or
 * value cell.
 */
#include "system/net/net_transfer.h"

#include <cstring>

#include "data/file_paths.h"
#include "engine/context.h"
#include "engine/files/file_device.h"
#include "engine/membuf.h"
#include "engine/number_text.h"
#include "engine/object_table.h"
#include "engine/variables.h"
#include "system/net/network.h"

namespace {

// The variable a "getvar" or "putvar" names: the second argument, or the default
// local name interned. Null when there is no name; `create` makes a missing one.
value_cell* named_variable(script_context* ctx, value_cell* args, int32_t count, const char* remote, bool create) {
    value_cell name = NIL_CELL;
    if (count > 1) {
        // Strings and integers serve as variable names as they are; any other value is turned into
        // text in the argument itself.
        if (!obj_live_of_kind(args[1], OBJ_STRING) && !cell_is_int(args[1]))
            cell_store(&args[1], cell_to_string(ctx, args[1]));
        // Either branch leaves one reference in `name`, which the single release after the lookup
        // gives back.
        cell_addref(args[1]);
        name = args[1];
    } else {
        char local[FILE_NAME_MAX];
        net_default_local_name(remote, local);
        if (!*local) return nullptr;
        name = cell_ref(string_intern(local, static_cast<int32_t>(std::strlen(local)), OBJ_STRING));
    }
    if (cell_is_nil(name)) return nullptr;
    value_cell* v = create ? variable_find_or_create(ctx, name) : variable_find(ctx, name);
    cell_release(name);
    return v;
}

// The local file name: the second argument's text, or the default local name.
bool local_name(script_context* ctx, value_cell* args, int32_t count, const char* remote, char* out) {
    if (count > 1) return arg_file_name(ctx, &args[1], out);
    net_default_local_name(remote, out);
    return *out != 0;
}

void set_bytes(script_context* ctx, int id, int64_t total) { cell_store(&ctx->sysvars[id], cell_from_int64(total)); }

}  // namespace

bool net_sink_open(script_context* ctx, value_cell* args, int32_t count, const char* remote, bool to_var,
                   net_sink* sink) {
    *sink = {NULL_HANDLE, NIL_CELL, 0};
    if (!to_var) {
        char name[FILE_NAME_MAX];
        if (!local_name(ctx, args, count, remote, name)) return false;
        sink->file = file_create(ctx, name);
        return !handle_is_null(sink->file);
    }
    value_cell* v = named_variable(ctx, args, count, remote, true);
    if (!v) return false;
    sink->buffer = membuf_new();
    // Checked before the store, so that a buffer that could not be made leaves an existing
    // variable's value as it was.
    if (!membuf_record(sink->buffer)) return false;
    // The variable and the sink hold one reference each, so closing the sink leaves the filled
    // buffer in the variable.
    cell_addref(sink->buffer);
    cell_store(v, sink->buffer);
    return true;
}

void net_sink_close(net_sink* sink) {
    if (!handle_is_null(sink->file)) file_close(sink->file);
    cell_release(sink->buffer);
    *sink = {NULL_HANDLE, NIL_CELL, 0};
}

bool net_source_open(script_context* ctx, value_cell* args, int32_t count, const char* remote, bool from_var,
                     net_source* source) {
    *source = {NULL_HANDLE, NIL_CELL, 0, 0};
    if (!from_var) {
        char name[FILE_NAME_MAX];
        if (!local_name(ctx, args, count, remote, name)) return false;
        source->file = file_open_read(ctx, name);
        if (handle_is_null(source->file)) return false;
        // The size is the position at the end of the file. Without the move back to 0 the upload
        // would start there and send nothing.
        int64_t end = file_seek(source->file, 0, 2);
        file_seek(source->file, 0, 0);
        source->size = end > 0 ? end : 0;
        return true;
    }
    value_cell* v = named_variable(ctx, args, count, remote, false);
    if (!v) return false;
    if (membuf_object* b = membuf_record(*v)) {
        source->size = b->data ? b->size : 0;
    } else {
        if (!obj_live_of_kind(*v, OBJ_STRING)) cell_store(v, cell_to_string(ctx, *v));
        object_slot* s = obj_live_of_kind(*v, OBJ_STRING);
        source->size = s ? s->length : 0;
    }
    // Keeps the bytes alive until net_source_close, even if the variable is given another value
    // before that.
    cell_addref(*v);
    source->value = *v;
    return true;
}

void net_source_close(net_source* source) {
    if (!handle_is_null(source->file)) file_close(source->file);
    cell_release(source->value);
    *source = {NULL_HANDLE, NIL_CELL, 0, 0};
}

int64_t net_download(script_context* ctx, plat::NetHandle transfer, net_sink* sink, int bytes_id,
                     void (*after_chunk)(script_context*)) {
    // Far larger than the 4 KB steps scripts were written against, which only the speed
    // can tell: nothing runs between two chunks that could see the difference.
    static uint8_t chunk[1024 * 1024];
    int64_t total = 0;
    for (;;) {
        uint32_t got = plat::net_read(transfer, chunk, sizeof chunk);
        // Called before the chunk is stored, and once more after the last, empty read. It must not
        // start a download itself, because `chunk` is static and shared by all calls.
        if (after_chunk) after_chunk(ctx);
        if (got == 0) break;
        uint32_t kept = 0;
        if (!handle_is_null(sink->file)) {
            kept = file_write(sink->file, chunk, got);
        } else if (membuf_resize(sink->buffer, total + got)) {
            // The record is fetched again after the resize, as the data may have moved. With
            // 1,048,576 bytes kept and 500,000 just read, the buffer grows to 1,548,576 and the
            // copy starts at offset 1,048,576.
            std::memcpy(membuf_record(sink->buffer)->data + total, chunk, got);
            kept = got;
        }
        // What the file or buffer could not take is not counted as downloaded.
        total += kept;
        set_bytes(ctx, bytes_id, total);
        if (kept < got) break;
    }
    set_bytes(ctx, bytes_id, total);
    return total;
}

int64_t net_upload(script_context* ctx, plat::NetHandle transfer, net_source* source, int bytes_id,
                   void (*after_chunk)(script_context*)) {
    uint8_t chunk[1024];
    int64_t total = 0;
    for (;;) {
        uint32_t n = 0;
        if (!handle_is_null(source->file)) {
            // A file is read until it gives 0 bytes; source->size limits only what is taken from a
            // variable.
            n = file_read(source->file, chunk, sizeof chunk);
        } else if (total < source->size) {
            const uint8_t* data = nullptr;
            if (membuf_object* b = membuf_record(source->value))
                data = b->data;
            else if (object_slot* s = obj_live_of_kind(source->value, OBJ_STRING))
                data = s->data;
            if (!data) break;
            // A value of 2,500 bytes goes out as 1,024, 1,024 and 452; then total equals the size,
            // n stays 0 and the loop ends.
            n = static_cast<uint32_t>(std::min<int64_t>(sizeof chunk, source->size - total));
            std::memcpy(chunk, data + total, n);
        }
        if (n == 0) break;
        uint32_t sent = plat::net_write(transfer, chunk, n);
        if (after_chunk) after_chunk(ctx);
        total += sent;
        set_bytes(ctx, bytes_id, total);
        if (sent < n) break;
    }
    // Done after a broken-off body too, and before the last callback, so that the callback runs
    // once the body has ended.
    plat::net_finish(transfer);
    if (after_chunk) after_chunk(ctx);
    set_bytes(ctx, bytes_id, total);
    return total;
}
