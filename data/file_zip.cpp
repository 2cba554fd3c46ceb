#include "data/file_zip.h"

#include <zip.h>

#include <cstring>
#include <vector>

#include "data/file_keywords.h"
#include "data/file_paths.h"
#include "engine/files/file_device.h"
#include "engine/keyword_protocol.h"

namespace {

constexpr uint32_t CHUNK = 16384;

// The zip writer's file: the archive's handle, owned by the writer from zipOpen on
// and closed by it. A short write marks the whole archive as not written.
struct zip_output {
    whole_file* file;
};

voidpf ZCALLBACK zip_open(voidpf opaque, const char*, int) { return opaque; }

uLong ZCALLBACK zip_read(voidpf, voidpf, void*, uLong) { return 0; }  // the writer never reads

uLong ZCALLBACK zip_write(voidpf, voidpf stream, const void* buffer, uLong size) {
    auto* out = static_cast<zip_output*>(stream);
    // After a failed write the archive is not put in place; the rest is taken and
    // dropped, because minizip leaks an entry's header when a write fails.
    if (!out->file->failed && file_zip_write(buffer, 1, size, out->file->handle) != size) out->file->failed = true;
    return size;
}

long ZCALLBACK zip_tell(voidpf, voidpf stream) {
    auto* out = static_cast<zip_output*>(stream);
    return static_cast<long>(file_seek(out->file->handle, 0, 1));
}

long ZCALLBACK zip_seek(voidpf, voidpf stream, uLong offset, int origin) {
    auto* out = static_cast<zip_output*>(stream);
    int whence = origin == ZLIB_FILEFUNC_SEEK_SET ? 0 : origin == ZLIB_FILEFUNC_SEEK_CUR ? 1 : 2;
    // Classic archives: offsets stay below 4 GiB; a larger one cannot be written.
    if (offset > 0x7FFFFFFFu) {
        out->file->failed = true;
        return -1;
    }
    return file_zip_seek(out->file->handle, static_cast<int32_t>(offset), whence);
}

int ZCALLBACK zip_close(voidpf, voidpf stream) {
    auto* out = static_cast<zip_output*>(stream);
    if (!out->file->closed) file_close(out->file->handle);
    out->file->closed = true;
    return 0;
}

int ZCALLBACK zip_error(voidpf, voidpf stream) { return static_cast<zip_output*>(stream)->file->failed ? 1 : 0; }

}  // namespace

void kw_filezip(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    char name[FILE_NAME_MAX];
    whole_file w;
    if (n < 1 || !arg_file_name(ctx, &ctx->stack_top[0], name) || !whole_file_create(ctx, name, &w)) {
        arg_drop(ctx, n);
        return;
    }
    zip_output out{&w};
    zlib_filefunc_def io = {};
    io.zopen_file = zip_open;
    io.zread_file = zip_read;
    io.zwrite_file = zip_write;
    io.ztell_file = zip_tell;
    io.zseek_file = zip_seek;
    io.zclose_file = zip_close;
    io.zerror_file = zip_error;
    io.opaque = &out;
    zipFile zf = zipOpen2("", APPEND_STATUS_CREATE, nullptr, &io);
    if (!zf) {
        w.failed = true;
        whole_file_finish(&w);
        arg_drop(ctx, n);
        return;
    }
    std::vector<uint8_t> buffer(CHUNK);
    for (int32_t i = 1; i < n && !w.failed; i++) {
        char source[FILE_NAME_MAX];
        if (!arg_file_name(ctx, &ctx->stack_top[i], source)) continue;
        value_cell in = file_open_read(ctx, source);
        if (handle_is_null(in)) continue;
        zip_fileinfo info = {};
        if (zipOpenNewFileInZip(zf, file_get_base_name(source), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                9) == ZIP_OK) {
            for (;;) {
                uint32_t got = file_read(in, buffer.data(), CHUNK);
                if (got > 0 && (zipWriteInFileInZip(zf, buffer.data(), got) != ZIP_OK || w.failed)) break;
                if (got < CHUNK) break;
            }
            zipCloseFileInZip(zf);
        }
        file_close(in);
    }
    if (zipClose(zf, nullptr) != ZIP_OK) w.failed = true;
    whole_file_finish(&w);
    arg_drop(ctx, n);
}
