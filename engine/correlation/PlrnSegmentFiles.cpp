/*
 * Lists the files one offline analysis reads. When the given stem is a segment stem, the list
 * holds every non-empty regular file in the folder that shares its group and extension; otherwise
 * it holds only the given file. CollectSegmentFiles walks the folder once, adding each listed size
 * into *totalSize, then orders the list by trailing segment number. Every filesystem call takes an
 * error_code, so a failure ends or skips instead of throwing.
 */
#include "correlation/PlrnSegmentFiles.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace plrn {

namespace fs = std::filesystem;

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The name cut at its last '.', without its trailing digits.
std::string GroupOf(const std::string& name) {
    // With no '.', rfind gives npos and the whole name is kept. Example: "run_s12.dat" cuts to
    // "run_s12" and then to "run_s", the same group as "run_s0.dat".
    std::string g = name.substr(0, name.rfind('.'));
    while (!g.empty() && IsDigit(g.back())) g.pop_back();
    return g;
}

// The number formed by the trailing digits of a stem (saturating); 0 when
// there are none.
std::uint64_t TrailingNumber(const std::string& stem) {
    // k walks back over the trailing digits. "run_s12" gives 12 and "run" gives 0, so a stem
    // without digits sorts first.
    std::size_t k = stem.size();
    while (k > 0 && IsDigit(stem[k - 1])) --k;
    std::uint64_t n = 0;
    for (std::size_t i = k; i < stem.size(); ++i) {
        const std::uint64_t d = static_cast<std::uint64_t>(stem[i] - '0');
        // Checked before multiplying, so a run of digits too long for 64 bits answers UINT64_MAX
        // instead of wrapping.
        if (n > (UINT64_MAX - d) / 10) return UINT64_MAX;
        n = n * 10 + d;
    }
    return n;
}

}  // namespace

bool IsSegmentStem(const std::string& stem) {
    // This is the last '_' or 's' anywhere in the stem. "run_s0" and "run_" qualify, while
    // "run_s0a" does not.
    const std::size_t k = stem.find_last_of("_s");
    if (k == std::string::npos) return false;
    return std::all_of(stem.begin() + static_cast<std::ptrdiff_t>(k) + 1, stem.end(), IsDigit);
}

std::vector<SegmentFile> CollectSegmentFiles(const std::string& path, std::uint64_t* totalSize) {
    std::vector<SegmentFile> files;
    *totalSize = 0;
    std::error_code ec;
    const fs::path given(path);
    if (path.empty() || !fs::exists(given, ec) || ec) return files;
    const fs::path folder = given.parent_path();
    const std::string stem = given.stem().string();
    const std::string ext = given.extension().string();
    if (given.root_path().empty() || folder.empty() || stem.empty() || ext.empty()) return files;

    const bool segment = IsSegmentStem(stem);
    const std::string group = GroupOf(given.filename().string());
    fs::directory_iterator it(folder, ec);
    if (ec) return files;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code entryError;
        if (!it->is_regular_file(entryError) || entryError) continue;
        const std::uint64_t size = it->file_size(entryError);
        if (entryError || size == 0) continue;
        // For a non-segment name the walk stops at the first readable non-empty regular entry, and
        // the list holds only the given file with its own size.
        if (!segment) {
            const std::uint64_t own = fs::file_size(given, entryError);
            if (entryError) break;
            files.push_back({given.string(), own});
            *totalSize = own;
            break;
        }
        const fs::path& p = it->path();
        if (p.extension().string() != ext || GroupOf(p.filename().string()) != group) continue;
        files.push_back({p.string(), size});
        *totalSize += size;
    }
    // A stable sort, so files with the same number (or none, counted as 0) keep the directory's
    // order.
    std::stable_sort(files.begin(), files.end(), [](const SegmentFile& a, const SegmentFile& b) {
        return TrailingNumber(fs::path(a.path).stem().string()) <
               TrailingNumber(fs::path(b.path).stem().string());
    });
    return files;
}

}  // namespace plrn
