#include "recording/PlrnIttrTask.h"

#include <algorithm>

#include "PlrnCommandTable.h"
#include "PlrnLog.h"
#include "model/PlrnDevice.h"
#include "recording/PlrnDataWords.h"
#include "recording/PlrnRecordingCommon.h"

namespace plrn {

CPlrnIttrTask::CPlrnIttrTask(const TaskConfig& c, std::shared_ptr<CPlrnDevice> device)
    : CPlrnTask(c),
      m_bMemoryData(c.memoryData),
      m_ptrDevice(device ? std::move(device) : LookupDevice(c.index)),
      m_nEndMode(c.ittrEndMode),
      m_nFileMode(c.fileMode),
      m_nCutMode(c.cutMode),
      m_nEndValue(c.ittrEndValue),
      m_nMaxFileSize(c.maxFileSize),
      m_nSplitMs(c.splitValue),
      m_strDir(c.directory),
      m_strBaseName(c.baseName),
      m_bNamedFile(c.namedFile),
      m_Files(c.directory) {
    if (m_nFileMode == kFileModeText) {
        m_pTextBuf.reset(new char[kTextBufferBytes]);
        m_nTextBufSize = static_cast<std::int32_t>(kTextBufferBytes);
    }
}

CPlrnIttrTask::~CPlrnIttrTask() {
    UnsubscribeTicks();
    // Only a receive side this task started and left running: the transport
    // may serve a later run by the time the last reference goes.
    if (m_bRecvOpen.load() && m_ptrDevice && m_ptrDevice->m_ptrDeviceDriver) {
        m_ptrDevice->m_ptrDeviceDriver->StopRecv();
    }
}

void CPlrnIttrTask::OnTimer(std::uint32_t elapsedMs) {
    std::uint32_t elapsed = m_nElapsedMs.load();
    if (!m_bPaused.load()) elapsed = m_nElapsedMs.fetch_add(elapsedMs) + elapsedMs;
    if (m_nEndMode == 0 && elapsed > m_nCollectTimeMs.load()) m_nOverdueTicks.fetch_add(1);
    if (!m_bRunning.load()) m_nOverdueTicks.fetch_add(1);
}

bool CPlrnIttrTask::Configure() {
    if (!m_ptrDevice || !m_ptrDevice->m_ptrDeviceDriver) return false;
    CPlrnDeviceDriver& driver = *m_ptrDevice->m_ptrDeviceDriver;
    const std::int32_t type = m_ptrDevice->GetDeviceType();
    const std::uint32_t boards =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(m_ptrDevice->m_nBoardCount, 8));
    if (IsRegisterSupported(regid::kIttrChannelEnable, type)) {
        const std::uint32_t w = ModelOf(type).slots;
        const std::uint64_t mask = m_ptrDevice->m_IttrChannelMask.load();
        for (std::uint32_t b = 0; b < boards; ++b) {
            const std::uint32_t shift = w * b;
            const std::uint32_t v = shift < 64 ? static_cast<std::uint32_t>((mask >> shift) & 0xFFFF) : 0;
            if (v != 0 && !driver.SetReg(regid::kIttrChannelEnable, v, static_cast<std::int32_t>(b), 0))
                return false;
        }
    }
    bool ok = true;
    const std::uint32_t endValue = m_nEndMode == 1 ? static_cast<std::uint32_t>(m_nEndValue) : 0;
    for (std::uint32_t b = 0; b < boards; ++b) {
        if (!IsRegisterSupported(regid::kIttrEndCount, type)) continue;
        if (!driver.SetReg(regid::kIttrEndCount, endValue, static_cast<std::int32_t>(b), 0)) ok = false;
    }
    return ok;
}

bool CPlrnIttrTask::OpenNewFile() {
    if (m_nFileMode == kFileModeNone) return true;
    if (!m_ptrDevice) return false;
    SegmentNameSpec spec =
        NameSpecForDevice(*m_ptrDevice, m_nFileMode, m_bNamedFile != 0, m_strBaseName, m_nMaxFileSize);
    spec.tag = GetKind() == 'T' ? "_ITTR_T_" : "_ITTR_M_";
    if (m_Files.OpenNext(spec) == CPlrnDataFileSet::OpenResult::MissingFolder) {
        Stop();
        return false;
    }
    return true;
}

