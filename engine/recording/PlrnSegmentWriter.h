// The data files of one recording, as segments: the numbered file set (names
// with "_s" and the index, see PlrnDataFiles.h), raw and text writes, the
// split by size or by time, and the free-disk-space rule. Every recording
// that writes data files goes through one of these: the TTTR and ITTR
// tasks, and so the T1 frames, the g2, live-coincidence and offline
// recordings.
//
// Use (task thread only, except the name getters):
//   writer.OpenNext(spec)                     first segment (false: no folder)
//   per block:
//     if (writer.ApplyDiskRule()) Stop();     the block at hand is still written
//     writer.Write(bytes, n) or writer.WriteText(...)
//     if (writer.SegmentFull()) OpenNext(spec) again
//   writer.FlushIfDirty() when the stream pauses, writer.Close() at the end.
// A write, flush or close that the system refuses (a full volume, a file
// size limit, an I/O error) ends the writing for good (see CPlrnDataFileSet):
// WriteFailed() and IsOutOfDisk() answer true from then on, so the run ends
// as on a full disk, and the byte counts are what the files hold. A segment
// file that cannot be made (CreateError()) ends the run the same way, but the
// segment that is open goes on taking the stream: it is not split any more.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "PlrnLog.h"
#include "recording/PlrnDataFiles.h"
#include "recording/PlrnTextFormat.h"

namespace plrn {

// Size of the text buffer of file mode 2.
constexpr std::size_t kTextBufferBytes = 0x800000;

class CPlrnSegmentWriter {
public:
    // When a segment is full: cut mode kCutModeTime after splitMs of
    // writing, any other cut mode once more than maxFileSize bytes are in it.
    struct Split {
        std::int32_t cutMode = 0;
        std::uint64_t maxFileSize = 0;
        std::int32_t splitMs = 0;
    };
    // A text file header: its characters into the buffer, or -1.
    using HeaderFn = std::int32_t (*)(const TextHeaderSource&, char*, std::size_t);

    CPlrnSegmentWriter(std::string dir, std::int32_t fileMode, Split split);
    CPlrnSegmentWriter(const CPlrnSegmentWriter&) = delete;
    CPlrnSegmentWriter& operator=(const CPlrnSegmentWriter&) = delete;

    // File mode 2 gets (and keeps) the text buffer; any other drops it.
    void SetFileMode(std::int32_t fileMode);
    std::int32_t FileMode() const { return m_nFileMode; }
    const std::string& Directory() const { return m_Files.Directory(); }

    // ---- segments ----------------------------------------------------------
    // Opens the next segment under `spec` and closes the current one; false
    // when the folder is missing or the file cannot be made (CreateError()
    // says why; the current segment, if any, stays open and is never split
    // again) or the writing failed (WriteFailed()); the caller ends the run
    // then. File mode 0 opens nothing. The new segment starts empty, its
    // time at the last write (RestartClock sets it to now).
    bool OpenNext(const SegmentNameSpec& spec);
    void Close() {
        m_Files.Close();
        NoteFailure();
    }
    // Closes the current segment and removes it when it is empty.
    bool DiscardEmpty() { return m_Files.DiscardEmpty(); }
    bool IsOpen() const { return m_Files.IsOpen(); }
    // Hands buffered bytes to the system when something was written since.
    void FlushIfDirty() {
        m_Files.FlushIfDirty();
        NoteFailure();
    }
    // The current segment's time starts now.
    void RestartClock();
    // After a write: whether the segment reached its size or time limit.
    bool SegmentFull();
    // Forgets the bytes written so far, so the next text write starts with
    // a header again (a recording that begins a new part of its run).
    void ResetCounts();

    // ---- writes (bytes written are counted; -1 when nothing was) ------------
    std::int64_t Write(const void* data, std::size_t length);
    // Text of `count` 4-byte words: the header first when nothing was
    // written yet, then the lines of `format(words, n, out)` (at most
    // kMaxTextPerWord characters per word) in pieces that fit the buffer.
    // `makeSource()` gives the header's facts. On a failed write
    // `writeErrorLog` (when set) goes to the log.
    template <typename MakeSource, typename Format>
    std::int64_t WriteText(HeaderFn header, MakeSource&& makeSource, const std::uint8_t* words,
                           std::size_t count, Format&& format, const char* writeErrorLog = nullptr);

    // ---- the disk rule -----------------------------------------------------
    // Before each write: true when less than 10 MiB are available on the
    // folder's volume (or the query fails); the run is then out of disk
    // space and the caller asks it to stop.
    bool ApplyDiskRule();
    // Also true once the writing failed or a segment could not be made.
    bool IsOutOfDisk() const { return m_bOutOfDisk.load(); }
    bool WriteFailed() const { return m_Files.WriteFailed(); }
    // The system's error of the last segment file that could not be made
    // (ENOENT: the folder has gone); 0 while every one was made.
    int CreateError() const { return m_nCreateError; }
    // The system's error of the failed write, flush or close.
    int WriteError() const { return m_Files.WriteFailed() ? m_Files.Error() : 0; }

    std::uint64_t FileBytes() const { return m_nFileBytes.load(); }
    std::uint64_t TotalBytes() const { return m_nTotalBytes.load(); }
    // Name of the file last attempted (no folder) and path of the file last
    // opened; safe from any thread.
    std::string FileName() const { return m_Files.FileName(); }
    std::string FilePath() const { return m_Files.FilePath(); }

private:
    void Count(std::int64_t n);
    // Once the writing failed: out of disk, and the counts corrected to what
    // the current file holds (bytes taken but lost with the buffer leave
    // them; bytes of a refused write that reached the file join them).
    void NoteFailure();

    CPlrnDataFileSet m_Files;
    std::int32_t m_nFileMode;
    const Split m_Split;
    std::unique_ptr<char[]> m_pTextBuf;
    std::atomic<std::uint64_t> m_nFileBytes{0};
    std::atomic<std::uint64_t> m_nTotalBytes{0};
    std::atomic<bool> m_bOutOfDisk{false};
    bool m_bFailureNoted = false;
    int m_nCreateError = 0;
    std::int64_t m_FileStartTick = 0;
    std::int64_t m_LastWriteTick = 0;
};

template <typename MakeSource, typename Format>
std::int64_t CPlrnSegmentWriter::WriteText(HeaderFn header, MakeSource&& makeSource,
                                           const std::uint8_t* words, std::size_t count, Format&& format,
                                           const char* writeErrorLog) {
    if (!m_pTextBuf) return -1;
    char* buf = m_pTextBuf.get();
    const std::size_t cap = kTextBufferBytes;
    std::size_t used = 0;
    if (TotalBytes() == 0) {
        const std::int32_t h = header(makeSource(), buf, cap);
        if (h < 0) return -1;
        used = static_cast<std::size_t>(h);
    }
    std::size_t left = count;
    std::int64_t written = 0;
    do {
        // As many words as surely fit behind what the buffer holds.
        const std::size_t take = std::min(left, (cap - used) / kMaxTextPerWord);
        used += format(words, take, buf + used);
        words += 4 * take;
        left -= take;
        if (used > 0) {
            if (m_Files.Write(buf, used) < 0) {
                if (writeErrorLog != nullptr) WriteLog(writeErrorLog);
                Count(written);  // the pieces before went into the file
                NoteFailure();
                return -1;
            }
            written += static_cast<std::int64_t>(used);
        }
        used = 0;
    } while (left > 0);
    written = std::min<std::int64_t>(written, 0x7FFFFFFF);
    Count(written);
    return written;
}

}  // namespace plrn
