// Library calls: loading, binding and calling functions of the test library (built
// beside the tests) and of libc and libm, with every class of argument and result.
#include "system/library_calls.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/array.h"
#include "engine/control_words.h"
#include "engine/membuf.h"
#include "engine/number_text.h"
#include "engine/script_addresses.h"
#include "engine/variables.h"
#include "engine_fixture.h"

namespace {

constexpr int64_t NOTHING = -999999;  // what `pushed` gives when nothing was pushed

class LibraryCalls : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        ctx->sysvars[SV_errormessage] = cell_from_int32(0);
    }

    // Runs a handler with its arguments first to last; the count of cells it left.
    int32_t run(keyword_handler h, const std::vector<value_cell>& args) {
        int32_t depth = vm_depth(ctx);
        vm_push_marker(ctx);
        for (auto it = args.rbegin(); it != args.rend(); ++it) vm_push(ctx, *it);
        h(ctx);
        return vm_depth(ctx) - depth;
    }
    // The one value left by a call, popped; NOTHING when none was left.
    int64_t pushed(int32_t left) {
        EXPECT_LE(left, 1);
        if (left != 1) return NOTHING;
        int64_t v = cell_to_int(ctx, ctx->stack_top[0]);
        vm_pop(ctx);
        return v;
    }
    double pushed_double(int32_t left) {
        EXPECT_EQ(left, 1);
        if (left != 1) return -1e300;
        double v = cell_to_double(ctx, ctx->stack_top[0]);
        vm_pop(ctx);
        return v;
    }
    // dllsetup with the library first.
    int64_t setup(const char* library, std::vector<value_cell> rest) {
        rest.insert(rest.begin(), S(library));
        return pushed(run(kw_dllsetup, rest));
    }
    int64_t bind(std::vector<value_cell> rest) { return setup(LUMORA_CALLTEST, std::move(rest)); }
    // A call of a name, as `_call` makes it.
    int32_t invoke(const char* name, const std::vector<value_cell>& args) {
        int32_t depth = vm_depth(ctx);
        vm_push_marker(ctx);
        for (auto it = args.rbegin(); it != args.rend(); ++it) vm_push(ctx, *it);
        vm_push(ctx, S(name));
        ctl_call(ctx);
        return vm_depth(ctx) - depth;
    }
    int64_t calls() { return pushed(invoke("ct_calls", {})); }
    value_cell* variable(const char* name) { return variable_find(ctx, S(name)); }
    // A variable's value as an argument (with its own reference).
    value_cell held(const char* name) {
        value_cell c = *variable(name);
        cell_addref(c);
        return c;
    }
    // A memory buffer of n bytes held by a variable, and its script address.
    uint32_t buffer(const char* name, int64_t n) {
        value_cell b = membuf_new();
        membuf_resize(b, n);
        *variable_global(ctx, S(name)) = b;
        return membuf_record(b)->address;
    }
    std::string text_at(uint32_t address) {
        uint32_t room = 0;
        const uint8_t* p = script_address_at(address, &room);
        if (!p) return "<none>";
        return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), room));
    }

    void SetUpCounter() { ASSERT_EQ(bind({S("int"), S("ct_calls")}), 1); }
};

TEST_F(LibraryCalls, ResultAndArgumentTypesConvertAsDeclared) {
    struct Case {
        const char* result;
        const char* argument;
        int64_t in, out;
    } cases[] = {
        {"byte", "uint", 0xFF, 255},         {"byte", "uint", 0x1FF, 255},       {"char", "uint", 0xFF, -1},
        {"word", "uint", 0x1FFFF, 65535},    {"short", "uint", 0xFFFF, -1},      {"int", "uint", 0xFFFFFFFF, -1},
        {"bool", "uint", 0xFFFFFFFF, -1},    {"long", "uint", 0x80000000, INT32_MIN},
        {"uint", "uint", 0xFFFFFFFF, 4294967295}, {"dword", "uint", -1, 4294967295},
        {"ulong", "uint", -2, 4294967294},   {"rgb", "uint", 0xFF8040, 0xFF8040},
        // Every integer argument type passes the low 32 bits whole.
        {"uint", "byte", 0x1FF, 0x1FF},      {"uint", "char", 0x12345, 0x12345}, {"uint", "word", 0x1FFFF, 0x1FFFF},
        {"uint", "int", (int64_t{1} << 33) + 7, 7}, {"uint", "short", 0x12345, 0x12345},
        {"uint", "bool", 2, 2},              {"uint", "ulong", -1, 4294967295},  {"uint", "long", -1, 4294967295},
        {"uint", "rgb", 0x1FFFFFF, 0x1FFFFFF}, {"uint", "dword", 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.result) + " from " + c.argument + " " + std::to_string(c.in));
        ASSERT_EQ(bind({S(c.result), S("ct_echo32"), S("echo"), S(c.argument)}), 1);
        EXPECT_EQ(pushed(invoke("echo", {I(c.in)})), c.out);
    }
    // Signed types reach a 64-bit parameter sign-extended, unsigned ones zero-extended.
    ASSERT_EQ(bind({S("longlong"), S("ct_widened"), S("widened"), S("int")}), 1);
    EXPECT_EQ(pushed(invoke("widened", {I(-1)})), -1);
    ASSERT_EQ(bind({S("longlong"), S("ct_widened"), S("widened"), S("dword")}), 1);
    EXPECT_EQ(pushed(invoke("widened", {I(-1)})), 4294967295);
    EXPECT_EQ(ctx->stop_code, 0);
}

