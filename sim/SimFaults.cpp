/*
 * Turns fault rule text into FaultRule values and decides, event by event, which rules of a plan
 * fire. FaultState keeps one match counter and one fired counter per rule, indexed like
 * plan.rules, plus a running draw state for rules with a chance below 1. Fire reuses these
 * counters across calls, so they only hold for the plan they were sized for. ParseFaultRule reads
 * the kind first, then comma-separated key=value options, and writes *out only when the whole text
 * parsed.
 */
#include "SimFaults.h"

#include <charconv>
#include <cstdlib>
#include <string>

namespace plrn::sim {

namespace {
struct KindName {
    FaultKind kind;
    const char* name;
};
// Kinds are looked up by exact match on the text before the first comma; a kind missing from this
// table can not be named in a rule.
const KindName kKinds[] = {
    {FaultKind::DropReply, "drop-reply"},
    {FaultKind::LateReply, "late-reply"},
    {FaultKind::DuplicateReply, "dup-reply"},
    {FaultKind::WrongEcho, "wrong-echo"},
    {FaultKind::WrongValue, "wrong-value"},
    {FaultKind::DropDatagram, "drop-datagram"},
    {FaultKind::ReorderDatagram, "reorder-datagram"},
    {FaultKind::NoEndWord, "no-end-word"},
    {FaultKind::EndlessStream, "endless-stream"},
    {FaultKind::NeverReady, "never-ready"},
    {FaultKind::DropRequest, "drop-request"},
    {FaultKind::DropFrameHead, "drop-frame-head"},
    {FaultKind::HoldReply, "hold-reply"},
};

// Rejects empty text, trailing characters and values too large for 64 bits. With base 16 a leading
// "0x" or "0X" is dropped only when more characters follow, so "0x" alone reaches from_chars
// whole, stops after the "0" and fails.
bool ParseUnsigned(std::string_view text, int base, std::uint64_t* out) {
    if (base == 16 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    if (text.empty()) return false;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), *out, base);
    return ec == std::errc() && p == text.data() + text.size();
}
}  // namespace

void FaultState::Reset(const FaultPlan& plan) {
    // One zeroed slot per rule, so counts restart; m_Draw is kept, so the seeded draw sequence
    // carries on.
    m_Matches.assign(plan.rules.size(), 0);
    m_Fired.assign(plan.rules.size(), 0);
}

std::vector<const FaultRule*> FaultState::Fire(const FaultPlan& plan, FaultKind kind,
                                               std::optional<std::uint32_t> word) {
    std::vector<const FaultRule*> fired;
    // A plan whose rule count differs from the counters' size resets them first, so Fire works
    // without an explicit Reset.
    if (m_Matches.size() != plan.rules.size()) Reset(plan);
    for (std::size_t i = 0; i < plan.rules.size(); ++i) {
        const FaultRule& r = plan.rules[i];
        if (r.kind != kind) continue;
        if (r.word && (!word || *r.word != *word)) continue;
        // The match counter advances for every event of the rule's kind and word, even once count
        // is reached or a chance draw fails. Example: skip=2, every=3 fires on matches 2, 5, 8 and
        // so on.
        std::uint64_t m = m_Matches[i]++;
        if (m < r.skip) continue;
        if (r.every > 1 && (m - r.skip) % r.every != 0) continue;
        if (m_Fired[i] >= r.count) continue;
        // A draw is taken only for a match that passed skip, every and count, so the draw sequence
        // depends on the plan as well as the seed.
        if (r.chance < 1.0) {
            // SplitMix64: one draw per match that could fire.
            std::uint64_t z = (m_Draw += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            z ^= z >> 31;
            // The top 53 bits give a value in [0, 1); the rule fires only when it falls below
            // chance, so chance=0 never fires.
            if (static_cast<double>(z >> 11) * 0x1.0p-53 >= r.chance) continue;
        }
        ++m_Fired[i];
        // Pointers into plan.rules, valid while that vector is unchanged.
        fired.push_back(&r);
    }
    return fired;
}

bool ParseFaultRule(std::string_view text, FaultRule* out, std::string* error) {
    FaultRule rule;
    std::size_t comma = text.find(',');
    std::string_view kind = text.substr(0, comma);
    bool known = false;
    for (const KindName& k : kKinds) {
        if (kind == k.name) {
            rule.kind = k.kind;
            known = true;
        }
    }
    if (!known) {
        *error = "unknown fault kind '" + std::string(kind) + "'";
        return false;
    }
    // Each pass drops the text up to and including the comma; a trailing comma leaves an empty
    // item with no '=' and fails. A key given twice keeps its later value.
    while (comma != std::string_view::npos) {
        text.remove_prefix(comma + 1);
        comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        std::size_t eq = item.find('=');
        if (eq == std::string_view::npos) {
            *error = "fault option without '=': '" + std::string(item) + "'";
            return false;
        }
        std::string_view key = item.substr(0, eq);
        std::string_view value = item.substr(eq + 1);
        std::uint64_t v = 0;
        bool ok = false;
        if (key == "word") {
            // At most ten characters, room for "0x" and eight hex digits, and the value must fit
            // 32 bits.
            ok = value.size() <= 10 && ParseUnsigned(value, 16, &v) && v <= 0xFFFFFFFFull;
            if (ok) rule.word = static_cast<std::uint32_t>(v);
        } else if (key == "skip") {
            ok = ParseUnsigned(value, 10, &rule.skip);
        } else if (key == "every") {
            // every=0 is refused; count=0 is accepted and gives a rule that never fires.
            ok = ParseUnsigned(value, 10, &rule.every) && rule.every > 0;
        } else if (key == "count") {
            ok = ParseUnsigned(value, 10, &rule.count);
        } else if (key == "chance") {
            char* end = nullptr;
            const std::string text(value);
            const double p = std::strtod(text.c_str(), &end);
            // The whole value must read as one number from 0 to 1 inclusive.
            ok = !text.empty() && end == text.c_str() + text.size() && p >= 0 && p <= 1;
            if (ok) rule.chance = p;
        } else if (key == "delay-ms") {
            // Delays are capped at 600000 ms.
            ok = ParseUnsigned(value, 10, &v) && v <= 600000;
            rule.delayMs = static_cast<std::uint32_t>(v);
        } else {
            *error = "unknown fault option '" + std::string(key) + "'";
            return false;
        }
        if (!ok) {
            *error = "bad value in fault option '" + std::string(item) + "'";
            return false;
        }
    }
    *out = rule;
    return true;
}

}  // namespace plrn::sim
