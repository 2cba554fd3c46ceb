#include "engine/files/resource_bind.h"

#include <cstring>

#include "engine/files/resource_dir.h"
#include "engine/heap.h"
#include "platform/files.h"

namespace {

constexpr uint32_t COPY_CHUNK = 1 << 16;

// Copies `size` bytes at `offset` of `from` to the end of `to`.
bool copy_range(plat::FileHandle from, uint64_t offset, uint64_t size, plat::FileHandle to, uint8_t* buffer) {
    if (plat::file_seek(from, static_cast<int64_t>(offset), 0) != static_cast<int64_t>(offset)) return false;
    while (size > 0) {
        uint64_t step = size < COPY_CHUNK ? size : COPY_CHUNK;
        if (plat::file_read(from, buffer, step) != step) return false;
        if (plat::file_write(to, buffer, step) != step) return false;
        size -= step;
    }
    return true;
}

// A heap block that is freed when it goes.
struct heap_block {
    void* p = nullptr;
    explicit heap_block(size_t n) : p(heap_alloc(n)) {}
    ~heap_block() { heap_free(p); }
    heap_block(const heap_block&) = delete;
    heap_block& operator=(const heap_block&) = delete;
};

// The directory a program file already has: its entries and where its image
// ends. Without a valid directory the whole file is the image.
const char* read_old_directory(plat::FileHandle program, uint64_t file_size, uint64_t* image_size,
                               resource_entry* entries, uint32_t* count, uint8_t* buffer) {
    *image_size = file_size;
    *count = 0;
    if (file_size < RESOURCE_TRAILER_SIZE) return nullptr;
    int64_t at = static_cast<int64_t>(file_size - RESOURCE_TRAILER_SIZE);
    if (plat::file_seek(program, at, 0) != at || plat::file_read(program, buffer, RESOURCE_TRAILER_SIZE) != RESOURCE_TRAILER_SIZE)
        return "cannot read the program";
    resource_trailer t;
    if (!resource_trailer_read(buffer, file_size, &t)) return nullptr;
    *image_size = t.program_size;
    if (plat::file_seek(program, static_cast<int64_t>(t.entries_offset), 0) != static_cast<int64_t>(t.entries_offset))
        return "cannot read the program's resource directory";
    for (uint32_t i = 0; i < t.count; i++) {
        if (plat::file_read(program, buffer, RESOURCE_ENTRY_SIZE) != RESOURCE_ENTRY_SIZE)
            return "cannot read the program's resource directory";
        resource_entry e;
        if (resource_entry_read(buffer, t, &e)) entries[(*count)++] = e;
    }
    return nullptr;
}

const char* bind_into(plat::FileHandle program, plat::FileHandle archive, plat::FileHandle out) {
    heap_block buffer(COPY_CHUNK);
    heap_block table(sizeof(resource_entry) * (RESOURCE_MAX_ENTRIES + 1));
    auto* bytes = static_cast<uint8_t*>(buffer.p);
    auto* old_entries = static_cast<resource_entry*>(table.p);
    if (!bytes || !old_entries) return "out of memory";

    int64_t program_size = plat::file_size(program);
    int64_t archive_size = plat::file_size(archive);
    if (program_size < 0) return "cannot read the program";
    if (archive_size < 0) return "cannot read the archive";
    uint64_t image_size;
    uint32_t old_count;
    if (const char* why = read_old_directory(program, static_cast<uint64_t>(program_size), &image_size, old_entries,
                                             &old_count, bytes))
        return why;

    if (!copy_range(program, 0, image_size, out, bytes)) return "cannot copy the program";
    uint64_t at = image_size;
    // The other resources move down behind the image; their entries are rewritten in place.
    uint32_t count = 0;
    for (uint32_t i = 0; i < old_count; i++) {
        resource_entry e = old_entries[i];
        if (resource_entry_is(e, RESOURCE_TYPE_RCDATA, "qz")) continue;
        if (!copy_range(program, e.offset, e.size, out, bytes)) return "cannot copy the program's resources";
        e.offset = at;
        at += e.size;
        old_entries[count++] = e;
    }
    resource_entry qz{};
    qz.type = RESOURCE_TYPE_RCDATA;
    qz.offset = at;
    qz.size = static_cast<uint64_t>(archive_size);
    std::memcpy(qz.name, "QZ", 3);
    if (!copy_range(archive, 0, qz.size, out, bytes)) return "cannot copy the archive";
    at += qz.size;
    old_entries[count++] = qz;

    for (uint32_t i = 0; i < count; i++) {
        resource_entry_write(bytes, old_entries[i]);
        if (plat::file_write(out, bytes, RESOURCE_ENTRY_SIZE) != RESOURCE_ENTRY_SIZE) return "cannot write the output";
    }
    resource_trailer t{image_size, at, count};
    resource_trailer_write(bytes, t);
    if (plat::file_write(out, bytes, RESOURCE_TRAILER_SIZE) != RESOURCE_TRAILER_SIZE) return "cannot write the output";
    return nullptr;
}

}  // namespace

const char* resource_bind(const char* program, const char* archive, const char* out) {
    if (!program || !archive || !out) return "missing file name";
    plat::File program_file(plat::file_open_native(program, plat::FileAccess::read));
    if (!program_file.ok()) return "cannot open the program";
    plat::File archive_file(plat::file_open_native(archive, plat::FileAccess::read));
    if (!archive_file.ok()) return "cannot open the archive";

    // Written beside the output and renamed over it at the end, so that the
    // output may name one of the inputs and a failure leaves no half-written program.
    size_t len = std::strlen(out);
    heap_block temp(len + 16);
    if (!temp.p) return "out of memory";
    char* temp_name = static_cast<char*>(temp.p);
    std::memcpy(temp_name, out, len);
    std::memcpy(temp_name + len, ".lmbind-tmp", 12);

    const char* why;
    {
        plat::File out_file(plat::file_open_native(temp_name, plat::FileAccess::create));
        if (!out_file.ok()) return "cannot create the output";
        why = bind_into(program_file.get(), archive_file.get(), out_file.get());
    }
    if (!why && !plat::file_mark_executable_native(temp_name)) why = "cannot make the output executable";
    if (!why && !plat::file_rename_native(temp_name, out)) why = "cannot write the output";
    if (why) plat::file_delete_native(temp_name);
    return why;
}
