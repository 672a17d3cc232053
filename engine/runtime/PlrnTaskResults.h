// Result interfaces that tasks offer to the data exports. A T1 task
// derives from CPlrnTask and from CPlrnT1Results; GetT1Data and GetT1Status
// find it through the task manager's result lookup.
#pragma once

#include <cstdint>
#include <string>

namespace plrn {

struct T1Status {
    std::int32_t peakBin = 0;     // overall peak bin
    std::int32_t lastBin = 0;     // highest non-empty bin
    std::uint64_t peakCount = 0;  // highest peak count
    std::int32_t rounds = 0;      // completed rounds
    std::string fileName;         // current data file, without folder and extension
};

class CPlrnT1Results {
public:
    virtual ~CPlrnT1Results() = default;
    // Copies the histogram of (board, channel) as 64-bit counts into `out`
    // (the caller sizes it to the bin count); false when there is none.
    virtual bool CopyHistogram(int board, int channel, std::uint64_t* out) = 0;
    virtual T1Status GetT1Status() = 0;
    // A board the run's instrument reported absent (it has no histograms).
    virtual bool IsBoardAbsent(int /*board*/) { return false; }
};

}  // namespace plrn
