// Which register reply may answer which exchange on the Ethernet link.
//
// A reply carries only the read form it answers (its echo) and a value: two
// asks of one register cannot be told apart by their replies, and the link
// keeps no order, so a reply to an earlier ask may come after the reply to a
// later one. The book keeps, per echo, the asks that may still be answered:
// each lapses on its own clock, kLifeMs after it went out; a reply that
// comes later than that is not expected from an instrument (only a series
// that waits longer still takes one while it trusts every reply). Every reply that comes takes one of them
// off (which one is never known; for how long the rest may still be answered the book assumes the latest
// ones).
//
// An exchange asks in a series (one or more asks of one echo). When the
// series began, the asks of earlier exchanges that might still be answered
// are its earlier asks: while one of them is open, any reply of that echo
// may be a stale one, and the series takes none. A reply then counts against
// the series' own asks while they outnumber such replies, and otherwise
// against its earlier asks (the soonest to lapse first). Once no earlier ask
// is open (each lapsed or answered), every reply of the echo answers an ask
// of the series: it reads the register after the series began. A series that
// may have let its own answer go meanwhile asks once more, when no ask of
// the echo is open any more (so it leaves nothing open for the next one).
// So one lost reply costs a bounded amount once: the exchange that lost it
// asks again, and the next one of that register asks once more after a wait
// of at most the lapse; whatever was lost before, nothing more.
//
// Not thread-safe: the socket calls it under its reply lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

namespace plrn {

class CPlrnReplyBook {
public:
    static constexpr std::int64_t kLifeMs = 2000;

    // The asks of one exchange.
    struct Series {
        std::uint32_t echo = 0;  // the read form, big-endian
        std::uint32_t asks = 0;  // read forms sent
        // Replies that came while an earlier ask was open, and counted
        // against this series' asks (never more than its asks).
        std::uint32_t unsure = 0;
        // Lapse times (SteadyNowNs) of the earlier asks that were open when
        // the series began, soonest first; those before `earlierDone` have
        // lapsed or been answered.
        std::vector<std::int64_t> earlier;
        std::size_t earlierDone = 0;
        // A reply that may have been this series' own was let go.
        bool dropped = false;
        // A reply came while an earlier ask was open, since its last ask.
        bool heard = false;
        std::int64_t lastAskNs = 0;
        std::uint16_t longestWaitMs = 0;
        bool ended = false;
    };

    // What a reply is to the series that waits now.
    enum class Verdict {
        Answer,    // an answer to one of its asks: take it
        Unsure,    // may answer an earlier ask: let go
        Owed,      // answers an ask of no waiting series: let go
        Unbooked,  // no ask of its echo is open (a raw exchange's reply)
    };

    // An ask of `series` for `echo` goes out at nowNs and is waited for
    // waitMs; the first ask of a series (or one after it ended) begins it.
    // Answers the ask's lapse time.
    std::int64_t Ask(Series* series, std::uint32_t echo, std::int64_t nowNs, std::uint16_t waitMs);
    // The ask booked with this lapse time did not go out.
    void Unask(Series* series, std::int64_t lapseNs);
    // A reply echoing `echo` came at nowNs; `waiting` is the series that
    // waits for a reply now (or null).
    Verdict Came(std::uint32_t echo, std::int64_t nowNs, Series* waiting);
    // Whether an earlier ask of `series` may still be answered at nowNs.
    static bool EarlierOpen(Series* series, std::int64_t nowNs);
    // When every earlier ask of `series` has lapsed at the latest.
    static std::int64_t EarlierLapseNs(const Series& series) {
        return series.earlier.empty() ? 0 : series.earlier.back();
    }
    // Whether no ask of `echo` may still be answered at nowNs; when one may,
    // *byNs tells when the last of them lapses.
    bool Quiet(std::uint32_t echo, std::int64_t nowNs, std::int64_t* byNs);
    // Asks that may still be answered, all echoes.
    std::uint64_t Open(std::int64_t nowNs);
    void Clear() { m_Books.clear(); }

private:
    struct Book {
        std::deque<std::int64_t> lapses;  // of the asks not lapsed, soonest first
        std::uint64_t open = 0;           // of them, not answered (the latest ones)
    };
    static void Prune(Book& book, std::int64_t nowNs);
    void PruneAll(std::int64_t nowNs);

    std::unordered_map<std::uint32_t, Book> m_Books;
};

}  // namespace plrn
