// The queue of shared blocks in front of one coincidence worker. The
// producer (a live task or the offline reader) pushes; the worker waits on it
// while it is empty, so an idle worker costs no processor time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "correlation/PlrnCorrelationBlock.h"

namespace plrncrtn {

// A block of bytes handed to one queue on its own (a correlator or singles
// counter used without an array). `data` is absent (length 0) when there
// are no bytes.
struct CorrelationRawData {
    std::unique_ptr<std::uint8_t[]> data;
    std::int32_t length = 0;
};

using RawDataPtr = std::unique_ptr<CorrelationRawData>;

class BlockQueue {
public:
    void Push(BlockPtr block) {
        bool wake;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            wake = m_nSleeping != 0;
            m_Items.push_back(std::move(block));
            m_nItems.store(m_Items.size(), std::memory_order_release);
        }
        if (wake) m_Cv.notify_one();
    }

    // A block of bytes on its own: queued as a block of one.
    void Push(RawDataPtr raw) {
        auto block = std::make_shared<CorrelationBlock>();
        StreamBlock& b = block->blocks[0];
        block->count = 1;
        if (raw && raw->data && raw->length > 0) {
            b.data = raw->data.get();
            b.length = raw->length;
            b.words = WordsOf(raw->length);
            b.held = static_cast<std::size_t>(raw->length);
            b.owner = std::shared_ptr<const std::uint8_t[]>(std::move(raw->data));
        }
        Push(BlockPtr(std::move(block)));
    }

    // The oldest block, or null when the queue is empty.
    BlockPtr TryPop() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Items.empty()) return nullptr;
        BlockPtr out = std::move(m_Items.front());
        m_Items.pop_front();
        m_nItems.store(m_Items.size(), std::memory_order_release);
        std::size_t bytes = 0;
        for (std::uint32_t k = 0; k < out->count; ++k)
            bytes += static_cast<std::size_t>(std::max(0, out->blocks[k].length));
        m_nLastBytes = bytes;
        return out;
    }

    // Blocks until a block is queued or a stop is requested; false once a
    // stop was requested (blocks may still be queued then: handled after a
    // stop, dropped after an abandon).
    // A worker that finds its queue empty after a small item looks again
    // for a short while, yielding the processor, before it sleeps: a stream
    // of small blocks then costs no wake-up per block, and an idle worker
    // still sleeps. After a large item the wake-up costs little beside the
    // work, and looking again would only burn the processor while the
    // producer waits for the slowest consumer.
    bool WaitForWork() {
        const auto until = std::chrono::steady_clock::now() + kLookAgain;
        const bool lookAgain = m_nLastBytes < kSmallItem;
        for (unsigned n = 1;
             lookAgain && m_nItems.load(std::memory_order_acquire) == 0 && !m_bStopSeen.load(); ++n) {
            if (n % 16 == 0 && std::chrono::steady_clock::now() >= until) break;
            std::this_thread::yield();
        }
        std::unique_lock<std::mutex> lock(m_Mutex);
        ++m_nSleeping;
        m_Cv.wait(lock, [this] { return !m_Items.empty() || m_bStop; });
        --m_nSleeping;
        return !m_bStop;
    }

    void RequestStop() {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_bStop = true;
            m_bStopSeen.store(true);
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
        m_bStopSeen.store(false);
        m_bAbandoned.store(false, std::memory_order_relaxed);
    }

    std::size_t Size() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Items.size();
    }

    // Lets go of every queued block.
    void Clear() {
        std::deque<BlockPtr> old;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            old.swap(m_Items);
            m_nItems.store(0, std::memory_order_release);
        }
    }

private:
    mutable std::mutex m_Mutex;
    std::condition_variable m_Cv;
    static constexpr std::chrono::microseconds kLookAgain{200};
    static constexpr std::size_t kSmallItem = 64 * 1024;
    std::size_t m_nLastBytes = 0;  // of the item popped last (its worker's own)
    std::deque<BlockPtr> m_Items;
    std::atomic<std::size_t> m_nItems{0};  // m_Items.size(), for a look without the lock
    int m_nSleeping = 0;                   // workers waiting on m_Cv
    bool m_bStop = false;
    std::atomic<bool> m_bStopSeen{false};  // m_bStop, for a look without the lock
    std::atomic<bool> m_bAbandoned{false};
};

}  // namespace plrncrtn
