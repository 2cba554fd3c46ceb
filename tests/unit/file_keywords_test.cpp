#include "data/file_keywords.h"

#include <string>

#include "engine/membuf.h"
#include "engine_fixture.h"
#include "file_test_support.h"

namespace {

class FileKeywords : public EngineFixture {
protected:
    value_cell open(keyword_handler h, const std::string& path) {
        EXPECT_EQ(call(h, {S(path.c_str())}), 1);
        value_cell c = ctx->stack_top[0];
        ctx->stack_top++;  // the test holds the reference now
        return c;
    }
    int64_t result() {
        int64_t v = cell_int64(ctx->stack_top[0]);
        vm_pop(ctx);
        return v;
    }
    filetest::TempDir dir;
};

TEST_F(FileKeywords, MemoryFormStaysInsideOneBuffer) {
    filetest::write_file(dir / "in.bin", "0123456789");
    value_cell buf = membuf_new();
    ASSERT_TRUE(membuf_resize(buf, 8));
    membuf_object* m = membuf_record(buf);
    value_cell in = open(kw_fileopen, dir / "in.bin");
    // Into the buffer by reference, and by its address plus an offset.
    cell_addref(in), cell_addref(buf);
    call(kw_fileread, {in, buf, I(4)});
    EXPECT_EQ(result(), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(m->data), 4), "0123");
    cell_addref(in);
    call(kw_fileread, {in, I(static_cast<int64_t>(m->address) + 6), I(2)});
    EXPECT_EQ(result(), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(m->data) + 6, 2), "45");
    // A range that runs past the buffer, a negative count and address 0 read nothing.
    cell_addref(in);
    call(kw_fileread, {in, I(static_cast<int64_t>(m->address) + 6), I(3)});
    EXPECT_EQ(result(), 0);
    cell_addref(in), cell_addref(buf);
    call(kw_fileread, {in, buf, I(-1)});
    EXPECT_EQ(result(), 0);
    cell_addref(in);
    call(kw_fileread, {in, I(0), I(1)});
    EXPECT_EQ(result(), 0);
    // With only a handle nothing is pushed.
    cell_addref(in);
    EXPECT_EQ(call(kw_fileread, {in}), 0);
    cell_release(in);

    // Writing: an address that is no memory is written as text.
    value_cell out = open(kw_filecreate, dir / "out.bin");
    cell_addref(out), cell_addref(buf);
    call(kw_filewrite, {out, buf, I(2)});
    EXPECT_EQ(result(), 2);
    cell_addref(out);
    call(kw_filewrite, {out, I(12), I(34)});
    EXPECT_EQ(result(), 4);
    // A non-zero address with a count of 0 is the memory form, readable or not:
    // nothing is written and 0 is pushed. Address 0 stays the text form.
    cell_addref(out);
    call(kw_filewrite, {out, I(12), I(0)});
    EXPECT_EQ(result(), 0);
    cell_addref(out), cell_addref(buf);
    call(kw_filewrite, {out, buf, I(0)});
    EXPECT_EQ(result(), 0);
    cell_addref(out);
    call(kw_filewrite, {out, I(0), I(0)});
    EXPECT_EQ(result(), 2);
    cell_release(out);
    EXPECT_EQ(filetest::read_file(dir / "out.bin"), "01123400");
    cell_release(buf);
}

TEST_F(FileKeywords, CloseStopsAtTheFirstFailure) {
    filetest::write_file(dir / "a", "x");
    value_cell f = open(kw_fileopen, dir / "a");
    cell_addref(f);
    call(kw_fileclose, {I(987654), f});
    EXPECT_EQ(result(), 1);
    // The file was not closed: it still reads.
    cell_addref(f);
    call(kw_filereadbyte, {f});
    expect_int(ctx->stack_top[0], 'x');
    vm_pop(ctx);
    call(kw_fileclose, {f});
    EXPECT_EQ(result(), 0);
    call(kw_fileclose, {});
    EXPECT_EQ(result(), 0);
}

TEST_F(FileKeywords, PutReplacesOnlyWhole) {
    std::string path = dir / "t.txt";
    filetest::write_file(path, "old");
    call(kw_fileput, {S(path.c_str()), S("new"), I(1)});
    EXPECT_EQ(result(), 4);
    EXPECT_EQ(filetest::read_file(path), "new1");
    // A folder that is gone: the create fails, nothing is written.
    std::string gone = dir / "no/t.txt";
    call(kw_fileput, {S(gone.c_str()), S("x")});
    EXPECT_EQ(result(), 0);
    call(kw_fileput, {});
    EXPECT_EQ(result(), 0);
}

}  // namespace
