// Fuzz targets of the font readers (FONT_FUZZ_FORM: raw or compressed). The input is
// read as a file (held in memory) through the file layer; for the compressed form the header's
// checksum is set right first, so that the inputs reach the tables and the body. Every
// cell of a font that is read is touched, so that a size the reader let through
// beyond the cell space shows.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <zlib.h>

#include "engine/clock.h"
#include "engine/files/file_device.h"
#include "engine/heap.h"
#include "engine/instance.h"
#include "engine/object_table.h"
#include "engine/subsystems.h"
#include "present/fonts/font_files.h"
#include "present/fonts/winfont.h"

#ifndef FONT_FUZZ_FORM
#define FONT_FUZZ_FORM raw
#endif

namespace {

enum form { raw, compressed };

script_context* g_fuzz_context = nullptr;

bool set_up() {
    clock_init();
    subsystems_register();
    heap_limit_set(int64_t{512} << 20);
    obj_table_init();
    g_fuzz_context = script_context_new(0, 0, 0, 10);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = set_up();
    (void)ready;
    // The input as a file in memory, so that a run is not the disk's speed.
    uint32_t bytes = obj_new(data, static_cast<int32_t>(size), OBJ_FILEDATA);
    if (bytes == NIL_HANDLE) return 0;
    if (FONT_FUZZ_FORM == compressed && size >= 36) {
        uint8_t* head = obj_live_slot(bytes & CELL_INDEX_MASK)->data;
        // A header that claims many megabytes of cells loads them as zeros (tested
        // elsewhere): here it would only slow the search down.
        int64_t claimed = int64_t{uint16_t(head[10] | head[11] << 8)} * uint16_t(head[14] | head[15] << 8) *
                          uint16_t(head[12] | head[13] << 8);
        if (claimed > (int64_t{1} << 20)) {
            cell_release(cell_ref(bytes));
            return 0;
        }
        std::memcpy(head, "QZF\x1a", 4);
        uint32_t crc = static_cast<uint32_t>(crc32(0, head, 32));
        std::memcpy(head + 32, &crc, 4);
    }
    value_cell f = file_object_new(g_fuzz_context, cell_ref(bytes), true, false, false, false);
    cell_release(cell_ref(bytes));
    if (handle_is_null(f)) return 0;
    uint32_t h = font_read_file(f);
    file_close(f);
    if (font_object* font = font_of(h)) {
        // Every byte of a small font; the first and last byte of each cell of a large one.
        uint32_t sum = 0;
        bool every = font->glyph_bytes <= 4096;
        for (int32_t c = 0; c < 256; c++)
            if (const uint8_t* cell = font_glyph_cell(font, c); cell && font->cell_bytes > 0) {
                if (every)
                    for (int32_t i = 0; i < font->cell_bytes; i++) sum += cell[i];
                else
                    sum += cell[0] + cell[font->cell_bytes - 1];
            }
        for (const glyph_entry& g : font->glyphs)
            if (g.ink_left < 0 || g.ink_right > int64_t{font->cell_width} * font->units_per_pixel) __builtin_trap();
        if (sum == 0xFFFFFFFFu) std::fputc(0, stderr);
    }
    cell_release(cell_ref(h));
    return 0;
}
