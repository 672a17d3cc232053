// The seeded physical model behind the emulated data streams, and the
// generator that turns it into stream bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <queue>
#include <random>
#include <vector>

#include "SimGroups.h"
#include "SimModel.h"

namespace plrn::sim {

// A small fast random generator (xoshiro256**), seeded through splitmix64.
class SimRng {
public:
    using result_type = std::uint64_t;
    explicit SimRng(std::uint64_t seed) {
        for (auto& w : m_S) {
            seed += 0x9E3779B97F4A7C15ull;
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            w = z ^ (z >> 31);
        }
    }
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return ~result_type(0); }
    result_type operator()() {
        const std::uint64_t result = Rotl(m_S[1] * 5, 7) * 9;
        const std::uint64_t t = m_S[1] << 17;
        m_S[2] ^= m_S[0];
        m_S[3] ^= m_S[1];
        m_S[1] ^= m_S[2];
        m_S[0] ^= m_S[3];
        m_S[2] ^= t;
        m_S[3] = Rotl(m_S[3], 45);
        return result;
    }
    // Uniform in (0, 1].
    double Unit() { return (static_cast<double>((*this)() >> 11) + 1.0) * 0x1.0p-53; }

private:
    static std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t m_S[4];
};

// Two channels that see the same photon: b fires delayPs after a.
struct CorrelatedPair {
    int a = 0;
    int b = 1;
    std::int64_t delayPs = 0;
    double rateHz = 0;
};

struct PhysicsConfig {
    double syncHz = 10e6;               // start (sync) frequency
    double defaultRateHz = 1e5;         // events per second of every channel ...
    std::vector<double> channelRateHz;  // ... unless given here (index = instrument channel)
    std::vector<CorrelatedPair> pairs;
    std::vector<CorrelatedTriple> triples;
    double markerHz = 0;                // Poisson marker rate
    std::uint32_t markerBits = 1;       // marker inputs that fire
    std::int64_t decayPs = 0;           // > 0: events follow the sync with this decay time
    std::uint32_t overflowStart = 1;    // value of the first overflow word of a stream
    std::uint32_t ittrPeriodUs = 1000;  // ITTR-T period when the interval register holds 0

    // Singles rate of an instrument channel (correlated emissions not included).
    double RateOf(int channel) const {
        if (channel >= 0 && static_cast<std::size_t>(channel) < channelRateHz.size() &&
            channelRateHz[channel] >= 0)
            return channelRateHz[channel];
        return defaultRateHz;
    }
};

enum class RateMode : std::uint8_t { Realtime, Fixed, Unthrottled };

// How stream bytes are cut and paced.
struct StreamShape {
    RateMode rate = RateMode::Realtime;
    double bytesPerSecond = 0;      // RateMode::Fixed
    std::size_t chunkBytes = 4088;  // largest unit handed out at once (UDP datagram payload)
    std::uint32_t flushUs = 1000;   // a package or chunk is closed after this much model time
    std::size_t replayBytes = 0;    // > 0: body generated once up to about this size, then replayed
    // The instrument's own storage of a paced stream (Realtime, Fixed): the
    // data made but not yet taken by the host. When it is full, further
    // data are lost until the host takes some; the stream then carries a
    // storage mark (EB 90 B0 CA) and its value word where the data resume.
    std::size_t storageBytes = std::size_t(256) << 20;
};

// One generated record of the ground truth.
struct TruthEvent {
    enum Kind : std::uint8_t { Event = 0, Marker = 1, Intensity = 2, Dropped = 3 };
    Kind kind = Event;
    int channel = 0;           // instrument channel (board * slots + channel)
    std::uint64_t timePs = 0;  // model time
    std::uint64_t sync = 0;    // sync number (T3), period number (ITTR)
    std::uint32_t value = 0;   // marker bits, ITTR count
    std::uint64_t group = 0;   // serial of the correlated emission (1, 2, ...); 0 for singles
};

// What a stream needs to know about its instrument when it starts.
struct StreamSetup {
    Model model = Model::VN48_16;
    std::uint32_t headWord = 0;  // EB 9b B7 12 ...
    int mode = 2;                // 2 T2, 3 T3, 6 ITTR-T, 7 ITTR-M
    // Time unit of each board's words in ps: the model's T2 unit, or the
    // board's T3 bin width (markers take board 0's).
    std::array<std::uint32_t, 8> unitPs = {1, 1, 1, 1, 1, 1, 1, 1};
    std::vector<int> channels;         // enabled instrument channels
    std::uint32_t ittrStatistics = 0;  // header word 1 statistics number (0: host stops)
    std::uint32_t ittrPeriodUs = 0;    // header word 2
    std::uint64_t ittrMask = 0;        // header words 3 and 4
    std::uint64_t seed = 1;
};