void CPlrnIttrTask::BeginPendingSegment(const KvtmDataPtr& block) {
    if (m_nResumeCount.load() <= m_nSegment) return;
    const bool headFirst = block && block->length >= 4 && words::IsIttrHeadWord(block->data.get());
    if (!m_bSegmentEnded.load() && !headFirst) return;  // the paused stream still drains
    ++m_nSegment;
    m_bSegmentEnded.store(false);
    m_nFileBytes.store(0);
    m_nTotalBytes.store(0);  // the next text write starts with a header
    OpenNewFile();
    m_FileStartTick = NowTicks();
}

bool CPlrnIttrTask::ProcessData(const KvtmDataPtr& block) {
    if (!block) return true;
    if (block->length % 4 != 0) return false;
    if (block->length == 0) return true;
    if (words::BlockEndsWithEndWord(block->data.get(), block->length)) {
        if (m_nPauseCount.load() > m_nSegment && !m_bSegmentEnded.load()) {
            m_bSegmentEnded.store(true);  // stopped for a pause
        } else {
            m_bEndOfData.exchange(true);
        }
    }
    if (m_nFileMode == kFileModeNone) return true;
    if (!m_Files.IsOpen()) return false;

    ApplyDiskSpaceRule(m_strDir, m_bOutOfDisk, [this] { Stop(); });

    std::int64_t n;
    if (m_nFileMode == kFileModeBinary) {
        n = m_Files.Write(block->data.get(), static_cast<std::size_t>(block->length));
    } else if (m_nFileMode == kFileModeText) {
        n = WriteText(block);
    } else {
        return true;
    }
    if (n >= 0) {
        m_nFileBytes.fetch_add(static_cast<std::uint64_t>(n));
        m_nTotalBytes.fetch_add(static_cast<std::uint64_t>(n));
    }

    if (m_nCutMode == kCutModeTime) {
        m_LastWriteTick = NowTicks();
        if ((m_LastWriteTick - m_FileStartTick) / 10000 >= m_nSplitMs) {
            if (!OpenNewFile()) return false;
            m_FileStartTick = m_LastWriteTick;
        }
    } else if (m_nFileBytes.load() > m_nMaxFileSize) {
        if (!OpenNewFile()) return false;
        m_nFileBytes.store(0);
    }
    return true;
}

std::int32_t CPlrnIttrTask::WriteTextWith(const KvtmDataPtr& block, HeaderFn header) {
    if (!block || !m_pTextBuf || !m_ptrDevice) return -1;
    char* buf = m_pTextBuf.get();
    const std::size_t cap = static_cast<std::size_t>(m_nTextBufSize);
    std::size_t used = 0;
    if (m_nTotalBytes.load() == 0) {
        const std::int32_t h = header(HeaderSourceFromDevice(*m_ptrDevice), buf, cap);
        if (h < 0) return -1;
        used = static_cast<std::size_t>(h);
    }
    const auto range = IttrTextRange(block->data.get(), block->length);
    const std::uint8_t* words = block->data.get() + 4 * range.first;
    std::size_t left = range.count;
    std::int64_t written = 0;
    do {
        const std::size_t take = std::min(left, (cap - used) / kMaxTextPerWord);
        used += FormatIttrWords(m_Decoder, words, take, buf + used);
        words += 4 * take;
        left -= take;
        if (used > 0) {
            if (m_Files.Write(buf, used) < 0) return -1;
            written += static_cast<std::int64_t>(used);
        }
        used = 0;
    } while (left > 0);
    return static_cast<std::int32_t>(std::min<std::int64_t>(written, 0x7FFFFFFF));
}

