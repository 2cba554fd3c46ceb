/*
 * Decodes and encodes JPEG data between the script's file layer and image surfaces, calling
 * libjpeg through a table of functions loaded at run time. Both decoders take one path:
 * error_setup, setjmp, create, start_limits, attach a source, read the header, choose the output,
 * check the size, start, read_rows, finish, destroy. A library error leaves by longjmp into the
 * setjmp block of the running function, which frees the library's state and what the function had
 * made. The file reader can instead keep the compressed bytes inside the image, and decode_memory
 * turns such bytes into a surface.
 */
#include "graphics/codec_jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "engine/context.h"
#include "engine/errors.h"
#include "engine/files/file_device.h"
#include "engine/object_table.h"
#include "engine/sysvar_ids.h"
#include "graphics/codec_io.h"
#include "graphics/image_files.h"
#include "graphics/image_inline.h"
#include "graphics/image_object.h"
#include "graphics/image_save.h"
#include "platform/codec_libraries.h"
#include "platform/raster/blit.h"

// Everything between a setjmp below and the library calls that may jump back to it
// is plain data: no object with a destructor lives across the jump.

namespace {

// Size of the single buffer each source and destination works through, so no file_read or
// file_write moves more than this per call.
constexpr uint32_t JPEG_IO_BYTES = 4096;
// Added to library message codes, which leaves 0 free to mean success: code 5 is reported as
// 10005.
constexpr int32_t JPEG_ERROR_BASE = 10000;
// Each byte of Huffman-coded data stands for at most this many bytes of pixels (a
// flat 4:2:0 picture with the standard tables needs about 1/256; progressive scans
// about 1/1400): a damaged size never makes an image its data could not fill.
constexpr int64_t JPEG_EXPANSION = 4096;
// More scans than any encoder writes: a damaged progressive file could otherwise
// make the library pass over the whole image once for each few bytes.
constexpr int32_t JPEG_MAX_SCANS = 1000;
// The library's own working memory (coefficient arrays of progressive files).
constexpr long JPEG_MAX_MEMORY = 1L << 30;
constexpr int32_t JPEG_ROWS_PER_CALL = 16;

// The library's functions; only reached once an entry point below has loaded it.
const plat::JpegApi& lib() { return *plat::jpeg_api_load(); }

// pub must stay the first member: the library holds only a pointer to it, and
// codec_jpeg_error_exit casts that pointer back to reach jump. The same layout rule holds for
// file_source and file_dest.
struct error_jump {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// The library requires that this handler never returns, because the code that reported the error
// cannot go on. The frame that called setjmp must still be running, so each user sets its jump
// before creating cinfo and destroys cinfo before it returns.
[[noreturn]] void codec_jpeg_error_exit(j_common_ptr cinfo) {
    longjmp(reinterpret_cast<error_jump*>(cinfo->err)->jump, 1);
}

// No library text is shown; warnings never stop decoding.
void silent_message(j_common_ptr) {}

// The library calls this again and again while it works. input_scan_number exists only in the
// decompression struct, so is_decompressor is tested before it is read. Scan 1000 still passes;
// scan 1001 ends decoding through the jump.
void progress_check(j_common_ptr cinfo) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (cinfo->is_decompressor && d->input_scan_number > JPEG_MAX_SCANS) ERREXIT(cinfo, JERR_BAD_PROGRESSION);
}

// std_error fills the whole handler table with defaults, so the two replacements must follow it.
// This runs before the library struct is created, because creation can already report an error;
// creation keeps the err pointer while it clears the other fields.
void error_setup(j_common_ptr cinfo, error_jump* err) {
    cinfo->err = lib().std_error(&err->pub);
    err->pub.error_exit = codec_jpeg_error_exit;
    err->pub.output_message = silent_message;
}

// Source manager: the library reads through the file layer.
struct file_source {
    jpeg_source_mgr pub;
    value_cell file;
    JOCTET* buffer;
    // Tells an empty file, which is an error, from one that breaks off early, which only warns and
    // decodes what there was.
    boolean start_of_file;
};

void codec_jpeg_init_source(j_decompress_ptr cinfo) {
    reinterpret_cast<file_source*>(cinfo->src)->start_of_file = TRUE;
}

// Called when the buffer is used up, and by the skip function below. TRUE promises fresh bytes;
// this source never suspends, since even at the end of the file it supplies two bytes.
boolean codec_jpeg_fill_input_buffer(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<file_source*>(cinfo->src);
    uint32_t n = file_read(src->file, src->buffer, JPEG_IO_BYTES);
    if (n == 0) {
        if (src->start_of_file) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        // An end-of-image marker, so that decoding ends cleanly.
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        n = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = n;
    src->start_of_file = FALSE;
    return TRUE;
}

// Drops whole buffers until the rest of the skip lies inside the current one. Skipping 5000 bytes
// with 1000 in hand drops those, refills, and with 4096 new bytes moves on by 4000. Past the end
// of the file each refill still gives two bytes, so the loop ends.
void codec_jpeg_skip_input_data(j_decompress_ptr cinfo, long n) {
    if (n <= 0) return;
    auto* src = reinterpret_cast<file_source*>(cinfo->src);
    while (n > static_cast<long>(src->pub.bytes_in_buffer)) {
        n -= static_cast<long>(src->pub.bytes_in_buffer);
        codec_jpeg_fill_input_buffer(cinfo);
    }
    src->pub.next_input_byte += n;
    src->pub.bytes_in_buffer -= static_cast<size_t>(n);
}

// There is nothing to free, as the library's pool owns the buffers. The file stays where the last
// buffered read ended, which can be beyond the end of the image.
void codec_jpeg_term_source(j_decompress_ptr) {}

// Both blocks come from the permanent pool, so destroy_decompress frees them on the normal and the
// error path alike.
void codec_jpeg_set_source(j_decompress_ptr cinfo, value_cell file) {
    auto* src = static_cast<file_source*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(file_source)));
    src->buffer = static_cast<JOCTET*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, JPEG_IO_BYTES));
    src->file = file;
    src->pub.init_source = codec_jpeg_init_source;
    src->pub.fill_input_buffer = codec_jpeg_fill_input_buffer;
    src->pub.skip_input_data = codec_jpeg_skip_input_data;
    src->pub.resync_to_restart = lib().resync_to_restart;
    src->pub.term_source = codec_jpeg_term_source;
    // An empty buffer makes the library ask codec_jpeg_fill_input_buffer for its very first byte.
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
    cinfo->src = &src->pub;
}

