// Fuzz targets of the HTML and RTF text readers (RICH_FUZZ_FORM: html or rtf): the
// input is measured, laid out and drawn into a small image through the text layout,
// as a script's text keyword would. A reader error may stop the script; nothing may
// crash, hang or touch memory it does not own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/clock.h"
#include "engine/context.h"
#include "engine/heap.h"
#include "engine/instance.h"
#include "engine/object_table.h"
#include "engine/subsystems.h"
#include "engine/sysvar_ids.h"
#include "graphics/graphics_record.h"
#include "graphics/image_object.h"
#include "present/fonts/font_object.h"
#include "present/text/text_layout.h"

#ifndef RICH_FUZZ_FORM
#define RICH_FUZZ_FORM html
#endif

namespace {

enum form { html, rtf };

script_context* g_ctx = nullptr;
int g_runs = 0;

void make_context() {
    obj_table_init();
    g_ctx = script_context_new(0, 0, 0, 10);
    g_context = g_ctx;
    graphics_state* g = g_ctx->graphics;
    uint32_t old = g->draw_image;
    g->draw_image = image_create(g_ctx, 96, 48, 32, 0, nullptr, nullptr, nullptr, nullptr);
    cell_release(cell_ref(old));
    // A small bitmap font to start from (tags choose system fonts of their own).
    font_object head{};
    head.cell_width = 3;
    head.cell_height = 4;
    head.first_char = 32;
    head.char_count = 224;
    head.bits_per_pixel = 1;
    head.units_per_pixel = 1;
    head.gap_space = 2;
    head.gap_line = 1;
    head.tab_unit = 2;
    head.max_advance = 4;
    for (int c = 33; c < 256; c++) head.glyphs[c] = {0, 3, 0, 1, 4};
    int64_t row = 0, total = 0;
    font_cell_sizes(1, 3, 4, 224, &row, &total);
    uint32_t font = font_new(total, &head);
    if (font_object* f = font_of(font))
        for (uint32_t i = 0; i < f->glyph_bytes; i++) f->glyph_data[i] = 0xA0;
    if (image_object* im = image_get_current(g_ctx)) text_state_set_font(im, &im->text, font, false);
    // Reader errors stop the script without a message box on standard error.
    g_ctx->sysvars[SV_errormessage] = cell_from_int32(0);
}

bool set_up() {
    setenv("LUMORA_VIDEO", "headless", 1);
    // Network names (an image source of "http://x/") fail at once through a closed
    // local proxy instead of waiting on a name lookup.
    for (const char* v : {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy"}) setenv(v, "http://127.0.0.1:9", 1);
    clock_init();
    subsystems_register();
    heap_limit_set(int64_t{512} << 20);
    make_context();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = set_up();
    (void)ready;
    // Fonts made for the faces and sizes the inputs name are kept by name: a fresh
    // table now and then keeps the run's memory flat.
    if (++g_runs % 500 == 0) {
        script_context_release(&g_ctx);
        obj_table_free_all();
        make_context();
    }
    if (size > 65536) return 0;
    image_object* im = image_get_current(g_ctx);
    if (!im) return 0;
    text_state* ts = &im->text;
    ts->html = RICH_FUZZ_FORM == html;
    ts->rtf = RICH_FUZZ_FORM == rtf;
    // The second byte chooses both on (RTF read from the HTML reader's output).
    if (size > 1 && data[1] == 0x7F) ts->html = ts->rtf = 1;
    ts->cursor_x = ts->cursor_y = 0;
    ts->clip_rect = {0, 0, 95, 47};
    // Fonts the tags choose are rasterised without 8 x 8 supersampling: large sizes stay
    // cheap enough to search on.
    ts->html_anti_font = 0;
    g_ctx->stop_code = 0;
    text_span text{data, static_cast<int32_t>(size)};
    (void)text_width(g_ctx, ts, text, false);
    (void)text_height(g_ctx, ts, text, 96, 0);
    g_ctx->stop_code = 0;
    text_draw(g_ctx, ts, im, text, 0, false, 0, 95);
    g_ctx->stop_code = 0;
    return 0;
}
