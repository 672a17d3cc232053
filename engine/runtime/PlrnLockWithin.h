// Taking a lock with a bound.
#pragma once

#include <chrono>
#include <thread>

namespace plrn {

// Takes the lock, waiting at most `limit` (polls: sanitizers do not follow
// timed locks of every C library).
template <typename Lock, typename Duration>
bool LockWithin(Lock& lock, Duration limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace plrn
