#include "engine/files/file_device.h"
#include "engine/object_kinds.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <zlib.h>

#include "engine/files/path_names.h"
#include "engine/errors.h"
#include "engine/heap.h"
#include "engine/membuf.h"
#include "engine/number_text.h"
#include "platform/files.h"
#include "platform/text_case.h"
#include "platform/memory.h"

script_context* gz_open_context = nullptr;

namespace {

// The devices of the name search, kept in search order.
constexpr int DEVICES_MAX = 12;
file_device devices[DEVICES_MAX];
int device_count = 0;

bool device_owns(const file_device& d, const char* name) { return d.prefix && device_name_has_prefix(name, d.prefix); }

const file_device* network_device_of(const file_object* f) {
    for (int i = 0; i < device_count; i++) {
        const file_device& d = devices[i];
        if (!(d.roles & DEVICE_NETWORK)) continue;
        bool http = std::strcmp(d.prefix, "http:") == 0;
        if ((f->http && http) || (f->ftp && !http)) return &d;
    }
    return nullptr;
}

}  // namespace

void file_device_register_entry(const file_device& device) {
    for (int i = 0; i < device_count; i++) {
        file_device& d = devices[i];
        bool same_prefix = (!d.prefix && !device.prefix) || (d.prefix && device.prefix && std::strcmp(d.prefix, device.prefix) == 0);
        if (same_prefix && d.order == device.order) {
            d = device;
            return;
        }
    }
    if (device_count >= DEVICES_MAX) return;
    int at = device_count++;
    while (at > 0 && devices[at - 1].order > device.order) {
        devices[at] = devices[at - 1];
        at--;
    }
    devices[at] = device;
}

const file_device* file_network_for_name(const char* name) {
    for (int i = 0; i < device_count; i++)
        if ((devices[i].roles & DEVICE_NETWORK) && device_owns(devices[i], name)) return &devices[i];
    return nullptr;
}

const char* const file_ext_image[] = {"bmp", "cur", "jpg", "gif", "tif", "qzi", "pic", "clp", "png", "emf", "wmf", nullptr};
const char* const file_ext_font[] = {"lmf", "qzf", nullptr};
const char* const file_ext_script[] = {"lmc", nullptr};
const char* const file_ext_sound[] = {"wav", nullptr};

