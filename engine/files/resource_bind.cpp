/*
 * Rewrites a program file with resources appended behind its image. resource_bind and resource_put
 * describe the change in a rewrite_job; rewrite_program creates a temporary file, rewrite_into
 * reads the old directory, and write_program lays out the result in sequence: image, kept old
 * resources, new items, archive, entry table, trailer. The trailer comes last because readers find
 * it by counting back from the end of the file. Failures travel up as string literals, null
 * meaning success, so callers must not free them.
 */
#include "engine/files/resource_bind.h"

#include <cstring>

#include "engine/files/resource_dir.h"
#include "engine/heap.h"
#include "platform/files.h"

namespace {

// Also the size of the scratch buffer shared by the steps below, so it must stay large enough for
// a trailer and for one directory entry.
constexpr uint32_t COPY_CHUNK = 1 << 16;

// Copies `size` bytes at `offset` of `from` to the end of `to`.
bool copy_range(plat::FileHandle from, uint64_t offset, uint64_t size, plat::FileHandle to, uint8_t* buffer) {
    // Only `from` is positioned. `to` is written wherever it stands, which is its end because the
    // output is written strictly in sequence.
    if (plat::file_seek(from, static_cast<int64_t>(offset), 0) != static_cast<int64_t>(offset)) return false;
    // With 150000 bytes to copy, the steps are 65536, 65536 and 18928. A short read or write is a
    // failure, so a source that ends early cannot pass as a complete copy.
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
    // The allocation may fail and leave p null; users test p before touching the block.
    explicit heap_block(size_t n) : p(heap_alloc(n)) {}
    ~heap_block() { heap_free(p); }
    // Not copyable, because two owners would free the same block.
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
    // A missing or invalid trailer is not an error: null is returned with the defaults set above,
    // the whole file as image and no entries.
    if (!resource_trailer_read(buffer, file_size, &t)) return nullptr;
    *image_size = t.program_size;
    if (plat::file_seek(program, static_cast<int64_t>(t.entries_offset), 0) != static_cast<int64_t>(t.entries_offset))
        return "cannot read the program's resource directory";
    for (uint32_t i = 0; i < t.count; i++) {
        if (plat::file_read(program, buffer, RESOURCE_ENTRY_SIZE) != RESOURCE_ENTRY_SIZE)
            return "cannot read the program's resource directory";
        resource_entry e;
        // An entry that does not decode is skipped, so its bytes are not carried into the output
        // either.
        if (resource_entry_read(buffer, t, &e)) entries[(*count)++] = e;
    }
    return nullptr;
}

// Writes the image, the resources and their directory. An old resource that a new
// one replaces (`replaced`) is left out.
const char* write_program(plat::FileHandle program, plat::FileHandle out, uint64_t image_size,
                          const resource_entry* old_entries, uint32_t old_count,
                          bool (*replaced)(const resource_entry&, const void*), const void* user,
                          const resource_item* items, uint32_t item_count, plat::FileHandle archive,
                          uint64_t archive_size, uint8_t* bytes) {
    // Stopping at image_size leaves the old resources, table and trailer behind, so repeated
    // rewrites do not stack one directory on another.
    if (!copy_range(program, 0, image_size, out, bytes)) return "cannot copy the program";
    uint64_t at = image_size;
    heap_block table(sizeof(resource_entry) * (RESOURCE_MAX_ENTRIES + 1));
    auto* entries = static_cast<resource_entry*>(table.p);
    if (!entries) return "out of memory";
    // The other resources move down behind the image.
    uint32_t count = 0;
    // `at` mirrors the output position, and each entry gets its offset from it. With an image of
    // 1000 bytes and old resources of 200 and 300 bytes, of which the first is replaced, the
    // second moves to 1000, a new item of 50 bytes lands at 1300 and the entry table starts at
    // 1350.
    for (uint32_t i = 0; i < old_count; i++) {
        resource_entry e = old_entries[i];
        if (replaced(e, user)) continue;
        // The copy must use the old offset, so e.offset is changed only afterwards.
        if (!copy_range(program, e.offset, e.size, out, bytes)) return "cannot copy the program's resources";
        e.offset = at;
        at += e.size;
        entries[count++] = e;
    }
    for (uint32_t i = 0; i < item_count; i++) {
        if (count >= RESOURCE_MAX_ENTRIES) return "too many resources";
        const resource_item& it = items[i];
        resource_entry e{};
        e.type = it.type;
        e.id = it.id;
        // Copies the terminator too; resource_put has already refused names of RESOURCE_NAME_MAX
        // bytes or more. An item with an id leaves the name zeroed, since the id alone identifies
        // it.
        if (it.id == 0 && it.name) std::memcpy(e.name, it.name, std::strlen(it.name) + 1);
        e.offset = at;
        e.size = it.size;
        if (plat::file_write(out, it.bytes, it.size) != it.size) return "cannot write the output";
        at += it.size;
        entries[count++] = e;
    }
    if (archive != plat::FILE_INVALID) {
        if (count >= RESOURCE_MAX_ENTRIES) return "too many resources";
        resource_entry qz{};
        qz.type = RESOURCE_TYPE_RCDATA;
        qz.offset = at;
        qz.size = archive_size;
        // Three bytes: the two letters and the terminator. The id stays 0 from the initialiser,
        // which marks the entry as named.
        std::memcpy(qz.name, "QZ", 3);
        if (!copy_range(archive, 0, qz.size, out, bytes)) return "cannot copy the archive";
        at += qz.size;
        entries[count++] = qz;
    }
    // The copying is finished, so `bytes` can be reused to encode the entries one at a time.
    for (uint32_t i = 0; i < count; i++) {
        resource_entry_write(bytes, entries[i]);
        if (plat::file_write(out, bytes, RESOURCE_ENTRY_SIZE) != RESOURCE_ENTRY_SIZE) return "cannot write the output";
    }
    // The entry loop does not advance `at`, so it still holds the offset of the first entry.
    resource_trailer t{image_size, at, count};
    resource_trailer_write(bytes, t);
    if (plat::file_write(out, bytes, RESOURCE_TRAILER_SIZE) != RESOURCE_TRAILER_SIZE) return "cannot write the output";
    return nullptr;
}

// The program with its old directory read, and what the output is made of.
struct rewrite_job {
    // Both handles are borrowed: the plat::File objects in resource_bind and resource_put must
    // outlive the job.
    plat::FileHandle program;
    const resource_item* items;
    uint32_t item_count;
    plat::FileHandle archive;  // the "QZ" archive to bind, or FILE_INVALID
    bool need_directory;        // a program without a directory is refused
};

// The `replaced` callback of write_program; `user` is the rewrite_job.
bool replaced_by_items(const resource_entry& e, const void* user) {
    const rewrite_job* job = static_cast<const rewrite_job*>(user);
    if (job->archive != plat::FILE_INVALID && resource_entry_is(e, RESOURCE_TYPE_RCDATA, "qz")) return true;
    for (uint32_t i = 0; i < job->item_count; i++) {
        const resource_item& it = job->items[i];
        if (e.type != it.type) continue;
        // An item with an id matches on type and id. A named item matches only entries whose id is
        // 0, so a numbered entry is never replaced by name.
        if (it.id != 0 ? e.id == it.id : (e.id == 0 && it.name && resource_entry_is(e, it.type, it.name))) return true;
    }
    return false;
}

// Allocates the scratch buffer and the old entry list, then runs the read and the write over them.
// Both blocks are freed on every return path.
const char* rewrite_into(const rewrite_job& job, plat::FileHandle out) {
    heap_block buffer(COPY_CHUNK);
    heap_block table(sizeof(resource_entry) * (RESOURCE_MAX_ENTRIES + 1));
    auto* bytes = static_cast<uint8_t*>(buffer.p);
    auto* old_entries = static_cast<resource_entry*>(table.p);
    if (!bytes || !old_entries) return "out of memory";

    int64_t program_size = plat::file_size(job.program);
    int64_t archive_size = job.archive != plat::FILE_INVALID ? plat::file_size(job.archive) : 0;
    if (program_size < 0) return "cannot read the program";
    if (archive_size < 0) return "cannot read the archive";
    uint64_t image_size;
    uint32_t old_count;
    if (const char* why = read_old_directory(job.program, static_cast<uint64_t>(program_size), &image_size,
                                             old_entries, &old_count, bytes))
        return why;
    // read_old_directory leaves image_size at the full file length when it finds no valid trailer,
    // so equality here means there is no directory.
    if (job.need_directory && image_size == static_cast<uint64_t>(program_size)) return "the program has no resource directory";
    return write_program(job.program, out, image_size, old_entries, old_count, replaced_by_items, &job, job.items,
                         job.item_count, job.archive, static_cast<uint64_t>(archive_size), bytes);
}

// Writes the output beside `out` and renames it over `out` at the end (mode 0755),
// so that the output may name one of the inputs and a failure leaves no
// half-written program.
const char* rewrite_program(const rewrite_job& job, const char* out) {
    size_t len = std::strlen(out);
    // The suffix takes 12 bytes with its terminator, which fits in the 16 added.
    heap_block temp(len + 16);
    if (!temp.p) return "out of memory";
    char* temp_name = static_cast<char*>(temp.p);
    std::memcpy(temp_name, out, len);
    std::memcpy(temp_name + len, ".lmbind-tmp", 12);

    const char* why;
    {
        // The inner block ends the life of out_file before the temporary file is marked executable
        // and renamed.
        plat::File out_file(plat::file_open_native(temp_name, plat::FileAccess::create));
        if (!out_file.ok()) return "cannot create the output";
        why = rewrite_into(job, out_file.get());
    }
    // Each step runs only while `why` is null, so the first failure is the one reported, and the
    // temporary file is then deleted.
    if (!why && !plat::file_mark_executable_native(temp_name)) why = "cannot make the output executable";
    if (!why && !plat::file_rename_native(temp_name, out)) why = "cannot write the output";
    if (why) plat::file_delete_native(temp_name);
    return why;
}

}  // namespace

