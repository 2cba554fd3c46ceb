// The JPEG, PNG and TIFF libraries, each loaded when the first file of its format is
// read or written rather than linked: together with what they pull in they would be
// most of the start-up time of a script that never touches such a file.
#pragma once
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on
#include <png.h>
#include <tiffio.h>

namespace plat {

// The functions the JPEG glue uses.
struct JpegApi {
    decltype(&::jpeg_std_error) std_error;
    decltype(&::jpeg_resync_to_restart) resync_to_restart;
    decltype(&::jpeg_CreateDecompress) CreateDecompress;
    decltype(&::jpeg_destroy_decompress) destroy_decompress;
    decltype(&::jpeg_mem_src) mem_src;
    decltype(&::jpeg_read_header) read_header;
    decltype(&::jpeg_start_decompress) start_decompress;
    decltype(&::jpeg_read_scanlines) read_scanlines;
    decltype(&::jpeg_finish_decompress) finish_decompress;
    decltype(&::jpeg_CreateCompress) CreateCompress;
    decltype(&::jpeg_destroy_compress) destroy_compress;
    decltype(&::jpeg_set_defaults) set_defaults;
    decltype(&::jpeg_set_quality) set_quality;
    decltype(&::jpeg_start_compress) start_compress;
    decltype(&::jpeg_write_scanlines) write_scanlines;
    decltype(&::jpeg_finish_compress) finish_compress;
};

// The functions the PNG glue uses. png_jmpbuf is a macro over set_longjmp_fn.
struct PngApi {
    decltype(&::png_create_read_struct_2) create_read_struct_2;
    decltype(&::png_create_write_struct_2) create_write_struct_2;
    decltype(&::png_create_info_struct) create_info_struct;
    decltype(&::png_destroy_read_struct) destroy_read_struct;
    decltype(&::png_destroy_write_struct) destroy_write_struct;
    decltype(&::png_set_longjmp_fn) set_longjmp_fn;
    decltype(&::png_longjmp) longjmp;
    decltype(&::png_error) error;
    decltype(&::png_get_io_ptr) get_io_ptr;
    decltype(&::png_set_read_fn) set_read_fn;
    decltype(&::png_set_write_fn) set_write_fn;
    decltype(&::png_set_user_limits) set_user_limits;
    decltype(&::png_set_chunk_malloc_max) set_chunk_malloc_max;
    decltype(&::png_read_info) read_info;
    decltype(&::png_read_update_info) read_update_info;
    decltype(&::png_read_row) read_row;
    decltype(&::png_read_end) read_end;
    decltype(&::png_get_bit_depth) get_bit_depth;
    decltype(&::png_get_color_type) get_color_type;
    decltype(&::png_get_valid) get_valid;
    decltype(&::png_get_PLTE) get_PLTE;
    decltype(&::png_get_image_width) get_image_width;
    decltype(&::png_get_image_height) get_image_height;
    decltype(&::png_get_channels) get_channels;
    decltype(&::png_get_rowbytes) get_rowbytes;
    decltype(&::png_set_expand_gray_1_2_4_to_8) set_expand_gray_1_2_4_to_8;
    decltype(&::png_set_packing) set_packing;
    decltype(&::png_set_scale_16) set_scale_16;
    decltype(&::png_set_expand) set_expand;
    decltype(&::png_set_gray_to_rgb) set_gray_to_rgb;
    decltype(&::png_set_bgr) set_bgr;
    decltype(&::png_set_filler) set_filler;
    decltype(&::png_set_interlace_handling) set_interlace_handling;
    decltype(&::png_set_filter) set_filter;
    decltype(&::png_set_compression_level) set_compression_level;
    decltype(&::png_set_IHDR) set_IHDR;
    decltype(&::png_set_PLTE) set_PLTE;
    decltype(&::png_write_info) write_info;
    decltype(&::png_write_row) write_row;
    decltype(&::png_write_end) write_end;
};

// The functions the TIFF glue uses; GetField, GetFieldDefaulted and SetField keep
// their variadic types.
struct TiffApi {
    decltype(&::TIFFOpenOptionsAlloc) OpenOptionsAlloc;
    decltype(&::TIFFOpenOptionsFree) OpenOptionsFree;
    decltype(&::TIFFOpenOptionsSetMaxSingleMemAlloc) OpenOptionsSetMaxSingleMemAlloc;
    decltype(&::TIFFOpenOptionsSetErrorHandlerExtR) OpenOptionsSetErrorHandlerExtR;
    decltype(&::TIFFOpenOptionsSetWarningHandlerExtR) OpenOptionsSetWarningHandlerExtR;
    decltype(&::TIFFClientOpenExt) ClientOpenExt;
    decltype(&::TIFFClose) Close;
    decltype(&::TIFFGetField) GetField;
    decltype(&::TIFFGetFieldDefaulted) GetFieldDefaulted;
    decltype(&::TIFFSetField) SetField;
    decltype(&::TIFFReadRGBAImage) ReadRGBAImage;
    decltype(&::TIFFDefaultStripSize) DefaultStripSize;
    decltype(&::TIFFWriteScanline) WriteScanline;
};

// Each loads its library once (any thread); null when it or one of its functions is
// missing, and files of that format then read and write as files that cannot be.
const JpegApi* jpeg_api_load();
const PngApi* png_api_load();
const TiffApi* tiff_api_load();

}  // namespace plat
