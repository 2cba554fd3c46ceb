// The resource directory appended to program files: its records, binding an
// archive in, the "resource:" device and the built-in placeholder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "engine/files/file_device.h"
#include "engine/files/qz_archive.h"
#include "engine/files/qz_directory.h"
#include "engine/files/resource_bind.h"
#include "engine/files/resource_device.h"
#include "engine/files/resource_dir.h"
#include "engine_fixture.h"
#include "file_test_support.h"

using filetest::TempDir;

namespace {

// The record goes through the engine's own writer, so the tests need no second copy of the byte
// layout. Nothing is checked here, which lets a test build trailers that the reader must refuse.
// The string is made with an explicit length because the record holds zero bytes.
std::string trailer_bytes(uint64_t program_size, uint64_t entries_offset, uint32_t count) {
    uint8_t b[RESOURCE_TRAILER_SIZE];
    resource_trailer_write(b, resource_trailer{program_size, entries_offset, count});
    return std::string(reinterpret_cast<char*>(b), sizeof b);
}

// Offsets and sizes are stored as given, even impossible ones, since the bounds are the reader's
// to check. Without an `id` the entry is known by its text name alone.
std::string entry_bytes(uint32_t type, const char* name, uint64_t offset, uint64_t size, uint32_t id = 0) {
    resource_entry e{};
    e.type = type;
    e.id = id;
    e.offset = offset;
    e.size = size;
    // The entry starts zeroed and at most RESOURCE_NAME_MAX - 1 characters are copied, so the last
    // byte of the name stays zero however long the name is.
    std::strncpy(e.name, name, RESOURCE_NAME_MAX - 1);
    uint8_t b[RESOURCE_ENTRY_SIZE];
    resource_entry_write(b, e);
    return std::string(reinterpret_cast<char*>(b), sizeof b);
}

// A program image followed by a directory of the given resources.
std::string with_directory(const std::string& image, const std::vector<std::tuple<uint32_t, std::string, std::string>>& res) {
    // The offset of each entry is the length of `out` before its bytes are appended, so offsets
    // count from the start of the file, not from the end of the image. With a 5000-byte image and
    // resources of 9 and 11 bytes, the offsets are 5000 and 5009 and the entries start at 5020.
    std::string out = image, entries;
    for (const auto& [type, name, bytes] : res) {
        entries += entry_bytes(type, name.c_str(), out.size(), bytes.size());
        out += bytes;
    }
    uint64_t at = out.size();
    return out + entries + trailer_bytes(image.size(), at, static_cast<uint32_t>(res.size()));
}

TEST(ResourceDir, TrailerAndEntriesCheckTheirBounds) {
    resource_trailer t;
    std::string good = trailer_bytes(100, 120, 1);
    const auto* g = reinterpret_cast<const uint8_t*>(good.data());
    // One 64-byte entry at 120 ends at 184, and the 32-byte trailer ends at 216, which must be
    // exactly the file size. The first bad case claims 217 and fails for that one byte.
    ASSERT_TRUE(resource_trailer_read(g, 120 + 64 + 32, &t));
    EXPECT_EQ(t.program_size, 100u);
    EXPECT_EQ(t.entries_offset, 120u);
    EXPECT_EQ(t.count, 1u);
    struct {
        const char* what;
        std::string bytes;
        uint64_t file_size;
    } bad[] = {
        {"entries do not end at the trailer", trailer_bytes(100, 120, 1), 120 + 64 + 32 + 1},
        {"program past the entries", trailer_bytes(130, 120, 1), 120 + 64 + 32},
        {"entries past the file", trailer_bytes(0, 1000, 0), 100},
        {"too many entries", trailer_bytes(0, 0, RESOURCE_MAX_ENTRIES + 1), uint64_t{RESOURCE_MAX_ENTRIES + 1} * 64 + 32},
        {"file shorter than a trailer", trailer_bytes(0, 0, 0), 31},
        {"wrong magic", "LMRSRC\0\2" + good.substr(8), 120 + 64 + 32},
    };
    for (const auto& c : bad)
        EXPECT_FALSE(resource_trailer_read(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.file_size, &t))
            << c.what;

    // Resources may lie only between the end of the program and the entries, here bytes 100 up to
    // 200. The first entry fills that range exactly, as 100 + 100 = 200 is still allowed.
    resource_trailer area{100, 200, 1};
    resource_entry e;
    std::string ok = entry_bytes(10, "QZ", 100, 100);
    ASSERT_TRUE(resource_entry_read(reinterpret_cast<const uint8_t*>(ok.data()), area, &e));
    // Names match without regard to case but only as a whole: both the longer "qzx" and the
    // shorter "q" miss, and a right name under another type misses too.
    EXPECT_TRUE(resource_entry_is(e, RESOURCE_TYPE_RCDATA, "qz"));
    EXPECT_FALSE(resource_entry_is(e, RESOURCE_TYPE_ICON, "qz"));
    EXPECT_FALSE(resource_entry_is(e, RESOURCE_TYPE_RCDATA, "qzx"));
    EXPECT_FALSE(resource_entry_is(e, RESOURCE_TYPE_RCDATA, "q"));
    resource_entry numbered{};
    numbered.type = RESOURCE_TYPE_ICON;
    numbered.id = 7;  // named by number: no text name matches it
    EXPECT_FALSE(resource_entry_is(numbered, RESOURCE_TYPE_ICON, ""));
    // The first entry starts one byte inside the program and the second ends at 201, one past the
    // area. In the third, 100 + UINT64_MAX wraps round to 99, so a bounds check that simply adds
    // offset and size would accept it.
    for (const std::string& b : {entry_bytes(10, "QZ", 99, 10), entry_bytes(10, "QZ", 150, 51),
                                 entry_bytes(10, "QZ", 100, UINT64_MAX)})
        EXPECT_FALSE(resource_entry_read(reinterpret_cast<const uint8_t*>(b.data()), area, &e));
    std::string unterminated = ok;
    // The name follows two 4-byte and two 8-byte fields, hence byte 24. Filling all its room
    // leaves no terminating zero, and such an entry must be refused, not read on past the field.
    std::memset(unterminated.data() + 24, 'N', RESOURCE_NAME_MAX);
    EXPECT_FALSE(resource_entry_read(reinterpret_cast<const uint8_t*>(unterminated.data()), area, &e));
}

TEST(ResourceDir, ThePlaceholderIsAnEmptyArchiveOf1902Bytes) {
    EXPECT_EQ(sizeof resource_placeholder_qz, 1902u);
    struct src {
        const uint8_t* p;
    } s{resource_placeholder_qz};
    // The walk reads its source through this callback, which has no captures and so gets the bytes
    // through `source`. A read across the end is cut short: 100 bytes asked for at 1900 give 2.
    auto read = [](void* source, uint64_t offset, uint8_t* buf, uint32_t n) -> uint32_t {
        // This has to come before the subtraction below, which is unsigned and would wrap to a
        // huge count for an offset past the end.
        if (offset >= 1902) return 0;
        uint32_t got = static_cast<uint32_t>(std::min<uint64_t>(n, 1902 - offset));
        std::memcpy(buf, static_cast<src*>(source)->p + offset, got);
        return got;
    };
    int names = 0;
    auto visit = [](void* user, const uint8_t*, int32_t, uint32_t) { ++*static_cast<int*>(user); };
    // The result 1 with no name visited is what tells an empty archive from a directory that could
    // not be walked.
    EXPECT_EQ(qz_walk_directory(read, &s, 0, visit, &names), 1);
    EXPECT_EQ(names, 0);
    // The test program carries no directory: its "qz" resource is the placeholder.
    EXPECT_EQ(resource_own_size(RESOURCE_TYPE_RCDATA, "qz"), RESOURCE_PLACEHOLDER_SIZE);
    EXPECT_EQ(resource_own_size(RESOURCE_TYPE_RCDATA, "startup"), -1);
    EXPECT_EQ(resource_own_size(RESOURCE_TYPE_ICON, "qz"), -1);
}

class ResourceDevice : public EngineFixture {
protected:
    // A mount made by a test is undone while the engine context still stands. `dir` outlives this
    // too, as it is destroyed only with the fixture object.
    void TearDown() override {
        qz_unmount_all();
        EngineFixture::TearDown();
    }
    std::string read_all(const std::string& name) { return filetest::read_all(ctx, name); }
    TempDir dir;
};

TEST_F(ResourceDevice, BindingRoundTripsAndReplacesTheArchive) {
    std::string image(5000, '\0');
    // As 7 is odd, the bytes run through all 256 values before repeating, zeros included, so a
    // copy that is cut at a zero or shifted by a few bytes shows up in the comparison.
    for (size_t i = 0; i < image.size(); i++) image[i] = static_cast<char>(i * 7);
    std::string icon = "icon bits";
    // The program already has a directory before the first bind, with one resource that must
    // survive and one that must be replaced.
    filetest::write_file(dir / "prog", with_directory(image, {{RESOURCE_TYPE_ICON, "APP", icon},
                                                              {RESOURCE_TYPE_RCDATA, "qz", "old archive"}}));
    std::string first = filetest::qz_archive({{"startup.lmc", "first"}});
    std::string second = filetest::qz_archive({{"startup.lmc", "second one"}});
    filetest::write_file(dir / "a1.qz", first);
    filetest::write_file(dir / "a2.qz", second);

    // A null result means success; a failure gives a non-null one.
    ASSERT_EQ(resource_bind((dir / "prog").c_str(), (dir / "a1.qz").c_str(), (dir / "bound").c_str()), nullptr);
    // Bind again over the bound program itself: the archive is replaced, not added.
    ASSERT_EQ(resource_bind((dir / "bound").c_str(), (dir / "a2.qz").c_str(), (dir / "bound").c_str()), nullptr);
    std::string bound = filetest::read_file(dir / "bound");
    EXPECT_EQ(bound.substr(0, image.size()), image);
    // One icon, one archive and two entries: an older archive left behind or a third entry would
    // make the file longer.
    EXPECT_EQ(bound.size(), image.size() + icon.size() + second.size() + 2 * RESOURCE_ENTRY_SIZE + RESOURCE_TRAILER_SIZE);
    auto perms = std::filesystem::status(dir / "bound").permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all, static_cast<std::filesystem::perms>(0755));
    EXPECT_FALSE(std::filesystem::exists(dir / "bound.lmbind-tmp"));

