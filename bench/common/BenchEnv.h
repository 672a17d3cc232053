// Small helpers of the benchmark programs: settings from the environment, the
// processor time, resident memory and load of this process and machine.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace plrnbench {

inline std::string EnvOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

// A new folder "<prefix>-XXXXXX" in the temporary folder the caller set
// ($TMPDIR, else /tmp); empty when it cannot be made.
inline std::string MakeTempFolder(const std::string& prefix) {
    std::string pattern = EnvOr("TMPDIR", "/tmp") + "/" + prefix + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    return mkdtemp(name.data()) != nullptr ? std::string(name.data()) : std::string();
}

// User and system time of this process, in seconds.
inline double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// User and system time of another process (all its threads), in seconds;
// -1 when it cannot be read.
inline double ProcessCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return -1;
    // The fields after the command's name (which may hold spaces) in
    // parentheses: utime and stime are the 12th and 13th of them.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(line.substr(close + 1));
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 13 && rest >> field; ++i)
        if (i >= 12) ticks += std::atof(field.c_str());
    const long hz = sysconf(_SC_CLK_TCK);
    return hz > 0 ? ticks / static_cast<double>(hz) : -1;
}

// The plrnsim to run: PLRN_BENCH_PLRNSIM names another build of it (to
// compare emulators with the library fixed), else the one built here.
inline std::string PlrnsimPath(const std::string& builtHere) {
    return EnvOr("PLRN_BENCH_PLRNSIM", builtHere);
}

// Starts a new peak of this process's resident memory; false when the
// system cannot.
inline bool ResetPeakMemory() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

// A line of /proc/self/status in MiB ("VmHWM:", "VmRSS:"); -1 when missing.
inline double StatusMiB(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string key;
    double kb = 0;
    while (in >> key) {
        if (key == field && (in >> kb)) return kb / 1024.0;
        in.ignore(1 << 16, '\n');
    }
    return -1;
}

// The machine's load average over the last minute; -1 when unknown.
inline double LoadAverage() {
    double l[1] = {0};
    return getloadavg(l, 1) == 1 ? l[0] : -1;
}

}  // namespace plrnbench
