#include "engine/array.h"
#include "engine/array_keywords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engine/heap.h"
#include "engine/membuf.h"
#include "engine/number_text.h"
#include "engine/variables.h"
#include "tests/unit/engine_fixture.h"

namespace {

class Array : public EngineFixture {
protected:
    // Takes the top cell off the stack; the caller owns its reference.
    value_cell take() { return *ctx->stack_top++; }

    static int64_t key_at(value_cell c, int32_t i) { return cell_int64(array_of(c)->entries[i].key); }
};

bool is_live(value_cell c) { return obj_live_cell(c) != nullptr; }

TEST_F(Array, KeysSortByCellWordsAndReplaceInPlace) {
    value_cell a = array_new();
    value_cell size = S("size");
    value_cell half = cell_from_double(ctx, 2.5);
    array_set(&a, size, I(1));
    array_set(&a, I(5), I(2));
    array_set(&a, I(-1), I(3));
    array_set(&a, half, I(4));
    array_object* r = array_of(a);
    ASSERT_EQ(r->count, 4);
    EXPECT_TRUE(cells_equal(r->entries[0].key, half));  // floats first
    EXPECT_EQ(cell_int64(r->entries[1].key), -1);
    EXPECT_EQ(cell_int64(r->entries[2].key), 5);
    EXPECT_TRUE(cells_equal(r->entries[3].key, size));  // objects last

    array_set(&a, I(5), I(9));
    r = array_of(a);
    EXPECT_EQ(r->count, 4);
    EXPECT_EQ(cell_int64(*array_find(&a, I(5))), 9);
    EXPECT_EQ(array_find(&a, I(6)), nullptr);

    // STRING keys order by object index, not by text.
    value_cell zed = S("zed");
    value_cell abc = S("abc");
    value_cell low = cell_index(zed) < cell_index(abc) ? zed : abc;
    value_cell b = array_new();
    array_set(&b, abc, I(1));
    array_set(&b, zed, I(2));
    EXPECT_TRUE(cells_equal(array_of(b)->entries[0].key, low));
    EXPECT_EQ(~array_search(array_of(b), I(0)), 0);  // integers sort before objects

    for (value_cell c : {a, b, size, zed, abc}) cell_release(c);
}

TEST_F(Array, CapacityGrowsAndShrinksInStepsWithAGap) {
    value_cell a = array_new();
    EXPECT_EQ(array_of(a)->capacity, 8);
    struct step {
        int32_t count, capacity;
    };
    // Growing: capacity passes count + 2 in steps of 8.
    for (step s : {step{5, 8}, step{6, 16}, step{13, 16}, step{14, 24}, step{30, 40}}) {
        while (array_of(a)->count < s.count) array_append(&a, I(0));
        EXPECT_EQ(array_of(a)->capacity, s.capacity) << "count " << s.count;
    }
    // Shrinking only once 22 or more places are spare.
    for (step s : {step{19, 40}, step{18, 32}, step{11, 32}, step{10, 24}, step{1, 16}}) {
        while (array_of(a)->count > s.count) array_pop_last(ctx, &a);
        EXPECT_EQ(array_of(a)->capacity, s.capacity) << "count " << s.count;
    }
    cell_release(a);
}

TEST_F(Array, AGrowthThatFoundNoMemoryIsTriedAgainWhenTheRoomIsNeeded) {
    value_cell a = array_new();
    for (int i = 0; i < 5; i++) array_append(&a, I(i));
    // The sixth entry is stored, but the growth after it finds no memory: full.
    heap_limit_set(heap_in_use());
    EXPECT_FALSE(cell_is_nil(array_append(&a, I(5))));
    ASSERT_EQ(array_of(a)->capacity, 8);
    // Every insertion asks for the room again and says when it could not be had.
    uint64_t refused = heap_refusals();
    EXPECT_TRUE(cell_is_nil(array_append(&a, I(6))));
    EXPECT_TRUE(cell_is_nil(array_prepend(&a, I(6))));
    EXPECT_FALSE(array_set(&a, I(99), I(1)));
    EXPECT_EQ(array_at(&a, I(98)), nullptr);
    EXPECT_EQ(heap_refusals(), refused + 4);
    EXPECT_EQ(array_of(a)->count, 6);
    EXPECT_TRUE(array_set(&a, I(5), I(50)));  // replacing needs no room
    // With memory again, the next insertion grows the array first.
    heap_limit_set(0);
    EXPECT_TRUE(array_set(&a, I(99), I(1)));
    EXPECT_EQ(array_of(a)->count, 7);
    EXPECT_EQ(array_of(a)->capacity, 16);
    EXPECT_EQ(array_find(&a, I(5))->lo, 50u);
    cell_release(a);
}

TEST_F(Array, EmptiedArrayIsReleasedFromItsHolder) {
    value_cell name = S("list");
    value_cell* v = variable_local(ctx, name);
    array_set(v, I(7), I(1));
    value_cell held = *v;
    array_remove(ctx, variable_find(ctx, name), I(7));
    EXPECT_TRUE(cell_is_nil(*variable_find(ctx, name)));
    EXPECT_FALSE(is_live(held));

    // array_remove of a missing key or on a non-array finds nothing.
    value_cell n = I(3);
    EXPECT_FALSE(array_remove(ctx, &n, I(0)));
    cell_release(name);
}

TEST_F(Array, AppendAndPrependKeepKeysOrderedAndUnique) {
    ASSERT_EQ(call(kw_array, {S("a"), S("b")}), 1);
    value_cell a = take();
    EXPECT_EQ(key_at(a, 0), 0);
    EXPECT_EQ(key_at(a, 1), 1);
    EXPECT_EQ(cell_int64(array_append(&a, I(10))), 2);
    EXPECT_EQ(cell_int64(array_prepend(&a, I(11))), -1);
    EXPECT_EQ(cell_int64(array_of(a)->entries[0].value), 11);

    // A last key that is not an integer: the key read from it must not break the
    // order or overwrite an entry.
    value_cell b = array_new();
    value_cell x = S("x");
    array_set(&b, I(1), I(100));
    array_set(&b, x, I(200));  // cell_to_int("x") is 0, so the next key is 1: taken
    value_cell k = array_append(&b, I(300));
    EXPECT_EQ(cell_int64(k), 2);
    array_object* r = array_of(b);
    ASSERT_EQ(r->count, 3);
    for (int32_t i = 1; i < r->count; i++) EXPECT_LT(array_key_compare(r->entries[i - 1].key, r->entries[i].key), 0);
    EXPECT_EQ(cell_int64(*array_find(&b, I(1))), 100);

    // Operations on a cell holding no ARRAY replace its value by one.
    value_cell c = S("not an array");
    array_append(&c, I(1));
    EXPECT_EQ(array_of(c)->count, 1);
    for (value_cell v : {a, b, c, x}) cell_release(v);
}

// Records the values assigned to the test keyword, in order.
value_cell g_assigned[8];
int g_assigned_count;
void record_handler(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n > 0 && g_assigned_count < 8) g_assigned[g_assigned_count++] = ctx->stack_top[0];
    arg_drop(ctx, n);
}

