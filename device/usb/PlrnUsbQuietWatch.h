// How a USB receive judges a stream that has gone quiet: whether the
// instrument behind it still lives. The receive loop tells it what happens
// (bytes, replies, asks, commands, transfers back) and asks it, at each idle
// look, what to do next. Receive thread only, but for Learned().
//
// A register read sent while the stream runs (an ask, PlrnUsbStreamAsk.h) is
// no request of the instrument's protocol, so how an instrument answers one
// is learnt, once per connection, from an ask sent while its stream runs:
// - its reply comes: it answers while it streams. A stream quiet for
//   kQuietProbeMs asks it (again kQuietProbeMs after each answer, and every
//   kReaskMs while none comes); silent for the bound after its last byte or
//   answer, it is lost.
// - stream bytes come that it sent kAnswerWithinMs or more after it took the
//   ask (in a transfer begun then, or after the receive had caught up with
//   its stream then), and its reply has not come before them: it answers no
//   read while it streams (said once). Such an instrument, and one not
//   learnt yet, is judged by its bus: a stream quiet for kQuietProbeMs has
//   its oldest transfer cancelled, and the bus that answers the cancel keeps
//   it; one that does not within the probe's answer time loses it. A
//   command sent to it while it streams (a stop, a pause, a start) is
//   answered by its stream: nothing for the bound after the command, it is
//   lost.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace plrn {

class CPlrnUsbQuietWatch {
public:
    using Clock = std::chrono::steady_clock;
    using Ms = std::chrono::milliseconds;

    enum class Answers : std::uint8_t { Unknown, Yes, No };

    static constexpr Ms kQuietProbeMs{500};
    static constexpr Ms kReaskMs{1000};
    static constexpr Ms kAnswerWithinMs{2000};

    // A receive begins at `now`; `bound`: the bound of silence, `probeAnswer`:
    // how long the cancel of a quiet transfer may take to come back.
    void Begin(Clock::time_point now, Ms bound, Ms probeAnswer);

    // A transfer came back, whatever it brought: the bus answers.
    void BusAnswered(Clock::time_point now);
    // `replies` replies came (`afterEnd`: the last of them behind the
    // stream's end word); called before Heard for the same transfer. True
    // the first time this shows that the instrument answers while it
    // streams (the reply to an ask sent while the stream ran, come before
    // its end).
    bool Replied(Clock::time_point now, std::uint32_t replies, bool afterEnd);
    // Stream bytes came, in a transfer begun at `begun`; `running`: the
    // stream runs on after them (they did not end with its end word);
    // `delivered`: the last ask is known to have reached the instrument.
    // True the first time this shows that the instrument answers no read
    // while it streams.
    bool Heard(Clock::time_point now, bool running, bool delivered, Clock::time_point begun);
    // No silence, though no stream bytes came: transfers fail (the bus
    // answers), or the receive is held back by its queue.
    void Alive(Clock::time_point now);
    // An ask went out.
    void Asked(Clock::time_point now);
    // A command went out to the streaming instrument at `at` (told at the
    // next idle look, so perhaps after the bytes that answered it).
    void Commanded(Clock::time_point at);

    struct Step {
        bool ask = false;    // send an ask
        bool probe = false;  // cancel the oldest transfer (the bus is asked)
        bool fail = false;   // the instrument is lost: `why`
        std::string why;
    };
    // What to do at an idle look (the receive has caught up with the
    // stream); `open`: asks whose reply has not come.
    Step Look(Clock::time_point now, std::uint32_t open);
    // Whether to ask now, while the stream flows, to learn how the
    // instrument answers (after each transfer that brought bytes).
    bool AskToLearn(Clock::time_point now, std::uint32_t open) const;

    Answers Learned() const { return m_Answers.load(std::memory_order_acquire); }
    // Stream bytes came, and its end word did not end them.
    bool Running() const { return m_bRunning; }

private:
    static long long MsSince(Clock::time_point since, Clock::time_point now) {
        return std::chrono::duration_cast<Ms>(now - since).count();
    }

    std::atomic<Answers> m_Answers{Answers::Unknown};  // of the connection
    Ms m_Bound{4000};
    Ms m_ProbeAnswer{3500};
    Clock::time_point m_Heard{};  // the last byte or answer
    Clock::time_point m_Asked{};
    Clock::time_point m_BusBack{};
    Clock::time_point m_Commanded{};
    Clock::time_point m_ProbeSent{};
    Clock::time_point m_CaughtUp{};  // the last idle look
    bool m_bRunning = false;         // stream bytes came and its end did not
    bool m_bProbing = false;
    bool m_bCommandOpen = false;
    // An ask sent while the stream ran, not answered yet.
    bool m_bLearning = false;
};

}  // namespace plrn