// Destination manager: the library writes through the file layer.
struct file_dest {
    jpeg_destination_mgr pub;
    value_cell file;
    JOCTET* buffer;
};

// Runs inside start_compress. The buffer lives in the image pool, which the library empties when
// the image is finished, so it is allocated here and not in codec_jpeg_set_dest.
void codec_jpeg_init_destination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<file_dest*>(cinfo->dest);
    dest->buffer = static_cast<JOCTET*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, JPEG_IO_BYTES));
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = JPEG_IO_BYTES;
}

// The library wants the entire buffer written here, whatever free_in_buffer says at this moment,
// so the count is the full size. A short write, as on a full disk, ends the save through the jump.
boolean codec_jpeg_empty_output_buffer(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<file_dest*>(cinfo->dest);
    if (file_write(dest->file, dest->buffer, JPEG_IO_BYTES) != JPEG_IO_BYTES) ERREXIT(cinfo, JERR_FILE_WRITE);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = JPEG_IO_BYTES;
    return TRUE;
}

// Runs inside finish_compress and writes the tail: with 1000 bytes free, 3096 remain to be
// written. Destroying the compressor without finishing skips this step.
void codec_jpeg_term_destination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<file_dest*>(cinfo->dest);
    auto left = static_cast<uint32_t>(JPEG_IO_BYTES - dest->pub.free_in_buffer);
    if (left > 0 && file_write(dest->file, dest->buffer, left) != left) ERREXIT(cinfo, JERR_FILE_WRITE);
}

void codec_jpeg_set_dest(j_compress_ptr cinfo, value_cell file) {
    auto* dest = static_cast<file_dest*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(file_dest)));
    dest->file = file;
    dest->buffer = nullptr;
    dest->pub.init_destination = codec_jpeg_init_destination;
    dest->pub.empty_output_buffer = codec_jpeg_empty_output_buffer;
    dest->pub.term_destination = codec_jpeg_term_destination;
    cinfo->dest = &dest->pub;
}

