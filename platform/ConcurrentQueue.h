// A small thread-safe FIFO: push, try_pop, a waiting pop, size.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace plrn {

template <typename T>
class ConcurrentQueue {
public:
    ConcurrentQueue() = default;
    ConcurrentQueue(const ConcurrentQueue&) = delete;
    ConcurrentQueue& operator=(const ConcurrentQueue&) = delete;

    // Both answer the number of elements queued after the push.
    std::size_t push(const T& value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_items.push_back(value);
        if (m_nWaiters != 0) m_cv.notify_one();
        return m_items.size();
    }

    std::size_t push(T&& value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_items.push_back(std::move(value));
        if (m_nWaiters != 0) m_cv.notify_one();
        return m_items.size();
    }

    // Takes the oldest element into `out`; false when the queue is empty.
    bool try_pop(T& out) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return PopLocked(out);
    }

    // As try_pop, but waits up to `timeout` for an element; a push wakes it.
    template <typename Rep, typename Period>
    bool wait_pop(T& out, std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_items.empty()) {
            ++m_nWaiters;
            m_cv.wait_for(lock, timeout, [this] { return !m_items.empty(); });
            --m_nWaiters;
        }
        return PopLocked(out);
    }

    std::size_t size() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items.size();
    }

    bool empty() const { return size() == 0; }

    // Drops every element; answers how many were dropped.
    std::size_t clear() {
        std::deque<T> old;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            old.swap(m_items);
        }
        return old.size();
    }

private:
    bool PopLocked(T& out) {
        if (m_items.empty()) return false;
        out = std::move(m_items.front());
        m_items.pop_front();
        return true;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::size_t m_nWaiters = 0;
    std::deque<T> m_items;
};

}  // namespace plrn