TEST_F(Array, RestoreArrayGivesValuesBackFromTheHighestKeyDown) {
    value_cell x = S("x"), y = S("y");
    variable_assign(ctx, x, I(1));
    variable_assign(ctx, y, I(2));
    // A keyword name with a handler is restored through the handler: it records the order.
    value_cell kw = S("test_restore_kw");
    object_slot* s = obj_live_cell(kw);
    s->flags |= SLOT_KEYWORD | SLOT_HANDLER;
    s->handler = record_handler;
    g_assigned_count = 0;

    value_cell set = array_new();
    array_set(&set, x, I(5));
    array_set(&set, y, I(6));
    array_set(&set, kw, I(42));
    array_of(set)->restore = 1;
    owner_attach(ctx, &array_of(set)->owner);
    // Growth after attaching moves the block; the registry must follow the link.
    for (int i = 0; i < 20; i++) array_set(&set, I(1000 + i), I(0));
    array_object* r = array_of(set);
    ASSERT_NE(r->owner.owner, nullptr);
    EXPECT_EQ(ctx->registry[r->owner.entry].link, &r->owner);
    for (int i = 0; i < 20; i++) array_remove(ctx, &set, I(1000 + i));  // restores into 1000.. too
    EXPECT_EQ(cell_int64(*variable_find(ctx, I(1005))), 0);

    variable_assign(ctx, x, I(70));
    variable_assign(ctx, y, I(80));
    int32_t before = g_assigned_count;
    cell_release(set);
    EXPECT_EQ(cell_int64(*variable_find(ctx, x)), 5);
    EXPECT_EQ(cell_int64(*variable_find(ctx, y)), 6);
    ASSERT_EQ(g_assigned_count, before + 1);
    EXPECT_EQ(cell_int64(g_assigned[before]), 42);
    EXPECT_EQ(ctx->registry_count, 0);

    // Order: entries leave from the highest key down.
    value_cell order = array_new();
    value_cell a = S("order_a"), b = S("order_b");
    if (cell_index(a) > cell_index(b)) std::swap(a, b);  // a: the lower object index
    array_set(&order, a, I(1));
    array_set(&order, b, I(2));
    array_of(order)->restore = 1;
    owner_attach(ctx, &array_of(order)->owner);
    // Both names assign through the recording handler by making them keywords too.
    for (value_cell nm : {a, b}) {
        object_slot* t = obj_live_cell(nm);
        t->flags |= SLOT_KEYWORD | SLOT_HANDLER;
        t->handler = record_handler;
    }
    g_assigned_count = 0;
    cell_release(order);
    ASSERT_EQ(g_assigned_count, 2);
    EXPECT_EQ(cell_int64(g_assigned[0]), 2);
    EXPECT_EQ(cell_int64(g_assigned[1]), 1);
    for (value_cell nm : {a, b, kw}) {
        object_slot* t = obj_live_cell(nm);
        t->flags &= static_cast<uint8_t>(~(SLOT_KEYWORD | SLOT_HANDLER));
        t->handler = nullptr;
        cell_release(nm);
    }
    cell_release(x);
    cell_release(y);
}

