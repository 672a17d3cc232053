/*
 * Turns a seeded physical model into the bytes of one emulated stream. The constructor writes the
 * head words and precomputes per-ps rates, an alias table over the enabled channels and the
 * overflow period. NextUnit generates one more flush interval of model time whenever fewer records
 * are buffered than a unit holds, then packs the buffered records into a package or a run of plain
 * words. GenerateRecords draws three Poisson sources and sends delayed or grouped events through a
 * time-ordered heap, and EmitPending turns each one into a word with overflow words placed at
 * their boundaries. ITTR streams skip all of this: IttrUnit draws one Poisson count per channel
 * per period.
 */
#include "SimPhysics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace plrn::sim {

namespace {
// Appends w as four bytes, most significant first, the byte order of every stream word.
void PutBE(std::vector<std::uint8_t>* out, std::uint32_t w) {
    out->push_back(static_cast<std::uint8_t>(w >> 24));
    out->push_back(static_cast<std::uint8_t>(w >> 16));
    out->push_back(static_cast<std::uint8_t>(w >> 8));
    out->push_back(static_cast<std::uint8_t>(w));
}
// Exp answers this for a rate of 0, so a source with no rate never comes first in GenerateRecords.
constexpr double kInf = std::numeric_limits<double>::infinity();
}  // namespace

