/*
 * Thin wrappers over POSIX calls and Linux /proc files for clocks, memory, disk space, threads,
 * processors and descriptors. Each answers a fallback value (0, -1, 1 or empty) instead of
 * failing.
 */
#include "SysInfo.h"

#include <sched.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace plrn {

std::uint64_t SystemTimeTicks100ns() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // For example, 1.5 s gives 15,000,000 ticks.
    return static_cast<std::uint64_t>(ts.tv_sec) * 10000000ULL +
           static_cast<std::uint64_t>(ts.tv_nsec) / 100ULL;
}

std::uint64_t MonotonicMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

LocalTime ToLocalTime(std::uint64_t ticks100ns) {
    const time_t seconds = static_cast<time_t>(ticks100ns / 10000000ULL);
    tm parts{};
    localtime_r(&seconds, &parts);
    LocalTime out{};
    out.year = parts.tm_year + 1900;
    out.month = parts.tm_mon + 1;
    out.day = parts.tm_mday;
    out.hour = parts.tm_hour;
    out.minute = parts.tm_min;
    out.second = parts.tm_sec;
    // Total milliseconds minus whole seconds: ticks 12,345,678 give 1234 − 1000 = 234.
    out.millisecond = static_cast<int>(ticks100ns / 10000ULL - static_cast<std::uint64_t>(seconds) * 1000ULL);
    return out;
}

std::uint64_t ProcessResidentBytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long long size = 0, resident = 0;
    // statm's first two fields are the total and resident sizes in pages.
    const int n = std::fscanf(f, "%llu %llu", &size, &resident);
    std::fclose(f);
    if (n != 2) return 0;
    const long page = sysconf(_SC_PAGESIZE);
    // A failed page-size query falls back to 4096 bytes per page.
    return resident * static_cast<std::uint64_t>(page > 0 ? page : 4096);
}

std::optional<std::uint64_t> AvailableDiskBytes(const std::string& path) {
    struct statvfs info {};
    if (path.empty() || statvfs(path.c_str(), &info) != 0) return std::nullopt;
    // f_bavail counts blocks free to unprivileged users, in units of f_frsize.
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

int ProcessThreadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind at position 0 tests for the prefix; substr(8) drops "Threads:" and stoi skips the
        // leading blanks.
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    }
    return 0;
}

int AvailableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    const unsigned n = std::thread::hardware_concurrency();
    // Used when the affinity query fails; a zero count becomes 1.
    return n == 0 ? 1 : static_cast<int>(n);
}

int ProcessOpenFileCount() {
    std::error_code ec;
    std::filesystem::directory_iterator it("/proc/self/fd", ec);
    if (ec) return -1;
    int n = 0;
    // Incrementing with an error code keeps iteration errors from throwing.
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return -1;
        ++n;
    }
    return n - 1;  // the iterator's own descriptor
}

}  // namespace plrn
