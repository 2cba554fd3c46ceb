// Fuzz targets of the image readers: the input is read as a file by one reader
// (IMAGE_FUZZ_READER: bmp, gif, pic, ico, jpeg, png, tiff) or by the format test that
// dispatches them (sniff), through the file layer as a script's image argument would
// be; `kept` decodes it as the kept-compressed JPEG and PNG data of an image.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "engine/clock.h"
#include "engine/files/file_device.h"
#include "engine/heap.h"
#include "engine/instance.h"
#include "engine/object_table.h"
#include "engine/subsystems.h"
#include "graphics/codec_bmp.h"
#include "graphics/codec_gif.h"
#include "graphics/codec_ico.h"
#include "graphics/codec_jpeg.h"
#include "graphics/codec_pic.h"
#include "graphics/codec_png.h"
#include "graphics/codec_tiff.h"
#include "graphics/image_files.h"
#include "graphics/image_inline.h"
#include "graphics/image_object.h"
#include "platform/raster/surface.h"

#ifndef IMAGE_FUZZ_READER
#define IMAGE_FUZZ_READER sniff
#endif

namespace {

// One object table and context for the whole run: each input's image is released
// again, so nothing builds up between inputs.
script_context* g_fuzz_context = nullptr;

bool set_up() {
    clock_init();
    subsystems_register();
    heap_limit_set(int64_t{512} << 20);
    obj_table_init();
    g_fuzz_context = script_context_new(0, 0, 0, 10);
    return true;
}

enum reader { bmp, gif, pic, ico, jpeg, png, tiff, sniff, kept };

value_cell run(script_context* ctx, value_cell f) {
    switch (IMAGE_FUZZ_READER) {
    case bmp: return codec_bmp_read(f, ctx);
    case gif: return codec_gif_read(f);
    case pic: return codec_pic_read(f, ctx);
    case ico: return codec_ico_read(f, ctx);
    case jpeg: return codec_jpeg_read(f, ctx);
    case png: return codec_png_read(f, ctx);
    case tiff: return codec_tiff_read(f, ctx);
    default: return image_read_open_file(ctx, f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = set_up();
    (void)ready;
    if (IMAGE_FUZZ_READER == kept) {
        // The recorded size of such an image is the file header's: a small one here.
        for (uint32_t compression : {IMAGE_COMPRESSION_JPEG, IMAGE_COMPRESSION_PNG})
            plat::surface_destroy(image_inline_decode(compression, data, static_cast<uint32_t>(size), 40, 30));
        return 0;
    }
    const char* path = "image-fuzz-input";
    if (FILE* f = std::fopen(path, "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    script_context* ctx = g_fuzz_context;
    value_cell f = file_open_read(ctx, path);
    if (!handle_is_null(f)) {
        value_cell r = run(ctx, f);
        file_close(f);
        cell_release(r);
    }
    return 0;
}
