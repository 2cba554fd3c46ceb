/*
 * Checks the global object table g_objects: interning, reference and pin counts, the order in
 * which slots are reused, and the blocks behind them. A handle carries the slot index in its low
 * bits, and most checks go from the handle through slot() to the slot's fields. The fixture builds
 * the table before each of its tests and frees it afterwards, so a test may leave objects
 * unreleased. Expected slot numbers depend on the exact order of creations and releases, so
 * reordering such calls changes the results.
 */
#include "engine/object_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/heap.h"
#include "tests/unit/engine_fixture.h"

namespace {

class ObjectTable : public ::testing::Test {
protected:
    void SetUp() override { obj_table_init(); }
    void TearDown() override { obj_table_free_all(); }
    // Strips the handle's tag bits to get the index. The result is null for a freed slot, which
    // the tests use to see that an object is gone.
    static object_slot* slot(uint32_t h) { return obj_live_slot(h & CELL_INDEX_MASK); }
};

TEST_F(ObjectTable, InterningGivesOneObjectPerBytesAndKind) {
    uint32_t a = string_intern("hello", 5, OBJ_STRING);
    uint32_t b = string_intern("hello", 5, OBJ_STRING);
    uint32_t c = string_intern("hello", 5, OBJ_LABEL);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(slot(a)->references, 2);
    // Nine bytes are the five of the text and the four zero bytes kept after it.
    EXPECT_EQ(std::memcmp(slot(a)->data, "hello\0\0\0\0", 9), 0);
    EXPECT_EQ(string_lookup("hello", 5, OBJ_STRING), a);
    // A successful lookup takes a reference too, so the count goes from 2 to 3.
    EXPECT_EQ(slot(a)->references, 3);
    int32_t highest = g_objects.highest;
    EXPECT_EQ(string_lookup("never", 5, OBJ_STRING), 0u);
    EXPECT_EQ(g_objects.highest, highest);
    EXPECT_EQ(string_intern(nullptr, 3, OBJ_STRING), NIL_HANDLE);
}

TEST_F(ObjectTable, EmptyStringHasHashZeroAndFourZeroBytes) {
    uint32_t e = string_intern("", 0, OBJ_STRING);
    ASSERT_NE(e, NIL_HANDLE);
    EXPECT_EQ(slot(e)->hash, 0);
    EXPECT_EQ(slot(e)->length, 0);
    EXPECT_EQ(std::memcmp(slot(e)->data, "\0\0\0\0", 4), 0);
    EXPECT_EQ(string_intern("abc", -4, OBJ_STRING), e);  // a negative length counts as 0
}

// For "ab" the middle byte is also the last, so 'b' enters twice with different rotations: 0x26 ^
// 0x89 = 0xAF, with 0x80 it is 0x2F, and with 0x61 it is 0x4E.
TEST_F(ObjectTable, HashByteFollowsTheRotations) {
    // "ab": last 'b' rotl4 = 0x26, middle 'b' rotl2 = 0x89, len 2 rotr2 = 0x80, first 'a' = 0x61
    EXPECT_EQ(obj_hash_bytes(reinterpret_cast<const uint8_t*>("ab"), 2), 0x26 ^ 0x89 ^ 0x80 ^ 0x61);
    EXPECT_EQ(obj_hash_bytes(nullptr, 5), 0);
}

TEST_F(ObjectTable, ReleasingTheLastReferenceDestroysAndFreesTheSlot) {
    uint32_t a = string_intern("one", 3, OBJ_STRING);
    int32_t live = g_objects.live_count;
    cell_release(cell_ref(a));
    EXPECT_EQ(slot(a), nullptr);
    EXPECT_EQ(g_objects.live_count, live - 1);
    EXPECT_EQ(string_lookup("one", 3, OBJ_STRING), 0u);
}

TEST_F(ObjectTable, SlotsComeFromTheFreeListThenAfterTheHighest) {
    uint32_t a = obj_new(nullptr, 4, OBJ_STRING);
    uint32_t b = obj_new(nullptr, 4, OBJ_STRING);
    uint32_t c = obj_new(nullptr, 4, OBJ_STRING);
    uint32_t d = obj_new(nullptr, 4, OBJ_STRING);
    cell_release(cell_ref(b));
    cell_release(cell_ref(c));
    // The most recently freed slot still on the free list is reused first.
    EXPECT_EQ(obj_new(nullptr, 1, OBJ_STRING), c);
    EXPECT_EQ(obj_new(nullptr, 1, OBJ_STRING), b);
    // Both freed slots are used up, so the next one follows d, the highest. 0x40000000 is the tag
    // that turns an index into a handle.
    EXPECT_EQ(obj_new(nullptr, 1, OBJ_STRING), (d & CELL_INDEX_MASK) + 1 + 0x40000000u);
    (void)a;
}

TEST_F(ObjectTable, DestroyingTheHighestLowersItPastEmptySlots) {
    uint32_t a = obj_new(nullptr, 4, OBJ_STRING);
    uint32_t b = obj_new(nullptr, 4, OBJ_STRING);
    uint32_t c = obj_new(nullptr, 4, OBJ_STRING);
    cell_release(cell_ref(b));
    EXPECT_EQ(g_objects.highest, static_cast<int32_t>(c & CELL_INDEX_MASK));
    cell_release(cell_ref(c));
    // Releasing b left highest at c, since b lay below it. Releasing c lowers it past c and the
    // already empty b, down to a.
    EXPECT_EQ(g_objects.highest, static_cast<int32_t>(a & CELL_INDEX_MASK));
    EXPECT_EQ(g_objects.free_head, 0);  // both unlinked again
    EXPECT_EQ(obj_new(nullptr, 4, OBJ_STRING), b);
}

// Drives a long mixed pattern of private and interned objects against a model of the
// slot order: the most recently freed slot first, else the one after the highest;
// destroying the highest lowers it past free slots, which leave the free list. Every
// new block, reused or not, must be zero-filled with its four extra bytes.
TEST_F(ObjectTable, SlotOrderFollowsTheFreeListAndTheHighestUnderMixedUse) {
    std::vector<uint32_t> free_list;  // most recent first
    // In a free slot the length field holds the index of the next free slot, and 0 ends the list.
    for (int32_t i = g_objects.free_head; i; i = obj_slot_at(static_cast<uint32_t>(i))->length)
        free_list.push_back(static_cast<uint32_t>(i));
    int32_t highest = g_objects.highest;
    int32_t live_base = g_objects.live_count;
    std::vector<uint32_t> live;
    uint32_t seed = 12345;
    auto random = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        // Takes the upper half of the seed, because the low bits of such a generator repeat after
        // short periods. The fixed seed makes each run identical.
        return (seed >> 16) % n;
    };
    for (int step = 0; step < 4000; step++) {
        // Creations lead with 60 in 100 until step 2500, then releases do, so the table first
        // grows and then shrinks.
        bool make = live.empty() || random(100) < (step < 2500 ? 60u : 35u);
        if (make) {
            uint32_t expect;
            if (!free_list.empty()) {
                expect = free_list.front();
                free_list.erase(free_list.begin());
            } else {
                expect = static_cast<uint32_t>(++highest);
            }
            uint32_t h;
            if (step % 4 == 0) {
                char name[24];
                // The step number makes each name new. A repeated name would return the existing
                // object and take no slot, and the model would drift from the table.
                int n = std::snprintf(name, sizeof name, "\x01slot%d", step);
                h = string_intern(name, n, OBJ_STRING);
            } else {
                int32_t length = static_cast<int32_t>(random(400));
                h = obj_new(nullptr, length, OBJ_STRING);
                object_slot* s = slot(h);
                ASSERT_NE(s, nullptr);
                for (int32_t i = 0; i < length + 4; i++) ASSERT_EQ(s->data[i], 0) << "step " << step;
                // Dirties the whole block, extra bytes included, so that a later reuse without
                // clearing fails the zero check above.
                std::memset(s->data, 0xCC, static_cast<size_t>(length) + 4);
            }
            ASSERT_EQ(h & CELL_INDEX_MASK, expect) << "step " << step;
            live.push_back(h);
        } else {
            size_t k = random(static_cast<uint32_t>(live.size()));
            uint32_t h = live[k];
            live.erase(live.begin() + static_cast<long>(k));
            cell_release(cell_ref(h));
            free_list.insert(free_list.begin(), h & CELL_INDEX_MASK);
            // Searched again after each removal, because highest has changed. With 12 the highest
            // and 11 already free, releasing 12 removes both and leaves 10.
            auto top = [&] { return std::find(free_list.begin(), free_list.end(), static_cast<uint32_t>(highest)); };
            for (auto it = top(); it != free_list.end(); it = top()) {
                free_list.erase(it);
                highest--;
            }
        }
        ASSERT_EQ(g_objects.highest, highest) << "step " << step;
        ASSERT_EQ(g_objects.live_count, live_base + static_cast<int32_t>(live.size()));
    }
    // The whole free list, both ways.
    std::vector<uint32_t> actual;
    uint32_t prev = 0;
    for (int32_t i = g_objects.free_head; i; i = obj_slot_at(static_cast<uint32_t>(i))->length) {
        // A free slot's kind field links back to the slot before it, with 0 at the head.
        EXPECT_EQ(obj_slot_at(static_cast<uint32_t>(i))->kind, static_cast<int32_t>(prev));
        prev = static_cast<uint32_t>(i);
        actual.push_back(prev);
    }
    EXPECT_EQ(actual, free_list);
}

