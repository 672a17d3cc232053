/*
 * Keeps at most kMaxBlocks blocks, dropping the oldest on Push, and turns the oldest block into a
 * malloc-owned record on Pop. FreeMemoryData releases both allocations of such a record.
 */
#include "runtime/PlrnMemoryData.h"

#include <cstdlib>
#include <cstring>

namespace plrn {

void MemoryDataQueue::Push(const KvtmDataPtr& block) {
    KvtmDataPtr dropped;
    while (m_queue.size() >= kMaxBlocks) {
        // A failed pop ends the trimming instead of looping.
        if (!m_queue.try_pop(dropped)) break;
        dropped.reset();
    }
    m_queue.push(block);
}

MemoryData* MemoryDataQueue::Pop() {
    KvtmDataPtr block;
    if (!m_queue.try_pop(block) || !block) return nullptr;
    auto* record = static_cast<MemoryData*>(std::calloc(1, sizeof(MemoryData)));
    if (record == nullptr) return nullptr;
    record->origin = block->origin;
    record->length = block->length;
    // A negative length copies nothing.
    const std::size_t n = block->length > 0 ? static_cast<std::size_t>(block->length) : 0;
    // At least one byte is allocated, so a null data pointer always means the allocation failed.
    record->data = static_cast<std::uint8_t*>(std::malloc(n > 0 ? n : 1));
    if (record->data == nullptr) {
        std::free(record);
        return nullptr;
    }
    if (n > 0) std::memcpy(record->data, block->data.get(), n);
    return record;
}

void FreeMemoryData(MemoryData* record) {
    if (record == nullptr) return;
    std::free(record->data);
    std::free(record);
}

}  // namespace plrn