TEST_F(LibraryCalls, WideIntegersAndFloatsKeepTheirOrder) {
    ASSERT_EQ(bind({S("longlong"), S("ct_echo64"), S("longlong")}), 1);
    EXPECT_EQ(pushed(invoke("ct_echo64", {I((int64_t{1} << 40) + 3)})), (int64_t{1} << 40) + 3);
    EXPECT_EQ(pushed(invoke("ct_echo64", {I(-5)})), -5);
    ASSERT_EQ(bind({S("float"), S("ct_echof"), S("float")}), 1);
    EXPECT_DOUBLE_EQ(pushed_double(invoke("ct_echof", {D(2.5)})), 2.5);
    EXPECT_DOUBLE_EQ(pushed_double(invoke("ct_echof", {D(0.1)})), static_cast<double>(0.1f));
    ASSERT_EQ(bind({S("double"), S("ct_echod"), S("double")}), 1);
    EXPECT_DOUBLE_EQ(pushed_double(invoke("ct_echod", {D(0.1)})), 0.1);
    EXPECT_DOUBLE_EQ(pushed_double(invoke("ct_echod", {I(3)})), 3.0);
    // A double, an int, a float and a 64-bit integer in one call.
    ASSERT_EQ(bind({S("double"), S("ct_mix"), S("double"), S("int"), S("float"), S("longlong")}), 1);
    EXPECT_DOUBLE_EQ(pushed_double(invoke("ct_mix", {D(1.5), I(2), D(3.0), I(7)})), 1737.0);
}

TEST_F(LibraryCalls, ArgumentCountsAndTheSixteenWordLimit) {
    SetUpCounter();
    ASSERT_EQ(bind({S("int"), S("ct_add3"), S("int"), S("int"), S("int")}), 1);
    // More arguments than declared: only the declared ones pass, all are removed.
    int32_t depth = vm_depth(ctx);
    EXPECT_EQ(pushed(invoke("ct_add3", {I(1), I(2), I(3), I(4), I(5)})), 123);
    EXPECT_EQ(vm_depth(ctx), depth);
    // Fewer: the missing words are 0.
    EXPECT_EQ(pushed(invoke("ct_add3", {I(4)})), 400);
    // Sixteen words are passed in order.
    std::vector<value_cell> sixteen{S("int"), S("ct_sum16")};
    std::vector<value_cell> values;
    int64_t want = 0;
    for (int i = 1; i <= 16; i++) {
        sixteen.push_back(S("int"));
        values.push_back(I(i));
        want += i * i;
    }
    ASSERT_EQ(bind(sixteen), 1);
    EXPECT_EQ(pushed(invoke("ct_sum16", values)), want);
    // Nine doubles take 18 words: never called, the result is 0.
    std::vector<value_cell> nine{S("int"), S("ct_sum16"), S("nine")};
    for (int i = 0; i < 9; i++) nine.push_back(S("double"));
    ASSERT_EQ(bind(nine), 1);
    int64_t before = calls();
    EXPECT_EQ(pushed(invoke("nine", {D(1.5), D(2.5)})), 0);
    EXPECT_EQ(calls(), before);
    std::vector<value_cell> nine_double{S("double"), S("ct_echod"), S("nined")};
    for (int i = 0; i < 9; i++) nine_double.push_back(S("double"));
    ASSERT_EQ(bind(nine_double), 1);
    EXPECT_DOUBLE_EQ(pushed_double(invoke("nined", {D(1.5)})), 0.0);
}

