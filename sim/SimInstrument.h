// plrnsim: one emulated instrument, independent of the link it hangs on.
//
// How a face (UDP, USB, or a test) drives an instrument
// -----------------------------------------------------
//   SimInstrument inst(config);                  // config from ParseInstrumentText
//   inst.HandleHostBytes(bytes, n);              // what the host sent: 4-byte read and
//                                                // command words, 8-byte write forms (byte 2
//                                                // = 0xA0) followed by their value; words may
//                                                // be split across calls
//   // or, when the link keeps requests apart (one UDP command frame = one request):
//   inst.HandleRequest(req, len);                // len 4 or 8
//   SimReply r; while (inst.PopReply(&r)) ...    // 8-byte replies (echo + big-endian value)
//                                                // that are due now, in order; a held-back
//                                                // reply (late-reply fault) blocks the ones
//                                                // behind it until NextReplyDue(), one held
//                                                // by hold-reply lets them pass
//   n = inst.ReadStream(buf, max, &last);        // stream bytes in multiples of 4: the head
//                                                // word (EB 9b B7/B1 ..), ITTR header words,
//                                                // data, and after a stop command the end
//                                                // word EE EE DD DD as the very last 4 bytes
//                                                // (last = true on the call that returned it);
//                                                // 0 when nothing is due right now
//   n = inst.ReadStreamPiece(buf, max, &kind);   // the same bytes one piece at a time: the
//                                                // head piece (kind Head), one data unit
//                                                // (kind Data: a whole VN48 package, a whole
//                                                // ITTR package, or a run of plain words, at
//                                                // most StreamShape::chunkBytes), or the end
//                                                // word (kind End); a piece longer than max is
//                                                // handed out in parts
//   std::vector<uint8_t> f; inst.PopT1Frame(&f); // one whole T1 histogram frame (head word,
//                                                // counts, trailer AA EE EE DD); T1 rounds
//                                                // and their ground truth: SimT1.h
//   inst.SetActivityCallback(fn);                // fn() runs (no lock held) whenever a reply,
//                                                // a stream start or a T1 frame becomes due
//
// Thread-safety: HandleHostBytes/HandleRequest, PopReply, PopT1Frame, the
// state getters and the setters may be called from any thread. ReadStream
// must be called by one thread at a time (the face's sender).
//
// Every request received is passed to the request log (SetRequestLog) as one
// line before it is acted upon. Stream bytes handed out by ReadStream or
// ReadStreamPiece and frames handed out by PopT1Frame are copied to the
// stream sink (SetStreamSink); the generated events of every data unit kept
// for the host (handed out in that order, before the end word) go to the
// truth sink (SetUnitTruthSink), the histogram of every T1 frame handed out
// to the T1 truth sink (SetT1TruthSink).
//
// Pacing (StreamShape::rate): Realtime makes a unit once the wall time since
// the start reaches the model time at its end; Fixed keeps to a byte rate;
// both put what they make into the instrument's storage (storageBytes), from
// which the host takes it. A generator slower than its pace even on a
// processor of its own (a rate beyond what it can make) sets the pace
// instead: the stream's time then runs at its speed, nothing is lost for it,
// and a stop ends the stream where it got to. A host that takes too little too late fills the
// storage: the data made meanwhile are lost, the stream carries the storage
// mark (EB 90 B0 CA) and a value word (the overflows of the stream so far)
// where its data resume, and the TTTR (or ITTR) overflow register of every
// board answers that number until the next stream starts (a value poked
// into them stays). Unthrottled hands
// out whatever is asked for (with replayBytes > 0 a generated body is
// replayed with running package serials, for benchmarks): the host sets its
// pace, nothing is stored.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "SimFaults.h"
#include "SimModel.h"
#include "SimPhysics.h"
#include "SimT1.h"

