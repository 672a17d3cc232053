#include "recording/PlrnTTTRTask.h"

#include <algorithm>
#include <cstring>

#include "PlrnCommandTable.h"
#include "PlrnLog.h"
#include "model/PlrnDevice.h"
#include "recording/PlrnDataWords.h"
#include "recording/PlrnRecordingCommon.h"

namespace plrn {

CPlrnTTTRTask::CPlrnTTTRTask(const TaskConfig& c, std::shared_ptr<CPlrnDevice> device)
    : CPlrnTask(c),
      m_bMemoryData(c.memoryData),
      m_ptrDevice(device ? std::move(device) : LookupDevice(c.index)),
      m_nEndMode(c.tttrEndMode),
      m_nFileMode(c.fileMode),
      m_nCutMode(c.cutMode),
      m_strDir(c.directory),
      m_strBaseName(c.baseName),
      m_bNamedFile(c.namedFile),
      m_nEventLimit(c.eventLimit),
      m_nMaxFileSize(c.maxFileSize),
      m_nSplitMs(c.splitValue),
      m_Files(c.directory) {
    const ModelTraits& model = ModelOf(m_ptrDevice ? m_ptrDevice->GetDeviceType() : 0);
    m_bTagWords = model.countsEvents;
    m_bPackages = model.packageStream;
    // Package streams are always stored raw.
    if (m_bPackages && m_nFileMode != kFileModeNone) m_nFileMode = kFileModeBinary;
    if (m_nFileMode == kFileModeText) {
        m_pTextBuf.reset(new char[kTextBufferBytes]);
        m_nTextBufSize = static_cast<std::int32_t>(kTextBufferBytes);
    }
}

CPlrnTTTRTask::~CPlrnTTTRTask() {
    UnsubscribeTicks();
    // Only a receive side this task started and left running: the transport
    // may serve a later run by the time the last reference goes.
    if (m_bRecvOpen.load() && m_ptrDevice && m_ptrDevice->m_ptrDeviceDriver) {
        m_ptrDevice->m_ptrDeviceDriver->StopRecv();
    }
}

void CPlrnTTTRTask::OnTimer(std::uint32_t elapsedMs) {
    std::uint32_t elapsed = m_nElapsedMs.load();
    if (!m_bPaused.load()) elapsed = m_nElapsedMs.fetch_add(elapsedMs) + elapsedMs;
    if (m_nEndMode == 0 && elapsed > m_nCollectTimeMs.load()) m_nOverdueTicks.fetch_add(1);
    if (m_bTagWords && m_nEndMode == 1 && m_nEventCount.load() >= m_nEventLimit) m_nOverdueTicks.fetch_add(1);
    if (!m_bRunning.load()) m_nOverdueTicks.fetch_add(1);
}

bool CPlrnTTTRTask::Configure() {
    if (!m_ptrDevice || !m_ptrDevice->m_ptrDeviceDriver) return false;
    const std::int32_t type = m_ptrDevice->GetDeviceType();
    if (IsRegisterSupported(regid::kTttrBoardEnable, type)) {
        if (!m_ptrDevice->m_ptrDeviceDriver->SetReg(regid::kTttrBoardEnable,
                                                    m_ptrDevice->m_TttrBoardEnable.load(), 0, 0)) {
            WriteLog("Configure StoreTttrBoardEnableStatus Error");
            return false;
        }
    }
    if (!m_ptrDevice->StoreTttRChannelEnableStatus() && !m_ptrDevice->StoreTttRChannelEnableStatus()) {
        WriteLog("Configure StoreTttRChannelEnableStatus Error");
        return false;
    }
    return true;
}

bool CPlrnTTTRTask::OpenNewFile() {
    if (m_nFileMode == kFileModeNone) return true;
    if (!m_ptrDevice) return false;
    SegmentNameSpec spec =
        NameSpecForDevice(*m_ptrDevice, m_nFileMode, m_bNamedFile != 0, m_strBaseName, m_nMaxFileSize);
    const std::int32_t type = m_ptrDevice->GetDeviceType();
    const std::int32_t kind = GetKind();
    spec.tag = kind == 2 ? "_T2_" : "_T3_";
    spec.resolution = TttrNameResolution(kind, type, m_ptrDevice->m_TimeWindowRes[0].load());
    spec.withSerial = ModelOf(type).serialInFileName;
    if (m_Files.OpenNext(spec) == CPlrnDataFileSet::OpenResult::MissingFolder) {
        Stop();
        return false;
    }
    return true;
}

std::int32_t CPlrnTTTRTask::SaveBinary(const KvtmDataPtr& block) {
    if (!block || block->length <= 0) {
        WriteLog("SaveBinary data is nullptr");
        return -1;
    }
    if (m_Files.Write(block->data.get(), static_cast<std::size_t>(block->length)) < 0) {
        WriteLog("SaveBinary length=0");
        return -1;
    }
    return block->length;
}

std::int32_t CPlrnTTTRTask::CountEvents(KvtmDataPtr& block) {
    if (!block || block->length % 4 != 0) return -1;
    const std::uint8_t* data = block->data.get();
    const auto range = words::TttrRecordWords(data, block->length);
    if (range.endWord) m_bEndOfData.store(true);
    if (!m_bTagWords) return 0;
    std::uint64_t count = m_nEventCount.load();
    for (std::size_t i = range.first; i < range.first + range.count; ++i) {
        if ((data[4 * i] & 0x80) != 0) continue;
        ++count;
        if (count >= m_nEventLimit) {
            // Cut after this event and close the stream with the end word.
            // The received block may be shared (memory data), so the cut
            // goes into a private copy with room for the end word.
            const std::size_t keep = 4 * (i + 1);
            auto cut = std::make_shared<KvtmData>(block->deviceIndex, static_cast<std::int32_t>(keep + 4));
            cut->origin = block->origin;
            std::memcpy(cut->data.get(), data, keep);
            std::memcpy(cut->data.get() + keep, words::kEndOfDataBytes, 4);
            block = std::move(cut);
            break;
        }
    }
    m_nEventCount.store(count);
    return 0;
}

bool CPlrnTTTRTask::ProcessData(const KvtmDataPtr& received) {
    if (!received) return true;
    if (received->length % 4 != 0) return false;
    if (received->length == 0) return true;  // nothing to test or write
    KvtmDataPtr block = received;
    if (words::BlockEndsWithEndWord(block->data.get(), block->length)) m_bEndOfData.store(true);

    if (m_nEndMode == 1) {
        if (m_bTagWords && m_nEventCount.load() >= m_nEventLimit) return true;  // past the limit: dropped
        if (CountEvents(block) < 0) return false;
    }

    if (!m_Files.IsOpen()) {
        // Memory-only recording: nothing to write, the run goes on.
        return m_nFileMode == kFileModeNone;
    }

    ApplyDiskSpaceRule(m_strDir, m_bOutOfDisk, [this] { Stop(); });

    std::int32_t n;
    if (m_bPackages || m_nFileMode == kFileModeBinary) {
        n = SaveBinary(block);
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

template <typename FormatFn>
std::int32_t CPlrnTTTRTask::WriteTextWith(const KvtmDataPtr& block, HeaderFn header, FormatFn&& format) {
    if (!block || !m_pTextBuf || !m_ptrDevice) return -1;
    char* buf = m_pTextBuf.get();
    const std::size_t cap = static_cast<std::size_t>(m_nTextBufSize);
    std::size_t used = 0;
    if (m_nTotalBytes.load() == 0) {
        const std::int32_t h = header(HeaderSourceFromDevice(*m_ptrDevice), buf, cap);
        if (h < 0) return -1;
        used = static_cast<std::size_t>(h);
    }
    const auto range = TttrTextRange(block->data.get(), block->length);
    const std::uint8_t* words = block->data.get() + 4 * range.first;
    std::size_t left = range.count;
    std::int64_t written = 0;
    do {
        // As many words as surely fit behind what the buffer holds.
        const std::size_t room = (cap - used) / kMaxTextPerWord;
        const std::size_t take = std::min(left, room);
        used += format(words, take, buf + used);
        words += 4 * take;
        left -= take;
        if (used > 0) {
            if (m_Files.Write(buf, used) < 0) {
                WriteLog("WriteText write Error");
                return -1;
            }
            written += static_cast<std::int64_t>(used);
        }
        used = 0;
    } while (left > 0);
    return static_cast<std::int32_t>(std::min<std::int64_t>(written, 0x7FFFFFFF));
}

void CPlrnTTTRTask::StopAfterRefusal() {
    WriteLog("Run: block refused, stopping the instrument");
    if (m_bRunning.load()) Stop();  // else a stop was sent already
    if (m_bEndOfData.load()) {
        // The stream has already ended: only leftovers to drop.
        if (m_ptrDevice && m_ptrDevice->m_ptrDeviceDriver)
            m_ptrDevice->m_ptrDeviceDriver->m_DataQueue.clear();
        return;
    }
    if (m_ptrDevice && m_ptrDevice->m_ptrDeviceDriver) {
        if (!DrainStream(*m_ptrDevice->m_ptrDeviceDriver, kDrainLimitMs)) {
            WriteLog("Run: no end of data after the refused block");
        }
    }
}

void CPlrnTTTRTask::Run() {
    if (!m_ptrDevice || !m_ptrDevice->m_ptrDeviceDriver) {
        WriteLog("Run no device");
        FinishRun(false);
        return;
    }
    CPlrnDeviceDriver& driver = *m_ptrDevice->m_ptrDeviceDriver;
    if (!OpenNewFile()) {
        WriteLog("Run OpenNewFile Error");
        m_Files.Close();
        FinishRun(false);
        return;
    }
    if (!Configure()) {
        WriteLog("Run Configure Error");
        m_Files.Close();
        FinishRun(false);
        return;
    }
    // Blocks left over from an earlier run must not reach this one.
    driver.m_DataQueue.clear();
    if (!StartDevice()) {
        WriteLog("Run StartDevice Error");
        m_Files.Close();
        FinishRun(false);
        return;
    }
    MarkDeviceStarted();
    m_StartTick.store(NowTicks());
    m_StopTick.store(m_StartTick.load());
    if (!driver.StartRecv(2)) {
        WriteLog("Run m_ptrDevice->m_ptrDeviceDriver->StartRecv() Error");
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
    while (!IsEndOfData()) {
        KvtmDataPtr block;
        if (driver.m_DataQueue.try_pop(block)) {
            idle.Reset();
            if (m_bMemoryData && block) PushMemoryData(block);
            if (!ProcessData(block)) {
                refused = true;
                break;
            }
        } else {
            if (!driver.IsRecving()) break;
            m_Files.FlushIfDirty();
            idle.Wait();
        }
        ReportProgress(m_nEventCount.load());
    }
    if (!refused && !m_bEndOfData.load() && m_nOverdueTicks.load() > kEndWordOverdueTicks) {
        WriteLog("Run: no end of data from the instrument in time; run ended");
    }

    UnsubscribeTicks();
    if (refused) StopAfterRefusal();
    driver.StopRecv();
    m_bRecvOpen.store(false);
    StopWorkers();
    m_Files.Close();
    FinishRun(m_bOutOfDisk.load());
}

void CPlrnTTTRTask::Stop() {
    m_bRunning.store(false);
    StopDevice();
    m_StopTick.store(NowTicks());
}

bool CPlrnTTTRTask::ShouldContinue() {
    const std::uint32_t collect = m_nCollectTimeMs.load();
    if (m_nEndMode == 0 && m_nElapsedMs.load() > collect) {
        const std::int64_t t2Start = m_ptrDevice ? m_ptrDevice->m_T2StartTick.load() : 0;
        if ((NowTicks() - t2Start) / 10000 > static_cast<std::int64_t>(collect)) return false;
    }
    if (m_bTagWords && m_nEndMode == 1 && m_nEventCount.load() >= m_nEventLimit) return false;
    return true;
}

bool CPlrnTTTRTask::IsEndOfData() {
    // The end word, or a stopped run whose end word did not come in time.
    return m_bEndOfData.load() || m_nOverdueTicks.load() > kEndWordOverdueTicks;
}

std::uint64_t CPlrnTTTRTask::GetCollectTimes() {
    if (m_bRunning.load()) m_StopTick.store(NowTicks());
    const std::int64_t ms = (m_StopTick.load() - m_StartTick.load()) / 10000;
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

std::string CPlrnTTTRTask::GetFileName() { return m_Files.FileName(); }

std::uint64_t CPlrnTTTRTask::GetEndCount() { return m_nEventCount.load(); }

// ---------------------------------------------------------------------------

bool CPlrnT2Task::StopDevice() { return m_ptrDevice && m_ptrDevice->StopT2(); }
bool CPlrnT2Task::StartDevice() { return m_ptrDevice && m_ptrDevice->StartT2(); }

std::int32_t CPlrnT2Task::WriteText(const KvtmDataPtr& block) {
    const std::uint32_t r =
        T2TextResolutionPs(m_ptrDevice->GetDeviceType(), m_ptrDevice->m_nResolution.load());
    return WriteTextWith(block, WriteT2Header, [this, r](const std::uint8_t* w, std::size_t n, char* out) {
        return FormatT2Words(m_Decoder, r, w, n, out);
    });
}

bool CPlrnT3Task::StopDevice() { return m_ptrDevice && m_ptrDevice->StopT3(); }
bool CPlrnT3Task::StartDevice() { return m_ptrDevice && m_ptrDevice->StartT3(); }

std::int32_t CPlrnT3Task::WriteText(const KvtmDataPtr& block) {
    const std::int32_t k = m_ptrDevice->m_TimeWindowRes[0].load();
    return WriteTextWith(block, WriteT3Header, [this, k](const std::uint8_t* w, std::size_t n, char* out) {
        return FormatT3Words(m_Decoder, k, w, n, out);
    });
}

}  // namespace plrn
