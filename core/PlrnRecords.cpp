#include "PlrnRecords.h"

#include <sys/mman.h>

#include <algorithm>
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
//
// The pool's buffers are carved from slabs that the pool maps itself, never
// from the heap: the heap serves each thread from an arena of its own, and
// every run receives on a new thread, so blocks of a run would come from
// another arena than the one holding what the runs before freed, and each
// run would add up to a full queue of memory. Slabs are made only when no
// free buffer is left, so the pool's memory is the most buffers in use at
// once, over any number of runs and whichever threads make and free them.
// A free buffer is warm (its pages resident, handed out first) while the
// warm ones stay within kLimit bytes; beyond that its pages go back to the
// system and it is cold: its address range stays with the pool and reads
// zero when used again.
class BlockPool {
public:
    static constexpr unsigned kMinShift = 13;  // 8 KiB
    static constexpr unsigned kMaxShift = 24;  // 16 MiB
    static constexpr std::size_t kLimit = 64u << 20;
    static constexpr std::size_t kSlabBytes = 2u << 20;
    // Free buffers go cold this many bytes at once, the least recently
    // given first: buffers of one slab lie side by side, and one call gives
    // back the pages of each run of them.
    static constexpr std::size_t kChillBytes = 16u << 20;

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

    // A buffer of `capacity` bytes; *zero set when it reads zero already.
    // Throws std::bad_alloc.
    std::uint8_t* Take(std::size_t capacity, bool* zero) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (std::uint8_t* p = TakeLocked(capacity, zero)) return p;
        }
        // A new slab, mapped outside the lock.
        const std::size_t slabBytes = std::max(capacity, kSlabBytes);
        void* slab = ::mmap(nullptr, slabBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (slab == MAP_FAILED) throw std::bad_alloc();
        auto* base = static_cast<std::uint8_t*>(slab);
        std::lock_guard<std::mutex> lock(m_mutex);
        try {
            m_slabs.push_back({base, slabBytes});
            auto& cold = m_cold[Index(capacity)];
            cold.reserve(cold.size() + slabBytes / capacity);
            for (std::size_t at = capacity; at < slabBytes; at += capacity) cold.push_back(base + at);
        } catch (...) {
            if (!m_slabs.empty() && m_slabs.back().base == base) m_slabs.pop_back();
            ::munmap(slab, slabBytes);
            throw std::bad_alloc();
        }
        m_mapped += slabBytes;
        *zero = true;  // fresh pages
        return base;
    }

    void Give(std::uint8_t* p, std::size_t capacity) noexcept {
        std::vector<Range> chill;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!Note(m_warm[Index(capacity)], p)) return;
            m_held += capacity;
            if (m_held <= kLimit) return;
            TakeChillLocked(&chill);
        }
        Chill(chill);
    }

    std::size_t Held() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_held;
    }

    std::size_t Mapped() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_mapped;
    }

    // Gives back every slab whose buffers are all free; the free buffers of
    // the others go cold. Buffers still in use come back as usual.
    void Empty() {
        std::vector<Slab> unmap;
        std::vector<std::pair<std::uint8_t*, std::size_t>> chill;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Free bytes per slab (slabs sorted by address).
            std::sort(m_slabs.begin(), m_slabs.end(),
                      [](const Slab& a, const Slab& b) { return a.base < b.base; });
            std::vector<std::size_t> freeBytes(m_slabs.size(), 0);
            auto slabOf = [this](const std::uint8_t* p) {
                auto it = std::upper_bound(m_slabs.begin(), m_slabs.end(), p,
                                           [](const std::uint8_t* q, const Slab& s) { return q < s.base; });
                return static_cast<std::size_t>(it - m_slabs.begin()) - 1;
            };
            for (std::size_t c = 0; c < kClasses; ++c)
                for (auto* list : {&m_warm[c], &m_cold[c]})
                    for (std::uint8_t* p : *list) freeBytes[slabOf(p)] += std::size_t(1) << (kMinShift + c);
            std::vector<Slab> kept;
            for (std::size_t i = 0; i < m_slabs.size(); ++i)
                (freeBytes[i] == m_slabs[i].bytes ? unmap : kept).push_back(m_slabs[i]);
            // What stays: the free buffers of slabs still in use, all cold.
            for (std::size_t c = 0; c < kClasses; ++c) {
                const std::size_t capacity = std::size_t(1) << (kMinShift + c);
                std::vector<std::uint8_t*> cold;
                for (auto* list : {&m_warm[c], &m_cold[c]})
                    for (std::uint8_t* p : *list) {
                        if (freeBytes[slabOf(p)] == m_slabs[slabOf(p)].bytes) continue;
                        cold.push_back(p);
                        if (list == &m_warm[c]) chill.emplace_back(p, capacity);
                    }
                std::vector<std::uint8_t*>().swap(m_warm[c]);
                m_cold[c].swap(cold);
            }
            m_slabs.swap(kept);
            for (const Slab& s : unmap) m_mapped -= s.bytes;
            m_held = 0;
        }
        for (const auto& [p, n] : chill) ::madvise(p, n, MADV_DONTNEED);
        for (const Slab& s : unmap) ::munmap(s.base, s.bytes);
    }

