// Number writers of the parser's text: decimal and hexadecimal digits stored
// at a text position, and the same appended to a growable string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tagsift {

// Decimal digits of v at p, no sign, no terminator; returns the count.
// p must have room for 24 bytes: the digits may be stored in wider pieces.
size_t AppendInt32(char* p, uint32_t v);
size_t AppendUInt64(char* p, uint64_t v);
// Lower-case hexadecimal, no leading zeros.
size_t AppendHex(char* p, uint64_t v);
// Signed decimal.
size_t AppendSigned(char* p, int64_t v);

// The same, appended to a string.
inline void AppendDecimal(std::string& s, uint64_t v) {
    char b[24];
    s.append(b, AppendUInt64(b, v));
}
inline void AppendSignedDecimal(std::string& s, int64_t v) {
    char b[24];
    s.append(b, AppendSigned(b, v));
}
inline void AppendHexDigits(std::string& s, uint64_t v) {
    char b[24];
    s.append(b, AppendHex(b, v));
}
// "<hex>=><signed decimal>" of v.
inline void AppendHexAndDecimal(std::string& s, int32_t v) {
    AppendHexDigits(s, static_cast<uint32_t>(v));
    s += "=>";
    AppendSignedDecimal(s, v);
}

}  // namespace tagsift