TEST_F(LibraryCalls, SetupFormsAndFailures) {
    SetUpCounter();
    // The "A" name is tried after the name; the label is lower-cased.
    EXPECT_EQ(bind({S("int"), S("ct_name")}), 1);
    EXPECT_EQ(pushed(invoke("ct_name", {})), 65);
    EXPECT_EQ(bind({S("int"), S("ct_add"), S("MyAdd"), S("int"), S("int")}), 1);
    EXPECT_EQ(pushed(invoke("myadd", {I(2), I(40)})), 42);
    // No return type: void, and a call pushes nothing.
    EXPECT_EQ(bind({S("ct_touch"), S("touch")}), 1);
    int64_t before = calls();
    EXPECT_EQ(invoke("touch", {}), 0);
    EXPECT_EQ(calls(), before + 1);
    // The declared words: a double takes two, an int one.
    EXPECT_EQ(bind({S("int"), S("ct_mix"), S("two"), S("double"), S("void"), S("nonsense"), S("int")}), 1);
    auto* two = obj_record_handle<dllfunc_object>(name_label(S("two")), OBJ_DLLFUNC);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->type_count, 2);
    EXPECT_EQ(two->word_count, 3);
    EXPECT_EQ(two->return_type, DLL_INT);
    // A return type and nothing else: nothing is bound or pushed.
    EXPECT_EQ(bind({S("long")}), NOTHING);
    // Failures push 0.
    EXPECT_EQ(pushed(run(kw_dllsetup, {S(LUMORA_CALLTEST)})), 0);
    EXPECT_EQ(bind({S("int"), S("ct_missing")}), 0);
    EXPECT_EQ(bind({S("int"), NIL_CELL}), 0);
    EXPECT_EQ(bind({S("int"), S(std::string(2000, 'x').c_str())}), 0);
    EXPECT_EQ(setup("no_such_library.so", {S("int"), S("x")}), 0);
    // A Windows library has no Linux twin, and a library that failed is never searched
    // among the program's own symbols.
    EXPECT_EQ(setup("kernel32.dll", {S("uint"), S("strlen"), S("string")}), 0);
    value_cell* k = variable("kernel32");
    ASSERT_TRUE(k && obj_live_of_kind(*k, OBJ_DLL));
    EXPECT_EQ(cell_to_int(ctx, *k), 0);
    EXPECT_NE(cell_to_int(ctx, *variable("calltest")), 0);
    EXPECT_EQ(ctx->stop_code, 0);
}

TEST_F(LibraryCalls, LoadingFindsTheLibraryAgain) {
    EXPECT_EQ(run(kw_dllload, {S(LUMORA_CALLTEST)}), 0);
    value_cell first = *variable("calltest");
    ASSERT_TRUE(obj_live_of_kind(first, OBJ_DLL));
    EXPECT_EQ(run(kw_dllload, {S(LUMORA_CALLTEST)}), 0);
    EXPECT_TRUE(cells_equal(*variable("calltest"), first));
    // Under a name of its own; then dllsetup by that name and by the DLL value.
    EXPECT_EQ(run(kw_dllload, {S(LUMORA_CALLTEST), S("Mine")}), 0);
    value_cell mine = *variable("mine");
    ASSERT_TRUE(obj_live_of_kind(mine, OBJ_DLL));
    EXPECT_FALSE(cells_equal(mine, first));
    EXPECT_EQ(setup("mine", {S("int"), S("ct_add"), S("add_a"), S("int"), S("int")}), 1);
    cell_addref(mine);
    EXPECT_EQ(pushed(run(kw_dllsetup, {mine, S("int"), S("ct_add"), S("add_b"), S("int"), S("int")})), 1);
    EXPECT_EQ(pushed(invoke("add_a", {I(1), I(2)})), 3);
    EXPECT_EQ(pushed(invoke("add_b", {I(3), I(4)})), 7);
    EXPECT_EQ(obj_record<dll_object>(mine, OBJ_DLL)->function_count, 2);
    // dllp32 leaves its arguments as the call's values.
    EXPECT_EQ(run(kw_dllp32, {I(1), I(2)}), 2);
    EXPECT_EQ(cell_int64(ctx->stack_top[0]), 1);
}

