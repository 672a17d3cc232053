// Fault injection plans of the emulator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plrn::sim {

enum class FaultKind : std::uint8_t {
    DropReply,        // no reply at all
    LateReply,        // reply held back for delayMs
    DuplicateReply,   // reply sent twice
    WrongEcho,        // echo byte 3 changed
    WrongValue,       // value XOR 1 (read-backs fail)
    DropDatagram,     // a data datagram of a stream is not sent (UDP)
    ReorderDatagram,  // a data datagram is sent after the next one (UDP)
    NoEndWord,        // a stopped stream ends without its end word
    EndlessStream,    // stop commands do not stop the stream
    NeverReady,       // a T1 round whose channels never become ready
    DropRequest,      // a command datagram lost on its way to the instrument (UDP)
    DropFrameHead,    // the first datagram of a T1 frame is not sent (UDP)
    HoldReply,        // reply held back for delayMs while later ones pass
};

// One rule. It watches the events of its kind (replies: every reply about to
// be sent whose 4 echo bytes match `word` when given; requests: every
// command datagram whose first 4 request bytes match `word` when given;
// datagrams: every data datagram of a stream; frames: every T1 frame sent;
// streams: every stream; T1 rounds: every round started on a board) and
// fires on match number
// m (0-based) when m >= skip, (m - skip) % every == 0 and it fired fewer than
// `count` times; with a chance below 1, then only at that chance (a seeded
// draw per such match).
struct FaultRule {
    FaultKind kind = FaultKind::DropReply;
    std::optional<std::uint32_t> word;
    std::uint64_t skip = 0;
    std::uint64_t every = 1;
    std::uint64_t count = UINT64_MAX;
    std::uint32_t delayMs = 600;
    double chance = 1.0;
};

struct FaultPlan {
    std::vector<FaultRule> rules;
};

// Counters of a plan's rules.
class FaultState {
public:
    void Reset(const FaultPlan& plan);
    // Seeds the draws of the rules with a chance.
    void Seed(std::uint64_t seed) { m_Draw = seed ^ 0x6A09E667F3BCC909ull; }
    // Indexes of the rules of `kind` that fire for this event.
    std::vector<const FaultRule*> Fire(const FaultPlan& plan, FaultKind kind,
                                       std::optional<std::uint32_t> word = std::nullopt);

private:
    std::vector<std::uint64_t> m_Matches;
    std::vector<std::uint64_t> m_Fired;
    std::uint64_t m_Draw = 0x6A09E667F3BCC909ull;
};

// "<kind>[,word=<hex>][,skip=<n>][,every=<n>][,count=<n>][,delay-ms=<n>][,chance=<0..1>]"
// kinds: drop-reply late-reply dup-reply wrong-echo wrong-value
//        drop-datagram reorder-datagram no-end-word endless-stream never-ready
//        drop-request drop-frame-head hold-reply
bool ParseFaultRule(std::string_view text, FaultRule* out, std::string* error);

}  // namespace plrn::sim