TEST_F(ObjectTable, DestroyIgnoresBadAndFreedHandles) {
    uint32_t keep = obj_new(nullptr, 4, OBJ_STRING);
    uint32_t a = obj_new(nullptr, 4, OBJ_STRING);
    int32_t live = g_objects.live_count;
    int32_t highest = g_objects.highest;
    obj_destroy(a);
    EXPECT_EQ(g_objects.live_count, live - 1);
    // A freed handle, one past the table and nil change nothing.
    obj_destroy(a);
    obj_destroy(0x40FFFFFF);
    obj_destroy(NIL_HANDLE);
    cell_release(cell_ref(a));
    cell_addref(cell_ref(a));
    EXPECT_EQ(g_objects.live_count, live - 1);
    EXPECT_EQ(g_objects.highest, highest - 1);
    EXPECT_NE(obj_live_slot(keep & CELL_INDEX_MASK), nullptr);
    EXPECT_EQ(obj_live_slot(a & CELL_INDEX_MASK), nullptr);
}

TEST_F(ObjectTable, StaticStringsSurviveDestroyAndKeepInternedCopies) {
    static const char text[] = "keyword";
    uint32_t copy = string_intern(text, 7, OBJ_STRING);
    // A keyword holding the text of its argument while it looks up an option word of
    // the same spelling: the bytes it holds stay where they are.
    const uint8_t* held = slot(copy)->data;
    uint32_t st = string_intern_static(text, 7, OBJ_STRING);
    EXPECT_EQ(copy, st);
    // The existing object is made static in place. Switching its data to the address of text would
    // leave held pointing at a block no longer in use.
    EXPECT_EQ(slot(st)->data, held);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(held), 7), "keyword");
    EXPECT_TRUE(slot(st)->storage_flags & STORE_STATIC);
    obj_destroy(st);
    cell_release(cell_ref(st));
    ASSERT_NE(slot(st), nullptr);
    EXPECT_EQ(string_intern_literal("keyword"), st);
}