// The output the file's colour space calls for, and the image depth it gives
// (8 grey, 32 colour; four_channels: CMYK samples to convert).
struct output_choice {
    J_COLOR_SPACE space;
    int32_t bits;
    bool cmyk;
};

// The library turns YCCK into CMYK but not CMYK into colours, so both ask for CMYK and
// jpeg_cmyk_row_to_bgr does the rest. Grey stays at 8 bits only for a caller that can take it;
// decode_memory asks for colour because its surface has 32 bits.
output_choice choose_output(J_COLOR_SPACE file_space, bool grey_as_colour) {
    if (file_space == JCS_GRAYSCALE && !grey_as_colour) return {JCS_GRAYSCALE, 8, false};
    if (file_space == JCS_CMYK || file_space == JCS_YCCK) return {JCS_CMYK, 32, true};
    return {JCS_EXT_BGRX, 32, false};
}

// The image resolution in dots per inch from the header's density.
void density_resolution(const jpeg_decompress_struct* cinfo, int32_t* x, int32_t* y) {
    // 118 dots per centimetre give (118 * 254 + 50) / 100 = 300 per inch. Without a unit the
    // densities are only a ratio, so x is set to 96 and y scaled to match: 1 by 2 gives 96 by 192.
    // A zero x density cannot divide, and y is then 96 too.
    int32_t dx = cinfo->X_density, dy = cinfo->Y_density;
    if (cinfo->density_unit == 1) {
        *x = dx;
        *y = dy;
    } else if (cinfo->density_unit == 2) {
        // Dots per centimetre, rounded to dots per inch.
        *x = (dx * 254 + 50) / 100;
        *y = (dy * 254 + 50) / 100;
    } else {
        *x = 96;
        *y = dx != 0 ? 96 * dy / dx : 96;
    }
}

// Must follow CreateDecompress, which clears the struct and creates cinfo->mem. The library keeps
// the progress pointer, so the caller's object has to live until the decompressor is destroyed.
void start_limits(j_decompress_ptr cinfo, jpeg_progress_mgr* progress) {
    progress->progress_monitor = progress_check;
    cinfo->progress = progress;
    cinfo->mem->max_memory_to_use = JPEG_MAX_MEMORY;
}

// Decodes the started decompression into a surface, top row first into the last row
// of memory; CMYK rows converted as they come.
void read_rows(j_decompress_ptr cinfo, plat::Surface* s, bool cmyk) {
    // The library may deliver fewer rows than it is offered, so output_scanline, not the number
    // asked for, drives the loop. At full delivery 40 rows come as 16, 16 and 8.
    JSAMPROW rows[JPEG_ROWS_PER_CALL];
    int32_t height = static_cast<int32_t>(cinfo->output_height);
    while (static_cast<int32_t>(cinfo->output_scanline) < height) {
        int32_t first = static_cast<int32_t>(cinfo->output_scanline);
        int32_t n = height - first < JPEG_ROWS_PER_CALL ? height - first : JPEG_ROWS_PER_CALL;
        for (int32_t i = 0; i < n; i++) rows[i] = plat::surface_row(s, first + i);
        auto got = static_cast<int32_t>(lib().read_scanlines(cinfo, rows, static_cast<JDIMENSION>(n)));
        // Only the rows just delivered are converted, and each just once: the conversion works in
        // place, and a second pass would take colours for ink.
        if (cmyk)
            for (int32_t i = 0; i < got; i++) jpeg_cmyk_row_to_bgr(rows[i], s->width);
        // A call that delivers nothing would otherwise repeat forever, since output_scanline no
        // longer moves.
        if (got == 0) break;
    }
}

