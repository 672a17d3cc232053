// The offline coincidence analysis: reads a recorded data file and its
// numbered segments on a reader thread, in chunks of 0x40000 bytes, and
// hands each chunk to a correlator array whose workers count coincidences
// per strategy and singles per channel. Progress and completion are told
// through two callbacks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "correlation/PlrnCoincidenceResults.h"
#include "correlation/PlrnCorrelatorArray.h"
#include "correlation/PlrnSegmentFiles.h"

namespace plrn {

class CPlrnParseCo final : public plrncrtn::ICoincidenceSource {
public:
    using ProgressFn = std::function<void(std::uint32_t percent)>;
    using CompletedFn = std::function<void(bool)>;

    static constexpr std::int32_t kChunkBytes = 0x40000;

    // Builds the correlators of the strategies (the analysis owns them) and
    // starts the workers. `channelsPerBoard`: channels of one board in the
    // singles table (8 or 16).
    CPlrnParseCo(std::string path, const std::vector<plrncrtn::StrategySpec>& strategies,
                 std::int32_t coBoard, std::int32_t channelsPerBoard);
    // Stops and joins the reader and the workers.
    ~CPlrnParseCo() override;
    CPlrnParseCo(const CPlrnParseCo&) = delete;
    CPlrnParseCo& operator=(const CPlrnParseCo&) = delete;

    // Bind before Start.
    void SetProgressCallback(ProgressFn fn) { m_fnProgress = std::move(fn); }
    void SetCompletedCallback(CompletedFn fn) { m_fnCompleted = std::move(fn); }

    // Starts the reader thread; false when it could not be made.
    bool Start();
    // Ends the reading after the chunk in hand, ends the workers without
    // handling what is still queued for them, and joins the reader; returns
    // within about a chunk's time whatever the data. Not from the reader
    // thread.
    void Stop();

    void RefreshResults() override;
    const plrncrtn::CoincidenceResultTable& Results() const override { return m_Results; }
    std::int32_t CoincidenceBoard() const override { return m_nBoard; }
    std::int32_t ChannelsPerBoard() const override { return m_nChannelsPerBoard; }

    bool IsDone() const { return m_bDone.load(); }
    const std::string& Path() const { return m_strPath; }
    bool IsReading() const { return m_bRunning.load(); }
    std::uint64_t TotalSize() const { return m_nTotalSize.load(); }
    // Of the listed files' bytes, those that form whole 32-bit words (a
    // file's last one to three bytes do not): 0 means no data to analyse.
    std::uint64_t WholeWordBytes() const { return m_nWholeWordBytes.load(); }
    std::uint64_t BytesRead() const { return m_nBytesRead.load(); }
    const plrncrtn::CorrelatorArray& Array() const { return m_Array; }

private:
    void RunCorre();
    void Finish();

    plrncrtn::CorrelatorArray m_Array;
    const std::int32_t m_nBoard;
    const std::int32_t m_nChannelsPerBoard;
    plrncrtn::CoincidenceResultTable m_Results;
    std::atomic<bool> m_bRunning{false};        // the reader is reading
    std::atomic<bool> m_bStopRequested{false};  // written by Stop only
    const std::string m_strPath;
    std::vector<SegmentFile> m_Files;  // reader thread
    std::atomic<std::uint64_t> m_nTotalSize{0};
    std::atomic<std::uint64_t> m_nWholeWordBytes{0};
    std::atomic<std::uint64_t> m_nBytesRead{0};
    ProgressFn m_fnProgress;
    CompletedFn m_fnCompleted;
    std::atomic<bool> m_bDone{false};
    std::mutex m_mutexReader;  // Start, Stop and the destructor
    std::thread m_Reader;
};

}  // namespace plrn
