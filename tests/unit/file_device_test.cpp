// The file device layer: opens on the disk, the device prefixes, seeking, the
// handle forms, gzip inflation, the default-extension search and variable names.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "engine/files/file_device.h"
#include "engine/files/qz_archive.h"
#include "engine/number_text.h"
#include "engine_fixture.h"
#include "file_test_support.h"
#include "platform/files.h"

using filetest::TempDir;

namespace {

// The content of the gzip fixtures: 100,000 bytes of numbered lines.
std::string fixture_lines() {
    std::string s;
    char line[64];
    for (int i = 0; s.size() < 100000; i++) {
        std::snprintf(line, sizeof line, "line %05d of the inflated fixture\n", i);
        s += line;
    }
    s.resize(100000);
    return s;
}

std::string fixture(const char* name) { return std::string(LUMORA_FIXTURES) + "/files/" + name; }

// A gzip file of the content with the given header flags and fields.
std::string make_gzip(const std::string& content, uint8_t flags, uint32_t extra_len = 0) {
    std::string out = {'\x1f', '\x8b', 8, static_cast<char>(flags), 0, 0, 0, 0, 0, 3};
    if (flags & 4) {
        out += filetest::le16(extra_len);
        out += std::string(extra_len, 'x');
    }
    if (flags & 8) out += std::string("name.txt") + '\0';
    if (flags & 16) out += std::string("a comment") + '\0';
    if (flags & 2) out += "cc";
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string body(deflateBound(&zs, content.size()) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    zs.avail_in = static_cast<uInt>(content.size());
    zs.next_out = reinterpret_cast<Bytef*>(body.data());
    zs.avail_out = static_cast<uInt>(body.size());
    deflate(&zs, Z_FINISH);
    body.resize(zs.total_out);
    deflateEnd(&zs);
    uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()));
    return out + body + filetest::le32(crc) + filetest::le32(static_cast<uint32_t>(content.size()));
}

class FileDevice : public EngineFixture {
protected:
    void TearDown() override {
        qz_unmount_all();
        EngineFixture::TearDown();
    }
    void set_gzip(int on) { ctx->sysvars[SV_filegzip] = cell_from_int32(on); }
    std::string read_all(const std::string& name) { return filetest::read_all(ctx, name); }
    TempDir dir;
};

TEST_F(FileDevice, DiskFilesOpenForEachAccessAndKeepTheirFlags) {
    std::string path = dir / "Notes.TXT";
    value_cell w = file_create(ctx, path.c_str());
    ASSERT_FALSE(handle_is_null(w));
    EXPECT_EQ(file_write(w, "hello world", 11), 11u);
    char buf[32] = {};
    EXPECT_EQ(file_read(w, buf, 5), 0u);  // write-only
    file_close(w);

    // Reading lower-cases the name; the disk finds the file whatever its case.
    EXPECT_EQ(read_all(dir.str() + "/NOTES.txt"), "hello world");
    value_cell r = file_open_read(ctx, path.c_str());
    EXPECT_EQ(file_write(r, "x", 1), 0u);  // read-only
    file_close(r);

    value_cell rw = file_open_readwrite(ctx, ("DISK:" + path).c_str());
    ASSERT_FALSE(handle_is_null(rw));
    EXPECT_EQ(file_seek(rw, 6, 0), 6);
    EXPECT_EQ(file_write(rw, "WORLD", 5), 5u);
    EXPECT_EQ(file_seek(rw, 0, 0), 0);
    EXPECT_EQ(file_read(rw, buf, 32), 11u);
    EXPECT_EQ(std::string(buf, 11), "hello WORLD");
    file_close(rw);

    EXPECT_TRUE(file_exists(ctx, path.c_str()));
    EXPECT_TRUE(file_exists(ctx, ("disk:" + dir.str() + "/*.txt").c_str()));
    EXPECT_FALSE(file_exists(ctx, (dir / "other.txt").c_str()));
    EXPECT_TRUE(handle_is_null(file_open_readwrite(ctx, (dir / "other.txt").c_str())));
    // "disk:" is taken off a created name too, so it names the same file.
    value_cell c = file_create(ctx, ("disk:" + path).c_str());
    file_close(c);
    EXPECT_EQ(filetest::read_file(path), "");
}

