// The clipboard headless: texts put and read back, pictures as packed DIBs (depths,
// palettes, rows, the BMP and PNG forms other programs get) and DIBs whose headers do
// not match their bytes.
#include <cstring>
#include <string>
#include <vector>

#include "engine/variables.h"
#include "engine_fixture.h"
#include "graphics/codec_io.h"
#include "graphics/image_object.h"
#include "platform/clipboard.h"
#include "system/clipboard.h"

namespace {

// The length comes from the object, so a NUL inside a text is kept and a text not cut at its NUL
// would fail the comparison. A cell without bytes gives the same empty string as an empty text.
std::string text_of(value_cell c) {
    int32_t len = 0;
    const uint8_t* b = obj_bytes(c, &len);
    return b ? std::string(reinterpret_cast<const char*>(b), static_cast<size_t>(len)) : std::string();
}

// A packed DIB: header, colour table, rows.
std::vector<uint8_t> dib(int32_t width, int32_t height, int32_t bits, uint32_t used, std::vector<uint32_t> table,
                         std::vector<uint8_t> rows, uint32_t compression = 0, uint32_t header_size = 40) {
    // The vector starts as zeros, so header fields not written below read as 0. A header_size
    // under 36 would put the write at offset 32 past the end.
    std::vector<uint8_t> d(header_size);
    put_le32(d.data(), header_size);
    put_le32(d.data() + 4, static_cast<uint32_t>(width));
    // A negative height keeps its two's complement bits through the cast; that is how a DIB says
    // its first row is the top one.
    put_le32(d.data() + 8, static_cast<uint32_t>(height));
    put_le16(d.data() + 12, 1);
    put_le16(d.data() + 14, static_cast<uint32_t>(bits));
    put_le32(d.data() + 16, compression);
    put_le32(d.data() + 32, used);
    // Entries go in little-endian, so 0x0000FF is stored as FF 00 00 00, blue first. With
    // compression 3 the same place holds the three channel masks.
    for (uint32_t e : table) {
        uint8_t b[4];
        put_le32(b, e);
        d.insert(d.end(), b, b + 4);
    }
    // Nothing is padded here: the caller gives rows already filled up to a multiple of 4 bytes.
    d.insert(d.end(), rows.begin(), rows.end());
    return d;
}

// Starts each test with an empty clipboard, so no test sees what an earlier one put there, and
// keeps in held the references that must last until the test ends.
class Clipboard : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        plat::clipboard_clear();
    }
    // clipboardgettext's answer: the text, or "<nil>".
    std::string get_text() {
        EXPECT_EQ(call(kw_clipboardgettext, {I(7)}), 1);
        std::string s = cell_is_nil(ctx->stack_top[0]) ? "<nil>" : text_of(ctx->stack_top[0]);
        vm_pop(ctx);
        return s;
    }
    // clipboardgetimage's image (a reference the caller releases), or null.
    image_object* get_image() {
        EXPECT_EQ(call(kw_clipboardgetimage, {}), 1);
        value_cell c = ctx->stack_top[0];
        // The reference is taken before the pop, which could otherwise drop the last one and free
        // the image. It then belongs to held, so TearDown releases it and a test must not.
        cell_addref(c);
        vm_pop(ctx);
        held.push_back(c);
        return image_of_cell(c);
    }
    // The held references go back before the base fixture takes the engine down.
    void TearDown() override {
        for (value_cell c : held) cell_release(c);
        EngineFixture::TearDown();
    }
    // A new image with distinct pixels in every row.
    image_object* make(int32_t w, int32_t h, int32_t bits, int32_t palette_count = 0, const uint32_t* palette = nullptr) {
        uint32_t handle = image_create(ctx, w, h, bits, palette_count, palette, nullptr, nullptr, nullptr);
        image_object* im = image_of(handle);
        // The fill runs over the whole stride, padding included. As 7 is odd, byte values repeat
        // only after 256 bytes: with a stride of 40, row 0 starts with 3 and row 1 with 27, so
        // swapped rows would show.
        for (int32_t i = 0; i < h * im->stride; i++) im->pixels[i] = static_cast<uint8_t>(i * 7 + 3);
        held.push_back(cell_ref(handle));
        return im;
    }
    std::vector<value_cell> held;
};

TEST_F(Clipboard, TextsReadBackAsPut) {
    struct Case {
        std::vector<value_cell> args;
        const char* want;
    };
    // A number is put as its decimal text, arguments after the first are ignored, and the byte E9
    // comes back as it went in. The empty text follows a put one, so its nil also shows that the
    // earlier text is gone.
    const Case cases[] = {
        {{S("abc")}, "abc"},
        {{I(42), S("ignored")}, "42"},
        {{S("caf\xE9")}, "caf\xE9"},
        {{S("")}, "<nil>"},  // an empty text reads back as nil
        {{}, "<nil>"},
    };
    for (const Case& c : cases) {
        int32_t left = 0;
        if (c.args.empty()) left = call(kw_clipboardputtext, {});
        else if (c.args.size() == 1) left = call(kw_clipboardputtext, {c.args[0]});
        else left = call(kw_clipboardputtext, {c.args[0], c.args[1]});
        EXPECT_EQ(left, 0);
        EXPECT_EQ(get_text(), c.want);
    }
    // A text with a NUL stops there.
    call(kw_clipboardputtext, {cell_ref(string_intern("ab\0cd", 5, OBJ_STRING))});
    EXPECT_EQ(get_text(), "ab");
    EXPECT_EQ(call(kw_clipboardclear, {S("x")}), 0);
    EXPECT_EQ(get_text(), "<nil>");
}

