#include "engine/variables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "engine/array.h"
#include "engine/membuf.h"
#include "engine/number_text.h"
#include "tests/unit/engine_fixture.h"

namespace {

class Variables : public EngineFixture {
protected:
    // Enters a script call with the given arguments, as `_call` of a label does.
    void enter(std::initializer_list<value_cell> args) {
        vm_push_marker(ctx);
        for (auto it = std::rbegin(args); it != std::rend(args); ++it) vm_push(ctx, *it);
        ASSERT_TRUE(scope_enter(ctx));
    }
    // The value `at` gives for a name, as an integer.
    int64_t at_int(const char* name) {
        value_cell* p = variable_find(ctx, S(name));
        EXPECT_NE(p, nullptr) << name;
        return p ? cell_int64(*p) : -999;
    }
    void set(const char* name, value_cell v) { EXPECT_EQ(call(kw_set, {S(name), v}), 0); }
    value_cell elem(const char* base, std::initializer_list<value_cell> indexes) {
        value_cell r = arrayref_new(S(base));
        for (value_cell i : indexes) arrayref_add_index(obj_record<arrayref_object>(r, OBJ_ARRAYREF), i);
        return r;
    }
    // Makes a name a keyword bound to a handler, as a system variable is.
    void bind_keyword(const char* name, keyword_handler h) {
        object_slot* s = obj_live_cell(S(name));
        s->flags |= SLOT_KEYWORD | SLOT_HANDLER;
        s->handler = h;
    }
};

// A system-variable-like handler: with an argument it stores it, without one it
// pushes what was stored.
value_cell g_store = {1, 0};
void fake_sysvar(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n > 0) {
        g_store = ctx->stack_top[0];
        arg_drop(ctx, n);
        return;
    }
    vm_push(ctx, g_store);
}

TEST_F(Variables, DynamicScopingAcrossCallLevels) {
    set("x", I(1));
    enter({I(10), S("two")});
    EXPECT_EQ(ctx->scope_level, 2);
    EXPECT_EQ(at_int("x"), 1);  // the caller's variable is visible
    set("x", I(2));             // and changed in place
    EXPECT_EQ(cell_int64(*variable_find(ctx, I(0))), 2);  // argument count
    EXPECT_EQ(cell_int64(*variable_find(ctx, I(1))), 10);
    enter({});
    EXPECT_EQ(cell_int64(*variable_find(ctx, I(0))), 0);
    EXPECT_EQ(call(kw_local, {S("x"), I(3)}), 0);  // shadows
    EXPECT_EQ(at_int("x"), 3);
    scope_leave(ctx);
    EXPECT_EQ(at_int("x"), 2);
    scope_leave(ctx);
    EXPECT_EQ(ctx->scope_level, 1);
    EXPECT_EQ(at_int("x"), 2);
    EXPECT_EQ(variable_find(ctx, I(1)), nullptr);  // the call's slots went with its scope

    // Globals are found from every level; local and global ignore other levels.
    enter({});
    EXPECT_EQ(call(kw_global, {S("g"), I(7)}), 0);
    scope_leave(ctx);
    EXPECT_EQ(at_int("g"), 7);
    EXPECT_NE(array_find(scope_cell(ctx, 0), S("g")), nullptr);

    // `local` with a name alone stores nil; `set` of an integer name makes a numbered slot.
    EXPECT_EQ(call(kw_local, {S("n")}), 0);
    ASSERT_NE(variable_find(ctx, S("n")), nullptr);
    EXPECT_TRUE(cell_is_nil(*variable_find(ctx, S("n"))));
    EXPECT_EQ(call(kw_set, {I(5), S("abc")}), 0);
    EXPECT_NE(array_find(scope_cell(ctx, 1), I(5)), nullptr);
}

TEST_F(Variables, EnterWithoutFrameMarkerIsStackCorrupt) {
    vm_push(ctx, I(1));
    EXPECT_FALSE(scope_enter(ctx));
    EXPECT_EQ(ctx->stop_code, ERR_STACKCORRUPT);
}

TEST_F(Variables, SetCallsSystemVariableHandlersLocalDoesNot) {
    bind_keyword("test_var", fake_sysvar);
    set("test_var", I(42));
    EXPECT_TRUE(cells_equal(g_store, I(42)));
    EXPECT_EQ(variable_find(ctx, S("test_var")), nullptr);
    int32_t depth = vm_depth(ctx);
    value_cell v = variable_value_of(ctx, S("test_var"));
    EXPECT_TRUE(cells_equal(v, I(42)));
    EXPECT_EQ(vm_depth(ctx), depth);
    EXPECT_EQ(ctx->marker_depth, 0);

    EXPECT_EQ(call(kw_local, {S("test_var"), I(5)}), 0);
    EXPECT_TRUE(cells_equal(g_store, I(42)));
    EXPECT_EQ(at_int("test_var"), 5);

    // A keyword whose handler is gone is not assigned at all.
    obj_live_cell(S("test_var"))->flags &= static_cast<uint8_t>(~SLOT_HANDLER);
    set("test_var", I(9));
    EXPECT_EQ(at_int("test_var"), 5);
}

