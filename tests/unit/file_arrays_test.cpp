/*
 * Runs the handlers that turn CSV bytes into an array of record arrays, load saved variables from
 * text and write an array back out as CSV. Input files are made in a temporary folder, a handler
 * is called on the path, and what it pushed is checked from ctx->stack_top[0] up. CSV results
 * mostly pass through read(), which flattens the nested arrays into one string.
 */
#include "data/file_arrays.h"

#include <string>

#include "engine/array.h"
#include "engine/array_record.h"
#include "engine/number_text.h"
#include "engine_fixture.h"
#include "file_test_support.h"

namespace {

class CsvRead : public EngineFixture {
protected:
    // The records read from the bytes, each field as text, fields joined by '|'
    // and records by '/'; the numbers marked with '#'.
    std::string read(const std::string& bytes, bool named = false) {
        filetest::write_file(dir / "t.csv", bytes);
        std::string path = dir / "t.csv";
        EXPECT_EQ(call(named ? kw_filegetarraynamed : kw_filegetarray, {S(path.c_str())}), 1);
        value_cell list = ctx->stack_top[0];
        std::string out;
        array_object* a = array_of(list);
        for (int32_t r = 0; a && r < a->count; r++) {
            // The separator precedes every record but the first, so the "" wanted for "\r\n\r\n"
            // rules out two empty records, which would give "/".
            if (r) out += '/';
            array_object* rec = array_of(a->entries[r].value);
            for (int32_t f = 0; rec && f < rec->count; f++) {
                if (f) out += '|';
                value_cell v = rec->entries[f].value;
                if (named) {
                    char key[64];
                    cell_format(ctx, key, rec->entries[f].key, sizeof key);
                    out += std::string(key) + "=";
                }
                // The mark tells the number 7 from the text "7"; in Cases, 123456789012 and 0.1
                // must stay text.
                if (!cell_is_ref(v)) out += '#';
                char text[256];
                cell_format(ctx, text, v, sizeof text);
                out += text;
            }
        }
        // The walk reads the list from the stack's cell, so the pop has to come last.
        vm_pop(ctx);
        return out;
    }
    filetest::TempDir dir;
};

TEST_F(CsvRead, Cases) {
    struct row {
        const char* bytes;
        size_t length;
        const char* want;
    };
    const row rows[] = {
        {"", 0, ""},
        {"\r\n\r\n", 4, ""},
        {"a,b\r\nc", 6, "a|b/c"},
        {"a,\r\n", 4, "a|"},
        {"a\r\n\r\nb", 6, "a//b"},
        {"\"x,\"\"y\"\"\r\nz\",1", 14, "x,\"y\"\r\nz|#1"},
        {"7,123456789012,1.5,0.1", 22, "#7|123456789012|#1.5|0.1"},
        {"a,b\0c,d", 7, "a|b"},
        {"a\nb\rc", 5, "a/b/c"},
        {"\"open", 5, "open"},
    };
    // The explicit length carries the bytes after the zero in "a,b\0c,d" into the file.
    for (const row& r : rows) EXPECT_EQ(read(std::string(r.bytes, r.length)), r.want) << r.bytes;
}

// The header stays as record 0 under keys 0 to 2. In the next record 3 replaces 1 under k, and 4
// has no key.
TEST_F(CsvRead, NamedForm) {
    // A repeated header field keys both positions alike; fields past the header are dropped.
    EXPECT_EQ(read("k,v,k\r\n1,2,3,4\r\n5", true), "0=k|1=v|2=k/k=#3|v=#2/k=#5");
}

TEST_F(CsvRead, MissingFileAndNoArgument) {
    EXPECT_EQ(call(kw_filegetarray, {}), 1);
    ASSERT_NE(array_of(ctx->stack_top[0]), nullptr);
    EXPECT_EQ(array_of(ctx->stack_top[0])->count, 0);
    vm_pop(ctx);
    EXPECT_EQ(read("x").size(), 1u);
    std::string missing = dir / "none.csv";
    EXPECT_EQ(call(kw_filegetarray, {S(missing.c_str())}), 1);
    EXPECT_EQ(array_of(ctx->stack_top[0])->count, 0);
    vm_pop(ctx);
}

TEST_F(CsvRead, SavedVariablesStopAtMisfit) {
    filetest::write_file(dir / "v.txt", "Name = \"a\"\"b\"\r\nn = 5\r\n9x = 1\r\nlate = 2\r\n");
    std::string path = dir / "v.txt";
    // Two name and value pairs make four cells; 9x ends the load, so late is never reached.
    ASSERT_EQ(call(kw_filegetvariables, {S(path.c_str())}), 4);
    char text[64];
    const char* want[] = {"name", "a\"b", "n", "5"};
    for (int i = 0; i < 4; i++) {
        cell_format(ctx, text, ctx->stack_top[i], sizeof text);
        EXPECT_STREQ(text, want[i]);
    }
    // The text comparison above cannot tell the number 5 from a string.
    expect_int(ctx->stack_top[3], 5);
    // Wrong counts and a missing file leave nothing.
    EXPECT_EQ(call(kw_filegetvariables, {}), 0);
    EXPECT_EQ(call(kw_filegetvariables, {S(path.c_str()), S(path.c_str())}), 0);
}

TEST_F(CsvRead, EmptyDelimitersEnd) {
    cell_store(&ctx->sysvars[SV_filestringstart], S(""));
    cell_store(&ctx->sysvars[SV_filestringend], S(""));
    EXPECT_EQ(read("\"a\",b"), "\"a\"|b");
    value_cell list = array_new();
    value_cell rec = array_new();
    array_append(&rec, S("x\"y"));
    array_append(&list, rec);
    cell_release(rec);
    std::string out = dir / "o.csv";
    EXPECT_EQ(call(kw_fileputarray, {S(out.c_str()), list}), 1);
    // Three bytes of x"y plus the line end.
    expect_int(ctx->stack_top[0], 5);
    vm_pop(ctx);
    EXPECT_EQ(filetest::read_file(out), "x\"y\r\n");
}

}  // namespace
