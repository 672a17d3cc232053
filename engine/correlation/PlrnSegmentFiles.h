// The files an offline coincidence analysis reads for one given data file:
// the file itself, or, when its name is a segment name (run_s0.dat), every
// non-empty segment of the same recording in its folder, in segment order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plrn {

struct SegmentFile {
    std::string path;
    std::uint64_t size = 0;
};

// The stem ends in '_' or 's' followed only by decimal digits (or nothing).
bool IsSegmentStem(const std::string& stem);

// Lists the files to read and their total size. Nothing is listed for a path
// that does not exist or lacks a root, folder, stem or extension. Segments
// group by name (cut at the last '.', trailing digits removed) and must
// carry the given file's extension; they are sorted by the number at the
// end of their stem (none counts as 0). Entries whose status cannot be read
// are skipped.
std::vector<SegmentFile> CollectSegmentFiles(const std::string& path, std::uint64_t* totalSize);

}  // namespace plrn
