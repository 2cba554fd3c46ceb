#include "engine/subsystems.h"

#include "data/data_state.h"
#include "engine/array.h"
#include "engine/clock.h"
#include "engine/debugger.h"
#include "engine/files/file_device.h"
#include "engine/files/mem_device.h"
#include "engine/files/qz_archive.h"
#include "engine/files/resource_device.h"
#include "engine/heap.h"
#include "engine/instance.h"
#include "engine/membuf.h"
#include "engine/object_kinds.h"
#include "engine/script_loader.h"
#include "engine/variables.h"
#include "graphics/codec_jpeg.h"
#include "graphics/codec_png.h"
#include "graphics/codec_tiff.h"
#include "graphics/graphics_state.h"
#include "graphics/codec_metafile.h"
#include "graphics/image_files.h"
#include "keywords/keyword_table.h"
#include "present/debug_windows.h"
#include "present/present_hooks.h"
#include "system/system_state.h"

void subsystems_register() {
    // Pixel memory and window buffers count against the heap's ceiling.
    heap_register();
    // The engine's own kinds.
    instance_register();
    loader_register();
    array_register();
    variables_register();
    membuf_register();
    clock_register();
    file_device_register();
    mem_device_register();
    qz_register();
    resource_device_register();
    // The subsystems, in layer order: their context records' hooks run in this order.
    graphics_register();
    image_files_register();
    codec_metafile_register();
    codec_jpeg_register();
    codec_png_register();
    codec_tiff_register();
    present_register();
    data_register();
    system_register();
    // The debugger last: its yield work runs after the subsystems' (the layer redraws),
    // and its windows close first when a context goes.
    debugger_register();
    debug_windows_present_register();
    // Every keyword name, bound when a table is made.
    obj_table_on_init(script_register_keywords);
}
