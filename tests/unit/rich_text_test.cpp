// The HTML and RTF readers: the codes they give for small documents, the text state
// after tags and control words, indents and tab advances, the errors of malformed RTF,
// and how they lay out and draw with a small font of known widths.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/array_record.h"
#include "engine/variables.h"
#include "engine_fixture.h"
#include "graphics/graphics_record.h"
#include "graphics/image_object.h"
#include "pinned_fonts.h"
#include "platform/raster/shapes.h"
#include "platform/raster/surface.h"
#include "present/fonts/font_object.h"
#include "present/text/rtf_reader.h"
#include "present/text/text_layout.h"

namespace {

// Cells 3 x 4, every glyph fills its cell; "a" advances 4, a space 2, lines are 4
// high with a gap of 1.
uint32_t make_font() {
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
    uint32_t h = font_new(total, &head);
    font_object* f = font_of(h);
    for (int c = 33; c < 256; c++)
        for (int y = 0; y < 4; y++) f->glyph_data[(c - 32) * f->cell_bytes + y * f->row_bytes] = 0xE0;
    return h;
}

class RichText : public EngineFixture {
protected:
    void SetUp() override {
        pin_test_fonts();
        EngineFixture::SetUp();
        font_ = make_font();
        graphics_state* g = ctx->graphics;
        uint32_t old = g->draw_image;
        g->draw_image = image_create(ctx, 24, 16, 32, 0, nullptr, nullptr, nullptr, nullptr);
        cell_release(cell_ref(old));
        im_ = image_get_current(ctx);
        ASSERT_NE(im_, nullptr);
        ts_ = &im_->text;
        text_state_set_font(im_, ts_, font_, true);
        ts_->colour = 0xFFFFFF;
        ts_->resolution_x = ts_->resolution_y = 96;
    }
    void TearDown() override {
        cell_release(cell_ref(font_));
        EngineFixture::TearDown();
    }
    static text_span span(const std::string& s) {
        return {reinterpret_cast<const uint8_t*>(s.data()), static_cast<int32_t>(s.size())};
    }
    // Reads a whole text as the layout does (the line-start flag set after each line
    // break), writing the codes out: a line break as "\n", the list-item tab as ">",
    // the RTF tab as "T", the bullet as "*"; `after` runs after each code.
    template <typename F>
    std::string codes(const std::string& text, F after) {
        std::string out;
        int32_t pos = 0;
        ts_->parse_state.line_start = 1;
        for (int n = 0; n < 100000 && ctx->stop_code == 0; n++) {
            int32_t c = text_read_char(ctx, span(text), &pos, ts_, im_, true, false, &ts_->parse_state);
            if (c == TEXT_END) break;
            ts_->parse_state.line_start = c == TEXT_NEWLINE;
            out += c == TEXT_HTML_TAB ? std::string(">")
                   : c == TEXT_RTF_TAB ? std::string("T")
                   : c == HTML_BULLET  ? std::string("*")
                                       : std::string(1, static_cast<char>(c));
            after(c);
        }
        return out;
    }
    std::string codes(const std::string& text) {
        return codes(text, [](int32_t) {});
    }
    std::string grid(int rows) {
        std::string out;
        for (int y = 0; y < rows; y++) {
            for (int x = 0; x < im_->dc->width; x++) {
                uint32_t p = plat::surface_get_pixel(im_->dc, x, y) & 0xFFFFFF;
                out += p == 0xFFFFFF ? '#' : p == 0 ? '.' : p == 0xFF0000 ? 'r' : '?';
            }
            out += '\n';
        }
        return out;
    }
    void draw(const std::string& s) {
        text_draw(ctx, ts_, im_, span(s), 0, false, ts_->clip_rect.left, ts_->clip_rect.right);
    }
    // Makes the test font the one the tags select by that cache name.
    void alias_font(const char* name) {
        value_cell* v = variable_global(ctx, S(name));
        cell_addref(cell_ref(font_));
        cell_store(v, cell_ref(font_));
    }
    font_object* cached_font(const char* name) {
        value_cell* v = variable_find(ctx, S(name));
        return v ? font_of_cell(*v) : nullptr;
    }
    uint32_t font_ = NIL_HANDLE;
    image_object* im_ = nullptr;
    text_state* ts_ = nullptr;
};

TEST_F(RichText, HtmlCodes) {
    ts_->html = 1;
    struct html_case {
        const char* text;
        const char* codes;
    };
    const html_case cases[] = {
        {"a  \r\n b", "a b"},
        {"  lead", "lead"},
        {"x<!-- c -->y", "xy"},
        {"x<!-- c --!>y", "xy"},
        {"x<!-- never ends", "x"},
        {"&amp;&#65;&zz;", "&A&zz;"},
        {"a&nbsp;&NBSP;b", "a  b"},
        {"a &nbsp;b", "a  b"},
        {"a<br>b<p>c</p>d", "a\nb\nc\nd"},
        {"a<br/>b", "a\nb"},
        {"<title>T x</title>a", "a"},
        {"<blink>a</blink> <x123456789012345678>b", "a b"},
        {"a\tb", "a b"},
        {"<ol><li>one<li>two</ol>", "\n1.>one\n2.>two\n"},
        {"<ul><li>x</ul>", "\n*>x\n"},
        {"<li>x", "*>x"},
        {"a<img>b", "ab"},
        {"a <", "a "},
        {"<a href='x", ""},
        {"\xe9\x80", "\xe9\x80"},
    };
    for (const html_case& c : cases) EXPECT_EQ(codes(c.text), c.codes) << c.text;
    ts_->html_tabs = 1;
    EXPECT_EQ(codes("a\tb"), "a\tb");
    EXPECT_EQ(ctx->stop_code, 0);
}

TEST_F(RichText, HtmlTagsChangeTheState) {
    ts_->html = 1;
    // Two blanks before a bold tag give one blank, and the letter after it is bold.
    std::vector<int> bold;
    EXPECT_EQ(codes("a  <b>b</b>c", [&](int32_t) { bold.push_back(ts_->html_bold); }), "a bc");
    EXPECT_EQ(bold, (std::vector<int>{0, 0, 1, 0}));
    font_object* f = cached_font("timesnewroman4b");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->logfont.weight, 700);
    EXPECT_EQ(f->logfont.height, -18);  // size 4 is 14 points
    // Body colours, the link colour, and links: coloured, underlined, undone at the end.
    std::vector<uint32_t> colours;
    std::vector<int> underline;
    codes("<body text=\"#ff0000\" bgcolor=blue link=lime vlink=x>r<a href=x>l</a>r",
          [&](int32_t) {
              colours.push_back(ts_->colour);
              underline.push_back(ts_->html_underline);
          });
    EXPECT_EQ(colours, (std::vector<uint32_t>{0xFF0000, 0x00FF00, 0xFF0000}));
    EXPECT_EQ(underline, (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(ts_->back_colour, 0x0000AAu);  // the colour names' blue
    // A link without a colour from the body is blue; an "a" without href still balances.
    colours.clear();
    codes("<html>k<a>l</a>k<a href=q><a href=r>m</a>k</a>", [&](int32_t) { colours.push_back(ts_->colour); });
    EXPECT_EQ(colours, (std::vector<uint32_t>{0, 0xFF, 0, 0xFF, 0}));
    // Font size 7 at 96 dpi is a font of height -48.
    codes("<font size=7>x</font>");
    f = cached_font("timesnewroman7");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->logfont.height, -48);
    EXPECT_EQ(ts_->html_font_size, 4);
}

TEST_F(RichText, HtmlStacksAreBounded) {
    ts_->html = 1;
    // Sixteen nested font tags and more: the oldest saved values go, the rest unwind.
    std::string text;
    for (int i = 1; i <= 20; i++) text += "<font color=" + std::to_string(i) + ">" + "x";
    std::vector<uint32_t> colours;
    for (int i = 1; i <= 20; i++) text += "</font>y";
    codes(text, [&](int32_t c) {
        if (c == 'y') colours.push_back(ts_->colour);
    });
    ASSERT_EQ(colours.size(), 20u);
    EXPECT_EQ(colours[0], 19u);
    EXPECT_EQ(colours[13], 6u);
    EXPECT_EQ(colours[14], 5u);  // the values saved before were dropped
    EXPECT_EQ(colours[19], 5u);
    // A face longer than its saved room is cut there when put back.
    std::string longface(200, 'F');
    codes("<font face=\"" + longface + "\"><font face=Arial>x</font>y");
    EXPECT_EQ(std::strlen(ts_->html_face), 95u);
    // Lists nested past their levels keep reading and unwind to no list.
    text.clear();
    for (int i = 0; i < 40; i++) text += "<ul><li>i";
    for (int i = 0; i < 40; i++) text += "</ul>";
    text += "<li>z";
    std::string out = codes(text);
    EXPECT_EQ(ts_->rich.list_depth, 0);
    EXPECT_EQ(out.substr(out.size() - 3), "*>z");
    // A full push-back stack drops further codes.
    for (int i = 0; i < RICH_PUSH_ROOM + 10; i++) rich_push_code(&ts_->rich, 'q');
    EXPECT_EQ(ts_->rich.push_count, RICH_PUSH_ROOM);
}

TEST_F(RichText, HtmlIndentsAndItemTabs) {
    ts_->html = 1;
    rich_text_state& rs = ts_->rich;
    rs.list_depth = 2;
    rs.in_item = 1;
    ts_->parse_state.line_start = 1;
    // Half an inch a level; the bullet a quarter inch left of the item text.
    EXPECT_EQ(html_line_indent(ts_, 10), 10 + 96 - 24);
    EXPECT_EQ(rs.item_indent, 106);
    EXPECT_EQ(html_item_tab(ts_, 90), 16);
    EXPECT_EQ(html_item_tab(ts_, 110), 0);
    rs.in_item = 0;
    EXPECT_EQ(html_line_indent(ts_, 0), 96);
    EXPECT_EQ(html_item_tab(ts_, 0), 0);
    ts_->resolution_x = 0;  // no resolution: 96 dpi
    rs.list_depth = 1;
    EXPECT_EQ(html_line_indent(ts_, 0), 48);
    EXPECT_EQ(html_parse_color("#00ff80"), 0x00FF80u);
    EXPECT_EQ(html_parse_color("lime"), 0x00FF00u);
    EXPECT_EQ(html_parse_color("0x123"), 0x123u);
    EXPECT_EQ(html_parse_color("77"), 77u);
}

TEST_F(RichText, RtfCodes) {
    ts_->rtf = 1;
    struct rtf_case {
        const char* text;
        const char* codes;
    };
    const rtf_case cases[] = {
        {"{\\rtf1 Hello}", "Hello"},
        {"{\\rtf1\\ansi\r\n two\r\nlines}", " twolines"},
        {"{\\rtf1 caf\\'e9}", "caf\xe9"},
        {"{\\rtf1 a\\tab b\\line c\\\\\\{\\}\\ldblquote\\rdblquote}", "aTb\nc\\{}\"\""},
        {"{\\rtf1 {\\*\\unknownword hidden}shown}", "shown"},
        {"{\\rtf1 {\\*\\pntxta x}{\\comment gone}y}", "y"},
        {"{\\rtf1 a\\par b}", "a\nb"},
        {"{\\rtf1 \\bin3 {}\\x}", "{}\\x"},
        {"{\\rtf1 \\unknown12 x\\-y}", "xy"},
        {"{\\rtf1{\\info{\\title T}{\\author A}}z}", "z"},
        {"{\\rtf1 \\fs99999999999999999999999 big}", "big"},
    };
    for (const rtf_case& c : cases) {
        EXPECT_EQ(codes(c.text), c.codes) << c.text;
        EXPECT_EQ(ctx->stop_code, 0) << c.text;
    }
    // An overlong control word is an unknown word, read to its end.
    EXPECT_EQ(codes("{\\rtf1 \\" + std::string(200, 'q') + "99 x}"), "x");
    EXPECT_STREQ(ts_->rich.title, "");
    codes("{\\rtf1{\\info{\\title The T}{\\author Ann}}z}");
    EXPECT_STREQ(ts_->rich.title, "The T");
    EXPECT_STREQ(ts_->rich.author, "Ann");
}

TEST_F(RichText, RtfErrorsStopTheScript) {
    ts_->rtf = 1;
    struct error_case {
        std::string text;
        int32_t stop;
    };
    const error_case cases[] = {
        {"{\\rtf1 a}}", 1},
        {std::string(17, '{') + "x" + std::string(17, '}'), 2},
        {"{\\rtf1 open", 3},
        {"{\\rtf1 \\'zz}", 4},
        {"{\\rtf1 \\", 7},
        {"{\\rtf1 \\b", 7},
    };
    for (const error_case& c : cases) {
        ctx->stop_code = 0;
        codes(c.text);
        EXPECT_EQ(ctx->stop_code, c.stop) << c.text;
    }
    ctx->stop_code = 0;
}

TEST_F(RichText, RtfTablesAndFormat) {
    ts_->rtf = 1;
    const std::string head =
        "{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\froman Times New Roman;}}"
        "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}";
    std::vector<uint32_t> colours;
    codes(head + "\\f1\\cf1 a\\cf2 b{\\cf1 c}d\\cf99 e}", [&](int32_t) { colours.push_back(ts_->colour); });
    const rich_text_state& rs = ts_->rich;
    ASSERT_EQ(rs.font_count, 2);
    EXPECT_STREQ(rs.fonts[0].face, "Arial");
    EXPECT_EQ(rs.fonts[0].family, 2);
    EXPECT_STREQ(rs.fonts[1].face, "Times New Roman");
    ASSERT_EQ(rs.colour_count, 3);
    EXPECT_EQ(rs.colours[1], 0xFF0000u);
    // A colour index beyond the table keeps the colour.
    EXPECT_EQ(colours, (std::vector<uint32_t>{0xFF0000, 0xFF, 0xFF0000, 0xFF, 0xFF}));
    EXPECT_NE(cached_font("timesnewroman24"), nullptr);
    // The first format is always applied: "\f0" alone selects its font at 12 points.
    codes(head + "\\f0 x}");
    font_object* f = cached_font("arial24");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->logfont.height, -16);
    EXPECT_EQ(ts_->font_ref, f->self_ref);
    EXPECT_EQ(std::string(font_of(ts_->font_ref)->logfont.face), "Arial");
    // A font number beyond the table keeps the font; bold in a group ends with it.
    uint32_t before = ts_->font_ref;
    codes("{\\rtf1\\f5 x}");
    EXPECT_EQ(ts_->font_ref, before);
    std::vector<int> bold;
    codes(head + "{\\b w}\\par v}", [&](int32_t) { bold.push_back(ts_->rich.chr.bold); });
    EXPECT_EQ(bold, (std::vector<int>{1, 0, 0}));
    EXPECT_EQ(std::string(font_of(ts_->font_ref)->logfont.face), "Arial");
    EXPECT_EQ(font_of(ts_->font_ref)->logfont.weight, 400);
    // More fonts and colours than the tables hold are dropped.
    std::string many = "{\\rtf1{\\fonttbl";
    for (int i = 0; i < 40; i++) many += "{\\f" + std::to_string(i) + " F" + std::to_string(i) + ";}";
    many += "}{\\colortbl";
    for (int i = 0; i < 120; i++) many += "\\red1;";
    many += "}x}";
    codes(many);
    EXPECT_EQ(ts_->rich.font_count, RTF_FONTS);
    EXPECT_EQ(ts_->rich.colour_count, RTF_COLOURS);
}

