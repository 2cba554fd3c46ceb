// The window keywords and variables on the in-memory display.
#include <string>

#include "engine_fixture.h"
#include "graphics/draw_fill.h"
#include "graphics/image_object.h"
#include "present/present_state.h"
#include "present/window.h"
#include "present/window_keywords.h"
#include "present/window_vars.h"
#include "system/system_vars.h"

namespace {

class WindowTest : public EngineFixture {
protected:
    plat::DisplayWindow* hwnd() { return window_main(ctx)->hwnd; }
    // Takes a reference of its own before the pop, so the value outlives its stack slot. A caller
    // that reads an object has to release it, as the Variables test does with the class name.
    value_cell read(keyword_handler h) {
        EXPECT_EQ(call(h, {}), 1);
        value_cell v = ctx->stack_top[0];
        cell_addref(v);
        vm_pop(ctx);
        return v;
    }
    // A failed ASSERT leaves only this helper, not the test that called it, so a test goes on
    // after a failed open with the failure recorded.
    void open() {
        call(kw_windowmaximize, {});
        ASSERT_TRUE(window_main_alive(ctx));
    }
};

}  // namespace

TEST_F(WindowTest, SizesBeforeTheWindowOnlyChangeSettings) {
    call(kw_windowsize, {I(800), I(600)});
    // Setting a size must not open a window by itself; the numbers wait in the settings until
    // open().
    EXPECT_EQ(hwnd(), nullptr);
    open();
    plat::WindowPlacement p = plat::window_placement(hwnd());
    EXPECT_EQ(p.width, 800);
    EXPECT_EQ(p.image_height, 600);
    EXPECT_EQ(image_header_width(image_screen(ctx)), 800);
    // Centred on the 1024 x 768 desktop, and the position reported.
    EXPECT_EQ(p.x, 112);
    expect_int(read(kw_var_windowposx), 112);
    // The vertical half of the centring: (768 - 600) / 2 = 84, as (1024 - 800) / 2 = 112 is the
    // horizontal one.
    expect_int(read(kw_var_windowposy), 84);
    expect_int(read(kw_var_winhandle), window_main(ctx)->handle);
}

// Sizes out of range give 640 x 480 and depth 0 gives 32. The last row holds accepted extremes, a
// width of 32767, a height of 32 and a negative depth, which must come back unchanged.
TEST_F(WindowTest, BadSizesAndDepthsFallBack) {
    struct {
        int64_t w, h, bits;
        int32_t want_w, want_h, want_bits;
    } cases[] = {{10, 10, 0, 640, 480, 32}, {0, -5, 32, 640, 480, 32}, {40000, 100000, 32, 640, 480, 32},
                 {32767, 32, -32, 32767, 32, -32}};
    for (auto& c : cases) {
        call(kw_var_windowsizex, {I(c.w)});
        call(kw_var_windowsizey, {I(c.h)});
        call(kw_var_windowbitdepth, {I(c.bits)});
        // Every row closes its window at the end, so this opens a new one that takes up the three
        // settings just made.
        window_open_main(ctx);
        ASSERT_TRUE(window_main_alive(ctx)) << c.w;
        expect_int(read(kw_var_windowsizex), c.want_w);
        expect_int(read(kw_var_windowsizey), c.want_h);
        expect_int(read(kw_var_windowbitdepth), c.want_bits);
        EXPECT_EQ(plat::window_placement(hwnd()).image_width, c.want_w);
        call(kw_windowclose, {});
        EXPECT_EQ(hwnd(), nullptr);
        // Closing clears the reported position back to nil, so a stale one is not read once the
        // window is gone.
        EXPECT_TRUE(cell_is_nil(ctx->sysvars[SV_windowposx]));
    }
}

TEST_F(WindowTest, PositionMovesAndFarPositionsAreKept) {
    call(kw_windowposition, {I(100), I(40)});
    open();
    EXPECT_EQ(plat::window_placement(hwnd()).x, 100);
    // Both coordinates lie far outside the 1024 x 768 desktop, and the window must take them
    // without clamping.
    call(kw_windowposition, {I(-100000), I(900000)});
    EXPECT_EQ(plat::window_placement(hwnd()).x, -100000);
    EXPECT_EQ(plat::window_placement(hwnd()).y, 900000);
    // An explicit position turns centring off.
    EXPECT_EQ(window_main(ctx)->centred, 0);
}