TEST_F(FileDevice, SeekingLearnsTheSizeAndStaysInsideAKnownOne) {
    std::string path = dir / "ten.bin";
    filetest::write_file(path, "0123456789");
    value_cell h = file_open_read(ctx, path.c_str());
    file_object* f = file_object_of(h);
    ASSERT_NE(f, nullptr);
    f->size = -1;  // as a plain disk file starts
    EXPECT_EQ(file_seek(h, 3, 0), 3);
    EXPECT_EQ(file_seek(h, -5, 0), 3);  // the disk refuses a negative position: it stays
    EXPECT_EQ(file_seek(h, 0, 2), 10);
    EXPECT_EQ(f->size, 10);  // learnt
    struct {
        int64_t offset;
        int whence;
        int64_t expect;
    } cases[] = {{4, 0, 4}, {50, 0, 10}, {-3, 2, 7}, {5, 2, 10}, {-20, 1, 0}, {2, 1, 2}, {-100, 2, 0}};
    for (const auto& c : cases) EXPECT_EQ(file_seek(h, c.offset, c.whence), c.expect) << c.offset << "," << c.whence;
    file_seek(h, 7, 0);
    char buf[8] = {};
    EXPECT_EQ(file_read(h, buf, 8), 3u);
    EXPECT_EQ(std::string(buf, 3), "789");
    EXPECT_EQ(file_read(h, buf, 8), 0u);
    file_close(h);
}

TEST_F(FileDevice, ReadsOfAReadOnlyFileGiveItsBytesWhateverTheirSizeAndOrder) {
    std::string content(3 * FILE_AHEAD_BYTES + 123, '\0');
    for (size_t i = 0; i < content.size(); i++) content[i] = static_cast<char>(i * 7 + i / 251);
    std::string path = dir / "pieces.bin";
    filetest::write_file(path, content);
    value_cell h = file_open_read(ctx, path.c_str());
    ASSERT_FALSE(handle_is_null(h));
    // Reads of every size about the read-ahead block's, from positions in it, at its
    // edges and beyond, and past the end.
    const uint32_t sizes[] = {1, 10, FILE_AHEAD_BYTES - 1, FILE_AHEAD_BYTES, FILE_AHEAD_BYTES + 1, 5000};
    const int64_t starts[] = {0, 3, FILE_AHEAD_BYTES - 2, FILE_AHEAD_BYTES, 2 * FILE_AHEAD_BYTES + 7,
                              static_cast<int64_t>(content.size()) - 4, static_cast<int64_t>(content.size()) + 9};
    std::vector<char> buf(FILE_AHEAD_BYTES + 1);
    for (int64_t start : starts)
        for (uint32_t size : sizes)
            for (int again = 0; again < 2; again++) {
                SCOPED_TRACE(std::to_string(start) + " + " + std::to_string(size));
                ASSERT_EQ(file_seek(h, start, 0), start);
                uint32_t got = file_read(h, buf.data(), size);
                size_t expect = start >= static_cast<int64_t>(content.size())
                                    ? 0
                                    : std::min<size_t>(size, content.size() - static_cast<size_t>(start));
                ASSERT_EQ(got, expect);
                EXPECT_EQ(std::string(buf.data(), got), content.substr(std::min<size_t>(start, content.size()), got));
                EXPECT_EQ(file_seek(h, 0, 1), start + static_cast<int64_t>(got));
            }
    // A probe and the seek back, as a reader of a file's magic makes them.
    file_seek(h, 0, 0);
    EXPECT_EQ(file_read(h, buf.data(), 4), 4u);
    EXPECT_EQ(file_seek(h, -4, 1), 0);
    EXPECT_EQ(filetest::read_rest(h, 1000), content);
    EXPECT_EQ(file_seek(h, -5, 0), static_cast<int64_t>(content.size()));  // refused: it stays
    file_close(h);
}