StreamGenerator::StreamGenerator(const StreamSetup& setup, const PhysicsConfig& physics,
                                 const StreamShape& shape)
    : m_Setup(setup), m_Physics(physics), m_Shape(shape), m_Rng(setup.seed), m_Groups(physics) {
    const ModelInfo& info = InfoOf(setup.model);
    m_Ittr = setup.mode == 6 || setup.mode == 7;
    m_Package = !m_Ittr && info.packageStream;
    m_PlainT3 = setup.mode == 3;
    // Chunks larger than 4088 bytes put two overflow words ahead of every package head, which
    // moves the head to byte 8, as PackageHeadOffset reports.
    if (m_Package && shape.chunkBytes > 4088) m_PrefixWords = 2;
    // A unit of 0 would divide by zero in EmitPending, so every board gets at least 1 ps.
    for (std::uint32_t& unit : m_Setup.unitPs) unit = std::max<std::uint32_t>(unit, 1);
    m_Slots = std::max(info.slots, 1);
    double syncHz = physics.syncHz > 0 ? physics.syncHz : 1.0;
    // A sync rate of 0 or less counts as 1 Hz; 10 MHz gives 100000 ps. Plain T3 words hold only 10
    // bits of the sync number, so their overflows come every 1024 syncs, which is 102.4 us at 10
    // MHz.
    m_SyncPs = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(1e12 / syncHz)));
    // T2 time fields are 25 bits of the unit (the same on every board).
    m_OverflowPeriodPs = m_PlainT3 ? 1024 * m_SyncPs : (std::uint64_t(1) << 25) * m_Setup.unitPs[0];

    PutBE(&m_Head, setup.headWord);
    if (m_Ittr) {
        // The ITTR header holds the tagged statistics number, the period register (0 for ITTR-M),
        // the 64-bit channel mask as low word then high word, and three fixed words.
        PutBE(&m_Head, 0x10000000u | (setup.ittrStatistics & 0xFFFFFF));
        PutBE(&m_Head, setup.mode == 6 ? setup.ittrPeriodUs : 0);
        PutBE(&m_Head, static_cast<std::uint32_t>(setup.ittrMask));
        PutBE(&m_Head, static_cast<std::uint32_t>(setup.ittrMask >> 32));
        PutBE(&m_Head, 1);  // zero update: statistics serials run without gaps
        PutBE(&m_Head, 0);
        PutBE(&m_Head, 0);
        // ITTR-T takes the header's period. ITTR-M follows the marker rate, so 2000 Hz gives 500
        // us. A period of 0 falls back to the physics default, then to 1000 us.
        double periodUs = setup.ittrPeriodUs;
        if (setup.mode == 7) periodUs = physics.markerHz > 0 ? 1e6 / physics.markerHz : physics.ittrPeriodUs;
        if (periodUs <= 0) periodUs = physics.ittrPeriodUs > 0 ? physics.ittrPeriodUs : 1000;
        m_IttrPeriodPs = static_cast<std::uint64_t>(periodUs * 1e6);
    }

    m_Channels = setup.channels;
    std::vector<double> weights;
    double sum = 0;
    for (int ch : m_Channels) {
        // Multiplying Hz by 1e-12 gives events per ps, the unit of all model time. Negative rates
        // count as 0.
        double w = std::max(0.0, physics.RateOf(ch)) * 1e-12;
        weights.push_back(w);
        sum += w;
    }
    m_SingleRate = sum;
    // Walker's alias table: one draw picks a channel in proportion to its rate.
    const std::size_t n = weights.size();
    m_AliasProb.assign(n, 0xFFFFFFFFu);
    m_Alias.assign(n, 0);
    if (sum > 0) {
        std::vector<double> scaled(n);
        std::vector<std::size_t> small, large;
        for (std::size_t i = 0; i < n; ++i) {
            // Each bucket gets an average weight of 1. For example, rates of 3e5 and 1e5 Hz scale
            // to 1.5 and 0.5.
            scaled[i] = weights[i] / sum * static_cast<double>(n);
            (scaled[i] < 1.0 ? small : large).push_back(i);
        }
        // Each step fills a light bucket up to 1 using share from a heavy one. In the example,
        // bucket 1 keeps 0.5 of 2^32 and aliases to channel 0. Channel 0's weight drops from 1.5
        // to 1.0, so it stays in large. Channel 0 is then picked 0.5 + 0.25 = 75 % of the time.
        while (!small.empty() && !large.empty()) {
            std::size_t s = small.back(), l = large.back();
            small.pop_back();
            m_AliasProb[s] = static_cast<std::uint32_t>(scaled[s] * 4294967295.0);
            m_Alias[s] = static_cast<std::uint32_t>(l);
            scaled[l] -= 1.0 - scaled[s];
            if (scaled[l] < 1.0) {
                large.pop_back();
                small.push_back(l);
            }
        }
        // Leftover buckets sit at 1, up to rounding, and keep their own channel outright.
        for (std::size_t i : large) m_AliasProb[i] = 0xFFFFFFFFu, m_Alias[i] = static_cast<std::uint32_t>(i);
        for (std::size_t i : small) m_AliasProb[i] = 0xFFFFFFFFu, m_Alias[i] = static_cast<std::uint32_t>(i);
    }
    m_PairRate = m_Groups.RatePerPs();
    m_MarkerRate = std::max(0.0, physics.markerHz) * 1e-12;
    // In direct mode each single can be emitted the moment it is drawn, without the heap, because
    // nothing is delayed or added between draws.
    m_Direct = m_Groups.Empty() && physics.decayPs <= 0 && m_MarkerRate <= 0;
    m_NextSingle = Exp(m_SingleRate);
    m_NextPair = Exp(m_PairRate);
    m_NextMarker = Exp(m_MarkerRate);
}

StreamGenerator::~StreamGenerator() = default;

// Gives the gap to the next arrival of a Poisson process in ps. Unit never answers 0, so the log
// stays finite.
double StreamGenerator::Exp(double ratePerPs) {
    if (ratePerPs <= 0) return kInf;
    return -std::log(m_Rng.Unit()) / ratePerPs;
}

int StreamGenerator::PickChannel() {
    const std::uint64_t x = m_Rng();
    // The high 32 bits pick a bucket by multiply-and-shift, uniform over [0, n). The low 32 bits
    // then choose between the bucket's own channel and its alias.
    const std::size_t i = static_cast<std::size_t>(((x >> 32) * m_Channels.size()) >> 32);
    const std::uint32_t frac = static_cast<std::uint32_t>(x);
    return m_Channels[frac < m_AliasProb[i] ? i : m_Alias[i]];
}

// The heap pops the earliest time first; at equal times the lower channel wins, so a marker (-1)
// precedes events at the same ps.
void StreamGenerator::Push(std::uint64_t t, int channel, int kind, std::uint64_t group) {
    m_Heap.push(Pending{t, channel, kind, group});
}

