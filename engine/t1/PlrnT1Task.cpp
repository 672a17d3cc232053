#include "t1/PlrnT1Task.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "PlrnHelpers.h"
#include "PlrnLog.h"
#include "PlrnModels.h"
#include "PlrnRegisters.h"
#include "model/PlrnDevice.h"
#include "recording/PlrnRecordingCommon.h"
#include "t1/PlrnT1Text.h"

namespace plrn {

namespace {

using Clock = std::chrono::steady_clock;

// A data file name without its extension.
std::string WithoutExtension(const std::string& name, std::int32_t fileMode) {
    const std::string ext = DataFileExtension(fileMode);
    if (!ext.empty() && name.size() >= ext.size() &&
        name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
        return name.substr(0, name.size() - ext.size());
    return name;
}

// The instrument's T1 bin count (VN48 family: its register; others: 1).
std::uint32_t LoadBinCount(CPlrnDevice& device) { return device.LoadT1BinSize() ? device.GetT1BinSize() : 0; }

// The marks of the last frames each instrument gave (by model and serial),
// kept from one run to the next: the first start of a run that gets lost
// shows as the last run's frames. A mark of another instrument never
// matches a frame with counts.
struct LastFrames {
    T1FrameMark marks[8 * 16];
    bool have[8 * 16] = {};
};
std::mutex g_LastFramesMutex;
std::map<std::pair<std::int32_t, std::uint32_t>, LastFrames> g_LastFrames;

}  // namespace

CPlrnT1Task::CPlrnT1Task(const TaskConfig& c, std::shared_ptr<CPlrnDevice> device)
    : CPlrnTask(c),
      m_ptrDevice(device ? std::move(device) : LookupDevice(c.index)),
      // T1 files split by size only.
      m_Writer(c.directory, c.fileMode, CPlrnSegmentWriter::Split{0, c.maxFileSize, 0}),
      m_nMaxBarValue(c.maxBarValue),
      m_bMemoryData(c.memoryData),
      m_nTextFlag(c.t1TextFlag) {
    std::uint32_t bins = 0;
    if (m_ptrDevice) {
        CPlrnDevice& d = *m_ptrDevice;
        m_Facts.deviceType = d.GetDeviceType();
        m_Facts.boards = static_cast<std::int32_t>(std::min<std::uint64_t>(d.BoardCount(), 8));
        m_Facts.slots = d.ChannelSlots() == 0 ? 16 : static_cast<std::int32_t>(d.ChannelSlots());
        m_Facts.channelMask = d.T1ChannelMask();
        m_Facts.boardEnable = d.T1BoardEnable();
        // A board the instrument reported absent is never addressed.
        for (std::int32_t b = 0; b < m_Facts.boards; ++b) {
            if (!d.IsBoardAbsent(b)) continue;
            m_Facts.absentBoards = static_cast<std::uint8_t>(m_Facts.absentBoards | (1u << b));
            m_Facts.boardEnable = static_cast<std::uint8_t>(m_Facts.boardEnable & ~(1u << b));
            const std::int64_t shift = static_cast<std::int64_t>(b) * m_Facts.slots;
            if (shift < 64) m_Facts.channelMask &= ~(((std::uint64_t{1} << m_Facts.slots) - 1) << shift);
        }
        m_Facts.intervalMs = d.T1Interval();
        m_Facts.timeWindowRes = d.GetTimeWindowRes(0);
        m_Facts.sequential = IsVN48Type(m_Facts.deviceType);
        bins = LoadBinCount(d);
        m_nSerial = d.GetSerialNumber();
        std::lock_guard<std::mutex> lk(g_LastFramesMutex);
        if (auto it = g_LastFrames.find({m_Facts.deviceType, m_nSerial}); it != g_LastFrames.end()) {
            std::copy(std::begin(it->second.marks), std::end(it->second.marks), std::begin(m_LastFrame));
            std::copy(std::begin(it->second.have), std::end(it->second.have), std::begin(m_bHaveLastFrame));
        }
    }
    const std::uint32_t interval =
        m_Facts.intervalMs > 0 ? static_cast<std::uint32_t>(m_Facts.intervalMs) : 100;
    m_nRoundLimit = m_nCollectTimeMs.load() / interval;
    m_ptrHistograms = std::make_unique<CT1Histograms>(c.index, m_Facts.boards, m_Facts.slots, bins,
                                                      m_Facts.channelMask, m_Facts.sequential);
}

CPlrnT1Task::~CPlrnT1Task() { UnsubscribeTicks(); }

std::uint32_t CPlrnT1Task::RoundTarget(std::uint64_t peak, std::uint32_t maxBar, std::uint32_t cap) {
    if (peak >= maxBar) return 0;
    const std::uint64_t d = std::max<std::uint64_t>(maxBar - peak, kMinTarget);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(d, cap));
}

void CPlrnT1Task::Stop() { m_bStopRequested.store(true); }

bool CPlrnT1Task::ShouldContinue() {
    return m_ptrHistograms->OverallPeak() < m_nMaxBarValue && !Stopping() && m_nRounds.load() < m_nRoundLimit;
}

std::string CPlrnT1Task::GetFileName() { return WithoutExtension(m_Writer.FileName(), m_Writer.FileMode()); }

bool CPlrnT1Task::CopyHistogram(int board, int channel, std::uint64_t* out) {
    return m_ptrHistograms->CopyHistogram(board, channel, out);
}

T1Status CPlrnT1Task::GetT1Status() {
    const CT1Histograms::Summary s = m_ptrHistograms->GetSummary();
    T1Status st;
    st.peakBin = static_cast<std::int32_t>(s.peakBin);
    st.lastBin = static_cast<std::int32_t>(s.topBin);
    st.peakCount = s.peak;
    st.rounds = static_cast<std::int32_t>(m_nRounds.load());
    st.fileName = GetFileName();
    return st;
}

std::uint32_t CPlrnT1Task::WaitLimitMs() const {
    return static_cast<std::uint32_t>(std::max(m_Facts.intervalMs, 0)) + kReadyExtraMs;
}

void CPlrnT1Task::Run() {
    m_State.store(TS_RUNNING);
    const std::shared_ptr<CPlrnDeviceDriver> driver = m_ptrDevice ? m_ptrDevice->Driver() : nullptr;
    if (driver) {
        RunRounds(*driver, driver->GetLinkKind() == kLinkEthernet);
        {
            std::lock_guard<std::mutex> lk(g_LastFramesMutex);
            LastFrames& last = g_LastFrames[{m_Facts.deviceType, m_nSerial}];
            std::copy(std::begin(m_LastFrame), std::end(m_LastFrame), std::begin(last.marks));
            std::copy(std::begin(m_bHaveLastFrame), std::end(m_bHaveLastFrame), std::begin(last.have));
        }
        // A stop that ended a wait for the instrument leaves no question
        // about it open: it answers, or it is lost and the run says so.
        if (!driver->AwaitAnswer()) NoteEnd(RunEnd::InstrumentLost, static_cast<std::uint64_t>(m_nTaskId));
    } else {
        NoteEnd(RunEnd::InstrumentLost, static_cast<std::uint64_t>(m_nTaskId));
    }
    if (m_nTextFlag == 1 && m_Writer.FileMode() == kFileModeText && m_Writer.IsOpen()) WriteHistogramText();
    m_Writer.Close();
    if (m_Writer.WriteFailed()) NoteEnd(DataFileEnd(m_Writer.WriteError()), m_Writer.WriteError());
    // Without a failure and unstopped, it met its max bar value or round limit.
    if (!Stopping()) NoteEnd(RunEnd::Condition);
    if (EndReason().reason == RunEnd::InstrumentLost)
        WriteLogF("T1 run: instrument %d lost; run ended", m_nTaskId);
    m_Writer.ResetCounts();
    // A data file that could not be made or written is reported as a full
    // disk is.
    FinishRun(m_Writer.IsOutOfDisk());
}

RunEnd CPlrnT1Task::InstrumentFailure() const {
    return m_ptrDevice->IsConnected() ? RunEnd::TransferFailed : RunEnd::InstrumentLost;
}

void CPlrnT1Task::EndOnFailedExchange(const char* step, std::int32_t board) {
    const RunEnd why = InstrumentFailure();
    // A lost instrument is logged once, when the run ends.
    if (why == RunEnd::TransferFailed) WriteLogF("T1 board %d: %s failed; run ended", board, step);
    NoteEnd(why, static_cast<std::uint64_t>(m_nTaskId));
}

bool CPlrnT1Task::InstrumentGone() {
    if (m_ptrDevice->IsConnected()) return false;
    NoteEnd(RunEnd::InstrumentLost, static_cast<std::uint64_t>(m_nTaskId));
    return true;
}

bool CPlrnT1Task::RunRounds(CPlrnDeviceDriver& driver, bool ethernet) {
    if (!ShouldContinue()) return false;
    if (!OpenFile()) {
        NoteEnd(DataFileEnd(m_Writer.CreateError()), static_cast<std::uint64_t>(m_Writer.CreateError()));
        return false;
    }
    SubscribeTicks();
    // Pair-layout models take at most 65530 per round over USB.
    const bool pairCap = !ethernet && (IsRQ50X0Type(m_Facts.deviceType) || IsVN3820Type(m_Facts.deviceType));
    const std::uint32_t cap = pairCap ? kPairTargetCap : kWideTargetCap;
    auto enabled = [this](std::int32_t b) { return ((m_Facts.boardEnable >> b) & 1u) != 0; };
    bool ok = true;
    std::uint32_t unstarted = 0;  // rounds in a row that could not start every enabled board
    // The board a paused run asks: the first enabled one.
    std::int32_t watched = 0;
    while (watched < m_Facts.boards - 1 && !enabled(watched)) ++watched;
    Clock::time_point nextAsk = Clock::now();
    while (ok && ShouldContinue()) {
        // A lost instrument ends the run whatever its state.
        if (InstrumentGone()) {
            ok = false;
            break;
        }
        if (m_bPaused.load()) {
            WatchWhilePaused(driver, watched, &nextAsk);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        const std::uint32_t target = RoundTarget(m_ptrHistograms->OverallPeak(), m_nMaxBarValue, cap);
        // Every enabled board is started, or the round is not counted and
        // starts again: a board that did not answer its identity read (gone
        // with the instrument, or its exchanges held up) would leave its
        // channels a round short. Round after round of that ends the run.
        std::uint8_t started = 0;
        bool missed = false;
        BoardStart starts[8];
        for (std::int32_t b = 0; ok && b < m_Facts.boards; ++b) {
            if (!enabled(b)) continue;
            if (!BoardUsable(driver, b, ethernet)) {
                missed = true;
                continue;
            }
            ok = StartBoard(driver, b, target, ethernet, &starts[b]);
            started = static_cast<std::uint8_t>(started | (1u << b));
        }
        if (ok && InstrumentGone()) ok = false;
        missed = missed || started == 0;
        unstarted = missed ? unstarted + 1 : 0;
        if (ok && unstarted >= kUnstartedRounds) {
            WriteLogF(
                "T1 run: the enabled boards of instrument %d did not all answer in %u rounds in a row; run "
                "ended",
                m_nTaskId, unstarted);
            NoteEnd(RunEnd::TransferFailed, static_cast<std::uint64_t>(m_nTaskId));
            ok = false;
        }
        if (ok && missed) continue;
        // The boards started are read, each of them: one left unread would
        // lose its round.
        for (std::int32_t b = 0; ok && b < m_Facts.boards; ++b) {
            if (((started >> b) & 1u) != 0) ok = ReadBoard(driver, b, target, ethernet, &starts[b]);
        }
        if (!ok) break;
        ReportProgress(0);
        m_nRounds.fetch_add(1);
    }
    UnsubscribeTicks();
    return ok;
}

bool CPlrnT1Task::BoardUsable(CPlrnDeviceDriver& driver, std::int32_t board, bool ethernet) {
    if (ethernet) return true;
    std::uint32_t v = 0;
    return driver.GetReg(regid::kBoardIdentity, &v, board, 0) && v == kBoardIdentityValue;
}

bool CPlrnT1Task::StartBoard(CPlrnDeviceDriver& driver, std::int32_t board, std::uint32_t target,
                             bool ethernet, BoardStart* start) {
    if (!m_ptrDevice->StartT1(board, target)) {
        EndOnFailedExchange("start", board);
        return false;
    }
    ++start->sends;
    if (!ethernet) return true;
    start->sentAt = Clock::now();
    // A board that takes a start clears the ready bits of its channels
    // until the round is done: found clear, the start arrived. Found set,
    // it may not have, or the round was done at once.
    const std::uint32_t mask = m_ptrDevice->GetT1ChannelMask(board) & 0xFFFFu;
    std::uint32_t v = 0;
    if (!driver.GetReg(regid::kT1Ready, &v, board, 0)) {
        if (!Stopping()) EndOnFailedExchange("ready read after the start", board);
        return false;
    }
    start->confirmed = mask == 0 || (v & mask) != mask;
    return true;
}

bool CPlrnT1Task::ReadBoard(CPlrnDeviceDriver& driver, std::int32_t board, std::uint32_t target,
                            bool ethernet, BoardStart* start) {
    for (;;) {
        if (ethernet && !WaitInterval(start->sentAt)) return false;
        if (!WaitReady(driver, board, ethernet)) return false;
        if (!ethernet || start->confirmed) {
            for (std::int32_t j = 0; j < m_Facts.slots; ++j) {
                const std::int32_t bit = board * m_Facts.slots + j;
                if (bit < 64 && ((m_Facts.channelMask >> bit) & 1u) != 0 &&
                    !FetchFrame(driver, board, j, ethernet))
                    return false;
            }
            return true;
        }
        const Frames frames = FetchUnconfirmed(driver, board);
        if (frames != Frames::Repeated) return frames == Frames::Taken;
        if (Stopping()) return false;
        if (start->sends >= kStartSends) {
            WriteLogF("T1 board %d: its frames stayed the last round's after %u starts; run ended", board,
                      start->sends);
            NoteEnd(RunEnd::TransferFailed, static_cast<std::uint64_t>(m_nTaskId));
            return false;
        }
        WriteLogF(
            "T1 board %d: its frames were the last round's (the start did not arrive); start sent again",
            board);
        if (!StartBoard(driver, board, target, true, start)) return false;
    }
}

bool CPlrnT1Task::WaitInterval(Clock::time_point sentAt) {
    // The round cannot be done before its interval has passed since the
    // start went out: a ready answer before that may not be this round's.
    const auto done = sentAt + std::chrono::milliseconds(std::max(m_Facts.intervalMs, 0));
    for (;;) {
        if (Stopping() || InstrumentGone()) return false;
        const auto now = Clock::now();
        if (now >= done) return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(done - now, std::chrono::milliseconds(10)));
    }
}

bool CPlrnT1Task::WaitReady(CPlrnDeviceDriver& driver, std::int32_t board, bool ethernet) {
    const std::uint32_t mask = m_ptrDevice->GetT1ChannelMask(board) & 0xFFFFu;
    const auto deadline = Clock::now() + std::chrono::milliseconds(WaitLimitMs());
    std::uint32_t failedReads = 0;  // in a row
    for (;;) {
        std::uint32_t v = 0;
        const bool answered = driver.GetReg(regid::kT1Ready, &v, board, 0);
        if (answered && (v & mask) == mask) return true;
        if (Stopping() || InstrumentGone()) return false;
        failedReads = answered ? 0 : failedReads + 1;
        if (Clock::now() >= deadline || failedReads >= kReadyReadFailures) {
            // A board that answers "not ready", or one whose reads fail.
            if (answered) {
                WriteLogF("T1 board %d not ready within %u ms; run ended", board, WaitLimitMs());
                NoteEnd(RunEnd::NotReady, static_cast<std::uint64_t>(board));
            } else {
                WriteLogF("T1 board %d did not answer %u reads in a row; run ended", board, failedReads);
                NoteEnd(RunEnd::TransferFailed, static_cast<std::uint64_t>(m_nTaskId));
            }
            return false;
        }
        if (!ethernet) std::this_thread::sleep_for(std::chrono::milliseconds(kReadyPollMs));
    }
}

void CPlrnT1Task::WatchWhilePaused(CPlrnDeviceDriver& driver, std::int32_t board,
                                   Clock::time_point* nextAsk) {
    // The read the ready poll makes: an instrument that does not answer it
    // is marked so by its transport, under the same bound as in a running
    // round, and the loop's next look ends the run.
    if (Clock::now() < *nextAsk) return;
    std::uint32_t v = 0;
    driver.GetReg(regid::kT1Ready, &v, board, 0);
    *nextAsk = Clock::now() + std::chrono::milliseconds(kPausedAskMs);
}

bool CPlrnT1Task::FetchFrame(CPlrnDeviceDriver& driver, std::int32_t board, std::int32_t channel,
                             bool ethernet) {
    const KvtmDataPtr frame = ReceiveFrame(driver, board, channel, ethernet);
    return frame && TakeFrame(driver, frame, board, ethernet);
}

KvtmDataPtr CPlrnT1Task::ReceiveFrame(CPlrnDeviceDriver& driver, std::int32_t board, std::int32_t channel,
                                      bool ethernet) {
    const std::size_t want = T1FrameBytes(m_ptrHistograms->Bins());
    KvtmDataPtr frame;
    try {
        frame = std::make_shared<KvtmData>(m_nTaskId, board, channel, static_cast<std::int32_t>(want));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (!driver.SendCmd(regid::kT1HistogramRequest, board, channel) || (ethernet && !driver.StartT1Recv())) {
        EndOnFailedExchange("histogram request", board);
        return nullptr;
    }
    const bool whole = ethernet ? ReadEthFrame(driver, *frame, board, channel)
                                : ReadUsbFrame(driver, *frame, board, channel);
    if (ethernet) driver.ClearT1Seen();
    return whole ? frame : nullptr;
}

bool CPlrnT1Task::TakeFrame(CPlrnDeviceDriver& driver, const KvtmDataPtr& frame, std::int32_t board,
                            bool ethernet) {
    const std::int32_t channel = frame->channel;
    if (m_bMemoryData) PushMemoryData(frame);
    if (!ProcessFrame(frame, board)) {
        // Not the frame asked for (its header or its trailer): the round
        // cannot be whole. Over USB what is left of it would spoil the next
        // exchange.
        WriteLogF("T1 frame of board %d channel %d refused; run ended", board, channel);
        if (!ethernet) driver.FlushInput();
        NoteEnd(RunEnd::TransferFailed, static_cast<std::uint64_t>(m_nTaskId));
        return false;
    }
    // Over Ethernet the next round's frames are told from this one by it.
    const std::size_t key = static_cast<std::size_t>(board) * 16 + static_cast<std::size_t>(channel);
    if (ethernet && key < std::size(m_LastFrame)) {
        m_LastFrame[key] =
            MarkT1Frame(frame->data.get(), static_cast<std::size_t>(frame->length), m_Facts.sequential);
        m_bHaveLastFrame[key] = true;
    }
    return true;
}

CPlrnT1Task::Frames CPlrnT1Task::FetchUnconfirmed(CPlrnDeviceDriver& driver, std::int32_t board) {
    // Frames without counts are held until one with counts tells whether
    // the board took the start: an empty frame looks alike in every round.
    std::vector<KvtmDataPtr> held;
    bool decided = false;
    for (std::int32_t j = 0; j < m_Facts.slots; ++j) {
        const std::int32_t bit = board * m_Facts.slots + j;
        if (bit >= 64 || ((m_Facts.channelMask >> bit) & 1u) == 0) continue;
        const KvtmDataPtr frame = ReceiveFrame(driver, board, j, true);
        if (!frame) return Frames::Failed;
        if (!decided) {
            const T1FrameMark mark =
                MarkT1Frame(frame->data.get(), static_cast<std::size_t>(frame->length), m_Facts.sequential);
            if (!mark.counts) {
                held.push_back(frame);
                continue;
            }
            const std::size_t key = static_cast<std::size_t>(board) * 16 + static_cast<std::size_t>(j);
            if (key < std::size(m_LastFrame) && m_bHaveLastFrame[key] && m_LastFrame[key].hash == mark.hash)
                return Frames::Repeated;
            decided = true;
            for (const KvtmDataPtr& h : held)
                if (!TakeFrame(driver, h, board, true)) return Frames::Failed;
            held.clear();
        }
        if (!TakeFrame(driver, frame, board, true)) return Frames::Failed;
    }
    // No frame with counts: whichever round they are, they add nothing.
    for (const KvtmDataPtr& h : held)
        if (!TakeFrame(driver, h, board, true)) return Frames::Failed;
    return Frames::Taken;
}

bool CPlrnT1Task::ReadEthFrame(CPlrnDeviceDriver& driver, KvtmData& frame, std::int32_t board,
                               std::int32_t channel) {
    const std::size_t want = static_cast<std::size_t>(frame.length);
    std::size_t joined = 0;
    if (driver.ReadT1FrameUntil(
            frame.data.get(), want, [this] { return Stopping() || !m_ptrDevice->IsConnected(); },
            WaitLimitMs(), &joined))
        return true;  // the record keeps its requested length (zero after the trailer)
    if (!Stopping()) EndOnPartialFrame(board, channel, joined, want);
    return false;
}

bool CPlrnT1Task::ReadUsbFrame(CPlrnDeviceDriver& driver, KvtmData& frame, std::int32_t board,
                               std::int32_t channel) {
    // A read ends early when a transfer runs out of time mid-frame (the
    // instrument was held up): the rest comes with the next read. A read
    // that brings nothing got no byte within its own bound.
    std::uint8_t* data = frame.data.get();
    const std::size_t want = static_cast<std::size_t>(frame.length);
    const auto deadline = Clock::now() + std::chrono::milliseconds(WaitLimitMs());
    std::size_t got = 0;
    std::size_t late = 0;  // bytes of late replies dropped before the frame
    for (;;) {
        std::uint32_t n = static_cast<std::uint32_t>(want - got);
        driver.ReadData(data + got, &n);
        got += n;
        if (const std::size_t replies = LeadingReplyBytes(data, got); replies > 0) {
            std::memmove(data, data + replies, got - replies);
            got -= replies;
            late += replies;
        }
        if (IsWholeT1Frame(data, got, want, m_Facts.sequential)) break;
        if (Stopping()) return false;
        if (n == 0 || InstrumentGone() || Clock::now() >= deadline) {
            EndOnPartialFrame(board, channel, got, want);
            return false;
        }
    }
    // A frame shorter than asked for has ended at its trailer.
    if (got < want) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (late > 0)
        WriteLogF("T1 frame of board %d channel %d: %zu bytes of late replies before it dropped", board,
                  channel, late);
    frame.length = static_cast<std::int32_t>(got);
    return true;
}

void CPlrnT1Task::EndOnPartialFrame(std::int32_t board, std::int32_t channel, std::size_t got,
                                    std::size_t want) {
    WriteLogF("T1 frame of board %d channel %d not read whole (%zu of %zu bytes); run ended", board, channel,
              got, want);
    NoteEnd(InstrumentFailure(), static_cast<std::uint64_t>(m_nTaskId));
}

bool CPlrnT1Task::ProcessFrame(const KvtmDataPtr& frame, std::int32_t board) {
    if (!frame || frame->origin != 1 || frame->length <= 0) return false;
    if (!m_ptrHistograms->AddFrame(board, frame->channel, m_Facts.timeWindowRes, frame->data.get(),
                                   static_cast<std::size_t>(frame->length)))
        return false;
    if (m_Writer.FileMode() == kFileModeBinary && m_Writer.IsOpen() && !m_bFilesEnded) {
        // Under 10 MiB free the run ends, as every recording does; the
        // frame at hand is kept in the histograms only (a frame may take
        // megabytes: the volume keeps its reserve).
        if (m_Writer.ApplyDiskRule()) {
            EndOnDiskRule();
            return true;
        }
        if (m_Writer.Write(frame->data.get(), static_cast<std::size_t>(frame->length)) < 0 ||
            (m_Writer.SegmentFull() && !OpenFile()))
            EndOnFileFailure();
    }
    return true;
}

void CPlrnT1Task::EndOnDiskRule() {
    if (m_bFilesEnded) return;
    m_bFilesEnded = true;
    WriteLogF("T1 run: less than 10 MiB free for %s; run ended", m_Writer.Directory().c_str());
    NoteEnd(RunEnd::DiskFull);
    Stop();
}

void CPlrnT1Task::EndOnFileFailure() {
    // A segment that cannot be made leaves the open file with the frames
    // so far; a write the system refused ends the writing for good. Either
    // way the run ends now, as a failed write of any recording does.
    const int error = m_Writer.CreateError() != 0 ? m_Writer.CreateError() : m_Writer.WriteError();
    if (error == 0) return;
    if (!m_bFilesEnded) NoteEnd(DataFileEnd(error), static_cast<std::uint64_t>(error));
    m_bFilesEnded = true;
    Stop();
}

bool CPlrnT1Task::OpenFile() {
    if (m_Writer.FileMode() == kFileModeNone) return true;
    if (!m_ptrDevice) return false;
    SegmentNameSpec spec;
    spec.fileMode = m_Writer.FileMode();
    spec.deviceName = m_ptrDevice->GetDeviceName();
    spec.serialNumber = m_ptrDevice->GetSerialNumber();
    spec.withSerial = ModelOf(m_Facts.deviceType).serialInFileName;
    spec.tag = "_T1_";
    spec.resolution = std::to_string(ResolutionCodeToPs(m_Facts.timeWindowRes));
    return m_Writer.OpenNext(spec);
}

void CPlrnT1Task::WriteHistogramText() {
    const TextHeaderSource h = HeaderSourceFromDevice(*m_ptrDevice);
    T1TextSource s;
    s.deviceName = h.deviceName;
    s.firmware = h.firmware;
    s.boardCount = m_Facts.boards;
    s.slots = m_Facts.slots;
    s.channelMask = m_Facts.channelMask;
    s.startFreqDiv = h.startFreqDiv;
    s.timeWindowRes = h.timeWindowRes;
    s.blockedWindow = h.blockedWindow[0];
    s.startThreshold = h.startThreshold;
    s.stopThreshold = h.stopThreshold;
    s.binCode = m_Facts.timeWindowRes;
    s.rows = m_Facts.sequential ? LoadBinCount(*m_ptrDevice) : kT1PairEntries;
    // The disk rule before each piece of text, as before each frame.
    auto write = [this](const char* data, std::size_t n) {
        if (m_bFilesEnded) return false;
        if (m_Writer.ApplyDiskRule()) {
            EndOnDiskRule();
            return false;
        }
        return m_Writer.Write(data, n) >= 0;
    };
    WriteT1Text(s, *m_ptrHistograms, write, nullptr);
}

}  // namespace plrn