namespace plrn::sim {

using Clock = std::chrono::steady_clock;

// Everything that makes one instrument.
struct InstrumentConfig {
    Model model = Model::VN48_16;
    std::uint32_t serial = 0x00480016;
    std::uint32_t partNumber = 0x00000301;
    std::uint8_t presentBoards = 0;  // 0 = every board of the model
    // Time-window resolution code (register 0xEB90B082 of every board, 1 <<
    // code ps: the T3 and T1 bin width) the instrument starts with; none: the
    // first code of the model's resolution list.
    std::optional<std::uint32_t> windowCode;
    std::uint32_t firmwareHi = 0x2024;    // 0xEB90B0FF
    std::uint32_t firmwareLo = 0x0612;    // 0xEB90B0FE
    std::uint32_t firmwareWord = 0x1203;  // 0xEB90B0FB (VN48: 1.2.0.3)
    std::uint32_t readyFlag = 1;          // 0xEB90B097
    // A T1 channel reports ready as soon as the round's target is reached
    // (else at the end of the board's interval).
    bool t1ReadyAtTarget = false;
    std::uint64_t seed = 1;
    PhysicsConfig physics;
    StreamShape shape;
    FaultPlan faults;
};

// Parses "<MODEL>[,key=value...]" (keys: serial, part, boards, res, ready,
// fw) over the defaults in `base` (which carries the physics, shape, faults
// and seed). Answers false with a reason in *error; res must be a code of
// the model's resolution list.
bool ParseInstrumentText(std::string_view modelText, const InstrumentConfig& base, InstrumentConfig* out,
                         std::string* error);

struct SimReply {
    std::uint8_t bytes[8] = {};
    Clock::time_point notBefore{};
    bool passable = false;  // held back while later replies pass (hold-reply)
};

enum class StreamPiece : std::uint8_t { None, Head, Data, End };

// What the instrument is doing with its data stream.
enum class StreamMode : std::uint8_t { None, T2, T3, IttrT, IttrM };

class StreamGenerator;

class SimInstrument {
public:
    explicit SimInstrument(InstrumentConfig config);
    ~SimInstrument();
    SimInstrument(const SimInstrument&) = delete;
    SimInstrument& operator=(const SimInstrument&) = delete;

    const InstrumentConfig& Config() const { return m_Config; }
    const ModelInfo& Info() const { return InfoOf(m_Config.model); }
    std::uint32_t Serial() const { return m_Config.serial; }

    // ---- host to instrument
    void HandleHostBytes(const std::uint8_t* data, std::size_t length);
    // One whole request: 4 bytes (read or command form) or 8 (write form and
    // value). Other lengths are logged and ignored.
    void HandleRequest(const std::uint8_t* req, std::size_t length);

    // ---- instrument to host
    // The oldest reply when it is due at `now`.
    bool PopReply(SimReply* out, Clock::time_point now = Clock::now());
    std::size_t PendingReplies() const;
    // When the oldest pending reply is due; nullopt when none is pending.
    std::optional<Clock::time_point> NextReplyDue() const;
    // Stream bytes (multiples of 4). *last is set true when the returned bytes
    // end with the stream's end word (a stream ended without one, fault
    // no-end-word, just stops).
    std::size_t ReadStream(std::uint8_t* buffer, std::size_t max, bool* last = nullptr);
    std::size_t ReadStreamPiece(std::uint8_t* buffer, std::size_t max, StreamPiece* kind);
    // True while a stream is started and its end not yet handed out.
    bool StreamActive() const;
    bool PopT1Frame(std::vector<std::uint8_t>* frame);
    void SetActivityCallback(std::function<void()> fn);

    // ---- state
    // Stores a register value at a wire address (the 4-byte read form, big-endian).
    void PokeRegister(std::uint32_t wireWord, std::uint32_t value);

    // ---- count rates at run time
    // Config().physics holds the rates the instrument started with; these are
    // the ones in force. The sync and count-rate registers answer the new
    // rates from the next read on, and streams started afterwards are
    // generated with them (a running stream keeps its rates). A negative
    // channel rate returns the channel to the default rate.
    struct RateChange {
        std::optional<double> syncHz;
        std::optional<double> defaultRateHz;            // every channel without a rate of its own
        std::vector<std::pair<int, double>> channelHz;  // instrument channel (0..63), Hz
    };
    void ChangeRates(const RateChange& change);
    PhysicsConfig CurrentPhysics() const;

    // ---- logging and recording
    // Line format: "<face> <serial hex> <bytes in upper-case hex, space separated>"
    void SetRequestLog(std::function<void(const std::string&)> fn);
    void SetFaceName(std::string name);
    void SetStreamSink(std::function<void(const std::uint8_t*, std::size_t)> fn);
    // The truth of every data unit kept for the host, in one call per unit.
    void SetUnitTruthSink(std::function<void(std::span<const TruthEvent>)> fn);
    // The same one record at a time.
    void SetTruthSink(std::function<void(const TruthEvent&)> fn);
    void SetT1TruthSink(std::function<void(const T1Truth&)> fn);

    // The clock of the stream's pace (tests); the system's steady clock by
    // default. Set before the first stream starts.
    void SetClock(std::function<Clock::time_point()> now);