TEST_F(Variables, CommonValueWinsAtEveryLevel) {
    value_cell c = S("c");
    object_slot* s = obj_live_cell(c);
    int32_t refs = s->references;
    cell_addref(c);
    EXPECT_EQ(call(kw_common, {c, I(1)}), 0);
    EXPECT_EQ(s->references, refs + 1);  // the name's own reference while common
    EXPECT_EQ(call(kw_local, {S("c"), I(2)}), 0);
    EXPECT_EQ(at_int("c"), 1);
    enter({});
    EXPECT_EQ(at_int("c"), 1);
    set("c", I(3));  // assignment reaches the common value
    scope_leave(ctx);
    EXPECT_EQ(at_int("c"), 3);
    refs = s->references;
    cell_addref(c);
    EXPECT_EQ(call(kw_common, {c, I(4)}), 0);
    EXPECT_EQ(s->references, refs);  // no second reference of its own
    EXPECT_TRUE(variable_remove(ctx, c));  // removes the local c, never the common value
    EXPECT_EQ(at_int("c"), 4);

    // A label binding of the name is dropped with its reference.
    value_cell l = S("lab");
    object_slot* ls = obj_live_cell(l);
    ls->flags |= SLOT_LABEL;
    ls->label_or_common_hi = 77;
    ls->references++;
    int32_t lrefs = ls->references;
    EXPECT_EQ(call(kw_common, {S("lab")}), 0);
    EXPECT_FALSE(ls->flags & SLOT_LABEL);
    EXPECT_EQ(ls->references, lrefs);  // one dropped with the label, one taken as common
    ASSERT_NE(variable_find(ctx, l), nullptr);
    EXPECT_TRUE(cell_is_nil(*variable_find(ctx, l)));

    // An element through a common base is made inside the common value.
    value_cell e = elem("c", {I(0)});
    variable_assign(ctx, e, I(8));
    EXPECT_TRUE(array_of(*variable_find(ctx, c)));
    EXPECT_EQ(cell_int64(*variable_find(ctx, e)), 8);
}

TEST_F(Variables, ElementNamesReadAndWriteNestedArrays) {
    value_cell g25 = elem("grid", {I(2), I(5)});
    variable_assign(ctx, g25, I(7));
    value_cell* grid = variable_find(ctx, S("grid"));
    ASSERT_TRUE(grid && array_of(*grid));
    EXPECT_EQ(cell_int64(*variable_find(ctx, g25)), 7);
    EXPECT_EQ(variable_find(ctx, elem("grid", {I(2), I(6)})), nullptr);
    EXPECT_EQ(variable_find(ctx, elem("grid", {I(2), I(5), I(1)})), nullptr);  // 7 is no array

    // A missing element of a caller's variable is created in the caller's scope.
    enter({});
    int32_t level = -2;
    EXPECT_EQ(variable_lookup(ctx, elem("grid", {I(3)}), &level), nullptr);
    EXPECT_EQ(level, 1);
    variable_assign(ctx, elem("grid", {I(3)}), I(9));
    EXPECT_EQ(array_find(scope_cell(ctx, 2), S("grid")), nullptr);
    scope_leave(ctx);
    EXPECT_EQ(cell_int64(*variable_find(ctx, elem("grid", {I(3)}))), 9);

    // A base holding no array is replaced by one when an element is stored.
    set("s", S("text"));
    variable_assign(ctx, elem("s", {S("k")}), I(1));
    EXPECT_TRUE(array_of(*variable_find(ctx, S("s"))));

    // `at` reads elements; `inc` creates and steps them.
    EXPECT_EQ(call(kw_inc, {elem("grid", {I(4)})}), 0);
    EXPECT_EQ(cell_int64(*variable_find(ctx, elem("grid", {I(4)}))), 1);
    ASSERT_EQ(call(kw_at, {elem("grid", {I(2), I(5)})}), 1);
    EXPECT_EQ(cell_int64(ctx->stack_top[0]), 7);
    vm_pop(ctx);
}

