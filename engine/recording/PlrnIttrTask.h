// The intensity-statistics recording of one instrument (ITTR-T with a fixed
// statistics period, ITTR-M with periods set by the marker input). Unlike the
// TTTR recording it can be paused and resumed; each resume starts the next
// numbered data file.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "PlrnRecords.h"
#include "recording/PlrnRecordingTask.h"

namespace plrn {

class CPlrnDevice;

class CPlrnIttrTask : public CPlrnRecordingTask {
public:
    explicit CPlrnIttrTask(const TaskConfig& config, std::shared_ptr<CPlrnDevice> device = nullptr);

    bool Configure() override;
    void Run() override;
    bool Pause() override;
    bool Resume() override;
    bool ShouldContinue() override;
    std::uint64_t GetEndCount() override { return 0; }
    bool StartDevice() override;
    bool StopDevice() override;
    std::int32_t WriteText(const KvtmDataPtr& block) override;
    // 'T' or 'M'.
    virtual char GetKind() = 0;
    bool IsOwnHead(const std::uint8_t* word) override;

    bool ProcessData(const KvtmDataPtr& block) override;

protected:
    SegmentNameSpec SegmentSpec() override;
    // Task thread: begins the segment a resume asked for once the paused
    // one has ended (or the new stream's head arrives).
    void BeginPendingSegment(const KvtmDataPtr& block);
    // Task thread: the paused segment's stream has ended.
    void EndPausedSegment();
    // Scheduler thread: waits, with a bound, until the stream of the last
    // pause has ended (or the run is over).
    void WaitPausedStreamEnd();

    const std::int32_t m_nEndValue;
    // Segments: a pause stops the instrument, which ends the segment's
    // stream with an end word; a resume starts the next segment in the next
    // file. Pause and resume run on the scheduler thread and only count; the
    // task thread attributes each end word and begins each segment.
    std::atomic<std::uint32_t> m_nPauseCount{0};
    std::atomic<std::uint32_t> m_nResumeCount{0};
    std::uint32_t m_nSegment = 0;                  // task thread: current segment
    std::atomic<bool> m_bSegmentEnded{false};      // its paused stream has ended
    std::atomic<std::uint32_t> m_nPausedEnded{0};  // paused streams whose end word came
    std::mutex m_SegmentMutex;                     // with m_SegmentCond: the wait for it
    std::condition_variable m_SegmentCond;
};

// The two modes differ in their start and stop commands, names and header.
class CPlrnITTRTTask : public CPlrnIttrTask {
public:
    using CPlrnIttrTask::CPlrnIttrTask;
    char GetKind() override { return 'T'; }
};

class CPlrnITTRMTask : public CPlrnIttrTask {
public:
    using CPlrnIttrTask::CPlrnIttrTask;
    char GetKind() override { return 'M'; }
};

}  // namespace plrn
