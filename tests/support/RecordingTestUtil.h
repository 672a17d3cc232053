// Small helpers of the recording tests: per-test temporary folders and file
// reading.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "TempDir.h"

namespace plrn::test {

// The whole file: the size it has in one read, then what it has gained
// meanwhile (a file that cannot tell its size is read to its end).
template <typename Bytes>
Bytes ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    Bytes out;
    std::error_code ec;
    const std::uintmax_t size =
        std::filesystem::is_regular_file(path, ec) ? std::filesystem::file_size(path, ec) : 0;
    if (!ec && size > 0) {
        out.resize(static_cast<std::size_t>(size));
        in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size));
        out.resize(static_cast<std::size_t>(in.gcount()));
    }
    out.insert(out.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return out;
}

inline std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
    return ReadWholeFile<std::vector<std::uint8_t>>(path);
}

inline std::string ReadFileText(const std::string& path) { return ReadWholeFile<std::string>(path); }

// File names (no folder) in a folder, sorted.
inline std::vector<std::string> ListFiles(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The bytes of every file in a folder, joined in the order of their segment
// numbers ("_s<N>" in the name; a name without one comes first).
inline std::vector<std::uint8_t> ReadSegmentsInOrder(const std::string& dir) {
    std::vector<std::string> files = ListFiles(dir);
    auto idx = [](const std::string& s) {
        const auto p = s.rfind("_s");
        return p == std::string::npos ? -1 : std::atoi(s.c_str() + p + 2);
    };
    std::stable_sort(files.begin(), files.end(),
                     [&](const std::string& a, const std::string& b) { return idx(a) < idx(b); });
    std::vector<std::uint8_t> all;
    for (const auto& n : files) {
        const auto b = ReadFileBytes(dir + "/" + n);
        all.insert(all.end(), b.begin(), b.end());
    }
    return all;
}

// name == prefix + "YYYYMMDD_HHMMSS_mmm" + suffix (digits where the stamp
// has them).
inline bool MatchesStampedName(const std::string& name, const std::string& prefix,
                               const std::string& suffix) {
    const std::string shape = "dddddddd_dddddd_ddd";
    if (name.size() != prefix.size() + shape.size() + suffix.size()) return false;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = name[prefix.size() + i];
        if (shape[i] == 'd' ? (c < '0' || c > '9') : c != shape[i]) return false;
    }
    return true;
}

}  // namespace plrn::test
