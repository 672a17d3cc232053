// Data files of the recording tasks: segment file names (automatic and
// named) and the numbered file set of one task with its open / write /
// close. The recordings use them through CPlrnSegmentWriter.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace plrn {

// File modes of the recording tasks.
constexpr std::int32_t kFileModeNone = 0;
constexpr std::int32_t kFileModeBinary = 1;  // ".dat"
constexpr std::int32_t kFileModeText = 2;    // ".txt"
constexpr std::int32_t kFileModeBare = 3;    // no extension, nothing written
// Cut mode that splits by time; every other value splits by size.
constexpr std::int32_t kCutModeTime = 2;
// From this size limit on a named file carries no segment index.
constexpr std::uint64_t kNoIndexFileSize = 0xC800000000ULL;

const char* DataFileExtension(std::int32_t fileMode);

// Resolution part of an automatic TTTR name: T2 the model's own (see the
// model table); T3 2^code of board 0 ("2" for a code above 25).
std::string TttrNameResolution(std::int32_t kind, std::int32_t deviceType, std::int32_t timeWindowResCode);

// Everything a segment name is made of except the index and the time stamp.
struct SegmentNameSpec {
    std::int32_t fileMode = kFileModeBinary;
    bool namedFile = false;
    std::string baseName;
    std::uint64_t maxFileSize = 0;
    std::string deviceName;
    std::uint32_t serialNumber = 0;
    bool withSerial = true;  // automatic TTTR names of the VN3820 have none
    std::string tag;         // "_T2_", "_T3_", "_ITTR_T_", "_ITTR_M_"
    std::string resolution;  // TTTR only: "16" gives "16ps_"; empty for ITTR
};

// The file name (without folder) of segment `index`.
//  named:             {base}_s{index}{ext}, or {base}{ext} from kNoIndexFileSize on
//  automatic TTTR:    {dev}_S{serial}{tag}{res}ps_{stamp}_s{index}{ext}
//  automatic VN3820:  {dev}{tag}{res}ps_{stamp}_s{index}{ext}
//  automatic ITTR:    {dev}_S{serial}{tag}{stamp}_s{index}{ext}
// A named file without index is only used for the first segment: later
// segments of such a run carry "_s{index}" so that no file replaces another.
std::string SegmentFileName(const SegmentNameSpec& spec, std::int32_t index, const std::string& stamp);

// The numbered data files of one task. Not thread-safe except for the name
// getters and WriteFailed, which may run on other threads while the task
// thread opens and writes files.
//
// Writes are gathered in a buffer and handed to the system in large pieces.
// The first write, flush or close that the system refuses ends the set's
// writing for good: it is logged once with the path, the system's error text
// and the bytes the file holds, the bytes still buffered are dropped, and
// every later write is refused, so a file never holds bytes that came after
// a gap (it is always a prefix of what was written to it).
class CPlrnDataFileSet {
public:
    enum class OpenResult { NoFile, MissingFolder, Opened, OpenFailed, WriteFailed };

    CPlrnDataFileSet() = default;
    explicit CPlrnDataFileSet(std::string dir) : m_strDir(std::move(dir)) {}
    CPlrnDataFileSet(const CPlrnDataFileSet&) = delete;
    CPlrnDataFileSet& operator=(const CPlrnDataFileSet&) = delete;
    ~CPlrnDataFileSet() { Close(); }

    const std::string& Directory() const { return m_strDir; }

    // Open the next file and close the current one: file mode 0 opens
    // nothing; a folder that does not exist (or cannot be read) opens nothing
    // and keeps the index; a current file whose last bytes cannot be written
    // opens nothing (WriteFailed); otherwise the next name is built, the file
    // made (created or truncated) and the index raised also when that
    // failed. A file that cannot be made is logged with its path and the
    // system's error (OpenFailed, Error()); in these cases the current file
    // stays open and takes further writes. Once the next file is made the
    // current one is closed (WriteFailed when that fails; the new file is
    // then removed again).
    OpenResult OpenNext(const SegmentNameSpec& spec);
    // Writes out what is buffered and closes the current file; false when
    // that failed (the write failure below).
    bool Close();
    // Closes the current file and removes it when nothing was written to it
    // (a run that failed to start); true when it was removed.
    bool DiscardEmpty();
    bool IsOpen() const { return m_nFd >= 0; }

    // Takes `length` bytes as one item: the byte count, or -1 when they are
    // not taken (no file, no bytes, the write failed now or before).
    std::int64_t Write(const void* data, std::size_t length);
    // Hands the buffered bytes to the system; false when that failed now or
    // a write failed before.
    bool Flush();
    // Hands buffered bytes to the system when something was written since
    // the last flush (a recording does so whenever its queue runs empty).
    void FlushIfDirty() {
        if (m_bDirty) Flush();
    }

    // Whether a write, flush or close of this set failed; once true, nothing
    // more is written.
    bool WriteFailed() const { return m_bWriteFailed.load(); }
    // The system's error of the last failure (a write, or a file that could
    // not be made; ENOENT for a missing folder); 0 before any.
    int Error() const { return m_nError; }
    // Bytes of the current (or last) file that the system has taken: after
    // a failure exactly what the file holds. And the bytes Write took for it
    // (answered with their count).
    std::uint64_t BytesInFile() const { return m_nFileOffset; }
    std::uint64_t BytesTaken() const { return m_nFileTaken; }

    // Name (no folder) and path of the file last opened; copies taken under
    // the set's lock.
    std::string FileName() const;
    std::string FilePath() const;
    std::int32_t NextIndex() const { return m_nFileIndex; }
    const std::string& TimeStamp() const { return m_strTimeStamp; }

private:
    // Writes `length` bytes at the end of the current file, `done` of them
    // so far: 0, or the system's error number.
    int WriteOut(const char* data, std::size_t length, std::size_t* done);
    // Hands the buffer to the system (empty afterwards either way); false
    // when the set failed. `pending`: bytes of the write waiting for it.
    bool Drain(std::size_t pending = 0);
    // The set fails: logged with `lost`, the bytes taken that did not reach
    // the file; the buffer is dropped.
    void Fail(int error, const char* what, std::uint64_t lost);

    std::string m_strDir;
    mutable std::mutex m_mutexNames;
    std::string m_strFileName;
    std::string m_strFilePath;
    // The buffer of the open file; kept for the files after it, freed with
    // the set.
    std::unique_ptr<char[]> m_Buffer;
    std::size_t m_nBufferSize = 0;
    std::size_t m_nBuffered = 0;
    int m_nFd = -1;
    std::uint64_t m_nFileOffset = 0;  // bytes the system took for the current file
    std::uint64_t m_nFileTaken = 0;   // bytes Write took for it
    bool m_bDirty = false;
    std::atomic<bool> m_bWriteFailed{false};
    int m_nError = 0;
    std::int32_t m_nFileIndex = 0;
    std::string m_strTimeStamp;
};

}  // namespace plrn
