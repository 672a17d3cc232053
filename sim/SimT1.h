// T1 histogram rounds of an emulated instrument.
//
// A round of a board starts with the write form of 0xEB90B080 (board in
// byte 1, value: the channels of the round), after the round target was
// written to 0xEB90B085. Register 0xEB90B081 of the board answers 0 until
// the board's T1 interval (register 0xEB90B083, ms) has passed since the
// start, then the round's channel mask. A frame request EB 9b BA c0 makes
// the histogram of (board, channel c) for the board's current round from a
// seeded ground truth:
//   - counts = rate x interval events, spread over an exponential decay that
//     starts (800 + 200 c) ps after the sync with a time constant of
//     (6000 + 400 c) ps, plus a flat background of 1 % (rate: --rate of the
//     instrument channel board x slots + c);
//   - bin i covers the times [i w, (i + 1) w) of the board's bin width w
//     (its time-window resolution, register 0xEB90B082), and gets
//     floor(expected + u), u uniform in [0, 1);
//   - when a bin exceeds the round target (and, in the pair layout, 0xFFFF)
//     every bin is scaled down so that the highest one equals it: the round
//     stops once its highest bin reaches the target. With ready-at-target a
//     channel reports ready from the moment its expected highest bin reaches
//     the target (at high rates microseconds after the start), the others at
//     the end of the interval.
// Frames: header EB 9b BA c0, then pairs (count << 16 | bin, one per bin
// 0..65535) or, for the VN48 models, one count per bin (the bin count is
// register 0xEB90B095), then the trailer AA EE EE DD.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "SimModel.h"
#include "SimPhysics.h"

namespace plrn::sim {

// One channel's histogram of one round, as the instrument counted it.
struct T1Truth {
    std::uint64_t round = 0;  // rounds started on the board before this one
    int board = 0;
    int channel = 0;
    std::vector<std::uint32_t> counts;  // one per bin
};

// A frame request, with everything its frame is made from: taken when the
// request arrives, the frame made when it is sent (so that the instrument
// answers the request itself at once).
struct T1Request {
    int board = 0;
    int channel = 0;
    bool pairs = true;        // pair layout (else sequential)
    std::uint32_t bins = 0;   // bins of the frame
    std::uint32_t binPs = 1;  // bin width
    bool counted = false;     // a round was started on the board
    std::uint64_t round = 0;
    std::uint32_t target = 0;
    std::uint32_t intervalMs = 0;
    double rateHz = 0;  // the channel's event rate
    std::uint64_t seed = 0;
};

// A frame to send, with the truth it was made from.
struct T1Frame {
    std::vector<std::uint8_t> bytes;
    T1Truth truth;
};

// The frame of a request.
T1Frame MakeT1Frame(const T1Request& request);

// The count its highest bin is expected to reach over the round's interval
// (before the target stops it).
double ExpectedT1Peak(const T1Request& request);

// The truth as one binary record: board, channel, round, bins, then the
// counts, each a 32-bit little-endian number.
std::vector<std::uint8_t> T1TruthRecord(const T1Truth& truth);

class SimT1Rounds {
public:
    using Clock = std::chrono::steady_clock;
    // Largest VN48 bin count the emulator serves.
    static constexpr std::uint32_t kMaxBins = 0x400000;

    SimT1Rounds(const ModelInfo& info, std::uint64_t seed) : m_Info(info), m_Seed(seed) {}

    // A round starts on `board`. neverReady: the round's channels never
    // become ready (fault never-ready).
    void Start(int board, std::uint32_t channelMask, std::uint32_t target, std::uint32_t intervalMs,
               bool neverReady, Clock::time_point now);
    // Channel `channel` of the round on `board` reports ready from `at` on
    // when that is before the end of its interval (its target reached).
    void ReadyEarly(int board, int channel, Clock::time_point at);
    // Value of the ready register of `board`.
    std::uint32_t Ready(int board, Clock::time_point now) const;
    // The request of (board, channel) in the board's current round. bins:
    // the VN48 bin count (ignored in the pair layout); binPs: the board's
    // bin width.
    T1Request Request(int board, int channel, std::uint32_t bins, std::uint32_t binPs,
                      const PhysicsConfig& physics) const;

private:
    struct BoardRound {
        std::uint64_t started = 0;  // rounds started so far
        std::uint32_t mask = 0;
        std::uint32_t target = 0;
        std::uint32_t intervalMs = 0;
        bool neverReady = false;
        Clock::time_point readyAt{};
        std::array<Clock::time_point, 16> channelAt{};  // per channel: readyAt or earlier
    };

    ModelInfo m_Info;
    std::uint64_t m_Seed;
    std::array<BoardRound, 8> m_Boards{};
};

}  // namespace plrn::sim
