// Painting: a full 1024 x 768 refresh from the screen image to the window's front
// buffer, and 1,000 small dirty rectangles shown in one refresh. Run headless, or on
// a display (DISPLAY set) to include the hand-over to the display thread: the time
// then runs until the display thread has presented the frame.
#include <benchmark/benchmark.h>

#include "engine/clock.h"
#include "engine/instance.h"
#include "engine/object_table.h"
#include "engine/subsystems.h"
#include "graphics/draw_fill.h"
#include "graphics/image_object.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "present/paint.h"
#include "present/present_state.h"
#include "present/window.h"

namespace {

struct Session {
    script_context* ctx;
    Session() {
        static bool registered = (subsystems_register(), true);
        (void)registered;
        clock_init();
        obj_table_init();
        ctx = script_context_new(0, 0, 0, 10);
        g_context = ctx;
        cell_store(&ctx->sysvars[SV_windowsizex], cell_from_int32(1024));
        cell_store(&ctx->sysvars[SV_windowsizey], cell_from_int32(768));
        window_open_main(ctx);
        paint_show_changes(ctx);
    }
    ~Session() {
        script_context_release(&ctx);
        obj_table_free_all();
    }
    void wait_presented(uint64_t before) {
        plat::DisplayWindow* w = window_main(ctx)->hwnd;
        while (!plat::display_headless() && plat::window_present_count(w) == before) plat::sleep_ms(0);
    }
};

void BM_FullRefresh1024x768(benchmark::State& state) {
    Session s;
    image_object* im = image_screen(s.ctx);
    uint32_t colour = 0;
    for (auto _ : state) {
        state.PauseTiming();
        draw_fill_rect(im, 0, 0, 1023, 767, colour += 0x010203);
        state.ResumeTiming();
        uint64_t before = plat::window_present_count(window_main(s.ctx)->hwnd);
        paint_dirty_screen(s.ctx);
        paint_show_changes(s.ctx);
        s.wait_presented(before);
    }
}
BENCHMARK(BM_FullRefresh1024x768)->Unit(benchmark::kMicrosecond);

void BM_ThousandSmallRectangles(benchmark::State& state) {
    Session s;
    for (auto _ : state) {
        paint_set_merge(s.ctx);
        for (int i = 0; i < 1000; i++) {
            int x = (i * 37) % 1000, y = (i * 53) % 740;
            paint_add_dirty_rect(s.ctx, x, y, x + 7, y + 7, false);
        }
        uint64_t before = plat::window_present_count(window_main(s.ctx)->hwnd);
        paint_show_changes(s.ctx);
        s.wait_presented(before);
    }
}
BENCHMARK(BM_ThousandSmallRectangles)->Unit(benchmark::kMicrosecond);

}  // namespace