private:
    static constexpr std::size_t kClasses = kMaxShift - kMinShift + 1;
    struct Slab {
        std::uint8_t* base;
        std::size_t bytes;
    };
    struct Range {
        std::uint8_t* p;
        std::size_t bytes;
    };

    // Takes warm buffers out, the oldest first, until the warm ones hold
    // kChillBytes less than kLimit; they are in neither list until Chill.
    void TakeChillLocked(std::vector<Range>* out) noexcept {
        try {
            for (std::size_t c = kClasses; c-- > 0 && m_held + kChillBytes > kLimit;) {
                const std::size_t capacity = std::size_t(1) << (kMinShift + c);
                auto& warm = m_warm[c];
                out->reserve(out->size() + warm.size());
                std::size_t n = 0;
                while (n < warm.size() && m_held + kChillBytes > kLimit) {
                    out->push_back({warm[n++], capacity});
                    m_held -= capacity;
                }
                warm.erase(warm.begin(), warm.begin() + static_cast<std::ptrdiff_t>(n));
            }
        } catch (...) {
            // No room to list them: what was taken out goes cold, the rest
            // stays warm for now.
        }
    }

    // Gives back the pages of the buffers, then lists them cold.
    void Chill(std::vector<Range>& ranges) noexcept {
        if (ranges.empty()) return;
        std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.p < b.p; });
        for (std::size_t i = 0; i < ranges.size();) {
            std::size_t j = i + 1;
            std::size_t bytes = ranges[i].bytes;
            while (j < ranges.size() && ranges[i].p + bytes == ranges[j].p) bytes += ranges[j++].bytes;
            ::madvise(ranges[i].p, bytes, MADV_DONTNEED);
            i = j;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Range& r : ranges) Note(m_cold[Index(r.bytes)], r.p);
    }

    static std::size_t Index(std::size_t capacity) {
        unsigned shift = kMinShift;
        while ((std::size_t(1) << shift) < capacity) ++shift;
        return shift - kMinShift;
    }

    // False when there is no room to note it: the buffer is then lost to
    // the pool (never handed out twice).
    static bool Note(std::vector<std::uint8_t*>& list, std::uint8_t* p) noexcept {
        try {
            list.push_back(p);
            return true;
        } catch (...) {
            return false;
        }
    }

    std::uint8_t* TakeLocked(std::size_t capacity, bool* zero) {
        const std::size_t c = Index(capacity);
        if (!m_warm[c].empty()) {
            std::uint8_t* p = m_warm[c].back();
            m_warm[c].pop_back();
            m_held -= capacity;
            *zero = false;
            return p;
        }
        if (!m_cold[c].empty()) {
            std::uint8_t* p = m_cold[c].back();
            m_cold[c].pop_back();
            *zero = true;
            return p;
        }
        return nullptr;
    }

    std::mutex m_mutex;
    std::vector<std::uint8_t*> m_warm[kClasses];
    std::vector<std::uint8_t*> m_cold[kClasses];
    std::vector<Slab> m_slabs;
    std::size_t m_held = 0;    // bytes of the warm buffers
    std::size_t m_mapped = 0;  // bytes of all slabs
};
}  // namespace

namespace plrn {

void BlockBufferRelease::operator()(std::uint8_t* p) const noexcept {
    if (p == nullptr) return;
    if (capacity != 0)
        BlockPool::Instance().Give(p, capacity);
    else
        std::free(p);
}

BlockBuffer AcquireBlockBuffer(std::size_t length, bool zeroed) {
    const std::size_t capacity = BlockPool::ClassCapacity(length);
    if (capacity != 0) {
        bool zero = false;
        std::uint8_t* p = BlockPool::Instance().Take(capacity, &zero);
        if (zeroed && !zero) std::memset(p, 0, length);
        return BlockBuffer(p, BlockBufferRelease{capacity});
    }
    const std::size_t n = length > 0 ? length : 1;
    // Fresh memory from calloc is often zero already and is then not written.
    void* p = zeroed ? std::calloc(n, 1) : std::malloc(n);
    if (p == nullptr) throw std::bad_alloc();
    return BlockBuffer(static_cast<std::uint8_t*>(p), BlockBufferRelease{0});
}

std::size_t BlockPoolLimit() { return BlockPool::kLimit; }
std::size_t BlockPoolHeld() { return BlockPool::Instance().Held(); }
std::size_t BlockPoolMapped() { return BlockPool::Instance().Mapped(); }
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
