/*
 * Turns numbers into hex or decimal text, builds local time stamps from a 100 ns tick count,
 * judges low disk space against kLowDiskBytes, and maps link kinds and resolution codes to flag
 * and picosecond values. Only the time-stamp and disk helpers query the system, through SysInfo.
 */
#include "PlrnHelpers.h"

#include <algorithm>
#include <cstdio>

#include "SysInfo.h"

namespace plrn {

namespace {
constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";
}  // namespace

std::string ToHexText(std::uint32_t value) {
    if (value == 0) return "0";
    // Eight nibbles cover any 32-bit value; digits are gathered lowest first, then reversed below.
    // Example: 0x1A fills "a1" and answers "1a".
    char buf[8];
    int n = 0;
    while (value != 0) {
        buf[n++] = kLowerHex[value & 0xF];
        value >>= 4;
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(n));
    while (n > 0) out.push_back(buf[--n]);
    return out;
}

std::string BytesToHexText(const std::uint8_t* bytes, std::size_t count) {
    std::string out;
    // The first four bytes are always skipped, and a null pointer also gives empty text.
    if (bytes == nullptr || count <= 4) return out;
    out.reserve((count - 4) * 2);
    for (std::size_t i = 4; i < count; ++i) {
        out.push_back(kUpperHex[bytes[i] >> 4]);
        out.push_back(kUpperHex[bytes[i] & 0xF]);
    }
    return out;
}

std::string TimeStampTextFromTicks(std::uint64_t ticks100ns) {
    const LocalTime t = ToLocalTime(ticks100ns);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d_%02d%02d%02d_%03d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, t.millisecond);
    return buf;
}

std::string GetTimeStampText() { return TimeStampTextFromTicks(SystemTimeTicks100ns()); }

bool IsDiskSpaceLowFor(const std::uint64_t* availableBytes) {
    return availableBytes == nullptr || *availableBytes < kLowDiskBytes;
}

bool IsDiskSpaceLow(const std::string& path) {
    const auto available = AvailableDiskBytes(path);
    // An empty query result passes null, which counts as low space.
    return IsDiskSpaceLowFor(available ? &*available : nullptr);
}

std::int32_t ToConnectionFlags(std::int32_t kind) {
    if (kind == 0) return 1;
    if (kind == 1) return 2;
    return 0;
}

template <typename U>
static std::int32_t ToDecimal(char* buffer, U value) {
    // Zero is caught here because the loop below would write no digit. The caller's buffer must
    // hold 10 digits for 32 bits or 20 for 64 bits.
    if (value < 10) {
        buffer[0] = static_cast<char>('0' + value);
        return 1;
    }
    std::int32_t n = 0;
    while (value != 0) {
        buffer[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    // Example: 407 is written "704", reversed to "407", and 3 is answered.
    std::reverse(buffer, buffer + n);
    return n;
}

std::int32_t UIntToDecimal(char* buffer, std::uint32_t value) { return ToDecimal(buffer, value); }
std::int32_t UInt64ToDecimal(char* buffer, std::uint64_t value) { return ToDecimal(buffer, value); }

std::uint32_t ResolutionCodeToPs(std::int32_t index) {
    // The range check keeps the shift defined; index 25 gives 33554432.
    if (index < 0 || index > 25) return 2;
    return 1U << index;
}

std::uint32_t LookupResolutionPs(std::int32_t value) {
    if (value < 0 || value > 25) return 0xFFFFFFFFU;
    return 1U << value;
}

}  // namespace plrn
