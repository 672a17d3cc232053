/*
 * Parses the text form of one USB fault rule. The first comma-separated field names the kind,
 * looked up in a fixed table, and each further field is a key=value setting over the rule's
 * defaults. word is read as hex and the other settings as decimal. The first bad field stops
 * parsing with a message in error, when error is non-null. out is written only for a rule parsed
 * to its end.
 */
#include "SimUsbFaultRule.h"

#include <charconv>
#include <utility>

namespace plrn::sim {

namespace {
// The whole text must be decimal digits. Signs, spaces, empty text and values past 64 bits all
// fail.
bool ParseU64(std::string_view text, std::uint64_t* out) {
    if (text.empty()) return false;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), *out, 10);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// Up to 8 hex digits, with or without 0x.
bool ParseHex32(std::string_view text, std::uint64_t* out) {
    // The prefix is stripped only when digits follow it. So "0x" alone stays, and from_chars stops
    // after "0" and fails.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    // With 8 digits at most, the narrowing cast for word loses nothing.
    if (text.empty() || text.size() > 8) return false;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), *out, 16);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}
}  // namespace

bool ParseUsbFaultRule(std::string_view text, UsbFaultRule* out, std::string* error) {
    UsbFaultRule rule;
    // With no comma, pos is npos and the whole text is the kind.
    std::size_t pos = text.find(',');
    const std::string_view kind = text.substr(0, pos);
    static const std::pair<const char*, UsbFaultKind> kKinds[] = {
        {"in-fail", UsbFaultKind::InFail},   {"in-short", UsbFaultKind::InShort},
        {"out-fail", UsbFaultKind::OutFail}, {"out-short", UsbFaultKind::OutShort},
        {"out-late", UsbFaultKind::OutLate}, {"stall", UsbFaultKind::Stall},
        {"unplug", UsbFaultKind::Unplug},    {"in-hang", UsbFaultKind::InHang},
        {"out-hold", UsbFaultKind::OutHold}, {"in-hold", UsbFaultKind::InHold},
    };
    bool known = false;
    // The loop does not break, but the names are distinct, so at most one matches.
    for (const auto& [name, k] : kKinds)
        if (kind == name) rule.kind = k, known = true;
    if (!known) {
        if (error) *error = "unknown USB fault '" + std::string(kind) + "'";
        return false;
    }
    // Each item runs from past the comma at pos to the next comma. For "stall,skip=2,count=1" the
    // items are "skip=2" and "count=1". An empty item, from ",," or a trailing comma, has no '='
    // and fails.
    while (pos != std::string_view::npos) {
        const std::size_t next = text.find(',', pos + 1);
        const std::string_view item =
            text.substr(pos + 1, next == std::string_view::npos ? next : next - pos - 1);
        pos = next;
        const std::size_t eq = item.find('=');
        const std::string_view key = item.substr(0, eq);
        std::uint64_t v = 0;
        // The value is checked before the key is known. So "foo=x" is a bad setting, while "foo=1"
        // is an unknown one.
        const bool hex = key == "word";
        if (eq == std::string_view::npos ||
            !(hex ? ParseHex32(item.substr(eq + 1), &v) : ParseU64(item.substr(eq + 1), &v))) {
            if (error) *error = "bad USB fault setting '" + std::string(item) + "'";
            return false;
        }
        // A key given twice keeps its last value.
        if (key == "word")
            rule.word = static_cast<std::uint32_t>(v);
        else if (key == "skip")
            rule.skip = v;
        else if (key == "count")
            rule.count = v;
        else if (key == "after")
            rule.after = v;
        else {
            if (error) *error = "unknown USB fault setting '" + std::string(key) + "'";
            return false;
        }
    }
    *out = rule;
    return true;
}

}  // namespace plrn::sim
