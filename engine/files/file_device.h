// The file device layer: every named file the program reads or writes. A name is
// resolved across the devices in a fixed order (network, "mem:" buffers, the
// mounted QZ archives, "resource:", the disk) and gives a file handle cell that
// the same read, write, seek and close serve whatever lies under it. Opens give
// the null handle {0, 0} on failure and raise no errors; only the
// default-extension search reports MISSINGFILE.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/context.h"
#include "engine/value_cell.h"

inline constexpr value_cell NULL_HANDLE = {0, 0};
inline bool handle_is_null(value_cell h) { return h.lo == 0 && h.hi == 0; }

// Names are copied into buffers of this size: at most 1,023 characters. A longer
// name opens nothing (it is never cut to a prefix that names another file).
inline constexpr int32_t FILE_NAME_MAX = 1024;
// Whether a NUL-terminated name is within the limit.
bool file_name_fits(const char* name);
// The text of a cell as a file name in out (FILE_NAME_MAX bytes): false, with out
// empty, when the text holds a NUL byte or is longer than the limit, since either
// would name another file than the one given.
bool file_name_from_cell(script_context* ctx, value_cell text, char* out);
// Raises MISSINGFILE with the detail ` KIND "NAME"`, the name's control bytes escaped.
void file_report_missing(script_context* ctx, const char* kind, const void* name, size_t length);

// An open file (kind FILE).
struct file_object {
    value_cell handle;  // integer OS handle, or FILEDATA, MEMBUF or another FILE (held)
    uint64_t base;      // offset of byte 0 within the handle (archive members: offset + 4)
    int64_t position;   // relative to base
    int64_t size;       // -1 while unknown
    uint8_t readable;
    uint8_t writable;
    uint8_t http;
    uint8_t ftp;
    owner_link owner;
    uint32_t self;      // the object's own handle word
    uint8_t hold;       // whether its writes may be held back: 0 not known yet, 1 yes, 2 no
    uint8_t write_short;  // a write (or a held write sent out later) came short
    // A plain disk file opened for reading only is read by offset through a block
    // of read-ahead (FILE_AHEAD_BYTES), so that small reads, a probe of the first
    // bytes and the seek back after it cost no system call each.
    uint8_t reads_ahead;
    uint8_t ahead_end;        // the block ends where the file did when it was read
    uint32_t ahead_length;    // bytes of the block that hold the file's bytes
    int64_t ahead_at;         // the offset in the handle of the block's first byte
    uint64_t ahead_changes;   // plat::file_change_count when the block was read
    uint8_t* ahead;           // heap block, or null until the first small read
};
inline constexpr uint32_t FILE_AHEAD_BYTES = 16384;

inline file_object* file_object_of(value_cell c) { return obj_record<file_object>(c, OBJ_FILE); }

// A device of the name search. Each registers at start-up (file_device_register_entry)
// and the opens below try the devices in the order of the search: the network, "mem:"
// buffers, the mounted archives, "resource:", and then the disk, which is this layer's
// own. A device with a prefix owns the names that begin with it (in any letter case);
// one without (the archives) is asked about every name.
struct file_device {
    const char* prefix;  // lower case, with the colon; null for every name
    int32_t order;       // place in the search, lowest first
    // Which opens try the device (DEVICE_* flags).
    uint32_t roles;
    // Opens the name as given (with its prefix); the null handle when it cannot.
    value_cell (*open)(script_context* ctx, const char* name, bool readable, bool writable);
    // The stream operations of a network device, whose handles are integers of its
    // own: bytes read, bytes written, the new absolute position; null for the others.
    uint32_t (*read)(int64_t handle, void* buffer, uint32_t n);
    uint32_t (*write)(int64_t handle, const void* buffer, uint32_t n);
    int64_t (*seek)(int64_t handle, int64_t target, int whence, int64_t current);
    // A network file object over the handle goes; its owner may be gone (null).
    void (*close)(script_context* owner, int64_t handle);
};
inline constexpr uint32_t DEVICE_READ = 1;       // tried for reading
inline constexpr uint32_t DEVICE_CREATE = 2;     // tried for creating
inline constexpr uint32_t DEVICE_READWRITE = 4;  // tried for reading and writing
inline constexpr uint32_t DEVICE_EXISTS = 8;     // asked whether a name exists
// For reading and writing, a name the device owns but cannot open goes on down the
// search instead of failing.
inline constexpr uint32_t DEVICE_READWRITE_PASSES = 16;
// A network device: its names are not lower-cased for reading, and its file objects
// carry the http flag ("http:") or the ftp flag (any other prefix).
inline constexpr uint32_t DEVICE_NETWORK = 32;
// Registers a device; a second one with the same prefix and order replaces it.
void file_device_register_entry(const file_device& device);
// The network device whose prefix the name begins with, or null.
const file_device* file_network_for_name(const char* name);

