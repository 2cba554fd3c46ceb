// The mouse and cursor keywords on the in-memory display.
#include <SDL_keycode.h>

#include <string>

#include "engine/variables.h"
#include "window_input_fixture.h"
#include "graphics/image_object.h"
#include "platform/cursors.h"
#include "platform/display.h"
#include "present/cursors.h"
#include "present/input_intake.h"
#include "present/mouse_keywords.h"
#include "present/present_state.h"
#include "present/window.h"
#include "present/window_keywords.h"

namespace {

class MouseTest : public WindowInputFixture {
protected:
    void SetUp() override {
        WindowInputFixture::SetUp();
        base = plat::cursor_live_count();
    }
    std::shared_ptr<const plat::CursorPicture> shown() { return plat::cursor_picture(plat::window_cursor(w)); }
    int64_t variable_int(const char* name) {
        value_cell* c = variable_find(ctx, S(name));
        return c && cell_is_int(*c) ? cell_int64(*c) : -999;
    }
    // A 16 x 16 image with its text offset at (8, 8), red, its top-left pixel masked out.
    value_cell cursor_image() {
        uint32_t h = image_create(ctx, 16, 16, 32, 0, nullptr, nullptr, nullptr, nullptr);
        image_object* im = image_of(h);
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) plat::surface_set_pixel(im->bitmap, x, y, 0xFF0000);
        im->text.offset_x = im->text.offset_y = 8;
        image_create_mask(im, nullptr);
        if (im->mask_bitmap) plat::surface_set_raw(im->mask_bitmap, 0, 0, 1);
        return cell_ref(h);
    }
    int32_t base = 0;
};

}  // namespace

TEST_F(MouseTest, StockCursorsByName) {
    call(kw_mousecursor, {S("hand")});
    ASSERT_TRUE(shown());
    EXPECT_EQ(shown()->stock, 4);
    EXPECT_NE(sysvar_int_value(ctx, SV_x_cursor, 0), 0);
    // The kept copy and the window's own copy; nothing else stays.
    EXPECT_EQ(plat::cursor_live_count(), base + 2);
    call(kw_mousecursor, {S("wait")});
    EXPECT_EQ(shown()->stock, 16);
    EXPECT_EQ(plat::cursor_live_count(), base + 2);
    // A word not in the table, or none at all, forgets them: the window shows its arrow.
    call(kw_mousecursor, {S("Hand")});
    EXPECT_EQ(plat::window_cursor(w), 0);
    EXPECT_EQ(sysvar_int_value(ctx, SV_x_cursor, 0), 0);
    call(kw_mousecursor, {S("cross")});
    call(kw_mousecursor, {});
    EXPECT_EQ(plat::window_cursor(w), 0);
    EXPECT_EQ(plat::cursor_live_count(), base);
}

TEST_F(MouseTest, CustomCursorsFromImages) {
    value_cell im = cursor_image();
    cell_addref(im);
    call(kw_mousecustom, {im});
    auto p = shown();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->stock, 0);
    EXPECT_EQ(p->width, 16);
    EXPECT_EQ(p->hot_x, 8);
    EXPECT_EQ(p->hot_y, 8);
    EXPECT_EQ(p->argb[0], 0u);                // masked out
    EXPECT_EQ(p->argb[17], 0xFFFF0000u);      // opaque red
    int32_t live = plat::cursor_live_count();
    // The hot spot given, and a replaced custom cursor leaves nothing behind.
    cell_addref(im);
    call(kw_mousecustom, {im, I(2), I(3)});
    EXPECT_EQ(shown()->hot_x, 2);
    EXPECT_EQ(shown()->hot_y, 3);
    EXPECT_EQ(plat::cursor_live_count(), live);
    // No image, or one that cannot be a cursor: the window shows its arrow.
    uint32_t huge = image_create(ctx, 10000, 10000, 1, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(image_of(huge), nullptr);
    call(kw_mousecustom, {cell_ref(huge)});
    EXPECT_EQ(plat::window_cursor(w), 0);
    call(kw_mousecustom, {I(0)});
    EXPECT_EQ(plat::window_cursor(w), 0);
    EXPECT_EQ(sysvar_int_value(ctx, SV_x_cursor_custom, 0), 0);
    EXPECT_EQ(plat::cursor_live_count(), base);
    cell_release(im);
}

TEST_F(MouseTest, HotCursorsShowAndRestore) {
    call(kw_mousecursorhot, {S("hand")});
    call(kw_mousecursor, {S("wait")});
    EXPECT_TRUE(cursor_show_hot(ctx));
    EXPECT_EQ(shown()->stock, 4);
    cursor_show_kept(ctx);
    EXPECT_EQ(shown()->stock, 16);  // the script's cursor, not the arrow
    call(kw_mousecursor, {});
    cursor_show_kept(ctx);
    EXPECT_EQ(shown()->stock, 2);  // nothing kept: the stock arrow
    call(kw_mousecursorhot, {S("nosuch")});
    EXPECT_FALSE(cursor_show_hot(ctx));
    value_cell im = cursor_image();
    call(kw_mousecustomhot, {im});
    EXPECT_TRUE(cursor_show_hot(ctx));
    EXPECT_EQ(shown()->width, 16);
    cursor_show_kept(ctx);
    // The custom hot cursor alone stays, until the context goes.
    EXPECT_EQ(plat::cursor_live_count(), base + 2);
}

TEST_F(MouseTest, DisplayGetPositionAndFlush) {
    call(kw_mousedisplay, {S("off")});
    EXPECT_FALSE(plat::window_cursor_shown(w));
    call(kw_mousedisplay, {});
    EXPECT_TRUE(plat::window_cursor_shown(w));
    call(kw_mousedisplay, {I(0)});
    call(kw_mousedisplay, {S("on")});
    EXPECT_TRUE(plat::window_cursor_shown(w));

    plat::window_post_native_button(w, 1, true, 10, 20);
    plat::window_post_native_button(w, 3, true, 11, 21);
    plat::window_post_native_button(w, 1, false, 30, 40);
    plat::window_post_native_key(w, true, SDLK_F1, 0, false);
    call(kw_mouseposition, {I(0), I(0), I(5), I(6), I(99)});  // the last, lone argument dropped
    struct {
        int64_t which;
        int64_t buttons, x, y;
    } cases[] = {{-1, 2, 5, 6}, {0, 2, 11, 21}, {1, 5, 30, 40}, {7, 0, 0, 0}};
    for (auto& c : cases) {
        call(kw_mouseget, {S("b"), S("x"), S("y"), I(c.which)});
        EXPECT_EQ(variable_int("b"), c.buttons) << c.which;
        EXPECT_EQ(variable_int("x"), c.x) << c.which;
        EXPECT_EQ(variable_int("y"), c.y) << c.which;
    }
    call(kw_mouseget, {S("b2")});
    EXPECT_EQ(variable_int("b2"), 2);
    call(kw_mouseflushclicks, {});
    ASSERT_EQ(event_count(ctx), 1);
    EXPECT_EQ(event_find_type(ctx, INPUT_KEY), 1);
    plat::window_post_native_button(w, 3, false, 0, 0);
}

TEST_F(MouseTest, PositionOverABackdropIsOfThePicture) {
    call(kw_windowbackground, {I(0), I(0), I(255)});
    call(kw_windowposition, {I(100), I(50)});
    call(kw_mouseposition, {I(7), I(9)});
    EXPECT_EQ(ctx->present->input.pointer.load(), input_pack_point(7, 9));
}
