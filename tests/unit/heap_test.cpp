/*
 * Exercises the heap from single blocks up to contending threads, then its memory ceiling and the
 * lock registry. Most heap tests read heap_in_use() first and compare against that base, so blocks
 * already held elsewhere in the process don't matter. The count follows the requested sizes, and
 * heap_owns, heap_free and heap_realloc must agree on which addresses are starts of live blocks.
 * The ceiling and the registry are process-wide state, so the tests that change them also have to
 * reset them.
 */
#include "engine/heap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

TEST(Heap, BlocksAreZeroedAndCounted) {
    int64_t base = heap_in_use();
    // Zero-size blocks are real blocks: non-null, distinct and in need of freeing, yet they add
    // nothing to the count.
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
    int64_t base = heap_in_use();
    auto* p = static_cast<char*>(heap_alloc(10));
    std::memcpy(p, "0123456789", 10);
    auto* q = static_cast<char*>(heap_realloc(p, 20));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(std::memcmp(q, "0123456789\0\0\0\0\0\0\0\0\0\0", 20), 0);
    EXPECT_EQ(heap_in_use(), base + 20);
    // Shrinking lowers the count to the new request, from 20 bytes to 4, whatever room the block
    // really has.
    q = static_cast<char*>(heap_realloc(q, 4));
    EXPECT_EQ(heap_in_use(), base + 4);
    heap_free(q);
    EXPECT_EQ(heap_in_use(), base);
}

TEST(Heap, ForeignAndFreedAddressesChangeNothing) {
    int64_t base = heap_in_use();
    void* p = heap_alloc(16);
    heap_free(p);
    // The second free must be ignored; if it were counted, the total would end 16 below the base.
    heap_free(p);
    EXPECT_EQ(heap_in_use(), base);
    EXPECT_EQ(heap_realloc(p, 32), nullptr);
    int local = 0;
    heap_free(&local);
    EXPECT_EQ(heap_realloc(&local, 8), nullptr);
    EXPECT_EQ(heap_in_use(), base);
    void* q = heap_alloc(8);
    // Takes the address of the pointer so that it can null it, which makes the repeated call below
    // harmless.
    heap_free_and_clear(&q);
    EXPECT_EQ(q, nullptr);
    heap_free_and_clear(&q);
}

TEST(Heap, CountStaysExactUnderThreads) {
    int64_t base = heap_in_use();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([] {
            // Sizes run from 0 to 63 and each block is freed at once, so a single lost update of
            // the counter would leave the total off the base.
            for (int i = 0; i < 2000; i++) heap_free(heap_alloc(static_cast<size_t>(i % 64)));
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(heap_in_use(), base);
}

// Sizes on both sides of the size-class steps and of the largest pooled size.
constexpr size_t kSizes[] = {0, 1, 15, 16, 17, 150, 255, 256, 257, 511, 512, 513, 1023, 1024, 1025, 5000};

// True for n = 0, so the zero-size cases pass without a read.
bool all_zero(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; i++)
        if (b[i]) return false;
    return true;
}

TEST(Heap, RecycledBlocksComeBackZeroFilled) {
    for (size_t size : kSizes) {
        SCOPED_TRACE(size);
        // Several at once, so that reuse is not only of the most recent block.
        void* blocks[8];
        for (auto& b : blocks) {
            b = heap_alloc(size);
            ASSERT_NE(b, nullptr);
            // Dirties the block, so that a recycled one handed out uncleared shows up in the
            // second round.
            std::memset(b, 0xA5, size);
        }
        for (auto& b : blocks) heap_free(b);
        for (auto& b : blocks) {
            b = heap_alloc(size);
            ASSERT_NE(b, nullptr);
            EXPECT_TRUE(all_zero(b, size));
        }
        for (auto& b : blocks) heap_free(b);
    }
}

TEST(Heap, ReallocZeroesRegrownBytesAndKeepsContentsAcrossSizes) {
    int64_t base = heap_in_use();
    // Shrinking and growing back within a block's room must not bring old bytes back.
    auto* p = static_cast<unsigned char*>(heap_alloc(160));
    std::memset(p, 0xFF, 160);
    // Bytes 145 to 159 held 0xFF before the shrink, so growing back to 160 must clear exactly
    // those 15.
    p = static_cast<unsigned char*>(heap_realloc(p, 145));
    p = static_cast<unsigned char*>(heap_realloc(p, 160));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 145; i++) ASSERT_EQ(p[i], 0xFF);
    EXPECT_TRUE(all_zero(p + 145, 15));
    // Through every size, small and large, up and down: contents kept, growth zeroed.
    size_t old = 160;
    for (size_t i = 0; i < old; i++) p[i] = static_cast<unsigned char>(i);
    for (size_t size : {300, 1024, 1025, 5000, 900, 20, 3000, 16}) {
        SCOPED_TRACE(size);
        p = static_cast<unsigned char*>(heap_realloc(p, size));
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(heap_owns(p));
        // Growing from 160 to 300 keeps 160 bytes and expects 140 zeros; shrinking from 5000 to
        // 900 keeps 900 and has no growth to check.
        size_t keep = old < size ? old : size;
        for (size_t i = 0; i < keep; i++) ASSERT_EQ(p[i], static_cast<unsigned char>(i));
        EXPECT_TRUE(all_zero(p + keep, size - keep));
        EXPECT_EQ(heap_in_use(), base + static_cast<int64_t>(size));
        // Fills only the new bytes, so the whole block carries the pattern again before the next
        // resize.
        for (size_t i = keep; i < size; i++) p[i] = static_cast<unsigned char>(i);
        old = size;
    }
    heap_free(p);
    EXPECT_EQ(heap_in_use(), base);
}

