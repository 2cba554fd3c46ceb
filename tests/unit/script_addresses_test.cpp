/*
 * Checks the two-way map between 32-bit script addresses and live blocks of memory. Adding a block
 * gives it a nonzero address range, which resolves back to pointers until the block is removed; 0
 * and null stand for no match. The first two tests register local arrays and must remove each
 * range themselves, as the arrays end with the test. The last one lets memory buffers register
 * their own storage and compares the count of ranges before and after.
 */
#include "engine/script_addresses.h"

#include <gtest/gtest.h>

#include "engine/membuf.h"
#include "tests/unit/engine_fixture.h"

namespace {

TEST(ScriptAddresses, RangesResolveOnlyInsideOneLiveBlock) {
    uint8_t a[100] = {}, b[10] = {};
    uint32_t x = script_address_add(a, sizeof a);
    uint32_t y = script_address_add(b, sizeof b);
    ASSERT_NE(x, 0u);
    ASSERT_NE(y, 0u);
    EXPECT_EQ(script_address_resolve(x, 100), a);
    EXPECT_EQ(script_address_resolve(x + 99, 1), a + 99);
    EXPECT_EQ(script_address_resolve(x + 100, 0), a + 100);  // just past the end, no bytes
    EXPECT_EQ(script_address_resolve(x + 99, 2), nullptr);   // crosses the end
    EXPECT_EQ(script_address_resolve(x, UINT64_C(1) << 31), nullptr);
    EXPECT_EQ(script_address_resolve(0, 1), nullptr);
    EXPECT_EQ(script_address_resolve(1, 1), nullptr);
    // Starts one byte before the block: refused, although its second byte is live.
    EXPECT_EQ(script_address_resolve(x - 1, 2), nullptr);
    uint32_t room = 0;
    EXPECT_EQ(script_address_at(x + 40, &room), a + 40);
    // 100 - 40 = 60 bytes are left from there to the end.
    EXPECT_EQ(room, 60u);
    // A freed block's address finds nothing, and is not handed out again at once.
    script_address_remove(x);
    EXPECT_EQ(script_address_resolve(x, 1), nullptr);
    uint32_t z = script_address_add(a, sizeof a);
    // The same memory is registered again, yet a script still holding x cannot reach it.
    EXPECT_NE(z, x);
    script_address_remove(y);
    script_address_remove(z);
    EXPECT_EQ(script_address_add(nullptr, 5), 0u);
    EXPECT_EQ(script_address_add(a, 0), 0u);
}

TEST(ScriptAddresses, PointersMapBackOnlyFromInsideLiveBlocks) {
    uint8_t a[64] = {}, b[8] = {};
    uint32_t x = script_address_add(a, sizeof a);
    uint32_t y = script_address_add(b, sizeof b);
    EXPECT_EQ(script_address_of(a), x);
    EXPECT_EQ(script_address_of(a + 63), x + 63);
    EXPECT_EQ(script_address_of(b + 7), y + 7);
    // Unlike resolve, which accepts the end address for zero bytes, the way back from a pointer
    // needs a byte inside the block.
    EXPECT_EQ(script_address_of(b + 8), 0u);  // past the end
    EXPECT_EQ(script_address_of(nullptr), 0u);
    script_address_remove(x);
    EXPECT_EQ(script_address_of(a + 1), 0u);
    script_address_remove(y);
    EXPECT_EQ(script_address_of(b), 0u);
}

class BufferAddresses : public EngineFixture {};

TEST_F(BufferAddresses, BuffersGetAndLoseTheirRanges) {
    int32_t before = script_address_count();
    value_cell buf = membuf_new();
    ASSERT_TRUE(membuf_resize(buf, 64));
    membuf_object* m = membuf_record(buf);
    uint32_t first = m->address;
    EXPECT_EQ(script_address_resolve(first, 64), m->data);
    ASSERT_TRUE(membuf_resize(buf, 100000));  // storage may move: the address follows
    EXPECT_EQ(script_address_resolve(m->address, 100000), m->data);
    // Either the range kept its address and finds the new storage, or it moved and the old address
    // must be dead.
    EXPECT_EQ(script_address_resolve(first, 1), first == m->address ? m->data : nullptr);
    // Copied out now, because the record may not be read once the buffer is released.
    uint32_t last = m->address;
    cell_release(buf);
    EXPECT_EQ(script_address_resolve(last, 1), nullptr);
    EXPECT_EQ(script_address_count(), before);
}

}  // namespace
