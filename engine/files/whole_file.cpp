/*
 * Creates, fills and closes one output file, passing device names straight to file_create and disk
 * names through a replacement. A short write sets a failed flag that stays set, and
 * whole_file_finish uses it to choose between abort and commit.
 */
#include "engine/files/whole_file.h"

#include "engine/files/file_device.h"

namespace {

bool is_device_name(const char* name) {
    return file_network_for_name(name) || device_name_has_prefix(name, "mem:") || device_has_qz_prefix(name) ||
           device_has_resource_prefix(name);
}

}  // namespace

bool whole_file_create(script_context* ctx, const char* name, whole_file* w) {
    w->handle = NULL_HANDLE;
    w->failed = false;
    w->closed = false;
    w->on_disk = false;
    if (!name) return false;
    if (is_device_name(name)) {
        w->handle = file_create(ctx, name);
        return !handle_is_null(w->handle);
    }
    if (device_has_disk_prefix(name)) name += 5;
    plat::FileHandle fd = w->replacement.begin(name);
    if (fd == plat::FILE_INVALID) return false;
    w->on_disk = true;
    w->handle = file_object_new(ctx, cell_from_int64(fd), false, true, false, false);
    return true;
}

uint32_t whole_file_write(whole_file* w, const void* bytes, uint32_t n) {
    if (n == 0) return 0;
    // A null handle counts as nothing written, so a non-empty write to it marks the file failed.
    uint32_t done = handle_is_null(w->handle) ? 0 : file_write(w->handle, bytes, n);
    if (done < n) w->failed = true;
    return done;
}

bool whole_file_finish(whole_file* w) {
    if (!w->closed) {
        // The bytes held back go out now, while a refusal can still be seen.
        if (file_write_failed(w->handle)) w->failed = true;
        file_close(w->handle);
    }
    w->closed = true;
    w->handle = NULL_HANDLE;
    // Device output has no replacement to settle, so the flag alone decides the result.
    if (!w->on_disk) return !w->failed;
    if (w->failed) {
        w->replacement.abort();
        return false;
    }
    return w->replacement.commit();
}

void whole_file_abandon(whole_file* w) {
    // Set first, so that a disk file takes the abort branch even when every write succeeded.
    w->failed = true;
    whole_file_finish(w);
}
