/*
 * Simulates T1 histogram rounds. SimT1Rounds keeps round state for up to eight boards; Start
 * begins a round, Ready reads it against a steady clock, and ReadyEarly lets a channel report
 * before the interval ends. Request snapshots a board's current round into a T1Request.
 * MakeT1Frame later builds the frame and its truth from that snapshot alone, seeded per board,
 * channel and round, so repeating a request within a round gives the same frame. ExpectedT1Peak
 * gives the noiseless highest bin of the same decay model.
 */
#include "SimT1.h"

#include <algorithm>
#include <cmath>

#include "SimBytes.h"

namespace plrn::sim {

namespace {

// Pair-layout frames always have one bin per 16-bit index.
constexpr std::uint32_t kPairBins = 0x10000;
// This share of the events is spread evenly over all bins; the rest follows the decay.
constexpr double kBackgroundShare = 0.01;

}  // namespace

std::vector<std::uint8_t> T1TruthRecord(const T1Truth& t) {
    std::vector<std::uint8_t> out;
    out.reserve(16 + 4 * t.counts.size());
    // Writes each value as four little-endian bytes; the round is cut to its low 32 bits.
    auto put = [&out](std::uint32_t v) {
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    };
    put(static_cast<std::uint32_t>(t.board));
    put(static_cast<std::uint32_t>(t.channel));
    put(static_cast<std::uint32_t>(t.round));
    put(static_cast<std::uint32_t>(t.counts.size()));
    for (std::uint32_t c : t.counts) put(c);
    return out;
}

void SimT1Rounds::Start(int board, std::uint32_t channelMask, std::uint32_t target, std::uint32_t intervalMs,
                        bool neverReady, Clock::time_point now) {
    if (board < 0 || board >= 8) return;
    BoardRound& b = m_Boards[static_cast<std::size_t>(board)];
    // Request reports started - 1 as the round. Resetting every channel to readyAt clears early
    // times left from the previous round.
    ++b.started;
    b.mask = channelMask;
    b.target = target;
    b.intervalMs = intervalMs;
    b.neverReady = neverReady;
    b.readyAt = now + std::chrono::milliseconds(intervalMs);
    b.channelAt.fill(b.readyAt);
}

void SimT1Rounds::ReadyEarly(int board, int channel, Clock::time_point at) {
    if (board < 0 || board >= 8 || channel < 0 || channel >= 16) return;
    BoardRound& b = m_Boards[static_cast<std::size_t>(board)];
    auto& c = b.channelAt[static_cast<std::size_t>(channel)];
    // Only an earlier time takes effect, so a later call never delays a channel.
    c = std::min(c, at);
}

std::uint32_t SimT1Rounds::Ready(int board, Clock::time_point now) const {
    if (board < 0 || board >= 8) return 0;
    const BoardRound& b = m_Boards[static_cast<std::size_t>(board)];
    if (b.started == 0 || b.neverReady) return 0;
    // After the interval, the whole mask answers, including bits 16-31, which have no per-channel
    // time.
    if (now >= b.readyAt) return b.mask;
    std::uint32_t ready = 0;
    for (std::size_t c = 0; c < b.channelAt.size(); ++c)
        if (now >= b.channelAt[c]) ready |= b.mask & (1u << c);
    return ready;
}

double ExpectedT1Peak(const T1Request& r) {
    if (!r.counted || r.bins == 0) return 0;
    // Rate times interval gives the events: 1e5 Hz over 1000 ms is 1e5 events.
    const double events = std::max(0.0, r.rateHz) * r.intervalMs / 1000.0;
    const double w = r.binPs;
    const double risePs = 800.0 + 200.0 * r.channel;
    const double tauPs = 6000.0 + 400.0 * r.channel;
    const double background = events * kBackgroundShare / r.bins;
    const double decayEvents = events * (1.0 - kBackgroundShare);
    // The decay is highest in the bin of its rise or the one after it.
    const double first = std::floor(risePs / w);
    if (first >= r.bins) return background;
    // For channel 0 with 1000 ps bins (rise 800, tau 6000), bin 0 holds about 0.033 of the decay
    // and bin 1 about 0.149. So 1e5 events peak near 99000 x 0.149, about 14700, plus background.
    const double inFirst = 1.0 - std::exp(-((first + 1.0) * w - risePs) / tauPs);
    const double inNext = first + 1.0 < r.bins ? (1.0 - inFirst) * (1.0 - std::exp(-w / tauPs)) : 0.0;
    return background + decayEvents * std::max(inFirst, inNext);
}

T1Request SimT1Rounds::Request(int board, int channel, std::uint32_t bins, std::uint32_t binPs,
                               const PhysicsConfig& physics) const {
    T1Request r;
    r.board = board;
    r.channel = channel;
    // Models without package streams use the fixed pair layout. The others clamp the requested
    // bins to 1..kMaxBins.
    r.pairs = !m_Info.packageStream;
    r.bins = r.pairs ? kPairBins : std::clamp<std::uint32_t>(bins, 1, kMaxBins);
    r.binPs = std::max<std::uint32_t>(binPs, 1);
    // Without a started round on a valid board, the request stays uncounted and its frame holds
    // only zeros.
    if (board >= 0 && board < 8 && m_Boards[static_cast<std::size_t>(board)].started > 0) {
        const BoardRound& b = m_Boards[static_cast<std::size_t>(board)];
        r.counted = true;
        r.round = b.started - 1;
        r.target = b.target;
        r.intervalMs = b.intervalMs;
        r.rateHz = physics.RateOf(board * m_Info.slots + channel);
    }
    // Board and channel go into the high bits and the round into the low bits, XORed with the
    // instance seed. This gives each round of each channel its own repeatable noise.
    r.seed = m_Seed ^ (0x7100000000000000ull + (std::uint64_t(board) << 48) + (std::uint64_t(channel) << 40) +
                       r.round);
    return r;
}

T1Frame MakeT1Frame(const T1Request& r) {
    T1Frame f;
    const std::uint32_t n = r.bins;
    T1Truth& t = f.truth;
    t.board = r.board;
    t.channel = r.channel;
    t.round = r.round;
    t.counts.assign(n, 0);
    if (r.counted) {
        const double events = std::max(0.0, r.rateHz) * r.intervalMs / 1000.0;
        const double w = r.binPs;
        const double risePs = 800.0 + 200.0 * r.channel;
        const double tauPs = 6000.0 + 400.0 * r.channel;
        const double step = std::exp(-w / tauPs);
        const double background = events * kBackgroundShare / n;
        const double decayEvents = events * (1.0 - kBackgroundShare);
        double tail = 1.0;  // share of the decay after the start of the current bin
        SimRng rng(r.seed);
        std::uint32_t highest = 0;
        // tail is the decay share not yet given out. The bin holding the rise takes the share from
        // the rise to its end; each later bin takes tail x (1 - step). This reproduces
        // ExpectedT1Peak's 0.033 and 0.149.
        for (std::uint32_t i = 0; i < n; ++i) {
            double expected = background;
            const double end = (i + 1.0) * w;
            if (end > risePs) {
                // The share of the decay inside this bin.
                const double next = i * w >= risePs ? tail * step : std::exp(-(end - risePs) / tauPs);
                expected += decayEvents * (tail - next);
                tail = next;
            }
            const double u = static_cast<double>(rng() >> 11) * 0x1.0p-53;
            // Flooring expected + u rounds up with probability equal to the fraction, so the mean
            // count equals expected.
            const double c = std::floor(expected + u);
            t.counts[i] = c >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(c);
            highest = std::max(highest, t.counts[i]);
        }
        // Pair words keep counts in 16 bits. Scaling in 64 bits makes the highest bin exactly cap:
        // with target 1000 and a highest bin of 14700, a bin of 3280 becomes 223. A target of 0
        // zeroes every bin.
        const std::uint32_t cap = r.pairs ? std::min<std::uint32_t>(r.target, 0xFFFF) : r.target;
        if (highest > cap) {
            for (std::uint32_t& c : t.counts)
                c = static_cast<std::uint32_t>(std::uint64_t(c) * cap / highest);
        }
    }
    // One header word, one word per bin and one trailer word make 4 x bins + 8 bytes.
    f.bytes.resize(std::size_t(n) * 4 + 8);
    std::uint8_t* p = f.bytes.data();
    // The header reads EB, 0x90 + board, BA, 16 x channel. For example, board 1 and channel 2 give
    // EB 91 BA 20.
    PutBE32(p, 0xEB00BA00u | (std::uint32_t((0x90 + r.board) & 0xFF) << 16) |
                   std::uint32_t((16 * r.channel) & 0xFF));
    for (std::uint32_t i = 0; i < n; ++i)
        PutBE32(p + 4 + 4 * std::size_t(i), r.pairs ? (t.counts[i] << 16) | i : t.counts[i]);
    PutBE32(p + 4 + 4 * std::size_t(n), kT1Trailer);
    return f;
}

}  // namespace plrn::sim
