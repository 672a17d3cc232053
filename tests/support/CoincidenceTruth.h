// The emulator's ground truth of correlated channels (plrnsim --pair,
// --triple, --truth-out) and the coincidence counts the counting rules give
// on it, for tests that compare the library's or the program's counts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plrn::test {

struct TruthEvent {
    int channel;
    std::uint64_t timePs;
    std::uint64_t group;  // the emission the event belongs to; 0 for uncorrelated events
};

// The events of a truth file in stream order (complete once the emulator has ended).
std::vector<TruthEvent> ReadTruth(const std::string& path);

// A window counts once a later event of the strategy closes it, so every
// emission that has all the strategy's channels counts, except when no event
// of those channels follows it. Exact while no two emissions come within a
// window (see EmissionsApart).
std::uint64_t ExpectedCoincidences(const std::vector<TruthEvent>& truth, const std::vector<int>& channels);

// True when consecutive emissions are more than minGapPs apart.
bool EmissionsApart(const std::vector<TruthEvent>& truth, std::uint64_t minGapPs);

// The first n events (the part of the stream a run took, n being the sum of
// its singles).
std::vector<TruthEvent> TruthPrefix(const std::vector<TruthEvent>& truth, std::uint64_t n);

}  // namespace plrn::test
