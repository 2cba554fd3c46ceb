// QZ archives: directory layouts, damaged directories, members, the mount list
// and the keywords.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/array.h"
#include "engine/files/file_device.h"
#include "engine/files/qz_archive.h"
#include "engine/files/qz_directory.h"
#include "engine_fixture.h"
#include "file_test_support.h"

using filetest::le16;
using filetest::le32;
using filetest::qz_entry;
using filetest::TempDir;

namespace {

// Backs an archive with a string in memory, so a directory can be laid out byte by byte and walked
// without a file.
struct span {
    std::string bytes;
};

// Reader callback for the directory walk. It answers short near the end of the bytes and 0 past
// it. The offset test has to come first: without it, size minus offset would wrap round to a huge
// count and the copy would run out of the string.
uint32_t read_span(void* source, uint64_t offset, uint8_t* buffer, uint32_t n) {
    const std::string& b = static_cast<span*>(source)->bytes;
    if (offset >= b.size()) return 0;
    uint32_t got = static_cast<uint32_t>(std::min<uint64_t>(n, b.size() - offset));
    std::memcpy(buffer, b.data() + offset, got);
    return got;
}

// Entry callback: appends each name with its offset in the order of the calls, so the tests can
// compare order as well as content. The string is built from the length passed in, not from a
// terminator.
void collect(void* user, const uint8_t* name, int32_t length, uint32_t offset) {
    static_cast<std::vector<std::pair<std::string, uint32_t>>*>(user)->emplace_back(
        std::string(reinterpret_cast<const char*>(name), length), offset);
}

// Walks the directory at offset 0 and returns the collected names. When reads is given it receives
// the walk's return value, which the loop test below uses as the number of directories read.
std::vector<std::pair<std::string, uint32_t>> walk(const std::string& bytes, int32_t* reads = nullptr) {
    span s{bytes};
    std::vector<std::pair<std::string, uint32_t>> names;
    int32_t r = qz_walk_directory(read_span, &s, 0, collect, &names);
    if (reads) *reads = r;
    return names;
}

using names_t = std::vector<std::pair<std::string, uint32_t>>;

TEST(QzDirectory, EntryLayoutsChainsAndFiller) {
    std::string long_name(20, 'n');
    // 8.3 name: 4 + 13 bytes; 20 characters: 4 + 21; filler; a chain to offset 100.
    std::string entries = qz_entry(7, "startup.lmc") + qz_entry(8, long_name) + qz_entry(0, "") + qz_entry(100, "");
    ASSERT_EQ(entries.size(), 17u + 25u + 17u + 17u);
    // The 16-bit size counts the entries alone, not its own two bytes. Here it is 76, so the
    // directory ends at 78 and the padding carries the file on to 100, the offset named by the
    // chain entry.
    std::string bytes = le16(static_cast<uint32_t>(entries.size())) + entries;
    bytes.resize(100, '\0');
    std::string chained = qz_entry(9, "more.txt");
    bytes += le16(static_cast<uint32_t>(chained.size())) + chained;
    EXPECT_EQ(walk(bytes), (names_t{{"startup.lmc", 7}, {long_name, 8}, {"more.txt", 9}}));
}

TEST(QzDirectory, ChainedNamesJoinAtTheChainEntry) {
    // The chained directory's names come where its entry stands, before later entries.
    std::string top = qz_entry(60, "") + qz_entry(2, "after.txt");
    // Two short names make 2 * 17 = 34 bytes of entries. With the size field the directory takes
    // 36 bytes, and zeros fill the gap up to offset 60.
    std::string bytes = le16(34) + top;
    bytes.resize(60, '\0');
    bytes += le16(17) + qz_entry(3, "inner.txt");
    EXPECT_EQ(walk(bytes), (names_t{{"inner.txt", 3}, {"after.txt", 2}}));
}

TEST(QzDirectory, DamagedDirectoriesEndWithoutRunningOn) {
    // Each case gives the raw bytes and the names that must still come out. Names before the
    // damage are kept. In the second case the size of 27 covers one good entry, a 4-byte offset
    // and six letters, leaving no room for a terminator.
    struct {
        const char* what;
        std::string bytes;
        names_t expect;
    } cases[] = {
        {"entries past the directory size are not read",
         le16(17) + qz_entry(5, "in.txt") + qz_entry(6, "out.txt"), {{"in.txt", 5}}},
        {"a name without a terminator ends the directory",
         le16(17 + 10) + qz_entry(5, "ok.txt") + le32(6) + "abcdef", {{"ok.txt", 5}}},
        {"an entry whose offset field is cut short",
         le16(17 + 2) + qz_entry(5, "ok.txt") + "\x01\x02", {{"ok.txt", 5}}},
        {"a directory size past the end of the file reads zeros",
         le16(60000) + qz_entry(5, "ok.txt"), {{"ok.txt", 5}}},
        {"an empty file", "", {}},
        {"a chain past the end of the file", le16(17) + qz_entry(999999, ""), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(walk(c.bytes), c.expect) << c.what;
}

TEST(QzDirectory, ChainsThatLoopEndAndLongChainsAreFollowed) {
    // A directory at 19 that chains to itself, reached from the top directory.
    std::string self = le16(17) + qz_entry(19, "");
    // The top directory takes 2 + 17 = 19 bytes, so this one starts at 19 and its last entry
    // points back to its own start.
    self += le16(34) + qz_entry(55, "a.txt") + qz_entry(19, "");
    int32_t reads = 0;
    EXPECT_EQ(walk(self, &reads), (names_t{{"a.txt", 55}}));
    // One read for the top directory and one for the directory at 19; the repeated chain does not
    // cause a third.
    EXPECT_EQ(reads, 2);

    // Two directories that chain to each other.
    std::string pair = le16(17) + qz_entry(19, "");
    // This directory takes 2 + 34 = 36 bytes, which puts the next one at 19 + 36 = 55.
    pair += le16(34) + qz_entry(1, "x") + qz_entry(55, "");  // at 19
    pair += le16(34) + qz_entry(2, "y") + qz_entry(19, "");  // at 55
    EXPECT_EQ(walk(pair), (names_t{{"x", 1}, {"y", 2}}));

    // Hundreds of directories, each chaining the next from its last entry.
    std::string run;
    names_t expect;
    const int count = 300;
    for (int i = 0; i < count; i++) {
        uint32_t at = static_cast<uint32_t>(run.size());
        std::string name = "m" + std::to_string(i);
        std::string entries = qz_entry(static_cast<uint32_t>(i + 1), name);
        // A directory with two short entries is 2 + 34 bytes long, so the next one starts at at +
        // 36. The longest name, m299, still fits the 17-byte entry. The last directory has no
        // chain, which ends the run.
        if (i + 1 < count) entries += qz_entry(at + 2 + 34, "");
        run += le16(static_cast<uint32_t>(entries.size())) + entries;
        expect.emplace_back(name, static_cast<uint32_t>(i + 1));
    }
    // All 300 names must arrive, so the read limit may not be so low that it cuts an honest chain
    // of this length.
    EXPECT_EQ(walk(run), expect);

    // A directory that chains thousands of others is cut off by the read limit.
    std::string fan = le16(17 * 2000);
    // The 2000 targets all differ, so loop detection cannot end this walk and only the limit can.
    // The entries take 34000 bytes, which still fits the 16-bit size.
    for (uint32_t i = 0; i < 2000; i++) fan += qz_entry(40000 + i, "");
    // Zeros up to 45000 put every target, 40000 to 41999, inside the file, where it reads as a
    // directory of size 0.
    fan.resize(45000, '\0');
    walk(fan, &reads);
    EXPECT_EQ(reads, QZ_DIRECTORY_MAX_READS);
}

// Fixture for tests that mount real files. The mount list is global, so each test must leave it
// empty for the next. TearDown unmounts before the base class tears down its own state, and dir is
// destroyed only after that.
class QzArchive : public EngineFixture {
protected:
    void TearDown() override {
        qz_unmount_all();
        EngineFixture::TearDown();
    }
    // Writes an archive with the given members into the temporary directory and returns its full
    // path, the name it is then mounted under.
    std::string archive(const std::string& name, const std::vector<std::pair<std::string, std::string>>& members) {
        std::string path = dir / name;
        filetest::write_file(path, filetest::qz_archive(members));
        return path;
    }
    // Opens, reads and closes one member. The text <null> stands for a failed open, which keeps a
    // missing member apart from an empty one.
    std::string read_member(const std::string& name) {
        value_cell h = file_open_read(ctx, name.c_str());
        if (handle_is_null(h)) return "<null>";
        std::string s = filetest::read_rest(h, 3);
        file_close(h);
        return s;
    }
    TempDir dir;
};

TEST_F(QzArchive, MembersReadAsWindowsOntoTheArchive) {
    std::string path = archive("media.qz", {{"Kitchen.JPG", "kitchen bytes"}, {"startup.lmc", "LMSCRIPT..."}});
    ASSERT_TRUE(qz_mount(ctx, path.c_str()));
    EXPECT_EQ(read_member("kitchen.jpg"), "kitchen bytes");  // stored lower-cased
    EXPECT_EQ(read_member("KITCHEN.JPG"), "kitchen bytes");  // reading lower-cases the name
    EXPECT_EQ(read_member("qz:startup.lmc"), "LMSCRIPT...");
    EXPECT_EQ(read_member("QZ:missing.txt"), "<null>");
    // Only reading lower-cases: the existence test takes the name as given.
    EXPECT_TRUE(file_exists(ctx, "kitchen.jpg"));
    EXPECT_FALSE(file_exists(ctx, "KITCHEN.JPG"));
    EXPECT_FALSE(file_exists(ctx, "qz:missing.txt"));

    // Two members open at once read alternately, each in its own window.
    value_cell a = file_open_read(ctx, "kitchen.jpg");
    value_cell b = file_open_read(ctx, "startup.lmc");
    char x[4] = {}, y[4] = {};
    EXPECT_EQ(file_read(a, x, 4), 4u);
    EXPECT_EQ(file_read(b, y, 4), 4u);
    EXPECT_EQ(std::string(x, 4), "kitc");
    EXPECT_EQ(std::string(y, 4), "LMSC");
    // Origin 2 seeks from the end. The result is a position within the member, 11 for the 11 bytes
    // of its text, not a position in the archive.
    EXPECT_EQ(file_seek(b, 0, 2), 11);
    EXPECT_EQ(file_seek(a, 100, 0), 13);  // stops at the member's end
    EXPECT_EQ(file_write(a, "no", 2), 0u);  // opened for reading
    file_close(b);

    // Unmounting leaves an open member readable: it holds the archive's file.
    qz_unmount_all();
    EXPECT_TRUE(cell_is_nil(qz_mount_list));
    // Position 9 is counted from the member's start: "kitchen b" is nine characters, so "ytes" is
    // left.
    file_seek(a, 9, 0);
    EXPECT_EQ(filetest::read_rest(a), "ytes");
    file_close(a);
    EXPECT_EQ(read_member("kitchen.jpg"), "<null>");
}

TEST_F(QzArchive, AMemberLongerThanTheFileReadsAsFarAsItGoes) {
    // The directory fills 2 + 17 = 19 bytes, so the member starts right behind it: a 4-byte
    // length, then the data. The length claims 1000000 bytes, but only nine follow.
    std::string bytes = le16(17) + qz_entry(19, "big.bin") + le32(1000000) + "only this";
    filetest::write_file(dir / "cut.qz", bytes);
    ASSERT_TRUE(qz_mount(ctx, (dir / "cut.qz").c_str()));
    value_cell h = file_open_read(ctx, "big.bin");
    EXPECT_EQ(filetest::read_rest(h), "only this");
    EXPECT_EQ(file_seek(h, 0, 2), 1000000);  // the length the archive claims
    file_close(h);
    // A member whose offset lies past the end of the file is empty.
    filetest::write_file(dir / "far.qz", le16(17) + qz_entry(5000, "far.bin"));
    ASSERT_TRUE(qz_mount(ctx, (dir / "far.qz").c_str()));
    // An empty string rather than <null>: the member is found and opens, it just has no bytes to
    // give.
    EXPECT_EQ(read_member("far.bin"), "");
}

TEST_F(QzArchive, TheArchiveWithTheLowerNameObjectAnswersWhicheverMountedFirst) {
    std::string one = archive("one.qz", {{"shared.txt", "from one"}});
    std::string two = archive("two.qz", {{"shared.txt", "from two"}});
    // The test interns both paths itself to learn which object has the lower index, since that
    // order is not fixed in advance. It keeps its references until the end.
    uint32_t h1 = string_intern(one.c_str(), static_cast<int32_t>(one.size()), OBJ_STRING);
    uint32_t h2 = string_intern(two.c_str(), static_cast<int32_t>(two.size()), OBJ_STRING);
    bool one_lower = (h1 & CELL_INDEX_MASK) < (h2 & CELL_INDEX_MASK);
    const std::string& lower = one_lower ? one : two;
    const std::string& higher = one_lower ? two : one;
    // The archive mounted second answers, because its name object is the lower one.
    ASSERT_TRUE(qz_mount(ctx, higher.c_str()));
    ASSERT_TRUE(qz_mount(ctx, lower.c_str()));
    EXPECT_EQ(read_member("shared.txt"), one_lower ? "from one" : "from two");
    // Mounting the same name again replaces that archive.
    filetest::write_file(lower, filetest::qz_archive({{"other.txt", "x"}}));
    ASSERT_TRUE(qz_mount(ctx, lower.c_str()));
    EXPECT_EQ(array_of(qz_mount_list)->count, 2);
    EXPECT_EQ(read_member("shared.txt"), one_lower ? "from two" : "from one");
    cell_release(cell_ref(h1));
    cell_release(cell_ref(h2));
}

TEST_F(QzArchive, ArchivesMountFromAnyDevice) {
    // A member of a mounted archive can be an archive itself.
    std::string inner = filetest::qz_archive({{"deep.txt", "nested member"}});
    std::string outer = filetest::qz_archive({{"inner.qz", inner}});
    filetest::write_file(dir / "outer.qz", outer);
    ASSERT_TRUE(qz_mount(ctx, (dir / "outer.qz").c_str()));
    // The name has no directory part; it is found as a member of the outer archive mounted just
    // before.
    ASSERT_TRUE(qz_mount(ctx, "inner.qz"));
    EXPECT_EQ(read_member("deep.txt"), "nested member");
    EXPECT_FALSE(qz_mount(ctx, (dir / "none.qz").c_str()));
    // The placeholder resource mounts with no members.
    ASSERT_TRUE(qz_mount(ctx, "resource:"));
    // Outer, inner and the placeholder make three; the failed mount of none.qz left no entry
    // behind.
    EXPECT_EQ(array_of(qz_mount_list)->count, 3);
}

TEST_F(QzArchive, ListingNamesMatchesAPatternInMountOrder) {
    ASSERT_TRUE(qz_mount(ctx, archive("l.qz", {{"a.jpg", "1"}, {"b.txt", "2"}, {"C.JPG", "3"}}).c_str()));
    // The result is a string object that the caller releases, with a line break after each name,
    // the last included. The test accepts either order of the two names.
    value_cell list = qz_list_names(ctx, "*.jpg");
    int32_t len = 0;
    const uint8_t* bytes = obj_bytes(list, &len);
    ASSERT_NE(bytes, nullptr);
    std::string text(reinterpret_cast<const char*>(bytes), len);
    EXPECT_TRUE(text == "a.jpg\r\nc.jpg\r\n" || text == "c.jpg\r\na.jpg\r\n") << text;
    cell_release(list);
    // Without a match the result is nil rather than an empty string, so there is nothing to
    // release.
    EXPECT_TRUE(cell_is_nil(qz_list_names(ctx, "*.png")));
}

TEST_F(QzArchive, KeywordsMountCountAndReset) {
    std::string a = archive("k.qz", {{"k.txt", "k"}});
    std::string missing = dir / "missing.qz";
    // Arguments go on the stack above a marker. The missing archive is pushed along with the good
    // one to show that it is left out of the count and does not keep the other from mounting.
    vm_push_marker(ctx);
    vm_push(ctx, cell_ref(string_intern(missing.c_str(), static_cast<int32_t>(missing.size()), OBJ_STRING)));
    vm_push(ctx, cell_ref(string_intern(a.c_str(), static_cast<int32_t>(a.size()), OBJ_STRING)));
    kw_qzopen(ctx);
    // Marker and arguments are gone, and one integer is left: the number of archives mounted, here
    // 1 of 2.
    ASSERT_EQ(vm_depth(ctx), 1);
    EXPECT_EQ(cell_int64(ctx->stack_top[0]), 1);
    vm_pop(ctx);
    EXPECT_EQ(read_member("k.txt"), "k");

    vm_push_marker(ctx);
    // The 7 names no archive. Closing still empties the list, takes the argument and the marker
    // off the stack and leaves no result.
    vm_push_int(ctx, 7);
    kw_qzclose(ctx);
    EXPECT_EQ(vm_depth(ctx), 0);
    EXPECT_TRUE(cell_is_nil(qz_mount_list));

    vm_push_marker(ctx);
    // A reset leaves a single mount, the placeholder resource, which the key of the list's only
    // entry shows.
    kw_qzreset(ctx);
    EXPECT_EQ(vm_depth(ctx), 0);
    array_object* list = array_of(qz_mount_list);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 1);
    int32_t len = 0;
    const uint8_t* key = obj_bytes(list->entries[0].key, &len);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(key), len), "resource:");
    // No keyword in this test stopped the script, not even the open that was given a missing file.
    EXPECT_EQ(ctx->stop_code, 0);
}

}  // namespace
