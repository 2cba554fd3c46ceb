// fileiconset: icon files read and checked, the group directory, and the resources
// written into a Windows program file (a small one made here) and into a program
// with our own resource directory.
#include <cstring>
#include <string>
#include <vector>

#include "engine/files/resource_bind.h"
#include "engine/files/resource_dir.h"
#include "engine_fixture.h"
#include "file_test_support.h"
#include "platform/pe_resources.h"
#include "system/icons.h"

namespace {

// Stores the low 16 bits of v, low byte first, over bytes already in s. The string must reach at
// least at + 2, because nothing here grows it.
void put16(std::string& s, size_t at, uint32_t v) {
    s[at] = static_cast<char>(v);
    s[at + 1] = static_cast<char>(v >> 8);
}
// Two put16 calls, low half first, give the little-endian order that icon and PE files use. For
// example, 0x400 becomes the bytes 00 04 00 00.
void put32(std::string& s, size_t at, uint32_t v) {
    put16(s, at, v & 0xFFFF);
    put16(s, at + 2, v >> 16);
}
uint16_t get16(const std::vector<uint8_t>& v, size_t at) { return static_cast<uint16_t>(v[at] | v[at + 1] << 8); }

// One icon image: header (height doubled), colour table, colour and mask bits.
std::string icon_image_bytes(int w, int h, int bits, char fill) {
    // Up to 8 bits there is one 4-byte colour per possible pixel value, so 4 bits give 4 << 4 = 64
    // bytes; deeper images have no table.
    size_t table = bits <= 8 ? size_t{4} << bits : 0;
    // Colour and mask rows are each padded to a multiple of 4 bytes. A 32 x 32 image of 4 bits has
    // 16-byte colour rows and 4-byte mask rows, so it takes 40 + 64 + 20 * 32 = 744 bytes.
    size_t row = (static_cast<size_t>(w) * bits + 31) / 32 * 4, mask = (static_cast<size_t>(w) + 31) / 32 * 4;
    std::string b(40 + table + (row + mask) * static_cast<size_t>(h), fill);
    put32(b, 0, 40);
    put32(b, 4, static_cast<uint32_t>(w));
    put32(b, 8, static_cast<uint32_t>(2 * h));
    put16(b, 12, 1);
    put16(b, 14, static_cast<uint32_t>(bits));
    // The fill also covers the header, so the compression and colour count fields must be cleared
    // here; a nonzero fill would otherwise leave stray values in them. Header fields not set here
    // keep the fill.
    put32(b, 16, 0);
    put32(b, 32, 0);
    return b;
}

// Builds the 6-byte header, one 16-byte directory entry per image, then the images in the same
// order. Type 1 is an icon file, 2 a cursor file. Every entry says 32 x 32 whatever its image
// holds, and its colour count, planes and bit depth stay 0.
std::string icon_file(const std::vector<std::string>& images, int type = 1) {
    std::string f(6 + 16 * images.size(), '\0');
    put16(f, 2, static_cast<uint32_t>(type));
    put16(f, 4, static_cast<uint32_t>(images.size()));
    for (size_t i = 0; i < images.size(); i++) {
        size_t e = 6 + 16 * i;
        f[e] = 32;
        f[e + 1] = 32;
        put32(f, e + 8, static_cast<uint32_t>(images[i].size()));
        // The image is appended next, so the current file size is its offset; the only image of a
        // file starts at 6 + 16 = 22.
        put32(f, e + 12, static_cast<uint32_t>(f.size()));
        f += images[i];
    }
    return f;
}

// A small 32-bit Windows program file: headers and one code section, then `overlay`.
std::string pe_file(const std::string& overlay = "") {
    // 0x200 bytes of headers and 0x200 bytes of section data, so an overlay starts at 0x400.
    std::string f(0x400, '\0');
    f[0] = 'M';
    f[1] = 'Z';
    put32(f, 0x3C, 0x40);
    std::memcpy(&f[0x40], "PE\0\0", 4);
    put16(f, 0x44, 0x14C);
    put16(f, 0x46, 1);
    put16(f, 0x54, 0xE0);
    put16(f, 0x56, 0x102);
    // The optional header follows the 4-byte signature at 0x40 and the 20-byte file header. Its
    // 0xE0 bytes put the section table at 0x138.
    size_t o = 0x58;
    put16(f, o, 0x10B);
    put32(f, o + 32, 0x1000);
    put32(f, o + 36, 0x200);
    put32(f, o + 56, 0x2000);
    put32(f, o + 60, 0x200);
    put32(f, o + 92, 16);
    size_t s = o + 0xE0;
    std::memcpy(&f[s], ".text", 5);
    put32(f, s + 8, 0x10);
    put32(f, s + 12, 0x1000);
    put32(f, s + 16, 0x200);
    put32(f, s + 20, 0x200);
    put32(f, s + 36, 0x60000020);
    for (int i = 0; i < 16; i++) f[0x200 + i] = static_cast<char>(0xC3);
    return f + overlay;
}

class Icons : public EngineFixture {
protected:
    // Expects the keyword to leave exactly one result cell, and pops it so that a test can call
    // again on an even stack.
    int64_t iconset(std::initializer_list<value_cell> args) {
        EXPECT_EQ(call(kw_fileiconset, args), 1);
        int64_t v = cell_int64(ctx->stack_top[0]);
        vm_pop(ctx);
        return v;
    }
    value_cell P(const std::string& name) { return S((dir / name).c_str()); }
    std::vector<plat::PeResource> resources(const std::string& name) {
        std::vector<plat::PeResource> r;
        EXPECT_TRUE(plat::pe_read_resources(dir / name, &r));
        return r;
    }
    filetest::TempDir dir;
};

// With a name, the id is ignored; without one, only unnamed resources match by id. The pointer
// goes into rs and is valid only until that vector changes or is assigned again.
const plat::PeResource* find(const std::vector<plat::PeResource>& rs, uint32_t type, uint32_t id, const char* name) {
    for (const plat::PeResource& r : rs)
        if (r.type == type && (name ? r.name == name : r.name.empty() && r.id == id)) return &r;
    return nullptr;
}

TEST_F(Icons, IconFileErrorsComeFirstAndEachHasItsCode) {
    std::string good = icon_file({icon_image_bytes(32, 32, 4, 0)});
    std::string bad_header = good;
    // With a single image, the directory entry is at 6, so its byte count is at 14, its offset at
    // 18 and the image header at 22.
    put32(bad_header, 22, 10);  // the image's header size
    std::string cut_image = good.substr(0, good.size() - 1);
    std::string past_end = good;
    put32(past_end, 18, 0x7FFFFFF0);  // the image's offset
    std::string big_count = good;
    put32(big_count, 14, 0xFFFFFFF0);  // the image's byte count
    struct Case {
        const char* what;
        std::string bytes;
        int64_t code;
    } cases[] = {
        {"one byte", std::string(1, '\0'), -14},
        {"reserved 1", std::string("\1\0\1\0\1\0", 6), -15},
        {"type cut", std::string("\0\0\1", 3), -16},
        {"a cursor file", icon_file({icon_image_bytes(32, 32, 4, 0)}, 2), -17},
        {"count cut", std::string("\0\0\1\0\1", 5), -18},
        {"directory cut", good.substr(0, 12), -5},
        {"image cut", cut_image, -7},
        {"image past the end", past_end, -7},
        {"byte count past the end", big_count, -7},
        {"header size below 40", bad_header, -7},
    };
    filetest::write_file(dir / "prog.exe", pe_file());
    // The program is written once and not restored between cases, so the one comparison after the
    // loop covers every failing call.
    std::string before = filetest::read_file(dir / "prog.exe");
    for (const Case& c : cases) {
        filetest::write_file(dir / "i.ico", c.bytes);
        EXPECT_EQ(iconset({P("prog.exe"), P("i.ico"), S("MAINICON")}), c.code) << c.what;
    }
    EXPECT_EQ(iconset({P("prog.exe"), P("none.ico")}), -1);
    EXPECT_EQ(filetest::read_file(dir / "prog.exe"), before);
    // One argument does nothing; a target that is no program file gives -9 unchanged.
    EXPECT_EQ(iconset({P("prog.exe")}), 0);
    // The last case left a bad icon file behind. A good one is needed here, so that the -9 comes
    // from the target.
    filetest::write_file(dir / "i.ico", good);
    filetest::write_file(dir / "text.txt", "not a program");
    EXPECT_EQ(iconset({P("text.txt"), P("i.ico"), S("MAINICON")}), -9);
    EXPECT_EQ(filetest::read_file(dir / "text.txt"), "not a program");
}

TEST_F(Icons, OneImageAndItsGroupGoIntoAProgramFile) {
    std::string image = icon_image_bytes(32, 32, 4, 0x5A);
    filetest::write_file(dir / "one.ico", icon_file({image}));
    std::string pe = pe_file("OVERLAY");
    // The pointer names the first overlay byte, so it has to move along when the resources push
    // the overlay back.
    put32(pe, 0x4C, 0x400);  // a symbol table, in the overlay
    filetest::write_file(dir / "prog.exe", pe);
    EXPECT_EQ(iconset({P("prog.exe"), P("one.ico"), I(1), S("MainIcon")}), 1);
    std::vector<plat::PeResource> rs = resources("prog.exe");
    ASSERT_EQ(rs.size(), 2u);
    const plat::PeResource* icon = find(rs, 3, 1, nullptr);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->language, 1033);
    EXPECT_EQ(std::string(icon->bytes.begin(), icon->bytes.end()), image);
    // The name was given as "MainIcon" and is found in capitals.
    const plat::PeResource* group = find(rs, 14, 0, "MAINICON");
    ASSERT_NE(group, nullptr);
    const std::vector<uint8_t>& g = group->bytes;
    // A 6-byte header and one 14-byte entry. The file's own directory entry left colours, planes
    // and depth at 0, so the 16, 1 and 4 checked below can't be copies of it.
    ASSERT_EQ(g.size(), 20u);
    EXPECT_EQ(get16(g, 2), 1);
    EXPECT_EQ(get16(g, 4), 1);
    EXPECT_EQ(g[6], 32);
    EXPECT_EQ(g[7], 32);
    EXPECT_EQ(g[8], 16);
    EXPECT_EQ(get16(g, 10), 1);
    EXPECT_EQ(get16(g, 12), 4);
    EXPECT_EQ(get16(g, 14) | get16(g, 16) << 16, image.size());
    EXPECT_EQ(get16(g, 18), 1);
    // The code and what followed the sections are where they were.
    std::string after = filetest::read_file(dir / "prog.exe");
    EXPECT_EQ(after.substr(0x200, 16), std::string(16, static_cast<char>(0xC3)));
    EXPECT_EQ(after.substr(after.size() - 7), "OVERLAY");
    // Reads only the low 16 bits of the pointer, which is enough while the program stays below 64
    // KB.
    EXPECT_EQ(static_cast<uint8_t>(after[0x4C]) | static_cast<uint8_t>(after[0x4D]) << 8, after.size() - 7);
}

