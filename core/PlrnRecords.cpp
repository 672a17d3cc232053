#include "PlrnRecords.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {
std::unique_ptr<std::uint8_t[]> ZeroedBuffer(std::int32_t length) {
    const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
    return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[n]());
}

std::size_t Bytes(std::int32_t length) { return length > 0 ? static_cast<std::size_t>(length) : 0; }

// Recycled buffers, one free list per power-of-two size class from kMinShift
// to kMaxShift; smaller and larger buffers come straight from the heap.
class BlockPool {
public:
    static constexpr unsigned kMinShift = 13;  // 8 KiB
    static constexpr unsigned kMaxShift = 24;  // 16 MiB
    static constexpr std::size_t kLimit = 64u << 20;

    static BlockPool& Instance() {
        // Never destroyed: blocks may be let go during static destruction.
        static BlockPool* pool = new BlockPool;
        return *pool;
    }

    // The class of a request: its capacity, 0 when not pooled.
    static std::size_t ClassCapacity(std::size_t length) {
        if (length <= (std::size_t(1) << (kMinShift - 1)) || length > (std::size_t(1) << kMaxShift)) return 0;
        std::size_t cap = std::size_t(1) << kMinShift;
        while (cap < length) cap <<= 1;
        return cap;
    }

    std::uint8_t* Take(std::size_t capacity) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto& list = m_free[Index(capacity)];
        if (list.empty()) return nullptr;
        std::uint8_t* p = list.back();
        list.pop_back();
        m_held -= capacity;
        return p;
    }

    // False when the pool is full: the caller frees the buffer.
    bool Give(std::uint8_t* p, std::size_t capacity) noexcept {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_held + capacity > kLimit) return false;
        auto& list = m_free[Index(capacity)];
        try {
            list.push_back(p);
        } catch (...) {
            return false;
        }
        m_held += capacity;
        return true;
    }

    std::size_t Held() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_held;
    }

    // Frees every recycled buffer; buffers still in use come back as usual.
    void Empty() {
        std::vector<std::uint8_t*> all;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto& list : m_free) {
                all.insert(all.end(), list.begin(), list.end());
                std::vector<std::uint8_t*>().swap(list);
            }
            m_held = 0;
        }
        for (std::uint8_t* p : all) std::free(p);
    }

private:
    static std::size_t Index(std::size_t capacity) {
        unsigned shift = kMinShift;
        while ((std::size_t(1) << shift) < capacity) ++shift;
        return shift - kMinShift;
    }

    std::mutex m_mutex;
    std::vector<std::uint8_t*> m_free[kMaxShift - kMinShift + 1];
    std::size_t m_held = 0;
};
}  // namespace

namespace plrn {

void BlockBufferRelease::operator()(std::uint8_t* p) const noexcept {
    if (p == nullptr) return;
    if (capacity != 0 && BlockPool::Instance().Give(p, capacity)) return;
    std::free(p);
}

BlockBuffer AcquireBlockBuffer(std::size_t length, bool zeroed) {
    const std::size_t capacity = BlockPool::ClassCapacity(length);
    if (capacity != 0) {
        if (std::uint8_t* p = BlockPool::Instance().Take(capacity)) {
            if (zeroed) std::memset(p, 0, length);
            return BlockBuffer(p, BlockBufferRelease{capacity});
        }
    }
    const std::size_t n = capacity != 0 ? capacity : (length > 0 ? length : 1);
    // Fresh memory from calloc is often zero already and is then not written.
    void* p = zeroed ? std::calloc(n, 1) : std::malloc(n);
    if (p == nullptr) throw std::bad_alloc();
    return BlockBuffer(static_cast<std::uint8_t*>(p), BlockBufferRelease{capacity});
}

std::size_t BlockPoolLimit() { return BlockPool::kLimit; }
std::size_t BlockPoolHeld() { return BlockPool::Instance().Held(); }
void EmptyBlockPool() { BlockPool::Instance().Empty(); }

}  // namespace plrn

KvtmData::KvtmData(std::int32_t deviceIndex_, std::int32_t length_)
    : origin(0),
      data(plrn::AcquireBlockBuffer(Bytes(length_), true)),
      length(length_ > 0 ? length_ : 0),
      deviceIndex(deviceIndex_),
      board(-1),
      channel(-1) {}

KvtmData::KvtmData(std::int32_t deviceIndex_, std::int32_t board_, std::int32_t channel_,
                   std::int32_t length_)
    : origin(1),
      data(plrn::AcquireBlockBuffer(Bytes(length_), true)),
      length(length_ > 0 ? length_ : 0),
      deviceIndex(deviceIndex_),
      board(board_),
      channel(channel_) {}

KvtmData::KvtmData(FilledByMaker, std::int32_t deviceIndex_, std::int32_t length_)
    : origin(0),
      data(plrn::AcquireBlockBuffer(Bytes(length_), false)),
      length(length_ > 0 ? length_ : 0),
      deviceIndex(deviceIndex_),
      board(-1),
      channel(-1) {}

T1Data::T1Data(std::int32_t length_) : data(ZeroedBuffer(length_)), length(length_ > 0 ? length_ : 0) {}