TEST_F(ObjectTable, PinnedNamesSurviveTheirLastReference) {
    uint32_t n = string_intern_name("label", 5, OBJ_STRING);
    EXPECT_EQ(slot(n)->references, 0);
    EXPECT_EQ(slot(n)->pin_count & PIN_COUNT_MASK, 1);
    cell_addref(cell_ref(n));
    cell_release(cell_ref(n));
    ASSERT_NE(slot(n), nullptr);
    EXPECT_EQ(string_intern_name("label", 5, OBJ_STRING), n);
    EXPECT_EQ(slot(n)->pin_count & PIN_COUNT_MASK, 2);
    obj_unpin(n);
    ASSERT_NE(slot(n), nullptr);
    // With no references left, the last pin is all that holds the name, so removing it destroys
    // the object. The first obj_unpin just lowered the count to 1.
    obj_unpin(n);
    EXPECT_EQ(slot(n), nullptr);
}

TEST_F(ObjectTable, TheInternIndexFindsEveryString) {
    char buf[16];
    uint32_t handles[3000];
    for (int i = 0; i < 3000; i++) {
        // 3001 is prime and 7919 is no multiple of it, so the 3000 values differ and each name is
        // interned once, in scattered order.
        int n = std::snprintf(buf, sizeof buf, "s%d", i * 7919 % 3001);
        handles[i] = string_intern(buf, n, OBJ_STRING);
    }
    auto check_positions = [] {
        uint32_t seen = 0;
        for (uint32_t i = 0; i < g_objects.intern_capacity; i++) {
            uint32_t index = static_cast<uint32_t>(g_objects.intern_entries[i]);
            if (!index) continue;
            seen++;
            // Each slot records its place in the index plus one. Releasing half the strings below
            // must keep these places right for the rest.
            EXPECT_EQ(obj_slot_at(index)->bucket_pos, static_cast<int32_t>(i) + 1);
        }
        EXPECT_EQ(seen, g_objects.intern_count);
    };
    check_positions();
    for (int i = 0; i < 3000; i += 2) cell_release(cell_ref(handles[i]));
    check_positions();
    for (int i = 0; i < 3000; i++) {
        int n = std::snprintf(buf, sizeof buf, "s%d", i * 7919 % 3001);
        uint32_t found = string_lookup(buf, n, OBJ_STRING);
        EXPECT_EQ(found, i % 2 ? handles[i] : 0u) << buf;
    }
    // Equal bytes of another kind are another object.
    uint32_t other = string_intern("s5", 2, OBJ_LABEL);
    EXPECT_NE(other, string_lookup("s5", 2, OBJ_STRING));
}