TEST_F(Icons, ThreeImagesFromTheirFirstIdentifierAndUpdatesReplace) {
    filetest::write_file(dir / "three.ico", icon_file({icon_image_bytes(16, 16, 8, 1), icon_image_bytes(32, 32, 24, 2),
                                                       icon_image_bytes(48, 48, 32, 3)}));
    filetest::write_file(dir / "prog.exe", pe_file());
    EXPECT_EQ(iconset({P("prog.exe"), P("three.ico"), S("10"), I(5), I(7), I(2057)}), 1);
    std::vector<plat::PeResource> rs = resources("prog.exe");
    // Three icons and one group: the icons count up from 10, and the total leaves no room for a
    // group 5 beside group 7.
    ASSERT_EQ(rs.size(), 4u);
    for (uint32_t id : {10u, 11u, 12u}) EXPECT_NE(find(rs, 3, id, nullptr), nullptr) << id;
    const plat::PeResource* group = find(rs, 14, 7, nullptr);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->language, 2057);
    // 6 + 3 * 14 bytes; the identifier is the last field of each entry, so the third one is at 46.
    EXPECT_EQ(group->bytes.size(), 48u);
    EXPECT_EQ(get16(group->bytes, 6 + 14 * 2 + 12), 12);  // the third entry's identifier
    // Without groups only the icons are written; the same numbers are replaced.
    filetest::write_file(dir / "one.ico", icon_file({icon_image_bytes(32, 32, 4, 9)}));
    EXPECT_EQ(iconset({P("prog.exe"), P("one.ico"), I(11)}), 1);
    rs = resources("prog.exe");
    ASSERT_EQ(rs.size(), 4u);
    // Byte 50 lies past the 40-byte header, in the colour table, so it shows the new image's fill
    // of 9 instead of the earlier 2.
    EXPECT_EQ(find(rs, 3, 11, nullptr)->bytes[50], 9);
}

