// The readers against real writers and extractors: RTF documents written by pandoc read
// with the words unrtf extracts from them, and HTML pages written with Python's html
// tools read with the words Python's html.parser extracts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "graphics/graphics_record.h"
#include "graphics/image_object.h"
#include "pinned_fonts.h"
#include "present/text/rtf_reader.h"
#include "present/text/text_layout.h"

namespace {

// Only standard output is collected, and the exit status is dropped. A command that fails or
// cannot start shows up just as missing output, so callers check that the file they expected is
// not empty.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// The shell's own lookup takes a bare name searched on the PATH as well as a full path such as
// /usr/bin/python3.
bool have(const char* program) { return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0; }

// Splitting at any run of white space lets the comparison ignore where each tool wraps lines and
// how many blanks it leaves between words.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

class RichTextPeers : public EngineFixture {
protected:
    void SetUp() override {
        pin_test_fonts();
        EngineFixture::SetUp();
        graphics_state* g = ctx->graphics;
        // The new image is stored before the old handle is released, so the graphics state does
        // not name a released image in between. `im_` is fetched after that and is borrowed: the
        // state keeps the reference.
        uint32_t old = g->draw_image;
        g->draw_image = image_create(ctx, 64, 64, 32, 0, nullptr, nullptr, nullptr, nullptr);
        cell_release(cell_ref(old));
        im_ = image_get_current(ctx);
        ASSERT_NE(im_, nullptr);
        // The process number keeps test programs running at the same time apart. Tests within one
        // process share the path in turn, as TearDown removes it.
        dir_ = testing::TempDir() + "/rich_peers_" + std::to_string(getpid());
        std::system(("mkdir -p '" + dir_ + "'").c_str());
    }
    void TearDown() override {
        std::system(("rm -rf '" + dir_ + "'").c_str());
        EngineFixture::TearDown();
    }
    // The text our reader gives, tabs and line breaks as blanks.
    std::string read_all(const std::string& text) {
        text_state* ts = &im_->text;
        std::string out;
        int32_t pos = 0;
        text_span span{reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size())};
        // The reader moves `pos` on itself. The count is a backstop that ends the loop if the end
        // code never comes, and a script error ends it early with the text read so far.
        for (int n = 0; n < 1000000 && ctx->stop_code == 0; n++) {
            int32_t c = text_read_char(ctx, span, &pos, ts, im_, true, false, &ts->parse_state);
            if (c == TEXT_END) break;
            // The reader relies on its caller for this flag, so it must be set after each code and
            // before the next read.
            ts->parse_state.line_start = c == TEXT_NEWLINE;
            out += c == TEXT_NEWLINE || char_is_tab(c) ? ' ' : static_cast<char>(c);
        }
        return out;
    }
    // The stream is a temporary, so the file is flushed and closed when the statement ends, before
    // any command reads it.
    void write(const std::string& name, const std::string& text) { std::ofstream(dir_ + "/" + name) << text; }
    // A file that cannot be opened reads as an empty string, which the tests take as a failed
    // conversion.
    std::string slurp(const std::string& name) {
        std::ifstream in(dir_ + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    image_object* im_ = nullptr;
    std::string dir_;
};

TEST_F(RichTextPeers, PandocRtfReadsAsUnrtfExtracts) {
    if (!have("pandoc") || !have("unrtf")) GTEST_SKIP() << "pandoc or unrtf is not installed (scripts/setup)";
    // (Hyperlinks are left out: unrtf shows a field's instruction where the reader shows
    // its result.)
    const char* documents[] = {
        "# A title\n\nA first *paragraph* with **bold**, `code` and caf\xc3\xa9 \xe2\x80\x9cquotes\xe2\x80\x9d.\n\n"
        "- one item\n- two item\n    - nested\n\n1. first\n2. second\n\nBraces {x} and a back\\\\slash; done.\n",
        "Plain words only, in one paragraph\nthat wraps onto a second source line.\n\n> quoted text\n\n"
        "| a | b |\n|---|---|\n| 1 | 2 |\n\nA **strong** word and a footnote.[^1]\n\n[^1]: The note.\n",
    };
    int i = 0;
    for (const char* md : documents) {
        std::string n = std::to_string(i++);
        write(n + ".md", md);
        // With -s pandoc writes a complete document with its RTF header, not just a fragment.
        run("pandoc -s -t rtf '" + dir_ + "/" + n + ".md' -o '" + dir_ + "/" + n + ".rtf'");
        std::string rtf = slurp(n + ".rtf");
        ASSERT_FALSE(rtf.empty());
        // unrtf's text: its header lines dropped.
        std::string extracted, line;
        std::istringstream lines(run("unrtf --text '" + dir_ + "/" + n + ".rtf' 2>/dev/null"));
        // The newline that getline removes is put back, or the last word of one line would join
        // the first of the next.
        while (std::getline(lines, line))
            if (line.rfind("###", 0) != 0 && line.rfind("-----------------", 0) != 0) extracted += line + "\n";
        im_->text.rtf = 1;
        // `read_all` reads nothing while a stop code is set, so an error left by one document
        // would empty the next.
        ctx->stop_code = 0;
        std::string ours = read_all(rtf);
        EXPECT_EQ(ctx->stop_code, 0) << rtf;
        EXPECT_EQ(words(ours), words(extracted)) << rtf << "\n--- ours:\n" << ours << "\n--- unrtf:\n" << extracted;
    }
}

TEST_F(RichTextPeers, PythonHtmlReadsAsHtmlParserExtracts) {
    if (!have("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
    // A page written with html.escape, and html.parser's text of it (the title left
    // out, as the reader drops it), both in Latin-1.
    write("make.py",
          "import html, sys\n"
          "body = ['Fish & chips < 5 > 3', 'caf\\u00e9 na\\u00efve', 'tabs\\tand\\n  lines']\n"
          "page = '<html><head><title>' + html.escape('The title') + '</title></head><body>'\n"
          "page += '<!-- a comment -->'\n"
          "page += ''.join('<p>' + html.escape(t, quote=False) + '</p>' for t in body)\n"
          "page += '<ul><li>one</li><li><b>two</b> <i>three</i></li></ul>'\n"
          "page += '<p>&eacute;t&eacute; &copy; 2024 &#65;&#66; <font color=\"#ff0000\">red</font> '\n"
          "page += '<a href=\"gosub here\">a link</a><br>end&nbsp;of page</p></body></html>'\n"
          "open(sys.argv[1], 'w', encoding='latin-1').write(page)\n");
    // This mirrors the reader's habits: the title is dropped, a list item starts with a bullet,
    // and no-break spaces become plain ones, since `words` would not split at them. Each end tag
    // adds a blank, so inline end tags in the page need a blank or break after them: "<b>b</b>c"
    // would give two words here but one from the reader.
    write("text.py",
          "import html.parser, sys\n"
          "class P(html.parser.HTMLParser):\n"
          "    def __init__(self):\n"
          "        super().__init__(convert_charrefs=True)\n"
          "        self.out = []\n"
          "        self.title = False\n"
          "    def handle_starttag(self, tag, attrs):\n"
          "        self.title |= tag == 'title'\n"
          "        if tag == 'li': self.out.append(' \\u00b7 ')\n"
          "    def handle_endtag(self, tag):\n"
          "        if tag == 'title': self.title = False\n"
          "        self.out.append(' ')\n"
          "    def handle_data(self, d):\n"
          "        if not self.title: self.out.append(d)\n"
          "p = P()\n"
          "p.feed(open(sys.argv[1], encoding='latin-1').read())\n"
          "sys.stdout.buffer.write(''.join(p.out).replace('\\u00a0', ' ').encode('latin-1'))\n");
    run("/usr/bin/python3 '" + dir_ + "/make.py' '" + dir_ + "/page.html'");
    std::string page = slurp("page.html");
    ASSERT_FALSE(page.empty());
    std::string extracted = run("/usr/bin/python3 '" + dir_ + "/text.py' '" + dir_ + "/page.html'");
    im_->text.html = 1;
    std::string ours = read_all(page);
    // Both sides are Latin-1 bytes, one per character, so they compare directly without any
    // conversion.
    EXPECT_EQ(words(ours), words(extracted)) << page << "\n--- ours:\n" << ours << "\n--- html.parser:\n" << extracted;
    EXPECT_EQ(ctx->stop_code, 0);
}

}  // namespace