TEST_F(FileDevice, AReaderSeesWhatThisProcessWritesToItsFile) {
    std::string path = dir / "shared.txt";
    filetest::write_file(path, "0123456789");
    value_cell reader = file_open_read(ctx, path.c_str());
    char buf[32] = {};
    ASSERT_EQ(file_read(reader, buf, 4), 4u);
    // Written through another file object (held back, then sent out by the read).
    value_cell writer = file_open_readwrite(ctx, path.c_str());
    file_seek(writer, 2, 0);
    EXPECT_EQ(file_write(writer, "AB", 2), 2u);
    EXPECT_EQ(file_write(writer, "CD", 2), 2u);
    file_seek(reader, 0, 0);
    EXPECT_EQ(file_read(reader, buf, 32), 10u);
    EXPECT_EQ(std::string(buf, 10), "01ABCD6789");
    // Grown past the end the reader has met.
    file_seek(writer, 0, 2);
    EXPECT_EQ(file_write(writer, "+tail", 5), 5u);
    EXPECT_EQ(file_read(reader, buf, 32), 5u);
    EXPECT_EQ(std::string(buf, 5), "+tail");
    file_close(writer);
    // Replaced by a file made by its name: the reader reads what is there now.
    value_cell created = file_create(ctx, path.c_str());
    EXPECT_EQ(file_write(created, "new", 3), 3u);
    file_close(created);
    file_seek(reader, 0, 0);
    EXPECT_EQ(file_read(reader, buf, 32), 3u);
    EXPECT_EQ(std::string(buf, 3), "new");
    file_close(reader);
}

// One run of mixed operations on two disk files, a reader of the first and reads of
// it by name; every answer is logged. With `direct`, no write is held back.
std::string mixed_run(script_context* ctx, const TempDir& dir, bool direct) {
    std::string a = dir / (direct ? "direct_a.bin" : "held_a.bin");
    std::string b = dir / (direct ? "direct_b.bin" : "held_b.bin");
    value_cell fa = file_create(ctx, a.c_str());
    value_cell fb = file_create(ctx, b.c_str());
    value_cell reader = file_open_read(ctx, a.c_str());
    for (value_cell h : {fa, fb, reader})
        if (direct) file_object_of(h)->hold = 2;
    std::string log;
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    std::string chunk(3 * FILE_HOLD_BYTES, '\0');
    for (size_t i = 0; i < chunk.size(); i++) chunk[i] = static_cast<char>('a' + i % 23);
    char buf[4096];
    for (int step = 0; step < 3000; step++) {
        uint32_t op = next(100);
        uint32_t n = next(10) == 0 ? next(2 * FILE_HOLD_BYTES) : next(200);
        if (op < 55) {
            log += "w" + std::to_string(file_write(fa, chunk.data() + next(1000), n));
        } else if (op < 65) {
            log += "b" + std::to_string(file_write(fb, chunk.data(), n));
        } else if (op < 80) {
            int whence = static_cast<int>(next(3));
            int64_t offset = whence == 0 ? next(400000) : static_cast<int64_t>(next(2000)) - 1000;
            log += "s" + std::to_string(file_seek(fa, offset, whence));
        } else if (op < 90) {
            if (next(2)) file_seek(reader, next(400000), 0);
            uint32_t got = file_read(reader, buf, next(sizeof buf));
            log += "r" + std::string(buf, got);
        } else if (op < 93) {
            // Straight to the operating system by the name, past the file objects.
            plat::FileHandle raw = plat::file_open_read(a.c_str());
            std::string whole;
            for (uint64_t got; (got = plat::file_read(raw, buf, sizeof buf)) > 0;) whole.append(buf, got);
            plat::file_close(raw);
            log += "n" + std::to_string(whole.size()) + ":" + std::to_string(std::hash<std::string>{}(whole));
        } else {
            log += "p" + std::to_string(file_seek(fa, 0, 1));
        }
        log += ",";
    }
    file_close(reader);
    file_close(fb);
    file_close(fa);
    log += "|" + filetest::read_file(a) + "|" + filetest::read_file(b);
    return log;
}