namespace {

// Files over files (an archive member over its archive's file, an archive
// mounted from a member of another) nest; deeper chains than this read nothing.
constexpr int HANDLE_DEPTH_MAX = 32;

constexpr uint32_t GZIP_CHUNK = 32768;

// Copies at most FILE_NAME_MAX - 1 characters of the name (a longer one is refused
// before it comes here).
void copy_name(char* out, const char* name) {
    size_t n = strnlen(name, FILE_NAME_MAX - 1);
    std::memcpy(out, name, n);
    out[n] = 0;
}

// The OS handle an integer or packed-float cell holds; FILE_INVALID otherwise.
plat::FileHandle os_handle_of(value_cell h) {
    if (cell_is_int(h)) return cell_int64(h);
    if (cell_is_double(h)) {
        double d = cell_unpack_double(h);  // truncated toward zero, as cell_to_int reads it
        if (!(d > -9.2e18 && d < 9.2e18)) return plat::FILE_INVALID;
        return static_cast<int64_t>(d);
    }
    return plat::FILE_INVALID;
}

// Releases a handle the way file_close does.
void handle_release(value_cell h) {
    if (handle_is_null(h)) return;
    if (cell_is_ref(h))
        cell_release(h);
    else
        plat::file_close(os_handle_of(h));
}

// A network file's stream operations through its device; 0 without one, as while
// the internet library is not loaded.
uint32_t net_read(const file_object* f, void* buffer, uint32_t n) {
    const file_device* d = network_device_of(f);
    return d && d->read ? d->read(os_handle_of(f->handle), buffer, n) : 0;
}
uint32_t net_write(const file_object* f, const void* buffer, uint32_t n) {
    const file_device* d = network_device_of(f);
    return d && d->write ? d->write(os_handle_of(f->handle), buffer, n) : 0;
}
int64_t net_seek(const file_object* f, int64_t target, int whence, int64_t current) {
    const file_device* d = network_device_of(f);
    return d && d->seek ? d->seek(os_handle_of(f->handle), target, whence, current) : 0;
}

int64_t seek_in(value_cell h, int64_t offset, int whence, int depth);
uint32_t read_in(value_cell h, void* buffer, uint32_t n, int depth);
uint32_t write_in(value_cell h, const void* buffer, uint32_t n, int depth);

// Seeks the handle under a file to an absolute offset; false when that fails.
bool seek_under(file_object* f, int64_t target, int depth) {
    if (f->http || f->ftp) {
        net_seek(f, target, 0, static_cast<int64_t>(f->base) + f->position);
        return true;
    }
    return seek_in(f->handle, target, 0, depth + 1) == target;
}

// ---- writes held back ----

constexpr uint8_t HOLD_UNKNOWN = 0, HOLD_YES = 1, HOLD_NO = 2;

// Writes out the context's held bytes through their file's record. When the disk
// takes fewer, the file holds no more writes.
void held_write_out(script_context* ctx, file_object* f) {
    uint32_t n = ctx->file_held_length;
    ctx->file_held = 0;
    ctx->file_held_length = 0;
    if (n == 0 || !f) return;
    int64_t at = static_cast<int64_t>(ctx->file_held_at);
    bool all = seek_in(f->handle, at, 0, 1) == at && write_in(f->handle, ctx->file_held_bytes, n, 1) == n;
    if (!all) f->hold = HOLD_NO, f->write_short = 1;
}

// The context whose held bytes an access through the file must see written.
inline script_context* hold_owner(const file_object* f) { return f->owner.owner ? f->owner.owner : g_context; }

// Before a read or a seek: the held bytes go to the disk.
inline void held_flush_for(const file_object* f) {
    script_context* ctx = hold_owner(f);
    if (ctx && ctx->file_held) file_flush_held(ctx);
}

// Whether the context is going: its held bytes have gone out for the last time, so
// writes made while it is torn down go straight to the disk.
inline bool context_going(const script_context* ctx) {
    const object_slot* s = obj_slot_at(ctx->own_handle & CELL_INDEX_MASK);
    return !s || (s->flags & SLOT_DESTROYING);
}

// Whether writes to the file may be held back: a plain disk file of a context
// (not yet known for one that has taken no write).
inline bool holds_writes(const file_object* f) {
    return f->hold != HOLD_NO && !cell_is_ref(f->handle) && !f->http && !f->ftp && f->owner.owner && f->self &&
           !context_going(f->owner.owner);
}

// A write through the context's hold: bytes that continue the held ones of the same
// file join them; any other write first sends the held bytes out. A write as large
// as the hold, or one that finds no memory for it, goes straight to the disk.
uint32_t held_write(file_object* f, uint64_t at, const void* buffer, uint32_t n, int depth) {
    script_context* ctx = f->owner.owner;
    if (f->hold == HOLD_UNKNOWN) {
        // The first write goes to the disk and tells whether the file takes bytes.
        file_flush_held(ctx);
        if (!seek_under(f, static_cast<int64_t>(at), depth)) return 0;
        uint32_t put = write_in(f->handle, buffer, n, depth + 1);
        f->hold = put == n && plat::file_is_disk(os_handle_of(f->handle)) ? HOLD_YES : HOLD_NO;
        return put;
    }
    if (ctx->file_held) {
        bool joins = ctx->file_held == f->self && ctx->file_held_at + ctx->file_held_length == at &&
                     ctx->file_held_length + n <= FILE_HOLD_BYTES;
        if (!joins) file_flush_held(ctx);
    }
    if (n < FILE_HOLD_BYTES && !ctx->file_held_bytes)
        ctx->file_held_bytes = static_cast<uint8_t*>(heap_alloc(FILE_HOLD_BYTES));
    if (n < FILE_HOLD_BYTES && ctx->file_held_bytes) {
        if (!ctx->file_held) {
            ctx->file_held = f->self;
            ctx->file_held_at = at;
        }
        std::memcpy(ctx->file_held_bytes + ctx->file_held_length, buffer, n);
        ctx->file_held_length += n;
        return n;
    }
    if (!seek_under(f, static_cast<int64_t>(at), depth)) return 0;
    return write_in(f->handle, buffer, n, depth + 1);
}

// ---- read-ahead of read-only disk files ----

// Whether the block still holds what the disk holds: no file has changed through
// this process since it was read.
inline bool ahead_valid(const file_object* f) {
    return f->ahead_length > 0 && f->ahead_changes == plat::file_change_count();
}

void ahead_drop(file_object* f) {
    heap_free_and_clear(&f->ahead);
    f->ahead_length = 0;
    f->ahead_end = 0;
}

// Reads n bytes at the absolute offset through the block: bytes it holds are
// copied, a read as large as the block goes straight to the disk, and a smaller
// one refills the block from the offset. Every disk read is by offset, so the
// handle's own position plays no part.
uint32_t ahead_read(file_object* f, uint64_t at, uint8_t* out, uint32_t n) {
    plat::FileHandle os = os_handle_of(f->handle);
    if (!ahead_valid(f)) f->ahead_length = 0, f->ahead_end = 0;
    uint32_t done = 0;
    while (done < n) {
        uint64_t pos = at + done;
        uint64_t from = static_cast<uint64_t>(f->ahead_at), end = from + f->ahead_length;
        if (f->ahead_length > 0 && pos >= from && pos < end) {
            uint32_t take = static_cast<uint32_t>(end - pos < n - done ? end - pos : n - done);
            std::memcpy(out + done, f->ahead + (pos - from), take);
            done += take;
            continue;
        }
        if (f->ahead_end && pos >= end && f->ahead_length > 0) break;  // past the file's end
        uint32_t rest = n - done;
        if (pos > static_cast<uint64_t>(INT64_MAX) - rest) break;
        // Only the bytes a read has put into the block are ever copied out of it.
        if (rest < FILE_AHEAD_BYTES && !f->ahead) f->ahead = static_cast<uint8_t*>(heap_alloc_unzeroed(FILE_AHEAD_BYTES));
        if (rest >= FILE_AHEAD_BYTES || !f->ahead) {
            done += static_cast<uint32_t>(plat::file_read_at(os, out + done, rest, static_cast<int64_t>(pos)));
            break;
        }
        uint64_t changes = plat::file_change_count();
        uint32_t got = static_cast<uint32_t>(plat::file_read_at(os, f->ahead, FILE_AHEAD_BYTES, static_cast<int64_t>(pos)));
        f->ahead_at = static_cast<int64_t>(pos);
        f->ahead_length = got;
        f->ahead_end = got < FILE_AHEAD_BYTES;
        f->ahead_changes = changes;
        if (got == 0) break;
    }
    return done;
}

uint32_t file_object_read(file_object* f, void* buffer, uint32_t n, int depth) {
    if (!f->readable || f->position < 0) return 0;
    held_flush_for(f);
    if (f->size >= 0) {
        if (f->position >= f->size) return 0;
        if (static_cast<uint64_t>(n) > static_cast<uint64_t>(f->size - f->position))
            n = static_cast<uint32_t>(f->size - f->position);
    }
    uint64_t at = f->base + static_cast<uint64_t>(f->position);
    uint32_t got = 0;
    if (object_slot* s = obj_live_of_kind(f->handle, OBJ_FILEDATA)) {
        uint64_t have = static_cast<uint64_t>(s->length);
        if (at < have) {
            got = static_cast<uint32_t>(have - at < n ? have - at : n);
            std::memcpy(buffer, s->data + at, got);
        }
    } else if (membuf_object* b = membuf_record(f->handle)) {
        // The buffer may have shrunk since the file was opened: stay inside it.
        uint64_t have = b->data ? static_cast<uint64_t>(b->size) : 0;
        if (at < have) {
            got = static_cast<uint32_t>(have - at < n ? have - at : n);
            std::memcpy(buffer, b->data + at, got);
        }
    } else if (f->http || f->ftp) {
        seek_under(f, static_cast<int64_t>(at), depth);
        got = net_read(f, buffer, n);
    } else if (f->reads_ahead && !cell_is_ref(f->handle)) {
        if (depth + 1 > HANDLE_DEPTH_MAX) return 0;
        got = ahead_read(f, at, static_cast<uint8_t*>(buffer), n);
    } else {
        if (!seek_under(f, static_cast<int64_t>(at), depth)) return 0;
        got = read_in(f->handle, buffer, n, depth + 1);
    }
    f->position += got;
    if (f->size >= 0 && f->position > f->size) f->size = f->position;
    return got;
}

uint32_t file_object_write(file_object* f, const void* buffer, uint32_t n, int depth) {
    if (!f->writable || f->position < 0) {
        if (n) f->write_short = 1;
        return 0;
    }
    uint64_t at = f->base + static_cast<uint64_t>(f->position);
    uint32_t put = 0;
    if (object_slot* s = obj_live_of_kind(f->handle, OBJ_FILEDATA)) {
        uint64_t need = at + n;
        if (need > static_cast<uint64_t>(s->length)) {
            uint32_t grown = need > static_cast<uint64_t>(INT32_MAX) - 8
                                 ? NIL_HANDLE
                                 : obj_resize(f->handle.hi, static_cast<int32_t>(need));
            if (grown == NIL_HANDLE) {
                f->write_short = 1;
                return 0;
            }
            f->handle = cell_ref(grown);  // the handle cell takes the new reference
            s = obj_live_slot(grown & CELL_INDEX_MASK);
        }
        std::memcpy(s->data + at, buffer, n);
        put = n;
    } else if (membuf_object* b = membuf_record(f->handle)) {
        uint64_t need = at + n;
        if (need > static_cast<uint64_t>(b->size)) {
            membuf_resize(f->handle, static_cast<int64_t>(need));  // refuses a size past the maximum
            b = membuf_record(f->handle);
        }
        // Whatever the buffer could not grow to take is not written.
        uint64_t have = b->data ? static_cast<uint64_t>(b->size) : 0;
        if (at < have) {
            put = static_cast<uint32_t>(have - at < n ? have - at : n);
            std::memcpy(b->data + at, buffer, put);
        }
    } else if (f->http || f->ftp) {
        held_flush_for(f);
        seek_under(f, static_cast<int64_t>(at), depth);
        put = net_write(f, buffer, n);
    } else if (holds_writes(f)) {
        put = held_write(f, at, buffer, n, depth);
    } else {
        held_flush_for(f);
        if (seek_under(f, static_cast<int64_t>(at), depth)) put = write_in(f->handle, buffer, n, depth + 1);
    }
    if (put < n) f->write_short = 1;
    f->position += put;
    if (f->size >= 0 && f->position > f->size) f->size = f->position;
    return put;
}

int64_t sat_add(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

int64_t file_object_seek(file_object* f, int64_t offset, int whence, int depth) {
    bool network = f->http || f->ftp;
    if (!file_object_of(f->handle) && whence == 0 && offset == f->position && !network) return f->position;
    held_flush_for(f);
    if (whence == 1) {
        offset = sat_add(f->position, offset);
        whence = 0;
    }
    if (whence != 0 && whence != 2) return f->position;
    int64_t base = static_cast<int64_t>(f->base);
    int64_t result;
    if (f->size >= 0) {
        int64_t target = whence == 2 ? sat_add(f->size, offset) : offset;
        if (target < 0) target = 0;
        if (target > f->size) target = f->size;
        if (network)
            result = net_seek(f, base + target, 0, base + f->position);
        else if (f->reads_ahead && !cell_is_ref(f->handle))
            result = base + target;  // inside the file: the move cannot fail, and reads go by offset
        else
            result = seek_in(f->handle, base + target, 0, depth + 1);
    } else {
        int64_t target = whence == 0 ? sat_add(base, offset) : offset;
        if (network)
            result = net_seek(f, target, whence, base + f->position);
        else if (whence == 0 && f->reads_ahead && !cell_is_ref(f->handle) && target >= 0 && ahead_valid(f) &&
                 target <= f->ahead_at + static_cast<int64_t>(f->ahead_length))
            result = target;  // inside what the disk gave: the move cannot fail, and reads go by offset
        else
            result = seek_in(f->handle, target, whence, depth + 1);
        if (result >= base && whence == 2 && offset == 0) f->size = result - base;
    }
    // A seek the handle refused leaves the position where it was.
    if (result < base) return f->position;
    f->position = result - base;
    return f->position;
}

uint32_t read_in(value_cell h, void* buffer, uint32_t n, int depth) {
    if (!buffer || n == 0 || depth > HANDLE_DEPTH_MAX) return 0;
    if (cell_is_ref(h)) {
        file_object* f = file_object_of(h);
        return f ? file_object_read(f, buffer, n, depth) : 0;
    }
    plat::FileHandle os = os_handle_of(h);
    if (depth == 0 && !plat::file_handle_free(os)) return 0;  // a plain number must be a free handle of ours
    return static_cast<uint32_t>(plat::file_read(os, buffer, n));
}

uint32_t write_in(value_cell h, const void* buffer, uint32_t n, int depth) {
    if (!buffer || n == 0 || depth > HANDLE_DEPTH_MAX) return 0;
    if (cell_is_ref(h)) {
        file_object* f = file_object_of(h);
        return f ? file_object_write(f, buffer, n, depth) : 0;
    }
    plat::FileHandle os = os_handle_of(h);
    if (depth == 0 && !plat::file_handle_free(os)) return 0;
    return static_cast<uint32_t>(plat::file_write(os, buffer, n));
}

int64_t seek_in(value_cell h, int64_t offset, int whence, int depth) {
    if (handle_is_null(h)) return whence == 0 ? offset : 0;
    if (cell_is_ref(h)) {
        file_object* f = file_object_of(h);
        if (!f) return offset;  // any other object
        if (depth > HANDLE_DEPTH_MAX) return -1;
        return file_object_seek(f, offset, whence, depth);
    }
    plat::FileHandle os = os_handle_of(h);
    if (depth == 0 && !plat::file_handle_free(os)) return -1;
    return plat::file_seek(os, offset, whence);
}

value_cell open_disk(script_context* ctx, const char* name, plat::FileAccess access) {
    plat::FileHandle fd = plat::FILE_INVALID;
    switch (access) {
    case plat::FileAccess::read: fd = plat::file_open_read(name); break;
    case plat::FileAccess::create: fd = plat::file_create(name); break;
    case plat::FileAccess::readwrite: fd = plat::file_open_readwrite(name); break;
    }
    if (fd == plat::FILE_INVALID) return NULL_HANDLE;
    value_cell file = file_object_new(ctx, cell_from_int64(fd), access != plat::FileAccess::create,
                                      access != plat::FileAccess::read, false, false);
    if (file_object* f = file_object_of(file))
        f->reads_ahead = access == plat::FileAccess::read && plat::file_is_disk(fd);
    return file;
}

const char* without_disk_prefix(const char* name) { return device_has_disk_prefix(name) ? name + 5 : name; }

bool gzip_filter_on(script_context* ctx) { return ctx && sysvar_int_value(ctx, SV_filegzip, 1) != 0; }

// Skips bytes up to and including a zero byte; false when the file ends first.
bool skip_zero_terminated(value_cell file) {
    uint8_t chunk[256];
    for (;;) {
        uint32_t got = file_read(file, chunk, sizeof chunk);
        if (got == 0) return false;
        const void* nul = std::memchr(chunk, 0, got);
        if (nul) {
            uint32_t used = static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - chunk) + 1;
            file_seek(file, -static_cast<int64_t>(got - used), 1);
            return true;
        }
    }
}

// The "letters then ':'" test of a device prefix or a drive.
bool has_letter_prefix(const char* name) {
    int i = 0;
    while ((name[i] >= 'a' && name[i] <= 'z') || (name[i] >= 'A' && name[i] <= 'Z')) i++;
    return i > 0 && name[i] == ':';
}

// Appends text to a name buffer; false when it does not fit (the name is not cut).
bool append_fits(char* out, size_t* len, const char* text) {
    while (*text && *len < FILE_NAME_MAX - 1) out[(*len)++] = *text++;
    out[*len] = 0;
    return *text == 0;
}

// zlib writes its state and window before it reads them (its own allocator does not
// clear them either), so they need no zero fill.
voidpf zlib_alloc(voidpf, uInt items, uInt size) {
    return heap_alloc_unzeroed(static_cast<size_t>(items) * static_cast<size_t>(size));
}
void zlib_free(voidpf, voidpf address) { heap_free(address); }

}  // namespace