TEST_F(WindowTest, StyleWords) {
    call(kw_windowstyle, {S("sysmenu"), S("off")});
    // "off" clears just the bit of the named style: 0x02CF0000 without 0x80000 leaves 0x02C70000.
    expect_int(ctx->sysvars[SV_x_window_style], 0x02CF0000 & ~0x80000);
    call(kw_windowstyle, {S("popup")});
    // "popup" replaces the whole style instead of adding a bit to it. The cast is there because
    // 0x82000000 does not fit a positive int32_t.
    expect_int(ctx->sysvars[SV_x_window_style], static_cast<int32_t>(0x82000000));
    open();
    call(kw_windowstyle, {S("border"), I(0x1000)});
    // A word and a number in one call are both added to the popup style: 0x82000000 | 0x800000 |
    // 0x1000 = 0x82801000.
    EXPECT_EQ(plat::window_style(hwnd()), 0x82801000u);
}

TEST_F(WindowTest, TitlesAreShownAsUtf8WhateverTheirLength) {
    open();
    // Script text has one byte per character: E9 must become the pair C3 A9, and 81 must become C2
    // 81 rather than be lost.
    call(kw_windowtitle, {S("Caf\xe9 \x81")});
    char buffer[64];
    plat::window_title(hwnd(), buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "Caf\xc3\xa9 \xc2\x81");
    std::string long_title(10000, 'x');
    call(kw_windowtitle, {S(long_title.c_str())});
    // The result is the full title length, not the number of characters that fitted into the
    // 64-byte buffer.
    EXPECT_EQ(plat::window_title(hwnd(), buffer, sizeof buffer), 10000);
    call(kw_windowtitle, {I(42)});  // converted to text
    plat::window_title(hwnd(), buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "42");
    call(kw_winfindbytitle, {S("42")});
    expect_int(ctx->stack_top[0], window_main(ctx)->handle);
    vm_pop(ctx);
    call(kw_winfindbytitle, {S("no such window")});
    expect_int(ctx->stack_top[0], 0);
    vm_pop(ctx);
    call(kw_winfindbyclass, {S("LUMORA"), S("42")});
    expect_int(ctx->stack_top[0], window_main(ctx)->handle);
    vm_pop(ctx);
    call(kw_winfindbyclass, {});
    expect_int(ctx->stack_top[0], 0);
    vm_pop(ctx);
}

TEST_F(WindowTest, BackgroundWindowComesAndGoes) {
    // Three arguments are red, green and blue, one argument is a packed 0xRRGGBB number, and no
    // argument takes the background window away again.
    call(kw_windowbackground, {I(0), I(0), I(255)});
    open();
    uint32_t rgb = 0;
    EXPECT_TRUE(plat::window_has_backdrop(hwnd(), &rgb));
    EXPECT_EQ(rgb, 0x0000FFu);
    EXPECT_TRUE(window_back(ctx)->alive.load());
    call(kw_windowbackground, {I(0x102030)});
    plat::window_has_backdrop(hwnd(), &rgb);
    EXPECT_EQ(rgb, 0x102030u);
    call(kw_windowbackground, {});
    EXPECT_FALSE(plat::window_has_backdrop(hwnd(), nullptr));
    EXPECT_FALSE(window_back(ctx)->alive.load());
}

TEST_F(WindowTest, ShowStylesAndTopmost) {
    open();
    call(kw_windowshowstyle, {S("hide")});
    EXPECT_FALSE(plat::window_visible(hwnd()));
    call(kw_windowshowstyle, {S("showna")});
    // The numbers are the Win32 show commands: 8 is SW_SHOWNA, 1 is SW_SHOWNORMAL, which an
    // unknown word falls back to, and 6 is SW_MINIMIZE.
    EXPECT_EQ(plat::window_show_command(hwnd()), 8);
    call(kw_windowshowstyle, {S("nonsense")});
    EXPECT_EQ(plat::window_show_command(hwnd()), 1);
    call(kw_windowminimize, {});
    EXPECT_EQ(plat::window_show_command(hwnd()), 6);
    call(kw_windowfloattop, {});
    EXPECT_TRUE(plat::window_topmost(hwnd()));
    call(kw_windowfloattop, {S("off")});
    EXPECT_FALSE(plat::window_topmost(hwnd()));
    call(kw_windowforcetop, {});
    EXPECT_TRUE(plat::window_topmost(hwnd()));
    call(kw_windowforcetop, {S("off")});
    EXPECT_FALSE(plat::window_topmost(hwnd()));
}

