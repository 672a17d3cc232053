/*
 * Keeps the segment writer's counts and limits around CPlrnDataFileSet: opening segments, per-file
 * and total byte counts, the split by size or time, and the low-disk check. Every open, write,
 * flush and close passes through NoteFailure, which marks the run out of disk once and sets the
 * counts to what the file actually holds.
 */
#include "recording/PlrnSegmentWriter.h"

#include "PlrnHelpers.h"
#include "SysInfo.h"

namespace plrn {

namespace {
// Time in 100 ns units; SegmentFull divides a difference by 10000 to get milliseconds.
std::int64_t Now() { return static_cast<std::int64_t>(SystemTimeTicks100ns()); }
}  // namespace

CPlrnSegmentWriter::CPlrnSegmentWriter(std::string dir, std::int32_t fileMode, Split split)
    : m_Files(std::move(dir)), m_nFileMode(kFileModeNone), m_Split(split) {
    SetFileMode(fileMode);
}

void CPlrnSegmentWriter::SetFileMode(std::int32_t fileMode) {
    m_nFileMode = fileMode;
    if (fileMode != kFileModeText) {
        m_pTextBuf.reset();
    } else if (!m_pTextBuf) {
        m_pTextBuf.reset(new char[kTextBufferBytes]);
    }
}

bool CPlrnSegmentWriter::OpenNext(const SegmentNameSpec& spec) {
    const CPlrnDataFileSet::OpenResult result = m_Files.OpenNext(spec);
    // This is checked before the result, so a failure while closing the previous segment is noted
    // and its counts corrected.
    NoteFailure();
    if (result == CPlrnDataFileSet::OpenResult::MissingFolder ||
        result == CPlrnDataFileSet::OpenResult::OpenFailed) {
        m_nCreateError = m_Files.Error();
        m_bOutOfDisk.store(true);
        return false;
    }
    if (result == CPlrnDataFileSet::OpenResult::WriteFailed) return false;
    m_nFileBytes.store(0);
    m_FileStartTick = m_LastWriteTick;
    return true;
}

void CPlrnSegmentWriter::RestartClock() { m_FileStartTick = Now(); }

bool CPlrnSegmentWriter::SegmentFull() {
    // Once a segment could not be made, the open one takes the rest.
    if (m_nCreateError != 0) return false;
    if (m_Split.cutMode == kCutModeTime) {
        m_LastWriteTick = Now();
        // Example: 25,000,000 ticks since the segment began are 2500 ms, so with splitMs 2000 the
        // segment is full. The time read here also becomes the next segment's start in OpenNext.
        return (m_LastWriteTick - m_FileStartTick) / 10000 >= m_Split.splitMs;
    }
    return m_nFileBytes.load() > m_Split.maxFileSize;
}

void CPlrnSegmentWriter::ResetCounts() {
    m_nFileBytes.store(0);
    m_nTotalBytes.store(0);
}

std::int64_t CPlrnSegmentWriter::Write(const void* data, std::size_t length) {
    const std::int64_t n = m_Files.Write(data, length);
    Count(n);
    if (n < 0) NoteFailure();
    return n;
}

void CPlrnSegmentWriter::NoteFailure() {
    if (m_bFailureNoted || !m_Files.WriteFailed()) return;
    m_bFailureNoted = true;
    m_bOutOfDisk.store(true);
    const auto held = static_cast<std::int64_t>(m_Files.BytesInFile());
    const auto taken = static_cast<std::int64_t>(m_Files.BytesTaken());
    // Example: the counts say 5000, but the file holds 4096 of the 5000 bytes taken. The delta of
    // -904 leaves both counts at 4096. A negative result is clamped at 0.
    auto adjust = [delta = held - taken](std::atomic<std::uint64_t>& count) {
        const std::int64_t v = static_cast<std::int64_t>(count.load()) + delta;
        count.store(v > 0 ? static_cast<std::uint64_t>(v) : 0);
    };
    adjust(m_nFileBytes);
    adjust(m_nTotalBytes);
}

void CPlrnSegmentWriter::Count(std::int64_t n) {
    if (n < 0) return;
    m_nFileBytes.fetch_add(static_cast<std::uint64_t>(n));
    m_nTotalBytes.fetch_add(static_cast<std::uint64_t>(n));
}

bool CPlrnSegmentWriter::ApplyDiskRule() {
    if (!IsDiskSpaceLow(m_Files.Directory())) return false;
    m_bOutOfDisk.store(true);
    return true;
}

}  // namespace plrn
