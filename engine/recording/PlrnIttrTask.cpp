#include "recording/PlrnIttrTask.h"

#include <algorithm>
#include <chrono>

#include "PlrnCommandTable.h"
#include "PlrnLog.h"
#include "model/PlrnDevice.h"
#include "recording/PlrnDataWords.h"

namespace plrn {

namespace {
// How long a resume waits for the paused stream's end word.
constexpr auto kPausedStreamEndWait = std::chrono::seconds(2);

const CPlrnRecordingTask::RunTexts kTexts = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "ITTR run: no end of data from the instrument in time; run ended",
    "ITTR run: block refused, stopping the instrument",
    "ITTR run: no end of data after the refused block",
};
}  // namespace

CPlrnIttrTask::CPlrnIttrTask(const TaskConfig& c, std::shared_ptr<CPlrnDevice> device)
    : CPlrnRecordingTask(c, std::move(device), c.ittrEndMode), m_nEndValue(c.ittrEndValue) {}

bool CPlrnIttrTask::Configure() {
    if (!m_ptrDevice || !m_ptrDriver) return false;
    CPlrnDeviceDriver& driver = *m_ptrDriver;
    const std::int32_t type = m_ptrDevice->GetDeviceType();
    const std::uint32_t boards =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(m_ptrDevice->BoardCount(), 8));
    if (IsRegisterSupported(regid::kIttrChannelEnable, type)) {
        const std::uint32_t w = ModelOf(type).slots;
        const std::uint64_t mask = m_ptrDevice->IttrChannelMask();
        for (std::uint32_t b = 0; b < boards; ++b) {
            const std::uint32_t shift = w * b;
            const std::uint32_t v = shift < 64 ? static_cast<std::uint32_t>((mask >> shift) & 0xFFFF) : 0;
            if (v == 0 || m_ptrDevice->IsBoardAbsent(static_cast<std::int32_t>(b))) continue;
            if (!driver.SetReg(regid::kIttrChannelEnable, v, static_cast<std::int32_t>(b), 0)) return false;
        }
    }
    bool ok = true;
    const std::uint32_t endValue = m_nEndMode == 1 ? static_cast<std::uint32_t>(m_nEndValue) : 0;
    for (std::uint32_t b = 0; b < boards; ++b) {
        if (!IsRegisterSupported(regid::kIttrEndCount, type)) continue;
        if (m_ptrDevice->IsBoardAbsent(static_cast<std::int32_t>(b))) continue;
        if (!driver.SetReg(regid::kIttrEndCount, endValue, static_cast<std::int32_t>(b), 0)) ok = false;
    }
    return ok;
}

SegmentNameSpec CPlrnIttrTask::SegmentSpec() {
    SegmentNameSpec spec = CPlrnRecordingTask::SegmentSpec();
    spec.tag = GetKind() == 'T' ? "_ITTR_T_" : "_ITTR_M_";
    return spec;
}

void CPlrnIttrTask::BeginPendingSegment(const KvtmDataPtr& block) {
    if (m_nResumeCount.load() <= m_nSegment) return;
    const bool headFirst = block && block->length >= 4 && words::IsIttrHeadWord(block->data.get());
    if (!m_bSegmentEnded.load() && !headFirst) return;  // the paused stream still drains
    ++m_nSegment;
    m_bSegmentEnded.store(false);
    m_Writer.ResetCounts();  // the next text write starts with a header
    OpenNewFile();
    m_Writer.RestartClock();
}

void CPlrnIttrTask::EndPausedSegment() {
    {
        std::lock_guard<std::mutex> lk(m_SegmentMutex);
        m_bSegmentEnded.store(true);
        m_nPausedEnded.fetch_add(1);
    }
    m_SegmentCond.notify_all();
}

void CPlrnIttrTask::WaitPausedStreamEnd() {
    const std::uint32_t pauses = m_nPauseCount.load();
    std::unique_lock<std::mutex> lk(m_SegmentMutex);
    const bool ended = m_SegmentCond.wait_for(lk, kPausedStreamEndWait, [&] {
        return m_nPausedEnded.load() >= pauses || m_bEndOfData.load() || m_State.load() == TS_FINISHED;
    });
    if (!ended) WriteLog("ITTR resume: the paused stream did not end in time");
}

bool CPlrnIttrTask::ProcessData(const KvtmDataPtr& block) {
    if (!block) return true;
    if (block->length % 4 != 0) {
        // Not whole words: the transfer went wrong.
        NoteEnd(RunEnd::TransferFailed, static_cast<std::uint64_t>(m_nTaskId));
        return false;
    }
    if (block->length == 0) return true;
    if (words::BlockEndsWithEndWord(block->data.get(), block->length)) {
        if (m_nPauseCount.load() > m_nSegment && !m_bSegmentEnded.load()) {
            EndPausedSegment();
        } else {
            m_bEndOfData.exchange(true);
        }
    }
    return StoreBlock(block);
}