TEST_F(Array, ArrayHoldingItselfStopsWithStackOverflow) {
    value_cell a = array_new();
    array_set(&a, I(0), a);
    array_set(&a, I(1), a);
    int32_t depth = vm_depth(ctx);
    at_push_value(ctx, a, false);
    EXPECT_EQ(ctx->stop_code, ERR_STACKOVERFLOW);
    while (vm_depth(ctx) > depth) vm_pop(ctx);
    // The cycle holds itself; the table's teardown must still destroy it cleanly.
    cell_release(a);
}

TEST_F(Array, LabelAtAndArrayIndexPushInEntryOrder) {
    ASSERT_EQ(call(kw_arraylabel, {S("points"), I(1), S("x")}), 1);
    value_cell a = take();
    array_object* r = array_of(a);
    ASSERT_NE(r, nullptr);
    value_cell points = S("points");
    EXPECT_TRUE(cells_equal(r->label, points));
    cell_release(points);
    ASSERT_EQ(r->count, 2);

    cell_addref(a);
    ASSERT_EQ(call(kw_arrayindex, {a}), 2);
    EXPECT_EQ(cell_int64(ctx->stack_top[0]), 0);
    EXPECT_EQ(cell_int64(ctx->stack_top[1]), 1);
    arg_drop(ctx, 2);

    // Nested arrays flatten, the first value on top.
    value_cell outer = array_new();
    array_append(&outer, a);
    array_append(&outer, I(9));
    cell_addref(outer);
    ASSERT_EQ(call(kw_at, {outer}), 3);
    EXPECT_EQ(cell_int64(ctx->stack_top[0]), 1);
    EXPECT_EQ(cell_index(ctx->stack_top[1]), string_lookup("x", 1, OBJ_STRING) & CELL_INDEX_MASK);
    EXPECT_EQ(cell_int64(ctx->stack_top[2]), 9);
    arg_drop(ctx, 3);

    ASSERT_EQ(call(kw_array, {}), 1);
    value_cell empty = take();
    EXPECT_EQ(array_of(empty)->count, 0);  // made empty, it stays until released
    cell_release(empty);
    cell_release(outer);
    cell_release(a);
}

TEST_F(Array, ArrayRefIndexesAndTextForm) {
    ASSERT_EQ(call(kw_arrayref, {S("grid"), S("2"), S("5"), S("03")}), 1);
    value_cell ref = take();
    auto* r = obj_record<arrayref_object>(ref, OBJ_ARRAYREF);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->index_count, 3);
    EXPECT_TRUE(cells_equal(r->indexes[0], I(2)));
    EXPECT_TRUE(cells_equal(r->indexes[1], I(5)));
    EXPECT_TRUE(obj_live_of_kind(r->indexes[2], OBJ_STRING));  // '03' stays a text
    char text[64];
    cell_format(ctx, text, ref, sizeof text);
    EXPECT_STREQ(text, "grid[2][5][03]");

    // Extending the same object: past 16 indexes the rest is ignored.
    cell_addref(ref);
    vm_push_marker(ctx);
    for (int i = 19; i >= 0; i--) vm_push(ctx, I(i));
    vm_push(ctx, ref);
    kw_arrayref(ctx);
    value_cell same = take();
    EXPECT_TRUE(cells_equal(same, ref));
    EXPECT_EQ(r->index_count, 16);
    EXPECT_TRUE(cells_equal(r->indexes[15], I(12)));
    cell_release(same);

    // The indexes and base stay alive while the ARRAYREF holds them.
    value_cell base = S("temporary-base-name");
    value_cell tmp = arrayref_new(base);
    cell_release(base);
    EXPECT_TRUE(is_live(obj_record<arrayref_object>(tmp, OBJ_ARRAYREF)->base));
    cell_release(tmp);
    EXPECT_FALSE(is_live(base));
    cell_release(ref);

    ASSERT_EQ(call(kw_arrayref, {}), 0);  // no arguments: nothing, no error
    EXPECT_EQ(ctx->stop_code, 0);
}

