/*
 * Buffers the file access of the picture codecs. A reader is set up at the file's current
 * position, which becomes offset 0 for later seeks and for the length; reads and skips advance one
 * shared position, and running out gives short counts or -1. A writer collects bytes and hands
 * them on when its buffer is full, so the last part reaches the file only through a final
 * codec_flush.
 */
#include "graphics/codec_io.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/files/file_device.h"
#include "platform/raster/surface.h"

void codec_reader_init(codec_reader* r, value_cell file) {
    r->file = file;
    r->start = file_seek(file, 0, SEEK_CUR);
    if (r->start < 0) r->start = 0;
    // Seeking to the end measures the file, after which the position is put back. INT64_MAX stands
    // for a length that could not be found, and codec_left and codec_skip then apply no limit.
    int64_t end = file_seek(file, 0, SEEK_END);
    r->length = end >= r->start ? end - r->start : INT64_MAX;
    file_seek(file, r->start, SEEK_SET);
    r->consumed = 0;
    r->pos = r->fill = 0;
    r->at_end = false;
}

namespace {

bool refill(codec_reader* r) {
    if (r->at_end) return false;
    uint32_t got = file_read(r->file, r->buffer, static_cast<uint32_t>(CODEC_BUFFER_BYTES));
    r->pos = 0;
    r->fill = got;
    if (got == 0) r->at_end = true;
    return got != 0;
}

}  // namespace

size_t codec_read(codec_reader* r, void* out, size_t n) {
    auto* o = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < n) {
        if (r->pos == r->fill) {
            // Large reads go straight into the caller's memory.
            if (n - done >= CODEC_BUFFER_BYTES && !r->at_end) {
                // The count handed to file_read has 32 bits, so a huge read goes in pieces of at
                // most 1 GiB.
                size_t want = std::min<size_t>(n - done, 1u << 30);
                uint32_t got = file_read(r->file, o + done, static_cast<uint32_t>(want));
                if (got == 0) {
                    r->at_end = true;
                    break;
                }
                done += got;
                r->consumed += got;
                continue;
            }
            if (!refill(r)) break;
        }
        size_t k = std::min(n - done, r->fill - r->pos);
        std::memcpy(o + done, r->buffer + r->pos, k);
        r->pos += k;
        done += k;
        r->consumed += static_cast<int64_t>(k);
    }
    return done;
}

size_t codec_skip(codec_reader* r, size_t n) {
    size_t in_buffer = std::min(n, r->fill - r->pos);
    r->pos += in_buffer;
    r->consumed += static_cast<int64_t>(in_buffer);
    size_t rest = n - in_buffer;
    if (rest == 0) return n;
    int64_t target = r->consumed + static_cast<int64_t>(rest);
    // The target is cut to the file's length, so the count returned can be below n: at 90 of 100
    // bytes with an empty buffer, a skip of 20 passes 10.
    if (r->length != INT64_MAX) target = std::min(target, r->length);
    size_t passed = in_buffer + static_cast<size_t>(target - r->consumed);
    codec_seek(r, target);
    return passed;
}

int32_t codec_byte(codec_reader* r) {
    if (r->pos == r->fill && !refill(r)) return -1;
    r->consumed++;
    return r->buffer[r->pos++];
}

bool codec_seek(codec_reader* r, int64_t offset) {
    if (offset < 0) return false;
    // Inside the buffered window: move within it.
    int64_t window_start = r->consumed - static_cast<int64_t>(r->pos);
    if (offset >= window_start && offset <= window_start + static_cast<int64_t>(r->fill)) {
        r->pos = static_cast<size_t>(offset - window_start);
        r->consumed = offset;
        return true;
    }
    if (file_seek(r->file, r->start + offset, SEEK_SET) != r->start + offset) return false;
    r->consumed = offset;
    r->pos = r->fill = 0;
    r->at_end = false;
    return true;
}

int64_t codec_left(const codec_reader* r) {
    if (r->length == INT64_MAX) return INT64_MAX;
    return std::max<int64_t>(0, r->length - r->consumed);
}

void codec_writer_init(codec_writer* w, value_cell file) {
    w->file = file;
    w->fill = 0;
    w->failed = false;
}

void codec_write(codec_writer* w, const void* data, size_t n) {
    auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        if (w->fill == CODEC_BUFFER_BYTES) codec_flush(w);
        size_t k = std::min(n, CODEC_BUFFER_BYTES - w->fill);
        std::memcpy(w->buffer + w->fill, p, k);
        w->fill += k;
        p += k;
        n -= k;
    }
}

void codec_put(codec_writer* w, uint8_t b) {
    if (w->fill == CODEC_BUFFER_BYTES) codec_flush(w);
    w->buffer[w->fill++] = b;
}

bool codec_flush(codec_writer* w) {
    if (w->fill > 0) {
        if (file_write(w->file, w->buffer, static_cast<uint32_t>(w->fill)) != w->fill) w->failed = true;
        // The buffer is emptied even after a short write, so writing can go on without overrunning
        // it; failed stays set and the final flush reports it.
        w->fill = 0;
    }
    return !w->failed;
}

bool codec_size_plausible(int64_t bytes, int64_t left, int64_t expansion) {
    if (bytes <= 0) return true;
    if (left == INT64_MAX) return true;
    // Small pictures are always made (a cut file keeps its missing rows black).
    if (bytes <= 65536) return true;
    // Above the small sizes, the data left must be at least the size divided by the expansion:
    // 200000 bytes with expansion 2 need 100000.
    return left > 0 && bytes / expansion <= left;
}

bool codec_alpha_used(const plat::Surface* s) {
    if (!s || s->bits != 32 || !s->pixels) return false;
    for (int32_t y = 0; y < s->height; y++) {
        const uint8_t* row = s->pixels + static_cast<ptrdiff_t>(y) * s->stride;
        // A 32-bit surface whose alpha bytes are all 0 counts as having no alpha. The row's alpha
        // bytes are joined with OR, and the first row with a set bit ends the search.
        uint8_t any = 0;
        for (int32_t x = 0; x < s->width; x++) any |= row[4 * x + 3];
        if (any) return true;
    }
    return false;
}