std::int32_t CPlrnIttrTask::WriteText(const KvtmDataPtr& block) {
    if (!block || !m_ptrDevice) return -1;
    const auto range = IttrTextRange(block->data.get(), block->length);
    const auto header = GetKind() == 'T' ? WriteIttrTHeader : WriteIttrMHeader;
    const std::int64_t n = m_Writer.WriteText(
        header, [this] { return HeaderSourceFromDevice(*m_ptrDevice); }, block->data.get() + 4 * range.first,
        range.count,
        [this](const std::uint8_t* w, std::size_t k, char* out) {
            return FormatIttrWords(m_Decoder, w, k, out);
        });
    return static_cast<std::int32_t>(n);
}

void CPlrnIttrTask::Run() {
    if (!BeginRun(0, kTexts)) return;
    bool refused = false;
    KvtmDataPtr block;
    while (NextBlock(block)) {
        BeginPendingSegment(block);
        if (block) {
            if (!ProcessData(block)) {
                refused = true;
                break;
            }
            if (m_bMemoryData) PushMemoryData(block);
        }
        if (IsEndOfData()) break;
        // Stopped while paused, after the paused stream ended.
        if (m_bStopRequested.load() && m_bSegmentEnded.load() && m_nResumeCount.load() <= m_nSegment) break;
        ReportProgress(0);
    }
    EndRun(refused, kTexts);
    // A resume still waiting for a paused stream's end need wait no longer.
    { std::lock_guard<std::mutex> lk(m_SegmentMutex); }
    m_SegmentCond.notify_all();
}

namespace {
// A command whose send reports failure may still have reached a slow
// instrument: send it again (a repeated stop or start is ignored by an
// instrument already in that state) before giving up.
template <typename Send>
bool SendWithRetry(Send&& send, const char* what) {
    constexpr int kAttempts = 3;
    for (int i = 0; i < kAttempts; ++i) {
        if (send()) {
            if (i > 0) WriteLogF("ITTR %s: command sent on attempt %d", what, i + 1);
            return true;
        }
    }
    WriteLogF("ITTR %s: command not sent", what);
    return false;
}
}  // namespace

bool CPlrnIttrTask::Pause() {
    if (m_State.load() != TS_RUNNING) return false;
    m_bPaused.store(true);
    m_nPauseCount.fetch_add(1);
    // Even when no send reported success the command may have reached the
    // instrument: stay paused, so its end word closes the segment instead of
    // ending the run. An instrument that kept streaming loses nothing: its
    // data goes on into the current segment.
    SendWithRetry([this] { return StopDevice(); }, "pause");
    if (m_ptrDriver) m_ptrDriver->SetStreamPaused(true);
    std::int32_t expected = TS_RUNNING;
    m_State.compare_exchange_strong(expected, TS_PAUSED);
    return true;
}

bool CPlrnIttrTask::Resume() {
    if (m_State.load() != TS_PAUSED) return false;
    // A stopped run stays stopped: a start now would have no stop after it,
    // and its stream would reach the ending run's last file.
    if (m_bStopRequested.load()) return false;
    // An instrument that is still ending the paused stream may take a start
    // (and the next stop) as part of that stream: its end word comes first.
    WaitPausedStreamEnd();
    m_nResumeCount.fetch_add(1);
    if (m_ptrDriver) m_ptrDriver->SetStreamPaused(false);
    // As for the pause: the start may have arrived although no send
    // reported it, so the task resumes either way.
    SendWithRetry([this] { return StartDevice(); }, "resume");
    m_nElapsedMs.store(0);
    m_nOverdueTicks.store(0);
    // Each segment lasts the configured collection time: the elapsed time
    // restarts at 0, so the limit must not grow with every resume.
    m_nCollectTimeMs.store(static_cast<std::uint32_t>(m_Config.collectTimeMs));
    m_bEndReported.store(false);
    m_bPaused.store(false);
    std::int32_t expected = TS_PAUSED;
    m_State.compare_exchange_strong(expected, TS_RUNNING);
    return true;
}

bool CPlrnIttrTask::IsOwnHead(const std::uint8_t* word) {
    return words::IsStreamHead(word, GetKind() == 'M' ? words::kIttrMHeadWord : words::kIttrTHeadWord);
}

bool CPlrnIttrTask::ShouldContinue() {
    if (m_nEndMode == 0 && m_nElapsedMs.load() > m_nCollectTimeMs.load()) return false;
    return true;
}

bool CPlrnIttrTask::StartDevice() {
    const RegisterId id = GetKind() == 'T' ? regid::kIttrTStart : regid::kIttrMStart;
    return m_ptrDriver && m_ptrDriver->SendCmd(id, 0, 0);
}

bool CPlrnIttrTask::StopDevice() {
    const RegisterId id = GetKind() == 'T' ? regid::kIttrTStop : regid::kIttrMStop;
    return m_ptrDriver && m_ptrDriver->SendCmd(id, 0, 0);
}

}  // namespace plrn