// Makes a 32-bit surface from JPEG bytes in memory, or returns null on failure without raising a
// script error. The decoded size comes from the JPEG header; the width and height passed in are
// used only by the final fitting step.
plat::Surface* decode_memory(const uint8_t* bytes, uint32_t size, int32_t width, int32_t height) {
    if (!plat::jpeg_api_load()) return nullptr;
    jpeg_decompress_struct cinfo;
    error_jump err;
    jpeg_progress_mgr progress;
    std::memset(&cinfo, 0, sizeof cinfo);
    std::memset(&err, 0, sizeof err);
    std::memset(&progress, 0, sizeof progress);
    // Changed after setjmp and read after a jump. Without volatile its value would then be
    // indeterminate, and the handler could not free the surface.
    plat::Surface* volatile s = nullptr;
    error_setup(reinterpret_cast<j_common_ptr>(&cinfo), &err);
    if (setjmp(err.jump)) {
        lib().destroy_decompress(&cinfo);
        plat::surface_destroy(s);
        return nullptr;
    }
    lib().CreateDecompress(&cinfo, JPEG_LIB_VERSION, sizeof cinfo);
    start_limits(&cinfo, &progress);
    lib().mem_src(&cinfo, bytes, size);
    lib().read_header(&cinfo, TRUE);
    output_choice out = choose_output(cinfo.jpeg_color_space, true);
    cinfo.out_color_space = out.space;
    // Checked before start_decompress and surface_create commit memory. A header of 60000 by 60000
    // claims 14.4 billion bytes, while 1000 bytes of data can account for about 4 million at
    // JPEG_EXPANSION.
    int64_t pixel_bytes = int64_t{cinfo.image_width} * cinfo.image_height * 4;
    if (!codec_size_plausible(pixel_bytes, size, JPEG_EXPANSION)) {
        lib().destroy_decompress(&cinfo);
        return nullptr;
    }
    lib().start_decompress(&cinfo);
    s = plat::surface_create(static_cast<int32_t>(cinfo.output_width), static_cast<int32_t>(cinfo.output_height), 32,
                             nullptr, 0);
    if (!s) {
        lib().destroy_decompress(&cinfo);
        return nullptr;
    }
    read_rows(&cinfo, s, out.cmyk);
    lib().finish_decompress(&cinfo);
    lib().destroy_decompress(&cinfo);
    return image_inline_fit(s, width, height);
}

// The registry also passes a byte count, which goes unused because codec_jpeg_read measures the
// file itself.
value_cell read_from_registry(value_cell file, script_context* ctx, uint32_t) { return codec_jpeg_read(file, ctx); }

}  // namespace

// Blends the corner colours of the ink cube. Black is first added to each ink and the sum cut to
// 1, after which the eight corner weights add up to 1. Stored bytes 0, 255, 255, 255 are full cyan
// and give blue 199, green 158, red 0; four times 255 gives white and four times 0 gives black.
void jpeg_cmyk_row_to_bgr(uint8_t* row, int32_t width) {
    // The ink amount of each stored byte, (255 - v) / 255, divided once.
    static const auto ink = [] {
        struct table {
            double v[256];
        } t{};
        for (int i = 0; i < 256; i++) t.v[i] = (255 - i) / 255.0;
        return t;
    }();
    for (int32_t i = 0; i < width; i++) {
        uint8_t* p = row + static_cast<ptrdiff_t>(i) * 4;
        // All four samples are read before any byte is written, because the pixel replaces them in
        // place.
        double c = ink.v[p[0]], m = ink.v[p[1]], y = ink.v[p[2]], k = ink.v[p[3]];
        double C = c + k, M = m + k, Y = y + k;
        C = C > 1 ? 1 : C;
        M = M > 1 ? 1 : M;
        Y = Y > 1 ? 1 : Y;
        // Weights of the corners of the ink cube; the black corner adds nothing.
        double white = (1 - C) * (1 - M) * (1 - Y), cyan = C * (1 - M) * (1 - Y), magenta = (1 - C) * M * (1 - Y),
               yellow = (1 - C) * (1 - M) * Y, red = (1 - C) * M * Y, green = C * (1 - M) * Y,
               blue = C * M * (1 - Y);
        double r = white + magenta * 0.9137 + yellow * 0.9961 + red * 0.9882;
        double g = white + cyan * 0.6196 + yellow * 1.0 + green * 0.5176;
        double b = white + cyan * 0.7804 + magenta * 0.5412 + red * 0.0667 + green * 0.2118 + blue * 0.4863;
        auto to_byte = [](double v) {
            v = v < 0 ? 0 : v > 1 ? 1 : v;
            return static_cast<uint8_t>(static_cast<int32_t>(v * 255 + 0.5));
        };
        uint8_t R = to_byte(r);
        p[0] = to_byte(b);
        p[1] = to_byte(g);
        p[2] = R;
        p[3] = R;
    }
}