TEST_F(Icons, ProgramsWithOurResourceDirectoryKeepTheIconThere) {
    // The literal is split because the E would otherwise be read as another digit of the hex
    // escape.
    filetest::write_file(dir / "prog", "\x7f" "ELF program image");
    filetest::write_file(dir / "show.qz", "archive bytes");
    ASSERT_EQ(resource_bind((dir / "prog").c_str(), (dir / "show.qz").c_str(), (dir / "bound").c_str()), nullptr);
    std::string image = icon_image_bytes(32, 32, 4, 0x11);
    filetest::write_file(dir / "one.ico", icon_file({image}));
    EXPECT_EQ(iconset({P("bound"), P("one.ico"), S("MAINICON")}), 1);
    EXPECT_EQ(iconset({P("bound"), P("one.ico"), S("MAINICON")}), 1);  // replaced, not added
    EXPECT_EQ(iconset({P("bound"), P("one.ico"), S(std::string(40, 'n').c_str())}), -12);
    // A program without a directory of its own is no target.
    EXPECT_EQ(iconset({P("prog"), P("one.ico")}), -9);

    std::string f = filetest::read_file(dir / "bound");
    resource_trailer t;
    // The trailer is the last RESOURCE_TRAILER_SIZE bytes of the file; it leads to the program
    // size, the entry count and the entries.
    ASSERT_TRUE(resource_trailer_read(reinterpret_cast<const uint8_t*>(f.data()) + f.size() - RESOURCE_TRAILER_SIZE,
                                      f.size(), &t));
    // The archive, one icon and one group: neither the repeated call nor the one refused with -12
    // added an entry.
    ASSERT_EQ(t.count, 3u);
    EXPECT_EQ(f.substr(0, t.program_size), "\x7f" "ELF program image");
    // Entries are recognised by type and name or id, so the test doesn't depend on their order in
    // the directory.
    bool qz = false, icon = false, group = false;
    for (uint32_t i = 0; i < t.count; i++) {
        resource_entry e;
        ASSERT_TRUE(resource_entry_read(reinterpret_cast<const uint8_t*>(f.data()) + t.entries_offset +
                                            i * RESOURCE_ENTRY_SIZE,
                                        t, &e));
        std::string bytes = f.substr(e.offset, e.size);
        if (resource_entry_is(e, RESOURCE_TYPE_RCDATA, "qz")) qz = bytes == "archive bytes";
        if (e.type == RESOURCE_TYPE_ICON && e.id == 1) icon = bytes == image;
        if (resource_entry_is(e, RESOURCE_TYPE_GROUPICON, "mainicon")) group = bytes.size() == 20;
    }
    EXPECT_TRUE(qz);
    EXPECT_TRUE(icon);
    EXPECT_TRUE(group);
}

