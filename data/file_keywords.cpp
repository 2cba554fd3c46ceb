/*
 * Gives scripts their file operations: opening and closing, binary and text transfer, positions,
 * and reading or writing a file in one call. The file keywords take their argument count first and
 * work on the arguments where they lie on the stack; many then swap them for one result, while the
 * binary reads and the size query overwrite each argument in place. Handles passed in remain open,
 * except when closing them is the request. Transfer loops take a count smaller than requested as
 * the end or a failure and stop there. The last functions pass system variables to shared
 * accessors.
 */
#include "data/file_keywords.h"

#include <cstring>
#include <string>

#include "data/file_paths.h"
#include "engine/files/file_device.h"
#include "engine/keyword_protocol.h"
#include "engine/membuf.h"
#include "engine/script_addresses.h"
#include "engine/number_text.h"
#include "engine/sysvars.h"

namespace {

// The first argument as a file name, or false.
bool first_name(script_context* ctx, char* name) { return arg_file_name(ctx, &ctx->stack_top[0], name); }

// The result must be complete before this call, because the bytes of the arguments may be gone
// once they are dropped.
void drop_push(script_context* ctx, int32_t n, value_cell result) {
    arg_drop(ctx, n);
    vm_push(ctx, result);
}

// fileopen, filecreate, fileappend: exactly one name.
void open_keyword(script_context* ctx, value_cell (*open)(script_context*, const char*)) {
    int32_t n = arg_unframe(ctx);
    char name[FILE_NAME_MAX];
    if (n != 1 || !first_name(ctx, name)) {
        arg_drop_push_zero(ctx, n);
        return;
    }
    value_cell h = open(ctx, name);
    // Scripts see a failed open as the integer 0 and not as a null handle.
    drop_push(ctx, n, handle_is_null(h) ? cell_from_int32(0) : h);
}

// The binary reads: each argument, a handle, replaced by one value of `width` bytes.
void read_values(script_context* ctx, int width, bool floating) {
    int32_t n = arg_unframe(ctx);
    for (int32_t i = 0; i < n; i++) {
        uint8_t b[8] = {};
        // A short read ends the loop; this argument and those after it stay as they were, and a
        // partly read value is discarded.
        if (file_read(ctx->stack_top[i], b, static_cast<uint32_t>(width)) != static_cast<uint32_t>(width)) break;
        uint64_t v = 0;
        // The first byte in the file is the lowest, on any machine: the bytes 34 12 (hex) give
        // 0x1234. Nothing extends the sign, so four bytes of FF give 4294967295.
        for (int k = width - 1; k >= 0; k--) v = v << 8 | b[k];
        value_cell c;
        if (floating) {
            double x;
            // Copies the bit pattern, not the number. It needs all eight bytes, so the floating
            // form must be called with a width of 8.
            std::memcpy(&x, &v, sizeof x);
            c = cell_from_double(ctx, x);
        } else {
            c = cell_from_int64(static_cast<int64_t>(v));
        }
        // The handle gives way to the value only after its read, so the same handle given twice
        // yields two successive values.
        cell_store(&ctx->stack_top[i], c);
    }
}

// The binary writes: handle, values; total bytes written.
void write_values(script_context* ctx, int width, bool floating) {
    int32_t n = arg_unframe(ctx);
    int64_t total = 0;
    if (n >= 2) {
        value_cell h = ctx->stack_top[0];
        for (int32_t i = 1; i < n; i++) {
            uint64_t v;
            if (floating) {
                double x = cell_to_double(ctx, ctx->stack_top[i]);
                std::memcpy(&v, &x, sizeof v);
            } else {
                v = static_cast<uint64_t>(cell_to_int(ctx, ctx->stack_top[i]));
            }
            uint8_t b[8];
            // Lowest byte first, the counterpart of read_values. Higher bytes are cut off: 300
            // written as one byte is 44.
            for (int k = 0; k < width; k++) b[k] = static_cast<uint8_t>(v >> (8 * k));
            uint32_t done = file_write(h, b, static_cast<uint32_t>(width));
            // Bytes of a value written only in part still count in the total.
            total += done;
            if (done < static_cast<uint32_t>(width)) break;
        }
    }
    drop_push(ctx, n, cell_from_int64(total));
}

// filesend, filesendln: append every text at the end, creating the file when needed.
void send_keyword(script_context* ctx, bool lines) {
    int32_t n = arg_unframe(ctx);
    int64_t total = 0;
    char name[FILE_NAME_MAX];
    if (n >= 1 && first_name(ctx, name)) {
        // Opening comes before creating so that an existing file keeps its contents.
        value_cell h = file_open_readwrite(ctx, name);
        if (handle_is_null(h)) h = file_create(ctx, name);
        if (!handle_is_null(h)) {
            // Origin 2 is the end of the file; without this the texts would overwrite its
            // beginning.
            file_seek(h, 0, 2);
            for (int32_t i = 1; i < n; i++) {
                uint32_t length = 0;
                total += file_write_text(ctx, h, &ctx->stack_top[i], &length);
                // Added after every text, an empty one included, which gives an empty line.
                if (lines) total += file_write(h, "\r\n", 2);
            }
            file_close(h);
        }
    }
    drop_push(ctx, n, cell_from_int64(total));
}

}  // namespace

