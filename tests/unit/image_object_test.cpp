// Image objects: construction, the blit forms, placing, masks, argument resolution,
// calc blits and destruction.
#include <cstring>

#include "engine/array.h"
#include "engine/variables.h"
#include "engine_fixture.h"
#include "graphics/draw_fill.h"
#include "graphics/graphics_record.h"
#include "graphics/image_object.h"

namespace {

// Fixture for tests that build images in memory. It owns one reference to each image in handles,
// so a test may keep the bare image pointers until teardown but must not release those images
// itself. An image created directly has to be added to handles or released by hand.
class ImageTest : public EngineFixture {
protected:
    // The returned pointer is borrowed. A test that needs the image as a cell asks for the handle
    // too, and that handle is the same reference teardown gives back, not a second one.
    image_object* make(int w, int h, int bits, uint32_t* handle = nullptr) {
        uint32_t hw = image_create(ctx, w, h, bits, 0, nullptr, nullptr, nullptr, nullptr);
        handles.push_back(hw);
        if (handle) *handle = hw;
        return image_of(hw);
    }
    // The images go before the base teardown, while the engine they were made in is still up.
    void TearDown() override {
        for (uint32_t h : handles) cell_release(cell_ref(h));
        EngineFixture::TearDown();
    }
    static uint32_t px(image_object* im, int x, int y) { return plat::surface_get_pixel(im->dc, x, y); }
    std::vector<uint32_t> handles;
};

}  // namespace

TEST_F(ImageTest, ConstructionSizesPalettesAndState) {
    uint32_t h = 0;
    // A negative width counts as 0 instead of being refused, so the handle is real while dc is
    // null; px must not be used on such an image.
    image_object* empty = make(-5, 4, 32, &h);
    ASSERT_NE(empty, nullptr);  // a 0-wide image with no surface and no pixels
    EXPECT_TRUE(image_is_handle(h));
    EXPECT_EQ(empty->pixels, nullptr);
    EXPECT_EQ(empty->dc, nullptr);
    EXPECT_EQ(image_header_width(empty), 0);

    image_object* one = make(3, 2, 1);
    EXPECT_EQ(one->palette[0], 0x000000u);
    EXPECT_EQ(one->palette[1], 0xFFFFFFu);
    // Entry 2 lies past the two entries palette_count reports, yet it is expected to be white as
    // well.
    EXPECT_EQ(one->palette[2], 0xFFFFFFu);
    EXPECT_EQ(one->palette_count, 2);
    EXPECT_EQ(one->full_colour, 1u);
    image_object* four = make(3, 2, 4);
    // Sixteen greys from black to white are 0x11 apart: 15 * 0x11 = 0xFF.
    EXPECT_EQ(four->palette[1], 0x111111u);
    EXPECT_EQ(four->palette[2], 0x222222u);
    EXPECT_EQ(four->palette[15], 0xFFFFFFu);
    image_object* rgb = make(5, 3, 24);
    EXPECT_EQ(rgb->palette[200], 0xC8C8C8u);
    // Five pixels of 3 bytes make 15, rounded up to a multiple of four.
    EXPECT_EQ(rgb->stride, 16);
    EXPECT_EQ(rgb->full_colour, 0xFFFFFFu);
    EXPECT_EQ(rgb->text.colour, 0xFFFFFFu);
    // Clip rectangles include their last column and row, so a 5 x 3 image ends at 4 and 2, while
    // box_width is the full count.
    EXPECT_EQ(rgb->text.clip_rect.right, 4);
    EXPECT_EQ(rgb->text.clip_rect.bottom, 2);
    EXPECT_EQ(rgb->text.box_width, 5);
    EXPECT_EQ(rgb->text.tab_size, 8);
    EXPECT_EQ(rgb->text.kern_char, 126);
    EXPECT_EQ(std::strcmp(rgb->text.html_face, "Times New Roman"), 0);
    // Covers all 48 bytes, including the padding byte at the end of each row.
    for (int32_t i = 0; i < rgb->stride * 3; i++) ASSERT_EQ(rgb->pixels[i], 0);

    // Bad sizes and depths give no image and allocate nothing huge.
    EXPECT_EQ(image_create(ctx, INT32_MAX, 2, 32, 0, nullptr, nullptr, nullptr, nullptr), NIL_HANDLE);
    // Each side fits an int, but 40000 * 40000 * 4 is 6,400,000,000 bytes, more than 32 bits can
    // count.
    EXPECT_EQ(image_create(ctx, 40000, 40000, 32, 0, nullptr, nullptr, nullptr, nullptr), NIL_HANDLE);
    EXPECT_EQ(image_create(ctx, 4, 4, 12, 0, nullptr, nullptr, nullptr, nullptr), NIL_HANDLE);

    // Alpha images, and the alpha mark taken over from a template.
    image_object* a = make(2, 2, -32);
    // A depth of -32 asks for 32 bits with alpha, recorded both as colour space 2 and in
    // four_channels.
    EXPECT_EQ(image_header_colour_space(a), 2u);
    EXPECT_EQ(a->four_channels, 1);
    // Both take the alpha image as template, but just the 32-bit one takes over its mark; a 24-bit
    // pixel has no fourth byte for alpha.
    uint32_t like32 = image_create(ctx, 2, 2, 32, 0, nullptr, nullptr, nullptr, a);
    uint32_t like24 = image_create(ctx, 2, 2, 24, 0, nullptr, nullptr, nullptr, a);
    handles.push_back(like32);
    handles.push_back(like24);
    EXPECT_EQ(image_header_colour_space(image_of(like32)), 2u);
    EXPECT_EQ(image_header_colour_space(image_of(like24)), 0u);
}

