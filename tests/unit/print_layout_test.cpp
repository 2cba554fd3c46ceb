// The layout words of the one-shot prints and the page rectangle they give.
#include "system/print/print_layout.h"

#include <vector>

#include "engine/sysvars.h"
#include "engine_fixture.h"

namespace {

class PrintLayoutTest : public EngineFixture {
protected:
    // Parses the words as a keyword's arguments (first to last).
    print_layout parse(const std::vector<value_cell>& args) {
        // The words are pushed last to first above a marker, so the first one ends on top, as in a
        // keyword call. The equal depth afterwards shows that parsing took every word and the
        // marker off the stack.
        int32_t depth = vm_depth(ctx);
        vm_push_marker(ctx);
        for (auto it = args.rbegin(); it != args.rend(); ++it) vm_push(ctx, *it);
        print_layout l = print_parse_layout(ctx, arg_unframe(ctx));
        EXPECT_EQ(vm_depth(ctx), depth);
        return l;
    }
};

struct layout_case {
    const char* what;
    std::vector<const char*> words;  // numbers are written as texts and read as numbers
    int32_t metric;
    print_page_metrics page;
    int32_t pw, ph;
    // Left, top, right and bottom in printer pixels, with right and bottom one past the last
    // pixel: a width of 640 from 0 ends at 640.
    print_rect want;
};

TEST_F(PrintLayoutTest, WordsGiveTheRectangles) {
    const print_page_metrics p600{600, 600, 4800, 6600};
    // For bestfit the smaller of 4800 / 640 = 7.5 and 6600 / 480 = 13.75 wins, giving 4800 x 3600;
    // centring adds (6600 - 3600) / 2 = 1500. Half the vertical resolution halves the height to
    // 1800. A size of 0 follows from the other side: 2 cm is 2 x 600 / 2.54 = 472 wide, so 354
    // high.
    const layout_case cases[] = {
        {"no words: one printer pixel a picture pixel", {}, 0, p600, 640, 480, {0, 0, 640, 480}},
        {"bestfit", {"bestfit"}, 0, p600, 640, 480, {0, 0, 4800, 3600}},
        {"bestfit centred", {"bestfit", "position", "center", "center"}, 0, p600, 640, 480, {0, 1500, 4800, 5100}},
        {"bestfit with unequal resolutions", {"bestfit"}, 0, {600, 300, 4800, 3300}, 640, 480, {0, 0, 4800, 1800}},
        {"stretch", {"stretch"}, 0, p600, 640, 480, {0, 0, 4800, 6600}},
        {"size in inches", {"size", "2", "0"}, 0, p600, 640, 480, {0, 0, 1200, 900}},
        {"size in centimetres", {"size", "2", "0"}, 1, p600, 640, 480, {0, 0, 472, 354}},
        {"sizepercent", {"sizepercent", "50", "0"}, 0, p600, 640, 480, {0, 0, 2400, 1800}},
        {"sizepixels", {"sizepixels", "100", "50"}, 0, p600, 640, 480, {0, 0, 100, 50}},
        {"position keeps the size", {"position", "right", "bottom"}, 0, p600, 640, 480, {4160, 6120, 4800, 6600}},
        {"position of a picture larger than the page", {"position", "right", "bottom"}, 0, p600, 6000, 8000,
         {0, 0, 6000, 8000}},
        {"position in inches", {"position", "1", "2"}, 0, p600, 640, 480, {600, 1200, 1240, 1680}},
        {"positionpercent", {"positionpercent", "50", "50"}, 0, p600, 640, 480, {2400, 3300, 3040, 3780}},
        {"positionpixels", {"positionpixels", "10", "20"}, 0, p600, 640, 480, {10, 20, 650, 500}},
        {"scale then position", {"2", "positionpixels", "10", "20"}, 0, p600, 640, 480, {10, 20, 1290, 980}},
        {"size as the last word", {"size"}, 0, p600, 640, 480, {0, 0, 4800, 6600}},
        {"size and a single value", {"size", "3"}, 0, p600, 640, 480, {0, 0, 1920, 1440}},
        {"a bare factor", {"2"}, 0, p600, 640, 480, {0, 0, 1280, 960}},
        {"two factors", {"2", "3"}, 0, p600, 640, 480, {0, 0, 1280, 1440}},
        {"a picture without a size counts as square", {"bestfit"}, 0, p600, 0, 0, {0, 0, 4800, 4800}},
    };
    for (const layout_case& c : cases) {
        // Set before the words are parsed and the rectangle is computed, and again for each case,
        // so that no case inherits the unit of the one before.
        ctx->sysvars[SV_printmetric] = cell_from_int32(c.metric);
        std::vector<value_cell> cells;
        // A word that starts with a digit is passed as an integer, so a negative number in the
        // table would arrive as text.
        for (const char* w : c.words) cells.push_back(w[0] >= '0' && w[0] <= '9' ? I(std::atoi(w)) : S(w));
        print_layout l = parse(cells);
        print_rect r{};
        ASSERT_TRUE(print_layout_rect(c.page, l, c.pw, c.ph, &r)) << c.what;
        EXPECT_EQ(r.left, c.want.left) << c.what;
        EXPECT_EQ(r.top, c.want.top) << c.what;
        EXPECT_EQ(r.right, c.want.right) << c.what;
        EXPECT_EQ(r.bottom, c.want.bottom) << c.what;
    }
}

TEST_F(PrintLayoutTest, NoLengthGivesNoRectangleAndUnknownWordsScale) {
    print_rect r{};
    // With both lengths 0 there is no side to derive the other from, unlike "size 2 0" above.
    EXPECT_FALSE(print_layout_rect({300, 300, 2400, 3300}, parse({S("sizepixels"), I(0), I(0)}), 10, 10, &r));
    // A word outside the table reads as a factor (its number, 0 here): no rectangle.
    EXPECT_FALSE(print_layout_rect({300, 300, 2400, 3300}, parse({S("Bestfit")}), 10, 10, &r));
}

}  // namespace