// The job has no items and does not need a directory: a plain program is taken whole as the image
// and gains its first directory here.
const char* resource_bind(const char* program, const char* archive, const char* out) {
    if (!program || !archive || !out) return "missing file name";
    plat::File program_file(plat::file_open_native(program, plat::FileAccess::read));
    if (!program_file.ok()) return "cannot open the program";
    plat::File archive_file(plat::file_open_native(archive, plat::FileAccess::read));
    if (!archive_file.ok()) return "cannot open the archive";
    rewrite_job job{program_file.get(), nullptr, 0, archive_file.get(), false};
    return rewrite_program(job, out);
}

// Applies the same trailer test as read_old_directory but reads no entries, so true says nothing
// about whether a particular resource exists.
bool resource_file_has_directory(const char* program) {
    if (!program) return false;
    plat::File file(plat::file_open_native(program, plat::FileAccess::read));
    if (!file.ok()) return false;
    int64_t size = plat::file_size(file.get());
    uint8_t trailer[RESOURCE_TRAILER_SIZE];
    if (size < RESOURCE_TRAILER_SIZE) return false;
    int64_t at = size - RESOURCE_TRAILER_SIZE;
    if (plat::file_seek(file.get(), at, 0) != at || plat::file_read(file.get(), trailer, sizeof trailer) != sizeof trailer)
        return false;
    resource_trailer t;
    return resource_trailer_read(trailer, static_cast<uint64_t>(size), &t);
}

// Checks the names before opening anything, so a bad item leaves the file untouched. Names are
// checked only for items with id 0.
const char* resource_put(const char* program, const resource_item* items, uint32_t count) {
    if (!program) return "missing file name";
    for (uint32_t i = 0; i < count; i++)
        if (items[i].id == 0 && (!items[i].name || !*items[i].name || std::strlen(items[i].name) >= RESOURCE_NAME_MAX))
            return "a resource name is empty or too long";
    plat::File program_file(plat::file_open_native(program, plat::FileAccess::read));
    if (!program_file.ok()) return "cannot open the program";
    // The program is both input and output: it is read through this handle while the new version
    // grows in the temporary file. FILE_INVALID means no archive, so an existing "QZ" is kept
    // unless an item replaces it.
    rewrite_job job{program_file.get(), items, count, plat::FILE_INVALID, true};
    return rewrite_program(job, program);
}