TEST_F(Clipboard, PicturesKeepSizeDepthPaletteAndRows) {
    uint32_t palette[256];
    // The mask keeps the fourth byte of every entry 0: entry 1 is 0x010203 and entry 255 is
    // 0x0100FD.
    for (uint32_t i = 0; i < 256; i++) palette[i] = (i * 0x010203u) & 0xFFFFFF;
    for (int32_t bits : {1, 4, 8, 16, 24, 32}) {
        SCOPED_TRACE(bits);
        image_object* im = bits <= 8 ? make(13, 5, bits, 1 << bits, palette) : make(13, 5, bits);
        std::vector<uint8_t> d = clip_make_dib(ctx, im);
        // The table has 2^bits entries of 4 bytes: 8, 64 or 1024 bytes. At 4 bits, 13 pixels need
        // 7 bytes and the stride is 8, so the DIB has 40 + 64 + 40 = 144 bytes.
        size_t table = bits <= 8 ? size_t{4} << bits : 0;
        ASSERT_EQ(d.size(), 40 + table + 5 * static_cast<size_t>(im->stride));
        EXPECT_EQ(le32(d.data()), 40u);
        EXPECT_EQ(le32(d.data() + 32), bits <= 8 ? 1u << bits : 0u);
        vm_push_marker(ctx);
        vm_push(ctx, cell_ref(im->handle));
        // The stack refers to the image beside the entry in held, so it needs a reference of its
        // own.
        cell_addref(cell_ref(im->handle));
        kw_clipboardputimage(ctx);
        image_object* back = get_image();
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(image_header_width(back), 13);
        EXPECT_EQ(image_header_height(back), 5);
        EXPECT_EQ(image_header_bits(back), bits);
        if (bits <= 8) {
            EXPECT_EQ(back->palette_count, 1 << bits);
            EXPECT_EQ(std::memcmp(back->palette, palette, (size_t{4} << bits)), 0);
        }
        // Whole strides are compared, so the order of the rows and their padding bytes must both
        // survive.
        EXPECT_EQ(std::memcmp(back->pixels, im->pixels, 5 * static_cast<size_t>(im->stride)), 0);
    }
}

TEST_F(Clipboard, OtherProgramsGetBmpAndPngAndTheLastImageStays) {
    image_object* a = make(3, 2, 24);
    image_object* b = make(6, 4, 24);
    // The two variables take over one reference each; the ones in held stay for TearDown.
    cell_addref(cell_ref(a->handle));
    cell_addref(cell_ref(b->handle));
    ASSERT_EQ(call(kw_set, {S("first"), cell_ref(a->handle)}), 0);
    ASSERT_EQ(call(kw_set, {S("second"), cell_ref(b->handle)}), 0);
    // Images are named by their variables and put in order, so the second replaces the first: the
    // width read back below is 6, not 3.
    EXPECT_EQ(call(kw_clipboardputimage, {S("first"), S("second")}), 0);
    plat::ClipboardForm form;
    ASSERT_TRUE(plat::clipboard_get_picture({"image/png"}, &form));
    EXPECT_EQ(std::memcmp(form.bytes->data(), "\x89PNG", 4), 0);
    ASSERT_TRUE(plat::clipboard_get_picture({"image/bmp"}, &form));
    // 54 is the 14-byte file header and the 40-byte DIB header. At 24 bits no colour table
    // follows, so the rows start there too. Offset 2 holds the size of the whole file and offset
    // 10 the start of the rows.
    ASSERT_GE(form.bytes->size(), 54u);
    EXPECT_EQ(std::memcmp(form.bytes->data(), "BM", 2), 0);
    EXPECT_EQ(le32(form.bytes->data() + 2), form.bytes->size());
    EXPECT_EQ(le32(form.bytes->data() + 10), 54u);
    image_object* back = get_image();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(image_header_width(back), 6);
    // A text put now leaves the picture where it is, and the picture gives no text.
    EXPECT_EQ(get_text(), "<nil>");
    // One clear drops pictures as well as texts.
    EXPECT_EQ(call(kw_clipboardclear, {}), 0);
    EXPECT_EQ(get_image(), nullptr);
    // An argument that names no image puts nothing.
    EXPECT_EQ(call(kw_clipboardputimage, {I(0)}), 0);
    EXPECT_EQ(get_image(), nullptr);
}

