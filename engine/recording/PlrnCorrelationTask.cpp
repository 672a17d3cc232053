#include "recording/PlrnCorrelationTask.h"

#include "PlrnLog.h"
#include "PlrnModels.h"
#include "SysInfo.h"
#include "model/PlrnDevice.h"
#include "recording/PlrnDataWords.h"

namespace plrn {

namespace {

// The coincidence recording splits its files by size only.
TaskConfig SplitBySize(TaskConfig c) {
    if (c.cutMode == kCutModeTime) c.cutMode = 0;
    return c;
}

// The working set is read at most this often (in 100 ns ticks): reading it
// costs a system call or two, blocks may come tens of thousands a second.
constexpr std::int64_t kMemoryCheckTicks = 10 * 10000;

}  // namespace

PlrnCorrelationTask::PlrnCorrelationTask(const TaskConfig& c, std::shared_ptr<CPlrnDevice> device)
    : CPlrnTTTRTask(SplitBySize(c), std::move(device)), m_nDmtchMode(c.coMode) {
    const std::int32_t type = m_ptrDevice ? m_ptrDevice->GetDeviceType() : 0;
    m_nChannelsPerBoard = IsVN3820Type(type) ? 8 : 16;
    if (m_nDmtchMode == 0) {
        m_nDmtchBoard = c.coBoard;
        m_Array.Build(c.strategies);
        m_Array.StartWorkers();
    }
}

PlrnCorrelationTask::~PlrnCorrelationTask() { m_Array.Free(); }

void PlrnCorrelationTask::Run() {
    CPlrnTTTRTask::Run();
    // Also when the run could not start: no worker outlives the run.
    StopWorkers();
}

void PlrnCorrelationTask::StopWorkers() {
    m_Array.StopWorkers();
    // Recorded but not counted: the counts fall short of the recording.
    if (const std::uint64_t uncounted = UncountedBlocks()) NoteEnd(RunEnd::NotCounted, uncounted);
}

bool PlrnCorrelationTask::UnderMemoryBound() {
    const std::int64_t now = NowTicks();
    if (m_LastMemoryCheck == 0 || now - m_LastMemoryCheck >= kMemoryCheckTicks) {
        m_LastMemoryCheck = now;
        const std::uint64_t rss = ProcessResidentBytes();
        m_bUnderBound = rss != 0 && (rss & ~std::uint64_t(0x3FF)) <= kMemoryBound;
    }
    return m_bUnderBound;
}

bool PlrnCorrelationTask::ProcessData(const KvtmDataPtr& received) {
    if (!received) return true;
    KvtmDataPtr block = received;
    m_nBlocks.fetch_add(1);
    m_nBytes.fetch_add(static_cast<std::uint64_t>(std::max(0, block->length)));
    if (words::BlockEndsWithEndWord(block->data.get(), block->length)) m_bEndOfData.store(true);

    if (m_nDmtchMode == 0) {
        // The stream is never held up for the counting: a block that finds
        // the engine's queue bound full is recorded but not counted.
        const bool counted = UnderMemoryBound() && m_Array.Dispatch(block->data.get(), block->length,
                                                                    plrncrtn::DispatchWait::NoWait) != -2;
        if (!counted && m_nUncounted.fetch_add(1) == 0)
            WriteLog(
                "PlrnCorrelationTask: blocks recorded but not counted (working set or coincidence queue "
                "bound reached)");
    }

    if (m_nEndMode == 1) {
        if (m_bTagWords && m_nEventCount.load() >= m_nEventLimit) return true;  // past the limit: not written
        if (CountEvents(block) < 0) return false;
    }
    // Files: file mode 0 keeps running without one; the disk rule and the
    // size split as for every recording.
    return StoreBlock(block);
}

void PlrnCorrelationTask::RefreshResults() { m_Results.Refresh(m_Array, false); }

}  // namespace plrn