TEST_F(Variables, WithPushAndPopRestore) {
    set("x", I(5));
    EXPECT_EQ(call(kw_withpush, {S("x"), S("missing")}), 0);
    set("x", I(7));
    set("missing", I(1));
    EXPECT_EQ(call(kw_withpop, {I(123)}), 0);
    EXPECT_EQ(at_int("x"), 5);
    EXPECT_EQ(at_int("missing"), 0);  // saved as 0
    EXPECT_TRUE(cell_is_nil(*variable_find(ctx, S("_with"))));  // emptied, released

    // A withpush without names pairs with one withpop.
    EXPECT_EQ(call(kw_withpush, {S("x")}), 0);
    EXPECT_EQ(call(kw_withpush, {}), 0);
    set("x", I(8));
    EXPECT_EQ(call(kw_withpop, {}), 0);
    EXPECT_EQ(at_int("x"), 8);
    array_object* w = array_of(*variable_find(ctx, S("_with")));
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(cells_equal(w->label, S("_with")));
    EXPECT_EQ(call(kw_withpop, {}), 0);
    EXPECT_EQ(at_int("x"), 5);

    // System variables are saved and restored through their handlers.
    bind_keyword("test_sv", fake_sysvar);
    g_store = I(11);
    EXPECT_EQ(call(kw_withpush, {S("test_sv")}), 0);
    g_store = I(12);
    EXPECT_EQ(call(kw_withpop, {}), 0);
    EXPECT_TRUE(cells_equal(g_store, I(11)));

    // Without withpop the routine's return restores, and a variable of the routine
    // itself is restored there, not into the caller's variable of that name.
    enter({});
    EXPECT_EQ(call(kw_withpush, {S("x")}), 0);
    set("x", I(9));
    EXPECT_EQ(call(kw_local, {S("y"), I(1)}), 0);
    EXPECT_EQ(call(kw_withpush, {S("y")}), 0);
    set("y", I(2));
    scope_leave(ctx);
    EXPECT_EQ(at_int("x"), 5);
    EXPECT_EQ(variable_find(ctx, S("y")), nullptr);
    EXPECT_EQ(scope_cell(ctx, 2), nullptr);
    EXPECT_EQ(ctx->registry_count, 0);
}

TEST_F(Variables, WildcardMatch) {
    struct {
        const char *pattern, *text;
        bool prefix, want;
    } cases[] = {
        {"a*c", "ABC", false, true},  {"a*c", "ac", false, true},   {"a?c", "ac", false, false},
        {"ab", "abc", false, false},  {"ab", "abc", true, true},    {"*", "", false, true},
        {"", "", false, true},        {"", "x", false, false},      {"", "x", true, true},
        {"a**", "a", false, true},    {"?", "", false, false},      {"*b*d", "aBcD", false, true},
        {"*x", "abc", false, false},  {"tmp*", "TMP1", false, true}, {"a*b", "a", true, false},
    };
    for (auto& c : cases) {
        auto p = reinterpret_cast<const uint8_t*>(c.pattern);
        auto t = reinterpret_cast<const uint8_t*>(c.text);
        EXPECT_EQ(string_wildcard_match(p, static_cast<int32_t>(std::strlen(c.pattern)), t,
                                        static_cast<int32_t>(std::strlen(c.text)), c.prefix),
                  c.want)
            << c.pattern << " / " << c.text << " prefix " << c.prefix;
    }
    EXPECT_TRUE(string_wildcard_match(nullptr, 0, nullptr, 0, false));

    // Many stars against a long text that fails at the end still ends quickly.
    char text[4001];
    std::memset(text, 'a', 4000);
    text[4000] = 0;
    const char* pattern = "*a*a*a*a*a*a*a*a*a*a*b";
    EXPECT_FALSE(string_wildcard_match(reinterpret_cast<const uint8_t*>(pattern),
                                       static_cast<int32_t>(std::strlen(pattern)),
                                       reinterpret_cast<const uint8_t*>(text), 4000, false));
}