// Opens. Each takes a NUL-terminated name and gives a handle cell or the null handle.
// Reading: lower-cases the name for the devices (network names excepted) and inflates
// gzip files while var_filegzip is set. The disk gets the name as given, so that a
// file whose exact name exists is the one opened, never a lower-case twin.
value_cell file_open_read(script_context* ctx, const char* name);
// The device search for reading on a name prepared by file_open_read.
value_cell file_open_read_raw(script_context* ctx, const char* name);
// The same with the name the devices see and the name the disk gets apart.
value_cell file_open_read_search(script_context* ctx, const char* device_name, const char* disk_name);
// Writing: creates or truncates. The name is taken as given.
value_cell file_create(script_context* ctx, const char* name);
// Reading and writing an existing file. The name is taken as given.
value_cell file_open_readwrite(script_context* ctx, const char* name);
bool file_exists(script_context* ctx, const char* name);

// Wraps a handle in a new file object (base and position 0, size unknown),
// registered with the context; takes one more reference of an object handle.
// The null handle gives the null handle; when no object can be made the handle
// itself is returned.
value_cell file_object_new(script_context* ctx, value_cell handle, bool readable, bool writable, bool http,
                           bool ftp);

// Operations on any handle cell.
//
// Writes to a plain disk file of a context are held back, up to FILE_HOLD_BYTES,
// while they continue one another, and go to the disk in one write: before any read
// or seek (of any file), a write elsewhere, the file's close, any access to a file
// by its name (the platform's name hook), and when the context goes. What the disk
// holds and what every operation answers are as if each write had gone at once.
// The file's first write goes straight to the disk, and only a file that took all
// of it holds later ones, so a disk that is already full still answers a short
// count; a held write that the disk refuses later makes the file's next writes go
// straight to the disk again, and answer what it takes.
inline constexpr uint32_t FILE_HOLD_BYTES = 64 * 1024;
// Writes out the bytes the context holds back, if any.
void file_flush_held(script_context* ctx);
uint32_t file_read(value_cell handle, void* buffer, uint32_t n);
uint32_t file_write(value_cell handle, const void* buffer, uint32_t n);
int64_t file_seek(value_cell handle, int64_t offset, int whence);
// Releases one reference of an object handle, or closes an OS handle; the null handle gives true.
bool file_close(value_cell handle);
// Whether any write through a file object came short, its held bytes sent out
// first; false for other handles.
bool file_write_failed(value_cell handle);
// The FILE destructor, run by the object table.
void file_object_destroy(uint32_t handle);

// Whether a non-null name begins with the lower-case prefix, in any letter case.
bool device_name_has_prefix(const char* name, const char* prefix);
bool device_has_qz_prefix(const char* name);
bool device_has_resource_prefix(const char* name);
bool device_has_disk_prefix(const char* name);

// Default extensions. `extensions` is a null-terminated list tried in order.
value_cell file_open_default_ext(script_context* ctx, bool report, const char* kind, const char* name,
                                 const char* const* extensions);
value_cell file_try_extensions(script_context* ctx, const char* name, const char* const* extensions,
                               const char* prefix);
// The lists of the loaders that search by default extension.
extern const char* const file_ext_image[];   // "Image"
extern const char* const file_ext_font[];    // "Font"
extern const char* const file_ext_script[];  // "Script"
extern const char* const file_ext_sound[];   // "Sound"

// The name of the variable that holds an object loaded from the file the cell names.
value_cell variable_name_from_path(script_context* ctx, value_cell name);

// A decompressing reader over a source handle. zlib's stream state lives in the
// file layer's own code, so users of this header need no zlib.
struct inflate_stream {
    uint8_t input[16384];
    uint8_t compressed;
    value_cell source;
    struct z_stream_s* zs;  // null until started, and without compression
};
// true on failure. With `compressed`, starts zlib: with a zlib header when
// `zlib_header` is set, else raw deflate.
bool file_inflate_begin(inflate_stream* s, value_cell source, bool compressed, bool zlib_header);
// Bytes produced: n, or fewer at the end of the stream or where it is damaged or
// cut (the bytes before the damage); -1 once nothing more comes from a damaged or
// cut stream; 0 for a null buffer.
int32_t file_inflate_read(inflate_stream* s, void* buffer, int32_t n);
void file_inflate_end(inflate_stream* s);

// The most bytes a gzip file inflates to; the rest of a larger stream is
// dropped, as the rest of a damaged one is.
inline constexpr int64_t FILE_GZIP_LIMIT = int64_t{1} << 30;
// file_open_read's gzip step on an opened file, with the limit given (for tests).
void file_gzip_unwrap(value_cell file, int64_t limit);

// Shims through which the zip and gzip writers write via this layer.
size_t file_zip_write(const void* buffer, size_t size, size_t count, value_cell handle);
size_t file_gz_write(const void* buffer, size_t size, size_t count, value_cell handle);
int file_zip_seek(value_cell handle, int32_t offset, int whence);
// Mode "w..." creates, anything else reads; uses gz_open_context.
value_cell file_gz_open(const char* name, const char* mode);
// The context the gzip writer's opens use, set around a gzip write.
extern script_context* gz_open_context;

// Registers the FILE and FILEDATA kinds.
void file_device_register();
