// The live coincidence task (task type 4): records T2 data like the T2 task
// and, in Dmtch mode 0, hands every block to a correlator array whose
// workers count coincidences per strategy and singles per channel while the
// measurement runs. In Dmtch mode 1 it only records; the offline analysis
// counts the recorded files afterwards.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "correlation/PlrnCoincidenceResults.h"
#include "correlation/PlrnCorrelatorArray.h"
#include "recording/PlrnTTTRTask.h"

namespace plrn {

class PlrnCorrelationTask final : public CPlrnTTTRTask, public plrncrtn::ICoincidenceSource {
public:
    // The working set above which blocks are no longer counted (still recorded).
    static constexpr std::uint64_t kMemoryBound = 0x200000000ull;  // 8 GiB

    // In Dmtch mode 0 builds the correlators of the configuration's
    // strategies (the task owns them) and starts the workers. `queueBound`:
    // the memory the blocks waiting for the correlators may hold; the
    // stream is held back while they hold it.
    explicit PlrnCorrelationTask(const TaskConfig& config, std::shared_ptr<CPlrnDevice> device = nullptr,
                                 std::size_t queueBound = plrncrtn::CorrelatorArray::kDefaultQueueBound);
    ~PlrnCorrelationTask() override;

    void Run() override;
    // Ends the workers after they handled every queued block.
    void StopWorkers() override;
    bool ProcessData(const KvtmDataPtr& block) override;
    // File mode 2 opens a text file and writes nothing into it.
    std::int32_t WriteText(const KvtmDataPtr&) override { return 0; }
    std::int8_t GetKind() override { return 2; }

    // Copies the correlators' counts into the result table (the caller
    // serialises refreshes and reads).
    void RefreshResults() override;
    const plrncrtn::CoincidenceResultTable& Results() const override { return m_Results; }
    std::int32_t CoincidenceBoard() const override { return m_nDmtchBoard; }
    std::int32_t ChannelsPerBoard() const override { return m_nChannelsPerBoard; }

    std::int32_t DmtchMode() const { return m_nDmtchMode; }
    std::uint64_t Blocks() const { return m_nBlocks.load(); }
    std::uint64_t Bytes() const { return m_nBytes.load(); }
    // Events recorded but not counted: only while the working set is above
    // its bound, or of a block too large for the engine.
    std::uint64_t UncountedEvents() const { return m_nUncounted.load(); }
    const plrncrtn::CorrelatorArray& Array() const { return m_Array; }

private:
    bool UnderMemoryBound();

    plrncrtn::CorrelatorArray m_Array;
    std::int32_t m_nDmtchBoard = 0;
    std::int32_t m_nChannelsPerBoard = 16;
    plrncrtn::CoincidenceResultTable m_Results;
    std::atomic<std::uint64_t> m_nBlocks{0};
    std::atomic<std::uint64_t> m_nBytes{0};
    std::atomic<std::uint64_t> m_nUncounted{0};  // events not handed to the correlators
    const std::int32_t m_nDmtchMode;
    std::int64_t m_LastMemoryCheck = 0;  // task thread only
    bool m_bUnderBound = true;
};

}  // namespace plrn
