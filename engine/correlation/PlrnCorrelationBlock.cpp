/*
 * Frees a queued block's bytes and then its charge, and keeps a byte bound that producers take
 * from and released blocks give back to. Waiting, giving and cancelling share one mutex and
 * condition variable.
 */
#include "correlation/PlrnCorrelationBlock.h"

#include <algorithm>

namespace plrncrtn {

CorrelationBlock::~CorrelationBlock() {
    // The bytes go first (back to the pool, or to the producer's block),
    // then their share of the bound.
    for (std::uint32_t k = 0; k < count; ++k) blocks[k].owner.reset();
    if (budget) budget->Give(charged);
}

bool BlockBudget::Take(std::size_t bytes, bool wait) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    // When nothing is held, any request fits, so one block larger than the bound still passes;
    // e.g. bound 100: held 0 and 150 bytes succeeds, held 60 and 50 bytes waits or fails.
    auto fits = [&] { return m_Held == 0 || m_Held + bytes <= m_Bound; };
    if (m_bCancelled) return false;
    if (!fits()) {
        if (!wait) return false;
        m_Cv.wait(lock, [&] { return m_bCancelled || fits(); });
        if (m_bCancelled) return false;
    }
    m_Held += bytes;
    return true;
}

void BlockBudget::Give(std::size_t bytes) {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Clamped, so giving more than is held leaves 0 instead of wrapping.
        m_Held -= std::min(bytes, m_Held);
    }
    m_Cv.notify_all();
}

void BlockBudget::Cancel() {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bCancelled = true;
    }
    m_Cv.notify_all();
}

void BlockBudget::Rearm() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bCancelled = false;
}

bool BlockBudget::Cancelled() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bCancelled;
}

std::size_t BlockBudget::Held() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Held;
}

}  // namespace plrncrtn
