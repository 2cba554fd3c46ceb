// The image attribute keywords: imagesize's size rules, imagetile's tile grid,
// imagetran's flag, colour and mask, imageset's current image.
#include <vector>

#include "engine/variables.h"
#include "engine_fixture.h"
#include "graphics/draw_fill.h"
#include "graphics/graphics_record.h"
#include "graphics/image_attributes.h"
#include "graphics/image_object.h"

namespace {

class ImageAttributesTest : public EngineFixture {
protected:
    // A new image of the size and depth held in the global variable `name`.
    uint32_t make(const char* name, int32_t w, int32_t h, int32_t bits, uint32_t fill = 0) {
        uint32_t handle = image_create(ctx, w, h, bits, 0, nullptr, nullptr, nullptr, nullptr);
        if (image_object* im = image_of(handle)) draw_fill_rect(im, 0, 0, w - 1, h - 1, fill);
        value_cell* v = variable_global(ctx, S(name));
        cell_store(v, cell_ref(handle));
        return handle;
    }
    image_object* held(const char* name) { return image_of_cell(*variable_global(ctx, S(name))); }
    // Makes the image current, as imageset does.
    void set_current(uint32_t handle) {
        graphics_state* g = ctx->graphics;
        cell_addref(cell_ref(handle));
        cell_release(cell_ref(g->draw_image));
        g->draw_image = handle;
    }
};

TEST_F(ImageAttributesTest, ImageSizeRules) {
    struct row {
        value_cell w, h;
        int32_t want_w, want_h;
    };
    const row rows[] = {
        {I(-2), I(0), 100, 60},  // a factor of the own size, the height kept in ratio
        {I(0), I(45), 75, 45},   // the width kept in ratio
        {I(0), I(0), 50, 30},    // both 0: the own size
        {I(80), I(20), 80, 20},  // as given
        {D(33.9), D(-0.5), 33, 15},
    };
    for (const row& r : rows) {
        make("pic", 50, 30, 24, 0x336699);
        EXPECT_EQ(call(kw_imagesize, {r.w, r.h, S("pic")}), 0);
        image_object* im = held("pic");
        ASSERT_NE(im, nullptr);
        EXPECT_EQ(image_header_width(im), r.want_w);
        EXPECT_EQ(image_header_height(im), r.want_h);
        EXPECT_EQ(image_header_bits(im), 24);
        EXPECT_EQ(plat::surface_get_pixel(im->dc, r.want_w / 2, r.want_h / 2), 0x336699u);
    }
    // A bit count after the size: an 8-bit grey copy.
    make("pic", 50, 30, 24, 0xFFFFFF);
    call(kw_imagesize, {I(64), I(64), I(8), S("pic")});
    ASSERT_NE(held("pic"), nullptr);
    EXPECT_EQ(image_header_bits(held("pic")), 8);
    EXPECT_EQ(image_header_width(held("pic")), 64);
    EXPECT_EQ(held("pic")->palette[128], 0x808080u);
    // Without a size, the current image's clip rectangle.
    uint32_t cur = make("cur", 40, 20, 32);
    set_current(cur);
    call(kw_imagesize, {S("pic")});
    EXPECT_EQ(image_header_width(held("pic")), 40);
    EXPECT_EQ(image_header_height(held("pic")), 20);
}

// Keeping the ratio against a side of 0 has no size to give: the image stays.
TEST_F(ImageAttributesTest, ImageSizeOnEmptyImageChangesNothing) {
    uint32_t h = make("empty", 0, 0, 32);
    call(kw_imagesize, {I(200), I(0), S("empty")});
    call(kw_imagesize, {I(0), I(100), S("empty")});
    EXPECT_EQ(held("empty"), image_of(h));
    // Both sides given: an image of that size.
    call(kw_imagesize, {I(20), I(10), S("empty")});
    EXPECT_EQ(image_header_width(held("empty")), 20);
    EXPECT_EQ(image_header_height(held("empty")), 10);
}

// Counts the tiles drawn on a 100 x 100 target by the corners they leave: the tile
// is one colour with a different top-left pixel.
TEST_F(ImageAttributesTest, ImageTileGrid) {
    uint32_t target = make("target", 100, 100, 32, 0);
    set_current(target);
    uint32_t tile = make("tile", 30, 30, 32, 0x00FF00);
    plat::surface_set_pixel(image_of(tile)->dc, 0, 0, 0xFF0000);
    auto corners = [&] {
        std::vector<std::pair<int, int>> at;
        for (int y = 0; y < 100; y++)
            for (int x = 0; x < 100; x++)
                if (plat::surface_get_pixel(image_of(target)->dc, x, y) == 0xFF0000) at.push_back({x, y});
        return at;
    };
    call(kw_imagetile, {S("tile")});
    auto whole = corners();
    ASSERT_EQ(whole.size(), 9u);
    EXPECT_EQ(whole.front(), std::make_pair(5, 5));
    EXPECT_EQ(whole.back(), std::make_pair(65, 65));
    EXPECT_EQ(plat::surface_get_pixel(image_of(target)->dc, 4, 50), 0u);
    EXPECT_EQ(plat::surface_get_pixel(image_of(target)->dc, 95, 50), 0u);

    draw_fill_rect(image_of(target), 0, 0, 99, 99, 0);
    call(kw_imagetile, {S("tile"), I(1)});
    auto covered = corners();
    ASSERT_EQ(covered.size(), 16u);
    EXPECT_EQ(covered.front(), std::make_pair(0, 0));
    EXPECT_EQ(covered.back(), std::make_pair(90, 90));
    EXPECT_EQ(plat::surface_get_pixel(image_of(target)->dc, 99, 99), 0x00FF00u);

    // A tile of no width or height, or no image at all, draws nothing.
    draw_fill_rect(image_of(target), 0, 0, 99, 99, 0);
    make("thin", 0, 30, 32);
    make("flat", 30, 0, 32);
    for (value_cell arg : {S("thin"), S("flat"), I(0)}) {
        EXPECT_EQ(call(kw_imagetile, {arg, I(1)}), 0);
        EXPECT_TRUE(corners().empty());
        EXPECT_EQ(plat::surface_get_pixel(image_of(target)->dc, 50, 50), 0u);
    }
    EXPECT_EQ(ctx->stop_code, 0);
}

TEST_F(ImageAttributesTest, ImageTranFlagColourAndMask) {
    make("a", 4, 4, 32);
    make("b", 4, 4, 32);
    call(kw_imagetran, {S("on"), I(0xFF00FF), S("a"), S("b")});
    for (const char* n : {"a", "b"}) {
        EXPECT_EQ(held(n)->text.transparent, 1);
        EXPECT_EQ(held(n)->text.transparent_colour, 0xFF00FFu);
    }
    image_create_mask(held("a"), nullptr);
    ASSERT_NE(held("a")->mask_bitmap, nullptr);
    call(kw_imagetran, {S("off"), S("a")});
    EXPECT_EQ(held("a")->text.transparent, 0);
    EXPECT_EQ(held("a")->mask_bitmap, nullptr);
    EXPECT_EQ(held("a")->text.transparent_colour, 0xFF00FFu);  // "off" takes no colour
    // A mask of an image whose transparency was off stays.
    image_create_mask(held("a"), nullptr);
    call(kw_imagetran, {S("off"), S("a")});
    EXPECT_NE(held("a")->mask_bitmap, nullptr);
    // Without images: the current draw image, its mask kept.
    uint32_t cur = make("cur", 4, 4, 32);
    set_current(cur);
    image_object* c = image_of(cur);
    c->text.transparent = 1;
    image_create_mask(c, nullptr);
    call(kw_imagetran, {I(0)});
    EXPECT_EQ(c->text.transparent, 0);
    EXPECT_NE(c->mask_bitmap, nullptr);
    call(kw_imagetran, {I(1), I(255), I(0), I(0)});
    EXPECT_EQ(c->text.transparent, 1);
    EXPECT_EQ(c->text.transparent_colour, 0xFF0000u);
}

TEST_F(ImageAttributesTest, ImageSetSwitchesAndRestores) {
    image_object* screen = image_get_current(ctx);
    ASSERT_NE(screen, nullptr);
    uint32_t screen_handle = screen->handle;
    uint32_t pic = make("pic", 8, 8, 32);
    EXPECT_EQ(call(kw_imageset, {S("pic")}), 0);
    EXPECT_EQ(ctx->graphics->draw_image, pic);
    // Not an image: the current one stays.
    call(kw_imageset, {I(0)});
    EXPECT_EQ(ctx->graphics->draw_image, pic);
    ASSERT_EQ(call(kw_imageset, {}), 1);
    value_cell previous = ctx->stack_top[0];
    EXPECT_EQ(previous.hi, pic);
    EXPECT_EQ(ctx->graphics->draw_image, screen_handle);
    vm_pop(ctx);
    // The variable still holds its image after the pushed reference went.
    ASSERT_NE(held("pic"), nullptr);
    EXPECT_EQ(held("pic")->handle, pic);
}

}  // namespace