TEST_F(ImageTest, ScreenImageIsMadeOnFirstUse) {
    // This query must come before image_get_current, which makes the image and returns the same
    // one on later calls.
    EXPECT_EQ(image_current_if_any(ctx), nullptr);
    image_object* s = image_get_current(ctx);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(image_header_width(s), 640);
    EXPECT_EQ(image_header_height(s), 480);
    EXPECT_EQ(image_header_bits(s), 32);
    EXPECT_TRUE(image_current_is_screen(ctx));
    EXPECT_EQ(image_get_current(ctx), s);
    EXPECT_EQ(s->text.resolution_x, 96);
}

TEST_F(ImageTest, TextStateResolutionFollowsTheDesktop) {
    // The expected values follow the width as 96 * w / 640: 1024 gives 153.6, rounded to 154, and
    // 1280 gives 192. A height of 1024 against 480 would give 204.8, yet resolution_y is 192 too.
    struct { int w, h, dpi; } cases[] = {{640, 480, 96}, {1024, 768, 154}, {1280, 1024, 192}};
    for (auto c : cases) {
        ctx->sysvars[SV_desktopsizex] = cell_from_int32(c.w);
        ctx->sysvars[SV_desktopsizey] = cell_from_int32(c.h);
        text_state t;
        text_state_init(ctx, &t, "owner");
        EXPECT_EQ(t.resolution_x, c.dpi);
        EXPECT_EQ(t.resolution_y, c.dpi);
        EXPECT_EQ(std::strcmp(t.owner_name, "owner"), 0);
    }
}

TEST_F(ImageTest, BlendFilterAndAlpha) {
    image_object* dst = make(2, 1, 24);
    image_object* src = make(2, 1, 32);
    draw_fill_rect(dst, 0, 0, 1, 0, 0x000000);
    draw_fill_rect(src, 0, 0, 1, 0, 0xFFFFFF);
    // The filter is the share of the target that stays: 255 leaves it untouched.
    src->text.filter = 255;
    image_blit(ctx, dst, 0, 0, 2, 1, src, 0, 0, plat::RasterOp::copy);
    EXPECT_EQ(px(dst, 0, 0), 0x000000u);
    src->text.filter = 128;
    image_blit(ctx, dst, 0, 0, 2, 1, src, 0, 0, plat::RasterOp::copy);
    // The source weighs 255 - 128 = 127 and the target the remaining 129 of 256. White over black
    // gives 32385 >> 8 = 126 in each channel.
    uint32_t v = (255 * 127 + 0 * 129) >> 8;
    EXPECT_EQ(px(dst, 0, 0), v << 16 | v << 8 | v);
    // Alpha: 255 with filter 0 copies; with filter 1 the alpha is 253.
    src->text.filter = 0;
    src->text.alpha = 1;
    // The top byte is the pixel's own alpha, here 255.
    draw_fill_rect(src, 0, 0, 1, 0, 0xFF204060);
    draw_fill_rect(dst, 0, 0, 1, 0, 0x000000);
    image_blit(ctx, dst, 0, 0, 2, 1, src, 0, 0, plat::RasterOp::copy);
    EXPECT_EQ(px(dst, 0, 0), 0x204060u);
    src->text.filter = 1;
    draw_fill_rect(dst, 0, 0, 1, 0, 0x000000);
    image_blit(ctx, dst, 0, 0, 2, 1, src, 0, 0, plat::RasterOp::copy);
    // The black target adds nothing, so each channel is the source scaled by 253/256: 0x20, 0x40
    // and 0x60 become 31, 63 and 94.
    EXPECT_EQ(px(dst, 0, 0), ((0x20 * 253) >> 8) << 16 | ((0x40 * 253) >> 8) << 8 | ((0x60 * 253) >> 8));
    // The translucent path on palette images goes pixel by pixel.
    image_object* p8 = make(2, 1, 8);
    src->text.alpha = 0;
    src->text.filter = 0;
    // The filter now sits on the target and the source has none, so the black result shows that
    // the target's filter counts too.
    p8->text.filter = 255;
    image_blit(ctx, p8, 0, 0, 2, 1, src, 0, 0, plat::RasterOp::copy);
    EXPECT_EQ(px(p8, 0, 0), 0x000000u);
}

