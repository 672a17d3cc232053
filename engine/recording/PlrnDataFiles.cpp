/*
 * Builds the names of a recording's segment files and writes the segments through one byte buffer
 * to POSIX file descriptors. OpenNext drains the current file, creates the next one under the
 * set's shared time stamp and index, and only then closes the old one. Write gathers small items
 * in the buffer and sends large ones straight out, while Drain and WriteOut hand the bytes to the
 * system. Fail latches the set on the first refused write or close. The name mutex guards only the
 * current name and path, which other threads read.
 */
#include "recording/PlrnDataFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "PlrnHelpers.h"
#include "PlrnLog.h"
#include "PlrnModels.h"

namespace plrn {

namespace {
// Buffer of a data file: blocks of a few KiB are gathered into larger
// writes.
constexpr std::size_t kFileBufferBytes = 1 << 20;
}  // namespace

const char* DataFileExtension(std::int32_t fileMode) {
    switch (fileMode) {
        case kFileModeBinary:
            return ".dat";
        case kFileModeText:
            return ".txt";
        // Every other mode, including none and bare, gets no extension.
        default:
            return "";
    }
}

std::string TttrNameResolution(std::int32_t kind, std::int32_t deviceType, std::int32_t timeWindowResCode) {
    // Kind 2 takes the model table's text; every other kind gets the resolution code converted to
    // picoseconds, as decimal text.
    if (kind == 2) return ModelOf(deviceType).t2NameResolution;
    return std::to_string(ResolutionCodeToPs(timeWindowResCode));
}

std::string SegmentFileName(const SegmentNameSpec& spec, std::int32_t index, const std::string& stamp) {
    const std::string ext = DataFileExtension(spec.fileMode);
    const std::string suffix = "_s" + std::to_string(index);
    // Example: base "run", binary mode, index 1 gives "run_s1.dat"; index 0 with maxFileSize at or
    // above kNoIndexFileSize gives "run.dat".
    if (spec.namedFile) {
        if (spec.maxFileSize >= kNoIndexFileSize && index == 0) return spec.baseName + ext;
        return spec.baseName + suffix + ext;
    }
    std::string name = spec.deviceName;
    if (spec.withSerial) name += "_S" + ToHexText(spec.serialNumber);
    name += spec.tag;
    // An empty resolution adds nothing, not even "ps_".
    if (!spec.resolution.empty()) name += spec.resolution + "ps_";
    name += stamp;
    name += suffix;
    name += ext;
    return name;
}

CPlrnDataFileSet::OpenResult CPlrnDataFileSet::OpenNext(const SegmentNameSpec& spec) {
    if (spec.fileMode == kFileModeNone) return OpenResult::NoFile;

    std::error_code ec;
    // An error while checking the folder also counts as a missing folder, and the index stays
    // unchanged.
    if (m_strDir.empty() || !std::filesystem::is_directory(m_strDir, ec) || ec) {
        m_nError = ENOENT;
        return OpenResult::MissingFolder;
    }
    // A set whose writing failed opens nothing more: a later file would
    // follow a gap. The current file's bytes go out before the next file
    // is made, for the same reason.
    if (WriteFailed() || (m_nFd >= 0 && !Drain())) return OpenResult::WriteFailed;
    m_bDirty = false;
    // The stamp is taken once per set, so every segment of a run shares it.
    if (m_strTimeStamp.empty()) m_strTimeStamp = GetTimeStampText();

    const std::string name = SegmentFileName(spec, m_nFileIndex, m_strTimeStamp);
    std::string path = m_strDir;
    // The non-empty check above makes back() valid here.
    if (path.back() != '/') path += '/';
    path += name;
    // The index is raised before the create, so a failed attempt still moves the next name on.
    ++m_nFileIndex;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        // The current file (if any) stays open: what follows may still go
        // into it.
        m_nError = errno;
        WriteLogF("Data file %s cannot be created: %s", path.c_str(), std::strerror(m_nError));
        return OpenResult::OpenFailed;
    }
    // The new file already exists at this point; if the old one cannot be closed, the new one is
    // removed so no empty segment is left behind.
    if (m_nFd >= 0 && ::close(m_nFd) != 0) {
        const int error = errno;
        m_nFd = -1;
        ::close(fd);
        ::unlink(path.c_str());
        Fail(error, "close", 0);
        return OpenResult::WriteFailed;
    }
    if (!m_Buffer) {
        // Allocated once on the first open; if the allocation fails, the size stays 0 and every
        // Write goes straight to the file.
        m_Buffer.reset(new (std::nothrow) char[kFileBufferBytes]);
        m_nBufferSize = m_Buffer ? kFileBufferBytes : 0;
    }
    m_nFd = fd;
    m_nFileOffset = 0;
    m_nFileTaken = 0;
    std::lock_guard<std::mutex> lock(m_mutexNames);
    m_strFileName = name;
    m_strFilePath = path;
    return OpenResult::Opened;
}

