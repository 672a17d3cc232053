// A process-wide object made once on first use and destroyed for good once.
#pragma once

#include <atomic>
#include <mutex>

namespace plrn {

template <typename T>
class ProcessObject {
public:
    ProcessObject() = default;
    ProcessObject(const ProcessObject&) = delete;
    ProcessObject& operator=(const ProcessObject&) = delete;
    ~ProcessObject() { Destroy(); }

    // The object, made by `make` on the first call; concurrent first callers
    // wait for it. Null once Destroy has run: the getter is not re-armed.
    template <typename Make>
    T* Get(Make&& make) {
        std::call_once(m_created, [&] {
            if (!m_destroyed.load(std::memory_order_acquire)) m_ptr.store(make(), std::memory_order_release);
        });
        return m_ptr.load(std::memory_order_acquire);
    }

    // The object if it exists; never makes it.
    T* Peek() const { return m_ptr.load(std::memory_order_acquire); }

    // Destroys the object once per process: take the pointer, null it, delete.
    void Destroy() {
        std::call_once(m_destroyOnce, [&] {
            m_destroyed.store(true, std::memory_order_release);
            std::call_once(m_created, [] {});
            T* p = m_ptr.exchange(nullptr, std::memory_order_acq_rel);
            delete p;
        });
    }

private:
    std::once_flag m_created;
    std::once_flag m_destroyOnce;
    std::atomic<bool> m_destroyed{false};
    std::atomic<T*> m_ptr{nullptr};
};

}  // namespace plrn
