// Records that carry raw instrument bytes through the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ConcurrentQueue.h"

namespace plrn {

// Gives a block buffer back: large ones go to the recycling pool (so a steady
// stream does not make the allocator hand pages back to the system and fault
// them in again for every block, and every run reuses the memory of the runs
// before it), small ones to the heap.
struct BlockBufferRelease {
    std::size_t capacity = 0;  // bytes of the buffer; 0: a plain heap buffer
    void operator()(std::uint8_t* p) const noexcept;
};
using BlockBuffer = std::unique_ptr<std::uint8_t[], BlockBufferRelease>;

// A buffer of at least `length` bytes (never null for length 0); zeroed when
// `zeroed`. Throws std::bad_alloc.
BlockBuffer AcquireBlockBuffer(std::size_t length, bool zeroed);

// Bytes of free buffers the recycling pool keeps resident at most, and keeps
// now; pages of free buffers beyond it go back to the system.
std::size_t BlockPoolLimit();
std::size_t BlockPoolHeld();
// Bytes of memory the pool has mapped for its buffers, free or in use: the
// most bytes of pooled buffers in use at once (rounded up to whole slabs).
std::size_t BlockPoolMapped();
// Frees what the pool holds (the library's teardown).
void EmptyBlockPool();

}  // namespace plrn

// One block of raw instrument data: a stream block of a transport (origin 0)
// or a T1 histogram frame of the T1 task (origin 1). Made once, shared by
// pointer, never copied.
struct KvtmData {
    // Stream block: origin 0, board and channel -1.
    KvtmData(std::int32_t deviceIndex, std::int32_t length);
    // T1 frame: origin 1.
    KvtmData(std::int32_t deviceIndex, std::int32_t board, std::int32_t channel, std::int32_t length);
    // Stream block whose maker writes every one of its `length` bytes before
    // anyone reads them (or shortens `length` to what it wrote): the buffer
    // is not zero-filled first.
    struct FilledByMaker {};
    KvtmData(FilledByMaker, std::int32_t deviceIndex, std::int32_t length);
    KvtmData(const KvtmData&) = delete;
    KvtmData& operator=(const KvtmData&) = delete;

    std::int32_t origin;
    plrn::BlockBuffer data;  // the constructed length (or more), zero-filled
                             // unless made with FilledByMaker
    std::int32_t length;     // valid bytes; may be shortened, never lengthened
    std::int32_t deviceIndex;
    std::int32_t board;
    std::int32_t channel;
};

using KvtmDataPtr = std::shared_ptr<KvtmData>;

// One piece of a T1 histogram frame received over Ethernet.
struct T1Data {
    explicit T1Data(std::int32_t length);
    T1Data(const T1Data&) = delete;
    T1Data& operator=(const T1Data&) = delete;

    std::unique_ptr<std::uint8_t[]> data;
    std::int32_t length;
};

using T1DataPtr = std::shared_ptr<T1Data>;

namespace plrn {

using KvtmDataQueue = ConcurrentQueue<KvtmDataPtr>;
using T1DataQueue = ConcurrentQueue<T1DataPtr>;
}  // namespace plrn
