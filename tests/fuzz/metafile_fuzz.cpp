// Fuzz targets of the metafile player. The plain target takes the input as a file:
// it is checked record by record and, when it passes, played by the libraries into a
// small picture. With METAFILE_FUZZ_RECORDS the input is a list of records that is
// framed into a well-formed EMF or WMF first (sizes, header and end record right), so
// that most inputs pass the size checks and reach the libraries' record handling.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphics/codec_metafile.h"

namespace {

using bytes = std::vector<uint8_t>;

void add16(bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void add32(bytes& b, uint32_t v) {
    add16(b, v & 0xFFFF);
    add16(b, v >> 16);
}
void set32(bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Input: a selector byte, then records of (type byte, length byte, payload).
struct input {
    const uint8_t* p;
    size_t n, at = 0;
    uint8_t byte() { return at < n ? p[at++] : 0; }
    bool more() const { return at < n; }
};

bytes frame_emf(input& in) {
    bytes b;
    add32(b, 1);
    add32(b, 108);
    for (int32_t v : {0, 0, 99, 99, 0, 0, 2646, 2646}) add32(b, static_cast<uint32_t>(v));
    add32(b, 0x464D4520);
    add32(b, 0x10000);
    add32(b, 0);  // total, below
    add32(b, 0);  // records
    add32(b, 16);  // handles and reserved
    add32(b, 0);
    add32(b, 0);
    add32(b, 0);
    for (int32_t v : {1024, 768, 320, 240, 0, 0, 0, 320000, 240000}) add32(b, static_cast<uint32_t>(v));
    while (in.more() && b.size() < 60000) {
        uint32_t type = in.byte() % 123;
        if (type == 1 || type == 14 || type == 0) type = 43;
        uint32_t words = in.byte();
        add32(b, type);
        add32(b, 8 + 4 * words);
        for (uint32_t i = 0; i < 4 * words; i++) b.push_back(in.byte());
    }
    for (uint32_t v : {14u, 20u, 0u, 16u, 20u}) add32(b, v);
    set32(b, 48, static_cast<uint32_t>(b.size()));
    return b;
}

bytes frame_wmf(input& in) {
    bytes b;
    add32(b, 0x9AC6CDD7);
    add16(b, 0);
    for (uint32_t v : {0u, 0u, 100u, 100u}) add16(b, v);
    add16(b, 96);
    add32(b, 0);
    uint16_t check = 0;
    for (size_t i = 0; i < 20; i += 2) check ^= static_cast<uint16_t>(b[i] | b[i + 1] << 8);
    add16(b, check);
    size_t head = b.size();
    add16(b, 1);
    add16(b, 9);
    add16(b, 0x0300);
    add32(b, 0);  // size in words, below
    add16(b, 16);
    add32(b, 0);  // largest record, below
    add16(b, 0);
    uint32_t largest = 3;
    while (in.more() && b.size() < 60000) {
        uint32_t function = in.byte() | in.byte() << 8;
        if (function == 0) function = 0x041B;
        uint32_t words = in.byte();
        add32(b, 3 + words);
        add16(b, function);
        for (uint32_t i = 0; i < 2 * words; i++) b.push_back(in.byte());
        if (3 + words > largest) largest = 3 + words;
    }
    add32(b, 3);
    add16(b, 0);
    set32(b, head + 6, static_cast<uint32_t>((b.size() - head) / 2));
    set32(b, head + 12, largest);
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr int32_t width = 48, height = 32;
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4, 0x5A);
    plat::PixelTarget target{pixels.data(), width * 4, width, height};
#ifdef METAFILE_FUZZ_RECORDS
    input in{data, size};
    bytes file = in.byte() & 1 ? frame_wmf(in) : frame_emf(in);
    metafile_play_pixels(file.data(), file.size(), target);
#else
    metafile_play_pixels(data, size, target);
#endif
    return 0;
}