value_cell codec_jpeg_read(value_cell file, script_context* ctx) {
    // Without the library a JPEG file reads as one that cannot be opened.
    if (!plat::jpeg_api_load()) return cell_from_int32(0);
    jpeg_decompress_struct cinfo;
    error_jump err;
    jpeg_progress_mgr progress;
    std::memset(&cinfo, 0, sizeof cinfo);
    std::memset(&err, 0, sizeof err);
    std::memset(&progress, 0, sizeof progress);
    // The length is measured by seeking to the end and back before the library reads anything.
    // When the end cannot be found the length counts as unknown: decoding goes on with INT64_MAX
    // as the limit, but keeping the bytes is refused, since that needs an exact size.
    int64_t start = file_seek(file, 0, SEEK_CUR);
    if (start < 0) start = 0;
    int64_t end = file_seek(file, 0, SEEK_END);
    file_seek(file, start, SEEK_SET);
    int64_t length = end >= start ? end - start : INT64_MAX;
    bool keep = ctx && sysvar_int_value(ctx, SV_imagecompressed, 0) != 0;
    // Volatile for the same reason as the surface in decode_memory: it is set after setjmp and
    // released in the handler.
    volatile uint32_t handle = NIL_HANDLE;

    error_setup(reinterpret_cast<j_common_ptr>(&cinfo), &err);
    // The second arrival here is a library error. Without a context nothing is raised and only the
    // 0 tells the caller. The release drops an image that already existed when its rows failed to
    // decode.
    if (setjmp(err.jump)) {
        int32_t code = err.pub.msg_code;
        lib().destroy_decompress(&cinfo);
        if (ctx) error_raise(ctx, JPEG_ERROR_BASE + code);
        cell_release(cell_ref(handle));
        return cell_from_int32(0);
    }
    lib().CreateDecompress(&cinfo, JPEG_LIB_VERSION, sizeof cinfo);
    start_limits(&cinfo, &progress);
    codec_jpeg_set_source(&cinfo, file);
    lib().read_header(&cinfo, TRUE);
    output_choice out = choose_output(cinfo.jpeg_color_space, false);
    auto width = static_cast<int32_t>(cinfo.image_width), height = static_cast<int32_t>(cinfo.image_height);

    if (keep) {
        // The whole file, from the start, becomes the image's inline data.
        int64_t size = length == INT64_MAX ? 0 : length;
        // Reading the header has moved the file on by whole buffers, so it must return to start
        // before image_construct takes its bytes. An empty or unknown length, or one above
        // INT32_MAX, gives 0 without an error being raised.
        if (size <= 0 || size > INT32_MAX || file_seek(file, start, SEEK_SET) != start) {
            lib().destroy_decompress(&cinfo);
            return cell_from_int32(0);
        }
        handle = image_construct(ctx, width, height, out.cmyk ? -32 : out.bits, 0, nullptr, nullptr, nullptr,
                                 nullptr, IMAGE_COMPRESSION_JPEG, static_cast<uint32_t>(size), file);
    } else {
        // read_header picks a default output space and start_decompress acts on the choice, so it
        // has to be replaced between the two.
        cinfo.out_color_space = out.space;
        int64_t pixel_bytes = plat::surface_stride(width, out.bits) * height;
        if (!codec_size_plausible(pixel_bytes, length, JPEG_EXPANSION)) {
            lib().destroy_decompress(&cinfo);
            return cell_from_int32(0);
        }
        lib().start_decompress(&cinfo);
        handle = image_create_like_current(ctx, width, height, out.bits, 0, nullptr);
    }
    image_object* im = image_of(handle);
    // Only a decoded image must have a bitmap at this point, since read_rows writes into it; a
    // kept one holds just the compressed bytes.
    if (!im || (!keep && !im->bitmap)) {
        lib().destroy_decompress(&cinfo);
        cell_release(cell_ref(handle));
        return cell_from_int32(0);
    }
    density_resolution(&cinfo, &im->text.resolution_x, &im->text.resolution_y);
    if (!keep) {
        read_rows(&cinfo, im->bitmap, out.cmyk);
        lib().finish_decompress(&cinfo);
    }
    lib().destroy_decompress(&cinfo);
    return cell_ref(handle);
}