TEST_F(Array, ArrayRefOfMemoryBufferGivesElementAddress) {
    value_cell name = S("buf");
    value_cell buf = membuf_new();
    membuf_object* b = membuf_record(buf);
    b->dim_count = 2;
    b->dims[1] = 4;
    ASSERT_TRUE(membuf_resize(buf, 40));
    ASSERT_EQ(b->dims[0], 10);
    variable_assign(ctx, name, buf);
    cell_release(buf);
    cell_addref(name);
    ASSERT_EQ(call(kw_arrayref, {name, I(3), I(9)}), 1);
    value_cell addr = take();
    EXPECT_EQ(cell_int64(addr), static_cast<int64_t>(b->address) + 3 * 4 + 3);
    cell_release(name);
}

TEST_F(Array, ArrayRemoveByNameAndByValue) {
    value_cell name = S("arr");
    ASSERT_EQ(call(kw_array, {I(10), I(11), I(12)}), 1);
    value_cell a = take();
    variable_assign(ctx, name, a);

    cell_addref(name);
    EXPECT_EQ(call(kw_arrayremove, {name, I(0), I(7), I(2)}), 0);  // 7 is missing
    ASSERT_EQ(array_of(a)->count, 1);
    EXPECT_EQ(cell_int64(array_of(a)->entries[0].key), 1);

    cell_addref(name);
    EXPECT_EQ(call(kw_arrayremove, {name, I(1), I(5), I(6)}), 0);  // keys after emptying are popped
    EXPECT_TRUE(cell_is_nil(*variable_find(ctx, name)));
    EXPECT_EQ(array_of(a)->count, 0);  // still alive through our own reference
    cell_release(a);
    EXPECT_FALSE(is_live(a));

    // Given the ARRAY itself, only the operation's reference is adjusted: another
    // holder keeps the emptied array.
    value_cell b = array_new();
    array_set(&b, I(0), I(1));
    value_cell other = S("other");
    variable_assign(ctx, other, b);
    EXPECT_EQ(call(kw_arrayremove, {b, I(0)}), 0);
    EXPECT_TRUE(cells_equal(*variable_find(ctx, other), b));
    cell_release(other);
    EXPECT_EQ(array_of(b)->count, 0);

    EXPECT_EQ(call(kw_arrayremove, {I(5), I(0)}), 0);  // no array: only popped
    EXPECT_EQ(call(kw_arrayremove, {}), 0);
    EXPECT_EQ(ctx->stop_code, 0);
    cell_release(name);
}

}  // namespace

namespace {

// A call's scope made in one step matches the one the count, the arguments and the
// two names inserted one by one give: keys, values, order, capacity, references.
TEST_F(Array, CallScopeInOneStepMatchesInsertionOneByOne) {
    value_cell retpc = S("_retpc"), retsp = S("_retsp");
    for (int32_t n : {0, 1, 2, 3, 5, 6, 13, 14, 30}) {
        std::vector<value_cell> args, copies;
        for (int32_t i = 0; i < n; i++) {
            value_cell v = i % 2 ? I(100 + i) : S(("arg" + std::to_string(i)).c_str());
            cell_addref(v);  // one reference for each array
            args.push_back(v);
        }
        value_cell one_by_one = array_new_arguments(args.data(), n);
        array_set(&one_by_one, retpc, I(77));
        array_set(&one_by_one, retsp, I(9));
        value_cell at_once = array_new_call_scope(args.data(), n, I(n), retsp.hi, I(9), retpc.hi, I(77));
        array_object* a = array_of(one_by_one);
        array_object* b = array_of(at_once);
        ASSERT_TRUE(a && b);
        SCOPED_TRACE(n);
        EXPECT_EQ(a->capacity, b->capacity);
        ASSERT_EQ(a->count, b->count);
        for (int32_t i = 0; i < a->count; i++) {
            EXPECT_TRUE(cells_equal(a->entries[i].key, b->entries[i].key)) << i;
            EXPECT_TRUE(cells_equal(a->entries[i].value, b->entries[i].value)) << i;
        }
        int32_t refs_pc = obj_live_cell(retpc)->references;
        cell_release(one_by_one);
        cell_release(at_once);
        EXPECT_EQ(obj_live_cell(retpc)->references, refs_pc - 2);
        for (int32_t i = 0; i < n; i += 2) EXPECT_FALSE(is_live(args[i])) << i;
    }
}

}  // namespace