    plat::File f(plat::file_open_native((dir / "bound").c_str(), plat::FileAccess::read));
    uint64_t offset = 0, size = 0;
    // The offsets found are positions in the whole file, so they can index `bound` directly. The
    // lookups use the other letter case from the names that were bound.
    ASSERT_TRUE(resource_locate(f.get(), RESOURCE_TYPE_RCDATA, "QZ", &offset, &size));
    EXPECT_EQ(bound.substr(offset, size), second);
    ASSERT_TRUE(resource_locate(f.get(), RESOURCE_TYPE_ICON, "app", &offset, &size));
    EXPECT_EQ(bound.substr(offset, size), icon);

    // The bound program as a module of "resource:" names, and mounted.
    std::string module = dir / "bound";
    EXPECT_EQ(read_all("resource:" + module), second);
    EXPECT_EQ(read_all("RESOURCE:" + module + ":qz:rcdata"), second);
    EXPECT_EQ(read_all("resource:c:" + module + ":qz"), second);  // a drive letter is no separator
    EXPECT_EQ(read_all("resource:" + module + "::RCDATA"), "<null>");  // an empty name with a type
    EXPECT_EQ(read_all("resource:" + module + ":APP:ICON"), icon);
    EXPECT_EQ(read_all("resource:" + module + ":APP"), "<null>");  // RCDATA is the default type
    EXPECT_EQ(read_all("resource:" + module + ":qz:NOTATYPE"), "<null>");
    EXPECT_EQ(read_all("resource:" + module + ":LOGO:bitmap"), "<null>");
    EXPECT_EQ(read_all("resource:" + dir.str() + "/nothere.dll"), "<null>");
    // Once mounted, the archive answers for a plain file name with no "resource:" in front.
    // TearDown takes the mount away again.
    ASSERT_TRUE(qz_mount(ctx, ("resource:" + module).c_str()));
    EXPECT_EQ(read_all("startup.lmc"), "second one");
}

