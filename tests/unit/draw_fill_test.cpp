// Rectangles, fills, outlines and the tolerant flood fill.
#include <algorithm>
#include <random>
#include <string>

#include "engine_fixture.h"
#include "graphics/draw_fill.h"
#include "graphics/flood_region.h"
#include "graphics/image_object.h"
#include "graphics/rect16.h"
#include "platform/raster/shapes.h"

namespace {

// Draws into small in-memory images and compares them with pictures written as text. A test takes
// an image from make, draws on it, and turns it into rows of '#' and '.' with grid, so a failure
// prints the wrong shape. The expected picture is mostly a literal; for thick outlines it is a
// second image painted by a slow ring walk.
class DrawFillTest : public EngineFixture {
protected:
    image_object* make(int w, int h, int bits) {
        uint32_t hw = image_create(ctx, w, h, bits, 0, nullptr, nullptr, nullptr, nullptr);
        handles.push_back(hw);
        return image_of(hw);
    }
    void TearDown() override {
        // Each listed handle stands for one reference, given back while the object table still
        // exists, since the base TearDown frees that table.
        for (uint32_t h : handles) cell_release(cell_ref(h));
        EngineFixture::TearDown();
    }
    // '#' where the pixel is not black.
    static std::string grid(image_object* im) {
        std::string out;
        for (int y = 0; y < image_header_height(im); y++) {
            for (int x = 0; x < image_header_width(im); x++) out += plat::surface_get_pixel(im->dc, x, y) ? '#' : '.';
            out += '\n';
        }
        return out;
    }
    std::vector<uint32_t> handles;
};

}  // namespace

TEST(Rect16, UnionIntersectionAndDistance) {
    rect16 r = RECT16_EMPTY;
    rect_union(&r, rect16{3, 4, 5, 6});
    EXPECT_EQ(r.left, 3);
    EXPECT_EQ(r.bottom, 6);
    r = rect16{0, 0, 1, 1};
    rect_union(&r, rect16{5, 5, 6, 6});
    EXPECT_EQ(r.right, 6);
    EXPECT_EQ(r.top, 0);
    r = rect16{0, 0, 9, 9};
    // The two do not overlap, and r is left as it was. The next cut shows it: had left and top
    // moved to 20 here, they could not come out as 5 and 0.
    rect_intersect(&r, rect16{20, 20, 30, 30});
    EXPECT_EQ(r.right, 9);
    rect_intersect(&r, rect16{5, -5, 30, 7});
    EXPECT_EQ(r.left, 5);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.bottom, 7);
    EXPECT_EQ(rect_distance_squared(rect16{0, 0, 4, 4}, rect16{4, 0, 8, 4}), 0);
    // The gaps are 4 - 1 = 3 columns and 5 - 1 = 4 rows, so 9 + 16 = 25. The pair above shares
    // column 4 and has no gap.
    EXPECT_EQ(rect_distance_squared(rect16{0, 0, 1, 1}, rect16{4, 5, 6, 6}), 25);
}

TEST_F(DrawFillTest, FillsOrderCornersAndClipOnEveryDepth) {
    for (int bits : {1, 4, 8, 16, 24, 32}) {
        image_object* im = make(8, 8, bits);
        draw_fill_rect(im, 5, 5, 2, 2, 0xFFFFFF);
        EXPECT_EQ(grid(im),
                  "........\n........\n..####..\n..####..\n..####..\n..####..\n........\n........\n")
            << bits;
        im->text.clip_rect = rect16{0, 0, 1, 1};
        draw_fill_rect(im, 4, 4, 7, 7, 0xFFFFFF);
        EXPECT_EQ(plat::surface_get_pixel(im->dc, 7, 7), 0u) << bits;
        // A clip rectangle reaching past the image is cut to it.
        im->text.clip_rect = rect16{-100, -100, 1000, 1000};
        draw_fill_rect(im, -50, -50, 500, 500, 0xFFFFFF);
        EXPECT_EQ(grid(im).find('.'), std::string::npos) << bits;
    }
    image_object* im = make(2, 1, 32);
    draw_fill_rect(im, 0, 0, 1, 0, 0x7F102030);  // the top byte goes into the pixel
    EXPECT_EQ(plat::surface_get_raw(im->dc, 1, 0), 0x7F102030u);
}

