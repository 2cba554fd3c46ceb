/*
 * Opens the JPEG, PNG and TIFF libraries at run time and fills a table of function pointers for
 * each. The three formats follow the same path: the public getter runs its loader once, the loader
 * opens the library and looks up its functions by name, and the getter hands out the table only if
 * all of them were found. The tables and flags are shared by the whole process and are written
 * only during that one run, so callers must reach them through the getters.
 */
#include "platform/codec_libraries.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/library_symbols.h"

namespace plat {

namespace {

// The tests append LUMORA_TEST_SONAME_SUFFIX to every name, to load a library
// that is not there.
void* open_library(const char* soname) {
    // The variable is read at each opening, but a format opens its library only once, so changing
    // the suffix after that format's first use has no effect on it. When the variable is unset the
    // name is used as it stands.
    std::string name = soname;
    if (const char* suffix = std::getenv("LUMORA_TEST_SONAME_SUFFIX")) name += suffix;
    return library_open(name.c_str());
}

// A failed load can leave a table partly filled. The flag beside it keeps such a table from being
// handed out, so the two must be read together.
JpegApi jpeg;
bool jpeg_loaded = false;
PngApi png;
bool png_loaded = false;
TiffApi tiff;
bool tiff_loaded = false;

bool load_jpeg() {
    // The number in the name stands for the library's binary interface. It must fit the jpeglib.h
    // used for the build, because the structures passed to these functions are laid out by that
    // header.
    void* lib = open_library("libjpeg.so.62");
    if (!lib) return false;
    bool ok = true;
    // The lookup stands before `&& ok`, so it runs even after an earlier one has failed, while a
    // single miss keeps ok false to the end. With the operands swapped, the first miss would skip
    // the lookups after it.
    ok = library_take(lib, "jpeg_std_error", &jpeg.std_error) && ok;
    ok = library_take(lib, "jpeg_resync_to_restart", &jpeg.resync_to_restart) && ok;
    // jpeg_create_decompress is a macro that passes the header's version and structure size to
    // this function, so this is the name the library exports. The same holds for
    // jpeg_CreateCompress below.
    ok = library_take(lib, "jpeg_CreateDecompress", &jpeg.CreateDecompress) && ok;
    ok = library_take(lib, "jpeg_destroy_decompress", &jpeg.destroy_decompress) && ok;
    ok = library_take(lib, "jpeg_mem_src", &jpeg.mem_src) && ok;
    ok = library_take(lib, "jpeg_read_header", &jpeg.read_header) && ok;
    ok = library_take(lib, "jpeg_start_decompress", &jpeg.start_decompress) && ok;
    ok = library_take(lib, "jpeg_read_scanlines", &jpeg.read_scanlines) && ok;
    ok = library_take(lib, "jpeg_finish_decompress", &jpeg.finish_decompress) && ok;
    ok = library_take(lib, "jpeg_CreateCompress", &jpeg.CreateCompress) && ok;
    ok = library_take(lib, "jpeg_destroy_compress", &jpeg.destroy_compress) && ok;
    ok = library_take(lib, "jpeg_set_defaults", &jpeg.set_defaults) && ok;
    ok = library_take(lib, "jpeg_set_quality", &jpeg.set_quality) && ok;
    ok = library_take(lib, "jpeg_start_compress", &jpeg.start_compress) && ok;
    ok = library_take(lib, "jpeg_write_scanlines", &jpeg.write_scanlines) && ok;
    ok = library_take(lib, "jpeg_finish_compress", &jpeg.finish_compress) && ok;
    return ok;
}

// Takes the same steps as load_jpeg. Reading and writing share one result, so a missing write
// function also makes PNG reading unavailable.
bool load_png() {
    void* lib = open_library("libpng16.so.16");
    if (!lib) return false;
    bool ok = true;
    ok = library_take(lib, "png_create_read_struct_2", &png.create_read_struct_2) && ok;
    ok = library_take(lib, "png_create_write_struct_2", &png.create_write_struct_2) && ok;
    ok = library_take(lib, "png_create_info_struct", &png.create_info_struct) && ok;
    ok = library_take(lib, "png_destroy_read_struct", &png.destroy_read_struct) && ok;
    ok = library_take(lib, "png_destroy_write_struct", &png.destroy_write_struct) && ok;
    ok = library_take(lib, "png_set_longjmp_fn", &png.set_longjmp_fn) && ok;
    ok = library_take(lib, "png_longjmp", &png.longjmp) && ok;
    ok = library_take(lib, "png_error", &png.error) && ok;
    ok = library_take(lib, "png_get_io_ptr", &png.get_io_ptr) && ok;
    ok = library_take(lib, "png_set_read_fn", &png.set_read_fn) && ok;
    ok = library_take(lib, "png_set_write_fn", &png.set_write_fn) && ok;
    ok = library_take(lib, "png_set_user_limits", &png.set_user_limits) && ok;
    ok = library_take(lib, "png_set_chunk_malloc_max", &png.set_chunk_malloc_max) && ok;
    ok = library_take(lib, "png_read_info", &png.read_info) && ok;
    ok = library_take(lib, "png_read_update_info", &png.read_update_info) && ok;
    ok = library_take(lib, "png_read_row", &png.read_row) && ok;
    ok = library_take(lib, "png_read_end", &png.read_end) && ok;
    ok = library_take(lib, "png_get_bit_depth", &png.get_bit_depth) && ok;
    ok = library_take(lib, "png_get_color_type", &png.get_color_type) && ok;
    ok = library_take(lib, "png_get_valid", &png.get_valid) && ok;
    ok = library_take(lib, "png_get_PLTE", &png.get_PLTE) && ok;
    ok = library_take(lib, "png_get_image_width", &png.get_image_width) && ok;
    ok = library_take(lib, "png_get_image_height", &png.get_image_height) && ok;
    ok = library_take(lib, "png_get_channels", &png.get_channels) && ok;
    ok = library_take(lib, "png_get_rowbytes", &png.get_rowbytes) && ok;
    ok = library_take(lib, "png_set_expand_gray_1_2_4_to_8", &png.set_expand_gray_1_2_4_to_8) && ok;
    ok = library_take(lib, "png_set_packing", &png.set_packing) && ok;
    ok = library_take(lib, "png_set_scale_16", &png.set_scale_16) && ok;
    ok = library_take(lib, "png_set_expand", &png.set_expand) && ok;
    ok = library_take(lib, "png_set_gray_to_rgb", &png.set_gray_to_rgb) && ok;
    ok = library_take(lib, "png_set_bgr", &png.set_bgr) && ok;
    ok = library_take(lib, "png_set_filler", &png.set_filler) && ok;
    ok = library_take(lib, "png_set_interlace_handling", &png.set_interlace_handling) && ok;
    ok = library_take(lib, "png_set_filter", &png.set_filter) && ok;
    ok = library_take(lib, "png_set_compression_level", &png.set_compression_level) && ok;
    ok = library_take(lib, "png_set_IHDR", &png.set_IHDR) && ok;
    ok = library_take(lib, "png_set_PLTE", &png.set_PLTE) && ok;
    ok = library_take(lib, "png_write_info", &png.write_info) && ok;
    ok = library_take(lib, "png_write_row", &png.write_row) && ok;
    ok = library_take(lib, "png_write_end", &png.write_end) && ok;
    return ok;
}

bool load_tiff() {
    void* lib = open_library("libtiff.so.6");
    if (!lib) return false;
    bool ok = true;
    // The options object built by these functions is what TIFFClientOpenExt takes, so the opening
    // call is of full use only together with them.
    ok = library_take(lib, "TIFFOpenOptionsAlloc", &tiff.OpenOptionsAlloc) && ok;
    ok = library_take(lib, "TIFFOpenOptionsFree", &tiff.OpenOptionsFree) && ok;
    ok = library_take(lib, "TIFFOpenOptionsSetMaxSingleMemAlloc", &tiff.OpenOptionsSetMaxSingleMemAlloc) && ok;
    ok = library_take(lib, "TIFFOpenOptionsSetErrorHandlerExtR", &tiff.OpenOptionsSetErrorHandlerExtR) && ok;
    ok = library_take(lib, "TIFFOpenOptionsSetWarningHandlerExtR", &tiff.OpenOptionsSetWarningHandlerExtR) && ok;
    ok = library_take(lib, "TIFFClientOpenExt", &tiff.ClientOpenExt) && ok;
    ok = library_take(lib, "TIFFClose", &tiff.Close) && ok;
    ok = library_take(lib, "TIFFGetField", &tiff.GetField) && ok;
    ok = library_take(lib, "TIFFGetFieldDefaulted", &tiff.GetFieldDefaulted) && ok;
    ok = library_take(lib, "TIFFSetField", &tiff.SetField) && ok;
    ok = library_take(lib, "TIFFReadRGBAImage", &tiff.ReadRGBAImage) && ok;
    ok = library_take(lib, "TIFFDefaultStripSize", &tiff.DefaultStripSize) && ok;
    ok = library_take(lib, "TIFFWriteScanline", &tiff.WriteScanline) && ok;
    return ok;
}

}  // namespace

const JpegApi* jpeg_api_load() {
    static std::once_flag once;
    // Threads that arrive during the load wait for it to end, and call_once makes its writes
    // visible to them, so the flag and the table need no lock afterwards. A failed load uses up
    // the once_flag too: later calls return null without trying again.
    std::call_once(once, [] { jpeg_loaded = load_jpeg(); });
    return jpeg_loaded ? &jpeg : nullptr;
}

const PngApi* png_api_load() {
    // Each getter has its own once_flag, so loading one format neither triggers nor holds up
    // another.
    static std::once_flag once;
    std::call_once(once, [] { png_loaded = load_png(); });
    return png_loaded ? &png : nullptr;
}

const TiffApi* tiff_api_load() {
    static std::once_flag once;
    std::call_once(once, [] { tiff_loaded = load_tiff(); });
    // The pointer refers to a static table, so callers may keep it and must not free it.
    return tiff_loaded ? &tiff : nullptr;
}

}  // namespace plat
