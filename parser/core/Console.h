// The parser's console: every line the parser writes to standard output or
// standard error goes through ConsoleLine, so that tests can capture them.
#pragma once

#include <functional>
#include <string_view>

namespace tagsift {

enum class ConsoleStream { kOut, kErr };

// Writes text and a line end to the stream.
void ConsoleLine(std::string_view text, ConsoleStream stream = ConsoleStream::kOut);

// From now on hands every console line to capture instead of writing it;
// an empty function writes to the streams again. Safe from any thread.
using ConsoleCapture = std::function<void(ConsoleStream stream, std::string_view text)>;
void SetConsoleCapture(ConsoleCapture capture);

}  // namespace tagsift
