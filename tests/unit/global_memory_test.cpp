// Global memory handles and the memory system variables.
#include "system/global_memory.h"

#include "engine/membuf.h"
#include "engine/number_text.h"
#include "engine/script_addresses.h"
#include "engine_fixture.h"

namespace {

class GlobalMemory : public EngineFixture {
protected:
    int64_t read(keyword_handler h) {
        EXPECT_EQ(call(h, {}), 1);
        int64_t v = cell_to_int(ctx, ctx->stack_top[0]);
        vm_pop(ctx);
        return v;
    }
};

TEST_F(GlobalMemory, HandlesLockUnlockAndFree) {
    uint32_t a = global_alloc(16), b = global_alloc(4);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    // In place and in order: each handle becomes its address (signed 32 bits), 0 stays 0.
    ASSERT_EQ(call(kw_wingloballock, {I(b), I(0), I(a), I(12345)}), 4);
    expect_int(ctx->stack_top[0], static_cast<int32_t>(b));
    expect_int(ctx->stack_top[1], 0);
    expect_int(ctx->stack_top[2], static_cast<int32_t>(a));
    expect_int(ctx->stack_top[3], 0);
    for (int i = 0; i < 4; i++) vm_pop(ctx);
    EXPECT_EQ(global_lock_count(a), 1u);
    ASSERT_NE(script_address_resolve(a, 16), nullptr);
    script_address_resolve(a, 16)[15] = 7;
    EXPECT_EQ(call(kw_winglobalunlock, {I(a), I(a), I(99)}), 0);
    EXPECT_EQ(global_lock_count(a), 0u);
    // Freed whether locked or not; the address then finds nothing.
    global_lock(b);
    EXPECT_EQ(call(kw_winglobalfree, {I(a), I(b), I(a)}), 0);
    EXPECT_EQ(script_address_resolve(a, 1), nullptr);
    EXPECT_EQ(script_address_resolve(b, 1), nullptr);
    EXPECT_EQ(global_size(a), 0u);
    EXPECT_EQ(global_lock(a), 0u);
    // A memory buffer's address is no global handle: freeing it leaves the buffer.
    value_cell buf = membuf_new();
    ASSERT_TRUE(membuf_resize(buf, 8));
    uint32_t address = membuf_record(buf)->address;
    EXPECT_EQ(global_free(address), address);
    EXPECT_NE(script_address_resolve(address, 8), nullptr);
    cell_release(buf);
}

TEST_F(GlobalMemory, MemoryVariables) {
    int64_t before = read(kw_var_memused);
    value_cell buf = membuf_new();
    ASSERT_TRUE(membuf_resize(buf, 100000));
    EXPECT_GE(read(kw_var_memused) - before, 100000);
    // A stored value lasts only until the next reading.
    EXPECT_EQ(call(kw_var_memused, {I(5)}), 0);
    EXPECT_NE(read(kw_var_memused), 5);
    cell_release(buf);
    struct Case {
        keyword_handler h;
        int64_t def;
    } cases[] = {{kw_var_memavailable, 2146942976}, {kw_var_memnear, 557056},      {kw_var_datacount, 0},
                 {kw_var_dbskipdeleted, 0},           {kw_var_dbuseascii, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(read(c.h), c.def);
        EXPECT_EQ(call(c.h, {I(5)}), 0);
        EXPECT_EQ(read(c.h), 5);
    }
}

}  // namespace
