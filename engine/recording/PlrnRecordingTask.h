// The base of the recordings that take one instrument's data stream into
// segment files (the TTTR and ITTR tasks and those built on them): the
// device and its transport, the frame of a run (first file, configuration,
// instrument and receive start; receive stop, close and end report), the
// stream's blocks, the block store (disk rule, write, split), the end-word
// bound and the drain after a refused block.
//
// A recording's Run() is its own loop between BeginRun and EndRun:
//     if (!BeginRun(recvMode, kTexts)) return;
//     KvtmDataPtr block;
//     bool refused = false;
//     while (NextBlock(block)) { ... StoreBlock(block) ... ReportProgress(n); }
//     EndRun(refused, kTexts);
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "PlrnRecords.h"
#include "recording/PlrnDataFiles.h"
#include "recording/PlrnRecordingCommon.h"
#include "recording/PlrnSegmentWriter.h"
#include "recording/PlrnTextFormat.h"
#include "runtime/PlrnTask.h"

namespace plrn {

class CPlrnDevice;

class CPlrnRecordingTask : public CPlrnTask {
public:
    ~CPlrnRecordingTask() override;

    // Adds the tick unless paused; counts overdue ticks once the end
    // condition is met or the run was stopped.
    void OnTimer(std::uint32_t elapsedMs) override;
    void Stop() override;
    // The end word, or a stopped run whose end word did not come in time.
    bool IsEndOfData() override;
    std::uint64_t GetCollectTimes() override;
    std::string GetFileName() override;

    virtual bool StartDevice() = 0;
    // True for the head word of this recording's own stream kind.
    virtual bool IsOwnHead(const std::uint8_t* word) = 0;
    // Text of one block into the current file: bytes written or -1.
    virtual std::int32_t WriteText(const KvtmDataPtr& block) = 0;
    // Work threads of derived recordings; nothing here.
    virtual void StopWorkers() {}
    // One block of the stream: end word, counts, file; false refuses it.
    virtual bool ProcessData(const KvtmDataPtr& block) { return !block || StoreBlock(block); }

    // Opens the next data file and closes the current one. A file that
    // cannot be made ends the run as a failed write does (noted, the
    // instrument stopped) and answers whether the current file goes on
    // taking the stream; false also once the writing failed.
    bool OpenNewFile();

    // Path of the file last opened.
    std::string GetFilePath() const { return m_Writer.FilePath(); }
    std::int32_t FileMode() const { return m_Writer.FileMode(); }
    std::uint64_t TotalBytes() const { return m_Writer.TotalBytes(); }
    bool IsOutOfDisk() const { return m_Writer.IsOutOfDisk(); }
    const std::shared_ptr<CPlrnDevice>& Device() const { return m_ptrDevice; }

    // Log lines of a run's steps; null: no line.
    struct RunTexts {
        const char* openFailed;
        const char* configureFailed;
        const char* startFailed;
        const char* receiveFailed;
        const char* noEndInTime;
        const char* refused;
        const char* noEndAfterRefusal;
    };

protected:
    // `device`: the instrument; when empty, the device manager's device of
    // the configuration's index. `endMode` 0 ends on the collection time.
    CPlrnRecordingTask(const TaskConfig& config, std::shared_ptr<CPlrnDevice> device, std::int32_t endMode);

    // The parts of this recording's segment names (the device's name and
    // serial, the configured base name and size; the mode adds its own).
    virtual SegmentNameSpec SegmentSpec();
    // True while the end condition of the mode's own limit is met.
    virtual bool LimitReached() { return false; }
    // One block raw into the current file: bytes written or -1.
    virtual std::int64_t WriteRaw(const KvtmDataPtr& block);

    // First file, configuration, instrument start, receive start in
    // `recvMode`; then the task runs. False when a step failed: the task has
    // finished then.
    bool BeginRun(std::int32_t recvMode, const RunTexts& texts);
    // The next block of the stream into `block` (null after a short wait
    // when none came); false once the queue is empty and the transport no
    // longer receives.
    bool NextBlock(KvtmDataPtr& block);
    // Receive stop (after the drain of a refused block), file close, end.
    void EndRun(bool refused, const RunTexts& texts);
    // The file part of a block: none in file mode 0; refused without an open
    // file; else the disk rule, the write (file modes 1 and 2) and the split.
    // Once a write failed, the blocks are taken but not written.
    bool StoreBlock(const KvtmDataPtr& block);
    // Whether the writing failed; the first time, the run is stopped as on
    // a full disk.
    bool OnWriteFailure();
    // Less than 10 MiB free before a write: the run ends (said once) and
    // the instrument is told to stop (again at every block).
    void OnDiskRule();
    // What a step the instrument did not take means: a lost instrument, or
    // a transfer failure while it is still connected.
    RunEnd InstrumentFailure();

    const bool m_bMemoryData;
    const std::shared_ptr<CPlrnDevice> m_ptrDevice;
    const std::shared_ptr<CPlrnDeviceDriver> m_ptrDriver;  // the device's transport
    const std::int32_t m_nEndMode;
    std::atomic<bool> m_bRunning{false};        // started and not stopped
    std::atomic<bool> m_bStopRequested{false};  // Stop was called; never cleared
    std::atomic<bool> m_bRecvOpen{false};       // this task's receive side is running
    std::atomic<bool> m_bEndOfData{false};
    std::atomic<std::int64_t> m_StartTick{0};
    std::atomic<std::int64_t> m_StopTick{0};
    TextDecoder m_Decoder;
    CPlrnSegmentWriter m_Writer;

private:
    // How long after a stop without the stream's end an Ethernet
    // instrument is told again, and how often.
    static constexpr std::int64_t kStopAgainMs = 1000;
    static constexpr std::uint32_t kStopResends = 5;
    // Sends the stop again when it is due (see kStopAgainMs).
    void StopAgainIfUnanswered();
    std::atomic<std::int64_t> m_nStopSentMs{0};  // when the stop was last sent (NowTicks in ms)
    std::uint32_t m_nStopResends = 0;            // task thread
    bool m_bHeadSeen = false;                    // task thread: this run's head has come
    std::uint64_t m_nStaleBytes = 0;             // task thread: dropped before it
    bool m_bStaleReported = false;
    bool m_bWriteFailureSeen = false;     // task thread
    bool m_bDiskRuleSeen = false;         // task thread
    std::uint64_t m_nUnwrittenBytes = 0;  // task thread: blocks after the write error
    // Ends the run after a refused block: stop the instrument, drain its
    // stream with a bound, empty the queue.
    void StopAfterRefusal(const RunTexts& texts);
    // The block from this run's stream head on: bytes before it are stale
    // (an instrument that streamed on past an earlier stop) and dropped;
    // null when the whole block is.
    KvtmDataPtr SkipStale(KvtmDataPtr block);
    // One log line for the stale bytes dropped, once per run.
    void ReportStale();
    // A run that ended without the end word: the blocks still queued (and
    // the tail the transport handed on at its stop) go into the file.
    void TakeTail();
    // A run ended by a failure before the stream's end word: the raw file
    // open gets the end word, so it reads as a stream that ended there.
    void CloseWithEndWord();
};

}  // namespace plrn
