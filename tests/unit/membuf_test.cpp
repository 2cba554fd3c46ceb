// Memory buffers and the "mem:" device.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/files/file_device.h"
#include "engine/files/mem_device.h"
#include "engine/membuf.h"
#include "engine/variables.h"
#include "engine_fixture.h"
#include "file_test_support.h"

namespace {

class Membuf : public EngineFixture {
protected:
    // A global variable holding a new buffer of `size` bytes, filled 'a', 'b' ...
    value_cell make_buffer_variable(const char* name, int32_t size) {
        // The returned cell is borrowed: the variable owns the only reference, so tests using this
        // helper do not release it. Names passed here must be lower case, because "mem:" lookups
        // lower-case theirs.
        value_cell buf = membuf_new();
        EXPECT_TRUE(membuf_resize(buf, size));
        membuf_object* b = membuf_record(buf);
        for (int32_t i = 0; i < size; i++) b->data[i] = static_cast<uint8_t>('a' + i % 26);
        value_cell key = cell_ref(string_intern(name, static_cast<int32_t>(std::strlen(name)), OBJ_STRING));
        value_cell* slot = variable_global(ctx, key);
        cell_store(slot, buf);  // the variable takes the buffer's reference
        cell_release(key);
        return buf;
    }
};

TEST_F(Membuf, ResizingKeepsTheFirstDimensionInStep) {
    value_cell buf = membuf_new();
    membuf_object* b = membuf_record(buf);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->data, nullptr);
    EXPECT_EQ(b->dim_count, 1);
    // A buffer records its own handle, the same number its cell carries in hi.
    EXPECT_EQ(b->self, buf.hi);
    b->dim_count = 3;
    b->dims[1] = 4;
    b->dims[2] = 2;
    struct {
        int32_t dim1;
        int64_t size;
        int32_t first;
    } cases[] = {{4, 80, 10}, {0, 80, 80}, {-3, 80, 80}, {4, 7, 0}, {2000000000, 80, 0}};
    // The first dimension is the size divided by the product of the others: 80 / (4 * 2) = 10, and
    // 7 / 8 rounds down to 0. A product of zero or less leaves the whole size, 80. In the last row
    // the product is 4000000000, which would wrap to a negative number in 32 bits, so it has to be
    // computed wider.
    for (const auto& c : cases) {
        b->dims[1] = c.dim1;
        // Without this step the second and later rows of 80 bytes could find the size unchanged
        // and keep the previous row's first dimension.
        ASSERT_TRUE(membuf_resize(buf, 0));  // a resize to the same size changes nothing
        ASSERT_TRUE(membuf_resize(buf, c.size));
        b = membuf_record(buf);
        EXPECT_EQ(b->size, c.size);
        EXPECT_EQ(b->dims[0], c.first) << c.dim1 << " " << c.size;
    }
    cell_release(buf);
}

TEST_F(Membuf, StorageIsFreedAtZeroAndComesBackZeroed) {
    value_cell buf = membuf_new();
    ASSERT_TRUE(membuf_resize(buf, 8));
    membuf_object* b = membuf_record(buf);
    // The nonzero fill makes the later check for zeros meaningful, as stale bytes would show up as
    // 0x5A.
    std::memset(b->data, 0x5A, 8);
    // The bytes live in an object of their own, so its handle is noted before the resize to test
    // that it dies while the buffer lives on.
    uint32_t storage = b->storage;
    ASSERT_TRUE(membuf_resize(buf, 0));
    EXPECT_EQ(b->data, nullptr);
    EXPECT_EQ(obj_live_cell(cell_ref(storage)), nullptr);
    ASSERT_TRUE(membuf_resize(buf, 16));
    b = membuf_record(buf);
    ASSERT_NE(b->data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b->data), 16), std::string(16, '\0'));
    // Sizes that no buffer can have change nothing.
    for (int64_t bad : {int64_t{-1}, int64_t{INT32_MIN}, int64_t{1} << 40, MEMBUF_MAX_SIZE + 1}) {
        EXPECT_FALSE(membuf_resize(buf, bad)) << bad;
        EXPECT_EQ(membuf_record(buf)->size, 16);
    }
    EXPECT_FALSE(membuf_resize(cell_from_int32(3), 4));
    // Destroying the buffer takes its storage with it.
    storage = membuf_record(buf)->storage;
    cell_release(buf);
    EXPECT_EQ(obj_live_cell(cell_ref(storage)), nullptr);
}