TEST_F(Variables, WildcardExpansionAndFree) {
    set("tmpA", I(1));
    set("keep", I(2));
    enter({I(5)});
    EXPECT_EQ(call(kw_local, {S("TMPb"), I(3)}), 0);
    EXPECT_EQ(call(kw_local, {S("tmpA"), I(4)}), 0);
    EXPECT_EQ(call(kw_local, {S("img"), array_new()}), 0);

    // varmatch: names per level, innermost first, each scope in key order; plain
    // arguments stay where they were.
    ASSERT_EQ(call(kw_varmatch, {S("first"), S("tmp*"), S("last")}), 5);
    EXPECT_TRUE(cells_equal(ctx->stack_top[0], S("first")));
    EXPECT_TRUE(cells_equal(ctx->stack_top[4], S("last")));
    value_cell tmpa = S("tmpA");
    int seen_tmpa = 0;
    for (int i = 1; i <= 3; i++) seen_tmpa += cells_equal(ctx->stack_top[i], tmpa);
    EXPECT_EQ(seen_tmpa, 2);  // listed once per level
    EXPECT_TRUE(cells_equal(ctx->stack_top[3], tmpa));  // the global one comes last
    arg_drop(ctx, 5);

    // '*' selects numbered slots as integer names; the kind filters values.
    int32_t n = call(kw_varmatch, {S("*")});
    bool has_slot = false;
    for (int i = 0; i < n; i++) has_slot |= cells_equal(ctx->stack_top[i], I(1));
    EXPECT_TRUE(has_slot);
    arg_drop(ctx, n);
    vm_push_marker(ctx);
    vm_push(ctx, S("*"));
    int32_t count = arg_unframe(ctx);
    arg_expand_wildcards(ctx, ctx->stack_top, OBJ_ARRAY, &count);
    ASSERT_EQ(count, 1);
    EXPECT_TRUE(cells_equal(ctx->stack_top[0], S("img")));
    arg_drop(ctx, count);

    // free removes every match at every level.
    EXPECT_EQ(call(kw_free, {S("tmp*")}), 0);
    EXPECT_EQ(variable_find(ctx, S("tmpA")), nullptr);
    EXPECT_EQ(variable_find(ctx, S("tmpb")), nullptr);
    // varfree patterns leave objects alone; a plain name goes whatever it holds.
    EXPECT_EQ(call(kw_varfree, {S("i*")}), 0);
    EXPECT_NE(variable_find(ctx, S("img")), nullptr);
    EXPECT_EQ(call(kw_varfree, {S("img")}), 0);
    EXPECT_EQ(variable_find(ctx, S("img")), nullptr);
    EXPECT_EQ(at_int("keep"), 2);
    EXPECT_EQ(call(kw_varfree, {S("nomatch*")}), 0);
    EXPECT_EQ(ctx->stop_code, 0);
}

TEST_F(Variables, IncAndDec) {
    struct {
        keyword_handler h;
        value_cell start;
        bool has_step;
        value_cell step;
        bool want_float;
        double want;
    } cases[] = {
        {kw_inc, I(1), true, D(0.5), true, 1.5},
        {kw_inc, S("2"), false, {}, false, 3},
        {kw_inc, I(1), true, S("2.5"), true, 3.5},
        {kw_dec, I(10), true, I(4), false, 6},
        {kw_inc, D(1.5), false, {}, true, 2.5},
        {kw_dec, NIL_CELL, false, {}, false, -1},
    };
    for (auto& c : cases) {
        set("n", c.start);
        if (c.has_step)
            EXPECT_EQ(call(c.h, {S("n"), c.step}), 0);
        else
            EXPECT_EQ(call(c.h, {S("n")}), 0);
        value_cell v = *variable_find(ctx, S("n"));
        if (c.want_float) {
            ASSERT_TRUE(cell_is_double(v));
            EXPECT_DOUBLE_EQ(cell_unpack_double(v), c.want);
        } else {
            ASSERT_TRUE(cell_is_int(v));
            EXPECT_EQ(cell_int64(v), static_cast<int64_t>(c.want));
        }
    }
    EXPECT_EQ(call(kw_dec, {S("fresh")}), 0);
    EXPECT_EQ(at_int("fresh"), -1);
    EXPECT_EQ(array_find(scope_cell(ctx, 1), S("fresh")) != nullptr, true);
}

TEST_F(Variables, DeclareNamesTheCallArguments) {
    enter({I(1), I(2), I(3)});
    EXPECT_EQ(call(kw_declare, {S("a"), S("b")}), 0);
    EXPECT_EQ(at_int("a"), 1);
    EXPECT_EQ(at_int("b"), 2);
    EXPECT_EQ(array_find(scope_cell(ctx, 2), I(1)), nullptr);
    EXPECT_NE(array_find(scope_cell(ctx, 2), I(3)), nullptr);
    scope_leave(ctx);

    enter({I(1), I(2)});
    EXPECT_EQ(call(kw_declare, {I(2), S("b"), S("c")}), 0);
    EXPECT_EQ(at_int("b"), 2);
    EXPECT_TRUE(cell_is_nil(*variable_find(ctx, S("c"))));  // slot 3 does not exist
    EXPECT_EQ(array_find(scope_cell(ctx, 2), I(2)), nullptr);
    EXPECT_NE(array_find(scope_cell(ctx, 2), I(1)), nullptr);
    scope_leave(ctx);
}

