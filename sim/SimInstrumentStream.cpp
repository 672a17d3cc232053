// The instrument's data stream: units made at the stream's pace, kept in the
// instrument's storage until the host takes them, the storage mark when
// some were lost, and the end word.
#include <time.h>

#include <algorithm>
#include <cstring>

#include "SimBytes.h"
#include "SimInstrument.h"

namespace plrn::sim {

namespace {
// Units a paced stream stores at most in one call before what it stored
// goes out.
constexpr int kUnitsPerCall = 64;
// Units made between two looks at the generator's own speed: enough that a
// moment of slow memory at the start does not count.
constexpr int kPaceUnits = 256;
// Units lost to a full storage that a call makes and drops at most.
constexpr int kLostPerCall = 16384;
// Memory of units handed out kept for the next units made.
constexpr std::size_t kSpareUnits = 64;

// The processor time of the calling thread, in seconds: a busy machine that
// gives it less leaves it as fast as it is.
double ThreadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
}  // namespace

bool SimInstrument::NextPieceLocked(StreamPiece* kind) {
    const Clock::time_point now = Now();
    if (m_Stage == StreamPiece::None) {
        std::optional<StreamSetup> setup;
        PhysicsConfig physics;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            setup.swap(m_StartRequest);
            if (setup) physics = m_Physics;
        }
        if (!setup) return false;
        m_Generator = std::make_unique<StreamGenerator>(*setup, physics, m_Config.shape);
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Generator->KeepTruth(static_cast<bool>(m_TruthSink));
            // A new stream starts with no overflow of the storage (a value
            // poked into the registers stays).
            if (m_StorageFlagged) {
                for (int b = 0; b < Info().boards; ++b) {
                    m_Regs[WireWord(reg::kTttrOverflow, b)] = 0;
                    m_Regs[WireWord(reg::kIttrOverflow, b)] = 0;
                }
                m_StorageFlagged = false;
            }
        }
        m_StreamStart = now;
        m_HaveUnit = false;
        m_BodyBytes = 0;
        m_ReplayData.clear();
        m_ReplayOffsets.assign(1, 0);
        m_ReplayEnds.clear();
        m_ReplayBytes = 0;
        m_Replaying = false;
        m_ReplayIndex = 0;
        m_ReplayCycles = 0;
        m_ReplaySerial = 0;
        m_Storage.clear();
        m_StoredBytes = 0;
        m_MadeBytes = 0;
        m_Losing = false;
        m_Full = false;
        m_Overflows = 0;
        m_UnitEndPs = 0;
        StartPaceLocked();
        m_Piece = m_Generator->Head();
        m_Stage = StreamPiece::Head;
        *kind = StreamPiece::Head;
        return true;
    }

    bool stopRequested;
    Clock::time_point stopAt;
    bool noEnd;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        stopRequested = m_StopRequested;
        stopAt = m_StopAt;
        noEnd = m_NoEnd;
    }
    const StreamShape& shape = m_Config.shape;
    bool ended = false;
    if (shape.rate == RateMode::Unthrottled) {
        // The host sets the pace: each unit goes out as it is asked for.
        int quiet = 0;
        while (!m_HaveUnit && !ended) {
            if (++quiet > 4096) return false;  // a long quiet stretch: come back later
            if (!FetchUnitLocked()) {
                ended = true;  // the instrument ended the stream itself
            } else if (m_Unit.empty()) {
                m_HaveUnit = false;
            }
        }
        if (!ended && stopRequested) ended = true;
        if (!ended) {
            m_HaveUnit = false;
            StoreUnitLocked();
            TakeStoredLocked(kind);
            return true;
        }
    } else if (StoreDueLocked(now, stopRequested, stopAt, &ended) || !m_Storage.empty()) {
        TakeStoredLocked(kind);
        return true;
    }
    if (!ended) return false;

    // The end of the stream, once the storage is empty: a unit not made yet
    // is dropped with its truth; data lost since the last mark get one.
    if (m_Losing) {
        NoteOverflowLocked();
        TakeStoredLocked(kind);
        return true;
    }
    m_UnitTruth.clear();
    m_Generator.reset();
    m_HaveUnit = false;
    m_Stage = StreamPiece::None;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Mode = StreamMode::None;
        m_StopRequested = false;
        if (m_NextStart) {
            m_Mode = m_NextStart->first;
            m_StartRequest = MakeSetupLocked(m_NextStart->first, m_NextStart->second);
            m_Endless = !m_FaultState.Fire(m_Config.faults, FaultKind::EndlessStream).empty();
            m_NoEnd = !m_FaultState.Fire(m_Config.faults, FaultKind::NoEndWord).empty();
            m_NextStart.reset();
        }
    }
    m_Piece.clear();
    if (noEnd) {
        *kind = StreamPiece::None;
        return false;
    }
    AppendBE32(&m_Piece, kEndWord);
    *kind = StreamPiece::End;
    return true;
}

