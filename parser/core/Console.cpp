/*
 * Serializes console lines: ConsoleLine and SetConsoleCapture lock one shared mutex, so each line
 * goes whole either to the installed capture or to stdout or stderr, flushed at once.
 */
#include "Console.h"

#include <cstdio>
#include <mutex>

namespace tagsift {

namespace {

std::mutex& ConsoleMutex() {
    static std::mutex m;
    return m;
}

ConsoleCapture& Capture() {
    static ConsoleCapture c;
    return c;
}

}  // namespace

void ConsoleLine(std::string_view text, ConsoleStream stream) {
    std::lock_guard<std::mutex> lock(ConsoleMutex());
    // A non-empty capture takes the line instead, and it runs under the lock.
    if (Capture()) {
        Capture()(stream, text);
        return;
    }
    std::FILE* f = stream == ConsoleStream::kErr ? stderr : stdout;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fputc('\n', f);
    std::fflush(f);
}

void SetConsoleCapture(ConsoleCapture capture) {
    std::lock_guard<std::mutex> lock(ConsoleMutex());
    Capture() = std::move(capture);
}

}  // namespace tagsift