TEST_F(RichText, RtfNumberingIndentsAndTabs) {
    ts_->rtf = 1;
    // A bullet after the numbering tabs, in a text that always fits its room.
    std::string out = codes("{\\rtf1\\pard\\pn\\pnindent1000\\pnf0{\\pntxtb\\'b7}\\par item\\par next}");
    ASSERT_GE(out.size(), 12u);
    EXPECT_EQ(out.substr(0, 2), "\nT");
    EXPECT_NE(out.find("*Titem\n"), std::string::npos) << out;
    EXPECT_NE(out.find("*Tnext"), std::string::npos) << out;
    size_t tabs = out.find('*') - 1;
    EXPECT_LE(tabs, 63u);
    EXPECT_EQ(ctx->stop_code, 0);
    // Tab stops 720 and 2160 twips at 96 dpi; without stops every half inch; at a
    // resolution of 1 every pixel.
    std::vector<int32_t> advances;
    codes("{\\rtf1\\tx720\\tx2160 x\\pard\\tx0 y}", [&](int32_t c) {
        if (c == 'x')
            for (int32_t x : {100, 150, 10}) advances.push_back(rtf_tab_advance_at(ts_, x));
        if (c == 'y') advances.push_back(rtf_tab_advance_at(ts_, 5));
    });
    EXPECT_EQ(advances, (std::vector<int32_t>{44, 0, 38, 0}));
    codes("{\\rtf1 x}");
    EXPECT_EQ(rtf_tab_advance_at(ts_, 10), 38);
    EXPECT_EQ(rtf_tab_advance_at(ts_, 48), 48);
    EXPECT_EQ(rtf_tab_advance_at(ts_, -5), 5);
    ts_->resolution_x = 1;
    EXPECT_EQ(rtf_tab_advance_at(ts_, 5), 1);
    ts_->resolution_x = 96;
    // The first-line indent moves a paragraph's first line only.
    std::vector<int32_t> starts;
    codes("{\\rtf1\\li1440\\fi720 ab\\par c}", [&](int32_t c) {
        if (c != TEXT_NEWLINE) {
            ts_->parse_state.line_start = 1;
            starts.push_back(rtf_line_indent(ts_, 0));
        }
    });
    EXPECT_EQ(starts, (std::vector<int32_t>{144, 96, 144}));
}

