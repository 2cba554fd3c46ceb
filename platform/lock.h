// Recursive locks shared between the script thread and the window threads, and a
// spin lock for short sections that never nest.
#pragma once
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace plat {
// Stands in for a CRITICAL_SECTION: recursive, owned by one thread at a time.
class Lock {
public:
    void enter() { m_.lock(); }
    void leave() { m_.unlock(); }
    bool try_enter() { return m_.try_lock(); }
    // BasicLockable, so std::lock_guard and std::unique_lock work.
    void lock() { m_.lock(); }
    void unlock() { m_.unlock(); }

private:
    std::recursive_mutex m_;
};

// Not recursive, for sections that are held briefly. Taking it is one atomic exchange
// and letting go a plain store, with no system call either way; a thread that finds
// it taken spins a little, then yields, then sleeps between tries.
// BasicLockable, for std::lock_guard.
class SpinLock {
public:
    void lock() {
        if (taken_.exchange(true, std::memory_order_acquire)) lock_waiting();
    }
    void unlock() { taken_.store(false, std::memory_order_release); }

private:
    void lock_waiting() {
        for (unsigned tries = 0;; tries++) {
            if (!taken_.load(std::memory_order_relaxed) && !taken_.exchange(true, std::memory_order_acquire))
                return;
            if (tries < 100) continue;
            if (tries < 200) {
                std::this_thread::yield();
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                tries = 200;
            }
        }
    }
    std::atomic<bool> taken_{false};
};
}  // namespace plat
