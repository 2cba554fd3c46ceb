// Byte streams of the image codecs over the file layer: a buffered reader that knows
// how many bytes the file still holds (so that every size read from a file can be
// checked against it), a buffered writer, and little-endian accessors.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/value_cell.h"

namespace plat {
struct Surface;
}

inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}
inline void put_le16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline constexpr size_t CODEC_BUFFER_BYTES = 65536;

struct codec_reader {
    value_cell file;
    int64_t start;     // the file position the reader began at
    int64_t length;    // bytes from start to the end of the file; INT64_MAX when unknown
    int64_t consumed;  // bytes taken so far, from start
    size_t pos, fill;  // the buffer's unread window
    bool at_end;
    uint8_t buffer[CODEC_BUFFER_BYTES];
};

// Starts reading at the file's current position.
void codec_reader_init(codec_reader* r, value_cell file);
// Copies up to n bytes; the count copied (short at the end of the file).
size_t codec_read(codec_reader* r, void* out, size_t n);
// Passes over n bytes; the count passed.
size_t codec_skip(codec_reader* r, size_t n);
// One byte, or -1 at the end.
int32_t codec_byte(codec_reader* r);
// Moves to an offset from the reader's start; false when the file cannot seek there.
bool codec_seek(codec_reader* r, int64_t offset);
// The bytes left between the current place and the end of the file.
int64_t codec_left(const codec_reader* r);

struct codec_writer {
    value_cell file;
    size_t fill;
    bool failed;
    uint8_t buffer[CODEC_BUFFER_BYTES];
};
void codec_writer_init(codec_writer* w, value_cell file);
void codec_write(codec_writer* w, const void* data, size_t n);
void codec_put(codec_writer* w, uint8_t b);
// Writes what is buffered; false when any write fell short.
bool codec_flush(codec_writer* w);

// Whether an image of `bytes` pixel bytes may be made from a file that holds `left`
// more bytes, when each byte of the file can stand for at most `expansion` bytes of
// pixels: a damaged size never makes an image larger than its data could fill.
bool codec_size_plausible(int64_t bytes, int64_t left, int64_t expansion);

// Whether any fourth byte of a 32-bit surface is not zero: images whose fourth bytes
// are all zero have never held alpha, and are written as opaque.
bool codec_alpha_used(const plat::Surface* s);
