// Operating-system services: clocks, process memory, free disk space.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace plrn {

// System time as 100 ns ticks since 1970-01-01 UTC.
std::uint64_t SystemTimeTicks100ns();

// Milliseconds of a monotonic process clock (for elapsed-time measurement).
std::uint64_t MonotonicMs();

// Broken-down local time of a tick count of SystemTimeTicks100ns().
struct LocalTime {
    int year, month, day, hour, minute, second, millisecond;
};
LocalTime ToLocalTime(std::uint64_t ticks100ns);

// Resident memory of this process in bytes; 0 when it cannot be read.
std::uint64_t ProcessResidentBytes();

// Bytes available to an unprivileged caller on the volume holding `path`;
// empty when the query fails. Never throws.
std::optional<std::uint64_t> AvailableDiskBytes(const std::string& path);

// Number of threads of this process; 0 when it cannot be read.
int ProcessThreadCount();

// Processors the calling thread may run on (its affinity, as the process
// was started with, e.g. under taskset); at least 1.
int AvailableProcessors();

// Number of open file descriptors of this process; -1 when it cannot be read.
int ProcessOpenFileCount();

}  // namespace plrn
