#include "engine/heap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

TEST(Heap, BlocksAreZeroedAndCounted) {
    int32_t base = heap_in_use();
    void* a = heap_alloc(0);
    void* b = heap_alloc(0);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(heap_in_use(), base);
    auto* c = static_cast<unsigned char*>(heap_alloc(100));
    for (int i = 0; i < 100; i++) ASSERT_EQ(c[i], 0);
    EXPECT_EQ(heap_in_use(), base + 100);
    heap_free(a);
    heap_free(b);
    heap_free(c);
    EXPECT_EQ(heap_in_use(), base);
}

TEST(Heap, ReallocKeepsContentsAndZeroesTheGrowth) {
    int32_t base = heap_in_use();
    auto* p = static_cast<char*>(heap_alloc(10));
    std::memcpy(p, "0123456789", 10);
    auto* q = static_cast<char*>(heap_realloc(p, 20));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(std::memcmp(q, "0123456789\0\0\0\0\0\0\0\0\0\0", 20), 0);
    EXPECT_EQ(heap_in_use(), base + 20);
    q = static_cast<char*>(heap_realloc(q, 4));
    EXPECT_EQ(heap_in_use(), base + 4);
    heap_free(q);
    EXPECT_EQ(heap_in_use(), base);
}

TEST(Heap, ForeignAndFreedAddressesChangeNothing) {
    int32_t base = heap_in_use();
    void* p = heap_alloc(16);
    heap_free(p);
    heap_free(p);
    EXPECT_EQ(heap_in_use(), base);
    EXPECT_EQ(heap_realloc(p, 32), nullptr);
    int local = 0;
    heap_free(&local);
    EXPECT_EQ(heap_realloc(&local, 8), nullptr);
    EXPECT_EQ(heap_in_use(), base);
    void* q = heap_alloc(8);
    heap_free_and_clear(&q);
    EXPECT_EQ(q, nullptr);
    heap_free_and_clear(&q);
}

TEST(Heap, CountStaysExactUnderThreads) {
    int32_t base = heap_in_use();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([] {
            for (int i = 0; i < 2000; i++) heap_free(heap_alloc(static_cast<size_t>(i % 64)));
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(heap_in_use(), base);
}

TEST(LockRegistry, LazyLocksAreMadeOnceAndDeletedAtExit) {
    lazy_lock l;
    int before = lock_registered_count();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) threads.emplace_back([&] { lock_hold h(l); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(lock_registered_count(), before + 1);
    lock_delete_all();
    EXPECT_EQ(lock_registered_count(), 0);
    EXPECT_EQ(l.lock, nullptr);
    { lock_hold h(l); }  // a later first use makes a new lock
    EXPECT_EQ(lock_registered_count(), 1);
}

TEST(LockRegistryDeathTest, The513thRegistrationEndsTheProcess) {
    EXPECT_EXIT(
        {
            lock_delete_all();
            static plat::Lock locks[513];
            for (auto& l : locks) lock_register(&l);
        },
        ::testing::ExitedWithCode(255), "");
}

}  // namespace
