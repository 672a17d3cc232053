// A small thread-safe FIFO: push, try_pop, size.
#pragma once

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

    void push(const T& value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_items.push_back(value);
    }

    void push(T&& value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_items.push_back(std::move(value));
    }

    // Takes the oldest element into `out`; false when the queue is empty.
    bool try_pop(T& out) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_items.empty()) return false;
        out = std::move(m_items.front());
        m_items.pop_front();
        return true;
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
    mutable std::mutex m_mutex;
    std::deque<T> m_items;
};

}  // namespace plrn
