// Texts handed across the library boundary: zero-filled heap buffers of a
// fixed size, cut to fit with the terminating zero kept.
#pragma once

#include <cstddef>
#include <string>

namespace plrn {

constexpr std::size_t kShortTextBytes = 64;  // firmware version, serial, part number
constexpr std::size_t kLongTextBytes = 256;  // file name, file path

// A zero-filled buffer of `capacity` bytes holding at most capacity-1
// characters of `text`; null when the allocation fails.
char* AllocLibraryText(const std::string& text, std::size_t capacity);
void FreeLibraryText(char* text);

}  // namespace plrn