TEST_F(LibraryCalls, OddArgumentsGiveTheFailureResults) {
    // Values that name no library: a number, nil with a variable name, a list, a float.
    EXPECT_EQ(run(kw_dllload, {I(5)}), 0);
    EXPECT_EQ(run(kw_dllload, {NIL_CELL, S("none")}), 0);
    ASSERT_TRUE(variable("none") && obj_live_of_kind(*variable("none"), OBJ_DLL));
    EXPECT_EQ(cell_to_int(ctx, *variable("none")), 0);
    EXPECT_EQ(run(kw_dllload, {}), 0);
    for (value_cell library : {I(7), NIL_CELL, array_new(), D(2.5), S("")}) {
        EXPECT_EQ(pushed(run(kw_dllsetup, {library, S("int"), S("strlen"), S("string")})), 0);
    }
    // A name with a NUL byte inside opens nothing and finds nothing.
    value_cell nul = cell_ref(string_intern("libc.so.6\0x", 11, OBJ_STRING));
    EXPECT_EQ(pushed(run(kw_dllsetup, {nul, S("int"), S("strlen")})), 0);
    value_cell proc = cell_ref(string_intern("ct_add\0x", 8, OBJ_STRING));
    EXPECT_EQ(bind({S("int"), proc}), 0);
    // Type words are exact and case-sensitive: "INT" is taken as the procedure name.
    EXPECT_EQ(bind({S("INT"), S("ct_add3"), S("int")}), 0);
    EXPECT_EQ(ctx->stop_code, 0);
}

TEST_F(LibraryCalls, BindingsHideKeywordsUntilTheLibraryGoes) {
    // A bound name is called before the keyword of that name.
    ASSERT_EQ(bind({S("int"), S("ct_add3"), S("strlen"), S("int"), S("int"), S("int")}), 1);
    EXPECT_EQ(pushed(invoke("strlen", {I(1), I(2), I(3)})), 123);
    // Bound again elsewhere: the first function stays listed; freeing the first library
    // leaves the name bound to the second.
    ASSERT_EQ(setup("libm.so.6", {S("double"), S("cos"), S("shared"), S("double")}), 1);
    EXPECT_DOUBLE_EQ(pushed_double(invoke("shared", {I(0)})), 1.0);
    ASSERT_EQ(bind({S("uint"), S("ct_echo32"), S("shared"), S("uint")}), 1);
    EXPECT_EQ(pushed(invoke("shared", {I(9)})), 9);
    EXPECT_EQ(run(kw_free, {S("libm")}), 0);
    EXPECT_EQ(pushed(invoke("shared", {I(8)})), 8);
    // Freeing the library unbinds its names: the keyword answers again.
    EXPECT_EQ(run(kw_free, {S("calltest")}), 0);
    EXPECT_EQ(pushed(invoke("strlen", {S("abcd")})), 4);
    EXPECT_EQ(ctx->stop_code, 0);
    invoke("shared", {I(8)});
    EXPECT_EQ(ctx->stop_code, ERR_UNKNOWNCOMMAND);
}