// Puts the text back into the argument's cell, which keeps the bytes alive during the write.
// Length receives the size of the whole text, so a caller sees a short write when the returned
// count is lower; an empty text gives 0 for both.
uint32_t file_write_text(script_context* ctx, value_cell handle, value_cell* cell, uint32_t* length) {
    cell_store(cell, cell_to_string(ctx, *cell));
    int32_t len = 0;
    const uint8_t* bytes = obj_bytes(*cell, &len);
    *length = static_cast<uint32_t>(len > 0 ? len : 0);
    if (!bytes || len <= 0) return 0;
    return file_write(handle, bytes, static_cast<uint32_t>(len));
}

uint8_t* script_memory_range(script_context* ctx, value_cell address, int64_t count) {
    if (count < 0) return nullptr;
    // A memory buffer is always used from its start, so only the count has to be checked against
    // its size.
    if (membuf_object* m = membuf_record(address)) return m->data && count <= m->size ? m->data : nullptr;
    // A plain number is a script address: the range must lie wholly inside one live block.
    int64_t at = cell_to_int(ctx, address);
    // Keeps the cast below exact: a number above 32 bits would otherwise be cut down to some other
    // address.
    if (at <= 0 || at > static_cast<int64_t>(UINT32_MAX)) return nullptr;
    return script_address_resolve(static_cast<uint32_t>(at), static_cast<uint64_t>(count));
}

void kw_fileopen(script_context* ctx) { open_keyword(ctx, file_open_read); }
void kw_filecreate(script_context* ctx) { open_keyword(ctx, file_create); }
void kw_fileappend(script_context* ctx) { open_keyword(ctx, file_open_readwrite); }

void kw_fileclose(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    bool ok = true;
    // The first failure ends the loop, and the handles after it are left to the dropping of the
    // arguments.
    for (int32_t i = 0; i < n && ok; i++) {
        value_cell h = ctx->stack_top[i];
        // file_close ends the reference the argument holds.
        ctx->stack_top[i] = NIL_CELL;
        ok = file_close(h);
    }
    drop_push(ctx, n, cell_from_int32(ok ? 0 : 1));
}

void kw_fileread(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n < 2) {
        arg_drop(ctx, n);
        return;
    }
    int64_t got = 0;
    // Memory is filled only for a handle with an integer address and count. Other arguments, or a
    // range that does not resolve, push 0.
    if (n == 3 && cell_is_integer(ctx->stack_top[1]) && cell_is_integer(ctx->stack_top[2])) {
        int64_t count = cell_to_int(ctx, ctx->stack_top[2]);
        uint8_t* at = script_memory_range(ctx, ctx->stack_top[1], count);
        value_cell h = ctx->stack_top[0];
        while (at && got < count) {
            // Requests are limited to 1 GiB because file_read counts in 32 bits; a count of 3 GiB
            // takes three rounds.
            uint32_t want = count - got > (1 << 30) ? (1u << 30) : static_cast<uint32_t>(count - got);
            uint32_t done = file_read(h, at + got, want);
            got += done;
            if (done < want) break;
        }
    }
    drop_push(ctx, n, cell_from_int64(got));
}