bool device_name_has_prefix(const char* name, const char* prefix) {
    if (!name) return false;
    for (int i = 0; prefix[i]; i++) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != prefix[i]) return false;
    }
    return true;
}

bool device_has_qz_prefix(const char* name) { return device_name_has_prefix(name, "qz:"); }
bool device_has_resource_prefix(const char* name) { return device_name_has_prefix(name, "resource:"); }
bool device_has_disk_prefix(const char* name) { return device_name_has_prefix(name, "disk:"); }

value_cell file_object_new(script_context* ctx, value_cell handle, bool readable, bool writable, bool http,
                           bool ftp) {
    if (handle_is_null(handle)) return NULL_HANDLE;
    uint32_t h = obj_new(nullptr, sizeof(file_object), OBJ_FILE);
    file_object* f = obj_record_handle<file_object>(h, OBJ_FILE);
    cell_addref(handle);  // the file, or the cell handed back in its place, holds it
    if (!f) return handle;
    f->handle = handle;
    f->base = 0;
    f->position = 0;
    f->size = -1;
    f->readable = readable;
    f->writable = writable;
    f->http = http;
    f->ftp = ftp;
    f->self = h;
    // A descriptor under a file object is used only through it, never as a
    // plain number a script passes.
    if (!http && !ftp && !cell_is_ref(handle)) plat::file_handle_hold(os_handle_of(handle), true);
    owner_attach(ctx, &f->owner);
    return cell_ref(h);
}

