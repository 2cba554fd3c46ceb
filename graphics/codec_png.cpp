#include "graphics/codec_png.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/context.h"
#include "engine/files/file_device.h"
#include "engine/heap.h"
#include "engine/object_table.h"
#include "engine/sysvar_ids.h"
#include "graphics/codec_io.h"
#include "graphics/image_files.h"
#include "graphics/image_inline.h"
#include "graphics/image_object.h"
#include "graphics/image_save.h"
#include "platform/codec_libraries.h"

// Everything between a setjmp below and the library calls that may jump back to it
// is plain data: no object with a destructor lives across the jump.

namespace {

// The library's functions; only reached once an entry point below has loaded it.
const plat::PngApi& lib() { return *plat::png_api_load(); }

// What png_jmpbuf gives: the jump point the library's errors return to.
jmp_buf& jump_point(png_structp png) { return *lib().set_longjmp_fn(png, longjmp, sizeof(jmp_buf)); }

// deflate makes at most 1032 bytes of a byte.
constexpr int64_t DEFLATE_EXPANSION = 1032;
constexpr uint32_t PNG_MAX_SIDE = 1000000;
// The largest chunk the library may hold (text, profiles, inflated or not): what a
// file of this length could carry, within these bounds.
constexpr int64_t PNG_CHUNK_MIN = int64_t{64} << 10, PNG_CHUNK_MAX = int64_t{8} << 20;

void set_limits(png_structp png, int64_t length) {
    lib().set_user_limits(png, PNG_MAX_SIDE, PNG_MAX_SIDE);
    int64_t chunk = length > PNG_CHUNK_MAX / 4 ? PNG_CHUNK_MAX : 4 * length;
    lib().set_chunk_malloc_max(png, static_cast<png_alloc_size_t>(chunk < PNG_CHUNK_MIN ? PNG_CHUNK_MIN : chunk));
}

void* codec_png_malloc(png_structp, png_alloc_size_t size) { return heap_alloc(size); }
void codec_png_free(png_structp, png_voidp block) { heap_free(block); }

// No library text is shown; an error returns to the caller's jump point.
[[noreturn]] void png_error_jump(png_structp png, png_const_charp) {
    lib().longjmp(png, 1);
    std::abort();  // not reached: the library jumps
}
void png_warning_silent(png_structp, png_const_charp) {}

// A short read is an error: the library never works on bytes that were not read.
void codec_png_read_data(png_structp png, png_bytep out, size_t n) {
    auto* file = static_cast<value_cell*>(lib().get_io_ptr(png));
    size_t done = 0;
    while (done < n) {
        size_t want = n - done > 0x40000000 ? 0x40000000 : n - done;
        uint32_t got = file_read(*file, out + done, static_cast<uint32_t>(want));
        if (got == 0) break;
        done += got;
    }
    if (done != n) {
        std::memset(out + done, 0, n - done);
        lib().error(png, "short read");
    }
}

struct memory_source {
    const uint8_t* bytes;
    size_t size, pos;
};

void memory_read_data(png_structp png, png_bytep out, size_t n) {
    auto* m = static_cast<memory_source*>(lib().get_io_ptr(png));
    if (n > m->size - m->pos) {
        std::memset(out, 0, n);
        lib().error(png, "short read");
    }
    std::memcpy(out, m->bytes + m->pos, n);
    m->pos += n;
}

void codec_png_write_data(png_structp png, png_bytep data, size_t n) {
    auto* file = static_cast<value_cell*>(lib().get_io_ptr(png));
    if (file_write(*file, data, static_cast<uint32_t>(n)) != n) lib().error(png, "short write");
}

void codec_png_flush(png_structp) {}

png_structp new_read_struct() {
    return lib().create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, png_error_jump, png_warning_silent, nullptr,
                                    codec_png_malloc, codec_png_free);
}

// How the file's pixels become the image's: the depth, the palette, the transforms.
struct png_layout {
    int32_t bits;           // 1, 4, 8 or 32
    int32_t palette_count;  // entries of `palette`, 0 for the grey ramp
    uint32_t palette[256];
};

