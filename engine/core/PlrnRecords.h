// Records that carry raw instrument bytes through the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ConcurrentQueue.h"
#include "plrnkvtm_types.h"

// One block of raw instrument data: a stream block of a transport (origin 0)
// or a T1 histogram frame of the T1 task (origin 1). Made once, shared by
// pointer, never copied.
struct KvtmData {
    // Stream block: origin 0, board and channel -1.
    KvtmData(std::int32_t deviceIndex, std::int32_t length);
    // T1 frame: origin 1.
    KvtmData(std::int32_t deviceIndex, std::int32_t board, std::int32_t channel, std::int32_t length);
    KvtmData(const KvtmData&) = delete;
    KvtmData& operator=(const KvtmData&) = delete;

    std::int32_t origin;
    std::unique_ptr<std::uint8_t[]> data;  // exactly the constructed length, zero-filled
    std::int32_t length;                    // valid bytes; may be shortened, never lengthened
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

// The memory-data queue of a recording task: holds the newest 1024 blocks
// (the same records the task writes) and hands out heap copies.
class MemoryDataQueue {
public:
    static constexpr std::size_t kMaxBlocks = 1024;

    void Push(const KvtmDataPtr& block);
    // A new record with a copy of the oldest block's bytes; null when empty
    // or when the copy cannot be allocated.
    MemoryData* Pop();
    std::size_t Size() const { return m_queue.size(); }
    void Clear() { m_queue.clear(); }

private:
    KvtmDataQueue m_queue;
};

// Frees a record made by MemoryDataQueue::Pop (null allowed).
void FreeMemoryData(MemoryData* record);

}  // namespace plrn
