// The time-tagged recording of one instrument (T2 and T3): writes the TTTR
// settings, starts the instrument, takes the blocks its transport queues,
// writes them into numbered data files (raw or as text), and ends on a time
// or event limit, on a stop or when the disk runs low; after a stop it keeps
// writing until the instrument's end word arrives (or a bound passes).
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

class CPlrnTTTRTask : public CPlrnTask {
public:
    // `device`: the instrument; when empty, the device manager's device of
    // the configuration's index.
    explicit CPlrnTTTRTask(const TaskConfig& config, std::shared_ptr<CPlrnDevice> device = nullptr);
    ~CPlrnTTTRTask() override;

    void OnTimer(std::uint32_t elapsedMs) override;
    bool Configure() override;
    void Run() override;
    void Stop() override;
    bool ShouldContinue() override;
    bool IsEndOfData() override;
    std::uint64_t GetCollectTimes() override;
    std::string GetFileName() override;
    std::uint64_t GetEndCount() override;

    // Work threads of derived recordings; nothing here.
    virtual void StopWorkers() {}
    // One block: end test, event count, disk rule, write, split. False
    // refuses the block and ends the loop.
    virtual bool ProcessData(const KvtmDataPtr& block);
    virtual bool StartDevice() = 0;
    // Text of one block into the current file: bytes written or -1.
    virtual std::int32_t WriteText(const KvtmDataPtr& block) = 0;
    // 2 for T2, 3 for T3.
    virtual std::int8_t GetKind() = 0;

    // Close the current file and open the next one (false: the folder is
    // gone and the task was stopped).
    bool OpenNewFile();
    // Writes one block raw: its length, or -1.
    std::int32_t SaveBinary(const KvtmDataPtr& block);
    // Counts the events of a block in the event-count end mode; when the
    // limit is reached inside it, `block` is replaced by a private copy that
    // ends with the limit-reaching event and the end word. -1 for a block
    // that is not whole words.
    std::int32_t CountEvents(KvtmDataPtr& block);

    // Path of the file last opened.
    std::string GetFilePath() const { return m_Files.FilePath(); }
    std::int32_t FileMode() const { return m_nFileMode; }
    std::uint64_t TotalBytes() const { return m_nTotalBytes.load(); }
    bool IsOutOfDisk() const { return m_bOutOfDisk.load(); }
    const std::shared_ptr<CPlrnDevice>& Device() const { return m_ptrDevice; }

protected:
    // The text write shared by T2 and T3: header at the task's first write,
    // then the lines, in pieces that fit the buffer.
    using HeaderFn = std::int32_t (*)(const TextHeaderSource&, char*, std::size_t);
    template <typename FormatFn>
    std::int32_t WriteTextWith(const KvtmDataPtr& block, HeaderFn header, FormatFn&& format);
    // Ends the run after a refused block: stop the instrument, drain its
    // stream with a bound, empty the queue.
    void StopAfterRefusal();

    const bool m_bMemoryData;
    const std::shared_ptr<CPlrnDevice> m_ptrDevice;
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bRecvOpen{false};  // this task's receive side is running
    const std::int32_t m_nEndMode;
    std::atomic<std::uint64_t> m_nFileBytes{0};
    std::atomic<std::uint64_t> m_nTotalBytes{0};
    std::int32_t m_nFileMode;
    const std::int32_t m_nCutMode;
    const std::string m_strDir;
    const std::string m_strBaseName;
    const std::int32_t m_bNamedFile;
    std::unique_ptr<char[]> m_pTextBuf;
    std::int32_t m_nTextBufSize = 0;
    std::atomic<bool> m_bEndOfData{false};
    const std::uint64_t m_nEventLimit;
    std::atomic<std::uint64_t> m_nEventCount{0};
    const std::uint64_t m_nMaxFileSize;
    const std::int32_t m_nSplitMs;
    std::atomic<bool> m_bOutOfDisk{false};
    std::atomic<std::int64_t> m_StartTick{0};
    std::atomic<std::int64_t> m_StopTick{0};
    std::int64_t m_FileStartTick = 0;
    std::int64_t m_LastWriteTick = 0;
    TextDecoder m_Decoder;
    // The numbered data files (name, path, index, time stamp, open stream).
    CPlrnDataFileSet m_Files;
    bool m_bTagWords = false;  // RQ50X0 / VN3820: events are counted
    bool m_bPackages = false;  // VN48: package streams, always raw
};

class CPlrnT2Task : public CPlrnTTTRTask {
public:
    using CPlrnTTTRTask::CPlrnTTTRTask;
    bool StopDevice() override;
    bool StartDevice() override;
    std::int32_t WriteText(const KvtmDataPtr& block) override;
    std::int8_t GetKind() override { return 2; }
};

class CPlrnT3Task : public CPlrnTTTRTask {
public:
    using CPlrnTTTRTask::CPlrnTTTRTask;
    bool StopDevice() override;
    bool StartDevice() override;
    std::int32_t WriteText(const KvtmDataPtr& block) override;
    std::int8_t GetKind() override { return 3; }
};

}  // namespace plrn
