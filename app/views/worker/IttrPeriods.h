// What arrived of an ITTR stream, read from the binary data files of a run:
// the statistics periods the instrument sent and the length of one. The
// library may write a slow stream to the file only when the run ends, so
// when a run's data stopped is read from the periods in the file, not from
// when the file grew.
#pragma once

#include <QStringList>
#include <cstdint>

struct IttrPeriods {
    // Statistics periods with data (one per statistics serial the stream
    // went through).
    std::uint64_t periods = 0;
    // The stream's statistics period in µs, from its header; 0 without a
    // header, or when the marker input sets the periods.
    std::uint32_t periodUs = 0;
};

// Reads the files in order, as one stream (a split run's files follow each
// other). A file that is not a regular file, or cannot be read, adds nothing.
IttrPeriods readIttrPeriods(const QStringList& files);