TEST_F(ResourceDevice, BindingFailsCleanly) {
    filetest::write_file(dir / "prog", "program");
    EXPECT_NE(resource_bind((dir / "missing").c_str(), (dir / "prog").c_str(), (dir / "out").c_str()), nullptr);
    EXPECT_NE(resource_bind((dir / "prog").c_str(), (dir / "missing").c_str(), (dir / "out").c_str()), nullptr);
    EXPECT_NE(resource_bind((dir / "prog").c_str(), (dir / "prog").c_str(), (dir / "no/such/dir/out").c_str()), nullptr);
    // This speaks for the first two calls, which named "out" as their output; the third named
    // another path.
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

TEST_F(ResourceDevice, TheProgramsOwnResources) {
    // "resource:" alone is the program's RCDATA "QZ": here the built-in placeholder.
    value_cell h = file_open_read(ctx, "resource:");
    ASSERT_FALSE(handle_is_null(h));
    // Seeking to the end returns the position there, which is the size. The seek back to 0 is
    // needed before the contents can be read whole.
    EXPECT_EQ(file_seek(h, 0, 2), RESOURCE_PLACEHOLDER_SIZE);
    file_seek(h, 0, 0);
    EXPECT_EQ(filetest::read_rest(h), std::string(reinterpret_cast<const char*>(resource_placeholder_qz), 1902));
    EXPECT_EQ(file_write(h, "x", 1), 0u);
    file_close(h);
    EXPECT_EQ(read_all("resource::qz"), read_all("resource:"));
    EXPECT_EQ(read_all("resource::STARTUP"), "<null>");
    EXPECT_EQ(read_all("resource:::RCDATA"), "<null>");  // an empty name with a type finds nothing
    // A "resource:" name never reaches the disk.
    filetest::write_file(dir / "x.txt", "disk");
    EXPECT_EQ(read_all("resource:" + dir.str() + "/x.txt"), "<null>");
    // Type names ignore case too. Type 11 answers only to its shortened word, and an unknown word
    // such as the full spelling gives 0.
    EXPECT_EQ(resource_type_number("MessageTabl"), 11u);
    EXPECT_EQ(resource_type_number("groupicon"), 14u);
    EXPECT_EQ(resource_type_number("MESSAGETABLE"), 0u);
}

}  // namespace
