// Windows names on the disk, the descriptor registry, path parts and CRC-32.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>

#include "data/crc32.h"
#include "engine/files/path_names.h"
#include "file_test_support.h"
#include "platform/files.h"
#include "platform/text_case.h"

using filetest::TempDir;

TEST(NameMap, WindowsNamesFindFilesWhateverTheirLetterCase) {
    TempDir dir;
    filetest::write_file(dir / "Media/Photos/Kitchen.JPG", "jpeg");
    // These two names differ only in case, so the test needs a case-sensitive file system;
    // elsewhere the second write would replace the first.
    filetest::write_file(dir / "Media/readme.txt", "exact");
    filetest::write_file(dir / "Media/README.TXT", "upper");
    std::string root = dir.str();
    // The same absolute path with backslashes, used below with and without a drive prefix, which
    // must be dropped to reach the file.
    std::string win_root = root;
    for (char& c : win_root)
        if (c == '/') c = '\\';
    struct {
        std::string name;
        std::string expect;  // what the file holds, empty when nothing opens
    } cases[] = {
        {root + "/media/photos/kitchen.jpg", "jpeg"},
        {root + "/MEDIA/PHOTOS/KITCHEN.jpg", "jpeg"},
        {win_root + "\\media\\photos\\kitchen.jpg", "jpeg"},
        {"c:" + win_root + "\\Media\\Photos\\Kitchen.JPG", "jpeg"},
        {root + "/Media/readme.txt", "exact"},  // an exact name wins over a case variant
        {root + "/Media/README.TXT", "upper"},
        {root + "/media/photos/missing.jpg", ""},
        {root + "/nothere/photos/kitchen.jpg", ""},
        {root + "/media/photos", ""},  // a directory is no file
    };
    for (const auto& c : cases) {
        plat::File f(plat::file_open_read(c.name.c_str()));
        if (c.expect.empty()) {
            EXPECT_FALSE(f.ok()) << c.name;
            continue;
        }
        ASSERT_TRUE(f.ok()) << c.name;
        // Zero-filled and longer than any expected contents, so the bytes read always end in a
        // terminator. Asking for all 16 also shows that the read stops at the end of the file.
        char buf[16] = {};
        EXPECT_EQ(plat::file_read(f.get(), buf, sizeof buf), c.expect.size()) << c.name;
        EXPECT_EQ(std::string(buf), c.expect) << c.name;
    }
}

TEST(NameMap, CreatingReusesAnExistingCaseVariant) {
    TempDir dir;
    filetest::write_file(dir / "Out/Result.TXT", "old contents");
    {
        // The inner scope ends f before the contents are read back through another path.
        plat::File f(plat::file_create((dir.str() + "\\OUT\\result.txt").c_str()));
        ASSERT_TRUE(f.ok());
        EXPECT_EQ(plat::file_write(f.get(), "new", 3), 3u);
    }
    // Exactly "new" means the existing file was emptied first; otherwise the tail of "old
    // contents" would follow.
    EXPECT_EQ(filetest::read_file(dir / "Out/Result.TXT"), "new");
    int files = 0;
    // A second file named result.txt beside Result.TXT would make this count 2.
    for (const auto& e : std::filesystem::directory_iterator(dir / "Out")) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
    // A new file goes into the existing folder under the name as given.
    plat::File g(plat::file_create((dir.str() + "/OUT/Fresh.txt").c_str()));
    ASSERT_TRUE(g.ok());
    EXPECT_TRUE(std::filesystem::exists(dir / "Out/Fresh.txt"));
}

TEST(NameMap, FindFirstMatchesWildcardsWithoutRegardToCase) {
    TempDir dir;
    filetest::write_file(dir / "Pics/Photo1.JPG", "x");
    std::string pics = dir.str() + "/pics/";
    // The folder is spelled "pics" while the disk has "Pics", so the directory part is matched
    // without regard to case as well. In "PHOTO?.*" the question mark stands for the 1 and the
    // star for JPG.
    EXPECT_TRUE(plat::file_find_first((pics + "photo1.jpg").c_str()));
    EXPECT_TRUE(plat::file_find_first((pics + "*.jpg").c_str()));
    EXPECT_TRUE(plat::file_find_first((pics + "PHOTO?.*").c_str()));
    EXPECT_FALSE(plat::file_find_first((pics + "*.png").c_str()));
    EXPECT_FALSE(plat::file_find_first((pics + "photo2.jpg").c_str()));
}