TEST_F(ImageTest, RasterOperationChoiceAndPlacement) {
    image_object* t = make(20, 20, 32);
    image_object* s = make(10, 10, 32);
    t->text.mode_and = 1;
    s->text.mode_xor = 1;
    // The AND mode is read from the target and the XOR mode from the source; with both set, AND
    // wins.
    EXPECT_EQ(image_choose_rop(s, t), plat::RasterOp::and_);
    t->text.mode_and = 0;
    EXPECT_EQ(image_choose_rop(s, t), plat::RasterOp::invert);
    s->text.mode_xor = 0;
    EXPECT_EQ(image_choose_rop(s, t), plat::RasterOp::copy);
    // A 10 x 10 image at (-3, -3) draws 7 x 7 pixels from source offset (3, 3).
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 10; x++) plat::surface_set_raw(s->dc, x, y, static_cast<uint32_t>(y * 16 + x));
    // Each source pixel holds y * 16 + x, so a value read from the target tells which source pixel
    // landed there.
    image_put_onto(ctx, s, t, -3, -3, nullptr);
    EXPECT_EQ(plat::surface_get_raw(t->dc, 0, 0), 3u * 16 + 3);
    EXPECT_EQ(plat::surface_get_raw(t->dc, 6, 6), 9u * 16 + 9);
    EXPECT_EQ(plat::surface_get_raw(t->dc, 7, 0), 0u);
    EXPECT_EQ(plat::surface_get_raw(t->dc, 0, 7), 0u);
    // Clipped to a rectangle, and wholly outside it.
    rect16 clip{15, 15, 16, 16};
    image_put_onto(ctx, s, t, 12, 12, &clip);
    EXPECT_EQ(plat::surface_get_raw(t->dc, 15, 15), 3u * 16 + 3);
    // (17, 17) is inside the placed image, which starts at 12, but past the inclusive clip corner
    // (16, 16).
    EXPECT_EQ(plat::surface_get_raw(t->dc, 17, 17), 0u);
    rect16 away{0, 0, 1, 1};
    image_put_onto(ctx, s, t, 12, 12, &away);
    EXPECT_EQ(plat::surface_get_raw(t->dc, 14, 14), 0u);
    // Mirrored placement shows the mirrored image.
    image_object* m = make(10, 10, 32);
    s->text.flip_x = 1;
    image_put_onto(ctx, s, m, 0, 0, nullptr);
    // With flip_x on the source, column 0 shows source column 9 of the same row.
    EXPECT_EQ(plat::surface_get_raw(m->dc, 0, 2), 2u * 16 + 9);
}