void kw_filewrite(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n < 2) {
        arg_drop(ctx, n);
        return;
    }
    value_cell h = ctx->stack_top[0];
    int64_t total = 0;
    uint8_t* at = nullptr;
    int64_t count = 0;
    bool memory_form = false;
    // Three arguments can mean a memory range or two texts to write, and the range is tried first.
    if (n == 3 && cell_is_integer(ctx->stack_top[1]) && cell_is_integer(ctx->stack_top[2])) {
        count = cell_to_int(ctx, ctx->stack_top[2]);
        // A non-zero address with a count of 0 is the memory form without a
        // readability check: nothing is written.
        if (count == 0 && cell_to_int(ctx, ctx->stack_top[1]) != 0) {
            memory_form = true;
        } else {
            // A range that does not resolve makes both numbers texts: 5 and 10 are then written as
            // 510.
            at = script_memory_range(ctx, ctx->stack_top[1], count);
            memory_form = at != nullptr;
        }
    }
    if (memory_form) {
        while (total < count) {
            uint32_t want = count - total > (1 << 30) ? (1u << 30) : static_cast<uint32_t>(count - total);
            uint32_t done = file_write(h, at + total, want);
            total += done;
            if (done < want) break;
        }
    } else {
        for (int32_t i = 1; i < n; i++) {
            uint32_t length = 0;
            uint32_t done = file_write_text(ctx, h, &ctx->stack_top[i], &length);
            total += done;
            // An empty text has 0 for both counts and does not stop the loop.
            if (done < length) break;
        }
    }
    drop_push(ctx, n, cell_from_int64(total));
}

void kw_filereadbyte(script_context* ctx) { read_values(ctx, 1, false); }
void kw_filereadword(script_context* ctx) { read_values(ctx, 2, false); }
void kw_filereadlong(script_context* ctx) { read_values(ctx, 4, false); }
void kw_filereadfloat(script_context* ctx) { read_values(ctx, 8, true); }
void kw_filewritebyte(script_context* ctx) { write_values(ctx, 1, false); }
void kw_filewriteword(script_context* ctx) { write_values(ctx, 2, false); }
void kw_filewritelong(script_context* ctx) { write_values(ctx, 4, false); }
void kw_filewritefloat(script_context* ctx) { write_values(ctx, 8, true); }

void kw_filewriteline(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    int64_t total = 0;
    if (n >= 2) {
        value_cell h = ctx->stack_top[0];
        // Holds texts of up to 4094 bytes with their line end; longer ones take two writes.
        uint8_t line[4096];
        for (int32_t i = 1; i < n; i++) {
            value_cell* cell = &ctx->stack_top[i];
            cell_store(cell, cell_to_string(ctx, *cell));
            int32_t len = 0;
            const uint8_t* bytes = obj_bytes(*cell, &len);
            if (len < 0 || !bytes) len = 0;
            uint32_t text = static_cast<uint32_t>(len);
            uint32_t done, ends;
            if (text + 2 <= sizeof line) {
                // One write for a short line and its end.
                if (text) std::memcpy(line, bytes, text);
                line[text] = '\r';
                line[text + 1] = '\n';
                done = file_write(h, line, text + 2);
                total += done;
                if (done < text) break;
                // What was written beyond the text belongs to the line end: 6 bytes for a text of
                // 5 leave 1, and the loop stops below. The test before this keeps the subtraction
                // from wrapping.
                ends = done - text;
            } else {
                done = text ? file_write(h, bytes, text) : 0;
                total += done;
                if (done < text) break;
                ends = file_write(h, "\r\n", 2);
                total += ends;
            }
            if (ends < 2) break;
        }
    }
    drop_push(ctx, n, cell_from_int64(total));
}

void kw_fileseek(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n == 0) {
        vm_push_int(ctx, 0);
        return;
    }
    // With the handle alone this moves by 0 from the current position and so reports it. A second
    // argument is an offset from the start, unless a third one chooses the origin.
    int64_t offset = 0;
    int whence = 1;
    if (n >= 2) {
        offset = cell_to_int(ctx, ctx->stack_top[1]);
        whence = 0;
    }
    if (n >= 3) whence = static_cast<int>(cell_to_int(ctx, ctx->stack_top[2]));
    // An origin outside 0 to 2 gives -1 without touching the file.
    int64_t at = whence >= 0 && whence <= 2 ? file_seek(ctx->stack_top[0], offset, whence) : -1;
    drop_push(ctx, n, cell_from_int64(at));
}

