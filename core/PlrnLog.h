// The library's debug log: "log.txt" in the current working directory,
// one line "HH:MM:SS.mmm:message" per event.
#pragma once

#include <string>

namespace plrn {

// Appends one line; 0 when written, -1 when the file cannot be opened.
int WriteLog(const char* message);
int WriteLog(const std::string& message);

// printf-style convenience; the formatted text is cut at 1023 characters.
int WriteLogF(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace plrn