void CPlrnIttrTask::Run() {
    if (!m_ptrDevice || !m_ptrDevice->m_ptrDeviceDriver) {
        WriteLog("Run no device");
        FinishRun(false);
        return;
    }
    CPlrnDeviceDriver& driver = *m_ptrDevice->m_ptrDeviceDriver;
    if (!OpenNewFile() || !Configure()) {
        m_Files.Close();
        FinishRun(false);
        return;
    }
    driver.m_DataQueue.clear();  // nothing of an earlier run
    if (!StartDevice()) {
        m_Files.Close();
        FinishRun(false);
        return;
    }
    MarkDeviceStarted();
    m_StartTick.store(NowTicks());
    m_StopTick.store(m_StartTick.load());
    if (!driver.StartRecv(0)) {
        StopDevice();
        m_Files.Close();
        FinishRun(false);
        return;
    }
    m_bRecvOpen.store(true);
    m_bRunning.store(true);
    m_State.store(TS_RUNNING);
    SubscribeTicks();
    m_FileStartTick = NowTicks();

    bool refused = false;
    IdleBackoff idle;
    for (;;) {
        KvtmDataPtr block;
        if (driver.m_DataQueue.try_pop(block)) {
            idle.Reset();
            BeginPendingSegment(block);
            if (!ProcessData(block)) {
                refused = true;
                break;
            }
            if (m_bMemoryData && block) PushMemoryData(block);
        } else {
            if (!driver.IsRecving()) break;
            m_Files.FlushIfDirty();
            BeginPendingSegment(nullptr);
            idle.Wait();
        }
        if (IsEndOfData()) break;
        // Stopped while paused, after the paused stream ended.
        if (!m_bRunning.load() && m_bSegmentEnded.load() && m_nResumeCount.load() <= m_nSegment) break;
        ReportProgress(0);
    }
    if (!refused && !m_bEndOfData.load() && m_nOverdueTicks.load() > kEndWordOverdueTicks) {
        WriteLog("ITTR run: no end of data from the instrument in time; run ended");
    }

    UnsubscribeTicks();
    if (refused) {
        WriteLog("ITTR run: block refused, stopping the instrument");
        if (m_bRunning.load()) Stop();  // else a stop was sent already
        if (m_bEndOfData.load()) {
            driver.m_DataQueue.clear();
        } else if (!DrainStream(driver, kDrainLimitMs)) {
            WriteLog("ITTR run: no end of data after the refused block");
        }
    }
    driver.StopRecv();
    m_bRecvOpen.store(false);
    m_Files.Close();
    FinishRun(m_bOutOfDisk.load());
}

void CPlrnIttrTask::Stop() {
    m_bRunning.store(false);
    StopDevice();
    m_StopTick.store(NowTicks());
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
    std::int32_t expected = TS_RUNNING;
    m_State.compare_exchange_strong(expected, TS_PAUSED);
    return true;
}

bool CPlrnIttrTask::Resume() {
    if (m_State.load() != TS_PAUSED) return false;
    m_nResumeCount.fetch_add(1);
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

bool CPlrnIttrTask::ShouldContinue() {
    if (m_nEndMode == 0 && m_nElapsedMs.load() > m_nCollectTimeMs.load()) return false;
    return true;
}

bool CPlrnIttrTask::IsEndOfData() {
    return m_bEndOfData.load() || m_nOverdueTicks.load() > kEndWordOverdueTicks;
}

std::uint64_t CPlrnIttrTask::GetCollectTimes() {
    if (m_bRunning.load()) m_StopTick.store(NowTicks());
    const std::int64_t ms = (m_StopTick.load() - m_StartTick.load()) / 10000;
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

std::string CPlrnIttrTask::GetFileName() { return m_Files.FileName(); }

bool CPlrnIttrTask::SendModeCommand(std::uint32_t id) {
    return m_ptrDevice && m_ptrDevice->m_ptrDeviceDriver && m_ptrDevice->m_ptrDeviceDriver->SendCmd(id, 0, 0);
}

bool CPlrnITTRTTask::StopDevice() { return SendModeCommand(regid::kIttrTStop); }
bool CPlrnITTRTTask::StartDevice() { return SendModeCommand(regid::kIttrTStart); }
std::int32_t CPlrnITTRTTask::WriteText(const KvtmDataPtr& block) {
    return WriteTextWith(block, WriteIttrTHeader);
}

bool CPlrnITTRMTask::StopDevice() { return SendModeCommand(regid::kIttrMStop); }
bool CPlrnITTRMTask::StartDevice() { return SendModeCommand(regid::kIttrMStart); }
std::int32_t CPlrnITTRMTask::WriteText(const KvtmDataPtr& block) {
    return WriteTextWith(block, WriteIttrMHeader);
}

}  // namespace plrn
