// The time-tagged recording of one instrument (T2 and T3): writes the TTTR
// settings, starts the instrument, takes the blocks its transport queues,
// writes them into numbered data files (raw or as text), and ends on a time
// or event limit, on a stop or when the disk runs low; after a stop it keeps
// writing until the instrument's end word arrives (or a bound passes).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "PlrnRecords.h"
#include "recording/PlrnRecordingTask.h"

namespace plrn {

class CPlrnDevice;

class CPlrnTTTRTask : public CPlrnRecordingTask {
public:
    // `device`: the instrument; when empty, the device manager's device of
    // the configuration's index.
    explicit CPlrnTTTRTask(const TaskConfig& config, std::shared_ptr<CPlrnDevice> device = nullptr);

    bool Configure() override;
    void Run() override;
    bool StartDevice() override;
    bool StopDevice() override;
    std::int32_t WriteText(const KvtmDataPtr& block) override;
    bool ShouldContinue() override;
    std::uint64_t GetEndCount() override;

    // One block: end test, event count, disk rule, write, split. False
    // refuses the block and ends the loop.
    bool ProcessData(const KvtmDataPtr& block) override;
    // 2 for T2, 3 for T3.
    virtual std::int8_t GetKind() = 0;
    bool IsOwnHead(const std::uint8_t* word) override;

    // Writes one block raw: its length, or -1.
    std::int32_t SaveBinary(const KvtmDataPtr& block);
    // Counts the events of a block in the event-count end mode; when the
    // limit is reached inside it, `block` is replaced by a private copy that
    // ends with the limit-reaching event and the end word. -1 for a block
    // that is not whole words.
    std::int32_t CountEvents(KvtmDataPtr& block);

protected:
    SegmentNameSpec SegmentSpec() override;
    bool LimitReached() override;
    std::int64_t WriteRaw(const KvtmDataPtr& block) override { return SaveBinary(block); }
    const std::uint64_t m_nEventLimit;
    std::atomic<std::uint64_t> m_nEventCount{0};
    bool m_bTagWords = false;  // RQ50X0 / VN3820: events are counted
    bool m_bPackages = false;  // VN48: package streams, always raw
};

// The two modes differ in their start and stop commands, names and text.
class CPlrnT2Task : public CPlrnTTTRTask {
public:
    using CPlrnTTTRTask::CPlrnTTTRTask;
    std::int8_t GetKind() override { return 2; }
};

class CPlrnT3Task : public CPlrnTTTRTask {
public:
    using CPlrnTTTRTask::CPlrnTTTRTask;
    std::int8_t GetKind() override { return 3; }
};

}  // namespace plrn