    // Stream datagram-level faults are applied by the faces; they read them here.
    const FaultPlan& Faults() const { return m_Config.faults; }

private:
    struct Pending;
    void HandleOneLocked(const std::uint8_t* req, std::size_t length, bool* notify);
    void QueueReplyLocked(const std::uint8_t echo[4], std::uint32_t value);
    void CommandLocked(const std::uint8_t word[4], bool* notify);
    void WriteLocked(const std::uint8_t word[4], std::uint32_t value);
    std::uint32_t ReadValueLocked(std::uint32_t wireWord) const;
    bool BoardPresent(int board) const;
    StreamSetup MakeSetupLocked(StreamMode mode, std::uint32_t headWord);
    // The time-window resolution code in board's register 0xEB90B082.
    std::uint32_t WindowCodeLocked(int board) const;
    void RequestT1FrameLocked(const std::uint8_t word[4]);
    bool NextPieceLocked(StreamPiece* kind);
    // The next unit into m_Unit (and its truth); false when the stream ended
    // by itself.
    bool FetchUnitLocked();
    // The units of a paced stream that are due by `now` into the storage (or
    // lost when it is full); true when the stream is past its stop.
    bool StoreDueLocked(Clock::time_point now, bool stopRequested, Clock::time_point stopAt, bool* ended);
    // Stores m_Unit and tells its truth.
    void StoreUnitLocked();
    // Hands out the oldest stored piece.
    void TakeStoredLocked(StreamPiece* kind);
    void NoteOverflowLocked();
    // Starts a look at the generator's own speed.
    void StartPaceLocked();
    Clock::time_point Now() const { return m_Clock ? m_Clock() : Clock::now(); }
    void Notify();

    InstrumentConfig m_Config;
    std::uint8_t m_PresentMask = 0;
    PhysicsConfig m_Physics;  // the rates in force, under m_Mutex

    // Register side, under m_Mutex.
    mutable std::mutex m_Mutex;
    std::unordered_map<std::uint32_t, std::uint32_t> m_Regs;
    std::deque<SimReply> m_Replies;
    SimT1Rounds m_T1;
    std::deque<T1Request> m_T1Requests;  // frames asked for, made when sent
    std::vector<std::uint8_t> m_HostPartial;
    FaultState m_FaultState;
    std::string m_Face = "sim";
    std::function<void(const std::string&)> m_Log;
    std::function<void()> m_Activity;
    std::function<void(const std::uint8_t*, std::size_t)> m_StreamSink;
    std::function<void(std::span<const TruthEvent>)> m_TruthSink;
    std::function<void(const T1Truth&)> m_T1TruthSink;
    // Stream requests made by commands (under m_Mutex), taken up by the reader.
    StreamMode m_Mode = StreamMode::None;  // streaming or started
    bool m_StopRequested = false;
    Clock::time_point m_StopAt{};
    bool m_Endless = false;
    bool m_NoEnd = false;
    std::optional<StreamSetup> m_StartRequest;                        // to be taken up by the reader
    std::optional<std::pair<StreamMode, std::uint32_t>> m_NextStart;  // start received while stopping
    std::uint64_t m_StreamCount = 0;

    // Reader side, under m_StreamMutex (taken before m_Mutex).
    std::mutex m_StreamMutex;
    std::unique_ptr<StreamGenerator> m_Generator;
    StreamPiece m_Stage = StreamPiece::None;
    Clock::time_point m_StreamStart{};
    std::vector<std::uint8_t> m_Piece;  // the piece being handed out
    std::size_t m_PieceOffset = 0;
    StreamPiece m_PieceKind = StreamPiece::None;
    std::vector<std::uint8_t> m_Unit;  // next data unit, waiting until it is due
    std::uint64_t m_UnitEndPs = 0;
    bool m_HaveUnit = false;
    std::vector<TruthEvent> m_UnitTruth;  // truth of m_Unit, told when it is stored
    std::uint64_t m_BodyBytes = 0;
    // Replay of a generated body (StreamShape::replayBytes).
    std::vector<std::uint8_t> m_ReplayData;
    std::vector<std::size_t> m_ReplayOffsets;  // start of each unit in m_ReplayData, plus the end
    std::vector<std::uint64_t> m_ReplayEnds;
    std::size_t m_ReplayBytes = 0;
    bool m_Replaying = false;
    std::size_t m_ReplayIndex = 0;
    std::uint64_t m_ReplayCycles = 0;
    std::uint64_t m_ReplaySerial = 0;
    // The instrument's storage of a paced stream: units made and not yet
    // handed out (and storage marks), oldest first.
    std::deque<std::vector<std::uint8_t>> m_Storage;
    std::vector<std::vector<std::uint8_t>> m_Spare;  // emptied units handed out, for the next units made
    std::size_t m_StoredBytes = 0;
    std::uint64_t m_MadeBytes = 0;  // body bytes made: stored or lost (the pace of Fixed)
    bool m_Losing = false;          // data were lost since the last mark
    bool m_Full = false;            // data were lost since the host last took some
    std::uint32_t m_Overflows = 0;  // of this stream
    // Units made since the generator's speed was last looked at, and then
    // the reader's processor time, the model time and the bytes made.
    int m_PaceUnits = 0;
    double m_PaceCpu = 0;
    std::uint64_t m_PacePs = 0;
    std::uint64_t m_PaceBytes = 0;
    bool m_StorageFlagged = false;  // under m_Mutex: an overflow set the registers
    std::function<Clock::time_point()> m_Clock;
};

}  // namespace plrn::sim