TEST_F(Variables, AtFallbacksAndDefinedChecks) {
    // A memory buffer's bytes: `set` copies text into it, at most its size; `at` of
    // its address reads the text back. Foreign addresses are never touched.
    value_cell buf = membuf_new();
    ASSERT_TRUE(membuf_resize(buf, 4));
    membuf_object* b = membuf_record(buf);
    cell_addref(buf);
    EXPECT_EQ(call(kw_set, {buf, S("abcdef")}), 0);
    EXPECT_EQ(std::memcmp(b->data, "abcd", 4), 0);
    int64_t address = static_cast<int64_t>(b->address);
    EXPECT_EQ(call(kw_set, {I(address + 1), S("XY")}), 0);
    EXPECT_EQ(std::memcmp(b->data, "aXYd", 4), 0);
    EXPECT_EQ(call(kw_set, {I(address + 3), S("XY")}), 0);  // would run past the buffer
    EXPECT_EQ(std::memcmp(b->data, "aXYd", 4), 0);
    EXPECT_EQ(call(kw_set, {I(70000), S("abc")}), 0);  // not ours: nothing written
    ASSERT_EQ(call(kw_at, {I(address + 1)}), 1);
    int32_t len = 0;
    const uint8_t* text = obj_bytes(ctx->stack_top[0], &len);
    ASSERT_EQ(len, 3);
    EXPECT_EQ(std::memcmp(text, "XYd", 3), 0);
    vm_pop(ctx);
    ASSERT_EQ(call(kw_at, {I(70000)}), 1);
    EXPECT_TRUE(cell_is_nil(ctx->stack_top[0]));
    vm_pop(ctx);

    // at of an integer finds the numbered slot first.
    enter({S("arg1")});
    ASSERT_EQ(call(kw_at, {I(1)}), 1);
    EXPECT_TRUE(cells_equal(ctx->stack_top[0], S("arg1")));
    vm_pop(ctx);
    scope_leave(ctx);

    // Environment variables.
    setenv("LUMORA_TEST_ENV", "value", 1);
    unsetenv("LUMORA_TEST_MISSING");
    ASSERT_EQ(call(kw_at, {S("LUMORA_TEST_ENV")}), 1);
    EXPECT_TRUE(cells_equal(ctx->stack_top[0], S("value")));
    vm_pop(ctx);
    EXPECT_EQ(call(kw_varenvdef, {S("LUMORA_TEST_ENV")}), 1);
    EXPECT_EQ(cell_int64(ctx->stack_top[0]), 1);
    vm_pop(ctx);
    EXPECT_EQ(call(kw_varenvdef, {S("LUMORA_TEST_ENV"), S("LUMORA_TEST_MISSING")}), 1);
    EXPECT_EQ(cell_int64(ctx->stack_top[0]), 0);
    vm_pop(ctx);

    set("v", I(1));
    EXPECT_EQ(call(kw_vardef, {}), 1);
    EXPECT_EQ(cell_int64(ctx->stack_top[0]), 1);
    vm_pop(ctx);
    EXPECT_EQ(call(kw_vardef, {S("v"), S("LUMORA_TEST_ENV")}), 1);
    EXPECT_EQ(cell_int64(ctx->stack_top[0]), 0);
    vm_pop(ctx);

    EXPECT_EQ(ctx->stop_code, 0);
    ASSERT_EQ(call(kw_at, {S("LUMORA_TEST_MISSING")}), 1);
    EXPECT_TRUE(cell_is_nil(ctx->stack_top[0]));
    EXPECT_EQ(ctx->stop_code, ERR_UNDEFINEDVARIABLE);
    vm_pop(ctx);
    cell_release(buf);
}

TEST_F(Variables, RemoveAndResultSlot) {
    set("r", I(1));
    enter({});
    EXPECT_EQ(call(kw_local, {S("r"), I(2)}), 0);
    EXPECT_TRUE(variable_remove(ctx, S("r")));
    EXPECT_EQ(at_int("r"), 1);  // only the innermost went
    vm_push(ctx, S("answer"));
    scope_store_result(ctx);
    vm_pop(ctx);
    EXPECT_TRUE(cells_equal(*array_find(scope_cell(ctx, 2), I(0)), S("answer")));
    scope_leave(ctx);
    EXPECT_TRUE(variable_remove(ctx, S("r")));
    EXPECT_FALSE(variable_remove(ctx, S("r")));
    EXPECT_TRUE(ctx->vars_changed);
}

}  // namespace
