/*
 * Builds the correlated emissions of a physics configuration and parses triple text. The
 * constructor turns each pair, then each triple, into a list of members with non-negative offsets
 * and keeps a running sum of their rates per ps, so Pick can choose a group from one uniform draw
 * over that sum in proportion to the rates.
 */
#include "SimGroups.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "SimPhysics.h"

namespace plrn::sim {

namespace {

// Shifts the offsets so the earliest member sits at 0; as the first member always comes in at 0,
// only a negative delay moves anything. Example: {a:0, b:-300} becomes {a:300, b:0}.
std::vector<CorrelatedGroups::Member> Normalised(std::vector<std::pair<int, std::int64_t>> at) {
    std::int64_t earliest = 0;
    for (const auto& m : at) earliest = std::min(earliest, m.second);
    std::vector<CorrelatedGroups::Member> out;
    for (const auto& m : at) out.push_back({m.first, static_cast<std::uint64_t>(m.second - earliest)});
    return out;
}

template <typename T>
bool ParseNumber(const std::string& text, T* out) {
    if (text.empty()) return false;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return ec == std::errc() && p == text.data() + text.size();
}

}  // namespace

CorrelatedGroups::CorrelatedGroups(const PhysicsConfig& physics) {
    for (const CorrelatedPair& p : physics.pairs) {
        m_Groups.push_back(Normalised({{p.a, 0}, {p.b, p.delayPs}}));
        // Negative rates count as zero; Hz times 1e-12 gives the rate per ps.
        m_Rate += std::max(0.0, p.rateHz) * 1e-12;
        m_Cumulative.push_back(m_Rate);
    }
    for (const CorrelatedTriple& t : physics.triples) {
        m_Groups.push_back(Normalised({{t.a, 0}, {t.b, t.delayBPs}, {t.c, t.delayCPs}}));
        m_Rate += std::max(0.0, t.rateHz) * 1e-12;
        m_Cumulative.push_back(m_Rate);
    }
}

// Takes the first cumulative sum above x. Example: rates of 100 Hz and 300 Hz give sums 1e-10 and
// 4e-10, so x = 2e-10 picks the second group; an x at or above the total is held to the last
// group. Needs at least one group.
const std::vector<CorrelatedGroups::Member>& CorrelatedGroups::Pick(double x) const {
    const std::size_t i = static_cast<std::size_t>(
        std::upper_bound(m_Cumulative.begin(), m_Cumulative.end(), x) - m_Cumulative.begin());
    return m_Groups[std::min(i, m_Groups.size() - 1)];
}

// Adds the rate of every pair and triple that names the channel, once per group.
double CorrelatedRateOf(const PhysicsConfig& physics, int channel) {
    double hz = 0;
    for (const CorrelatedPair& p : physics.pairs)
        if (p.a == channel || p.b == channel) hz += p.rateHz;
    for (const CorrelatedTriple& t : physics.triples)
        if (t.a == channel || t.b == channel || t.c == channel) hz += t.rateHz;
    return hz;
}

bool ParseTriple(const std::string& text, CorrelatedTriple* out) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (true) {
        const std::size_t next = text.find(':', pos);
        parts.push_back(text.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
        if (next == std::string::npos) break;
        pos = next + 1;
    }
    // Exactly six colon-separated fields; an empty field fails its number parse.
    if (parts.size() != 6) return false;
    CorrelatedTriple t;
    int* channels[] = {&t.a, &t.b, &t.c};
    for (int k = 0; k < 3; ++k)
        if (!ParseNumber(parts[static_cast<std::size_t>(k)], channels[k]) || *channels[k] < 0 ||
            *channels[k] > 63)
            return false;
    // Delays are limited to plus or minus 1e12 ps.
    constexpr std::int64_t kMaxDelay = 1000000000000LL;
    if (!ParseNumber(parts[3], &t.delayBPs) || !ParseNumber(parts[4], &t.delayCPs) ||
        t.delayBPs > kMaxDelay || t.delayBPs < -kMaxDelay || t.delayCPs > kMaxDelay ||
        t.delayCPs < -kMaxDelay)
        return false;
    char* end = nullptr;
    t.rateHz = std::strtod(parts[5].c_str(), &end);
    if (parts[5].empty() || end != parts[5].c_str() + parts[5].size() || !std::isfinite(t.rateHz) ||
        t.rateHz < 0 || t.rateHz > 1e10)
        return false;
    *out = t;
    return true;
}

}  // namespace plrn::sim