void file_object_destroy(uint32_t handle) {
    file_object* f = obj_record_handle<file_object>(handle, OBJ_FILE);
    if (!f) return;
    script_context* owner = f->owner.owner;
    if (owner && owner->file_held == f->self) held_write_out(owner, f);
    value_cell h = f->handle;
    f->handle = NULL_HANDLE;
    ahead_drop(f);
    owner_detach(&f->owner);
    if (f->http || f->ftp) {
        const file_device* d = network_device_of(f);
        if (d && d->close) d->close(owner, os_handle_of(h));
        return;
    }
    handle_release(h);
}

void file_flush_held(script_context* ctx) {
    if (!ctx || !ctx->file_held) return;
    held_write_out(ctx, file_object_of(cell_ref(ctx->file_held)));
}

uint32_t file_read(value_cell handle, void* buffer, uint32_t n) { return read_in(handle, buffer, n, 0); }

uint32_t file_write(value_cell handle, const void* buffer, uint32_t n) { return write_in(handle, buffer, n, 0); }

int64_t file_seek(value_cell handle, int64_t offset, int whence) { return seek_in(handle, offset, whence, 0); }

bool file_close(value_cell handle) {
    if (handle_is_null(handle)) return true;
    if (cell_is_ref(handle)) {
        cell_release(handle);
        return true;
    }
    plat::FileHandle os = os_handle_of(handle);
    return plat::file_handle_free(os) && plat::file_close(os);
}

