#include "engine/object_kinds.h"

#include "engine/array.h"
#include "engine/context.h"
#include "engine/files/file_device.h"
#include "engine/files/qz_archive.h"
#include "engine/membuf.h"
#include "engine/object_table.h"
#include "engine/keyword_protocol.h"
#include "engine/script_loader.h"

void obj_run_destructor(uint32_t handle, int32_t kind) {
    switch (kind) {
    case OBJ_INSTANCE: script_context_teardown(handle); break;
    case OBJ_PROGRAM: program_destroy(handle); break;
    case OBJ_ARRAY: array_destroy(handle); break;
    case OBJ_ARRAYREF: arrayref_destroy(handle); break;
    case OBJ_MEMBUF: membuf_destroy(handle); break;
    case OBJ_FILE: file_object_destroy(handle); break;
    case OBJ_QZ: qz_archive_destroy(handle); break;
    default: break;  // kinds whose destructor only frees the block
    }
}

void obj_register_startup_names() { script_register_keywords(); }

void obj_after_free_all() {
    qz_after_free_all();
    gz_open_context = nullptr;
}

const char* obj_kind_name(int32_t kind) {
    switch (kind) {
    case OBJ_INSTANCE: return "INSTANCE";
    case OBJ_PROGRAM: return "PROGRAM";
    case OBJ_STACK: return "STACK";
    case OBJ_IMAGE: return "IMAGE";
    case OBJ_FONT: return "FONT";
    case OBJ_TIMER: return "TIMER";
    case OBJ_DLL: return "DLL";
    case OBJ_DLLFUNC: return "DLLFUNC";
    case OBJ_MEMBUF: return "MEMBUF";
    case OBJ_MEMDATA: return "MEMDATA";
    case OBJ_FILE: return "FILE";
    case OBJ_FILEDATA: return "FILEDATA";
    case OBJ_LAYER: return "LAYER";
    case OBJ_WHEN: return "WHEN";
    case OBJ_HOTSPOT: return "HOTSPOT";
    case OBJ_QZ: return "QZ";
    default: return nullptr;
    }
}
