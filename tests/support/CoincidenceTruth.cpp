/*
 * Reads the emulator's truth file and derives the coincidence count a strategy's channels should
 * give. It also checks that emissions lie far enough apart for that count to be exact, and cuts
 * off the prefix of events a run consumed.
 */
#include "CoincidenceTruth.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "SimProcess.h"

namespace plrn::test {

std::vector<TruthEvent> ReadTruth(const std::string& path) {
    std::vector<TruthEvent> out;
    for (const std::string& line : ReadLines(path)) {
        std::istringstream in(line);
        std::string kind;
        TruthEvent e{};
        std::uint64_t sync = 0;
        in >> kind >> e.channel >> e.timePs >> sync;
        if (kind != "E") continue;
        // A line without a group field counts as uncorrelated.
        if (!(in >> e.group)) e.group = 0;
        out.push_back(e);
    }
    return out;
}

std::uint64_t ExpectedCoincidences(const std::vector<TruthEvent>& truth, const std::vector<int>& channels) {
    const std::set<int> want(channels.begin(), channels.end());
    std::map<std::uint64_t, std::set<int>> members;
    std::map<std::uint64_t, std::size_t> lastIndex;
    for (std::size_t i = 0; i < truth.size(); ++i) {
        // Ungrouped events and events on channels outside the strategy never enter a group's
        // member set.
        if (truth[i].group == 0 || !want.count(truth[i].channel)) continue;
        members[truth[i].group].insert(truth[i].channel);
        lastIndex[truth[i].group] = i;
    }
    std::size_t lastStrategyEvent = 0;
    for (std::size_t i = 0; i < truth.size(); ++i)
        if (want.count(truth[i].channel)) lastStrategyEvent = i;
    std::uint64_t n = 0;
    for (const auto& [group, chans] : members)
        if (chans == want && lastIndex[group] < lastStrategyEvent) ++n;
    return n;
}

bool EmissionsApart(const std::vector<TruthEvent>& truth, std::uint64_t minGapPs) {
    std::uint64_t lastTime = 0, lastGroup = 0;
    for (const TruthEvent& e : truth) {
        if (e.group == 0) continue;
        // Only a change of group is checked, so events of one emission may lie close together. The
        // gap is measured from the previous emission's last event.
        if (e.group != lastGroup && lastGroup != 0 && e.timePs - lastTime <= minGapPs) return false;
        lastTime = e.timePs;
        lastGroup = e.group;
    }
    return true;
}

std::vector<TruthEvent> TruthPrefix(const std::vector<TruthEvent>& truth, std::uint64_t n) {
    // An n beyond the size yields the whole list.
    return {truth.begin(),
            truth.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(n, truth.size()))};
}

}  // namespace plrn::test