TEST_F(FileDevice, HeldWritesGiveTheSameAnswersAndFilesAsWritesThatGoAtOnce) {
    std::string direct = mixed_run(ctx, dir, true);
    std::string held = mixed_run(ctx, dir, false);
    EXPECT_GT(direct.size(), 100000u);
    if (direct != held) {
        size_t d = 0;
        while (d < direct.size() && d < held.size() && direct[d] == held[d]) d++;
        size_t from = d > 200 ? d - 200 : 0;
        ADD_FAILURE() << "the answers part at " << d << ":\n" << direct.substr(from, 300) << "\nheld:\n"
                      << held.substr(from, 300);
    }
}

TEST_F(FileDevice, HeldWritesReachTheDiskWhenTheFileOrTheContextGoes) {
    std::string path = dir / "held.txt";
    value_cell h = file_create(ctx, path.c_str());
    EXPECT_EQ(file_write(h, "first ", 6), 6u);  // the first write goes at once
    EXPECT_EQ(file_write(h, "second", 6), 6u);  // later ones are held
    EXPECT_EQ(filetest::read_file(path), "first ");
    EXPECT_NE(ctx->file_held, 0u);
    file_close(h);
    EXPECT_EQ(filetest::read_file(path), "first second");
    EXPECT_EQ(ctx->file_held, 0u);

    // A file still open when its context goes.
    value_cell k = file_create(ctx, path.c_str());
    cell_addref(k);  // held elsewhere, as by a value that outlives the context
    file_write(k, "one ", 4);
    file_write(k, "two", 3);
    context_hooks_release(ctx);
    EXPECT_EQ(filetest::read_file(path), "one two");
    EXPECT_EQ(ctx->file_held_bytes, nullptr);
    file_close(k);
    file_close(k);
}

TEST_F(FileDevice, HandlesOtherThanOpenFilesAreServedSafely) {
    char buf[4];
    // The null handle.
    EXPECT_EQ(file_read(NULL_HANDLE, buf, 4), 0u);
    EXPECT_EQ(file_seek(NULL_HANDLE, 9, 0), 9);
    EXPECT_EQ(file_seek(NULL_HANDLE, 9, 1), 0);
    EXPECT_TRUE(file_close(NULL_HANDLE));
    // Integers that are no handle of this layer: the standard descriptors among them.
    for (int64_t n : {1, 2, 77, -1}) {
        value_cell h = cell_from_int64(n);
        EXPECT_EQ(file_write(h, "x", 1), 0u) << n;
        EXPECT_EQ(file_read(h, buf, 4), 0u) << n;
        EXPECT_FALSE(file_close(h)) << n;
    }
    // Another kind of object: nothing is read, a seek gives its offset back.
    uint32_t s = string_intern("text", 4, OBJ_STRING);
    EXPECT_EQ(file_read(cell_ref(s), buf, 4), 0u);
    EXPECT_EQ(file_seek(cell_ref(s), 12, 0), 12);
    cell_release(cell_ref(s));
    // A bare integer handle the layer opened is served.
    std::string path = dir / "n.bin";
    filetest::write_file(path, "abcd");
    plat::FileHandle fd = plat::file_open_read(path.c_str());
    value_cell raw = cell_from_int64(fd);
    EXPECT_EQ(file_read(raw, buf, 4), 4u);
    EXPECT_EQ(file_seek(raw, 1, 0), 1);
    EXPECT_TRUE(file_close(raw));
    // The descriptor under a file object is not served as a plain number: a
    // guessed number can neither read nor close it.
    value_cell h = file_open_read(ctx, path.c_str());
    value_cell under = file_object_of(h)->handle;
    ASSERT_TRUE(cell_is_int(under));
    EXPECT_EQ(file_read(under, buf, 4), 0u);
    EXPECT_EQ(file_seek(under, 0, 2), -1);
    EXPECT_FALSE(file_close(under));
    EXPECT_EQ(file_read(h, buf, 4), 4u);
    file_close(h);
    EXPECT_FALSE(plat::file_handle_known(cell_int64(under)));  // closed with its file
}

