// The intensity-statistics recording of one instrument (ITTR-T with a fixed
// statistics period, ITTR-M with periods set by the marker input). Unlike the
// TTTR recording it can be paused and resumed; each resume starts the next
// numbered data file.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "PlrnRecords.h"
#include "recording/PlrnDataFiles.h"
#include "recording/PlrnTextFormat.h"
#include "runtime/PlrnTask.h"

namespace plrn {

class CPlrnDevice;

class CPlrnIttrTask : public CPlrnTask {
public:
    explicit CPlrnIttrTask(const TaskConfig& config, std::shared_ptr<CPlrnDevice> device = nullptr);
    ~CPlrnIttrTask() override;

    void OnTimer(std::uint32_t elapsedMs) override;
    bool Configure() override;
    void Run() override;
    void Stop() override;
    bool Pause() override;
    bool Resume() override;
    bool ShouldContinue() override;
    bool IsEndOfData() override;
    std::uint64_t GetCollectTimes() override;
    std::string GetFileName() override;
    std::uint64_t GetEndCount() override { return 0; }

    virtual bool StartDevice() = 0;
    virtual std::int32_t WriteText(const KvtmDataPtr& block) = 0;
    // 'T' or 'M'.
    virtual char GetKind() = 0;

    bool OpenNewFile();
    bool ProcessData(const KvtmDataPtr& block);

    std::string GetFilePath() const { return m_Files.FilePath(); }
    std::int32_t FileMode() const { return m_nFileMode; }
    bool IsOutOfDisk() const { return m_bOutOfDisk.load(); }

protected:
    using HeaderFn = std::int32_t (*)(const TextHeaderSource&, char*, std::size_t);
    std::int32_t WriteTextWith(const KvtmDataPtr& block, HeaderFn header);
    bool SendModeCommand(std::uint32_t id);
    // Task thread: begins the segment a resume asked for once the paused
    // one has ended (or the new stream's head arrives).
    void BeginPendingSegment(const KvtmDataPtr& block);

    const bool m_bMemoryData;
    const std::shared_ptr<CPlrnDevice> m_ptrDevice;
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bRecvOpen{false};  // this task's receive side is running
    const std::int32_t m_nEndMode;
    const std::int32_t m_nFileMode;
    const std::int32_t m_nCutMode;
    const std::int32_t m_nEndValue;
    std::atomic<std::uint64_t> m_nFileBytes{0};
    std::atomic<std::uint64_t> m_nTotalBytes{0};
    const std::uint64_t m_nMaxFileSize;
    const std::int32_t m_nSplitMs;
    std::atomic<bool> m_bOutOfDisk{false};
    const std::string m_strDir;
    const std::string m_strBaseName;
    const std::int32_t m_bNamedFile;
    std::atomic<bool> m_bEndOfData{false};
    // Segments: a pause stops the instrument, which ends the segment's
    // stream with an end word; a resume starts the next segment in the next
    // file. Pause and resume run on the scheduler thread and only count; the
    // task thread attributes each end word and begins each segment.
    std::atomic<std::uint32_t> m_nPauseCount{0};
    std::atomic<std::uint32_t> m_nResumeCount{0};
    std::uint32_t m_nSegment = 0;              // task thread: current segment
    std::atomic<bool> m_bSegmentEnded{false};  // its paused stream has ended
    std::atomic<std::int64_t> m_StartTick{0};
    std::atomic<std::int64_t> m_StopTick{0};
    std::unique_ptr<char[]> m_pTextBuf;
    std::int32_t m_nTextBufSize = 0;
    TextDecoder m_Decoder;
    std::int64_t m_FileStartTick = 0;
    std::int64_t m_LastWriteTick = 0;
    CPlrnDataFileSet m_Files;
};

class CPlrnITTRTTask : public CPlrnIttrTask {
public:
    using CPlrnIttrTask::CPlrnIttrTask;
    bool StopDevice() override;
    bool StartDevice() override;
    std::int32_t WriteText(const KvtmDataPtr& block) override;
    char GetKind() override { return 'T'; }
};

class CPlrnITTRMTask : public CPlrnIttrTask {
public:
    using CPlrnIttrTask::CPlrnIttrTask;
    bool StopDevice() override;
    bool StartDevice() override;
    std::int32_t WriteText(const KvtmDataPtr& block) override;
    char GetKind() override { return 'M'; }
};

}  // namespace plrn
