/*
 * Hands out byte buffers in power-of-two size classes, reusing freed ones from per-class free
 * lists under one mutex and otherwise allocating from the heap without throwing.
 */
#include "correlation/PlrnBlockPool.h"

#include <algorithm>
#include <new>

namespace plrncrtn {

int BlockPool::ClassOf(std::size_t bytes) {
    int c = 0;
    std::size_t size = kSmallest;
    while (size < bytes && c < kClasses - 1) {
        size <<= 1;
        ++c;
    }
    // E.g. 5000 bytes: 4096 is below it, so size becomes 8192 and the class is 1; past the largest
    // class (262144) the loop stops and -1 is returned.
    return size < bytes ? -1 : c;
}

std::unique_ptr<std::uint8_t[]> BlockPool::Take(std::size_t bytes, std::size_t* capacity) {
    const int c = ClassOf(bytes);
    if (c < 0) {
        *capacity = 0;
        return nullptr;
    }
    *capacity = kSmallest << c;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        auto& list = m_Free[c];
        if (!list.empty()) {
            std::unique_ptr<std::uint8_t[]> b = std::move(list.back());
            list.pop_back();
            return b;
        }
    }
    // The heap call runs after the lock is released, so other threads' Take and Give are not held
    // up by it.
    std::unique_ptr<std::uint8_t[]> b(new (std::nothrow) std::uint8_t[*capacity]);
    if (!b) *capacity = 0;
    return b;
}

void BlockPool::Give(std::unique_ptr<std::uint8_t[]> buffer, std::size_t capacity) {
    const int c = ClassOf(capacity);
    // A capacity that is not exactly a class size (e.g. 5000) is not pooled, and the buffer is
    // freed here.
    if (!buffer || c < 0 || (kSmallest << c) != capacity) return;
    std::lock_guard<std::mutex> lock(m_Mutex);
    // E.g. the 256 KiB class keeps min(1024, 64 MiB / 256 KiB) = 256 buffers, while 4 KiB keeps
    // 1024.
    const std::size_t keep = std::min(kKeepBuffers, kKeepBytes / capacity);
    if (m_Free[c].size() < keep) m_Free[c].push_back(std::move(buffer));
}

}  // namespace plrncrtn