// Emits every overflow whose boundary, (count + 1) x period, lies before t, or also at t when
// inclusive. Events pass inclusive, so a boundary equal to their time comes first. The end of
// GenerateRecords passes exclusive, so a boundary exactly at tEnd waits for the next interval.
void StreamGenerator::EmitOverflowsBefore(std::uint64_t t, bool inclusive) {
    while (true) {
        std::uint64_t boundary = (m_OverflowCount + 1) * m_OverflowPeriodPs;
        if (inclusive ? boundary > t : boundary >= t) break;
        // The value counts up from overflowStart and wraps at 10 bits. Overflow records carry no
        // truth.
        std::uint32_t value = static_cast<std::uint32_t>((m_Physics.overflowStart + m_OverflowCount) & 0x3FF);
        m_Records.push_back(Record{boundary, 0xFE000000u | value, -1});
        ++m_OverflowCount;
    }
}

void StreamGenerator::EmitPending(const Pending& p) {
    EmitOverflowsBefore(p.t, true);
    // Markers use board 0's unit, and boards past the last entry use the last one.
    const std::size_t board = p.channel >= 0 ? static_cast<std::size_t>(p.channel / m_Slots) : 0;
    const std::uint64_t res = m_Setup.unitPs[std::min<std::size_t>(board, m_Setup.unitPs.size() - 1)];
    std::uint32_t word = 0;
    TruthEvent truth;
    truth.channel = p.channel;
    truth.timePs = p.t;
    truth.group = p.group;
    // Splits time into a sync number and a bin within that sync period. With 100000 ps syncs and
    // 25 ps bins, t = 250050 gives sync 2 and bin 2.
    std::uint64_t sync = p.t / m_SyncPs;
    std::uint64_t bin = (p.t - sync * m_SyncPs) / res;
    if (m_PlainT3) {
        truth.sync = sync;
        if (p.kind == 0 && bin > 0x7FFF) return;  // outside the time window: not recorded
        // Markers outside the window are kept and pinned to the last bin.
        bin = std::min<std::uint64_t>(bin, 0x7FFF);
    }
    // For T3, the bin goes above 10 sync bits, so the example gives 0x802. Otherwise the word
    // holds the time in units modulo 2^25, which is why overflows come every 2^25 units.
    std::uint32_t low = m_PlainT3 ? static_cast<std::uint32_t>((bin << 10) | (sync & 0x3FF))
                                  : static_cast<std::uint32_t>((p.t / res) & 0x1FFFFFF);
    if (p.kind == 0) {
        word = (static_cast<std::uint32_t>(p.channel & 63) << 25) | low;
        truth.kind = TruthEvent::Event;
    } else {
        std::uint32_t bits = m_Physics.markerBits & 15;
        word = 0x80000000u | (bits << 25) | low;
        truth.kind = TruthEvent::Marker;
        truth.value = bits;
        truth.channel = -1;
    }
    std::int32_t ti = -1;
    // Truth waits beside its record and reaches m_Truth only when NextUnit packs that record, so
    // Truth() matches bytes already handed out.
    if (m_KeepTruth) {
        ti = static_cast<std::int32_t>(m_RecordTruth.size());
        m_RecordTruth.push_back(truth);
    }
    m_Records.push_back(Record{p.t, word, ti});
}