// Sets the transforms for the header just read. Palette and grey files of 1, 4 and
// 8 bits keep their depth; 2-bit ones become 8-bit; 16-bit samples are scaled to 8
// bits; everything with colour or transparency becomes 32 bits, B, G, R, then alpha
// (255 where the file has none). `colour` forces 32 bits.
void choose_layout(png_structp png, png_infop info, bool colour, png_layout* out) {
    int32_t depth = lib().get_bit_depth(png, info), type = lib().get_color_type(png, info);
    bool trns = lib().get_valid(png, info, PNG_INFO_tRNS) != 0;
    out->palette_count = 0;
    if (!colour && !trns && (type == PNG_COLOR_TYPE_PALETTE || type == PNG_COLOR_TYPE_GRAY)) {
        out->bits = depth == 1 || depth == 4 ? depth : 8;
        if (depth == 2) {
            if (type == PNG_COLOR_TYPE_GRAY) lib().set_expand_gray_1_2_4_to_8(png);
            else lib().set_packing(png);
        }
        if (depth == 16) lib().set_scale_16(png);
        if (type == PNG_COLOR_TYPE_PALETTE) {
            png_colorp entries = nullptr;
            int n = 0;
            lib().get_PLTE(png, info, &entries, &n);
            out->palette_count = 1 << out->bits;
            std::memset(out->palette, 0, sizeof out->palette);
            for (int i = 0; i < n && i < 256; i++)
                out->palette[i] = static_cast<uint32_t>(entries[i].red) << 16 | entries[i].green << 8 | entries[i].blue;
        }
        return;
    }
    out->bits = 32;
    lib().set_expand(png);
    lib().set_scale_16(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) lib().set_gray_to_rgb(png);
    lib().set_bgr(png);
    if (!(type & PNG_COLOR_MASK_ALPHA) && !trns) lib().set_filler(png, 0xFF, PNG_FILLER_AFTER);
}

// Whether pixels of `bits` from a file of this header could come out of `left` bytes.
bool plausible(png_structp png, png_infop info, int32_t bits, int64_t left) {
    int64_t w = lib().get_image_width(png, info), h = lib().get_image_height(png, info);
    int32_t file_bits = lib().get_bit_depth(png, info) * lib().get_channels(png, info);
    int64_t ratio = file_bits > 0 ? (bits + file_bits - 1) / file_bits : 32;
    if (ratio < 1) ratio = 1;
    return codec_size_plausible(plat::surface_stride(w, bits) * h, left, DEFLATE_EXPANSION * ratio);
}

// Reads every pass of the rows into the surface, top row first into the last row of
// memory. The rows the library hands over never pass the surface's stride.
void read_rows(png_structp png, png_infop info, plat::Surface* s) {
    int passes = lib().set_interlace_handling(png);
    lib().read_update_info(png, info);
    if (lib().get_rowbytes(png, info) > static_cast<size_t>(s->stride)) lib().error(png, "row too long");
    for (int p = 0; p < passes; p++)
        for (int32_t y = 0; y < s->height; y++) lib().read_row(png, plat::surface_row(s, y), nullptr);
    lib().read_end(png, nullptr);
}

plat::Surface* decode_memory(const uint8_t* bytes, uint32_t size, int32_t width, int32_t height) {
    if (!plat::png_api_load()) return nullptr;
    memory_source m{bytes, size, 0};
    png_structp png = new_read_struct();
    if (!png) return nullptr;
    png_infop info = lib().create_info_struct(png);
    plat::Surface* volatile s = nullptr;
    png_layout* volatile layout = nullptr;
    if (!info || setjmp(jump_point(png))) {
        lib().destroy_read_struct(&png, &info, nullptr);
        plat::surface_destroy(s);
        heap_free(layout);
        return nullptr;
    }
    lib().set_read_fn(png, &m, memory_read_data);
    set_limits(png, size);
    lib().read_info(png, info);
    layout = static_cast<png_layout*>(heap_alloc(sizeof(png_layout)));
    if (!layout) lib().error(png, "no memory");
    choose_layout(png, info, true, layout);
    if (!plausible(png, info, 32, size)) lib().error(png, "implausible size");
    s = plat::surface_create(static_cast<int32_t>(lib().get_image_width(png, info)),
                             static_cast<int32_t>(lib().get_image_height(png, info)), 32, nullptr, 0);
    if (!s) lib().error(png, "no memory");
    read_rows(png, info, s);
    lib().destroy_read_struct(&png, &info, nullptr);
    heap_free(layout);
    return image_inline_fit(s, width, height);
}

value_cell read_from_registry(value_cell file, script_context* ctx, uint32_t) { return codec_png_read(file, ctx); }

}  // namespace

