/*
 * Checks the path helpers on plain strings: base name and extension, splitting into directory and
 * name, appending a backslash, and telling disk directories from other names. The string tests run
 * tables of inputs with expected results, and the last test passes a null context. The helpers
 * don't share one separator rule, so a case that holds for one need not hold for another.
 */
#include "data/file_paths.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/files/file_device.h"

TEST(FilePaths, BaseNameAndExtension) {
    struct row {
        const char* text;
        const char* base;
        const char* ext;  // null for none
    };
    // A forward slash takes precedence over a backslash: "a/b\c" gives "b\c", not "c". The
    // extension starts at the last dot, and a dot in the directory part doesn't count.
    const row rows[] = {
        {"a/b\\c", "b\\c", nullptr}, {"c:\\dir\\x.txt", "x.txt", ".txt"}, {"mem:buf", "buf", nullptr},
        {"plain", "plain", nullptr},  {"dir.d\\name", "name", nullptr},      {"x.tar.gz", "x.tar.gz", ".gz"},
    };
    for (const row& r : rows) {
        EXPECT_STREQ(file_get_base_name(r.text), r.base) << r.text;
        const char* ext = file_get_extension(r.text);
        if (r.ext)
            EXPECT_STREQ(ext, r.ext) << r.text;
        else
            EXPECT_EQ(ext, nullptr) << r.text;
    }
    EXPECT_EQ(file_get_base_name(nullptr), nullptr);
}

TEST(FilePaths, SplitAndBackslash) {
    struct row {
        const char* path;
        const char* dir;
        const char* name;
    };
    // Here only a backslash or colon splits, so "sub/a.txt" is all name. The separator stays with
    // the directory.
    const row rows[] = {
        {"C:\\data\\a.txt", "C:\\data\\", "a.txt"}, {"C:a.txt", "C:", "a.txt"}, {"a.txt", "", "a.txt"},
        {"..", "..", ""}, {".", ".", ""}, {"sub/a.txt", "", "sub/a.txt"}, {"d\\", "d\\", ""},
    };
    for (const row& r : rows) {
        char dir[64], name[64];
        ASSERT_TRUE(dir_split_path(r.path, dir, name, sizeof dir)) << r.path;
        EXPECT_STREQ(dir, r.dir) << r.path;
        EXPECT_STREQ(name, r.name) << r.path;
    }
    char small_dir[4], small_name[4];
    // Six characters can't fit in 4 bytes: the split fails and leaves the directory empty.
    EXPECT_FALSE(dir_split_path("abcdef", small_dir, small_name, 4));
    EXPECT_STREQ(small_dir, "");

    const char* appended[][2] = {{"", ""}, {"a", "a\\"}, {"a\\", "a\\"}, {"c:", "c:"}};
    for (auto& a : appended) {
        char buf[8];
        std::strcpy(buf, a[0]);
        ASSERT_TRUE(dir_append_backslash(buf, sizeof buf));
        EXPECT_STREQ(buf, a[1]);
    }
    char full[4] = "abc";
    EXPECT_FALSE(dir_append_backslash(full, sizeof full));  // no room: left as it was
    EXPECT_STREQ(full, "abc");
}

TEST(FilePaths, DiskDirectoryTest) {
    EXPECT_FALSE(dir_is_disk_directory(nullptr, "mem:x"));
    EXPECT_FALSE(dir_is_disk_directory(nullptr, "QZ:/"));
    EXPECT_TRUE(dir_is_disk_directory(nullptr, "disk:/tmp"));
    EXPECT_TRUE(dir_is_disk_directory(nullptr, "/tmp"));
    // Being on disk isn't enough: on Linux this path is a file.
    EXPECT_FALSE(dir_is_disk_directory(nullptr, "/proc/self/status"));
}
