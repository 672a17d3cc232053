#include "PlrnLog.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "SysInfo.h"

namespace plrn {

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

    std::FILE* f = std::fopen(path, "a+");
    if (f == nullptr) return -1;
    const LocalTime t = ToLocalTime(SystemTimeTicks100ns());
    char stamp[20];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", t.hour, t.minute, t.second, t.millisecond);
    std::fprintf(f, "%s:%s\n", stamp, message ? message : "");
    std::fclose(f);
    return 0;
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