TEST_F(Clipboard, DibReaderFollowsTheHeaderWithinTheBytes) {
    // 4 bits, colours used 0: a 16-entry table; 8 bits with 2 colours used: the rows
    // follow the two entries.
    std::vector<uint32_t> sixteen(16);
    for (uint32_t i = 0; i < 16; i++) sixteen[i] = i * 0x111111;
    // One byte holds both pixels, the left in the high half: 0x1F is index 1, then index 15. Three
    // bytes pad the row to 4.
    std::vector<uint8_t> d4 = dib(2, 1, 4, 0, sixteen, {0x1F, 0, 0, 0});
    uint32_t h = clip_read_dib(ctx, d4.data(), d4.size(), 0);
    image_object* im = image_of(h);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->palette_count, 16);
    EXPECT_EQ(im->palette[15], 0xFFFFFFu);
    EXPECT_EQ(im->pixels[0], 0x1F);
    // Handles from clip_read_dib are not in held, so each is released here before h is used again.
    cell_release(cell_ref(h));

    // The buffer has 40 + 8 + 8 = 56 bytes. A reader that took 256 entries for granted would look
    // for the rows at 1064, far past the end.
    std::vector<uint8_t> d8 = dib(1, 2, 8, 2, {0x0000FF, 0x00FF00}, {1, 0, 0, 0, 0, 0, 0, 0});
    im = image_of(h = clip_read_dib(ctx, d8.data(), d8.size(), 0));
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->palette_count, 2);
    EXPECT_EQ(im->pixels[0], 1);
    cell_release(cell_ref(h));

    // Top-down rows are turned; a larger header of another program's is passed over,
    // and 32-bit bitfields in the usual layout are plain rows.
    std::vector<uint8_t> top = dib(1, -2, 24, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0});
    im = image_of(h = clip_read_dib(ctx, top.data(), top.size(), 0));
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(image_header_height(im), 2);
    // The stored second row, 4 5 6, is the bottom of the picture and so comes first in the image;
    // the top row follows one 4-byte stride later.
    EXPECT_EQ(im->pixels[0], 4);
    EXPECT_EQ(im->pixels[4], 1);
    cell_release(cell_ref(h));
    // The rows start at 124. Read from 40, the first byte would be one of the header's zeros
    // instead of 9.
    std::vector<uint8_t> v5 = dib(1, 1, 24, 0, {}, {9, 8, 7, 0}, 0, 124);
    im = image_of(h = clip_read_dib(ctx, v5.data(), v5.size(), 0));
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->pixels[0], 9);
    cell_release(cell_ref(h));
    // The three masks take 12 bytes after the header, so the row starts at 52. Taken from 40, the
    // first byte would be 0, the low byte of 0xFF0000.
    std::vector<uint8_t> fields = dib(1, 1, 32, 0, {0xFF0000, 0xFF00, 0xFF}, {1, 2, 3, 4}, 3);
    im = image_of(h = clip_read_dib(ctx, fields.data(), fields.size(), 0));
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->pixels[0], 1);
    cell_release(cell_ref(h));

    struct Bad {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> header_past_end = dib(1, 1, 24, 0, {}, {0, 0, 0, 0});
    // Only the size field is changed; the buffer still has 44 bytes.
    put_le32(header_past_end.data(), 4000);
    std::vector<uint8_t> short_header = dib(1, 1, 24, 0, {}, {0, 0, 0, 0});
    put_le32(short_header.data(), 12);
    // Each entry has one reason to be refused. The cut table has 400 of the 1024 bytes that 8 bits
    // with 0 colours used call for, and the cut rows lack the last of 100 rows of 12 bytes. The
    // huge picture claims 30000 * 30000 * 4 = 3,600,000,000 bytes, more than a signed 32-bit size
    // can hold, so a wrapped product must not pass for a small one.
    const Bad bad[] = {
        {"fewer bytes than a header", std::vector<uint8_t>(39)},
        {"header size past the bytes", header_past_end},
        {"header size below 40", short_header},
        {"zero width", dib(0, 1, 24, 0, {}, {0, 0, 0, 0})},
        {"zero height", dib(1, 0, 24, 0, {}, {0, 0, 0, 0})},
        {"bit count 3", dib(1, 1, 3, 0, {}, {0, 0, 0, 0})},
        {"run-length compressed", dib(1, 1, 8, 0, std::vector<uint32_t>(256), {0, 0, 0, 0}, 1)},
        {"colour table cut", dib(1, 1, 8, 0, std::vector<uint32_t>(100), {})},
        {"rows cut", dib(4, 100, 24, 0, {}, std::vector<uint8_t>(12 * 99))},
        {"huge rows claimed", dib(30000, 30000, 32, 0, {}, std::vector<uint8_t>(64))},
        {"unusual masks", dib(1, 1, 16, 0, {0xF800, 0x7E0, 0x1F}, {0, 0, 0, 0}, 3)},
    };
    for (const Bad& b : bad) EXPECT_EQ(clip_read_dib(ctx, b.bytes.data(), b.bytes.size(), 0), NIL_HANDLE) << b.what;
}

}  // namespace