// Produces the bytes of one stream in model-time order: head (and ITTR
// header), then units (VN48 packages, ITTR packages, or runs of plain words)
// of at most chunkBytes each. Deterministic for a setup and seed.
class StreamGenerator {
public:
    StreamGenerator(const StreamSetup& setup, const PhysicsConfig& physics, const StreamShape& shape);
    ~StreamGenerator();

    // The head word and, for ITTR, the seven header words.
    const std::vector<std::uint8_t>& Head() const { return m_Head; }
    // Appends the next unit to *out; answers the model time (ps) at which the
    // unit is complete. Answers false (nothing appended) when the stream ended
    // by itself (ITTR statistics number reached).
    bool NextUnit(std::vector<std::uint8_t>* out, std::uint64_t* unitEndPs);
    // Truth records of the units produced so far and not yet taken.
    std::vector<TruthEvent>& Truth() { return m_Truth; }
    void KeepTruth(bool on) { m_KeepTruth = on; }
    // Package streams: byte offset of the package head in every unit (the
    // word that carries the 10-bit package serial).
    bool IsPackageStream() const { return m_Package; }
    std::size_t PackageHeadOffset() const { return m_PrefixWords * 4; }

private:
    struct Pending {
        std::uint64_t t;
        int channel;
        int kind;  // 0 event, 1 marker
        std::uint64_t group;
        bool operator>(const Pending& o) const { return t > o.t || (t == o.t && channel > o.channel); }
    };
    struct Record {
        std::uint64_t t;
        std::uint32_t word;
        std::int32_t truth;  // index into m_RecordTruth, -1 when none
    };
    void GenerateRecords(std::uint64_t tEnd);
    void EmitPending(const Pending& p);
    void EmitOverflowsBefore(std::uint64_t t, bool inclusive);
    bool IttrUnit(std::vector<std::uint8_t>* out, std::uint64_t* unitEndPs);
    double Exp(double ratePerPs);
    int PickChannel();
    void Push(std::uint64_t t, int channel, int kind, std::uint64_t group = 0);

    StreamSetup m_Setup;
    PhysicsConfig m_Physics;
    StreamShape m_Shape;
    std::vector<std::uint8_t> m_Head;
    SimRng m_Rng;
    std::vector<int> m_Channels;             // enabled instrument channels
    std::vector<std::uint32_t> m_AliasProb;  // Walker alias table over m_Channels (2^32 scale)
    std::vector<std::uint32_t> m_Alias;
    double m_SingleRate = 0;  // per ps
    CorrelatedGroups m_Groups;
    double m_PairRate = 0;  // per ps, every correlated emission
    std::uint64_t m_GroupSerial = 0;
    double m_MarkerRate = 0;  // per ps
    double m_NextSingle = 0;
    double m_NextPair = 0;
    double m_NextMarker = 0;
    std::priority_queue<Pending, std::vector<Pending>, std::greater<Pending>> m_Heap;
    std::uint64_t m_Now = 0;  // model time generated so far, ps
    std::uint64_t m_SyncPs = 100000;
    std::uint64_t m_OverflowPeriodPs = 0;
    std::uint64_t m_OverflowCount = 0;  // overflow words emitted
    bool m_PlainT3 = false;
    int m_Slots = 1;  // channel slots per board
    bool m_Package = false;
    std::size_t m_PrefixWords = 0;
    bool m_Ittr = false;
    std::uint64_t m_PackageSerial = 0;  // packages emitted
    std::uint64_t m_IttrPeriodPs = 0;
    std::uint64_t m_IttrPeriodIndex = 0;
    std::uint64_t m_StatSerial = 0;  // statistics words emitted
    std::uint64_t m_IttrPackages = 0;
    bool m_KeepTruth = false;
    std::vector<TruthEvent> m_Truth;
    std::vector<Record> m_Records;  // generated, not yet packed
    std::vector<TruthEvent> m_RecordTruth;
    bool m_Direct = false;  // no correlated emissions, no decay: records come in time order
    std::size_t m_RecordRead = 0;
};

}  // namespace plrn::sim
