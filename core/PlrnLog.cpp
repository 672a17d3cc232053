#include "PlrnLog.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "SysInfo.h"

namespace plrn {

namespace {
// The log for appending, or -1: only a regular file (a link to one is
// followed), never waiting on a FIFO or a device, and a missing one is made
// new - not through a link that points nowhere.
int OpenLogFile(const char* path) {
    struct stat st {};
    if (::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) return -1;
    const int flags = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(path, flags);
    if (fd < 0 && errno == ENOENT) fd = ::open(path, flags | O_CREAT | O_EXCL, 0666);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}
}  // namespace

int WriteLog(const char* message) {
    char path[512];
    std::memset(path, 0, sizeof path);
    // A working directory that cannot be read writes nothing (rather than a
    // log at the file-system root).
    if (getcwd(path, 511) == nullptr) return -1;
    std::size_t used = std::strlen(path);
    static const char kName[] = "/log.txt";
    if (used + sizeof kName > sizeof path) return -1;
    std::memcpy(path + used, kName, sizeof kName);

    const int fd = OpenLogFile(path);
    if (fd < 0) return -1;
    const LocalTime t = ToLocalTime(SystemTimeTicks100ns());
    char stamp[20];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d:", t.hour, t.minute, t.second, t.millisecond);
    // One write of the whole line, so lines of several threads do not mix.
    std::string line = stamp;
    line += message ? message : "";
    line.push_back('\n');
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return done == line.size() ? 0 : -1;
}

int WriteLog(const std::string& message) { return WriteLog(message.c_str()); }

int WriteConsole(const std::string& line, ConsoleStream stream) {
    std::FILE* f = stream == ConsoleStream::Err ? stderr : stdout;
    // One write of the whole line, so lines of several threads do not mix.
    std::string out = line;
    out.push_back('\n');
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return std::fflush(f) == 0 && ok ? 0 : -1;
}

namespace {
// The formatted text, whole (a line may name a long path).
struct Formatted {
    char small[1024];
    std::string large;
    const char* text = small;
    Formatted(const char* format, va_list args) {
        va_list again;
        va_copy(again, args);
        const int n = std::vsnprintf(small, sizeof small, format, args);
        if (n >= static_cast<int>(sizeof small)) {
            large.resize(static_cast<std::size_t>(n) + 1);
            std::vsnprintf(large.data(), large.size(), format, again);
            large.resize(static_cast<std::size_t>(n));
            text = large.c_str();
        }
        va_end(again);
    }
};
}  // namespace

int WriteConsoleF(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const Formatted f(format, args);
    va_end(args);
    return WriteConsole(f.text);
}

int WriteLogF(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const Formatted f(format, args);
    va_end(args);
    return WriteLog(f.text);
}

}  // namespace plrn
