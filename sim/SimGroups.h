// Correlated emissions of the emulator: pairs and triples of channels that
// see the same photon, each member at its own delay. Every emission gets a
// serial number (1, 2, ...) that its events carry into the ground truth, so
// a test knows which events belong together without decoding the stream.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace plrn::sim {

struct PhysicsConfig;

// Three channels that see the same photon: b fires delayBPs and c fires
// delayCPs after a (either may be negative).
struct CorrelatedTriple {
    int a = 0, b = 1, c = 2;
    std::int64_t delayBPs = 0;
    std::int64_t delayCPs = 0;
    double rateHz = 0;
};

// The correlated emissions of a physics configuration, pairs first, drawn in
// proportion to their rates.
class CorrelatedGroups {
public:
    struct Member {
        int channel;
        std::uint64_t offsetPs;  // after the emission's base time (the earliest member at 0)
    };

    explicit CorrelatedGroups(const PhysicsConfig& physics);

    // Sum of the emission rates, per ps.
    double RatePerPs() const { return m_Rate; }
    bool Empty() const { return m_Groups.empty(); }
    // The emission for a draw x in [0, RatePerPs()).
    const std::vector<Member>& Pick(double x) const;

private:
    std::vector<std::vector<Member>> m_Groups;
    std::vector<double> m_Cumulative;
    double m_Rate = 0;
};

// Rate (Hz) that the correlated emissions add to one channel.
double CorrelatedRateOf(const PhysicsConfig& physics, int channel);

// "<a>:<b>:<c>:<delay b ps>:<delay c ps>:<Hz>"; false when malformed.
bool ParseTriple(const std::string& text, CorrelatedTriple* out);

}  // namespace plrn::sim