value_cell codec_png_read(value_cell file, script_context* ctx) {
    // Without the library a PNG file reads as one that cannot be read.
    if (!plat::png_api_load()) return NIL_CELL;
    int64_t start = file_seek(file, 0, SEEK_CUR);
    if (start < 0) start = 0;
    int64_t end = file_seek(file, 0, SEEK_END);
    file_seek(file, start, SEEK_SET);
    int64_t length = end >= start ? end - start : INT64_MAX;
    bool keep = ctx && sysvar_int_value(ctx, SV_imagecompressed, 0) != 0;

    value_cell io = file;
    png_structp png = new_read_struct();
    if (!png) return NIL_CELL;
    png_infop info = lib().create_info_struct(png);
    volatile uint32_t handle = NIL_HANDLE;
    png_layout* volatile layout = nullptr;
    if (!info || setjmp(jump_point(png))) {
        lib().destroy_read_struct(&png, &info, nullptr);
        heap_free(layout);
        cell_release(cell_ref(handle));
        return NIL_CELL;
    }
    lib().set_read_fn(png, &io, codec_png_read_data);
    set_limits(png, length);
    lib().read_info(png, info);
    layout = static_cast<png_layout*>(heap_alloc(sizeof(png_layout)));
    if (!layout) lib().error(png, "no memory");
    choose_layout(png, info, false, layout);
    if (!plausible(png, info, layout->bits, length)) lib().error(png, "implausible size");
    auto width = static_cast<int32_t>(lib().get_image_width(png, info));
    auto height = static_cast<int32_t>(lib().get_image_height(png, info));
    // The whole image is decoded first, also when only the file's bytes are kept: a
    // damaged file gives no image either way.
    handle = image_create_like_current(ctx, width, height, layout->bits, layout->palette_count,
                                       layout->palette_count ? layout->palette : nullptr);
    image_object* im = image_of(handle);
    if (!im || !im->bitmap) lib().error(png, "no image");
    read_rows(png, info, im->bitmap);
    lib().destroy_read_struct(&png, &info, nullptr);
    heap_free(layout);
    if (!keep) return cell_ref(handle);

    cell_release(cell_ref(handle));
    if (length == INT64_MAX || length <= 0 || length > INT32_MAX || file_seek(file, start, SEEK_SET) != start)
        return NIL_CELL;
    uint32_t kept = image_construct(ctx, width, height, 32, 0, nullptr, nullptr, nullptr, nullptr,
                                    IMAGE_COMPRESSION_PNG, static_cast<uint32_t>(length), file);
    return kept == NIL_HANDLE ? NIL_CELL : cell_ref(kept);
}

bool codec_png_write(value_cell file, const image_object* im) {
    if (!im || !im->dc || !im->dc->pixels || !plat::png_api_load()) return false;
    const plat::Surface* s = im->dc;
    int32_t bits = s->bits;
    value_cell io = file;
    png_structp png = lib().create_write_struct_2(PNG_LIBPNG_VER_STRING, nullptr, png_error_jump,
                                                png_warning_silent, nullptr, codec_png_malloc, codec_png_free);
    if (!png) return false;
    png_infop info = nullptr;
    uint8_t* volatile row = nullptr;
    info = lib().create_info_struct(png);
    if (!info || setjmp(jump_point(png))) {
        lib().destroy_write_struct(&png, &info);
        heap_free(row);
        return false;
    }
    lib().set_write_fn(png, &io, codec_png_write_data, codec_png_flush);
    lib().set_filter(png, PNG_FILTER_TYPE_BASE, bits <= 8 ? PNG_FILTER_NONE : PNG_ALL_FILTERS);
    lib().set_compression_level(png, 9);
    auto width = static_cast<png_uint_32>(s->width), height = static_cast<png_uint_32>(s->height);
    bool opaque = bits == 32 && !codec_alpha_used(s);
    if (bits <= 8) {
        lib().set_IHDR(png, info, width, height, bits, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
        png_color entries[256];
        int n = 1 << bits;
        for (int i = 0; i < n; i++) {
            uint32_t c = im->palette[i];
            entries[i] = {static_cast<png_byte>(c >> 16), static_cast<png_byte>(c >> 8), static_cast<png_byte>(c)};
        }
        lib().set_PLTE(png, info, entries, n);
    } else {
        lib().set_IHDR(png, info, width, height, 8, bits == 32 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    }
    lib().write_info(png, info);
    if (bits == 24 || bits == 32) lib().set_bgr(png);
    if (bits == 16 || opaque) {
        row = static_cast<uint8_t*>(heap_alloc(static_cast<size_t>(width) * 4));
        if (!row) lib().error(png, "no memory");
    }
    for (int32_t y = 0; y < s->height; y++) {
        const uint8_t* src = plat::surface_row(s, y);
        if (bits == 16) {
            // 5-5-5 pixels widened to 8 bits a channel.
            for (png_uint_32 x = 0; x < width; x++) {
                uint32_t rgb = plat::rgb_from_555(static_cast<uint32_t>(src[2 * x] | src[2 * x + 1] << 8));
                row[3 * x] = static_cast<uint8_t>(rgb >> 16);
                row[3 * x + 1] = static_cast<uint8_t>(rgb >> 8);
                row[3 * x + 2] = static_cast<uint8_t>(rgb);
            }
            src = row;
        } else if (opaque) {
            std::memcpy(row, src, static_cast<size_t>(width) * 4);
            for (png_uint_32 x = 0; x < width; x++) row[4 * x + 3] = 255;
            src = row;
        }
        lib().write_row(png, src);
    }
    lib().write_end(png, info);
    lib().destroy_write_struct(&png, &info);
    heap_free(row);
    return true;
}

namespace {

int32_t save_png(script_context*, value_cell file, image_object* im, int32_t) {
    // Kept-compressed and metafile images hold no pixels to store; nothing is reported.
    if (!handle_is_null(file) && image_header_size_image(im) == 0) codec_png_write(file, im);
    return 0;
}

}  // namespace

void kw_imagesavepng(script_context* ctx) { image_save_frames(ctx, "png", false, save_png); }

void codec_png_register() {
    image_reader_register(image_format::png, read_from_registry);
    image_inline_decoder_register(IMAGE_COMPRESSION_PNG, decode_memory);
}
