/*
 * Copies texts into calloc-zeroed buffers, which callers release through FreeLibraryText's free.
 */
#include "PlrnText.h"

#include <cstdlib>
#include <cstring>

namespace plrn {

char* AllocLibraryText(const std::string& text, std::size_t capacity) {
    if (capacity == 0) return nullptr;
    char* buf = static_cast<char*>(std::calloc(capacity, 1));
    if (buf == nullptr) return nullptr;
    // Holding one byte back always leaves a terminating zero: capacity 4 and "abcdef" copy "abc".
    const std::size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(buf, text.data(), n);
    return buf;
}

void FreeLibraryText(char* text) { std::free(text); }

}  // namespace plrn