// Each pass takes the earliest source time and first emits heap entries due before it or before
// tEnd. It then handles that source and draws the source's next arrival. A source time or heap
// entry at or after tEnd is kept for the next call.
void StreamGenerator::GenerateRecords(std::uint64_t tEnd) {
    const double end = static_cast<double>(tEnd);
    while (true) {
        double next = std::min({m_NextSingle, m_NextPair, m_NextMarker});
        double limit = std::min(next, end);
        while (!m_Heap.empty() && static_cast<double>(m_Heap.top().t) < limit) {
            Pending p = m_Heap.top();
            m_Heap.pop();
            EmitPending(p);
        }
        if (next >= end) break;
        std::uint64_t t = static_cast<std::uint64_t>(next);
        if (m_Direct && next == m_NextSingle) {
            EmitPending(Pending{t, PickChannel(), 0, 0});
            m_NextSingle += Exp(m_SingleRate);
            continue;
        }
        // When sources share a time, singles go first and the other source is handled on the next
        // pass.
        if (next == m_NextSingle) {
            int ch = PickChannel();
            std::uint64_t at = t;
            // With a decay, the event lands after the next sync boundary (t itself if t is one),
            // delayed by an exponential draw capped at 30 decay times. For example, t = 150000
            // with 100000 ps syncs and a 3200 ps draw gives 203200.
            if (m_Physics.decayPs > 0) {
                std::uint64_t nextSync = (t + m_SyncPs - 1) / m_SyncPs * m_SyncPs;
                double d = std::min(Exp(1.0 / static_cast<double>(m_Physics.decayPs)),
                                    30.0 * static_cast<double>(m_Physics.decayPs));
                at = nextSync + static_cast<std::uint64_t>(d);
            }
            Push(at, ch, 0);
            m_NextSingle += Exp(m_SingleRate);
        } else if (next == m_NextPair) {
            // 1 - Unit() lies in [0, 1), so x falls in [0, m_PairRate).
            const double x = (1.0 - m_Rng.Unit()) * m_PairRate;
            const auto& members = m_Groups.Pick(x);
            std::uint64_t base = t;
            if (m_Physics.decayPs > 0) {
                std::uint64_t nextSync = (t + m_SyncPs - 1) / m_SyncPs * m_SyncPs;
                double d = std::min(Exp(1.0 / static_cast<double>(m_Physics.decayPs)),
                                    30.0 * static_cast<double>(m_Physics.decayPs));
                base = nextSync + static_cast<std::uint64_t>(d);
            }
            // Serials start at 1, leaving 0 for singles. All members of one emission share its
            // base time and serial.
            const std::uint64_t serial = ++m_GroupSerial;
            for (const auto& m : members) Push(base + m.offsetPs, m.channel, 0, serial);
            m_NextPair += Exp(m_PairRate);
        } else {
            Push(t, -1, 1, 0);
            m_NextMarker += Exp(m_MarkerRate);
        }
    }
    EmitOverflowsBefore(tEnd, false);
}

// Stops, appending nothing, once a nonzero statistics number of periods has been produced. A
// statistics number of 0 never stops.
bool StreamGenerator::IttrUnit(std::vector<std::uint8_t>* out, std::uint64_t* unitEndPs) {
    if (m_Setup.ittrStatistics != 0 && m_IttrPeriodIndex >= m_Setup.ittrStatistics) return false;
    const std::uint64_t k = m_IttrPeriodIndex++;
    const double seconds = static_cast<double>(m_IttrPeriodPs) * 1e-12;
    PutBE(out, 0x90000000u | static_cast<std::uint32_t>(m_IttrPackages++ & 0xFFFF));
    for (std::size_t i = 0; i < m_Channels.size(); ++i) {
        int ch = m_Channels[i];
        // The mean includes correlated emissions. For example, 1e5 Hz over a 1000 us period gives
        // a mean of 100.
        const double hz = m_Physics.RateOf(ch) + CorrelatedRateOf(m_Physics, ch);
        double mean = std::max(0.0, hz) * seconds;
        std::uint32_t count = 0;
        if (mean > 0) {
            std::poisson_distribution<std::uint32_t> dist(mean);
            count = dist(m_Rng);
        }
        // The statistics word keeps only 16 serial bits, so serials 65536, 131072 and so on are
        // each preceded by a word carrying the upper 16 bits.
        std::uint64_t serial = ++m_StatSerial;  // the first statistics word carries 1
        if ((serial & 0xFFFF) == 0)
            PutBE(out, 0xF0000000u | static_cast<std::uint32_t>((serial >> 16) & 0xFFFF));
        PutBE(out, 0x40000000u | (1u << 24) | (static_cast<std::uint32_t>(ch & 63) << 16) |
                       static_cast<std::uint32_t>(serial & 0xFFFF));
        PutBE(out, count & 0x3FFFFFFF);
        // ITTR truth goes straight to m_Truth because the whole package is written here at once.
        if (m_KeepTruth) {
            TruthEvent t;
            t.kind = TruthEvent::Intensity;
            t.channel = ch;
            t.timePs = (k + 1) * m_IttrPeriodPs;
            t.sync = k;
            t.value = count;
            m_Truth.push_back(t);
        }
    }
    PutBE(out, 0xA0000000u);
    *unitEndPs = (k + 1) * m_IttrPeriodPs;
    m_Now = *unitEndPs;
    return true;
}