TEST(Heap, OnlyTheStartOfALiveBlockIsOwned) {
    for (size_t size : kSizes) {
        SCOPED_TRACE(size);
        int64_t base = heap_in_use();
        auto* p = static_cast<char*>(heap_alloc(size));
        ASSERT_TRUE(heap_owns(p));
        // Inside the block, in its header, just before it: nearer than any other block starts.
        for (long off : {1L, 8L, 15L, 16L, 24L, -1L, -8L, -16L, -24L}) {
            SCOPED_TRACE(off);
            EXPECT_FALSE(heap_owns(p + off));
            heap_free(p + off);
            EXPECT_EQ(heap_realloc(p + off, 8), nullptr);
        }
        // Had one of the refused calls freed or resized the block, the count would have moved.
        EXPECT_EQ(heap_in_use(), base + static_cast<int64_t>(size));
        heap_free(p);
        // Freed: refused until handed out again.
        EXPECT_FALSE(heap_owns(p));
        heap_free(p);
        EXPECT_EQ(heap_realloc(p, 8), nullptr);
        EXPECT_EQ(heap_in_use(), base);
    }
    // Addresses near zero and far away are refused without being read.
    for (uintptr_t a : {uintptr_t{8}, uintptr_t{0x40}, uintptr_t{0x10000}, ~uintptr_t{0} << 16}) {
        auto* p = reinterpret_cast<void*>(a);
        EXPECT_FALSE(heap_owns(p));
        heap_free(p);
        EXPECT_EQ(heap_realloc(p, 8), nullptr);
    }
}