TEST_F(ImageTest, TransparencyMaskKeepsTheTargetUnderTheKeyColour) {
    image_object* t = make(3, 1, 24);
    image_object* s = make(3, 1, 24);
    draw_fill_rect(t, 0, 0, 2, 0, 0x112233);
    draw_fill_rect(s, 0, 0, 2, 0, 0xFF00FF);
    draw_fill_rect(s, 1, 0, 1, 0, 0x445566);
    s->text.transparent = 1;
    s->text.transparent_colour = 0xFF00FF;
    image_put_onto(ctx, s, t, 0, 0, nullptr);
    EXPECT_EQ(px(t, 0, 0), 0x112233u);
    EXPECT_EQ(px(t, 1, 0), 0x445566u);
    EXPECT_EQ(px(t, 2, 0), 0x112233u);
    // A mask left behind here would go stale as soon as the image's pixels or key colour changed.
    EXPECT_EQ(s->mask_bitmap, nullptr);  // the mask lived for the one placement
    // A mask from bits stays with the image: bit 1 keeps the target.
    const uint8_t bits[2] = {0x40, 0};
    // Bits are read from the high end: 0x40 is 01000000, so pixel 1 alone is masked.
    image_create_mask(s, bits);
    // With the key colour off, the stored mask decides alone: pixel 0 now draws its former key
    // colour and pixel 1 keeps the black target.
    s->text.transparent = 0;
    draw_fill_rect(t, 0, 0, 2, 0, 0x000000);
    image_put_onto(ctx, s, t, 0, 0, nullptr);
    EXPECT_EQ(px(t, 0, 0), 0xFF00FFu);
    EXPECT_EQ(px(t, 1, 0), 0x000000u);
    ASSERT_NE(s->mask_bitmap, nullptr);
}

TEST_F(ImageTest, GrabAreaCutsAndKeepsTheCorner) {
    image_object* cur = image_get_current(ctx);
    draw_fill_rect(cur, 10, 20, 10, 20, 0xABCDEF);
    // The corners come in reverse order and both belong to the area: columns 10 to 12 make a width
    // of 3, and the offset keeps the smaller corner.
    uint32_t h = image_grab_area(ctx, 12, 22, 10, 20, 24, false);
    image_object* g = image_of(h);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(image_header_width(g), 3);
    EXPECT_EQ(image_header_bits(g), 24);
    EXPECT_EQ(g->text.offset_x, 10);
    EXPECT_EQ(g->text.offset_y, 20);
    EXPECT_EQ(px(g, 0, 0), 0xABCDEFu);
    // This handle was never put in handles, so it is released here.
    cell_release(cell_ref(h));
    EXPECT_EQ(image_grab_area(ctx, -10, -10, -5, -5, 0, false), NIL_HANDLE);
    cur->text.clip_rect = rect16{0, 0, 5, 5};
    // The area lies on the 640 x 480 image but outside its clip rectangle, so with the last
    // argument true nothing is left to grab.
    EXPECT_EQ(image_grab_area(ctx, 10, 10, 20, 20, 0, true), NIL_HANDLE);
}

TEST_F(ImageTest, ResolveArgumentsAndFrameLists) {
    uint32_t h = 0;
    make(2, 2, 8, &h);
    value_cell img = cell_ref(h);
    EXPECT_EQ(image_resolve_arg(ctx, &img, NIL_CELL, 0), &img);
    // Index -1 means no index was given. A single image answers to that and to 0 with the caller's
    // own cell, not a copy.
    EXPECT_EQ(image_resolve_arg(ctx, &img, NIL_CELL, -1), &img);
    EXPECT_EQ(image_resolve_arg(ctx, &img, NIL_CELL, 2), nullptr);
    value_cell zero = I(0);
    EXPECT_EQ(image_resolve_arg(ctx, &zero, NIL_CELL, -1), nullptr);
    EXPECT_EQ(image_resolve_arg(ctx, nullptr, NIL_CELL, -1), nullptr);
    // A variable named after the file holds a frame list: an index picks a frame.
    value_cell list = NIL_CELL;
    array_append(&list, img);
    array_append(&list, img);
    value_cell name = S("pic");
    variable_assign(ctx, name, list);
    // The variable keeps its own reference, so the lookup below still finds the list.
    cell_release(list);
    value_cell file = S("pic+.bmp");
    // The plus sign and the extension are dropped to reach the variable pic; index 1 is the second
    // of its two frames.
    value_cell* got = image_resolve_arg(ctx, &file, NIL_CELL, 1);
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(cells_equal(*got, img));
    EXPECT_EQ(image_resolve_arg(ctx, &file, NIL_CELL, 5), nullptr);
    cell_release(file);
    cell_release(name);
    // A file that is not there reports MISSINGFILE.
    value_cell missing = S("no_such_picture.bmp");
    EXPECT_EQ(image_resolve_arg(ctx, &missing, NIL_CELL, -1), nullptr);
    EXPECT_EQ(ctx->stop_code, ERR_MISSINGFILE);
    cell_release(missing);
}