// Unloading a program's names one by one (each destroyed when its pin goes) costs
// the same per name however many there are.
TEST_F(ObjectTable, AMillionNamesComeAndGo) {
    constexpr int N = 1000000;
    int32_t live = g_objects.live_count;
    std::vector<uint32_t> names(N);
    char buf[16];
    // Passing buf beside the snprintf that fills it works in either order of evaluation: the
    // argument is just the address, and the text is complete before string_intern_name runs.
    for (int i = 0; i < N; i++) names[i] = string_intern_name(buf, std::snprintf(buf, sizeof buf, "v%d", i), OBJ_STRING);
    EXPECT_EQ(g_objects.live_count, live + N);
    for (int i = 0; i < N; i++) obj_unpin(names[i]);
    EXPECT_EQ(g_objects.live_count, live);
    EXPECT_EQ(string_lookup("v12345", 6, OBJ_STRING), 0u);
}

TEST(ObjectTableCapacity, StepsOf1024WithMargins) {
    EXPECT_EQ(obj_capacity_fit(0, 0), 1024);
    EXPECT_EQ(obj_capacity_fit(1024, 100000), 100352);
    EXPECT_EQ(obj_capacity_fit(1024, 767), 1024);
    // A margin of 256 has to stay free: 768 + 256 reaches 1024 exactly, which is already too
    // tight, while 767 still fits. In the same way 100000 + 256 needs 98 steps of 1024, or 100352.
    EXPECT_EQ(obj_capacity_fit(1024, 768), 2048);
    EXPECT_EQ(obj_capacity_fit(100352, 100), 1024);
    EXPECT_EQ(obj_capacity_fit(4096, 2304), 3072);  // 4096 >= 2304 + 1792: shrink one step
}

TEST_F(ObjectTable, ResizeCopiesSharedObjectsAndGrowsPrivateOnes) {
    uint32_t p = obj_new("abc", 3, OBJ_STRING);
    EXPECT_EQ(obj_resize(p, 6), p);
    EXPECT_EQ(std::memcmp(slot(p)->data, "abc\0\0\0\0\0\0\0", 10), 0);
    uint32_t s = string_intern("xyz", 3, OBJ_STRING);
    string_intern("xyz", 3, OBJ_STRING);
    // Two interns gave the object two references, so it may not change under its other holder. The
    // caller's reference moves to a new copy, which leaves one on s.
    uint32_t r = obj_resize(s, 2);
    EXPECT_NE(r, s);
    EXPECT_EQ(slot(s)->references, 1);
    EXPECT_EQ(std::memcmp(slot(r)->data, "xy\0\0\0\0", 6), 0);
}

TEST_F(ObjectTable, FreeAllReturnsEveryBlockToTheHeap) {
    // One full cycle first, so the table's locks (made on first use) exist.
    obj_new(nullptr, 1, OBJ_STRING);
    obj_table_free_all();
    obj_table_init();
    obj_table_free_all();
    int64_t before = heap_in_use();
    obj_table_init();
    // The handles are dropped on purpose: freeing these blocks is left entirely to
    // obj_table_free_all, and the heap count below has to return to its start.
    for (int i = 0; i < 100; i++) obj_new(nullptr, 100, OBJ_STRING);
    string_intern("x", 1, OBJ_STRING);
    obj_table_free_all();
    EXPECT_EQ(heap_in_use(), before);
    // TearDown frees the table once more, so the test hands it back initialised.
    obj_table_init();
}

}  // namespace
