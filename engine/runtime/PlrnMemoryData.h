// The memory-data queue of a recording task and the records it hands out.
#pragma once

#include <cstddef>

#include "PlrnRecords.h"
#include "plrnkvtm_types.h"

namespace plrn {

// Holds the newest 1024 blocks (the same records the task writes) and hands
// out heap copies.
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