bool StreamGenerator::NextUnit(std::vector<std::uint8_t>* out, std::uint64_t* unitEndPs) {
    if (m_Ittr) return IttrUnit(out, unitEndPs);
    // A unit is at least 8 words. A package spends two words on head and trailer, plus any prefix
    // words. Every 1024th package after the first, when nothing is replayed, adds one more word
    // with serial bits 10-19. So 4088 bytes give 1022 words and room for 1020 or 1019 records.
    const std::size_t chunkWords = std::max<std::size_t>(m_Shape.chunkBytes / 4, 8);
    const bool serialWord =
        m_Package && m_Shape.replayBytes == 0 && m_PackageSerial > 0 && (m_PackageSerial & 0x3FF) == 0;
    const std::size_t cap = m_Package ? chunkWords - 2 - m_PrefixWords - (serialWord ? 1 : 0) : chunkWords;
    const std::uint64_t flushPs = std::max<std::uint64_t>(1, std::uint64_t(m_Shape.flushUs) * 1000000ull);

    // Only one flush interval (1000 us gives 1e9 ps) is generated per call. A sparse stream
    // therefore closes units below cap, and an empty interval answers true with nothing appended
    // while time still advances.
    if (m_Records.size() - m_RecordRead < cap) {
        std::uint64_t tEnd = m_Now + flushPs;
        GenerateRecords(tEnd);
        m_Now = tEnd;
    }
    std::size_t avail = m_Records.size() - m_RecordRead;
    std::size_t n = std::min(cap, avail);
    *unitEndPs = n < avail ? m_Records[m_RecordRead + n - 1].t : m_Now;
    if (n == 0) return true;

    if (m_Package) {
        for (std::size_t i = 0; i < m_PrefixWords; ++i) {
            // Prefix words repeat the latest generated overflow value, which is one below the next
            // value modulo 1024.
            std::uint32_t last =
                static_cast<std::uint32_t>((m_Physics.overflowStart + m_OverflowCount + 1023) & 0x3FF);
            PutBE(out, 0xFE000000u | last);
        }
        // The head holds the record count in bits 10-24 and the serial modulo 1024 in the low
        // bits. The trailer repeats the count modulo 1024.
        PutBE(out, 0xC0000000u | (static_cast<std::uint32_t>(n & 0x7FFF) << 10) |
                       static_cast<std::uint32_t>(m_PackageSerial & 0x3FF));
        if (serialWord) PutBE(out, 0xD8000000u | static_cast<std::uint32_t>((m_PackageSerial >> 10) & 0x3FF));
        ++m_PackageSerial;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const Record& r = m_Records[m_RecordRead + i];
        PutBE(out, r.word);
        if (r.truth >= 0) m_Truth.push_back(m_RecordTruth[static_cast<std::size_t>(r.truth)]);
    }
    if (m_Package) PutBE(out, 0xC8000000u | static_cast<std::uint32_t>(n & 0x3FF));
    m_RecordRead += n;
    // When everything has been taken, the buffers restart empty. Otherwise, once more than 65536
    // records have been taken, that front part is erased.
    if (m_RecordRead == m_Records.size()) {
        m_Records.clear();
        m_RecordTruth.clear();
        m_RecordRead = 0;
    } else if (m_RecordRead > 65536) {
        m_Records.erase(m_Records.begin(), m_Records.begin() + static_cast<std::ptrdiff_t>(m_RecordRead));
        if (!m_RecordTruth.empty()) {
            // Truth indexes rise with the records: drop what the taken records used.
            std::int32_t first = static_cast<std::int32_t>(m_RecordTruth.size());
            for (const Record& r : m_Records)
                if (r.truth >= 0) {
                    first = r.truth;
                    break;
                }
            m_RecordTruth.erase(m_RecordTruth.begin(), m_RecordTruth.begin() + first);
            for (Record& r : m_Records)
                if (r.truth >= 0) r.truth -= first;
        }
        m_RecordRead = 0;
    }
    return true;
}

}  // namespace plrn::sim
