// The library's debug log: "log.txt" in the current working directory,
// one line "HH:MM:SS.mmm:message" per event; and its console: the few
// specified diagnostics that go to the process's standard output instead.
// Nothing else of the library writes to standard output or error.
#pragma once

#include <string>

namespace plrn {

// Appends one line; 0 when written, -1 when the file cannot be opened.
int WriteLog(const char* message);
int WriteLog(const std::string& message);

// printf-style convenience; the formatted text is written whole.
int WriteLogF(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One line on standard output (or error), the line end added, flushed at
// once; 0 when written, -1 otherwise.
enum class ConsoleStream { Out, Err };
int WriteConsole(const std::string& line, ConsoleStream stream = ConsoleStream::Out);
int WriteConsoleF(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace plrn
