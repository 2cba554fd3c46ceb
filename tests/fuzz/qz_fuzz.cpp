// Fuzz target: the QZ directory walk over arbitrary archive bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/files/qz_directory.h"

namespace {

struct byte_span {
    const uint8_t* data;
    size_t size;
};

uint32_t read_span(void* source, uint64_t offset, uint8_t* buffer, uint32_t n) {
    auto* s = static_cast<byte_span*>(source);
    if (offset >= s->size) return 0;
    size_t room = s->size - static_cast<size_t>(offset);
    uint32_t got = room < n ? static_cast<uint32_t>(room) : n;
    std::memcpy(buffer, s->data + offset, got);
    return got;
}

// Reads every byte of each name, so that a name reaching outside its
// directory block shows up under the address sanitizer.
void visit(void* user, const uint8_t* name, int32_t length, uint32_t) {
    if (length <= 0 || std::memchr(name, 0, static_cast<size_t>(length))) __builtin_trap();
    uint32_t sum = 0;
    for (int32_t i = 0; i < length; i++) sum += name[i];
    *static_cast<uint32_t*>(user) += sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    byte_span span{data, size};
    uint32_t sum = 0;
    int32_t reads = qz_walk_directory(read_span, &span, 0, visit, &sum);
    if (reads > QZ_DIRECTORY_MAX_READS) __builtin_trap();
    return 0;
}
