// The T1 histogram task of one instrument (task type 1). It works in
// rounds: each enabled board is told how many counts the round may add (the
// round target), the task waits until the board reports its channels ready,
// then fetches one histogram frame per enabled channel and adds it into that
// channel's cumulative histogram. It ends when the highest bin over all
// channels reaches the max bar value, when the rounds reach the round limit
// (collection time / T1 interval), or when it is stopped. Frames go to
// numbered ".dat" segments as received (file mode 1), or all histograms are
// written once as text at the end (file mode 2).
//
// The data files keep the 10 MiB of free space every recording keeps: below
// it (tested before each frame or piece of text, which is then not written),
// or once a segment cannot be made or the system refuses a write, nothing
// more is written and the run ends after the round at hand (why: the disk or
// the write, as for the other recordings).
//
// Waits are bounded and honour a stop: the ready poll and the frame read
// give up after the board's interval plus kReadyExtraMs (the run then ends),
// the ready poll also after kReadyReadFailures reads without answer, and a
// lost instrument ends the run at once whatever its state, paused included
// (a paused run still reads the ready register every kPausedAskMs, so a
// silent instrument is found as in a running one), so it cannot hold the
// task, the return to idle or the library's shutdown.
//
// A round is counted whole or not at all. It starts every enabled board
// (over USB each answers its identity read first; when one does not, the
// round is not counted and starts again) and reads every board it started.
// Over Ethernet a start or a reply may be lost, late or overtaken: a board's
// frames are asked for only once its interval has passed since the start
// went out and a ready read asked after that found its channels ready. A
// start may be lost on the way. A ready read right after it that finds the
// channels not ready confirms it; one that finds them ready tells nothing
// (a board raises them again as soon as the round's target is reached,
// microseconds after the start at high rates), and the round's frames then
// decide: when the first one with counts is, byte for byte, the frame the
// channel gave last (in this run or the instrument's last one), the board
// never took the start. Those frames are
// dropped and the start is sent again, so a round is never counted twice
// and a fast round is never taken for a lost start.
// A frame is read on until it is whole (over USB its bytes may come in
// several reads when the instrument is held up mid-frame; replies of
// earlier exchanges that came late and stand before it are dropped). A
// frame that cannot be read whole, or that is not what was asked for, ends
// the run with a failure and a log line naming its board and channel.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "PlrnRecords.h"
#include "recording/PlrnSegmentWriter.h"
#include "runtime/PlrnTask.h"
#include "runtime/PlrnTaskResults.h"
#include "t1/PlrnT1Frame.h"
#include "t1/PlrnT1Histograms.h"

namespace plrn {

class CPlrnDevice;
class CPlrnDeviceDriver;

class CPlrnT1Task : public CPlrnTask, public CPlrnT1Results {
public:
    // Round-target caps: pair-layout models over USB; everything else.
    static constexpr std::uint32_t kPairTargetCap = 65530;
    static constexpr std::uint32_t kWideTargetCap = 0x100000;
    // A round target is never below this.
    static constexpr std::uint32_t kMinTarget = 10;
    // Sleep between two ready polls over USB.
    static constexpr std::uint32_t kReadyPollMs = 10;
    // How long past the board's interval the ready poll and a frame read
    // wait before the run ends.
    static constexpr std::uint32_t kReadyExtraMs = 10000;
    // Rounds in a row in which an enabled board does not answer its
    // identity read (the round is not counted) before the run ends.
    static constexpr std::uint32_t kUnstartedRounds = 20;
    // Ready reads in a row that get no answer before the run ends.
    static constexpr std::uint32_t kReadyReadFailures = 10;
    // Starts of one board in a row that it does not take (its frames stay
    // the last round's) before the run ends.
    static constexpr std::uint32_t kStartSends = 10;
    // A paused run reads the ready register this often.
    static constexpr std::uint32_t kPausedAskMs = 100;

    // `device`: the instrument; when empty, the device manager's device of
    // the configuration's index.
    explicit CPlrnT1Task(const TaskConfig& config, std::shared_ptr<CPlrnDevice> device = nullptr);
    ~CPlrnT1Task() override;

    void Run() override;
    void Stop() override;
    bool ShouldContinue() override;
    std::string GetFileName() override;

    bool CopyHistogram(int board, int channel, std::uint64_t* out) override;
    T1Status GetT1Status() override;
    bool IsBoardAbsent(int board) override {
        return board >= 0 && board < 8 && ((m_Facts.absentBoards >> board) & 1u) != 0;
    }

    // 0 once `peak` reached `maxBar`; else maxBar - peak, at least
    // kMinTarget, at most `cap`.
    static std::uint32_t RoundTarget(std::uint64_t peak, std::uint32_t maxBar, std::uint32_t cap);

private:
    // The instrument facts of the run, taken when the task is made (the
    // setters refuse while a task runs, so they stay valid).
    struct Facts {
        std::int32_t deviceType = 0;
        std::int32_t boards = 0;
        std::int32_t slots = 16;
        std::uint64_t channelMask = 0;  // T1 enables, board b from bit b x slots
        std::uint8_t boardEnable = 0;
        std::uint8_t absentBoards = 0;  // reported absent: never addressed
        std::int32_t intervalMs = 0;
        std::int32_t timeWindowRes = 0;  // board 0: smoothing selector, bin width
        bool sequential = false;         // VN48: sequential frames
    };

