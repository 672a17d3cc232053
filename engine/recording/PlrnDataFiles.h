// Data files of the recording tasks: segment file names (automatic and
// named) and the numbered file set of one task with its open / write /
// close. The recordings use them through CPlrnSegmentWriter.
#pragma once

#include <cstdint>
#include <cstdio>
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
// getters, which may run on other threads while the task thread opens files.
class CPlrnDataFileSet {
public:
    enum class OpenResult { NoFile, MissingFolder, Opened, OpenFailed };

    CPlrnDataFileSet() = default;
    explicit CPlrnDataFileSet(std::string dir) : m_strDir(std::move(dir)) {}
    CPlrnDataFileSet(const CPlrnDataFileSet&) = delete;
    CPlrnDataFileSet& operator=(const CPlrnDataFileSet&) = delete;
    ~CPlrnDataFileSet() { Close(); }

    void SetDirectory(std::string dir) { m_strDir = std::move(dir); }
    const std::string& Directory() const { return m_strDir; }

    // Close the current file and open the next one: file mode 0 opens
    // nothing; a folder that does not exist (or cannot be read) opens nothing
    // and keeps the index; otherwise the name is built and stored, the file
    // opened ("wb"), and the index raised also when the open failed. A file
    // that cannot be created is logged with its path and the system's error.
    OpenResult OpenNext(const SegmentNameSpec& spec);
    void Close();
    // Closes the current file and removes it when nothing was written to it
    // (a run that failed to start); true when it was removed.
    bool DiscardEmpty();
    bool IsOpen() const { return m_pFile != nullptr; }

    // Writes `length` bytes as one item: the byte count, or -1 when nothing
    // was written (no file, no bytes, failed write).
    std::int64_t Write(const void* data, std::size_t length);
    bool Flush();
    // Hands buffered bytes to the system when something was written since
    // the last flush (a recording does so whenever its queue runs empty).
    void FlushIfDirty() {
        if (m_bDirty) Flush();
    }

    // Name of the file last attempted (no folder) and path of the file last
    // opened; copies taken under the set's lock.
    std::string FileName() const;
    std::string FilePath() const;
    std::int32_t NextIndex() const { return m_nFileIndex; }
    const std::string& TimeStamp() const { return m_strTimeStamp; }
    // Resets the index and the time stamp (a set reused for a new run).
    void Restart();

private:
    std::string m_strDir;
    mutable std::mutex m_mutexNames;
    std::string m_strFileName;
    std::string m_strFilePath;
    // The stream buffer of the open file (glibc ignores a size given without
    // a buffer); kept for the files after it, freed after the last close.
    std::unique_ptr<char[]> m_Buffer;
    std::FILE* m_pFile = nullptr;
    bool m_bDirty = false;
    std::int32_t m_nFileIndex = 0;
    std::string m_strTimeStamp;
};

}  // namespace plrn