TEST_F(LibraryCalls, TextsBuffersAndHandles) {
    SetUpCounter();
    ASSERT_EQ(bind({S("uint"), S("ct_strlen"), S("string")}), 1);
    EXPECT_EQ(pushed(invoke("ct_strlen", {S("hello")})), 5);
    EXPECT_EQ(pushed(invoke("ct_strlen", {I(1234)})), 4);
    EXPECT_EQ(pushed(invoke("ct_strlen", {NIL_CELL})), 4294967295);
    // A function writing into its text argument changes a copy, never the shared text;
    // a text result outside our memory is copied where the memory keywords read it.
    ASSERT_EQ(bind({S("string"), S("ct_upper"), S("string")}), 1);
    uint32_t upper = static_cast<uint32_t>(pushed(invoke("ct_upper", {S("abc")})));
    EXPECT_EQ(text_at(upper), "ABC");
    int32_t len = 0;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(obj_bytes(S("abc"), &len))), "abc");
    ASSERT_EQ(bind({S("fs"), S("ct_version")}), 1);
    EXPECT_EQ(text_at(static_cast<uint32_t>(pushed(invoke("ct_version", {})))), "calltest 1.0");
    // Each function keeps its last copy until its next call.
    EXPECT_EQ(text_at(upper), "ABC");
    pushed(invoke("ct_upper", {S("d")}));
    EXPECT_EQ(text_at(upper), "<none>");
    // A buffer, by its value or an address inside it; a pointer back into it reads as
    // its script address.
    uint32_t buf = buffer("buf", 16);
    ASSERT_EQ(bind({S("farptr"), S("ct_fill"), S("farptr"), S("int"), S("int")}), 1);
    EXPECT_EQ(pushed(invoke("ct_fill", {held("buf"), I(3), I('x')})), buf + 1);
    EXPECT_EQ(pushed(invoke("ct_fill", {I(buf + 3), I(2), I('y')})), buf + 4);
    EXPECT_EQ(text_at(buf), "xxxyy");
    ASSERT_EQ(bind({S("int"), S("ct_fill"), S("fill_int"), S("int"), S("int"), S("int")}), 1);
    pushed(invoke("fill_int", {held("buf"), I(1), I('z')}));
    EXPECT_EQ(text_at(buf), "zxxyy");
    // An address that is not ours is never handed on; 0 is the null pointer.
    int64_t before = calls();
    EXPECT_EQ(pushed(invoke("ct_fill", {I(0x12345678), I(4), I('q')})), 0);
    EXPECT_EQ(pushed(invoke("ct_fill", {I(buf + 16), I(1), I('q')})), 0);
    EXPECT_EQ(calls(), before);
    ASSERT_EQ(bind({S("int"), S("ct_is_null"), S("farptr")}), 1);
    EXPECT_EQ(pushed(invoke("ct_is_null", {I(0)})), 1);
    EXPECT_EQ(pushed(invoke("ct_is_null", {I(buf)})), 2);
    // Wide text in a buffer.
    uint32_t wide = buffer("wide", 8);
    std::memcpy(script_address_at(wide, nullptr), u"hi", 6);
    ASSERT_EQ(bind({S("uint"), S("ct_wlen"), S("unistring")}), 1);
    EXPECT_EQ(pushed(invoke("ct_wlen", {I(wide)})), 2);
    // The other text and address words read and return alike.
    for (const char* t : {"farstring", "fs"}) {
        ASSERT_EQ(bind({S("uint"), S("ct_strlen"), S("len"), S(t)}), 1);
        EXPECT_EQ(pushed(invoke("len", {S("abc")})), 3);
    }
    ASSERT_EQ(bind({S("farstring"), S("ct_version"), S("version")}), 1);
    EXPECT_EQ(text_at(static_cast<uint32_t>(pushed(invoke("version", {})))), "calltest 1.0");
    for (const char* t : {"unistring", "hwnd", "handle"}) {
        ASSERT_EQ(bind({S(t), S("ct_fill"), S("fill"), S(t), S("int"), S("int")}), 1);
        EXPECT_EQ(pushed(invoke("fill", {I(buf), I(1), I('w')})), buf + 1);
    }
    // A library's own pointer is a handle that passes back, not memory a script reads.
    ASSERT_EQ(bind({S("handle"), S("ct_counter_new"), S("int")}), 1);
    ASSERT_EQ(bind({S("int"), S("ct_counter_next"), S("handle")}), 1);
    ASSERT_EQ(bind({S("ct_counter_free"), S("handle")}), 1);
    int64_t h = pushed(invoke("ct_counter_new", {I(5)}));
    EXPECT_GT(h, 0);
    EXPECT_LT(h, 0x10000000);
    EXPECT_EQ(script_address_resolve(static_cast<uint32_t>(h), 1), nullptr);
    EXPECT_EQ(pushed(invoke("ct_counter_next", {I(h)})), 5);
    EXPECT_EQ(pushed(invoke("ct_counter_next", {I(h)})), 6);
    ASSERT_EQ(bind({S("int"), S("ct_counter_next"), S("next_hwnd"), S("hwnd")}), 1);
    EXPECT_EQ(pushed(invoke("next_hwnd", {I(h)})), 7);
    EXPECT_EQ(invoke("ct_counter_free", {I(h)}), 0);
    EXPECT_EQ(ctx->stop_code, 0);
}

TEST_F(LibraryCalls, SystemLibrariesByName) {
    ASSERT_EQ(setup("libc.so.6", {S("uint"), S("strlen"), S("c_strlen"), S("string")}), 1);
    EXPECT_EQ(pushed(invoke("c_strlen", {S("four")})), 4);
    ASSERT_EQ(setup("libm.so.6", {S("double"), S("cos"), S("double")}), 1);
    EXPECT_DOUBLE_EQ(pushed_double(invoke("cos", {D(0.5)})), std::cos(0.5));
}

}  // namespace