TEST_F(Icons, DamagedProgramFilesAreNoTargets) {
    std::string pe = pe_file();
    std::string bad_offset = pe;
    put32(bad_offset, 0x3C, 0x7FFFFFF0);
    std::string bad_align = pe;
    // 0x300 is not a power of two, which a PE file alignment must be.
    put32(bad_align, 0x58 + 36, 0x300);
    std::string section_past_end = pe;
    // The section's data would start at 0x10000, far past the end of a 0x400-byte file.
    put32(section_past_end, 0x58 + 0xE0 + 20, 0x10000);
    std::string loop = pe;  // a resource directory that points at itself
    // Slot 2 of the data directories, 8 bytes each, is the resource directory. Address 0x1000 is
    // the start of the section, whose data is at 0x200 in the file.
    put32(loop, 0x58 + 96 + 16, 0x1000);
    put32(loop, 0x58 + 96 + 20, 0x100);
    put16(loop, 0x200 + 14, 1);
    put32(loop, 0x200 + 20, 0x80000000u);
    for (const std::string* f : {&bad_offset, &bad_align, &section_past_end, &loop}) {
        filetest::write_file(dir / "bad.exe", *f);
        EXPECT_FALSE(plat::pe_file_is_program(dir / "bad.exe"));
    }
}

}  // namespace
