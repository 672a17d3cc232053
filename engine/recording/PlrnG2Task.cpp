#include "recording/PlrnG2Task.h"

#include "recording/PlrnDataWords.h"

namespace plrn {

namespace {
// The g2 recording splits its files by size whatever the cut mode.
TaskConfig SizeSplitOnly(TaskConfig c) {
    c.cutMode = 0;
    return c;
}
}  // namespace

CPlrn2ndOrdCoTask::CPlrn2ndOrdCoTask(const TaskConfig& c, std::shared_ptr<CPlrnDevice> device)
    : CPlrnT2Task(SizeSplitOnly(c), std::move(device)) {}

std::int32_t CPlrn2ndOrdCoTask::WriteText(const KvtmDataPtr& block) {
    (void)block;
    return 0;
}

bool CPlrn2ndOrdCoTask::ProcessData(const KvtmDataPtr& received) {
    if (!received || received->length <= 0) return true;  // nothing to test or write
    KvtmDataPtr block = received;
    // Blocks shorter than one word never end the stream.
    if (words::BlockEndsWithEndWord(block->data.get(), block->length)) m_bEndOfData.store(true);
    if (m_nEndMode == 1) {
        if (m_nEventCount.load() >= m_nEventLimit) return true;  // past the limit: dropped
        if (CountEvents(block) < 0) return false;
    }
    const std::int32_t mode = m_Writer.FileMode();
    if (mode == kFileModeNone) return true;
    if (!m_Writer.IsOpen()) {
        NoteEnd(RunEnd::WriteFailed);
        return false;
    }
    if (m_Writer.ApplyDiskRule()) OnDiskRule();  // the block at hand is still written
    std::int64_t n = 0;
    if (mode == kFileModeBinary) {
        n = SaveBinary(block);
    } else if (mode == kFileModeText) {
        n = WriteText(block);
    } else {
        return true;
    }
    if (n < 0) {
        // The g2 run ends at a failed write (noted and stopped as for every
        // recording).
        OnWriteFailure();
        return false;
    }
    return !m_Writer.SegmentFull() || OpenNewFile();
}

}  // namespace plrn
