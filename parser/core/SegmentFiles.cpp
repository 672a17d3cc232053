/*
 * Finds the segment files that a parse reads for one input path, and provides the file checks used
 * around them. Small string helpers split a "/"-separated path into folder, file name and stem.
 * ListSeries scans the input's folder for ".dat" files whose stem matches once its trailing digits
 * are cut off, then sorts them with CompareFileNumber. CollectFiles and CountSegmentFiles check
 * that the input exists before listing, and CollectFiles then keeps a range of sorted positions
 * and sums their sizes. OpenRegularFile checks the path's kind both before and after the open, so
 * the descriptor it returns is always a regular file's.
 */
#include "SegmentFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace tagsift {

namespace {

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string StemOfName(const std::string& name) {
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// With no slash this gives ".", so the current folder is scanned; a lone leading slash, as in
// "/run_s1.dat", gives "/" instead of an empty string.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Gives the index where the run of trailing digits begins, or stem.size() when there is none:
// "run_s12" gives 5 and "123" gives 0.
size_t TrailingDigitsStart(const std::string& stem) {
    size_t i = stem.size();
    while (i > 0 && IsDigit(stem[i - 1])) --i;
    return i;
}

// Only the last four bytes are compared, in any letter case, so "a.Dat" and ".dat" pass and
// "a.data" does not.
bool HasDatExtension(const std::string& name) {
    if (name.size() < 4) return false;
    const std::string ext = name.substr(name.size() - 4);
    return ext[0] == '.' && (ext[1] == 'd' || ext[1] == 'D') && (ext[2] == 'a' || ext[2] == 'A') &&
           (ext[3] == 't' || ext[3] == 'T');
}

bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Lists the series of inputPath; false when the input is missing.
bool ListSeries(const std::string& inputPath, std::vector<SegmentFile>& out) {
    // Every path returns true and out is cleared first, so an unreadable folder leaves the list
    // empty; callers check that the input exists before calling.
    out.clear();
    const std::string name = FileNameOf(inputPath);
    // A path ending in "/" has an empty name and yields an empty list.
    if (name.empty()) return true;
    if (!IsSeriesMember(inputPath)) {
        // A non-series input is listed alone even when its size can't be read, with size 0 in that
        // case.
        const int64_t size = FileSizeOf(inputPath);
        out.push_back({inputPath, size < 0 ? 0u : static_cast<uint64_t>(size)});
        return true;
    }
    const std::string folder = FolderOf(inputPath);
    // prefixPath keeps the folder as the caller wrote it, so "data/run_s3.dat" gives "data/" and
    // the listed paths read "data/run_s0.dat"; a bare name gives "" while the scan itself uses
    // ".".
    const std::string prefixPath = inputPath.substr(0, inputPath.size() - name.size());
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return true;
    // An iteration error ends the scan but keeps the files found so far.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string entry = it->path().filename().string();
        if (!HasDatExtension(entry)) continue;
        std::error_code sec;
        // The entry checks follow symlinks; entries that are not regular files, are empty, or
        // whose size can't be read are skipped, so an empty input drops out of its own series.
        if (!it->is_regular_file(sec) || sec) continue;
        const uintmax_t size = it->file_size(sec);
        if (sec || size == 0) continue;
        // Compares bare file names: "run_s12.DAT" matches the input "run_s0.dat" because both cut
        // down to "run_s".
        if (!IsSameSeries(entry, name)) continue;
        out.push_back({prefixPath + entry, static_cast<uint64_t>(size)});
    }
    // Directory order is unspecified, so sorting fixes the order that CollectFiles' range
    // positions refer to.
    std::sort(out.begin(), out.end(), CompareFileNumber);
    return true;
}

}  // namespace

// For example, "data/run_s042.dat" gives the stem "run_s042" and the number 42.
bool SegmentNumber(const std::string& name, uint64_t& number) {
    const std::string stem = StemOfName(FileNameOf(name));
    const size_t start = TrailingDigitsStart(stem);
    if (start == stem.size()) return false;
    uint64_t v = 0;
    for (size_t i = start; i < stem.size(); ++i) {
        const uint64_t d = static_cast<uint64_t>(stem[i] - '0');
        // v*10+d would exceed UINT64_MAX exactly when v > (UINT64_MAX-d)/10; the value then
        // saturates instead of wrapping.
        if (v > (UINT64_MAX - d) / 10) {
            v = UINT64_MAX;
            break;
        }
        v = v * 10 + d;
    }
    number = v;
    return true;
}