TEST_F(RichText, LaysOutHtmlAndRtf) {
    ts_->html = 1;
    ts_->clip_rect = {0, 0, 23, 15};
    // Collapsed blanks, an entity and a line break.
    draw("a &amp;<br>\n a");
    EXPECT_EQ(grid(10),
              "###...###...............\n"
              "###...###...............\n"
              "###...###...............\n"
              "###...###...............\n"
              "........................\n"
              "###.....................\n"
              "###.....................\n"
              "###.....................\n"
              "###.....................\n"
              "........................\n");
    ts_->html = 0;
    ts_->rtf = 1;
    plat::surface_fill_rect(im_->dc, {0, 0, 24, 16}, 0);
    ts_->cursor_x = ts_->cursor_y = 0;
    // Centred from the first line on; a tab stop at 8 pixels (120 twips at 96 dpi).
    draw("{\\rtf1\\qc aa\\par\\ql\\tx120 a\\tab a}");
    EXPECT_EQ(grid(9),
              "........###.###.........\n"
              "........###.###.........\n"
              "........###.###.........\n"
              "........###.###.........\n"
              "........................\n"
              "###.....###.............\n"
              "###.....###.............\n"
              "###.....###.............\n"
              "###.....###.............\n");
    EXPECT_EQ(ctx->stop_code, 0);
}