TEST(Heap, ThreadsNeverShareABlock) {
    int64_t base = heap_in_use();
    std::vector<std::thread> threads;
    // Each thread writes only its own element, and the main thread reads them after the joins, so
    // no lock is needed.
    std::vector<int> bad(4, 0);
    std::atomic<int> ready{0};
    for (int t = 0; t < 4; t++)
        threads.emplace_back([t, &bad, &ready] {
            // All start together, so that they really contend.
            ready++;
            while (ready.load() < 4) std::this_thread::yield();
            void* held[32] = {};
            for (int i = 0; i < 20000; i++) {
                // Since 7 and 32 share no factor, 32 steps visit every slot once; a block is
                // therefore held for 32 steps while the other threads allocate.
                int k = (i * 7 + t) % 32;
                size_t size = static_cast<size_t>(1 + (i * 13 + t * 5) % 1100);
                if (held[k]) {
                    // Still holding this thread's mark: no other thread was given the block.
                    auto* b = static_cast<unsigned char*>(held[k]);
                    // The mark is t + 1, never 0, so a block cleared for another owner can't pass
                    // for this thread's.
                    if (b[0] != t + 1 || !heap_owns(b)) bad[t]++;
                    heap_free(held[k]);
                }
                // Every third step goes through a resize, for example 551 to 1100 bytes. The first
                // block is never written, so the result must be all zero either way.
                held[k] = i % 3 ? heap_alloc(size) : heap_realloc(heap_alloc(size / 2 + 1), size);
                if (!held[k] || !all_zero(held[k], size)) bad[t]++;
                if (held[k]) std::memset(held[k], t + 1, size);
            }
            for (void* p : held) heap_free(p);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad, std::vector<int>(4, 0));
    EXPECT_EQ(heap_in_use(), base);
}

TEST(Heap, CeilingRefusesAllocationsAndGrowthPastIt) {
    int64_t base = heap_in_use();
    // Set relative to the base, this leaves room for exactly 65536 more bytes.
    heap_limit_set(base + 64 * 1024);
    for (size_t size : {size_t{100}, size_t{5000}}) {
        SCOPED_TRACE(size);
        void* p = heap_alloc(size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(heap_alloc(70 * 1024), nullptr);           // past the ceiling: refused
        EXPECT_EQ(heap_realloc(p, 70 * 1024), nullptr);      // so is growth past it
        EXPECT_TRUE(heap_owns(p));                           // and the block stays as it was
        EXPECT_EQ(heap_in_use(), base + static_cast<int64_t>(size));
        // Together with p this makes 61440 bytes: for size 100, 61340 + 100, which is under the
        // 65536 allowed.
        void* q = heap_alloc(60 * 1024 - size);              // up to the ceiling is fine
        EXPECT_NE(q, nullptr);
        p = heap_realloc(p, size / 2);                       // shrinking always is
        EXPECT_NE(p, nullptr);
        heap_free(q);
        heap_free(p);
    }
    // Zero restores the default ceiling; without this the low one would stay in force for later
    // tests.
    heap_limit_set(0);
    EXPECT_EQ(heap_limit(), HEAP_LIMIT_DEFAULT);
    EXPECT_EQ(heap_in_use(), base);
}

TEST(Heap, CeilingSettingText) {
    struct {
        const char* text;
        int64_t bytes;
    } cases[] = {
        {"65536", 65536}, {"64K", 64 << 10}, {"64k", 64 << 10}, {"512M", int64_t{512} << 20},
        {"3G", int64_t{3} << 30}, {"0", 0}, {"", 0}, {"-5M", 0}, {"12X", 0}, {"1MB", 0},
        {"99999999999999999999", 0}, {"9999999999999G", 0},
    };
    // Zero is also the answer for text that is refused. The last two cases overflow differently:
    // the twenty nines don't fit in 64 bits, while 9999999999999 does until the G multiplies it by
    // 2^30.
    for (auto& c : cases) EXPECT_EQ(heap_limit_parse(c.text), c.bytes) << c.text;
}

TEST(LockRegistry, LazyLocksAreMadeOnceAndDeletedAtExit) {
    lazy_lock l;
    int before = lock_registered_count();
    std::vector<std::thread> threads;
    // Eight threads race for the first use of one lock, yet only one registration may result.
    for (int t = 0; t < 8; t++) threads.emplace_back([&] { lock_hold h(l); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(lock_registered_count(), before + 1);
    lock_delete_all();
    EXPECT_EQ(lock_registered_count(), 0);
    // The pointer must be null again, as that lets the next lock_hold make a new lock instead of
    // using the deleted one.
    EXPECT_EQ(l.lock, nullptr);
    { lock_hold h(l); }  // a later first use makes a new lock
    EXPECT_EQ(lock_registered_count(), 1);
}

TEST(LockRegistryDeathTest, The513thRegistrationEndsTheProcess) {
    // The statement runs in a child process, so the parent's registry is untouched. Emptying the
    // registry first makes the count exact: 512 registrations fit and the next one must exit with
    // code 255.
    EXPECT_EXIT(
        {
            lock_delete_all();
            static plat::Lock locks[513];
            for (auto& l : locks) lock_register(&l);
        },
        ::testing::ExitedWithCode(255), "");
}

}  // namespace