bool CPlrnDataFileSet::DiscardEmpty() {
    // Emptiness is judged by the bytes Write took, not by the bytes on disk; false when the file
    // held data or the removal failed.
    if (m_nFd < 0) return false;
    const bool empty = m_nFileTaken == 0;
    Close();
    if (!empty) return false;
    std::error_code ec;
    std::filesystem::remove(FilePath(), ec);
    return !ec;
}

bool CPlrnDataFileSet::Close() {
    m_bDirty = false;
    if (m_nFd < 0) return true;
    bool ok = Drain();
    // A close failure after a failed drain is not logged a second time; the descriptor is dropped
    // either way.
    if (::close(m_nFd) != 0 && ok) {
        Fail(errno, "close", 0);
        ok = false;
    }
    m_nFd = -1;
    return ok;
}

std::int64_t CPlrnDataFileSet::Write(const void* data, std::size_t length) {
    if (m_nFd < 0 || data == nullptr || length == 0 || WriteFailed()) return -1;
    m_bDirty = true;
    const char* bytes = static_cast<const char*>(data);
    // Example: a 1 MiB buffer holding 900 KiB and a 200 KiB item is drained first, then the item
    // is copied in; a 2 MiB item is written directly after the drain.
    if (m_nBuffered + length > m_nBufferSize && !Drain(length)) return -1;
    if (length >= m_nBufferSize) {
        // Larger than the buffer: straight to the file.
        std::size_t done = 0;
        if (const int error = WriteOut(bytes, length, &done)) {
            Fail(error, "write", length - done);
            return -1;
        }
    } else {
        std::memcpy(m_Buffer.get() + m_nBuffered, bytes, length);
        m_nBuffered += length;
    }
    // This counts bytes taken, including those still sitting in the buffer.
    m_nFileTaken += length;
    return static_cast<std::int64_t>(length);
}

bool CPlrnDataFileSet::Flush() {
    m_bDirty = false;
    if (WriteFailed()) return false;
    return m_nFd < 0 || Drain();
}

bool CPlrnDataFileSet::Drain(std::size_t pending) {
    if (WriteFailed()) return false;
    if (m_nBuffered == 0) return true;
    std::size_t done = 0;
    const int error = WriteOut(m_Buffer.get(), m_nBuffered, &done);
    // The buffer counts as empty even after a partial write; the lost bytes are the unwritten rest
    // plus the waiting item.
    const std::size_t left = m_nBuffered - done;
    m_nBuffered = 0;
    if (error == 0) return true;
    Fail(error, "write", left + pending);
    return false;
}

int CPlrnDataFileSet::WriteOut(const char* data, std::size_t length, std::size_t* done) {
    // The loop resumes from *done and retries on EINTR; the offset grows with each accepted chunk,
    // so after a failure it equals the file's length.
    while (*done < length) {
        const ssize_t n = ::write(m_nFd, data + *done, length - *done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;  // a regular file that takes nothing
        *done += static_cast<std::size_t>(n);
        m_nFileOffset += static_cast<std::uint64_t>(n);
    }
    return 0;
}

void CPlrnDataFileSet::Fail(int error, const char* what, std::uint64_t lost) {
    m_nError = error;
    // The flag is atomic because WriteFailed may be read on other threads; nothing shown clears
    // it.
    m_bWriteFailed.store(true);
    m_nBuffered = 0;
    m_bDirty = false;
    WriteLogF(
        "Data file %s %s Error: %s; the file holds its first %llu bytes; %llu bytes were not written, and "
        "nothing more is written to it",
        FilePath().c_str(), what, std::strerror(error), static_cast<unsigned long long>(m_nFileOffset),
        static_cast<unsigned long long>(lost));
}

std::string CPlrnDataFileSet::FileName() const {
    std::lock_guard<std::mutex> lock(m_mutexNames);
    return m_strFileName;
}

std::string CPlrnDataFileSet::FilePath() const {
    std::lock_guard<std::mutex> lock(m_mutexNames);
    return m_strFilePath;
}

}  // namespace plrn
