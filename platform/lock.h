// Recursive locks shared between the script thread and the window threads.
#pragma once
#include <mutex>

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
}  // namespace plat
