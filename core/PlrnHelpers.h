// Text, time and disk helpers shared by the device and engine layers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plrn {

// Lower-case hexadecimal without prefix or leading zeros ("0" for 0).
std::string ToHexText(std::uint32_t value);

// Bytes 4 .. count-1 as two upper-case hex digits each; empty when count <= 4.
std::string BytesToHexText(const std::uint8_t* bytes, std::size_t count);

// Local time "YYYYMMDD_HHMMSS_mmm" taken from one clock reading.
std::string GetTimeStampText();
std::string TimeStampTextFromTicks(std::uint64_t ticks100ns);

// The low-disk limit of the recording tasks.
constexpr std::uint64_t kLowDiskBytes = 10485760ULL;  // 10 MiB

// True when less than 10 MiB are available on the path's volume. A failed
// query counts as low space: a recording must never run on blind.
bool IsDiskSpaceLow(const std::string& path);
// The same rule for a known figure (a failed query passes no figure).
bool IsDiskSpaceLowFor(const std::uint64_t* availableBytes);

// The kinds of link a registration names, and the flag bit each adds to a
// registry entry: USB (0) -> 1, Ethernet (1) -> 2, anything else -> 0.
constexpr std::int32_t kUsbConnectionKind = 0;
constexpr std::int32_t kEthernetConnectionKind = 1;
std::int32_t ToConnectionFlags(std::int32_t kind);

// Decimal digits without sign, leading zeros or terminator; answers the count.
std::int32_t UIntToDecimal(char* buffer, std::uint32_t value);
std::int32_t UInt64ToDecimal(char* buffer, std::uint64_t value);

// 1 << index for 0..25, otherwise 2.
std::uint32_t ResolutionCodeToPs(std::int32_t index);
// 1 << value for 0..25, otherwise 0xFFFFFFFF.
std::uint32_t LookupResolutionPs(std::int32_t value);

}  // namespace plrn
