/*
 * Exercises a script context through its value stack, stop code, frame markers, owner registry and
 * release. The stack grows down from stack_base to stack_limit, so stack_top[0] is the newest cell
 * and an empty stack has its top at the base. Failures are not thrown but recorded in stop_code,
 * which a test reads after the call and must clear itself before provoking another. Most tests
 * share the fixture's context; the last one builds its own so that it can compare object and heap
 * counts around a whole lifetime.
 */
#include "engine/context.h"

#include <gtest/gtest.h>

#include "engine/heap.h"
#include "tests/unit/engine_fixture.h"

namespace {

class Context : public EngineFixture {};

TEST_F(Context, StartsEmptyWithDefaults) {
    EXPECT_EQ(ctx->stack_top, ctx->stack_base);
    EXPECT_EQ(ctx->stack_base - ctx->stack_limit, STACK_CELLS);
    EXPECT_EQ(ctx->marker_depth, 0);
    EXPECT_EQ(ctx->scope_level, 1);
    EXPECT_EQ(ctx->stop_code, 0);
    EXPECT_EQ(sysvar_int_value(ctx, SV_sysmessageskip, 0), 20);
    EXPECT_EQ(sysvar_int_value(ctx, SV_floatdigits, 0), -1);
    EXPECT_EQ(sysvar_int_value(ctx, SV_memavailable, 0), 2146942976);
    EXPECT_EQ(sysvar_int_value(ctx, SV_winshowstyle, 0), 10);
    EXPECT_TRUE(cell_is_nil(ctx->sysvars[SV_animabort]));
    int32_t len;
    const uint8_t* cr = obj_bytes(ctx->sysvars[SV_crlf], &len);
    ASSERT_EQ(len, 2);
    EXPECT_EQ(cr[0], '\r');
    EXPECT_EQ(cr[1], '\n');
    obj_bytes(ctx->sysvars[SV_emailmailer], &len);
    EXPECT_EQ(len, 6);
    // Only the hi part of the double is compared; the lowest digits in lo are not checked.
    EXPECT_EQ(ctx->sysvars[SV_pi].hi, cell_from_double(nullptr, 3.14159265358979).hi);
}

TEST_F(Context, StackOverflowAndUnderflowLeaveTheStackIntact) {
    // Fills the stack to its last cell, which must still succeed; only the push after it
    // overflows.
    for (int i = 0; i < STACK_CELLS; i++) vm_push_int(ctx, i);
    EXPECT_EQ(ctx->stop_code, 0);
    vm_push_int(ctx, 99);
    EXPECT_EQ(ctx->stop_code, ERR_STACKOVERFLOW);
    EXPECT_EQ(vm_depth(ctx), STACK_CELLS);
    // The refused 99 was not written: the top is still the last value that fitted.
    EXPECT_EQ(ctx->stack_top[0].lo, static_cast<uint32_t>(STACK_CELLS - 1));
    for (int i = 0; i < STACK_CELLS; i++) vm_pop(ctx);
    // The first code recorded is kept, so the overflow would hide the underflow if it were not
    // cleared.
    ctx->stop_code = 0;
    vm_pop(ctx);
    EXPECT_EQ(ctx->stop_code, ERR_STACKUNDERFLOW);
    EXPECT_EQ(ctx->stack_top, ctx->stack_base);
}

TEST_F(Context, TheFirstStopCodeWins) {
    error_raise(ctx, ERR_STACKCORRUPT);
    error_raise(ctx, ERR_SYNTAXERROR);
    EXPECT_EQ(ctx->stop_code, ERR_STACKCORRUPT);
}

TEST_F(Context, FrameMarkersChainTheirDepths) {
    // A marker stores the previous marker_depth in lo, and marker_depth becomes the stack depth
    // including the new marker. The first sits at depth 1 and stores 0; after two integers the
    // second sits at depth 4 and stores 1.
    vm_push_marker(ctx);
    EXPECT_EQ(ctx->marker_depth, 1);
    EXPECT_TRUE(cell_is_marker(ctx->stack_top[0]));
    EXPECT_EQ(ctx->stack_top[0].lo, 0u);
    vm_push_int(ctx, 1);
    vm_push_int(ctx, 2);
    vm_push_marker(ctx);
    EXPECT_EQ(ctx->stack_top[0].lo, 1u);
    EXPECT_EQ(ctx->marker_depth, 4);
}

TEST_F(Context, PushedReferencesAreReleasedByPops) {
    uint32_t s = string_intern("abc", 3, OBJ_STRING);
    // The push takes over the reference that interning returned. The second push needs one of its
    // own, hence the addref and a count of 2.
    vm_push(ctx, cell_ref(s));
    cell_addref(cell_ref(s));
    vm_push(ctx, cell_ref(s));
    EXPECT_EQ(obj_live_slot(s & CELL_INDEX_MASK)->references, 2);
    vm_pop(ctx);
    vm_pop(ctx);
    EXPECT_EQ(obj_live_slot(s & CELL_INDEX_MASK), nullptr);
}

TEST_F(Context, OwnerRegistryGrowsAndReusesEntriesLastFreedFirst) {
    // Static storage starts zeroed, so no link has an owner yet. Entry numbers count from 1:
    // links[i] gets entry i + 1.
    static owner_link links[8200];
    for (int i = 0; i < 8191; i++) owner_attach(ctx, &links[i]);
    EXPECT_EQ(ctx->registry_capacity, OWNER_REGISTRY_STEP);
    owner_attach(ctx, &links[8191]);
    EXPECT_EQ(ctx->registry_capacity, 2 * OWNER_REGISTRY_STEP);
    EXPECT_EQ(links[8191].entry, 8192);
    owner_attach(ctx, &links[0]);  // already owned: nothing
    EXPECT_EQ(ctx->registry_count, 8192);
    // Freed entries are reused as a stack: 11 is freed, then 21, so the next attach gets 21 and
    // the one after it 11.
    owner_detach(&links[10]);
    owner_detach(&links[20]);
    EXPECT_EQ(links[10].owner, nullptr);
    owner_attach(ctx, &links[8192]);
    EXPECT_EQ(links[8192].entry, 21);
    owner_attach(ctx, &links[8193]);
    EXPECT_EQ(links[8193].entry, 11);
    // Releasing the context cuts every link still registered.
    script_context_release(&ctx);
    EXPECT_EQ(links[5].owner, nullptr);
    EXPECT_EQ(links[8193].owner, nullptr);
}

TEST(ContextLifetime, ReleaseFreesEverything) {
    clock_init();
    obj_table_init();
    // A first context interns the static default texts, which live until exit.
    script_context* warm = script_context_new(0, 0, 0, 10);
    script_context_release(&warm);
    // The baselines are taken after the warm-up, or the lasting default texts would count as
    // leaks.
    int32_t before_live = g_objects.live_count;
    int64_t before_heap = heap_in_use();
    script_context* c = script_context_new(0, 0, 0, 10);
    ASSERT_NE(c, nullptr);
    // The stack holds the only reference to this string, so the counts match again only if release
    // drops the cells still on it.
    vm_push(c, cell_ref(string_intern("held", 4, OBJ_STRING)));
    script_context_release(&c);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(g_objects.live_count, before_live);
    EXPECT_EQ(heap_in_use(), before_heap);
    obj_table_free_all();
}

}  // namespace