TEST_F(FileDevice, PrefixesAreRecognisedInAnyCaseAndStopTheirSearch) {
    // Disk files whose names spell a device prefix are never reached through one.
    filetest::write_file(dir / "q.txt", "disk");
    std::string q = dir / "q.txt";
    EXPECT_EQ(read_all("DISK:" + q), "disk");
    EXPECT_EQ(read_all("Disk:" + q), "disk");
    EXPECT_EQ(read_all("QZ:" + q), "<null>");
    EXPECT_EQ(read_all("qz:" + q), "<null>");
    EXPECT_FALSE(file_exists(ctx, ("qz:" + q).c_str()));
    EXPECT_EQ(read_all("MEM:" + q), "<null>");
    EXPECT_FALSE(file_exists(ctx, ("mem:" + q).c_str()));
    EXPECT_EQ(read_all("resource:" + q + ":NOPE"), "<null>");
    EXPECT_EQ(read_all("HTTP://127.0.0.1:1/x"), "<null>");  // nothing listens there
    EXPECT_TRUE(device_has_qz_prefix("Qz:x"));
    EXPECT_TRUE(device_has_resource_prefix("ReSource:"));
    EXPECT_TRUE(device_has_disk_prefix("DISK:c:\\x"));
    EXPECT_FALSE(device_has_disk_prefix("dis"));
    EXPECT_FALSE(device_has_qz_prefix(nullptr));
}

TEST_F(FileDevice, GzipFilesReadAsTheirContentWhileTheFilterIsOn) {
    std::string lines = fixture_lines();
    EXPECT_EQ(read_all(fixture("lines.txt.gz")), lines);
    value_cell h = file_open_read(ctx, fixture("lines.txt.gz").c_str());
    EXPECT_EQ(file_seek(h, 0, 2), 100000);
    EXPECT_EQ(file_seek(h, 99990, 0), 99990);
    EXPECT_EQ(filetest::read_rest(h), lines.substr(99990));
    file_close(h);

    set_gzip(0);
    EXPECT_EQ(read_all(fixture("lines.txt.gz")), filetest::read_file(fixture("lines.txt.gz")));
}

TEST_F(FileDevice, GzipHeaderFieldsAreSkippedAndBadHeadersLeaveTheFileRaw) {
    std::string content = "the content of a small gzip file";
    struct {
        const char* what;
        std::string bytes;
        bool inflated;
    } cases[] = {
        {"no fields", make_gzip(content, 0), true},
        {"all fields", make_gzip(content, 4 | 8 | 16 | 2, 300), true},
        {"extra of 8192", make_gzip(content, 4, 8192), true},
        {"extra of 8193", make_gzip(content, 4, 8193), false},
        {"name never ends", std::string("\x1f\x8b\x08\x08\0\0\0\0\0\x03unterminated", 22), false},
        {"header cut short", std::string("\x1f\x8b\x08\0\0", 5), false},
        {"other magic", std::string("\x1f\x8c\x08\0\0\0\0\0\0\x03rest", 14), false},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string path = dir / ("case" + std::to_string(n++) + ".gz");
        filetest::write_file(path, c.bytes);
        EXPECT_EQ(read_all(path), c.inflated ? content : c.bytes) << c.what;
    }
}

