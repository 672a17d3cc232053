// Recycled block buffers. Every block handed to the engine is copied once per
// consumer; taking those copies from a free list instead of the heap keeps
// large blocks off the operating system's page allocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace plrncrtn {

class BlockPool {
public:
    // Buffers come in powers of two from 4 KiB to 256 KiB.
    static constexpr int kClasses = 7;
    static constexpr std::size_t kSmallest = 4096;
    // Free buffers kept per size class (at most 1024, at most 64 MiB); more
    // are returned to the heap.
    static constexpr std::size_t kKeepBuffers = 1024;
    static constexpr std::size_t kKeepBytes = std::size_t(64) << 20;

    // A buffer of at least `bytes` (at most 256 KiB) and its capacity; null
    // when it cannot be allocated.
    std::unique_ptr<std::uint8_t[]> Take(std::size_t bytes, std::size_t* capacity);
    // Gives a buffer from Take back.
    void Give(std::unique_ptr<std::uint8_t[]> buffer, std::size_t capacity);

private:
    static int ClassOf(std::size_t bytes);

    std::mutex m_Mutex;
    std::vector<std::unique_ptr<std::uint8_t[]>> m_Free[kClasses];
};

}  // namespace plrncrtn