bool SimInstrument::FetchUnitLocked() {
    const StreamShape& shape = m_Config.shape;
    m_Unit.clear();
    if (m_Replaying) {
        m_Unit.assign(m_ReplayData.begin() + static_cast<std::ptrdiff_t>(m_ReplayOffsets[m_ReplayIndex]),
                      m_ReplayData.begin() + static_cast<std::ptrdiff_t>(m_ReplayOffsets[m_ReplayIndex + 1]));
        m_UnitEndPs = m_ReplayEnds[m_ReplayIndex] + m_ReplayCycles * m_ReplayEnds.back();
        if (m_Generator->IsPackageStream()) {
            std::size_t off = m_Generator->PackageHeadOffset();
            std::uint32_t w = BE32(m_Unit.data() + off);
            w = (w & ~0x3FFu) | static_cast<std::uint32_t>(m_ReplaySerial & 0x3FF);
            PutBE32(m_Unit.data() + off, w);
            ++m_ReplaySerial;
        }
        if (++m_ReplayIndex == m_ReplayEnds.size()) {
            m_ReplayIndex = 0;
            ++m_ReplayCycles;
        }
        m_HaveUnit = true;
        return true;
    }
    if (!m_Generator->NextUnit(&m_Unit, &m_UnitEndPs)) return false;
    // Copied: the generator keeps its buffer; the truth goes out as the unit is stored.
    m_UnitTruth.assign(m_Generator->Truth().begin(), m_Generator->Truth().end());
    m_Generator->Truth().clear();
    if (shape.replayBytes > 0 && !m_Unit.empty()) {
        if (m_ReplayData.empty()) m_ReplayData.reserve(shape.replayBytes + shape.chunkBytes);
        m_ReplayData.insert(m_ReplayData.end(), m_Unit.begin(), m_Unit.end());
        m_ReplayOffsets.push_back(m_ReplayData.size());
        m_ReplayEnds.push_back(m_UnitEndPs);
        m_ReplayBytes += m_Unit.size();
        if (m_Generator->IsPackageStream()) ++m_ReplaySerial;
        if (m_ReplayBytes >= shape.replayBytes) m_Replaying = true;
    }
    m_HaveUnit = true;  // possibly empty: a quiet stretch
    return true;
}

bool SimInstrument::StoreDueLocked(Clock::time_point now, bool stopRequested, Clock::time_point stopAt,
                                   bool* ended) {
    const StreamShape& shape = m_Config.shape;
    bool stored = false;
    int quiet = 0;
    int units = 0;
    int lost = 0;
    for (;;) {
        if (m_PaceUnits >= kPaceUnits) {
            // A generator slower than its pace even on a processor of its
            // own (a rate beyond what it can make) would never catch up: the
            // stream's time then runs at the generator's speed, from the
            // unit just made on. Nothing is lost for it; a stop ends the
            // stream where the generator got to.
            const double spent = ThreadSeconds() - m_PaceCpu;
            const double modelSeconds =
                shape.rate == RateMode::Realtime
                    ? static_cast<double>(m_UnitEndPs - m_PacePs) * 1e-12
                    : static_cast<double>(m_MadeBytes - m_PaceBytes) / shape.bytesPerSecond;
            const bool behind = spent > modelSeconds;
            if (behind) {
                m_StreamStart =
                    now - (shape.rate == RateMode::Realtime
                               ? std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::nanoseconds(m_UnitEndPs / 1000))
                               : std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(m_MadeBytes / shape.bytesPerSecond)));
            }
            StartPaceLocked();
            if (behind) break;
        }
        // A bounded share of the stored units per call: what it stored
        // must go out. Units lost to a full storage are made and dropped in
        // one go, as the time they stand for has passed, up to a bound: a
        // generator short of processor time may not catch up soon.
        if (units >= kUnitsPerCall || lost >= kLostPerCall) break;
        if (!m_HaveUnit && !FetchUnitLocked()) {
            *ended = true;  // the instrument ended the stream itself
            break;
        }
        bool due;
        if (shape.rate == RateMode::Realtime) {
            const auto dueAt = m_StreamStart + std::chrono::nanoseconds(m_UnitEndPs / 1000);
            if (stopRequested && dueAt > stopAt) {
                *ended = true;
                break;
            }
            due = dueAt <= now;
        } else {
            if (stopRequested) {
                *ended = true;
                break;
            }
            const double seconds = std::chrono::duration<double>(now - m_StreamStart).count();
            due =
                static_cast<double>(m_MadeBytes + m_Unit.size()) <= shape.bytesPerSecond * seconds + 65536.0;
        }
        if (!due) break;  // the unit waits for its time
        m_HaveUnit = false;
        if (m_Unit.empty()) {
            if (++quiet > 4096) break;  // a long quiet stretch that has passed: come back later
            continue;
        }
        m_MadeBytes += m_Unit.size();
        ++m_PaceUnits;
        if (m_Full || m_StoredBytes + m_Unit.size() + 8 > shape.storageBytes) {
            // The storage is full (until the host takes from it): this unit
            // is lost.
            m_Losing = true;
            m_Full = true;
            m_UnitTruth.clear();
            ++lost;
            continue;
        }
        if (m_Losing) NoteOverflowLocked();
        StoreUnitLocked();
        stored = true;
        ++units;
    }
    return stored;
}