// What the hotspot keyword was called with, as text: the name, the position words and
// numbers, "label", then the action (an array as "label(values)").
std::vector<std::string> g_hotspots;

std::string cell_text(value_cell c) {
    if (cell_is_int(c)) return std::to_string(cell_int64(c));
    if (array_object* a = array_of(c)) {
        std::string out = cell_text(a->label) + "(";
        for (int32_t i = 0; i < a->count; i++) out += (i ? "," : "") + cell_text(a->entries[i].value);
        return out + ")";
    }
    int32_t len = 0;
    const uint8_t* b = obj_bytes(c, &len);
    return b ? std::string(reinterpret_cast<const char*>(b), static_cast<size_t>(len)) : "?";
}

void record_hotspot(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    std::string call;
    for (int32_t i = 0; i < n; i++) call += (i ? " " : "") + cell_text(ctx->stack_top[i]);
    g_hotspots.push_back(call);
    arg_drop(ctx, n);
}

TEST_F(RichText, LinksBecomeHotspotsOncePerText) {
    const keyword_entry hotspot{"hotspot", record_hotspot};
    keyword_register_table(&hotspot, 1);
    g_hotspots.clear();
    ts_->html = 1;
    ts_->clip_rect = {0, 0, 23, 15};
    std::snprintf(ts_->owner_name, sizeof ts_->owner_name, "%s", "pic");
    alias_font("timesnewroman4");
    alias_font("timesnewroman4u");
    // A link that wraps far from its first line gives two areas; a web address opens
    // the page, other hrefs are the words of a script action.
    const std::string text = "aaa <a href=\"gosub there\">aa aaaa</a> <a href=\"http://x/\">a</a>";
    draw(text);
    std::vector<std::string> first = g_hotspots;
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0], "pic_htmlhot1 position 14 0 20 3 label gosub there");
    EXPECT_EQ(first[1], "pic_htmlhot2 position 0 5 14 8 label gosub there");
    EXPECT_EQ(first[2], "pic_htmlhot3 position 18 5 20 8 label netopenwebpage(http://x/)");
    EXPECT_EQ(ts_->link_count, 3);
    // The same text drawn again redefines its hotspots instead of adding more.
    g_hotspots.clear();
    ts_->cursor_x = ts_->cursor_y = 0;
    draw(text);
    EXPECT_EQ(g_hotspots, first);
    EXPECT_EQ(ts_->link_count, 3);
    // Another text numbers on; a call in the href becomes a labelled array.
    g_hotspots.clear();
    ts_->cursor_x = ts_->cursor_y = 0;
    draw("<a href=\"show:(one, two) end\">a</a>");
    ASSERT_EQ(g_hotspots.size(), 1u);
    EXPECT_NE(g_hotspots[0].find("pic_htmlhot4 "), std::string::npos);
    EXPECT_NE(g_hotspots[0].find("label show(one,two) end"), std::string::npos) << g_hotspots[0];
    // A copy owns none of them; an image without an owner name names its own links.
    text_state copy;
    text_state_copy(&copy, ts_);
    EXPECT_EQ(copy.link_count, 0);
    text_state_release(ctx, &copy);
    g_hotspots.clear();
    ts_->owner_name[0] = 0;
    ts_->cursor_x = ts_->cursor_y = 0;
    draw("<a href=x>a</a>");
    ASSERT_EQ(g_hotspots.size(), 1u);
    EXPECT_EQ(g_hotspots[0].rfind("_image", 0), 0u) << g_hotspots[0];
}

