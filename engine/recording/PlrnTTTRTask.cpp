/*
 * Implements the T2/T3 time-tagged recording on top of CPlrnRecordingTask. The constructor reads
 * the model's traits: whether events are counted, and whether the stream comes as packages, which
 * forces raw storage. Run drives BeginRun, the NextBlock loop and EndRun. Each block goes through
 * ProcessData, which rejects partial words, notes the end word and counts events against the limit
 * in end mode 1 before StoreBlock. WriteText turns words into T2 or T3 text lines through the
 * segment writer, and GetKind chooses between T2 and T3 throughout.
 */
#include "recording/PlrnTTTRTask.h"

#include <cstring>

#include "PlrnCommandTable.h"
#include "PlrnLog.h"
#include "model/PlrnDevice.h"
#include "recording/PlrnDataWords.h"

namespace plrn {

namespace {
// Log lines in RunTexts field order: open, configure, start, receive, no end in time, refused, and
// no end after refusal.
const CPlrnRecordingTask::RunTexts kTexts = {
    "Run OpenNewFile Error",
    "Run Configure Error",
    "Run StartDevice Error",
    "Run m_ptrDevice->m_ptrDeviceDriver->StartRecv() Error",
    "Run: no end of data from the instrument in time; run ended",
    "Run: block refused, stopping the instrument",
    "Run: no end of data after the refused block",
};
}  // namespace

CPlrnTTTRTask::CPlrnTTTRTask(const TaskConfig& c, std::shared_ptr<CPlrnDevice> device)
    : CPlrnRecordingTask(c, std::move(device), c.tttrEndMode), m_nEventLimit(c.eventLimit) {
    // Without a device, the traits of type 0 are used.
    const ModelTraits& model = ModelOf(m_ptrDevice ? m_ptrDevice->GetDeviceType() : 0);
    m_bTagWords = model.countsEvents;
    m_bPackages = model.packageStream;
    // Package streams are always stored raw.
    if (m_bPackages && m_Writer.FileMode() != kFileModeNone) m_Writer.SetFileMode(kFileModeBinary);
}

bool CPlrnTTTRTask::LimitReached() {
    return m_bTagWords && m_nEndMode == 1 && m_nEventCount.load() >= m_nEventLimit;
}

bool CPlrnTTTRTask::Configure() {
    if (!m_ptrDevice || !m_ptrDriver) return false;
    const std::int32_t type = m_ptrDevice->GetDeviceType();
    if (IsRegisterSupported(regid::kTttrBoardEnable, type)) {
        if (!m_ptrDriver->SetReg(regid::kTttrBoardEnable, m_ptrDevice->TttrBoardEnable(), 0, 0)) {
            WriteLog("Configure StoreTttrBoardEnableStatus Error");
            return false;
        }
    }
    // The channel enable is tried twice, and only a second failure ends the configuration.
    if (!m_ptrDevice->StoreTttRChannelEnableStatus() && !m_ptrDevice->StoreTttRChannelEnableStatus()) {
        WriteLog("Configure StoreTttRChannelEnableStatus Error");
        return false;
    }
    return true;
}

SegmentNameSpec CPlrnTTTRTask::SegmentSpec() {
    SegmentNameSpec spec = CPlrnRecordingTask::SegmentSpec();
    const std::int32_t type = m_ptrDevice->GetDeviceType();
    const std::int32_t kind = GetKind();
    spec.tag = kind == 2 ? "_T2_" : "_T3_";
    spec.resolution = TttrNameResolution(kind, type, m_ptrDevice->GetTimeWindowRes(0));
    spec.withSerial = ModelOf(type).serialInFileName;
    return spec;
}

// Returns the block length after a complete write. Returns -1 for a null or empty block, or when
// the write is refused.
std::int32_t CPlrnTTTRTask::SaveBinary(const KvtmDataPtr& block) {
    if (!block || block->length <= 0) {
        WriteLog("SaveBinary data is nullptr");
        return -1;
    }
    if (m_Writer.Write(block->data.get(), static_cast<std::size_t>(block->length)) < 0) {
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
        // A word whose first byte has the top bit set is not counted as an event.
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
    if (received->length % 4 != 0) {
        // Not whole words: the transfer went wrong.
        NoteEnd(RunEnd::TransferFailed, static_cast<std::uint64_t>(m_nTaskId));
        // False makes Run leave its loop with refused set, so EndRun stops the instrument and
        // drains the stream.
        return false;
    }
    if (received->length == 0) return true;  // nothing to test or write
    KvtmDataPtr block = received;
    if (words::BlockEndsWithEndWord(block->data.get(), block->length)) m_bEndOfData.store(true);

    if (m_nEndMode == 1) {
        // Once the limit is reached, later blocks are accepted with true, so the run is not
        // treated as refused, but nothing from them is counted or written.
        if (m_bTagWords && m_nEventCount.load() >= m_nEventLimit) return true;  // past the limit: dropped
        if (CountEvents(block) < 0) return false;
    }
    return StoreBlock(block);
}

void CPlrnTTTRTask::Run() {
    if (!BeginRun(2, kTexts)) return;
    bool refused = false;
    KvtmDataPtr block;
    // The loop ends on the end word, or when the queue is empty and the transport has stopped. A
    // null block is a wait without data, and it still reports progress.
    while (!IsEndOfData() && NextBlock(block)) {
        if (block) {
            // The block is pushed before ProcessData, so memory data gets it uncut even when the
            // event limit cuts the stored copy.
            if (m_bMemoryData) PushMemoryData(block);
            if (!ProcessData(block)) {
                refused = true;
                break;
            }
        }
        ReportProgress(m_nEventCount.load());
    }
    EndRun(refused, kTexts);
}

bool CPlrnTTTRTask::IsOwnHead(const std::uint8_t* word) {
    return words::IsStreamHead(word, GetKind() == 3 ? words::kT3HeadWord : words::kT2HeadWord);
}

bool CPlrnTTTRTask::ShouldContinue() {
    const std::uint32_t collect = m_nCollectTimeMs.load();
    // In end mode 0, both the task's elapsed time and the ticks since the device's T2 start,
    // divided by 10000, must pass the collection time before the run stops.
    if (m_nEndMode == 0 && m_nElapsedMs.load() > collect) {
        const std::int64_t t2Start = m_ptrDevice ? m_ptrDevice->T2StartTick() : 0;
        if ((NowTicks() - t2Start) / 10000 > static_cast<std::int64_t>(collect)) return false;
    }
    if (m_bTagWords && m_nEndMode == 1 && m_nEventCount.load() >= m_nEventLimit) return false;
    return true;
}

std::uint64_t CPlrnTTTRTask::GetEndCount() { return m_nEventCount.load(); }

bool CPlrnTTTRTask::StartDevice() {
    if (!m_ptrDevice) return false;
    return GetKind() == 2 ? m_ptrDevice->StartT2() : m_ptrDevice->StartT3();
}

bool CPlrnTTTRTask::StopDevice() {
    if (!m_ptrDevice) return false;
    return GetKind() == 2 ? m_ptrDevice->StopT2() : m_ptrDevice->StopT3();
}

std::int32_t CPlrnTTTRTask::WriteText(const KvtmDataPtr& block) {
    if (!block || !m_ptrDevice) return -1;
    const auto range = TttrTextRange(block->data.get(), block->length);
    const std::uint8_t* words = block->data.get() + 4 * range.first;
    // The header source is built only when the writer needs a header, which is only while nothing
    // has been written yet.
    auto source = [this] { return HeaderSourceFromDevice(*m_ptrDevice); };
    std::int64_t n;
    if (GetKind() == 2) {
        const std::uint32_t r =
            T2TextResolutionPs(m_ptrDevice->GetDeviceType(), m_ptrDevice->GetResolution());
        n = m_Writer.WriteText(
            WriteT2Header, source, words, range.count,
            [this, r](const std::uint8_t* w, std::size_t k, char* out) {
                return FormatT2Words(m_Decoder, r, w, k, out);
            },
            "WriteText write Error");
    } else {
        const std::int32_t code = m_ptrDevice->GetTimeWindowRes(0);
        n = m_Writer.WriteText(
            WriteT3Header, source, words, range.count,
            [this, code](const std::uint8_t* w, std::size_t k, char* out) {
                return FormatT3Words(m_Decoder, code, w, k, out);
            },
            "WriteText write Error");
    }
    // The writer caps its count at 0x7FFFFFFF, so this narrowing keeps the value or -1.
    return static_cast<std::int32_t>(n);
}

}  // namespace plrn