TEST_F(WindowTest, ClosingAndTheEscapeKeyStopQuietly) {
    open();
    // 0x100 is WM_KEYDOWN and 0x1B the Escape key. An ordinary key must leave the stop code alone,
    // and so must Escape while sysesc is 0.
    plat::window_inject_key(hwnd(), 0x100, 'A', 0);
    EXPECT_EQ(ctx->stop_code.load(), 0);
    call(kw_var_sysesc, {I(0)});
    plat::window_inject_key(hwnd(), 0x100, 0x1B, 0);
    EXPECT_EQ(ctx->stop_code.load(), 0);
    call(kw_var_sysesc, {I(27)});
    plat::window_inject_key(hwnd(), 0x100, 0x1B, 0);
    EXPECT_EQ(ctx->stop_code.load(), 1);
    // Cleared so that the next check sees the stop made by the close and not the one left by
    // Escape.
    ctx->stop_code.store(0);
    plat::window_inject_close(hwnd());
    EXPECT_EQ(ctx->stop_code.load(), 1);
    EXPECT_TRUE(window_main(ctx)->closed.load());
    EXPECT_FALSE(window_main_alive(ctx));
    // Painting after the close shows nothing and waits for nothing.
    draw_fill_rect_refresh(ctx, 0, 0, 10, 10, 0xFFFFFF);
    EXPECT_EQ(ctx->present->dirty_count, 0);
}

TEST_F(WindowTest, SizeOfAShownWindowKeepsThePicture) {
    open();
    draw_fill_rect_refresh(ctx, 0, 0, 9, 9, 0xFF0000);
    call(kw_windowsize, {I(320), I(200)});
    EXPECT_EQ(image_header_width(image_screen(ctx)), 320);
    EXPECT_TRUE(image_current_is_screen(ctx));
    EXPECT_EQ(plat::window_placement(hwnd()).width, 320);
    // Pixel 5,5 lies in the red rectangle drawn before the resize; 319,199 is the last pixel of
    // the new size, which nothing has painted, so it is black.
    EXPECT_EQ(plat::window_client_pixel(hwnd(), 5, 5), 0xFF0000u);
    EXPECT_EQ(plat::window_client_pixel(hwnd(), 319, 199), 0u);
}

TEST_F(WindowTest, Variables) {
    call(kw_var_windowscaled, {I(1)});
    expect_int(read(kw_var_windowscaledx), 640);
    expect_int(read(kw_var_winsystemdirectory), 0);
    // 602 stands for version 6.2 (6 * 100 + 2), which goes with build 9200 below.
    expect_int(read(kw_var_winversion), 602);
    expect_int(read(kw_var_winnt), 602);
    expect_int(read(kw_var_win95), 0);
    expect_int(read(kw_var_winbuild), 9200);
    expect_int(read(kw_var_winshowstyle), 10);
    expect_int(read(kw_var_desktopsizex), 1024);
    expect_int(read(kw_var_desktopbits), 24);
    expect_int(read(kw_var_desktopbitsreal), 32);
    expect_int(read(kw_var_emaildnstimeout), 3000);
    expect_int(read(kw_var_syscputype), 80586);
    value_cell c = read(kw_var_winclassname);
    int32_t n = 0;
    const uint8_t* b = obj_bytes(c, &n);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b), n), "LUMORA");
    cell_release(c);
    value_cell d = read(kw_var_windirectory);
    obj_bytes(d, &n);
    EXPECT_GT(n, 0);
    cell_release(d);
    // The speed figures measure on each read until set.
    value_cell s = read(kw_var_syscpuspeed);
    EXPECT_TRUE(cell_is_int(s));
    EXPECT_GT(cell_int64(s), 0);
    value_cell r = read(kw_var_syscpuraw);
    EXPECT_TRUE(cell_is_double(r));
    // Reading the figure must not store it, or later reads would repeat the first measurement.
    EXPECT_TRUE(cell_is_nil(ctx->sysvars[SV_syscpuraw]));
    // A value that is set wins over measuring and is returned as it is.
    call(kw_var_syscpuspeed, {I(500)});
    expect_int(read(kw_var_syscpuspeed), 500);
}
