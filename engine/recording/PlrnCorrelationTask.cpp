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

// The events of a block as the singles count them: words with bit 31 clear.
std::uint64_t EventsOf(const std::uint8_t* data, std::int32_t length) {
    std::uint64_t n = 0;
    for (std::int32_t at = 0; data != nullptr && at + 4 <= length; at += 4) n += (data[at] & 0x80) == 0;
    return n;
}

}  // namespace

PlrnCorrelationTask::PlrnCorrelationTask(const TaskConfig& c, std::shared_ptr<CPlrnDevice> device,
                                         std::size_t queueBound)
    : CPlrnTTTRTask(SplitBySize(c), std::move(device)), m_Array(queueBound), m_nDmtchMode(c.coMode) {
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
    if (const std::uint64_t uncounted = UncountedEvents()) NoteEnd(RunEnd::NotCounted, uncounted);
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
        // Every block recorded is counted: while the correlators hold the
        // engine's queue bound, the stream waits here (the transport's queue
        // fills and its receiving waits in turn, the instrument keeps the
        // data). The block is shared with the correlators, not copied; the
        // small blocks of a fast stream go to them a few at a time (the
        // last one, with the end word, at once).
        const bool under = UnderMemoryBound();
        const bool last = words::BlockEndsWithEndWord(block->data.get(), block->length);
        const int r =
            under ? m_Array.Dispatch(block->data.get(), block->length, plrncrtn::DispatchWait::Wait, block,
                                     last ? plrncrtn::DispatchHold::None : plrncrtn::DispatchHold::Batch)
                  : -3;
        if (r != 0) {
            const std::uint64_t events = EventsOf(block->data.get(), block->length);
            if (m_nUncounted.fetch_add(events) == 0 && events != 0)
                WriteLog(r == -1 ? "PlrnCorrelationTask: a block too large for the correlators recorded but "
                                   "not counted"
                         : r == -3
                             ? "PlrnCorrelationTask: blocks recorded but not counted (working set above "
                               "its bound)"
                             : "PlrnCorrelationTask: blocks recorded but not counted (no memory for "
                               "the correlators)");
        }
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
