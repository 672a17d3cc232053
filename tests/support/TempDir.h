// Folders for tests: a fresh folder under $TMPDIR (or /tmp), and a folder
// that lives as long as its owner.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace plrn::test {

// A fresh folder; empty when none could be made. RemoveTree removes it.
inline std::string MakeTempDir(const std::string& prefix = "plrn-test") {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) return {};
    return std::string(buf.data());
}

inline void RemoveTree(const std::string& path) {
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "plrn-test") : m_path(MakeTempDir(prefix)) {
        if (m_path.empty()) throw std::runtime_error("no temporary folder");
    }
    ~TempDir() { RemoveTree(m_path); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

}  // namespace plrn::test