TEST_F(RichText, InlineImages) {
    // A 2 x 2 red image named "pic", drawn at the cursor on the line's bottom and
    // scaled into its box when a size is given; a missing source draws nothing.
    uint32_t pic = image_create(ctx, 2, 2, 32, 0, nullptr, nullptr, nullptr, nullptr);
    plat::surface_fill_rect(image_of(pic)->dc, {0, 0, 2, 2}, 0xFF0000);
    cell_store(variable_global(ctx, S("pic")), cell_ref(pic));
    ts_->html = 1;
    ts_->clip_rect = {0, 0, 23, 15};
    draw("a<img src=pic>a<img src=pic width=3 height=1 hspace=1>a<img>a");
    EXPECT_EQ(grid(5),
              "###...###......###.###..\n"
              "###...###......###.###..\n"
              "###.rr###......###.###..\n"
              "###.rr###..rrr.###.###..\n"
              "........................\n");
}

TEST_F(RichText, HostileTextsEnd) {
    ts_->clip_rect = {0, 0, 23, 15};
    ts_->scroll = 0;
    // Deep list indents wider than the line, and an item tab past it, still move on.
    ts_->html = 1;
    std::string deep;
    for (int i = 0; i < 40; i++) deep += "<ul>";
    deep += "<li>x<li>y<li>z";
    draw(deep);
    text_height(ctx, ts_, span(deep), 24, 0);
    ts_->html = 0;
    ts_->rtf = 1;
    draw("{\\rtf1\\li99999999\\fi-99999999\\tx1 a\\tab\\tab b\\par c}");
    draw("{\\rtf1\\pard\\pn\\pnindent2147483647{\\pntxtb xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx}\\par a}");
    EXPECT_EQ(ctx->stop_code, 0);
}

}  // namespace