bool file_write_failed(value_cell handle) {
    file_object* f = file_object_of(handle);
    if (!f) return false;
    held_flush_for(f);
    return f->write_short != 0;
}

bool file_name_fits(const char* name) { return name && strnlen(name, FILE_NAME_MAX) < FILE_NAME_MAX; }

bool file_name_from_cell(script_context* ctx, value_cell cell, char* out) {
    out[0] = 0;
    value_cell text = cell_to_string(ctx, cell);
    int32_t len = 0;
    const uint8_t* bytes = obj_bytes(text, &len);
    bool ok = len < FILE_NAME_MAX && (len == 0 || !std::memchr(bytes, 0, static_cast<size_t>(len)));
    if (ok && len > 0) std::memcpy(out, bytes, static_cast<size_t>(len));
    out[ok ? len : 0] = 0;
    cell_release(text);
    return ok;
}

void file_report_missing(script_context* ctx, const char* kind, const void* name, size_t length) {
    // A network name's password ("ftp://user:password@host/...") is never shown.
    std::string masked(static_cast<const char*>(name), length);
    if (file_network_for_name(masked.c_str())) {
        size_t from = masked.find("://");
        size_t end = from == std::string::npos ? from : masked.find_first_of("/?#", from + 3);
        size_t at = from == std::string::npos ? from : masked.rfind('@', end == std::string::npos ? masked.size() : end);
        size_t colon = at == std::string::npos || at < from + 3 ? std::string::npos : masked.find(':', from + 3);
        if (colon != std::string::npos && colon < at) masked.replace(colon + 1, at - colon - 1, "***");
    }
    char shown[4 * FILE_NAME_MAX];
    error_text_escape(masked.data(), masked.size(), shown, sizeof shown);
    char detail[sizeof shown + 80];
    std::snprintf(detail, sizeof detail, " %.64s \"%s\"", kind ? kind : "", shown);
    error_report(ctx, ERR_MISSINGFILE, detail);
}