TEST_F(DrawFillTest, OutlinesGrowInwardOrOutward) {
    image_object* im = make(7, 7, 24);
    draw_box_outline(ctx, im, 1, 1, 5, 5, 1, 0xFFFFFF, true, false);
    EXPECT_EQ(grid(im), ".......\n.#####.\n.#...#.\n.#...#.\n.#...#.\n.#####.\n.......\n");
    im = make(7, 7, 24);
    // A negative thickness grows outward, starting one pixel outside the box: 2 to 4 gives a ring
    // at 1 to 5 and leaves the box itself black.
    draw_box_outline(ctx, im, 2, 2, 4, 4, -1, 0xFFFFFF, false, false);
    EXPECT_EQ(grid(im), ".......\n.#####.\n.#...#.\n.#...#.\n.#...#.\n.#####.\n.......\n");
    im = make(7, 7, 24);
    draw_box_outline(ctx, im, 1, 1, 5, 5, 2, 0xFFFFFF, true, false);
    EXPECT_EQ(grid(im), ".......\n.#####.\n.#####.\n.##.##.\n.#####.\n.#####.\n.......\n");
    // Huge thicknesses end: inward ones stop shrinking, outward ones leave the image.
    im = make(7, 7, 24);
    draw_box_outline(ctx, im, 1, 1, 5, 5, INT32_MAX, 0xFFFFFF, true, false);
    EXPECT_EQ(grid(im), ".......\n.#####.\n.#####.\n.#####.\n.#####.\n.#####.\n.......\n");
    draw_box_outline(ctx, im, 1000000, 1000000, 1000001, 1000001, -INT32_MAX, 0xFFFFFF, false, false);
    EXPECT_EQ(grid(im).find('.'), std::string::npos);
    // Thickness 0 draws nothing. Black on the now white image would show as dots if a ring were
    // drawn.
    draw_box_outline(ctx, im, 0, 0, 6, 6, 0, 0x000000, true, false);
    EXPECT_EQ(grid(im).find('.'), std::string::npos);
}

// The outline ring by ring, every ring walked: the oracle for the walk that skips
// rings drawing nothing new.
void oracle_outline(image_object* im, int64_t l, int64_t t, int64_t r, int64_t b, int64_t rings) {
    auto bar = [&](int64_t a, int64_t c, int64_t d, int64_t e) {
        for (int64_t y = std::max<int64_t>(c, 0); y <= std::min<int64_t>(e, image_header_height(im) - 1); y++)
            for (int64_t x = std::max<int64_t>(a, 0); x <= std::min<int64_t>(d, image_header_width(im) - 1); x++)
                plat::surface_set_pixel(im->dc, static_cast<int32_t>(x), static_cast<int32_t>(y), 0xFFFFFF);
    };
    for (int64_t i = 0; i < rings; i++) {
        bar(l, t, l, b);
        bar(r, t, r, b);
        // Width and height shrink separately, and each stops once its sides are equal or adjacent:
        // columns 1 and 5 become 2 and 4, then 3 and 3, and stay. The bars must be drawn before l,
        // r, t and b move.
        if (r - l > 1) bar(l + 1, t, r - 1, t), bar(l + 1, b, r - 1, b), l++, r--;
        if (b - t > 1) t++, b--;
    }
}

TEST_F(DrawFillTest, ThickOutlinesSkipOnlyRingsThatDrawNothingNew) {
    std::mt19937 rng(3);
    for (int round = 0; round < 3000; round++) {
        // Values run from -span / 2 to 3 * span / 2 - 1, so -20 to 59 for a span of 40, which puts
        // boxes inside, across and outside the image.
        auto c = [&](int span) { return static_cast<int32_t>(rng() % (2 * span)) - span / 2; };
        int span = round % 3 == 0 ? 400 : 40;
        int32_t x1 = c(span), y1 = c(span), x2 = c(span), y2 = c(span);
        int32_t t = 1 + static_cast<int32_t>(rng() % 300);
        image_object* got = make(12, 9, 24);
        image_object* want = make(12, 9, 24);
        got->text.clip_rect = want->text.clip_rect = rect16{-1000, -1000, 1000, 1000};
        draw_box_outline(ctx, got, x1, y1, x2, y2, t, 0xFFFFFF, true, false);
        oracle_outline(want, std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2), t);
        ASSERT_EQ(grid(got), grid(want)) << x1 << "," << y1 << " " << x2 << "," << y2 << " thickness " << t;
        // Both images go back each round so that 6000 of them do not pile up. Their handles leave
        // the list too, or TearDown would release them again.
        cell_release(cell_ref(got->handle));
        cell_release(cell_ref(want->handle));
        handles.resize(handles.size() - 2);
    }
    // A rectangle as large as the coordinates go with the largest thickness: the
    // rings that cross the image are the only ones walked.
    image_object* im = make(12, 9, 24);
    // The sides need about 1000000000 rings to reach column 0, and by then the top edge is far
    // below row 8. Only the top bars touch the image, filling rows 4 to 8.
    draw_box_outline(ctx, im, -1000000000, 4, 1000000000, 2000000000, INT32_MAX, 0xFFFFFF, true, false);
    image_object* want = make(12, 9, 24);
    oracle_outline(want, -20, 4, 40, 60, 30);  // the same pixels: the top rows from row 4 down
    EXPECT_EQ(grid(im), grid(want));
}

