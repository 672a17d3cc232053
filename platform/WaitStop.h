// A stop for the waits of a thread on an instrument. Code that waits for
// an instrument (the synchronous USB transfers of both backends, the
// replies on the Ethernet link) looks at the stop the waiting thread has in
// scope and gives up at once when it is set. A thread puts a stop in scope
// with WaitStop::Scope; without one, every wait runs its own bound.
//
// The library's shutdown reaches the waits of discovery this way: the
// discovery thread holds the device manager's stop in scope, and the
// shutdown sets it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>

namespace plrn {

class WaitStop {
public:
    // A wait looks at the stop at least this often.
    static constexpr std::chrono::milliseconds kSlice{10};

    WaitStop() = default;
    WaitStop(const WaitStop&) = delete;
    WaitStop& operator=(const WaitStop&) = delete;

    void Stop() { m_bStopped.store(true, std::memory_order_release); }
    void Reset() { m_bStopped.store(false, std::memory_order_release); }
    bool Stopped() const { return m_bStopped.load(std::memory_order_acquire); }

    // The stop in scope of the calling thread (null when none).
    static const WaitStop* Current();
    // The calling thread's stop in scope is set.
    static bool CurrentStopped() {
        const WaitStop* stop = Current();
        return stop != nullptr && stop->Stopped();
    }

    // Puts `stop` in scope of the calling thread until the end of the
    // block; the stop in scope before comes back then.
    class Scope {
    public:
        explicit Scope(const WaitStop& stop);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        const WaitStop* m_pPrevious;
    };

private:
    std::atomic<bool> m_bStopped{false};
};

// Waits on `cv` with `lock` held until `done` answers true or `deadline`
// passes, as condition_variable::wait_until does; with a stop in scope of
// the calling thread, in slices of WaitStop::kSlice, and it answers false as
// soon as that stop is set.
template <typename Lock, typename Clock, typename Duration, typename Done>
bool WaitUntilOrStopped(std::condition_variable& cv, Lock& lock,
                        const std::chrono::time_point<Clock, Duration>& deadline, Done done) {
    const WaitStop* stop = WaitStop::Current();
    if (stop == nullptr) return cv.wait_until(lock, deadline, done);
    while (!done()) {
        if (stop->Stopped()) return false;
        const auto now = Clock::now();
        if (now >= deadline) return done();
        const auto slice = now + WaitStop::kSlice;
        cv.wait_until(lock, slice < deadline ? slice : deadline);
    }
    return true;
}

}  // namespace plrn