value_cell file_open_read_search(script_context* ctx, const char* device_name, const char* disk_name) {
    if (!file_name_fits(device_name) || !file_name_fits(disk_name)) return NULL_HANDLE;
    for (int i = 0; i < device_count; i++) {
        const file_device& d = devices[i];
        if (!(d.roles & DEVICE_READ)) continue;
        if (d.prefix) {
            if (device_owns(d, device_name)) return d.open(ctx, device_name, true, false);
            continue;
        }
        value_cell found = d.open(ctx, device_name, true, false);
        // "qz:" names are looked for in the archives only.
        if (!handle_is_null(found) || device_has_qz_prefix(device_name)) return found;
    }
    return open_disk(ctx, without_disk_prefix(disk_name), plat::FileAccess::read);
}

value_cell file_open_read_raw(script_context* ctx, const char* name) { return file_open_read_search(ctx, name, name); }

value_cell file_open_read(script_context* ctx, const char* name) {
    if (!file_name_fits(name)) return NULL_HANDLE;
    char copy[FILE_NAME_MAX];
    copy_name(copy, name);
    // Archive members, "mem:" names and the rest are found by the lower-cased name;
    // the disk resolves letter case itself, preferring the name as given.
    if (!file_network_for_name(copy)) plat::text_lower(copy, std::strlen(copy));
    value_cell file = file_open_read_search(ctx, copy, name);
    if (handle_is_null(file) || !gzip_filter_on(ctx)) return file;
    file_gzip_unwrap(file, FILE_GZIP_LIMIT);
    return file;
}

void file_gzip_unwrap(value_cell file, int64_t limit) {
    file_object* f = file_object_of(file);
    if (!f) return;
    uint8_t head[10] = {};
    if (file_read(file, head, 10) < 10 || head[0] != 0x1F || head[1] != 0x8B) {
        file_seek(file, 0, 0);
        return;
    }
    uint8_t flags = head[3];
    if (flags & 4) {  // FEXTRA
        uint8_t x[2] = {0, 0};
        file_read(file, x, 2);
        uint32_t xlen = static_cast<uint32_t>(x[0]) | static_cast<uint32_t>(x[1]) << 8;
        if (xlen > 8192) {
            file_seek(file, 0, 0);
            return;
        }
        file_seek(file, xlen, 1);
    }
    if (((flags & 8) && !skip_zero_terminated(file)) ||    // FNAME
        ((flags & 16) && !skip_zero_terminated(file))) {  // FCOMMENT
        file_seek(file, 0, 0);
        return;
    }
    if (flags & 2) file_seek(file, 2, 1);  // FHCRC, not checked

    auto* stream = static_cast<inflate_stream*>(heap_alloc(sizeof(inflate_stream)));
    if (!stream) {
        file_seek(file, 0, 0);
        return;
    }
    if (file_inflate_begin(stream, file, true, false)) {
        heap_free(stream);
        file_seek(file, 0, 0);
        return;
    }
    // The content goes into one FILEDATA grown as it fills and cut to length at
    // the end; output past the limit is dropped like the rest of a damaged stream.
    uint32_t data = NIL_HANDLE;
    int64_t total = 0;
    int64_t capacity = 0;
    if (limit > INT32_MAX - 8) limit = INT32_MAX - 8;
    while (total < limit) {
        int64_t want = limit - total < GZIP_CHUNK ? limit - total : GZIP_CHUNK;
        if (total + want > capacity) {
            int64_t grow = capacity ? capacity * 2 : 4 * GZIP_CHUNK;
            if (grow > limit) grow = limit;
            if (grow < total + want) grow = total + want;
            uint32_t grown = data == NIL_HANDLE ? obj_new(nullptr, static_cast<int32_t>(grow), OBJ_FILEDATA)
                                                : obj_resize(data, static_cast<int32_t>(grow));
            if (grown == NIL_HANDLE) break;  // out of memory: keep what came out
            data = grown;
            capacity = grow;
        }
        object_slot* s = obj_live_slot(data & CELL_INDEX_MASK);
        int32_t got = file_inflate_read(stream, s->data + total, static_cast<int32_t>(want));
        if (got < 1) break;
        total += got;
        if (got < static_cast<int32_t>(GZIP_CHUNK)) break;  // the last chunk
    }
    file_inflate_end(stream);
    heap_free(stream);

    value_cell content = NULL_HANDLE;
    if (data != NIL_HANDLE) {
        if (total > 0) {
            uint32_t cut = obj_resize(data, static_cast<int32_t>(total));
            if (cut != NIL_HANDLE) data = cut;
            content = cell_ref(data);
        } else {
            cell_release(cell_ref(data));
        }
    }
    f = file_object_of(file);
    ahead_drop(f);
    f->reads_ahead = 0;
    value_cell old = f->handle;
    f->handle = content;  // the FILEDATA's reference moves in
    handle_release(old);
    f->size = total;
    f->base = 0;
    f->position = 0;
}

