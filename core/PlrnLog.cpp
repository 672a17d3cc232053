#include "PlrnLog.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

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

int WriteLogF(const char* format, ...) {
    char buf[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return WriteLog(buf);
}

}  // namespace plrn
