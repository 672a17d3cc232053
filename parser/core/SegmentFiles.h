// The segment files of one recording: "<prefix><number>.dat" in one folder,
// e.g. run_s0.dat, run_s1.dat, ... Paths use "/" as separator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tagsift {

struct SegmentFile {
    std::string path;
    uint64_t size = 0;
};

// Number at the end of a file's stem, as unsigned 64-bit (saturating at
// UINT64_MAX); false when the stem has no trailing digit.
bool SegmentNumber(const std::string& name, uint64_t& number);

// True when the stems of the two names, without their trailing digits, are
// equal (byte for byte).
bool IsSameSeries(const std::string& a, const std::string& b);

// True when a goes before b: names without a number first, then by number,
// then by name.
bool CompareFileNumber(const SegmentFile& a, const SegmentFile& b);

// Size of a regular file, -1 when it cannot be read.
int64_t FileSizeOf(const std::string& path);

// What a path names, links followed.
enum class PathKind { kMissing, kRegular, kFolder, kOther };
PathKind KindOf(const std::string& path);

// open(2) of a regular file that never waits: whatever else the path names
// by the time it is opened (a named pipe, a device) is closed again at once.
// flags as for open(2); the file descriptor is blocking and close-on-exec.
// -1 when the path names no regular file or cannot be opened.
int OpenRegularFile(const std::string& path, int flags, unsigned mode = 0644);

// True when the input's stem ends in "_" or "s" followed only by digits:
// the file belongs to a numbered series.
bool IsSeriesMember(const std::string& inputPath);

// The files a parse reads for inputPath: for a series member, every
// non-empty ".dat" file (any letter case) of its folder in the same series,
// sorted by number, of which the sorted positions rangeFirst..rangeLast are
// kept; otherwise the input alone. Returns false (files and total left
// unchanged) when the input path is empty or names nothing.
bool CollectFiles(const std::string& inputPath, int32_t rangeFirst, int32_t rangeLast,
                  std::vector<SegmentFile>& files, uint64_t& totalSize);

// Every file of the input's series (no range), for counting and presetting
// the range in a dialog. Returns false (files left unchanged) when the
// input path is empty or names nothing.
bool CountSegmentFiles(const std::string& inputPath, std::vector<SegmentFile>& files);

// Base name of a path: the file name without folder and extension.
std::string BaseNameOf(const std::string& path);

// folder + "/" + name, without doubling a trailing "/".
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace tagsift
