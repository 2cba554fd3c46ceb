#include "engine/files/qz_directory.h"

#include <cstring>

#include "engine/heap.h"

namespace {

struct directory_frame {
    uint8_t* block;  // the D bytes of entries
    uint32_t size;   // D
    uint32_t pos;    // next entry within the block
};

struct walk_state {
    qz_read_fn read;
    void* source;
    directory_frame frames[QZ_DIRECTORY_MAX_DEPTH];
    int32_t depth;
    uint32_t visited[QZ_DIRECTORY_MAX_READS];
    int32_t reads;
};

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Reads the directory at the offset onto the frame stack. A short read leaves
// zeros, which read as filler.
void push_directory(walk_state* w, uint32_t offset) {
    if (w->depth >= QZ_DIRECTORY_MAX_DEPTH || w->reads >= QZ_DIRECTORY_MAX_READS) return;
    for (int32_t i = 0; i < w->reads; i++)
        if (w->visited[i] == offset) return;
    w->visited[w->reads++] = offset;
    uint8_t head[2] = {0, 0};
    w->read(w->source, offset, head, 2);
    uint32_t size = static_cast<uint32_t>(head[0]) | static_cast<uint32_t>(head[1]) << 8;
    if (size == 0) return;
    auto* block = static_cast<uint8_t*>(heap_alloc(size));
    if (!block) return;
    uint32_t got = w->read(w->source, uint64_t{offset} + 2, block, size);
    if (got < size) std::memset(block + got, 0, size - got);
    w->frames[w->depth++] = {block, size, 0};
}

void pop_directory(walk_state* w) {
    heap_free(w->frames[w->depth - 1].block);
    w->depth--;
}

}  // namespace

int32_t qz_walk_directory(qz_read_fn read, void* source, uint32_t offset, qz_visit_fn visit, void* user) {
    if (!read || !visit) return 0;
    auto* w = static_cast<walk_state*>(heap_alloc(sizeof(walk_state)));
    if (!w) return 0;
    w->read = read;
    w->source = source;
    push_directory(w, offset);
    while (w->depth > 0) {
        directory_frame* f = &w->frames[w->depth - 1];
        if (f->pos >= f->size || f->size - f->pos < 4) {
            pop_directory(w);
            continue;
        }
        const uint8_t* entry = f->block + f->pos;
        uint32_t member = le32(entry);
        const uint8_t* name = entry + 4;
        uint32_t room = f->size - f->pos - 4;
        const void* nul = std::memchr(name, 0, room);
        if (!nul) {  // unterminated name: the directory ends here
            pop_directory(w);
            continue;
        }
        uint32_t length = static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - name);
        f->pos += 4 + (length + 1 > 13 ? length + 1 : 13);
        if (length > 0) {
            visit(user, name, static_cast<int32_t>(length), member);
        } else if (member != 0) {
            // A chain that ends its directory replaces it on the stack, so a long
            // run of chained directories does not nest.
            if (f->pos >= f->size) pop_directory(w);
            push_directory(w, member);
        }
    }
    int32_t reads = w->reads;
    heap_free(w);
    return reads;
}
