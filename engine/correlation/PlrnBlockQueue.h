// The queue of private block copies in front of one coincidence worker.
// The producer (a live task or the offline reader) pushes; the worker waits
// on it while it is empty, so an idle worker costs no processor time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "correlation/PlrnBlockPool.h"

namespace plrncrtn {

// One queued block; the consumer frees it. `data` is absent (length 0) when
// the copy could not be allocated. A buffer taken from a pool goes back to
// it.
struct CorrelationRawData {
    std::unique_ptr<std::uint8_t[]> data;
    std::int32_t length = 0;
    std::size_t capacity = 0;
    std::shared_ptr<BlockPool> pool;

    CorrelationRawData() = default;
    CorrelationRawData(const CorrelationRawData&) = delete;
    CorrelationRawData& operator=(const CorrelationRawData&) = delete;
    ~CorrelationRawData() {
        if (pool && data) pool->Give(std::move(data), capacity);
    }
};

using RawDataPtr = std::unique_ptr<CorrelationRawData>;

class BlockQueue {
public:
    void Push(RawDataPtr block) {
        bool wake;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            wake = m_Items.empty();
            m_Items.push_back(std::move(block));
        }
        if (wake) m_Cv.notify_one();
    }

    // The oldest block, or null when the queue is empty.
    RawDataPtr TryPop() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Items.empty()) return nullptr;
        RawDataPtr out = std::move(m_Items.front());
        m_Items.pop_front();
        return out;
    }

    // Blocks until a block is queued or a stop is requested; false once a
    // stop was requested (blocks may still be queued then: handled after a
    // stop, dropped after an abandon).
    bool WaitForWork() {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Cv.wait(lock, [this] { return !m_Items.empty() || m_bStop; });
        return !m_bStop;
    }

    void RequestStop() {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_bStop = true;
        }
        m_Cv.notify_all();
    }

    // A stop whose worker drops what is queued and ends what it is doing as
    // soon as it looks (its results are then those of the words it handled).
    void Abandon() {
        m_bAbandoned.store(true, std::memory_order_relaxed);
        RequestStop();
    }
    bool IsAbandoned() const { return m_bAbandoned.load(std::memory_order_relaxed); }

    // Before a worker starts on this queue.
    void Rearm() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bStop = false;
        m_bAbandoned.store(false, std::memory_order_relaxed);
    }

    std::size_t Size() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Items.size();
    }

    // Frees every queued block.
    void Clear() {
        std::deque<RawDataPtr> old;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            old.swap(m_Items);
        }
    }

private:
    mutable std::mutex m_Mutex;
    std::condition_variable m_Cv;
    std::deque<RawDataPtr> m_Items;
    bool m_bStop = false;
    std::atomic<bool> m_bAbandoned{false};
};

}  // namespace plrncrtn