TEST_F(ImageTest, NumberedNamesNeverOverrunTheirBuffer) {
    // With the suffix the name has 3005 characters, and the plus sign sends it through the code
    // that builds numbered names. It must fail as a plain null.
    std::string longname(3000, 'a');
    longname += "+.bmp";
    value_cell file = S(longname.c_str());
    EXPECT_EQ(image_resolve_arg(ctx, &file, NIL_CELL, -1), nullptr);
    cell_release(file);
}

TEST_F(ImageTest, CalcBlitAveragesWeightedSamplesFromTallSources) {
    // A source taller than 4096 rows: the row table is sized from it.
    image_object* src = make(1, 5000, 24);
    draw_fill_rect(src, 0, 4999, 0, 4999, 0x204060);
    // The row above the sampled one is black, so a row offset wrong by one would darken the
    // result.
    draw_fill_rect(src, 0, 4998, 0, 4998, 0x000000);
    image_object* target = make(1, 5000, 24);
    uint32_t ch = 0;
    image_object* calc = make(1, 1, 24, &ch);
    // Weight +100 at row offset 0 (v = 128), and white weight 27 without a sample.
    draw_fill_rect(calc, 0, 0, 0, 0, 0x80 << 16 | 0x80 << 8 | (128 + 100));
    uint32_t c2h = 0;
    image_object* calc2 = make(1, 1, 24, &c2h);
    // The low byte is the weight plus 128, so 101 means -27: a negative weight adds that much
    // white and reads no source pixel.
    draw_fill_rect(calc2, 0, 0, 0, 0, 128 - 27);
    calc->calc_flag = calc2->calc_flag = 1;
    // Marks the second image as the end of the chain: the first blit adds to the sums, and the
    // second divides them by the total weight and writes the pixel.
    calc2->calc_last = 1;
    uint32_t sh = 0;
    // src was made without asking for its handle, so it is looked up by its image pointer.
    for (size_t i = 0; i < handles.size(); i++)
        if (image_of(handles[i]) == src) sh = handles[i];
    image_set_calc_source(cell_ref(ch), cell_ref(sh));
    image_set_calc_source(cell_ref(c2h), cell_ref(sh));
    image_blit(ctx, target, 0, 4999, 1, 1, calc, 0, 0, plat::RasterOp::copy);
    image_blit(ctx, target, 0, 4999, 1, 1, calc2, 0, 0, plat::RasterOp::copy);
    // The weights add up to 100 + 27 = 127. Red is (3200 + 6885) / 127 = 79, and green and blue
    // come to 104 and 129, all rounded down.
    uint32_t r = (0x20 * 100 + 255 * 27) / 127, g = (0x40 * 100 + 255 * 27) / 127, b = (0x60 * 100 + 255 * 27) / 127;
    EXPECT_EQ(px(target, 0, 4999), r << 16 | g << 8 | b);
    // Unlinking: the source knows its users until they go.
    EXPECT_NE(obj_record<array_object>(src->calc_users, OBJ_ARRAY), nullptr);
    // Clears the link from the source's side, in every image that samples from it.
    image_unlink_calc_users(src);
    EXPECT_TRUE(cell_is_nil(calc->calc_source));
    EXPECT_TRUE(cell_is_nil(calc2->calc_source));
}

TEST_F(ImageTest, DestroyingReleasesWhatTheImageHolds) {
    // These images stay out of handles, because the test releases both itself and compares the
    // live count before and after.
    int32_t live = g_objects.live_count;
    uint32_t a = image_create(ctx, 4, 4, 32, 0, nullptr, nullptr, nullptr, nullptr);
    uint32_t b = image_create(ctx, 4, 4, 32, 0, nullptr, nullptr, nullptr, image_of(a));
    image_set_calc_source(cell_ref(b), cell_ref(a));
    // Gives b both kinds of mask, so that its destruction has those to free as well as the calc
    // link.
    image_make_tran_mask(image_of(b), nullptr);
    image_create_mask(image_of(b), nullptr);
    cell_release(cell_ref(a));  // b still holds a as its calc source
    EXPECT_TRUE(image_is_handle(a));
    // Destroying b drops the last reference to a, so this one release must take both images away.
    cell_release(cell_ref(b));
    EXPECT_FALSE(image_is_handle(a));
    EXPECT_EQ(g_objects.live_count, live);
}
