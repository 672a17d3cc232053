/*
 * The record constructors zero-fill their buffers and clamp negative lengths to 0. MemoryDataQueue
 * keeps the shared blocks and hands out C-heap copies, which only FreeMemoryData releases.
 */
#include "PlrnRecords.h"

#include <cstdlib>
#include <cstring>

namespace {
std::unique_ptr<std::uint8_t[]> ZeroedBuffer(std::int32_t length) {
    const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
    // With a length of 0 this still allocates a valid zero-sized array.
    return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[n]());
}
}  // namespace

KvtmData::KvtmData(std::int32_t deviceIndex_, std::int32_t length_)
    : origin(0), data(ZeroedBuffer(length_)), length(length_ > 0 ? length_ : 0),
      deviceIndex(deviceIndex_), board(-1), channel(-1) {}

KvtmData::KvtmData(std::int32_t deviceIndex_, std::int32_t board_, std::int32_t channel_,
                   std::int32_t length_)
    : origin(1), data(ZeroedBuffer(length_)), length(length_ > 0 ? length_ : 0),
      deviceIndex(deviceIndex_), board(board_), channel(channel_) {}

T1Data::T1Data(std::int32_t length_) : data(ZeroedBuffer(length_)), length(length_ > 0 ? length_ : 0) {}

namespace plrn {

void MemoryDataQueue::Push(const KvtmDataPtr& block) {
    KvtmDataPtr dropped;
    // The oldest blocks are dropped until one slot is free. At 1024 blocks, one is popped before
    // the push. A failed try_pop stops the loop.
    while (m_queue.size() >= kMaxBlocks) {
        if (!m_queue.try_pop(dropped)) break;
        dropped.reset();
    }
    m_queue.push(block);
}

MemoryData* MemoryDataQueue::Pop() {
    KvtmDataPtr block;
    if (!m_queue.try_pop(block) || !block) return nullptr;
    // calloc leaves every field except origin, length and data zero-filled.
    auto* record = static_cast<MemoryData*>(std::calloc(1, sizeof(MemoryData)));
    if (record == nullptr) return nullptr;
    record->origin = block->origin;
    record->length = block->length;
    const std::size_t n = block->length > 0 ? static_cast<std::size_t>(block->length) : 0;
    // One byte is allocated for an empty block so that data is never null on success.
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