TEST_F(DrawFillTest, FilledImagesAndClipRegions) {
    uint32_t h = image_create_filled(ctx, 3, 2, 8, 0xFFFFFF);
    handles.push_back(h);
    EXPECT_EQ(grid(image_of(h)), "###\n###\n");
    image_object* im = make(4, 4, 24);
    im->text.clip_rect = rect16{1, 1, 2, 2};
    // The raster fill below does not go through draw_fill_rect, so the selected region is what
    // holds it to columns and rows 1 to 2.
    image_select_clip_region(im);
    plat::surface_fill_rect(im->dc, plat::RasterRect{0, 0, 4, 4}, 0xFFFFFF);
    image_release_clip_region(im);
    EXPECT_EQ(grid(im), "....\n.##.\n.##.\n....\n");
    EXPECT_EQ(im->text.clip_region, 0);
}

TEST_F(DrawFillTest, ToleranceFloodFillsTheSeedsArea) {
    // A checkerboard: tolerance 0 fills only the seed pixel's 4-connected area.
    image_object* im = make(4, 4, 24);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            if ((x + y) % 2) draw_fill_rect(im, x, y, x, y, 0xFFFFFF);
    flood_state st{};
    // The seed at 1,1 is black and its four neighbours are white, so with no tolerance the area is
    // one pixel. The result is a separate image that the test must release.
    draw_flood_begin(ctx, &st, im, 1, 1, 0, 0, 0, 0, 0.0);
    ASSERT_NE(st.result, nullptr);
    EXPECT_EQ(grid(st.result), "....\n.#..\n....\n....\n");
    handles.push_back(st.result->handle);
    // Full tolerance fills everything.
    flood_state all{};
    draw_flood_begin(ctx, &all, im, 0, 0, 0, 0, 0, 0, 100.0);
    handles.push_back(all.result->handle);
    EXPECT_EQ(grid(all.result), "####\n####\n####\n####\n");
    EXPECT_EQ(all.bounds.right, 3);
    EXPECT_EQ(all.bounds.bottom, 3);
    // Border mode stops at red and fills what it reaches.
    image_object* b = make(5, 3, 32);
    draw_fill_rect(b, 2, 0, 2, 2, 0xFF0000);
    flood_state border{};
    // The border colour has red in the low byte, while draw_fill_rect takes red in bits 16 to 23,
    // so 0x0000FF here matches the column drawn with 0xFF0000.
    draw_flood_begin(ctx, &border, b, 0, 1, 0, 0, 1, 0x0000FF, 0.0);
    handles.push_back(border.result->handle);
    EXPECT_EQ(grid(border.result), "##...\n##...\n##...\n");
    // A seed outside the image fills nothing; a clip rectangle reaching past the image
    // is cut to it.
    flood_state out{};
    b->text.clip_rect = rect16{-5, -5, 100, 100};
    draw_flood_begin(ctx, &out, b, 50, 1, 0, 0, 0, 0, 0.0);
    handles.push_back(out.result->handle);
    EXPECT_EQ(grid(out.result).find('#'), std::string::npos);
    EXPECT_EQ(flood_read_pixel(b, -1, 0), 0xFFFFFFFFu);
    EXPECT_EQ(flood_read_pixel(b, 2, 0), 0x0000FFu);  // red in the low byte
}