// Returns its error codes instead of raising them. Only 32-bit surfaces are taken, because every
// row is handed over as four bytes per pixel.
int32_t codec_jpeg_write(value_cell file, const image_object* im, int32_t quality) {
    if (!im || !im->dc || im->dc->bits != 32) return JPEG_ERROR_BASE + JERR_BAD_IN_COLORSPACE;
    if (!plat::jpeg_api_load()) return JPEG_ERROR_BASE + JERR_FILE_WRITE;
    jpeg_compress_struct cinfo;
    error_jump err;
    std::memset(&cinfo, 0, sizeof cinfo);
    std::memset(&err, 0, sizeof err);
    error_setup(reinterpret_cast<j_common_ptr>(&cinfo), &err);
    if (setjmp(err.jump)) {
        int32_t code = err.pub.msg_code;
        lib().destroy_compress(&cinfo);
        return JPEG_ERROR_BASE + code;
    }
    lib().CreateCompress(&cinfo, JPEG_LIB_VERSION, sizeof cinfo);
    codec_jpeg_set_dest(&cinfo, file);
    const plat::Surface* s = im->dc;
    cinfo.image_width = static_cast<JDIMENSION>(s->width);
    cinfo.image_height = static_cast<JDIMENSION>(s->height);
    // set_defaults derives the file's components from these input fields, so they come before it.
    // It also resets the density, so the density comes after it.
    cinfo.input_components = 4;
    // A four-channel image goes out as it is, as C, M, Y, K.
    cinfo.in_color_space = im->four_channels ? JCS_CMYK : JCS_EXT_BGRX;
    lib().set_defaults(&cinfo);
    cinfo.density_unit = 1;
    cinfo.X_density = static_cast<UINT16>(im->text.resolution_x);
    cinfo.Y_density = static_cast<UINT16>(im->text.resolution_y);
    // FALSE allows quantiser steps above 255 at very low qualities, which strict baseline JPEG
    // does not.
    lib().set_quality(&cinfo, quality, FALSE);
    lib().start_compress(&cinfo, TRUE);
    // The destination never suspends, so each call takes its one row and next_scanline advances; a
    // failed write leaves through the jump instead.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = plat::surface_row(s, static_cast<int32_t>(cinfo.next_scanline));
        lib().write_scanlines(&cinfo, &row, 1);
    }
    lib().finish_compress(&cinfo);
    lib().destroy_compress(&cinfo);
    return 0;
}

namespace {

int32_t save_jpeg(script_context* ctx, value_cell file, image_object* im, int32_t quality) {
    if (handle_is_null(file)) return JPEG_ERROR_BASE + JERR_FILE_WRITE;
    bool kept = image_header_size_image(im) != 0;
    // An image with neither kept data nor a surface has nothing to write and counts as a success.
    if (!kept && !im->dc) return 0;
    if (!kept && im->dc->bits == 32) return codec_jpeg_write(file, im, quality);
    // Other depths go through a 32-bit copy; kept-compressed data is decoded into it.
    int32_t width = image_header_width(im), height = image_header_height(im);
    uint32_t copy = image_create(ctx, width, height, 32, 0, nullptr, nullptr, nullptr, kept ? nullptr : im);
    image_object* c = image_of(copy);
    int32_t code = 0;
    if (c && c->bitmap) {
        if (kept) image_blit(ctx, c, 0, 0, width, height, im, 0, 0, plat::RasterOp::copy);
        else plat::surface_blit(c->bitmap, 0, 0, width, height, im->dc, 0, 0, plat::RasterOp::copy);
        // The copy is a separate image, and codec_jpeg_write takes the file's density from the
        // image it is given, so the resolution is carried over first.
        c->text.resolution_x = im->text.resolution_x;
        c->text.resolution_y = im->text.resolution_y;
        code = codec_jpeg_write(file, c, quality);
    }
    cell_release(cell_ref(copy));
    return code;
}

}  // namespace

void kw_imagesavejpeg(script_context* ctx) {
    image_save_frames(ctx, "jpg", true, save_jpeg, JPEG_ERROR_BASE + JERR_FILE_WRITE);
}

// JPEG data comes in by two routes: files through codec_jpeg_read, and bytes kept inside an image
// through decode_memory.
void codec_jpeg_register() {
    image_reader_register(image_format::jpeg, read_from_registry);
    image_inline_decoder_register(IMAGE_COMPRESSION_JPEG, decode_memory);
}