void kw_filesize(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    for (int32_t i = 0; i < n; i++) {
        value_cell h = ctx->stack_top[i];
        // The position is noted first and restored after the move to the end, so asking for the
        // size does not disturb later reads or writes.
        int64_t at = file_seek(h, 0, 1);
        int64_t size = file_seek(h, 0, 2);
        file_seek(h, at, 0);
        cell_store(&ctx->stack_top[i], cell_from_int64(size));
    }
}

void kw_fileget(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    char name[FILE_NAME_MAX];
    value_cell h = NULL_HANDLE;
    if (n == 1 && first_name(ctx, name)) h = file_open_read(ctx, name);
    if (handle_is_null(h)) {
        arg_drop_push_zero(ctx, n);
        return;
    }
    // Chunks of 24,576 bytes into one buffer that grows by doubling, so the time
    // stays in proportion to the file.
    constexpr uint32_t CHUNK = 24576;
    constexpr size_t MOST = INT32_MAX - 16;  // the longest string
    // A file whose size is known and too large for a string is refused unread.
    int64_t size = file_seek(h, 0, 2);
    // The test has moved to the end, so reading must start again from the beginning.
    file_seek(h, 0, 0);
    if (size > static_cast<int64_t>(MOST)) {
        file_close(h);
        arg_drop_push_zero(ctx, n);
        return;
    }
    std::string data;
    bool fits = true;
    for (;;) {
        size_t at = data.size();
        // Still needed after the size test, since a device may not know its size or a file may
        // grow while it is read.
        if (at + CHUNK > MOST) {
            fits = false;
            break;
        }
        data.resize(at + CHUNK);
        uint32_t got = file_read(h, data.data() + at, CHUNK);
        data.resize(at + got);
        if (got < CHUNK) break;
    }
    file_close(h);
    // A file that is too long gives 0, not the part already read.
    if (!fits) {
        arg_drop_push_zero(ctx, n);
        return;
    }
    drop_push(ctx, n, text_cell(ctx, data.data(), static_cast<int64_t>(data.size())));
}

void kw_fileput(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    int64_t total = 0;
    char name[FILE_NAME_MAX];
    whole_file w;
    if (n >= 1 && first_name(ctx, name) && whole_file_create(ctx, name, &w)) {
        // A failed write ends the loop, but the file is still finished below. With only a name the
        // loop does not run, and a file without contents is finished.
        for (int32_t i = 1; i < n && !w.failed; i++) {
            value_cell* cell = &ctx->stack_top[i];
            cell_store(cell, cell_to_string(ctx, *cell));
            int32_t len = 0;
            const uint8_t* bytes = obj_bytes(*cell, &len);
            if (bytes && len > 0) total += whole_file_write(&w, bytes, static_cast<uint32_t>(len));
        }
        // A file that could not be written whole is not put in place: nothing was written.
        if (!whole_file_finish(&w)) total = 0;
    }
    drop_push(ctx, n, cell_from_int64(total));
}

void kw_filesend(script_context* ctx) { send_keyword(ctx, false); }
void kw_filesendln(script_context* ctx) { send_keyword(ctx, true); }

void kw_var_filedialogdefext(script_context* ctx) { sysvar_string(ctx, &ctx->sysvars[SV_filedialogdefext], ""); }
void kw_var_filedialogpath(script_context* ctx) { sysvar_string(ctx, &ctx->sysvars[SV_filedialogpath], ""); }
void kw_var_filegzip(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_filegzip], 1); }
void kw_var_fileindexopen(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_fileindexopen], 0); }
void kw_var_fileindexsave(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_fileindexsave], 0); }
void kw_var_filelongname(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_filelongname], 1); }
void kw_var_filepath(script_context* ctx) { sysvar_string(ctx, &ctx->sysvars[SV_filepath], ""); }
void kw_var_fileshare(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_fileshare], 64); }
// The same quote that delimiter in data/file_arrays.cpp uses for a nil variable; the two have to
// stay equal.
void kw_var_filestringend(script_context* ctx) { sysvar_string(ctx, &ctx->sysvars[SV_filestringend], "\""); }
void kw_var_filestringstart(script_context* ctx) { sysvar_string(ctx, &ctx->sysvars[SV_filestringstart], "\""); }
