#include "recording/PlrnRecordingTask.h"

#include <cstring>
#include <utility>

#include "PlrnLog.h"
#include "model/PlrnDevice.h"
#include "recording/PlrnDataWords.h"

namespace plrn {

namespace {
void LogIf(const char* line) {
    if (line != nullptr) WriteLog(line);
}
}  // namespace

CPlrnRecordingTask::CPlrnRecordingTask(const TaskConfig& c, std::shared_ptr<CPlrnDevice> device,
                                       std::int32_t endMode)
    : CPlrnTask(c),
      m_bMemoryData(c.memoryData),
      m_ptrDevice(device ? std::move(device) : LookupDevice(c.index)),
      m_ptrDriver(m_ptrDevice ? m_ptrDevice->Driver() : nullptr),
      m_nEndMode(endMode),
      m_Writer(c.directory, c.fileMode, CPlrnSegmentWriter::Split{c.cutMode, c.maxFileSize, c.splitValue}) {}

CPlrnRecordingTask::~CPlrnRecordingTask() {
    UnsubscribeTicks();
    // Only a receive side this task started and left running: the transport
    // may serve a later run by the time the last reference goes.
    if (m_bRecvOpen.load() && m_ptrDriver) m_ptrDriver->StopRecv();
}

void CPlrnRecordingTask::OnTimer(std::uint32_t elapsedMs) {
    std::uint32_t elapsed = m_nElapsedMs.load();
    if (!m_bPaused.load()) elapsed = m_nElapsedMs.fetch_add(elapsedMs) + elapsedMs;
    if (m_nEndMode == 0 && elapsed > m_nCollectTimeMs.load()) m_nOverdueTicks.fetch_add(1);
    if (LimitReached()) m_nOverdueTicks.fetch_add(1);
    if (m_bStopRequested.load()) m_nOverdueTicks.fetch_add(1);
}

void CPlrnRecordingTask::Stop() {
    // The request stays: a run still starting sends the stop itself once the
    // instrument was started (see BeginRun). Of the two stores below and the
    // two in BeginRun at least one side sees the other's, so the stop command
    // follows the start command either way.
    m_bStopRequested.store(true);
    m_bRunning.store(false);
    if (DeviceStarted()) {
        m_nStopSentMs.store(NowTicks() / 10000);
        StopDevice();
    }
    m_StopTick.store(NowTicks());
}

void CPlrnRecordingTask::StopAgainIfUnanswered() {
    // Over Ethernet a stop is a datagram that may be lost: an instrument
    // that streams on without its end word this long after the stop is
    // told again (a stop to a stopped instrument changes nothing).
    if (!m_bStopRequested.load() || !DeviceStarted() || m_bEndOfData.load() ||
        m_ptrDriver->GetLinkKind() != kLinkEthernet || m_nStopResends >= kStopResends)
        return;
    const std::int64_t sent = m_nStopSentMs.load();
    const std::int64_t now = NowTicks() / 10000;
    if (sent == 0 || now - sent < kStopAgainMs) return;
    ++m_nStopResends;
    WriteLogF("Run: no end of the stream %lld ms after the stop; stop sent again",
              static_cast<long long>(now - sent));
    m_nStopSentMs.store(now);
    StopDevice();
}

bool CPlrnRecordingTask::IsEndOfData() {
    return m_bEndOfData.load() || m_nOverdueTicks.load() > kEndWordOverdueTicks;
}

std::uint64_t CPlrnRecordingTask::GetCollectTimes() {
    if (m_bRunning.load()) m_StopTick.store(NowTicks());
    const std::int64_t ms = (m_StopTick.load() - m_StartTick.load()) / 10000;
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

std::string CPlrnRecordingTask::GetFileName() { return m_Writer.FileName(); }

SegmentNameSpec CPlrnRecordingTask::SegmentSpec() {
    SegmentNameSpec spec;
    spec.fileMode = m_Writer.FileMode();
    spec.namedFile = m_Config.namedFile != 0;
    spec.baseName = m_Config.baseName;
    spec.maxFileSize = m_Config.maxFileSize;
    spec.deviceName = m_ptrDevice->GetDeviceName();
    spec.serialNumber = m_ptrDevice->GetSerialNumber();
    return spec;
}

bool CPlrnRecordingTask::OpenNewFile() {
    if (m_Writer.FileMode() == kFileModeNone) return true;
    if (!m_ptrDevice) return false;
    if (m_Writer.OpenNext(SegmentSpec())) return true;
    if (const int error = m_Writer.CreateError()) {
        // As a failed write: the run ends and the instrument is stopped;
        // the file that is open takes the stream up to its end word.
        NoteEnd(DataFileEnd(error), static_cast<std::uint64_t>(error));
        if (!m_bStopRequested.load()) Stop();
        return m_Writer.IsOpen();
    }
    OnWriteFailure();
    return false;
}

std::int64_t CPlrnRecordingTask::WriteRaw(const KvtmDataPtr& block) {
    return m_Writer.Write(block->data.get(), static_cast<std::size_t>(block->length));
}

bool CPlrnRecordingTask::StoreBlock(const KvtmDataPtr& block) {
    if (m_Writer.FileMode() == kFileModeNone) return true;
    if (m_Writer.WriteFailed()) {
        // Nothing more goes into the files: the blocks until the end word
        // are only counted.
        m_nUnwrittenBytes += static_cast<std::uint64_t>(block->length);
        return true;
    }
    if (!m_Writer.IsOpen()) {
        NoteEnd(RunEnd::WriteFailed);
        return false;
    }
    if (m_Writer.ApplyDiskRule()) OnDiskRule();  // the block at hand is still written
    if (m_Writer.FileMode() == kFileModeBinary) {
        WriteRaw(block);
    } else if (m_Writer.FileMode() == kFileModeText) {
        WriteText(block);
    } else {
        return true;
    }
    if (OnWriteFailure()) return true;
    if (!m_Writer.SegmentFull() || OpenNewFile()) return true;
    return OnWriteFailure();  // the full segment's last bytes could not be written
}

bool CPlrnRecordingTask::OnWriteFailure() {
    if (!m_Writer.WriteFailed()) return false;
    if (!m_bWriteFailureSeen) {
        // As on a full disk: the instrument is stopped and the run ends
        // with its end word.
        m_bWriteFailureSeen = true;
        const int error = m_Writer.WriteError();
        NoteEnd(DataFileEnd(error), static_cast<std::uint64_t>(error));
        if (!m_bStopRequested.load()) Stop();
    }
    return true;
}

void CPlrnRecordingTask::OnDiskRule() {
    if (!m_bDiskRuleSeen) {
        m_bDiskRuleSeen = true;
        WriteLogF("Run: less than 10 MiB free for %s; stopping the instrument", m_Writer.Directory().c_str());
        NoteEnd(RunEnd::DiskFull);
    }
    Stop();
}

RunEnd CPlrnRecordingTask::InstrumentFailure() {
    return m_ptrDevice && m_ptrDevice->IsConnected() ? RunEnd::TransferFailed : RunEnd::InstrumentLost;
}

bool CPlrnRecordingTask::BeginRun(std::int32_t recvMode, const RunTexts& texts) {
    if (!m_ptrDevice || !m_ptrDriver) {
        WriteLog("Run no device");
        NoteEnd(RunEnd::InstrumentLost, static_cast<std::uint64_t>(m_nTaskId));
        FinishRun(false);
        return false;
    }
    auto fail = [this](const char* line) {
        LogIf(line);
        // A step the instrument did not take.
        NoteEnd(InstrumentFailure(), static_cast<std::uint64_t>(m_nTaskId));
        // A run that never started leaves no empty file behind.
        m_Writer.DiscardEmpty();
        FinishRun(false);
        return false;
    };
    if (!OpenNewFile()) {
        // The first file could not be made: noted as a write failure.
        LogIf(texts.openFailed);
        m_Writer.DiscardEmpty();
        FinishRun(true);
        return false;
    }
    if (!Configure()) return fail(texts.configureFailed);
    // Blocks left over from an earlier run must not reach this one.
    m_ptrDriver->ClearBlocks();
    if (!StartDevice()) return fail(texts.startFailed);
    MarkDeviceStarted();
    // Stopped while starting: the stop command goes after the start command.
    if (m_bStopRequested.load()) StopDevice();
    m_StartTick.store(NowTicks());
    m_StopTick.store(m_StartTick.load());
    if (!m_ptrDriver->StartRecv(recvMode)) {
        LogIf(texts.receiveFailed);
        StopDevice();
        return fail(nullptr);
    }
    m_bRecvOpen.store(true);
    m_bRunning.store(!m_bStopRequested.load());
    m_State.store(TS_RUNNING);
    SubscribeTicks();
    m_Writer.RestartClock();
    return true;
}

bool CPlrnRecordingTask::NextBlock(KvtmDataPtr& block) {
    StopAgainIfUnanswered();
    if (m_ptrDriver->PopBlock(block)) {
        block = SkipStale(std::move(block));
        return true;
    }
    block.reset();
    if (!m_ptrDriver->IsRecving()) return false;
    if (m_ptrDriver->IsFailed()) {
        // The instrument stopped answering: nothing more comes.
        NoteEnd(RunEnd::InstrumentLost, static_cast<std::uint64_t>(m_nTaskId));
        return false;
    }
    if (!m_ptrDriver->AskIfQuiet(kQuietAskMs)) {
        // A stream gone quiet, and the instrument did not answer the
        // question either: asked again at the next turn, until it answers or
        // counts as not answering (the check above ends the run then).
        return true;
    }
    if (m_ptrDriver->ReceiveFailed()) {
        // The transport keeps trying, but nothing comes through: the run
        // ends (the instrument is told to stop).
        NoteEnd(RunEnd::TransferFailed, static_cast<std::uint64_t>(m_nTaskId));
        if (!m_bStopRequested.load()) Stop();
        return false;
    }
    m_Writer.FlushIfDirty();
    OnWriteFailure();
    if (m_ptrDriver->PopBlock(block, kBlockWait)) block = SkipStale(std::move(block));
    return true;
}

KvtmDataPtr CPlrnRecordingTask::SkipStale(KvtmDataPtr block) {
    if (m_bHeadSeen || !block) return block;
    const std::uint8_t* data = block->data.get();
    const std::int32_t length = block->length;
    for (std::int32_t at = 0; at + 4 <= length; at += 4) {
        if (!IsOwnHead(data + at)) continue;
        m_bHeadSeen = true;
        if (at > 0) {
            m_nStaleBytes += static_cast<std::uint64_t>(at);
            auto rest =
                std::make_shared<KvtmData>(KvtmData::FilledByMaker{}, block->deviceIndex, length - at);
            std::memcpy(rest->data.get(), data + at, static_cast<std::size_t>(length - at));
            block = std::move(rest);
        }
        ReportStale();
        return block;
    }
    m_nStaleBytes += static_cast<std::uint64_t>(length > 0 ? length : 0);
    return nullptr;
}

void CPlrnRecordingTask::ReportStale() {
    if (m_nStaleBytes == 0 || m_bStaleReported) return;
    m_bStaleReported = true;
    WriteLogF("Run: %llu bytes before the stream's head dropped as stale (%s)",
              static_cast<unsigned long long>(m_nStaleBytes), m_Writer.FilePath().c_str());
}

void CPlrnRecordingTask::StopAfterRefusal(const RunTexts& texts) {
    LogIf(texts.refused);
    if (!m_bStopRequested.load()) Stop();  // else a stop was sent already
    if (m_bEndOfData.load()) {
        // The stream has already ended: only leftovers to drop.
        m_ptrDriver->ClearBlocks();
    } else if (!DrainStream(*m_ptrDriver, kDrainLimitMs)) {
        LogIf(texts.noEndAfterRefusal);
    }
}

void CPlrnRecordingTask::CloseWithEndWord() {
    // Only a raw file that still takes bytes; the transport of a stream that
    // it gave up on (or lost) queues an end word of its own, which has been
    // written then. A file that holds nothing stays empty.
    if (m_Writer.FileMode() != kFileModeBinary || !m_Writer.IsOpen() || m_Writer.WriteFailed() ||
        m_Writer.FileBytes() == 0)
        return;
    if (m_Writer.Write(words::kEndOfDataBytes, 4) == 4) m_bEndOfData.store(true);
}

void CPlrnRecordingTask::TakeTail() {
    KvtmDataPtr block;
    while (!m_bEndOfData.load() && m_ptrDriver->PopBlock(block)) {
        block = SkipStale(std::move(block));
        if (!block) continue;
        if (m_bMemoryData) PushMemoryData(block);
        if (!ProcessData(block)) break;
    }
}

void CPlrnRecordingTask::EndRun(bool refused, const RunTexts& texts) {
    const bool endWordOverdue =
        !refused && !m_bEndOfData.load() && m_nOverdueTicks.load() > kEndWordOverdueTicks;
    if (endWordOverdue) LogIf(texts.noEndInTime);
    UnsubscribeTicks();
    if (refused) StopAfterRefusal(texts);
    m_ptrDriver->StopRecv();
    m_bRecvOpen.store(false);
    if (!refused && !m_bEndOfData.load()) TakeTail();
    ReportStale();
    // Why the stream ended, where the task knows it: its instrument went
    // away, or the transport gave up on it; else its own end word, unasked,
    // met the run's end condition (the instrument's own limit).
    if (!m_ptrDevice->IsConnected()) {
        NoteEnd(RunEnd::InstrumentLost, static_cast<std::uint64_t>(m_nTaskId));
    } else if (m_ptrDriver->ReceiveFailed()) {
        NoteEnd(RunEnd::TransferFailed, static_cast<std::uint64_t>(m_nTaskId));
    } else if (endWordOverdue && !m_bEndOfData.load()) {
        // The instrument never closed its stream (an Ethernet instrument
        // that went silent, or one that lost the stop): what it sent last
        // may be missing.
        NoteEnd(RunEnd::TransferFailed, static_cast<std::uint64_t>(m_nTaskId));
    } else if (m_bEndOfData.load() && !m_bStopRequested.load()) {
        NoteEnd(RunEnd::Condition);
    }
    if (IsFailure(EndReason().reason) && !m_bEndOfData.load()) CloseWithEndWord();
    StopWorkers();
    m_Writer.Close();
    if (m_nUnwrittenBytes > 0) {
        WriteLogF("Run: %llu bytes received after the write error not written (%s)",
                  static_cast<unsigned long long>(m_nUnwrittenBytes), m_Writer.FilePath().c_str());
    }
    FinishRun(m_Writer.IsOutOfDisk());
}

}  // namespace plrn
