/*
 * Decodes the first picture of a TIFF file into a 32-bit image and writes images out as
 * uncompressed TIFF, with libtiff doing its I/O through the callbacks below. For reading, the
 * client handle is a codec_reader; for writing, it is a pointer to the file's cell, so the two
 * sets of callbacks must not be mixed. Both entry points load the library before anything calls
 * lib(), then open, transfer pixels and close. The reader refuses sizes the file could not
 * plausibly hold before it creates an image. Whatever serves as the client handle must stay alive
 * until Close.
 */
#include "graphics/codec_tiff.h"

#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/files/file_device.h"
#include "engine/object_table.h"
#include "graphics/codec_io.h"
#include "graphics/image_files.h"
#include "graphics/image_object.h"
#include "graphics/image_save.h"
#include "platform/codec_libraries.h"

namespace {

// The library's functions; only reached once an entry point below has loaded it.
const plat::TiffApi& lib() { return *plat::tiff_api_load(); }

// The largest block libtiff may ask for at once (strips, tiles, directory values):
// what the file's bytes could inflate to, within these bounds.
constexpr tmsize_t TIFF_MIN_ALLOC = tmsize_t{16} << 20, TIFF_MAX_ALLOC = tmsize_t{256} << 20;
// deflate makes at most 1032 bytes of a byte; fax codes describe a blank row in a
// few bits.
constexpr int64_t DEFLATE_EXPANSION = 1032;
constexpr int64_t FAX_EXPANSION = int64_t{1} << 16;

// Reading goes through a buffered reader: libtiff reads directories and strips in
// small pieces, often many of them close together.
tmsize_t codec_tiff_read_proc(thandle_t h, void* buf, tmsize_t size) {
    // The size is signed in libtiff; a negative one would become a huge count in the cast to
    // size_t.
    if (size <= 0) return 0;
    return static_cast<tmsize_t>(codec_read(static_cast<codec_reader*>(h), buf, static_cast<size_t>(size)));
}

// SEEK_CUR counts from what libtiff has consumed, not from how far the buffer has been filled. A
// length of INT64_MAX is treated as no known end, so SEEK_END is then refused.
toff_t codec_tiff_reader_seek_proc(thandle_t h, toff_t offset, int whence) {
    auto* r = static_cast<codec_reader*>(h);
    // toff_t is unsigned; an offset above INT64_MAX would turn negative in the signed arithmetic
    // below.
    if (offset > static_cast<toff_t>(INT64_MAX)) return static_cast<toff_t>(-1);
    auto off = static_cast<int64_t>(offset);
    int64_t target = whence == SEEK_SET ? off
                     : whence == SEEK_CUR ? r->consumed + off
                     : r->length == INT64_MAX ? -1
                                              : r->length + off;
    // Seeking exactly to the end is allowed: with a length of 100, target 100 passes this test and
    // 101 fails.
    if (target < 0 || (r->length != INT64_MAX && target > r->length) || !codec_seek(r, target))
        return static_cast<toff_t>(-1);
    return static_cast<toff_t>(target);
}

// An unknown length is reported as 0 rather than as a huge file.
toff_t codec_tiff_reader_size_proc(thandle_t h) {
    auto* r = static_cast<codec_reader*>(h);
    return r->length == INT64_MAX ? 0 : static_cast<toff_t>(r->length);
}

// libtiff takes both a read and a write callback whichever way a file is opened; the direction not
// in use transfers 0 bytes.
tmsize_t codec_tiff_no_write_proc(thandle_t, void*, tmsize_t) { return 0; }
tmsize_t codec_tiff_no_read_proc(thandle_t, void*, tmsize_t) { return 0; }

// Writes in pieces of at most 1 GiB, since file_write takes a 32-bit count: 2.5 GiB goes out as 1,
// 1 and 0.5. A piece may be written short and the loop goes on from there; only a write of 0 bytes
// ends it early, and libtiff sees the failure as a total below size.
tmsize_t codec_tiff_write_proc(thandle_t h, void* buf, tmsize_t size) {
    if (size <= 0) return 0;
    auto* file = static_cast<value_cell*>(h);
    tmsize_t done = 0;
    while (done < size) {
        tmsize_t want = size - done > 0x40000000 ? 0x40000000 : size - done;
        uint32_t put = file_write(*file, static_cast<uint8_t*>(buf) + done, static_cast<uint32_t>(want));
        if (put == 0) break;
        done += put;
    }
    return done;
}

toff_t codec_tiff_seek_proc(thandle_t h, toff_t offset, int whence) {
    if (offset == static_cast<toff_t>(-1) || offset > static_cast<toff_t>(INT64_MAX)) return static_cast<toff_t>(-1);
    value_cell file = *static_cast<value_cell*>(h);
    int64_t at = file_seek(file, static_cast<int64_t>(offset), whence);
    if (at < 0) return static_cast<toff_t>(-1);
    // The writer places blocks past the end of what it wrote (a directory's values
    // before the directory); the file layer stops at the end, so the gap is written
    // out as zeros.
    if (whence == SEEK_SET && at < static_cast<int64_t>(offset) && at == file_seek(file, 0, SEEK_END)) {
        // The last seek of the test above left the file at its end, so these writes append. With
        // the end at 100 and an offset of 5000, the gap of 4900 bytes is written as 4096 and then
        // 804.
        static constexpr uint8_t zeros[4096] = {};
        while (at < static_cast<int64_t>(offset)) {
            int64_t k = static_cast<int64_t>(offset) - at;
            auto n = static_cast<uint32_t>(k < static_cast<int64_t>(sizeof zeros) ? k : sizeof zeros);
            // After a short write the position returned stays below the offset asked for, which
            // libtiff takes as a failed seek.
            if (file_write(file, zeros, n) != n) break;
            at += n;
        }
    }
    return static_cast<toff_t>(at);
}

// Closing the TIFF leaves the file itself open; it belongs to the caller.
int codec_tiff_close_proc(thandle_t) { return 0; }

// Measures by seeking to the end, then puts the position back, because libtiff may ask for the
// size between its own seeks and writes.
toff_t codec_tiff_size_proc(thandle_t h) {
    value_cell file = *static_cast<value_cell*>(h);
    int64_t here = file_seek(file, 0, SEEK_CUR);
    int64_t end = file_seek(file, 0, SEEK_END);
    file_seek(file, here, SEEK_SET);
    return end < 0 ? 0 : static_cast<toff_t>(end);
}

// A result of 0 says that mapping is not available, so data goes through the read and seek
// callbacks. The "m" in the open modes asks for the same.
int codec_tiff_map_proc(thandle_t, void**, toff_t*) { return 0; }
void codec_tiff_unmap_proc(thandle_t, void*, toff_t) {}

// No library text is shown.
int tiff_silent(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Opens for reading over a buffered reader, or for writing over the file itself.
TIFF* codec_tiff_open(codec_reader* reader, value_cell* file, tmsize_t max_alloc) {
    // The limits and silent handlers are set for this one TIFF, not for the whole process, and are
    // in force while the header is being read.
    TIFFOpenOptions* opts = lib().OpenOptionsAlloc();
    if (!opts) return nullptr;
    lib().OpenOptionsSetMaxSingleMemAlloc(opts, max_alloc);
    lib().OpenOptionsSetErrorHandlerExtR(opts, tiff_silent, nullptr);
    lib().OpenOptionsSetWarningHandlerExtR(opts, tiff_silent, nullptr);
    // A non-null reader chooses reading; otherwise file must be set. The handle is passed untyped,
    // and the callbacks cast it back to the type that matches their direction.
    TIFF* tif = reader ? lib().ClientOpenExt("", "rm", reader, codec_tiff_read_proc, codec_tiff_no_write_proc,
                                           codec_tiff_reader_seek_proc, codec_tiff_close_proc,
                                           codec_tiff_reader_size_proc, codec_tiff_map_proc, codec_tiff_unmap_proc,
                                           opts)
                       : lib().ClientOpenExt("", "wm", file, codec_tiff_no_read_proc, codec_tiff_write_proc,
                                           codec_tiff_seek_proc, codec_tiff_close_proc, codec_tiff_size_proc,
                                           codec_tiff_map_proc, codec_tiff_unmap_proc, opts);
    // The open call has taken over the settings, so the options are freed whether or not it
    // succeeded.
    lib().OpenOptionsFree(opts);
    return tif;
}

// Whether a 32-bit picture of w x h could come out of the file's bytes.
bool plausible(TIFF* tif, int64_t w, int64_t h, int64_t left) {
    // These defaults hold for tags the file leaves out; the Defaulted getters also supply the
    // standard's own.
    uint16_t bps = 1, spp = 1, compression = COMPRESSION_NONE;
    lib().GetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    lib().GetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    lib().GetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    int64_t file_bits = int64_t{bps} * spp;
    // The image takes 32 bits per pixel however few the file stores, so the allowed expansion
    // grows by 32 / file_bits, rounded up: 32 for 1 bit, 4 for 8 bits, 2 for 24 bits. From 32 bits
    // up, and for a zero product that could not be divided by, it is 1.
    int64_t ratio = file_bits > 0 && file_bits < 32 ? (32 + file_bits - 1) / file_bits : 1;
    bool fax = compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
               compression == COMPRESSION_CCITTFAX4 || compression == COMPRESSION_CCITTRLEW;
    return codec_size_plausible(w * h * 4, left, (fax ? FAX_EXPANSION : DEFLATE_EXPANSION) * ratio);
}

// Fits codec_tiff_read to the registry's signature, whose last argument is not needed here.
value_cell read_from_registry(value_cell file, script_context* ctx, uint32_t) { return codec_tiff_read(file, ctx); }

}  // namespace

value_cell codec_tiff_read(value_cell file, script_context*) {
    // Without the library a TIFF file reads as one that cannot be read.
    if (!plat::tiff_api_load()) return NIL_CELL;
    // Declared before the TIFF is opened and freed on return, so it outlives the Close on both
    // paths below.
    auto reader = std::make_unique<codec_reader>();
    codec_reader_init(reader.get(), file);
    int64_t length = reader->length;
    // Comparing with the quotient first keeps the product from overflowing when the length is
    // INT64_MAX. A 1000-byte file gives 1,032,000 and is raised to the 16 MiB minimum, 100,000
    // bytes give 103,200,000, and anything above 260,111 bytes gets the 256 MiB maximum.
    tmsize_t max_alloc = length > TIFF_MAX_ALLOC / DEFLATE_EXPANSION ? TIFF_MAX_ALLOC : length * DEFLATE_EXPANSION;
    TIFF* tif = codec_tiff_open(reader.get(), nullptr, max_alloc < TIFF_MIN_ALLOC ? TIFF_MIN_ALLOC : max_alloc);
    if (!tif) return NIL_CELL;
    // Both start at 0, so a file without either size tag fails the test below.
    uint32_t w = 0, h = 0;
    lib().GetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    lib().GetField(tif, TIFFTAG_IMAGELENGTH, &h);
    uint32_t handle = NIL_HANDLE;
    // The upper bounds come before the casts to int32_t, and the plausibility test before the
    // allocation, so a tiny file claiming a huge picture costs no memory.
    if (w > 0 && h > 0 && w <= INT32_MAX && h <= INT32_MAX &&
        plausible(tif, w, h, length))
        handle = image_create(nullptr, static_cast<int32_t>(w), static_cast<int32_t>(h), 32, 0, nullptr, nullptr,
                              nullptr, nullptr);
    image_object* im = image_of(handle);
    // Rows of 32-bit pixels have no padding, so the image's own pixels serve as the library's
    // raster. The final 0 tells libtiff not to stop at the first decoding error, so a partly
    // damaged file can still give a picture. A refused size, a failed creation and a failed decode
    // all leave through this one branch.
    if (!im || !im->bitmap || !lib().ReadRGBAImage(tif, w, h, reinterpret_cast<uint32_t*>(im->pixels), 0)) {
        cell_release(cell_ref(handle));
        lib().Close(tif);
        return NIL_CELL;
    }
    // The library gives red, green, blue, alpha, bottom row first: swap to blue first.
    size_t n = size_t{w} * h;
    uint8_t* p = im->pixels;
    for (size_t i = 0; i < n; i++, p += 4) {
        // Bytes 10 20 30 FF become 30 20 10 FF; green and alpha stay where they are.
        uint8_t r = p[0];
        p[0] = p[2];
        p[2] = r;
    }
    lib().Close(tif);
    return cell_ref(handle);
}

bool codec_tiff_write(value_cell file, const image_object* im) {
    if (!im || !im->dc || !im->dc->pixels || !plat::tiff_api_load()) return false;
    const plat::Surface* s = im->dc;
    // The address of this local copy becomes the client handle, so it must stay in scope until
    // Close.
    value_cell io = file;
    TIFF* tif = codec_tiff_open(nullptr, &io, TIFF_MAX_ALLOC);
    if (!tif) return false;
    auto width = static_cast<uint32_t>(s->width), height = static_cast<uint32_t>(s->height);
    int32_t bits = s->bits;
    bool palette = bits <= 8;
    // A 32-bit image whose alpha is not in use is stored as plain RGB with three samples.
    bool alpha = bits == 32 && codec_alpha_used(s);
    uint16_t spp = palette ? 1 : alpha ? 4 : 3;
    lib().SetField(tif, TIFFTAG_IMAGEWIDTH, width);
    lib().SetField(tif, TIFFTAG_IMAGELENGTH, height);
    lib().SetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    lib().SetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    lib().SetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    lib().SetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    lib().SetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(palette ? bits : 8));
    lib().SetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // A resolution that is not set falls back to 96 per inch.
    lib().SetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(im->text.resolution_x > 0 ? im->text.resolution_x : 96));
    lib().SetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(im->text.resolution_y > 0 ? im->text.resolution_y : 96));
    std::vector<uint16_t> map;
    if (palette) {
        lib().SetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        // One entry for each possible pixel value, laid out as all reds, then all greens, then all
        // blues. At 8 bits that is 256 entries and 768 values.
        size_t n = size_t{1} << bits;
        map.assign(3 * n, 0);
        for (size_t i = 0; i < n; i++) {
            uint32_t c = im->palette[i];
            // Multiplying by 257 stretches 8 bits over the full 16-bit range of a TIFF colour map:
            // 255 becomes 65535 and 128 becomes 32896.
            map[i] = static_cast<uint16_t>(((c >> 16) & 255) * 257);
            map[n + i] = static_cast<uint16_t>(((c >> 8) & 255) * 257);
            map[2 * n + i] = static_cast<uint16_t>((c & 255) * 257);
        }
        lib().SetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    } else {
        lib().SetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        if (alpha) {
            // Marks the fourth sample as unassociated alpha, meaning that the colours are not
            // multiplied by it.
            uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            lib().SetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
    }
    // The default strip size is worked out from the width, samples and bits, so those tags must
    // already be set.
    lib().SetField(tif, TIFFTAG_ROWSPERSTRIP, lib().DefaultStripSize(tif, 0));
    std::vector<uint8_t> row(palette ? 0 : size_t{width} * spp);
    bool ok = true;
    for (uint32_t y = 0; y < height && ok; y++) {
        const uint8_t* src = plat::surface_row(s, static_cast<int32_t>(y));
        // Palette rows go out as they are stored. The cast is there because WriteScanline takes a
        // non-const pointer; other depths switch to the row buffer.
        uint8_t* out = const_cast<uint8_t*>(src);
        if (!palette) {
            out = row.data();
            for (uint32_t x = 0; x < width; x++) {
                uint8_t* o = out + size_t{x} * spp;
                if (bits == 16) {
                    // 16-bit pixels are stored low byte first: bytes 00 7C make 0x7C00.
                    uint32_t rgb = plat::rgb_from_555(static_cast<uint32_t>(src[2 * x] | src[2 * x + 1] << 8));
                    o[0] = static_cast<uint8_t>(rgb >> 16), o[1] = static_cast<uint8_t>(rgb >> 8),
                    o[2] = static_cast<uint8_t>(rgb);
                } else {
                    const uint8_t* p = src + size_t{x} * (bits / 8);
                    // The surface holds blue first and TIFF wants red first.
                    o[0] = p[2], o[1] = p[1], o[2] = p[0];
                    if (alpha) o[3] = p[3];
                }
            }
        }
        // The first row that fails ends the loop, and the file is still closed below to free the
        // library's state.
        ok = lib().WriteScanline(tif, out, y, 0) == 1;
    }
    lib().Close(tif);
    return ok;
}

namespace {

int32_t save_tiff(script_context*, value_cell file, image_object* im, int32_t) {
    // Kept-compressed and metafile images hold no pixels to store; nothing is reported.
    if (!handle_is_null(file) && image_header_size_image(im) == 0) codec_tiff_write(file, im);
    return 0;
}

}  // namespace

void kw_imagesavetiff(script_context* ctx) { image_save_frames(ctx, "tiff", false, save_tiff); }

void codec_tiff_register() { image_reader_register(image_format::tiff, read_from_registry); }