// What zlib itself inflates out of a gzip file before its damage or its end.
std::string inflated_before_damage(const std::string& gz) {
    z_stream zs{};
    inflateInit2(&zs, 16 + 15);
    std::string out(1 << 20, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    zs.avail_in = static_cast<uInt>(gz.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    while (inflate(&zs, Z_NO_FLUSH) == Z_OK) {
    }
    out.resize(zs.total_out);
    inflateEnd(&zs);
    return out;
}

TEST_F(FileDevice, ADamagedStreamKeepsTheBytesInflatedBeforeTheDamage) {
    std::string whole = make_gzip(fixture_lines(), 0);
    struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"the cut fixture", filetest::read_file(fixture("lines_cut.gz"))},
        {"a large file cut in its last chunk", whole.substr(0, whole.size() - 40)},
        {"a small file cut in its middle", make_gzip("a small file of a few words, cut", 0).substr(0, 24)},
        {"a file whose middle is garbage", whole.substr(0, whole.size() / 2) + std::string(200, '\xff')},
    };
    int i = 0;
    for (const auto& c : cases) {
        std::string want = inflated_before_damage(c.bytes);
        ASSERT_GT(want.size(), 0u) << c.what;
        std::string path = dir / ("cut" + std::to_string(i++) + ".gz");
        filetest::write_file(path, c.bytes);
        value_cell h = file_open_read(ctx, path.c_str());
        ASSERT_FALSE(handle_is_null(h));
        EXPECT_EQ(filetest::read_rest(h), want) << c.what;
        file_close(h);
    }

    // Deflate data that is garbage from the start gives an empty file.
    std::string path = dir / "garbage.gz";
    filetest::write_file(path, std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10) + std::string(64, '\xff'));
    value_cell h = file_open_read(ctx, path.c_str());
    ASSERT_FALSE(handle_is_null(h));
    EXPECT_EQ(file_seek(h, 0, 2), 0);
    file_close(h);
}

TEST_F(FileDevice, InflationStopsAtTheLimit) {
    // 4 MB of zeros in a few kilobytes: the unwrapping stops at the limit it is given.
    std::string path = dir / "zeros.gz";
    filetest::write_file(path, make_gzip(std::string(4 << 20, '\0'), 0));
    set_gzip(0);
    value_cell h = file_open_read(ctx, path.c_str());
    file_gzip_unwrap(h, 100000);
    EXPECT_EQ(file_seek(h, 0, 2), 100000);
    file_seek(h, 0, 0);
    std::string got = filetest::read_rest(h);
    EXPECT_EQ(got, std::string(100000, '\0'));
    file_close(h);
}

TEST_F(FileDevice, InflateReaderOverAPlainAndAZlibSource) {
    std::string text(5000, 'k');
    std::string packed(compressBound(text.size()), '\0');
    uLongf packed_len = packed.size();
    compress(reinterpret_cast<Bytef*>(packed.data()), &packed_len, reinterpret_cast<const Bytef*>(text.data()),
             text.size());
    filetest::write_file(dir / "z.bin", packed.substr(0, packed_len));
    value_cell src = file_open_read(ctx, (dir / "z.bin").c_str());
    inflate_stream s;
    ASSERT_FALSE(file_inflate_begin(&s, src, true, true));
    char buf[6000];
    EXPECT_EQ(file_inflate_read(&s, buf, 3000), 3000);
    EXPECT_EQ(file_inflate_read(&s, buf + 3000, 3000), 2000);  // the end of the stream
    EXPECT_EQ(file_inflate_read(&s, nullptr, 10), 0);
    file_inflate_end(&s);
    EXPECT_EQ(std::string(buf, 5000), text);
    file_seek(src, 0, 0);
    ASSERT_FALSE(file_inflate_begin(&s, src, false, false));
    EXPECT_EQ(file_inflate_read(&s, buf, 6000), static_cast<int32_t>(packed_len));
    file_inflate_end(&s);
    file_close(src);
}