bool IsSameSeries(const std::string& a, const std::string& b) {
    const std::string sa = StemOfName(a);
    const std::string sb = StemOfName(b);
    return sa.substr(0, TrailingDigitsStart(sa)) == sb.substr(0, TrailingDigitsStart(sb));
}

// Numeric order puts run_s2 before run_s10, which plain string order would not; equal numbers, as
// in run_s01 and run_s1, fall back to the path so the order stays strict.
bool CompareFileNumber(const SegmentFile& a, const SegmentFile& b) {
    uint64_t na = 0;
    uint64_t nb = 0;
    const bool ha = SegmentNumber(a.path, na);
    const bool hb = SegmentNumber(b.path, nb);
    if (ha != hb) return !ha;
    if (ha && na != nb) return na < nb;
    return a.path < b.path;
}

int64_t FileSizeOf(const std::string& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || ec) return -1;
    const uintmax_t size = fs::file_size(path, ec);
    if (ec) return -1;
    return static_cast<int64_t>(size);
}

PathKind KindOf(const std::string& path) {
    struct stat st {};
    // stat follows symlinks, so a dangling link reports kMissing.
    if (::stat(path.c_str(), &st) != 0) return PathKind::kMissing;
    if (S_ISREG(st.st_mode)) return PathKind::kRegular;
    if (S_ISDIR(st.st_mode)) return PathKind::kFolder;
    return PathKind::kOther;
}

int OpenRegularFile(const std::string& path, int flags, unsigned mode) {
    // A path that names something else now is not opened at all: opening a
    // device can have effects of its own.
    const PathKind kind = KindOf(path);
    // A missing path passes only with O_CREAT, so a new file can still be created.
    if (kind != PathKind::kRegular && !(kind == PathKind::kMissing && (flags & O_CREAT) != 0)) return -1;
    // Should it have become a named pipe since, the open does not wait for
    // the other end (a pipe nobody reads even refuses the open).
    int fd;
    // Retries an open that a signal interrupted.
    do {
        fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st {};
    const int fileFlags = ::fcntl(fd, F_GETFL);
    // Checks the object actually opened, since the path may have changed after KindOf, then clears
    // O_NONBLOCK so later reads and writes block as usual; any failure closes the descriptor.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fileFlags < 0 ||
        ::fcntl(fd, F_SETFL, fileFlags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool IsSeriesMember(const std::string& inputPath) {
    const std::string stem = StemOfName(FileNameOf(inputPath));
    // Takes the last '_' or 's' anywhere in the stem: "run_s12" marks the 's' and passes, while
    // "run_a1b" marks the '_' and fails on the 'a'.
    const size_t mark = stem.find_last_of("_s");
    if (mark == std::string::npos) return false;
    for (size_t i = mark + 1; i < stem.size(); ++i) {
        if (!IsDigit(stem[i])) return false;
    }
    return true;
}

bool CollectFiles(const std::string& inputPath, int32_t rangeFirst, int32_t rangeLast,
                  std::vector<SegmentFile>& files, uint64_t& totalSize) {
    // Exists follows symlinks, so a dangling link counts as missing; files and totalSize stay
    // untouched on this return.
    if (inputPath.empty() || !Exists(inputPath)) return false;
    std::vector<SegmentFile> all;
    ListSeries(inputPath, all);
    files.clear();
    totalSize = 0;
    // A lone input ignores the range.
    if (!IsSeriesMember(inputPath)) {
        files = std::move(all);
    } else {
        // Positions are zero-based indices into the sorted list: with five files and range 1..3,
        // the second to fourth files are kept; a rangeFirst above rangeLast keeps none.
        for (size_t p = 0; p < all.size(); ++p) {
            const int64_t pos = static_cast<int64_t>(p);
            if (pos >= rangeFirst && pos <= rangeLast) files.push_back(std::move(all[p]));
        }
    }
    for (const auto& f : files) totalSize += f.size;
    return true;
}

bool CountSegmentFiles(const std::string& inputPath, std::vector<SegmentFile>& files) {
    if (inputPath.empty() || !Exists(inputPath)) return false;
    // ListSeries clears files itself, so no earlier entries remain.
    ListSeries(inputPath, files);
    return true;
}

std::string BaseNameOf(const std::string& path) { return StemOfName(FileNameOf(path)); }

// "" with "x" gives "x", "a/" gives "a/x" and "a" gives "a/x".
std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

}  // namespace tagsift