    // The start of a board's round over Ethernet: when it went out, and
    // whether a ready read after it found the channels not ready.
    struct BoardStart {
        std::chrono::steady_clock::time_point sentAt{};
        bool confirmed = true;
        std::uint32_t sends = 0;
    };

    bool RunRounds(CPlrnDeviceDriver& driver, bool ethernet);
    bool BoardUsable(CPlrnDeviceDriver& driver, std::int32_t board, bool ethernet);
    // Starts the round of `board` (over Ethernet noting when, and reading
    // whether its channels went not ready); false with the run's end noted.
    bool StartBoard(CPlrnDeviceDriver& driver, std::int32_t board, std::uint32_t target, bool ethernet,
                    BoardStart* start);
    // Reads the round of a started board: waits for it, then takes its
    // frames (over Ethernet starting it again when they show the start was
    // not taken). False (the run's end noted, unless stopped) when not.
    bool ReadBoard(CPlrnDeviceDriver& driver, std::int32_t board, std::uint32_t target, bool ethernet,
                   BoardStart* start);
    // Over Ethernet: until the board's interval has passed since `sentAt`.
    bool WaitInterval(std::chrono::steady_clock::time_point sentAt);
    bool WaitReady(CPlrnDeviceDriver& driver, std::int32_t board, bool ethernet);
    bool FetchFrame(CPlrnDeviceDriver& driver, std::int32_t board, std::int32_t channel, bool ethernet);
    // The frame of (board, channel), asked for and read whole; null (the
    // run's end noted, unless stopped) when it cannot be.
    KvtmDataPtr ReceiveFrame(CPlrnDeviceDriver& driver, std::int32_t board, std::int32_t channel,
                             bool ethernet);
    // Counts a received frame into the run; false (the run's end noted)
    // when it is not the frame asked for.
    bool TakeFrame(CPlrnDeviceDriver& driver, const KvtmDataPtr& frame, std::int32_t board, bool ethernet);
    // The frames of a board whose start was not confirmed. Repeated: the
    // first of them with counts is the one its channel gave last.
    enum class Frames { Taken, Repeated, Failed };
    Frames FetchUnconfirmed(CPlrnDeviceDriver& driver, std::int32_t board);
    // The frame of (board, channel) into `frame`, read on until it is whole;
    // false (the run's end noted, unless stopped) when it cannot be.
    bool ReadUsbFrame(CPlrnDeviceDriver& driver, KvtmData& frame, std::int32_t board, std::int32_t channel);
    bool ReadEthFrame(CPlrnDeviceDriver& driver, KvtmData& frame, std::int32_t board, std::int32_t channel);
    // Ends the run on a frame that could not be read whole.
    void EndOnPartialFrame(std::int32_t board, std::int32_t channel, std::size_t got, std::size_t want);
    // While paused: asks the instrument (a ready read of `board`) once
    // *nextAsk has come, and sets the next time kPausedAskMs later.
    void WatchWhilePaused(CPlrnDeviceDriver& driver, std::int32_t board,
                          std::chrono::steady_clock::time_point* nextAsk);
    bool ProcessFrame(const KvtmDataPtr& frame, std::int32_t board);
    bool OpenFile();
    // The data files end: the disk rule met (DiskFull), or a segment that
    // could not be made or a write the system refused; the run is stopped
    // and no frame is written after it.
    void EndOnDiskRule();
    void EndOnFileFailure();
    void WriteHistogramText();
    bool Stopping() const { return m_bStopRequested.load(); }
    // A step the instrument did not take: lost when it is no longer
    // connected, else a transfer failure.
    RunEnd InstrumentFailure() const;
    // Ends the run on a failed exchange with a board: a transfer failure
    // (logged with the step) while the instrument is there, else lost.
    void EndOnFailedExchange(const char* step, std::int32_t board);
    // True (and noted) once the instrument is no longer connected.
    bool InstrumentGone();
    std::uint32_t WaitLimitMs() const;

    const std::shared_ptr<CPlrnDevice> m_ptrDevice;
    Facts m_Facts;
    std::unique_ptr<CT1Histograms> m_ptrHistograms;
    CPlrnSegmentWriter m_Writer;
    const std::uint32_t m_nMaxBarValue;
    const bool m_bMemoryData;
    const std::int32_t m_nTextFlag;
    std::uint32_t m_nRoundLimit = 0;
    std::atomic<std::uint32_t> m_nRounds{0};
    std::atomic<bool> m_bStopRequested{false};
    bool m_bFilesEnded = false;  // task thread: nothing more goes into the files
    // Task thread: the mark of the last frame taken per board x 16 + channel
    // (over Ethernet; from the instrument's last run at first).
    std::uint32_t m_nSerial = 0;
    T1FrameMark m_LastFrame[8 * 16];
    bool m_bHaveLastFrame[8 * 16] = {};
};

}  // namespace plrn