TEST(NameMap, OnlyHandlesOpenedHereAreServed) {
    // The standard descriptors and numbers never handed out are refused.
    for (plat::FileHandle h : {0, 1, 2, 999, -1}) {
        EXPECT_FALSE(plat::file_handle_known(h)) << h;
        char c = 'x';
        EXPECT_EQ(plat::file_write(h, &c, 1), 0u) << h;
        EXPECT_EQ(plat::file_seek(h, 0, 0), -1) << h;
        EXPECT_FALSE(plat::file_close(h)) << h;
    }
    TempDir dir;
    filetest::write_file(dir / "a.bin", "abc");
    plat::FileHandle h = plat::file_open_read((dir / "a.bin").c_str());
    ASSERT_GE(h, 3);
    EXPECT_TRUE(plat::file_handle_known(h));
    EXPECT_TRUE(plat::file_close(h));
    EXPECT_FALSE(plat::file_handle_known(h));
    // The system may give a closed number to another file, so a second close must fail in the
    // registry before it can reach that file.
    EXPECT_FALSE(plat::file_close(h));  // closed once only
}

TEST(NameMap, Cp1252LowerCase) {
    // An array and not a pointer, because the text is lowered in place. The distance varies: 0xC0
    // to 0xE0 adds 0x20, 0x8A to 0x9A adds 0x10, and 0x9F goes to 0xFF. 0xD7, the multiplication
    // sign, has no lower case and stays.
    char text[] = "ABC xyz \xC0\xC9\xD7\xDE \x8A\x8C\x8E\x9F";
    plat::text_lower(text, std::strlen(text));
    EXPECT_STREQ(text, "abc xyz \xE0\xE9\xD7\xFE \x9A\x9C\x9E\xFF");
}

TEST(PathNames, BaseNameAndExtension) {
    struct {
        const char* path;
        const char* base;
        const char* ext;  // null: none
    } cases[] = {
        {"c:\\dir\\Kitchen.JPG", "Kitchen.JPG", ".JPG"},
        {"dir/sub\\x.y/name", "name", nullptr},  // '/' wins over '\'
        {"dir\\a.b\\file", "file", nullptr},     // a '.' in a folder is no extension
        {"resource:logo.bmp", "logo.bmp", ".bmp"},
        {"archive.tar.gz", "archive.tar.gz", ".gz"},
        {"plain", "plain", nullptr},
        {"trailing/", "", nullptr},
    };
    // The base name starts after the last separator, with a colon counting as one in
    // "resource:logo.bmp". The extension runs from the last point within that name, so
    // "archive.tar.gz" gives ".gz".
    for (const auto& c : cases) {
        EXPECT_STREQ(file_get_base_name(c.path), c.base) << c.path;
        // EXPECT_STREQ treats null as equal only to null, so a missing extension cannot pass as an
        // empty string.
        EXPECT_STREQ(file_get_extension(c.path), c.ext) << c.path;
    }
    EXPECT_EQ(file_get_base_name(nullptr), nullptr);
    EXPECT_EQ(file_get_extension(nullptr), nullptr);
}

TEST(Crc32, MatchesTheStandardCheckValueAndZlib) {
    EXPECT_EQ(hash_crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(hash_crc32("", 0), 0u);
    // A null pointer gives 0 whatever the length, without reading the 5 bytes claimed.
    EXPECT_EQ(hash_crc32(nullptr, 5), 0u);
    std::string bytes;
    // The step 131 is odd, so every run of 256 bytes holds each byte value once, starting 7, 138,
    // 13. The 3000 bytes therefore exercise all values in a mixed order.
    for (int i = 0; i < 3000; i++) bytes += static_cast<char>((i * 131 + 7) & 0xFF);
    EXPECT_EQ(hash_crc32(bytes.data(), bytes.size()),
              crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}
