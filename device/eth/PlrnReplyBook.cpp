#include "PlrnReplyBook.h"

#include <algorithm>

namespace plrn {

namespace {
// Books kept before the lapsed ones are looked for.
constexpr std::size_t kPruneAbove = 256;
}  // namespace

void CPlrnReplyBook::Prune(Book& book, std::int64_t nowNs) {
    while (!book.lapses.empty() && book.lapses.front() <= nowNs) book.lapses.pop_front();
    book.open = std::min<std::uint64_t>(book.open, book.lapses.size());
}

void CPlrnReplyBook::PruneAll(std::int64_t nowNs) {
    for (auto it = m_Books.begin(); it != m_Books.end();) {
        Prune(it->second, nowNs);
        it = it->second.lapses.empty() ? m_Books.erase(it) : std::next(it);
    }
}

std::int64_t CPlrnReplyBook::Ask(Series* s, std::uint32_t echo, std::int64_t nowNs, std::uint16_t waitMs) {
    if (m_Books.size() > kPruneAbove) PruneAll(nowNs);
    Book& book = m_Books[echo];
    Prune(book, nowNs);
    if (s->asks == 0 || s->ended || s->echo != echo) {
        *s = Series{};
        s->echo = echo;
        // The asks that may still be answered are taken to be the latest.
        const auto first = book.lapses.end() - static_cast<std::ptrdiff_t>(book.open);
        s->earlier.assign(first, book.lapses.end());
    }
    ++s->asks;
    s->lastAskNs = nowNs;
    s->longestWaitMs = std::max(s->longestWaitMs, waitMs);
    const std::int64_t lapse = nowNs + kLifeMs * 1000000;
    book.lapses.insert(std::upper_bound(book.lapses.begin(), book.lapses.end(), lapse), lapse);
    ++book.open;
    return lapse;
}

void CPlrnReplyBook::Unask(Series* s, std::int64_t lapseNs) {
    if (s->asks > 0) --s->asks;
    s->unsure = std::min(s->unsure, s->asks);
    auto it = m_Books.find(s->echo);
    if (it == m_Books.end()) return;
    Book& book = it->second;
    const auto at = std::find(book.lapses.begin(), book.lapses.end(), lapseNs);
    if (at == book.lapses.end()) return;
    book.lapses.erase(at);
    if (book.open > 0) --book.open;
    book.open = std::min<std::uint64_t>(book.open, book.lapses.size());
}

bool CPlrnReplyBook::EarlierOpen(Series* s, std::int64_t nowNs) {
    while (s->earlierDone < s->earlier.size() && s->earlier[s->earlierDone] <= nowNs) ++s->earlierDone;
    return s->earlierDone < s->earlier.size();
}

CPlrnReplyBook::Verdict CPlrnReplyBook::Came(std::uint32_t echo, std::int64_t nowNs, Series* waiting) {
    const bool waits = waiting != nullptr && !waiting->ended && waiting->asks > 0 && waiting->echo == echo;
    auto it = m_Books.find(echo);
    if (it != m_Books.end()) Prune(it->second, nowNs);
    if (it == m_Books.end() || it->second.open == 0) {
        if (it != m_Books.end() && it->second.lapses.empty()) m_Books.erase(it);
        // Later than its ask's lapse, or a copy of a reply that came: only a
        // series that waits longer than the lapse and trusts every reply
        // takes it (its own asks are the only ones it can answer).
        if (waits && !EarlierOpen(waiting, nowNs) &&
            nowNs - waiting->lastAskNs <= waiting->longestWaitMs * 1000000ll)
            return Verdict::Answer;
        return Verdict::Unbooked;
    }
    Book& book = it->second;
    --book.open;
    if (!waits) return Verdict::Owed;
    if (!EarlierOpen(waiting, nowNs)) return Verdict::Answer;
    waiting->heard = true;
    if (waiting->unsure < waiting->asks) {
        ++waiting->unsure;
        waiting->dropped = true;
    } else {
        // More replies than its own asks: an earlier ask was answered.
        ++waiting->earlierDone;
    }
    return Verdict::Unsure;
}

bool CPlrnReplyBook::Quiet(std::uint32_t echo, std::int64_t nowNs, std::int64_t* byNs) {
    auto it = m_Books.find(echo);
    if (it == m_Books.end()) return true;
    Prune(it->second, nowNs);
    if (it->second.open == 0) return true;
    if (byNs != nullptr) *byNs = it->second.lapses.back();
    return false;
}

std::uint64_t CPlrnReplyBook::Open(std::int64_t nowNs) {
    PruneAll(nowNs);
    std::uint64_t n = 0;
    for (const auto& [echo, book] : m_Books) n += book.open;
    return n;
}

}  // namespace plrn