TEST_F(Membuf, MemNamesOpenTheBufferHeldByTheVariable) {
    value_cell buf = make_buffer_variable("pixels", 10);
    // membuf_of accepts either the buffer's cell or a string naming the variable, and both lead to
    // the same record.
    EXPECT_EQ(membuf_of(ctx, buf), membuf_record(buf));
    value_cell name = cell_ref(string_intern("pixels", 6, OBJ_STRING));
    EXPECT_EQ(membuf_of(ctx, name), membuf_record(buf));
    cell_release(name);

    value_cell h = file_open_read(ctx, "MEM:Pixels");  // any case: the variable name is lower-cased
    ASSERT_FALSE(handle_is_null(h));
    EXPECT_EQ(filetest::read_rest(h, 3), "abcdefghij");
    // A handle opened for reading refuses the write by reporting 0 bytes.
    EXPECT_EQ(file_write(h, "x", 1), 0u);
    file_close(h);
    EXPECT_TRUE(file_exists(ctx, "mem:pixels"));

    // Writing at the end grows the buffer; a seek stops at the size.
    value_cell w = file_open_readwrite(ctx, "mem:PIXELS");
    // Origin 2 counts from the end, so this lands at 10 and the five bytes that follow bring the
    // size to 15.
    EXPECT_EQ(file_seek(w, 0, 2), 10);
    EXPECT_EQ(file_write(w, "12345", 5), 5u);
    EXPECT_EQ(membuf_record(buf)->size, 15);
    EXPECT_EQ(file_seek(w, 100, 0), 15);
    file_close(w);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(membuf_record(buf)->data), 15), "abcdefghij12345");

    value_cell c = file_create(ctx, "mem:pixels");
    ASSERT_FALSE(handle_is_null(c));
    char one;
    EXPECT_EQ(file_read(c, &one, 1), 0u);  // write-only
    file_close(c);
}

TEST_F(Membuf, ABufferThatShrankUnderAnOpenFileIsNeverReadOrWrittenOutside) {
    value_cell buf = make_buffer_variable("shrinks", 20);
    value_cell h = file_open_readwrite(ctx, "mem:shrinks");
    ASSERT_FALSE(handle_is_null(h));
    // The handle was opened at 20 bytes, so from here its view of the size and the buffer's real
    // size differ.
    ASSERT_TRUE(membuf_resize(buf, 4));
    char got[32] = {};
    EXPECT_EQ(file_seek(h, 2, 0), 2);
    EXPECT_EQ(file_read(h, got, 32), 2u);  // only what the buffer still holds
    EXPECT_EQ(std::string(got, 2), "cd");
    // Position 10 is accepted although only 4 bytes remain, so seeking is not limited by the
    // current size; the read is what must check it.
    EXPECT_EQ(file_seek(h, 10, 0), 10);
    EXPECT_EQ(file_read(h, got, 32), 0u);
    // A write there grows the buffer again to hold it; the gap is zero.
    EXPECT_EQ(file_seek(h, 10, 0), 10);
    EXPECT_EQ(file_write(h, "XY", 2), 2u);
    // The record is fetched after the write, which grew the storage. The new size is 10 + 2 = 12,
    // with bytes 4 to 9 forming the gap.
    membuf_object* b = membuf_record(buf);
    ASSERT_EQ(b->size, 12);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b->data), 12), std::string("abcd") + std::string(6, '\0') + "XY");
    // Emptied altogether: reads give nothing, nothing crashes.
    ASSERT_TRUE(membuf_resize(buf, 0));
    file_seek(h, 0, 0);
    EXPECT_EQ(file_read(h, got, 32), 0u);
    file_close(h);
}

TEST_F(Membuf, MemNamesWithoutABufferOpenNothing) {
    value_cell key = cell_ref(string_intern("notbuf", 6, OBJ_STRING));
    cell_store(variable_global(ctx, key), cell_from_int32(12));
    cell_release(key);
    // In turn: a variable holding an integer, a variable that was not created, an empty name, and
    // a prefix that differs from "mem:" only at its fourth character. The device itself and the
    // general open must both refuse them.
    for (const char* name : {"mem:notbuf", "mem:neverseen", "mem:", "memo:x"}) {
        EXPECT_TRUE(handle_is_null(device_open_mem(ctx, name, true, false))) << name;
        EXPECT_TRUE(handle_is_null(file_open_read(ctx, name))) << name;
    }
    EXPECT_FALSE(file_exists(ctx, "mem:notbuf"));
    EXPECT_TRUE(device_has_mem_prefix("MeM:x"));
    EXPECT_FALSE(device_has_mem_prefix(nullptr));
}

}  // namespace
