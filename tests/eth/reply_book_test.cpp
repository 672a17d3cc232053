// Which reply answers which exchange of one register, for replies lost,
// late or coming in any order, on a clock of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "eth/PlrnReplyBook.h"

using plrn::CPlrnReplyBook;
using Verdict = CPlrnReplyBook::Verdict;

namespace {

constexpr std::uint32_t kEcho = 0xEB90B081;
constexpr std::int64_t kMs = 1000000;

// Two exchanges of one register: the first asks at 0 and again at 500 ms
// (one reply, whichever ask it answered), the second begins at 510 ms.
// Whatever order the replies then come in, the second takes none before no
// ask of the first may still be answered, and leaves nothing open.
TEST(ReplyBook, AReplyThatMayBeStaleIsNeverAnAnswer) {
    struct Row {
        const char* what;
        std::vector<std::int64_t> stale;  // ms: late replies of the first exchange's asks
        std::int64_t ownReplyMs;          // ms: the reply to the second's first ask, -1: lost
    };
    const Row rows[] = {
        {"the first's other reply lost", {}, 512},
        {"its other reply late, after the second's", {900}, 512},
        {"its other reply late, before the second's", {511}, 513},
        {"both lost", {}, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CPlrnReplyBook book;
        CPlrnReplyBook::Series first;
        book.Ask(&first, kEcho, 0, 500);
        book.Ask(&first, kEcho, 500 * kMs, 500);
        EXPECT_EQ(book.Came(kEcho, 501 * kMs, &first), Verdict::Answer);
        first.ended = true;

        CPlrnReplyBook::Series second;
        book.Ask(&second, kEcho, 510 * kMs, 500);
        std::vector<std::pair<std::int64_t, bool>> events;  // (ms, own reply)
        for (std::int64_t t : row.stale) events.push_back({t, false});
        if (row.ownReplyMs >= 0) events.push_back({row.ownReplyMs, true});
        std::sort(events.begin(), events.end());
        for (const auto& [t, own] : events) {
            EXPECT_NE(book.Came(kEcho, t * kMs, &second), Verdict::Answer) << "at " << t << " ms";
        }
        // Until the first's asks lapse, nothing is trusted; then the second
        // asks once more when nothing of its register is open.
        std::int64_t now = 600 * kMs;
        if (CPlrnReplyBook::EarlierOpen(&second, now)) {
            EXPECT_LE(CPlrnReplyBook::EarlierLapseNs(second), 2500 * kMs);
            now = CPlrnReplyBook::EarlierLapseNs(second);
            EXPECT_FALSE(CPlrnReplyBook::EarlierOpen(&second, now));
        }
        std::int64_t quietBy = now;
        if (!book.Quiet(kEcho, now, &quietBy)) now = quietBy;
        EXPECT_TRUE(book.Quiet(kEcho, now, nullptr));
        EXPECT_LE(now, 2510 * kMs);
        book.Ask(&second, kEcho, now, 500);
        EXPECT_EQ(book.Came(kEcho, now + kMs, &second), Verdict::Answer);
        second.ended = true;

        // Nothing is left open for the next exchange: it takes its first reply.
        CPlrnReplyBook::Series third;
        book.Ask(&third, kEcho, now + 10 * kMs, 500);
        EXPECT_FALSE(CPlrnReplyBook::EarlierOpen(&third, now + 10 * kMs));
        EXPECT_EQ(book.Came(kEcho, now + 11 * kMs, &third), Verdict::Answer);
        EXPECT_EQ(book.Open(now + 12 * kMs), 0u);
    }
}

// Replies counted against an exchange: more replies than its own asks
// answer earlier asks; a reply after every ask's lapse is nobody's; a
// reply while no series waits is owed; other registers are apart.
TEST(ReplyBook, RepliesAreCountedAgainstTheAsksTheyMayAnswer) {
    CPlrnReplyBook book;
    CPlrnReplyBook::Series lost;
    book.Ask(&lost, kEcho, 0, 500);
    lost.ended = true;
    CPlrnReplyBook::Series next;
    book.Ask(&next, kEcho, 100 * kMs, 500);
    EXPECT_EQ(book.Came(kEcho, 101 * kMs, &next), Verdict::Unsure);
    EXPECT_TRUE(next.dropped);
    EXPECT_TRUE(CPlrnReplyBook::EarlierOpen(&next, 102 * kMs));
    // A second reply: one of the two answered the earlier ask.
    EXPECT_EQ(book.Came(kEcho, 300 * kMs, &next), Verdict::Unsure);
    EXPECT_FALSE(CPlrnReplyBook::EarlierOpen(&next, 301 * kMs));
    EXPECT_TRUE(book.Quiet(kEcho, 301 * kMs, nullptr));
    // Another register is not held up by it.
    CPlrnReplyBook::Series other;
    book.Ask(&other, kEcho + 1, 110 * kMs, 500);
    EXPECT_EQ(book.Came(kEcho + 1, 111 * kMs, &other), Verdict::Answer);

    // An ask whose reply comes after its lapse: nobody's; one while no
    // series waits: owed.
    CPlrnReplyBook::Series late;
    book.Ask(&late, kEcho, 1000 * kMs, 500);
    late.ended = true;
    EXPECT_EQ(book.Came(kEcho, 3001 * kMs, nullptr), Verdict::Unbooked);
    book.Ask(&late, kEcho, 4000 * kMs, 500);
    EXPECT_EQ(book.Came(kEcho, 4001 * kMs, nullptr), Verdict::Owed);
    EXPECT_EQ(book.Open(4002 * kMs), 0u);
}

}  // namespace