value_cell file_create(script_context* ctx, const char* name) {
    if (!file_name_fits(name)) return NULL_HANDLE;
    for (int i = 0; i < device_count; i++) {
        const file_device& d = devices[i];
        if ((d.roles & DEVICE_CREATE) && device_owns(d, name)) return d.open(ctx, name, false, true);
    }
    return open_disk(ctx, without_disk_prefix(name), plat::FileAccess::create);
}

value_cell file_open_readwrite(script_context* ctx, const char* name) {
    if (!file_name_fits(name)) return NULL_HANDLE;
    for (int i = 0; i < device_count; i++) {
        const file_device& d = devices[i];
        if (!(d.roles & DEVICE_READWRITE)) continue;
        if (d.prefix && !device_owns(d, name)) continue;
        value_cell found = d.open(ctx, name, true, true);
        if (!handle_is_null(found) || (d.prefix && !(d.roles & DEVICE_READWRITE_PASSES))) return found;
    }
    return open_disk(ctx, without_disk_prefix(name), plat::FileAccess::readwrite);
}

bool file_exists(script_context* ctx, const char* name) {
    if (!file_name_fits(name)) return false;
    for (int i = 0; i < device_count; i++) {
        const file_device& d = devices[i];
        if (!(d.roles & DEVICE_EXISTS)) continue;
        if (d.prefix && !device_owns(d, name)) continue;
        value_cell found = d.open(ctx, name, true, false);
        bool exists = !handle_is_null(found);
        file_close(found);
        if (exists || d.prefix) return exists;
    }
    if (device_has_qz_prefix(name)) return false;
    return plat::file_find_first(without_disk_prefix(name));
}

value_cell file_try_extensions(script_context* ctx, const char* name, const char* const* extensions,
                               const char* prefix) {
    if (!name || !extensions) return NULL_HANDLE;
    if (!prefix) prefix = "";
    if (*prefix && has_letter_prefix(name)) return NULL_HANDLE;
    bool gzip = gzip_filter_on(ctx);
    for (const char* const* ext = extensions; *ext; ext++) {
        char composed[FILE_NAME_MAX];
        size_t len = 0;
        composed[0] = 0;
        if (!append_fits(composed, &len, prefix) || !append_fits(composed, &len, name) ||
            !append_fits(composed, &len, ".") || !append_fits(composed, &len, *ext))
            continue;
        value_cell h = file_open_read(ctx, composed);
        if (!handle_is_null(h)) return h;
        if (gzip && append_fits(composed, &len, ".gz")) {
            h = file_open_read(ctx, composed);
            if (!handle_is_null(h)) return h;
        }
    }
    return NULL_HANDLE;
}

value_cell file_open_default_ext(script_context* ctx, bool report, const char* kind, const char* name,
                                 const char* const* extensions) {
    if (!name) return NULL_HANDLE;
    value_cell h = file_open_read(ctx, name);
    if (handle_is_null(h)) h = file_try_extensions(ctx, name, extensions, "qz:");
    if (handle_is_null(h)) h = file_try_extensions(ctx, name, extensions, "");
    if (handle_is_null(h) && report) file_report_missing(ctx, kind, name, std::strlen(name));
    return h;
}