void SimInstrument::StartPaceLocked() {
    m_PaceUnits = 0;
    m_PaceCpu = ThreadSeconds();
    m_PacePs = m_UnitEndPs;
    m_PaceBytes = m_MadeBytes;
}

void SimInstrument::NoteOverflowLocked() {
    // The storage mark and its value word where the data resume.
    m_Losing = false;
    ++m_Overflows;
    std::vector<std::uint8_t> mark;
    AppendBE32(&mark, kStorageMark);
    AppendBE32(&mark, m_Overflows);
    m_StoredBytes += mark.size();
    m_Storage.push_back(std::move(mark));
    std::lock_guard<std::mutex> lock(m_Mutex);
    const bool ittr = m_Mode == StreamMode::IttrT || m_Mode == StreamMode::IttrM;
    for (int b = 0; b < Info().boards; ++b)
        m_Regs[WireWord(ittr ? reg::kIttrOverflow : reg::kTttrOverflow, b)] = m_Overflows;
    m_StorageFlagged = true;
}

void SimInstrument::StoreUnitLocked() {
    // The truth goes out as the unit is kept: what is stored goes to the
    // host in order, before the end word, and the storage need not hold the
    // records (ten times the bytes of the data).
    if (!m_UnitTruth.empty()) {
        std::function<void(std::span<const TruthEvent>)> truth;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            truth = m_TruthSink;
        }
        if (truth) truth(m_UnitTruth);
        m_UnitTruth.clear();
    }
    m_Storage.emplace_back();
    m_Storage.back().swap(m_Unit);
    m_StoredBytes += m_Storage.back().size();
    // The next unit is made into memory a unit handed out left behind.
    if (!m_Spare.empty()) {
        m_Unit.swap(m_Spare.back());
        m_Spare.pop_back();
    }
}

void SimInstrument::TakeStoredLocked(StreamPiece* kind) {
    std::vector<std::uint8_t>& front = m_Storage.front();
    m_StoredBytes -= front.size();
    m_Full = false;
    m_Piece.swap(front);
    m_BodyBytes += m_Piece.size();
    if (m_Spare.size() < kSpareUnits) {
        front.clear();
        m_Spare.push_back(std::move(front));
    }
    m_Storage.pop_front();
    *kind = StreamPiece::Data;
}

std::size_t SimInstrument::ReadStreamPiece(std::uint8_t* buffer, std::size_t max, StreamPiece* kind) {
    *kind = StreamPiece::None;
    max &= ~std::size_t(3);
    if (max == 0) return 0;
    std::lock_guard<std::mutex> streamLock(m_StreamMutex);
    if (m_PieceOffset >= m_Piece.size()) {
        m_Piece.clear();
        m_PieceOffset = 0;
        StreamPiece k = StreamPiece::None;
        if (!NextPieceLocked(&k)) return 0;
        m_PieceKind = k;
        m_PieceOffset = 0;
    }
    std::size_t n = std::min(max, m_Piece.size() - m_PieceOffset);
    std::memcpy(buffer, m_Piece.data() + m_PieceOffset, n);
    m_PieceOffset += n;
    *kind = m_PieceKind;
    std::function<void(const std::uint8_t*, std::size_t)> sink;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        sink = m_StreamSink;
    }
    if (sink) sink(buffer, n);
    return n;
}

std::size_t SimInstrument::ReadStream(std::uint8_t* buffer, std::size_t max, bool* last) {
    if (last) *last = false;
    std::size_t total = 0;
    max &= ~std::size_t(3);
    while (total < max) {
        StreamPiece kind;
        std::size_t n = ReadStreamPiece(buffer + total, max - total, &kind);
        if (n == 0) break;
        total += n;
        if (kind == StreamPiece::End) {
            std::lock_guard<std::mutex> streamLock(m_StreamMutex);
            if (m_PieceOffset >= m_Piece.size()) {
                if (last) *last = true;
                break;
            }
        }
    }
    return total;
}

}  // namespace plrn::sim