TEST_F(FileDevice, DefaultExtensionsAreTriedInOrderAndAMissReportsTheKind) {
    filetest::write_file(dir / "Pic.GIF", "gif");
    filetest::write_file(dir / "pic.png", "png");
    filetest::write_file(dir / "snd.wav.gz", make_gzip("wave", 0));
    std::string base = dir.str();
    auto open_text = [&](const std::string& name, const char* const* list) {
        value_cell h = file_open_default_ext(ctx, false, "Image", name.c_str(), list);
        std::string s = handle_is_null(h) ? "<null>" : filetest::read_rest(h);
        file_close(h);
        return s;
    };
    EXPECT_EQ(open_text(base + "/pic", file_ext_image), "gif");  // gif comes before png
    EXPECT_EQ(open_text(base + "/pic.png", file_ext_image), "png");  // the name as given first
    EXPECT_EQ(open_text(base + "/snd", file_ext_sound), "wave");     // name.ext.gz, inflated

    // An archive member comes before a disk file of the same name.
    filetest::write_file(dir / "kitchen.jpg", "disk jpeg");
    filetest::write_file(dir / "a.qz", filetest::qz_archive({{"kitchen.jpg", "member jpeg"}, {"startup.lmc", "code"}}));
    ASSERT_TRUE(qz_mount(ctx, (dir / "a.qz").c_str()));
    EXPECT_EQ(open_text("kitchen", file_ext_image), "member jpeg");
    EXPECT_EQ(open_text("qz:startup", file_ext_script), "code");

    testing::internal::CaptureStderr();
    value_cell h = file_open_default_ext(ctx, true, "Image", "nothere", file_ext_image);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(handle_is_null(h));
    EXPECT_EQ(ctx->stop_code, ERR_MISSINGFILE);
    EXPECT_NE(err.find("MISSINGFILE Image \"nothere\""), std::string::npos) << err;
}

TEST_F(FileDevice, AMissWithoutReportOrANullNameRaisesNothing) {
    EXPECT_TRUE(handle_is_null(file_open_default_ext(ctx, false, "Font", "nothere", file_ext_font)));
    EXPECT_TRUE(handle_is_null(file_open_default_ext(ctx, true, "Font", nullptr, file_ext_font)));
    EXPECT_EQ(ctx->stop_code, 0);
}

TEST_F(FileDevice, VariableNamesFromPaths) {
    struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"c:\\pictures\\Kitchen.JPG", "kitchen"},
        {"12.gif", "_12"},
        {"123", "_123"},
        {"anim.gif+3", "anim"},
        {"anim07+3", "anim"},
        {"anim07.gif", "anim07"},
        {"dir/My Photo (2).jpg", "myphoto2"},
        {"resource:logo.bmp", "logo"},
    };
    for (const auto& c : cases) {
        value_cell in = cell_ref(string_intern(c.path, static_cast<int32_t>(std::strlen(c.path)), OBJ_STRING));
        value_cell out = variable_name_from_path(ctx, in);
        int32_t len = 0;
        const uint8_t* bytes = obj_bytes(out, &len);
        ASSERT_NE(bytes, nullptr) << c.path;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), len), c.name) << c.path;
        cell_release(out);
        cell_release(in);
    }
    // Nothing usable before the dot: '_' and the CRC-32 of the lower-cased file name.
    value_cell in = cell_ref(string_intern("DIR\\+.GIF", 9, OBJ_STRING));
    value_cell out = variable_name_from_path(ctx, in);
    char expect[16];
    std::snprintf(expect, sizeof expect, "_%8x", static_cast<unsigned>(crc32(0, reinterpret_cast<const Bytef*>("+.gif"), 5)));
    int32_t len = 0;
    const uint8_t* bytes = obj_bytes(out, &len);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), len), expect);
    cell_release(out);
    cell_release(in);
    // A name that is already the variable name comes back as the same string.
    value_cell same = cell_ref(string_intern("kitchen", 7, OBJ_STRING));
    value_cell back = variable_name_from_path(ctx, same);
    EXPECT_TRUE(cells_equal(back, same));
    cell_release(back);
    cell_release(same);
    // Values that are no STRING come back as they are.
    EXPECT_TRUE(cells_equal(variable_name_from_path(ctx, cell_from_int32(5)), cell_from_int32(5)));
}

}  // namespace