value_cell variable_name_from_path(script_context* ctx, value_cell cell) {
    if (!cell_is_ref(cell)) return cell;
    object_slot* s = obj_live_cell(cell);
    if (!s) return cell;
    if (s->kind != OBJ_STRING) {
        cell_addref(cell);
        return cell;
    }
    // The file-name part, as text.
    char path[FILE_NAME_MAX];
    int32_t plen = s->length < FILE_NAME_MAX - 1 ? s->length : FILE_NAME_MAX - 1;
    std::memcpy(path, s->data, static_cast<size_t>(plen));
    path[plen] = 0;
    char base[FILE_NAME_MAX];
    copy_name(base, file_get_base_name(path));
    size_t blen = std::strlen(base);

    // Cut at the first '.', or without one at the first '+'; where a '+' is
    // involved, the digits just before the cut go too.
    char* dot = std::strchr(base, '.');
    char* cut = dot ? dot : std::strchr(base, '+');
    size_t keep = cut ? static_cast<size_t>(cut - base) : blen;
    bool plus = cut && (dot ? std::strchr(dot, '+') != nullptr : true);
    if (plus)
        while (keep > 0 && base[keep - 1] >= '0' && base[keep - 1] <= '9') keep--;

    // Lower case; only letters, digits, '_' and '-' stay. Nothing left, or
    // only digits, gets a '_' in front.
    char result[FILE_NAME_MAX + 1];
    size_t rlen = 1;
    bool all_digits = true;
    result[0] = '_';
    for (size_t i = 0; i < keep; i++) {
        char c = static_cast<char>(plat::char_lower(static_cast<uint8_t>(base[i])));
        bool digit = c >= '0' && c <= '9';
        if (!((c >= 'a' && c <= 'z') || digit || c == '_' || c == '-')) continue;
        result[rlen++] = c;
        all_digits = all_digits && digit;
    }
    const char* text = result;
    if (rlen > 1 && !all_digits) {
        text = result + 1;
        rlen--;
    }
    char crc_name[16];
    if (rlen == 1 && text[0] == '_') {
        plat::text_lower(base, blen);
        std::snprintf(crc_name, sizeof crc_name, "_%8x", static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(base), static_cast<uInt>(blen))));
        text = crc_name;
        rlen = std::strlen(crc_name);
    }
    if (static_cast<size_t>(s->length) == rlen && std::memcmp(s->data, text, rlen) == 0) {
        cell_addref(cell);
        return cell;
    }
    return cell_from_word(ctx, string_or_number(ctx, text, static_cast<int32_t>(rlen)));
}

bool file_inflate_begin(inflate_stream* s, value_cell source, bool compressed, bool zlib_header) {
    // The input block is read only where a file read has filled it.
    s->zs = nullptr;
    s->source = source;
    s->compressed = compressed;
    if (!compressed) return false;
    s->zs = static_cast<z_stream*>(plat::mem_alloc(sizeof(z_stream)));
    if (!s->zs) {
        s->compressed = 0;
        return true;
    }
    std::memset(s->zs, 0, sizeof(z_stream));
    s->zs->zalloc = zlib_alloc;
    s->zs->zfree = zlib_free;
    int r = zlib_header ? inflateInit(s->zs) : inflateInit2(s->zs, -15);
    if (r != Z_OK) {
        plat::mem_free(s->zs);
        s->zs = nullptr;
        s->compressed = 0;
        return true;
    }
    return false;
}

int32_t file_inflate_read(inflate_stream* s, void* buffer, int32_t n) {
    if (!buffer || n <= 0) return 0;
    if (!s->compressed) return static_cast<int32_t>(file_read(s->source, buffer, static_cast<uint32_t>(n)));
    z_stream* zs = s->zs;
    zs->next_out = static_cast<Bytef*>(buffer);
    zs->avail_out = static_cast<uInt>(n);
    while (zs->avail_out > 0) {
        if (zs->avail_in == 0) {
            zs->next_in = s->input;
            zs->avail_in = file_read(s->source, s->input, sizeof s->input);
        }
        int r = inflate(zs, Z_NO_FLUSH);
        if (r == Z_STREAM_END) return n - static_cast<int32_t>(zs->avail_out);
        if (r != Z_OK) {
            // Damaged or cut short: the bytes inflated before the damage still count;
            // the next read finds the damage again and gives -1.
            int32_t got = n - static_cast<int32_t>(zs->avail_out);
            return got > 0 ? got : -1;
        }
    }
    return n;
}

void file_inflate_end(inflate_stream* s) {
    if (s->zs) {
        inflateEnd(s->zs);
        plat::mem_free(s->zs);
        s->zs = nullptr;
    }
    s->compressed = 0;
}

size_t file_zip_write(const void* buffer, size_t size, size_t count, value_cell handle) {
    size_t total = size * count;
    if (total > UINT32_MAX) return 0;
    return file_write(handle, buffer, static_cast<uint32_t>(total)) == total ? count : 0;
}

size_t file_gz_write(const void* buffer, size_t size, size_t count, value_cell handle) {
    return file_zip_write(buffer, size, count, handle);
}

int file_zip_seek(value_cell handle, int32_t offset, int whence) {
    file_seek(handle, offset, whence);
    return 0;
}

value_cell file_gz_open(const char* name, const char* mode) {
    if (mode && (mode[0] == 'w' || mode[0] == 'W')) return file_create(gz_open_context, name);
    return file_open_read(gz_open_context, name);
}

void file_device_register() {
    obj_kind_register(OBJ_FILE, "FILE", file_object_destroy);
    // Whatever reaches a file by its name sees the bytes held back; so does whatever
    // comes after the context.
    plat::file_name_hook_set([] { file_flush_held(g_context); });
    context_hooks_add({nullptr, nullptr, [](script_context* ctx) {
                           file_flush_held(ctx);
                           heap_free_and_clear(&ctx->file_held_bytes);
                       }});
    obj_kind_register(OBJ_FILEDATA, "FILEDATA", nullptr);
    obj_table_on_free([] { gz_open_context = nullptr; });
}
